// A read-only window onto a byte range of another stream. Windows onto one
// file share its position, so each read seeks and reads under one lock.
#include <limits>
#include <mutex>
#include <new>

#include "platform/music/files/StreamBase.h"
#include "platform/music/files/Streams.h"

namespace music {
namespace {

// Thread notes:
//   the base stream   its position moves under BaseLock() (one for all
//                     sub-streams, as several may share one base).
//   m_pos             the sub-stream's user's own.
std::mutex& BaseLock() {
    // One mutex for the whole process, created on first use. Windows onto unrelated bases
    // therefore wait for each other too.
    static std::mutex m;
    return m;
}

class CSubStream final : public CStreamBase<> {
public:
    CSubStream(IStream* base, ULONGLONG offset, ULONGLONG length, ULONGLONG pos = 0)
        : m_base(base), m_offset(offset), m_length(length), m_pos(pos) {}

    // Trims the request to the window: with length 100 and position 90, a request for 64 bytes
    // reads 10. At or past the end it returns S_OK with 0 bytes and leaves the base alone.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDFUNCTION;
        // Seek may place m_pos beyond m_length, where the unsigned subtraction would wrap to a
        // huge count.
        ULONGLONG left = m_pos >= m_length ? 0 : m_length - m_pos;
        ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(cb, left));
        if (want == 0) return S_OK;
        ULONG got = 0;
        {
            // Seek and read must share one lock scope; otherwise another window could move the
            // base between them and this read would return bytes from the wrong place.
            std::lock_guard g(BaseLock());
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(m_offset + m_pos);
            HRESULT hr = m_base->Seek(at, STREAM_SEEK_SET, nullptr);
            if (FAILED(hr)) return hr;
            hr = m_base->Read(pv, want, &got);
            if (FAILED(hr)) return hr;
        }
        // Advances by what arrived, not by what was asked, so the next read continues correctly
        // after a short one. A failed read leaves the position unchanged.
        m_pos += got;
        if (pcbRead) *pcbRead = got;
        return S_OK;
    }

    HRESULT Write(const void*, ULONG, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        return E_ACCESSDENIED;
    }

    // Moves only this window's own position, so it needs no lock; the base is positioned at the
    // next Read.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pNew) override {
        LONGLONG target = 0;
        if (!SeekTarget(static_cast<LONGLONG>(m_pos), static_cast<LONGLONG>(m_length), move, origin,
                        &target))
            return STG_E_INVALIDFUNCTION;
        m_pos = static_cast<ULONGLONG>(target);
        if (pNew) pNew->QuadPart = m_pos;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER) override { return E_ACCESSDENIED; }

    HRESULT Stat(STATSTG* pst, DWORD) override {
        if (!pst) return E_POINTER;
        FillStat(pst, m_length, STGM_READ);
        return S_OK;
    }

    // The clone covers the same range of the same base and starts at the current position;
    // afterwards the two positions move independently.
    HRESULT Clone(IStream** pp) override {
        if (!pp) return E_POINTER;
        *pp = com::MakeCom<CSubStream>(m_base.Get(), m_offset, m_length, m_pos).Detach();
        return S_OK;
    }

private:
    ComPtr<IStream> m_base;
    ULONGLONG m_offset;
    ULONGLONG m_length;
    // Relative to m_offset, not to the start of the base.
    ULONGLONG m_pos;
};

}  // namespace

HRESULT CreateSubStream(IStream* base, ULONGLONG offset, ULONGLONG length, IStream** ppStream) {
    if (!ppStream) return E_POINTER;
    *ppStream = nullptr;
    if (!base) return E_POINTER;
    constexpr auto kMax = static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max());
    // Keeps offset + length within LONGLONG, which the cast in Read relies on. Subtracting from
    // kMax avoids a sum that could wrap. The range is not compared with the base's actual size.
    if (offset > kMax || length > kMax - offset) return E_INVALIDARG;
    *ppStream = com::MakeCom<CSubStream>(base, offset, length).Detach();
    return S_OK;
}

// Replaces the contents of out. After a failure, out holds the chunks gathered until then.
HRESULT ReadStreamToEnd(IStream* stream, std::vector<std::uint8_t>* out, std::size_t maxBytes) {
    if (!stream || !out) return E_POINTER;
    out->clear();
    try {
        std::uint8_t buf[64 * 1024];
        for (;;) {
            ULONG got = 0;
            HRESULT hr = stream->Read(buf, sizeof buf, &got);
            if (FAILED(hr)) return hr;
            if (got == 0) return S_OK;
            if (got > sizeof buf) return E_UNEXPECTED;
            // Checked before the chunk is appended, so out never exceeds maxBytes; exactly
            // maxBytes is still accepted.
            if (out->size() + got > maxBytes) return E_OUTOFMEMORY;
            out->insert(out->end(), buf, buf + got);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace music

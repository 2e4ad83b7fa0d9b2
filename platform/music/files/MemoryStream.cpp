// A growable stream over bytes it owns. Clones share the bytes (as clones of
// any stream do) and keep their own position.
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/music/files/StreamBase.h"
#include "platform/music/files/Streams.h"

namespace music {
namespace {

// Beyond this a stream refuses to grow: a bad seek-and-write must not try to
// allocate the address space.
constexpr std::size_t kMaxMemoryStream = std::size_t{1} << 31;

// Thread notes:
//   bytes   under `lock`: clones share them and may be used on different
//           threads; each clone's position is its user's own.
struct SharedBytes {
    std::mutex lock;
    std::vector<std::uint8_t> bytes;
};

class CMemoryStream final : public CStreamBase<> {
public:
    explicit CMemoryStream(std::shared_ptr<SharedBytes> data, std::size_t pos = 0)
        : m_data(std::move(data)), m_pos(pos) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        // A null buffer is accepted only for a zero-byte request, here and in Write.
        if (!pv && cb) return STG_E_INVALIDFUNCTION;
        std::lock_guard g(m_data->lock);
        const auto& b = m_data->bytes;
        // A position at or past the end gives 0 bytes, and testing it first keeps the subtraction
        // from wrapping. With 10 bytes stored and position 8, a request for 5 yields 2. The result
        // is still S_OK, so a caller learns of a short read from the count alone.
        std::size_t n = m_pos >= b.size() ? 0 : std::min<std::size_t>(cb, b.size() - m_pos);
        if (n) std::memcpy(pv, b.data() + m_pos, n);
        m_pos += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDFUNCTION;
        std::lock_guard g(m_data->lock);
        auto& b = m_data->bytes;
        // Testing the position first keeps the subtraction from wrapping, and passing both tests
        // means the sum below stays within the limit.
        if (m_pos > kMaxMemoryStream || cb > kMaxMemoryStream - m_pos) return STG_E_WRITEFAULT;
        std::size_t end = m_pos + cb;
        try {
            // Writing past the end fills the gap with zeros: 4 bytes stored, position 10 and 2
            // bytes written give 12 bytes, of which 4 to 9 are zero. Overwriting inside the data
            // does not shorten it. If the allocation fails, bytes and position are unchanged.
            if (end > b.size()) b.resize(end);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (cb) std::memcpy(b.data() + m_pos, pv, cb);
        m_pos = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pNew) override {
        // The lock is for the size, which a clone on another thread may be changing.
        std::lock_guard g(m_data->lock);
        LONGLONG target = 0;
        if (!SeekTarget(static_cast<LONGLONG>(m_pos), static_cast<LONGLONG>(m_data->bytes.size()),
                        move, origin, &target))
            return STG_E_INVALIDFUNCTION;
        // Compared as unsigned, so a negative target would be refused too. The position moves only
        // after both checks pass.
        if (static_cast<ULONGLONG>(target) > kMaxMemoryStream) return STG_E_INVALIDFUNCTION;
        m_pos = static_cast<std::size_t>(target);
        if (pNew) pNew->QuadPart = m_pos;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > kMaxMemoryStream) return STG_E_INVALIDFUNCTION;
        std::lock_guard g(m_data->lock);
        try {
            // Growing appends zeros and shrinking drops the tail. No position is adjusted, so this
            // stream or a clone may end up beyond the new end, which Read and Write both allow
            // for.
            m_data->bytes.resize(static_cast<std::size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT Stat(STATSTG* pst, DWORD) override {
        if (!pst) return E_POINTER;
        std::lock_guard g(m_data->lock);
        FillStat(pst, m_data->bytes.size(), STGM_READWRITE);
        return S_OK;
    }

    HRESULT Clone(IStream** pp) override {
        if (!pp) return E_POINTER;
        *pp = com::MakeCom<CMemoryStream>(m_data, m_pos).Detach();
        return S_OK;
    }

private:
    // Shared ownership keeps the bytes alive until the last clone is released, in whatever order
    // that happens.
    std::shared_ptr<SharedBytes> m_data;
    std::size_t m_pos;  // may lie beyond the end after a seek
};

}  // namespace

HRESULT CreateMemoryStream(std::vector<std::uint8_t> bytes, IStream** ppStream) {
    if (!ppStream) return E_POINTER;
    *ppStream = nullptr;
    if (bytes.size() > kMaxMemoryStream) return E_OUTOFMEMORY;
    auto data = std::make_shared<SharedBytes>();
    data->bytes = std::move(bytes);
    *ppStream = com::MakeCom<CMemoryStream>(std::move(data)).Detach();
    return S_OK;
}

HRESULT CreateMemoryStream(const void* data, std::size_t size, IStream** ppStream) {
    if (!ppStream) return E_POINTER;
    *ppStream = nullptr;
    // Null with size zero is valid and makes an empty stream.
    if (!data && size) return E_POINTER;
    if (size > kMaxMemoryStream) return E_OUTOFMEMORY;
    // The caller's buffer is copied, so it may be freed once this returns; the copy is then moved
    // into the stream, not copied again.
    std::vector<std::uint8_t> bytes;
    try {
        bytes.assign(static_cast<const std::uint8_t*>(data),
                     static_cast<const std::uint8_t*>(data) + size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return CreateMemoryStream(std::move(bytes), ppStream);
}

}  // namespace music

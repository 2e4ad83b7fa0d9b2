#pragma once
// Shared plumbing of our streams: the operations every one of them answers the
// same way, and a copy that works between any two streams.
#include "platform/com/ComObject.h"
#include "platform/com/Stream.h"

namespace music {

// Copies up to cb bytes from the current position of `from` to `to`.
HRESULT CopyStreamBytes(IStream* from, IStream* to, ULONGLONG cb, ULONGLONG* pRead,
                        ULONGLONG* pWritten);

// New absolute position for a Seek, or false when it would be negative or
// the origin is unknown.
bool SeekTarget(LONGLONG current, LONGLONG end, LARGE_INTEGER move, DWORD origin, LONGLONG* target);

template <class... Extra>
class CStreamBase : public com::ComObject<IStream, Extra...> {
public:
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                   ULARGE_INTEGER* pcbWritten) override {
        if (!pstm) return E_POINTER;
        ULONGLONG r = 0, w = 0;
        HRESULT hr = CopyStreamBytes(this, pstm, cb.QuadPart, &r, &w);
        if (pcbRead) pcbRead->QuadPart = r;
        if (pcbWritten) pcbWritten->QuadPart = w;
        return hr;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

protected:
    static void FillStat(STATSTG* st, ULONGLONG size, DWORD mode) {
        *st = STATSTG{};
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = size;
        st->grfMode = mode;
    }
};

}  // namespace music

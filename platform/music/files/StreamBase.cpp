/*
 * Copies bytes between two streams through a 64 KiB buffer, and turns a seek request into a
 * checked absolute position. Both work on the arguments alone and keep no state between calls.
 */
#include "platform/music/files/StreamBase.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace music {

// Both totals are stored even after a failure, so the caller learns how far the copy came. A
// source that ends before cb bytes still gives S_OK; a short write gives STG_E_WRITEFAULT.
HRESULT CopyStreamBytes(IStream* from, IStream* to, ULONGLONG cb, ULONGLONG* pRead,
                        ULONGLONG* pWritten) {
    std::vector<std::uint8_t> buf(64 * 1024);
    ULONGLONG readTotal = 0, writtenTotal = 0;
    HRESULT result = S_OK;
    while (readTotal < cb) {
        ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(cb - readTotal, buf.size()));
        ULONG got = 0;
        HRESULT hr = from->Read(buf.data(), want, &got);
        if (FAILED(hr)) {
            result = hr;
            break;
        }
        if (got == 0) break;
        readTotal += got;
        ULONG put = 0;
        hr = to->Write(buf.data(), got, &put);
        writtenTotal += put;
        if (FAILED(hr)) {
            result = hr;
            break;
        }
        if (put < got) {
            result = STG_E_WRITEFAULT;
            break;
        }
    }
    *pRead = readTotal;
    *pWritten = writtenTotal;
    return result;
}

bool SeekTarget(LONGLONG current, LONGLONG end, LARGE_INTEGER move, DWORD origin,
                LONGLONG* target) {
    LONGLONG base;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = current;
            break;
        case STREAM_SEEK_END:
            base = end;
            break;
        default:
            return false;
    }
    LONGLONG d = move.QuadPart;
    // Comparing with max - d avoids overflowing the sum itself. A target past end is accepted,
    // while position 10 moved by -20 is refused.
    if (d > 0 && base > std::numeric_limits<LONGLONG>::max() - d) return false;
    LONGLONG t = base + d;
    if (t < 0) return false;
    *target = t;
    return true;
}

}  // namespace music

/*
 * Implements a media buffer as one zero-filled block whose capacity is fixed at construction, with
 * a separate count of the bytes in use.
 */
#include <memory>

#include "platform/com/ComObject.h"
#include "platform/dmo/MediaObject.h"

namespace dmo {
namespace {

class CMediaBuffer final : public com::ComObject<IMediaBuffer> {
public:
    // A capacity of 0 still gets a one-byte block, but m_max stays 0, so SetLength then accepts
    // only 0.
    explicit CMediaBuffer(DWORD maxLength)
        : m_data(std::make_unique<BYTE[]>(maxLength ? maxLength : 1)), m_max(maxLength) {}

    // Moves only the count, not the bytes. A length above the capacity is refused and the old one
    // stays.
    HRESULT SetLength(DWORD cbLength) override {
        if (cbLength > m_max) return E_INVALIDARG;
        m_length = cbLength;
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* pcbMaxLength) override {
        if (!pcbMaxLength) return E_POINTER;
        *pcbMaxLength = m_max;
        return S_OK;
    }
    HRESULT GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) override {
        // Either result may be left out, but not both.
        if (!ppBuffer && !pcbLength) return E_POINTER;
        if (ppBuffer) *ppBuffer = m_data.get();
        if (pcbLength) *pcbLength = m_length;
        return S_OK;
    }

private:
    std::unique_ptr<BYTE[]> m_data;
    DWORD m_max;
    DWORD m_length = 0;
};

}  // namespace

HRESULT CreateMediaBuffer(DWORD maxLength, IMediaBuffer** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = com::MakeCom<CMediaBuffer>(maxLength).Detach();
    return S_OK;
}

}  // namespace dmo

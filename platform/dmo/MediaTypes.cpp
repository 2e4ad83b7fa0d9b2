/*
 * Manages media type descriptions, which own a format block and may hold a reference to an object.
 * Init and Copy fill a structure the caller provides and Free empties it; Create and Duplicate
 * also allocate the structure, and Delete frees both. Format blocks come from CoTaskMemAlloc and
 * go back through CoTaskMemFree, so the two must stay a pair.
 */
#include "platform/dmo/MediaTypes.h"

#include <cstdlib>
#include <cstring>

void* CoTaskMemAlloc(std::size_t cb) {
    // A request for 0 bytes still allocates one, so null means failure and nothing else.
    return std::malloc(cb ? cb : 1);
}
void* CoTaskMemRealloc(void* pv, std::size_t cb) {
    return std::realloc(pv, cb ? cb : 1);
}
void CoTaskMemFree(void* pv) {
    std::free(pv);
}

HRESULT MoInitMediaType(DMO_MEDIA_TYPE* pmt, DWORD cbFormat) {
    if (!pmt) return E_POINTER;
    // Clearing first leaves a structure that can be freed even when the allocation below fails.
    // Whatever it held before is overwritten, not released.
    std::memset(pmt, 0, sizeof *pmt);
    if (cbFormat) {
        pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cbFormat));
        if (!pmt->pbFormat) return E_OUTOFMEMORY;
        std::memset(pmt->pbFormat, 0, cbFormat);
    }
    pmt->cbFormat = cbFormat;
    return S_OK;
}

HRESULT MoFreeMediaType(DMO_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    if (pmt->pUnk) {
        pmt->pUnk->Release();
        pmt->pUnk = nullptr;
    }
    CoTaskMemFree(pmt->pbFormat);
    pmt->pbFormat = nullptr;
    pmt->cbFormat = 0;
    return S_OK;
}

// Makes a deep copy of the format block and shares pUnk by reference. The destination's old
// contents are overwritten, so a type it still owns must be freed first.
HRESULT MoCopyMediaType(DMO_MEDIA_TYPE* pmtDest, const DMO_MEDIA_TYPE* pmtSrc) {
    if (!pmtDest || !pmtSrc) return E_POINTER;
    *pmtDest = *pmtSrc;
    // The plain copy above took the source's pointer; dropping it keeps two structures from owning
    // one block.
    pmtDest->pbFormat = nullptr;
    if (pmtSrc->cbFormat && pmtSrc->pbFormat) {
        pmtDest->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSrc->cbFormat));
        if (!pmtDest->pbFormat) {
            pmtDest->cbFormat = 0;
            // No reference has been taken yet, so keeping the pointer would let a later free
            // release the source's.
            pmtDest->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtDest->pbFormat, pmtSrc->pbFormat, pmtSrc->cbFormat);
    } else {
        // Keeps the size in step with the null pointer, even if the source gave a size without a
        // block.
        pmtDest->cbFormat = 0;
    }
    if (pmtDest->pUnk) pmtDest->pUnk->AddRef();
    return S_OK;
}

namespace {

// A media type block of its own, set up by `fill`; freed again when that fails.
template <class Fill>
HRESULT NewMediaType(DMO_MEDIA_TYPE** ppmt, Fill fill) {
    *ppmt = static_cast<DMO_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(DMO_MEDIA_TYPE)));
    if (!*ppmt) return E_OUTOFMEMORY;
    const HRESULT hr = fill(*ppmt);
    if (FAILED(hr)) {
        // Freeing the structure alone is enough: when Init or Copy fails, it holds no block and no
        // reference.
        CoTaskMemFree(*ppmt);
        *ppmt = nullptr;
    }
    return hr;
}

}  // namespace

HRESULT MoCreateMediaType(DMO_MEDIA_TYPE** ppmt, DWORD cbFormat) {
    if (!ppmt) return E_POINTER;
    return NewMediaType(ppmt, [&](DMO_MEDIA_TYPE* pmt) { return MoInitMediaType(pmt, cbFormat); });
}

HRESULT MoDeleteMediaType(DMO_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    MoFreeMediaType(pmt);
    CoTaskMemFree(pmt);
    return S_OK;
}

HRESULT MoDuplicateMediaType(DMO_MEDIA_TYPE** ppmtDest, const DMO_MEDIA_TYPE* pmtSrc) {
    if (!ppmtDest || !pmtSrc) return E_POINTER;
    return NewMediaType(ppmtDest,
                        [&](DMO_MEDIA_TYPE* pmt) { return MoCopyMediaType(pmt, pmtSrc); });
}

namespace dmo {

HRESULT InitWaveMediaType(DMO_MEDIA_TYPE* pmt, WORD formatTag, WORD channels, DWORD rate,
                          WORD bits) {
    HRESULT hr = MoInitMediaType(pmt, sizeof(WAVEFORMATEX));
    if (FAILED(hr)) return hr;
    pmt->majortype = MEDIATYPE_Audio;
    // Tags other than the float one are all labelled PCM here, while wFormatTag keeps the tag as
    // given.
    pmt->subtype = formatTag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    pmt->bFixedSizeSamples = TRUE;
    pmt->formattype = FORMAT_WaveFormatEx;
    WAVEFORMATEX wf{};
    wf.wFormatTag = formatTag;
    wf.nChannels = channels;
    wf.nSamplesPerSec = rate;
    wf.wBitsPerSample = bits;
    // Bytes for one sample across all channels: 2 channels of 16 bits give 4, and at 44100 Hz the
    // next line gives 176400 bytes per second.
    wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
    wf.cbSize = 0;
    pmt->lSampleSize = wf.nBlockAlign;
    // Fits exactly, since MoInitMediaType was asked for sizeof(WAVEFORMATEX) bytes; cbSize 0 says
    // that no extra format data follows.
    std::memcpy(pmt->pbFormat, &wf, sizeof wf);
    return S_OK;
}

}  // namespace dmo

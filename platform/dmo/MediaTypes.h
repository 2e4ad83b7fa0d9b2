#pragma once
// Media types of the media object runtime: the description of a stream's
// format that objects accept and callers set, with the wave format block.
#include "platform/com/Unknown.h"

using REFERENCE_TIME = LONGLONG;

#pragma pack(push, 1)
// Exactly 18 bytes, as stored in files and compared by objects.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;  // bytes of extra format data after the structure
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;

struct DMO_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;  // allocated with CoTaskMemAlloc
};

constexpr GUID MEDIATYPE_Audio{
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID MEDIASUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID MEDIASUBTYPE_IEEE_FLOAT{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID FORMAT_WaveFormatEx{
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID FORMAT_None{
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Task memory: blocks handed across interfaces and freed by the receiver.
void* CoTaskMemAlloc(std::size_t cb);
void* CoTaskMemRealloc(void* pv, std::size_t cb);
void CoTaskMemFree(void* pv);

// Media type helpers. Init allocates a format block of cbFormat bytes (none
// for 0) and clears the rest; Free releases the block and the unknown but not
// the structure; Copy makes a deep copy into an uninitialised structure.
HRESULT MoInitMediaType(DMO_MEDIA_TYPE* pmt, DWORD cbFormat);
HRESULT MoFreeMediaType(DMO_MEDIA_TYPE* pmt);
HRESULT MoCopyMediaType(DMO_MEDIA_TYPE* pmtDest, const DMO_MEDIA_TYPE* pmtSrc);
HRESULT MoCreateMediaType(DMO_MEDIA_TYPE** ppmt, DWORD cbFormat);
HRESULT MoDeleteMediaType(DMO_MEDIA_TYPE* pmt);
HRESULT MoDuplicateMediaType(DMO_MEDIA_TYPE** ppmtDest, const DMO_MEDIA_TYPE* pmtSrc);

namespace dmo {

// A complete PCM or float wave type, the form audio path buffers give their effects.
HRESULT InitWaveMediaType(DMO_MEDIA_TYPE* pmt, WORD formatTag, WORD channels, DWORD rate,
                          WORD bits);

}  // namespace dmo

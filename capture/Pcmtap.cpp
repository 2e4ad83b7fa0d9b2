/*
 * Implements an audio filter that passes PCM or float frames through, optionally zeroes them, and
 * copies them into a capture buffer on request. Data arrives either as buffers through
 * ProcessInput and ProcessOutput or in place through Process; both paths end in DoProcess. Both
 * stream types must be set first, since the frame size derived from them gates all processing. The
 * type slots and the held input buffer are guarded by m_csObject, the captured samples by
 * m_csCapture, while the mute and capture flags are atomics that the processing reads without a
 * lock. The mute parameter is what gets saved and loaded; the atomic flag is what the processing
 * obeys.
 */
#include "capture/Pcmtap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "capture/Module.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Marshal.h"
#include "platform/os/ClockDomain.h"

namespace pcmtap {
namespace {

constexpr DWORD kStreamFlags =
    DMO_INPUT_STREAMF_WHOLE_SAMPLES | DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE;  // 5
constexpr REFERENCE_TIME kInputMaxLatency = 30;
constexpr REFERENCE_TIME kLatency = 5;
constexpr char16_t kParamText[] = u"Mute\0\0Mute\0";  // label, unit, values; then one more zero

// Describes the single parameter as a switch: only the jump curve is offered, as a boolean has no
// values between 0 and 1 to pass through. The copied label includes its terminating zero.
MP_PARAMINFO MuteInfo() {
    MP_PARAMINFO i{};
    i.mpType = MPT_BOOL;
    i.mopCaps = MP_CAPS_CURVE_JUMP;
    i.mpdMinValue = 0.0f;
    i.mpdMaxValue = 1.0f;
    i.mpdNeutralValue = 0.0f;
    const char16_t label[] = u"Mute";
    std::copy(std::begin(label), std::end(label), i.szLabel);
    return i;
}

// Only meaningful for a type that passed CheckType, which makes sure that the format block is
// present and large enough for the header.
const WAVEFORMATEX* WaveFormat(const DMO_MEDIA_TYPE& mt) {
    return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

bool ValidRate(DWORD rate) {
    for (DWORD r : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u})
        if (r == rate) return true;
    return false;
}

}  // namespace

// --- creation and identity -------------------------------------------------

HRESULT CPcmtap::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object gets the inner unknown and nothing else.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    // The non-throwing form turns a failed allocation into E_OUTOFMEMORY, so no exception crosses
    // the interface boundary.
    auto* p = new (std::nothrow) CPcmtap(pUnkOuter);
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr = p->Init();
    // Goes to m_inner directly, because the object's own QueryInterface would ask the outer object
    // when there is one.
    if (SUCCEEDED(hr)) hr = p->m_inner.QueryInterface(riid, ppv);
    // On success the caller's reference from QueryInterface keeps the object alive. If Init or
    // QueryInterface failed, this release is the last one and deletes the object.
    p->m_inner.Release();  // the creation reference
    return hr;
}

// Standing alone, the object is its own outer, so the delegating methods below need no special
// case. The outer pointer is kept without AddRef, as a counted one would form a cycle that keeps
// both objects alive.
CPcmtap::CPcmtap(IUnknown* pUnkOuter)
    : m_pOuter(pUnkOuter ? pUnkOuter : &m_inner), m_param(MuteInfo()) {
    ModuleAddRef();
}

HRESULT CPcmtap::Init() {
    // The marshaler is aggregated on the controlling unknown, so an IMarshal pointer obtained from
    // it shares the identity of the whole object. This step can fail, which is why it is kept out
    // of the constructor.
    return CoCreateFreeThreadedMarshaler(m_pOuter, &m_pUnkMarshaler);
}

// Runs from Inner::Release when the count reaches zero. ModuleRelease balances the constructor's
// ModuleAddRef, including for an object whose Init failed.
CPcmtap::~CPcmtap() {
    ReleaseInput();
    if (m_pUnkMarshaler) m_pUnkMarshaler->Release();
    MoFreeMediaType(&m_input.mt);
    MoFreeMediaType(&m_output.mt);
    ModuleRelease();
}

// The non-delegating lookup: IUnknown yields Inner itself, which an outer object needs in order to
// control this one's lifetime. Other interfaces are cast to their own base first, because with
// several bases each has a different address.
HRESULT CPcmtap::Inner::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CPcmtap* s = m_self;
    if (riid == IID_IUnknown)
        *ppv = static_cast<IUnknown*>(this);
    else if (riid == IID_IMediaObject)
        *ppv = static_cast<IMediaObject*>(s);
    else if (riid == IID_IMediaObjectInPlace)
        *ppv = static_cast<IMediaObjectInPlace*>(s);
    else if (riid == IID_IMediaParams)
        *ppv = static_cast<IMediaParams*>(s);
    else if (riid == IID_IMediaParamInfo)
        *ppv = static_cast<IMediaParamInfo*>(s);
    else if (riid == IID_IPersistStream || riid == IID_IPersist)
        *ppv = static_cast<IPersistStream*>(s);
    else if (riid == IID_ISpecifyPropertyPages)
        *ppv = static_cast<ISpecifyPropertyPages*>(s);
    else if (riid == IID_IPcmtap)
        *ppv = static_cast<IPcmtap*>(s);
    else if (riid == IID_IMarshal && s->m_pUnkMarshaler)
        return s->m_pUnkMarshaler->QueryInterface(riid, ppv);
    else
        return E_NOINTERFACE;
    // Called through the pointer handed out, so the right count goes up: the inner one for
    // IUnknown, the outer object's for the other interfaces.
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
}

ULONG CPcmtap::Inner::AddRef() {
    return m_self->m_cRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CPcmtap::Inner::Release() {
    // The release half publishes this thread's writes and the acquire half lets the deleting
    // thread see those of the others. The result is held in a local because deleting m_self
    // destroys this Inner too.
    const ULONG n = m_self->m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete m_self;
    return n;
}

// The three delegating methods send identity and lifetime to the controlling unknown, so an
// aggregated filter appears as part of its outer object.
HRESULT CPcmtap::QueryInterface(REFIID riid, void** ppv) {
    return m_pOuter->QueryInterface(riid, ppv);
}
ULONG CPcmtap::AddRef() {
    return m_pOuter->AddRef();
}
ULONG CPcmtap::Release() {
    return m_pOuter->Release();
}

// --- types ------------------------------------------------------------------

HRESULT CPcmtap::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
    if (!pcInputStreams || !pcOutputStreams) return E_POINTER;
    *pcInputStreams = 1;
    *pcOutputStreams = 1;
    return S_OK;
}

HRESULT CPcmtap::GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) {
    if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!pdwFlags) return E_POINTER;
    *pdwFlags = kStreamFlags;
    return S_OK;
}

HRESULT CPcmtap::GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) {
    if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!pdwFlags) return E_POINTER;
    *pdwFlags = kStreamFlags;
    return S_OK;
}

// Lists the types one side can offer, given the slot of the opposite side. Once that side is set,
// both indexes return a copy of its type; before that, index 0 is PCM and index 1 is float, with a
// format block but no format details.
HRESULT CPcmtap::GetType(const TypeSlot& other, DWORD dwStreamIndex, DWORD dwTypeIndex,
                         DMO_MEDIA_TYPE* pmt) const {
    if (dwStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (dwTypeIndex > 1) return DMO_E_NO_MORE_ITEMS;
    // A null pmt only asks whether the index exists.
    if (!pmt) return S_OK;
    if (other.set) return MoCopyMediaType(pmt, &other.mt);
    // This allocates the format block, and so does the copy above; the caller frees it with
    // MoFreeMediaType.
    HRESULT hr = MoInitMediaType(pmt, sizeof(WAVEFORMATEX));
    if (FAILED(hr)) return hr;
    pmt->majortype = MEDIATYPE_Audio;
    pmt->subtype = dwTypeIndex == 0 ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT;
    pmt->formattype = FORMAT_None;
    return S_OK;
}

HRESULT CPcmtap::GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) {
    os::CritSecLock lock(m_csObject);
    // The opposite slot is passed on purpose: the output type decides what the input may be, and
    // GetOutputType does the reverse.
    return GetType(m_output, dwInputStreamIndex, dwTypeIndex, pmt);
}

HRESULT CPcmtap::GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) {
    os::CritSecLock lock(m_csObject);
    return GetType(m_input, dwOutputStreamIndex, dwTypeIndex, pmt);
}

// Expects a non-null pmt and m_csObject held. If the opposite side is set, its header has already
// passed the checks at the end, so comparing with it is enough.
HRESULT CPcmtap::CheckType(const DMO_MEDIA_TYPE* pmt, const TypeSlot& other) const {
    if (pmt->majortype != MEDIATYPE_Audio) return DMO_E_TYPE_NOT_ACCEPTED;
    if (pmt->subtype != MEDIASUBTYPE_PCM && pmt->subtype != MEDIASUBTYPE_IEEE_FLOAT)
        return DMO_E_TYPE_NOT_ACCEPTED;
    if (pmt->formattype != FORMAT_WaveFormatEx && pmt->formattype != FORMAT_None)
        return DMO_E_TYPE_NOT_ACCEPTED;
    // The size must be checked before the header is compared or read, since both go through the
    // first sizeof(WAVEFORMATEX) bytes.
    if (!pmt->pbFormat || pmt->cbFormat < sizeof(WAVEFORMATEX)) return DMO_E_TYPE_NOT_ACCEPTED;
    if (other.set) {
        // Input and output are one format: the whole header must match.
        return std::memcmp(pmt->pbFormat, other.mt.pbFormat, sizeof(WAVEFORMATEX)) == 0
                   ? S_OK
                   : DMO_E_TYPE_NOT_ACCEPTED;
    }
    const WAVEFORMATEX* wf = WaveFormat(*pmt);
    // The derived fields must agree with the basic ones, as later arithmetic divides by them. For
    // 16 bits, two channels and 44100 Hz, nBlockAlign must be 16 * 2 / 8 = 4 and nAvgBytesPerSec
    // 44100 * 4 = 176400.
    const bool ok =
        (wf->wFormatTag == WAVE_FORMAT_PCM || wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) &&
        (wf->wBitsPerSample == 8 || wf->wBitsPerSample == 16 || wf->wBitsPerSample == 32) &&
        (wf->nChannels == 1 || wf->nChannels == 2) && ValidRate(wf->nSamplesPerSec) &&
        wf->nBlockAlign == wf->wBitsPerSample * wf->nChannels / 8 &&
        wf->nAvgBytesPerSec == wf->nSamplesPerSec * wf->nBlockAlign;
    return ok ? S_OK : DMO_E_TYPE_NOT_ACCEPTED;
}

// To be called under m_csObject after a change to either slot. The frame size is published for
// Process, which does not take that lock; zero means that a type is missing. The input's value
// serves both sides because their headers match.
void CPcmtap::TypesChanged() {
    m_bTypesSet = m_input.set && m_output.set;
    m_dwBlockAlign.store(m_bTypesSet ? WaveFormat(m_input.mt)->nBlockAlign : 0,
                         std::memory_order_release);
}

// Shared body of both setters. With both sides set, a new format is refused until the opposite
// side is cleared: a 48000 Hz input does not match a 44100 Hz output.
HRESULT CPcmtap::SetType(bool bInput, DWORD dwStreamIndex, const DMO_MEDIA_TYPE* pmt,
                         DWORD dwFlags) {
    if (dwStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (dwFlags & ~(DMO_SET_TYPEF_TEST_ONLY | DMO_SET_TYPEF_CLEAR)) return E_INVALIDARG;
    os::CritSecLock lock(m_csObject);
    TypeSlot& slot = bInput ? m_input : m_output;
    // Clearing is handled before the null check because it needs no type.
    if (dwFlags & DMO_SET_TYPEF_CLEAR) {
        MoFreeMediaType(&slot.mt);
        slot = TypeSlot{};
        // m_bTypesSet still has its old value here, and Flush depends on that: after TypesChanged
        // it would return early and leave the held input in place.
        if (m_bTypesSet) {
            Flush();
            FreeStreamingResources();
        }
        TypesChanged();
        return S_OK;
    }
    if (!pmt) return E_POINTER;
    HRESULT hr = CheckType(pmt, bInput ? m_output : m_input);
    // A test-only call ends here with the verdict and changes nothing.
    if (FAILED(hr) || (dwFlags & DMO_SET_TYPEF_TEST_ONLY)) return hr;
    DMO_MEDIA_TYPE copy;
    // The copy is made before the old type is freed, so a failed allocation leaves the current
    // type intact.
    hr = MoCopyMediaType(&copy, pmt);
    if (FAILED(hr)) return hr;
    MoFreeMediaType(&slot.mt);
    // A plain assignment hands the copy's format block to the slot, so the local must not be
    // freed.
    slot.mt = copy;
    slot.set = true;
    if (bInput) {
        const WAVEFORMATEX* wf = WaveFormat(slot.mt);
        m_wChannels = wf->nChannels;
        m_wBitsPerSample = wf->wBitsPerSample;
        m_dwSamplesPerSec = wf->nSamplesPerSec;
    }
    TypesChanged();
    return S_OK;
}

HRESULT CPcmtap::SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) {
    return SetType(true, dwInputStreamIndex, pmt, dwFlags);
}

HRESULT CPcmtap::SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                               DWORD dwFlags) {
    return SetType(false, dwOutputStreamIndex, pmt, dwFlags);
}

HRESULT CPcmtap::GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) {
    if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!pmt) return E_POINTER;
    os::CritSecLock lock(m_csObject);
    if (!m_input.set) return DMO_E_TYPE_NOT_SET;
    return MoCopyMediaType(pmt, &m_input.mt);
}

HRESULT CPcmtap::GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) {
    if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!pmt) return E_POINTER;
    os::CritSecLock lock(m_csObject);
    if (!m_output.set) return DMO_E_TYPE_NOT_SET;
    return MoCopyMediaType(pmt, &m_output.mt);
}

// Needs only the input type, whereas GetOutputSizeInfo wants both sides set. The smallest buffer
// is one frame, for example 32 * 2 / 8 = 8 bytes for 32-bit stereo, without lookahead or alignment
// demands.
HRESULT CPcmtap::GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead,
                                  DWORD* pcbAlignment) {
    if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!pcbSize || !pcbMaxLookahead || !pcbAlignment) return E_POINTER;
    os::CritSecLock lock(m_csObject);
    if (!m_input.set) return DMO_E_TYPE_NOT_SET;
    const WAVEFORMATEX* wf = WaveFormat(m_input.mt);
    *pcbSize = wf->wBitsPerSample * wf->nChannels / 8u;
    *pcbMaxLookahead = 0;
    *pcbAlignment = 1;
    return S_OK;
}

HRESULT CPcmtap::GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize, DWORD* pcbAlignment) {
    if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!pcbSize || !pcbAlignment) return E_POINTER;
    os::CritSecLock lock(m_csObject);
    if (!m_bTypesSet) return DMO_E_TYPE_NOT_SET;
    const WAVEFORMATEX* wf = WaveFormat(m_output.mt);
    *pcbSize = wf->wBitsPerSample * wf->nChannels / 8u;
    *pcbAlignment = 1;
    return S_OK;
}

HRESULT CPcmtap::GetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME* prtMaxLatency) {
    if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!prtMaxLatency) return E_POINTER;
    *prtMaxLatency = kInputMaxLatency;
    return S_OK;
}

HRESULT CPcmtap::SetInputMaxLatency(DWORD, REFERENCE_TIME) {
    return E_NOTIMPL;
}

// --- streaming --------------------------------------------------------------

void CPcmtap::ReleaseInput() {
    if (m_pInputBuffer) m_pInputBuffer->Release();
    m_pInputBuffer = nullptr;
}

// Gives up the held input unprocessed. SetType calls it with m_csObject already held, so that lock
// has to be re-entrant.
HRESULT CPcmtap::Flush() {
    os::CritSecLock lock(m_csObject);
    if (!m_bTypesSet) return DMO_E_TYPE_NOT_SET;
    ReleaseInput();
    m_bFlushed = true;
    return S_OK;
}

// Accepted only between inputs: a held buffer must first be consumed by ProcessOutput or dropped
// by Flush.
HRESULT CPcmtap::Discontinuity(DWORD dwInputStreamIndex) {
    if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    os::CritSecLock lock(m_csObject);
    if (!m_bTypesSet) return DMO_E_TYPE_NOT_SET;
    if (m_pInputBuffer) return DMO_E_NOTACCEPTING;
    return S_OK;
}

// Nothing is really allocated; the call only verifies the types and records that streaming may
// begin. ProcessInput, ProcessOutput and Process call it themselves on first use, so a host may
// skip the explicit step.
HRESULT CPcmtap::AllocateResources() {
    os::CritSecLock lock(m_csObject);
    if (!m_bTypesSet) return DMO_E_TYPE_NOT_SET;
    m_bInitialized = true;
    m_bResourcesAllocated = true;
    return S_OK;
}

HRESULT CPcmtap::AllocateStreamingResources() {
    os::CritSecLock lock(m_csObject);
    // The inner call is used by lazy initialisation as well, so the trace below comes only when
    // the host allocates explicitly.
    const HRESULT hr = AllocateResources();
    // The host sets the types after loading any saved state: a filter that got
    // none plays and records silence, which is worth a word on the trace.
    if (SUCCEEDED(hr) && !m_bMuteGiven && m_bMute.load()) {
        Trace("Pcmtap: created without saved state, muted\n");
        m_bMuteGiven = true;  // said once
    }
    return hr;
}

HRESULT CPcmtap::FreeStreamingResources() {
    os::CritSecLock lock(m_csObject);
    // m_bInitialized is left set, so later processing does not pass through AllocateResources
    // again.
    if (m_bResourcesAllocated) {
        m_bResourcesAllocated = false;
        ReleaseInput();
    }
    return S_OK;
}

HRESULT CPcmtap::GetInputStatus(DWORD dwInputStreamIndex, DWORD* dwFlags) {
    if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!dwFlags) return E_POINTER;
    os::CritSecLock lock(m_csObject);
    if (!m_bTypesSet) return DMO_E_TYPE_NOT_SET;
    *dwFlags = m_pInputBuffer ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
}

// Holds at most one buffer at a time, and copies no audio until ProcessOutput.
HRESULT CPcmtap::ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                              REFERENCE_TIME rtTimestamp, REFERENCE_TIME) {
    if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!pBuffer) return E_POINTER;
    os::CritSecLock lock(m_csObject);
    if (!m_bInitialized) {
        const HRESULT hr = AllocateResources();
        if (FAILED(hr)) return hr;
    }
    // Checked separately because m_bInitialized stays true after the types have been cleared.
    if (!m_bTypesSet) return DMO_E_TYPE_NOT_SET;
    if (m_pInputBuffer) return DMO_E_NOTACCEPTING;
    BYTE* data = nullptr;
    DWORD length = 0;
    HRESULT hr = pBuffer->GetBufferAndLength(&data, &length);
    if (FAILED(hr)) return hr;
    if (length == 0) return E_FAIL;
    // m_pbInputData points into the buffer's memory, so the reference must last until
    // ReleaseInput.
    pBuffer->AddRef();
    ReleaseInput();
    m_pInputBuffer = pBuffer;
    m_pbInputData = data;
    m_cbInputLength = length;
    m_bFlushed = false;
    m_bValidTime = (dwFlags & DMO_INPUT_DATA_BUFFERF_TIME) != 0;
    if (m_bValidTime) m_rtTimestamp = rtTimestamp;
    return S_OK;
}

// Moves as many whole frames as fit from the held input to the end of the output buffer. The host
// calls again while INCOMPLETE is reported; when the input is used up, the buffer is released and
// ProcessInput accepts another.
HRESULT CPcmtap::ProcessOutput(DWORD, DWORD cOutputBufferCount,
                               DMO_OUTPUT_DATA_BUFFER* pOutputBuffers, DWORD* pdwStatus) {
    if (pdwStatus) *pdwStatus = 0;
    if (cOutputBufferCount != 1) return E_INVALIDARG;
    if (!pOutputBuffers) return E_POINTER;
    os::CritSecLock lock(m_csObject);
    HRESULT hr = S_OK;
    if (!m_bInitialized) hr = AllocateResources();
    DMO_OUTPUT_DATA_BUFFER& out = pOutputBuffers[0];
    out.dwStatus = 0;
    // With no input there is nothing to produce, and with no output buffer the input stays held
    // for a later call.
    if (!m_pInputBuffer || !out.pBuffer) return S_FALSE;
    // Types cleared while an input was held leave no frame size to work with.
    const DWORD align = m_dwBlockAlign.load(std::memory_order_acquire);
    if (!align) return DMO_E_TYPE_NOT_SET;
    BYTE* pOut = nullptr;
    DWORD current = 0, max = 0;
    if (FAILED(hr = out.pBuffer->GetBufferAndLength(&pOut, &current))) return hr;
    if (FAILED(hr = out.pBuffer->GetMaxLength(&max))) return hr;
    // Data already in the output buffer is kept and appended to. The comparison prevents an
    // unsigned wrap when the current length exceeds the maximum.
    const DWORD space = max > current ? max - current : 0;
    // Whole frames only: a split frame would swap the channels from then on.
    const DWORD frames = std::min(space, m_cbInputLength) / align;
    // With 4-byte frames, 10 bytes of space and 12 of input, frames is 10 / 4 = 2 and n is 8. The
    // 4 bytes left are one full frame, so the input stays held and INCOMPLETE is set.
    const DWORD n = frames * align;
    DoProcess(pOut + current, m_pbInputData, frames);
    hr = out.pBuffer->SetLength(current + n);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME length = 0;
    if (m_bValidTime) {
        const DWORD bytesPerSec = WaveFormat(m_input.mt)->nAvgBytesPerSec;
        // Widened before multiplying, as the product would not fit in 32 bits. An n equal to
        // nAvgBytesPerSec gives exactly kTicksPerSecond.
        length = static_cast<REFERENCE_TIME>(n) * os::kTicksPerSecond / bytesPerSec;
        out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
        out.rtTimestamp = m_rtTimestamp;
        out.rtTimelength = length;
    }
    m_pbInputData += n;
    m_cbInputLength -= n;
    // The rest of the same input starts where this part ended; without a valid time, length is
    // zero and the stamp stays put.
    m_rtTimestamp += length;
    // Used up; a partial frame left at the end can never make a whole one.
    if (m_cbInputLength < align)
        ReleaseInput();
    else
        out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    return S_OK;
}

// Lets the host hold m_csObject across several calls. Each nonzero call needs a matching call with
// zero, or other threads stay blocked in the type and streaming methods.
HRESULT CPcmtap::Lock(LONG bLock) {
    if (bLock)
        m_csObject.lock();
    else
        m_csObject.unlock();
    return S_OK;
}

// Common core of both paths: capture, copy, then mute. pOut equals pIn when called from Process,
// and bytes is a whole number of frames.
void CPcmtap::DoProcess(BYTE* pOut, const BYTE* pIn, DWORD dwFrames) {
    const std::size_t bytes = static_cast<std::size_t>(dwFrames) * m_dwBlockAlign.load();
    // Capture before the output is touched: in place, muting first would
    // leave nothing but zeros to capture.
    // Not capturing (most of the time): no lock at all.
    if (m_bCapturing.load(std::memory_order_relaxed)) {
        std::lock_guard lock(m_csCapture);
        // Tested again because StopCapture may have cleared the flag while this thread waited for
        // the lock.
        if (m_bCapturing.load(std::memory_order_relaxed)) {
            // The block is counted in 16-bit values, so 400 bytes give 200. Once the buffer is
            // full, n is zero and newer values are dropped until ReadSamples makes room.
            const DWORD n =
                std::min<DWORD>(static_cast<DWORD>(bytes / 2), kCaptureSize - m_dwSamples);
            std::memcpy(m_asSamples + m_dwSamples, pIn, n * sizeof(SHORT));
            m_dwSamples += n;
        }
    }
    // In place there is nothing to move; otherwise memmove also copes with overlapping host
    // buffers.
    if (pOut != pIn) std::memmove(pOut, pIn, bytes);
    if (m_bMute.load(std::memory_order_relaxed)) std::memset(pOut, 0, bytes);
}

// The in-place path, which holds no input and takes its frame size from m_dwBlockAlign, not from
// the type slots.
HRESULT CPcmtap::Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart, DWORD) {
    if (!m_bInitialized) {
        const HRESULT hr = AllocateResources();
        if (FAILED(hr)) return hr;
    }
    // Types cleared after streaming started: there is no frame size.
    const DWORD align = m_dwBlockAlign.load(std::memory_order_acquire);
    if (!align) return DMO_E_TYPE_NOT_SET;
    if (!pData && ulSize) return E_POINTER;
    MP_DATA v = 0;
    // The flag spares filters without envelopes the evaluation on each block. When Evaluate
    // returns false, the last mute state stays in force.
    if (m_bEnvelopes.load(std::memory_order_acquire) && m_param.Evaluate(refTimeStart, &v))
        m_bMute.store(v != 0.0f, std::memory_order_relaxed);
    // The division drops a partial frame at the end: 10 bytes with 4-byte frames process 8 and
    // leave the last 2 as they were.
    DoProcess(pData, pData, ulSize / align);
    return S_OK;
}

// Builds an independent filter with the same parameter value and stream types. A held input and
// captured samples are not carried over.
HRESULT CPcmtap::Clone(IMediaObjectInPlace** ppMediaObject) {
    if (!ppMediaObject) return E_POINTER;
    *ppMediaObject = nullptr;
    ComPtr<IMediaObjectInPlace> clone;
    HRESULT hr = CreateInstance(nullptr, IID_IMediaObjectInPlace, clone.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    // Valid because CreateInstance has just made this object without an outer one, so the
    // interface pointer belongs to a CPcmtap.
    auto* other = static_cast<CPcmtap*>(clone.Get());
    hr = other->m_param.Set(m_param.Value());
    bool mute = false;
    if (SUCCEEDED(hr)) hr = GetMute(&mute);
    if (SUCCEEDED(hr)) hr = other->SetMute(&mute);
    os::CritSecLock lock(m_csObject);
    // The input goes first and the output is then checked against it, which succeeds because both
    // came from a matching pair.
    if (SUCCEEDED(hr) && m_input.set) hr = other->SetInputType(0, &m_input.mt, 0);
    if (SUCCEEDED(hr) && m_output.set) hr = other->SetOutputType(0, &m_output.mt, 0);
    if (FAILED(hr)) return hr;  // the clone goes with its pointer
    *ppMediaObject = clone.Detach();
    return S_OK;
}

HRESULT CPcmtap::GetLatency(REFERENCE_TIME* pLatencyTime) {
    if (!pLatencyTime) return E_POINTER;
    *pLatencyTime = kLatency;
    return S_OK;
}

// --- parameter --------------------------------------------------------------

HRESULT CPcmtap::GetParam(DWORD dwParamIndex, MP_DATA* pValue) {
    if (dwParamIndex != 0) return E_INVALIDARG;
    if (!pValue) return E_POINTER;
    *pValue = m_param.Value();
    return S_OK;
}

// Changes the processing flag and the parameter together, so both agree from the next block on.
// Setting m_bMuteGiven suppresses the trace about missing saved state.
HRESULT CPcmtap::SetParam(DWORD dwParamIndex, MP_DATA value) {
    if (dwParamIndex != 0) return E_INVALIDARG;
    m_bMute.store(value != 0.0f);
    m_bMuteGiven = true;
    return m_param.Set(value);
}

HRESULT CPcmtap::AddEnvelope(DWORD dwParamIndex, DWORD cSegments,
                             MP_ENVELOPE_SEGMENT* pEnvelopeSegments) {
    if (dwParamIndex != 0) return E_INVALIDARG;
    const HRESULT hr = m_param.AddEnvelope(pEnvelopeSegments, cSegments);
    // From now on the processing follows the envelopes.
    if (SUCCEEDED(hr) && cSegments) m_bEnvelopes.store(true, std::memory_order_release);
    return hr;
}

// m_bEnvelopes is left set, so Process keeps asking m_param, which then decides by what remains.
HRESULT CPcmtap::FlushEnvelope(DWORD dwParamIndex, REFERENCE_TIME refTimeStart,
                               REFERENCE_TIME refTimeEnd) {
    if (dwParamIndex != 0) return E_INVALIDARG;
    return m_param.Flush(refTimeStart, refTimeEnd);
}

// Reference time is the only format, matching the three queries below; the time data is ignored.
HRESULT CPcmtap::SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA) {
    return guidTimeFormat == GUID_TIME_REFERENCE ? S_OK : E_INVALIDARG;
}

HRESULT CPcmtap::GetParamCount(DWORD* pdwParams) {
    if (!pdwParams) return E_POINTER;
    *pdwParams = 1;
    return S_OK;
}

HRESULT CPcmtap::GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) {
    if (dwParamIndex != 0) return E_INVALIDARG;
    if (!pInfo) return E_POINTER;
    *pInfo = m_param.Info();
    return S_OK;
}

HRESULT CPcmtap::GetParamText(DWORD dwParamIndex, WCHAR** ppwchText) {
    if (dwParamIndex != 0) return E_INVALIDARG;
    if (!ppwchText) return E_POINTER;
    // sizeof counts the literal's implicit terminator, giving 12 characters here, and that last
    // zero closes the list. The caller frees the block with CoTaskMemFree.
    auto* text = static_cast<WCHAR*>(CoTaskMemAlloc(sizeof kParamText));
    if (!text) return E_OUTOFMEMORY;
    std::memcpy(text, kParamText, sizeof kParamText);
    // Values are listed with commas; the caller walks zero-terminated pieces.
    for (std::size_t i = 0; i < std::size(kParamText); ++i)
        if (text[i] == u',') text[i] = 0;
    *ppwchText = text;
    return S_OK;
}

HRESULT CPcmtap::GetNumTimeFormats(DWORD* pdwNumTimeFormats) {
    if (!pdwNumTimeFormats) return E_POINTER;
    *pdwNumTimeFormats = 1;
    return S_OK;
}

HRESULT CPcmtap::GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat) {
    if (dwFormatIndex != 0) return E_INVALIDARG;
    if (!pguidTimeFormat) return E_POINTER;
    *pguidTimeFormat = GUID_TIME_REFERENCE;
    return S_OK;
}

HRESULT CPcmtap::GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) {
    if (!pguidTimeFormat || !pTimeData) return E_POINTER;
    *pguidTimeFormat = GUID_TIME_REFERENCE;
    *pTimeData = 0;
    return S_OK;
}

// --- persistence ------------------------------------------------------------

HRESULT CPcmtap::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_Pcmtap;
    return S_OK;
}

HRESULT CPcmtap::IsDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

// The state is a single byte, and any nonzero value means muted. A short read fails and leaves the
// filter unchanged.
HRESULT CPcmtap::Load(IStream* pStm) {
    if (!pStm) return E_POINTER;
    BYTE b = 0;
    ULONG read = 0;
    if (FAILED(pStm->Read(&b, 1, &read)) || read != 1) return E_FAIL;
    bool mute = b != 0;
    const HRESULT hr = SetMute(&mute);
    // Must follow SetMute, which marks the state as changed; freshly loaded state counts as saved.
    m_bDirty = false;
    return hr;
}

// Writes the parameter, not the processing flag, so a mute made through SetMuteFlag is not stored.
// The dirty mark survives a failed write, so the host can try again.
HRESULT CPcmtap::Save(IStream* pStm, BOOL fClearDirty) {
    if (!pStm) return E_POINTER;
    bool mute = false;
    HRESULT hr = GetMute(&mute);
    if (FAILED(hr)) return hr;
    const BYTE b = mute ? 1 : 0;
    ULONG written = 0;
    if (FAILED(pStm->Write(&b, 1, &written)) || written != 1) return E_FAIL;
    if (fClearDirty) m_bDirty = false;
    return S_OK;
}

HRESULT CPcmtap::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    if (!pcbSize) return E_POINTER;
    pcbSize->QuadPart = 1;
    return S_OK;
}

HRESULT CPcmtap::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    // Zero until the allocation has succeeded, so a failed call reports no elements. The caller
    // frees the array with CoTaskMemFree.
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_PcmtapProp;
    pPages->cElems = 1;
    return S_OK;
}

// --- IPcmtap ----------------------------------------------------------------

HRESULT CPcmtap::SetMute(bool* pbMute) {
    m_bDirty = true;
    if (!pbMute) return E_POINTER;
    m_bMute.store(*pbMute);
    return SetParam(0, *pbMute ? 1.0f : 0.0f);
}

HRESULT CPcmtap::GetMute(bool* pbMute) {
    if (!pbMute) return E_POINTER;
    MP_DATA v = 0;
    const HRESULT hr = GetParam(0, &v);
    if (SUCCEEDED(hr)) *pbMute = v != 0.0f;
    return hr;
}

// Because the parameter is untouched, GetMute and Save may differ from what is heard until SetMute
// or SetParam brings the two together.
HRESULT CPcmtap::SetMuteFlag(bool bMute) {
    m_bMute.store(bMute);
    m_bMuteGiven = true;
    return S_OK;
}

// The lock keeps DoProcess from appending between the flag and the reset. Calling it during a
// capture discards what has not been read yet.
HRESULT CPcmtap::StartCapture() {
    std::lock_guard lock(m_csCapture);
    m_bCapturing.store(TRUE);
    m_dwSamples = 0;
    return S_OK;
}

// A host that wants the remaining samples has to read them before stopping: ReadSamples takes
// nothing afterwards, and the next StartCapture empties the buffer.
HRESULT CPcmtap::StopCapture() {
    m_bCapturing.store(FALSE);
    return S_OK;
}

HRESULT CPcmtap::IsCapturing() {
    return m_bCapturing.load() ? S_OK : S_FALSE;
}

// Shares m_csCapture with DoProcess, so no block is appended while the buffer is being shifted. A
// null pSamples is fine with dwMax of zero and yields a count of zero.
HRESULT CPcmtap::ReadSamples(SHORT* pSamples, DWORD dwMax, DWORD* pdwCount) {
    if (!pdwCount || (!pSamples && dwMax)) return E_POINTER;
    std::lock_guard lock(m_csCapture);
    if (!m_bCapturing.load()) return S_OK;
    const DWORD n = std::min(dwMax, m_dwSamples);
    if (n) std::memcpy(pSamples, m_asSamples, n * sizeof(SHORT));
    // The unread rest moves to the front, and the ranges may overlap, hence memmove. With 1000
    // values held and dwMax of 300, 700 remain at the start and room for 300 more is gained.
    std::memmove(m_asSamples, m_asSamples + n, (m_dwSamples - n) * sizeof(SHORT));
    m_dwSamples -= n;
    *pdwCount = n;
    return S_OK;
}

}  // namespace pcmtap

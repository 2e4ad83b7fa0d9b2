#pragma once
// The capture filter: an in-place audio effect that passes its input on (or
// silences it when muted) and, while capturing, keeps a copy of the input for
// the recorder to drain.
//
// Threads: the audio thread calls Process only; it takes the capture lock for
// one append and nothing else. Every other call comes from control threads
// (thread notes at the fields).
#include <atomic>
#include <mutex>

#include "capture/IPcmtap.h"
#include "platform/com/Stream.h"
#include "platform/dmo/MediaObject.h"
#include "platform/dmo/MediaParams.h"
#include "platform/dmo/PropertyPage.h"
#include "platform/os/CriticalSection.h"

namespace pcmtap {

class CPcmtap final : public IMediaObject,
                      public IMediaObjectInPlace,
                      public IMediaParams,
                      public IMediaParamInfo,
                      public IPersistStream,
                      public ISpecifyPropertyPages,
                      public IPcmtap {
public:
    static constexpr DWORD kCaptureSize = 10000;

    // The class factory's creation function; supports aggregation.
    static HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);

    // IUnknown: the outer object's when aggregated.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IMediaObject
    HRESULT GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) override;
    HRESULT GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) override;
    HRESULT GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) override;
    HRESULT GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) override;
    HRESULT GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex,
                          DMO_MEDIA_TYPE* pmt) override;
    HRESULT SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                         DWORD dwFlags) override;
    HRESULT SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                          DWORD dwFlags) override;
    HRESULT GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) override;
    HRESULT GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) override;
    HRESULT GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead,
                             DWORD* pcbAlignment) override;
    HRESULT GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize,
                              DWORD* pcbAlignment) override;
    HRESULT GetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME* prtMaxLatency) override;
    HRESULT SetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME rtMaxLatency) override;
    HRESULT Flush() override;
    HRESULT Discontinuity(DWORD dwInputStreamIndex) override;
    HRESULT AllocateStreamingResources() override;
    HRESULT FreeStreamingResources() override;
    HRESULT GetInputStatus(DWORD dwInputStreamIndex, DWORD* dwFlags) override;
    HRESULT ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                         REFERENCE_TIME rtTimestamp, REFERENCE_TIME rtTimelength) override;
    HRESULT ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                          DMO_OUTPUT_DATA_BUFFER* pOutputBuffers, DWORD* pdwStatus) override;
    HRESULT Lock(LONG bLock) override;

    // IMediaObjectInPlace
    HRESULT Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart, DWORD dwFlags) override;
    HRESULT Clone(IMediaObjectInPlace** ppMediaObject) override;
    HRESULT GetLatency(REFERENCE_TIME* pLatencyTime) override;

    // IMediaParams
    HRESULT GetParam(DWORD dwParamIndex, MP_DATA* pValue) override;
    HRESULT SetParam(DWORD dwParamIndex, MP_DATA value) override;
    HRESULT AddEnvelope(DWORD dwParamIndex, DWORD cSegments,
                        MP_ENVELOPE_SEGMENT* pEnvelopeSegments) override;
    HRESULT FlushEnvelope(DWORD dwParamIndex, REFERENCE_TIME refTimeStart,
                          REFERENCE_TIME refTimeEnd) override;
    HRESULT SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA mpTimeData) override;

    // IMediaParamInfo
    HRESULT GetParamCount(DWORD* pdwParams) override;
    HRESULT GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) override;
    HRESULT GetParamText(DWORD dwParamIndex, WCHAR** ppwchText) override;
    HRESULT GetNumTimeFormats(DWORD* pdwNumTimeFormats) override;
    HRESULT GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat) override;
    HRESULT GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) override;

    // IPersistStream
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pPages) override;

    // IPcmtap
    HRESULT SetMute(bool* pbMute) override;
    HRESULT GetMute(bool* pbMute) override;
    HRESULT SetMuteFlag(bool bMute) override;
    HRESULT StartCapture() override;
    HRESULT StopCapture() override;
    HRESULT IsCapturing() override;
    HRESULT ReadSamples(SHORT* pSamples, DWORD dwMax, DWORD* pdwCount) override;

private:
    explicit CPcmtap(IUnknown* pUnkOuter);
    ~CPcmtap();
    HRESULT Init();

    // The non-delegating unknown: identity and count of the object itself.
    struct Inner final : IUnknown {
        explicit Inner(CPcmtap* self) : m_self(self) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        CPcmtap* m_self;
    };

    struct TypeSlot {
        bool set = false;
        DMO_MEDIA_TYPE mt{};
    };

    HRESULT CheckType(const DMO_MEDIA_TYPE* pmt, const TypeSlot& other) const;
    HRESULT SetType(bool bInput, DWORD dwStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags);
    HRESULT GetType(const TypeSlot& other, DWORD dwStreamIndex, DWORD dwTypeIndex,
                    DMO_MEDIA_TYPE* pmt) const;
    void TypesChanged();  // under the object lock
    HRESULT AllocateResources();
    void ReleaseInput();
    void DoProcess(BYTE* pOut, const BYTE* pIn, DWORD dwFrames);

    // Thread notes:
    //   m_inner, m_pOuter        fixed at construction.
    //   m_cRef                   atomic; any thread.
    //   m_asSamples, m_dwSamples under m_csCapture: appended by Process on the audio
    //                            thread, drained and reset by control threads.
    //   m_bMute, m_bCapturing,   atomic; set by control threads, read by Process
    //   m_bEnvelopes,            without a lock (Process also sets m_bMute from the
    //   m_dwBlockAlign,          mute envelope).
    //   m_bInitialized
    //   m_bMuteGiven             atomic; control threads.
    //   m_param                  its own (platform/dmo/MediaParams.h).
    //   every other field        under m_csObject: control threads.
    Inner m_inner{this};
    IUnknown* m_pOuter;
    std::atomic<ULONG> m_cRef{1};

    TypeSlot m_input;
    TypeSlot m_output;
    bool m_bTypesSet = false;
    bool m_bFlushed = true;
    bool m_bResourcesAllocated = false;
    dmo::CParamState m_param;
    // An envelope was ever added: until then Process has nothing to follow.
    std::atomic<bool> m_bEnvelopes{false};
    os::CriticalSection m_csObject;
    IUnknown* m_pUnkMarshaler = nullptr;
    bool m_bDirty = true;
    std::atomic<bool> m_bInitialized{false};
    // The mute was given (saved state, the parameter or IPcmtap), so the
    // filter no longer runs on its default; for the trace of a missing state.
    std::atomic<bool> m_bMuteGiven{false};
    WORD m_wChannels = 0;
    WORD m_wBitsPerSample = 0;
    DWORD m_dwSamplesPerSec = 0;
    // The input type's frame size while both types are set, 0 otherwise.
    std::atomic<DWORD> m_dwBlockAlign{0};
    IMediaBuffer* m_pInputBuffer = nullptr;
    BYTE* m_pbInputData = nullptr;
    DWORD m_cbInputLength = 0;
    REFERENCE_TIME m_rtTimestamp = 0;
    bool m_bValidTime = false;
    std::atomic<bool> m_bMute{true};
    std::atomic<BOOL> m_bCapturing{FALSE};
    SHORT m_asSamples[kCaptureSize];
    DWORD m_dwSamples = 0;
    // The capture lock: never entered twice by one thread, so a plain mutex; the
    // recursive critical section's bookkeeping would cost the audio thread a
    // third of a small block's time.
    std::mutex m_csCapture;
};

}  // namespace pcmtap

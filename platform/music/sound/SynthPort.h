#pragma once
// The software synthesizer as a port: the output every audio path of a
// performance sends its events to, the instruments downloaded to it, its
// write latency and period, and the sink it renders into.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/ComObject.h"
#include "platform/music/DMusicPort.h"
#include "platform/music/core/OutputSink.h"
#include "platform/music/sound/AudioSink.h"
#include "platform/music/sound/SoundEngine.h"

namespace music {

// Where synthesizer ports created from now on send their sound.
struct SoundOutputConfig {
    enum class Kind {
        Auto,    // wall clock: the default device, else nothing; simulated clock: nothing
        Null,    // rendered and dropped (still paced by the clock)
        File,    // a 16-bit stereo wave file at `path`
        Memory,  // kept in memory for analysis (tests), up to `memoryFrames`
    };
    Kind kind = Kind::Auto;
    std::string path;
    Frames memoryFrames = 0;
    // The instruments of patches no collection was downloaded for; empty =
    // the system's default GM sound font. "none" = no instruments at all.
    std::string soundFont;
    bool reverb = false;
    bool chorus = false;
    // Auto on the wall clock: the sound system and device played through.
    DeviceChoice device;
};
void SetSoundOutput(const SoundOutputConfig& config);
SoundOutputConfig GetSoundOutput();

class CSynthPort final : public com::ComObject<IDirectMusicPort, IKsControl, IMusicOutput> {
public:
    static constexpr IID kImplIid{
        0x9A4D2E71, 0x3B6C, 0x4A08, {0x8F, 0x15, 0x62, 0xC0, 0xD3, 0x7E, 0x19, 0xA4}};
    static constexpr char16_t kDescription[] = u"Corvel Software Synthesizer";

    CSynthPort();
    ~CSynthPort() override;
    HRESULT Init(const DMUS_PORTPARAMS8* params);
    static void FillCaps(DMUS_PORTCAPS* caps);
    static const GUID& PortGuid();

    // The synthesizer port behind an interface, or null.
    static CSynthPort* FromUnknown(IUnknown* unknown);

    const std::shared_ptr<CSoundEngine>& Engine() const { return m_engine; }
    CAudioSink* Sink() const { return m_sink.get(); }

    // IDirectMusicPort
    HRESULT PlayBuffer(IDirectMusicBuffer* pBuffer) override;
    HRESULT Read(IDirectMusicBuffer* pBuffer) override;
    HRESULT DownloadInstrument(IDirectMusicInstrument* pInstrument,
                               IDirectMusicDownloadedInstrument** ppDownloadedInstrument,
                               DMUS_NOTERANGE* pNoteRanges, DWORD dwNumNoteRanges) override;
    HRESULT UnloadInstrument(IDirectMusicDownloadedInstrument* pDownloadedInstrument) override;
    HRESULT GetLatencyClock(IReferenceClock** ppClock) override;
    HRESULT Compact() override { return S_OK; }
    HRESULT GetCaps(DMUS_PORTCAPS* pPortCaps) override;
    HRESULT SetNumChannelGroups(DWORD dwChannelGroups) override;
    HRESULT GetNumChannelGroups(DWORD* pdwChannelGroups) override;
    HRESULT Activate(BOOL fActive) override;
    HRESULT SetChannelPriority(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT GetChannelPriority(DWORD, DWORD, DWORD* pdwPriority) override;
    HRESULT GetFormat(WAVEFORMATEX* pWaveFormatEx, DWORD* pdwWaveFormatExSize,
                      DWORD* pdwBufferSize) override;

    // IKsControl
    HRESULT KsProperty(KSPROPERTY* Property, ULONG PropertyLength, void* PropertyData,
                       ULONG DataLength, ULONG* BytesReturned) override;
    HRESULT KsMethod(KSPROPERTY*, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT KsEvent(KSPROPERTY*, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }

    // IMusicOutput
    void NoteOn(REFERENCE_TIME rt, DWORD pchannel, BYTE note, BYTE velocity) override;
    void NoteOff(REFERENCE_TIME rt, DWORD pchannel, BYTE note) override;
    void MidiShort(REFERENCE_TIME rt, DWORD pchannel, BYTE status, BYTE byte1, BYTE byte2) override;
    void SysEx(REFERENCE_TIME rt, DWORD pchannel, const BYTE* data, DWORD length) override;
    void Patch(REFERENCE_TIME rt, DWORD pchannel, BYTE instrument, BYTE bankMsb,
               BYTE bankLsb) override;
    void CurveValue(REFERENCE_TIME rt, DWORD pchannel, BYTE curveType, BYTE ccData, WORD paramType,
                    LONG value) override;
    void WaveStart(REFERENCE_TIME rt, DWORD pchannel, DWORD voiceId, IUnknown* wave,
                   REFERENCE_TIME startOffset, REFERENCE_TIME duration, LONG volume,
                   LONG pitch) override;
    void WaveStop(REFERENCE_TIME rt, DWORD voiceId) override;
    void SetMasterVolume(LONG volume) override;
    REFERENCE_TIME WriteLatency() override;

    // The patch a drum-channel patch message selects, and the base font's first use.
    void EnsureBaseFont();

protected:
    HRESULT QueryExtraInterface(REFIID riid, void** ppv) override;

private:
    void LoadBaseFont();

    // Thread notes:
    //   m_engine, m_sink, m_config,   set up at creation; the sink is started and
    //   m_channelGroups               stopped by Activate and the port's set-up
    //                                 calls, one control thread at a time.
    //   m_active                      atomic; set by Activate, read by senders
    //                                 (the engine's work, any thread).
    //   m_baseFontOnce, m_baseFontLoad  the first sender loads the base font.
    //   m_waveVoices                  under m_waveMutex (wave senders).
    std::shared_ptr<CSoundEngine> m_engine;
    std::unique_ptr<CAudioSink> m_sink;
    SoundOutputConfig m_config;
    DWORD m_channelGroups = 1;
    std::atomic<bool> m_active{false};
    std::once_flag m_baseFontOnce;
    // On the wall clock the base font is read on a thread of its own from creation
    // on, so the first note of a performance does not wait for a large file; it
    // waits only for what is left of the read.
    std::future<void> m_baseFontLoad;
    std::mutex m_waveMutex;
    std::vector<std::pair<DWORD, std::uint64_t>> m_waveVoices;  // engine voice per voice id
};

}  // namespace music

#pragma once
// The music engine's device side: the DirectMusic object that enumerates and
// creates ports, ports (the software synthesizer and external MIDI outputs),
// music buffers of timestamped MIDI events, and kernel-streaming property
// control of a port.
#include "platform/com/Unknown.h"
#include "platform/dmo/MediaTypes.h"
#include "platform/music/DMusicCollection.h"
#include "platform/music/DMusicPerformance.h"

struct IDirectMusicBuffer;
struct IDirectMusicPort;

constexpr std::size_t DMUS_MAX_DESCRIPTION = 128;

// DMUS_PORTCAPS::dwClass
constexpr DWORD DMUS_PC_INPUTCLASS = 0;
constexpr DWORD DMUS_PC_OUTPUTCLASS = 1;
// DMUS_PORTCAPS::dwFlags
constexpr DWORD DMUS_PC_DLS = 0x00000001;
constexpr DWORD DMUS_PC_EXTERNAL = 0x00000002;
constexpr DWORD DMUS_PC_SOFTWARESYNTH = 0x00000004;
constexpr DWORD DMUS_PC_MEMORYSIZEFIXED = 0x00000008;
constexpr DWORD DMUS_PC_GMINHARDWARE = 0x00000010;
constexpr DWORD DMUS_PC_GSINHARDWARE = 0x00000020;
constexpr DWORD DMUS_PC_XGINHARDWARE = 0x00000040;
constexpr DWORD DMUS_PC_DIRECTSOUND = 0x00000080;
constexpr DWORD DMUS_PC_SHAREABLE = 0x00000100;
constexpr DWORD DMUS_PC_DLS2 = 0x00000200;
constexpr DWORD DMUS_PC_AUDIOPATH = 0x00000400;
constexpr DWORD DMUS_PC_WAVE = 0x00000800;
// DMUS_PORTCAPS::dwType
constexpr DWORD DMUS_PORT_WINMM_DRIVER = 0;
constexpr DWORD DMUS_PORT_USER_MODE_SYNTH = 1;
constexpr DWORD DMUS_PORT_KERNEL_MODE = 2;
// Effects
constexpr DWORD DMUS_EFFECT_NONE = 0;
constexpr DWORD DMUS_EFFECT_REVERB = 1;
constexpr DWORD DMUS_EFFECT_CHORUS = 2;

struct DMUS_PORTCAPS {
    DWORD dwSize;  // 308
    DWORD dwFlags;
    GUID guidPort;
    DWORD dwClass;
    DWORD dwType;
    DWORD dwMemorySize;
    DWORD dwMaxChannelGroups;
    DWORD dwMaxVoices;
    DWORD dwMaxAudioChannels;
    DWORD dwEffectFlags;
    WCHAR wszDescription[DMUS_MAX_DESCRIPTION];
};
static_assert(sizeof(DMUS_PORTCAPS) == 308);

// DMUS_PORTPARAMS8::dwValidParams
constexpr DWORD DMUS_PORTPARAMS_VOICES = 0x01;
constexpr DWORD DMUS_PORTPARAMS_CHANNELGROUPS = 0x02;
constexpr DWORD DMUS_PORTPARAMS_AUDIOCHANNELS = 0x04;
constexpr DWORD DMUS_PORTPARAMS_SAMPLERATE = 0x08;
constexpr DWORD DMUS_PORTPARAMS_EFFECTS = 0x20;
constexpr DWORD DMUS_PORTPARAMS_SHARE = 0x40;
constexpr DWORD DMUS_PORTPARAMS_FEATURES = 0x80;

struct DMUS_PORTPARAMS8 {
    DWORD dwSize;  // 36
    DWORD dwValidParams;
    DWORD dwVoices;
    DWORD dwChannelGroups;
    DWORD dwAudioChannels;
    DWORD dwSampleRate;
    DWORD dwEffectFlags;
    BOOL fShare;
    DWORD dwFeatures;
};
static_assert(sizeof(DMUS_PORTPARAMS8) == 36);
using DMUS_PORTPARAMS = DMUS_PORTPARAMS8;

struct DMUS_BUFFERDESC {
    DWORD dwSize;  // 28
    DWORD dwFlags;
    GUID guidBufferFormat;  // GUID_NULL: the standard MIDI event format
    DWORD cbBuffer;
};
static_assert(sizeof(DMUS_BUFFERDESC) == 28);

#pragma pack(push, 4)
// Every event in a music buffer starts with this; events are 8-byte aligned.
struct DMUS_EVENTHEADER {
    DWORD cbEvent;
    DWORD dwChannelGroup;
    REFERENCE_TIME rtDelta;  // from the buffer's start time
    DWORD dwFlags;
};
#pragma pack(pop)
static_assert(sizeof(DMUS_EVENTHEADER) == 20);
constexpr DWORD DMUS_EVENT_STRUCTURED = 0x1;
constexpr DWORD DMUS_EVENT_SIZE(DWORD cb) {
    return (sizeof(DMUS_EVENTHEADER) + cb + 7) & ~7u;
}

struct DMUS_NOTERANGE {
    DWORD dwLowNote;
    DWORD dwHighNote;
};

struct KSPROPERTY {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
constexpr ULONG KSPROPERTY_TYPE_GET = 0x1;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x2;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x200;

// Milliseconds, one unsigned 32-bit value: how far ahead and how often the synthesizer renders.
constexpr GUID GUID_DMUS_PROP_WriteLatency{
    0x268A0FA0, 0x60F2, 0x11D2, {0xAF, 0xA6, 0x00, 0xAA, 0x00, 0x24, 0xD8, 0xB6}};
constexpr GUID GUID_DMUS_PROP_WritePeriod{
    0x268A0FA1, 0x60F2, 0x11D2, {0xAF, 0xA6, 0x00, 0xAA, 0x00, 0x24, 0xD8, 0xB6}};

struct IDirectMusicBuffer : IUnknown {
    static constexpr IID kIid{
        0xD2AC2878, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

    virtual HRESULT Flush() = 0;
    virtual HRESULT TotalTime(REFERENCE_TIME* prtTime) = 0;
    // dwChannelMessage: status in bits 0..7, data bytes in 8..15 and 16..23.
    virtual HRESULT PackStructured(REFERENCE_TIME rt, DWORD dwChannelGroup,
                                   DWORD dwChannelMessage) = 0;
    virtual HRESULT PackUnstructured(REFERENCE_TIME rt, DWORD dwChannelGroup, DWORD cb,
                                     BYTE* lpb) = 0;
    virtual HRESULT ResetReadPtr() = 0;
    // S_FALSE past the last event.
    virtual HRESULT GetNextEvent(REFERENCE_TIME* prt, DWORD* pdwChannelGroup, DWORD* pdwLength,
                                 BYTE** ppData) = 0;
    virtual HRESULT GetRawBufferPtr(BYTE** ppData) = 0;
    virtual HRESULT GetStartTime(REFERENCE_TIME* prt) = 0;
    virtual HRESULT GetUsedBytes(DWORD* pcb) = 0;
    virtual HRESULT GetMaxBytes(DWORD* pcb) = 0;
    virtual HRESULT GetBufferFormat(GUID* pGuidFormat) = 0;
    virtual HRESULT SetStartTime(REFERENCE_TIME rt) = 0;
    virtual HRESULT SetUsedBytes(DWORD cb) = 0;

protected:
    ~IDirectMusicBuffer() = default;
};

struct IDirectMusicPort : IUnknown {
    static constexpr IID kIid{
        0x08F2D8C9, 0x37C2, 0x11D2, {0xB9, 0xF9, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};
    using Base = IUnknown;

    // Plays every event of the buffer at its time (external ports: at once).
    virtual HRESULT PlayBuffer(IDirectMusicBuffer* pBuffer) = 0;
    virtual HRESULT Read(IDirectMusicBuffer* pBuffer) = 0;
    virtual HRESULT DownloadInstrument(IDirectMusicInstrument* pInstrument,
                                       IDirectMusicDownloadedInstrument** ppDownloadedInstrument,
                                       DMUS_NOTERANGE* pNoteRanges, DWORD dwNumNoteRanges) = 0;
    virtual HRESULT UnloadInstrument(IDirectMusicDownloadedInstrument* pDownloadedInstrument) = 0;
    virtual HRESULT GetLatencyClock(IReferenceClock** ppClock) = 0;
    virtual HRESULT Compact() = 0;
    virtual HRESULT GetCaps(DMUS_PORTCAPS* pPortCaps) = 0;
    virtual HRESULT SetNumChannelGroups(DWORD dwChannelGroups) = 0;
    virtual HRESULT GetNumChannelGroups(DWORD* pdwChannelGroups) = 0;
    virtual HRESULT Activate(BOOL fActive) = 0;
    virtual HRESULT SetChannelPriority(DWORD dwChannelGroup, DWORD dwChannel, DWORD dwPriority) = 0;
    virtual HRESULT GetChannelPriority(DWORD dwChannelGroup, DWORD dwChannel,
                                       DWORD* pdwPriority) = 0;
    virtual HRESULT GetFormat(WAVEFORMATEX* pWaveFormatEx, DWORD* pdwWaveFormatExSize,
                              DWORD* pdwBufferSize) = 0;

protected:
    ~IDirectMusicPort() = default;
};

struct IKsControl : IUnknown {
    static constexpr IID kIid{
        0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
    using Base = IUnknown;

    virtual HRESULT KsProperty(KSPROPERTY* Property, ULONG PropertyLength, void* PropertyData,
                               ULONG DataLength, ULONG* BytesReturned) = 0;
    virtual HRESULT KsMethod(KSPROPERTY* Method, ULONG MethodLength, void* MethodData,
                             ULONG DataLength, ULONG* BytesReturned) = 0;
    virtual HRESULT KsEvent(KSPROPERTY* Event, ULONG EventLength, void* EventData, ULONG DataLength,
                            ULONG* BytesReturned) = 0;

protected:
    ~IKsControl() = default;
};

struct IDirectMusic : IUnknown {
    static constexpr IID kIid{
        0x6536115A, 0x7B2D, 0x11D2, {0xBA, 0x18, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};
    using Base = IUnknown;

    // S_FALSE past the last port.
    virtual HRESULT EnumPort(DWORD dwIndex, DMUS_PORTCAPS* pPortCaps) = 0;
    virtual HRESULT CreateMusicBuffer(DMUS_BUFFERDESC* pBufferDesc, IDirectMusicBuffer** ppBuffer,
                                      IUnknown* pUnkOuter) = 0;
    // GUID_NULL: the default port (the synthesizer).
    virtual HRESULT CreatePort(REFCLSID rclsidPort, DMUS_PORTPARAMS* pPortParams,
                               IDirectMusicPort** ppPort, IUnknown* pUnkOuter) = 0;
    virtual HRESULT GetMasterClock(GUID* pguidClock, IReferenceClock** ppReferenceClock) = 0;
    virtual HRESULT Activate(BOOL fEnable) = 0;
    virtual HRESULT GetDefaultPort(GUID* pguidPort) = 0;

protected:
    ~IDirectMusic() = default;
};

struct IDirectMusic8 : IDirectMusic {
    static constexpr IID kIid{
        0x2D3629F7, 0x813D, 0x4939, {0x85, 0x08, 0xF0, 0x5C, 0x6B, 0x75, 0xFD, 0x97}};
    using Base = IDirectMusic;

    virtual HRESULT SetExternalMasterClock(IReferenceClock* pClock) = 0;

protected:
    ~IDirectMusic8() = default;
};

// Ours: MIDI outputs the process offers under names of its own (MIDI ports of
// our JACK client), for other programs to connect to. The DirectMusic object
// makes them while an audio server takes such ports.
struct IDirectMusicOwnPorts : IUnknown {
    static constexpr IID kIid{
        0x6C1F3E52, 0x9A47, 0x4D0B, {0x8E, 0x21, 0x5B, 0x7C, 0x33, 0xD4, 0x90, 0x1A}};
    using Base = IUnknown;

    // The output named `pwszName`, connected to the machine's `pwszSystem`
    // (null: to nothing). S_FALSE and no port when `pwszSystem` is a port of
    // the machine's sequencer, opened the usual way; E_NOINTERFACE when no
    // server takes ports of our own.
    virtual HRESULT CreateOwnPort(const WCHAR* pwszName, const WCHAR* pwszSystem,
                                  IDirectMusicPort** ppPort) = 0;

protected:
    ~IDirectMusicOwnPorts() = default;
};

constexpr IID IID_IDirectMusicOwnPorts = IDirectMusicOwnPorts::kIid;
constexpr IID IID_IDirectMusicBuffer = IDirectMusicBuffer::kIid;
constexpr IID IID_IDirectMusicPort = IDirectMusicPort::kIid;
constexpr IID IID_IKsControl = IKsControl::kIid;
constexpr IID IID_IDirectMusic = IDirectMusic::kIid;
constexpr IID IID_IDirectMusic8 = IDirectMusic8::kIid;

constexpr CLSID CLSID_DirectMusic{
    0x636B9F10, 0x0C7D, 0x11D1, {0x95, 0xB2, 0x00, 0x20, 0xAF, 0xDC, 0x74, 0x21}};
// The software synthesizer's port class (CreatePort with GUID_NULL means it too).
constexpr CLSID CLSID_DirectMusicSynth{
    0x58C2B4D0, 0x46E7, 0x11D1, {0x89, 0xAC, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29}};

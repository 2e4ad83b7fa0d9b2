#pragma once
// Where messages go once they have left the tool graphs. The performance turns
// each message into timestamped events for the output of the audio path that
// owns its PChannel: the synthesizer port implements this; tests attach their
// own. Events arrive on the engine's thread at queue time, ahead of their
// reference time (never behind the latency time), in time order per PChannel.
#include <cstddef>

#include "platform/com/Unknown.h"
#include "platform/music/DMusicTypes.h"

struct IDirectMusicPerformance8;

namespace music {

struct IMusicOutput : IUnknown {
    static constexpr IID kIid{
        0x6B1E3C52, 0x41D0, 0x4C57, {0x9F, 0x3A, 0x2D, 0x7C, 0x11, 0x8E, 0x0B, 0x64}};
    using Base = IUnknown;

    // pchannel is the performance channel (after the audio path's conversion).
    virtual void NoteOn(REFERENCE_TIME rt, DWORD pchannel, BYTE note, BYTE velocity) = 0;
    virtual void NoteOff(REFERENCE_TIME rt, DWORD pchannel, BYTE note) = 0;
    // A channel message; the low nibble of status is ignored, pchannel says where.
    virtual void MidiShort(REFERENCE_TIME rt, DWORD pchannel, BYTE status, BYTE byte1,
                           BYTE byte2) = 0;
    virtual void Patch(REFERENCE_TIME rt, DWORD pchannel, BYTE instrument, BYTE bankMsb,
                       BYTE bankLsb) = 0;
    // A system-exclusive message, F0 to F7, for the device pchannel plays on.
    virtual void SysEx(REFERENCE_TIME rt, DWORD pchannel, const BYTE* data, DWORD length) = 0;
    // One value of a curve, as the engine samples it: curveType is DMUS_CURVET_*,
    // ccData the controller (or note, for poly pressure); value 0..127, or
    // 0..16383 for pitch bend, RPN and NRPN.
    virtual void CurveValue(REFERENCE_TIME rt, DWORD pchannel, BYTE curveType, BYTE ccData,
                            WORD paramType, LONG value) = 0;
    // wave: the object the wave track put into punkUser. startOffset skips into
    // the wave; duration 0 means to its end. volume in 1/100 dB, pitch in 1/100
    // semitone. voiceId names the voice for WaveStop.
    virtual void WaveStart(REFERENCE_TIME rt, DWORD pchannel, DWORD voiceId, IUnknown* wave,
                           REFERENCE_TIME startOffset, REFERENCE_TIME duration, LONG volume,
                           LONG pitch) = 0;
    virtual void WaveStop(REFERENCE_TIME rt, DWORD voiceId) = 0;
    // Performance-wide level (GUID_PerfMasterVolume), 1/100 dB.
    virtual void SetMasterVolume(LONG volume) = 0;
    // Write latency: how far ahead of its time an event must arrive.
    virtual REFERENCE_TIME WriteLatency() = 0;

protected:
    ~IMusicOutput() = default;
};

constexpr IID IID_IMusicOutput = IMusicOutput::kIid;

// The samples of a wave, as wave messages carry it in punkUser. Immutable once
// made; the frames live as long as the object.
struct IMusicWaveData : IUnknown {
    static constexpr IID kIid{
        0x3F0A9C11, 0x7B2E, 0x4D6A, {0x8E, 0x51, 0xC4, 0x27, 0x90, 0x1D, 0x6A, 0x3B}};
    using Base = IUnknown;

    virtual DWORD SampleRate() = 0;
    virtual WORD Channels() = 0;
    virtual std::size_t FrameCount() = 0;
    // Interleaved, -1..1.
    virtual const float* Frames() = 0;

protected:
    ~IMusicWaveData() = default;
};

constexpr IID IID_IMusicWaveData = IMusicWaveData::kIid;

// Every message that leaves the graphs, before it becomes output events.
// Called on the engine's thread, with no engine lock held.
class IMessageObserver {
public:
    // msg->rtTime and mtTime are final; rtStart is the engine's start time.
    virtual void OnMessageOut(const DMUS_PMSG& msg, REFERENCE_TIME rtStart) = 0;

protected:
    ~IMessageObserver() = default;
};

// Output for audio paths that have none of their own (the default path, and
// every path until the synthesizer gives them one). Null: messages go nowhere.
HRESULT SetPerformanceOutput(IDirectMusicPerformance8* perf, IMusicOutput* output);
// One observer per performance; null removes it. Removing waits for a call in
// progress (so never do it from inside the observer); the observer must live
// until it is removed.
HRESULT SetMessageObserver(IDirectMusicPerformance8* perf, IMessageObserver* observer);

}  // namespace music

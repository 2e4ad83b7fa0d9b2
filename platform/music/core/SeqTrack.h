#pragma once
// The sequence track: notes with durations, channel messages, patch changes
// and controller curves on PChannels, sent in time order (insertion order
// within one time). Entering it in the middle sends the patch in force on each
// channel first, so an instrument chosen earlier is not lost.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/music/core/TrackBase.h"

namespace music {

class CSeqTrack final : public CTrackBase {
public:
    enum class Kind : BYTE { Note, Midi, Patch, Curve, SysEx };
    struct Event {
        MUSIC_TIME mt = 0;
        DWORD pchannel = 0;
        Kind kind = Kind::Note;
        BYTE a = 0;  // note: value; midi: status; patch: instrument; curve: type
        BYTE b = 0;  // note: velocity; midi: byte 1; patch: bank MSB; curve: controller
        BYTE c = 0;  // midi: byte 2; patch: bank LSB; curve: shape
        MUSIC_TIME duration = 0;             // note, curve
        SHORT startValue = 0, endValue = 0;  // curve
        // Where it stands in its file (0: not from a file); a note's release has its own.
        std::uint32_t order = 0, releaseOrder = 0;
        std::shared_ptr<const std::vector<BYTE>> sysex;  // F0 .. F7
    };
    CLSID ClassId() const override { return CLSID_DirectMusicSeqTrack; }

    void AddNote(MUSIC_TIME mt, DWORD pchannel, BYTE note, BYTE velocity, MUSIC_TIME duration,
                 std::uint32_t order = 0, std::uint32_t releaseOrder = 0);
    void AddMidi(MUSIC_TIME mt, DWORD pchannel, BYTE status, BYTE byte1, BYTE byte2,
                 std::uint32_t order = 0);
    void AddPatch(MUSIC_TIME mt, DWORD pchannel, BYTE instrument, BYTE bankMsb, BYTE bankLsb,
                  std::uint32_t order = 0);
    void AddSysEx(MUSIC_TIME mt, DWORD pchannel, const std::vector<BYTE>& bytes,
                  std::uint32_t order = 0);
    void AddCurve(MUSIC_TIME mt, DWORD pchannel, BYTE curveType, BYTE controller, BYTE shape,
                  MUSIC_TIME duration, SHORT startValue, SHORT endValue);
    std::vector<Event> Events() const;
    // Time of the end of the last event (a note's or curve's end counts).
    MUSIC_TIME EndTime() const;

    HRESULT Play(void* pStateData, MUSIC_TIME mtStart, MUSIC_TIME mtEnd, MUSIC_TIME mtOffset,
                 DWORD dwFlags, IDirectMusicPerformance* pPerf, IDirectMusicSegmentState* pSegSt,
                 DWORD dwVirtualID) override;
    HRESULT GetParam(REFGUID, MUSIC_TIME, MUSIC_TIME*, void*) override {
        return DMUS_E_GET_UNSUPPORTED;
    }
    HRESULT SetParam(REFGUID, MUSIC_TIME, void*) override { return DMUS_E_SET_UNSUPPORTED; }
    HRESULT IsParamSupported(REFGUID) override { return DMUS_E_TYPE_UNSUPPORTED; }
    HRESULT Clone(MUSIC_TIME mtStart, MUSIC_TIME mtEnd, IDirectMusicTrack** ppTrack) override;

private:
    void Insert(const Event& e);
    const std::vector<Event>& View() const;  // under m_lock
    HRESULT SendEvent(const Event& e, MUSIC_TIME at, IDirectMusicPerformance* perf,
                      IDirectMusicSegmentState* state, DWORD virtualId) const;

    // Thread notes:
    //   m_events   under m_lock: edited on any thread, read by Play in the
    //              engine's work. A whole clone shares the vector (a program
    //              clones a file's track for every region playing it); it is
    //              never changed while shared, only replaced by a copy.
    //              Null while empty.
    mutable std::mutex m_lock;
    std::shared_ptr<std::vector<Event>> m_events;
};

}  // namespace music

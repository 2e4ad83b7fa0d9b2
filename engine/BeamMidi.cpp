// A beam's voice slots and its MIDI output: the notes its segments play, copied
// to the beam's external port through two time-ordered lists.
#include <mutex>

#include "audio/Audio.h"
#include "engine/Beam.h"
#include "engine/PlayTrace.h"
#include "platform/music/DMusicPerformance.h"

namespace {

// The low byte is the MIDI status and its low four bits are the channel, so 0x90 to 0x9F all
// match: 0x95 & 0xF0 is 0x90.
bool IsNoteOn(DWORD dwMsg) {
    return (dwMsg & 0xF0u) == 0x90u;
}

}  // namespace

// Can be called repeatedly: an existing array is kept, so a new count takes effect only after
// DeleteSegStates. A count of 0 is a success without an array. A failed allocation returns false
// instead of throwing, and the start methods check for the missing array.
bool CBeam::CreateSegStates() {
    if (m_pMidiPort) {
        std::lock_guard lock(m_csLock);
        m_Midi.Reserve();
    }
    if (m_dwSegStates == 0 || m_pSegStates) return true;
    m_pSegStates.reset(new (std::nothrow) CSegState[m_dwSegStates]);
    return m_pSegStates != nullptr;
}

// Each state is stopped at once, with time 0, before its slot lets go of it. m_dwSegStates is not
// changed here, so callers must set it only after this call.
void CBeam::DeleteSegStates() {
    if (m_pSegStates) {
        IDirectMusicPerformance8* pPerf = Performance();
        for (DWORD i = 0; i < m_dwSegStates; ++i) {
            CSegState& slot = m_pSegStates[i];
            if (slot.GetSegState() && pPerf) pPerf->Stop(nullptr, slot.GetSegState(), 0, 0);
            slot.Release();
        }
        m_pSegStates.reset();
    }
    SendPendingNoteOffs();
}

// The first empty slot wins; otherwise the earliest start does, and the lower index on a tie.
// Starts of 400, 100 and 300 give slot 1. The result is also 0 without an array, so callers check
// for one first.
DWORD CBeam::GetOldestSegState() const {
    if (!m_pSegStates) return 0;
    DWORD dwOldest = 0;
    for (DWORD i = 0; i < m_dwSegStates; ++i) {
        if (!m_pSegStates[i].GetSegState()) return i;
        if (m_pSegStates[i].GetStartTime() < m_pSegStates[dwOldest].GetStartTime()) dwOldest = i;
    }
    return dwOldest;
}

const CSegState* CBeam::GetSegStateAt(DWORD dwIndex) const {
    return (m_pSegStates && dwIndex < m_dwSegStates) ? &m_pSegStates[dwIndex] : nullptr;
}

// Cuts the oldest sounding pulses until at most Poly remain. With Poly 1, a queue time of 500 and
// starts at 100, 292, 484 and 676, three are sounding: those from 100 and 292 are stopped and 676
// stays queued.
void CBeam::EnforcePolyphony() {
    if (m_Config.Trigger != TriggerPulsed) return;
    IDirectMusicPerformance8* pPerf = Performance();
    if (!pPerf) return;
    REFERENCE_TIME rtQueue = 0;
    MUSIC_TIME mtQueue = 0;
    pPerf->GetQueueTime(&rtQueue);
    pPerf->ReferenceToMusicTime(rtQueue, &mtQueue);
    DWORD dwHeld = 0;
    // A cheap first test: if no more than Poly slots are held at all, no more than Poly can be
    // sounding.
    for (DWORD i = 0; m_pSegStates && i < m_dwSegStates; ++i)
        if (m_pSegStates[i].GetSegState()) ++dwHeld;
    if (dwHeld > m_Config.Poly) {
        // Only pulses already sounding count; those queued for later are left alone.
        for (;;) {
            DWORD c = 0;
            CSegState* pOldest = nullptr;
            for (DWORD i = 0; i < m_dwSegStates; ++i) {
                CSegState& slot = m_pSegStates[i];
                // A start at or after the queue time has not sounded yet, so it does not use up a
                // voice.
                if (!slot.GetSegState() || slot.GetStartTime() >= mtQueue) continue;
                ++c;
                if (!pOldest || slot.GetStartTime() < pOldest->GetStartTime()) pOldest = &slot;
            }
            if (c <= m_Config.Poly) break;
            pPerf->StopEx(pOldest->GetSegState(), mtQueue, 0);
            // Releasing empties the slot, which lowers the next count and lets GetOldestSegState
            // hand the slot out.
            pOldest->Release();
            if (c - 1 == m_Config.Poly) break;
        }
    }
    EnforceMidiPolyphony(rtQueue);
}

// Does nothing without both a port and an audio system. The callers here hold m_csLock, so the
// order of sending matches the order of the lists.
void CBeam::SendMidi(DWORD dwMsg, REFERENCE_TIME rtTime) {
    CAudio* pAudio = m_pProgram ? m_pProgram->GetAudio() : nullptr;
    if (!m_pMidiPort || !pAudio) return;
    pAudio->SendMIDI(m_pMidiPort, rtTime, dwMsg);
    if (PlayTraceEnabled()) {
        PlayEvent e;
        e.kind = PlayEvent::Midi;
        e.pBeam = this;
        e.dwMessage = dwMsg;
        e.rtAt = rtTime;
        TracePlay(Performance(), e);
    }
}

// A voice is counted as a run of neighbouring note-offs with the same track ID. With IDs 7, 7, 8,
// 9 and Poly 1 there are three runs, so the excess is 2: both 7s and the 8 are sent now, and the 9
// keeps its time.
void CBeam::EnforceMidiPolyphony(REFERENCE_TIME rtNow) {
    std::lock_guard lock(m_csLock);
    if (!m_Midi.HasOff()) return;
    LONG lRuns = 0;
    DWORD dwRemembered = 0;
    m_Midi.ForEachOff([&](const MidiMsgInfo& m) {
        if (m.dwVirtualTrackID != dwRemembered) {
            ++lRuns;
            dwRemembered = m.dwVirtualTrackID;
        }
    });
    // Poly counts from a file: compare in 64 bits.
    std::int64_t excess = std::int64_t{lRuns} - m_Config.Poly;
    if (excess <= 0) return;
    DWORD dwCurrent = m_Midi.FrontOff().dwVirtualTrackID;
    while (m_Midi.HasOff()) {
        const MidiMsgInfo& front = m_Midi.FrontOff();
        // A new ID means the previous run has been sent completely; at an excess of 0 the front
        // entry is left in the list.
        if (front.dwVirtualTrackID != dwCurrent) {
            dwCurrent = front.dwVirtualTrackID;
            --excess;
        }
        if (excess == 0) break;
        // The message is copied out first, because front refers to the entry that PopOff removes.
        const DWORD dwMsg = front.dwMidiMsg;
        m_Midi.PopOff();
        SendMidi(dwMsg, rtNow);
    }
}

void CBeam::QueueMidiMsg(REFERENCE_TIME rtTime, REFERENCE_TIME rtTimeOff, MUSIC_TIME mtTime,
                         DWORD dwMidiMsg, DWORD dwVirtualTrackID) {
    std::lock_guard lock(m_csLock);
    m_Midi.QueueMsg(MidiMsgInfo{rtTime, rtTimeOff, mtTime, dwMidiMsg, dwVirtualTrackID});
}

void CBeam::QueueMidiNoteOff(REFERENCE_TIME rtTime, DWORD dwMidiMsg, DWORD dwVirtualTrackID) {
    std::lock_guard lock(m_csLock);
    m_Midi.QueueOff(rtTime, dwMidiMsg, dwVirtualTrackID);
}

void CBeam::DebounceMidi() {
    REFERENCE_TIME rtStop = 0;
    if (IDirectMusicPerformance8* pPerf = Performance())
        pPerf->MusicToReferenceTime(m_mtStop, &rtStop);
    std::lock_guard lock(m_csLock);
    while (m_Midi.HasMsg() && m_Midi.FrontMsg().rtTime <= rtStop) m_Midi.PopMsg();
}

// Sounding notes are ended, and notes not yet struck are dropped without being sent.
void CBeam::KillMidiNotes(REFERENCE_TIME rtNow) {
    std::lock_guard lock(m_csLock);
    while (m_Midi.HasOff()) {
        const DWORD dwMsg = m_Midi.FrontOff().dwMidiMsg;
        m_Midi.PopOff();
        SendMidi(dwMsg, rtNow);
    }
    m_Midi.ClearMsgs();
}

// Offs go before messages, so a note due to end is released before the same key is struck again.
// An off created by a note-on in this cycle waits for the next call.
void CBeam::SendDueMidi(REFERENCE_TIME rtNow) {
    std::lock_guard lock(m_csLock);
    // A port opened after the slots were made gets its pool here, off the engine's thread.
    if (m_pMidiPort && !m_Midi.Reserved()) m_Midi.Reserve();
    // Each message carries its own time: a port that places messages in time
    // plays it at its frame, however early this cycle sends it.
    while (m_Midi.HasOff() && m_Midi.FrontOff().rtTime <= rtNow) {
        const DWORD dwMsg = m_Midi.FrontOff().dwMidiMsg;
        const REFERENCE_TIME rtDue = m_Midi.FrontOff().rtTime;
        m_Midi.PopOff();
        SendMidi(dwMsg, rtDue);
    }
    while (m_Midi.HasMsg() && m_Midi.FrontMsg().rtTime <= rtNow) {
        // Taken by value, because the entry leaves the list before the message is sent.
        const MidiMsgInfo msg = m_Midi.FrontMsg();
        // A beam that no longer plays (a released one-shot) drops what fell due
        // meanwhile: held back, it would all go out at the next break at once.
        if (!m_bPlaying) {
            m_Midi.PopMsg();
            continue;
        }
        // The mask keeps status and key but clears the velocity: 0x7F3C90 becomes 0x3C90, a
        // note-on with velocity 0, which MIDI treats as a note-off. It is filed under the note's
        // end time, so a note that was struck has its release pending.
        if (IsNoteOn(msg.dwMidiMsg))
            m_Midi.MoveFrontMsgToOff(msg.rtTimeOff, msg.dwMidiMsg & 0xFFFFu);
        else
            m_Midi.PopMsg();
        SendMidi(msg.dwMidiMsg, msg.rtTime);
    }
}

DWORD CBeam::GetPendingMidiCount() const {
    std::lock_guard lock(m_csLock);
    return m_Midi.MsgCount();
}

DWORD CBeam::GetPendingNoteOffCount() const {
    std::lock_guard lock(m_csLock);
    return m_Midi.OffCount();
}

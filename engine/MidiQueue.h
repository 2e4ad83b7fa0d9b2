#pragma once
// The pending MIDI output of one beam: messages waiting for their time and the
// note-offs of the notes sent, each list in order of time, the newest first
// among equal times. Nodes come from a pool made once, so that the engine's
// message thread queues without allocating. Not locked: the beam's lock guards it.
#include <vector>

#include "engine/SegState.h"

class CMidiQueue {
public:
    // Far above what a beam's notes keep pending within the engine's prepare time.
    static constexpr DWORD kCapacity = 512;

    // Makes the pool, once; until then every message is dropped. Only beams
    // with an output port receive messages, so only they need one.
    void Reserve();
    bool Reserved() const { return !m_pool.empty(); }

    // False, and the message dropped, when the pool is exhausted.
    bool QueueMsg(const MidiMsgInfo& msg);
    bool QueueOff(REFERENCE_TIME rtTime, DWORD dwMidiMsg, DWORD dwVirtualTrackID);

    bool HasMsg() const { return m_msgHead != kNone; }
    bool HasOff() const { return m_offHead != kNone; }
    const MidiMsgInfo& FrontMsg() const { return m_pool[m_msgHead].info; }
    const MidiMsgInfo& FrontOff() const { return m_pool[m_offHead].info; }
    void PopMsg() { Pop(m_msgHead); }
    void PopOff() { Pop(m_offHead); }
    // The front message leaves and its node carries the note-off instead: a note
    // sent never lacks its note-off.
    void MoveFrontMsgToOff(REFERENCE_TIME rtTimeOff, DWORD dwNoteOff);
    void ClearMsgs();
    void ClearOffs();
    DWORD MsgCount() const { return Count(m_msgHead); }
    template <class F>
    void ForEachOff(F f) const {
        for (DWORD i = m_offHead; i != kNone; i = m_pool[i].next) f(m_pool[i].info);
    }
    DWORD OffCount() const { return Count(m_offHead); }

private:
    static constexpr DWORD kNone = 0xFFFFFFFFu;
    struct Node {
        MidiMsgInfo info;
        DWORD next = kNone;
    };
    void Insert(DWORD& head, DWORD node);
    void Pop(DWORD& head);
    DWORD Count(DWORD head) const;

    // Thread notes: no lock of its own.
    //   every field   under the owning beam's m_csLock: the engine's message thread
    //                 queues, the work cycle drains.
    std::vector<Node> m_pool;
    DWORD m_free = kNone;
    DWORD m_msgHead = kNone;
    DWORD m_offHead = kNone;
};

/*
 * Threads the messages, the note-offs and the unused nodes as three singly linked lists through
 * one vector, by index. Queueing takes the first free node and sorts it in; popping puts it back
 * at the front of the free list. Until Reserve has run, the free list is empty and queueing fails.
 */
#include "engine/MidiQueue.h"

void CMidiQueue::Reserve() {
    if (!m_pool.empty()) return;
    m_pool.resize(kCapacity);
    for (DWORD i = 0; i < kCapacity; ++i) m_pool[i].next = i + 1 < kCapacity ? i + 1 : kNone;
    m_free = 0;
}

void CMidiQueue::Insert(DWORD& head, DWORD node) {
    const REFERENCE_TIME rt = m_pool[node].info.rtTime;
    // Following the link rather than the node makes the head an ordinary case. With 10, 20, 30
    // waiting, a new 20 stops at the old 20 and goes before it.
    DWORD* link = &head;
    while (*link != kNone && m_pool[*link].info.rtTime < rt) link = &m_pool[*link].next;
    m_pool[node].next = *link;
    *link = node;
}

void CMidiQueue::Pop(DWORD& head) {
    if (head == kNone) return;
    DWORD node = head;
    head = m_pool[node].next;
    m_pool[node].next = m_free;
    m_free = node;
}

DWORD CMidiQueue::Count(DWORD head) const {
    DWORD n = 0;
    for (DWORD i = head; i != kNone; i = m_pool[i].next) ++n;
    return n;
}

bool CMidiQueue::QueueMsg(const MidiMsgInfo& msg) {
    if (m_free == kNone) return false;
    DWORD node = m_free;
    m_free = m_pool[node].next;
    m_pool[node].info = msg;
    Insert(m_msgHead, node);
    return true;
}

bool CMidiQueue::QueueOff(REFERENCE_TIME rtTime, DWORD dwMidiMsg, DWORD dwVirtualTrackID) {
    if (m_free == kNone) return false;
    DWORD node = m_free;
    m_free = m_pool[node].next;
    m_pool[node].info = MidiMsgInfo{rtTime, 0, 0, dwMidiMsg, dwVirtualTrackID};
    Insert(m_offHead, node);
    return true;
}

void CMidiQueue::MoveFrontMsgToOff(REFERENCE_TIME rtTimeOff, DWORD dwNoteOff) {
    if (m_msgHead == kNone) return;
    DWORD node = m_msgHead;
    m_msgHead = m_pool[node].next;
    MidiMsgInfo& info = m_pool[node].info;
    // The track ID is read from the old message before the assignment overwrites it.
    info = MidiMsgInfo{rtTimeOff, 0, 0, dwNoteOff, info.dwVirtualTrackID};
    Insert(m_offHead, node);
}

void CMidiQueue::ClearMsgs() {
    while (m_msgHead != kNone) Pop(m_msgHead);
}

void CMidiQueue::ClearOffs() {
    while (m_offHead != kNone) Pop(m_offHead);
}

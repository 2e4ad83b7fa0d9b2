/*
 * Keeps timed music events in one sorted vector and turns those inside a requested window into
 * performance messages. The Add methods bring their arguments into range and hand an Event to
 * Insert, which keeps the order that Play's binary search needs. Play copies the window under the
 * lock, then SendEvent allocates, fills and sends one message per event with the lock released.
 * Clones may share the vector, so an edit first makes a private copy when another track holds it
 * too.
 */
#include "platform/music/core/SeqTrack.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/music/core/PMsg.h"

namespace music {

// Stands in an empty vector for a null m_events, so readers need no null check. The reference is
// good only while m_lock is held, since Insert may replace or reallocate the vector.
const std::vector<CSeqTrack::Event>& CSeqTrack::View() const {
    static const std::vector<Event> kNone;
    return m_events ? *m_events : kNone;
}

// Copy on write: a vector held by this track alone is edited in place; a shared or null one is
// replaced by a fresh copy of View(), so clones keep what they had.
void CSeqTrack::Insert(const Event& e) {
    std::lock_guard g(m_lock);
    // Only this track can add a sharer, under its lock: a count of one stays one. The fence
    // orders our writes after a former sharer's last reads.
    if (m_events && m_events.use_count() == 1)
        std::atomic_thread_fence(std::memory_order_acquire);
    else
        m_events = std::make_shared<std::vector<Event>>(View());
    // upper_bound lands behind events of the same time, which keeps insertion order among equals.
    // With events at 0, 480, 480 and 960, a new one at 480 goes to index 3.
    auto it = std::upper_bound(m_events->begin(), m_events->end(), e.mt,
                               [](MUSIC_TIME v, const Event& x) { return v < x.mt; });
    m_events->insert(it, e);
}

void CSeqTrack::AddNote(MUSIC_TIME mt, DWORD pchannel, BYTE note, BYTE velocity,
                        MUSIC_TIME duration, std::uint32_t order, std::uint32_t releaseOrder) {
    Event e;
    e.order = order;
    e.releaseOrder = releaseOrder;
    // A negative time becomes 0, so the event falls into a window that starts at 0.
    e.mt = std::max<MUSIC_TIME>(mt, 0);
    e.pchannel = pchannel;
    e.kind = Kind::Note;
    // MIDI data bytes carry seven bits, so the mask drops the top one: 200 is stored as 72.
    e.a = note & 0x7F;
    e.b = velocity & 0x7F;
    // A note lasts at least one tick; a duration of 0 or less becomes 1.
    e.duration = std::max<MUSIC_TIME>(duration, 1);
    Insert(e);
}

void CSeqTrack::AddMidi(MUSIC_TIME mt, DWORD pchannel, BYTE status, BYTE byte1, BYTE byte2,
                        std::uint32_t order) {
    Event e;
    e.order = order;
    e.mt = std::max<MUSIC_TIME>(mt, 0);
    e.pchannel = pchannel;
    e.kind = Kind::Midi;
    // Kept whole, unlike the two data bytes, because a MIDI status byte has its top bit set.
    e.a = status;
    e.b = byte1 & 0x7F;
    e.c = byte2 & 0x7F;
    Insert(e);
}

void CSeqTrack::AddPatch(MUSIC_TIME mt, DWORD pchannel, BYTE instrument, BYTE bankMsb, BYTE bankLsb,
                         std::uint32_t order) {
    Event e;
    e.order = order;
    e.mt = std::max<MUSIC_TIME>(mt, 0);
    e.pchannel = pchannel;
    e.kind = Kind::Patch;
    e.a = instrument & 0x7F;
    e.b = bankMsb & 0x7F;
    e.c = bankLsb & 0x7F;
    Insert(e);
}

void CSeqTrack::AddSysEx(MUSIC_TIME mt, DWORD pchannel, const std::vector<BYTE>& bytes,
                         std::uint32_t order) {
    // Shorter than the F0 and F7 that frame a message: dropped without telling the caller.
    if (bytes.size() < 2) return;
    Event e;
    e.mt = std::max<MUSIC_TIME>(mt, 0);
    e.pchannel = pchannel;
    e.kind = Kind::SysEx;
    e.order = order;
    // The bytes are copied once into a constant shared buffer, so the Event copies made by Play
    // and Clone only share it.
    e.sysex = std::make_shared<const std::vector<BYTE>>(bytes);
    Insert(e);
}

void CSeqTrack::AddCurve(MUSIC_TIME mt, DWORD pchannel, BYTE curveType, BYTE controller, BYTE shape,
                         MUSIC_TIME duration, SHORT startValue, SHORT endValue) {
    Event e;
    e.mt = std::max<MUSIC_TIME>(mt, 0);
    e.pchannel = pchannel;
    e.kind = Kind::Curve;
    e.a = curveType;
    e.b = controller;
    e.c = shape;
    // A curve may have duration 0, where a note is raised to 1.
    e.duration = std::max<MUSIC_TIME>(duration, 0);
    e.startValue = startValue;
    e.endValue = endValue;
    Insert(e);
}

// Returns a copy, which the caller can walk without the lock while other threads edit the track.
std::vector<CSeqTrack::Event> CSeqTrack::Events() const {
    std::lock_guard g(m_lock);
    return View();
}

MUSIC_TIME CSeqTrack::EndTime() const {
    std::lock_guard g(m_lock);
    MUSIC_TIME end = 0;
    // The last event in the list need not end last: a note at 0 lasting 1000 outlasts a patch at
    // 480, giving 1000. An empty track gives 0.
    for (const Event& e : View()) end = std::max(end, e.mt + e.duration);
    return end;
}

namespace {
// The file's order goes with the message, so the performance keeps it among events of one time.
void Stamp(DMUS_PMSG* msg, const CSeqTrack::Event& e) {
    if (PMsgHeader* h = HeaderOf(msg)) {
        h->order = e.order;
        h->releaseOrder = e.releaseOrder;
    }
}
}  // namespace

// Builds the message type that fits the event's kind and sends it at `at`, which already includes
// Play's offset. An allocation failure is returned before anything is sent.
HRESULT CSeqTrack::SendEvent(const Event& e, MUSIC_TIME at, IDirectMusicPerformance* perf,
                             IDirectMusicSegmentState* state, DWORD virtualId) const {
    DMUS_PMSG* msg = nullptr;
    HRESULT hr = S_OK;
    switch (e.kind) {
        case Kind::Note: {
            hr = Alloc(perf, sizeof(DMUS_NOTE_PMSG), &msg);
            if (FAILED(hr)) return hr;
            Stamp(msg, e);
            auto* n = static_cast<DMUS_NOTE_PMSG*>(msg);
            n->mtDuration = e.duration;
            n->bMidiValue = e.a;
            n->wMusicValue = e.a;
            n->bVelocity = e.b;
            n->bFlags = DMUS_NOTEF_NOTEON;
            return Send(perf, state, msg, at, e.pchannel, DMUS_PMSGT_NOTE, virtualId);
        }
        case Kind::Midi: {
            hr = Alloc(perf, sizeof(DMUS_MIDI_PMSG), &msg);
            if (FAILED(hr)) return hr;
            Stamp(msg, e);
            auto* m = static_cast<DMUS_MIDI_PMSG*>(msg);
            m->bStatus = e.a;
            m->bByte1 = e.b;
            m->bByte2 = e.c;
            return Send(perf, state, msg, at, e.pchannel, DMUS_PMSGT_MIDI, virtualId);
        }
        case Kind::Patch: {
            hr = Alloc(perf, sizeof(DMUS_PATCH_PMSG), &msg);
            if (FAILED(hr)) return hr;
            Stamp(msg, e);
            auto* p = static_cast<DMUS_PATCH_PMSG*>(msg);
            p->byInstrument = e.a;
            p->byMSB = e.b;
            p->byLSB = e.c;
            return Send(perf, state, msg, at, e.pchannel, DMUS_PMSGT_PATCH, virtualId);
        }
        case Kind::SysEx: {
            const std::vector<BYTE>& bytes = *e.sysex;
            // The bytes travel inside the message, from abData on, so the allocation grows with
            // their number.
            hr = Alloc(perf, static_cast<ULONG>(sizeof(DMUS_SYSEX_PMSG) + bytes.size()), &msg);
            if (FAILED(hr)) return hr;
            Stamp(msg, e);
            auto* x = static_cast<DMUS_SYSEX_PMSG*>(msg);
            x->dwLen = static_cast<DWORD>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), x->abData);
            return Send(perf, state, msg, at, e.pchannel, DMUS_PMSGT_SYSEX, virtualId);
        }
        case Kind::Curve: {
            hr = Alloc(perf, sizeof(DMUS_CURVE_PMSG), &msg);
            if (FAILED(hr)) return hr;
            Stamp(msg, e);
            auto* c = static_cast<DMUS_CURVE_PMSG*>(msg);
            c->mtDuration = e.duration;
            c->mtOriginalStart = at;
            c->bType = e.a;
            c->bCCData = e.b;
            c->bCurveShape = e.c;
            c->nStartValue = e.startValue;
            c->nEndValue = e.endValue;
            return Send(perf, state, msg, at, e.pchannel, DMUS_PMSGT_CURVE, virtualId);
        }
    }
    return E_UNEXPECTED;
}

// Sends the events with start <= mt < end, so adjoining windows neither repeat nor skip one.
// Results of single sends are ignored: one failed event does not keep the rest from going out.
HRESULT CSeqTrack::Play(void*, MUSIC_TIME start, MUSIC_TIME end, MUSIC_TIME offset, DWORD flags,
                        IDirectMusicPerformance* perf, IDirectMusicSegmentState* state,
                        DWORD virtualId) {
    if (!perf) return E_POINTER;
    std::vector<Event> events;
    {
        std::lock_guard g(m_lock);
        const std::vector<Event>& all = View();
        auto first = std::lower_bound(all.begin(), all.end(), start,
                                      [](const Event& x, MUSIC_TIME v) { return x.mt < v; });
        if (EntersPartWay(flags) && start > 0) {
            // The patch in force on each channel at the entry point.
            std::map<DWORD, const Event*> patches;
            // The list is in time order, so a later patch overwrites an earlier one on its
            // channel. Entering at 960 after patches at 0 and 480 on one channel keeps the one at
            // 480.
            for (auto it = all.begin(); it != first; ++it)
                if (it->kind == Kind::Patch) patches[it->pchannel] = &*it;
            for (const auto& [ch, e] : patches) {
                Event copy = *e;
                // Moved to the entry point, since its own time lies before the window. Being
                // pushed first, it is sent ahead of the window's events, so a patch standing
                // exactly at start still follows it.
                copy.mt = start;
                events.push_back(copy);
            }
        }
        for (auto it = first; it != all.end() && it->mt < end; ++it) events.push_back(*it);
    }
    // Sent from the copies, without m_lock, so an edit on another thread need not wait for the
    // sends.
    for (const Event& e : events) SendEvent(e, e.mt + offset, perf, state, virtualId);
    return S_OK;
}

HRESULT CSeqTrack::Clone(MUSIC_TIME start, MUSIC_TIME end, IDirectMusicTrack** ppTrack) {
    if (!ppTrack) return E_POINTER;
    auto copy = com::MakeCom<CSeqTrack>();
    std::lock_guard g(m_lock);
    // Start and end both 0 ask for the whole track. Sharing happens under m_lock, which Insert
    // relies on when it takes a use count of one as proof that nobody else holds the vector.
    if (start == 0 && end == 0) {
        copy->m_events = m_events;  // every event, at its own time
    } else if (m_events) {
        auto events = std::make_shared<std::vector<Event>>();
        events->reserve(m_events->size());
        for (Event e : *m_events) {
            if (!InCloneRange(e.mt, start, end)) continue;
            // Times become relative to the clone's start: with start 480, an event at 960 moves to
            // 480. Durations are kept, even where they run past end.
            e.mt -= start;
            events->push_back(e);
        }
        copy->m_events = std::move(events);
    }
    *ppTrack = copy.Detach();
    return S_OK;
}

}  // namespace music

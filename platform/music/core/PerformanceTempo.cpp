// The performance's tempo map: conversions between music and reference time and
// re-timing the queue when the tempo changes.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/Performance.h"

namespace music {

// --- tempo ------------------------------------------------------------------------------

REFERENCE_TIME CPerformance::ToRefLocked(MUSIC_TIME mt) const {
    return m_tempo.ToReference(mt);
}

MUSIC_TIME CPerformance::ToMusicLocked(REFERENCE_TIME rt) const {
    return m_tempo.ToMusic(rt);
}

// Asks for one tick past rt's music time in each round, because m_tempoKnownTo is exclusive: the
// tempo at mt counts as known only while mt is below it. The walk ends after 16 rounds even if rt
// is still beyond the known part.
void CPerformance::ExtendTempoMapOverLocked(REFERENCE_TIME rt) {
    // Each step may slow the music down and move rt's music time further out.
    for (int i = 0; i < 16; ++i) {
        const MUSIC_TIME mt = m_tempo.ToMusic(rt);
        if (mt < m_tempoKnownTo) return;
        ExtendTempoMapLocked(mt + 1);
    }
}

// Fills the map for the half-open range from m_tempoKnownTo to upTo, using the tempo tracks of the
// governing states; what lies before that range stays as it is. The caller holds the lock.
void CPerformance::ExtendTempoMapLocked(MUSIC_TIME upTo) {
    if (upTo <= m_tempoKnownTo) return;
    const MUSIC_TIME from = m_tempoKnownTo;
    // Far-off questions are answered in steps, so a short loop repeated
    // forever cannot make one call walk without end.
    constexpr MUSIC_TIME kMaxStep = DMUS_PPQ * 4 * 1024;
    if (upTo - from > kMaxStep) upTo = from + kMaxStep;
    struct Change {
        MUSIC_TIME mt;
        int rank;  // controlling segments win over the primary at one time
        double bpm;
    };
    std::vector<Change> changes;
    struct Cover {
        MUSIC_TIME a, b;
    };
    std::vector<Cover> controlCover;
    for (CPlayState* s : m_governing) {
        if (!s->TempoEnabled()) continue;
        auto tracks = s->Segment()->TempoTracks(false);
        if (tracks.empty()) continue;
        std::vector<CTempoTrack::Event> events = tracks.front()->Events();
        if (events.empty()) continue;
        const PlayTimeline& tl = s->Timeline();
        // Only the part of this playing that falls inside the new range counts; the end is
        // exclusive.
        MUSIC_TIME lo = std::max(from, tl.start), hi = std::min(upTo, s->End());
        if (lo >= hi) continue;
        int rank = s->IsControl() ? 2 : 1;
        // The whole playing is recorded, not just the clipped part, so every primary change under
        // it is dropped below.
        if (rank == 2) controlCover.push_back({tl.start, s->End()});
        PlayTimeline::Pass pass = tl.PassAt(lo);
        int passes = 0;
        for (;;) {
            // A pass over positions 768 to 3072 that starts at 5000 ends at 7304. Its offset is
            // 4232, so an event at position 1536 lands at 5768.
            MUSIC_TIME passEnd = pass.perfStart + (pass.posEnd - pass.posStart);
            MUSIC_TIME offset = pass.perfStart - pass.posStart;
            // Events are in time order: those after the pass's first position.
            auto after = std::upper_bound(
                events.begin(), events.end(), pass.posStart,
                [](MUSIC_TIME v, const CTempoTrack::Event& e) { return v < e.mt; });
            // On entering a stretch, the tempo in force at its first position.
            if (pass.perfStart >= lo && pass.perfStart < hi && after != events.begin())
                changes.push_back({pass.perfStart, rank, std::prev(after)->bpm});
            // An event exactly at posStart is not in this walk, since the entry change above has
            // already supplied its tempo.
            for (auto e = after; e != events.end() && e->mt < pass.posEnd; ++e) {
                MUSIC_TIME at = e->mt + offset;
                if (at >= lo && at < hi) changes.push_back({at, rank, e->bpm});
            }
            if (passEnd >= hi || ++passes > 4096) break;
            PlayTimeline::Pass next;
            if (!tl.NextPass(pass, &next)) break;
            pass = next;
        }
    }
    // At one time the controlling change sorts last, so it is the last one handed to SetTempo.
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return a.mt != b.mt ? a.mt < b.mt : a.rank < b.rank;
    });
    MUSIC_TIME firstChange = upTo;
    for (const Change& c : changes) {
        if (c.rank == 1) {
            bool overridden =
                std::any_of(controlCover.begin(), controlCover.end(),
                            [&](const Cover& k) { return c.mt >= k.a && c.mt < k.b; });
            if (overridden) continue;
        }
        m_tempo.SetTempo(c.mt, c.bpm);
        firstChange = std::min(firstChange, c.mt);
    }
    m_tempoKnownTo = upTo;
    // Messages converted earlier used the tempo then in force, so those from the first new change
    // on need new reference times.
    if (firstChange < upTo) RetimeLocked(firstChange);
}

// Cuts the map at from and rebuilds it towards where it reached before, by at least one tick. The
// last retiming is needed even when the rebuild finds no change, because the cut alone can alter
// the conversions.
void CPerformance::TempoChangedLocked(MUSIC_TIME from) {
    m_tempo.TruncateFrom(from);
    MUSIC_TIME knownTo = m_tempoKnownTo;
    m_tempoKnownTo = std::min(m_tempoKnownTo, from);
    ExtendTempoMapLocked(std::max(knownTo, from + 1));
    RetimeLocked(from);
}

// Rewrites due times in place, which breaks the heap order until the make_heap at the end. Route
// entries keep their immediate due time; only the message's rtTime moves.
void CPerformance::RetimeLocked(MUSIC_TIME from) {
    REFERENCE_TIME queueOffset = QueueOffsetLocked();
    for (Entry& e : m_heap) {
        if (e.msg) {
            DMUS_PMSG* m = e.msg;
            if (!(m->dwFlags & DMUS_PMSGF_MUSICTIME) || (m->dwFlags & DMUS_PMSGF_LOCKTOREFTIME) ||
                m->mtTime < from)
                continue;
            m->rtTime = m_tempo.ToReference(m->mtTime);
            if (e.kind == EntryKind::Output ||
                (e.kind == EntryKind::Tool && e.delivery == DMUS_PMSGF_TOOL_QUEUE))
                e.due = m->rtTime - queueOffset;
            else if (e.kind == EntryKind::Tool)
                e.due = m->rtTime;
        } else if (e.kind == EntryKind::NoteOff && e.musicTimed && e.mt >= from) {
            // A faster tempo may pull the release earlier, but not before the note's own start.
            e.rt = std::max(m_tempo.ToReference(e.mt), e.notBefore);
            e.due = e.rt - queueOffset;
        }
    }
    std::make_heap(m_heap.begin(), m_heap.end(), Later{});
}

}  // namespace music

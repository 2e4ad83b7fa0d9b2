// The performance's segment play: starting, stopping and finding segment states,
// and invalidating what they queued.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/MusicSegment.h"
#include "platform/music/core/Performance.h"

namespace music {
namespace {

// Yields an empty pointer when p is null or the object lacks the interface, so callers test the
// result instead of an HRESULT.
template <class I>
ComPtr<I> Query(IUnknown* p) {
    ComPtr<I> out;
    if (p) p->QueryInterface(uuidof<I>(), out.ReleaseAndGetVoidAddress());
    return out;
}

// The returned raw pointer carries no reference of its own: it stays valid as long as keep holds
// the interface. An object that implements the interface but is not a CMusicSegment gives null,
// even though keep is then filled.
CMusicSegment* AsSegment(IUnknown* p, ComPtr<IDirectMusicSegment>* keep) {
    *keep = Query<IDirectMusicSegment>(p);
    return dynamic_cast<CMusicSegment*>(keep->Get());
}

// Works like AsSegment. PlaySegmentEx declares its keep outside the locked block, because
// releasing a state may need the lock.
CPlayState* AsState(IUnknown* p, ComPtr<IDirectMusicSegmentState>* keep) {
    *keep = Query<IDirectMusicSegmentState>(p);
    return dynamic_cast<CPlayState*>(keep->Get());
}

}  // namespace

// --- segments ----------------------------------------------------------------------------

MUSIC_TIME CPerformance::AlignLocked(MUSIC_TIME t, DWORD flags) const {
    // Without an alignment flag the time is taken as it is. If several are set, measure wins over
    // grid, and grid over beat.
    if (!(flags & (DMUS_SEGF_MEASURE | DMUS_SEGF_BEAT | DMUS_SEGF_GRID))) return t;
    DMUS_TIMESIGNATURE sig{};
    if (!TimeSigLocked(t, &sig, nullptr)) return t;
    // With a quarter-note beat this is 768 * 4 / 4 = 768 ticks, with an eighth-note beat 384. The
    // max guards keep a zero field from causing a division by zero.
    MUSIC_TIME beat = DMUS_PPQ * 4 / std::max<BYTE>(sig.bBeat, 1);
    MUSIC_TIME q = beat;
    if (flags & DMUS_SEGF_MEASURE)
        q = beat * std::max<BYTE>(sig.bBeatsPerMeasure, 1);
    else if (flags & DMUS_SEGF_GRID)
        q = std::max<MUSIC_TIME>(beat / std::max<WORD>(sig.wGridsPerBeat, 1), 1);
    // sig.mtTime is used as a zero or negative offset from t back to where the signature counts
    // from. In 4/4 with the measure begun at 3072 and t = 4000, it is -928, so into is 928 and the
    // result is 4000 + 3072 - 928 = 6144. A time already on a grid point is not moved.
    MUSIC_TIME into = (-sig.mtTime) % q;  // position past the last grid point
    return into == 0 ? t : t + (q - into);
}

HRESULT CPerformance::PlaySegment(IDirectMusicSegment* seg, DWORD flags, LONGLONG start,
                                  IDirectMusicSegmentState** pp) {
    return PlaySegmentEx(seg, nullptr, nullptr, flags, start, pp, nullptr, nullptr);
}

HRESULT CPerformance::PlaySegmentEx(IUnknown* pSource, WCHAR*, IUnknown*, DWORD flags,
                                    LONGLONG i64Start, IDirectMusicSegmentState** ppState,
                                    IUnknown* pFrom, IUnknown* pAudioPath) {
    if (ppState) *ppState = nullptr;
    if (!pSource) return E_POINTER;
    ComPtr<IDirectMusicSegment> segKeep;
    CMusicSegment* seg = AsSegment(pSource, &segKeep);
    if (!seg) return E_INVALIDARG;
    ComPtr<CAudioPath> path;
    if (pAudioPath) {
        auto p = Query<IDirectMusicAudioPath>(pAudioPath);
        path = dynamic_cast<CAudioPath*>(p.Get());
        if (!path) return E_INVALIDARG;
    } else {
        path = DefaultPath();
    }
    if (path && !path->IsActive()) return DMUS_E_AUDIOPATH_INACTIVE;
    QueryWriteLatency();
    const bool secondary = (flags & DMUS_SEGF_SECONDARY) != 0;
    MUSIC_TIME start;
    std::uint64_t id;
    {
        std::lock_guard g(m_lock);
        if (!m_timer) return DMUS_E_NOT_INIT;
        REFERENCE_TIME now = os::ClockNow();
        REFERENCE_TIME earliestRt = secondary ? LatencyLocked(now) : QueueLocked(now);
        ExtendTempoMapOverLocked(earliestRt);
        MUSIC_TIME earliest = ToMusicLocked(earliestRt);
        if (i64Start == 0) {
            start = earliest;
            if ((flags & DMUS_SEGF_QUEUE) && !secondary)
                for (CPlayState* s : m_governing)
                    if (s->IsPrimary()) start = std::max(start, s->End());
        } else if (flags & DMUS_SEGF_REFTIME) {
            if (i64Start < earliestRt) return DMUS_E_TIME_PAST;
            ExtendTempoMapOverLocked(i64Start);
            start = ToMusicLocked(i64Start);
            if (ToRefLocked(start) < i64Start) ++start;
        } else {
            if (i64Start < earliest) return DMUS_E_TIME_PAST;
            if (i64Start > std::numeric_limits<MUSIC_TIME>::max() / 2) return E_INVALIDARG;
            start = static_cast<MUSIC_TIME>(i64Start);
        }
        start = AlignLocked(start, flags);
        id = ++m_nextStateId;
    }
    // Tracks prepare their playing outside the lock.
    auto state =
        com::MakeCom<CPlayState>(this, seg, path.Get(), flags, start, seg->PlayValues(), id);
    const bool cut = !(flags & DMUS_SEGF_NOINVALIDATE);
    // References that may be last ones are let go after the lock: a state's last
    // reference releases its path, which unregisters itself under the lock.
    ComPtr<IDirectMusicSegmentState> fromKeep;
    ComPtr<IDirectMusicSegment> fromSegKeep;
    ComPtr<CPlayState> previousPrimary;
    {
        std::lock_guard g(m_lock);
        if (!m_timer) return DMUS_E_NOT_INIT;
        if (pFrom) {
            // The state replaced plays nothing from the new start on; what it
            // sounds before then is cut there too, unless NOINVALIDATE lets it
            // ring to its own end.
            if (CPlayState* from = AsState(pFrom, &fromKeep)) {
                StopStateLocked(from, start, cut, false);
            } else if (CMusicSegment* fromSeg = AsSegment(pFrom, &fromSegKeep)) {
                for (auto& s : m_states)
                    if (s->Segment() == fromSeg) StopStateLocked(s.Get(), start, cut, false);
            }
        }
        if (!secondary) {
            for (CPlayState* s : m_governing)
                if (s->IsPrimary() && s->End() > start) StopStateLocked(s, start, cut, false);
            if (cut) InvalidateLocked(start, state.Get());
            previousPrimary = std::exchange(m_lastPrimary, state);
        }
        m_states.push_back(state);
        if (state->GovernsTempo()) m_governing.push_back(state.Get());
        if (state->GovernsTempo()) {
            TempoChangedLocked(start);
            // Its tempo is known for all it will play, so hosts convert its times exactly.
            ExtendTempoMapLocked(state->End());
        }
        WakeAtLocked(ToRefLocked(start) - QueueOffsetLocked());
    }
    FreeDropped();
    Wake();
    if (ppState) *ppState = state.Detach();
    return S_OK;
}

// Shortens a voice and queues the stop that carries it out. The entry is appended without sifting,
// so the caller must run make_heap before anything pops from m_heap. A voice that already ends by
// rtCut is left alone.
void CPerformance::CutVoiceLocked(Voice& v, REFERENCE_TIME rtCut) {
    if (v.end <= rtCut) return;
    Entry e{};
    e.kind = EntryKind::WaveStop;
    // For a voice lasting from 100 to 500, a cut at 300 stops it at 300, and a cut at 50 stops it
    // at 100.
    e.rt = std::max(rtCut, v.start);  // never before the voice begins
    e.due = e.rt - QueueOffsetLocked();
    e.stateId = v.stateId;
    e.voiceId = v.voiceId;
    e.output = v.output.Get();
    // The entry owns this reference until ReleaseEntry gives it back.
    e.output->AddRef();
    v.end = e.rt;
    WakeAtLocked(e.due);
    e.seq = ++m_seq;
    m_heap.push_back(e);  // the caller restores the heap order
}

void CPerformance::CutVoicesLocked(std::uint64_t stateId, REFERENCE_TIME rtCut) {
    for (Voice& v : m_voices)
        if (v.stateId == stateId) CutVoiceLocked(v, rtCut);
}

template <class Keep>
bool CPerformance::FilterQueueLocked(Keep keep) {
    // In place: a stop at every break must not copy the queue.
    auto out = m_heap.begin();
    for (Entry& e : m_heap) {
        if (keep(e))
            *out++ = e;
        else
            DropLocked(e);
    }
    const bool dropped = out != m_heap.end();
    m_heap.erase(out, m_heap.end());
    return dropped;
}

void CPerformance::SiftAppendedLocked(std::size_t from) {
    for (std::size_t i = from; i < m_heap.size(); ++i)
        std::push_heap(m_heap.begin(), m_heap.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       Later{});
}

void CPerformance::RemoveLeavingLocked(std::size_t count) {
    if (count == 0) return;
    if (count * 16 > m_heap.size()) {  // many: one rebuild costs less
        FilterQueueLocked([](const Entry& e) { return !e.leaving; });
        std::make_heap(m_heap.begin(), m_heap.end(), Later{});
        return;
    }
    // Each goes as a heap's element does: the last takes its place and moves
    // down or up. Only entries already looked at move below `i` (those moving
    // up are ancestors of `i`, and the last is never a leaving one), so a scan
    // in index order meets every leaving entry.
    for (std::size_t i = 0; i < m_heap.size();) {
        if (!m_heap[i].leaving) {
            ++i;
            continue;
        }
        DropLocked(m_heap[i]);
        while (m_heap.size() > i + 1 && m_heap.back().leaving) {
            DropLocked(m_heap.back());
            m_heap.pop_back();
        }
        if (m_heap.size() == i + 1) {
            m_heap.pop_back();
            break;
        }
        m_heap[i] = m_heap.back();
        m_heap.pop_back();
        // Down: children that come up into `i` are looked at again.
        Entry x = m_heap[i];
        std::size_t at = i;
        for (;;) {
            std::size_t c = 2 * at + 1;
            if (c >= m_heap.size()) break;
            if (c + 1 < m_heap.size() && Later{}(m_heap[c], m_heap[c + 1])) ++c;
            if (!Later{}(x, m_heap[c])) break;
            m_heap[at] = m_heap[c];
            at = c;
        }
        m_heap[at] = x;
        // Up, when it is due before its parent.
        if (at == i)
            std::push_heap(m_heap.begin(), m_heap.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           Later{});
    }
}

// Moves a note-off to the cut, but not before its note-on: with a cut at 1000 and notBefore at
// 1200 it lands on 1200. Clearing musicTimed keeps RetimeLocked from later moving it back to the
// note's written end.
void CPerformance::PullNoteOff(Entry& e, REFERENCE_TIME rtCut, REFERENCE_TIME queueOffset) {
    e.rt = std::max(rtCut, e.notBefore);
    e.due = e.rt - queueOffset;
    e.musicTimed = false;
}

void CPerformance::StopStateLocked(CPlayState* s, MUSIC_TIME at, bool cut, bool now) {
    MUSIC_TIME start = s->Timeline().start;
    at = std::max(at, start);
    if (!now && s->End() <= at) {
        // Played out in music time, but a wave measured at a slower tempo may still sound.
        if (cut) {
            const REFERENCE_TIME rtCut = std::max(ToRefLocked(at), LatencyLocked(os::ClockNow()));
            s->CutAt(rtCut);
            const std::size_t queued = m_heap.size();
            CutVoicesLocked(s->Id(), rtCut);
            SiftAppendedLocked(queued);
        }
        return;
    }
    const MUSIC_TIME oldEnd = s->End();
    s->SetEnd(std::min(oldEnd, at));
    s->MarkStopped();
    REFERENCE_TIME queueOffset = QueueOffsetLocked();
    REFERENCE_TIME rtNow = os::ClockNow();
    REFERENCE_TIME rtCut = std::max(ToRefLocked(at), LatencyLocked(rtNow));
    const std::uint64_t id = s->Id();
    // A stop comes with every beam's release: the queue keeps its heap order
    // rather than being rebuilt. A note-off pulled earlier moves up at once
    // (past entries already looked at); what goes is marked, then taken out.
    std::size_t leaving = 0;
    for (std::size_t i = 0; i < m_heap.size(); ++i) {
        Entry& e = m_heap[i];
        if (e.stateId != id) continue;
        if (e.msg ? e.msg->mtTime >= at : e.kind == EntryKind::CurveStep && e.rt > rtCut) {
            e.leaving = true;
            ++leaving;
        } else if (!e.msg && cut && e.kind == EntryKind::NoteOff && e.rt > rtCut) {
            PullNoteOff(e, rtCut, queueOffset);
            std::push_heap(m_heap.begin(), m_heap.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           Later{});
        }
    }
    RemoveLeavingLocked(leaving);
    if (cut) {
        s->CutAt(rtCut);
        const std::size_t queued = m_heap.size();
        CutVoicesLocked(id, rtCut);
        SiftAppendedLocked(queued);
        WakeAtLocked(rtCut - queueOffset);  // the note-offs pulled to the cut
    }
    // Tempo changes it would have made later are no longer the music's; the
    // tempo in force where it stopped goes on.
    if (s->GovernsTempo() && s->TempoEnabled() && s->End() < oldEnd && s->End() < m_tempoKnownTo)
        TempoChangedLocked(s->End());
}

// Takes back what states have queued from this time on and has them play it again. Secondary and
// primary states are treated alike, except is spared, and the states' ends do not change.
void CPerformance::InvalidateLocked(MUSIC_TIME from, CPlayState* except) {
    REFERENCE_TIME queueOffset = QueueOffsetLocked();
    REFERENCE_TIME rtFrom = std::max(ToRefLocked(from), LatencyLocked(os::ClockNow()));
    std::vector<std::uint64_t> ids;
    for (auto& s : m_states) {
        // A state that ends by then, or has not been played that far, has nothing queued there to
        // take back.
        if (s.Get() == except || s->End() <= from || s->playedTo <= from) continue;
        ids.push_back(s->Id());
        // Messages the tracks made before this but have not yet sent carry the old generation, and
        // SendPMsg discards them.
        s->NewGeneration();
        // The next run resumes from here. A state played up to 3000 and invalidated from 2000 goes
        // back to 2000, and seekPending tells its tracks that the position has jumped.
        s->playedTo = std::max(from, s->Timeline().start);
        s->seekPending = true;
    }
    FilterQueueLocked([&](Entry& e) {
        bool ours = e.stateId != 0 && std::find(ids.begin(), ids.end(), e.stateId) != ids.end();
        if (ours && e.msg && e.msg->mtTime >= from) return false;
        // Note-offs of any state are pulled in, not just of those listed in ids. Entries with
        // state id 0 belong to no state and keep their time.
        if (e.stateId != 0 && e.kind == EntryKind::NoteOff && e.rt > rtFrom)
            PullNoteOff(e, rtFrom, queueOffset);
        return true;
    });
    WakeAtLocked(rtFrom - queueOffset);
    std::make_heap(m_heap.begin(), m_heap.end(), Later{});
}

HRESULT CPerformance::Invalidate(MUSIC_TIME mt, DWORD) {
    {
        std::lock_guard g(m_lock);
        if (!m_timer) return DMUS_E_NOT_INIT;
        // A time before the queue time is raised to it, so zero means as soon as possible.
        MUSIC_TIME earliest = ToMusicLocked(QueueLocked(os::ClockNow()));
        InvalidateLocked(std::max(mt, earliest), nullptr);
    }
    FreeDropped();
    Wake();
    return S_OK;
}

HRESULT CPerformance::Stop(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pState,
                           MUSIC_TIME mt, DWORD flags) {
    HRESULT hr;
    {
        std::lock_guard g(m_lock);
        hr = StopLocked(pSegment, pState, mt, flags);
    }
    // Done after the lock, since both calls take it themselves and freeing messages may release
    // last references.
    FreeDropped();
    Wake();
    return hr;
}

HRESULT CPerformance::StopLocked(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pState,
                                 MUSIC_TIME mt, DWORD flags) {
    MUSIC_TIME mtNow = ToMusicLocked(os::ClockNow());
    bool now = mt == 0 || mt <= mtNow;
    MUSIC_TIME at = now ? mtNow : AlignLocked(mt, flags);
    auto* state = dynamic_cast<CPlayState*>(pState);
    auto* seg = dynamic_cast<CMusicSegment*>(pSegment);
    if (pState && !state) return E_INVALIDARG;
    if (pSegment && !seg) return E_INVALIDARG;
    if (state) {
        StopStateLocked(state, at, true, now);
        return S_OK;
    }
    for (auto& s : m_states)
        if (!seg || s->Segment() == seg) StopStateLocked(s.Get(), at, true, now);
    // Waves of states that have played out in music time (the music ran faster
    // than the wave was measured at) stop with them.
    REFERENCE_TIME rtCut = std::max(ToRefLocked(at), LatencyLocked(os::ClockNow()));
    const std::size_t queued = m_heap.size();
    for (Voice& v : m_voices) {
        if (!v.segment || (seg && v.segment.Get() != seg)) continue;
        if (std::any_of(m_states.begin(), m_states.end(),
                        [&](const ComPtr<CPlayState>& s) { return s->Id() == v.stateId; }))
            continue;
        CutVoiceLocked(v, rtCut);
    }
    SiftAppendedLocked(queued);
    return S_OK;
}

HRESULT CPerformance::StopEx(IUnknown* pObject, LONGLONG i64Time, DWORD flags) {
    // Zero is passed on unchanged and means stop now.
    MUSIC_TIME mt = 0;
    if (i64Time != 0) {
        if (flags & DMUS_SEGF_REFTIME) {
            std::lock_guard g(m_lock);
            mt = ToMusicLocked(i64Time);
        } else {
            // Negative times become 0, which stops at once, and very large ones are limited to
            // 1073741823 so that later sums fit.
            mt = static_cast<MUSIC_TIME>(
                std::clamp<LONGLONG>(i64Time, 0, std::numeric_limits<MUSIC_TIME>::max() / 2));
        }
    }
    // The time is in music time from here on, so the flag has done its work.
    flags &= ~DMUS_SEGF_REFTIME;
    if (!pObject) return Stop(nullptr, nullptr, mt, flags);
    ComPtr<IDirectMusicSegmentState> stateKeep;
    if (CPlayState* s = AsState(pObject, &stateKeep)) return Stop(nullptr, s, mt, flags);
    ComPtr<IDirectMusicSegment> segKeep;
    if (CMusicSegment* seg = AsSegment(pObject, &segKeep)) return Stop(seg, nullptr, mt, flags);
    auto pathI = Query<IDirectMusicAudioPath>(pObject);
    if (auto* path = dynamic_cast<CAudioPath*>(pathI.Get())) {
        // The states are collected first because Stop takes the lock itself. The references keep
        // them alive if the engine thread removes them from m_states in the meantime.
        std::vector<ComPtr<CPlayState>> onPath;
        {
            std::lock_guard g(m_lock);
            for (auto& s : m_states)
                if (s->Path() == path) onPath.push_back(s);
        }
        for (auto& s : onPath) Stop(nullptr, s.Get(), mt, flags);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CPerformance::IsPlaying(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pState) {
    if (!pSegment && !pState) return E_POINTER;
    std::lock_guard g(m_lock);
    MUSIC_TIME mtNow = ToMusicLocked(os::ClockNow());
    // A state that is still waiting for its start counts as playing. One stopped before its start
    // has its end equal to its start and does not count.
    auto playing = [&](const CPlayState* s) {
        return s->End() > s->Timeline().start && mtNow < s->End();
    };
    if (pState) {
        auto* s = dynamic_cast<CPlayState*>(pState);
        if (!s) return E_INVALIDARG;
        return playing(s) ? S_OK : S_FALSE;
    }
    auto* seg = dynamic_cast<CMusicSegment*>(pSegment);
    if (!seg) return E_INVALIDARG;
    for (auto& s : m_states)
        if (s->Segment() == seg && playing(s.Get())) return S_OK;
    return S_FALSE;
}

HRESULT CPerformance::GetSegmentState(IDirectMusicSegmentState** pp, MUSIC_TIME mt) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    std::lock_guard g(m_lock);
    CPlayState* found = nullptr;
    // The end is exclusive, so where one primary state ends at 3072 and the next begins there,
    // 3072 belongs to the second. If several match, the one added last is returned.
    for (auto& s : m_states)
        if (s->IsPrimary() && s->Timeline().start <= mt && mt < s->End()) found = s.Get();
    if (!found) return DMUS_E_NOT_FOUND;
    *pp = found;
    // The caller receives a reference of its own.
    found->AddRef();
    return S_OK;
}

}  // namespace music

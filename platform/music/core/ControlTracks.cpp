/*
 * Keeps tempo changes, time signatures and markers by time, and answers what holds at a given
 * moment. Each track has a list sorted by time with one entry per time; additions preserve that
 * order, and the binary searches depend on it. Play copies the list under the lock and sends
 * messages from the copy, while GetParam reads it in place and reports times relative to the time
 * asked for. SetParam adds through the same methods as direct callers, and Clone makes a track
 * whose times count from the start of the range.
 */
#include "platform/music/core/ControlTracks.h"

#include <algorithm>

namespace music {
namespace {

// Index of the last event at or before t, or -1.
template <class V>
std::ptrdiff_t LastAtOrBefore(const V& events, MUSIC_TIME t) {
    // The search finds the first event after t, and the one before it is in force. With events at
    // 0, 768 and 1536, t = 768 gives index 1.
    auto it = std::upper_bound(events.begin(), events.end(), t,
                               [](MUSIC_TIME v, const auto& e) { return v < e.mt; });
    return (it - events.begin()) - 1;
}

// Expects i from LastAtOrBefore; -1 leads to the first event. With events at 0, 768 and 1536, t =
// 800 gives 736. A result of 0 means no later event.
template <class V>
MUSIC_TIME NextAfter(const V& events, std::ptrdiff_t i, MUSIC_TIME t) {
    std::size_t n = static_cast<std::size_t>(i + 1);
    return n < events.size() ? events[n].mt - t : 0;
}

// A later value at the same time replaces the earlier one.
template <class V, class T>
void InsertOrReplace(V& events, MUSIC_TIME mt, const T& value) {
    // Finds the first event at or after mt. Replacing an equal one and inserting before a later
    // one keeps the times sorted and unique.
    auto it = std::lower_bound(events.begin(), events.end(), mt,
                               [](const auto& e, MUSIC_TIME v) { return e.mt < v; });
    if (it != events.end() && it->mt == mt)
        *it = {mt, value};
    else
        events.insert(it, {mt, value});
}

// Sends the events in [start, end); entering in the middle, the one in force
// is sent at the entry point first.
template <class V, class Send>
void PlayEvents(const V& events, MUSIC_TIME start, MUSIC_TIME end, DWORD flags, Send send) {
    // With events at 0 and 768, entering part way at 500 with end 1000 sends the first at 500 and
    // the second at 768. An event exactly at start is left to the loop, so it isn't sent twice.
    std::ptrdiff_t i = LastAtOrBefore(events, start);
    if (EntersPartWay(flags) && i >= 0 && events[static_cast<std::size_t>(i)].mt < start)
        send(start, events[static_cast<std::size_t>(i)]);
    for (const auto& e : events)
        if (e.mt >= start && e.mt < end) send(e.mt, e);
}

}  // namespace

// --- tempo -------------------------------------------------------------------

void CTempoTrack::AddTempo(MUSIC_TIME mt, double bpm) {
    if (mt < 0) mt = 0;
    // Out-of-range tempos are pulled to the nearest limit, not refused, so SetParam also succeeds
    // with them.
    bpm = std::clamp(bpm, DMUS_TEMPO_MIN, DMUS_TEMPO_MAX);
    std::lock_guard g(m_lock);
    InsertOrReplace(m_events, mt, bpm);
}

std::vector<CTempoTrack::Event> CTempoTrack::Events() const {
    std::lock_guard g(m_lock);
    return m_events;
}

bool CTempoTrack::Enabled() const {
    std::lock_guard g(m_lock);
    return m_enabled;
}

HRESULT CTempoTrack::Play(void*, MUSIC_TIME start, MUSIC_TIME end, MUSIC_TIME offset, DWORD flags,
                          IDirectMusicPerformance* perf, IDirectMusicSegmentState* state,
                          DWORD virtualId) {
    if (!StateGovernsTempo(state)) return S_OK;
    // Works on a copy so that m_lock isn't held while Alloc and Send deal with the performance.
    std::vector<Event> events = Events();
    PlayEvents(events, start, end, flags, [&](MUSIC_TIME at, const Event& e) {
        DMUS_PMSG* msg = nullptr;
        // A failed allocation drops this one event; the rest are still tried and Play returns
        // S_OK.
        if (FAILED(Alloc(perf, sizeof(DMUS_TEMPO_PMSG), &msg))) return;
        static_cast<DMUS_TEMPO_PMSG*>(msg)->dblTempo = e.bpm;
        // Events are stored in track time, and the offset moves them to where the track is played:
        // 768 with offset 3072 is sent at 3840.
        Send(perf, state, msg, at + offset, 0, DMUS_PMSGT_TEMPO, virtualId);
    });
    return S_OK;
}

HRESULT CTempoTrack::GetParam(REFGUID type, MUSIC_TIME t, MUSIC_TIME* next, void* param) {
    if (type != GUID_TempoParam) return DMUS_E_GET_UNSUPPORTED;
    if (!param) return E_POINTER;
    std::lock_guard g(m_lock);
    if (m_events.empty()) return DMUS_E_NOT_FOUND;
    std::ptrdiff_t i = LastAtOrBefore(m_events, t);
    // Before the first tempo there is no value to give, but next still tells how far off it is:
    // 768 for a first event at 768 and t = 0. The param stays untouched.
    if (i < 0) {
        if (next) *next = m_events.front().mt - t;
        return DMUS_E_NOT_FOUND;
    }
    auto* p = static_cast<DMUS_TEMPO_PARAM*>(param);
    // Relative to t, so zero or negative: an event at 768 asked for at 1000 gives -232.
    p->mtTime = m_events[static_cast<std::size_t>(i)].mt - t;
    p->dblTempo = m_events[static_cast<std::size_t>(i)].bpm;
    if (next) *next = NextAfter(m_events, i, t);
    return S_OK;
}

HRESULT CTempoTrack::SetParam(REFGUID type, MUSIC_TIME t, void* param) {
    // The enable types are handled before the null check because they use no param.
    if (type == GUID_EnableTempo || type == GUID_DisableTempo) {
        std::lock_guard g(m_lock);
        m_enabled = type == GUID_EnableTempo;
        return S_OK;
    }
    if (type != GUID_TempoParam) return DMUS_E_SET_UNSUPPORTED;
    if (!param) return E_POINTER;
    // AddTempo takes m_lock itself, so it must not be held here.
    AddTempo(t, static_cast<DMUS_TEMPO_PARAM*>(param)->dblTempo);
    return S_OK;
}

// S_OK means that GetParam or SetParam takes the type; the enable and disable types work only with
// SetParam.
HRESULT CTempoTrack::IsParamSupported(REFGUID type) {
    return (type == GUID_TempoParam || type == GUID_EnableTempo || type == GUID_DisableTempo)
               ? S_OK
               : DMUS_E_TYPE_UNSUPPORTED;
}

HRESULT CTempoTrack::Clone(MUSIC_TIME start, MUSIC_TIME end, IDirectMusicTrack** ppTrack) {
    if (!ppTrack) return E_POINTER;
    auto copy = com::MakeCom<CTempoTrack>();
    std::lock_guard g(m_lock);
    // Times shift so that start becomes 0: an event at 1536 cloned from 768 lands at 768.
    // Appending in list order keeps the copy sorted.
    for (const Event& e : m_events)
        if (InCloneRange(e.mt, start, end)) copy->m_events.push_back({e.mt - start, e.bpm});
    copy->m_enabled = m_enabled;
    *ppTrack = copy.Detach();
    return S_OK;
}

// --- time signature --------------------------------------------------------------

void CTimeSigTrack::AddTimeSig(MUSIC_TIME mt, BYTE beatsPerMeasure, BYTE beat, WORD gridsPerBeat) {
    if (mt < 0) mt = 0;
    // Zero fields become 4, so 3, 0, 0 is stored as 3/4 with 4 grids per beat.
    if (beatsPerMeasure == 0) beatsPerMeasure = 4;
    if (beat == 0) beat = 4;
    if (gridsPerBeat == 0) gridsPerBeat = 4;
    // The signature's own time stays 0 in the list; the event's mt holds the real one, and
    // GetParam fills in the relative time.
    DMUS_TIMESIGNATURE sig{0, beatsPerMeasure, beat, gridsPerBeat};
    std::lock_guard g(m_lock);
    InsertOrReplace(m_events, mt, sig);
}

bool CTimeSigTrack::Enabled() const {
    std::lock_guard g(m_lock);
    return m_enabled;
}

HRESULT CTimeSigTrack::Play(void*, MUSIC_TIME start, MUSIC_TIME end, MUSIC_TIME offset, DWORD flags,
                            IDirectMusicPerformance* perf, IDirectMusicSegmentState* state,
                            DWORD virtualId) {
    if (!StateGoverns(state)) return S_OK;
    std::vector<Event> events;
    {
        std::lock_guard g(m_lock);
        // The flag and the events are read under one lock, so both belong to the same state even
        // if SetParam runs on another thread.
        if (!m_enabled) return S_OK;
        events = m_events;
    }
    PlayEvents(events, start, end, flags, [&](MUSIC_TIME at, const Event& e) {
        DMUS_PMSG* msg = nullptr;
        if (FAILED(Alloc(perf, sizeof(DMUS_TIMESIG_PMSG), &msg))) return;
        auto* ts = static_cast<DMUS_TIMESIG_PMSG*>(msg);
        ts->bBeatsPerMeasure = e.sig.bBeatsPerMeasure;
        ts->bBeat = e.sig.bBeat;
        ts->wGridsPerBeat = e.sig.wGridsPerBeat;
        Send(perf, state, msg, at + offset, 0, DMUS_PMSGT_TIMESIG, virtualId);
    });
    return S_OK;
}

HRESULT CTimeSigTrack::GetParam(REFGUID type, MUSIC_TIME t, MUSIC_TIME* next, void* param) {
    if (type != GUID_TimeSignature) return DMUS_E_GET_UNSUPPORTED;
    if (!param) return E_POINTER;
    std::lock_guard g(m_lock);
    // A track without signatures reports not found; the 4/4 default below applies only when a
    // later signature exists.
    if (m_events.empty()) return DMUS_E_NOT_FOUND;
    auto* p = static_cast<DMUS_TIMESIGNATURE*>(param);
    std::ptrdiff_t i = LastAtOrBefore(m_events, t);
    if (i < 0) {
        // Before the first signature the segment counts in 4/4 from its start.
        *p = DMUS_TIMESIGNATURE{-t, 4, 4, 4};
        if (next) *next = m_events.front().mt - t;
        return S_OK;
    }
    *p = m_events[static_cast<std::size_t>(i)].sig;
    p->mtTime = m_events[static_cast<std::size_t>(i)].mt - t;
    if (next) *next = NextAfter(m_events, i, t);
    return S_OK;
}

HRESULT CTimeSigTrack::SetParam(REFGUID type, MUSIC_TIME t, void* param) {
    if (type == GUID_EnableTimeSig || type == GUID_DisableTimeSig) {
        std::lock_guard g(m_lock);
        m_enabled = type == GUID_EnableTimeSig;
        return S_OK;
    }
    if (type != GUID_TimeSignature) return DMUS_E_SET_UNSUPPORTED;
    if (!param) return E_POINTER;
    auto* p = static_cast<DMUS_TIMESIGNATURE*>(param);
    AddTimeSig(t, p->bBeatsPerMeasure, p->bBeat, p->wGridsPerBeat);
    return S_OK;
}

HRESULT CTimeSigTrack::IsParamSupported(REFGUID type) {
    return (type == GUID_TimeSignature || type == GUID_EnableTimeSig || type == GUID_DisableTimeSig)
               ? S_OK
               : DMUS_E_TYPE_UNSUPPORTED;
}

HRESULT CTimeSigTrack::Clone(MUSIC_TIME start, MUSIC_TIME end, IDirectMusicTrack** ppTrack) {
    if (!ppTrack) return E_POINTER;
    auto copy = com::MakeCom<CTimeSigTrack>();
    std::lock_guard g(m_lock);
    for (const Event& e : m_events)
        if (InCloneRange(e.mt, start, end)) copy->m_events.push_back({e.mt - start, e.sig});
    copy->m_enabled = m_enabled;
    *ppTrack = copy.Detach();
    return S_OK;
}

// --- markers ----------------------------------------------------------------------

void CMarkerTrack::AddMarker(MUSIC_TIME mt) {
    if (mt < 0) mt = 0;
    std::lock_guard g(m_lock);
    auto it = std::lower_bound(m_markers.begin(), m_markers.end(), mt);
    // A marker carries nothing but its time, so a second one at the same time is ignored.
    if (it == m_markers.end() || *it != mt) m_markers.insert(it, mt);
}

HRESULT CMarkerTrack::GetParam(REFGUID type, MUSIC_TIME t, MUSIC_TIME* next, void* param) {
    if (type != GUID_Play_Marker) return DMUS_E_GET_UNSUPPORTED;
    if (!param) return E_POINTER;
    std::lock_guard g(m_lock);
    if (m_markers.empty()) return DMUS_E_NOT_FOUND;
    auto it = std::upper_bound(m_markers.begin(), m_markers.end(), t);
    auto* p = static_cast<DMUS_PLAY_MARKER_PARAM*>(param);
    // Before the first marker, the segment start counts as one. With markers at 768 and 1536, t =
    // 500 gives -500 and next 268, while t = 1000 gives -232 and next 536.
    p->mtTime = (it == m_markers.begin()) ? (t > 0 ? -t : 0) : *(it - 1) - t;
    if (next) *next = it != m_markers.end() ? *it - t : 0;
    return S_OK;
}

HRESULT CMarkerTrack::IsParamSupported(REFGUID type) {
    return type == GUID_Play_Marker ? S_OK : DMUS_E_TYPE_UNSUPPORTED;
}

HRESULT CMarkerTrack::Clone(MUSIC_TIME start, MUSIC_TIME end, IDirectMusicTrack** ppTrack) {
    if (!ppTrack) return E_POINTER;
    auto copy = com::MakeCom<CMarkerTrack>();
    std::lock_guard g(m_lock);
    // The markers are already sorted and unique, so the shifted ones can be appended without
    // AddMarker.
    for (MUSIC_TIME m : m_markers)
        if (InCloneRange(m, start, end)) copy->m_markers.push_back(m - start);
    *ppTrack = copy.Detach();
    return S_OK;
}

}  // namespace music

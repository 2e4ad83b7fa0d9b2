/*
 * Keeps one playing of a segment: it maps performance time to segment positions, runs the tracks
 * over the stretches it is given, and stamps their messages. The timeline is a chain of passes:
 * from the start point to the loop end, then the repeats, then the tail after the loop. The
 * performance's run calls PlayTracks with consecutive stretches, which are cut at pass borders so
 * that a track sees plain position ranges. Messages stamped here carry the state, its generation
 * and its tool graphs, by which the performance later routes or drops them. Tracks are initialised
 * in the constructor and ended once, by the run or the destructor.
 */
#include "platform/music/core/PlayState.h"

#include <algorithm>
#include <limits>

#include "platform/music/core/AudioPath.h"
#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/PMsg.h"
#include "platform/music/core/Performance.h"
#include "platform/music/core/ToolGraph.h"
#include "platform/music/core/TrackBase.h"

namespace music {
namespace {

// Half the range, so that adding two saturated times still fits in MUSIC_TIME.
constexpr std::int64_t kMaxTime = std::numeric_limits<MUSIC_TIME>::max() / 2;

MUSIC_TIME Saturate(std::int64_t t) {
    return static_cast<MUSIC_TIME>(std::clamp<std::int64_t>(t, -kMaxTime, kMaxTime));
}

}  // namespace

// --- timeline -----------------------------------------------------------------------

PlayTimeline PlayTimeline::Make(MUSIC_TIME start, const SegmentPlayValues& v) {
    PlayTimeline t;
    t.start = start;
    // A length of at least one tick keeps the timeline from being empty.
    t.length = std::max<MUSIC_TIME>(v.length, 1);
    t.startPoint = std::clamp<MUSIC_TIME>(v.startPoint, 0, t.length);
    if (v.loopStart == 0 && v.loopEnd == 0) {
        t.loopStart = 0;
        t.loopEnd = t.length;  // (0, 0) loops the whole segment
    } else {
        // The loop end is settled first because it is the upper bound for the loop start.
        t.loopEnd = std::clamp<MUSIC_TIME>(v.loopEnd, 0, t.length);
        t.loopStart = std::clamp<MUSIC_TIME>(v.loopStart, 0, t.loopEnd);
    }
    t.repeats = v.repeats;
    // A loop lies behind a start beyond it, or has no length: play straight through.
    // A start on the loop end itself is where a playing loops back, so it loops.
    if (t.loopEnd <= t.loopStart || t.startPoint > t.loopEnd) t.repeats = 0;
    return t;
}

// With start 0, length 3000, start point 500, a loop from 1000 to 2000 and 2 repeats, the end is
// 1500 + 2000 + 1000 = 4500. It is summed in 64 bits, as many repeats can exceed MUSIC_TIME.
MUSIC_TIME PlayTimeline::End() const {
    std::int64_t len;
    if (repeats == 0) {
        len = length - startPoint;
    } else {
        len = std::int64_t{loopEnd - startPoint} + std::int64_t{repeats} * (loopEnd - loopStart) +
              (length - loopEnd);
    }
    return Saturate(std::int64_t{start} + len);
}

// Finds the pass without walking the loops. In the example at End(), the first pass ends at 1500.
// Time 1700 gives k = 0, so it is pass 1, starting at 1500; time 3600 gives k = 2, so it is the
// tail, starting at 3500 with index 3.
PlayTimeline::Pass PlayTimeline::PassAt(MUSIC_TIME t) const {
    if (repeats == 0) return {startPoint, length, start, 0};
    std::int64_t firstEnd = std::int64_t{start} + (loopEnd - startPoint);
    if (t < firstEnd) return {startPoint, loopEnd, start, 0};
    std::int64_t loopLen = loopEnd - loopStart;
    std::int64_t k = (t - firstEnd) / loopLen;  // loops fully before t
    if (k < repeats) {
        return {loopStart, loopEnd, Saturate(firstEnd + k * loopLen), static_cast<DWORD>(k + 1)};
    }
    return {loopEnd, length, Saturate(firstEnd + std::int64_t{repeats} * loopLen), repeats + 1};
}

bool PlayTimeline::NextPass(const Pass& p, Pass* next) const {
    std::int64_t end = std::int64_t{p.perfStart} + (p.posEnd - p.posStart);
    // An index above repeats means the tail, after which nothing follows.
    if (repeats == 0 || p.index > repeats) return false;
    // Past this point start times would saturate and stop advancing, so the walk ends here.
    if (end >= kMaxTime) return false;
    if (p.index < repeats) {
        *next = {loopStart, loopEnd, Saturate(end), p.index + 1};
        return true;
    }
    // A loop that reaches the end of the segment leaves no tail.
    if (loopEnd >= length) return false;
    *next = {loopEnd, length, Saturate(end), repeats + 1};
    return true;
}

// --- state --------------------------------------------------------------------------

CPlayState::CPlayState(CPerformance* perf, CMusicSegment* segment, CAudioPath* path, DWORD flags,
                       MUSIC_TIME start, const SegmentPlayValues& values, std::uint64_t id)
    : m_perf(perf),
      m_segment(segment),
      m_path(path),
      m_flags(flags),
      m_id(id),
      m_timeline(PlayTimeline::Make(start, values)),
      m_values(values),
      m_end(m_timeline.End()) {
    playedTo = start;
    // One look at the tracks: whether an enabled tempo track governs, and the plays.
    const std::vector<CMusicSegment::TrackSlot> slots = segment->Tracks();
    m_tempoEnabled = std::any_of(slots.begin(), slots.end(), [](const auto& slot) {
        const auto* t = dynamic_cast<const CTempoTrack*>(slot.track.Get());
        return t && (slot.config & DMUS_TRACKCONFIG_CONTROL_ENABLED) && t->Enabled();
    });
    m_tracks.reserve(slots.size());
    // Kept apart from m_tracks as atomics, so SetTrackConfig can change a configuration while
    // PlayTracks reads it. The size is fixed here, with one entry per track at the same index.
    m_configs = std::make_unique<std::atomic<DWORD>[]>(slots.size());
    for (const auto& slot : slots) {
        TrackPlay tp;
        tp.track = slot.track;
        m_configs[m_tracks.size()].store(slot.config, std::memory_order_relaxed);
        tp.virtualId = perf->NextVirtualTrackId();
        slot.track->InitPlay(this, perf, &tp.data, tp.virtualId, flags);
        m_tracks.push_back(std::move(tp));
    }
}

CPlayState::~CPlayState() {
    EndTracks();
}

void CPlayState::EndTracks() {
    // Both RunWork and the destructor call this; the exchange lets only the first caller reach the
    // tracks.
    if (m_ended.exchange(true, std::memory_order_acq_rel)) return;
    for (TrackPlay& tp : m_tracks) tp.track->EndPlay(tp.data);
}

// Plays the half-open stretch from from to to, split wherever a pass ends, so each Play call
// covers one unbroken range of positions.
void CPlayState::PlayTracks(MUSIC_TIME from, MUSIC_TIME to, bool seek) {
    CPerformance* perf = m_perf.load();
    if (!perf || from >= to) return;
    // StampPMsg puts this number on the messages sent below. If the state's generation changes
    // meanwhile, SendPMsg sees the difference and drops them.
    m_playGeneration = Generation();
    PlayTimeline::Pass pass = m_timeline.PassAt(from);
    for (;;) {
        MUSIC_TIME passEnd = Saturate(std::int64_t{pass.perfStart} + (pass.posEnd - pass.posStart));
        MUSIC_TIME a = std::max(from, pass.perfStart);
        MUSIC_TIME b = std::min(to, passEnd);
        if (a < b) {
            MUSIC_TIME pa = pass.PositionOf(a);
            MUSIC_TIME pb = pass.PositionOf(b);
            DWORD flags = 0;
            // The start flag is given once in the state's life, with the first piece played.
            if (!m_started) {
                flags |= DMUS_TRACKF_START;
                m_started = true;
            } else if (a == pass.perfStart && pass.index >= 1 && pass.index <= m_timeline.repeats) {
                flags |= DMUS_TRACKF_LOOP;
            }
            // Only the first piece after a seek carries these flags; later pieces of the same
            // stretch follow on normally.
            if (seek) flags |= DMUS_TRACKF_SEEK | DMUS_TRACKF_FLUSH;
            seek = false;
            // Added to a position it gives performance time: a repeat from position 1000 that
            // starts at 1500 has offset 500.
            MUSIC_TIME offset = pass.perfStart - pass.posStart;
            for (std::size_t i = 0; i < m_tracks.size(); ++i) {
                // Read for each piece, so a changed configuration takes effect from the next piece
                // on.
                if (!(m_configs[i].load(std::memory_order_relaxed) & DMUS_TRACKCONFIG_PLAY_ENABLED))
                    continue;
                TrackPlay& tp = m_tracks[i];
                tp.track->Play(tp.data, pa, pb, offset, flags, perf, this, tp.virtualId);
            }
        }
        if (passEnd >= to) break;
        PlayTimeline::Pass next;
        if (!m_timeline.NextPass(pass, &next)) break;
        pass = next;
    }
}

HRESULT CPlayState::GetRepeats(DWORD* p) {
    if (!p) return E_POINTER;
    *p = m_values.repeats;
    return S_OK;
}

HRESULT CPlayState::GetSegment(IDirectMusicSegment** pp) {
    if (!pp) return E_POINTER;
    *pp = m_segment.Get();
    (*pp)->AddRef();
    return S_OK;
}

HRESULT CPlayState::GetStartTime(MUSIC_TIME* p) {
    if (!p) return E_POINTER;
    *p = m_timeline.start;
    return S_OK;
}

HRESULT CPlayState::GetSeek(MUSIC_TIME* p) {
    if (!p) return E_POINTER;
    // Tells how far the tracks have been played, which runs ahead of what is heard by the prepare
    // time.
    MUSIC_TIME t = std::min(playedTo.load(), End());
    PlayTimeline::Pass pass = m_timeline.PassAt(t);
    *p = std::min(pass.posEnd, pass.PositionOf(t));
    return S_OK;
}

HRESULT CPlayState::GetStartPoint(MUSIC_TIME* p) {
    if (!p) return E_POINTER;
    *p = m_timeline.startPoint;
    return S_OK;
}

// The tracks are matched by group and class, and index counts among the matches only: index 1 is
// the second match. With DMUS_SEG_ALLTRACKS every match is changed.
HRESULT CPlayState::SetTrackConfig(REFGUID trackClass, DWORD groups, DWORD index, DWORD on,
                                   DWORD off) {
    // Applies to this playing only, through the same matching as the segment's.
    std::vector<CMusicSegment::TrackSlot> slots = m_segment->Tracks();
    bool all = index == DMUS_SEG_ALLTRACKS;
    bool found = false;
    for (std::size_t i = 0; i < slots.size() && i < m_tracks.size(); ++i) {
        if (!(slots[i].groups & groups)) continue;
        if (trackClass != GUID_NULL) {
            auto* ours = dynamic_cast<CTrackBase*>(slots[i].track.Get());
            if (!ours || ours->ClassId() != trackClass) continue;
        }
        if (!all && index-- != 0) continue;
        DWORD config = m_configs[i].load(std::memory_order_relaxed);
        // A failed exchange loads the current value into config and tries again, so a concurrent
        // change is not lost. A bit in both on and off ends up cleared.
        while (!m_configs[i].compare_exchange_weak(config, (config | on) & ~off,
                                                   std::memory_order_relaxed)) {
        }
        found = true;
        if (!all) break;
    }
    return found ? S_OK : DMUS_E_TRACK_NOT_FOUND;
}

HRESULT CPlayState::GetObjectInPath(DWORD pchannel, DWORD stage, DWORD buffer, REFGUID guidObject,
                                    DWORD index, REFGUID iid, void** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    // The segment's own stages are answered here. Others go to the audio path if there is one;
    // without it only the performance itself can be found.
    switch (stage) {
        case DMUS_PATH_SEGMENT:
            if (index != 0) return DMUS_E_NOT_FOUND;
            return m_segment->QueryInterface(iid, pp);
        case DMUS_PATH_SEGMENT_TRACK: {
            ComPtr<IDirectMusicTrack> t;
            HRESULT hr =
                m_segment->GetTrack(guidObject == GUID_All_Objects ? GUID_NULL : guidObject,
                                    0xFFFFFFFF, index, t.ReleaseAndGetAddressOf());
            return FAILED(hr) ? hr : t->QueryInterface(iid, pp);
        }
        case DMUS_PATH_SEGMENT_GRAPH: {
            ComPtr<IDirectMusicGraph> g = m_segment->Graph();
            if (!g || index != 0) return DMUS_E_NOT_FOUND;
            return g->QueryInterface(iid, pp);
        }
        case DMUS_PATH_SEGMENT_TOOL:
            return QueryToolAt(m_segment->Graph().Get(), index, iid, pp);
        default:
            break;
    }
    if (m_path) return m_path->GetObjectInPath(pchannel, stage, buffer, guidObject, index, iid, pp);
    CPerformance* perf = m_perf.load();
    if (perf && stage == DMUS_PATH_PERFORMANCE && index == 0) return perf->QueryInterface(iid, pp);
    return DMUS_E_NOT_FOUND;
}

// Ties the message to this playing and points it at its first tool. The graphs are tried in order:
// segment, path, performance.
HRESULT CPlayState::StampPMsg(DMUS_PMSG* msg) {
    if (!msg) return E_POINTER;
    PMsgHeader* h = HeaderOf(msg);
    CPerformance* perf = m_perf.load();
    if (!h || !perf) return E_INVALIDARG;
    ComPtr<IDirectMusicGraph> segGraph = m_segment->Graph();
    h->chain[kStageSegment] = dynamic_cast<CToolGraph*>(segGraph.Get());
    h->chain[kStagePath] = m_path ? m_path->Graph() : nullptr;
    h->chain[kStagePerformance] = perf->PerfGraph();
    h->chainSet = true;
    // Deliver uses the path to shift the channel and choose the output, and the state for its cut
    // time.
    h->path = m_path;
    h->stateId = m_id;
    h->state = this;
    h->generation = m_playGeneration;
    // The message owns references to its old tool and graph; they must go before the pointers are
    // cleared.
    if (msg->pTool) msg->pTool->Release();
    if (msg->pGraph) msg->pGraph->Release();
    msg->pTool = nullptr;
    msg->pGraph = nullptr;
    for (auto& g : h->chain) {
        if (!g) continue;
        // A graph without a tool for this message is passed over, so the first one with a match
        // does the stamping.
        if (g->NextTool(nullptr, *msg)) return g->StampPMsg(msg);
    }
    // The message leaves with no tool and no graph. As chainSet is now true, SendPMsg does not
    // stamp it again if a performance graph is in the chain, and Route takes it to the output.
    return DMUS_S_LAST_TOOL;
}

// Works on the segment's graph, the same one StampPMsg reads, so the change is not limited to this
// playing.
HRESULT CPlayState::InsertTool(IDirectMusicTool* tool, DWORD* pchannels, DWORD count, LONG index) {
    ComPtr<IDirectMusicGraph> g = m_segment->Graph();
    if (!g) return DMUS_E_NOT_FOUND;
    return g->InsertTool(tool, pchannels, count, index);
}

HRESULT CPlayState::GetTool(DWORD index, IDirectMusicTool** pp) {
    ComPtr<IDirectMusicGraph> g = m_segment->Graph();
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!g) return DMUS_E_NOT_FOUND;
    return g->GetTool(index, pp);
}

HRESULT CPlayState::RemoveTool(IDirectMusicTool* tool) {
    ComPtr<IDirectMusicGraph> g = m_segment->Graph();
    if (!g) return DMUS_E_NOT_FOUND;
    return g->RemoveTool(tool);
}

}  // namespace music

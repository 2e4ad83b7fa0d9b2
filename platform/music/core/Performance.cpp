#include "platform/music/core/Performance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/Segment.h"

namespace music {
namespace {

constexpr REFERENCE_TIME kImmediately = std::numeric_limits<REFERENCE_TIME>::min();
constexpr REFERENCE_TIME kCurveStep = 5 * 10000;  // finest spacing of curve values
constexpr std::uint32_t kMaxToolCalls = 256;      // per message

template <class I>
ComPtr<I> Query(IUnknown* p) {
    ComPtr<I> out;
    if (p) p->QueryInterface(uuidof<I>(), out.ReleaseAndGetVoidAddress());
    return out;
}

CMusicSegment* AsSegment(IUnknown* p, ComPtr<IDirectMusicSegment>* keep) {
    *keep = Query<IDirectMusicSegment>(p);
    return dynamic_cast<CMusicSegment*>(keep->Get());
}

CPlayState* AsState(IUnknown* p, ComPtr<IDirectMusicSegmentState>* keep) {
    *keep = Query<IDirectMusicSegmentState>(p);
    return dynamic_cast<CPlayState*>(keep->Get());
}

double CurveShape(BYTE shape, double f) {
    switch (shape) {
        case DMUS_CURVES_EXP:
            return f * f;
        case DMUS_CURVES_LOG:
            return std::sqrt(f);
        case DMUS_CURVES_SINE:
            return (1.0 - std::cos(f * 3.14159265358979323846)) / 2.0;
        default:
            return f;
    }
}

thread_local const CPerformance* t_workOf = nullptr;

}  // namespace

CPerformance::CPerformance() : m_graph(com::MakeCom<CToolGraph>(CToolGraph::Role::Performance)) {}

CPerformance::~CPerformance() {
    CloseDown();
}

HRESULT CPerformance::QueryExtraInterface(REFIID riid, void** ppv) {
    if (riid == IID_CPerformanceImpl) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// --- set-up ----------------------------------------------------------------------------

HRESULT CPerformance::StartEngine() {
    std::lock_guard g(m_lock);
    if (m_timer) return DMUS_E_ALREADY_INITED;
    m_rtStart = os::ClockNow();
    m_tempo.Reset(m_rtStart);
    m_tempoKnownTo = 0;
    m_timer = os::StartSchedule(
        m_rtStart, [this](os::TimerId, os::ClockTicks) { return RunWork(os::ClockNow()); });
    return m_timer ? S_OK : E_FAIL;
}

void CPerformance::StopEngine() {
    os::TimerId id;
    {
        std::lock_guard g(m_lock);
        id = m_timer;
        m_timer = 0;
    }
    if (id) os::StopTimer(id);
}

HRESULT CPerformance::Init(IDirectMusic** ppDirectMusic, IDirectSound*, void*) {
    HRESULT hr = StartEngine();
    if (FAILED(hr)) return hr;
    return InitPerformanceAudio(*this, ppDirectMusic, nullptr, nullptr);
}

HRESULT CPerformance::InitAudio(IDirectMusic** ppDirectMusic, IDirectSound** ppDirectSound, void*,
                                DWORD defaultPathType, DWORD pchannelCount, DWORD,
                                DMUS_AUDIOPARAMS* params) {
    HRESULT hr = StartEngine();
    if (FAILED(hr)) return hr;
    hr = InitPerformanceAudio(*this, ppDirectMusic, ppDirectSound, params);
    if (FAILED(hr)) {
        CloseDown();
        return hr;
    }
    if (defaultPathType != 0) {
        ComPtr<IDirectMusicAudioPath> path;
        hr = CreateStandardAudioPath(defaultPathType, pchannelCount, TRUE,
                                     path.ReleaseAndGetAddressOf());
        if (FAILED(hr)) {
            CloseDown();
            return hr;
        }
        SetDefaultAudioPath(path.Get());
    }
    return S_OK;
}

HRESULT CPerformance::CloseDown() {
    StopEngine();
    std::vector<ComPtr<CPlayState>> states;
    std::vector<Entry> heap;
    std::vector<CAudioPath*> paths;
    ComPtr<CAudioPath> defaultPath;
    ComPtr<IMusicOutput> output;
    ComPtr<CPlayState> lastPrimary;
    std::vector<Voice> voices;
    {
        std::lock_guard g(m_lock);
        states.swap(m_states);
        heap.swap(m_heap);
        heap.insert(heap.end(), m_dropped.begin(), m_dropped.end());
        m_dropped.clear();
        paths.swap(m_paths);
        defaultPath = std::move(m_defaultPath);
        output = std::move(m_output);
        lastPrimary = std::move(m_lastPrimary);
        voices.swap(m_voices);
        m_observer = nullptr;
    }
    for (CAudioPath* p : paths) p->DetachPerformance();
    for (Entry& e : heap) ReleaseEntry(e);
    for (auto& s : states) {
        s->EndTracks();
        s->DetachPerformance();
    }
    if (lastPrimary) lastPrimary->DetachPerformance();
    ClosePerformanceAudio(*this);
    return S_OK;
}

// --- clock ----------------------------------------------------------------------------

REFERENCE_TIME CPerformance::QueryWriteLatency() {
    std::vector<ComPtr<IMusicOutput>> outputs;
    {
        std::lock_guard g(m_lock);
        if (m_output) outputs.push_back(m_output);
        for (CAudioPath* p : m_paths)
            if (auto o = p->Output()) outputs.push_back(o);
    }
    REFERENCE_TIME latency = outputs.empty() ? kDefaultWriteLatency : 0;
    for (auto& o : outputs) latency = std::max(latency, o->WriteLatency());
    m_writeLatency.store(latency);
    return latency;
}

REFERENCE_TIME CPerformance::LatencyLocked(REFERENCE_TIME now) const {
    return now + m_writeLatency.load();
}

REFERENCE_TIME CPerformance::QueueOffsetLocked() const {
    return m_writeLatency.load() + REFERENCE_TIME{m_bumperMs} * 10000;
}

REFERENCE_TIME CPerformance::QueueLocked(REFERENCE_TIME now) const {
    return now + QueueOffsetLocked();
}

HRESULT CPerformance::GetTime(REFERENCE_TIME* prtNow, MUSIC_TIME* pmtNow) {
    REFERENCE_TIME now = os::ClockNow();
    if (prtNow) *prtNow = now;
    if (pmtNow) {
        std::lock_guard g(m_lock);
        *pmtNow = ToMusicLocked(now);
    }
    return S_OK;
}

HRESULT CPerformance::GetLatencyTime(REFERENCE_TIME* p) {
    if (!p) return E_POINTER;
    QueryWriteLatency();
    std::lock_guard g(m_lock);
    *p = LatencyLocked(os::ClockNow());
    return S_OK;
}

HRESULT CPerformance::GetQueueTime(REFERENCE_TIME* p) {
    if (!p) return E_POINTER;
    QueryWriteLatency();
    std::lock_guard g(m_lock);
    *p = QueueLocked(os::ClockNow());
    return S_OK;
}

HRESULT CPerformance::MusicToReferenceTime(MUSIC_TIME mt, REFERENCE_TIME* prt) {
    if (!prt) return E_POINTER;
    std::lock_guard g(m_lock);
    *prt = ToRefLocked(mt);
    return S_OK;
}

HRESULT CPerformance::ReferenceToMusicTime(REFERENCE_TIME rt, MUSIC_TIME* pmt) {
    if (!pmt) return E_POINTER;
    std::lock_guard g(m_lock);
    *pmt = ToMusicLocked(rt);
    return S_OK;
}

HRESULT CPerformance::SetPrepareTime(DWORD ms) {
    std::lock_guard g(m_lock);
    m_prepareMs = ms;
    return S_OK;
}

HRESULT CPerformance::GetPrepareTime(DWORD* p) {
    if (!p) return E_POINTER;
    std::lock_guard g(m_lock);
    *p = m_prepareMs;
    return S_OK;
}

HRESULT CPerformance::SetBumperLength(DWORD ms) {
    std::lock_guard g(m_lock);
    m_bumperMs = ms;
    return S_OK;
}

HRESULT CPerformance::GetBumperLength(DWORD* p) {
    if (!p) return E_POINTER;
    std::lock_guard g(m_lock);
    *p = m_bumperMs;
    return S_OK;
}

REFERENCE_TIME CPerformance::StartTime() const {
    std::lock_guard g(m_lock);
    return m_rtStart;
}

bool CPerformance::OnEngineThread() const {
    return t_workOf == this;
}

// --- messages ----------------------------------------------------------------------------

bool CPerformance::Owns(DMUS_PMSG* msg) const {
    PMsgHeader* h = HeaderOf(msg);
    return h && h->perf == this;
}

HRESULT CPerformance::AllocPMsg(ULONG cb, DMUS_PMSG** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (cb == 0) return E_INVALIDARG;
    *pp = AllocMessage(this, cb);
    return *pp ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPerformance::FreePMsg(DMUS_PMSG* msg) {
    if (!msg) return E_POINTER;
    PMsgHeader* h = HeaderOf(msg);
    if (!h || h->perf != this) return E_INVALIDARG;
    if (h->sent) return DMUS_E_CANNOT_FREE;
    FreeMessage(msg);
    return S_OK;
}

HRESULT CPerformance::ClonePMsg(DMUS_PMSG* src, DMUS_PMSG** pp) {
    if (!src || !pp) return E_POINTER;
    *pp = nullptr;
    if (!Owns(src)) return E_INVALIDARG;
    *pp = CloneMessage(src);
    if (!*pp) return E_OUTOFMEMORY;
    HeaderOf(*pp)->sent = false;
    return S_OK;
}

HRESULT CPerformance::SendPMsg(DMUS_PMSG* msg) {
    if (!msg) return E_POINTER;
    PMsgHeader* h = HeaderOf(msg);
    if (!h || h->perf != this) return E_INVALIDARG;
    if (h->sent) return DMUS_E_ALREADY_SENT;
    // A state stopped or invalidated while its tracks were playing: what lies
    // past its end, or belongs to the playing thrown away, goes.
    const bool first = !h->routed;
    h->routed = true;
    if (first && h->state &&
        (h->generation != h->state->Generation() ||
         ((msg->dwFlags & DMUS_PMSGF_MUSICTIME) && msg->mtTime >= h->state->End()))) {
        FreeMessage(msg);
        return S_OK;
    }
    // Not stamped at all: the performance's own tools see it.
    if (!msg->pTool && !msg->pGraph) m_graph->StampPMsg(msg);
    std::unique_lock g(m_lock);
    if (!m_timer) {
        g.unlock();  // the message's references may be last ones
        FreeMessage(msg);
        return DMUS_E_NOT_INIT;
    }
    if ((msg->dwFlags & DMUS_PMSGF_MUSICTIME) && !(msg->dwFlags & DMUS_PMSGF_REFTIME)) {
        msg->rtTime = ToRefLocked(msg->mtTime);
        msg->dwFlags |= DMUS_PMSGF_REFTIME;
    } else if (!(msg->dwFlags & DMUS_PMSGF_MUSICTIME)) {
        msg->mtTime = ToMusicLocked(msg->rtTime);
        msg->dwFlags |= DMUS_PMSGF_REFTIME;
    }
    h->sent = true;
    Entry e{};
    e.due = kImmediately;
    e.kind = EntryKind::Route;
    e.msg = msg;
    PushLocked(e);
    return S_OK;
}

void CPerformance::PushLocked(Entry e) {
    e.seq = ++m_seq;
    m_heap.push_back(e);
    std::push_heap(m_heap.begin(), m_heap.end(), Later{});
}

void CPerformance::DropLocked(Entry& e) {
    m_dropped.push_back(e);
    e.msg = nullptr;
    e.output = nullptr;
}

void CPerformance::FreeDropped() {
    std::vector<Entry> dropped;
    {
        std::lock_guard g(m_lock);
        dropped.swap(m_dropped);
    }
    for (Entry& e : dropped) ReleaseEntry(e);
}

void CPerformance::ReleaseEntry(Entry& e) {
    if (e.msg) FreeMessage(e.msg);
    e.msg = nullptr;
    if (e.output) e.output->Release();
    e.output = nullptr;
}

// --- the work ---------------------------------------------------------------------------

os::ClockTicks CPerformance::RunWork(os::ClockTicks now) {
    t_workOf = this;
    QueryWriteLatency();
    std::vector<Play>& plays = m_runPlays;
    {
        std::lock_guard g(m_lock);
        m_runLatencyTime = LatencyLocked(now);
        REFERENCE_TIME horizon = QueueLocked(now) + REFERENCE_TIME{m_prepareMs} * 10000;
        MUSIC_TIME mtHorizon = ToMusicLocked(horizon) + 1;
        ExtendTempoMapLocked(mtHorizon);
        for (auto& s : m_states) {
            MUSIC_TIME to = std::min(mtHorizon, s->End());
            if (to > s->playedTo) {
                plays.push_back({s, s->playedTo, to, s->seekPending});
                s->playedTo = to;
                s->seekPending = false;
            }
        }
    }
    for (Play& p : plays) p.state->PlayTracks(p.from, p.to, p.seek);
    for (;;) {
        Entry e;
        {
            std::lock_guard g(m_lock);
            if (m_heap.empty() || m_heap.front().due > now) break;
            std::pop_heap(m_heap.begin(), m_heap.end(), Later{});
            e = m_heap.back();
            m_heap.pop_back();
        }
        switch (e.kind) {
            case EntryKind::Route:
                Route(e.msg, now);
                break;
            case EntryKind::Tool:
                CallTool(e.msg, now);
                break;
            case EntryKind::Output:
                Deliver(e.msg, now);
                break;
            default:
                FireEvent(e);
                ReleaseEntry(e);
                break;
        }
    }
    std::vector<ComPtr<CPlayState>>& ended = m_runEnded;
    std::vector<Voice>& expiredVoices = m_runExpired;
    os::ClockTicks next;
    {
        std::lock_guard g(m_lock);
        MUSIC_TIME mtNow = m_tempo.ToMusic(now);
        for (auto it = m_states.begin(); it != m_states.end();) {
            CPlayState* s = it->Get();
            if (s->End() <= mtNow && s->playedTo >= s->End()) {
                ended.push_back(*it);
                it = m_states.erase(it);
            } else {
                ++it;
            }
        }
        // Released after the lock: a voice may hold the last reference to its segment.
        for (auto it = m_voices.begin(); it != m_voices.end();) {
            if (it->end < now) {
                expiredVoices.push_back(std::move(*it));
                it = m_voices.erase(it);
            } else {
                ++it;
            }
        }
        next = now + kWorkPeriod;
        if (!m_heap.empty()) next = std::min(next, std::max(m_heap.front().due, now + 1));
        if (!m_timer) next = os::kNoMoreRuns;
    }
    for (auto& s : ended) s->EndTracks();
    t_workOf = nullptr;
    expiredVoices.clear();
    ended.clear();
    plays.clear();
    return next;
}

void CPerformance::Route(DMUS_PMSG* msg, os::ClockTicks now) {
    for (int guard = 0; guard < 64; ++guard) {
        if (!msg->pTool) {
            REFERENCE_TIME due;
            {
                std::lock_guard g(m_lock);
                due = msg->rtTime - QueueOffsetLocked();
                if (due > now) {
                    Entry e{};
                    e.due = due;
                    e.kind = EntryKind::Output;
                    e.msg = msg;
                    e.stateId = HeaderOf(msg)->stateId;
                    PushLocked(e);
                    return;
                }
            }
            Deliver(msg, now);
            return;
        }
        auto* graph = dynamic_cast<CToolGraph*>(msg->pGraph);
        DWORD delivery = DMUS_PMSGF_TOOL_IMMEDIATE;
        if (graph && !graph->EngineAccepts(msg->pTool, *msg, &delivery)) {
            // Stamped before the tool's types were known: move on past it.
            graph->StampPMsg(msg);
            continue;
        }
        msg->dwFlags = (msg->dwFlags & ~(DMUS_PMSGF_TOOL_IMMEDIATE | DMUS_PMSGF_TOOL_QUEUE |
                                         DMUS_PMSGF_TOOL_ATTIME)) |
                       delivery;
        if (delivery != DMUS_PMSGF_TOOL_IMMEDIATE) {
            std::lock_guard g(m_lock);
            REFERENCE_TIME due =
                delivery == DMUS_PMSGF_TOOL_QUEUE ? msg->rtTime - QueueOffsetLocked() : msg->rtTime;
            if (due > now) {
                Entry e{};
                e.due = due;
                e.kind = EntryKind::Tool;
                e.msg = msg;
                e.delivery = delivery;
                e.stateId = HeaderOf(msg)->stateId;
                PushLocked(e);
                return;
            }
        }
        CallTool(msg, now);
        return;
    }
    FreeMessage(msg);  // a chain that never ends
}

void CPerformance::CallTool(DMUS_PMSG* msg, os::ClockTicks now) {
    ComPtr<IDirectMusicTool> tool(msg->pTool);
    ComPtr<IDirectMusicGraph> graph(msg->pGraph);
    PMsgHeader* h = HeaderOf(msg);
    if (++h->hops > kMaxToolCalls) {
        FreeMessage(msg);
        return;
    }
    h->sent = false;  // the tool holds it now
    HRESULT hr = tool->ProcessPMsg(this, msg);
    if (hr == DMUS_S_REQUEUE) {
        h->sent = true;
        if (msg->pTool == tool.Get() && msg->pGraph == graph.Get() && graph) graph->StampPMsg(msg);
        Route(msg, now);
    } else if (hr == DMUS_S_FREE || FAILED(hr)) {
        FreeMessage(msg);
    }
    // Any other success: the tool kept the message (sent or freed it itself).
}

void CPerformance::Deliver(DMUS_PMSG* msg, os::ClockTicks now) {
    PMsgHeader* h = HeaderOf(msg);
    IMessageObserver* observer;
    REFERENCE_TIME rtStart, latencyTime, queueOffset;
    ComPtr<IMusicOutput> output;
    bool active = true;
    DWORD perfChannel = msg->dwPChannel;
    {
        std::lock_guard g(m_lock);
        observer = m_observer;
        rtStart = m_rtStart;
        latencyTime = LatencyLocked(now);
        queueOffset = QueueOffsetLocked();
        CAudioPath* path = h->path.Get();
        if (path) {
            perfChannel = path->FirstPerfChannel() + msg->dwPChannel;
        } else {
            for (CAudioPath* p : m_paths)
                if (p->OwnsPerfChannel(perfChannel)) path = p;
        }
        if (path) {
            active = path->IsActive();
            output = path->Output();
        }
        if (!output) output = m_output;
    }
    if (observer) {
        std::lock_guard g(m_observerLock);
        if (m_observer == observer) observer->OnMessageOut(*msg, rtStart);
    }
    if (!active || !output) {
        FreeMessage(msg);
        return;
    }
    REFERENCE_TIME rt = std::max(msg->rtTime, latencyTime);
    // The end of something that lasts mtDuration from the message's time.
    auto endOf = [&](MUSIC_TIME duration) {
        std::lock_guard g(m_lock);
        REFERENCE_TIME a = ToRefLocked(msg->mtTime);
        REFERENCE_TIME b = ToRefLocked(msg->mtTime + duration);
        return msg->rtTime + (b - a);
    };
    switch (msg->dwType) {
        case DMUS_PMSGT_NOTE: {
            auto* n = static_cast<DMUS_NOTE_PMSG*>(msg);
            if (n->bVelocity == 0) break;
            output->NoteOn(rt, perfChannel, n->bMidiValue, n->bVelocity);
            Entry off{};
            off.kind = EntryKind::NoteOff;
            off.rt = std::max(endOf(n->mtDuration), rt);
            off.notBefore = rt;
            off.mt = n->mtTime + n->mtDuration;
            off.musicTimed =
                (msg->dwFlags & DMUS_PMSGF_MUSICTIME) && !(msg->dwFlags & DMUS_PMSGF_LOCKTOREFTIME);
            off.stateId = h->stateId;
            off.pchannel = perfChannel;
            off.note = n->bMidiValue;
            off.output = output.Get();
            off.output->AddRef();
            std::lock_guard g(m_lock);
            off.due = off.rt - queueOffset;
            PushLocked(off);
            break;
        }
        case DMUS_PMSGT_MIDI: {
            auto* m = static_cast<DMUS_MIDI_PMSG*>(msg);
            output->MidiShort(rt, perfChannel, m->bStatus, m->bByte1, m->bByte2);
            break;
        }
        case DMUS_PMSGT_PATCH: {
            auto* p = static_cast<DMUS_PATCH_PMSG*>(msg);
            output->Patch(rt, perfChannel, p->byInstrument, p->byMSB, p->byLSB);
            break;
        }
        case DMUS_PMSGT_CURVE: {
            auto* c = static_cast<DMUS_CURVE_PMSG*>(msg);
            const REFERENCE_TIME durationEnd = endOf(c->mtDuration);
            REFERENCE_TIME end = std::max(durationEnd, rt);
            int span = std::abs(c->nEndValue - c->nStartValue);
            std::int64_t steps = 1;
            if (c->bCurveShape != DMUS_CURVES_INSTANT && span > 0)
                steps = std::clamp<std::int64_t>((end - rt) / kCurveStep, 1, span);
            std::vector<Entry> values;
            for (std::int64_t i = (steps == 1 && c->bCurveShape == DMUS_CURVES_INSTANT) ? 1 : 0;
                 i <= steps; ++i) {
                double f = static_cast<double>(i) / static_cast<double>(steps);
                Entry e{};
                e.kind = EntryKind::CurveStep;
                e.rt = rt + (end - rt) * i / steps;
                e.value = static_cast<LONG>(
                    std::lround(c->nStartValue +
                                (c->nEndValue - c->nStartValue) * CurveShape(c->bCurveShape, f)));
                values.push_back(e);
            }
            if (c->bFlags & DMUS_CURVE_RESET) {
                Entry e{};
                e.kind = EntryKind::CurveStep;
                e.rt = end + (endOf(c->mtDuration + c->mtResetDuration) - durationEnd);
                e.value = c->nResetValue;
                values.push_back(e);
            }
            std::lock_guard g(m_lock);
            for (Entry& e : values) {
                e.stateId = h->stateId;
                e.pchannel = perfChannel;
                e.curveType = c->bType;
                e.ccData = c->bCCData;
                e.voiceId = c->wParamType;
                e.output = output.Get();
                e.output->AddRef();
                e.due = e.rt - queueOffset;
                PushLocked(e);
            }
            break;
        }
        case DMUS_PMSGT_WAVE: {
            auto* w = static_cast<DMUS_WAVE_PMSG*>(msg);
            if (w->bFlags & DMUS_WAVEF_OFF) {
                output->WaveStop(rt, w->dwVoiceID);
                break;
            }
            DWORD voice;
            {
                std::lock_guard g(m_lock);
                voice = w->dwVoiceID ? w->dwVoiceID : ++m_nextVoiceId;
                m_voices.push_back({h->stateId, voice, rt, rt + w->rtDuration, output,
                                    h->state ? h->state->Segment() : nullptr});
            }
            output->WaveStart(rt, perfChannel, voice, w->punkUser, w->rtStartOffset, w->rtDuration,
                              w->lVolume, w->lPitch);
            break;
        }
        default:
            break;
    }
    FreeMessage(msg);
}

void CPerformance::FireEvent(Entry& e) {
    if (!e.output) return;
    REFERENCE_TIME rt = std::max(e.rt, m_runLatencyTime);
    switch (e.kind) {
        case EntryKind::NoteOff:
            e.output->NoteOff(rt, e.pchannel, e.note);
            break;
        case EntryKind::CurveStep:
            e.output->CurveValue(rt, e.pchannel, e.curveType, e.ccData,
                                 static_cast<WORD>(e.voiceId), e.value);
            break;
        case EntryKind::WaveStop:
            e.output->WaveStop(rt, e.voiceId);
            break;
        default:
            break;
    }
}

// --- tempo ------------------------------------------------------------------------------

REFERENCE_TIME CPerformance::ToRefLocked(MUSIC_TIME mt) {
    ExtendTempoMapLocked(mt + 1);
    return m_tempo.ToReference(mt);
}

MUSIC_TIME CPerformance::ToMusicLocked(REFERENCE_TIME rt) {
    MUSIC_TIME mt = m_tempo.ToMusic(rt);
    for (int i = 0; i < 16 && mt >= m_tempoKnownTo; ++i) {
        ExtendTempoMapLocked(mt + 1);
        mt = m_tempo.ToMusic(rt);
    }
    return mt;
}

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
    for (auto& s : m_states) {
        if (!s->GovernsTempo() || !s->TempoEnabled()) continue;
        auto tracks = s->Segment()->TempoTracks(false);
        if (tracks.empty()) continue;
        std::vector<CTempoTrack::Event> events = tracks.front()->Events();
        if (events.empty()) continue;
        const PlayTimeline& tl = s->Timeline();
        MUSIC_TIME lo = std::max(from, tl.start), hi = std::min(upTo, s->End());
        if (lo >= hi) continue;
        int rank = s->IsControl() ? 2 : 1;
        if (rank == 2) controlCover.push_back({tl.start, s->End()});
        PlayTimeline::Pass pass = tl.PassAt(lo);
        int passes = 0;
        for (;;) {
            MUSIC_TIME passEnd = pass.perfStart + (pass.posEnd - pass.posStart);
            MUSIC_TIME offset = pass.perfStart - pass.posStart;
            // Events are in time order: those after the pass's first position.
            auto after = std::upper_bound(
                events.begin(), events.end(), pass.posStart,
                [](MUSIC_TIME v, const CTempoTrack::Event& e) { return v < e.mt; });
            // On entering a stretch, the tempo in force at its first position.
            if (pass.perfStart >= lo && pass.perfStart < hi && after != events.begin())
                changes.push_back({pass.perfStart, rank, std::prev(after)->bpm});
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
    if (firstChange < upTo) RetimeLocked(firstChange);
}

void CPerformance::TempoChangedLocked(MUSIC_TIME from) {
    m_tempo.TruncateFrom(from);
    MUSIC_TIME knownTo = m_tempoKnownTo;
    m_tempoKnownTo = std::min(m_tempoKnownTo, from);
    ExtendTempoMapLocked(std::max(knownTo, from + 1));
    RetimeLocked(from);
}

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
            e.rt = std::max(m_tempo.ToReference(e.mt), e.notBefore);
            e.due = e.rt - queueOffset;
        }
    }
    std::make_heap(m_heap.begin(), m_heap.end(), Later{});
}

// --- segments ----------------------------------------------------------------------------

MUSIC_TIME CPerformance::AlignLocked(MUSIC_TIME t, DWORD flags) const {
    if (!(flags & (DMUS_SEGF_MEASURE | DMUS_SEGF_BEAT | DMUS_SEGF_GRID))) return t;
    DMUS_TIMESIGNATURE sig{};
    if (!TimeSigLocked(t, &sig, nullptr)) return t;
    MUSIC_TIME beat = DMUS_PPQ * 4 / std::max<BYTE>(sig.bBeat, 1);
    MUSIC_TIME q = beat;
    if (flags & DMUS_SEGF_MEASURE)
        q = beat * std::max<BYTE>(sig.bBeatsPerMeasure, 1);
    else if (flags & DMUS_SEGF_GRID)
        q = std::max<MUSIC_TIME>(beat / std::max<WORD>(sig.wGridsPerBeat, 1), 1);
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
        MUSIC_TIME earliest = ToMusicLocked(earliestRt);
        if (i64Start == 0) {
            start = earliest;
            if ((flags & DMUS_SEGF_QUEUE) && !secondary)
                for (auto& s : m_states)
                    if (s->IsPrimary()) start = std::max(start, s->End());
        } else if (flags & DMUS_SEGF_REFTIME) {
            if (i64Start < earliestRt) return DMUS_E_TIME_PAST;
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
    {
        std::lock_guard g(m_lock);
        if (!m_timer) return DMUS_E_NOT_INIT;
        if (pFrom) {
            ComPtr<IDirectMusicSegmentState> fromKeep;
            ComPtr<IDirectMusicSegment> fromSegKeep;
            if (CPlayState* from = AsState(pFrom, &fromKeep)) {
                StopStateLocked(from, start, cut, false);
            } else if (CMusicSegment* fromSeg = AsSegment(pFrom, &fromSegKeep)) {
                for (auto& s : m_states)
                    if (s->Segment() == fromSeg) StopStateLocked(s.Get(), start, cut, false);
            }
        }
        if (!secondary) {
            for (auto& s : m_states)
                if (s->IsPrimary() && s->End() > start) StopStateLocked(s.Get(), start, cut, false);
            if (cut) InvalidateLocked(start, state.Get());
            m_lastPrimary = state;
        }
        m_states.push_back(state);
        if (state->GovernsTempo()) TempoChangedLocked(start);
    }
    FreeDropped();
    if (ppState) *ppState = state.Detach();
    return S_OK;
}

void CPerformance::CutVoiceLocked(Voice& v, REFERENCE_TIME rtCut) {
    if (v.end <= rtCut) return;
    Entry e{};
    e.kind = EntryKind::WaveStop;
    e.rt = std::max(rtCut, v.start);  // never before the voice begins
    e.due = e.rt - QueueOffsetLocked();
    e.stateId = v.stateId;
    e.voiceId = v.voiceId;
    e.output = v.output.Get();
    e.output->AddRef();
    v.end = e.rt;
    e.seq = ++m_seq;
    m_heap.push_back(e);  // the caller restores the heap order
}

void CPerformance::CutVoicesLocked(std::uint64_t stateId, REFERENCE_TIME rtCut) {
    for (Voice& v : m_voices)
        if (v.stateId == stateId) CutVoiceLocked(v, rtCut);
}

template <class Keep>
void CPerformance::FilterQueueLocked(Keep keep) {
    std::vector<Entry> kept;
    kept.reserve(m_heap.size());
    for (Entry& e : m_heap) {
        if (keep(e))
            kept.push_back(e);
        else
            DropLocked(e);
    }
    m_heap.swap(kept);
}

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
            CutVoicesLocked(s->Id(), std::max(ToRefLocked(at), LatencyLocked(os::ClockNow())));
            std::make_heap(m_heap.begin(), m_heap.end(), Later{});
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
    FilterQueueLocked([&](Entry& e) {
        if (e.stateId != id) return true;
        if (e.msg) return e.msg->mtTime < at;
        if (e.kind == EntryKind::CurveStep) return e.rt <= rtCut;
        if (cut && e.kind == EntryKind::NoteOff && e.rt > rtCut) PullNoteOff(e, rtCut, queueOffset);
        return true;
    });
    if (cut) CutVoicesLocked(id, rtCut);
    std::make_heap(m_heap.begin(), m_heap.end(), Later{});
    // Tempo changes it would have made later are no longer the music's; the
    // tempo in force where it stopped goes on.
    if (s->GovernsTempo() && s->TempoEnabled() && s->End() < oldEnd && s->End() < m_tempoKnownTo)
        TempoChangedLocked(s->End());
}

void CPerformance::InvalidateLocked(MUSIC_TIME from, CPlayState* except) {
    REFERENCE_TIME queueOffset = QueueOffsetLocked();
    REFERENCE_TIME rtFrom = std::max(ToRefLocked(from), LatencyLocked(os::ClockNow()));
    std::vector<std::uint64_t> ids;
    for (auto& s : m_states) {
        if (s.Get() == except || s->End() <= from || s->playedTo <= from) continue;
        ids.push_back(s->Id());
        s->NewGeneration();
        s->playedTo = std::max(from, s->Timeline().start);
        s->seekPending = true;
    }
    FilterQueueLocked([&](Entry& e) {
        bool ours = e.stateId != 0 && std::find(ids.begin(), ids.end(), e.stateId) != ids.end();
        if (ours && e.msg && e.msg->mtTime >= from) return false;
        if (e.stateId != 0 && e.kind == EntryKind::NoteOff && e.rt > rtFrom)
            PullNoteOff(e, rtFrom, queueOffset);
        return true;
    });
    std::make_heap(m_heap.begin(), m_heap.end(), Later{});
}

HRESULT CPerformance::Invalidate(MUSIC_TIME mt, DWORD) {
    {
        std::lock_guard g(m_lock);
        if (!m_timer) return DMUS_E_NOT_INIT;
        MUSIC_TIME earliest = ToMusicLocked(QueueLocked(os::ClockNow()));
        InvalidateLocked(std::max(mt, earliest), nullptr);
    }
    FreeDropped();
    return S_OK;
}

HRESULT CPerformance::Stop(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pState,
                           MUSIC_TIME mt, DWORD flags) {
    HRESULT hr = StopLocked(pSegment, pState, mt, flags);
    FreeDropped();
    return hr;
}

HRESULT CPerformance::StopLocked(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pState,
                                 MUSIC_TIME mt, DWORD flags) {
    std::lock_guard g(m_lock);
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
    bool any = false;
    for (Voice& v : m_voices) {
        if (!v.segment || (seg && v.segment.Get() != seg)) continue;
        if (std::any_of(m_states.begin(), m_states.end(),
                        [&](const ComPtr<CPlayState>& s) { return s->Id() == v.stateId; }))
            continue;
        CutVoiceLocked(v, rtCut);
        any = true;
    }
    if (any) std::make_heap(m_heap.begin(), m_heap.end(), Later{});
    return S_OK;
}

HRESULT CPerformance::StopEx(IUnknown* pObject, LONGLONG i64Time, DWORD flags) {
    MUSIC_TIME mt = 0;
    if (i64Time != 0) {
        if (flags & DMUS_SEGF_REFTIME) {
            std::lock_guard g(m_lock);
            mt = ToMusicLocked(i64Time);
        } else {
            mt = static_cast<MUSIC_TIME>(
                std::clamp<LONGLONG>(i64Time, 0, std::numeric_limits<MUSIC_TIME>::max() / 2));
        }
    }
    flags &= ~DMUS_SEGF_REFTIME;
    if (!pObject) return Stop(nullptr, nullptr, mt, flags);
    ComPtr<IDirectMusicSegmentState> stateKeep;
    if (CPlayState* s = AsState(pObject, &stateKeep)) return Stop(nullptr, s, mt, flags);
    ComPtr<IDirectMusicSegment> segKeep;
    if (CMusicSegment* seg = AsSegment(pObject, &segKeep)) return Stop(seg, nullptr, mt, flags);
    auto pathI = Query<IDirectMusicAudioPath>(pObject);
    if (auto* path = dynamic_cast<CAudioPath*>(pathI.Get())) {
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
    for (auto& s : m_states)
        if (s->IsPrimary() && s->Timeline().start <= mt && mt < s->End()) found = s.Get();
    if (!found) return DMUS_E_NOT_FOUND;
    *pp = found;
    found->AddRef();
    return S_OK;
}

// --- parameters ---------------------------------------------------------------------------

CPlayState* CPerformance::GoverningLocked(MUSIC_TIME t) const {
    CPlayState* primary = nullptr;
    for (auto it = m_states.rbegin(); it != m_states.rend(); ++it) {
        CPlayState* s = it->Get();
        if (s->Timeline().start > t || t >= s->End()) continue;
        if (s->IsControl()) return s;
        if (s->IsPrimary() && !primary) primary = s;
    }
    return primary;
}

bool CPerformance::TimeSigLocked(MUSIC_TIME t, DMUS_TIMESIGNATURE* sig, MUSIC_TIME* next) const {
    // Controlling segments first, newest first, then the primary; once the
    // primary has ended its last signature goes on.
    std::vector<CPlayState*> candidates;
    for (auto it = m_states.rbegin(); it != m_states.rend(); ++it)
        if ((*it)->IsControl() && (*it)->Timeline().start <= t && t < (*it)->End())
            candidates.push_back(it->Get());
    CPlayState* primary = nullptr;
    for (auto it = m_states.rbegin(); it != m_states.rend() && !primary; ++it)
        if ((*it)->IsPrimary() && (*it)->Timeline().start <= t &&
            (*it)->End() > (*it)->Timeline().start)
            primary = it->Get();
    if (!primary && m_lastPrimary && m_lastPrimary->Timeline().start <= t &&
        m_lastPrimary->End() > m_lastPrimary->Timeline().start)
        primary = m_lastPrimary.Get();
    if (primary) candidates.push_back(primary);
    for (CPlayState* s : candidates) {
        MUSIC_TIME q = std::min(t, s->End() - 1);
        PlayTimeline::Pass pass = s->Timeline().PassAt(q);
        MUSIC_TIME pos = pass.PositionOf(q);
        MUSIC_TIME n = 0;
        DMUS_TIMESIGNATURE found{};
        if (s->Segment()->GetParam(GUID_TimeSignature, 0xFFFFFFFF, 0, pos, &n, &found) == S_OK) {
            *sig = found;
            sig->mtTime = found.mtTime - (t - q);
            if (next) *next = (q == t && n > 0 && pos + n < pass.posEnd) ? n : 0;
            return true;
        }
    }
    *sig = DMUS_TIMESIGNATURE{-t, 4, 4, 4};
    if (next) *next = 0;
    return true;
}

HRESULT CPerformance::GetParam(REFGUID type, DWORD groups, DWORD index, MUSIC_TIME t,
                               MUSIC_TIME* pmtNext, void* param) {
    if (!param) return E_POINTER;
    std::unique_lock g(m_lock);
    if (type == GUID_TimeSignature) {
        TimeSigLocked(t, static_cast<DMUS_TIMESIGNATURE*>(param), pmtNext);
        return S_OK;
    }
    if (type == GUID_TempoParam) {
        ExtendTempoMapLocked(t + 1);
        double bpm;
        MUSIC_TIME start, next;
        if (!m_tempo.TempoAt(t, &bpm, &start, &next)) return DMUS_E_NOT_FOUND;
        auto* p = static_cast<DMUS_TEMPO_PARAM*>(param);
        p->mtTime = start - t;
        p->dblTempo = bpm;
        if (pmtNext) *pmtNext = next;
        return S_OK;
    }
    CPlayState* s = GoverningLocked(t);
    if (!s) return DMUS_E_NOT_FOUND;
    PlayTimeline::Pass pass = s->Timeline().PassAt(t);
    MUSIC_TIME pos = pass.PositionOf(t);
    ComPtr<CMusicSegment> seg(s->Segment());
    g.unlock();  // the tracks answer without the engine's lock
    return seg->GetParam(type, groups, index, pos, pmtNext, param);
}

HRESULT CPerformance::GetParamEx(REFGUID type, DWORD, DWORD groups, DWORD index, MUSIC_TIME t,
                                 MUSIC_TIME* pmtNext, void* param) {
    return GetParam(type, groups, index, t, pmtNext, param);
}

HRESULT CPerformance::SetParam(REFGUID type, DWORD groups, DWORD index, MUSIC_TIME t, void* param) {
    ComPtr<CMusicSegment> seg;
    MUSIC_TIME pos;
    {
        std::lock_guard g(m_lock);
        CPlayState* s = GoverningLocked(t);
        if (!s) return DMUS_E_TRACK_NOT_FOUND;
        PlayTimeline::Pass pass = s->Timeline().PassAt(t);
        pos = pass.PositionOf(t);
        seg = s->Segment();
    }
    return seg->SetParam(type, groups, index, pos, param);
}

HRESULT CPerformance::GetGlobalParam(REFGUID type, void* param, DWORD size) {
    if (!param) return E_POINTER;
    std::lock_guard g(m_lock);
    if (type == GUID_PerfMasterTempo) {
        if (size != sizeof(float)) return E_INVALIDARG;
        std::memcpy(param, &m_masterTempo, sizeof(float));
        return S_OK;
    }
    if (type == GUID_PerfMasterVolume) {
        if (size != sizeof(LONG)) return E_INVALIDARG;
        std::memcpy(param, &m_masterVolume, sizeof(LONG));
        return S_OK;
    }
    auto it = m_globals.find(type);
    if (it == m_globals.end()) return E_INVALIDARG;
    if (size != it->second.size()) return E_INVALIDARG;
    std::memcpy(param, it->second.data(), size);
    return S_OK;
}

HRESULT CPerformance::SetGlobalParam(REFGUID type, void* param, DWORD size) {
    if (!param) return E_POINTER;
    if (type == GUID_PerfMasterTempo) {
        if (size != sizeof(float)) return E_INVALIDARG;
        float f;
        std::memcpy(&f, param, sizeof f);
        if (!(f >= DMUS_MASTERTEMPO_MIN && f <= DMUS_MASTERTEMPO_MAX)) return E_INVALIDARG;
        QueryWriteLatency();
        std::lock_guard g(m_lock);
        m_masterTempo = f;
        // Output up to the queue time is committed: the new rate starts there.
        MUSIC_TIME from = ToMusicLocked(QueueLocked(os::ClockNow()));
        m_tempo.SetFactor(from, f);
        RetimeLocked(from);
        return S_OK;
    }
    if (type == GUID_PerfMasterVolume) {
        if (size != sizeof(LONG)) return E_INVALIDARG;
        LONG v;
        std::memcpy(&v, param, sizeof v);
        std::vector<ComPtr<IMusicOutput>> outputs;
        {
            std::lock_guard g(m_lock);
            m_masterVolume = v;
            if (m_output) outputs.push_back(m_output);
            for (CAudioPath* p : m_paths)
                if (auto o = p->Output()) outputs.push_back(o);
        }
        for (auto& o : outputs) o->SetMasterVolume(v);
        return S_OK;
    }
    if (size == 0 || size > 4096) return E_INVALIDARG;
    std::lock_guard g(m_lock);
    auto* bytes = static_cast<const BYTE*>(param);
    m_globals[type].assign(bytes, bytes + size);
    return S_OK;
}

// --- graphs and paths ------------------------------------------------------------------

HRESULT CPerformance::GetGraph(IDirectMusicGraph** pp) {
    if (!pp) return E_POINTER;
    std::lock_guard g(m_lock);
    *pp = m_graph.Get();
    m_graph->AddRef();
    return S_OK;
}

HRESULT CPerformance::SetGraph(IDirectMusicGraph* graph) {
    auto* ours = dynamic_cast<CToolGraph*>(graph);
    if (!ours || ours->GetRole() == CToolGraph::Role::Path) return E_INVALIDARG;
    ours->SetRole(CToolGraph::Role::Performance);
    std::lock_guard g(m_lock);
    m_graph = ours;
    return S_OK;
}

ComPtr<CToolGraph> CPerformance::PerfGraph() const {
    std::lock_guard g(m_lock);
    return m_graph;
}

ComPtr<CAudioPath> CPerformance::DefaultPath() const {
    std::lock_guard g(m_lock);
    return m_defaultPath;
}

DWORD CPerformance::AllocatePerfChannels(DWORD count) {
    std::lock_guard g(m_lock);
    // Blocks start on a channel group, so a path's channel 9 is MIDI channel 9 (drums).
    DWORD first = (m_nextPerfChannel + 15) / 16 * 16;
    m_nextPerfChannel = first + count;
    return first;
}

void CPerformance::RegisterPath(CAudioPath* path) {
    std::lock_guard g(m_lock);
    m_paths.push_back(path);
}

void CPerformance::UnregisterPath(CAudioPath* path) {
    std::lock_guard g(m_lock);
    std::erase(m_paths, path);
}

HRESULT CPerformance::CreateStandardAudioPath(DWORD type, DWORD count, BOOL activate,
                                              IDirectMusicAudioPath** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (type != DMUS_APATH_SHARED_STEREOPLUSREVERB && type != DMUS_APATH_DYNAMIC_3D &&
        type != DMUS_APATH_DYNAMIC_MONO && type != DMUS_APATH_DYNAMIC_STEREO)
        return E_INVALIDARG;
    if (count == 0) return E_INVALIDARG;
    {
        std::lock_guard g(m_lock);
        if (!m_timer) return DMUS_E_NOT_INIT;
    }
    auto path = com::MakeCom<CAudioPath>(this, type, AllocatePerfChannels(count), count);
    HRESULT hr = BuildStandardPath(*this, *path);
    if (FAILED(hr)) return hr;
    if (activate) path->Activate(TRUE);
    *pp = path.Detach();
    return S_OK;
}

HRESULT CPerformance::CreateAudioPath(IUnknown* config, BOOL activate, IDirectMusicAudioPath** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!config) return E_POINTER;
    {
        std::lock_guard g(m_lock);
        if (!m_timer) return DMUS_E_NOT_INIT;
    }
    ComPtr<CAudioPath> path;
    HRESULT hr = CreatePathFromConfig(*this, config, &path);
    if (FAILED(hr)) return hr;
    if (!path) return E_FAIL;
    if (activate) path->Activate(TRUE);
    *pp = path.Detach();
    return S_OK;
}

HRESULT CPerformance::SetDefaultAudioPath(IDirectMusicAudioPath* path) {
    auto* ours = dynamic_cast<CAudioPath*>(path);
    if (path && !ours) return E_INVALIDARG;
    std::lock_guard g(m_lock);
    m_defaultPath = ours;
    return S_OK;
}

HRESULT CPerformance::GetDefaultAudioPath(IDirectMusicAudioPath** pp) {
    if (!pp) return E_POINTER;
    std::lock_guard g(m_lock);
    *pp = m_defaultPath.Get();
    if (!*pp) return DMUS_E_NO_AUDIOPATH;
    (*pp)->AddRef();
    return S_OK;
}

void CPerformance::SetOutput(IMusicOutput* output) {
    {
        std::lock_guard g(m_lock);
        m_output = output;
    }
    QueryWriteLatency();
}

ComPtr<IMusicOutput> CPerformance::Output() const {
    std::lock_guard g(m_lock);
    return m_output;
}

void CPerformance::SetObserver(IMessageObserver* observer) {
    // Waits for a call in progress, so the old observer may go once this returns.
    std::lock_guard o(m_observerLock);
    std::lock_guard g(m_lock);
    m_observer = observer;
}

// --- public attachment -----------------------------------------------------------------

namespace {
CPerformance* Impl(IDirectMusicPerformance8* perf, ComPtr<IUnknown>* keep) {
    if (!perf) return nullptr;
    void* p = nullptr;
    if (FAILED(perf->QueryInterface(IID_CPerformanceImpl, &p))) return nullptr;
    auto* impl = static_cast<CPerformance*>(p);
    *keep = ComPtr<IUnknown>::Adopt(impl->Identity());
    return impl;
}
}  // namespace

HRESULT SetPerformanceOutput(IDirectMusicPerformance8* perf, IMusicOutput* output) {
    ComPtr<IUnknown> keep;
    CPerformance* impl = Impl(perf, &keep);
    if (!impl) return E_INVALIDARG;
    impl->SetOutput(output);
    return S_OK;
}

HRESULT SetMessageObserver(IDirectMusicPerformance8* perf, IMessageObserver* observer) {
    ComPtr<IUnknown> keep;
    CPerformance* impl = Impl(perf, &keep);
    if (!impl) return E_INVALIDARG;
    impl->SetObserver(observer);
    return S_OK;
}

}  // namespace music

// The performance: set-up and close-down, its clock, parameters, tool graphs
// and audio paths. Messages and the engine loop are in PerformanceWork.cpp,
// segment play in PerformancePlay.cpp, the tempo map in PerformanceTempo.cpp.
#include "platform/music/core/Performance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/MusicSegment.h"

namespace music {

// The graph exists from construction and SetGraph refuses null, so GetGraph can call AddRef on
// m_graph without a check.
CPerformance::CPerformance() : m_graph(com::MakeCom<CToolGraph>(CToolGraph::Role::Performance)) {}

// After an explicit CloseDown this second run finds no timer and empty lists.
CPerformance::~CPerformance() {
    CloseDown();
}

HRESULT CPerformance::QueryExtraInterface(REFIID riid, void** ppv) {
    // A private IID hands out the class pointer itself, with a reference the caller must release.
    // Impl below relies on both.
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
    // A nonzero m_timer is the mark of a running engine; path creation tests the same field. A
    // second start is refused before the clock origin or the tempo map is touched.
    if (m_timer) return DMUS_E_ALREADY_INITED;
    m_rtStart = os::ClockNow();
    m_tempo.Reset(m_rtStart);
    m_tempoKnownTo = 0;
    m_wakeAsked = kNoWake;
    m_timer = os::StartSchedule(
        m_rtStart, [this](os::TimerId, os::ClockTicks) { return RunWork(os::ClockNow()); });
    return m_timer ? S_OK : E_FAIL;
}

void CPerformance::StopEngine() {
    os::TimerId id;
    {
        std::lock_guard g(m_lock);
        // The id is taken and cleared under the lock, so of two threads closing at once only one
        // gets it and calls StopTimer.
        id = m_timer;
        m_timer = 0;
        m_wakeAsked = kNoWake;
    }
    if (id) os::StopTimer(id);
}

HRESULT CPerformance::Init(IDirectMusic** ppDirectMusic, IDirectSound*, void*) {
    HRESULT hr = StartEngine();
    if (FAILED(hr)) return hr;
    // Unlike InitAudio, this creates no standard path itself and passes on no DirectSound pointer
    // or parameters.
    return InitPerformanceAudio(*this, ppDirectMusic, nullptr, nullptr);
}

HRESULT CPerformance::InitAudio(IDirectMusic** ppDirectMusic, IDirectSound** ppDirectSound, void*,
                                DWORD defaultPathType, DWORD pchannelCount, DWORD,
                                DMUS_AUDIOPARAMS* params) {
    HRESULT hr = StartEngine();
    // Returns without CloseDown: when the engine was already running, the earlier set-up must stay
    // as it is.
    if (FAILED(hr)) return hr;
    hr = InitPerformanceAudio(*this, ppDirectMusic, ppDirectSound, params);
    if (FAILED(hr)) {
        CloseDown();
        return hr;
    }
    // Type 0 asks for no default path. Otherwise the path can only be made now, since
    // CreateStandardAudioPath refuses to work until StartEngine has set m_timer.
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

// Works in three steps: stop the timer, move all shared state into locals under the lock, then
// release it with the lock free. The locals are declared outside the locked block for that reason:
// the last reference to a path unregisters it, which takes m_lock again.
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
        // Emptied under the same lock as m_states, so a parameter query on another thread finds
        // either the full set or no governing state, not one being ended.
        m_governing.clear();
        heap.swap(m_heap);
        // Dropped entries join the queued ones, so the one ReleaseEntry loop below covers both.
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
    // Tracks are ended while their state is still attached to the performance; keep EndTracks
    // ahead of DetachPerformance.
    for (auto& s : states) {
        s->EndTracks();
        s->DetachPerformance();
    }
    // The last primary is kept for its time signature after it has ended, so it may no longer be
    // in the states list and needs its own detach.
    if (lastPrimary) lastPrimary->DetachPerformance();
    ClosePerformanceAudio(*this);
    return S_OK;
}

// --- clock ----------------------------------------------------------------------------

REFERENCE_TIME CPerformance::QueryWriteLatency() {
    // Asked at every start and every engine run: the list keeps its storage.
    thread_local std::vector<ComPtr<IMusicOutput>> outputs;
    outputs.clear();
    {
        std::lock_guard g(m_lock);
        if (m_output) outputs.push_back(m_output);
        // An output shared by several paths is listed more than once, which does not matter to a
        // maximum.
        for (CAudioPath* p : m_paths)
            if (auto o = p->Output()) outputs.push_back(o);
    }
    // The default counts only when there is no output at all. Otherwise the slowest output
    // decides: latencies of 20 ms and 50 ms give 50 ms, even if the default is larger.
    REFERENCE_TIME latency = outputs.empty() ? kDefaultWriteLatency : 0;
    for (auto& o : outputs) latency = std::max(latency, o->WriteLatency());
    outputs.clear();  // the references go after the lock, as they came
    // Kept for the Locked helpers, which read this stored figure and do not ask the outputs.
    // Callers that need a fresh value run this method first.
    m_writeLatency.store(latency);
    return latency;
}

REFERENCE_TIME CPerformance::LatencyLocked(REFERENCE_TIME now) const {
    return now + m_writeLatency.load();
}

// How far ahead of the clock output is committed: with a write latency of 20 ms and a bumper of 50
// ms, the queue time lies 70 ms after now.
REFERENCE_TIME CPerformance::QueueOffsetLocked() const {
    return m_writeLatency.load() + os::MsToTicks(m_bumperMs);
}

REFERENCE_TIME CPerformance::QueueLocked(REFERENCE_TIME now) const {
    return now + QueueOffsetLocked();
}

HRESULT CPerformance::GetTime(REFERENCE_TIME* prtNow, MUSIC_TIME* pmtNow) {
    // One clock reading serves both results, so the two times describe the same moment. Either
    // pointer may be null.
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
    // Comes before the guard because it takes m_lock itself.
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

// The answer holds for the tempo map as it stands; a later master tempo change moves the times
// after its queue time.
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
    // Counts from the next queue time calculation; nothing already queued is moved here.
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

// --- parameters ---------------------------------------------------------------------------

CPlayState* CPerformance::GoverningLocked(MUSIC_TIME t) const {
    // The newest state is looked at first. A control state covering t wins at once, even over a
    // newer primary, which is only remembered while the search goes on. A state that is neither is
    // passed over. The pointer returned is to be used only while the lock is held.
    CPlayState* primary = nullptr;
    for (auto it = m_governing.rbegin(); it != m_governing.rend(); ++it) {
        CPlayState* s = *it;
        // The span is half open: a state from 0 to 3072 governs 3071 but not 3072, so back-to-back
        // segments do not both claim the border.
        if (s->Timeline().start > t || t >= s->End()) continue;
        if (s->IsControl()) return s;
        if (s->IsPrimary() && !primary) primary = s;
    }
    return primary;
}

bool CPerformance::TimeSigLocked(MUSIC_TIME t, DMUS_TIMESIGNATURE* sig, MUSIC_TIME* next) const {
    // Controlling segments first, newest first, then the primary; once the
    // primary has ended its last signature goes on. Without any primary, 4/4
    // from performance time 0. Asked at every break: nothing is allocated.
    auto from = [&](CPlayState* s, bool primary) {
        // A time past the end is asked at the state's last tick: with End 3072 and t 5000, q is
        // 3071.
        MUSIC_TIME q = std::min(t, s->End() - 1);
        PlayTimeline::Pass pass = s->Timeline().PassAt(q);
        MUSIC_TIME pos = pass.PositionOf(q);
        MUSIC_TIME n = 0;
        DMUS_TIMESIGNATURE found{};
        bool own =
            s->Segment()->GetParam(GUID_TimeSignature, 0xFFFFFFFF, 0, pos, &n, &found) == S_OK;
        if (!own && primary) {
            // A primary without a signature (a plain MIDI file, a wave) counts 4/4
            // from its own position 0, so its slaves land on its beats.
            found = DMUS_TIMESIGNATURE{-pos, 4, 4, 4};
            // No later change is known for the assumed 4/4, so next is reported as 0.
            n = 0;
            own = true;
        }
        if (own) {
            *sig = found;
            // Moves the start from being relative to q to being relative to t. With a play from 0
            // to 3072 and t 5000, a signature at position 0 is found as -3071, and taking off 5000
            // - 3071 = 1929 gives -5000, which is performance time 0 again.
            sig->mtTime = found.mtTime - (t - q);
            // A change is reported only if this pass reaches it. At position 1000 with a change
            // 800 later, a pass ending at 1536 loops or stops first, so next is 0. After the
            // state's end it is 0 as well.
            if (next) *next = (q == t && n > 0 && pos + n < pass.posEnd) ? n : 0;
        }
        return own;
    };
    // A control state without a signature does not end the search; the next older one is tried.
    for (auto it = m_governing.rbegin(); it != m_governing.rend(); ++it)
        if ((*it)->IsControl() && (*it)->Timeline().start <= t && t < (*it)->End() &&
            from(*it, false))
            return true;
    // Unlike GoverningLocked, this accepts a primary that has already ended, so its signature
    // carries on. The span must not be empty, or End() - 1 would lie before the start.
    CPlayState* primary = nullptr;
    for (auto it = m_governing.rbegin(); it != m_governing.rend() && !primary; ++it)
        if ((*it)->IsPrimary() && (*it)->Timeline().start <= t &&
            (*it)->End() > (*it)->Timeline().start)
            primary = *it;
    // Steps in once the ended primary has left m_governing.
    if (!primary && m_lastPrimary && m_lastPrimary->Timeline().start <= t &&
        m_lastPrimary->End() > m_lastPrimary->Timeline().start)
        primary = m_lastPrimary.Get();
    if (primary && from(primary, true)) return true;
    *sig = DMUS_TIMESIGNATURE{-t, 4, 4, 4};
    // The default signature began at performance time 0, so its start relative to t is -t and
    // nothing follows it.
    if (next) *next = 0;
    return true;
}

HRESULT CPerformance::GetParam(REFGUID type, DWORD groups, DWORD index, MUSIC_TIME t,
                               MUSIC_TIME* pmtNext, void* param) {
    if (!param) return E_POINTER;
    std::unique_lock g(m_lock);
    // Time signature and tempo are answered by the performance itself, so they have a value even
    // where no segment governs t. Other types go to the governing segment's tracks.
    if (type == GUID_TimeSignature) {
        TimeSigLocked(t, static_cast<DMUS_TIMESIGNATURE*>(param), pmtNext);
        return S_OK;
    }
    if (type == GUID_TempoParam) {
        double bpm;
        MUSIC_TIME start, next;
        if (!m_tempo.TempoAt(t, &bpm, &start, &next)) return DMUS_E_NOT_FOUND;
        auto* p = static_cast<DMUS_TEMPO_PARAM*>(param);
        // Relative to the time asked: a tempo that began at 768, asked for at 1000, gives -232.
        p->mtTime = start - t;
        p->dblTempo = bpm;
        if (pmtNext) *pmtNext = next;
        return S_OK;
    }
    CPlayState* s = GoverningLocked(t);
    if (!s) return DMUS_E_NOT_FOUND;
    PlayTimeline::Pass pass = s->Timeline().PassAt(t);
    MUSIC_TIME pos = pass.PositionOf(t);
    // Holds the segment across the unlock. The state is a plain pointer and must not be touched
    // after it, so the position is worked out beforehand.
    ComPtr<CMusicSegment> seg(s->Segment());
    g.unlock();  // the tracks answer without the engine's lock
    return seg->GetParam(type, groups, index, pos, pmtNext, param);
}

HRESULT CPerformance::GetParamEx(REFGUID type, DWORD, DWORD groups, DWORD index, MUSIC_TIME t,
                                 MUSIC_TIME* pmtNext, void* param) {
    // The second argument is ignored, so the answer is the same as GetParam's.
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
        // A reference is taken under the lock, so the segment outlives its state if that ends
        // before the call below.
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
    // The size must equal the stored one exactly; a larger buffer is refused too, and so is a type
    // that was never set.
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
        // Written as a negated range test so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(f >= DMUS_MASTERTEMPO_MIN && f <= DMUS_MASTERTEMPO_MAX)) return E_INVALIDARG;
        // Refreshes the latency that QueueLocked reads below, and must come before the guard
        // because it locks m_lock itself.
        QueryWriteLatency();
        std::lock_guard g(m_lock);
        m_masterTempo = f;
        // Output up to the queue time is committed: the new rate starts there.
        MUSIC_TIME from = ToMusicLocked(QueueLocked(os::ClockNow()));
        m_tempo.SetFactor(from, f);
        // The map has changed from this point on, so what is pending after it has to be timed
        // again; this must follow SetFactor.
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
        // Outputs are called with the lock free; the references collected above keep them alive
        // meanwhile.
        for (auto& o : outputs) o->SetMasterVolume(v);
        return S_OK;
    }
    if (size == 0 || size > 4096) return E_INVALIDARG;
    std::lock_guard g(m_lock);
    auto* bytes = static_cast<const BYTE*>(param);
    // Creates the entry or replaces it whole, so a value set again with another size must be read
    // back with the new size.
    m_globals[type].assign(bytes, bytes + size);
    return S_OK;
}

// --- graphs and paths ------------------------------------------------------------------

HRESULT CPerformance::GetGraph(IDirectMusicGraph** pp) {
    if (!pp) return E_POINTER;
    std::lock_guard g(m_lock);
    *pp = m_graph.Get();
    // Counted before the lock goes, so a SetGraph on another thread cannot drop the last reference
    // in between.
    m_graph->AddRef();
    return S_OK;
}

HRESULT CPerformance::SetGraph(IDirectMusicGraph* graph) {
    auto* ours = dynamic_cast<CToolGraph*>(graph);
    // Null and graphs of another implementation fail the cast; a graph serving an audio path
    // cannot be taken over.
    if (!ours || ours->GetRole() == CToolGraph::Role::Path) return E_INVALIDARG;
    ours->SetRole(CToolGraph::Role::Performance);
    ComPtr<CToolGraph> previous(ours);
    {
        std::lock_guard g(m_lock);
        std::swap(m_graph, previous);
    }
    return S_OK;  // the old graph and its tools go after the lock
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
    // With the next free channel at 20, a request for 8 starts at (20 + 15) / 16 * 16 = 32 and
    // leaves 40 as next, so the following block starts at 48.
    m_nextPerfChannel = first + count;
    return first;
}

void CPerformance::RegisterPath(CAudioPath* path) {
    std::lock_guard g(m_lock);
    // A plain pointer without a reference: the list does not keep a path alive, so a path must
    // unregister before it goes.
    m_paths.push_back(path);
}

void CPerformance::UnregisterPath(CAudioPath* path) {
    std::lock_guard g(m_lock);
    // Does nothing if the path is not listed, as after CloseDown has emptied the list.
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
    // The local reference drops the half-built path, and the caller's pointer stays null.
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
    // Guards the Activate call against a success code that came without a path.
    if (!path) return E_FAIL;
    if (activate) path->Activate(TRUE);
    *pp = path.Detach();
    return S_OK;
}

HRESULT CPerformance::SetDefaultAudioPath(IDirectMusicAudioPath* path) {
    auto* ours = dynamic_cast<CAudioPath*>(path);
    // Null is accepted and clears the default path; only a path of another implementation is
    // refused.
    if (path && !ours) return E_INVALIDARG;
    ComPtr<CAudioPath> previous(ours);
    {
        std::lock_guard g(m_lock);
        std::swap(m_defaultPath, previous);
    }
    // Released after the lock: a path's last reference unregisters it under that lock.
    previous = nullptr;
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
    ComPtr<IMusicOutput> previous(output);
    {
        std::lock_guard g(m_lock);
        std::swap(m_output, previous);
    }
    previous = nullptr;  // an output's last reference goes after the lock
    // The new output may need a different lead time, so the stored latency is renewed at once.
    QueryWriteLatency();
}

ComPtr<IMusicOutput> CPerformance::Output() const {
    std::lock_guard g(m_lock);
    return m_output;
}

void CPerformance::SetObserver(IMessageObserver* observer) {
    // Waits for a call in progress, so the old observer may go once this returns.
    std::lock_guard o(m_observerLock);
    // The observer lock is taken first, then m_lock. Code that needs both must keep this order, or
    // two threads could wait for each other.
    std::lock_guard g(m_lock);
    m_observer = observer;
}

// --- public attachment -----------------------------------------------------------------

namespace {
// Null for a performance of another implementation, which does not know the private IID. The
// reference from QueryInterface passes to keep, so the result may be used only as long as keep
// lives.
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

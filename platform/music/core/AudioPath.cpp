/*
 * Finds the objects along an audio path and passes activation and volume on to the path's buffers.
 * AddObject fills one list of staged objects; GetObjectInPath searches it, while Activate and
 * SetVolume walk it for buffers. Graph, tool and performance stages are answered before that list
 * is looked at. Changing state sits under m_lock, which is released before calls into the
 * performance. Construction registers the path with the performance, and destruction unregisters
 * it unless DetachPerformance came first.
 */
#include "platform/music/core/AudioPath.h"

#include <algorithm>

#include "platform/music/core/PathBuffer.h"
#include "platform/music/core/Performance.h"
#include "platform/music/core/ToolGraph.h"

namespace music {

CAudioPath::CAudioPath(CPerformance* perf, DWORD type, DWORD firstPerfChannel, DWORD pchannelCount)
    : m_perf(perf),
      m_type(type),
      m_firstPerfChannel(firstPerfChannel),
      m_pchannelCount(pchannelCount),
      m_graph(com::MakeCom<CToolGraph>(CToolGraph::Role::Path)) {
    // Registration comes last, when the members and the graph's back pointer are set, because the
    // performance knows the path from then on. A null performance is accepted and skips it.
    m_graph->SetOwnerPath(this);
    if (m_perf) m_perf->RegisterPath(this);
}

CAudioPath::~CAudioPath() {
    // Callers may still hold the graph from GetObjectInPath after the path is gone, so its pointer
    // back to this path is cleared first.
    m_graph->SetOwnerPath(nullptr);
    CPerformance* perf;
    {
        // The pointer is taken and cleared in one locked step; UnregisterPath then runs with
        // m_lock free.
        std::lock_guard g(m_lock);
        perf = m_perf;
        m_perf = nullptr;
    }
    if (perf) perf->UnregisterPath(this);
}

void CAudioPath::DetachPerformance() {
    std::lock_guard g(m_lock);
    m_perf = nullptr;
}

HRESULT CAudioPath::GetObjectInPath(DWORD pchannel, DWORD stage, DWORD buffer, REFGUID guidObject,
                                    DWORD index, REFGUID iid, void** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    // Either GUID matches objects of any class. The tool stages accept only these two, as tools
    // are picked by index alone.
    bool anyObject = guidObject == GUID_All_Objects || guidObject == GUID_NULL;
    switch (stage) {
        case DMUS_PATH_AUDIOPATH:
            return index == 0 ? QueryInterface(iid, pp) : DMUS_E_NOT_FOUND;
        case DMUS_PATH_AUDIOPATH_GRAPH:
            return index == 0 ? m_graph->QueryInterface(iid, pp) : DMUS_E_NOT_FOUND;
        case DMUS_PATH_AUDIOPATH_TOOL:
            return anyObject ? QueryToolAt(m_graph.Get(), index, iid, pp) : DMUS_E_NOT_FOUND;
        case DMUS_PATH_PERFORMANCE:
        case DMUS_PATH_PERFORMANCE_GRAPH:
        case DMUS_PATH_PERFORMANCE_TOOL: {
            ComPtr<CPerformance> perf;
            {
                // The reference taken under the lock keeps the performance alive for the rest of
                // the call, even if DetachPerformance runs meanwhile.
                std::lock_guard g(m_lock);
                if (!m_perf) return DMUS_E_NOT_FOUND;
                perf = m_perf;
            }
            // The performance's lock is never taken under the path's: the
            // engine takes them the other way round.
            ComPtr<CToolGraph> graph = perf->PerfGraph();
            if (stage == DMUS_PATH_PERFORMANCE)
                return index == 0 ? perf->QueryInterface(iid, pp) : DMUS_E_NOT_FOUND;
            if (stage == DMUS_PATH_PERFORMANCE_GRAPH)
                return index == 0 ? graph->QueryInterface(iid, pp) : DMUS_E_NOT_FOUND;
            return anyObject ? QueryToolAt(graph.Get(), index, iid, pp) : DMUS_E_NOT_FOUND;
        }
        default:
            break;
    }
    ComPtr<IUnknown> found;
    {
        std::lock_guard g(m_lock);
        if (pchannel != DMUS_PCHANNEL_ALL && pchannel >= m_pchannelCount) return DMUS_E_NOT_FOUND;
        const bool mixinStage =
            stage == DMUS_PATH_MIXIN_BUFFER || stage == DMUS_PATH_MIXIN_BUFFER_DMO;
        const bool bufferStage = stage == DMUS_PATH_BUFFER || stage == DMUS_PATH_BUFFER_DMO;
        auto covers = [&](const PathObject& o) {
            // With firstPChannel 4 and pchannelCount 3, channel 6 gives 2 < 3 and is covered,
            // channel 7 gives 3 and is not. Comparing the difference avoids an overflow in first +
            // count.
            return pchannel == DMUS_PCHANNEL_ALL || o.pchannelCount == 0 ||
                   (pchannel >= o.firstPChannel && pchannel - o.firstPChannel < o.pchannelCount);
        };
        // Buffers are numbered per path (objects carry that number); for one channel the
        // buffer index counts only the buffers that channel plays through.
        DWORD target = buffer;
        // If a channel plays through buffers 3 and 1, own sorts to {1, 3}: index 0 means buffer 1,
        // index 1 means buffer 3, and index 2 is not found.
        if (bufferStage && pchannel != DMUS_PCHANNEL_ALL) {
            std::vector<DWORD> own;
            for (const PathObject& o : m_objects)
                if (o.stage == DMUS_PATH_BUFFER && covers(o) &&
                    std::find(own.begin(), own.end(), o.buffer) == own.end())
                    own.push_back(o.buffer);
            std::sort(own.begin(), own.end());
            if (buffer >= own.size()) return DMUS_E_NOT_FOUND;
            target = own[buffer];
        }
        if (stage == DMUS_PATH_PORT && buffer != 0) return DMUS_E_NOT_FOUND;
        std::vector<IUnknown*> seen;
        DWORD n = 0;
        for (const PathObject& o : m_objects) {
            if (o.stage != stage || o.buffer != target) continue;
            // Mix-in stages ignore the channel range of an object, but pchannel must still lie
            // within the path.
            if (!mixinStage && !covers(o)) continue;
            if (!anyObject && o.clsid != guidObject) continue;
            // An object listed for several channel ranges counts once.
            if (std::find(seen.begin(), seen.end(), o.object.Get()) != seen.end()) continue;
            seen.push_back(o.object.Get());
            if (n++ == index) {
                found = o.object;
                break;
            }
        }
    }
    if (!found) return DMUS_E_NOT_FOUND;
    // The query runs on found's own reference with m_lock released, so no code of the object runs
    // under the lock here.
    return found->QueryInterface(iid, pp);
}

HRESULT CAudioPath::Activate(BOOL activate) {
    std::lock_guard g(m_lock);
    m_active = activate != FALSE;
    // A path switched off is not heard, also what still rings in its buffers.
    for (const PathObject& o : m_objects)
        if (o.stage == DMUS_PATH_BUFFER || o.stage == DMUS_PATH_MIXIN_BUFFER)
            if (auto* buffer = dynamic_cast<IPathBuffer*>(o.object.Get()))
                buffer->SetActive(m_active);
    return S_OK;
}

// Volume is in hundredths of a decibel, from -9600 to 0. m_volume takes the target at once, so
// Volume() reports the end of a fade, not its progress. Mix-in buffers keep their level.
HRESULT CAudioPath::SetVolume(LONG volume, DWORD durationMs) {
    if (volume > 0 || volume < -9600) return E_INVALIDARG;
    std::lock_guard g(m_lock);
    m_volume = volume;
    // The level of the path's own buffers, faded over the duration.
    for (const PathObject& o : m_objects)
        if (o.stage == DMUS_PATH_BUFFER)
            if (auto* buffer = dynamic_cast<IPathBuffer*>(o.object.Get()))
                buffer->SetPathVolume(volume, durationMs);
    return S_OK;
}

// With a first performance channel of 16, path channel 3 becomes 19. No lock is needed, as both
// fields are fixed at construction.
HRESULT CAudioPath::ConvertPChannel(DWORD in, DWORD* out) {
    if (!out) return E_POINTER;
    if (in >= m_pchannelCount) return DMUS_E_NOT_FOUND;
    *out = m_firstPerfChannel + in;
    return S_OK;
}

bool CAudioPath::IsActive() const {
    std::lock_guard g(m_lock);
    return m_active;
}

LONG CAudioPath::Volume() const {
    std::lock_guard g(m_lock);
    return m_volume;
}

void CAudioPath::SetOutput(IMusicOutput* output) {
    std::lock_guard g(m_lock);
    m_output = output;
}

ComPtr<IMusicOutput> CAudioPath::Output() const {
    std::lock_guard g(m_lock);
    return m_output;
}

// The order of adding decides which match GetObjectInPath returns for a given index.
void CAudioPath::AddObject(PathObject object) {
    std::lock_guard g(m_lock);
    m_objects.push_back(std::move(object));
}

// The synthesizer side (InitPerformanceAudio, BuildStandardPath, CreatePathFromConfig,
// ClosePerformanceAudio) lives in SoundPaths.cpp.

}  // namespace music

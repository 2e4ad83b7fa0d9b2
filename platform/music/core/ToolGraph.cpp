/*
 * Holds an ordered list of tools and leads each message from one tool to the next. StampPMsg finds
 * the message's place in its chain of graphs (segment, path, performance), asks each from there on
 * for a tool through NextTool, and writes the result into the message. EngineAccepts gives the
 * final word on whether a tool takes a message, and asks the tool for its delivery type and
 * message types on first use. The list is guarded by m_lock, while an atomic count lets an empty
 * graph be passed without locking.
 */
#include "platform/music/core/ToolGraph.h"

#include <algorithm>

#include "platform/music/core/AudioPath.h"
#include "platform/music/core/PMsg.h"
#include "platform/music/core/Performance.h"

namespace music {

// An empty list means the tool takes messages of every type.
bool CToolGraph::Info::TakesType(DWORD type) const {
    return types.empty() || std::find(types.begin(), types.end(), type) != types.end();
}

// No channels listed means all of them, as does DMUS_PCHANNEL_ALL in the list. Until the tool's
// types are known the message is let through, and EngineAccepts checks the type later.
bool CToolGraph::Takes(const Entry& e, const DMUS_PMSG& msg) {
    if (!e.pchannels.empty() &&
        std::find(e.pchannels.begin(), e.pchannels.end(), msg.dwPChannel) == e.pchannels.end() &&
        std::find(e.pchannels.begin(), e.pchannels.end(), DMUS_PCHANNEL_ALL) == e.pchannels.end())
        return false;
    return !e.info->resolved || e.info->TakesType(msg.dwType);
}

// Null `after` starts at the first tool. The result holds its own reference, taken under the lock,
// so a tool removed right afterwards stays alive for the caller.
ComPtr<IDirectMusicTool> CToolGraph::NextTool(IDirectMusicTool* after, const DMUS_PMSG& msg) const {
    if (m_toolCount.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard g(m_lock);
    std::size_t i = 0;
    if (after) {
        while (i < m_tools.size() && m_tools[i].tool.Get() != after) ++i;
        if (i == m_tools.size()) return nullptr;  // removed meanwhile: nothing follows
        ++i;
    }
    for (; i < m_tools.size(); ++i)
        if (Takes(m_tools[i], msg)) return m_tools[i].tool;
    return nullptr;
}

HRESULT CToolGraph::StampPMsg(DMUS_PMSG* msg) {
    if (!msg) return E_POINTER;
    PMsgHeader* h = HeaderOf(msg);
    if (!h || !h->perf) return E_INVALIDARG;
    // A message stamped with a graph outside its chain starts a chain there.
    int pos = -1;
    for (int i = 0; i < kStageCount; ++i)
        if (h->chain[i].Get() == this) pos = i;
    if (pos < 0) {
        CPerformance* perf = h->perf;
        for (auto& c : h->chain) c = nullptr;
        const Role role = m_role.load();
        if (role == Role::Performance) {
            pos = kStagePerformance;
        } else if (role == Role::Path) {
            pos = kStagePath;
            // Stamped with a path's graph: the message is on that path's channels.
            std::lock_guard g(m_lock);
            // A path already set on the message is kept. The guard ends with this branch, before
            // NextTool takes the same lock.
            if (!h->path && m_ownerPath) h->path = m_ownerPath;
        } else {
            pos = kStageSegment;
            if (!h->path) h->path = perf->DefaultPath();
            if (h->path) h->chain[kStagePath] = h->path->Graph();
        }
        h->chain[pos] = this;
        h->chain[kStagePerformance] = perf->PerfGraph();
        if (role == Role::Performance) h->chain[kStagePerformance] = this;
        h->chainSet = true;
    }
    // Only a tool set by this graph marks a position in it; otherwise the search starts at its
    // first tool. Later graphs in the chain also start at their first.
    IDirectMusicTool* after = (msg->pGraph == this) ? msg->pTool : nullptr;
    for (int i = pos; i < kStageCount; ++i) {
        CToolGraph* g = h->chain[i].Get();
        if (!g) continue;
        ComPtr<IDirectMusicTool> next = g->NextTool(i == pos ? after : nullptr, *msg);
        if (next) {
            IDirectMusicTool* oldTool = msg->pTool;
            IDirectMusicGraph* oldGraph = msg->pGraph;
            // The message takes over the tool's reference and gains one on the graph. Old
            // references go last, because old and new graph may be the same object.
            msg->pTool = next.Detach();
            msg->pGraph = g;
            g->AddRef();
            if (oldTool) oldTool->Release();
            if (oldGraph) oldGraph->Release();
            return S_OK;
        }
    }
    // The chain is exhausted. DMUS_S_LAST_TOOL is a success code, so callers must compare the
    // result rather than test SUCCEEDED.
    if (msg->pTool) msg->pTool->Release();
    msg->pTool = nullptr;
    return DMUS_S_LAST_TOOL;
}

HRESULT CToolGraph::InsertTool(IDirectMusicTool* tool, DWORD* pchannels, DWORD count, LONG index) {
    if (!tool) return E_POINTER;
    if (count > 0 && !pchannels) return E_POINTER;
    Entry e;
    e.tool = tool;
    if (pchannels) e.pchannels.assign(pchannels, pchannels + count);
    e.info = std::make_shared<Info>();
    std::lock_guard g(m_lock);
    // A tool may stand in the list once only, since NextTool finds its place by pointer.
    for (const Entry& x : m_tools)
        if (x.tool.Get() == tool) return DMUS_E_ALREADY_EXISTS;
    LONG n = static_cast<LONG>(m_tools.size());
    // Negative indexes count from the end. With three tools, -1 gives 3 (append) and -2 gives 2,
    // before the last; the clamp turns -9 into 0 and 10 into 3.
    if (index < 0) index = n + 1 + index;  // -1: at the end
    index = std::clamp<LONG>(index, 0, n);
    m_tools.insert(m_tools.begin() + index, std::move(e));
    m_toolCount.store(m_tools.size(), std::memory_order_release);
    return S_OK;
}

HRESULT CToolGraph::GetTool(DWORD index, IDirectMusicTool** ppTool) {
    if (!ppTool) return E_POINTER;
    *ppTool = nullptr;
    std::lock_guard g(m_lock);
    if (index >= m_tools.size()) return DMUS_E_NOT_FOUND;
    return m_tools[index].tool.CopyTo(ppTool);
}

HRESULT CToolGraph::RemoveTool(IDirectMusicTool* tool) {
    if (!tool) return E_POINTER;
    // Declared before the guard, so it is destroyed after it: a final Release may run the tool's
    // own code, which must not happen under m_lock.
    ComPtr<IDirectMusicTool> keep;  // released after the lock
    std::lock_guard g(m_lock);
    for (auto it = m_tools.begin(); it != m_tools.end(); ++it) {
        if (it->tool.Get() == tool) {
            keep = std::move(it->tool);
            m_tools.erase(it);
            m_toolCount.store(m_tools.size(), std::memory_order_release);
            return S_OK;
        }
    }
    return DMUS_E_NOT_FOUND;
}

void CToolGraph::SetOwnerPath(CAudioPath* path) {
    std::lock_guard g(m_lock);
    m_ownerPath = path;
}

std::size_t CToolGraph::ToolCount() const {
    return m_toolCount.load(std::memory_order_acquire);
}

// A null graph and an index past the end give the same DMUS_E_NOT_FOUND.
HRESULT QueryToolAt(IDirectMusicGraph* graph, DWORD index, REFIID iid, void** pp) {
    ComPtr<IDirectMusicTool> tool;
    if (!graph || FAILED(graph->GetTool(index, tool.ReleaseAndGetAddressOf())))
        return DMUS_E_NOT_FOUND;
    return tool->QueryInterface(iid, pp);
}

bool CToolGraph::EngineAccepts(IDirectMusicTool* tool, const DMUS_PMSG& msg, DWORD* delivery) {
    // A shared pointer, so the Info outlives a removal of the tool while it is being questioned.
    std::shared_ptr<Info> info;
    {
        std::lock_guard g(m_lock);
        for (const Entry& e : m_tools)
            if (e.tool.Get() == tool) info = e.info;
    }
    if (!info) return false;
    if (!info->resolved) {
        // Asked outside the lock: the tool may call back into the graph.
        tool->Init(this);
        DWORD type = DMUS_PMSGF_TOOL_IMMEDIATE;
        if (FAILED(tool->GetMsgDeliveryType(&type))) type = DMUS_PMSGF_TOOL_IMMEDIATE;
        // An unknown delivery type is treated as immediate, like a failed query.
        if (type != DMUS_PMSGF_TOOL_QUEUE && type != DMUS_PMSGF_TOOL_ATTIME)
            type = DMUS_PMSGF_TOOL_IMMEDIATE;
        std::vector<DWORD> types;
        DWORD n = 0;
        if (SUCCEEDED(tool->GetMediaTypeArraySize(&n)) && n > 0 && n <= 256) {
            // A slot the tool leaves unfilled stays 0xFFFFFFFF instead of 0, which is
            // DMUS_PMSGT_MIDI.
            types.assign(n, 0xFFFFFFFFu);
            DWORD* p = types.data();
            // On failure the list is emptied, so the tool takes every type, as with a count of 0
            // or above 256.
            if (FAILED(tool->GetMediaTypes(&p, n))) types.clear();
        }
        std::lock_guard g(m_lock);
        info->delivery = type;
        info->types = std::move(types);
        // Set under the same lock as the types, which Takes reads once it sees this flag.
        info->resolved = true;
    }
    *delivery = info->delivery;
    return info->TakesType(msg.dwType);
}

}  // namespace music

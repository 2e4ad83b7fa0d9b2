#pragma once
// A tool graph: tools in order, each for some PChannels and message types.
// Stamping moves a message to its next tool, on through the graphs of its
// chain (segment, audio path, performance); past the last it leaves for the
// output. Tools are asked for their delivery and media types only on the
// engine's thread; until then they count as taking every type.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/music/DMusicPerformance.h"

namespace music {

class CAudioPath;

class CToolGraph final : public com::ComObject<IDirectMusicGraph> {
public:
    enum class Role { Free, Path, Performance };
    explicit CToolGraph(Role role = Role::Free) : m_role(role) {}

    HRESULT StampPMsg(DMUS_PMSG* pPMSG) override;
    HRESULT InsertTool(IDirectMusicTool* pTool, DWORD* pdwPChannels, DWORD cPChannels,
                       LONG lIndex) override;
    HRESULT GetTool(DWORD dwIndex, IDirectMusicTool** ppTool) override;
    HRESULT RemoveTool(IDirectMusicTool* pTool) override;

    Role GetRole() const { return m_role.load(); }
    // A graph given to the performance becomes its graph.
    void SetRole(Role role) { m_role.store(role); }
    // The path a path graph belongs to (set and cleared by the path itself).
    void SetOwnerPath(CAudioPath* path);
    std::size_t ToolCount() const;

    // Engine thread only: whether `tool` (stamped from this graph) takes the
    // message, and at which delivery type. Asks the tool once.
    bool EngineAccepts(IDirectMusicTool* tool, const DMUS_PMSG& msg, DWORD* delivery);

    // The next tool after `after` (null: from the start) for the message.
    ComPtr<IDirectMusicTool> NextTool(IDirectMusicTool* after, const DMUS_PMSG& msg) const;

private:
    struct Info {
        bool resolved = false;
        DWORD delivery = DMUS_PMSGF_TOOL_IMMEDIATE;
        std::vector<DWORD> types;  // empty: every type
        bool TakesType(DWORD type) const;
    };
    struct Entry {
        ComPtr<IDirectMusicTool> tool;
        std::vector<DWORD> pchannels;  // empty: every channel
        std::shared_ptr<Info> info;
    };
    static bool Takes(const Entry& e, const DMUS_PMSG& msg);

    // Thread notes:
    //   m_role                  atomic; any thread.
    //   m_ownerPath, m_tools    under m_lock: tools are inserted and removed on
    //                           any thread, and looked up by every thread that
    //                           stamps a message.
    //   an Entry's Info         written under m_lock by the engine's work
    //                           (EngineAccepts); read under m_lock by any
    //                           thread, or by the engine's work without it.
    //   m_toolCount             written under m_lock with m_tools; read by any
    //                           thread without it (most graphs have no tools,
    //                           and every message asks every graph of its chain).
    std::atomic<Role> m_role;
    CAudioPath* m_ownerPath = nullptr;
    mutable std::mutex m_lock;
    std::vector<Entry> m_tools;
    std::atomic<std::size_t> m_toolCount{0};
};

// The graph's tool at `index` as `iid`; DMUS_E_NOT_FOUND when the graph is
// null or has no tool there.
HRESULT QueryToolAt(IDirectMusicGraph* graph, DWORD index, REFIID iid, void** pp);

}  // namespace music

/*
 * Gives tracks do-nothing defaults for setup and teardown, and the path a message takes out: Alloc
 * gets it from the performance, Send fills it, stamps it and hands it over.
 */
#include "platform/music/core/TrackBase.h"

#include "platform/music/core/PlayState.h"

namespace music {

HRESULT CTrackBase::Init(IDirectMusicSegment*) {
    return S_OK;
}

HRESULT CTrackBase::InitPlay(IDirectMusicSegmentState*, IDirectMusicPerformance*,
                             void** ppStateData, DWORD, DWORD) {
    // No per-play state is made here, so EndPlay has nothing to free.
    if (ppStateData) *ppStateData = nullptr;
    return S_OK;
}

HRESULT CTrackBase::EndPlay(void*) {
    return S_OK;
}

HRESULT CTrackBase::Alloc(IDirectMusicPerformance* perf, ULONG size, DMUS_PMSG** msg) {
    if (!perf) return E_POINTER;
    return perf->AllocPMsg(size, msg);
}

HRESULT CTrackBase::Send(IDirectMusicPerformance* perf, IDirectMusicSegmentState* state,
                         DMUS_PMSG* msg, MUSIC_TIME mt, DWORD pchannel, DWORD type,
                         DWORD virtualId) {
    msg->mtTime = mt;
    msg->dwFlags = DMUS_PMSGF_MUSICTIME;
    msg->dwPChannel = pchannel;
    msg->dwType = type;
    msg->dwVirtualTrackID = virtualId;
    // Without a state, or when it offers no graph, the message goes out unstamped.
    if (state) {
        ComPtr<IDirectMusicGraph> graph;
        if (SUCCEEDED(
                state->QueryInterface(IID_IDirectMusicGraph, graph.ReleaseAndGetVoidAddress())))
            graph->StampPMsg(msg);
    }
    return perf->SendPMsg(msg);
}

bool CTrackBase::StateGoverns(IDirectMusicSegmentState* state) {
    // A null state, or one of another class, casts to null and governs nothing.
    auto* s = dynamic_cast<CPlayState*>(state);
    return s && s->GovernsTempo();
}

bool CTrackBase::StateGovernsTempo(IDirectMusicSegmentState* state) {
    auto* s = dynamic_cast<CPlayState*>(state);
    return s && s->GovernsTempo() && s->TempoEnabled();
}

}  // namespace music

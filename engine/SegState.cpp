/*
 * Holds a reference to one segment state, replaced or dropped on request, and counts live slots.
 */
#include "engine/SegState.h"

#include "platform/music/DMusicPerformance.h"

std::atomic<LONG> CSegState::m_slAllocated{0};

CSegState::~CSegState() {
    --m_slAllocated;
}

void CSegState::SetSegState(IDirectMusicSegmentState8* pState) {
    m_pSegState = pState;
}

void CSegState::Release() {
    m_pSegState = nullptr;
}

/*
 * Walks and relinks a chain of nodes from the head pointer alone, so anything that needs the tail,
 * a count or a position costs a walk. Selection state lives in the nodes: GetFirstSelection clears
 * the walk marks and GetNextSelection carries on from them, so a list supports one such walk at a
 * time.
 */
#include "platform/os/MyList.h"

DWORD CMyList::GetLength() const {
    DWORD n = 0;
    for (CMyNode* p = m_pHead; p; p = p->m_pNext) ++n;
    return n;
}

void CMyList::AddHead(CMyNode* pNode) {
    if (!pNode) return;
    pNode->m_pNext = m_pHead;
    m_pHead = pNode;
}

// Overwrites the node's link, so a node still in a list would cut off whatever follows it there.
void CMyList::AddTail(CMyNode* pNode) {
    if (!pNode) return;
    pNode->m_pNext = nullptr;
    if (!m_pHead) {
        m_pHead = pNode;
        return;
    }
    CMyNode* p = m_pHead;
    while (p->m_pNext) p = p->m_pNext;
    p->m_pNext = pNode;
}

// The returned node keeps its old link, unlike after Remove; adding or inserting it again
// overwrites that.
CMyNode* CMyList::RemoveHead() {
    CMyNode* p = m_pHead;
    if (p) m_pHead = p->m_pNext;
    return p;
}

bool CMyList::Remove(CMyNode* pNode) {
    if (!pNode) return false;
    // pp addresses the link that leads to the current node, so the head needs no special case.
    for (CMyNode** pp = &m_pHead; *pp; pp = &(*pp)->m_pNext) {
        if (*pp == pNode) {
            *pp = pNode->m_pNext;
            pNode->m_pNext = nullptr;
            return true;
        }
    }
    return false;
}

CMyNode* CMyList::GetTail() const {
    CMyNode* p = m_pHead;
    while (p && p->m_pNext) p = p->m_pNext;
    return p;
}

CMyNode* CMyList::GetAtIndex(DWORD dwIndex) const {
    CMyNode* p = m_pHead;
    while (p && dwIndex--) p = p->m_pNext;
    return p;
}

// A node that is not in the list gives the list's length.
DWORD CMyList::GetPosition(const CMyNode* pNode) const {
    DWORD i = 0;
    for (CMyNode* p = m_pHead; p; p = p->m_pNext, ++i)
        if (p == pNode) return i;
    return i;
}

void CMyList::Insert(CMyNode* pNode, DWORD dwIndex) {
    if (!pNode) return;
    if (dwIndex == 0 || !m_pHead) {
        AddHead(pNode);
        return;
    }
    CMyNode* pPrev = m_pHead;
    // Stops at the last node, so index 9 in a list of three appends.
    for (DWORD i = 1; i < dwIndex && pPrev->m_pNext; ++i) pPrev = pPrev->m_pNext;
    pNode->m_pNext = pPrev->m_pNext;
    pPrev->m_pNext = pNode;
}

void CMyList::InsertAfter(CMyNode* pPrev, CMyNode* pNode) {
    if (!pNode) return;
    if (!pPrev) {
        AddHead(pNode);
        return;
    }
    pNode->m_pNext = pPrev->m_pNext;
    pPrev->m_pNext = pNode;
}

void CMyList::InitSelection() {
    for (CMyNode* p = m_pHead; p; p = p->m_pNext) p->m_dwSelection = (p == m_pHead) ? 1 : 0;
}

void CMyList::ClearSelection() {
    for (CMyNode* p = m_pHead; p; p = p->m_pNext) p->m_dwSelection = 0;
}

CMyNode* CMyList::GetFirstSelection() {
    for (CMyNode* p = m_pHead; p; p = p->m_pNext) p->m_dwSelection &= ~DWORD{2};
    for (CMyNode* p = m_pHead; p; p = p->m_pNext) {
        if (p->m_dwSelection & 1) {
            p->m_dwSelection |= 2;
            return p;
        }
    }
    return nullptr;
}

CMyNode* CMyList::GetNextSelection() {
    for (CMyNode* p = m_pHead; p; p = p->m_pNext) {
        // Exactly 1 means selected and not yet returned; a returned node holds 3.
        if (p->m_dwSelection == 1) {
            p->m_dwSelection |= 2;
            return p;
        }
    }
    return nullptr;
}

CMyNode* CMyList::GetLastSelection() const {
    CMyNode* pLast = nullptr;
    for (CMyNode* p = m_pHead; p; p = p->m_pNext)
        if (p->m_dwSelection & 1) pLast = p;
    return pLast;
}

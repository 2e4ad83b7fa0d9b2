#pragma once
// Intrusive singly linked lists: the link lives in the element, so an element
// belongs to at most one list and a list is one pointer.
#include <memory>

#include "platform/os/BaseTypes.h"

class CMyList;

class CMyNode {
public:
    CMyNode() = default;
    CMyNode(const CMyNode&) = delete;
    CMyNode& operator=(const CMyNode&) = delete;

    CMyNode* GetNext() const { return m_pNext; }
    // Also forgets that a selection walk returned the node.
    void SetSelected(bool bSelected) { m_dwSelection = bSelected ? 1 : 0; }
    bool IsSelected() const { return (m_dwSelection & 1) != 0; }

protected:
    ~CMyNode() = default;

private:
    friend class CMyList;
    CMyNode* m_pNext = nullptr;
    DWORD m_dwSelection = 0;  // bit 0 selected, bit 1 returned by the current walk
};

// Untyped mechanics; owns nothing.
class CMyList {
public:
    CMyList() = default;
    CMyList(const CMyList&) = delete;
    CMyList& operator=(const CMyList&) = delete;

    CMyNode* GetHead() const { return m_pHead; }
    bool IsEmpty() const { return m_pHead == nullptr; }
    DWORD GetLength() const;
    void AddHead(CMyNode* pNode);
    void AddTail(CMyNode* pNode);
    CMyNode* RemoveHead();
    bool Remove(CMyNode* pNode);
    CMyNode* GetTail() const;
    CMyNode* GetAtIndex(DWORD dwIndex) const;
    DWORD GetPosition(const CMyNode* pNode) const;
    void Insert(CMyNode* pNode, DWORD dwIndex);
    // Links pNode right after pPrev, which must be in this list (null: at the head).
    void InsertAfter(CMyNode* pPrev, CMyNode* pNode);

    void InitSelection();
    void ClearSelection();
    CMyNode* GetFirstSelection();
    CMyNode* GetNextSelection();
    CMyNode* GetLastSelection() const;

protected:
    ~CMyList() = default;

private:
    CMyNode* m_pHead = nullptr;
};

// A list that owns its elements: adding hands ownership in, unlinking hands it back.
template <class T>
class TMyList : public CMyList {
public:
    TMyList() = default;
    ~TMyList() { Clear(); }

    T* GetHead() const { return static_cast<T*>(CMyList::GetHead()); }
    T* GetTail() const { return static_cast<T*>(CMyList::GetTail()); }
    T* GetAtIndex(DWORD dwIndex) const { return static_cast<T*>(CMyList::GetAtIndex(dwIndex)); }
    void AddHead(std::unique_ptr<T> p) { CMyList::AddHead(p.release()); }
    void AddTail(std::unique_ptr<T> p) { CMyList::AddTail(p.release()); }
    void Insert(std::unique_ptr<T> p, DWORD dwIndex) { CMyList::Insert(p.release(), dwIndex); }
    std::unique_ptr<T> RemoveHead() {
        return std::unique_ptr<T>(static_cast<T*>(CMyList::RemoveHead()));
    }
    // Null when the element is not in this list.
    std::unique_ptr<T> Remove(T* p) { return CMyList::Remove(p) ? std::unique_ptr<T>(p) : nullptr; }
    void Clear() {
        while (!IsEmpty()) RemoveHead();
    }
    T* GetFirstSelection() { return static_cast<T*>(CMyList::GetFirstSelection()); }

    // Replaces the elements with copies of src's (T::CreateCopy); false when a copy
    // fails, keeping the ones made before it.
    bool Copy(const TMyList& src) {
        Clear();
        Appender out(*this);
        for (const T* p = src.GetHead(); p; p = p->GetNext()) {
            auto copy = p->CreateCopy();
            if (!copy) return false;
            out.Add(std::move(copy));
        }
        return true;
    }

    // Appends many elements in order without a walk to the tail for each one, as a
    // file of many thousands of elements would otherwise cost. Nothing else may
    // change the list while an appender is in use.
    class Appender {
    public:
        explicit Appender(TMyList& list) : m_list(list), m_pTail(list.GetTail()) {}
        void Add(std::unique_ptr<T> p) {
            T* pNode = p.release();
            if (!pNode) return;
            m_list.InsertAfter(m_pTail, pNode);
            m_pTail = pNode;
        }

    private:
        TMyList& m_list;
        T* m_pTail;
    };
    T* GetNextSelection() { return static_cast<T*>(CMyList::GetNextSelection()); }
    T* GetLastSelection() const { return static_cast<T*>(CMyList::GetLastSelection()); }
};

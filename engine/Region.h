#pragma once
// The segments a beam plays while one song section runs; the region's name is
// the section's name. Read and Write live with the program file, in
// document/ElementFile.cpp.
#include <atomic>

#include "audio/Segment.h"
#include "platform/os/MyList.h"

namespace tinyxml2 {
class XMLElement;
}

class CFileLoader;
class CProgram;

class CRegion : public CMyNode {
public:
    CRegion();
    ~CRegion();

    CRegion* GetNext() const { return static_cast<CRegion*>(CMyNode::GetNext()); }
    const char* GetName() const { return m_szName; }
    void SetName(const char* psz);
    const char* GetTitle() const { return m_szTitle; }
    void SetTitle(const char* psz);
    const char* GetComment() const { return m_szComment; }
    void SetComment(const char* psz);
    CSegmentList& GetSegmentList() { return m_SegmentList; }
    const CSegmentList& GetSegmentList() const { return m_SegmentList; }
    DWORD GetTotalSteps() const { return m_dwTotalSteps; }
    void SetTotalSteps(DWORD dw) { m_dwTotalSteps = dw; }

    std::unique_ptr<CRegion> CreateCopy() const;
    void Clear() { m_SegmentList.Clear(); }
    void SetProgram(CProgram* pProgram) { m_SegmentList.SetProgram(pProgram); }

    // ---- Audio binding (BeamInstall.cpp) ----
    void Download();  // every segment that holds an engine segment
    void Unload();
    bool UsesDLSCollection(const char* pszDLSCollection) const;
    // ---- end of the audio binding ----

    bool Read(const tinyxml2::XMLElement* pRegionItem, CProgram* pProgram);
    bool Write(tinyxml2::XMLElement* pParent, const char* pszName) const;

    // Bundle building: one slot per segment file, then the segment files as segment items.
    void PrepBlobSave(CFileLoader* pLoader) const;
    bool SaveBlob(CFileLoader* pLoader) const;

    static LONG Allocated() { return m_slAllocated.load(); }

private:
    CSegmentList m_SegmentList;
    DWORD m_dwTotalSteps = 0;
    char m_szName[MAX_PATH];
    char m_szTitle[MAX_PATH] = {};
    char m_szComment[MAX_PATH] = {};

    // Thread notes:
    //   m_slAllocated       atomic; counted by constructors and destructors on any thread.
    //   every other field   under the owning program's lock: host calls, the work loop.
    static std::atomic<LONG> m_slAllocated;
};

class CRegionList : public TMyList<CRegion> {
public:
    void SetProgram(CProgram* pProgram);
    // Audio binding (BeamInstall.cpp): every region's segments.
    void Download();
    void Unload();
};

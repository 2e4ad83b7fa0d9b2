#pragma once
// A named stretch of the song: a length, a start in song time and a volume offset.
// Read and Write live with the program file, in document/ProgramFile.cpp.
#include <atomic>

#include "platform/os/BaseTypes.h"
#include "platform/os/MyList.h"

namespace tinyxml2 {
class XMLElement;
}

using MUSIC_TIME = LONG;

// Lengths come from files: sums wrap as the 32-bit clocks do instead of overflowing.
inline MUSIC_TIME WrapAdd(MUSIC_TIME a, MUSIC_TIME b) {
    return static_cast<MUSIC_TIME>(static_cast<DWORD>(a) + static_cast<DWORD>(b));
}

class CSection : public CMyNode {
public:
    static constexpr LONG kDefaultLength = 12288;  // four bars of 4/4

    CSection();
    ~CSection();

    CSection* GetNext() const { return static_cast<CSection*>(CMyNode::GetNext()); }
    const char* GetName() const { return m_szName; }
    void SetName(const char* pszName);
    MUSIC_TIME GetLength() const { return m_mtLength; }
    void SetLength(MUSIC_TIME mt) { m_mtLength = mt; }
    MUSIC_TIME GetStart() const { return m_mtStart; }
    void SetStart(MUSIC_TIME mt) { m_mtStart = mt; }
    LONG GetVolume() const { return m_lVolume; }
    void SetVolume(LONG l) { m_lVolume = l; }

    bool IsDefault() const;
    bool IsEnding() const;
    bool IsSpecialSection() const { return IsDefault() || IsEnding(); }

    std::unique_ptr<CSection> CreateCopy() const;
    void Clear();

    bool Read(const tinyxml2::XMLElement* pItem);
    bool Write(tinyxml2::XMLElement* pParent, const char* pszSectionType) const;

    static LONG Allocated() { return m_slAllocated.load(); }

private:
    char m_szName[MAX_PATH];
    MUSIC_TIME m_mtLength = kDefaultLength;
    MUSIC_TIME m_mtStart = 0;
    LONG m_lVolume = 0;

    // Thread notes:
    //   m_slAllocated       atomic; counted by constructors and destructors on any thread.
    //   every other field   under the owning program's lock: host calls, the work loop.
    static std::atomic<LONG> m_slAllocated;  // live sections; numbers new ones
};

// The song's sections in play order.
class CSectionList : public TMyList<CSection> {
public:
    // Each start := the sum of the lengths before it.
    void CalcStarts();
    // Start + length of the last section; 0 without sections.
    MUSIC_TIME CalcSongLength() const;
    // The first section of that name, case ignored; null for a null name.
    CSection* Find(const char* pszName) const;
    CSection* GetDefault() const { return Find("Default"); }
    CSection* GetEnding() const { return Find("Ending"); }
    // Each adds its special section when none is there; true when it did.
    bool CreateDefaultSection();
    bool CreateEndingSection();
    // "Default" first, "Ending" last, the others in their order; starts recomputed.
    void FixSectionOrder();
};

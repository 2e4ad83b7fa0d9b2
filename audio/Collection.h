#pragma once
// An instrument collection of a program, as its file lists it.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/music/DMusicCollection.h"
#include "platform/music/DMusicLoader.h"
#include "platform/os/MyList.h"

class CProgram;
struct IDirectMusicPort;

class CCollection : public CMyNode {
public:
    CCollection(CProgram* pProgram, IDirectMusicCollection* pICollection, const WCHAR* wszFileName,
                bool bEncrypted);
    ~CCollection();

    CCollection* GetNext() const { return static_cast<CCollection*>(CMyNode::GetNext()); }
    std::unique_ptr<CCollection> CreateCopy() const;
    // Unloads, then lets go of the engine collection.
    void Clear();

    // To the synthesizer port of the program's performance: every instrument, once
    // (not after single patches were downloaded), or every instrument of one patch.
    void Download();
    void DownloadPatch(DWORD dwPatch);
    // For a mix channel that names this collection: its instrument of `dwPatch` under a
    // patch of this collection's own (bank MSB 112 and above), so that another collection's
    // instrument of the same patch cannot take its place on the synthesizer. Returns the
    // patch the channel selects: that one, or `dwPatch` when the collection has no such
    // instrument or nothing could be downloaded.
    DWORD DownloadChannelPatch(DWORD dwPatch);
    // Takes every downloaded instrument back; forgets them also without a port.
    void Unload();
    DWORD GetInstrumentCount() const { return m_dwInstrumentCount; }
    const std::vector<DWORD>& GetDownloadedPatches() const { return m_vecDownloadedPatches; }

    // The descriptor's name, else its file name, cut to 64 characters; else "Collection".
    void GetName(char* pszBuffer, std::size_t nSize) const;
    // Same drive, folder and base name with the extension "qvs".
    static void MakeEncryptedFileName(const char* pszDLSFileName, char* pszQVSFileName);

    const WCHAR* GetFileName() const { return m_wszFileName; }
    void SetFileName(const WCHAR* wszFileName);
    IDirectMusicCollection* GetCollection() const { return m_pCollection.Get(); }
    const DMUS_OBJECTDESC* GetDescriptor() const { return &m_Desc; }
    bool IsEncrypted() const { return m_bEncrypted; }
    bool IsCopied() const { return m_bCopied; }
    void SetCopied(bool b) { m_bCopied = b; }
    void SetUsed(bool b) { m_bUsed = b; }
    bool IsUsed() const { return m_bUsed; }
    void SetProgram(CProgram* p) { m_pProgram = p; }
    CProgram* GetProgram() const { return m_pProgram; }

    static LONG Allocated() { return m_slAllocated.load(); }

private:
    ComPtr<IDirectMusicPort> GetPort() const;
    bool CountInstruments();

    CProgram* m_pProgram;
    ComPtr<IDirectMusicCollection> m_pCollection;
    DMUS_OBJECTDESC m_Desc{};
    WCHAR m_wszFileName[MAX_PATH] = {};
    // One handle per instrument index once something was downloaded; null before.
    std::unique_ptr<ComPtr<IDirectMusicDownloadedInstrument>[]> m_ppDownloaded;
    std::vector<DWORD> m_vecDownloadedPatches;
    struct ChannelPatch {
        DWORD dwPatch;
        DWORD dwSounding;
        ComPtr<IDirectMusicDownloadedInstrument> pDownloaded;
    };
    std::vector<ChannelPatch> m_vecChannelPatches;
    DWORD m_dwChannelBank;  // 14 bits: bank MSB and LSB
    DWORD m_dwInstrumentCount = 0;
    bool m_bCopied = false;
    bool m_bUsed = false;
    bool m_bEncrypted;

    // Thread notes:
    //   m_slAllocated       atomic; counted by constructors and destructors on any thread.
    //   every other field   under the owning program's lock: host calls, the work loop.
    static std::atomic<LONG> m_slAllocated;
    friend class CCollectionList;
};

class CCollectionList : public TMyList<CCollection> {
public:
    bool Copy(const CCollectionList& src, CProgram* pProgram);
    // Every collection that holds an engine collection; each takes the channel bank of
    // its place in the list.
    void Download();
    void Unload();
};

#pragma once
// A music-engine loader that serves a program's objects out of one bundle
// file (".qvb": a header, item records, the items' bytes back to back), and
// the builder that writes such a file from loose files.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "document/FileItem.h"
#include "platform/com/ComObject.h"
#include "platform/music/DMusicLoader.h"

struct BundleHeader {
    static constexpr DWORD kMagic = 0x5156626Cu;  // 'QVbl'
    static constexpr DWORD kSize = 20;
    DWORD dwMagic = kMagic;
    DWORD dwHeaderSize = kSize;
    DWORD dwRecordSize = BundleRecord::kSize;
    DWORD dwItemCount = 0;
    DWORD dwTotalSize = 0;  // offset just past the last item's data
};

class CFileLoader final : public com::ComObject<IDirectMusicLoader8> {
public:
    static constexpr WORD kTypes = 9;
    // The item type is an index into this table.
    static constexpr CLSID s_rfClass[kTypes] = {
        CLSID_DirectMusicAudioPathConfig,  // 0
        CLSID_DirectMusicBand,             // 1
        CLSID_DirectMusicCollection,       // 2
        CLSID_DirectMusicChordMap,         // 3
        CLSID_DirectMusicSegment,          // 4
        CLSID_DirectMusicScript,           // 5
        CLSID_DirectMusicStyle,            // 6
        CLSID_DirectMusicGraph,            // 7
        CLSID_DirectSoundWave,             // 8
    };
    static constexpr WORD kAudioPathConfigType = 0;
    static constexpr WORD kCollectionType = 2;
    static constexpr WORD kSegmentType = 4;
    // A record shorter than this cannot name its item; a bundle with such records is refused.
    static constexpr DWORD kMinRecordSize = 12 + BundleRecord::kNameSize;
    // More items than any program names; a header claiming more is refused.
    static constexpr DWORD kMaxItems = 65536;

    CFileLoader();

    // IDirectMusicLoader8: lookups by file name only, but for the system's GM
    // collection (GUID_DefaultGMCollection), which the default loader gives.
    HRESULT GetObject(DMUS_OBJECTDESC* pDesc, REFIID riid, void** ppv) override;
    HRESULT SetObject(DMUS_OBJECTDESC*) override { return E_NOTIMPL; }
    HRESULT SetSearchDirectory(REFGUID, const char16_t*, BOOL) override { return E_NOTIMPL; }
    HRESULT ScanDirectory(REFGUID, const char16_t*, const char16_t*) override { return E_NOTIMPL; }
    HRESULT CacheObject(IDirectMusicObject*) override { return E_NOTIMPL; }
    HRESULT ReleaseObject(IDirectMusicObject*) override { return E_NOTIMPL; }
    HRESULT ClearCache(REFGUID) override { return E_NOTIMPL; }
    HRESULT EnableCache(REFGUID, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumObject(REFGUID, DWORD, DMUS_OBJECTDESC*) override { return E_NOTIMPL; }
    void CollectGarbage() override {}
    HRESULT ReleaseObjectByUnknown(IUnknown*) override { return E_NOTIMPL; }
    // The item of that name, else of the part after the last separator. The
    // class is not compared with the item's type.
    HRESULT LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                               const char16_t* pwzFilePath, void** ppObject) override;

    // Opens a bundle and creates all its objects. A bundle that cannot be
    // opened, or whose header does not fit the file, leaves the loader empty;
    // records that do not fit the file, or have no name or an unknown type,
    // give no item. Always true.
    bool LoadFile(const char* pszBundleFilePath);
    // Opens a bundle and registers its items with pLoader instead, by name.
    bool ReadIntoLoader(const char* pszBundleFilePath, IDirectMusicLoader* pLoader);
    // Keeps the audio system's loader; returns this loader with a reference for the caller.
    IDirectMusicLoader8* InsertLoader(IDirectMusicLoader8* pDefaultLoader);
    // m_dwItemCount empty slots and an empty tree.
    bool AllocFileItems();
    void IncrementFileCount() { ++m_dwItemCount; }
    DWORD GetItemCount() const { return m_dwItemCount; }
    DWORD GetItemsUsed() const { return m_dwItemsUsed; }
    CFileItem* GetItem(DWORD dwIndex) {
        return dwIndex < m_dwItemCount ? &m_pItems[dwIndex] : nullptr;
    }
    // Name tree lookup from the root; the root itself ("Middle") is no item.
    CFileItem* FindFileItem(std::string_view name);

    // Building. Relative names are files under the source directory.
    void SetSourceDirectory(std::string_view dir) { m_sSourceDir = dir; }
    // A slot for the file the program names pszName, of type wType, unless a
    // slot of that bare name holds the same file already. Refused (and noted
    // in GetErrors) when the bare name has 40 bytes or more or another file
    // has that bare name; silently dropped when every slot is taken.
    bool AddFile(const char* pszName, WORD wType);
    bool AddFile(const char16_t* pwszName, WORD wType);
    // Count and add what another loader has loaded from files.
    bool PrepBlobDirectMusicLoader(IDirectMusicLoader* pLoader);
    bool SaveBlobDirectMusicLoader(IDirectMusicLoader* pLoader);
    // Writes the bundle through a temporary file in the same folder that
    // replaces pszBundleFilePath only when all is written. False, with the
    // reasons in GetErrors and any old bundle untouched, when a slot's file
    // cannot be read or the bundle would need offsets of more than 32 bits.
    bool SaveFile(const char* pszBundleFilePath);
    const std::vector<std::string>& GetErrors() const { return m_vecErrors; }

    // Reads from the bundle at an absolute position; the bytes read.
    DWORD Read(ULONGLONG ullPosition, DWORD dwBytes, void* pData);

private:
    friend class CFileItem;
    ~CFileLoader() override;

    bool Open(const char* pszBundleFilePath);
    void Close();
    bool ReadHeader(ULONGLONG* pullRecordsAt);
    // Record i is read into slot i; a record that does not fit the file, or
    // has no name or an unknown type, leaves its slot out of the tree.
    void ReadRecords(ULONGLONG ullRecordsAt);
    bool ReadRecord(ULONGLONG ullAt, BundleRecord* pRecord, DWORD nFileSize);
    void InsertBalanced();
    DWORD ReadLocked(ULONGLONG ullPosition, DWORD dwBytes, void* pData);
    std::string SourcePathOf(std::string_view name) const;
    void NoteError(std::string text);
    template <class Fn>
    void ForEachLoadedFile(IDirectMusicLoader* pLoader, Fn fn);

    // Thread notes:
    //   m_pFile .. m_Root   set by Open and the builder's AddFile on the host's
    //                       thread before objects are asked for; fixed until Close.
    //   m_dwFilePos, items' under m_csFile: every read of the shared file.
    //   positions
    //   items' objects      under m_csObjects: GetObject on any loading thread.
    //   m_sSourceDir,       the builder's thread only.
    //   m_vecErrors
    ComPtr<IDirectMusicLoader8> m_pDefaultLoader;  // asked for the system's GM collection only
    int m_pFile = -1;                              // the open bundle
    ULONGLONG m_ullFileSize = 0;
    DWORD m_dwFilePos = 0;  // just past the last read
    DWORD m_dwItemCount = 0;
    DWORD m_dwItemsUsed = 0;
    BundleHeader m_Header;
    std::unique_ptr<CFileItem[]> m_pItems;
    CFileItem m_Root;  // named "Middle", holds no data
    std::mutex m_csFile;
    // An object's load may ask for others on the same thread: re-entrant.
    std::recursive_mutex m_csObjects;
    std::string m_sSourceDir;
    std::vector<std::string> m_vecErrors;
};

#pragma once
// One item of a bundle file: the record that places it in the file, a stream
// over its bytes, and the music object made from them. Items are the nodes of
// their loader's name tree.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "document/ReadStream.h"
#include "platform/com/ComPtr.h"
#include "platform/music/DMusicLoader.h"

class CFileLoader;

// An item record as a bundle stores it, little-endian, 56 bytes.
struct BundleRecord {
    static constexpr std::size_t kNameSize = 40;
    static constexpr std::size_t kSize = 56;
    DWORD dwID = 0;
    DWORD dwOffset = 0;  // absolute file offset of the data
    DWORD dwLength = 0;
    char szName[kNameSize] = {};  // bare file name; unterminated when all 40 bytes are used
    WORD wType = 0;               // index into CFileLoader::s_rfClass
    WORD wReserved = 0;
};

class CFileItem final : public CReadStream {
public:
    CFileItem() = default;
    CFileItem(const CFileItem&) = delete;
    CFileItem& operator=(const CFileItem&) = delete;

    void Init(CFileLoader* pLoader);

    // IUnknown. An item of the loader's array counts on its loader, so whoever
    // holds it holds the bundle; a clone counts for itself.
    ULONG AddRef() override;
    ULONG Release() override;

    // IStream over the item's bytes, read-only.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    // The wave reader asks a stream for its size.
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream** ppstm) override;

    // IDirectMusicGetLoader: objects loading from the item find what they refer to in the bundle.
    HRESULT GetLoader(IDirectMusicLoader** ppLoader) override;

    // The part of a path after its last '/' or '\'.
    static std::string_view BareName(std::string_view path);
    // The bare name of pszName. False, leaving the name
    // unchanged, when that part has 40 bytes or more: it would lose its end.
    bool SetName(const char* pszName);
    // At most 40 bytes: a name of a bundle from elsewhere may fill its field.
    std::string_view GetName() const;
    void SetID(DWORD dwID) { m_Record.dwID = dwID; }
    void SetOffset(DWORD dwOffset) { m_Record.dwOffset = dwOffset; }
    void SetLength(DWORD dwLength) { m_Record.dwLength = dwLength; }
    void SetType(WORD wType) { m_Record.wType = wType; }
    const BundleRecord& GetRecord() const { return m_Record; }
    BundleRecord& GetRecord() { return m_Record; }
    DWORD GetPosition() const { return m_dwPosition; }

    // Name tree: lookup and insert below this item, without recursion (the
    // tree's shape comes from the file). Names compare case-insensitively and
    // at most 40 bytes long. An equal name is not inserted again.
    CFileItem* FindFile(std::string_view name);
    bool AddFile(CFileItem* pItem);

    // The music object of the item, created and loaded on first use; false
    // (and no object) when its class cannot be made or cannot load the item.
    bool CreateObject();
    IUnknown* GetObject() { return CreateObject() ? m_pObject.Get() : nullptr; }
    bool HasObject() const { return static_cast<bool>(m_pObject); }

    // Building: the file the slot was filled from.
    const std::string& GetSourcePath() const { return m_sSourcePath; }
    void SetSourcePath(std::string path) { m_sSourcePath = std::move(path); }
    // The size of the source file as the length; false (length 0) when it
    // cannot be measured or is 4 GiB or more.
    bool CalcFileLength();

private:
    friend class CFileLoader;

    // Thread notes:
    //   m_Record, m_pLeft,  fixed once the loader has read its records.
    //   m_pRight, m_pLoader,
    //   m_sSourcePath
    //   m_dwPosition        under the loader's m_csFile.
    //   m_pObject,          under the loader's m_csObjects (creating the object).
    //   m_bCreating
    //   m_lRefCount         atomic; any thread.
    //   m_pDesc, m_pCloneLoader, m_bClone  fixed once made (clones are made whole).
    BundleRecord m_Record;
    CFileItem* m_pLeft = nullptr;
    CFileItem* m_pRight = nullptr;
    CFileLoader* m_pLoader = nullptr;
    DWORD m_dwPosition = 0;  // 0..length
    std::atomic<LONG> m_lRefCount{1};
    ComPtr<IUnknown> m_pObject;
    // Only registering a bundle with another loader needs a descriptor.
    std::unique_ptr<DMUS_OBJECTDESC> m_pDesc;
    ComPtr<IDirectMusicLoader8> m_pCloneLoader;  // a clone keeps its bundle open
    bool m_bClone = false;
    bool m_bCreating = false;  // an item whose object asks for itself gets nothing
    std::string m_sSourcePath;
};

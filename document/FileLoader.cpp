/*
 * Reads and writes bundles: a header, a table of item records, then the items' data. For reading,
 * Open checks the header, sizes the item array from it and hangs the usable items in a name tree
 * under m_Root; GetObject finds them there and has them make their objects. For writing, the array
 * must be sized first, then AddFile fills its slots and SaveFile lays them out and writes them.
 * m_csFile guards file reads, m_csObjects the making of objects. Errors met while building collect
 * in m_vecErrors, and SaveFile writes no bundle while one is there.
 */
#include "document/FileLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/com/ClassFactory.h"
#include "platform/os/Files.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

namespace {

constexpr ULONGLONG kMaxOffset = std::numeric_limits<DWORD>::max();

// Built byte by byte, so the machine's own byte order does not matter: 01 02 00 00 gives 513. Each
// byte is widened to an unsigned DWORD first, because the top one, shifted by 24, may not fit a
// signed int.
DWORD Le32(const BYTE* p) {
    return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}
WORD Le16(const BYTE* p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}
void PutLe32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void PutLe16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

// ReadRecord takes the fields from these same offsets, so the two must change together. The name
// fills bytes 12 to 51 and the last field ends at 56.
void EncodeRecord(const BundleRecord& r, BYTE* p) {
    PutLe32(p, r.dwID);
    PutLe32(p + 4, r.dwOffset);
    PutLe32(p + 8, r.dwLength);
    std::memcpy(p + 12, r.szName, BundleRecord::kNameSize);
    PutLe16(p + 52, r.wType);
    PutLe16(p + 54, r.wReserved);
}

// Opens a regular file for reading; a pipe or device named as media must not block us.
int OpenRegular(const std::string& path, struct stat* st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // Asked of the open descriptor, so type and size belong to the file that will be read, even if
    // the path is given to another one meanwhile.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SameBytes(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    int fa = OpenRegular(a, &sa);
    int fb = OpenRegular(b, &sb);
    // Different sizes, or a file that does not open, settle the answer without reading; the
    // buffers then stay empty.
    bool same = fa >= 0 && fb >= 0 && sa.st_size == sb.st_size;
    std::vector<BYTE> ba(same ? 1 << 16 : 0), bb(ba.size());
    while (same) {
        std::size_t na = os::ReadAll(fa, ba.data(), ba.size());
        std::size_t nb = os::ReadAll(fb, bb.data(), bb.size());
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        // A block that does not fill the buffer is the last. A size that is a multiple of 65536
        // takes one more round, which compares zero bytes.
        if (na < ba.size()) break;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

}  // namespace

CFileLoader::CFileLoader() {
    AllocFileItems();
}

CFileLoader::~CFileLoader() {
    Close();
}

// May be called again when nothing is open: -1 marks that state, and ReadLocked then returns 0.
// Items and tree stay as they are.
void CFileLoader::Close() {
    if (m_pFile >= 0) ::close(m_pFile);
    m_pFile = -1;
    m_ullFileSize = 0;
    m_dwFilePos = 0;
}

IDirectMusicLoader8* CFileLoader::InsertLoader(IDirectMusicLoader8* pDefaultLoader) {
    m_pDefaultLoader = pDefaultLoader;
    // The returned pointer carries its own reference, which the caller has to release.
    AddRef();
    return this;
}

// Makes m_dwItemCount fresh items, so the count must be set before, and pointers to earlier items
// end here. A count of 0 still gives a valid empty array. The root stands outside the array and
// holds no file: it only starts the tree, with names that sort before "Middle" on its left and the
// others on its right. An item of that very name, in upper or lower case, is refused by the tree.
bool CFileLoader::AllocFileItems() {
    m_pItems.reset(new (std::nothrow) CFileItem[m_dwItemCount]);
    if (m_pItems)
        for (DWORD i = 0; i < m_dwItemCount; ++i) m_pItems[i].Init(this);
    m_dwItemsUsed = 0;
    m_Root.Init(this);
    m_Root.SetName("Middle");
    return static_cast<bool>(m_pItems);
}

// The root is a node but not an item, so its own name counts as not found.
CFileItem* CFileLoader::FindFileItem(std::string_view name) {
    CFileItem* p = m_Root.FindFile(name);
    return p == &m_Root ? nullptr : p;
}

DWORD CFileLoader::Read(ULONGLONG ullPosition, DWORD dwBytes, void* pData) {
    std::lock_guard lock(m_csFile);
    return ReadLocked(ullPosition, dwBytes, pData);
}

// The caller holds m_csFile, as CFileItem::Read does. A result below dwBytes means that the file
// ended or a read failed.
DWORD CFileLoader::ReadLocked(ULONGLONG ullPosition, DWORD dwBytes, void* pData) {
    if (m_pFile < 0 || !pData || ullPosition > static_cast<ULONGLONG>(INT64_MAX)) return 0;
    auto* p = static_cast<BYTE*>(pData);
    DWORD dwDone = 0;
    while (dwDone < dwBytes) {
        // pread takes the position as an argument and leaves the descriptor's own offset alone. It
        // may deliver less than asked, so the loop goes on from what has arrived.
        ssize_t r = ::pread(m_pFile, p + dwDone, dwBytes - dwDone,
                            static_cast<off_t>(ullPosition + dwDone));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        dwDone += static_cast<DWORD>(r);
    }
    m_dwFilePos = static_cast<DWORD>(ullPosition + dwDone);
    return dwDone;
}

// m_Header and the output are set only after all checks pass. The records start where dwHeaderSize
// says, so a longer header's extra bytes are skipped.
bool CFileLoader::ReadHeader(ULONGLONG* pullRecordsAt) {
    BYTE b[12];
    if (m_ullFileSize < 8 || Read(0, 8, b) < 8) return false;
    BundleHeader h;
    h.dwMagic = Le32(b);  // not compared: bundles from elsewhere may carry another
    h.dwHeaderSize = Le32(b + 4);
    if (h.dwHeaderSize < BundleHeader::kSize || Read(8, 12, b) < 12) return false;
    h.dwRecordSize = Le32(b);
    h.dwItemCount = Le32(b + 4);
    h.dwTotalSize = Le32(b + 8);
    // The records must be in the file before anything is allocated for them.
    if (h.dwItemCount > kMaxItems) return false;
    if (h.dwItemCount && h.dwRecordSize < kMinRecordSize) return false;
    // Computed in 64 bits, where the product cannot wrap. A header size of 32 and 10 records of 56
    // bytes need a file of at least 592 bytes.
    if (ULONGLONG{h.dwHeaderSize} + ULONGLONG{h.dwItemCount} * h.dwRecordSize > m_ullFileSize)
        return false;
    m_Header = h;
    *pullRecordsAt = h.dwHeaderSize;
    return true;
}

// nFileSize is the size of one record in the file, not of the file: with 60, the first 56 bytes
// are read. If they do not arrive, pRecord stays unchanged.
bool CFileLoader::ReadRecord(ULONGLONG ullAt, BundleRecord* pRecord, DWORD nFileSize) {
    // A longer record's rest is skipped; fields a shorter one lacks stay zero.
    BYTE b[BundleRecord::kSize] = {};
    DWORD n = std::min<DWORD>(nFileSize, BundleRecord::kSize);
    if (Read(ullAt, n, b) < n) return false;
    pRecord->dwID = Le32(b);
    pRecord->dwOffset = Le32(b + 4);
    pRecord->dwLength = Le32(b + 8);
    std::memcpy(pRecord->szName, b + 12, BundleRecord::kNameSize);
    pRecord->wType = Le16(b + 52);
    pRecord->wReserved = Le16(b + 54);
    return true;
}

// A record that fails a check keeps its slot in the array but stays out of the tree. Callers that
// walk the array rely on this and ask FindFileItem whether an item counts.
void CFileLoader::ReadRecords(ULONGLONG ullRecordsAt) {
    std::vector<DWORD> good;
    good.reserve(m_dwItemCount);
    for (DWORD i = 0; i < m_dwItemCount; ++i) {
        CFileItem& item = m_pItems[i];
        BundleRecord& r = item.GetRecord();
        if (!ReadRecord(ullRecordsAt + ULONGLONG{i} * m_Header.dwRecordSize, &r,
                        m_Header.dwRecordSize))
            continue;
        // In 32 bits, offset 4294967290 plus length 10 would wrap to 4 and pass. The type must be
        // in range because it later indexes s_rfClass.
        if (ULONGLONG{r.dwOffset} + r.dwLength > m_ullFileSize || r.wType >= kTypes ||
            item.GetName().empty())
            continue;
        good.push_back(i);
    }
    // Inserted in file order, names sorted in the file would make the tree a
    // list as long as the file says. Taken by name, middle first, it stays
    // shallow; of equal names the first in the file is the one kept.
    std::stable_sort(good.begin(), good.end(), [&](DWORD a, DWORD b) {
        return os::CompareNoCase(m_pItems[a].GetName(), m_pItems[b].GetName()) < 0;
    });
    // unique keeps the first of each run of equal names, and the stable sort has left the one with
    // the lowest index there.
    good.erase(std::unique(good.begin(), good.end(),
                           [&](DWORD a, DWORD b) {
                               return os::EqualsNoCase(m_pItems[a].GetName(),
                                                       m_pItems[b].GetName());
                           }),
               good.end());
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, good.size()}};
    // Half-open ranges on a stack of their own instead of recursion. Seven names go in as 3, 5, 6,
    // 4, 1, 2, 0, which makes three levels below the root instead of seven.
    while (!ranges.empty()) {
        auto [lo, hi] = ranges.back();
        ranges.pop_back();
        if (lo >= hi) continue;
        std::size_t mid = lo + (hi - lo) / 2;
        m_Root.AddFile(&m_pItems[good[mid]]);
        ranges.emplace_back(lo, mid);
        ranges.emplace_back(mid + 1, hi);
    }
}

// Starts by dropping the old file and items, so a failure leaves an empty loader that can still be
// searched. A true result means that the header held; single records may still have been left out.
bool CFileLoader::Open(const char* pszBundleFilePath) {
    Close();
    m_dwItemCount = 0;
    AllocFileItems();
    if (!pszBundleFilePath) return false;
    struct stat st {};
    m_pFile = OpenRegular(pszBundleFilePath, &st);
    if (m_pFile < 0) return false;
    m_ullFileSize = static_cast<ULONGLONG>(st.st_size);
    ULONGLONG ullRecordsAt = 0;
    if (!ReadHeader(&ullRecordsAt)) {
        Close();
        return false;
    }
    // Must come before the allocation, which takes its size from this count.
    m_dwItemCount = m_Header.dwItemCount;
    if (!AllocFileItems()) {
        // Back to an empty array, so that the count does not promise items that are not there.
        m_dwItemCount = 0;
        AllocFileItems();
        Close();
        return false;
    }
    ReadRecords(ullRecordsAt);
    return true;
}

bool CFileLoader::LoadFile(const char* pszBundleFilePath) {
    // An object being loaded may ask this loader for another one and reach LoadObjectFromFile on
    // the same thread, so this lock has to admit a thread that already holds it.
    std::lock_guard lock(m_csObjects);
    if (!Open(pszBundleFilePath)) return true;
    for (DWORD i = 0; i < m_dwItemCount; ++i) {
        CFileItem& item = m_pItems[i];
        // False for a record left out of the tree, and for a repeated name, where the search finds
        // the first item of that name.
        if (FindFileItem(item.GetName()) == &item) item.CreateObject();
    }
    return true;
}

bool CFileLoader::ReadIntoLoader(const char* pszBundleFilePath, IDirectMusicLoader* pLoader) {
    if (!Open(pszBundleFilePath) || !pLoader) return true;
    // Two passes: all items are registered before the first is loaded, so an object can refer to
    // one that comes later in the bundle.
    std::vector<CFileItem*> registered;
    for (DWORD i = 0; i < m_dwItemCount; ++i) {
        CFileItem& item = m_pItems[i];
        if (FindFileItem(item.GetName()) != &item) continue;
        const CLSID& clsid = s_rfClass[item.GetRecord().wType];
        // The instance only reads the descriptor; the other loader makes the object.
        ComPtr<IDirectMusicObject> pObject;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusicObject,
                                    pObject.ReleaseAndGetVoidAddress())) ||
            !pObject)
            continue;
        item.m_pDesc = std::make_unique<DMUS_OBJECTDESC>();
        DMUS_OBJECTDESC& d = *item.m_pDesc;
        d.dwSize = sizeof d;
        item.m_dwPosition = 0;
        // A failed parse may leave the descriptor half filled, so it is blanked. The item is still
        // registered, by the class, stream and name set below.
        if (FAILED(pObject->ParseDescriptor(item.Face(), &d))) d = DMUS_OBJECTDESC{};
        d.dwSize = sizeof d;
        d.pStream = item.Face();
        item.m_dwPosition = 0;
        // Found by its name, as the program and the objects ask for it.
        d.dwValidData |= DMUS_OBJ_CLASS | DMUS_OBJ_STREAM | DMUS_OBJ_FILENAME;
        // The name set below is bare and the data comes from the stream, so flags that announce a
        // full path or a memory block must not remain.
        d.dwValidData &= ~(DMUS_OBJ_FULLPATH | DMUS_OBJ_MEMORY);
        d.guidClass = clsid;
        os::CopyToField(d.wszFileName, item.GetName());
        if (SUCCEEDED(pLoader->SetObject(&d))) registered.push_back(&item);
    }
    for (CFileItem* pItem : registered) {
        // Registering may have read from the stream, and loading has to start at the item's first
        // byte. The object asked for is not kept here.
        pItem->m_dwPosition = 0;
        ComPtr<IUnknown> pObject;
        pLoader->GetObject(pItem->m_pDesc.get(), IID_IUnknown, pObject.ReleaseAndGetVoidAddress());
    }
    return true;
}

HRESULT CFileLoader::GetObject(DMUS_OBJECTDESC* pDesc, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!pDesc) return E_POINTER;
    // An own copy, because the descriptor's field may lack a terminator and the call at the end
    // passes a terminated string.
    std::u16string name(os::FieldView(pDesc->wszFileName));
    // The system's own collection is on every machine and in no bundle: a
    // program read from a bundle still plays the patches it does not carry.
    if (name.empty() && m_pDefaultLoader && (pDesc->dwValidData & DMUS_OBJ_OBJECT) &&
        pDesc->guidObject == GUID_DefaultGMCollection)
        return m_pDefaultLoader->GetObject(pDesc, riid, ppv);
    return LoadObjectFromFile(pDesc->guidClass, riid, name.c_str(), ppv);
}

// Finds the item by name alone; the class is not used. The object is made on the first request and
// handed out again on later ones.
HRESULT CFileLoader::LoadObjectFromFile(REFGUID, REFIID iidInterfaceID, const char16_t* pwzFilePath,
                                        void** ppObject) {
    if (!ppObject) return E_POINTER;
    *ppObject = nullptr;
    if (!pwzFilePath || !pwzFilePath[0]) return E_FAIL;
    const std::string path = os::Utf16ToUtf8(pwzFilePath);
    std::lock_guard lock(m_csObjects);
    CFileItem* pItem = FindFileItem(path);
    // The name is tried as given first, since a stored name may itself contain a separator. Then
    // "music\theme.sgt" is tried as "theme.sgt"; equal sizes mean that there was nothing to cut.
    if (!pItem && CFileItem::BareName(path).size() != path.size())
        pItem = FindFileItem(CFileItem::BareName(path));
    IUnknown* pObject = pItem ? pItem->GetObject() : nullptr;
    if (!pObject) return E_FAIL;
    return pObject->QueryInterface(iidInterfaceID, ppObject);
}

// A relative name is taken from m_sSourceDir when that is set. If the search finds no file, the
// path comes back as built, so that an error can name it.
std::string CFileLoader::SourcePathOf(std::string_view name) const {
    std::string path = os::NormalizeSeparators(name);
    if (!path.empty() && path[0] != '/' && !m_sSourceDir.empty())
        path = os::JoinPath(os::NormalizeSeparators(m_sSourceDir), path);
    return os::FindPathNoCase(path).value_or(path);
}

void CFileLoader::NoteError(std::string text) {
    // A file the program and its loader both name is reported once.
    if (std::find(m_vecErrors.begin(), m_vecErrors.end(), text) == m_vecErrors.end())
        m_vecErrors.push_back(std::move(text));
}

bool CFileLoader::AddFile(const char16_t* pwszName, WORD wType) {
    if (!pwszName) return false;
    return AddFile(os::Utf16ToUtf8(pwszName).c_str(), wType);
}

// True means that the bundle holds the file, whether it was added now or before. Only the bare
// name is stored, so files from two directories can collide.
bool CFileLoader::AddFile(const char* pszName, WORD wType) {
    if (!pszName || !pszName[0]) return false;
    const std::string_view bare = CFileItem::BareName(pszName);
    if (bare.size() >= BundleRecord::kNameSize) {
        NoteError(std::string(pszName) + ": a bundle item name takes at most " +
                  std::to_string(BundleRecord::kNameSize - 1) + " bytes, this one has " +
                  std::to_string(bare.size()));
        return false;
    }
    std::string source = SourcePathOf(pszName);
    if (CFileItem* pItem = FindFileItem(bare)) {
        const std::string& held = pItem->GetSourcePath();
        struct stat a {
        }, b{};
        bool bReadable = ::stat(source.c_str(), &b) == 0;
        // Cheapest test first: same path, then same device and inode, as with a link, and only
        // then the contents.
        if (held == source ||
            (bReadable && ::stat(held.c_str(), &a) == 0 &&
             ((a.st_dev == b.st_dev && a.st_ino == b.st_ino) || SameBytes(held, source))))
            return true;  // one file, named two ways
        NoteError(bReadable ? "two different files are named " + std::string(bare) + ": " + held +
                                  " and " + source
                            : "cannot read " + source);
        return false;
    }
    if (m_dwItemsUsed >= m_dwItemCount) return false;
    CFileItem& item = m_pItems[m_dwItemsUsed];
    item.Init(this);
    item.SetName(pszName);
    item.SetType(wType);
    item.SetSourcePath(std::move(source));
    if (!m_Root.AddFile(&item)) {
        NoteError(std::string(pszName) + ": the name " + std::string(bare) +
                  " is the bundle's root and cannot name an item");
        // The count has not been raised yet, so the cleared slot serves the next file.
        item.Init(this);
        return false;
    }
    ++m_dwItemsUsed;
    return true;
}

// Counting and adding both walk through here, so they see the same files in the same order. The
// class index k is also the type that gets stored in the record.
template <class Fn>
void CFileLoader::ForEachLoadedFile(IDirectMusicLoader* pLoader, Fn fn) {
    if (!pLoader) return;
    for (WORD k = 0; k < kTypes; ++k) {
        for (DWORD i = 0;; ++i) {
            // Fresh in each round, so that no flag or name of the previous entry remains.
            DMUS_OBJECTDESC d{};
            d.dwSize = sizeof d;
            // S_FALSE past the last one; a bundle loader does not enumerate at all.
            if (pLoader->EnumObject(s_rfClass[k], i, &d) != S_OK) break;
            if (!(d.dwValidData & DMUS_OBJ_FILENAME)) continue;
            // The system's own sound font is on every machine.
            if ((d.dwValidData & DMUS_OBJ_OBJECT) && d.guidObject == GUID_DefaultGMCollection)
                continue;
            std::string name = os::Utf16ToUtf8(os::FieldView(d.wszFileName));
            if (!name.empty()) fn(k, name);
        }
    }
}

// Has to run before the array is allocated, and SaveBlobDirectMusicLoader after it. Repeated names
// count here too though they share one slot later, so the number is an upper bound.
bool CFileLoader::PrepBlobDirectMusicLoader(IDirectMusicLoader* pLoader) {
    ForEachLoadedFile(pLoader, [&](WORD, const std::string&) { IncrementFileCount(); });
    return true;
}

bool CFileLoader::SaveBlobDirectMusicLoader(IDirectMusicLoader* pLoader) {
    ForEachLoadedFile(pLoader, [&](WORD k, const std::string& name) { AddFile(name.c_str(), k); });
    return true;
}

bool CFileLoader::SaveFile(const char* pszBundleFilePath) {
    if (!pszBundleFilePath || !pszBundleFilePath[0]) {
        NoteError("no bundle file name");
        return false;
    }
    if (!m_vecErrors.empty()) return false;
    const DWORD n = m_dwItemsUsed;
    // Data follows the table without gaps. With a 20-byte header and two items of 100 and 50
    // bytes, the table ends at 132, the offsets are 132 and 232, and the total is 282.
    ULONGLONG ullNext = BundleHeader::kSize + ULONGLONG{BundleRecord::kSize} * n;
    for (DWORD i = 0; i < n; ++i) {
        CFileItem& item = m_pItems[i];
        item.SetID(i);
        if (!item.CalcFileLength())
            NoteError("cannot read " + item.GetSourcePath() + " (or it has 4 GiB or more)");
        // The cap only keeps the cast in range; a sum beyond 32 bits is refused after the loop,
        // before anything is written.
        item.SetOffset(static_cast<DWORD>(std::min(ullNext, kMaxOffset)));
        ullNext += item.GetRecord().dwLength;
    }
    if (ullNext > kMaxOffset)
        NoteError("the bundle would have " + std::to_string(ullNext) +
                  " bytes; its offsets have 32 bits");
    if (!m_vecErrors.empty()) return false;

    // Written beside the old bundle and put in its place only when whole: a
    // program may be reading the old one.
    std::string target = pszBundleFilePath;
    // Resolves a symbolic link, so that the file it points to is replaced and the link stays. For
    // a bundle that does not exist yet this fails, and the name is used as given.
    if (char* pszReal = ::realpath(pszBundleFilePath, nullptr)) {
        target = pszReal;
        std::free(pszReal);
    }
    // In the target's own directory, because rename works only within one file system. mkostemp
    // writes the final name into this string.
    std::string tmp = target + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        NoteError("cannot create " + tmp + ": " + std::strerror(errno));
        return false;
    }
    // For use only while fd is open, since it closes it.
    auto fail = [&](std::string why) {
        NoteError(std::move(why));
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };

    m_Header = BundleHeader{};
    m_Header.dwItemCount = n;
    m_Header.dwTotalSize = static_cast<DWORD>(ullNext);
    std::vector<BYTE> head(BundleHeader::kSize + std::size_t{BundleRecord::kSize} * n);
    PutLe32(&head[0], m_Header.dwMagic);
    PutLe32(&head[4], m_Header.dwHeaderSize);
    PutLe32(&head[8], m_Header.dwRecordSize);
    PutLe32(&head[12], m_Header.dwItemCount);
    PutLe32(&head[16], m_Header.dwTotalSize);
    for (DWORD i = 0; i < n; ++i)
        EncodeRecord(m_pItems[i].GetRecord(), &head[BundleHeader::kSize + BundleRecord::kSize * i]);
    if (!os::WriteAll(fd, head.data(), head.size())) return fail("cannot write " + tmp);

    std::vector<BYTE> buf(1 << 16);
    for (DWORD i = 0; i < n; ++i) {
        const CFileItem& item = m_pItems[i];
        struct stat st {};
        int in = OpenRegular(item.GetSourcePath(), &st);
        // Copies exactly the length measured above. If the source has grown, the rest is left out
        // and the offsets still hold; if it has shrunk, bytes remain and the save fails.
        ULONGLONG ullLeft = item.GetRecord().dwLength;
        while (in >= 0 && ullLeft) {
            std::size_t want = static_cast<std::size_t>(std::min<ULONGLONG>(ullLeft, buf.size()));
            std::size_t got = os::ReadAll(in, buf.data(), want);
            if (got == 0 || !os::WriteAll(fd, buf.data(), got)) break;
            ullLeft -= got;
        }
        if (in >= 0) ::close(in);
        if (in < 0 || ullLeft) return fail("cannot read " + item.GetSourcePath() + " whole");
    }
    struct stat old {};
    // mkostemp makes the file for its owner alone, so it takes the old bundle's permissions, or
    // 0644 when there is none.
    mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // The data must be on the disk before the rename, or a crash could leave the bundle's name on
    // an incomplete file.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail("cannot write " + tmp);
    // Closing can still report a failed write. The descriptor is gone by then, so the clean-up is
    // done here and not through fail.
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        NoteError("cannot write " + tmp);
        return false;
    }
    // Replaces the name in one step: a program that has the old bundle open goes on reading the
    // old data.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        NoteError("cannot replace " + target + ": " + std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

/*
 * Serves one stretch of a bundle file as a read-only COM stream and makes the music object stored
 * in it. The record gives the stretch's offset and length; Read and Seek move a position inside
 * it, and the loader does the file access. That position is guarded by the loader's m_csFile.
 * CreateObject passes the item to its new object as a stream, so the object's Load comes back into
 * Read and Seek. Items also link into a binary tree by name, which AddFile extends and FindFile
 * walks.
 */
#include "document/FileItem.h"

#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <new>

#include "document/FileLoader.h"
#include "platform/com/ClassFactory.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

namespace {

// A query compares as long as a stored name can be.
std::string_view CutToField(std::string_view name) {
    return name.substr(0, std::min(name.size(), BundleRecord::kNameSize));
}

}  // namespace

// Also makes a used slot fresh again. The null child links matter: AddFile hangs the item in the
// tree together with whatever is below it.
void CFileItem::Init(CFileLoader* pLoader) {
    m_Record = BundleRecord{};
    m_pLeft = nullptr;
    m_pRight = nullptr;
    m_dwPosition = 0;
    m_pObject = nullptr;
    m_pLoader = pLoader;
    m_sSourcePath.clear();
}

ULONG CFileItem::AddRef() {
    if (!m_bClone && m_pLoader) return m_pLoader->AddRef();
    return static_cast<ULONG>(++m_lRefCount);
}

ULONG CFileItem::Release() {
    if (!m_bClone && m_pLoader) return m_pLoader->Release();
    LONG n = --m_lRefCount;
    // Only a clone is allocated by itself; an item of the loader's array is freed with the array.
    if (n == 0 && m_bClone) delete this;
    return static_cast<ULONG>(n);
}

HRESULT CFileItem::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (!pv && cb) return E_POINTER;
    if (!m_pLoader) return E_FAIL;
    std::lock_guard lock(m_pLoader->m_csFile);
    // In 64 bits: position + cb must not wrap past the item's end.
    const ULONGLONG ullLength = m_Record.dwLength;
    const ULONGLONG ullPos = m_dwPosition;
    ULONGLONG ullWant = cb;
    // A read across the end is shortened, not refused: with length 100 and position 90, a request
    // for 20 gets 10 bytes and S_OK.
    if (ullPos + ullWant > ullLength) ullWant = ullLength > ullPos ? ullLength - ullPos : 0;
    const DWORD dwWant = static_cast<DWORD>(ullWant);
    // When the file yields too little, the call fails before the position moves, so the caller
    // still stands where it was.
    if (dwWant && m_pLoader->ReadLocked(ULONGLONG{m_Record.dwOffset} + ullPos, dwWant, pv) < dwWant)
        return E_FAIL;
    m_dwPosition = static_cast<DWORD>(ullPos + dwWant);
    if (pcbRead) *pcbRead = dwWant;
    return S_OK;
}

HRESULT CFileItem::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    std::unique_lock<std::mutex> lock;
    if (m_pLoader) lock = std::unique_lock(m_pLoader->m_csFile);
    const LONGLONG llLength = m_Record.dwLength;
    LONGLONG llBase = 0;
    bool bMove = true;
    switch (dwOrigin) {
        case STREAM_SEEK_SET:
            llBase = 0;
            break;
        case STREAM_SEEK_CUR:
            llBase = m_dwPosition;
            break;
        case STREAM_SEEK_END:
            llBase = llLength;
            break;
        default:
            bMove = false;
            break;
    }
    HRESULT hr = S_OK;
    if (bMove) {
        LONGLONG llTarget = 0;
        // A target outside 0..length, or a sum that overflows, fails and leaves the position at
        // the end: length 100, position 90 and a move of 20 give 110, so the position becomes 100.
        // A negative target ends there too.
        if (__builtin_add_overflow(llBase, dlibMove.QuadPart, &llTarget) || llTarget < 0 ||
            llTarget > llLength) {
            llTarget = llLength;
            hr = E_FAIL;
        }
        m_dwPosition = static_cast<DWORD>(llTarget);
    }
    if (plibNewPosition) plibNewPosition->QuadPart = m_dwPosition;
    return hr;
}

HRESULT CFileItem::Stat(STATSTG* pstatstg, DWORD) {
    if (!pstatstg) return E_POINTER;
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = m_Record.dwLength;
    pstatstg->grfMode = STGM_READ;
    return S_OK;
}

HRESULT CFileItem::Clone(IStream** ppstm) {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    auto* pClone = new (std::nothrow) CFileItem;
    if (!pClone) return E_NOTIMPL;
    pClone->m_Record = m_Record;
    pClone->m_pLoader = m_pLoader;
    pClone->m_pCloneLoader = m_pLoader;
    pClone->m_bClone = true;
    if (m_pLoader) {
        // The lock keeps a Read or Seek on another thread from changing the position during the
        // copy; afterwards the two streams move independently.
        std::lock_guard lock(m_pLoader->m_csFile);
        pClone->m_dwPosition = m_dwPosition;
    }
    *ppstm = pClone->Face();
    return S_OK;
}

HRESULT CFileItem::GetLoader(IDirectMusicLoader** ppLoader) {
    if (!ppLoader) return E_POINTER;
    *ppLoader = nullptr;
    if (!m_pLoader) return E_NOINTERFACE;
    return m_pLoader->QueryInterface(IID_IDirectMusicLoader, reinterpret_cast<void**>(ppLoader));
}

std::string_view CFileItem::BareName(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool CFileItem::SetName(const char* pszName) {
    const std::string_view bare = BareName(pszName ? pszName : "");
    // 39 bytes fit and 40 do not, so a name set here keeps a zero after it.
    if (bare.size() >= BundleRecord::kNameSize) return false;
    std::memset(m_Record.szName, 0, sizeof m_Record.szName);
    std::memcpy(m_Record.szName, bare.data(), bare.size());
    return true;
}

std::string_view CFileItem::GetName() const {
    return {m_Record.szName, os::FieldLength(m_Record.szName, BundleRecord::kNameSize)};
}

CFileItem* CFileItem::FindFile(std::string_view name) {
    // So a query of 45 bytes can still match a stored name that fills all 40.
    name = CutToField(name);
    for (CFileItem* p = this; p;) {
        int c = os::CompareNoCase(name, p->GetName());
        if (c == 0) return p;
        p = c < 0 ? p->m_pLeft : p->m_pRight;
    }
    return nullptr;
}

bool CFileItem::AddFile(CFileItem* pItem) {
    if (!pItem || pItem == this) return false;
    const std::string_view name = pItem->GetName();
    for (CFileItem* p = this;;) {
        int c = os::CompareNoCase(name, p->GetName());
        if (c == 0) return false;
        // A reference to the link itself, so assigning to it below hangs the item in the tree.
        CFileItem*& next = c < 0 ? p->m_pLeft : p->m_pRight;
        if (!next) {
            next = pItem;
            return true;
        }
        p = next;
    }
}

bool CFileItem::CreateObject() {
    if (m_pObject) return true;
    // The type indexes s_rfClass below, so its range is checked first.
    if (!m_pLoader || m_bCreating || m_Record.wType >= CFileLoader::kTypes) return false;
    m_bCreating = true;
    ComPtr<IUnknown> pObject;
    HRESULT hr =
        CoCreateInstance(CFileLoader::s_rfClass[m_Record.wType], nullptr, CLSCTX_INPROC_SERVER,
                         IID_IDirectMusicObject, pObject.ReleaseAndGetVoidAddress());
    ComPtr<IPersistStream> pPersist;
    if (SUCCEEDED(hr) && pObject) pPersist = pObject.As<IPersistStream>();
    // Holds the lock for the assignment only: Load calls Read, which takes the same std::mutex and
    // would deadlock if it were held across the call.
    auto rewind = [&] {
        std::lock_guard lock(m_pLoader->m_csFile);
        m_dwPosition = 0;
    };
    if (pPersist) {
        rewind();
        // An object that could not load itself is no object: it is not kept.
        if (SUCCEEDED(pPersist->Load(Face()))) m_pObject = pObject;
        rewind();  // whoever reads the item next starts at its beginning
    }
    m_bCreating = false;
    return static_cast<bool>(m_pObject);
}

bool CFileItem::CalcFileLength() {
    // Cleared first, so a failed measurement does not leave an earlier length in the record.
    m_Record.dwLength = 0;
    struct stat st {};
    if (m_sSourcePath.empty() || ::stat(m_sSourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (static_cast<ULONGLONG>(st.st_size) > std::numeric_limits<DWORD>::max()) return false;
    m_Record.dwLength = static_cast<DWORD>(st.st_size);
    return true;
}

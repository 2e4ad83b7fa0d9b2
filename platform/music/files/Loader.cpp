// The loader: finds objects by descriptor, creates them by class identifier
// and loads them from a stream. It never holds its lock while calling into an
// object (creation, Load, descriptors, release), so objects may load what
// they refer to through it from inside their own Load.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/files/LoaderStream.h"
#include "platform/music/files/Streams.h"
#include "platform/os/Files.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

namespace music {
namespace {

// 2 GiB, itself still allowed. The shift is done in LONGLONG because the value does not fit a
// 32-bit int.
constexpr LONGLONG kMaxMemoryObject = LONGLONG{1} << 31;

std::string FieldToUtf8(const char16_t* text, std::size_t max) {
    return os::Utf16ToUtf8(std::u16string_view(text, os::FieldLength(text, max)));
}

// As it exists on disk, letter case aside; empty when it does not.
std::string ResolveExisting(const std::string& path) {
    return os::FindPathNoCase(path).value_or(std::string{});
}

// Without links, dots or doubled separators; empty when it does not resolve.
std::string RealPath(const std::string& path) {
    std::string out;
    // With a null buffer realpath allocates the result with malloc, so it must go back through
    // free.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        out = real;
        std::free(real);
    }
    return out;
}

// A folder remembered for a batch of loads: its real path (empty when it does
// not resolve) and, when it could be listed whole, the kind of each name in it.
constexpr int kNotListed = -1;
// Both markers are negative because a kind is an unsigned char widened to int, 0 to 255, so
// neither can be taken for one.
constexpr int kMissing = -2;
constexpr std::size_t kMaxListed = 4096;  // past that, a look per name is cheaper

// A snapshot from one reading of the disk. It is not refreshed, so it is right only as long as the
// folder stays unchanged.
struct Folder {
    std::string real;
    bool listed = false;
    std::unordered_map<std::string, unsigned char> kinds;  // as dirent's d_type

    // "Missing" is an answer only a complete listing can give; without one the caller gets
    // kNotListed and has to look on the disk itself.
    int KindOf(const std::string& leaf) const {
        if (!listed) return kNotListed;
        auto it = kinds.find(leaf);
        return it == kinds.end() ? kMissing : it->second;
    }
};

Folder ReadFolder(const std::string& named) {
    Folder f;
    // Callers cut the name at its last slash, so "/a.sgt" leaves an empty folder name, which
    // stands for the root.
    f.real = RealPath(named.empty() ? std::string("/") : named);
    if (f.real.empty()) return f;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(f.real.c_str()), &::closedir);
    if (!d) return f;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero beforehand.
    errno = 0;
    while (dirent* e = ::readdir(d.get())) {
        // A folder of exactly 4096 names, "." and ".." included, is still listed whole; the next
        // name gives the listing up, and only the real path is kept.
        if (f.kinds.size() >= kMaxListed) {
            f.kinds.clear();
            return f;
        }
        f.kinds.emplace(e->d_name, e->d_type);
    }
    f.listed = errno == 0;
    // Half a listing would make KindOf call existing files missing, so it is thrown away.
    if (!f.listed) f.kinds.clear();
    return f;
}

// One object the loader knows of: loaded from a file, registered with
// SetObject or CacheObject, or found by ScanDirectory.
struct Entry {
    DMUS_OBJECTDESC desc{};  // pStream and pbMemData are never kept here
    std::string path;        // file on disk, when known; set with SetPath
    // Must follow path, as Find compares it before the string; assigning path directly would make
    // the entry impossible to find by file.
    std::size_t pathHash = 0;
    std::string name;  // file name as registered, for objects not on disk
    // Null for an entry that is registered but not loaded, or whose object was released. The entry
    // stays, and GetObject can load it again from its source.
    ComPtr<IUnknown> object;
    ComPtr<IStream> stream;
    // Where the object begins in the stream, taken at registration; Load seeks back here each
    // time, since an earlier load has moved the stream.
    ULONGLONG streamPos = 0;
    // The loader's own copy of the bytes. hasMemory is separate because a registered block may be
    // empty.
    std::vector<std::uint8_t> memory;
    bool hasMemory = false;

    void SetPath(const std::string& p) {
        path = p;
        pathHash = std::hash<std::string>{}(p);
    }
};

// What a descriptor asks for, worked out before the lock is taken.
struct Request {
    DMUS_OBJECTDESC desc{};
    std::string name;  // file name as given, separators normalised
    std::string path;  // the existing file it resolves to, or empty
};

// A request runs from MakeRequest, which settles the file name, through Find, which looks for a
// known entry, to Load, which makes the object when the cache cannot supply it. Entries outlive
// their objects: releasing or clearing empties the object pointer and keeps the source for a later
// load.
class CLoader final : public com::ComObject<IDirectMusicLoader8, IDirectMusicLoaderFolderMemo> {
public:
    HRESULT GetObject(DMUS_OBJECTDESC* pDesc, REFIID riid, void** ppv) override;
    HRESULT SetObject(DMUS_OBJECTDESC* pDesc) override;
    HRESULT SetSearchDirectory(REFGUID rguidClass, const char16_t* pwzPath, BOOL fClear) override;
    HRESULT ScanDirectory(REFGUID rguidClass, const char16_t* pwzFileExtension,
                          const char16_t* pwzScanFileName) override;
    HRESULT CacheObject(IDirectMusicObject* pObject) override;
    HRESULT ReleaseObject(IDirectMusicObject* pObject) override;
    HRESULT ClearCache(REFGUID rguidClass) override;
    HRESULT EnableCache(REFGUID rguidClass, BOOL fEnable) override;
    HRESULT EnumObject(REFGUID rguidClass, DWORD dwIndex, DMUS_OBJECTDESC* pDesc) override;
    void CollectGarbage() override;
    HRESULT ReleaseObjectByUnknown(IUnknown* pObject) override;
    HRESULT LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                               const char16_t* pwzFilePath, void** ppObject) override;
    void RememberFolders(BOOL fOn) override;

private:
    static bool AllTypes(REFGUID g) { return g == GUID_DirectMusicAllTypes; }

    HRESULT MakeRequest(const DMUS_OBJECTDESC& desc, Request* req);
    // As realpath, and whether that names a folder.
    std::string RealFile(const std::string& path, bool* folder);
    // While folders are remembered: the real folder of `named` and the kind of
    // `leaf` in it; false when they are not.
    bool RememberedFolder(const std::string& named, const std::string& leaf, std::string* real,
                          int* kind);
    std::string SearchDirectory(REFGUID cls);                     // under m_lock
    bool CacheOn(REFGUID cls) const;                              // under m_lock
    Entry* Find(const Request& req);                              // under m_lock
    Entry* FindOrAdd(const Request& req, bool* added = nullptr);  // under m_lock
    // Call under m_lock. The references are moved into released, which the caller must let go of
    // only after unlocking.
    std::size_t DropObjects(REFGUID cls, std::vector<ComPtr<IUnknown>>& released);
    HRESULT Forget(IUnknown* object);
    // Call without m_lock. It takes the entry as a copy, since the stored one may move or go while
    // loading, and may fill in req.path.
    HRESULT Load(Request& req, Entry source, bool haveSource, ComPtr<IUnknown>* out);

    // Thread notes:
    //   every field   under m_lock: any thread loads and registers. Objects
    //                 are created, and files and streams read, without it.
    std::mutex m_lock;
    // Adding an entry can move all the others, so a pointer from Find or FindOrAdd holds only
    // until the next insertion and only under the lock.
    std::vector<Entry> m_entries;
    std::string m_searchAll;
    // A class listed here uses its own folder; the rest use m_searchAll. m_cache and
    // m_cacheDefault work the same way.
    std::map<CLSID, std::string, com::GuidLess> m_search;
    bool m_cacheDefault = true;
    std::map<CLSID, bool, com::GuidLess> m_cache;
    bool m_rememberFolders = false;
    std::map<std::string, Folder> m_realFolders;  // by the name given
};

// Takes m_lock itself for a relative name, so it must be called without it. A file that is not
// there is no error here: path stays empty, and Load decides whether that matters.
HRESULT CLoader::MakeRequest(const DMUS_OBJECTDESC& desc, Request* req) {
    req->desc = desc;
    if (!(desc.dwValidData & DMUS_OBJ_FILENAME)) return S_OK;
    req->name = os::NormalizeSeparators(FieldToUtf8(desc.wszFileName, DMUS_MAX_FILENAME));
    if (req->name.empty()) return DMUS_E_LOADER_NOFILENAME;
    std::string full = req->name;
    // A leading slash counts as a full path even without the flag. "a.sgt" with the search folder
    // "/media" becomes "/media/a.sgt".
    if (!(desc.dwValidData & DMUS_OBJ_FULLPATH) && full.front() != '/') {
        std::lock_guard g(m_lock);
        full = os::JoinPath(SearchDirectory(desc.guidClass), full);
    }
    // One object per file, however the name was spelt. A name that resolves
    // as given needs no search for its letter case.
    bool folder = false;
    // The name as given is tried first, and the search that ignores letter case runs only on a
    // miss. What that search finds is resolved again, so that "Song.sgt" and "song.SGT" for one
    // file end in the same path and share one entry.
    req->path = RealFile(os::NormalizeSeparators(full), &folder);
    if (req->path.empty()) {
        req->path = ResolveExisting(full);
        if (!req->path.empty()) {
            std::string real = RealFile(req->path, &folder);
            if (!real.empty())
                req->path = std::move(real);
            else
                folder = os::DirectoryExists(req->path);
        }
    }
    // A folder cannot be loaded, so it counts as no file found; the name is kept and can still
    // match an entry registered under it.
    if (folder) req->path.clear();
    return S_OK;
}

// Answers from the remembered folders and reads a folder on its first use. The lock is dropped for
// that reading, so everything checked before it has to be checked again.
bool CLoader::RememberedFolder(const std::string& named, const std::string& leaf, std::string* real,
                               int* kind) {
    std::unique_lock g(m_lock);
    if (!m_rememberFolders) return false;
    auto it = m_realFolders.find(named);
    if (it == m_realFolders.end()) {
        g.unlock();
        Folder f = ReadFolder(named);  // the disk is read without the lock
        g.lock();
        // Remembering was switched off during the reading: the fresh result still answers this
        // call but is not stored.
        if (!m_rememberFolders) {
            *real = f.real;
            *kind = f.KindOf(leaf);
            return true;
        }
        // If another thread stored the same folder meanwhile, emplace keeps that one. The iterator
        // is taken anew because the map may have changed while unlocked.
        it = m_realFolders.emplace(named, std::move(f)).first;
    }
    *real = it->second.real;
    *kind = it->second.KindOf(leaf);
    return true;
}

// Gives what realpath would, but while folders are remembered it joins the known real folder and
// the last name, which saves resolving every part again for each file. "/media/songs/a.sgt" asks
// for "/media/songs" and "a.sgt". Without remembering, or when the last part is a link, realpath
// does the work.
std::string CLoader::RealFile(const std::string& path, bool* folder) {
    *folder = false;
    const std::size_t slash = path.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    std::string dir;
    int kind = kNotListed;
    // An empty last part, "." and ".." are not names that could simply be appended, so they go to
    // realpath.
    if (!leaf.empty() && leaf != "." && leaf != ".." &&
        RememberedFolder(path.substr(0, slash), leaf, &dir, &kind)) {
        // realpath gives the real folder and the last part as it is, unless that is a link.
        if (dir.empty() || kind == kMissing) return std::string();
        // The root already ends in a slash; adding another would give "//a.sgt", a different
        // spelling of the same file.
        std::string real = dir.back() == '/' ? dir : dir + '/';
        real += leaf;
        // The listing gave no kind, as some file systems do not fill in d_type, so the name is
        // looked up by itself. lstat is used because stat would follow a link and hide it.
        if (kind == kNotListed || kind == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(real.c_str(), &st) != 0) {
                if (errno == ENOENT || errno == ENOTDIR) return std::string();
                kind = DT_LNK;  // any other failure: as realpath finds it
            } else {
                // Only links and folders matter to the caller; everything else passes as a regular
                // file here, and CreateFileStream checks the true kind on opening.
                kind = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
        }
        // A link falls through to realpath, since its target may lie in another folder.
        if (kind != DT_LNK) {
            *folder = kind == DT_DIR;
            return real;
        }
    }
    std::string real = RealPath(path);
    *folder = !real.empty() && os::DirectoryExists(real);
    return real;
}

// Each call empties the memory, whichever way it switches, so switching on again starts from the
// disk as it is now. In between, a file added to a folder already read counts as missing in
// RealFile, and MakeRequest falls back on its search without letter case.
void CLoader::RememberFolders(BOOL fOn) {
    std::lock_guard g(m_lock);
    m_rememberFolders = fOn != FALSE;
    m_realFolders.clear();
}

// Call under m_lock. A new entry is blank, without even a class, so the caller must fill in its
// descriptor before unlocking or no later Find will match it.
Entry* CLoader::FindOrAdd(const Request& req, bool* added) {
    Entry* e = Find(req);
    if (added) *added = !e;
    if (e) return e;
    return &m_entries.emplace_back();
}

std::string CLoader::SearchDirectory(REFGUID cls) {
    auto it = m_search.find(cls);
    return it != m_search.end() ? it->second : m_searchAll;
}

bool CLoader::CacheOn(REFGUID cls) const {
    auto it = m_cache.find(cls);
    return it != m_cache.end() ? it->second : m_cacheDefault;
}

// Tries the strongest key first: object identifier, file on disk, registered file name, stream,
// then the object's name. A key that matches nothing lets the next one try, so a request with an
// unknown identifier can still find its entry by file. The class must agree for every key.
Entry* CLoader::Find(const Request& req) {
    const DMUS_OBJECTDESC& d = req.desc;
    auto sameClass = [&](const Entry& e) { return e.desc.guidClass == d.guidClass; };
    if (d.dwValidData & DMUS_OBJ_OBJECT)
        for (Entry& e : m_entries)
            if (sameClass(e) && (e.desc.dwValidData & DMUS_OBJ_OBJECT) &&
                e.desc.guidObject == d.guidObject)
                return &e;
    if (!req.path.empty()) {
        // A program names hundreds of files: their hashes part them first.
        const std::size_t hash = std::hash<std::string>{}(req.path);
        // Equal hashes do not prove equal paths, so the strings are still compared.
        for (Entry& e : m_entries)
            if (e.pathHash == hash && sameClass(e) && e.path == req.path) return &e;
    }
    // Registered names match only entries without a file on disk; two files of the same name in
    // different folders are therefore never mixed up here.
    if (!req.name.empty())
        for (Entry& e : m_entries)
            if (sameClass(e) && e.path.empty() && !e.name.empty() &&
                os::EqualsNoCase(e.name, req.name))
                return &e;
    // Compares the stream pointer, not its contents: another stream over the same bytes is a
    // different object.
    if ((d.dwValidData & DMUS_OBJ_STREAM) && d.pStream)
        for (Entry& e : m_entries)
            if (sameClass(e) && e.stream.Get() == d.pStream) return &e;
    // The object's name decides only when neither a file name nor an identifier was given;
    // otherwise a request for one file could get another object of the same name.
    if ((d.dwValidData & DMUS_OBJ_NAME) && !(d.dwValidData & (DMUS_OBJ_FILENAME | DMUS_OBJ_OBJECT)))
        for (Entry& e : m_entries)
            if (sameClass(e) && (e.desc.dwValidData & DMUS_OBJ_NAME) &&
                std::memcmp(e.desc.wszName, d.wszName, sizeof d.wszName) == 0)
                return &e;
    return nullptr;
}

// Returns the cached object, or else copies the entry's source under the lock and loads outside
// it. *ppv is null on any failure past the first check.
HRESULT CLoader::GetObject(DMUS_OBJECTDESC* pDesc, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!pDesc) return E_POINTER;
    // The class picks both the search folder and what to create, so nothing can be done without
    // it.
    if (!(pDesc->dwValidData & DMUS_OBJ_CLASS)) return DMUS_E_LOADER_NOCLASSID;
    try {
        Request req;
        HRESULT hr = MakeRequest(*pDesc, &req);
        if (FAILED(hr)) return hr;
        ComPtr<IUnknown> object;
        Entry source;
        bool haveSource = false;
        {
            std::lock_guard g(m_lock);
            if (Entry* e = Find(req)) {
                // With the cache off for this class, an object still held by the entry is passed
                // over and a new one is loaded.
                if (e->object && CacheOn(req.desc.guidClass)) {
                    object = e->object;
                } else {
                    source.stream = e->stream;
                    source.streamPos = e->streamPos;
                    source.hasMemory = e->hasMemory;
                    source.memory = e->memory;
                    // A request by identifier or name has no path of its own and takes the one its
                    // entry knows. A path already resolved from the request is kept.
                    if (req.path.empty()) req.path = e->path;
                    haveSource = e->stream || e->hasMemory || !e->path.empty();
                }
            }
        }
        if (!object) {
            hr = Load(req, std::move(source), haveSource, &object);
            if (FAILED(hr)) return hr;
        }
        // The object may already be in the cache at this point, so an interface it refuses fails
        // this call without undoing the load.
        return object->QueryInterface(riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Picks one source, creates the object, lets it read itself, merges the descriptors and records
// the result. What was registered with SetObject comes before what the request itself carries, and
// the built-in default collection is tried only when no source was found.
HRESULT CLoader::Load(Request& req, Entry source, bool haveSource, ComPtr<IUnknown>* out) {
    const DMUS_OBJECTDESC& d = req.desc;
    ComPtr<IStream> stream;
    HRESULT hr = S_OK;
    bool fromFile = false;
    if (haveSource && source.stream) {
        // An earlier load left the stream wherever it stopped reading, so it goes back to where
        // the object begins.
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(source.streamPos);
        hr = source.stream->Seek(at, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) return hr;
        stream = source.stream;
    } else if (haveSource && source.hasMemory) {
        hr = CreateMemoryStream(std::move(source.memory), stream.ReleaseAndGetAddressOf());
    } else if ((d.dwValidData & DMUS_OBJ_STREAM) && d.pStream) {
        // A stream given with the request is read from its present position, without a seek.
        stream = d.pStream;
    } else if (d.dwValidData & DMUS_OBJ_MEMORY) {
        if (!d.pbMemData || d.llMemLength < 0 || d.llMemLength > kMaxMemoryObject)
            return E_INVALIDARG;
        hr = CreateMemoryStream(d.pbMemData, static_cast<std::size_t>(d.llMemLength),
                                stream.ReleaseAndGetAddressOf());
    } else if (d.dwValidData & DMUS_OBJ_FILENAME) {
        // MakeRequest found no such file, or found a folder.
        if (req.path.empty()) return DMUS_E_LOADER_FAILEDOPEN;
        hr = CreateFileStream(req.path, STGM_READ, stream.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return DMUS_E_LOADER_FAILEDOPEN;
        fromFile = true;
    } else if (haveSource && !req.path.empty()) {
        // The request named no file, but its entry knows one, for example after ScanDirectory and
        // a request by identifier alone.
        hr = CreateFileStream(req.path, STGM_READ, stream.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return DMUS_E_LOADER_FAILEDOPEN;
        fromFile = true;
    } else if ((d.dwValidData & DMUS_OBJ_OBJECT) && d.guidObject == GUID_DefaultGMCollection &&
               d.guidClass == CLSID_DirectMusicCollection) {
        // The path goes into the request so that the entry made below records it and this load
        // counts as one from a file.
        req.path = DefaultGMCollectionPath();
        if (req.path.empty()) return DMUS_E_LOADER_FAILEDOPEN;
        hr = CreateFileStream(req.path, STGM_READ, stream.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return DMUS_E_LOADER_FAILEDOPEN;
        fromFile = true;
    } else if (d.dwValidData & DMUS_OBJ_OBJECT) {
        // An identifier alone says what is wanted but not where it is, which gets its own error; a
        // request with no usable source at all ends in the branch below.
        return DMUS_E_LOADER_OBJECTNOTFOUND;
    } else {
        return DMUS_E_LOADER_NOFILENAME;
    }
    // Catches a failed CreateMemoryStream; the file branches have already returned with the
    // loader's own error.
    if (FAILED(hr)) return hr;

    ComPtr<IUnknown> object;
    hr = CoCreateInstance(d.guidClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          object.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    auto persist = object.As<IPersistStream>();
    // Without IPersistStream the object has no way to read itself, so the class counts as not
    // creatable.
    if (!persist) return DMUS_E_LOADER_FAILEDCREATE;
    // The wrapped stream carries this loader, through which the object can fetch what it refers
    // to. That calls back into GetObject from inside Load, so m_lock must not be held here.
    ComPtr<IStream> loadFrom = WrapWithLoader(stream.Get(), this);
    hr = persist->Load(loadFrom.Get());
    if (FAILED(hr)) return hr;

    // The descriptor: what the object says of itself, with what it was asked
    // and found by.
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    auto dmObject = object.As<IDirectMusicObject>();
    // A failed call may have left the descriptor half filled, so it starts again from zero.
    if (dmObject && FAILED(dmObject->GetDescriptor(&desc))) desc = DMUS_OBJECTDESC{};
    desc.dwSize = sizeof desc;
    desc.guidClass = d.guidClass;
    desc.dwValidData |= DMUS_OBJ_CLASS | DMUS_OBJ_LOADED;
    // The identifier asked for replaces the object's own; otherwise the next request with it would
    // not match this entry.
    if (d.dwValidData & DMUS_OBJ_OBJECT) {
        desc.guidObject = d.guidObject;
        desc.dwValidData |= DMUS_OBJ_OBJECT;
    }
    // For the name it is the other way round: the object's own wins, and the requested one only
    // fills a gap.
    if ((d.dwValidData & DMUS_OBJ_NAME) && !(desc.dwValidData & DMUS_OBJ_NAME)) {
        std::memcpy(desc.wszName, d.wszName, sizeof desc.wszName);
        desc.wszName[DMUS_MAX_NAME - 1] = 0;
        desc.dwValidData |= DMUS_OBJ_NAME;
    }
    // With a file on disk the resolved path is recorded as a full path. Otherwise the name stays
    // as the caller gave it.
    if (!req.path.empty()) {
        os::CopyToField(desc.wszFileName, std::string_view(req.path));
        desc.dwValidData |= DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH;
    } else if (d.dwValidData & DMUS_OBJ_FILENAME) {
        std::memcpy(desc.wszFileName, d.wszFileName, sizeof desc.wszFileName);
        desc.wszFileName[DMUS_MAX_FILENAME - 1] = 0;
        desc.dwValidData |= DMUS_OBJ_FILENAME;
    }
    // Stream and memory pointers belong to the caller and may be gone after this call, so no trace
    // of them goes into the entry.
    desc.dwValidData &= ~(DMUS_OBJ_STREAM | DMUS_OBJ_MEMORY);
    desc.pStream = nullptr;
    desc.pbMemData = nullptr;
    desc.llMemLength = 0;
    // The object learns its completed descriptor before other threads can get it from the cache.
    if (dmObject) dmObject->SetDescriptor(&desc);

    // Stored as IUnknown because COM promises one such pointer per object; Forget relies on that
    // to compare.
    ComPtr<IUnknown> identity = object.As<IUnknown>();
    {
        std::lock_guard g(m_lock);
        // Looked up again, as the entries may have changed during the load and the pointer
        // GetObject had is no longer good.
        Entry* e = Find(req);
        bool keep = CacheOn(d.guidClass);
        if (e && e->object && keep) {
            // Another thread loaded it meanwhile: everyone gets one object.
            *out = e->object;
        } else {
            *out = identity;
            // Objects from files are remembered for EnumObject even with the cache off.
            if (!e && (keep || fromFile) &&
                (fromFile || (d.dwValidData & (DMUS_OBJ_OBJECT | DMUS_OBJ_NAME)))) {
                // Reached for a file, or, with the cache on, for an object that has an identifier
                // or a name to find it by. A bare stream without either gets no entry. With the
                // cache off, a file still gets one, but its object pointer stays null.
                m_entries.emplace_back();
                e = &m_entries.back();
                e->name = req.name;
            }
            if (e) {
                e->desc = desc;
                if (!req.path.empty()) e->SetPath(req.path);
                if (keep) e->object = identity;
            }
        }
    }
    return S_OK;
}

// Registers where an object can be found, without loading it. An entry that already matches is
// updated in place, so there are no two for one object.
HRESULT CLoader::SetObject(DMUS_OBJECTDESC* pDesc) {
    if (!pDesc) return E_POINTER;
    if (!(pDesc->dwValidData & DMUS_OBJ_CLASS)) return DMUS_E_LOADER_NOCLASSID;
    try {
        Request req;
        HRESULT hr = MakeRequest(*pDesc, &req);
        if (FAILED(hr)) return hr;
        Entry fresh;
        ComPtr<IStream> stream;
        if ((pDesc->dwValidData & DMUS_OBJ_STREAM) && pDesc->pStream) {
            stream = pDesc->pStream;
            ULARGE_INTEGER pos{};
            LARGE_INTEGER zero{};
            // A seek by zero only asks for the position. A stream standing at byte 512 is
            // remembered with 512, and later loads start there.
            if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &pos))) return E_INVALIDARG;
            fresh.streamPos = pos.QuadPart;
        }
        std::vector<std::uint8_t> memory;
        bool hasMemory = false;
        if (pDesc->dwValidData & DMUS_OBJ_MEMORY) {
            if (!pDesc->pbMemData || pDesc->llMemLength < 0 ||
                pDesc->llMemLength > kMaxMemoryObject)
                return E_INVALIDARG;
            // Copied, so the caller may free its buffer as soon as the call returns.
            memory.assign(pDesc->pbMemData, pDesc->pbMemData + pDesc->llMemLength);
            hasMemory = true;
        }
        // Declared outside the locked block so that the old object is released after unlocking;
        // its destructor may call the loader.
        ComPtr<IUnknown> dropped;
        {
            std::lock_guard g(m_lock);
            Entry* e = FindOrAdd(req);
            DMUS_OBJECTDESC d = *pDesc;
            d.dwSize = sizeof d;
            d.pStream = nullptr;
            d.pbMemData = nullptr;
            d.llMemLength = 0;
            // Whether an object is loaded is not taken from the caller; EnumObject works it out
            // from the object pointer.
            d.dwValidData &= ~(DMUS_OBJ_STREAM | DMUS_OBJ_MEMORY | DMUS_OBJ_LOADED);
            e->desc = d;
            if (!req.path.empty()) e->SetPath(req.path);
            if (!req.name.empty()) e->name = req.name;
            // A call that brings only a descriptor leaves the loaded object and the registered
            // data as they are.
            if (stream || hasMemory) {
                // New data replace what was loaded from the old.
                dropped = std::move(e->object);
                // Stream and memory are replaced together, so setting one clears the other. If
                // both were given, both are kept and Load prefers the stream.
                e->stream = stream;
                e->streamPos = fresh.streamPos;
                e->memory = std::move(memory);
                e->hasMemory = hasMemory;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The folder must exist when it is set, and it is stored as found on disk. Setting the same folder
// again gives S_FALSE, but the clearing still takes place.
HRESULT CLoader::SetSearchDirectory(REFGUID rguidClass, const char16_t* pwzPath, BOOL fClear) {
    if (!pwzPath) return E_POINTER;
    std::string dir = os::NormalizeSeparators(FieldToUtf8(pwzPath, MAX_PATH));
    if (dir.empty()) return DMUS_E_LOADER_BADPATH;
    std::string found = ResolveExisting(dir);
    if (found.empty() || !os::DirectoryExists(found)) return DMUS_E_LOADER_BADPATH;
    // Takes the dropped references out of the locked block, so that the objects are destroyed
    // without the lock.
    std::vector<ComPtr<IUnknown>> released;
    HRESULT hr = S_OK;
    {
        std::lock_guard g(m_lock);
        std::string& slot = AllTypes(rguidClass) ? m_searchAll : m_search[rguidClass];
        if (slot == found) hr = S_FALSE;
        slot = found;
        // A folder for all types also replaces the ones set for single classes; left in place,
        // those would go on hiding it.
        if (AllTypes(rguidClass)) m_search.clear();
        if (fClear) {
            // Forget what came from files of that class; registered streams stay.
            std::vector<Entry> kept;
            for (Entry& e : m_entries) {
                bool match = AllTypes(rguidClass) || e.desc.guidClass == rguidClass;
                // The whole entry goes here, not just its object, so such a file is no longer
                // enumerated until it is scanned or loaded again. Streams and memory blocks stay
                // because they could not be found again from disk.
                if (match && !e.stream && !e.hasMemory)
                    released.push_back(std::move(e.object));
                else
                    kept.push_back(std::move(e));
            }
            m_entries = std::move(kept);
        }
    }
    return hr;
}

// Reads only the descriptor of each matching file and registers it; the object itself is loaded
// when GetObject asks for it. The scan file name is not used.
HRESULT CLoader::ScanDirectory(REFGUID rguidClass, const char16_t* pwzFileExtension,
                               const char16_t*) {
    // A concrete class is needed to create the objects that read the files.
    if (AllTypes(rguidClass)) return E_INVALIDARG;
    if (!pwzFileExtension) return E_POINTER;
    std::string ext = FieldToUtf8(pwzFileExtension, MAX_PATH);
    // ".sgt" and "sgt" mean the same.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::string dir;
    {
        std::lock_guard g(m_lock);
        dir = SearchDirectory(rguidClass);
    }
    // With no search folder set, the working directory is scanned.
    if (dir.empty()) dir = ".";
    std::vector<std::string> files;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
        if (!d) return DMUS_E_LOADER_BADPATH;
        while (dirent* e = ::readdir(d.get())) {
            std::string n = e->d_name;
            auto dot = n.rfind('.');
            // "*" takes every file. Otherwise the part after the last dot is compared without
            // letter case, so "a.b.SGT" matches "sgt", and a name without a dot never matches.
            bool match = ext == "*" ||
                         (dot != std::string::npos && os::EqualsNoCase(n.substr(dot + 1), ext));
            if (match && !os::DirectoryExists(os::JoinPath(dir, n))) files.push_back(n);
        }
    }
    int found = 0;
    // Every file gets a fresh object, so nothing parsed from one file can carry over into the
    // next.
    for (const std::string& n : files) {
        ComPtr<IDirectMusicObject> object;
        // A class that cannot be created ends the scan, while a file that cannot be opened or
        // parsed is only skipped.
        if (FAILED(CoCreateInstance(rguidClass, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IDirectMusicObject, object.ReleaseAndGetVoidAddress())))
            return DMUS_E_LOADER_FAILEDCREATE;
        std::string path = os::JoinPath(dir, n);
        ComPtr<IStream> stream;
        if (FAILED(CreateFileStream(path, STGM_READ, stream.ReleaseAndGetAddressOf()))) continue;
        DMUS_OBJECTDESC desc{};
        desc.dwSize = sizeof desc;
        if (FAILED(object->ParseDescriptor(stream.Get(), &desc))) continue;
        desc.guidClass = rguidClass;
        // The path replaces any file name stored inside the file, so the entry points to where the
        // file is now.
        desc.dwValidData |= DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH;
        os::CopyToField(desc.wszFileName, std::string_view(path));
        desc.pStream = nullptr;
        desc.dwValidData &= ~(DMUS_OBJ_STREAM | DMUS_OBJ_MEMORY);
        if (SUCCEEDED(SetObject(&desc))) ++found;
    }
    return found ? S_OK : S_FALSE;
}

// Puts an existing object into the cache under its own descriptor, which must name a class. An
// entry that already matches keeps its descriptor and source and only gets the new object.
HRESULT CLoader::CacheObject(IDirectMusicObject* pObject) {
    if (!pObject) return E_POINTER;
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    HRESULT hr = pObject->GetDescriptor(&desc);
    if (FAILED(hr)) return hr;
    if (!(desc.dwValidData & DMUS_OBJ_CLASS)) return DMUS_E_LOADER_NOCLASSID;
    ComPtr<IDirectMusicObject> held(pObject);
    ComPtr<IUnknown> identity = held.As<IUnknown>();
    try {
        Request req;
        desc.dwValidData &= ~(DMUS_OBJ_STREAM | DMUS_OBJ_MEMORY);
        desc.pStream = nullptr;
        hr = MakeRequest(desc, &req);
        if (FAILED(hr)) return hr;
        // Declared before the guard and so destroyed after it: the lock is gone by the time the
        // replaced object is released.
        ComPtr<IUnknown> dropped;
        std::lock_guard g(m_lock);
        bool added = false;
        Entry* e = FindOrAdd(req, &added);
        if (added) {
            e->desc = desc;
            e->SetPath(req.path);
            e->name = req.name;
        }
        dropped = std::move(e->object);
        e->object = identity;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Empties the object pointer of the first entry that holds this object; S_FALSE means none does.
// The entry remains, so a later GetObject can load a new copy.
HRESULT CLoader::Forget(IUnknown* object) {
    // The caller may hold any interface of the object, so it is first turned into the IUnknown
    // that the entries store.
    ComPtr<IUnknown> identity = ComPtr<IUnknown>(object).As<IUnknown>();
    if (!identity) return E_POINTER;
    ComPtr<IUnknown> dropped;
    std::lock_guard g(m_lock);
    for (Entry& e : m_entries) {
        if (e.object == identity) {
            dropped = std::move(e.object);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CLoader::ReleaseObject(IDirectMusicObject* pObject) {
    if (!pObject) return E_POINTER;
    return Forget(pObject);
}

HRESULT CLoader::ReleaseObjectByUnknown(IUnknown* pObject) {
    if (!pObject) return E_POINTER;
    return Forget(pObject);
}

std::size_t CLoader::DropObjects(REFGUID cls, std::vector<ComPtr<IUnknown>>& released) {
    std::size_t n = 0;
    for (Entry& e : m_entries) {
        if (e.object && (AllTypes(cls) || e.desc.guidClass == cls)) {
            released.push_back(std::move(e.object));
            ++n;
        }
    }
    return n;
}

HRESULT CLoader::ClearCache(REFGUID rguidClass) {
    // Released after the lock: an object's destructor may call us.
    std::vector<ComPtr<IUnknown>> released;
    // Locals are destroyed in reverse order, so the guard, declared last, unlocks before the
    // vector releases its objects.
    std::lock_guard g(m_lock);
    DropObjects(rguidClass, released);
    return S_OK;
}

// Switching the cache off also drops the objects held for that class. S_FALSE means that nothing
// changed.
HRESULT CLoader::EnableCache(REFGUID rguidClass, BOOL fEnable) {
    std::vector<ComPtr<IUnknown>> released;
    HRESULT hr;
    {
        std::lock_guard g(m_lock);
        bool on = fEnable != FALSE;
        // For all types it is not enough that the default agrees: with the default on and one
        // class off, switching everything on is still a change. The loop below looks for such
        // classes.
        bool changed = AllTypes(rguidClass) ? m_cacheDefault != on : CacheOn(rguidClass) != on;
        if (AllTypes(rguidClass))
            for (const auto& [cls, enabled] : m_cache) changed |= enabled != on;
        hr = changed ? S_OK : S_FALSE;
        if (AllTypes(rguidClass)) {
            m_cacheDefault = on;
            // The single settings go, so every class follows the new default.
            m_cache.clear();
        } else {
            m_cache[rguidClass] = on;
        }
        if (!on) DropObjects(rguidClass, released);
    }
    return hr;
}

// The index counts only entries of the class asked for. For a caller walking up from 0, S_FALSE
// marks the end; changes to the entries in between can shift the numbering.
HRESULT CLoader::EnumObject(REFGUID rguidClass, DWORD dwIndex, DMUS_OBJECTDESC* pDesc) {
    if (!pDesc) return E_POINTER;
    std::lock_guard g(m_lock);
    DWORD i = 0;
    for (const Entry& e : m_entries) {
        if (!AllTypes(rguidClass) && e.desc.guidClass != rguidClass) continue;
        if (i++ != dwIndex) continue;
        *pDesc = e.desc;
        pDesc->dwSize = sizeof *pDesc;
        // The stored flag can be out of date once the object was released, so it is set from the
        // object pointer.
        if (e.object)
            pDesc->dwValidData |= DMUS_OBJ_LOADED;
        else
            pDesc->dwValidData &= ~DMUS_OBJ_LOADED;
        return S_OK;
    }
    return S_FALSE;
}

void CLoader::CollectGarbage() {
    // Objects only the cache still holds go, and with them what they held;
    // repeat until nothing more is freed.
    for (;;) {
        std::vector<ComPtr<IUnknown>> released;
        {
            std::lock_guard g(m_lock);
            for (Entry& e : m_entries) {
                if (!e.object) continue;
                // AddRef returns the new count: 2 means the cache's reference plus this one, so
                // nobody else holds the object. The Release cannot destroy it, because the cache's
                // reference is still there.
                ULONG n = e.object->AddRef();
                e.object->Release();
                if (n == 2) released.push_back(std::move(e.object));
            }
        }
        // Each round ends by destroying what it collected. If a cached segment alone holds a
        // cached band, the first round frees the segment, the second the band, and the third finds
        // nothing and returns.
        if (released.empty()) return;
    }
}

// Wraps class and file name in a descriptor and goes through GetObject, so search folder and cache
// apply as usual.
HRESULT CLoader::LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                                    const char16_t* pwzFilePath, void** ppObject) {
    if (!ppObject) return E_POINTER;
    *ppObject = nullptr;
    if (!pwzFilePath) return E_POINTER;
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME;
    desc.guidClass = rguidClassID;
    std::size_t n = 0;
    // Stops one short of the field's size, so the zeroed last unit always ends the name.
    while (pwzFilePath[n] && n + 1 < DMUS_MAX_FILENAME) {
        desc.wszFileName[n] = pwzFilePath[n];
        ++n;
    }
    // The copy stopped at the limit with text left over. Loading the cut name might open a
    // different file, so it is refused.
    if (pwzFilePath[n]) return DMUS_E_LOADER_BADPATH;  // longer than a file name may be
    return GetObject(&desc, iidInterfaceID, ppObject);
}

// Its one instance registers the loader's class during static initialisation, before main for a
// program linked with this code.
struct Registrar {
    Registrar() {
        com::RegisterBuiltinClass(CLSID_DirectMusicLoader, &com::CreateInstanceOf<CLoader>);
    }
} g_registrar;

}  // namespace

// Gives the first candidate that exists, so their order is the order of preference; empty when
// none is installed, which Load reports as a failed open.
std::string DefaultGMCollectionPath() {
    static const char* const kCandidates[] = {
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf3/default-GM.sf3",
    };
    for (const char* p : kCandidates)
        if (os::FileExists(p)) return p;
    return {};
}

}  // namespace music

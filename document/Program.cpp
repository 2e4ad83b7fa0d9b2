/*
 * Implements the program document: its life from construction through Load, Save and Clear, its
 * list of beams, and how it finds music objects. Load fixes the program's folder and the loader's
 * search directory first, then hands the XML element to Read; Save runs the other way through
 * Write and replaces the file on disk. Object lookups go to the bundle loader when there is one,
 * otherwise to the audio system's loader. Most methods that change state hold m_csLock, and they
 * call one another while holding it, so it has to be re-entrant.
 */
#include "document/Program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/Audio.h"
#include "document/FileLoader.h"
#include "document/XmlFile.h"
#include "platform/com/Guid.h"
#include "platform/music/DMusicLoader.h"
#include "platform/os/Files.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

// Programs alive now: the constructor adds one and the destructor takes it off.
std::atomic<LONG> CProgram::m_slAllocated{0};

namespace {

// The part after the last separator, or all of it.
const char* AfterLastSeparator(const char* psz) {
    // p moves past every separator met, so "a/b.prg" gives "b.prg" and a path ending in a
    // separator gives an empty string. The result points into psz and lives no longer than it
    // does.
    const char* p = psz;
    for (const char* q = psz; *q; ++q)
        if (os::IsPathSeparator(*q)) p = q + 1;
    return p;
}

// Writes the whole text or nothing: a failed write keeps the old file.
bool WriteFileWhole(const char* pszPath, const char* pText, std::size_t cb) {
    auto put = [&](std::FILE* f) {
        if (!f) return false;
        bool ok = std::fwrite(pText, 1, cb, f) == cb;
        // Buffered bytes may reach the disk only at fclose, so its result counts as much as that
        // of fwrite. It stands before the && so that the file is closed even after a short write.
        ok = (std::fclose(f) == 0) && ok;
        return ok;
    };
    // A program file reached through a link stays a link: replace what it points at.
    std::string target = pszPath;
    // realpath gives null for a file that does not exist yet; the path is then used as given. Its
    // buffer comes from malloc, hence the free.
    if (char* pszReal = realpath(pszPath, nullptr)) {
        target = pszReal;
        std::free(pszReal);
    }
    // The scratch file lies in the target's own folder because rename cannot cross file systems,
    // and within one it swaps the file in a single step.
    std::string tmp = target + ".~save";
    // Never through a link someone left under the scratch name.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (put(fd >= 0 ? fdopen(fd, "w") : nullptr)) {
        struct stat st {};
        // The scratch file was created as 0666 less the umask; an existing target passes on its
        // permission bits, with 07777 masking off the file type. For a new target stat fails and
        // the created mode stays.
        if (stat(target.c_str(), &st) == 0) chmod(tmp.c_str(), st.st_mode & 07777);  // its mode
        if (std::rename(tmp.c_str(), target.c_str()) == 0) return true;
        std::remove(tmp.c_str());
        return false;
    }
    // With a negative fd the scratch name was not opened here, so whatever stands under it is left
    // alone.
    if (fd >= 0) std::remove(tmp.c_str());
    // A directory we may not create files in can still hold a writable file.
    return put(std::fopen(pszPath, "w"));
}

}  // namespace

CProgram::CProgram() {
    // kNoDirectory marks a program without a folder; LoadProgramObject compares against it before
    // it looks beside the program.
    os::CopyToField(m_szDirName, kNoDirectory);
    ++m_slAllocated;
    CreateNewGUID();
}

CProgram::~CProgram() {
    Clear();
    --m_slAllocated;
}

void CProgram::CreateNewGUID() {
    GUID g{};
    // Any result but S_OK, even another success code, gives the null GUID as text.
    if (CoCreateGuid(&g) != S_OK) g = GUID_NULL;
    os::CopyToField(m_szGUID, com::FormatGuid(g, false));
}

// Lets go of users before what they use: song, beams and audio path first, then the collections,
// then the bundle loader and the audio system. Moving m_pAudio up would pull it away from
// collections still to be unloaded. The program's name, paths and GUID are not reset here.
void CProgram::Clear() {
    std::lock_guard lock(m_csLock);
    ReleaseRecording();
    m_lVolume = 0;
    m_lMasterVolume = -1080;
    m_bModified = true;
    m_Song.Reset();
    while (auto pBeam = m_BeamList.RemoveHead()) pBeam.reset();
    m_pPlaybackSegment = nullptr;
    m_pAudioPath = nullptr;
    m_pPathConfig = nullptr;
    if (m_pGMCollection) {
        m_pGMCollection->Clear();
        m_pGMCollection.reset();
    }
    m_CollectionList.Unload();  // off the synthesizer while the audio system is still there
    m_CollectionList.Clear();
    while (auto pSection = m_SectionList.RemoveHead()) pSection.reset();
    m_pFileLoader = nullptr;
    m_pAudio.reset();
    m_wszAudioPathName[0] = 0;
    // An empty name means there is no recording file to delete. Emptying it afterwards keeps a
    // second Clear from deleting a later file of the same name.
    if (m_szRecordFileName[0]) {
        std::remove(m_szRecordFileName);
        m_szRecordFileName[0] = 0;
    }
}

void CProgram::SetFullPath(const char* pszFullPath) {
    std::lock_guard lock(m_csLock);
    os::CopyToField(m_szFullPath, pszFullPath);
    os::PathParts parts = os::SplitPath(m_szFullPath);
    os::CopyToField(m_szDirName, parts.drive + parts.dir);
    // A name already set wins; the path only fills an empty one.
    if (!m_szName[0]) os::CopyToField(m_szName, parts.name);
}

// Tests whether the path starts with the program's folder, ignoring ASCII case and treating all
// separators as equal. With the folder "/Songs/", "/songs\a.sgt" passes and yields "a.sgt"; a path
// shorter than the folder fails. The folder itself passes with an empty relative path. pszRelPath
// may be null, else it needs room for MAX_PATH characters.
bool CProgram::IsValidItemPath(const char* pszFilePath, char* pszRelPath) const {
    std::lock_guard lock(m_csLock);
    if (!pszFilePath) return false;
    std::size_t n = std::strlen(m_szDirName);
    for (std::size_t i = 0; i < n; ++i) {
        char a = m_szDirName[i], b = pszFilePath[i];
        if (b == 0) return false;
        if (os::IsPathSeparator(a) && os::IsPathSeparator(b)) continue;
        if (os::AsciiToLower(a) != os::AsciiToLower(b)) return false;
    }
    if (pszRelPath) os::CopyToField(pszRelPath, MAX_PATH, pszFilePath + n);
    return true;
}

void CProgram::SetSearchDirectory() {
    IDirectMusicLoader8* pLoader = m_pAudio ? m_pAudio->GetLoader() : nullptr;
    if (!pLoader) return;
    WCHAR wszDir[250];
    os::CopyToField(wszDir, std::string_view(m_szDirName));
    pLoader->SetSearchDirectory(GUID_DirectMusicAllTypes, wszDir, FALSE);
    // Forgets the folder noted by SetLoaderSearchDirectory, since the loader has just been moved;
    // otherwise that method could skip a call that is needed.
    m_wsLoaderDir.clear();
}

bool CProgram::Load(const char* pszFullName, const char* pszRelName, LoadReport* pReport) {
    std::lock_guard lock(m_csLock);
    if (!pszFullName) pszFullName = "";
    if (!pszRelName) pszRelName = "";
    // Must come before Read: SetSearchDirectory takes the folder from here, and files named in the
    // program are looked up through it.
    SetFullPath(pszFullName);
    SetSearchDirectory();
    tinyxml2::XMLDocument doc;
    std::string why;
    // A missing or malformed file leaves the document empty.
    const tinyxml2::XMLElement* pItem = nullptr;
    if (xmlfile::LoadXmlFile(pszFullName, doc, &why)) {
        pItem = doc.FirstChildElement("Program");
        if (!pItem) why = "no Program element";
    }
    bool bRead = false;
    if (pItem) {
        os::CopyToField(m_szFullPath, pszFullName);
        os::CopyToField(m_szRelName, pszRelName);
        // Set only while Read runs, so NoteMissingMedia writes to the caller's report during a
        // load and the pointer is not kept after it.
        m_pLoadReport = pReport;
        bRead = Read(pItem);
        m_pLoadReport = nullptr;
        if (bRead && !m_szName[0]) os::CopyToField(m_szName, AfterLastSeparator(pszRelName));
        if (!bRead) why = "the Program element could not be read";
    }
    if (pReport && !bRead) pReport->error = why;
    // Cleared after a failed load too.
    m_bModified = false;
    return bRead;
}

bool CProgram::ReadName(const char* pszFullName) {
    std::lock_guard lock(m_csLock);
    if (!pszFullName) pszFullName = "";
    SetFullPath(pszFullName);
    tinyxml2::XMLDocument doc;
    bool bParsed = xmlfile::LoadXmlFile(pszFullName, doc);
    // The name comes from the path, extension included, and not from the XML; the parse only
    // decides whether the name is taken and what is returned.
    if (bParsed) os::CopyToField(m_szName, AfterLastSeparator(pszFullName));
    m_bModified = false;
    return bParsed;
}

bool CProgram::Save(const char* pszFileName, const char* pszRelName) {
    std::lock_guard lock(m_csLock);
    // A null argument keeps the path from an earlier Load or Save.
    if (pszFileName) os::CopyToField(m_szFullPath, pszFileName);
    if (pszRelName) os::CopyToField(m_szRelName, pszRelName);
    if (!m_szName[0]) os::CopyToField(m_szName, AfterLastSeparator(m_szRelName));

    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" standalone=\"no\""));
    doc.InsertEndChild(doc.NewComment(" Program "));
    tinyxml2::XMLElement* pItem = doc.NewElement("Program");
    doc.InsertEndChild(pItem);
    bool bWritten = Write(pItem);

    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminator.
    std::size_t cb = printer.CStrSize() > 0 ? static_cast<std::size_t>(printer.CStrSize() - 1) : 0;
    if (!m_szFullPath[0] || !WriteFileWhole(m_szFullPath, printer.CStr(), cb)) return false;
    // The program counts as unmodified only when Write succeeded and the file was written as well.
    if (bWritten) m_bModified = false;
    return bWritten;
}

bool CProgram::ChangedSwapState() {
    // Reads and clears in one step, so a change flagged by another thread in between is not lost.
    return m_bSwapChanged.exchange(false);
}

void CProgram::SetSwappedBeams(bool bSwapped) {
    std::lock_guard lock(m_csLock);
    // While swapping is disabled a request is dropped whole: neither the state nor the changed
    // flag moves.
    if (!m_bSwapEnabled) return;
    m_bBeamsSwapped = bSwapped;
    m_bSwapChanged = true;
}

void CProgram::EnableSwapping(bool bEnable) {
    std::lock_guard lock(m_csLock);
    m_bSwapEnabled = bEnable;
}

void CProgram::SetPath(IDirectMusicAudioPath* pPath) {
    std::lock_guard lock(m_csLock);
    m_pAudioPath = pPath;
}

// Each beam's ID is a single bit, so 32 beams are the limit and a further call gives null. The
// lowest free bit is reused: with IDs 1, 2 and 8 taken, dwUsed is 11, b stops at 2, and the new
// beam is "Instrument 3" with ID 4. The list owns the beam; the caller gets a borrowed pointer.
CBeam* CProgram::AllocateBeam() {
    DWORD dwUsed = 0;
    for (CBeam* p = m_BeamList.GetHead(); p; p = p->GetNext()) dwUsed |= p->GetID();
    if (dwUsed == 0xFFFFFFFFu) return nullptr;
    int b = 0;
    while (dwUsed & (DWORD{1} << b)) ++b;
    auto pBeam = std::make_unique<CBeam>();
    char szName[32];
    std::snprintf(szName, sizeof szName, "Instrument %d", b + 1);
    pBeam->SetName(szName);
    pBeam->SetProgram(this);
    pBeam->SetID(DWORD{1} << b);
    CBeam* p = pBeam.get();
    m_BeamList.AddTail(std::move(pBeam));
    return p;
}

// dwIndex is a mask of ID bits, not a position. The first beam in list order that shares a bit is
// returned, so 6 finds whichever of beams 2 and 4 comes first, and 0 finds none.
CBeam* CProgram::GetBeamFromID(DWORD dwIndex) const {
    for (CBeam* p = m_BeamList.GetHead(); p; p = p->GetNext())
        if (p->GetID() & dwIndex) return p;
    return nullptr;
}

DWORD CProgram::GetSegmentCount() const {
    DWORD dwCount = 0;
    for (const CBeam* b = m_BeamList.GetHead(); b; b = b->GetNext())
        for (const CRegion* r = b->GetRegionList().GetHead(); r; r = r->GetNext())
            dwCount += r->GetSegmentList().GetLength();
    return dwCount;
}

bool CProgram::InitAudio(DWORD dwLatency, DWORD dwPeriod) {
    std::lock_guard lock(m_csLock);
    if (m_pAudio) return true;
    m_pAudio = std::make_unique<CAudio>();
    return SUCCEEDED(m_pAudio->Init(dwLatency, dwPeriod));
}

IDirectMusicPerformance8* CProgram::GetPerformance() const {
    return m_pAudio ? m_pAudio->GetPerformance() : nullptr;
}

IDirectMusicLoader8* CProgram::GetLoader() const {
    // A bundle's loader takes precedence over the audio system's.
    if (m_pFileLoader) return m_pFileLoader.Get();
    return m_pAudio ? m_pAudio->GetLoader() : nullptr;
}

bool CProgram::HaveMidiOutPorts() const {
    return m_pAudio && m_pAudio->MidiOutDevCount() > 0;
}

bool CProgram::GetDeviceName(DWORD dwDev, WCHAR* pwcPortName) const {
    return m_pAudio && m_pAudio->GetDeviceName(dwDev, pwcPortName);
}

void CProgram::SetLoaderSearchDirectory(const WCHAR* pwszDir) {
    std::lock_guard lock(m_csLock);
    IDirectMusicLoader8* pLoader = GetLoader();
    if (!pLoader || !pwszDir) return;
    // Within one read nothing else moves the loader, so the same folder needs no second call.
    if (m_bReading && m_wsLoaderDir == pwszDir) return;
    pLoader->SetSearchDirectory(GUID_DirectMusicAllTypes, pwszDir, FALSE);
    // Outside a read the folder is not remembered, so the next call always reaches the loader.
    m_wsLoaderDir = m_bReading ? std::u16string(pwszDir) : std::u16string();
}

HRESULT CProgram::LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                                     const WCHAR* pwzFilePath, void** ppObject) {
    if (!ppObject) return E_POINTER;
    *ppObject = nullptr;
    std::lock_guard lock(m_csLock);  // the read cache and the loader are the document's
    // A program that reads a bundle takes everything from it, or nothing.
    if (m_pFileLoader)
        return m_pFileLoader->LoadObjectFromFile(rguidClassID, iidInterfaceID, pwzFilePath,
                                                 ppObject);
    if (!m_pAudio || !m_pAudio->GetLoader() || !pwzFilePath) return E_FAIL;
    if (m_bReading && rguidClassID == CLSID_DirectMusicSegment &&
        iidInterfaceID == IID_IDirectMusicSegment8) {
        // A relative name depends on the search directory in force.
        std::u16string& key = m_wsReadKey;
        // The key is folder, NUL, name. The NUL keeps pairs apart that would otherwise join to the
        // same text, such as "ab" with "c" and "a" with "bc".
        key.assign(m_wsLoaderDir);
        key += u'\0';
        key += pwzFilePath;
        auto it = m_mapSegmentsRead.find(key);
        if (it == m_mapSegmentsRead.end()) {
            std::u16string first = key;  // the loader may come back here for what it refers to
            ComPtr<IDirectMusicSegment8> pSegment;
            m_pAudio->LoadObjectFromFile(rguidClassID, iidInterfaceID, pwzFilePath,
                                         pSegment.ReleaseAndGetVoidAddress());
            // A failed load is stored as a null segment, so the same file is not tried again while
            // the entry stands. If a nested call has already stored this key, emplace keeps that
            // entry and returns it.
            it = m_mapSegmentsRead.emplace(std::move(first), std::move(pSegment)).first;
        }
        if (!it->second) return E_FAIL;
        // The caller gets a reference of its own; the map keeps its one.
        it->second.CopyTo(reinterpret_cast<IDirectMusicSegment8**>(ppObject));
        return S_OK;
    }
    if (rguidClassID == CLSID_DirectMusicCollection) {
        std::u16string_view name(pwzFilePath);
        for (CCollection* p = m_CollectionList.GetHead(); p; p = p->GetNext()) {
            // A collection already in the list is fetched by its object GUID instead of by file.
            // The name must match exactly, case included; if the loader cannot supply it, the file
            // is loaded below.
            if (name != std::u16string_view(p->GetFileName())) continue;
            DMUS_OBJECTDESC desc{};
            desc.dwSize = sizeof desc;
            desc.dwValidData = DMUS_OBJ_OBJECT | DMUS_OBJ_CLASS;
            desc.guidObject = p->GetDescriptor()->guidObject;
            desc.guidClass = CLSID_DirectMusicCollection;
            if (SUCCEEDED(m_pAudio->GetLoader()->GetObject(&desc, iidInterfaceID, ppObject)))
                return S_OK;
            *ppObject = nullptr;
            break;
        }
    }
    return m_pAudio->LoadObjectFromFile(rguidClassID, iidInterfaceID, pwzFilePath, ppObject);
}

// Tries the name as given, then the same name under the program's folder. The second try is left
// out for a bundle, an empty name or a program without a folder, and the first result is returned.
HRESULT CProgram::LoadProgramObject(REFGUID rguidClassID, REFIID iidInterfaceID,
                                    const WCHAR* pwzFilePath, void** ppObject) {
    std::lock_guard lock(m_csLock);
    HRESULT hr = LoadObjectFromFile(rguidClassID, iidInterfaceID, pwzFilePath, ppObject);
    if (SUCCEEDED(hr) || m_pFileLoader || !pwzFilePath || !pwzFilePath[0] ||
        std::string_view(m_szDirName) == kNoDirectory)
        return hr;
    const std::string beside = os::JoinPath(os::NormalizeSeparators(m_szDirName),
                                            os::NormalizeSeparators(os::Utf16ToUtf8(pwzFilePath)));
    // The converted string is a temporary that lives until this call returns, which is as long as
    // its c_str is needed.
    return LoadObjectFromFile(rguidClassID, iidInterfaceID, os::Utf8ToUtf16(beside).c_str(),
                              ppObject);
}

void CProgram::NoteMissingMedia(std::string_view name, bool bLoaderFolderFirst) {
    std::lock_guard lock(m_csLock);
    // Without a loader nothing was looked for: the caller says so once.
    if (!m_pLoadReport || (!m_pFileLoader && !GetLoader())) return;
    std::string where;
    if (m_pFileLoader)
        where = std::string("in the bundle ") + m_szBundleFile + ".qvb";
    else if (name.starts_with('/'))
        where = "at that path";
    else
        where = std::string("in ") + m_szDirName;
    const std::string loaderDir = os::Utf16ToUtf8(m_wsLoaderDir);
    // Both folders are named only when the loader's was searched first and differs from the
    // program's.
    if (bLoaderFolderFirst && !m_pFileLoader && !name.starts_with('/') && !loaderDir.empty() &&
        loaderDir != m_szDirName)
        where = "in " + loaderDir + " or " + m_szDirName;
    std::string line = std::string(name) + " (not found or unreadable " + where + ")";
    auto& missing = m_pLoadReport->missingMedia;
    // Compares the whole line, so a name used many times is listed once per place searched.
    if (std::find(missing.begin(), missing.end(), line) == missing.end())
        missing.push_back(std::move(line));
}

void CProgram::SetAutoSendOut(bool bEnable) {
    // Kept even without an audio system, when there is nothing to pass it on to.
    m_bAutoSendOut = bEnable;
    if (m_pAudio) m_pAudio->SetAutoSendOut(bEnable);
}

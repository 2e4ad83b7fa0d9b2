// The program's bundle: installing the loader its media come from, scrambled
// collections, and building the bundle from the files the program names.
#include <mutex>
#include <string>

#include "audio/Audio.h"
#include "document/DLSStream.h"
#include "document/FileLoader.h"
#include "document/Program.h"
#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicCollection.h"
#include "platform/os/Files.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

namespace {

// A scrambled collection travels scrambled: its ".qvs" file when there is one.
std::string CollectionFileToBundle(const CCollection& c, const std::string& dir) {
    // The name is returned as the collection spells it, not as a resolved path; the builder was
    // given the program's directory as its source directory. The path built below serves only to
    // test whether the scrambled file exists.
    std::string file = os::Utf16ToUtf8(c.GetFileName());
    if (!c.IsEncrypted()) return file;
    char szScrambled[MAX_PATH] = {};
    CCollection::MakeEncryptedFileName(file.c_str(), szScrambled);
    std::string path = os::NormalizeSeparators(szScrambled);
    if (!path.empty() && path[0] != '/') path = os::JoinPath(dir, path);
    // Without a scrambled file on disk, even an encrypted collection is bundled under its ordinary
    // file name.
    return os::FindPathNoCase(path) ? std::string(szScrambled) : file;
}

}  // namespace

void CProgram::InstallFileLoader(CFileLoader* pLoader) {
    std::lock_guard lock(m_csLock);
    m_pFileLoader = pLoader;
    // InsertLoader returns a reference that nobody here needs; Adopt takes it over and the
    // temporary releases it at once, otherwise it would leak. Without an audio system, only the
    // pointer above is stored.
    if (m_pFileLoader && m_pAudio && m_pAudio->GetLoader())
        ComPtr<IDirectMusicLoader8>::Adopt(m_pFileLoader->InsertLoader(m_pAudio->GetLoader()));
}

std::string CProgram::GetBundlePath() const {
    std::lock_guard lock(m_csLock);
    // The stored name has no extension: "Demo" becomes "Demo.qvb" in the program's directory.
    // While m_szDirName still holds the kNoDirectory text, the name stays relative.
    if (!m_szBundleFile[0]) return {};
    std::string name = os::NormalizeSeparators(std::string(m_szBundleFile) + ".qvb");
    // Beside the program, wherever the process runs.
    if (std::string_view(m_szDirName) != kNoDirectory)
        name = os::JoinPath(os::NormalizeSeparators(m_szDirName), name);
    return name;
}

void CProgram::ReadBundle() {
    if (m_bIgnoreBundle || !m_bUseBundle || !m_szBundleFile[0]) return;
    // Installed before it is opened: a bundle that cannot be opened leaves the
    // program with nothing to load rather than with loose files.
    auto pLoader = com::MakeCom<CFileLoader>();
    InstallFileLoader(pLoader.Get());
    // If no file matches in any letter case, the path is tried as spelled. The program's own
    // reference keeps the loader alive after this function returns.
    std::string path = GetBundlePath();
    pLoader->LoadFile(os::FindPathNoCase(path).value_or(path).c_str());
}

IDirectMusicCollection* CProgram::CreateDLSFileStream(const char* pszFilePath) {
    std::lock_guard lock(m_csLock);
    if (!pszFilePath || !pszFilePath[0]) return nullptr;
    char szScrambled[MAX_PATH] = {};
    CCollection::MakeEncryptedFileName(pszFilePath, szScrambled);
    auto pStream = ComPtr<CDLSStream>::Adopt(new CDLSStream);

    // With a bundle installed this branch always returns: a collection the bundle lacks gives null
    // and is not looked for on disk.
    if (m_pFileLoader) {
        // The scrambled file is an item of the bundle; its collection is made here,
        // as the bundle makes its own objects.
        CFileItem* pItem = m_pFileLoader->FindFileItem(CFileItem::BareName(szScrambled));
        ComPtr<IStream> pItemStream;
        if (!pItem || FAILED(pItem->Clone(pItemStream.ReleaseAndGetAddressOf())) ||
            FAILED(pStream->Open(pItemStream.Get())))
            return nullptr;
        // The object is created directly and reads itself from the unscrambling stream, so the
        // audio system's loader takes no part.
        ComPtr<IPersistStream> pPersist;
        if (FAILED(CoCreateInstance(CLSID_DirectMusicCollection, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IPersistStream, pPersist.ReleaseAndGetVoidAddress())) ||
            FAILED(pPersist->Load(pStream.Get())))
            return nullptr;
        // Detach hands the reference to the caller, who must release it.
        return pPersist.As<IDirectMusicCollection>().Detach();
    }

    // Relative paths are the program's, never the process's current directory's.
    std::string path = os::NormalizeSeparators(szScrambled);
    if (path[0] != '/' && std::string_view(m_szDirName) != kNoDirectory)
        path = os::JoinPath(os::NormalizeSeparators(m_szDirName), path);
    path = os::FindPathNoCase(path).value_or(path);
    IDirectMusicLoader8* pLoader = m_pAudio ? m_pAudio->GetLoader() : nullptr;
    if (!pLoader || FAILED(pStream->Open(path.c_str()))) return nullptr;
    // The loader is first told that the collection lies in this stream, then asked for it with the
    // same descriptor. pStream holds the stream open until both calls are done.
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_STREAM;
    desc.guidClass = CLSID_DirectMusicCollection;
    desc.pStream = pStream.Get();
    if (FAILED(pLoader->SetObject(&desc))) return nullptr;
    IDirectMusicCollection* pCollection = nullptr;
    if (FAILED(pLoader->GetObject(&desc, IID_IDirectMusicCollection,
                                  reinterpret_cast<void**>(&pCollection))))
        return nullptr;
    return pCollection;
}

// The counting pass for SaveBlob: one for the audio path file if named, whatever each beam adds,
// and one for each collection. AllocFileItems runs between the two, so a file added there must be
// counted here under the same condition.
void CProgram::PrepBlobSave(CFileLoader* pLoader) {
    std::lock_guard lock(m_csLock);
    if (m_wszAudioPathName[0]) pLoader->IncrementFileCount();
    for (const CBeam* p = m_BeamList.GetHead(); p; p = p->GetNext()) p->PrepBlobSave(pLoader);
    for (const CCollection* p = m_CollectionList.GetHead(); p; p = p->GetNext())
        pLoader->IncrementFileCount();
    pLoader->PrepBlobDirectMusicLoader(GetLoader());
}

bool CProgram::SaveBlob(CFileLoader* pLoader) {
    std::lock_guard lock(m_csLock);
    bool bOk = true;
    if (m_wszAudioPathName[0])
        bOk = pLoader->AddFile(m_wszAudioPathName, CFileLoader::kAudioPathConfigType);
    // The call stands before bOk on purpose: the other way round, one failure would skip the
    // remaining files and their errors would not be gathered.
    for (const CBeam* p = m_BeamList.GetHead(); p; p = p->GetNext())
        bOk = p->SaveBlob(pLoader) && bOk;
    const std::string dir = os::NormalizeSeparators(m_szDirName);
    for (const CCollection* p = m_CollectionList.GetHead(); p; p = p->GetNext())
        bOk = pLoader->AddFile(CollectionFileToBundle(*p, dir).c_str(),
                               CFileLoader::kCollectionType) &&
              bOk;
    pLoader->SaveBlobDirectMusicLoader(GetLoader());
    return bOk;
}

bool CProgram::BuildBundleFile(std::string* pErrors) {
    std::lock_guard lock(m_csLock);
    // Returns false so that each failing exit can report and leave in one statement. Without
    // pErrors the text is dropped, and on success pErrors is left untouched.
    auto report = [&](const std::string& text) {
        if (pErrors) *pErrors = text;
        return false;
    };
    if (!m_bUseBundle || !m_szBundleFile[0])
        return report("the program names no bundle: UseBundle and BundleFile must be set");
    if (std::string_view(m_szDirName) == kNoDirectory)
        return report("the program has no directory to build its bundle in");
    // A separate loader, never installed in the program, so building does not change where the
    // program's own media come from.
    auto pBuilder = com::MakeCom<CFileLoader>();
    pBuilder->SetSourceDirectory(m_szDirName);
    // The order is fixed: source directory, count, allocate, add the files, write.
    PrepBlobSave(pBuilder.Get());
    if (!pBuilder->AllocFileItems()) return report("out of memory");
    // The result is not tested here: SaveFile decides the outcome, and the errors the builder
    // gathered make up the message.
    SaveBlob(pBuilder.Get());
    if (pBuilder->SaveFile(GetBundlePath().c_str())) return true;
    std::string text;
    // Joined with a line break between errors and none at the end.
    for (const std::string& e : pBuilder->GetErrors()) text += (text.empty() ? "" : "\n") + e;
    return report(text);
}

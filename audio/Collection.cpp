/*
 * Keeps a DLS collection together with the instruments it has downloaded to the synthesizer port
 * of its program's default audio path. Instruments go down either under their own patch, all at
 * once or singly, or as channel instruments moved to a bank reserved for this collection. The
 * records of what was downloaded prevent repeats and are what Unload works from. A list gives its
 * collections banks by position, while a collection outside a list keeps the bank from its
 * constructor.
 */
#include "audio/Collection.h"

#include <algorithm>
#include <new>
#include <string>

#include "audio/Audio.h"
#include "audio/AudioProgram.h"
#include "platform/music/DMusicPort.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

std::atomic<LONG> CCollection::m_slAllocated{0};

namespace {

// The top bit of a patch marks a drum kit; it has to survive when the bank is replaced.
constexpr DWORD kDrumPatch = 0x80000000u;
// Channel instruments live in the banks of MSB 112..127. A program's listed collections take
// MSB 112..119 in list order when they are downloaded, so that a program sounds the same each
// time; any other collection one of MSB 120..127.
constexpr DWORD kListBankFirst = 112u << 7;
constexpr DWORD kOtherBankFirst = 120u << 7;
// Eight MSB values with 128 LSB values each make 1024 banks per group.
constexpr DWORD kBanksEach = 8u << 7;

DWORD NextOtherBank() {
    static std::atomic<DWORD> s_dwNext{0};
    // After 1024 collections the banks repeat from the first. The counter's own overflow does no
    // harm to the sequence, since 1024 divides its range evenly.
    return kOtherBankFirst + s_dwNext.fetch_add(1) % kBanksEach;
}

}  // namespace

CCollection::CCollection(CProgram* pProgram, IDirectMusicCollection* pICollection,
                         const WCHAR* wszFileName, bool bEncrypted)
    : m_pProgram(pProgram),
      m_pCollection(pICollection),
      m_dwChannelBank(NextOtherBank()),
      m_bEncrypted(bEncrypted) {
    ++m_slAllocated;
    os::CopyToField(m_wszFileName, wszFileName);
    m_Desc.dwSize = sizeof m_Desc;
    if (m_pCollection) {
        if (auto pObject = m_pCollection.As<IDirectMusicObject>()) pObject->GetDescriptor(&m_Desc);
    }
    // Written after GetDescriptor, which may have put in a name of its own, so that the descriptor
    // and m_wszFileName agree.
    os::CopyToField(m_Desc.wszFileName, m_wszFileName);
}

CCollection::~CCollection() {
    --m_slAllocated;
}

void CCollection::SetFileName(const WCHAR* wszFileName) {
    os::CopyToField(m_wszFileName, wszFileName);
    os::CopyToField(m_Desc.wszFileName, m_wszFileName);
}

// The copy shares the DirectMusic collection but has no program, no downloads and a bank of its
// own. Until SetProgram is called, GetPort finds nothing and the copy can't download.
std::unique_ptr<CCollection> CCollection::CreateCopy() const {
    auto p =
        std::make_unique<CCollection>(nullptr, m_pCollection.Get(), m_wszFileName, m_bEncrypted);
    p->m_bCopied = m_bCopied;
    return p;
}

void CCollection::Clear() {
    Unload();
    m_pCollection = nullptr;
}

// Null as soon as one link is missing: program, audio system, performance, path or port. Callers
// take that as nothing to download to.
ComPtr<IDirectMusicPort> CCollection::GetPort() const {
    IAudioProgram* pProgram = AsAudioProgram(m_pProgram);
    CAudio* pAudio = pProgram ? pProgram->GetAudioSystem() : nullptr;
    IDirectMusicPerformance8* pPerf = pAudio ? pAudio->GetPerformance() : nullptr;
    ComPtr<IDirectMusicAudioPath> pPath;
    ComPtr<IDirectMusicPort> pPort;
    if (pPerf && SUCCEEDED(pPerf->GetDefaultAudioPath(pPath.ReleaseAndGetAddressOf())) && pPath)
        pPath->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0, IID_IDirectMusicPort,
                               pPort.ReleaseAndGetVoidAddress());
    return pPort;
}

bool CCollection::CountInstruments() {
    DWORD n = 0;
    for (DWORD dwPatch = 0; m_pCollection->EnumInstrument(n, &dwPatch, nullptr, 0) == S_OK;) ++n;
    // Even an empty collection gets an array of one, because a non-null array is the mark that the
    // instruments have been counted. If memory runs out, the pointer is null and the caller gives
    // up.
    m_ppDownloaded.reset(new (std::nothrow) ComPtr<IDirectMusicDownloadedInstrument>[n ? n : 1]);
    m_dwInstrumentCount = m_ppDownloaded ? n : 0;
    return m_ppDownloaded != nullptr;
}

// Does nothing once the array exists, whether Download or DownloadPatch created it; only Unload
// clears that state.
void CCollection::Download() {
    if (!m_pCollection || m_ppDownloaded) return;
    ComPtr<IDirectMusicPort> pPort = GetPort();
    // The port is checked before counting. Without a port no array is made, so a later call can
    // still do the download.
    if (!pPort || !CountInstruments()) return;
    for (DWORD i = 0; i < m_dwInstrumentCount; ++i) {
        DWORD dwPatch = 0;
        ComPtr<IDirectMusicInstrument> pInstrument;
        // An instrument that can't be fetched is skipped and its slot stays null. Slots keep the
        // enumeration index, and Unload passes over the empty ones.
        if (m_pCollection->EnumInstrument(i, &dwPatch, nullptr, 0) != S_OK ||
            FAILED(m_pCollection->GetInstrument(dwPatch, pInstrument.ReleaseAndGetAddressOf())) ||
            !pInstrument)
            continue;
        if (SUCCEEDED(pPort->DownloadInstrument(
                pInstrument.Get(), m_ppDownloaded[i].ReleaseAndGetAddressOf(), nullptr, 0)))
            m_vecDownloadedPatches.push_back(dwPatch);
    }
}

void CCollection::DownloadPatch(DWORD dwPatch) {
    if (!m_pCollection) return;
    if (std::find(m_vecDownloadedPatches.begin(), m_vecDownloadedPatches.end(), dwPatch) !=
        m_vecDownloadedPatches.end())
        return;
    ComPtr<IDirectMusicPort> pPort = GetPort();
    if (!pPort || (!m_ppDownloaded && !CountInstruments())) return;
    for (DWORD i = 0; i < m_dwInstrumentCount; ++i) {
        DWORD dwAt = 0;
        if (m_pCollection->EnumInstrument(i, &dwAt, nullptr, 0) != S_OK || dwAt != dwPatch)
            continue;
        // An instrument index is enumerated by its patch: fetch the one at this index.
        ComPtr<IDirectMusicInstrument> pInstrument;
        if (FAILED(m_pCollection->GetInstrument(dwPatch, pInstrument.ReleaseAndGetAddressOf())) ||
            !pInstrument)
            continue;
        if (SUCCEEDED(pPort->DownloadInstrument(
                pInstrument.Get(), m_ppDownloaded[i].ReleaseAndGetAddressOf(), nullptr, 0)))
            m_vecDownloadedPatches.push_back(dwPatch);
    }
}

// Returns the patch under which the instrument really sounds, which the caller has to use from
// then on; on failure that is the patch passed in. For drum patch 0x80000005 and the fourth listed
// collection, the bank is MSB 112 and LSB 3, which gives 0x80700305.
DWORD CCollection::DownloadChannelPatch(DWORD dwPatch) {
    for (const ChannelPatch& c : m_vecChannelPatches)
        if (c.dwPatch == dwPatch) return c.dwSounding;
    ComPtr<IDirectMusicPort> pPort = GetPort();
    ComPtr<IDirectMusicInstrument> pInstrument;
    if (!m_pCollection || !pPort ||
        FAILED(m_pCollection->GetInstrument(dwPatch, pInstrument.ReleaseAndGetAddressOf())) ||
        !pInstrument)
        return dwPatch;
    // Drum bit and program kept, bank replaced: the channel's bank messages are the tool's.
    const DWORD dwSounding = (dwPatch & (kDrumPatch | 0x7F)) | (m_dwChannelBank >> 7) << 16 |
                             (m_dwChannelBank & 0x7F) << 8;
    ComPtr<IDirectMusicDownloadedInstrument> pDownloaded;
    // The new patch has to be set before the download, since the port takes the instrument with
    // the patch it has at that moment.
    if (FAILED(pInstrument->SetPatch(dwSounding)) ||
        FAILED(pPort->DownloadInstrument(pInstrument.Get(), pDownloaded.ReleaseAndGetAddressOf(),
                                         nullptr, 0)))
        return dwPatch;
    m_vecChannelPatches.push_back({dwPatch, dwSounding, std::move(pDownloaded)});
    return dwSounding;
}

// The port is looked up only if something was downloaded. The records are cleared even when the
// port can't be found, so that a later download starts afresh.
void CCollection::Unload() {
    ComPtr<IDirectMusicPort> pPort =
        m_pCollection && (m_ppDownloaded || !m_vecChannelPatches.empty()) ? GetPort() : nullptr;
    if (pPort)
        for (const ChannelPatch& c : m_vecChannelPatches)
            pPort->UnloadInstrument(c.pDownloaded.Get());
    m_vecChannelPatches.clear();
    // Channel instruments are dealt with above this check, because they can exist without the
    // array that Download and DownloadPatch use.
    if (!m_pCollection || !m_ppDownloaded) return;
    if (pPort) {
        for (DWORD i = 0; i < m_dwInstrumentCount; ++i)
            if (m_ppDownloaded[i]) pPort->UnloadInstrument(m_ppDownloaded[i].Get());
    }
    m_ppDownloaded.reset();
    m_vecDownloadedPatches.clear();
    m_dwInstrumentCount = 0;
}

// Prefers the object's own name, then the file name, then a fixed word. The text is limited to 64
// before it is fitted to the buffer, so a larger buffer does not give a longer name.
void CCollection::GetName(char* pszBuffer, std::size_t nSize) const {
    if (!pszBuffer || nSize == 0) return;
    std::u16string_view name;
    if (m_Desc.dwValidData & DMUS_OBJ_NAME)
        name = os::FieldView(m_Desc.wszName);
    else if (m_Desc.dwValidData & DMUS_OBJ_FILENAME)
        name = os::FieldView(m_Desc.wszFileName);
    else {
        os::CopyToField(pszBuffer, nSize, "Collection");
        return;
    }
    std::string text = os::Utf16ToUtf8(name);
    text.resize(os::Utf8PrefixLength(text, 64));
    os::CopyToField(pszBuffer, nSize, text);
}

// Keeps drive, folder and name and replaces the extension: songs/kit.dls becomes songs/kit.qvs.
// The output buffer must hold MAX_PATH characters.
void CCollection::MakeEncryptedFileName(const char* pszDLSFileName, char* pszQVSFileName) {
    if (!pszQVSFileName) return;
    os::PathParts parts = os::SplitPath(pszDLSFileName ? pszDLSFileName : "");
    os::MakePath(pszQVSFileName, MAX_PATH, parts.drive, parts.dir, parts.name, "qvs");
}

void CCollectionList::Download() {
    DWORD dwIndex = 0;
    for (CCollection* p = GetHead(); p; p = p->GetNext(), ++dwIndex) {
        // Channel instruments already downloaded carry the old bank in their patch, so the bank
        // changes only while there are none. The index also counts entries without a collection,
        // which keeps the later banks in place.
        if (p->m_vecChannelPatches.empty())
            p->m_dwChannelBank = kListBankFirst + dwIndex % kBanksEach;
        if (p->GetCollection()) p->Download();
    }
}

void CCollectionList::Unload() {
    for (CCollection* p = GetHead(); p; p = p->GetNext())
        if (p->GetCollection()) p->Unload();
}

bool CCollectionList::Copy(const CCollectionList& src, CProgram* pProgram) {
    bool bOk = TMyList::Copy(src);
    // CreateCopy leaves the program empty, and without one GetPort finds no port. The loop also
    // runs when copying reported a failure, so the entries that are there get their program.
    for (CCollection* p = GetHead(); p; p = p->GetNext()) p->SetProgram(pProgram);
    return bOk;
}

// The program's side of the audio binding: installing, activating, channel
// groups, the audio path and its capture filters, and instrument collections.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "audio/Audio.h"
#include "document/Program.h"
#include "platform/music/DMusicLoader.h"
#include "platform/os/Text.h"

namespace {

// Capture filters are looked for on the first 128 PChannels, in their first two buffers.
constexpr DWORD kCapturePChannels = 128;
constexpr DWORD kCaptureBuffers = 2;
// A lower bound: Activate asks for the larger of this and m_dwChannelsUsed when it creates a
// standard path.
constexpr DWORD kStandardPathPChannels = 128;
// Channel groups the performance has: no beam is given channels past them.
constexpr std::uint64_t kMaxGroups = CAudio::kPChannels / 16;

// Whether a segment mix of any region of any beam names the collection.
bool AnyBeamUses(const CBeamList& beams, const char* pszName) {
    for (const CBeam* b = beams.GetHead(); b; b = b->GetNext())
        if (b->UsesDLSCollection(pszName)) return true;
    return false;
}

}  // namespace

// The interface is a member of the program, so it lives exactly as long as the program does and
// the caller must not delete it. A null program gives a null interface.
IAudioProgram* AsAudioProgram(CProgram* pProgram) {
    return pProgram ? &pProgram->m_AudioLink : nullptr;
}

CAudio* CProgram::CAudioLink::GetAudioSystem() const {
    return m_Program.GetAudio();
}

CCollection* CProgram::CAudioLink::GetGMCollection() {
    return m_Program.GetGMCollection();
}

bool CProgram::CAudioLink::Editing() const {
    return m_Program.Editing();
}

bool CProgram::CAudioLink::GetAutoSendOut() const {
    return m_Program.GetAutoSendOut();
}

// The installed flag is set even when there is no performance, so the downloads are not tried
// again until Uninstall clears it. The result is taken from GetPerformance on every call, not from
// the flag.
bool CProgram::Install() {
    std::lock_guard lock(m_csLock);
    if (!m_bInstalled) {
        if (!m_pAudio) InitAudio(10, 3);
        // An audio system whose Init failed has nothing to download to.
        if (GetPerformance()) {
            m_CollectionList.Download();
            for (CBeam* b = m_BeamList.GetHead(); b; b = b->GetNext()) b->Install(this);
            // The path of an active program stays: Deactivate must still find it.
            if (!m_bActivated) m_pAudioPath = nullptr;
        }
        m_bInstalled = true;
    }
    return GetPerformance() != nullptr;
}

// The audio system itself is kept, so a later Install finds m_pAudio set and only downloads and
// prepares again.
bool CProgram::Uninstall() {
    std::lock_guard lock(m_csLock);
    for (CBeam* b = m_BeamList.GetHead(); b; b = b->GetNext()) b->Uninstall();
    m_CollectionList.Unload();
    // This collection is not in m_CollectionList, so the Unload above does not reach it.
    // GetGMCollection loads it again when it is next needed.
    if (m_pGMCollection) {
        m_pGMCollection->Clear();
        m_pGMCollection.reset();
    }
    m_bInstalled = false;
    return true;
}

// Hands out blocks of channel groups in list order; offsets count groups, not channels. Beams with
// the same GroupID share one block as large as the neediest of them. For example, A needs 4 groups
// with GroupID -1, B needs 3 and C needs 4, both with GroupID 5: A starts at 0, B and C both start
// at 4, next ends at 8, and m_dwChannelsUsed becomes 8 * 16 = 128.
void CProgram::SetChannelOffsets() {
    std::lock_guard lock(m_csLock);
    // The pending flag marks the beams still to be placed. With dynamic channels, a beam without
    // regions is passed over below: it takes no groups and keeps the offset it had.
    for (CBeam* b = m_BeamList.GetHead(); b; b = b->GetNext())
        b->SetChannelsPending(!b->GetRegionList().IsEmpty());
    if (!m_bDynamicChannels) {
        for (CBeam* b = m_BeamList.GetHead(); b; b = b->GetNext()) b->SetChannelOffset(0);
        return;
    }
    // Files are not trusted: a negative group count gives no groups, and the total
    // never passes the PChannels the performance was set up with.
    auto need = [](const CBeam* b) {
        const LONG lGroups = std::max<LONG>(b->Config().GroupCount, 0);
        // The product is formed in 64 bits and only then capped: 100000 groups times 50000
        // segstates is 5000000000, which would wrap in 32 bits and could pass as a small need.
        return std::min<std::uint64_t>(std::uint64_t(lGroups) * b->GetSegstateCount(), kMaxGroups);
    };
    std::uint64_t next = 0;
    for (CBeam* b = m_BeamList.GetHead(); b; b = b->GetNext()) {
        if (!b->GetChannelsPending()) continue;
        std::uint64_t n = need(b);
        const DWORD dwOffset = static_cast<DWORD>(next);
        // A GroupID of -1 means the beam shares with nobody, so two such beams still get separate
        // blocks.
        if (b->Config().GroupID != -1) {
            // Looking forward is enough: an earlier beam with this GroupID would already have
            // placed b and cleared its pending flag.
            for (CBeam* l = b->GetNext(); l; l = l->GetNext()) {
                if (!l->GetChannelsPending() || l->Config().GroupID != b->Config().GroupID)
                    continue;
                n = std::max(n, need(l));
                l->SetChannelOffset(dwOffset);
                l->SetChannelsPending(false);
            }
        }
        b->SetChannelOffset(dwOffset);
        next = std::min(next + n, kMaxGroups);
    }
    m_dwChannelsUsed = static_cast<DWORD>(next * 16);
}

DWORD CProgram::GetChannelsUsed() const {
    return m_bDynamicChannels ? m_dwChannelsUsed : 0;
}

// Takes effect when Activate next creates a path; one already in use is not rebuilt.
void CProgram::SetPathConfig(IUnknown* pConfig) {
    std::lock_guard lock(m_csLock);
    m_pPathConfig = pConfig;
}

void CProgram::SetAudioPathName(const WCHAR* pwzPathName) {
    os::CopyToField(m_wszAudioPathName, pwzPathName ? pwzPathName : u"");
}

// Holds m_csLock while calling SetChannelOffsets and FindCaptureFilters, which take it again, so
// the lock has to stay recursive.
void CProgram::Activate(bool blnActivateVideo) {
    std::lock_guard lock(m_csLock);
    CalcSongLength();
    for (CBeam* b = m_BeamList.GetHead(); b; b = b->GetNext()) {
        b->SendPendingNoteOffs();  // the notes they end have sounded outside
        b->Reset();
    }
    // A repeated activation ends here, after the song length and the beams were renewed: path,
    // filters, tempo and volume stay as they are, and only the start press is repeated.
    if (m_bActivated) {
        AutoPlay();
        return;
    }
    m_bActivated = true;
    // Must come before the path is created, because m_dwChannelsUsed sizes the standard path.
    SetChannelOffsets();
    if (blnActivateVideo) ActivateVideo();
    IDirectMusicPerformance8* pPerf = GetPerformance();
    if (pPerf) {
        // A path configuration decides the layout by itself. Without one, the path is dynamic
        // stereo with at least 128 PChannels: 64 channels in use still give 128, while 192 give
        // 192.
        if (m_pPathConfig)
            pPerf->CreateAudioPath(m_pPathConfig.Get(), TRUE,
                                   m_pAudioPath.ReleaseAndGetAddressOf());
        else
            pPerf->CreateStandardAudioPath(DMUS_APATH_DYNAMIC_STEREO,
                                           std::max(kStandardPathPChannels, m_dwChannelsUsed), TRUE,
                                           m_pAudioPath.ReleaseAndGetAddressOf());
        if (m_pAudioPath) {
            // Whatever is played without naming a path goes to the default one.
            pPerf->SetDefaultAudioPath(m_pAudioPath.Get());
            m_pAudioPath->Activate(TRUE);
        }
    }
    FindCaptureFilters();
    // 0 means no capture filter was found, 1 that there are some and nothing is running.
    // Deactivate reads 2 as recording and 3 as playback.
    m_dwRecordState = m_dwCaptureCount > 0 ? 1 : 0;
    if (m_fNominalBPM != 0.0f) PlayTempo(m_fNominalBPM);
    SetMasterTempo(m_fTempo);
    // The performance plays at the master volume the program reports, so the volume
    // control's first step is a step and not the leap from the engine's 0 dB.
    SetMasterVolume(m_lMasterVolume);
    // FALSE keeps what the loader already knows about objects; only the folder it searches
    // changes.
    if (IDirectMusicLoader8* pLoader = GetLoader()) {
        WCHAR wszDir[MAX_PATH];
        os::CopyToField(wszDir, std::string_view(m_szDirName));
        pLoader->SetSearchDirectory(GUID_DirectMusicAllTypes, wszDir, FALSE);
    }
    // Pressed last, so that the path, tempo and volume are in place when the start trigger
    // arrives.
    AutoPlay();
}

// Rebuilds the list from the current path; without a path it ends up empty. Only the first
// m_dwCaptureCount entries of m_apCapture are filled.
void CProgram::FindCaptureFilters() {
    for (ComPtr<IPcmtap>& p : m_apCapture) p = nullptr;
    m_dwCaptureCount = 0;
    if (!m_pAudioPath) return;
    for (DWORD pch = 0; pch < kCapturePChannels && m_dwCaptureCount < kMaxCapture; ++pch) {
        for (DWORD buf = 0; buf < kCaptureBuffers && m_dwCaptureCount < kMaxCapture; ++buf) {
            std::lock_guard lock(m_csLock);
            ComPtr<IPcmtap> pFilter;
            // A failed lookup is the normal answer for a buffer without this filter, so the search
            // just moves on.
            if (FAILED(m_pAudioPath->GetObjectInPath(pch, DMUS_PATH_BUFFER_DMO, buf, CLSID_Pcmtap,
                                                     0, IID_IPcmtap,
                                                     pFilter.ReleaseAndGetVoidAddress())) ||
                !pFilter)
                continue;
            ComPtr<IPcmtap>* pEnd = m_apCapture + m_dwCaptureCount;
            // PChannels can share a buffer and then return the same filter. Comparing with the
            // entries found so far keeps it from being listed, and later recorded, more than once.
            if (std::find(m_apCapture, pEnd, pFilter) == pEnd)
                m_apCapture[m_dwCaptureCount++] = pFilter;
        }
    }
}

// The pointer is lent without a reference; Deactivate drops the list's own, so a caller that keeps
// it longer must take one.
IPcmtap* CProgram::GetCapture(DWORD dwIndex) const {
    return dwIndex < m_dwCaptureCount ? m_apCapture[dwIndex].Get() : nullptr;
}

void CProgram::Deactivate(bool blnDeactivateVideo) {
    std::lock_guard lock(m_csLock);
    if (!m_bActivated) return;
    m_bActivated = false;
    if (blnDeactivateVideo) DeactivateVideo();
    // A null object stops everything on the performance, not just this program's song segments.
    if (IDirectMusicPerformance8* pPerf = GetPerformance()) pPerf->StopEx(nullptr, 0, 0);
    StopSong(0);
    // Recording or playback is ended while the filters and the path still exist; both are released
    // just below.
    if (m_dwRecordState == 2)
        StopRecording();
    else if (m_dwRecordState == 3)
        StopPlayback();
    for (ComPtr<IPcmtap>& p : m_apCapture) p = nullptr;
    m_dwCaptureCount = 0;
    if (m_pAudioPath) {
        m_pAudioPath->Activate(FALSE);
        m_pAudioPath = nullptr;
    }
}

// Only success is remembered: after a failure the next call asks the loader again. The caller gets
// a borrowed pointer, valid until Uninstall.
CCollection* CProgram::GetGMCollection() {
    if (m_pGMCollection) return m_pGMCollection.get();
    IDirectMusicLoader8* pLoader = GetLoader();
    if (!pLoader) return nullptr;
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwValidData = DMUS_OBJ_OBJECT | DMUS_OBJ_CLASS;
    desc.guidClass = CLSID_DirectMusicCollection;
    desc.guidObject = GUID_DefaultGMCollection;
    ComPtr<IDirectMusicCollection> pCollection;
    if (FAILED(pLoader->GetObject(&desc, IID_IDirectMusicCollection,
                                  pCollection.ReleaseAndGetVoidAddress())) ||
        !pCollection)
        return nullptr;
    // Starts zeroed, so if the descriptor cannot be had the name flag is clear and the fallback
    // name below is used.
    DMUS_OBJECTDESC found{};
    found.dwSize = sizeof found;
    if (auto pObject = pCollection.As<IDirectMusicObject>()) pObject->GetDescriptor(&found);
    std::u16string_view name;
    if (found.dwValidData & DMUS_OBJ_NAME) name = os::FieldView(found.wszName);
    if (name.empty()) name = u"Default GM/GS Collection";
    WCHAR wszName[MAX_PATH];
    os::CopyToField(wszName, name);
    m_pGMCollection = std::make_unique<CCollection>(this, pCollection.Get(), wszName, false);
    return m_pGMCollection.get();
}

// Names are compared exactly, including case, and the first match in list order wins if two
// collections share a name.
ComPtr<IDirectMusicCollection> CProgram::GetDLSCollection(const char* pszName) const {
    std::lock_guard lock(m_csLock);
    if (!pszName) return {};
    for (const CCollection* p = m_CollectionList.GetHead(); p; p = p->GetNext()) {
        char szName[MAX_PATH];
        p->GetName(szName, sizeof szName);
        if (std::string_view(szName) == pszName)
            return ComPtr<IDirectMusicCollection>(p->GetCollection());
    }
    return {};
}

bool CProgram::UsesDLSCollection(const char* pszDLSCollection) const {
    std::lock_guard lock(m_csLock);
    return pszDLSCollection && AnyBeamUses(m_BeamList, pszDLSCollection);
}

void CProgram::CullDLSCollections() {
    std::lock_guard lock(m_csLock);
    for (CCollection* p = m_CollectionList.GetHead(); p;) {
        // Read before the removal, since p no longer exists after it.
        CCollection* pNext = p->GetNext();
        char szName[MAX_PATH];
        p->GetName(szName, sizeof szName);
        if (!AnyBeamUses(m_BeamList, szName)) {
            // What it downloaded goes back to the synthesizer before it is destroyed.
            p->Unload();
            m_CollectionList.Remove(p);
        }
        p = pNext;
    }
}

// Writes the flag both ways, so a mark left from an earlier call is cleared when no beam names the
// collection any more. Nothing is unloaded or removed here.
void CProgram::MarkUsedDLSCollections() {
    std::lock_guard lock(m_csLock);
    for (CCollection* p = m_CollectionList.GetHead(); p; p = p->GetNext()) {
        char szName[MAX_PATH];
        p->GetName(szName, sizeof szName);
        p->SetUsed(AnyBeamUses(m_BeamList, szName));
    }
}

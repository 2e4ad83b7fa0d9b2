/*
 * Binds a private copy of an engine segment, cuts it into steps, and passes its volume, mix, tempo
 * and channel settings on to the engine. Init fills the defaults and the step table.
 * PrepareToPlayStep narrows the copy to one step, and AlignWithStart or EnableLooping puts the
 * full range back. Settings reach playing notes through a tool in the segment's graph, which
 * InstallTool finds or creates when a setter first needs it. Download records which patch each
 * channel really selects, and QuickInit reads that record, so the download comes first. The list
 * methods at the end repeat a call over all segments.
 */
#include "audio/Segment.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "audio/Audio.h"
#include "audio/AudioProgram.h"
#include "audio/BeamMidiOut.h"
#include "audio/Collection.h"
#include "audio/SegmentTool.h"
#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/Text.h"

std::atomic<LONG> CSegment::m_slAllocated{0};

namespace {

// Bounds the marker walk (a track that always reports a next change must not hang us)
// and the step table: a long file cut into one-clock steps would take gigabytes.
constexpr DWORD kMaxSteps = 1u << 16;

// A clone plays as the original does but carries its own graph, so its tool is its own.
// Tools the file brought along stay; a segment tool of another segment does not.
ComPtr<IDirectMusicSegment8> OwnCopy(IDirectMusicSegment8* pSegment) {
    ComPtr<IDirectMusicSegment> pClone;
    ComPtr<IDirectMusicSegment8> pCopy;
    if (FAILED(pSegment->Clone(0, 0, pClone.ReleaseAndGetAddressOf())) || !pClone ||
        !(pCopy = pClone.As<IDirectMusicSegment8>()))
        return ComPtr<IDirectMusicSegment8>(pSegment);  // plays, with a tool it shares
    // Whatever graph the clone came with is dropped first, so each early return below hands back a
    // copy without a graph, and InstallTool then makes one for it.
    pCopy->SetGraph(nullptr);
    ComPtr<IDirectMusicGraph> pSource;
    if (FAILED(pSegment->GetGraph(pSource.ReleaseAndGetAddressOf())) || !pSource) return pCopy;
    ComPtr<IDirectMusicGraph> pGraph;
    if (FAILED(CoCreateInstance(CLSID_DirectMusicGraph, nullptr, CLSCTX_INPROC,
                                IID_IDirectMusicGraph, pGraph.ReleaseAndGetVoidAddress())))
        return pCopy;
    ComPtr<IDirectMusicTool> pTool;
    for (DWORD i = 0; SUCCEEDED(pSource->GetTool(i, pTool.ReleaseAndGetAddressOf())) && pTool;
         ++i) {
        // Only a segment tool answers this interface, so a failed query marks a tool that came
        // with the file. The reference gained by a successful query is let go at the end of each
        // pass.
        ComPtr<IUnknown> pOurs;
        if (FAILED(pTool->QueryInterface(IID_CSegmentTool, pOurs.ReleaseAndGetVoidAddress())))
            pGraph->InsertTool(pTool.Get(), nullptr, 0, -1);
    }
    pCopy->SetGraph(pGraph.Get());
    return pCopy;
}

}  // namespace

CSegment::CSegment() {
    ++m_slAllocated;
    // The two name arrays have no initialiser in the class, so they must be filled here to be
    // readable before Init.
    os::CopyToField(m_wszFileName, u"Segment");
    os::CopyToField(m_szName, "Segment");
}

CSegment::~CSegment() {
    // The engine may still play our segment through the tool it holds.
    if (m_pTool) m_pTool->SetSegment(nullptr);
    --m_slAllocated;
}

// The search is for the last dot in the whole path. "Intro.MID" gives kMidi; a name without a dot,
// or with an extension not listed here, gives back dwPrevious, so a type set earlier survives.
DWORD CSegment::FileTypeOf(const WCHAR* wcsFileName, DWORD dwPrevious) {
    if (!wcsFileName) return dwPrevious;
    std::u16string_view name(wcsFileName);
    std::size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string_view::npos) return dwPrevious;
    const std::u16string_view ext = name.substr(dot + 1);
    // The known extensions are ASCII: compared without converting the name.
    auto is = [&](std::string_view known) {
        if (ext.size() != known.size()) return false;
        // The range test comes before the cast to char, which would drop the high byte: U+016D
        // would turn into 0x6D and pass for an "m".
        for (std::size_t i = 0; i < ext.size(); ++i)
            if (ext[i] >= 0x80 || os::AsciiToLower(static_cast<char>(ext[i])) != known[i])
                return false;
        return true;
    };
    if (is("mid") || is("midi")) return kMidi;
    if (is("wav") || is("wave")) return kWave;
    if (is("sgt") || is("sgp") || is("rmid")) return kSegment;
    return dwPrevious;
}

// Starts over from an engine segment, which may be null: the fields then describe an empty segment
// of length 0. The mix, beam, channel offset and download count are left as they were. With known
// file values the engine is asked for nothing but the copy; otherwise the values are read, and
// stored in pFile for the next segment of the same file.
void CSegment::Init(CProgram* pProgram, IDirectMusicSegment8* pSegment, const WCHAR* wcsFileName,
                    FileValues* pFile) {
    m_mtStartTime = 0;
    m_lVolume = 0;
    m_lTranspose = 0;
    m_pProgram = pProgram;
    os::CopyToField(m_wszFileName, wcsFileName);
    m_pmtSteps.reset();
    m_dwStepCount = 0;
    m_Desc = DMUS_OBJECTDESC{};
    // The graph of the old copy may hold the tool longer than this object does, so its pointer
    // back to this segment is cleared before the reference goes.
    if (m_pTool) m_pTool->SetSegment(nullptr);
    m_pTool = nullptr;
    m_pSegment = nullptr;
    m_mtLength = 0;
    m_dwRepeats = 0;
    m_mtLoopStart = 0;
    // Steps cut at a default length are the segment's own, not the file's.
    if (m_mtDefaultStep != 0) pFile = nullptr;
    if (pSegment && pFile && pFile->known) {
        m_mtLength = pFile->length;
        m_dwRepeats = pFile->repeats;
        m_mtEndTime = m_mtLength;
        m_mtLoopStart = pFile->loopStart;
        m_mtLoopEnd = pFile->loopEnd;
        m_Desc = pFile->desc;
        m_pSegment = OwnCopy(pSegment);
        // As CreateSteps leaves the copy and the steps.
        m_pSegment->SetLength(m_mtLength);
        if (!pFile->steps.empty()) {
            // The stored table includes the closing length, so its size is one more than the step
            // count: entries 0, 3072, 6144 are two steps.
            m_dwStepCount = static_cast<DWORD>(pFile->steps.size() - 1);
            m_pmtSteps.reset(new (std::nothrow) MUSIC_TIME[pFile->steps.size()]);
            if (m_pmtSteps)
                std::copy(pFile->steps.begin(), pFile->steps.end(), m_pmtSteps.get());
            else
                m_dwStepCount = 0;
        }
        m_dwFileType = FileTypeOf(m_wszFileName, m_dwFileType);
        return;
    }
    if (pSegment) {
        pSegment->GetLength(&m_mtLength);
        pSegment->GetRepeats(&m_dwRepeats);
    }
    // Without repeats the loop spans the whole segment, 0 to the length; the engine's loop points
    // are read only when there is something to repeat.
    m_mtEndTime = m_mtLength;
    m_mtLoopEnd = m_mtLength;
    if (m_dwRepeats != 0 && pSegment) pSegment->GetLoopPoints(&m_mtLoopStart, &m_mtLoopEnd);
    // The structure's size must be filled in before GetDescriptor, as the engine uses it to
    // recognise the structure.
    m_Desc.dwSize = sizeof m_Desc;
    if (pSegment) {
        if (auto pObject = ComPtr<IDirectMusicSegment8>(pSegment).As<IDirectMusicObject>())
            pObject->GetDescriptor(&m_Desc);
        m_pSegment = OwnCopy(pSegment);
    }
    CreateSteps();
    m_dwFileType = FileTypeOf(m_wszFileName, m_dwFileType);
    if (pSegment && pFile) {
        // Set even when no steps were found: the empty table then tells the next segment of this
        // file that there are none, without another marker walk.
        pFile->known = true;
        pFile->length = m_mtLength;
        pFile->repeats = m_dwRepeats;
        pFile->loopStart = m_mtLoopStart;
        pFile->loopEnd = m_mtLoopEnd;
        pFile->desc = m_Desc;
        if (m_pmtSteps) pFile->steps.assign(m_pmtSteps.get(), m_pmtSteps.get() + m_dwStepCount + 1);
    }
}

// The new segment has no beam, no external volume, channel offset 0 and no downloads of its own.
std::unique_ptr<CSegment> CSegment::CreateCopy() const {
    auto p = std::make_unique<CSegment>();
    // Must precede Init, which cuts the steps with it.
    p->m_mtDefaultStep = m_mtDefaultStep;
    p->Init(m_pProgram, m_pSegment.Get(), m_wszFileName);
    // Init took these from the engine segment, which knows nothing of values set on the fields
    // alone and may still be narrowed to one step, so the fields are copied over them.
    p->m_mtLength = m_mtLength;
    p->m_dwRepeats = m_dwRepeats;
    p->m_mtLoopStart = m_mtLoopStart;
    p->m_mtLoopEnd = m_mtLoopEnd;
    p->m_lTranspose = m_lTranspose;
    p->m_lVolume = m_lVolume;
    p->m_mtEndTime = m_mtEndTime;
    p->m_mtStartTime = m_mtStartTime;
    p->m_Mix.SetMix(&m_Mix);
    return p;
}

// Tries the play markers of the segment first, then even steps of the default length. The new
// table replaces the old one only when complete, so a false return leaves the earlier steps in
// place.
bool CSegment::CreateSteps() {
    if (m_pSegment) {
        m_pSegment->SetLength(m_mtLength);
        DWORD dwCount = 0;
        MUSIC_TIME t = 0;
        HRESULT hr = S_OK;
        // First pass, only to learn the table size. mtNext is the distance from t to the next
        // change, not a position, so t adds it up; a distance of 0 ends the walk. At the limit the
        // walk stops and the last step runs on to the segment's end.
        do {
            MUSIC_TIME mtNext = 0;
            DMUS_PLAY_MARKER_PARAM param{};
            hr = m_pSegment->GetParam(GUID_Play_Marker, 0xFFFFFFFFu, 0, t, &mtNext, &param);
            t += mtNext;
            if (mtNext == 0) break;
            ++dwCount;
        } while (hr == S_OK && dwCount < kMaxSteps);
        if (dwCount > 0 && SUCCEEDED(hr)) {
            std::unique_ptr<MUSIC_TIME[]> steps(new (std::nothrow) MUSIC_TIME[dwCount + 1]);
            if (!steps) return false;
            t = 0;
            for (DWORD i = 0; i < dwCount; ++i) {
                MUSIC_TIME mtNext = 0;
                DMUS_PLAY_MARKER_PARAM param{};
                param.mtTime = 0;
                m_pSegment->GetParam(GUID_Play_Marker, 0xFFFFFFFFu, 0, t, &mtNext, &param);
                // The marker's time is relative to the time asked about: asked at 3072 with an
                // answer of 768, the step starts at 3840.
                steps[i] = t + param.mtTime;
                t += mtNext;
            }
            steps[dwCount] = m_mtLength;
            m_pmtSteps = std::move(steps);
            m_dwStepCount = dwCount;
            return true;
        }
    }
    if (m_mtLength != 0 && m_mtDefaultStep > 0 && m_mtLength > 0) {
        // The division rounds down and the last step takes the remainder: length 10000 with
        // default 3072 gives three steps, at 0, 3072 and 6144, the last one ending at 10000. Here
        // too many steps are refused, not cut short as in the marker walk.
        DWORD dwCount = static_cast<DWORD>(m_mtLength / m_mtDefaultStep);
        if (dwCount > kMaxSteps) return false;
        std::unique_ptr<MUSIC_TIME[]> steps(new (std::nothrow) MUSIC_TIME[dwCount + 1]);
        if (!steps) return false;
        for (DWORD i = 0; i < dwCount; ++i) steps[i] = static_cast<MUSIC_TIME>(i) * m_mtDefaultStep;
        steps[dwCount] = m_mtLength;
        m_pmtSteps = std::move(steps);
        m_dwStepCount = dwCount;
        return true;
    }
    return false;
}

// An index equal to the step count is valid and gives the segment's length, the end of the last
// step. The pointer may be null when only the range check is wanted.
bool CSegment::GetStep(DWORD dwStepIndex, MUSIC_TIME* pmtStepTime) const {
    if (!m_pmtSteps || dwStepIndex > m_dwStepCount) return false;
    if (pmtStepTime) *pmtStepTime = m_pmtSteps[dwStepIndex];
    return true;
}

bool CSegment::PrepareToPlayStep(DWORD dwStepIndex) {
    // The last valid index is one lower than in GetStep, because the entry after the step is
    // needed as its end.
    if (dwStepIndex >= m_dwStepCount || !m_pmtSteps) return false;
    if (m_pSegment) {
        // Start, repeats and loop are cleared before the length changes, so that a start or loop
        // left over from earlier play cannot lie beyond the new end. With entries 0, 3072, 6144,
        // step 1 sets length 6144 and then start 3072.
        m_pSegment->SetStartPoint(0);
        m_pSegment->SetRepeats(0);
        m_pSegment->SetLoopPoints(0, 0);
        m_pSegment->SetLength(m_pmtSteps[dwStepIndex + 1]);
        m_pSegment->SetStartPoint(m_pmtSteps[dwStepIndex]);
    }
    return true;
}

bool CSegment::AlignWithStart(MUSIC_TIME mtStartPoint) {
    if (!m_pSegment) return true;
    m_pSegment->SetLoopPoints(m_mtLoopStart, m_mtLoopEnd);
    m_pSegment->SetLength(m_mtLength);
    // Set again after the length: a played step may have left the copy shorter, and loop points
    // beyond its end can be refused until the full length is back.
    m_pSegment->SetLoopPoints(m_mtLoopStart, m_mtLoopEnd);
    m_pSegment->SetRepeats(m_dwRepeats);
    m_pSegment->SetStartPoint(mtStartPoint);
    return true;
}

// Undoes PrepareToPlayStep for play from the beginning; the start goes to 0 before the length is
// restored.
void CSegment::EnableLooping() {
    if (!m_pSegment) return;
    m_pSegment->SetStartPoint(0);
    m_pSegment->SetLength(m_mtLength);
    m_pSegment->SetLoopPoints(m_mtLoopStart, m_mtLoopEnd);
    m_pSegment->SetRepeats(m_dwRepeats);
}

void CSegment::GetName(char* pszBuffer) const {
    if (!pszBuffer) return;
    // The name stored in the object wins over the file name.
    if (m_Desc.dwValidData & DMUS_OBJ_NAME) {
        os::CopyToField(pszBuffer, DMUS_MAX_NAME + 1, os::FieldView(m_Desc.wszName));
        return;
    }
    if (m_Desc.dwValidData & DMUS_OBJ_FILENAME) {
        std::string file = os::Utf16ToUtf8(os::FieldView(m_Desc.wszFileName));
        // The folder goes first, so that a dot in a folder name cannot be taken for the extension:
        // "C:\My.Songs\Intro.mid" becomes "Intro.mid", then "Intro".
        std::size_t slash = file.find_last_of("\\/");
        if (slash != std::string::npos) file.erase(0, slash + 1);
        std::size_t dot = file.find_last_of('.');
        if (dot != std::string::npos) file.erase(dot);
        os::CopyToField(pszBuffer, MAX_PATH, file);
        return;
    }
    os::CopyToField(pszBuffer, MAX_PATH, "Segment");
}

void CSegment::SetBeam(CBeam* pBeam) {
    m_pBeam = pBeam;
    // InstallTool returns early when the tool is already there, without publishing, so the new
    // beam's output has to be passed on here.
    if (InstallTool()) PublishMidiOut();
}

// Needs an installed tool: m_pTool is used unchecked. The tool gets a null output when there is no
// program, or when the beam has no MIDI port.
void CSegment::PublishMidiOut() {
    IAudioProgram* pProgram = AsAudioProgram(m_pProgram);
    IBeamMidiOut* pOut = pProgram ? AsBeamMidiOut(m_pBeam) : nullptr;
    if (pOut && !pOut->GetMidiPort()) pOut = nullptr;
    m_pTool->SetMidiOut(pOut, pProgram && pProgram->GetAutoSendOut(), IsMidiSegment());
}

// Safe to call before every setting: it returns at once when the tool is there, and false when
// there is no engine segment or the graph cannot be made. A segment tool already in the graph is
// taken over instead of adding a second, which happens when OwnCopy could not clone.
bool CSegment::InstallTool() {
    if (m_pTool) return true;
    if (!m_pSegment) return false;
    ComPtr<IDirectMusicGraph> pGraph;
    if (FAILED(m_pSegment->GetGraph(pGraph.ReleaseAndGetAddressOf())) || !pGraph) {
        if (FAILED(CoCreateInstance(CLSID_DirectMusicGraph, nullptr, CLSCTX_INPROC,
                                    IID_IDirectMusicGraph, pGraph.ReleaseAndGetVoidAddress())) ||
            !pGraph || FAILED(m_pSegment->SetGraph(pGraph.Get())))
            return false;
    }
    ComPtr<IDirectMusicTool> pTool;
    for (DWORD i = 0;
         !m_pTool && SUCCEEDED(pGraph->GetTool(i, pTool.ReleaseAndGetAddressOf())) && pTool; ++i) {
        void* pv = nullptr;
        // The query has already counted a reference, so the pointer is adopted rather than counted
        // again.
        if (SUCCEEDED(pTool->QueryInterface(IID_CSegmentTool, &pv)) && pv)
            m_pTool = ComPtr<CSegmentTool>::Adopt(static_cast<CSegmentTool*>(pv));
    }
    if (!m_pTool) {
        auto pNew = com::MakeCom<CSegmentTool>();
        // Index 0 puts the tool ahead of those the file brought; the null channel list makes it
        // apply to all channels.
        if (FAILED(pGraph->InsertTool(pNew.Get(), nullptr, 0, 0))) return false;
        m_pTool = pNew;
    }
    m_pTool->SetSegment(this);
    // A new tool knows nothing of settings made before it existed, so the stored offset is handed
    // over here.
    m_pTool->SetChannelOffset(m_dwChannelOffset);
    PublishMidiOut();
    return true;
}

void CSegment::SendVolume(LONG lBeamVolume) {
    if (!InstallTool()) return;
    // The beam's port and the program's auto-send setting may have changed since the tool was
    // installed, so both are read again with each volume.
    PublishMidiOut();
    // The three volumes simply add up: external -300, own -200 and beam -100 reach the tool as
    // -600.
    m_pTool->SetPlayValues(m_lExternalVolume + m_lVolume + lBeamVolume, m_lTranspose, &m_Mix);
}

void CSegment::SetTimeShift(LONG lTimeShift) {
    if (InstallTool()) m_pTool->SetTimeShift(lTimeShift);
}

void CSegment::SetChannelOffset(DWORD dwOffset) {
    // Stored even if no tool can be installed yet; InstallTool passes it on later, and QuickInit
    // computes its channels from it.
    m_dwChannelOffset = dwOffset;
    if (InstallTool()) m_pTool->SetChannelOffset(dwOffset);
}

DWORD CSegment::GetChannelOffset() const {
    return m_pBeam ? BeamChannelOffset(m_pBeam) : m_dwChannelOffset;
}

void CSegment::EnablePatchChange(bool fEnable) {
    if (InstallTool()) m_pTool->EnablePatchChange(fEnable);
}

// A null mix keeps the current one and just sends it to the tool again.
void CSegment::SetMix(const CMix* pMix) {
    if (pMix) m_Mix.SetMix(pMix);
    if (InstallTool()) m_pTool->SetMix(&m_Mix);
}

// The tempo at time 0; 0.0 means no engine segment or no tempo in it.
double CSegment::GetTempo() const {
    if (!m_pSegment) return 0.0;
    DMUS_TEMPO_PARAM param{};
    if (m_pSegment->GetParam(GUID_TempoParam, 0xFFFFFFFFu, 0, 0, nullptr, &param) != S_OK)
        return 0.0;
    return param.dblTempo;
}

bool CSegment::SetTempo(double dbTempo) {
    if (!m_pSegment) return true;
    DMUS_TEMPO_PARAM param{0, dbTempo};
    // Succeeds only when the segment has a track that takes a tempo. Otherwise a tempo track is
    // made below and given its value before it is inserted.
    if (m_pSegment->SetParam(GUID_TempoParam, 0xFFFFFFFFu, 0, 0, &param) == S_OK) return true;
    ComPtr<IDirectMusicTrack> pTrack;
    if (SUCCEEDED(CoCreateInstance(CLSID_DirectMusicTempoTrack, nullptr, CLSCTX_INPROC,
                                   IID_IDirectMusicTrack, pTrack.ReleaseAndGetVoidAddress())) &&
        pTrack) {
        pTrack->SetParam(GUID_TempoParam, 0, &param);
        m_pSegment->InsertTrack(pTrack.Get(), 0xFFFFFFFFu);
    }
    return true;
}

bool CSegment::EnableTempo(bool bEnable) {
    if (!m_pSegment) return true;
    return SUCCEEDED(m_pSegment->SetParam(bEnable ? GUID_EnableTempo : GUID_DisableTempo,
                                          0xFFFFFFFFu, 0, 0, nullptr));
}

void CSegment::QuickInit() {
    IAudioProgram* pProgram = AsAudioProgram(m_pProgram);
    if (!pProgram || !m_pBeam || !IsMidiSegment()) return;
    CAudio* pAudio = pProgram->GetAudioSystem();
    IDirectMusicPerformance8* pPerf = pAudio ? pAudio->GetPerformance() : nullptr;
    if (!pPerf) return;
    ComPtr<IDirectMusicAudioPath> pPath;
    ComPtr<IDirectMusicGraph> pGraph;
    if (FAILED(pPerf->GetDefaultAudioPath(pPath.ReleaseAndGetAddressOf())) || !pPath ||
        FAILED(pPath->GetObjectInPath(0, DMUS_PATH_AUDIOPATH_GRAPH, 0, GUID_NULL, 0,
                                      IID_IDirectMusicGraph, pGraph.ReleaseAndGetVoidAddress())) ||
        !pGraph)
        return;
    IDirectMusicPort* pPort = BeamMidiPort(m_pBeam);
    const bool bProgramChanges = !pProgram->Editing() || pProgram->GetAutoSendOut();
    // The messages are stamped with the graph of the default audio path, so they do not pass
    // through the segment's own tool. After a successful send the performance owns the message;
    // one that could not be stamped must be freed here.
    auto send = [&](DMUS_PMSG* pMsg) {
        if (FAILED(pGraph->StampPMsg(pMsg))) {
            pPerf->FreePMsg(pMsg);
            return;
        }
        pPerf->SendPMsg(pMsg);
    };
    // MIDI data bytes have seven bits: 200 becomes 127 and -5 becomes 0.
    auto value = [](LONG l) { return static_cast<BYTE>(std::clamp<LONG>(l, 0, 127)); };
    for (DWORD ch = 0; ch < CMix::kChannels; ++ch) {
        if (!m_Mix.GetOverride(ch)) continue;
        // The channels the tool gives this channel's notes, inside and outside.
        const LONG lMix = m_Mix.GetMIDIChannel(ch);
        // A mix channel outside 0 to 15 means no move: the segment's own channel is kept.
        const DWORD dwOut = (lMix >= 0 && lMix <= 15) ? static_cast<DWORD>(lMix) : ch;
        // Sixteen channels to a group: offset 2 and channel 3 give 35. Channel 0 of group 0 is
        // sent to 16 instead.
        DWORD p = m_dwChannelOffset * 16 + dwOut;
        if (p == 0) p = m_dwChannelOffset * 16 + 16;
        auto controller = [&](BYTE byController, LONG lValue) {
            DMUS_PMSG* pMsg = nullptr;
            if (SUCCEEDED(pPerf->AllocPMsg(sizeof(DMUS_MIDI_PMSG), &pMsg)) && pMsg) {
                auto* pMidi = static_cast<DMUS_MIDI_PMSG*>(pMsg);
                pMidi->dwType = DMUS_PMSGT_MIDI;
                pMidi->dwPChannel = p;
                pMidi->bStatus = 0xB0;
                pMidi->bByte1 = byController;
                pMidi->bByte2 = value(lValue);
                send(pMsg);
            }
            // The external output gets the plain MIDI channel without the group. The bytes are
            // packed lowest first: volume 100 on channel 2 is 0x006407B2.
            pAudio->SendMIDI(
                pPort, 0,
                (0xB0u | dwOut) | (DWORD{byController} << 8) | (DWORD{value(lValue)} << 16));
        };
        controller(7, m_Mix.GetVolume(ch));
        controller(10, m_Mix.GetPan(ch));
        DMUS_PMSG* pMsg = nullptr;
        if (SUCCEEDED(pPerf->AllocPMsg(sizeof(DMUS_PATCH_PMSG), &pMsg)) && pMsg) {
            auto* pPatch = static_cast<DMUS_PATCH_PMSG*>(pMsg);
            // Download may have put the instrument under another patch. Its entry counts only
            // while the mix still holds the patch it was made for; after a change the mix patch
            // itself is used until the next Download.
            const DWORD dwPatch = m_ChannelPatches.Sounding(ch, m_Mix.GetPatch(ch));
            pPatch->dwType = DMUS_PMSGT_PATCH;
            pPatch->dwPChannel = p;
            // Bits 0-6 are the program, 8-14 the bank LSB and 16-22 the bank MSB: 0x00790105
            // selects program 5 in bank 121/1. The masks drop the drum kit flag in bit 31.
            pPatch->byInstrument = static_cast<BYTE>(dwPatch & 0x7F);
            pPatch->byMSB = static_cast<BYTE>((dwPatch >> 16) & 0x7F);
            pPatch->byLSB = static_cast<BYTE>((dwPatch >> 8) & 0x7F);
            send(pMsg);
        }
        const LONG lProgram = m_Mix.GetMIDIProgram(ch);
        // A negative program means none is set. While editing, program changes go out only if the
        // program sends automatically.
        if (bProgramChanges && lProgram >= 0)
            pAudio->SendMIDI(pPort, 0, (0xC0u | dwOut) | (DWORD(value(lProgram)) << 8));
    }
}

void CSegment::Download() {
    if (!m_pSegment) return;
    IAudioProgram* pProgram = AsAudioProgram(m_pProgram);
    CAudio* pAudio = pProgram ? pProgram->GetAudioSystem() : nullptr;
    IDirectMusicPerformance8* pPerf = pAudio ? pAudio->GetPerformance() : nullptr;
    // Counted even without a performance, so that each Unload still finds its matching Download.
    ++m_dwDownloadCount;
    if (pPerf) m_pSegment->Download(pPerf);
    if (!pProgram) return;
    // A channel naming a collection plays that collection's instrument, whatever other
    // collection carries the same patch.
    bool bNamed = false;
    for (int ch = 0; ch < CMix::kChannels; ++ch) {
        // Only overridden channels count here; those with an empty collection name are served from
        // the GM collection further down.
        if (!m_Mix.GetOverride(ch) || !m_Mix.GetDLSCollection(ch)[0]) continue;
        if (CCollection* pColl = pProgram->FindDLSCollection(m_Mix.GetDLSCollection(ch))) {
            m_ChannelPatches.adwMix[ch] = m_Mix.GetPatch(ch);
            m_ChannelPatches.adwSounding[ch] = pColl->DownloadChannelPatch(m_Mix.GetPatch(ch));
            m_ChannelPatches.abSet[ch] = bNamed = true;
        }
    }
    // QuickInit reads the member directly, but the tool has to be told, or patch changes passing
    // through it would not know the new patches.
    if (bNamed && InstallTool()) m_pTool->SetChannelPatches(m_ChannelPatches);
    CCollection* pGM = pProgram->GetGMCollection();
    if (!pGM) return;
    for (int ch = 0; ch < CMix::kChannels; ++ch)
        if (m_Mix.GetOverride(ch) && !m_Mix.GetDLSCollection(ch)[0])
            pGM->DownloadPatch(m_Mix.GetPatch(ch));
}

// A call beyond the number of downloads does nothing. Only the engine segment is unloaded; patches
// that Download requested from collections are left to those collections.
void CSegment::Unload() {
    if (!m_pSegment || m_dwDownloadCount == 0) return;
    --m_dwDownloadCount;
    IAudioProgram* pProgram = AsAudioProgram(m_pProgram);
    CAudio* pAudio = pProgram ? pProgram->GetAudioSystem() : nullptr;
    if (IDirectMusicPerformance8* pPerf = pAudio ? pAudio->GetPerformance() : nullptr)
        m_pSegment->Unload(pPerf);
}

// Tools already installed are not told: they keep their output until the next SetBeam or
// SendVolume publishes it again.
void CSegmentList::SetProgram(CProgram* pProgram) {
    for (CSegment* p = GetHead(); p; p = p->GetNext()) p->SetProgram(pProgram);
}

void CSegmentList::Download() {
    for (CSegment* p = GetHead(); p; p = p->GetNext())
        if (p->GetSegment()) p->Download();
}

// Takes back one Download of the list, since each segment keeps its own count.
void CSegmentList::Unload() {
    for (CSegment* p = GetHead(); p; p = p->GetNext())
        if (p->GetSegment()) p->Unload();
}

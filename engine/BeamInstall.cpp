// What installation and the audio binding ask of beams and regions: downloads,
// the standard regions, channel groups and the MIDI output.
#include <mutex>
#include <vector>

#include "audio/Audio.h"
#include "audio/BeamMidiOut.h"
#include "engine/Beam.h"
#include "engine/BeamProgram.h"
#include "platform/os/Text.h"

// The conversion adjusts the address to the second base class, which needs the full class
// definition; a null beam stays null.
IBeamMidiOut* AsBeamMidiOut(CBeam* pBeam) {
    return pBeam;
}

IDirectMusicPort* BeamMidiPort(const CBeam* pBeam) {
    return pBeam ? pBeam->GetMidiPort() : nullptr;
}

DWORD BeamChannelOffset(const CBeam* pBeam) {
    return pBeam ? pBeam->GetChannelOffset() : 0;
}

// The program is set first, since sending MIDI goes through its audio system. Segments are
// downloaded before ResolveConfig works out their steps.
void CBeam::Install(IBeamProgram* pProgram) {
    m_pProgram = pProgram;
    m_RegionList.SetProgram(pProgram ? pProgram->GetDocument() : nullptr);
    m_RegionList.Download();
    ResolveConfig();
    // ResolveConfig has normally made the slots already, and then this leaves them alone; it acts
    // again only if that allocation failed.
    CreateSegStates();
    InstallRegion("Default");
    InstallRegion("Ending");
}

// Playing states are stopped and released before the segments behind them are unloaded. The count
// is zeroed after the deletion that needs it, and DoStart refuses to run until slots are made
// again.
void CBeam::Uninstall() {
    SendPendingNoteOffs();
    DeleteSegStates();
    m_dwSegStates = 0;
    m_RegionList.Unload();
}

void CBeam::InstallRegion(const char* pszName) {
    if (!pszName || GetRegion(pszName)) return;
    auto pRegion = std::make_unique<CRegion>();
    pRegion->SetName(pszName);
    m_RegionList.AddHead(std::move(pRegion));
}

// Success shows in GetMidiPort, not in the return value. The stored name is emptied when no port
// was opened, so name and port agree.
bool CBeam::AddMIDIOutPort(const WCHAR* pwcPortName) {
    CAudio* pAudio = m_pProgram ? m_pProgram->GetAudio() : nullptr;
    if (!pAudio) return false;
    m_pMidiPort = pAudio->AddMIDIOutPort(pwcPortName);
    if (m_pMidiPort && pwcPortName)
        os::CopyToField(m_wszMidiPortName, pwcPortName);
    else
        m_wszMidiPortName[0] = 0;
    return false;
}

bool CBeam::UsesDLSCollection(const char* pszDLSCollection) const {
    for (const CRegion* r = m_RegionList.GetHead(); r; r = r->GetNext())
        if (r->UsesDLSCollection(pszDLSCollection)) return true;
    return false;
}

// The offs are copied and cleared under the lock but sent after it is released, so the engine's
// message thread can go on queueing meanwhile. Without an audio system they are discarded.
void CBeam::SendPendingNoteOffs() {
    std::vector<MidiMsgInfo> offs;
    {
        std::lock_guard lock(m_csLock);
        offs.reserve(m_Midi.OffCount());
        m_Midi.ForEachOff([&](const MidiMsgInfo& off) { offs.push_back(off); });
        m_Midi.ClearOffs();
    }
    CAudio* pAudio = m_pProgram ? m_pProgram->GetAudio() : nullptr;
    if (!pAudio) return;
    for (const MidiMsgInfo& off : offs) pAudio->SendMIDI(m_pMidiPort, 0, off.dwMidiMsg);
}

void CRegion::Download() {
    m_SegmentList.Download();
}

void CRegion::Unload() {
    m_SegmentList.Unload();
}

// The question goes to each segment's mix in turn and ends at the first one that uses the
// collection.
bool CRegion::UsesDLSCollection(const char* pszDLSCollection) const {
    for (const CSegment* s = m_SegmentList.GetHead(); s; s = s->GetNext())
        if (s->GetMix()->UsesDLSCollection(pszDLSCollection)) return true;
    return false;
}

void CRegionList::Download() {
    for (CRegion* r = GetHead(); r; r = r->GetNext()) r->Download();
}

void CRegionList::Unload() {
    for (CRegion* r = GetHead(); r; r = r->GetNext()) r->Unload();
}

// Beam, Region, Segment and Mix elements of the program file.
#include <tinyxml2.h>

#include <string>

#include "audio/Audio.h"
#include "audio/Mix.h"
#include "audio/Segment.h"
#include "document/Program.h"
#include "document/XmlValue.h"
#include "engine/Beam.h"
#include "engine/Region.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/Files.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

using namespace xmlvalue;
using tinyxml2::XMLElement;

namespace {

constexpr std::size_t kShortText = 128;  // 127 characters and the terminator

// Every element from the first one named pszFirst on, whatever the names of the later ones.
template <class Fn>
void ForEachFrom(const XMLElement* pContainer, const char* pszFirst, Fn fn) {
    // A missing container element reads as an empty list, so callers can pass the result of
    // FirstChildElement unchecked.
    if (!pContainer) return;
    // Children ahead of the first match are skipped: among Note, Region, Extra with pszFirst
    // "Region", fn gets Region and Extra. A return inside fn ends only that one element, never the
    // walk.
    for (const XMLElement* p = pContainer->FirstChildElement(pszFirst); p;
         p = p->NextSiblingElement())
        fn(p);
}

}  // namespace

// Fills the configuration from the attributes first, then the regions, which borrow the beam's
// name and description. pBeamItem must not be null; pAudio may be.
bool CBeam::Read(const XMLElement* pBeamItem, CAudio* pAudio) {
    const Attrs p(pBeamItem);
    // A beam without a program reads its regions with a null document: no element is counted, and
    // CSegment::Read then turns down every segment.
    CProgram* pDoc = m_pProgram ? m_pProgram->GetDocument() : nullptr;
    GetUnsigned(p, "ID", m_dwID);
    GetText(p, "Name", m_Config.Name);
    GetText(p, "Description", m_Config.Description);
    GetUnsigned(p, "PulseRate", m_Config.PulseRate);
    GetBool(p, "PulseTriplet", m_Config.PulseTriplet);
    GetUnsigned(p, "PulseDelay", m_Config.PulseDelay);
    GetUnsigned(p, "StartRate", m_Config.StartRate);
    GetBool(p, "StartTriplet", m_Config.StartTriplet);
    GetUnsigned(p, "StepInterval", m_Config.StepInterval);
    GetUnsigned(p, "StepMult", m_Config.StepMult);
    GetUnsigned(p, "LoopInterval", m_Config.LoopInterval);
    GetUnsigned(p, "LoopMult", m_Config.LoopMult);
    GetUnsigned(p, "LoopRepeats", m_Config.LoopRepeats);
    // Set before the read, so a beam without the attribute gets 66 and not what the configuration
    // held earlier.
    m_Config.TriggerDebounce = 66;
    GetUnsigned(p, "TriggerDebounce", m_Config.TriggerDebounce);

    char szKeyword[kShortText];
    // szKeyword starts uninitialised and is reused for the trigger, so it is parsed only when the
    // read reports a text.
    if (GetText(p, "Mode", szKeyword)) ParseModeKeyword(szKeyword, &m_Config.Mode);
    GetUnsigned(p, "Poly", m_Config.Poly);
    if (GetText(p, "Trigger", szKeyword)) ParseTriggerKeyword(szKeyword, &m_Config.Trigger);
    GetBool(p, "Step", m_Config.Step);
    GetBool(p, "FreeWheel", m_Config.FreeWheel);

    bool bSlave = false, bMaster = false;
    GetBool(p, "Slave", bSlave);
    GetBool(p, "Master", bMaster);
    // Slave wins when both flags are set; with neither, Sync keeps its earlier value. The mode is
    // then made to fit, so this has to follow the reading of Mode: a slave read as ModePrimary
    // ends as ModeSecondary, and a master ends as ModePrimary whatever its Mode said.
    if (bSlave)
        m_Config.Sync = SyncSlave;
    else if (bMaster)
        m_Config.Sync = SyncMaster;
    // Only a master plays primary segments.
    if (m_Config.Sync == SyncMaster)
        m_Config.Mode = ModePrimary;
    else if (m_Config.Mode == ModePrimary)
        m_Config.Mode = ModeSecondary;

    GetInt(p, "Volume", m_Config.Volume);
    GetInt(p, "TimeShift", m_Config.TimeShift);
    GetBool(p, "NoCutOff", m_Config.NoCutOff);
    // The field is signed but stored in the file as unsigned, hence the detour through dw. Write
    // casts the same way, so -1 goes out as 4294967295, and the cast back to LONG makes it -1
    // again.
    DWORD dw = static_cast<DWORD>(m_Config.GroupCount);
    if (GetUnsigned(p, "GroupCount", dw)) m_Config.GroupCount = static_cast<LONG>(dw);
    dw = static_cast<DWORD>(m_Config.GroupID);
    if (GetUnsigned(p, "GroupID", dw)) m_Config.GroupID = static_cast<LONG>(dw);
    m_Config.AllowEmbeddedTempo = true;
    GetBool(p, "AllowEmbeddedTempo", m_Config.AllowEmbeddedTempo);

    // Port and name are cleared first, so that reading a beam again without the attribute does not
    // keep the former port. The name is kept even without pAudio, and Write can still put it out.
    m_pMidiPort = nullptr;
    m_wszMidiPortName[0] = 0;
    if (GetWide(p, "MidiOutPort", m_wszMidiPortName) && pAudio)
        m_pMidiPort = pAudio->AddMIDIOutPort(m_wszMidiPortName);

    // Comes after the sync and mode adjustment, so it works on the final values.
    ResolveConfig();

    // Without a Regions element the beam gets no regions here, not even the two standard ones
    // added below.
    if (const XMLElement* pRegions = pBeamItem->FirstChildElement("Regions")) {
        CRegionList::Appender regions(m_RegionList);
        ForEachFrom(pRegions, "Region", [&](const XMLElement* pRegionItem) {
            // Each region takes one element from the document's allowance, as each segment does in
            // CRegion::Read. A refused region is skipped and the walk goes on to ask for the next.
            if (pDoc && !pDoc->TakeReadElement()) return;
            auto pRegion = std::make_unique<CRegion>();
            const Attrs a(pRegionItem);
            char szShort[kShortText];
            // The fallback title has to be in place before CRegion::Read, which reads Title again
            // straight into its own field. The comment is read only here.
            if (GetText(a, "Title", szShort))
                pRegion->SetTitle(szShort);
            else
                pRegion->SetTitle(m_Config.Name);
            if (GetText(a, "Comment", szShort))
                pRegion->SetComment(szShort);
            else
                pRegion->SetComment(m_szDescription);
            pRegion->Read(pRegionItem, pDoc);
            regions.Add(std::move(pRegion));
        });
        // Runs after the file's regions are in, because the lookup is by name. Each missing one
        // goes to the head, so when both are missing the list begins Ending, Default, followed by
        // the file's regions.
        for (const char* pszName : {"Default", "Ending"}) {
            if (GetRegion(pszName)) continue;
            auto pRegion = std::make_unique<CRegion>();
            pRegion->SetName(pszName);
            m_RegionList.AddHead(std::move(pRegion));
        }
    }
    return true;
}

// Writes into the element it is given, whereas the region and segment writers insert a child of
// their own. The caller must therefore have created the beam's element.
bool CBeam::Write(XMLElement* pParent) const {
    XMLElement* p = pParent;
    SetUnsigned(p, "ID", m_dwID);
    SetText(p, "Name", m_Config.Name);
    SetText(p, "Description", m_Config.Description);
    SetUnsigned(p, "PulseRate", m_Config.PulseRate);
    SetBool(p, "PulseTriplet", m_Config.PulseTriplet);
    SetUnsigned(p, "PulseDelay", m_Config.PulseDelay);
    SetUnsigned(p, "TriggerDebounce", m_Config.TriggerDebounce);
    SetUnsigned(p, "StartRate", m_Config.StartRate);
    SetBool(p, "StartTriplet", m_Config.StartTriplet);
    SetUnsigned(p, "StepInterval", m_Config.StepInterval);
    SetUnsigned(p, "StepMult", m_Config.StepMult);
    SetUnsigned(p, "LoopInterval", m_Config.LoopInterval);
    SetUnsigned(p, "LoopMult", m_Config.LoopMult);
    SetUnsigned(p, "LoopRepeats", m_Config.LoopRepeats);
    // Values outside the tables cannot come from a file; write the default's keyword.
    const char* pszMode = ModeKeyword(m_Config.Mode);
    SetText(p, "Mode", pszMode ? pszMode : "Secondary");
    SetUnsigned(p, "Poly", m_Config.Poly);
    const char* pszTrigger = TriggerKeyword(m_Config.Trigger);
    SetText(p, "Trigger", pszTrigger ? pszTrigger : "Pulsed");
    SetBool(p, "Step", m_Config.Step);
    SetBool(p, "FreeWheel", m_Config.FreeWheel);
    SetBool(p, "Slave", m_Config.Sync == SyncSlave);
    SetBool(p, "Master", m_Config.Sync == SyncMaster);
    SetInt(p, "Volume", m_Config.Volume);
    SetInt(p, "TimeShift", m_Config.TimeShift);
    SetBool(p, "NoCutOff", m_Config.NoCutOff);
    SetUnsigned(p, "GroupCount", static_cast<DWORD>(m_Config.GroupCount));
    SetUnsigned(p, "GroupID", static_cast<DWORD>(m_Config.GroupID));
    SetBool(p, "AllowEmbeddedTempo", m_Config.AllowEmbeddedTempo);
    // Goes by the name and not the port pointer, so a port that was not opened on this machine
    // stays in the program.
    if (m_wszMidiPortName[0]) SetWide(p, "MidiOutPort", m_wszMidiPortName);

    if (!m_RegionList.IsEmpty()) {
        XMLElement* pRegions = p->InsertNewChildElement("Regions");
        for (const CRegion* pRegion = m_RegionList.GetHead(); pRegion; pRegion = pRegion->GetNext())
            pRegion->Write(pRegions, "Region");
    }
    return true;
}

// Segments that cannot be read are left out of the list, and the region itself still counts as
// read.
bool CRegion::Read(const XMLElement* pRegionItem, CProgram* pProgram) {
    GetText(pRegionItem, "Name", m_szName);
    GetText(pRegionItem, "Title", m_szTitle);
    CSegmentList::Appender segments(m_SegmentList);
    ForEachFrom(pRegionItem->FirstChildElement("Segments"), "Segment",
                [&](const XMLElement* pSegmentItem) {
                    // The element is counted before the segment is read, so one that then fails to
                    // load has used up its share too.
                    if (pProgram && !pProgram->TakeReadElement()) return;
                    auto pSegment = std::make_unique<CSegment>();
                    if (pSegment->Read(pSegmentItem, pProgram)) segments.Add(std::move(pSegment));
                });
    return true;
}

bool CRegion::Write(XMLElement* pParent, const char* pszName) const {
    XMLElement* p = pParent->InsertNewChildElement(pszName);
    SetText(p, "Name", m_szName);
    SetText(p, "Title", m_szTitle);
    XMLElement* pSegments = p->InsertNewChildElement("Segments");
    for (const CSegment* pSeg = m_SegmentList.GetHead(); pSeg; pSeg = pSeg->GetNext())
        pSeg->Write(pSegments);
    return true;
}

// Returns false when there is no file name, no program or no loadable file; the region then drops
// the segment. The segment's fields are touched only after a load has succeeded.
bool CSegment::Read(const XMLElement* pSegmentItem, CProgram* pProgram) {
    const Attrs a(pSegmentItem);
    const char* pszFile = a.Find("File");
    if (!pszFile || !pszFile[0] || !pProgram) return false;  // nothing to play

    // The two texts are joined with nothing between them, so the directory name must end in a
    // separator.
    std::string full = os::NormalizeSeparators(std::string(pProgram->GetDirName()) + pszFile);
    WCHAR wszFull[MAX_PATH];
    // A path cut to MAX_PATH would name some other file, so the flag keeps the shortened text from
    // being loaded.
    bool bFullFits = !os::CopyToField(wszFull, std::string_view(full)).truncated;
    {
        std::u16string_view dir(wszFull);
        // Keeps everything up to and including the last slash: in "/shows/midi/a.mid" it is at
        // index 11, which leaves the 12 characters "/shows/midi/". Without a slash, npos + 1 wraps
        // to 0 and the directory is empty.
        dir = dir.substr(0, dir.find_last_of(u'/') + 1);
        WCHAR wszDir[MAX_PATH];
        os::CopyToField(wszDir, dir);
        // Set ahead of the load attempts below, so it is in force for all of them.
        pProgram->SetLoaderSearchDirectory(wszDir);
    }

    WCHAR wszFile[MAX_PATH];
    bool bFileFits = !os::CopyToField(wszFile, std::string_view(pszFile)).truncated;
    ComPtr<IDirectMusicSegment8> pSegment;
    // Success needs both a good result code and an object. The pointer is released before each
    // attempt, so nothing from a failed one carries over.
    auto load = [&](const WCHAR* pwsz) {
        return SUCCEEDED(pProgram->LoadObjectFromFile(CLSID_DirectMusicSegment,
                                                      IID_IDirectMusicSegment8, pwsz,
                                                      pSegment.ReleaseAndGetVoidAddress())) &&
               pSegment;
    };
    // Tries the full path first, then the name as the program gives it; a name that did not fit
    // its buffer is passed over. Only when both fail is the directory searched regardless of case.
    if (!(bFullFits && load(wszFull)) && !(bFileFits && load(wszFile))) {
        // Programs made on other systems may name files in another letter case.
        auto found = os::FindPathNoCase(full);
        WCHAR wszFound[MAX_PATH];
        if (!found || os::CopyToField(wszFound, std::string_view(*found)).truncated ||
            !load(wszFound)) {
            // Notes the name as spelled in the program file, not the path that was tried.
            pProgram->NoteMissingMedia(pszFile);
            return false;
        }
    }

    // Init gets the name from the program file even if another path did the loading. It must
    // precede the attribute reads, so that a value given in the program has the last word over one
    // from the media file.
    Init(pProgram, pSegment.Get(), wszFile, pProgram->ReadFileValues(pSegment.Get()));
    GetInt(a, "Vol", m_lVolume);
    GetInt(a, "Trans", m_lTranspose);
    GetInt(a, "StartTime", m_mtStartTime);
    GetInt(a, "EndTime", m_mtEndTime);
    GetInt(a, "LoopStart", m_mtLoopStart);
    GetInt(a, "LoopEnd", m_mtLoopEnd);
    GetUnsigned(a, "Repeats", m_dwRepeats);
    m_Mix.Read(pSegmentItem);
    return true;
}

// A number that is zero gets no attribute, and on reading the field then stays as Init left it.
bool CSegment::Write(XMLElement* pParent) const {
    XMLElement* p = pParent->InsertNewChildElement("Segment");
    SetWide(p, "File", m_wszFileName);
    if (m_lVolume) SetInt(p, "Vol", m_lVolume);
    if (m_lTranspose) SetInt(p, "Trans", m_lTranspose);
    if (m_mtStartTime) SetInt(p, "StartTime", m_mtStartTime);
    if (m_mtEndTime) SetInt(p, "EndTime", m_mtEndTime);
    if (m_mtLoopStart) SetInt(p, "LoopStart", m_mtLoopStart);
    if (m_mtLoopEnd) SetInt(p, "LoopEnd", m_mtLoopEnd);
    if (m_dwRepeats) SetUnsigned(p, "Repeats", m_dwRepeats);
    m_Mix.Write(p);
    return true;
}

// Channels the element does not list keep their state, since nothing is cleared first. A null
// segment or a missing Mix changes nothing.
bool CMix::Read(const XMLElement* pSegmentItem) {
    const XMLElement* pMix = pSegmentItem ? pSegmentItem->FirstChildElement("Mix") : nullptr;
    ForEachFrom(pMix, "Channel", [&](const XMLElement* pChannel) {
        const Attrs p(pChannel);
        // The -1 stands for a missing Index and fails the range check below.
        LONG lIndex = -1;
        GetInt(p, "Index", lIndex);
        char szDLS[kDLSNameSize] = {};
        GetText(p, "DLS", szDLS);
        DWORD dwPatch = 0, dwUseEmbedded = 0;
        GetUnsigned(p, "Patch", dwPatch);
        GetUnsigned(p, "UseEmbedded", dwUseEmbedded);
        // The MIDI channel defaults to the channel's own index, so Index must be read before this
        // line: Index 9 without MIDIChannel gives 9.
        LONG lVolume = 0, lPan = 0, lMIDIChannel = lIndex, lMIDIProgram = 0;
        GetInt(p, "Volume", lVolume);
        GetInt(p, "Pan", lPan);
        GetInt(p, "MIDIChannel", lMIDIChannel);
        GetInt(p, "MIDIProgram", lMIDIProgram);
        bool bMute = false;
        GetBool(p, "MuteInternal", bMute);
        // The unsigned cast catches negatives with the same test: -1 becomes 4294967295 and is out
        // of range. Nothing has been stored by then, so a bad channel leaves no trace.
        if (static_cast<DWORD>(lIndex) >= static_cast<DWORD>(kChannels)) return;
        int ch = static_cast<int>(lIndex);
        os::CopyToField(m_aszDLSCollection[ch], szDLS);
        m_adwPatch[ch] = dwPatch;
        m_adwUseEmbedded[ch] = dwUseEmbedded;
        m_alVolume[ch] = lVolume;
        m_alPan[ch] = lPan;
        m_alMIDIChannel[ch] = lMIDIChannel;
        m_alMIDIProgram[ch] = lMIDIProgram;
        m_abMuteInternal[ch] = bMute;
        // This flag makes Write put the channel out. If an index occurs twice the later element
        // replaces all values of the earlier one, as its own gaps are filled from the defaults
        // above.
        m_abOverride[ch] = true;
    });
    return true;
}

bool CMix::Write(XMLElement* pParent) const {
    bool bAny = false;
    for (int ch = 0; ch < kChannels; ++ch) bAny = bAny || m_abOverride[ch];
    // With no channel overridden no Mix element is made, which Read takes as no change.
    if (!bAny) return true;
    XMLElement* pMix = pParent->InsertNewChildElement("Mix");
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!m_abOverride[ch]) continue;
        XMLElement* p = pMix->InsertNewChildElement("Channel");
        // Channels are written sparsely, so the index must go along: overrides on 0 and 9 give two
        // elements, with Index 0 and 9.
        SetInt(p, "Index", ch);
        SetText(p, "DLS", m_aszDLSCollection[ch]);
        SetUnsigned(p, "Patch", m_adwPatch[ch]);
        SetUnsigned(p, "UseEmbedded", m_adwUseEmbedded[ch]);
        SetInt(p, "Volume", m_alVolume[ch]);
        SetInt(p, "Pan", m_alPan[ch]);
        SetInt(p, "MIDIChannel", m_alMIDIChannel[ch]);
        SetInt(p, "MIDIProgram", m_alMIDIProgram[ch]);
        SetBool(p, "MuteInternal", m_abMuteInternal[ch]);
    }
    return true;
}

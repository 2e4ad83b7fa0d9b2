/*
 * Turns a beam's configuration into the values playback runs on, and manages the regions that hold
 * its segments. ResolveConfig is the centre: construction, copying and SetBeamConfig end in it,
 * and it derives play flags, clock lengths, voice slot count, description and segment steps from
 * m_Config. Reset returns the run-time state to idle, while Clear also drops slots and regions.
 * Slots are deleted before their count changes, because the deletion walks the array by that
 * count. CBeamList passes program and section-name changes on to its beams.
 */
#include "engine/Beam.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/Audio.h"
#include "engine/Section.h"
#include "platform/os/Text.h"

namespace {

constexpr MUSIC_TIME kWholeNote = 3072;

// The position of a word is its enum value, so the order here must follow BeamMode, and the next
// two tables must follow BeamTrigger.
constexpr const char* kModeKeywords[] = {"Primary", "Secondary", "Controlling"};
constexpr const char* kTriggerKeywords[] = {
    "StartStop", "StartPause",  "MomentaryStop", "MomentaryPause", "Pulsed",
    "OneShot",   "SongAdvance", "SwapSounds",    "Looped",         "StopLoops"};
// What the display shows for a beam without its own description; the pulsed and
// looped ones carry their numbers and are made where they are needed.
constexpr const char* kTriggerDescriptions[] = {
    "Start/Stop", "Start/Pause",  "Momentary/Stop", "Momentary/Pause", nullptr,
    "One Shot",   "Song Advance", "Swap Sounds",    nullptr,           "Stop Loops"};

// N comes from the table itself, so the range check follows when a table grows. A null result
// means out of range or, in the description table, an entry that is built at run time.
template <std::size_t N>
const char* KeywordOf(const char* const (&table)[N], LONG lValue) {
    return (lValue >= 0 && lValue < static_cast<LONG>(N)) ? table[lValue] : nullptr;
}

// The match is case-sensitive, and *plValue is left untouched on failure, so a caller can preset a
// default. The table must have no null entries, since strcmp reads each one; kTriggerDescriptions
// therefore cannot be searched this way.
template <std::size_t N>
bool ParseKeyword(const char* const (&table)[N], const char* psz, LONG* plValue) {
    if (!psz) return false;
    for (LONG i = 0; i < static_cast<LONG>(N); ++i) {
        if (std::strcmp(psz, table[i]) == 0) {
            *plValue = i;
            return true;
        }
    }
    return false;
}

}  // namespace

const char* ModeKeyword(LONG lMode) {
    return KeywordOf(kModeKeywords, lMode);
}

const char* TriggerKeyword(LONG lTrigger) {
    return KeywordOf(kTriggerKeywords, lTrigger);
}

bool ParseModeKeyword(const char* psz, LONG* plMode) {
    return ParseKeyword(kModeKeywords, psz, plMode);
}

bool ParseTriggerKeyword(const char* psz, LONG* plTrigger) {
    if (ParseKeyword(kTriggerKeywords, psz, plTrigger)) return true;
    // The alias is accepted on reading only: TriggerKeyword gives "SwapSounds" for the same value.
    if (psz && std::strcmp(psz, "SwapBeams") == 0) {  // older files
        *plTrigger = TriggerSwapSounds;
        return true;
    }
    return false;
}

// A new beam is already resolved from the default configuration: pulsed, secondary, Poly 1, which
// makes four voice slots and a pulse of 3072 / 16 = 192 clocks.
CBeam::CBeam() {
    Reset();
    ResolveConfig();
}

CBeam::~CBeam() {
    Clear();
}

// Clear runs first because it also wipes m_bWasPlaying, which is copied afterwards. A program
// already set on this beam is kept, so a copy within another program stays bound there. If the
// region copy fails, the beam is still reset and resolved before false is returned.
bool CBeam::Copy(const CBeam& src) {
    if (&src == this) return true;
    Clear();
    m_bWasPlaying = src.m_bWasPlaying;
    if (!m_pProgram) m_pProgram = src.m_pProgram;
    m_dwID = src.m_dwID;
    m_Config = src.m_Config;
    bool bOk = m_RegionList.Copy(src.m_RegionList);
    m_RegionList.SetProgram(m_pProgram ? m_pProgram->GetDocument() : nullptr);
    Reset();
    ResolveConfig();
    return bOk;
}

std::unique_ptr<CBeam> CBeam::CreateCopy() const {
    auto p = std::make_unique<CBeam>();
    if (!p->Copy(*this)) return nullptr;
    return p;
}

// The slots go while m_dwSegStates still holds their number, and playing states are stopped before
// the regions that own their segments are emptied.
void CBeam::Clear() {
    Reset();
    m_bWasPlaying = false;
    DeleteSegStates();
    m_pFocusRegion = nullptr;
    m_RegionList.Clear();
    m_dwSegStates = 0;
}

// Regions, voice slots and configuration stay as they are; only the play position, flags and
// queued MIDI are dropped.
void CBeam::Reset() {
    m_lAssignedVolume = 0;
    m_dwPlayCount = 0;
    m_bPlaying = false;
    m_dwState = 0;
    m_mtStart = 0;
    m_mtSectionTime = 0;
    m_mtPausePoint = 0;
    m_bBlocked = false;
    m_pCurrentRegion = nullptr;
    {
        // The lock ends with this block because SendPendingNoteOffs takes it again itself.
        std::lock_guard lock(m_csLock);
        m_Midi.ClearMsgs();
    }
    SendPendingNoteOffs();  // notes already struck outside must not hang there
}

// Safe to repeat after a configuration change, but it cuts what the beam is playing, since the old
// slots are stopped and replaced.
void CBeam::ResolveConfig() {
    // Must come before m_dwSegStates is recomputed below: the old array is walked with the old
    // count.
    DeleteSegStates();

    switch (m_Config.Mode) {
        case ModeControlling:
            m_dwPlayFlags = DMUS_SEGF_SECONDARY | DMUS_SEGF_CONTROL;
            break;
        case ModeSecondary:
            m_dwPlayFlags = DMUS_SEGF_SECONDARY;
            break;
        case ModePrimary:
            m_dwPlayFlags = 0;
            break;
        default:
            break;
    }
    if (m_Config.NoCutOff) m_dwPlayFlags |= DMUS_SEGF_NOINVALIDATE;

    m_mtPulse = m_Config.PulseRate > 0
                    ? static_cast<MUSIC_TIME>(static_cast<DWORD>(kWholeNote) / m_Config.PulseRate)
                    : 1;
    // Two thirds of the straight length: a rate of 8 gives 384 clocks, as a triplet 256.
    if (m_Config.PulseTriplet) m_mtPulse = (2 * m_mtPulse) / 3;
    // A rate above 3072 divides to 0; the pulse is a divisor and a step in the work loop, so it
    // stays at least 1.
    if (m_mtPulse < 1) m_mtPulse = 1;

    // Multipliers come from files: wrap as the 32-bit clocks do rather than overflow.
    auto length = [](DWORD dwInterval, DWORD dwMult) -> MUSIC_TIME {
        // An interval of 0 means no grid and avoids the division. Otherwise interval 4 with
        // multiplier 3 gives 768 * 3 = 2304 clocks.
        if (dwInterval == 0) return 1;
        DWORD base = static_cast<DWORD>(kWholeNote) / dwInterval;
        return static_cast<MUSIC_TIME>(base * dwMult);
    };
    m_mtStep = length(m_Config.StepInterval, m_Config.StepMult);
    m_mtLoop = length(m_Config.LoopInterval, m_Config.LoopMult);

    if (m_Config.StartRate > 0) {
        m_mtStartGrid =
            static_cast<MUSIC_TIME>(static_cast<DWORD>(kWholeNote) / m_Config.StartRate);
        if (m_Config.StartTriplet) m_mtStartGrid = (2 * m_mtStartGrid) / 3;
    } else {
        m_mtStartGrid = 1;
    }

    // In 64 bits: a Poly near the top of its range must not wrap to a small count.
    std::uint64_t slots = 1;
    // A pulsed beam queues pulses ahead of time, so it needs more slots than may sound together:
    // Poly 2 gives 5. Looped and one-shot beams get exactly Poly slots, and the remaining cases
    // keep one.
    if (m_Config.Trigger == TriggerPulsed && m_Config.Poly > 0 && m_Config.Mode != ModePrimary)
        slots = std::uint64_t{m_Config.Poly} + 3;
    else if (m_Config.Trigger == TriggerLooped || m_Config.Trigger == TriggerOneShot)
        slots = m_Config.Poly;
    // A voice count from a file must not make us allocate gigabytes.
    m_dwSegStates = static_cast<DWORD>(std::min<std::uint64_t>(slots, kMaxSegStates));

    // The generated text goes to m_szDescription and not into the configuration, so it is made
    // anew whenever the rate or trigger changes.
    if (m_Config.Description[0]) {
        os::CopyToField(m_szDescription, m_Config.Description);
    } else {
        if (m_Config.Trigger == TriggerPulsed) {
            std::snprintf(m_szDescription, sizeof m_szDescription, "Pulse = 1/%d Note%s%s",
                          static_cast<int>(m_Config.PulseRate),
                          m_Config.PulseTriplet ? " Triplet" : "", m_Config.Step ? " Stepped" : "");
        } else if (m_Config.Trigger == TriggerLooped) {
            std::snprintf(m_szDescription, sizeof m_szDescription, "Loop %d",
                          static_cast<int>(m_Config.LoopRepeats));
        } else {
            const char* psz = KeywordOf(kTriggerDescriptions, m_Config.Trigger);
            os::CopyToField(m_szDescription, psz ? psz : "  ");
        }
        switch (m_Config.Trigger) {
            case TriggerStartStop:
            case TriggerStartPause:
            case TriggerMomentaryStop:
            case TriggerMomentaryPause:
            case TriggerSongAdvance:
            case TriggerSwapSounds:
                m_Config.Step = false;
                break;
            default:
                break;
        }
    }

    // With stepping on, a region's total is the sum of its segments' steps; otherwise each segment
    // counts as one and is set to loop. Two segments of 4 and 8 steps total 12 or 2.
    for (CRegion* pRegion = m_RegionList.GetHead(); pRegion; pRegion = pRegion->GetNext()) {
        DWORD dwTotal = 0;
        for (CSegment* pSeg = pRegion->GetSegmentList().GetHead(); pSeg; pSeg = pSeg->GetNext()) {
            pSeg->SetDefaultStep(m_mtStep);
            pSeg->CreateSteps();
            if (m_Config.Step) {
                dwTotal += pSeg->GetStepCount();
            } else {
                dwTotal += 1;
                pSeg->EnableLooping();
            }
        }
        pRegion->SetTotalSteps(dwTotal);
    }

    CreateSegStates();
}

bool CBeam::GetBeamConfig(BeamConfig* pConfig) const {
    if (pConfig) *pConfig = m_Config;
    return true;
}

// A null pointer keeps the present configuration and just derives everything again.
bool CBeam::SetBeamConfig(const BeamConfig* pConfig) {
    if (pConfig) m_Config = *pConfig;
    ResolveConfig();
    return true;
}

void CBeam::SetName(const char* pszName) {
    os::CopyToField(m_Config.Name, pszName);
}

CRegion* CBeam::GetRegion(const char* pszName) const {
    CRegion* p = m_RegionList.GetHead();
    if (!pszName) return p;
    for (; p; p = p->GetNext())
        if (os::EqualsNoCase(p->GetName(), pszName)) return p;
    return nullptr;
}

// No section means the "Default" region; a section whose name has no region gives null, not the
// default.
CRegion* CBeam::GetRegion(const CSection* pSection) const {
    return GetRegion(pSection ? pSection->GetName() : "Default");
}

// The pointer is borrowed: the region list keeps ownership, and Clear nulls the focus before
// emptying that list.
void CBeam::SetFocusRegion(CRegion* pRegion) {
    m_pFocusRegion = pRegion;
    m_pCurrentRegion = nullptr;
}

// Takes ownership of the segment. A null segment still makes sure that the "Default" region
// exists.
bool CBeam::AddSegment(std::unique_ptr<CSegment> pSegment) {
    CRegion* pRegion = GetRegion("Default");
    if (!pRegion) {
        auto p = std::make_unique<CRegion>();
        p->SetName("Default");
        p->SetTitle(m_Config.Name);
        p->SetComment(m_szDescription);
        pRegion = p.get();
        m_RegionList.AddHead(std::move(p));
    }
    if (pSegment) pRegion->GetSegmentList().AddTail(std::move(pSegment));
    return true;
}

// Every region with the old name is renamed, not just the first match. A null old name changes
// nothing.
void CBeam::RenameSection(const char* pszOldName, const char* pszNewName) {
    if (!pszOldName) return;
    for (CRegion* p = m_RegionList.GetHead(); p; p = p->GetNext())
        if (os::EqualsNoCase(p->GetName(), pszOldName)) p->SetName(pszNewName);
}

void CBeamList::SetProgram(IBeamProgram* pProgram) {
    for (CBeam* p = GetHead(); p; p = p->GetNext()) p->SetProgram(pProgram);
}

void CBeamList::RenameSection(const char* pszOldName, const char* pszNewName) {
    for (CBeam* p = GetHead(); p; p = p->GetNext()) p->RenameSection(pszOldName, pszNewName);
}

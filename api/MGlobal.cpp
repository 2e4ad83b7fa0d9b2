/*
 * Gives the host a controller object whose calls are forwarded to one CGlobal, with strings
 * converted between UTF-16 and UTF-8 on the way. The constructor creates that CGlobal and may
 * leave m_Glob empty, so the forwarding methods test it first and otherwise do nothing or return 0
 * or false. Programs are handed over as raw pointers taken from an MProgram, which keeps
 * ownership. Failures of the MIDI and tempo calls come back as false plus an optional error text.
 */
#include <new>

#include "document/Program.h"
#include "hardware/Global.h"
#include "include/QV_BackEnd.h"
#include "platform/os/Text.h"

namespace QV_BackEnd {

MGlobal::MGlobal() {
    try {
        m_Glob = std::make_unique<CGlobal>();
    } catch (...) {
        m_Glob.reset();  // every operation then finds nothing
    }
}

// m_Glob deletes its CGlobal here, where hardware/Global.h supplies the complete type that
// unique_ptr needs.
MGlobal::~MGlobal() = default;

// Frees nothing: the controller lives until the destructor runs.
void MGlobal::Dispose() {}

void MGlobal::Close() {
    if (m_Glob) m_Glob->Close();
}

// Needs no m_Glob, since the CGlobal function is static. The path conversion sits inside the try
// as well, so a failed allocation also gives 0.0.
double MGlobal::GetWaveFileLengthSeconds(const std::u16string& filePath) {
    try {
        return CGlobal::GetWaveFileLengthSeconds(os::Utf16ToUtf8(filePath).c_str());
    } catch (...) {
        return 0.0;
    }
}

void MGlobal::SetUnitSwap(bool bSwap) {
    if (m_Glob) m_Glob->SetUnitSwap(bSwap);
}

void MGlobal::Activate(bool bActivate) {
    if (m_Glob) m_Glob->SetFlameOnState(bActivate);
}

// Both a null mProg and an MProgram without a program arrive at CGlobal as nullptr.
void MGlobal::SetActiveProgram(MProgram* mProg, int32_t nProgram) {
    if (m_Glob) m_Glob->SetActiveProgram(mProg ? mProg->m_prog.get() : nullptr, nProgram);
}

void MGlobal::SetProgramNumber(int32_t nProgram) {
    if (m_Glob) m_Glob->SetProgramNumber(nProgram);
}

bool MGlobal::OpenMidiInput(const std::u16string& sFrom, const std::u16string& sMapFile,
                            std::u16string* psError) {
    std::string why;
    CMidiMap map;
    std::unique_ptr<midi::IMidiInput> pInput;
    if (!m_Glob) {
        // The chain stops at the first failure and leaves pInput null with the reason in why. An
        // empty sMapFile skips loading and keeps the default map.
        why = "no controller";
    } else if (sMapFile.empty() || map.Load(os::Utf16ToUtf8(sMapFile), &why)) {
        pInput = midi::OpenMidiInput(os::Utf16ToUtf8(sFrom), &why);
    }
    // On failure SetMidiInput is not reached, so the controller's present input stays as it was.
    if (!pInput) {
        if (psError) *psError = os::Utf8ToUtf16(why);
        return false;
    }
    m_Glob->SetMidiInput(std::move(pInput), map);
    return true;
}

void MGlobal::CloseMidiInput() {
    if (m_Glob) m_Glob->SetMidiInput(nullptr, CMidiMap());
}

bool MGlobal::ShareTempo(int32_t nTransport, const std::u16string& sClockOutput,
                         std::u16string* psError) {
    std::string why = "no controller";
    // 1 gives kMaster, 2 gives kFollow, and other values such as 0 or 7 give kNone.
    const CGlobal::Transport role = nTransport == 1   ? CGlobal::Transport::kMaster
                                    : nTransport == 2 ? CGlobal::Transport::kFollow
                                                      : CGlobal::Transport::kNone;
    if (m_Glob && m_Glob->ShareTempo(role, os::Utf16ToUtf8(sClockOutput), &why)) return true;
    if (psError) *psError = os::Utf8ToUtf16(why);
    return false;
}

int32_t MGlobal::CheckDevices() {
    return m_Glob ? m_Glob->CheckDevices() : 0;
}

void MGlobal::SetLEDDisplay(int32_t nLEDMode) {
    if (m_Glob) m_Glob->SetLEDDisplay(static_cast<DWORD>(nLEDMode));
}

int32_t MGlobal::ReadProgramIncrement() {
    return m_Glob ? m_Glob->ReadProgramIncrement() : 0;
}

bool MGlobal::TouchedControls() {
    return m_Glob && m_Glob->TouchedControls();
}

bool MGlobal::SetBeamMap(const std::vector<int32_t>& map) {
    // CGlobal receives a bare pointer without a length, so a map shorter than kPhysicalBeams must
    // be refused here.
    if (!m_Glob || map.size() < static_cast<std::size_t>(CGlobal::kPhysicalBeams)) return false;
    m_Glob->SetBeamMap(map.data());
    return true;
}

int32_t MGlobal::GetBeamKeystroke(int32_t nUnit, int32_t nBeam) {
    return m_Glob ? m_Glob->GetBeamKeystroke(nUnit, nBeam) : 0;
}

void MGlobal::SetBeamKeystroke(int32_t nUnit, int32_t nBeam, int32_t nCode) {
    if (m_Glob) m_Glob->SetBeamKeystroke(nUnit, nBeam, nCode);
}

void MGlobal::SendKeystroke(int32_t nUnit, int32_t nBeam, bool bDown) {
    if (m_Glob) m_Glob->SendKeystroke(nUnit, nBeam, bDown);
}

void MGlobal::SetActivated(bool bActive) {
    if (m_Glob) m_Glob->SetActivated(bActive);
}

}  // namespace QV_BackEnd

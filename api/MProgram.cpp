/*
 * Wraps one CProgram for the host: the constructor creates it, and Dispose or the destructor
 * destroys it. Calls pass through to that program, and without one they do nothing or return a
 * fixed fallback value. Text is UTF-16 on the host's side and UTF-8 inside. Beams are addressed by
 * unit and number or by a handle, which is the object's address as an integer. Names and times
 * that depend on the running section read the music clock anew on each call.
 */
#include <new>

#include "document/Program.h"
#include "include/QV_BackEnd.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/DebugTrace.h"
#include "platform/os/Text.h"

namespace QV_BackEnd {
namespace {

// One of the program's texts for the host; empty without a program.
std::u16string HostText(const CProgram* pProgram, const char* (CProgram::*get)() const) {
    // The getter comes in as a member pointer, so the null check and the conversion are written
    // once for GetName, GetDirName and GetRecordFileName.
    if (!pProgram) return {};
    try {
        return os::Utf8ToUtf16((pProgram->*get)());
    } catch (...) {
        return {};
    }
}

}  // namespace

MProgram::MProgram() {
    try {
        m_prog = std::make_unique<CProgram>();
    } catch (...) {
        m_prog.reset();  // every operation then finds nothing
    }
}

MProgram::~MProgram() {
    Dispose();
}

// Leaves m_prog null, so a second call, such as the destructor's after an explicit Dispose, has
// nothing left to destroy. Later calls on this object take their path without a program.
void MProgram::Dispose() {
    try {
        m_prog.reset();
    } catch (...) {
    }
}

// False stands for a missing program, a failed load and an exception alike; the caller can't tell
// them apart.
bool MProgram::Load(const std::u16string& sFullName, const std::u16string& sRelName) {
    if (!m_prog) return false;
    try {
        return m_prog->Load(os::Utf16ToUtf8(sFullName).c_str(), os::Utf16ToUtf8(sRelName).c_str());
    } catch (...) {
        return false;
    }
}

std::u16string MProgram::GetName() {
    return HostText(m_prog.get(), &CProgram::GetName);
}

std::u16string MProgram::GetDirName() {
    return HostText(m_prog.get(), &CProgram::GetDirName);
}

bool MProgram::Editing() {
    return m_prog && m_prog->Editing();
}

void MProgram::SetEditing(bool bEditing) {
    if (m_prog) m_prog->SetEditing(bEditing);
}

// ---- Installation on the music engine ----

void MProgram::InitAudio(uint32_t nLatency, uint32_t nPeriod) {
    if (!m_prog) return;
    try {
        m_prog->InitAudio(nLatency, nPeriod);
    } catch (...) {
    }
}

bool MProgram::Install() {
    if (!m_prog) return false;
    try {
        return m_prog->Install();
    } catch (...) {
        return false;
    }
}

// Answers true without a program and also after an exception, the opposite of Install: the host is
// not kept waiting for something that can't be uninstalled.
bool MProgram::Uninstall() {
    if (!m_prog) return true;
    try {
        return m_prog->Uninstall();
    } catch (...) {
        return true;
    }
}

void MProgram::Activate(bool blnActivateVideo) {
    if (!m_prog) return;
    try {
        m_prog->Activate(blnActivateVideo);
    } catch (...) {
    }
}

void MProgram::Deactivate(bool blnDeactivateVideo) {
    if (!m_prog) return;
    try {
        m_prog->Deactivate(blnDeactivateVideo);
    } catch (...) {
    }
}

// Recording of the performance.

uint32_t MProgram::GetRecordState() {
    return m_prog ? m_prog->GetRecordState() : 0;
}

// The file name has to be accepted first; if it is refused, recording is not started and the
// result is false. True means that the name was taken and the start was requested.
bool MProgram::StartRecording() {
    if (!m_prog || !m_prog->SetRecordFileName("record.wav")) return false;
    m_prog->StartRecording();
    return true;
}

void MProgram::StopRecording() {
    if (m_prog) m_prog->StopRecording();
}

void MProgram::DoRecord() {
    if (m_prog) m_prog->DoRecord();
}

void MProgram::StartPlayback() {
    if (m_prog) m_prog->StartPlayback();
}

void MProgram::StopPlayback() {
    if (m_prog) m_prog->StopPlayback();
}

// Looks only at the first character of the stored name, so true means that a name is set. The disk
// is not consulted.
bool MProgram::HaveRecordFile() {
    return m_prog && m_prog->GetRecordFileName()[0] != 0;
}

std::u16string MProgram::GetRecordFileName() {
    return HostText(m_prog.get(), &CProgram::GetRecordFileName);
}

// --- companion video -------------------------------------------------------

namespace {

// One part of the video window's minimum ideal size; 0 without a window or
// when the window fills nothing in.
int32_t MinVideoSize(const CProgram* pProgram, bool bWidth) {
    IVideoWindow* pWindow = pProgram ? pProgram->GetVideoWindow() : nullptr;
    if (!pWindow) return 0;
    // Both start at 0, which is the answer if the window leaves them untouched. The call delivers
    // both sizes at once, so each getter asks for the pair and keeps one: for 320 by 240, bWidth
    // picks 320 and otherwise 240 is returned.
    LONG w = 0, h = 0;
    pWindow->GetMinIdealImageSize(&w, &h);
    return bWidth ? w : h;
}

}  // namespace

void MProgram::PreRoll() {
    if (m_prog) m_prog->PreRoll();
}

// An exception must not reach the host, and a partly opened video must not remain, so the handler
// undoes the work with DeactivateVideo. The program itself stays usable for the calls that follow.
void MProgram::ActivateVideo() {
    if (!m_prog) return;
    try {
        m_prog->ActivateVideo();
    } catch (...) {
        m_prog->DeactivateVideo();  // out of memory on the way: nothing stays half open
    }
}

void MProgram::DeactivateVideo() {
    if (m_prog) m_prog->DeactivateVideo();
}

bool MProgram::HasVideo() {
    return m_prog && m_prog->HasVideo();
}

bool MProgram::VideoEncrypted() {
    return m_prog && m_prog->VideoEncrypted();
}

void MProgram::SetVideoEncrypted(bool bEncrypted) {
    if (m_prog) m_prog->SetVideoEncrypted(bEncrypted);
}

// Falls back to the default size instead of 0, so that a host laying out its window gets a usable
// width even without a program. The height below does the same.
int32_t MProgram::GetPreferredVideoWidth() {
    return m_prog ? m_prog->VideoPreferredWidth() : CVideo::kDefaultWidth;
}

int32_t MProgram::GetPreferredVideoHeight() {
    return m_prog ? m_prog->VideoPreferredHeight() : CVideo::kDefaultHeight;
}

int32_t MProgram::GetMinVideoSizeWidth() {
    return MinVideoSize(m_prog.get(), true);
}

int32_t MProgram::GetMinVideoSizeHeight() {
    return MinVideoSize(m_prog.get(), false);
}

// Puts the video window inside the host's window. Does nothing when there is no program or the
// program has no video window, so it has to be called again once a window exists.
void MProgram::SetVideoOwner(uint32_t dwHWnd, int32_t nWidth, int32_t nHeight) {
    OutputDebugStringA("SetVideoOwner.....");
    IVideoWindow* pWindow = m_prog ? m_prog->GetVideoWindow() : nullptr;
    if (!pWindow) return;
    // The host's window receives the mouse and keyboard messages that the video window gets;
    // otherwise they would end there.
    pWindow->put_MessageDrain(dwHWnd);
    pWindow->put_Owner(dwHWnd);
    // As a child, the window is placed relative to its owner's client area, so 0, 0 below and in
    // ResizeVideo is the owner's top left corner.
    pWindow->put_WindowStyle(WS_CHILD);
    pWindow->SetWindowPosition(0, 0, nWidth, nHeight);
    // Shown last, so that it first appears with its owner, style and size already set.
    pWindow->put_Visible(1);
}

void MProgram::ResizeVideo(int32_t nWidth, int32_t nHeight) {
    if (IVideoWindow* pWindow = m_prog ? m_prog->GetVideoWindow() : nullptr)
        pWindow->SetWindowPosition(0, 0, nWidth, nHeight);
}

void MProgram::RefreshVideo() {
    if (m_prog) m_prog->RefreshVideo();
}

bool MProgram::VideoPlaying() {
    return m_prog && m_prog->VideoPlaying();
}

}  // namespace QV_BackEnd

// ---- Beams, song, tempo and volume.
namespace QV_BackEnd {
namespace {

// Runs an operation on the program; `none` without one or when it throws.
template <class R, class F>
R WithProgram(CProgram* pProgram, R none, F f) {
    // R is deduced from `none` alone, which is why callers spell its type out, as in uint32_t{0}
    // or std::u16string(). What f returns is converted to that type.
    if (!pProgram) return none;
    try {
        return f(*pProgram);
    } catch (...) {
        return none;
    }
}

template <class F>
void WithProgram(CProgram* pProgram, F f) {
    // Chosen by the number of arguments: operations without a result pass no fallback. An
    // exception ends the operation silently, and steps done before it are not undone.
    if (!pProgram) return;
    try {
        f(*pProgram);
    } catch (...) {
    }
}

// Guards the conversion against a null text, so that names a beam or section may lack can be
// passed on directly.
std::u16string Host(const char* psz) {
    return psz ? os::Utf8ToUtf16(psz) : std::u16string();
}

// The current position on the music clock. It is 0 without a performance, so callers then ask for
// the section running at time 0. GetTime delivers the reference time too, which is not needed
// here.
MUSIC_TIME MusicNow(CProgram& p) {
    REFERENCE_TIME rt = 0;
    MUSIC_TIME mt = 0;
    if (IDirectMusicPerformance8* pPerf = p.GetPerformance()) pPerf->GetTime(&rt, &mt);
    return mt;
}

// Measure:beat of the time since a start, while a section plays.
std::u16string SinceStart(CProgram& p, MUSIC_TIME (CProgram::*start)() const) {
    // Read once and used both for finding the section and for the subtraction, so that the two
    // agree even while the music moves on.
    const MUSIC_TIME now = MusicNow(p);
    if (!p.GetRunningSection(now)) return {};
    const MUSIC_TIME mtStart = (p.*start)();
    // A negative start counts as not started, and a start later than now has not been reached.
    // Both give an empty text instead of a negative time.
    if (mtStart < 0 || mtStart > now) return {};
    char sz[MAX_PATH] = {};
    p.ClocksToMBC(now - mtStart, sz, true);
    std::string text = sz;
    // Drops the last part, which is finer than a beat: a text of 12:3:0 becomes 12:3. A text
    // without a colon is left whole.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) text.erase(colon);
    return os::Utf8ToUtf16(text);
}

}  // namespace

std::u16string MProgram::GetBeamName(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), std::u16string(), [&](CProgram& p) {
        const CBeam* b = p.GetDisplayBeam(nUnit, nBeam, 0);
        return b ? Host(b->GetName()) : std::u16string();
    });
}

uint32_t MProgram::GetBeamID(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), uint32_t{0}, [&](CProgram& p) {
        const CBeam* b = p.GetDisplayBeam(nUnit, nBeam, 0);
        // The braces refuse a narrowing conversion, so an ID type wider than 32 bits would stop
        // the build here instead of losing bits. 0 is also the answer when there is no such beam.
        return b ? uint32_t{b->GetID()} : uint32_t{0};
    });
}

// Prefers the title of the region that the beam has in the current section, and uses the beam's
// own name if there is no region or its title is empty.
std::u16string MProgram::GetRunningBeamName(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), std::u16string(), [&](CProgram& p) {
        const CBeam* b = p.GetDisplayBeam(nUnit, nBeam, 0);
        if (!b) return std::u16string();
        const CSection* s = p.GetRunningSection(MusicNow(p));
        // With nothing running, the default section decides, so the host can already show its
        // region titles before the start.
        if (!s) s = p.GetDefaultSection();
        const CRegion* r = s ? b->GetRegion(s) : nullptr;
        return Host(r && r->GetTitle()[0] ? r->GetTitle() : b->GetName());
    });
}

// Works like GetRunningBeamName with the region's comment, but without the default section: while
// nothing runs, the beam's own description is returned.
std::u16string MProgram::GetBeamDescription(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), std::u16string(), [&](CProgram& p) {
        const CBeam* b = p.GetDisplayBeam(nUnit, nBeam, 0);
        if (!b) return std::u16string();
        const CSection* s = p.GetRunningSection(MusicNow(p));
        const CRegion* r = s ? b->GetRegion(s) : nullptr;
        return Host(r && r->GetComment()[0] ? r->GetComment() : b->GetDescription());
    });
}

bool MProgram::IsBeamPlaying(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.IsBeamPlaying(nUnit, nBeam); });
}

bool MProgram::BeamPlaying(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.BeamPlaying(nUnit, nBeam); });
}

bool MProgram::IsBeamBlocked(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.IsBeamBlocked(nUnit, nBeam); });
}

bool MProgram::BeamOn(int32_t nSource, int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.BeamOn(nSource, nUnit, nBeam); });
}

bool MProgram::BeamOff(int32_t nSource, int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.BeamOff(nSource, nUnit, nBeam); });
}

// The handle is the beam's address, and 0 means no beam. It owns nothing and is of use only while
// the program keeps that beam. GetRegionHandle, BeamBeamOn, BeamBeamOff and BeamSetFocusRegion
// take it back.
uintptr_t MProgram::GetBeamHandle(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), uintptr_t{0}, [&](CProgram& p) {
        return reinterpret_cast<uintptr_t>(p.GetDisplayBeam(nUnit, nBeam, 0));
    });
}

uintptr_t MProgram::GetRegionHandle(uintptr_t ptrBeam, const std::u16string& sRegionName) {
    return WithProgram(m_prog.get(), uintptr_t{0}, [&](CProgram& p) {
        // The integer is not cast back to a pointer here. The program looks it up, and a handle it
        // does not find gives null and so the region handle 0.
        const CBeam* b = p.FindBeam(ptrBeam);
        const std::string name = os::Utf16ToUtf8(sRegionName);
        return reinterpret_cast<uintptr_t>(b ? b->GetRegion(name.c_str()) : nullptr);
    });
}

// Like BeamOn, but the beam is named by its handle instead of unit and number, and the source
// comes last instead of first. Mind the order when changing from one call to the other.
bool MProgram::BeamBeamOn(uintptr_t ptrBeam, int32_t nSource) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.BeamBeamOn(ptrBeam, nSource); });
}

bool MProgram::BeamBeamOff(uintptr_t ptrBeam, int32_t nSource) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.BeamBeamOff(ptrBeam, nSource); });
}

// Expects a beam handle from GetBeamHandle and a region handle from GetRegionHandle. Both go to
// the program unchecked by this wrapper.
void MProgram::BeamSetFocusRegion(uintptr_t ptrBeam, uintptr_t ptrRegion) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.BeamSetFocusRegion(ptrBeam, ptrRegion); });
}

bool MProgram::AreBeamsSwapped() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) { return p.AreBeamsSwapped(); });
}

void MProgram::SetSwappedBeams(bool bSwapped) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetSwappedBeams(bSwapped); });
}

void MProgram::EnableSwapping(bool bEnable) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.EnableSwapping(bEnable); });
}

void MProgram::SetBeamVolume(int32_t nUnit, int32_t nBeam, int32_t nVolume) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetBeamVolume(nUnit, nBeam, nVolume); });
}

int32_t MProgram::GetBeamVolume(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), int32_t{0},
                       [&](CProgram& p) { return int32_t{p.GetBeamVolume(nUnit, nBeam)}; });
}

void MProgram::StopPerformance() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.StopPerformance(); });
}

// The same text is returned without a program, after an exception and when no section runs, so a
// host sees one idle state for all three.
std::u16string MProgram::GetCurrentSectionName() {
    return WithProgram(m_prog.get(), std::u16string(u"Free Running"), [](CProgram& p) {
        const CSection* s = p.GetRunningSection(MusicNow(p));
        return s ? Host(s->GetName()) : std::u16string(u"Free Running");
    });
}

// Counts from the start of the running section, so it begins again with each section.
// GetCurrentTimeTotal uses the same calculation from the start of the song; both are empty while
// no section runs.
std::u16string MProgram::GetCurrentSectionTime() {
    return WithProgram(m_prog.get(), std::u16string(),
                       [](CProgram& p) { return SinceStart(p, &CProgram::GetSectionStart); });
}

std::u16string MProgram::GetCurrentTimeTotal() {
    return WithProgram(m_prog.get(), std::u16string(),
                       [](CProgram& p) { return SinceStart(p, &CProgram::GetSongStart); });
}

// 0 is also the result without a program or after an exception. PauseSong's own value is otherwise
// passed on unchanged for the host to interpret.
int32_t MProgram::PauseSong(bool bStop) {
    return WithProgram(m_prog.get(), int32_t{0},
                       [&](CProgram& p) { return int32_t{p.PauseSong(bStop)}; });
}

bool MProgram::ContinueSong(int32_t nPosition) {
    return WithProgram(m_prog.get(), false, [&](CProgram& p) { return p.ContinueSong(nPosition); });
}

void MProgram::StopSong() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.StopSong(0); });
}

// 0 is the fallback here and in the BPM getters, so a caller that divides by a tempo has to check
// for it first.
float MProgram::GetTempo() {
    return WithProgram(m_prog.get(), 0.0f, [](CProgram& p) { return p.GetTempo(); });
}

void MProgram::SetMasterTempo(float fTempo) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetMasterTempo(fTempo); });
}

bool MProgram::UseTempo() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) { return p.UseTempo(); });
}

float MProgram::GetNominalTempoBPM() {
    return WithProgram(m_prog.get(), 0.0f, [](CProgram& p) { return p.GetNominalTempoBPM(); });
}

void MProgram::SetNominalTempoBPM(float fTempoBPM) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetNominalTempoBPM(fTempoBPM); });
}

bool MProgram::NominalTempoEnabled() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) { return p.NominalTempoEnabled(); });
}

float MProgram::GetTempoBPM() {
    return WithProgram(m_prog.get(), 0.0f, [](CProgram& p) { return p.GetTempoBPM(); });
}

void MProgram::SetTempoBPM(float fTempoBPM) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetTempoBPM(fTempoBPM); });
}

void MProgram::PlayTempo(float fTempoBPM) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.PlayTempo(static_cast<double>(fTempoBPM)); });
}

void MProgram::SetMasterVolume(int32_t nVolume) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetMasterVolume(nVolume); });
}

// The fallback 0 can't be told from a volume that really is 0. The same holds for GetVolume and
// GetBeamVolume.
int32_t MProgram::GetMasterVolume() {
    return WithProgram(m_prog.get(), int32_t{0},
                       [](CProgram& p) { return int32_t{p.GetMasterVolume()}; });
}

void MProgram::SetVolume(int32_t nVolume) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetVolume(nVolume); });
}

int32_t MProgram::GetVolume() {
    return WithProgram(m_prog.get(), int32_t{0},
                       [](CProgram& p) { return int32_t{p.GetVolume()}; });
}

}  // namespace QV_BackEnd
// ---- end of beams, song, tempo and volume

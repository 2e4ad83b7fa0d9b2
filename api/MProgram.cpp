/*
 * Wraps one CProgram for the host, so that calls, strings and beam handles cross the boundary as
 * plain values. A method passes m_prog and a lambda to WithProgram, which runs the lambda on the
 * program or returns the fallback named at the call. The constructor or Dispose can leave m_prog
 * empty, and the object then stays callable and answers with those fallbacks. Questions about the
 * present moment first read the music time from the performance and then look up the section
 * running at that time.
 */
#include <new>

#include "document/Program.h"
#include "include/QV_BackEnd.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/DebugTrace.h"
#include "platform/os/Text.h"

namespace QV_BackEnd {
namespace {

// Every operation runs through these: without a program (its construction ran
// out of memory) or when the operation throws, the host gets `none`, never an
// exception.
template <class R, class F>
R WithProgram(CProgram* pProgram, R none, F f) {
    // R is deduced from the fallback, so its type at the call matters: uint32_t{0} makes the
    // result unsigned, 0.0f makes it float. The lambda's result is converted to that same type.
    if (!pProgram) return none;
    try {
        return f(*pProgram);
    } catch (...) {
        return none;
    }
}

template <class F>
void WithProgram(CProgram* pProgram, F f) {
    // This overload serves operations without a result. An exception ends the operation where it
    // was thrown, and steps already done are not rolled back here, so a lambda that needs cleanup
    // must do it itself, as ActivateVideo does.
    if (!pProgram) return;
    try {
        f(*pProgram);
    } catch (...) {
    }
}

// One of the program's texts for the host; empty without a program.
std::u16string HostText(CProgram* pProgram, const char* (CProgram::*get)() const) {
    // The text is copied into a new UTF-16 string inside the guarded call, so the host never holds
    // a pointer into the program and a failed conversion yields the empty string.
    return WithProgram(pProgram, std::u16string(),
                       [&](CProgram& p) { return os::Utf8ToUtf16((p.*get)()); });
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

// Lets the host free the program before this object goes away. A second call, or the one from the
// destructor, finds m_prog empty and does nothing. Beam and region handles given out earlier must
// not be used after this, because they are addresses of objects and not counted references.
void MProgram::Dispose() {
    try {
        m_prog.reset();
    } catch (...) {
    }
}

bool MProgram::Load(const std::u16string& sFullName, const std::u16string& sRelName) {
    // The conversions happen inside the lambda so that running out of memory there also gives
    // false. The temporary UTF-8 strings live until p.Load returns, which keeps both c_str()
    // pointers valid for the call.
    return WithProgram(m_prog.get(), false, [&](CProgram& p) {
        return p.Load(os::Utf16ToUtf8(sFullName).c_str(), os::Utf16ToUtf8(sRelName).c_str());
    });
}

std::u16string MProgram::GetName() {
    return HostText(m_prog.get(), &CProgram::GetName);
}

std::u16string MProgram::GetDirName() {
    return HostText(m_prog.get(), &CProgram::GetDirName);
}

bool MProgram::Editing() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) { return p.Editing(); });
}

void MProgram::SetEditing(bool bEditing) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetEditing(bEditing); });
}

// ---- Installation on the music engine ----

void MProgram::InitAudio(uint32_t nLatency, uint32_t nPeriod) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.InitAudio(nLatency, nPeriod); });
}

bool MProgram::Install() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) { return p.Install(); });
}

bool MProgram::Uninstall() {
    // The fallback is true here, unlike in Install: without a program nothing is installed, so the
    // host may carry on as after a successful removal.
    return WithProgram(m_prog.get(), true, [](CProgram& p) { return p.Uninstall(); });
}

void MProgram::Activate(bool blnActivateVideo) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.Activate(blnActivateVideo); });
}

void MProgram::Deactivate(bool blnDeactivateVideo) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.Deactivate(blnDeactivateVideo); });
}

// Recording of the performance.

uint32_t MProgram::GetRecordState() {
    return WithProgram(m_prog.get(), uint32_t{0}, [](CProgram& p) { return p.GetRecordState(); });
}

bool MProgram::StartRecording() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) {
        // The file name has to be accepted before recording starts; if it is refused, nothing is
        // started and the host gets false. The name is fixed and has no directory part.
        if (!p.SetRecordFileName("record.wav")) return false;
        p.StartRecording();
        return true;
    });
}

void MProgram::StopRecording() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.StopRecording(); });
}

void MProgram::DoRecord() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.DoRecord(); });
}

void MProgram::StartPlayback() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.StartPlayback(); });
}

void MProgram::StopPlayback() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.StopPlayback(); });
}

bool MProgram::HaveRecordFile() {
    // Tests only whether the name's first character is the terminator, that is, whether a name is
    // set. The disk is not looked at.
    return WithProgram(m_prog.get(), false,
                       [](CProgram& p) { return p.GetRecordFileName()[0] != 0; });
}

std::u16string MProgram::GetRecordFileName() {
    return HostText(m_prog.get(), &CProgram::GetRecordFileName);
}

// --- companion video -------------------------------------------------------

namespace {

// One part of the video window's minimum ideal size; 0 without a window or
// when the window fills nothing in.
int32_t MinVideoSize(CProgram* pProgram, bool bWidth) {
    // The explicit return type is needed because the lambda returns both an int and a LONG, which
    // would otherwise fail to deduce to one type. Width and height are fetched by separate calls,
    // each asking the window again.
    return WithProgram(pProgram, int32_t{0}, [&](CProgram& p) -> int32_t {
        IVideoWindow* pWindow = p.GetVideoWindow();
        if (!pWindow) return 0;
        LONG w = 0, h = 0;
        pWindow->GetMinIdealImageSize(&w, &h);
        return bWidth ? w : h;
    });
}

}  // namespace

void MProgram::PreRoll() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.PreRoll(); });
}

void MProgram::ActivateVideo() {
    WithProgram(m_prog.get(), [](CProgram& p) {
        // WithProgram would swallow the exception too, but without closing what was opened so far.
        // Hence this inner try, which undoes a partial activation first.
        try {
            p.ActivateVideo();
        } catch (...) {
            p.DeactivateVideo();  // out of memory on the way: nothing stays half open
        }
    });
}

void MProgram::DeactivateVideo() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.DeactivateVideo(); });
}

bool MProgram::HasVideo() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) { return p.HasVideo(); });
}

bool MProgram::VideoEncrypted() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) { return p.VideoEncrypted(); });
}

void MProgram::SetVideoEncrypted(bool bEncrypted) {
    WithProgram(m_prog.get(), [&](CProgram& p) { p.SetVideoEncrypted(bEncrypted); });
}

int32_t MProgram::GetPreferredVideoWidth() {
    // Without a program the host still gets a usable size, the default of CVideo, and not 0 as
    // from the minimum size calls.
    return WithProgram(m_prog.get(), CVideo::kDefaultWidth,
                       [](CProgram& p) { return p.VideoPreferredWidth(); });
}

int32_t MProgram::GetPreferredVideoHeight() {
    return WithProgram(m_prog.get(), CVideo::kDefaultHeight,
                       [](CProgram& p) { return p.VideoPreferredHeight(); });
}

int32_t MProgram::GetMinVideoSizeWidth() {
    return MinVideoSize(m_prog.get(), true);
}

int32_t MProgram::GetMinVideoSizeHeight() {
    return MinVideoSize(m_prog.get(), false);
}

void MProgram::SetVideoOwner(uint32_t dwHWnd, int32_t nWidth, int32_t nHeight) {
    OutputDebugStringA("SetVideoOwner.....");
    // Ties the video window to the host's window. Messages are routed to the host, then the owner
    // is set and the style becomes that of a child, so the position 0, 0 counts from the owner's
    // client area. Showing it comes last, so it does not appear first as a separate window at its
    // old place. Without a video window nothing happens.
    WithProgram(m_prog.get(), [&](CProgram& p) {
        IVideoWindow* pWindow = p.GetVideoWindow();
        if (!pWindow) return;
        pWindow->put_MessageDrain(dwHWnd);
        pWindow->put_Owner(dwHWnd);
        pWindow->put_WindowStyle(WS_CHILD);
        pWindow->SetWindowPosition(0, 0, nWidth, nHeight);
        pWindow->put_Visible(1);
    });
}

void MProgram::ResizeVideo(int32_t nWidth, int32_t nHeight) {
    WithProgram(m_prog.get(), [&](CProgram& p) {
        if (IVideoWindow* pWindow = p.GetVideoWindow())
            pWindow->SetWindowPosition(0, 0, nWidth, nHeight);
    });
}

void MProgram::RefreshVideo() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.RefreshVideo(); });
}

bool MProgram::VideoPlaying() {
    return WithProgram(m_prog.get(), false, [](CProgram& p) { return p.VideoPlaying(); });
}

// ---- Beams, song, tempo and volume.

namespace {

// Turns a null text into an empty string, so callers can pass a name straight from a beam, region
// or section.
std::u16string Host(const char* psz) {
    return psz ? os::Utf8ToUtf16(psz) : std::u16string();
}

// Present music time of the performance, or 0 when there is none. GetTime delivers the reference
// time as well, which is not needed here.
MUSIC_TIME MusicNow(CProgram& p) {
    REFERENCE_TIME rt = 0;
    MUSIC_TIME mt = 0;
    if (IDirectMusicPerformance8* pPerf = p.GetPerformance()) pPerf->GetTime(&rt, &mt);
    return mt;
}

// Measure:beat of the time since a start, while a section plays.
std::u16string SinceStart(CProgram& p, MUSIC_TIME (CProgram::*start)() const) {
    const MUSIC_TIME now = MusicNow(p);
    if (!p.GetRunningSection(now)) return {};
    const MUSIC_TIME mtStart = (p.*start)();
    // A negative start, or one that still lies ahead of now, gives no elapsed time to show. The
    // check also keeps now - mtStart from going negative.
    if (mtStart < 0 || mtStart > now) return {};
    char sz[MAX_PATH] = {};
    p.ClocksToMBC(now - mtStart, sz, true);
    std::string text = sz;
    const std::size_t colon = text.rfind(':');
    // Drops the last field, the part finer than a beat: a text such as 5:3:120 becomes 5:3. A text
    // without a colon is kept whole.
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
        return b ? uint32_t{b->GetID()} : uint32_t{0};
    });
}

// Unlike GetBeamName, this prefers the title of the region the beam has in the running section.
// With no section running the default section is used, and a missing region or an empty title
// falls back to the beam's own name.
std::u16string MProgram::GetRunningBeamName(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), std::u16string(), [&](CProgram& p) {
        const CBeam* b = p.GetDisplayBeam(nUnit, nBeam, 0);
        if (!b) return std::u16string();
        const CSection* s = p.GetRunningSection(MusicNow(p));
        if (!s) s = p.GetDefaultSection();
        const CRegion* r = s ? b->GetRegion(s) : nullptr;
        return Host(r && r->GetTitle()[0] ? r->GetTitle() : b->GetName());
    });
}

// Follows the same pattern with the region's comment, but does not turn to the default section:
// while nothing runs, the host sees the beam's own description.
std::u16string MProgram::GetBeamDescription(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), std::u16string(), [&](CProgram& p) {
        const CBeam* b = p.GetDisplayBeam(nUnit, nBeam, 0);
        if (!b) return std::u16string();
        const CSection* s = p.GetRunningSection(MusicNow(p));
        const CRegion* r = s ? b->GetRegion(s) : nullptr;
        return Host(r && r->GetComment()[0] ? r->GetComment() : b->GetDescription());
    });
}

// This and BeamPlaying pass on two separate queries of CProgram, so one must not be replaced by
// the other.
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

// The handle is the beam's address as an integer, with 0 for no beam. It conveys no ownership and
// is meaningful only while the program keeps that beam.
uintptr_t MProgram::GetBeamHandle(int32_t nUnit, int32_t nBeam) {
    return WithProgram(m_prog.get(), uintptr_t{0}, [&](CProgram& p) {
        return reinterpret_cast<uintptr_t>(p.GetDisplayBeam(nUnit, nBeam, 0));
    });
}

uintptr_t MProgram::GetRegionHandle(uintptr_t ptrBeam, const std::u16string& sRegionName) {
    return WithProgram(m_prog.get(), uintptr_t{0}, [&](CProgram& p) {
        // FindBeam turns the handle back into a beam of this program. If it finds none, the result
        // is 0, the same as for an unknown region name.
        const CBeam* b = p.FindBeam(ptrBeam);
        const std::string name = os::Utf16ToUtf8(sRegionName);
        return reinterpret_cast<uintptr_t>(b ? b->GetRegion(name.c_str()) : nullptr);
    });
}

bool MProgram::BeamBeamOn(uintptr_t ptrBeam, int32_t nSource) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.BeamBeamOn(ptrBeam, nSource); });
}

bool MProgram::BeamBeamOff(uintptr_t ptrBeam, int32_t nSource) {
    return WithProgram(m_prog.get(), false,
                       [&](CProgram& p) { return p.BeamBeamOff(ptrBeam, nSource); });
}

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
    // The braces in int32_t{...} reject a narrowing conversion at compile time, so a wider type in
    // CProgram would show up here and not be cut silently.
    return WithProgram(m_prog.get(), int32_t{0},
                       [&](CProgram& p) { return int32_t{p.GetBeamVolume(nUnit, nBeam)}; });
}

void MProgram::StopPerformance() {
    WithProgram(m_prog.get(), [](CProgram& p) { p.StopPerformance(); });
}

std::u16string MProgram::GetCurrentSectionName() {
    // The same text serves as the fallback and as the answer when no section is running, so the
    // host cannot tell these two cases apart by the name.
    return WithProgram(m_prog.get(), std::u16string(u"Free Running"), [](CProgram& p) {
        const CSection* s = p.GetRunningSection(MusicNow(p));
        return s ? Host(s->GetName()) : std::u16string(u"Free Running");
    });
}

std::u16string MProgram::GetCurrentSectionTime() {
    return WithProgram(m_prog.get(), std::u16string(),
                       [](CProgram& p) { return SinceStart(p, &CProgram::GetSectionStart); });
}

std::u16string MProgram::GetCurrentTimeTotal() {
    return WithProgram(m_prog.get(), std::u16string(),
                       [](CProgram& p) { return SinceStart(p, &CProgram::GetSongStart); });
}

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

float MProgram::GetTempo() {
    // Tempo queries give 0 without a program, so a host that divides by the result has to check it
    // first.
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

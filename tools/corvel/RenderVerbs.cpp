// The host calls a render script can make, one verb each.
#include <cmath>
#include <limits>

#include "include/QV_BackEnd.h"
#include "tools/corvel/RenderScript.h"

namespace corvel_tool {
namespace {

// Arguments are parsed as 64-bit numbers but held to the 32-bit range, so the casts to int32_t
// further down lose nothing: 2147483648 is refused rather than wrapped to a negative number.
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Wants exactly n words, and `out` needs room for n values. When a later word is bad, the values
// before it have already been written. A number outside the 32-bit range gets the same message as
// a word that is no number.
bool Ints(const std::vector<std::string>& args, std::size_t n, std::int64_t* out,
          std::string* error) {
    if (args.size() != n) {
        *error = "wants " + std::to_string(n) + " whole number(s)";
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!ParseInt(args[i], kIntMin, kIntMax, &out[i])) {
            *error = "'" + args[i] + "' is not a whole number";
            return false;
        }
    }
    return true;
}

// The count is tested first so that args[0] exists. Whatever strtod reads to its end is accepted,
// such as "1e3" or "nan".
bool OneFloat(const std::vector<std::string>& args, double* out, std::string* error) {
    if (args.size() != 1 || !ParseFloat(args[0], out)) {
        *error = "wants one number";
        return false;
    }
    return true;
}

// The checks run the same parser as the run functions and throw the values away, so a bad argument
// stops the script at reading instead of in the middle of a render.
bool CheckThreeInts(const std::vector<std::string>& a, std::string* e) {
    std::int64_t v[3];
    return Ints(a, 3, v, e);
}
bool CheckOneInt(const std::vector<std::string>& a, std::string* e) {
    std::int64_t v[1];
    return Ints(a, 1, v, e);
}
bool CheckOneFloat(const std::vector<std::string>& a, std::string* e) {
    double v;
    return OneFloat(a, &v, e);
}
// Compares the text itself, so "01" and "true" are refused although they could be read as a flag.
bool CheckFlag(const std::vector<std::string>& a, std::string* e) {
    if (a.size() == 1 && (a[0] == "0" || a[0] == "1")) return true;
    *e = "wants 0 or 1";
    return false;
}
bool CheckNothing(const std::vector<std::string>& a, std::string* e) {
    if (a.empty()) return true;
    *e = "takes no arguments";
    return false;
}

// The program exists once the script runs; a verb before that is refused.
QV_BackEnd::MProgram* Prog(RenderContext& ctx, std::string* error) {
    // Writes the error just for a null program; the callers test the returned pointer and leave
    // before using it.
    if (!ctx.program) *error = "no program is loaded";
    return ctx.program;
}

// A script event holds its arguments as text, so they are parsed again here. They go to BeamOn in
// the order of the script line: source, unit, beam.
bool RunOn(RenderContext& ctx, const std::vector<std::string>& a, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    std::int64_t v[3];
    if (!Ints(a, 3, v, error)) return false;
    p.BeamOn(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]));
    return true;
}

bool RunOff(RenderContext& ctx, const std::vector<std::string>& a, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    std::int64_t v[3];
    // A failed parse returns before the call, so the program is not touched with half-read values.
    if (!Ints(a, 3, v, error)) return false;
    p.BeamOff(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]));
    return true;
}

// The order differs from on and off: here the first two numbers are the unit and the beam, and the
// third is the volume.
bool RunBeamVolume(RenderContext& ctx, const std::vector<std::string>& a, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    std::int64_t v[3];
    if (!Ints(a, 3, v, error)) return false;
    p.SetBeamVolume(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                    static_cast<int32_t>(v[2]));
    return true;
}

// The setter is a template argument, so each one yields a plain function whose address fits
// RenderVerbFn. A lambda that captured the setter would not convert to that pointer type.
template <void (QV_BackEnd::MProgram::*Set)(float)>
bool RunFloat(RenderContext& ctx, const std::vector<std::string>& a, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    double v = 0;
    // Parsed as a double and then narrowed to the setter's float. No range is applied: "tempo 5"
    // hands 5 to the setter even though the usage text gives -1 .. 1.
    if (!OneFloat(a, &v, error)) return false;
    (p.*Set)(static_cast<float>(v));
    return true;
}

// Works like RunFloat for setters that take an int32_t; Ints has already held the value to that
// range.
template <void (QV_BackEnd::MProgram::*Set)(int32_t)>
bool RunInt(RenderContext& ctx, const std::vector<std::string>& a, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    std::int64_t v[1];
    if (!Ints(a, 1, v, error)) return false;
    (p.*Set)(static_cast<int32_t>(v[0]));
    return true;
}

// Does no checking of its own, as CheckFlag has limited the word to "0" or "1" by then. Anything
// but "1", or no word at all, counts as false.
template <void (QV_BackEnd::MProgram::*Set)(bool)>
bool RunFlag(RenderContext& ctx, const std::vector<std::string>& a, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    (p.*Set)(!a.empty() && a[0] == "1");
    return true;
}

// Reads its flag as RunFlag does, but calls the member directly; RunFlag accepts just members of
// the exact form void (bool).
bool RunPause(RenderContext& ctx, const std::vector<std::string>& a, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    p.PauseSong(!a.empty() && a[0] == "1");
    return true;
}

bool RunContinue(RenderContext& ctx, const std::vector<std::string>& a, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    std::int64_t v[1];
    if (!Ints(a, 1, v, error)) return false;
    p.ContinueSong(static_cast<int32_t>(v[0]));
    return true;
}

// The arguments are left unnamed and ignored, because CheckNothing has refused any when the script
// was read.
template <void (QV_BackEnd::MProgram::*Call)()>
bool RunPlain(RenderContext& ctx, const std::vector<std::string>&, std::string* error) {
    QV_BackEnd::MProgram* pp = Prog(ctx, error);
    if (!pp) return false;
    QV_BackEnd::MProgram& p = *pp;
    (p.*Call)();
    return true;
}

using M = QV_BackEnd::MProgram;
// Constructing each row registers its verb during static initialization; the array is there to
// hold the registrars and is not read again. A row's check has to match what its run function
// parses, or bad arguments would get past reading and fail once the render is under way. The
// spaces inside the usage strings line up the descriptions in the printed help.
const RenderVerbRegistrar kVerbs[] = {
    {"on", "on SOURCE UNIT BEAM       breaks a trigger", CheckThreeInts, RunOn},
    {"off", "off SOURCE UNIT BEAM      releases a trigger", CheckThreeInts, RunOff},
    {"tempo", "tempo X                   the tempo control, -1 .. 1", CheckOneFloat,
     RunFloat<&M::SetMasterTempo>},
    {"bpm", "bpm X                     steers the control to a tempo", CheckOneFloat,
     RunFloat<&M::SetTempoBPM>},
    {"nominal", "nominal X                 the nominal tempo", CheckOneFloat,
     RunFloat<&M::SetNominalTempoBPM>},
    {"play-tempo", "play-tempo X              plays a base tempo", CheckOneFloat,
     RunFloat<&M::PlayTempo>},
    {"volume", "volume V                  the program volume", CheckOneInt, RunInt<&M::SetVolume>},
    {"master", "master V                  the master volume", CheckOneInt,
     RunInt<&M::SetMasterVolume>},
    {"beam-volume", "beam-volume UNIT BEAM V   a trigger's volume", CheckThreeInts, RunBeamVolume},
    {"pause", "pause 0|1                 pauses the song (1: and stops it)", CheckFlag, RunPause},
    {"continue", "continue N                continues the song at section N", CheckOneInt,
     RunContinue},
    {"stop-song", "stop-song                 stops the song", CheckNothing, RunPlain<&M::StopSong>},
    {"stop-all", "stop-all                  stops the whole performance", CheckNothing,
     RunPlain<&M::StopPerformance>},
    {"swap", "swap 0|1                  swaps the units", CheckFlag, RunFlag<&M::SetSwappedBeams>},
    {"enable-swap", "enable-swap 0|1           permits swapping", CheckFlag,
     RunFlag<&M::EnableSwapping>},
};

}  // namespace
}  // namespace corvel_tool

#include "tools/corvel/ProgramFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "document/Program.h"
#include "platform/music/sound/SynthPort.h"

namespace corvel_tool {

ProgramPath ResolveProgramPath(const char* path) {
    // Media paths are relative to the program's directory, so the program needs its full path.
    std::error_code ec;
    ProgramPath p{std::filesystem::absolute(path, ec).string(), {}};
    if (ec) p.full = path;
    const char* slash = std::strrchr(path, '/');
    p.name = slash ? slash + 1 : path;
    return p;
}

namespace {

void StartQuietAudio(CProgram& program, const char* command) {
    // Nothing is played: render into nothing, with no instruments to load.
    music::SoundOutputConfig output;
    output.kind = music::SoundOutputConfig::Kind::Null;
    output.soundFont = "none";
    music::SetSoundOutput(output);
    if (!program.InitAudio(10, 3) && command)
        std::fprintf(stderr, "corvel %s: no audio system; media are not loaded\n", command);
}

bool LoadWithReport(CProgram& program, const char* path, CProgram::LoadReport* report) {
    ProgramPath p = ResolveProgramPath(path);
    return program.Load(p.full.c_str(), p.name.c_str(), report);
}

}  // namespace

bool LoadProgramReporting(CProgram& program, const char* path, CProgram::LoadReport* report) {
    StartQuietAudio(program, nullptr);
    return LoadWithReport(program, path, report);
}

bool LoadProgramQuietly(CProgram& program, const char* path, const char* command) {
    StartQuietAudio(program, command);
    CProgram::LoadReport report;
    if (!LoadWithReport(program, path, &report)) {
        std::fprintf(stderr, "corvel %s: %s holds no program: %s\n", command, path,
                     report.error.c_str());
        return false;
    }
    for (const std::string& m : report.missingMedia)
        std::fprintf(stderr, "corvel %s: %s: media not loaded: %s\n", command, path, m.c_str());
    return true;
}

std::string ProgramLoadError(const char* path) {
    // Without an audio system no media are looked for: only the document is read.
    CProgram program;
    CProgram::LoadReport report;
    LoadWithReport(program, path, &report);
    return report.error;
}

}  // namespace corvel_tool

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

bool LoadProgramQuietly(CProgram& program, const char* path, const char* command) {
    // Nothing is played: render into nothing, with no instruments to load.
    music::SoundOutputConfig output;
    output.kind = music::SoundOutputConfig::Kind::Null;
    output.soundFont = "none";
    music::SetSoundOutput(output);
    if (!program.InitAudio(10, 3))
        std::fprintf(stderr, "corvel %s: no audio system; media are not loaded\n", command);
    return LoadProgramSaying(program, path, command);
}

bool LoadProgramSaying(CProgram& program, const char* path, const char* command) {
    ProgramPath p = ResolveProgramPath(path);
    CProgram::LoadReport report;
    if (!program.Load(p.full.c_str(), p.name.c_str(), &report)) {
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
    ProgramPath p = ResolveProgramPath(path);
    CProgram::LoadReport report;
    program.Load(p.full.c_str(), p.name.c_str(), &report);
    return report.error;
}

}  // namespace corvel_tool

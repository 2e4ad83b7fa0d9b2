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
    ProgramPath p = ResolveProgramPath(path);
    if (!program.Load(p.full.c_str(), p.name.c_str())) {
        std::fprintf(stderr, "corvel %s: %s holds no program\n", command, path);
        return false;
    }
    return true;
}

}  // namespace corvel_tool

#include "tests/fuzz/FuzzSession.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "document/Program.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/MessageBox.h"
#include "platform/os/NoDestructor.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/TempDir.h"

namespace fuzz {
namespace {

fixtures::TempDir& Scratch() {
    static fixtures::TempDir dir;
    return dir;
}

}  // namespace

const std::string& ScratchDir() {
    return Scratch().path();
}

std::string WriteScratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = Scratch() / name;
    fixtures::WriteTextFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    return path;
}

void UseScratchMedia() {
    static const bool once = [] {
        // A program's message boxes are answered at once: nobody is there to click.
        os::SetMessageBoxHandler([](const os::MessageBoxRequest&) { return IDOK; });
        if (!os::UseSimulatedClock(0)) return false;
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Null;
        music::SetSoundOutput(output);
        // The demo's media and a collection, for program text that names them.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(CORVEL_DEMO_DIR, ec))
            std::filesystem::copy_file(e.path(), Scratch() / e.path().filename().string(),
                                       std::filesystem::copy_options::skip_existing, ec);
        std::vector<fixtures::DlsInstrument> three(3);
        for (std::uint32_t i = 0; i < 3; ++i) three[i].program = i;
        return fixtures::WriteDls(Scratch() / "Fixture.dls", three);
    }();
    if (!once) std::abort();
}

CProgram& AudioProgram() {
    static CProgram* program = [] {
        UseScratchMedia();
        // Lives for the process, never destroyed: the engine's own process-wide
        // tables go at exit before a static program would.
        static os::NoDestructor<CProgram> p;
        if (!p->InitAudio(10, 3)) std::abort();
        return &*p;
    }();
    return *program;
}

void Advance(std::uint32_t ms) {
    os::Advance(ms);
}

}  // namespace fuzz

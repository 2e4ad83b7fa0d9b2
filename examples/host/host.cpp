// A minimal host: plays a program for a few seconds through the installed
// library, breaking one trigger of its own. Build: make (pkg-config finds the
// library); run: ./host /usr/local/share/corvel/demo/Demo.xml
#include <QV_BackEnd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr int32_t kSourceHost =
    2;  // this host's own bit, beside the units' and the automatic start's

std::u16string Utf16(const std::string& s) {
    return {s.begin(), s.end()};
}  // ASCII paths
std::string Narrow(const std::u16string& s) {
    return {s.begin(), s.end()};
}

void Wait(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host PROGRAM.xml\n");
        return 2;
    }
    // The library's messages, and those of the sound libraries below it, come here.
    QV_BackEnd::SetDiagnosticSink([](std::string_view text) {
        std::printf("[corvel] %.*s", static_cast<int>(text.size()), text.data());
    });
    const std::string path = argv[1];
    QV_BackEnd::MGlobal global;
    global.Activate(true);
    QV_BackEnd::MProgram program;
    program.InitAudio(40, 10);
    if (!program.Load(Utf16(path), Utf16(path.substr(path.rfind('/') + 1)))) {
        std::fprintf(stderr, "host: %s holds no program\n", path.c_str());
        return 1;
    }
    if (!program.Install()) return 1;
    program.Activate(false);  // presses the shared trigger: the song starts
    global.SetActiveProgram(&program, 1);

    Wait(1500);
    program.BeamOn(kSourceHost, 0, 0);  // unit 0's first trigger, as an on-screen beam
    Wait(1500);
    std::printf("%s: section %s at %s, unit 0 beam 0 %s\n", Narrow(program.GetName()).c_str(),
                Narrow(program.GetCurrentSectionName()).c_str(),
                Narrow(program.GetCurrentTimeTotal()).c_str(),
                program.IsBeamPlaying(0, 0) ? "playing" : "silent");
    program.BeamOff(kSourceHost, 0, 0);

    global.Activate(false);
    global.SetActiveProgram(nullptr, 0);
    program.Deactivate(false);
    program.Uninstall();
    program.Dispose();
    global.Close();
    return 0;
}

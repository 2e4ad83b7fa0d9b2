// corvel midi FILE [--trace] [--out OUT.wav] [--soundfont F] [--seconds N]:
// plays a MIDI (or wave) file as the primary segment through the whole engine
// on the simulated clock, faster than real time. --trace prints one line per
// message leaving the tool graphs ("rt_ms mt type pchannel fields...", times
// from the engine's start); --out renders into a 16-bit stereo wave file from
// the music's time 0; --seconds counts from there too.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicSetup.h"
#include "platform/music/core/MessageLog.h"
#include "platform/music/sound/AudioSink.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/Text.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/SoundFontCheck.h"

namespace {

// The columns of --trace, printed first.
constexpr const char* kTraceHeader =
    "# ms music-time type pchannel fields (times from the engine's start; music time in clocks,\n"
    "# 768 a quarter note). fields: note value velocity duration | midi status byte1 byte2 |\n"
    "# patch instrument msb lsb | curve type cc end-value | wave volume pitch duration-ms |\n"
    "# tempo bpm | other: the message type number\n";

// Prints each message as it leaves, so a long file streams its trace.
class CTracePrinter final : public music::IMessageObserver {
public:
    // The log serves as a formatter here: it takes one message, its lines are printed, and it is
    // emptied. Without the Clear, earlier lines would be printed again with each message and the
    // log would grow with the file.
    void OnMessageOut(const DMUS_PMSG& msg, REFERENCE_TIME rtStart) override {
        m_log.OnMessageOut(msg, rtStart);
        for (const auto& line : m_log.TraceLines()) std::printf("%s\n", line.c_str());
        m_log.Clear();
    }

private:
    music::CMessageLog m_log;
};

// Checks the arguments, sets up clock and output, plays the file and reports. A bad --seconds
// value returns 2, failures in setup, loading or starting the play return 1, and a finished play
// returns 0.
int RunMidi(int argc, char** argv) {
    std::string input, output, soundFont;
    double seconds = -1;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value matches only when another argument follows. A trailing
        // --out therefore falls through to the last branch and is reported as unknown, as is a
        // second file name.
        if (a == "--trace") {
            trace = true;
        } else if (a == "--out" && i + 1 < argc) {
            output = argv[++i];
        } else if (a == "--soundfont" && i + 1 < argc) {
            soundFont = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            // A nonzero *end rejects trailing text such as "10s". Writing the test as !(seconds >
            // 0) also turns away NaN, which a plain seconds <= 0 would let through. The upper
            // limit is one day, 86400 seconds.
            if (*end || !(seconds > 0) || seconds > 24 * 3600) {
                std::fprintf(stderr, "corvel midi: --seconds wants a positive number of seconds\n");
                return 2;
            }
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            input = a;
        } else {
            return corvel_tool::UnknownArgument("midi", a);
        }
    }
    if (input.empty()) return corvel_tool::UsageError("midi", "wants a MIDI or wave file");
    // With neither option the file would be played with nothing to show for it.
    if (output.empty() && !trace) return corvel_tool::UsageError("midi", "wants --out or --trace");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(input, ec)) {
        std::fprintf(
            stderr, "corvel midi: cannot read %s: %s\n", input.c_str(),
            std::filesystem::is_directory(input, ec) ? "a folder, not a file" : "no such file");
        return 1;
    }
    // The simulated clock first: the font store reads a font for it (not locked in memory).
    if (!os::UseSimulatedClock(0)) {
        std::fprintf(stderr, "corvel midi: the clock is busy\n");
        return 1;
    }
    // The font is checked before the output is configured, so a bad one ends the command early. In
    // a run with --trace alone it is checked but not used.
    if (!soundFont.empty() && !corvel_tool::CheckSoundFont(soundFont, "midi")) return 1;
    music::SoundOutputConfig cfg;
    if (!output.empty()) {
        cfg.kind = music::SoundOutputConfig::Kind::File;
        cfg.path = output;
        cfg.soundFont = soundFont;
    } else {
        // Only the trace: nothing to render, no instruments to load.
        cfg.kind = music::SoundOutputConfig::Kind::Null;
        cfg.soundFont = "none";
    }
    // The output has to be chosen before InitStereoAudio sets up the performance that will use it.
    music::SetSoundOutput(cfg);

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int rc = 1;
    {
        // The inner block lets the ComPtr members release their interfaces before CoUninitialize
        // is reached below.
        ComPtr<IDirectMusicPerformance8> perf;
        ComPtr<IDirectMusicLoader8> loader;
        if (FAILED(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                                    IID_IDirectMusicPerformance8,
                                    perf.ReleaseAndGetVoidAddress())) ||
            FAILED(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC,
                                    IID_IDirectMusicLoader8, loader.ReleaseAndGetVoidAddress()))) {
            std::fprintf(stderr, "corvel midi: the music engine is not available\n");
            return 1;
        }
        HRESULT hr = music::InitStereoAudio(perf.Get(), 128);
        ComPtr<IDirectMusicAudioPath> path;
        ComPtr<IDirectMusicPort> port;
        // Each step runs only if the one before succeeded, so hr still holds the first failure
        // when it is tested below.
        if (SUCCEEDED(hr)) hr = perf->GetDefaultAudioPath(path.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr))
            hr = path->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0,
                                       IID_IDirectMusicPort, port.ReleaseAndGetVoidAddress());
        music::CSynthPort* synth = music::CSynthPort::FromUnknown(port.Get());
        // A missing sink matters only with --out, where the frames and the peak level are read
        // from it.
        if (FAILED(hr) || !synth || (!output.empty() && !synth->Sink())) {
            std::fprintf(stderr, "corvel midi: cannot open %s for writing (0x%08X)\n",
                         output.c_str(), static_cast<unsigned>(hr));
            if (perf) perf->CloseDown();
            return 1;
        }
        ComPtr<IDirectMusicSegment8> segment;
        // The loader takes UTF-16 names and looks up relative ones in its search directory, so the
        // path is made absolute against the current folder first.
        const std::u16string file = os::Utf8ToUtf16(std::filesystem::absolute(input).string());
        hr = loader->LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8,
                                        file.c_str(), segment.ReleaseAndGetVoidAddress());
        if (FAILED(hr)) {
            std::fprintf(stderr, "corvel midi: %s is not a MIDI or wave file%s\n", input.c_str(),
                         hr == DMUS_E_LOADER_FORMATNOTSUPPORTED
                             ? " (neither a standard MIDI file nor a sound file)"
                             : ": it could not be read");
            perf->CloseDown();
            return 1;
        }
        // Declared outside the if so that it outlives its registration as observer, which lasts
        // until the play is over.
        CTracePrinter printer;
        if (trace) {
            std::fputs(kTraceHeader, stdout);
            // Registered before the segment is started, so that its first messages are traced too.
            music::SetMessageObserver(perf.Get(), &printer);
        }
        // Gives the synthesizer the segment's instruments before the first note needs them; the
        // Unload after the play is its counterpart.
        segment->Download(perf.Get());
        ComPtr<IDirectMusicSegmentState> state;
        hr = perf->PlaySegmentEx(segment.Get(), nullptr, nullptr, 0, 0,
                                 state.ReleaseAndGetAddressOf(), nullptr, nullptr);
        if (FAILED(hr)) {
            std::fprintf(stderr, "corvel midi: cannot play %s (0x%08X)\n", input.c_str(),
                         static_cast<unsigned>(hr));
            perf->CloseDown();
            return 1;
        }
        MUSIC_TIME start = 0, length = 0;
        state->GetStartTime(&start);
        segment->GetLength(&length);
        REFERENCE_TIME rtStart = 0, rtEnd = 0;
        // Start and length are in music time, which depends on the tempo, while the clock below
        // runs in reference time. At a steady 120 BPM, 3072 clocks are four quarter notes, or two
        // seconds. Start and end are converted separately so that tempo changes between them
        // count.
        perf->MusicToReferenceTime(start, &rtStart);
        perf->MusicToReferenceTime(start + length, &rtEnd);
        // The file begins with the music's time 0, as other players' renders do, not
        // with the engine's lead before it: from the block that time 0 sounds on.
        if (auto* sink = dynamic_cast<music::CClockSink*>(synth->Sink())) {
            const music::Frames first = synth->Engine()->TimeToFrame(rtStart);
            const music::Frames block = music::kBlockFrames;
            // Integer arithmetic rounds to the nearest block boundary. With a block of 100 frames,
            // a first frame of 1234 gives 1200 and 1260 gives 1300.
            sink->DropBefore((first + block / 2) / block * block);
        }
        os::ClockTicks end;
        // The end is an absolute time on the simulated clock. If the music starts at 1 s,
        // --seconds 5 runs to 6 s, while a 30-second file without the option runs to 33 s. A given
        // --seconds replaces the file's length, so it can cut the music short or run on past its
        // end.
        if (seconds > 0)
            end = rtStart + static_cast<os::ClockTicks>(seconds * os::kTicksPerSecond);
        else
            end = rtEnd + 2 * os::kTicksPerSecond;  // let the last notes ring out
        // The clock moves in steps of at most 100 ms, and std::min shortens the last one so that
        // it stops exactly at the end: 250 ms are covered as 100, 100 and 50.
        const os::ClockTicks step = os::MsToTicks(100);
        while (os::ClockNow() < end) os::AdvanceTo(std::min(end, os::ClockNow() + step));
        // The stream covers [0, end): the sink has written ahead by its latency.
        music::SetMessageObserver(perf.Get(), nullptr);
        // Both figures are read while the performance is still open, since CloseDown follows.
        // Without --out they stay zero and are not printed.
        const music::Frames frames = output.empty() ? 0 : synth->Sink()->FramesWritten();
        const float peak = output.empty() ? 0.0f : synth->Sink()->Peak();
        segment->Unload(perf.Get());
        perf->CloseDown();
        if (!output.empty()) {
            // With a trace on stdout the summary goes to stderr.
            std::FILE* summary = trace ? stderr : stdout;
            // The level is 20 times the base-10 logarithm of the peak, so 0.5 prints as -6.0 dBFS.
            // A peak of 0 has no finite logarithm and gets its own line.
            std::fprintf(summary, "frames written: %lld\n", static_cast<long long>(frames));
            if (peak > 0)
                std::fprintf(summary, "peak level: %.4f (%.1f dBFS)\n", peak,
                             20.0 * std::log10(peak));
            else
                std::fprintf(summary, "peak level: 0 (silence)\n");
        }
        std::fflush(stdout);
        rc = 0;
    }
    CoUninitialize();
    music::SetSoundOutput({});
    return rc;
}

// Constructing this object hands over the command's name, its help texts and RunMidi; nothing else
// in this file refers to RunMidi. The option list is plain text, so an option added to the parsing
// must be described here as well.
corvel_tool::CommandRegistrar reg(
    "midi",
    {"midi FILE [--trace] [--out OUT.wav] [--soundfont F] [--seconds N]",
     "render or trace a MIDI or wave file through the engine",
     "Plays FILE as the primary segment through the whole engine on the simulated clock,\n"
     "faster than real time.\n"
     "options:\n"
     "  --out OUT.wav   render into a 16-bit stereo wave file; prints frames and peak level\n"
     "  --trace         print every message leaving the tool graphs, one a line, after a\n"
     "                  header naming the columns\n"
     "  --soundfont F   an SF2, SF3 or DLS collection (default: the system GM sound font)\n"
     "  --seconds N     seconds to play (default: the file's length plus two seconds)\n",
     "midi song.mid --out song.wav --soundfont /usr/share/sounds/sf2/TimGM6mb.sf2"},
    &RunMidi);

}  // namespace

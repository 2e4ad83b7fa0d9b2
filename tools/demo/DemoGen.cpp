// Writes the demo program's media: MIDI segments through our MIDI writer and
// wave segments through the wave writer, into the folder given on the command
// line. The program file, its audio path configuration and its performance
// script are text and live beside this generator in examples/demo.
//
// The song is in A minor at 112 BPM, 4/4: Intro (2 bars), Verse (4 bars),
// Chorus (4 bars). Every section-long segment is exactly its section's
// length so that synchronised beams line up with the song.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/WaveWriter.h"

namespace {

constexpr std::uint32_t kBeat = 768;
constexpr std::uint32_t kBar = 4 * kBeat;
constexpr double kBpm = 112.0;

// GM drum keys and channels of the demo's parts.
enum Drum { kKick = 36, kSnare = 38, kClosedHat = 42, kOpenHat = 46, kCrash = 49 };
constexpr int kDrumChannel = 9;
constexpr int kBassChannel = 1;
constexpr int kPadChannel = 2;
constexpr int kArpChannel = 3;
constexpr int kRiffChannel = 4;
constexpr int kLeadChannel = 0;

struct Chord {
    int root;  // MIDI key of the bass note
    int notes[3];
};
// Am, F, C, G around middle C.
constexpr Chord kAm{45, {57, 60, 64}};
constexpr Chord kF{41, {53, 57, 60}};
constexpr Chord kC{48, {55, 60, 64}};
constexpr Chord kG{43, {55, 59, 62}};

bool Write(const music::MidiFileWriter& w, const std::string& path) {
    if (FAILED(w.WriteFile(path))) {
        std::fprintf(stderr, "corvel-demogen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A segment as long as `bars`, with tempo and signature at its start.
music::MidiFileWriter Segment(std::uint32_t bars, bool withTempo) {
    music::MidiFileWriter w(0);
    if (withTempo) w.Tempo(0, 0, kBpm);
    w.TimeSignature(0, 0, 4, 4);
    w.EndOfTrack(0, bars * kBar);
    return w;
}

// Kick on 1 and 3, snare on 2 and 4, eighth hats; `busy` adds off-beat kicks
// and an open hat before each bar line.
void Drums(music::MidiFileWriter& w, std::uint32_t bars, bool busy, bool crashFirst) {
    for (std::uint32_t bar = 0; bar < bars; ++bar) {
        const std::uint32_t t = bar * kBar;
        if (crashFirst && bar == 0) w.Note(0, t, kBeat, kDrumChannel, kCrash, 110);
        for (int beat = 0; beat < 4; ++beat) {
            const std::uint32_t b = t + beat * kBeat;
            w.Note(0, b, kBeat / 4, kDrumChannel, beat % 2 ? kSnare : kKick, beat % 2 ? 100 : 115);
            const bool openLast = busy && beat == 3;
            w.Note(0, b, kBeat / 4, kDrumChannel, kClosedHat, 70);
            w.Note(0, b + kBeat / 2, kBeat / 4, kDrumChannel, openLast ? kOpenHat : kClosedHat,
                   openLast ? 80 : 55);
        }
        if (busy) w.Note(0, t + 2 * kBeat + kBeat / 2, kBeat / 4, kDrumChannel, kKick, 90);
    }
}

// Root on each beat, the fifth on the off-beat of beat 4.
void Bass(music::MidiFileWriter& w, const std::vector<Chord>& bars) {
    for (std::uint32_t bar = 0; bar < bars.size(); ++bar) {
        const std::uint32_t t = bar * kBar;
        const int root = bars[bar].root;
        for (int beat = 0; beat < 4; ++beat)
            w.Note(0, t + beat * kBeat, kBeat * 3 / 4, kBassChannel, root, beat == 0 ? 105 : 85);
        w.Note(0, t + 3 * kBeat + kBeat / 2, kBeat / 2, kBassChannel, root + 7, 80);
    }
}

bool WriteGroove(const std::string& dir, const char* name, const std::vector<Chord>& bars,
                 bool busy, bool crash) {
    auto w = Segment(static_cast<std::uint32_t>(bars.size()), true);
    w.ProgramChange(0, 0, kBassChannel, 33);  // fingered bass
    Drums(w, static_cast<std::uint32_t>(bars.size()), busy, crash);
    Bass(w, bars);
    return Write(w, dir + name);
}

// One held chord a bar, re-struck on every bar line.
bool WritePads(const std::string& dir, const char* name, const std::vector<Chord>& bars) {
    auto w = Segment(static_cast<std::uint32_t>(bars.size()), false);
    w.ProgramChange(0, 0, kPadChannel, 89);  // warm pad
    for (std::uint32_t bar = 0; bar < bars.size(); ++bar)
        for (int key : bars[bar].notes) w.Note(0, bar * kBar, kBar, kPadChannel, key + 12, 72);
    return Write(w, dir + name);
}

// One eighth note: the pulsed beam walks through these, one per pulse.
bool WriteArpNote(const std::string& dir, const std::string& name, int key) {
    music::MidiFileWriter w(0);
    w.ProgramChange(0, 0, kArpChannel, 11);  // vibraphone
    w.Note(0, 0, kBeat / 2, kArpChannel, key, 96);
    w.EndOfTrack(0, kBeat / 2);
    return Write(w, dir + name);
}

// A one-beat guitar figure for the looped beam.
bool WriteRiff(const std::string& dir) {
    music::MidiFileWriter w(0);
    w.ProgramChange(0, 0, kRiffChannel, 27);  // clean guitar
    const int keys[] = {69, 72, 76, 72};
    for (int i = 0; i < 4; ++i) w.Note(0, i * kBeat / 4, kBeat / 4, kRiffChannel, keys[i], 90);
    w.EndOfTrack(0, kBeat);
    return Write(w, dir + "riff.mid");
}

// Two bars of melody; the program's mix gives channel 0 its lead sound.
bool WriteLead(const std::string& dir) {
    auto w = Segment(2, false);
    struct N {
        std::uint32_t at, len;
        int key;
    };
    const N melody[] = {{0, kBeat, 76},
                        {kBeat, kBeat / 2, 74},
                        {3 * kBeat / 2, kBeat / 2, 72},
                        {2 * kBeat, 2 * kBeat, 69},
                        {kBar, kBeat, 72},
                        {kBar + kBeat, kBeat, 74},
                        {kBar + 2 * kBeat, 2 * kBeat, 76}};
    for (const N& n : melody) w.Note(0, n.at, n.len, kLeadChannel, n.key, 100);
    return Write(w, dir + "lead.mid");
}

// The ending: a crash and the tonic chord, let ring for a bar.
bool WriteEnding(const std::string& dir) {
    auto w = Segment(1, false);
    w.ProgramChange(0, 0, kBassChannel, 33);
    w.Note(0, 0, kBeat, kDrumChannel, kCrash, 120);
    w.Note(0, 0, kBeat, kDrumChannel, kKick, 120);
    w.Note(0, 0, kBar, kBassChannel, kAm.root - 12, 110);
    for (int key : kAm.notes) w.Note(0, 0, kBar, kPadChannel, key + 12, 90);
    return Write(w, dir + "ending.mid");
}

// A struck bell: a few inharmonic partials with exponential decay.
std::vector<float> Bell(std::uint32_t rate, double hz, double seconds) {
    const auto frames = static_cast<std::uint64_t>(rate * seconds);
    const double partials[][2] = {{1.0, 0.5}, {2.76, 0.25}, {5.4, 0.12}, {8.93, 0.06}};
    std::vector<float> out(frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (const auto& p : partials)
            v += p[1] * std::exp(-t * 3.0 * p[0]) * std::sin(2 * std::numbers::pi * hz * p[0] * t);
        out[i] = static_cast<float>(v * 0.3);
    }
    return out;
}

// A hand clap: three bursts of decaying noise from a fixed seed.
std::vector<float> Clap(std::uint32_t rate) {
    std::vector<float> out(rate / 4);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < out.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / (1u << 24) * 2.0 - 1.0;
        const double t = static_cast<double>(i) / rate;
        const double burst = std::fmod(t, 0.011);
        const double env = t < 0.033 ? std::exp(-burst * 400) : std::exp(-(t - 0.033) * 30);
        out[i] = static_cast<float>(noise * env * 0.3);
    }
    return out;
}

bool WriteWave(const std::string& path, const std::vector<float>& mono) {
    fixtures::WaveFormat shape;
    if (FAILED(fixtures::WriteWaveFile(path, shape, mono))) {
        std::fprintf(stderr, "corvel-demogen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvel-demogen OUTPUT_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!dir.empty() && dir.back() != '/') dir += '/';

    const std::vector<Chord> intro{kAm, kF};
    const std::vector<Chord> verse{kAm, kF, kC, kG};
    const std::vector<Chord> chorus{kF, kG, kAm, kAm};
    bool ok = WriteGroove(dir, "groove_intro.mid", intro, false, false) &&
              WriteGroove(dir, "groove_verse.mid", verse, false, true) &&
              WriteGroove(dir, "groove_chorus.mid", chorus, true, true) &&
              WritePads(dir, "pads_intro.mid", intro) && WritePads(dir, "pads_verse.mid", verse) &&
              WritePads(dir, "pads_chorus.mid", chorus) && WriteRiff(dir) && WriteLead(dir) &&
              WriteEnding(dir);
    // Arpeggio notes per section: chord tones over two octaves.
    const struct {
        const char* section;
        int keys[4];
    } arps[] = {
        {"intro", {69, 72, 76, 81}}, {"verse", {69, 72, 76, 79}}, {"chorus", {65, 69, 72, 76}}};
    for (const auto& a : arps)
        for (int i = 0; ok && i < 4; ++i)
            ok = WriteArpNote(
                dir, "arp_" + std::string(a.section) + "_" + std::to_string(i + 1) + ".mid",
                a.keys[i]);
    ok = ok && WriteWave(dir + "bell.wav", Bell(44100, 880.0, 1.5)) &&
         WriteWave(dir + "clap.wav", Clap(44100));
    return ok ? 0 : 1;
}

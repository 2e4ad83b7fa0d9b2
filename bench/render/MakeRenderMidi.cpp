// bench_render_midi OUT.mid [SECONDS]: a dense General MIDI piece (chords, bass,
// lead, drums, controller moves) for side-by-side render timing. Prints its length.
#include <cstdio>
#include <cstdlib>

#include "platform/music/files/MidiFileWriter.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_render_midi OUT.mid [SECONDS]\n");
        return 2;
    }
    // Text that is not a number becomes 0 here, and the range check then rejects it.
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    if (seconds < 1 || seconds > 3600) return 2;
    constexpr int kQ = 480;         // ticks per quarter
    const int beats = seconds * 2;  // 120 BPM
    music::MidiFileWriter w(1, kQ);
    w.Tempo(0, 0, 120);
    w.TimeSignature(0, 0, 4, 4);
    const int t = w.AddTrack();
    const int programs[] = {0, 48, 33, 80, 24, 61, 11, 19};
    // Channel 9, which General MIDI reserves for drums, gets no program change.
    for (int ch = 0; ch < 8; ++ch) w.ProgramChange(t, 0, ch, programs[ch]);
    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    for (int b = 0; b < beats; ++b) {
        const auto tick = static_cast<std::uint32_t>(b * kQ);
        // The chord changes every four beats and the cycle repeats after 16: beat 18 gives 4 % 4,
        // the first chord again.
        const int* c = chords[(b / 4) % 4];
        if (b % 4 == 0)
            for (int k = 0; k < 3; ++k) w.Note(t, tick, 4 * kQ - 20, 1, c[k], 70);  // strings
        for (int k = 0; k < 3; ++k) w.Note(t, tick, kQ - 40, 0, c[k] + 12, 80);     // piano
        w.Note(t, tick, kQ / 2, 2, c[0] - 24, 100);                                 // bass
        w.Note(t, tick + kQ / 2, kQ / 2, 2, c[0] - 12, 90);
        // The fourth sixteenth wraps to the chord's first note, while velocity climbs 60, 70, 80,
        // 90.
        for (int s = 0; s < 4; ++s)  // lead in sixteenths
            w.Note(t, tick + s * kQ / 4, kQ / 4 - 10, 3, c[s % 3] + 24, 60 + 10 * s);
        w.Note(t, tick, kQ * 2, 4, c[1], 60);  // guitar
        // The value stays within 64 to 127, inside the 7-bit controller range.
        w.Controller(t, tick, 1, 11, 64 + (b * 7) % 64);
        // 8192 is the bend's centre; over eight beats the value steps from 7168 up to 8960, then
        // starts over.
        w.PitchBend(t, tick + kQ / 3, 3, 8192 + ((b % 8) - 4) * 256);
        // Drums: kick, snare, hats.
        w.Note(t, tick, kQ / 4, 9, b % 2 ? 38 : 36, 110);
        w.Note(t, tick, kQ / 8, 9, 42, 80);
        w.Note(t, tick + kQ / 2, kQ / 8, 9, 42, 70);
    }
    w.EndOfTrack(t, static_cast<std::uint32_t>(beats * kQ));
    if (FAILED(w.WriteFile(argv[1]))) {
        std::fprintf(stderr, "bench_render_midi: cannot write %s\n", argv[1]);
        return 1;
    }
    // Reached only once the file is written, so a failed run leaves standard output empty.
    std::printf("%d\n", seconds);
    return 0;
}

// Cost of reading segment files: MIDI parsing and wave loading with rate
// conversion, per file of a typical size.
#include <benchmark/benchmark.h>

#include "platform/com/ComPtr.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/files/SegmentFile.h"
#include "platform/music/files/Streams.h"
#include "tests/fixtures/WaveWriter.h"

namespace {

// A dense song: 16 tracks, a note every eighth and a controller every
// sixteenth for `bars` bars of 4/4.
std::vector<std::uint8_t> Song(int bars) {
    // At 480 ticks per quarter an eighth is 240 ticks and a sixteenth 120, which are the steps of
    // the two loops below.
    music::MidiFileWriter w(1, 480);
    w.Tempo(0, 0, 120);
    for (int t = 1; t <= 16; ++t) {
        int track = w.AddTrack();
        // A 200-tick note ends 40 ticks before the next begins, so notes on a channel never
        // overlap. Keys stay within 40 to 79.
        for (int i = 0; i < bars * 8; ++i)
            w.Note(track, static_cast<std::uint32_t>(i * 240), 200, t - 1, 40 + (i * 7) % 40, 90);
        for (int i = 0; i < bars * 16; ++i)
            w.Controller(track, static_cast<std::uint32_t>(i * 120), t - 1, 11, i % 128);
    }
    return w.Bytes();
}

void BM_ReadMidi(benchmark::State& state) {
    // Built outside the loop so that writing the song is not timed.
    std::vector<std::uint8_t> bytes = Song(static_cast<int>(state.range(0)));
    std::size_t events = 0;
    for (auto _ : state) {
        music::SegmentFileData d;
        if (FAILED(music::ReadMidiBytes(bytes.data(), bytes.size(), &d)))
            state.SkipWithError("read");
        events = d.notes.size() + d.messages.size();
        benchmark::DoNotOptimize(d);
    }
    // Every pass parses the same bytes, so the last pass's count holds for all of them.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadMidi)->Arg(16)->Arg(256);

void BM_ReadWave(benchmark::State& state) {
    auto rate = static_cast<std::uint32_t>(state.range(0));
    // The ull suffix makes the product 64-bit; 44100 gives 441000 frames.
    std::uint64_t frames = rate * 10ull;  // ten seconds of stereo
    auto bytes = fixtures::WaveFileBytes({rate, 2, fixtures::WaveSampleFormat::Int16},
                                         fixtures::Sine(440, rate, frames, 2));
    for (auto _ : state) {
        // Reading moves a stream's position, so each pass gets a new one; its creation is part of
        // the measured time.
        ComPtr<IStream> s;
        music::CreateMemoryStream(bytes, s.ReleaseAndGetAddressOf());
        music::SegmentFileData d;
        if (FAILED(music::ReadSegmentFile(s.Get(), &d))) state.SkipWithError("read");
        benchmark::DoNotOptimize(d);
    }
    // Items are source frames, with both channels counted as one, whatever rate the loader
    // converts to.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_ReadWave)->Arg(44100)->Arg(22050)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

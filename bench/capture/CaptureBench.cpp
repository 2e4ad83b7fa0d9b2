// The capture filter's cost on the audio thread against a plain copy of the
// same bytes, and the recorder's pull of a full buffer from two filters.
// Goals: Process at least half as fast as memcpy; Record of 10000 samples
// from two filters within 20 µs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/Pcmtap.h"
#include "media/Recorder.h"
#include "platform/com/ComPtr.h"
#include "tests/fixtures/TempDir.h"

namespace {

ComPtr<IPcmtap> NewFilter() {
    ComPtr<IPcmtap> tap;
    pcmtap::CPcmtap::CreateInstance(nullptr, IID_IPcmtap, tap.ReleaseAndGetVoidAddress());
    ComPtr<IMediaObject> dmo;
    tap.As(&dmo);
    DMO_MEDIA_TYPE mt;
    dmo::InitWaveMediaType(&mt, WAVE_FORMAT_PCM, 2, 44100, 16);
    dmo->SetInputType(0, &mt, 0);
    dmo->SetOutputType(0, &mt, 0);
    MoFreeMediaType(&mt);
    dmo->AllocateStreamingResources();
    bool off = false;
    tap->SetMute(&off);
    return tap;
}

// Blocks of the engine's size and larger, 16-bit stereo.
void Args(benchmark::internal::Benchmark* b) {
    for (int frames : {64, 441, 4096}) b->Arg(frames);
}

void BM_Memcpy(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 4;
    std::vector<BYTE> in(bytes, 1), out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Apply(Args);

// In place while capturing. A fresh start empties the buffer before it fills,
// at the cost of one more lock now and then (a drain would be the host's cost).
void BM_Process(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 4;
    ComPtr<IPcmtap> tap = NewFilter();
    ComPtr<IMediaObjectInPlace> ip;
    tap.As(&ip);
    tap->StartCapture();
    std::vector<BYTE> data(bytes, 1);
    const std::size_t perBuffer = 10000 / (bytes / 2);
    std::size_t n = 0;
    for (auto _ : state) {
        ip->Process(static_cast<ULONG>(bytes), data.data(), 0, 0);
        benchmark::DoNotOptimize(data.data());
        if (++n == perBuffer) {
            tap->StartCapture();
            n = 0;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Process)->Apply(Args);

// Passing on without capturing: the cost the filter adds outside a recording.
void BM_ProcessNotCapturing(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 4;
    ComPtr<IPcmtap> tap = NewFilter();
    ComPtr<IMediaObjectInPlace> ip;
    tap.As(&ip);
    std::vector<BYTE> data(bytes, 1);
    for (auto _ : state) {
        ip->Process(static_cast<ULONG>(bytes), data.data(), 0, 0);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ProcessNotCapturing)->Apply(Args);

// Two filters each given 10000 samples, then (with `record`) one DoRecord's
// work: both read, mixed and written. The recording's own cost is the
// difference of the two.
void RecordBench(benchmark::State& state, bool record) {
    fixtures::TempDir dir;
    const std::string path = dir / "bench.wav";
    ComPtr<IPcmtap> taps[2] = {NewFilter(), NewFilter()};
    IPcmtap* filters[2] = {taps[0].Get(), taps[1].Get()};
    ComPtr<IMediaObjectInPlace> ip[2];
    taps[0].As(&ip[0]);
    taps[1].As(&ip[1]);
    media::CRecorder rec;
    rec.Create(path.c_str());
    media::CRecorder::StartCapture(filters, 2);
    std::vector<BYTE> block(20000, 3);
    int calls = 0;
    for (auto _ : state) {
        for (auto& p : ip) p->Process(20000, block.data(), 0, 0);
        if (record) {
            rec.Record(filters, 2);
            if (++calls == 2000) {  // keeps the file small
                rec.Create(path.c_str());
                calls = 0;
            }
        } else {
            media::CRecorder::StartCapture(filters, 2);
        }
    }
    rec.Finish();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000));
}
void BM_FillAndRecord(benchmark::State& state) {
    RecordBench(state, true);
}
void BM_FillOnly(benchmark::State& state) {
    RecordBench(state, false);
}
BENCHMARK(BM_FillAndRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Reading audio path configurations as they grow: two buffers of n one-channel
// ranges each, and a PChannels value after n leading spaces. Reported with the
// complexity Google Benchmark fits, which should read N or NlgN, never N^2.
#include <benchmark/benchmark.h>

#include "platform/music/files/AudioPathConfig.h"
#include "tests/fixtures/HostileFiles.h"

namespace {

void BM_ManyRanges(benchmark::State& state) {
    const std::string xml =
        fixtures::PathConfigOfManyRanges(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        music::AudioPathConfigData data;
        benchmark::DoNotOptimize(music::ParseAudioPathConfig(xml, &data));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ManyRanges)->RangeMultiplier(4)->Range(1024, 262144)->Complexity();

void BM_LeadingSpaces(benchmark::State& state) {
    const std::string xml =
        fixtures::PathConfigOfLeadingSpaces(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        music::AudioPathConfigData data;
        benchmark::DoNotOptimize(music::ParseAudioPathConfig(xml, &data));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LeadingSpaces)->RangeMultiplier(4)->Range(4096, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();

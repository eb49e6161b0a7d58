// Reading split streams: the copy out of the shared ring, with and without a
// channel map, for a few read sizes and numbers of splits of one source.
#include <benchmark/benchmark.h>

#include <vector>

#include "orvamix.h"

namespace {

constexpr uint32_t kRate = 44100;

// An endless 16-bit stereo source of silence, cheap beside the copies measured.
uint32_t SilenceProc(uint32_t, void* buffer, uint32_t length, void*)
{
    std::fill_n(static_cast<uint8_t*>(buffer), length, 0);
    return length;
}

void ReadSplits(benchmark::State& state, const int32_t* map, uint32_t splitChans)
{
    const uint32_t frames = uint32_t(state.range(0));
    const uint32_t splitCount = uint32_t(state.range(1));
    uint32_t source = ORVA_StreamCreate(kRate, 2, HOST_FLAG_DECODING, SilenceProc, nullptr);
    std::vector<uint32_t> splits;
    for (uint32_t i = 0; i < splitCount; ++i) splits.push_back(ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, map));
    std::vector<uint8_t> buffer(size_t(frames) * splitChans * 2);
    for (auto _ : state) {
        for (uint32_t split : splits) {
            uint32_t got = ORVA_ChannelGetData(split, buffer.data(), uint32_t(buffer.size()));
            benchmark::DoNotOptimize(got);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames * splitCount);
    ORVA_StreamFree(source);
}

void BM_SplitAllChannels(benchmark::State& state) { ReadSplits(state, nullptr, 2); }
void BM_SplitSwapped(benchmark::State& state)
{
    static const int32_t swap[] = {1, 0, -1};
    ReadSplits(state, swap, 2);
}
void BM_SplitMono(benchmark::State& state)
{
    static const int32_t mono[] = {0, -1};
    ReadSplits(state, mono, 1);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int frames : {1, 128, 513, 4096})
        for (int splits : {1, 3}) b->Args({frames, splits});
}

BENCHMARK(BM_SplitAllChannels)->Apply(Sizes);
BENCHMARK(BM_SplitSwapped)->Apply(Sizes);
BENCHMARK(BM_SplitMono)->Apply(Sizes);

}  // namespace

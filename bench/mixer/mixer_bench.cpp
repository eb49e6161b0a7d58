// Whole-mixer throughput: N stereo sources into a 48 kHz stereo float
// decoding mixer, read 1024 frames at a time, against the plain loop that
// sums N stereo buffers.
#include <benchmark/benchmark.h>

#include <immintrin.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "orvamix.h"

namespace {

constexpr uint32_t kMixerRate = 48000;
constexpr uint32_t kBlock = 1024;

// Every source delivers the same pre-made stretch of a sine.
const std::vector<float>& SourceData()
{
    static const std::vector<float> data = [] {
        std::vector<float> d(size_t(kBlock) * 8 * 2);
        for (size_t i = 0; i < d.size(); ++i) d[i] = float(0.25 * std::sin(double(i / 2) * 0.05));
        return d;
    }();
    return data;
}

uint32_t SourceProc(uint32_t, void* buffer, uint32_t length, void*)
{
    const std::vector<float>& data = SourceData();
    const uint32_t bytes = std::min<uint32_t>(length, uint32_t(data.size() * sizeof(float)));
    std::memcpy(buffer, data.data(), bytes);
    return bytes;
}

void EnsureDevice()
{
    static const bool ready = [] {
        ORVA_Init(0, kMixerRate, HOST_INIT_MANUAL);
        return true;
    }();
    (void)ready;
}

// Arguments: sources, source rate, filter quality (4 << quality taps when
// resampled), frames per read.
void MixerThroughput(benchmark::State& state)
{
    EnsureDevice();
    const uint32_t count = uint32_t(state.range(0));
    const uint32_t rate = uint32_t(state.range(1));
    const float quality = float(state.range(2));
    const uint32_t block = uint32_t(state.range(3));
    const uint32_t mixer = ORVA_Mixer_StreamCreate(kMixerRate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    const size_t heapBefore = mallinfo2().uordblks;
    std::vector<uint32_t> channels;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t channel = ORVA_StreamCreate(rate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, SourceProc, nullptr);
        ORVA_ChannelSetAttribute(channel, HOST_ATTR_RESAMPLE_QUALITY, quality);
        ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_NO_FADE_IN);
        channels.push_back(channel);
    }
    std::vector<float> out(size_t(block) * 2);
    ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * sizeof(float)));  // filters and steps settle
    const size_t heapAfter = mallinfo2().uordblks;
    for (auto _ : state) {
        ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * sizeof(float)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
    state.counters["source_frames/s"] =
        benchmark::Counter(double(state.iterations()) * block * count, benchmark::Counter::kIsRate);
    // Time per read and source: with one-frame reads, the fixed cost of a source.
    state.counters["s/source_read"] = benchmark::Counter(double(state.iterations()) * count,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes/source"] = double(heapAfter - heapBefore) / double(count);
    ORVA_StreamFree(mixer);
    for (uint32_t channel : channels) ORVA_StreamFree(channel);
}

// The plain loop a 1:1 mix is measured against: N stereo buffers summed.
void PlainSum(benchmark::State& state)
{
    const uint32_t count = uint32_t(state.range(0));
    const std::vector<float>& data = SourceData();
    std::vector<float> out(size_t(kBlock) * 2);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (uint32_t s = 0; s < count; ++s)
            for (size_t i = 0; i < out.size(); ++i) out[i] += data[i];
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    state.counters["source_frames/s"] =
        benchmark::Counter(double(state.iterations()) * kBlock * count, benchmark::Counter::kIsRate);
}

void Sources(benchmark::internal::Benchmark* b, int64_t rate, std::initializer_list<int64_t> qualities)
{
    for (int64_t n : {1, 8, 64, 256})
        for (int64_t q : qualities) b->Args({n, rate, q, kBlock});
}

BENCHMARK(MixerThroughput)->Apply([](auto* b) { Sources(b, kMixerRate, {1}); })->ArgNames({"sources", "rate", "quality", "frames"});
BENCHMARK(MixerThroughput)->Apply([](auto* b) { Sources(b, 44100, {1, 3, 4}); })->ArgNames({"sources", "rate", "quality", "frames"});
BENCHMARK(PlainSum)->Arg(1)->Arg(8)->Arg(64)->Arg(256)->ArgName("sources");
// The fixed cost per source: 64 sources, 1:1 and resampled, one frame per read.
BENCHMARK(MixerThroughput)
    ->Args({64, kMixerRate, 1, 1})
    ->Args({64, 44100, 4, 1})
    ->ArgNames({"sources", "rate", "quality", "frames"});

// The floor a single 1:1 source is measured against: what a read must at
// least do with its data (clear the mix, copy the source's frames in, add
// them with a gain), in AVX2 loops.
__attribute__((target("avx2,fma"))) void FloorLoops(float* __restrict out, float* __restrict scratch,
                                                    const float* __restrict in, size_t n, float g)
{
    std::memset(out, 0, n * sizeof(float));
    std::memcpy(scratch, in, n * sizeof(float));
    const __m256 gain = _mm256_set1_ps(g);
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_fmadd_ps(gain, _mm256_loadu_ps(scratch + i), _mm256_loadu_ps(out + i)));
    for (; i < n; ++i) out[i] = std::fma(g, scratch[i], out[i]);
}

void MemsetCopyAdd(benchmark::State& state)
{
    const std::vector<float>& data = SourceData();
    std::vector<float> out(size_t(kBlock) * 2), scratch(out.size());
    for (auto _ : state) {
        FloorLoops(out.data(), scratch.data(), data.data(), out.size(), 0.5f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(MemsetCopyAdd);

}  // namespace

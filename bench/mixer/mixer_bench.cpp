// Whole-mixer throughput: N stereo sources into a 48 kHz stereo float
// decoding mixer, read 1024 frames at a time, against the plain loop that
// sums N stereo buffers.
#include <benchmark/benchmark.h>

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

// Arguments: sources, source rate, filter quality (4 << quality taps when resampled).
void MixerThroughput(benchmark::State& state)
{
    EnsureDevice();
    const uint32_t count = uint32_t(state.range(0));
    const uint32_t rate = uint32_t(state.range(1));
    const float quality = float(state.range(2));
    const uint32_t mixer = ORVA_Mixer_StreamCreate(kMixerRate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    const size_t heapBefore = mallinfo2().uordblks;
    std::vector<uint32_t> channels;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t channel = ORVA_StreamCreate(rate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, SourceProc, nullptr);
        ORVA_ChannelSetAttribute(channel, HOST_ATTR_RESAMPLE_QUALITY, quality);
        ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_NO_FADE_IN);
        channels.push_back(channel);
    }
    std::vector<float> out(size_t(kBlock) * 2);
    ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * sizeof(float)));  // filters and steps settle
    const size_t heapAfter = mallinfo2().uordblks;
    for (auto _ : state) {
        ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * sizeof(float)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    state.counters["source_frames/s"] =
        benchmark::Counter(double(state.iterations()) * kBlock * count, benchmark::Counter::kIsRate);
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
        for (int64_t q : qualities) b->Args({n, rate, q});
}

BENCHMARK(MixerThroughput)->Apply([](auto* b) { Sources(b, kMixerRate, {1}); })->ArgNames({"sources", "rate", "quality"});
BENCHMARK(MixerThroughput)->Apply([](auto* b) { Sources(b, 44100, {1, 3, 4}); })->ArgNames({"sources", "rate", "quality"});
BENCHMARK(PlainSum)->Arg(1)->Arg(8)->Arg(64)->Arg(256)->ArgName("sources");

}  // namespace

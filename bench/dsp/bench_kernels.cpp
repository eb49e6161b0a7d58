// Accumulate kernels: output frames per second per core, every variant of
// this machine, per filter length and channel count, for 44100 -> 48000 Hz
// and for direct (1:1) mode; and the plain `out += g * in` loop the direct
// kernels are measured against.
#include <benchmark/benchmark.h>

#include <random>

#include "bench_source.h"

namespace {

constexpr uint32_t kFrames = 4096;  // output frames per kernel call

std::vector<float> Noise(size_t n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

void Kernel(benchmark::State& state, uint32_t variantIndex, bool resample)
{
    const KernelVariant& variant = kKernelVariants[variantIndex];
    if ((variant.cpuFeatures & DetectCpuFeatures()) != variant.cpuFeatures) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    const uint32_t taps = uint32_t(state.range(0)), chans = uint32_t(state.range(1));
    SourceRecord s(chans, taps, chans, 48000, variant, resample ? 44100 : 48000);
    const size_t inFrames = size_t(double(kFrames) * 44100 / 48000) + taps + 2;
    const std::vector<float> input = Noise(inFrames * chans);
    std::vector<float> output(size_t(kFrames) * chans, 0.0f);
    MixKernel kernel = resample ? s.source.resampleKernel : s.source.directKernel;
    for (auto _ : state) {
        kernel(&s.source, input.data(), output.data(), chans, kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    state.SetLabel(variant.name);
}

// The plain summing loop over the same data (restrict pointers, so that the
// compiler may vectorise it).
void Sum(float* __restrict out, const float* __restrict in, size_t n, float g)
{
    for (size_t i = 0; i < n; ++i) out[i] += g * in[i];
}

void PlainSum(benchmark::State& state)
{
    const uint32_t chans = uint32_t(state.range(1));
    const std::vector<float> input = Noise(size_t(kFrames) * chans);
    std::vector<float> output(input.size(), 0.0f);
    for (auto _ : state) {
        Sum(output.data(), input.data(), output.size(), 0.5f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void Register()
{
    for (uint32_t chans : {1, 2, 3, 6, 8})
        benchmark::RegisterBenchmark(("sum_loop/chans:" + std::to_string(chans)).c_str(), PlainSum)
            ->Args({0, chans});
    for (uint32_t v = 0; v < kKernelVariantCount; ++v) {
        const std::string name = kKernelVariants[v].name;
        for (uint32_t chans : {1, 2, 3, 6, 8})
            benchmark::RegisterBenchmark(("direct/" + name + "/chans:" + std::to_string(chans)).c_str(), Kernel, v, false)
                ->Args({8, chans});
        for (uint32_t chans : {1, 2, 6})
            for (uint32_t taps : {4, 8, 16, 32, 64, 128, 256})
                benchmark::RegisterBenchmark(("44100to48000/" + name + "/taps:" + std::to_string(taps) +
                                              "/chans:" + std::to_string(chans))
                                                 .c_str(),
                                             Kernel, v, true)
                    ->Args({taps, chans});
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Seeks in long files: to random frames in a decoder that has read the whole
// file once, and the first seek of a fresh decoder far into the file. Each
// seek is followed by a read of 1024 frames.
#include "decoder.h"
#include "test_files.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>

namespace {

// Length of each test file. At 44100 Hz that is 5,292,000 frames, and at the 48000 Hz used for
// Opus 5,760,000.
constexpr uint64_t kSeconds = 120;

// Writes the file for a format on the first request and returns the stored path after that. The
// references handed out stay valid because a std::map does not move its entries when others are
// added.
const std::string& LongFile(TestFormat format)
{
    static TempDir dir;
    static std::map<TestFormat, std::string> files;
    auto it = files.find(format);
    if (it != files.end()) return it->second;
    // Opus has no 44100 Hz mode, so its file is made at 48000 Hz.
    uint32_t rate = format == TestFormat::Opus ? 48000 : 44100;
    std::string path = dir.File(std::string("long") + InfoOf(format).extension);
    WriteTestFile(path, format, rate, 2, TestSignal(kSeconds * rate, 2));
    return files.emplace(format, path).first->second;
}

Decoder* Open(TestFormat format, DecoderFormat* info)
{
    int32_t error;
    return DecoderOpen(LongFile(format).c_str(), false, 0, 0, info, &error);
}

void SeekInReadFile(benchmark::State& state)
{
    TestFormat format = static_cast<TestFormat>(state.range(0));
    DecoderFormat info;
    Decoder* d = Open(format, &info);
    // Sized from info.chans, so the file must be opened first.
    std::vector<float> buf(65536 * info.chans);
    while (DecoderRead(d, buf.data(), 65536, 4) > 0) {
    }
    // The fixed seed gives each run the same sequence of seek targets, which keeps results
    // comparable. The modulo keeps a target within 0 to info.frames - 1, so a read near the end
    // may have fewer than 1024 frames left.
    std::mt19937_64 rng(1);
    for (auto _ : state) {
        DecoderSeek(d, rng() % info.frames);
        benchmark::DoNotOptimize(DecoderRead(d, buf.data(), 1024, 4));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(InfoOf(format).name);
    DecoderClose(d);
}

void FirstSeekNearTheEnd(benchmark::State& state)
{
    TestFormat format = static_cast<TestFormat>(state.range(0));
    // Allocated before the channel count is known: room for 1024 frames of up to 8 channels.
    std::vector<float> buf(1024 * 8);
    for (auto _ : state) {
        // Each iteration needs a decoder that has not sought yet, so opening and closing happen
        // with the clock stopped and only the seek and the read count.
        state.PauseTiming();
        DecoderFormat info;
        Decoder* d = Open(format, &info);
        state.ResumeTiming();
        // The target is 44100 frames before the end, for example frame 5,247,900 of 5,292,000. The
        // subtraction needs a file of at least 44100 frames.
        DecoderSeek(d, info.frames - 44100);
        benchmark::DoNotOptimize(DecoderRead(d, buf.data(), 1024, 4));
        state.PauseTiming();
        DecoderClose(d);
        state.ResumeTiming();
    }
    state.SetLabel(InfoOf(format).name);
}

void OpenFile(benchmark::State& state)
{
    TestFormat format = static_cast<TestFormat>(state.range(0));
    for (auto _ : state) {
        DecoderFormat info;
        DecoderClose(Open(format, &info));
    }
    state.SetLabel(InfoOf(format).name);
}

// Passes the format as an integer argument, which each benchmark casts back to TestFormat.
void EveryFormat(benchmark::internal::Benchmark* b)
{
    for (TestFormat f : {TestFormat::Wav16, TestFormat::Flac16, TestFormat::Vorbis, TestFormat::Opus, TestFormat::Mp3})
        b->Arg(static_cast<int>(f));
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(SeekInReadFile)->Apply(EveryFormat);
// The iteration count is fixed because the library otherwise picks it from the timed part alone,
// and a short seek would then bring a great many untimed opens with it.
BENCHMARK(FirstSeekNearTheEnd)->Apply(EveryFormat)->Iterations(3);
BENCHMARK(OpenFile)->Apply(EveryFormat)->Iterations(3);

}  // namespace

// A source record built in memory, as attach would lay it out, for driving
// the kernels and the block protocol without a host.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/resampler.h"
#include "frame/frame.h"
#include "frame/records.h"
#include "source_record.h"

inline uint32_t Bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// One source and the mixer it belongs to, with the plain kernels; matrix
// cells live in the fixture too.
struct TestSource : SourceRecord {
    std::vector<MatrixCell> cells;

    TestSource(uint32_t chans, uint32_t taps, uint32_t mixerChans = 2, uint32_t mixerRate = 48000)
        : SourceRecord(chans, taps, mixerChans, mixerRate, SelectKernelVariant(0))
    {
    }
    // A bank for the source's native rate (sourceRate) of another length.
    void SetTaps(uint32_t taps) { ASSERT_TRUE(SourceRecord::SetTaps(taps)); }
    // Switches to matrix mixing with these rows (cell inputs counted from 1).
    void SetMatrix(const std::vector<std::vector<std::pair<uint32_t, float>>>& rows)
    {
        cells.clear();
        source.matrixInputs = 0;
        for (const auto& row : rows) {
            for (auto [input, level] : row) {
                cells.push_back({input, level, 0.0f, level});
                source.matrixInputs |= 1u << (input - 1);
            }
            cells.push_back({0, 0.0f, 0.0f, 0.0f});
        }
        source.matrix = cells.data();
        UseKernels(SelectKernelVariant(0));
    }
};

// A source of float frames held in memory; delivers at most `chunk` frames
// per read and reports itself stopped once `stopAtEnd` is set and all is read.
struct MemoryReader {
    std::vector<float> data;  // interleaved frames
    uint32_t chans = 1;
    size_t next = 0;          // next frame to deliver
    uint32_t chunk = 0xFFFFFFFFu;
    bool stopAtEnd = true;
    std::vector<std::pair<size_t, uint32_t>> calls;  // (scratch float offset, frames asked), when recording
    const float* scratchBase = nullptr;

    size_t Frames() const { return data.size() / chans; }
    SourceReader Reader()
    {
        return {[](void* c, MixerSource*, float* address, uint32_t frames) -> uint32_t {
                    auto* self = static_cast<MemoryReader*>(c);
                    if (self->scratchBase) self->calls.push_back({size_t(address - self->scratchBase), frames});
                    size_t n = std::min<size_t>({frames, self->chunk, self->Frames() - self->next});
                    std::memcpy(address, self->data.data() + self->next * self->chans, n * self->chans * sizeof(float));
                    self->next += n;
                    return uint32_t(n);
                },
                [](void* c, MixerSource*) {
                    auto* self = static_cast<MemoryReader*>(c);
                    return self->stopAtEnd && self->next >= self->Frames();
                },
                this};
    }
};

// The source turn's block loop, reduced to what the resampler decides:
// blocks of at most `blockMax` frames until `frames` are produced, the
// source ends, or a read ends the loop. Returns the frames produced.
struct TurnResult {
    uint32_t produced = 0;
    bool ended = false;
};
inline TurnResult RunTurn(TestSource& t, MemoryReader& reader, std::vector<float>& out, size_t outFrame, uint32_t frames,
                          uint32_t blockMax = 65536)
{
    TurnResult r;
    std::vector<float> scratch;
    const SourceReader io = reader.Reader();
    uint32_t left = frames;
    for (uint32_t blocks = 0; left > 0 && blocks < (1u << 20); ++blocks) {
        uint32_t b = std::min({left, blockMax, PositionBlockBound(&t.source)});
        scratch.resize(std::max(scratch.size(), BlockScratchFloats(&t.source, BlockNeed(&t.source, b))));
        const size_t at = (outFrame + r.produced) * t.mixer.chans;
        if (out.size() < at + size_t(b) * t.mixer.chans) out.resize(at + size_t(b) * t.mixer.chans, 0.0f);
        const BlockPlan plan = MixBlock(&t.source, scratch.data(), b, io, out.data() + at, t.mixer.chans);
        if (plan.endLoop) break;
        const uint32_t count = plan.mix ? plan.count : 0;
        r.produced += count;
        left -= count;
        if (plan.ended) {
            r.ended = true;
            break;
        }
    }
    return r;
}

// Runs cycles of `cycle` frames until the source ends (at most maxFrames).
inline std::vector<float> PlayToEnd(TestSource& t, MemoryReader& reader, uint32_t cycle, size_t maxFrames = 1u << 22)
{
    std::vector<float> out;
    size_t produced = 0;
    // Bounded also in cycles, so that a source that never ends fails a test
    // rather than hanging it.
    for (size_t cycles = 0; produced < maxFrames && cycles < maxFrames / cycle + 1000; ++cycles) {
        const TurnResult r = RunTurn(t, reader, out, produced, cycle);
        produced += r.produced;
        if (r.ended) break;
    }
    out.resize(produced * t.mixer.chans);
    return out;
}

inline std::vector<float> Sine(size_t frames, double hz, double rate, uint32_t chans = 1, double amplitude = 0.5)
{
    std::vector<float> v(frames * chans);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < chans; ++c)
            v[i * chans + c] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate + c));
    return v;
}

// SNR in dB of channel `channel` of out: the sine of frequency hz at the
// output rate, fitted for gain and phase by least squares (so that neither
// the filter's passband gain nor a delay counts), against what is left.
// `skip` frames at each end (the filter's run-in and run-out) are left out.
inline double SineSnr(const std::vector<float>& out, uint32_t chans, double hz, double rate, size_t skip,
                      uint32_t channel = 0)
{
    const size_t frames = out.size() / chans;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = skip; i + skip < frames; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate;
        const double s = std::sin(w), c = std::cos(w), y = out[i * chans + channel];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (size_t i = skip; i + skip < frames; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate;
        const double fit = a * std::sin(w) + b * std::cos(w);
        signal += fit * fit;
        noise += (out[i * chans + channel] - fit) * (out[i * chans + channel] - fit);
    }
    return 10 * std::log10(signal / noise);
}

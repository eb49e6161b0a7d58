// The accumulate kernels for AVX2 with FMA. Lanes carry channels (the
// filter) or output frames (the direct kernels' steady gains); each lane
// does the plain kernel's operations in the plain kernel's order, so the
// results are the plain kernels' bits.
#include <immintrin.h>

#include <cstring>

#include "dsp/kernels.h"
#include "dsp/kernels_common.h"

namespace avx2 {
namespace {

// Output frames whose filters run side by side: enough independent sums to
// hide the multiply-add latency.
constexpr uint32_t kGroup = 4;
constexpr uint32_t kMaxTaps = 256;
// The widest channel the host makes: every channel of a source has its
// accumulator in a frame's row.
constexpr uint32_t kMaxChans = 64;

// Each tap's coefficient for one output frame, eight taps per vector: one
// shuffle separates coefficients from deltas, leaving each eight taps in
// the order 0 1 4 5 2 3 6 7 (kTapSlot says where tap j of eight lies); the
// four-tap filter takes one half-width step and keeps tap order. The same
// coefficients serve every channel.
constexpr uint32_t kTapSlot[8] = {0, 1, 4, 5, 2, 3, 6, 7};

void InterpolateRow(const float* row, uint32_t taps, float frac, float* coef)
{
    if (taps == 4) {
        const __m128 a = _mm_loadu_ps(row), b = _mm_loadu_ps(row + 4);
        const __m128 c = _mm_shuffle_ps(a, b, 0x88), d = _mm_shuffle_ps(a, b, 0xDD);
        _mm_store_ps(coef, _mm_fmadd_ps(_mm_mul_ps(d, _mm_set1_ps(kDeltaScale)), _mm_set1_ps(frac), c));
        return;
    }
    const __m256 scale = _mm256_set1_ps(kDeltaScale), f = _mm256_set1_ps(frac);
    for (uint32_t k = 0; k < taps; k += 8) {
        const __m256 a = _mm256_loadu_ps(row + 2 * k), b = _mm256_loadu_ps(row + 2 * k + 8);
        const __m256 c = _mm256_shuffle_ps(a, b, 0x88), d = _mm256_shuffle_ps(a, b, 0xDD);
        _mm256_store_ps(coef + k, _mm256_fmadd_ps(_mm256_mul_ps(d, scale), f, c));
    }
}

// Loads and stores of a run of channels, never touching a float outside
// it; a run narrower than its vector uses a mask made once.
struct Lanes1 {
    using V = __m128;
    explicit Lanes1(uint32_t) {}
    V Load(const float* p) const { return _mm_load_ss(p); }
    void Store(float* p, V v) const { _mm_store_ss(p, v); }
    static V Zero() { return _mm_setzero_ps(); }
    static V Madd(float c, V x, V acc) { return _mm_fmadd_ss(_mm_set_ss(c), x, acc); }
};
struct Lanes2 {
    using V = __m128;
    explicit Lanes2(uint32_t) {}
    // 64-bit moves of any alignment.
    V Load(const float* p) const { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
    void Store(float* p, V v) const { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); }
    static V Zero() { return _mm_setzero_ps(); }
    static V Madd(float c, V x, V acc) { return _mm_fmadd_ps(_mm_set1_ps(c), x, acc); }
};
// The first n (below 4) floats of v, without masked stores (slow on some
// cores).
inline void StoreFew(float* p, __m128 v, uint32_t n)
{
    if (n & 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
        v = _mm_movehl_ps(v, v);
        p += 2;
    }
    if (n & 1) _mm_store_ss(p, v);
}

struct Lanes4 {
    using V = __m128;
    explicit Lanes4(uint32_t width)
        : mask(_mm_cmpgt_epi32(_mm_set1_epi32(int(width)), _mm_setr_epi32(0, 1, 2, 3))), width(width)
    {
    }
    V Load(const float* p) const { return _mm_maskload_ps(p, mask); }
    void Store(float* p, V v) const { StoreFew(p, v, width); }
    static V Zero() { return _mm_setzero_ps(); }
    static V Madd(float c, V x, V acc) { return _mm_fmadd_ps(_mm_set1_ps(c), x, acc); }
    __m128i mask;
    uint32_t width;
};
struct Lanes8 {
    using V = __m256;
    explicit Lanes8(uint32_t width)
        : mask(_mm256_cmpgt_epi32(_mm256_set1_epi32(int(width)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))), width(width)
    {
    }
    V Load(const float* p) const { return _mm256_maskload_ps(p, mask); }
    void Store(float* p, V v) const
    {
        __m128 part = _mm256_castps256_ps128(v);
        uint32_t n = width;
        if (n >= 4) {
            _mm_storeu_ps(p, part);
            part = _mm256_extractf128_ps(v, 1);
            p += 4, n -= 4;
        }
        if (n == 4)
            _mm_storeu_ps(p, part);
        else
            StoreFew(p, part, n);
    }
    static V Zero() { return _mm256_setzero_ps(); }
    static V Madd(float c, V x, V acc) { return _mm256_fmadd_ps(_mm256_set1_ps(c), x, acc); }
    __m256i mask;
    uint32_t width;
};
// Whole vectors need no mask.
struct Lanes4Full : Lanes4 {
    explicit Lanes4Full(uint32_t) : Lanes4(4) {}
    V Load(const float* p) const { return _mm_loadu_ps(p); }
    void Store(float* p, V v) const { _mm_storeu_ps(p, v); }
};
struct Lanes8Full : Lanes8 {
    explicit Lanes8Full(uint32_t) : Lanes8(8) {}
    V Load(const float* p) const { return _mm256_loadu_ps(p); }
    void Store(float* p, V v) const { _mm256_storeu_ps(p, v); }
};

// Filters channels [first, first + width) of `frames` output frames (at
// most kGroup) into acc[f * kMaxChans + channel].
template <typename L>
void FilterRun(const float* input, uint32_t chans, uint32_t taps, const float (*coef)[kMaxTaps],
               const uint32_t* frame, uint32_t frames, uint32_t first, uint32_t width, float* acc)
{
    using V = typename L::V;
    const L lanes(width);
    const size_t span = size_t(chans);
    if (frames == kGroup) {
        // Four independent sums hide the multiply-add latency.
        V s0 = L::Zero(), s1 = L::Zero(), s2 = L::Zero(), s3 = L::Zero();
        const float *in0 = input + size_t(frame[0]) * chans + first, *in1 = input + size_t(frame[1]) * chans + first;
        const float *in2 = input + size_t(frame[2]) * chans + first, *in3 = input + size_t(frame[3]) * chans + first;
        auto tap = [&](uint32_t slot) {
            s0 = L::Madd(coef[0][slot], lanes.Load(in0), s0);
            s1 = L::Madd(coef[1][slot], lanes.Load(in1), s1);
            s2 = L::Madd(coef[2][slot], lanes.Load(in2), s2);
            s3 = L::Madd(coef[3][slot], lanes.Load(in3), s3);
            in0 += span, in1 += span, in2 += span, in3 += span;
        };
        if (taps == 4)
            for (uint32_t k = 0; k < 4; ++k) tap(k);
        else
            for (uint32_t k = 0; k < taps; k += 8)
                for (uint32_t j = 0; j < 8; ++j) tap(k + kTapSlot[j]);
        lanes.Store(acc + 0 * kMaxChans + first, s0);
        lanes.Store(acc + 1 * kMaxChans + first, s1);
        lanes.Store(acc + 2 * kMaxChans + first, s2);
        lanes.Store(acc + 3 * kMaxChans + first, s3);
        return;
    }
    for (uint32_t f = 0; f < frames; ++f) {
        V sum = L::Zero();
        const float* in = input + size_t(frame[f]) * chans + first;
        for (uint32_t k = 0; k < taps; ++k, in += span)
            sum = L::Madd(coef[f][taps == 4 ? k : (k & ~7u) + kTapSlot[k & 7]], lanes.Load(in), sum);
        lanes.Store(acc + f * kMaxChans + first, sum);
    }
}

// The filtered values of the next group of output frames of a resampled
// source: channels below `channels`, skipping runs of eight that `used`
// does not name.
struct FilterGroup {
    alignas(32) float coef[kGroup][kMaxTaps];
    alignas(32) float acc[kGroup * kMaxChans];
    uint32_t frame[kGroup];

    // Filters the next frames (up to kGroup); returns how many.
    uint32_t Run(const MixerSource* source, const float* input, uint64_t& position, uint64_t step, uint32_t frames,
                 uint32_t channels, uint32_t used)
    {
        const uint32_t chans = source->chans, taps = source->filterTaps;
        if (frames > kGroup) frames = kGroup;
        for (uint32_t f = 0; f < frames; ++f, position += step) {
            const FramePhase phase = PhaseAt(position);
            frame[f] = phase.frame;
            InterpolateRow(FilterRow(source, phase.row), taps, phase.frac, coef[f]);
        }
        if (channels == 1) {
            FilterRun<Lanes1>(input, chans, taps, coef, frame, frames, 0, 1, acc);
        } else if (channels == 2) {
            FilterRun<Lanes2>(input, chans, taps, coef, frame, frames, 0, 2, acc);
        } else if (channels == 4) {
            FilterRun<Lanes4Full>(input, chans, taps, coef, frame, frames, 0, 4, acc);
        } else if (channels < 4) {
            FilterRun<Lanes4>(input, chans, taps, coef, frame, frames, 0, channels, acc);
        } else {
            for (uint32_t first = 0; first < channels; first += 8) {
                // used marks the first 32 channels (a matrix source has no
                // more); channels beyond them are always filtered.
                if (first < 32 && ((used >> first) & 0xFFu) == 0) continue;
                const uint32_t width = channels - first < 8 ? channels - first : 8;
                if (width == 8)
                    FilterRun<Lanes8Full>(input, chans, taps, coef, frame, frames, first, 8, acc);
                else
                    FilterRun<Lanes8>(input, chans, taps, coef, frame, frames, first, width, acc);
            }
        }
        return frames;
    }
};

// Direct kernels: when no gain ramps, a gain stepped once stays put (adding
// a zero step changes it at most once, from -0 to +0), so frames after the
// first share one gain and run eight samples at a time.
bool Steady(const float* steps, uint32_t n)
{
    for (uint32_t c = 0; c < n; ++c)
        if (steps[c] != 0.0f) return false;
    return true;
}

// out[i] += pattern[i % 8] * in[i] for i below samples; the pattern repeats
// every period (a divisor of 8) samples.
void MaddFlat(const float* in, float* out, size_t samples, const float* gain, uint32_t period)
{
    float pattern[8];
    for (uint32_t i = 0; i < 8; ++i) pattern[i] = gain[i % period];
    const __m256 g = _mm256_loadu_ps(pattern);
    size_t i = 0;
    // Four vectors a turn: each sample still gets its one multiply-add.
    for (; i + 32 <= samples; i += 32)
        for (size_t v = i; v < i + 32; v += 8)
            _mm256_storeu_ps(out + v, _mm256_fmadd_ps(g, _mm256_loadu_ps(in + v), _mm256_loadu_ps(out + v)));
    for (; i + 8 <= samples; i += 8)
        _mm256_storeu_ps(out + i, _mm256_fmadd_ps(g, _mm256_loadu_ps(in + i), _mm256_loadu_ps(out + i)));
    for (; i < samples; ++i) out[i] = Fma(pattern[i % 8], in[i], out[i]);
}

// A mono source's steady frames into a pair: out[2j + c] += g[c] * in[j].
void MaddMonoPair(const float* in, float* out, uint32_t count, const float* gain)
{
    const __m256 g = _mm256_setr_ps(gain[0], gain[1], gain[0], gain[1], gain[0], gain[1], gain[0], gain[1]);
    const __m256i spread = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    uint32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256 x = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(in + j)), spread);
        _mm256_storeu_ps(out + 2 * j, _mm256_fmadd_ps(g, x, _mm256_loadu_ps(out + 2 * j)));
    }
    for (; j < count; ++j) {
        out[2 * j] = Fma(gain[0], in[j], out[2 * j]);
        out[2 * j + 1] = Fma(gain[1], in[j], out[2 * j + 1]);
    }
}

void MonoDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    const uint32_t n = source->monoToPair ? 2 : 1;
    const bool steady = Steady(source->gainSteps, n) && source->chans == 1 && stride == n;
    uint32_t j = 0;
    for (; j < count && (!steady || j == 0); ++j) MixMonoFrame(source, input[size_t(j) * source->chans], output + size_t(j) * stride);
    if (j >= count) return;
    // Steady from frame 1 on: the gains no longer change.
    if (n == 1)
        MaddFlat(input + j, output + j, count - j, source->gains, 1);
    else
        MaddMonoPair(input + j, output + 2 * size_t(j), count - j, source->gains);
}

// Steady frames of up to eight channels: a masked vector per frame.
void MaddFrames(const float* in, float* out, uint32_t count, uint32_t n, uint32_t chans, uint32_t stride,
                const float* gain)
{
    const Lanes8 lanes(n);
    const __m256 g = lanes.Load(gain);
    for (uint32_t j = 0; j < count; ++j, in += chans, out += stride)
        lanes.Store(out, _mm256_fmadd_ps(g, lanes.Load(in), lanes.Load(out)));
}

void MultiDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    const uint32_t n = WrittenChannels(source, stride), chans = source->chans;
    const bool steady = Steady(source->gainSteps, n) && n <= 8;
    uint32_t j = 0;
    for (; j < count && (!steady || j == 0); ++j, input += chans, output += stride)
        MixChannelsFrame(source, n, input, output);
    if (j == count) return;
    if (n == chans && n == stride && 8 % n == 0)
        MaddFlat(input, output, size_t(count - j) * n, source->gains, n);
    else
        MaddFrames(input, output, count - j, n, chans, stride, source->gains);
}

void MatrixDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    const uint32_t chans = source->chans;
    MixMatrixFrames(source, output, stride, count, [&](uint32_t j) { return input + size_t(j) * chans; });
}

// Calls mix(f, acc of frame f) for every output frame of a resampled block.
template <typename Mix>
void ResampleFrames(const MixerSource* source, const float* input, uint32_t count, uint32_t channels, uint32_t used,
                    Mix mix)
{
    FilterGroup group;
    uint64_t position = ExactPosition(source);
    const uint64_t step = ExactStep(source);
    for (uint32_t j = 0; j < count;) {
        const uint32_t frames = group.Run(source, input, position, step, count - j, channels, used);
        for (uint32_t f = 0; f < frames; ++f, ++j) mix(j, group.acc + f * kMaxChans);
    }
}

void MonoResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    ResampleFrames(source, input, count, 1, 1,
                   [&](uint32_t j, const float* acc) { MixMonoFrame(source, acc[0], output + size_t(j) * stride); });
}

void MultiResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    const uint32_t n = WrittenChannels(source, stride);
    ResampleFrames(source, input, count, n, 0xFFFFFFFFu, [&](uint32_t j, const float* acc) {
        MixChannelsFrame(source, n, acc, output + size_t(j) * stride);
    });
}

void MatrixResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    FilterGroup group;
    uint64_t position = ExactPosition(source);
    const uint64_t step = ExactStep(source);
    const uint32_t chans = source->chans < kMaxChans ? source->chans : kMaxChans;
    uint32_t ready = 0, next = 0;
    MixMatrixFrames(source, output, stride, count, [&](uint32_t j) {
        if (next == ready) {
            ready = group.Run(source, input, position, step, count - j, chans, source->matrixInputs);
            next = 0;
        }
        return static_cast<const float*>(group.acc + (next++) * kMaxChans);
    });
}

}  // namespace

extern const KernelSet kKernels = {
    MonoDirect, MonoResample, MultiDirect, MultiResample, MatrixDirect, MatrixResample,
};

}  // namespace avx2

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

// Each tap's coefficient for one output frame, from its lane row: per run
// of eight taps (four for the four-tap filter) one multiply-add of the
// scaled deltas with the frame's 10 bits, as the plain kernel does tap by
// tap. The same coefficients serve every channel.
void InterpolateRow(const float* lane, uint32_t taps, float frac, float* coef)
{
    if (taps == 4) {
        _mm_storeu_ps(coef, _mm_fmadd_ps(_mm_loadu_ps(lane + 4), _mm_set1_ps(frac), _mm_loadu_ps(lane)));
        return;
    }
    const __m256 f = _mm256_set1_ps(frac);
    for (uint32_t k = 0; k < taps; k += 8, lane += 16)
        _mm256_storeu_ps(coef + k, _mm256_fmadd_ps(_mm256_loadu_ps(lane + 8), f, _mm256_loadu_ps(lane)));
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
        for (uint32_t k = 0; k < taps; ++k) tap(k);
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
            sum = L::Madd(coef[f][k], lanes.Load(in), sum);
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
            InterpolateRow(LaneRow(source, phase.row), taps, phase.frac, coef[f]);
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

// out[i] += g[(i / 8) % V][i % 8] * in[i] over whole turns of V vectors;
// returns the samples done.
template <uint32_t V>
size_t MaddTurns(const float* in, float* out, size_t samples, const __m256* g)
{
    constexpr uint32_t kTurn = V == 1 ? 32 : V == 3 ? 48 : 8 * V;  // four vectors a turn at least
    size_t i = 0;
    for (; i + kTurn <= samples; i += kTurn)
#pragma GCC unroll 8
        for (uint32_t v = 0; v < kTurn / 8; ++v)
            _mm256_storeu_ps(out + i + 8 * v, _mm256_fmadd_ps(g[v % V], _mm256_loadu_ps(in + i + 8 * v),
                                                              _mm256_loadu_ps(out + i + 8 * v)));
    return i;
}

// out[i] += gain[i % period] * in[i] for i below samples (period 1 to 8):
// the gains laid out over lcm(period, 8) floats, a whole number of vectors,
// so that any width runs a vector at a time without masks.
void MaddFlat(const float* in, float* out, size_t samples, const float* gain, uint32_t period)
{
    uint32_t vectors = period;  // lcm(period, 8) / 8
    while (vectors % 2 == 0 && vectors > 1) vectors /= 2;
    float pattern[64];
    for (uint32_t i = 0; i < 8 * vectors; ++i) pattern[i] = gain[i % period];
    __m256 g[7];
    for (uint32_t v = 0; v < vectors; ++v) g[v] = _mm256_loadu_ps(pattern + 8 * v);
    size_t i;
    switch (vectors) {
    case 1: i = MaddTurns<1>(in, out, samples, g); break;
    case 3: i = MaddTurns<3>(in, out, samples, g); break;
    case 5: i = MaddTurns<5>(in, out, samples, g); break;
    default: i = MaddTurns<7>(in, out, samples, g); break;
    }
    for (uint32_t v = (i / 8) % vectors; i + 8 <= samples; i += 8, v = (v + 1) % vectors)
        _mm256_storeu_ps(out + i, _mm256_fmadd_ps(g[v], _mm256_loadu_ps(in + i), _mm256_loadu_ps(out + i)));
    for (; i < samples; ++i) out[i] = Fma(gain[i % period], in[i], out[i]);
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
    if (n == chans && n == stride)
        MaddFlat(input, output, size_t(count - j) * n, source->gains, n);
    else
        MaddFrames(input, output, count - j, n, chans, stride, source->gains);
}

void MatrixDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    const uint32_t chans = source->chans;
    MixMatrixFrames(source, output, stride, count, [&](uint32_t j) { return input + size_t(j) * chans; });
}

// Frames side by side: lanes carry eight output frames of one channel, so
// that a narrow source fills the vector. Each frame's coefficients go into
// its own row at the offset of its first input frame from lane 0's; eight
// rows turned into columns give, per input frame, every lane's coefficient
// for it, and that frame's sample is broadcast to all lanes. A lane's sum
// is cleared when it reaches its own first input frame and taken after its
// own last, so nothing around a frame's taps (whatever the rows hold there,
// an inf or a NaN in the input there) reaches it: each lane does exactly
// the plain code's multiply-adds, in tap order.
//
// A lane's sum is one chain of dependent multiply-adds, so several groups
// of eight frames run interleaved, eight input frames at a time, to keep
// enough chains in flight.
constexpr uint32_t kLanes = 8;
constexpr uint32_t kMaxSpan = 64;  // input frames between lane 0's first frame and lane 7's
constexpr uint32_t kMaxLaneChans = 2;
constexpr uint32_t kMaxGroups = 8;
constexpr uint32_t kRowBudget = kMaxGroups * kLanes * 144;  // floats of coefficient rows

struct LaneGroup {
    alignas(32) int32_t offset[kLanes];
    alignas(32) float acc[kMaxLaneChans][kLanes];  // running sums
    alignas(32) float out[kMaxLaneChans][kLanes];  // finished sums
    uint32_t first;                                // lane 0's first input frame
    uint32_t span;                                 // lane 7's offset
    float* rows;                                   // kLanes rows of `pitch` floats
};

struct LaneBatch {
    alignas(32) float rows[kRowBudget];
    LaneGroup group[kMaxGroups];
    uint32_t pitch, groups, frames;

    // Interpolates the next frames' coefficients for a filter of T taps
    // (up to groups * 8 frames; lanes past the last frame repeat it).
    template <uint32_t T>
    void Place(const float* lanes, uint32_t shift, uint64_t& position, uint64_t step, uint32_t count)
    {
        frames = count < groups * kLanes ? count : groups * kLanes;
        FramePhase phase{};
        for (uint32_t b = 0; b * kLanes < frames; ++b) {
            LaneGroup& g = group[b];
            for (uint32_t f = 0; f < kLanes; ++f) {
                if (b * kLanes + f < frames) {
                    phase = PhaseAt(position);
                    position += step;
                }
                if (f == 0) g.first = phase.frame;
                g.offset[f] = int32_t(phase.frame - g.first);
                const float* lane = lanes + (size_t(phase.row) << shift);
                float* coef = g.rows + f * pitch + g.offset[f];
                const __m256 frac = _mm256_set1_ps(phase.frac);
#pragma GCC unroll 32
                for (uint32_t k = 0; k < T; k += 8)
                    _mm256_storeu_ps(coef + k, _mm256_fmadd_ps(_mm256_loadu_ps(lane + 2 * k + 8), frac,
                                                               _mm256_loadu_ps(lane + 2 * k)));
            }
            g.span = uint32_t(g.offset[kLanes - 1]);
        }
    }
};

// Four consecutive columns of eight rows `pitch` floats apart, from column
// `at` (a multiple of 4).
__attribute__((always_inline)) inline void Columns4(const float* rows, uint32_t pitch, uint32_t at, __m256* col)
{
    auto halves = [&](uint32_t r) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(rows + r * pitch + at)),
                                    _mm_load_ps(rows + (r + 4) * pitch + at), 1);
    };
    const __m256 r0 = halves(0), r1 = halves(1), r2 = halves(2), r3 = halves(3);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    col[0] = _mm256_shuffle_ps(t0, t2, 0x44);
    col[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
    col[2] = _mm256_shuffle_ps(t1, t3, 0x44);
    col[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

__attribute__((always_inline)) inline void Columns(const float* rows, uint32_t pitch, uint32_t i, __m256* col)
{
    Columns4(rows, pitch, i, col);
    Columns4(rows, pitch, i + 4, col + 4);
}

// Eight (or, at the end, m) input frames from i into one group's sums,
// where some lane starts or ends: lanes are cleared before their first
// frame and their sums taken after their last.
template <uint32_t C>
__attribute__((always_inline)) inline void FilterEdge(LaneGroup& g, const __m256* col, const float* in,
                                                      uint32_t chans, uint32_t taps, uint32_t i, uint32_t m,
                                                      __m256* acc)
{
    const __m256i offset = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.offset));
    __m256 out[C];
    for (uint32_t c = 0; c < C; ++c) out[c] = _mm256_load_ps(g.out[c]);
    for (uint32_t j = 0; j < m; ++j, in += chans) {
        const uint32_t at = i + j;
        if (at >= 1 && at <= g.span) {
            const __m256 starts = _mm256_castsi256_ps(_mm256_cmpeq_epi32(offset, _mm256_set1_epi32(int32_t(at))));
            for (uint32_t c = 0; c < C; ++c) acc[c] = _mm256_andnot_ps(starts, acc[c]);
        }
        for (uint32_t c = 0; c < C; ++c) acc[c] = _mm256_fmadd_ps(col[j], _mm256_broadcast_ss(in + c), acc[c]);
        if (at + 1 >= taps) {
            const __m256 ends =
                _mm256_castsi256_ps(_mm256_cmpeq_epi32(offset, _mm256_set1_epi32(int32_t(at + 1 - taps))));
            for (uint32_t c = 0; c < C; ++c) out[c] = _mm256_blendv_ps(out[c], acc[c], ends);
        }
    }
    for (uint32_t c = 0; c < C; ++c) _mm256_store_ps(g.out[c], out[c]);
}

// Filters the first C channels of the placed frames into each group's out;
// S is the input's floats per frame when known here (0: chans), P the rows'
// pitch (a constant, so that eight rows need one address register).
// K groups' clean eight input frames from i, interleaved so that their
// independent sums sit side by side in the instruction stream (one group's
// sum alone is a chain of dependent multiply-adds).
template <uint32_t C, uint32_t K, uint32_t P>
__attribute__((always_inline)) inline void FilterClean(LaneGroup* const* groups, const float* input, size_t span,
                                                       uint32_t i)
{
    __m256 acc[K][C];
    const float* in[K];
    for (uint32_t k = 0; k < K; ++k) {
        in[k] = input + (size_t(groups[k]->first) + i) * span;
        for (uint32_t c = 0; c < C; ++c) acc[k][c] = _mm256_load_ps(groups[k]->acc[c]);
    }
    for (uint32_t h = 0; h < 8; h += 4) {
#pragma GCC unroll 4
        for (uint32_t k = 0; k < K; ++k) {
            __m256 col[4];
            Columns4(groups[k]->rows, P, i + h, col);
#pragma GCC unroll 4
            for (uint32_t j = 0; j < 4; ++j)
#pragma GCC unroll 2
                for (uint32_t c = 0; c < C; ++c)
                    acc[k][c] = _mm256_fmadd_ps(col[j], _mm256_broadcast_ss(in[k] + (h + j) * span + c), acc[k][c]);
        }
    }
    for (uint32_t k = 0; k < K; ++k)
        for (uint32_t c = 0; c < C; ++c) _mm256_store_ps(groups[k]->acc[c], acc[k][c]);
}

// Filters the first C channels of the placed frames into each group's out;
// S is the input's floats per frame when known here (0: chans), P the rows'
// pitch (a constant, so that eight rows need one address register).
template <uint32_t C, uint32_t S, uint32_t P>
void FilterLanes(LaneBatch& batch, const float* input, uint32_t chans, const uint32_t taps)
{
    constexpr uint32_t K = 2;  // groups interleaved
    const size_t span = S ? S : chans;
    uint32_t width = 0;  // input frames the widest group reads
    const uint32_t groups = (batch.frames + kLanes - 1) / kLanes;
    for (uint32_t b = 0; b < groups; ++b) {
        LaneGroup& g = batch.group[b];
        for (uint32_t c = 0; c < C; ++c) {
            _mm256_store_ps(g.acc[c], _mm256_setzero_ps());
            _mm256_store_ps(g.out[c], _mm256_setzero_ps());
        }
        if (taps + g.span > width) width = taps + g.span;
    }
    // Clean: no lane starts in these eight frames, and only lanes whose
    // offset is 0 may end, at the last of them (their sums are taken after
    // the block).
    auto clean = [&](const LaneGroup& g, uint32_t i) { return i > g.span && i + 8 <= taps; };
    auto endBlock = [&](LaneGroup& g, uint32_t i) {
        if (i + 8 != taps) return;
        const __m256 ends = _mm256_castsi256_ps(
            _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(g.offset)), _mm256_setzero_si256()));
        for (uint32_t c = 0; c < C; ++c)
            _mm256_store_ps(g.out[c], _mm256_blendv_ps(_mm256_load_ps(g.out[c]), _mm256_load_ps(g.acc[c]), ends));
    };
    __m256 acc[C];
    for (uint32_t i = 0; i < width; i += 8) {
        uint32_t b = 0;
        for (; b + K <= groups; b += K) {
            LaneGroup* set[K];
            bool all = true;
            for (uint32_t k = 0; k < K; ++k) set[k] = &batch.group[b + k], all = all && clean(*set[k], i);
            if (!all) break;
            FilterClean<C, K, P>(set, input, span, i);
            for (uint32_t k = 0; k < K; ++k) endBlock(*set[k], i);
        }
        for (; b < groups; ++b) {
            LaneGroup& g = batch.group[b];
            const uint32_t groupWidth = taps + g.span;
            if (i >= groupWidth) continue;
            if (clean(g, i)) {
                LaneGroup* one[1] = {&g};
                FilterClean<C, 1, P>(one, input, span, i);
                endBlock(g, i);
                continue;
            }
            const float* in = input + (size_t(g.first) + i) * span;
            for (uint32_t c = 0; c < C; ++c) acc[c] = _mm256_load_ps(g.acc[c]);
            __m256 col[8];
            Columns(g.rows, P, i, col);
            FilterEdge<C>(g, col, in, uint32_t(span), taps, i, groupWidth - i < 8 ? groupWidth - i : 8, acc);
            for (uint32_t c = 0; c < C; ++c) _mm256_store_ps(g.acc[c], acc[c]);
        }
    }
}

// The rows' pitch for a filter length: room for the taps, the widest span
// the lanes take (UseFrameLanes) and a partial last column block.
constexpr uint32_t LanePitch(uint32_t taps) { return (taps + (taps / 2 < kMaxSpan ? taps / 2 : kMaxSpan) + 15) & ~7u; }

// Input frames between the first input frames of eight consecutive output
// frames, at most (an upper bound).
uint64_t GroupSpan(uint64_t step) { return uint64_t((unsigned __int128)step * (kLanes - 1) >> 49) + 1; }

// Frames side by side pay for turning rows into columns and for the frames
// at the edges of each group; they win for narrow sources whose group of
// eight output frames reads little more than one filter's width: measured,
// mono from 16 taps on, stereo from 64 (below, channels side by side are
// as fast or faster). A short run would pay for a whole group of eight.
bool UseFrameLanes(uint32_t channels, uint32_t taps, uint64_t step, uint32_t count)
{
    const uint32_t minTaps = 16;
    return channels <= kMaxLaneChans && count >= 2 * kLanes && taps >= minTaps && GroupSpan(step) <= taps / 2 &&
           GroupSpan(step) <= kMaxSpan;
}

// The frames-side-by-side part of ResampleFrames, for a filter of T taps.
template <uint32_t T, typename Mix, typename MixLanes>
void ResampleLanes(const MixerSource* source, const float* input, uint32_t count, uint32_t channels,
                   uint64_t position, uint64_t step, Mix& mix, MixLanes& mixLanes)
{
    constexpr uint32_t kPitch = LanePitch(T);
    LaneBatch batch;
    batch.pitch = kPitch;
    const uint32_t fit = kRowBudget / (kLanes * kPitch);
    const uint32_t wanted = channels == 1 ? kMaxGroups : kMaxGroups / 2;
    batch.groups = fit < wanted ? fit : wanted;
    const uint32_t needed = (count + kLanes - 1) / kLanes;
    const uint32_t used = needed < batch.groups ? needed : batch.groups;
    for (uint32_t b = 0; b < batch.groups; ++b) batch.group[b].rows = batch.rows + b * kLanes * kPitch;
    std::memset(batch.rows, 0, size_t(used) * kLanes * kPitch * sizeof(float));
    const float* lanes = LaneRow(source, 0);
    const uint32_t shift = source->phaseShift, chans = source->chans;
    for (uint32_t j = 0; j < count;) {
        batch.Place<T>(lanes, shift, position, step, count - j);
        if (channels == 1)
            chans == 1 ? FilterLanes<1, 1, kPitch>(batch, input, 1, T) : FilterLanes<1, 0, kPitch>(batch, input, chans, T);
        else
            chans == 2 ? FilterLanes<2, 2, kPitch>(batch, input, 2, T) : FilterLanes<2, 0, kPitch>(batch, input, chans, T);
        for (uint32_t f = 0; f < batch.frames; ++f, ++j) {
            if (f % kLanes == 0 && batch.frames - f >= kLanes && mixLanes(j, batch.group[f / kLanes])) {
                f += kLanes - 1, j += kLanes - 1;
                continue;
            }
            mix(j, &batch.group[f / kLanes].out[0][f % kLanes], kLanes);
        }
    }
}

// Calls mix(j, acc, spacing) for every output frame j of a resampled block:
// channel c of frame j's filtered values is acc[c * spacing]; with frames
// side by side, mixLanes(j, group) may take a whole group of eight frames
// from j first (false: it does not).
template <typename Mix, typename MixLanes>
void ResampleFrames(const MixerSource* source, const float* input, uint32_t count, uint32_t channels, uint32_t used,
                    Mix mix, MixLanes mixLanes)
{
    uint64_t position = ExactPosition(source);
    const uint64_t step = ExactStep(source);
    const uint32_t taps = source->filterTaps;
    if (UseFrameLanes(channels, taps, step, count)) {
        switch (taps) {
        case 16: return ResampleLanes<16>(source, input, count, channels, position, step, mix, mixLanes);
        case 32: return ResampleLanes<32>(source, input, count, channels, position, step, mix, mixLanes);
        case 64: return ResampleLanes<64>(source, input, count, channels, position, step, mix, mixLanes);
        case 128: return ResampleLanes<128>(source, input, count, channels, position, step, mix, mixLanes);
        default: return ResampleLanes<256>(source, input, count, channels, position, step, mix, mixLanes);
        }
    }
    FilterGroup group;
    for (uint32_t j = 0; j < count;) {
        const uint32_t frames = group.Run(source, input, position, step, count - j, channels, used);
        for (uint32_t f = 0; f < frames; ++f, ++j) mix(j, group.acc + f * kMaxChans, 1);
    }
}

// Eight frames' values a, b (or a twice) interleaved: frames 0-3, 4-7.
inline void Interleave(__m256 a, __m256 b, __m256& low, __m256& high)
{
    const __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    low = _mm256_permute2f128_ps(lo, hi, 0x20);
    high = _mm256_permute2f128_ps(lo, hi, 0x31);
}

// gains[0], gains[1] four times over, in one load.
inline __m256 GainPairs(const float* gains)
{
    double pair;
    std::memcpy(&pair, gains, sizeof pair);
    return _mm256_castpd_ps(_mm256_set1_pd(pair));
}

// out[i] += gain[i % 8] * v[i] for sixteen floats.
inline void MaddPair(float* out, __m256 gain, __m256 low, __m256 high)
{
    _mm256_storeu_ps(out, _mm256_fmadd_ps(gain, low, _mm256_loadu_ps(out)));
    _mm256_storeu_ps(out + 8, _mm256_fmadd_ps(gain, high, _mm256_loadu_ps(out + 8)));
}

// Filtered frames into the mix: the gains step at every frame while a ramp
// runs; without one they step once (a zero step changes a gain at most
// once, from -0 to +0) and stay put, and whole groups of frames side by
// side go into a dense mix (the source's channels filling each output
// frame) a vector at a time.
void MonoResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    const uint32_t n = source->monoToPair ? 2 : 1;
    const bool steady = Steady(source->gainSteps, n);
    const float* gains = source->gains;
    ResampleFrames(
        source, input, count, 1, 1,
        [&](uint32_t j, const float* acc, uint32_t) {
            float* out = output + size_t(j) * stride;
            if (!steady || j == 0) return MixMonoFrame(source, acc[0], out);
            out[0] = Fma(gains[0], acc[0], out[0]);
            if (source->monoToPair) out[1] = Fma(gains[1], acc[0], out[1]);
        },
        [&](uint32_t j, const LaneGroup& g) {
            if (!steady || j == 0 || stride != n) return false;
            const __m256 acc = _mm256_load_ps(g.out[0]);
            float* out = output + size_t(j) * stride;
            if (n == 1) {
                _mm256_storeu_ps(out, _mm256_fmadd_ps(_mm256_set1_ps(gains[0]), acc, _mm256_loadu_ps(out)));
            } else {
                __m256 low, high;
                Interleave(acc, acc, low, high);
                MaddPair(out, GainPairs(gains), low, high);
            }
            return true;
        });
}

void MultiResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    const uint32_t n = WrittenChannels(source, stride);
    const bool steady = Steady(source->gainSteps, n);
    float* gains = source->gains;
    const float* steps = source->gainSteps;
    ResampleFrames(
        source, input, count, n, 0xFFFFFFFFu,
        [&](uint32_t j, const float* acc, uint32_t spacing) {
            float* out = output + size_t(j) * stride;
            const bool stepping = !steady || j == 0;
            for (uint32_t c = 0; c < n; ++c) {
                if (stepping) gains[c] += steps[c];
                out[c] = Fma(acc[c * spacing], gains[c], out[c]);
            }
        },
        [&](uint32_t j, const LaneGroup& g) {
            if (!steady || j == 0 || n != 2 || stride != 2) return false;
            __m256 low, high;
            Interleave(_mm256_load_ps(g.out[0]), _mm256_load_ps(g.out[1]), low, high);
            MaddPair(output + size_t(j) * 2, GainPairs(gains), low, high);
            return true;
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

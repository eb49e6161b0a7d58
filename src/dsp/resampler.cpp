// The resampler: filter banks, set-up, step and the per-block protocol.
#include "dsp/resampler.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/kernels.h"
#include "frame/frame.h"
#include "frame/registry.h"
#include "timeline/envelope.h"

namespace {

constexpr uint32_t kRows = 128;
constexpr uint32_t kDirectStep = 131072;
constexpr uint32_t kFrameShift = 49;  // whole input frames in P and S
using Wide = __int128;

// The Blackman window's constants, as the single-precision values they are.
const double kWindow042 = std::bit_cast<float>(0x3ED70A3Du);
const double kWindow008 = std::bit_cast<float>(0x3DA3D70Au);

size_t RowFloats(uint32_t taps) { return size_t(taps) * 2; }

void ComputeHalfRow(float* row, uint32_t taps, uint32_t p, double cutoff)
{
    const double half = taps / 2;
    double x = ((1.0 - half) - p * 0.0078125) * std::numbers::pi;
    float sum = 0.0f;
    for (uint32_t k = 0; k < taps; ++k, x += std::numbers::pi) {
        const double w = x / half + std::numbers::pi;
        const double h = x == 0.0 ? cutoff : std::sin(x * cutoff) / x;
        const double window = (std::cos(2 * w) * kWindow008 + std::cos(w) * -0.5) + kWindow042;
        row[2 * k] = float(h * window);
        sum += row[2 * k];
    }
    for (uint32_t k = 0; k < taps; ++k) row[2 * k] /= sum;
}

void MirrorRow(float* rows, uint32_t taps, uint32_t r)
{
    const float* from = rows + (kRows - r) * RowFloats(taps);
    float* to = rows + r * RowFloats(taps);
    for (uint32_t k = 0; k < taps; ++k) to[2 * k] = from[2 * (taps - 1 - k)];
}

void ComputeDeltas(float* rows, uint32_t taps)
{
    for (uint32_t r = 0; r < kRows; ++r) {
        float* row = rows + r * RowFloats(taps);
        for (uint32_t k = 0; k < taps; ++k) {
            // The row after row 127 is row 0 one input frame later: row 0 mirrored.
            const float next = r + 1 < kRows ? row[RowFloats(taps) + 2 * k] : rows[2 * (taps - 1 - k)];
            row[2 * k + 1] = next - row[2 * k];
        }
    }
}

bool CloseEnough(uint32_t taps, float a, float b)
{
    const float m = a < b ? a / b : b / a;
    return m > 1.0f + (-0.4f / float(taps < 32 ? taps : 32));
}

FilterBank* BankOfRows(float* rows)
{
    for (FilterBank* bank = gLib.banks; bank; bank = bank->next)
        if (bank->rows == rows) return bank;
    return nullptr;
}

FilterBank* NewBank(uint32_t taps)
{
    // The rows, then the same rows laid out for the kernels.
    auto* bank =
        static_cast<FilterBank*>(AllocZeroed(sizeof(FilterBank) + 2 * kRows * RowFloats(taps) * sizeof(float)));
    if (!bank) return nullptr;
    bank->taps = taps;
    FilterBank** end = &gLib.banks;
    while (*end) end = &(*end)->next;
    *end = bank;
    return bank;
}

void MoveFrames(float* history, uint32_t to, uint32_t from, uint32_t frames, uint32_t chans)
{
    std::memmove(history + size_t(to) * chans, history + size_t(from) * chans, size_t(frames) * chans * sizeof(float));
}

void ZeroFrames(float* frames, uint32_t first, uint32_t count, uint32_t chans)
{
    std::memset(frames + size_t(first) * chans, 0, size_t(count) * chans * sizeof(float));
}

// Re-centres the history for a filter of newTaps taps, whatever the
// look-ahead holds (also none: in direct mode the history holds only the
// frames before the centre).
// A longer filter puts silence before the oldest frame kept. A shorter one
// keeps the last frames read, in order: at most a full look-ahead of its
// own and the frames before its centre. Look-ahead frames beyond what it
// holds were fetched already and are passed over: the centre moves on by
// that many frames.
void RecentreHistory(MixerSource* source, uint32_t newTaps)
{
    const uint32_t oldTaps = source->filterTaps;
    if (!oldTaps || !source->filterHistory) return;
    const uint32_t half = oldTaps / 2;
    const uint32_t newHalf = newTaps / 2;
    if (oldTaps > newTaps) {
        const uint32_t lookahead = source->lookahead;
        const uint32_t kept = lookahead < newHalf + 1 ? lookahead : newHalf + 1;
        MoveFrames(source->filterHistory, 0, (half - newHalf) + (lookahead - kept), newTaps, source->chans);
        source->lookahead = kept;
    } else if (newTaps > oldTaps) {
        const uint32_t d = newHalf - half;
        MoveFrames(source->filterHistory, d, 0, oldTaps, source->chans);
        ZeroFrames(source->filterHistory, 0, d, source->chans);
    }
}

void SetPosition(MixerSource* source, uint64_t position)
{
    source->readPos = uint32_t(position >> 32);
    source->readFraction = uint32_t(position);
}

}  // namespace

// ---- Filter banks -------------------------------------------------------

uint32_t FilterTapsForQuality(bool read, float quality)
{
    int q = 1;
    if (read) q = quality >= 6.0f ? 6 : quality > 0.0f ? int(quality) : 0;
    return 4u << q;
}

float FilterCutoff(uint32_t mixerRate, uint32_t sourceRate, uint32_t taps)
{
    float r = float(mixerRate) / float(sourceRate);
    if (r > 1.0f) r = 1.0f;
    const float c = -4.0f / float(taps) + r;
    const double floor = double(r) * 0.9;
    return double(c) < floor ? float(floor) : c;
}

void ComputeFilterRows(float* rows, uint32_t taps, float cutoff)
{
    for (uint32_t p = 0; p <= kRows / 2; ++p) ComputeHalfRow(rows + p * RowFloats(taps), taps, p, cutoff);
    for (uint32_t r = kRows / 2 + 1; r < kRows; ++r) MirrorRow(rows, taps, r);
    ComputeDeltas(rows, taps);
}

void ComputeLaneRows(const float* rows, uint32_t taps, float* lanes)
{
    const uint32_t run = taps < kLaneRun ? taps : kLaneRun;
    for (uint32_t r = 0; r < kRows; ++r) {
        const float* row = rows + r * RowFloats(taps);
        float* lane = lanes + r * RowFloats(taps);
        for (uint32_t k = 0; k < taps; ++k) {
            const uint32_t at = (k / run) * 2 * run + k % run;
            lane[at] = row[2 * k];
            lane[at + run] = row[2 * k + 1] * 0x1p-10f;
        }
    }
}

float* AcquireFilterBank(uint32_t taps, float cutoff)
{
    EnterBankList();
    FilterBank* unused = nullptr;
    for (FilterBank* bank = gLib.banks; bank; bank = bank->next) {
        if (bank->taps != taps) continue;
        if (CloseEnough(taps, bank->cutoff, cutoff)) {
            bank->refCount += 1;
            LeaveBankList();
            return bank->rows;
        }
        if (bank->refCount == 0) unused = bank;
    }
    FilterBank* bank = unused ? unused : NewBank(taps);
    if (!bank) {
        LeaveBankList();
        return nullptr;
    }
    bank->cutoff = cutoff;
    bank->refCount += 1;
    ComputeFilterRows(bank->rows, taps, cutoff);
    ComputeLaneRows(bank->rows, taps, bank->rows + kRows * RowFloats(taps));
    LeaveBankList();
    return bank->rows;
}

void ReleaseFilterBank(float* rows)
{
    if (!rows) return;
    EnterBankList();
    if (FilterBank* bank = BankOfRows(rows); bank && bank->refCount) bank->refCount -= 1;
    LeaveBankList();
}

void InstallFilterBank(MixerSource* source, float* rows, uint32_t taps)
{
    ReleaseFilterBank(source->filterTable);
    source->filterTable = rows;
    RecentreHistory(source, taps);
    source->filterTaps = taps;
    source->phaseShift = uint32_t(std::countr_zero(taps)) + 1;
}

bool SetupResampler(MixerSource* source)
{
    float quality = 0.0f;
    const bool read = ORVA_ChannelGetAttribute(source->handle, HOST_ATTR_RESAMPLE_QUALITY, &quality) != 0;
    const uint32_t taps = FilterTapsForQuality(read, quality);
    if (taps == source->filterTaps) return true;
    float* rows = AcquireFilterBank(taps, FilterCutoff(source->mixer->freq, source->sourceRate, taps));
    if (!rows) return false;
    InstallFilterBank(source, rows, taps);
    return true;
}

// The host may still deliver this once after the sync was removed, in
// another thread than the one that detached or freed the source, so the
// source is found again by its channel, with its mixer's lock, and only the
// attachment this sync was set for is changed.
void AttribChangeSync(uint32_t sync, uint32_t channel, uint32_t data, void*)
{
    if (data != HOST_ATTR_RESAMPLE_QUALITY) return;
    MixerSource* source = FindSourceLocked(channel);
    if (source == nullptr) return;
    if (source->attribSync == sync) SetupResampler(source);
    LeaveStreamLock(source->mixer->lock);
}

// ---- Step ---------------------------------------------------------------

void UpdateStep(MixerStream* mixer, MixerSource* source)
{
    const float f = EnvelopeValue(source->freqEnvelope, 0) * source->freqAttr;
    double ratio = double(f) / double(int32_t(mixer->freq));
    if (ratio > 16384.0) ratio = 16384.0;
    const double s = ratio * 131072.0;
    // Below one unit (a rate of 0, a negative or NaN rate) the source stands.
    const uint32_t step = s >= 1.0 ? uint32_t(s) : 0;
    if (step == 0) {
        source->driftAccum = 0.0;
        source->step = 1;
        source->stepFraction = 0;
        source->stepRemainder = 0.0;
    } else {
        source->step = step;
        source->stepFraction = uint32_t((s - double(step)) * 4294967296.0);
        source->stepRemainder = std::fma(-double(step), 0x1p-17, ratio);
        if (InDirectMode(source)) {
            source->readPos &= 0xFFFE0000u;
            source->readFraction = 0;
        }
    }
    if (source->tap.buffer) ORVA_ChannelSetAttribute(source->tap.stream, HOST_ATTR_RATE, f);
}

void EnsureStep(MixerStream* mixer, MixerSource* source)
{
    if (source->step == 0) UpdateStep(mixer, source);
}

void ApplyFrequencyAttribute(MixerStream* mixer, MixerSource* source, float frequency)
{
    if (std::bit_cast<uint32_t>(frequency) == std::bit_cast<uint32_t>(source->freqAttr)) return;
    source->freqAttr = frequency;
    UpdateStep(mixer, source);
}

// ---- Per-block protocol ---------------------------------------------------

uint32_t ConvertFetched(MixerSource* source, float* address, int32_t bytes)
{
    if (bytes <= 0) return 0;
    if (!(source->hostFlags & HOST_FLAG_FLOAT)) {
        const uint32_t s = source->hostFlags & HOST_FLAG_8BIT ? 1 : 2;
        gHost->svcConvertToFloat(address, address, uint32_t(bytes) / s, s);
    }
    return uint32_t(bytes) / source->frameBytes;
}

namespace {

uint32_t HostFetch(void*, MixerSource* source, float* address, uint32_t frames)
{
    const uint32_t bytes = ORVA_ChannelGetData(source->handle, address, frames * source->frameBytes);
    return ConvertFetched(source, address, int32_t(bytes));
}

bool HostStopped(void*, MixerSource* source) { return ORVA_ChannelIsActive(source->handle) == HOST_STATE_STOPPED; }

// Reads `frames` frames to scratch frame `at`; returns those delivered.
uint32_t Fetch(MixerSource* source, float* scratch, uint32_t at, uint32_t frames, const SourceReader& reader)
{
    if (frames == 0) return 0;
    const uint32_t got = reader.fetch(reader.context, source, scratch + size_t(at) * source->chans, frames);
    return got < frames ? got : frames;
}

void SaveHistory(MixerSource* source, const float* scratch, int64_t from)
{
    std::memcpy(source->filterHistory, scratch + size_t(from) * source->chans,
                size_t(source->filterTaps) * source->chans * sizeof(float));
}

// Reads the block's input and saves the history; returns avail, the frames
// the filter centre may move through (negative when even the look-ahead is
// not full).
int64_t ReadInput(MixerSource* source, float* scratch, uint32_t need, bool direct, const SourceReader& reader)
{
    const uint32_t taps = source->filterTaps;
    const uint32_t centre = taps / 2 - 1;
    const uint32_t lookahead = source->lookahead;
    int64_t avail;
    int64_t historyFrom;
    if (direct) {
        // The history moves by the frames used, also when the look-ahead
        // already held them all.
        avail = need > lookahead ? Fetch(source, scratch, centre + lookahead, need - lookahead, reader) + int64_t(lookahead)
                                 : int64_t(need);
        source->lookahead = lookahead - uint32_t(avail < lookahead ? avail : lookahead);
        historyFrom = avail - source->lookahead;
        if (need <= lookahead) historyFrom = need;
    } else {
        // Also a block that needs no new frame fills the look-ahead first.
        avail = Fetch(source, scratch, centre + lookahead, taps / 2 - lookahead + 1 + need, reader) + int64_t(lookahead);
        source->lookahead = uint32_t(avail < taps / 2 + 1 ? avail : taps / 2 + 1);
        historyFrom = avail - source->lookahead;
    }
    SaveHistory(source, scratch, historyFrom);
    return direct ? avail : avail - (taps / 2 + 1);
}

// A stopped source's last frames: the filter's tail is fed with zeros.
// Returns the frames the block may use; sets plan.ended when the look-ahead
// is used up.
int64_t Drain(MixerSource* source, float* scratch, BlockPlan& plan, int64_t avail)
{
    const uint32_t taps = source->filterTaps;
    const uint32_t a = avail > 0 ? uint32_t(avail) : 0;
    const uint32_t missing = plan.need - a;
    const uint32_t lookahead = source->lookahead;
    if (missing >= lookahead) {
        ZeroFrames(scratch, a + lookahead + taps / 2 - 1, taps / 2 + 1, source->chans);
        plan.need = a + lookahead;
        source->lookahead = 0;
        plan.ended = true;
    } else {
        ZeroFrames(scratch, taps / 2 + lookahead + a - 1, taps / 2 - lookahead + 1 + missing, source->chans);
        SaveHistory(source, scratch, plan.need);
        source->lookahead = lookahead - missing;
    }
    return plan.need;
}

// Output frames of a resampled block that may use `used` input frames:
// those whose position lies before the last usable frame's end, and for an
// ended source the length rounded to the nearest frame (a tie drops it).
uint32_t ResampledCount(const MixerSource* source, const BlockPlan& plan, uint32_t frames)
{
    const Wide p = ExactPosition(source);
    const Wide s = ExactStep(source);
    const Wide end = Wide(plan.used + 1 - (plan.ended ? 1 : 0)) << kFrameShift;
    if (end <= p) return 0;
    Wide count = (end - p - 1) / s + 1;
    if (count > frames) count = frames;
    if (plan.ended && count > 0 && p + count * s - end >= (s >> 1)) count -= 1;
    return uint32_t(count);
}

}  // namespace

const SourceReader kHostReader = {HostFetch, HostStopped, nullptr};

uint32_t PositionBlockBound(const MixerSource* source)
{
    const uint32_t step = source->step ? source->step : 1;
    return (0xFFFFFFFFu - source->readPos) / (source->stepFraction ? step + 1 : step);
}

uint32_t BlockNeed(const MixerSource* source, uint32_t frames)
{
    return uint32_t((Wide(ExactPosition(source)) + Wide(frames) * ExactStep(source)) >> kFrameShift);
}

uint32_t FramesWithinInput(const MixerSource* source, uint32_t frames, uint64_t input)
{
    const Wide end = Wide(input + 1) << kFrameShift;
    const Wide p = ExactPosition(source);
    const Wide s = ExactStep(source);
    if (s == 0 || end <= p) return 1;
    const Wide within = (end - p - 1) / s;
    if (within < 1) return 1;
    return within < frames ? uint32_t(within) : frames;
}

size_t BlockScratchFloats(const MixerSource* source, uint32_t need)
{
    const size_t taps = source->filterTaps;
    return size_t(source->chans) * (taps + 1 + taps / 2 + need);
}

BlockPlan ReadBlock(MixerSource* source, float* scratch, uint32_t frames, const SourceReader& reader)
{
    BlockPlan plan{};
    plan.direct = InDirectMode(source);
    plan.need = BlockNeed(source, frames);
    std::memcpy(scratch, source->filterHistory, size_t(source->filterTaps) * source->chans * sizeof(float));
    const int64_t avail = ReadInput(source, scratch, plan.need, plan.direct, reader);
    plan.used = plan.need;
    if (avail < plan.need) {
        plan.shortRead = true;
        plan.used = reader.stopped(reader.context, source) ? Drain(source, scratch, plan, avail) : avail;
        if (plan.used <= 0 && !(plan.used == 0 && plan.need == 0)) {
            plan.endLoop = true;
            return plan;
        }
    }
    const uint32_t whole = source->readPos >> 17;
    if (plan.used < whole) return plan;
    plan.mix = true;
    if (plan.direct) {
        const uint64_t index = (uint64_t(source->readPos) + 65536 + (uint64_t(source->filterTaps / 2 - 1) << 17)) >> 17;
        plan.input = scratch + index * source->chans;
        plan.count = uint32_t(plan.used - whole) < frames ? uint32_t(plan.used - whole) : frames;
    } else {
        plan.input = scratch;
        plan.count = ResampledCount(source, plan, frames);
    }
    return plan;
}

void AdvanceBlock(MixerSource* source, const BlockPlan& plan)
{
    if (plan.endLoop) return;
    const uint64_t usedFrames = uint64_t(plan.used) << kFrameShift;
    const uint64_t position = ExactPosition(source);
    if (!plan.mix)
        SetPosition(source, position - usedFrames);
    else if (plan.direct)
        SetPosition(source, position & ((uint64_t(1) << kFrameShift) - 1));
    else
        SetPosition(source, position - usedFrames + uint64_t(plan.count) * ExactStep(source));
}

BlockPlan MixBlock(MixerSource* source, float* scratch, uint32_t frames, const SourceReader& reader, float* output,
                   uint32_t stride)
{
    const BlockPlan plan = ReadBlock(source, scratch, frames, reader);
    const bool audible = std::bit_cast<uint32_t>(source->volume) != 0 || source->rampLeft != 0;
    if (output && plan.mix && plan.count > 0 && audible) {
        MixKernel kernel = plan.direct ? source->directKernel : source->resampleKernel;
        kernel(source, plan.input, output, stride, plan.count);
    }
    AdvanceBlock(source, plan);
    return plan;
}

void RewindResampler(MixerSource* source)
{
    source->readPos = 0;
    source->readFraction = 0;
    source->lookahead = 0;
}

void RestartResampler(MixerSource* source)
{
    if (source->filterHistory)
        std::memset(source->filterHistory, 0, size_t(source->filterTaps) * source->chans * sizeof(float));
    source->driftAccum = 0.0;
}

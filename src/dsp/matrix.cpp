#include "dsp/matrix.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "frame/records.h"
#include "frame/registry.h"

namespace {

constexpr uint32_t kLeftOrRight = SRCF_PAIR_LEFT | SRCF_PAIR_RIGHT;

// Fold-down weights, fixed to the bit: a = 2 - sqrt 2, b = sqrt 2 - 1,
// c = 2 (sqrt 2 - 1), so that each secondary channel is 1/sqrt 2 of the main.
const float kFoldA = std::bit_cast<float>(0x3F15F619u);
const float kFoldB = std::bit_cast<float>(0x3ED413CCu);
const float kFoldC = std::bit_cast<float>(0x3F5413CCu);

bool IsZero(float v) { return std::bit_cast<uint32_t>(v) == 0; }

// Pairs 2 and 3 trade places on 5- to 8-channel mixers unless the device
// keeps its pairs: there the second pair is the rear and the third the centre.
uint32_t SwapPair(const MixerStream* mixer, uint32_t pair)
{
    if ((mixer->deviceFlags & HOST_DEVICE_KEEP_PAIRS) || mixer->chans < 5 || mixer->chans > 8) return pair;
    if (pair == 2) return 3;
    if (pair == 3) return 2;
    return pair;
}

// Rows 0 and 1 of the fold-down of a source of chans channels.
void FillFoldDown(float* m, uint32_t chans)
{
    float* r0 = m;
    float* r1 = m + chans;
    if (chans == 2) {
        r0[0] = 1.0f;
        r1[1] = 1.0f;
    } else if (chans == 3) {
        r0[0] = kFoldC, r0[2] = kFoldA;
        r1[1] = kFoldC, r1[2] = kFoldA;
    } else if (chans == 4) {
        r0[0] = kFoldC, r0[2] = kFoldA;
        r1[1] = kFoldC, r1[3] = kFoldA;
    } else if (chans == 5) {
        r0[0] = kFoldA, r0[2] = kFoldB, r0[3] = kFoldB;
        r1[1] = kFoldA, r1[2] = kFoldB, r1[4] = kFoldB;
    } else {
        r0[0] = kFoldA, r0[2] = kFoldB, r0[3] = kFoldA, r0[4] = kFoldB;
        r1[1] = kFoldA, r1[2] = kFoldB, r1[3] = kFoldA, r1[5] = kFoldB;
    }
}

// Frames of a fade: the rate times the time in single precision, truncated;
// a time too long for a 32-bit count fades over the longest count.
uint32_t FadeFrames(const MixerStream* mixer, float fadeSeconds)
{
    if (fadeSeconds == 0.0f) return 0;
    float frames = static_cast<float>(mixer->freq) * fadeSeconds;
    if (!(frames < 4294967296.0f)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(frames);
}

}  // namespace

uint32_t DestinationChannels(const MixerStream* mixer, uint32_t flags)
{
    if (SpeakerPair(flags) == 0) return mixer->chans;
    return (flags & kLeftOrRight) ? 1 : 2;
}

bool ApplySpeakerFlags(MixerSource* source, const MixerStream* mixer, uint32_t flags)
{
    uint32_t pair = SpeakerPair(flags);
    if (2 * pair > mixer->chans) return false;
    if ((flags & kLeftOrRight) && source->chans != 1) return false;
    pair = SwapPair(mixer, pair);
    // Only pair 2 of a five-channel mixer lands half outside the mixer.
    if (2 * pair > mixer->chans) return false;
    source->chanOffset = 2 * pair - 2;
    source->monoToPair = 0;
    if (source->chans != 1) return true;
    if (flags & SRCF_PAIR_RIGHT)
        source->chanOffset = 2 * pair - 1;
    else if (!(flags & SRCF_PAIR_LEFT))
        source->monoToPair = 1;
    return true;
}

bool BuildDefaultMatrix(MixerStream* mixer, MixerSource* source, uint32_t flags)
{
    const uint32_t chans = source->chans;
    const uint32_t rows = mixer->chans + 1;  // the extra row takes what a swapped pair puts past the end
    const uint32_t dest = DestinationChannels(mixer, flags);
    const uint32_t pair = SpeakerPair(flags);
    if (pair != 0 && 2 * pair > mixer->chans) {
        gHost->svcSetError(HOST_ERR_SPEAKER_PAIR);
        return false;
    }
    auto* m = static_cast<float*>(AllocZeroed(sizeof(float) * rows * chans));
    if (m == nullptr) {
        gHost->svcSetError(HOST_ERR_NO_MEMORY);
        return false;
    }
    float* r0 = m;
    float* r1 = m + chans;
    if ((flags & SRCF_FOLD_DOWN) && chans > dest) {
        FillFoldDown(m, chans);
        if (dest == 1) {
            for (uint32_t j = 0; j < chans; j++) {
                r0[j] = (r0[j] + r1[j]) * 0.5f;
                r1[j] = 0.0f;
            }
        }
    } else {
        for (uint32_t i = 0; i < dest && i < chans; i++) m[i * chans + i] = 1.0f;
    }
    if (pair != 0) {
        uint32_t p = SwapPair(mixer, pair);
        if (flags & SRCF_PAIR_RIGHT) {
            std::memcpy(r1, r0, sizeof(float) * chans);
            std::memset(r0, 0, sizeof(float) * chans);
        } else if (flags & SRCF_PAIR_LEFT) {
            std::memset(r1, 0, sizeof(float) * chans);
        } else if (chans == 1) {
            r1[0] = r0[0];
        }
        if (p > 1) {
            std::memcpy(m + (2 * p - 2) * chans, m, sizeof(float) * 2 * chans);
            std::memset(m, 0, sizeof(float) * 2 * chans);
        }
    }
    SetMatrixCells(mixer, source, m, 0.0f);
    std::free(m);
    return true;
}

void ReadMatrixLevels(const MixerStream* mixer, const MixerSource* source, float* dense)
{
    const uint32_t chans = source->chans;
    std::memset(dense, 0, sizeof(float) * mixer->chans * chans);
    const MatrixCell* cell = source->matrix;
    for (uint32_t r = 0; r < mixer->chans; r++, cell++) {
        for (; cell->input != 0; cell++) dense[r * chans + cell->input - 1] = cell->level;
    }
}

bool SetMatrixCells(MixerStream* mixer, MixerSource* source, const float* dense, float fadeSeconds)
{
    const uint32_t chans = source->chans;
    const uint32_t frames = FadeFrames(mixer, fadeSeconds);
    float* from = nullptr;
    if (frames > 0) {
        // A fade starts from the levels in force, so that it can take over
        // from a fade still running.
        from = static_cast<float*>(AllocZeroed(sizeof(float) * mixer->chans * chans));
        if (from == nullptr) return false;
        ReadMatrixLevels(mixer, source, from);
        source->matrixFadeLeft = frames;
    }
    source->matrixInputs = 0;
    MatrixCell* cell = source->matrix;
    for (uint32_t r = 0; r < mixer->chans; r++) {
        for (uint32_t j = 0; j < chans; j++) {
            const float target = dense[r * chans + j];
            const float start = from ? from[r * chans + j] : target;
            if (IsZero(target) && (from == nullptr || IsZero(start))) continue;
            cell->input = j + 1;
            cell->target = target;
            cell->level = start;
            cell->step = from ? (target - start) / static_cast<float>(frames) : 0.0f;
            source->matrixInputs |= 1u << j;
            cell++;
        }
        *cell++ = MatrixCell{};
    }
    std::free(from);
    return true;
}

void EndMatrixFade(const MixerStream* mixer, MixerSource* source)
{
    source->matrixInputs = 0;
    MatrixCell* read = source->matrix;
    MatrixCell* write = source->matrix;
    for (uint32_t r = 0; r < mixer->chans; read++) {
        if (read->input == 0) {
            *write++ = *read;
            r++;
            continue;
        }
        if (IsZero(read->target)) continue;
        write->input = read->input;
        write->level = read->target;
        write->step = 0.0f;
        write->target = read->target;
        source->matrixInputs |= 1u << (read->input - 1);
        write++;
    }
}

void AdvanceMatrixFade(const MixerStream* mixer, MixerSource* source, uint32_t frames)
{
    if (source->matrixFadeLeft == 0) return;
    source->matrixFadeLeft -= frames < source->matrixFadeLeft ? frames : source->matrixFadeLeft;
    if (source->matrixFadeLeft == 0) EndMatrixFade(mixer, source);
}

namespace {

// Finds a matrix source with its mixer's lock held, or sets the error.
MixerSource* FindMatrixSource(uint32_t handle)
{
    MixerSource* source = FindSourceLocked(handle);
    if (source == nullptr) {
        gHost->svcSetError(HOST_ERR_BAD_HANDLE);
        return nullptr;
    }
    if (source->matrix == nullptr) {
        LeaveSourceWithError(source, HOST_ERR_UNAVAILABLE);
        return nullptr;
    }
    return source;
}

bool AllFinite(const float* values, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        if (!std::isfinite(values[i])) return false;
    return true;
}

}  // namespace

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetMatrix(uint32_t handle, float* matrix)
{
    MixerSource* source = FindMatrixSource(handle);
    if (source == nullptr) return 0;
    MixerStream* mixer = source->mixer;
    if (matrix == nullptr) {
        LeaveStreamLock(mixer->lock);
        gHost->svcSetError(HOST_ERR_BAD_PARAM);
        return 0;
    }
    ReadMatrixLevels(mixer, source, matrix);
    LeaveStreamLock(mixer->lock);
    gHost->svcSetError(HOST_ERR_OK);
    return 1;
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetMatrixEx(uint32_t handle, const float* matrix, float time)
{
    MixerSource* source = FindMatrixSource(handle);
    if (source == nullptr) return 0;
    MixerStream* mixer = source->mixer;
    int32_t error = HOST_ERR_OK;
    // A negative time (-0.0 included) is refused, and so is one that is not a
    // finite number, or a matrix that is missing or holds a non-finite weight:
    // one such weight would fill the whole mix with NaN.
    if (std::signbit(time) || !std::isfinite(time) || matrix == nullptr ||
        !AllFinite(matrix, mixer->chans * source->chans))
        error = HOST_ERR_BAD_PARAM;
    else if (!SetMatrixCells(mixer, source, matrix, time))
        error = HOST_ERR_NO_MEMORY;
    LeaveStreamLock(mixer->lock);
    gHost->svcSetError(error);
    return error == HOST_ERR_OK ? 1 : 0;
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetMatrix(uint32_t handle, const float* matrix)
{
    return ORVA_Mixer_ChannelSetMatrixEx(handle, matrix, 0.0f);
}

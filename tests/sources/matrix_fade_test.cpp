// Matrix fades: the levels the kernels step along, and the end of a fade.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/matrix.h"
#include "frame/records.h"

namespace {

// A stereo-to-stereo matrix source mixed by its direct kernel, block by
// block, as the mixing turn does.
struct FadingSource {
    MixerStream mixer{};
    MixerSource source{};
    std::vector<MatrixCell> cells;
    // One array serves both pointers set in the constructor: gains starts at the first value and
    // gainSteps at the second. These, source.mixer and source.matrix point into this object, so it
    // must not be copied.
    float gain[3] = {1.0f, 0.0f, 1.0f};

    explicit FadingSource(uint32_t chans = 2)
    {
        mixer.chans = chans;
        mixer.freq = 44100;
        source.mixer = &mixer;
        source.chans = chans;
        source.gains = gain;
        source.gainSteps = gain + 1;
        // Each mixer row needs room for one cell per source channel and an end cell. Two channels
        // take 3 * 2 = 6 cells, three take 12.
        cells.resize(size_t(chans + 1) * chans);
        source.matrix = cells.data();
    }

    void Mix(uint32_t frames)
    {
        std::vector<float> in(size_t(frames) * source.chans, 1.0f);
        std::vector<float> out(size_t(frames) * mixer.chans, 0.0f);
        while (frames > 0) {
            uint32_t block = frames;
            // A block never runs across the end of a fade, or the kernel would step the levels
            // past their targets. With 22050 frames left, mixing 30000 takes blocks of 22050 and
            // 7950. A count of 0 means no fade, and the block stays whole.
            if (source.matrixFadeLeft != 0 && block > source.matrixFadeLeft) block = source.matrixFadeLeft;
            MixMatrixDirect(&source, in.data(), out.data(), mixer.chans, block);
            // The fade moves on after the kernel and by the same number of frames, so the block is
            // mixed with the cells as they stood at its start.
            AdvanceMatrixFade(&mixer, &source, block);
            frames -= block;
        }
    }

    std::vector<float> Levels() const
    {
        std::vector<float> dense(size_t(mixer.chans) * source.chans);
        ReadMatrixLevels(&mixer, &source, dense.data());
        return dense;
    }

    // The cells in use, end cells left out.
    std::vector<MatrixCell> Live() const
    {
        std::vector<MatrixCell> live;
        const MatrixCell* cell = source.matrix;
        // Inputs count from 1, and an input of 0 ends a row. The row number goes up only at an end
        // cell, so a row without cells is that single end cell, and the walk stops safely only if
        // every row has one.
        for (uint32_t row = 0; row < mixer.chans; cell++) {
            if (cell->input == 0)
                row++;
            else
                live.push_back(*cell);
        }
        return live;
    }

    uint32_t CellCount() const { return static_cast<uint32_t>(Live().size()); }
};

const std::vector<float> kIdentity = {1, 0, 0, 1};
const std::vector<float> kSwapped = {0, 1, 1, 0};

// The fade lasts 0.5 * 44100 = 22050 frames. Halfway, the two levels falling from 1 and the two
// rising from 0 all meet at 0.5. That is checked with a tolerance because the levels are stepped
// in float, while the end must equal the new matrix exactly.
TEST(MatrixFade, LevelsPassHalfwayAndEndExactlyOnTheNewMatrix)
{
    FadingSource f;
    ASSERT_TRUE(SetMatrixCells(&f.mixer, &f.source, kIdentity.data(), 0.0f));
    ASSERT_TRUE(SetMatrixCells(&f.mixer, &f.source, kSwapped.data(), 0.5f));
    EXPECT_EQ(22050u, f.source.matrixFadeLeft);
    EXPECT_EQ(4u, f.CellCount());  // the old cells fade out, the new ones in

    f.Mix(11025);
    EXPECT_EQ(11025u, f.source.matrixFadeLeft);
    for (float level : f.Levels()) EXPECT_NEAR(0.5f, level, 1e-3f);

    f.Mix(11025);
    EXPECT_EQ(0u, f.source.matrixFadeLeft);
    EXPECT_EQ(kSwapped, f.Levels());
    EXPECT_EQ(2u, f.CellCount());  // the cells faded to 0 are gone
    // One bit for each source channel in use: channels 0 and 1 give 0x3. The cells left must have
    // a step of 0, or later blocks would move them off the matrix.
    EXPECT_EQ(0x3u, f.source.matrixInputs);
    for (const MatrixCell& cell : f.Live()) EXPECT_EQ(0.0f, cell.step);
}

TEST(MatrixFade, ANewFadeStartsFromTheLevelsInForce)
{
    FadingSource f;
    SetMatrixCells(&f.mixer, &f.source, kIdentity.data(), 0.0f);
    SetMatrixCells(&f.mixer, &f.source, kSwapped.data(), 0.5f);
    f.Mix(11025);
    const std::vector<float> halfway = f.Levels();

    const std::vector<float> silent = {0, 0, 0, 0};
    SetMatrixCells(&f.mixer, &f.source, silent.data(), 0.25f);
    EXPECT_EQ(11025u, f.source.matrixFadeLeft);
    // Setting a new target leaves the levels of the moment alone, so the sound does not jump; only
    // the steps change. The new fade takes 0.25 * 44100 = 11025 frames.
    EXPECT_EQ(halfway, f.Levels());
    f.Mix(11025);
    EXPECT_EQ(silent, f.Levels());
    EXPECT_EQ(0u, f.CellCount());
    EXPECT_EQ(0u, f.source.matrixInputs);
}

TEST(MatrixFade, AMatrixWithoutFadeDuringAFadeTakesHoldAtOnce)
{
    FadingSource f;
    SetMatrixCells(&f.mixer, &f.source, kIdentity.data(), 0.0f);
    SetMatrixCells(&f.mixer, &f.source, kSwapped.data(), 0.5f);
    f.Mix(100);
    SetMatrixCells(&f.mixer, &f.source, kIdentity.data(), 0.0f);
    EXPECT_EQ(kIdentity, f.Levels());
    // The count keeps the old fade's remainder, 22050 - 100 = 21950, though the levels are already
    // final. The extra cells go only when it reaches 0, which leaves the identity's two.
    EXPECT_EQ(21950u, f.source.matrixFadeLeft);  // the fade runs on, only to tidy up
    f.Mix(21950);
    EXPECT_EQ(kIdentity, f.Levels());
    EXPECT_EQ(2u, f.CellCount());
}

TEST(MatrixFade, AnAllZeroMatrixLeavesEveryRowEmpty)
{
    FadingSource f(3);
    const std::vector<float> full(9, 0.25f);
    SetMatrixCells(&f.mixer, &f.source, full.data(), 0.0f);
    EXPECT_EQ(9u, f.CellCount());
    const std::vector<float> silent(9, 0.0f);
    SetMatrixCells(&f.mixer, &f.source, silent.data(), 0.0f);
    EXPECT_EQ(0u, f.CellCount());
    EXPECT_EQ(0u, f.source.matrixInputs);
    // With no cells left the three rows are three end cells in a row, so they take up the first
    // three places of the array.
    for (uint32_t row = 0; row < 3; row++) EXPECT_EQ(0u, f.cells[row].input);
}

TEST(MatrixFade, FadeLengthIsTheRateTimesTheTimeTruncated)
{
    struct Case {
        float seconds;
        uint32_t frames;
    };
    // At 44100 Hz, 0.0001 s is 4.41 frames and gives 4, and 1e-6 s is 0.0441 and gives 0, which
    // means no fade. A time too long for the counter stops at its largest value, since converting
    // a float that is out of range is undefined.
    const Case cases[] = {{0.5f, 22050}, {1e-6f, 0}, {0.0001f, 4}, {1e30f, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        FadingSource f;
        SetMatrixCells(&f.mixer, &f.source, kIdentity.data(), c.seconds);
        EXPECT_EQ(c.frames, f.source.matrixFadeLeft);
        // Without a fade the new levels hold at once.
        if (c.frames == 0) {
            EXPECT_EQ(kIdentity, f.Levels());
        }
    }
}

}  // namespace

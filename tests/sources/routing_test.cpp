// Speaker routing and default matrices, checked on the records they fill.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "dsp/matrix.h"
#include "frame/records.h"

namespace {

// A mixer and a source record with room for a full matrix, as attach lays it out.
struct Routed {
    MixerStream mixer{};
    MixerSource source{};
    std::vector<MatrixCell> cells;

    Routed(uint32_t mixerChans, uint32_t sourceChans, uint32_t deviceFlags = 0)
    {
        mixer.chans = mixerChans;
        mixer.freq = 44100;
        mixer.deviceFlags = deviceFlags;
        source.mixer = &mixer;
        source.chans = sourceChans;
        // Room for every source channel and an end cell in each mixer row: six channels into two
        // take 7 * 2 = 14 cells.
        cells.resize(size_t(sourceChans + 1) * mixerChans);
        source.matrix = cells.data();
    }

    std::vector<float> Dense() const
    {
        // Starts at -1, a level no case expects, so a cell that ReadMatrixLevels leaves unwritten
        // shows up as a difference.
        std::vector<float> dense(size_t(mixer.chans) * source.chans, -1.0f);
        ReadMatrixLevels(&mixer, &source, dense.data());
        return dense;
    }
};

std::string Show(const std::vector<float>& m, uint32_t cols)
{
    std::string s;
    // Breaks the line after every cols values, so a failure prints one mixer channel per line.
    for (size_t i = 0; i < m.size(); i++) s += std::to_string(m[i]) + ((i + 1) % cols ? " " : "\n");
    return s;
}

// Compares bit for bit, so that weights are exactly those of the table.
void ExpectMatrix(const std::vector<float>& want, const std::vector<float>& got, uint32_t cols)
{
    // The sizes must agree first, as memcmp reads want.size() values from both. A failure returns
    // from this helper only, and the test goes on with its next check. Comparing bits also tells 0
    // from -0.
    ASSERT_EQ(want.size(), got.size());
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
        << "want\n" << Show(want, cols) << "got\n" << Show(got, cols);
}

// Given as bit patterns because a rounded decimal or a computed square root could differ in the
// last bit. B and C share their fraction bits and differ by one in the exponent, so C is exactly 2
// * B.
const float A = std::bit_cast<float>(0x3F15F619u);  // 2 - sqrt 2
const float B = std::bit_cast<float>(0x3ED413CCu);  // sqrt 2 - 1
const float C = std::bit_cast<float>(0x3F5413CCu);  // 2 (sqrt 2 - 1)

struct PairCase {
    const char* name;
    uint32_t mixerChans;
    uint32_t deviceFlags;
    uint32_t sourceChans;
    uint32_t flags;
    // When this is false the pair must be refused, and the two expected values after it are not
    // looked at.
    bool fits;
    uint32_t chanOffset;
    // 1 when a mono source feeds both channels of its pair, 0 when it goes to one side or the
    // source is stereo.
    uint32_t monoToPair;
};

// Pair n starts at channel 2 * (n - 1), and six channels swap pairs 2 and 3, so pair 2 starts at
// 4. The right side adds one: 4 + 1 = 5. On five channels pair 3 is refused although the swap
// would bring it to 2 and 3, and pair 2 is refused because the swap takes it to 4 and 5. Left or
// right is for mono sources; a stereo one is refused.
const PairCase kPairCases[] = {
    {"mono pair 1 feeds both", 2, 0, 1, SRCF_PAIR(1), true, 0, 1},
    {"mono pair 1 right", 2, 0, 1, SRCF_PAIR(1) | SRCF_PAIR_RIGHT, true, 1, 0},
    {"mono pair 1 left", 2, 0, 1, SRCF_PAIR(1) | SRCF_PAIR_LEFT, true, 0, 0},
    {"stereo pair 1", 2, 0, 2, SRCF_PAIR(1), true, 0, 0},
    {"stereo left refused", 4, 0, 2, SRCF_PAIR(2) | SRCF_PAIR_LEFT, false, 0, 0},
    {"pair 2 on 4 channels is not swapped", 4, 0, 2, SRCF_PAIR(2), true, 2, 0},
    {"pair 3 on 4 channels does not fit", 4, 0, 2, SRCF_PAIR(3), false, 0, 0},
    {"pair 2 on 6 channels swaps to 4-5", 6, 0, 2, SRCF_PAIR(2), true, 4, 0},
    {"pair 3 on 6 channels swaps to 2-3", 6, 0, 2, SRCF_PAIR(3), true, 2, 0},
    {"device keeps pair 2 in place", 6, HOST_DEVICE_KEEP_PAIRS, 2, SRCF_PAIR(2), true, 2, 0},
    {"device keeps pair 3 in place", 6, HOST_DEVICE_KEEP_PAIRS, 2, SRCF_PAIR(3), true, 4, 0},
    {"mono right on swapped pair", 6, 0, 1, SRCF_PAIR(2) | SRCF_PAIR_RIGHT, true, 5, 0},
    {"pair 3 on 5 channels does not fit", 5, 0, 2, SRCF_PAIR(3), false, 0, 0},
    {"pair 2 on 5 channels lands past the end", 5, 0, 1, SRCF_PAIR(2), false, 0, 0},
    {"pair 2 on 5 channels kept in place", 5, HOST_DEVICE_KEEP_PAIRS, 1, SRCF_PAIR(2), true, 2, 1},
    {"pair 4 on 8 channels", 8, 0, 2, SRCF_PAIR(4), true, 6, 0},
    {"pair 15 on 2 channels", 2, 0, 1, SRCF_PAIR(15), false, 0, 0},
};

TEST(SpeakerPairs, RouteMonoAndStereoSourcesOntoTheirPair)
{
    for (const PairCase& c : kPairCases) {
        SCOPED_TRACE(c.name);
        Routed r(c.mixerChans, c.sourceChans, c.deviceFlags);
        // Without a matrix the routing is held in chanOffset and monoToPair alone, the two fields
        // checked here.
        r.source.matrix = nullptr;
        r.source.chanOffset = 99;  // a refused pair must leave the routing as it was
        r.source.monoToPair = 7;
        EXPECT_EQ(c.fits, ApplySpeakerFlags(&r.source, &r.mixer, c.flags));
        EXPECT_EQ(c.fits ? c.chanOffset : 99u, r.source.chanOffset);
        EXPECT_EQ(c.fits ? c.monoToPair : 7u, r.source.monoToPair);
    }
}

struct MatrixCase {
    const char* name;
    uint32_t mixerChans;
    uint32_t deviceFlags;
    uint32_t sourceChans;
    uint32_t flags;
    std::vector<float> want;  // mixer channels rows of source channels
};

// The rows are mixer channels. Folding onto one side of a pair averages the two stereo rows: the
// first weight is (A + 0) / 2, while the third is (B + B) / 2 and stays B. Without SRCF_FOLD_DOWN
// the first two source channels go to the pair and the others are dropped.
std::vector<MatrixCase> MatrixCases()
{
    // Halving a float changes only its exponent, so this stays exact enough for the comparison bit
    // for bit.
    const float a2 = A * 0.5f;
    return {
        {"six channels folded to stereo", 2, 0, 6, SRCF_FOLD_DOWN,
         {A, 0, B, A, B, 0,  //
          0, A, B, A, 0, B}},
        {"five channels folded to stereo", 2, 0, 5, SRCF_FOLD_DOWN,
         {A, 0, B, B, 0,  //
          0, A, B, 0, B}},
        {"four channels folded to stereo", 2, 0, 4, SRCF_FOLD_DOWN,
         {C, 0, A, 0,  //
          0, C, 0, A}},
        {"three channels folded to stereo", 2, 0, 3, SRCF_FOLD_DOWN,
         {C, 0, A,  //
          0, C, A}},
        {"eight channels fold like six", 2, 0, 8, SRCF_FOLD_DOWN,
         {A, 0, B, A, B, 0, 0, 0,  //
          0, A, B, A, 0, B, 0, 0}},
        {"stereo folded into a mono mixer", 1, 0, 2, SRCF_FOLD_DOWN, {0.5f, 0.5f}},
        {"six channels folded onto the left of pair 2", 6, 0, 6, SRCF_FOLD_DOWN | SRCF_PAIR(2) | SRCF_PAIR_LEFT,
         {0, 0, 0, 0, 0, 0,  //
          0, 0, 0, 0, 0, 0,  //
          0, 0, 0, 0, 0, 0,  //
          0, 0, 0, 0, 0, 0,  //
          a2, a2, B, A, B * 0.5f, B * 0.5f,  //
          0, 0, 0, 0, 0, 0}},
        {"six channels folded onto the right of pair 1", 2, 0, 6, SRCF_FOLD_DOWN | SRCF_PAIR(1) | SRCF_PAIR_RIGHT,
         {0, 0, 0, 0, 0, 0,  //
          a2, a2, B, A, B * 0.5f, B * 0.5f}},
        {"four channels without fold-down get the identity", 2, 0, 4, 0,
         {1, 0, 0, 0,  //
          0, 1, 0, 0}},
        {"stereo identity on a six-channel mixer", 6, 0, 2, 0,
         {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mono on pair 1 feeds both channels", 2, 0, 1, SRCF_PAIR(1), {1, 1}},
        {"four channels on pair 3 of six (swapped)", 6, 0, 4, SRCF_PAIR(3),
         {0, 0, 0, 0,  //
          0, 0, 0, 0,  //
          1, 0, 0, 0,  //
          0, 1, 0, 0,  //
          0, 0, 0, 0,  //
          0, 0, 0, 0}},
        {"four channels on pair 3 of six, device keeps pairs", 6, HOST_DEVICE_KEEP_PAIRS, 4, SRCF_PAIR(3),
         {0, 0, 0, 0,  //
          0, 0, 0, 0,  //
          0, 0, 0, 0,  //
          0, 0, 0, 0,  //
          1, 0, 0, 0,  //
          0, 1, 0, 0}},
        // The swapped pair 2 of a five-channel mixer keeps only the row that
        // lands on channel 4.
        {"pair 2 on five channels feeds channel 4 only", 5, 0, 2, SRCF_PAIR(2),
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
    };
}

TEST(DefaultMatrix, HoldsTheIdentityOrTheFoldDownOnTheRequestedPair)
{
    for (const MatrixCase& c : MatrixCases()) {
        SCOPED_TRACE(c.name);
        Routed r(c.mixerChans, c.sourceChans, c.deviceFlags);
        ASSERT_TRUE(BuildDefaultMatrix(&r.mixer, &r.source, c.flags));
        ExpectMatrix(c.want, r.Dense(), c.sourceChans);
        // A default matrix is in force at once, with no fade towards it.
        EXPECT_EQ(0u, r.source.matrixFadeLeft);
        // Builds the expected mask from the table, one bit for each source channel with a non-zero
        // weight in some row. Eight channels folded to stereo give 0x3F, as channels 6 and 7 have
        // no weight; pair 2 on five channels gives 0x1, since only the first channel arrives.
        uint32_t inputs = 0;
        for (size_t i = 0; i < c.want.size(); i++)
            if (c.want[i] != 0.0f) inputs |= 1u << (i % c.sourceChans);
        EXPECT_EQ(inputs, r.source.matrixInputs);
    }
}

TEST(DefaultMatrix, FoldDownRowsKeepTheirLoudness)
{
    // Secondary channels are 1/sqrt 2 of the main one in every row.
    EXPECT_FLOAT_EQ(B / A, A / C);
    // The weights come in steps of 1/sqrt 2 from C over A to B. The rows for four and for six
    // channels also have the same sum of squares: C * C + A * A and 2 * (A * A + B * B) are both 6
    // * B * B, about 1.03.
    EXPECT_NEAR(A / C, 0.70710678f, 1e-6f);
    EXPECT_NEAR(C + A, 1.41421356f, 1e-6f);
    EXPECT_NEAR(A + B + A + B, 2.0f, 1e-6f);
}

TEST(DefaultMatrix, RowsHoldOnlyNonZeroCells)
{
    Routed r(2, 6);
    ASSERT_TRUE(BuildDefaultMatrix(&r.mixer, &r.source, SRCF_FOLD_DOWN));
    // Inputs are source channels counted from 1, and 0 ends a row. The left row takes channels 1,
    // 3, 4 and 5, the right one 2, 3, 4 and 6. Rows are packed, so the second begins at cell 5 and
    // not at a fixed distance of 7, and only 10 of the 14 cells are used.
    const uint32_t want[] = {1, 3, 4, 5, 0, 2, 3, 4, 6, 0};
    for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ(want[i], r.cells[i].input) << "cell " << i;
}

}  // namespace

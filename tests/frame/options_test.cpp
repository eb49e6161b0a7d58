// The library's options and the host-setting mirrors, answered through the
// configuration handler the library registers with the host.
#include <gtest/gtest.h>

#include "frame/frame.h"

namespace {

// Keeps every test's option changes from leaking into the next one.
class Options : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_[0] = gLib.tapLength;
        saved_[1] = gLib.historyLength;
        saved_[2] = gLib.splitRingLength;
        saved_[3] = gLib.volCurve;
        saved_[4] = gLib.panCurve;
    }
    void TearDown() override
    {
        gLib.tapLength = saved_[0];
        gLib.historyLength = saved_[1];
        gLib.splitRingLength = saved_[2];
        gLib.volCurve = saved_[3];
        gLib.panCurve = saved_[4];
        // Writing gLib puts back only the library's mirror. The host holds a value of its own for
        // each curve, so that one is set again too.
        ORVA_SetConfig(HOST_CONFIG_VOL_CURVE, saved_[3]);
        ORVA_SetConfig(HOST_CONFIG_PAN_CURVE, saved_[4]);
    }
    uint32_t saved_[5] = {};
};

uint32_t Ask(uint32_t option)
{
    // A value that no caller expects: a handler that returned 1 without writing an answer would
    // fail the caller's comparison.
    uint32_t word = 0xDEADBEEF;
    EXPECT_EQ(ConfigHandler(option, 0, &word), 1u);
    return word;
}

// The handler takes the new value through the pointer, here the address of this function's own
// parameter.
uint32_t Store(uint32_t option, uint32_t value) { return ConfigHandler(option, HOST_CONFIG_MODE_SET, &value); }

// Declared first: nothing has set an option yet in this program.
TEST_F(Options, DefaultsBeforeAnythingIsSet)
{
    EXPECT_EQ(ORVA_GetConfig(CFG_TAP_LENGTH), 2u);
    EXPECT_EQ(ORVA_GetConfig(CFG_HISTORY_LENGTH), 2000u);
    EXPECT_EQ(ORVA_GetConfig(CFG_SPLIT_RING_LENGTH), 2000u);
}

TEST_F(Options, StoringRules)
{
    // Zero is not treated alike: the tap and split ring lengths are raised to 1, while a history
    // length of 0 stays 0. The maximum itself is still accepted.
    struct Case {
        uint32_t option, set, expected;
    } cases[] = {
        {CFG_TAP_LENGTH, 0, 1},          {CFG_TAP_LENGTH, 5, 5},
        {CFG_TAP_LENGTH, 250, 250},      {CFG_SPLIT_RING_LENGTH, 0, 1},
        {CFG_SPLIT_RING_LENGTH, 30, 30}, {CFG_HISTORY_LENGTH, 0, 0},
        {CFG_HISTORY_LENGTH, CFG_MAX_LENGTH, CFG_MAX_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.option << " := " << c.set);
        EXPECT_EQ(Store(c.option, c.set), 1u);
        EXPECT_EQ(Ask(c.option), c.expected);
    }
}

TEST_F(Options, ReachedThroughTheHostConfigurationFunctions)
{
    // The same rule as through the handler directly: a tap length of 0 reads back as 1.
    ASSERT_NE(ORVA_SetConfig(CFG_TAP_LENGTH, 0), 0u);
    EXPECT_EQ(ORVA_GetConfig(CFG_TAP_LENGTH), 1u);
    ASSERT_NE(ORVA_SetConfig(CFG_HISTORY_LENGTH, 0), 0u);
    EXPECT_EQ(ORVA_GetConfig(CFG_HISTORY_LENGTH), 0u);
    ASSERT_NE(ORVA_SetConfig(CFG_SPLIT_RING_LENGTH, 750), 0u);
    EXPECT_EQ(ORVA_GetConfig(CFG_SPLIT_RING_LENGTH), 750u);
}

// Each option has a maximum: beyond it the host's call fails and the
// option keeps its value.
TEST_F(Options, ValuesAboveTheMaximumAreRefused)
{
    for (uint32_t option : {uint32_t(CFG_TAP_LENGTH), uint32_t(CFG_HISTORY_LENGTH), uint32_t(CFG_SPLIT_RING_LENGTH)}) {
        SCOPED_TRACE(::testing::Message() << std::hex << option);
        // Starts each option from its maximum, which is accepted, so the next value up tests the
        // exact boundary.
        ASSERT_EQ(ORVA_SetConfig(option, CFG_MAX_LENGTH), 1u);
        // The last two values are negative when taken as signed 32-bit numbers, so a signed
        // comparison with the maximum would let them through.
        for (uint32_t value : {uint32_t(CFG_MAX_LENGTH) + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(ORVA_SetConfig(option, value), 0u) << value;
            EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
            EXPECT_EQ(ORVA_GetConfig(option), uint32_t(CFG_MAX_LENGTH));
        }
    }
}

TEST_F(Options, PointerValuedRequestsAreLeftToTheHost)
{
    uint32_t word = 7;
    EXPECT_EQ(ConfigHandler(CFG_TAP_LENGTH, HOST_CONFIG_MODE_PTR, &word), 0u);
    EXPECT_EQ(ConfigHandler(CFG_TAP_LENGTH, HOST_CONFIG_MODE_PTR | HOST_CONFIG_MODE_SET, &word), 0u);
    // Expects the default, so it relies on TearDown having undone what earlier tests stored. Had
    // the second request been taken as a plain store, 7 would stand here.
    EXPECT_EQ(gLib.tapLength, 2u);
    EXPECT_EQ(word, 7u);
}

TEST_F(Options, UnknownOptionsAreLeftToTheHost)
{
    uint32_t word = 123;
    // A result of 0 means that the handler did not take the request, and then the word must be
    // left as it was, for reading and for setting.
    EXPECT_EQ(ConfigHandler(0x10603, 0, &word), 0u);
    EXPECT_EQ(ConfigHandler(0x10603, HOST_CONFIG_MODE_SET, &word), 0u);
    EXPECT_EQ(word, 123u);
}

TEST_F(Options, CurveSettingsAreMirroredAndStillAnsweredByTheHost)
{
    ASSERT_NE(ORVA_SetConfig(HOST_CONFIG_VOL_CURVE, 1), 0u);
    EXPECT_EQ(gLib.volCurve, 1u);
    // Setting one curve must not spill into the other's mirror.
    EXPECT_EQ(gLib.panCurve, 0u);
    EXPECT_EQ(ORVA_GetConfig(HOST_CONFIG_VOL_CURVE), 1u);

    ASSERT_NE(ORVA_SetConfig(HOST_CONFIG_PAN_CURVE, 1), 0u);
    EXPECT_EQ(gLib.panCurve, 1u);
    EXPECT_EQ(ORVA_GetConfig(HOST_CONFIG_PAN_CURVE), 1u);

    // Asking is the host's alone: the handler neither answers nor changes the mirror.
    uint32_t word = 9;
    EXPECT_EQ(ConfigHandler(HOST_CONFIG_VOL_CURVE, 0, &word), 0u);
    EXPECT_EQ(word, 9u);
    EXPECT_EQ(gLib.volCurve, 1u);
}

}  // namespace

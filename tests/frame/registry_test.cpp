// The registry rule shared by mixers and split sources, and the allocation helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "frame/frame.h"

namespace {

TEST(Registry, TakesFirstFreeSlotAndGrowsByOne)
{
    void** slots = nullptr;
    uint32_t count = 0;
    int a, b, c, d;
    EnterRegistry();
    ASSERT_TRUE(RegistryAdd(slots, count, &a));
    ASSERT_TRUE(RegistryAdd(slots, count, &b));
    ASSERT_TRUE(RegistryAdd(slots, count, &c));
    EXPECT_EQ(count, 3u);

    // Leaves null, null, &c. The second removal of &b then finds no slot that holds it and returns
    // false.
    EXPECT_TRUE(RegistryRemove(slots, count, &a));
    EXPECT_TRUE(RegistryRemove(slots, count, &b));
    EXPECT_FALSE(RegistryRemove(slots, count, &b));
    EXPECT_EQ(count, 3u);  // removal leaves the count alone

    ASSERT_TRUE(RegistryAdd(slots, count, &d));
    EXPECT_EQ(slots[0], &d);  // first null slot from index 0
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(count, 3u);
    // Slot 1 is the last free one, so &b below has to grow the array: it lands at index 3 and the
    // count goes from 3 to 4.
    ASSERT_TRUE(RegistryAdd(slots, count, &a));
    EXPECT_EQ(slots[1], &a);
    ASSERT_TRUE(RegistryAdd(slots, count, &b));
    EXPECT_EQ(slots[3], &b);
    EXPECT_EQ(count, 4u);
    LeaveRegistry();
    // The array that RegistryAdd grew belongs to the caller and is released with free.
    std::free(slots);
}

TEST(Allocation, ZeroedAndDuplicatedBlocks)
{
    auto* block = static_cast<unsigned char*>(AllocZeroed(4097));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 4097; ++i) ASSERT_EQ(block[i], 0) << i;
    // 7 is odd, so the pattern runs through 256 different bytes before it repeats, and a shifted
    // copy would not compare equal.
    for (size_t i = 0; i < 4097; ++i) block[i] = static_cast<unsigned char>(i * 7);

    auto* copy = static_cast<unsigned char*>(DuplicateBlock(block, 4097));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, block);
    EXPECT_EQ(std::memcmp(copy, block, 4097), 0);
    std::free(copy);
    std::free(block);
}

TEST(Version, AnswersWithSuccess)
{
    ORVA_SetConfig(0xFFFFFF, 0);  // leaves an error code standing
    EXPECT_EQ(ORVA_Mixer_GetVersion(), 0x02040800u);
    // The error left by the refused option must be gone: asking for the version resets the code.
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
}

}  // namespace

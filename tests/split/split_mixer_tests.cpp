// A split as a source of a mixer (a nested source).
#include <algorithm>

#include "split_support.h"

namespace {

constexpr uint32_t kRate = 44100;

class SplitMixerTest : public SplitTest {
protected:
    void SetUp() override
    {
        SplitTest::SetUp();
        OpenPatternSource(kRate);
        mixer_ = ORVA_Mixer_StreamCreate(kRate, 2, HOST_FLAG_DECODING);
        ASSERT_NE(mixer_, 0u) << ORVA_ErrorGetCode();
        opened_.push_back(mixer_);
    }
    uint32_t mixer_ = 0;
};

TEST_F(SplitMixerTest, SplitIsAttachedAndRemovedLikeAnyDecodingChannel)
{
    uint32_t nested = MakeSplit(source_, HOST_FLAG_DECODING, {1, 0});
    uint32_t reader = MakeSplit(source_);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer_, nested, 0), 1u) << ORVA_ErrorGetCode();
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(nested), mixer_);
    SplitStream* record = SplitRecord(nested);
    auto syncsSet = [&] {
        return std::count_if(record->syncs, record->syncs + record->syncSlots, [](SplitSync* s) { return s != nullptr; });
    };
    EXPECT_GT(syncsSet(), 0);  // the mixer watches its sources through syncs
    EXPECT_TRUE(ReadSome(reader, 4000) == Slice(reference_, 0, 4000));
    ASSERT_EQ(ORVA_Mixer_ChannelRemove(nested), 1u);
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(nested), 0u);
    // The mixer's syncs went with it; the split reads on.
    EXPECT_EQ(syncsSet(), 0);
    EXPECT_TRUE(ReadSome(nested, 4000) == MapChannels(Slice(reference_, 0, 4000), 2, 2, {1, 0}));
}

}  // namespace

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

// A mixer reading a split makes exactly what an equal mixer makes of an
// independent decode of the file, while another split is read at another
// pace and gets the file's data.
TEST_F(SplitMixerTest, MixerOfASplitMakesWhatItMakesOfTheFile)
{
    uint32_t mixer = ORVA_Mixer_StreamCreate(kRate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    uint32_t twin = ORVA_Mixer_StreamCreate(kRate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    ASSERT_NE(mixer, 0u);
    ASSERT_NE(twin, 0u);
    opened_.push_back(mixer);
    opened_.push_back(twin);
    uint32_t nested = MakeSplit(source_);
    uint32_t reader = MakeSplit(source_);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, nested, 0), 1u) << ORVA_ErrorGetCode();
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(twin, OpenSource(path_), 0), 1u) << ORVA_ErrorGetCode();

    Bytes read;
    std::vector<float> mixed(1000 * 2), expected(1000 * 2);
    for (uint32_t done = 0; done < kRate * 3 / 4; done += 1000) {
        SCOPED_TRACE(done);
        ASSERT_EQ(ORVA_ChannelGetData(mixer, mixed.data(), 8000), 8000u);
        ASSERT_EQ(ORVA_ChannelGetData(twin, expected.data(), 8000), 8000u);
        ASSERT_EQ(mixed, expected);
        Bytes part = ReadSome(reader, 1700 * 4);
        read.insert(read.end(), part.begin(), part.end());
    }
    EXPECT_NE(*std::max_element(mixed.begin(), mixed.end()), 0.0f);
    EXPECT_TRUE(read == Slice(reference_, 0, read.size()));
}

// Freeing a split that feeds a mixer takes it out of the mixer, as freeing
// any other source channel does; the mixer goes on with its other sources.
TEST_F(SplitMixerTest, FreeingASplitRemovesItFromItsMixer)
{
    uint32_t nested = MakeSplit(source_, HOST_FLAG_DECODING);
    uint32_t other = MakeSplit(source_, HOST_FLAG_DECODING);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer_, nested, 0), 1u) << ORVA_ErrorGetCode();
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer_, other, 0), 1u) << ORVA_ErrorGetCode();
    ASSERT_EQ(ORVA_StreamFree(nested), 1u);
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(nested), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(other), mixer_);
    std::vector<int16_t> out(2000);
    EXPECT_EQ(ORVA_ChannelGetData(mixer_, out.data(), 4000), 4000u);
}

}  // namespace

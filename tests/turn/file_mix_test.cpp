// Files decoded by the host, mixed: the mix against the same sum computed
// sample by sample, and a source jumping to another position.
#include "test_files.h"
#include "turn_fixture.h"

namespace {

using FileMix = MixingTest;

constexpr uint32_t kFrames = 6000;

class FileSources : public MixingTest {
protected:
    // A float stereo WAV file of kFrames frames opened as a decoding float channel.
    uint32_t OpenFile(uint32_t seed, std::vector<float>& samples, uint32_t frames = kFrames)
    {
        samples = TestSignal(frames, 2, seed);
        std::string path = dir_.File("signal" + std::to_string(seed) + ".wav");
        EXPECT_TRUE(WriteTestFile(path, TestFormat::WavFloat, 44100, 2, samples));
        uint32_t handle = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
        EXPECT_NE(handle, 0u) << "error " << ORVA_ErrorGetCode();
        files_.push_back(handle);
        return handle;
    }
    void TearDown() override
    {
        MixingTest::TearDown();
        for (uint32_t handle : files_) ORVA_StreamFree(handle);
    }
    TempDir dir_;
    std::vector<uint32_t> files_;
};

TEST_F(FileSources, TwoFilesMixIntoTheirSum)
{
    std::vector<float> a, b;
    uint32_t mixer = Mixer(2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, OpenFile(1, a), SRCF_NO_FADE_IN), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, OpenFile(2, b), SRCF_NO_FADE_IN), 1u);
    std::vector<float> out, all;
    while (all.size() < size_t(kFrames) * 2) {
        uint32_t got = Read(mixer, 2, 1000, out);
        ASSERT_EQ(got, 1000u * 8);
        all.insert(all.end(), out.begin(), out.end());
    }
    for (size_t i = 0; i < size_t(kFrames) * 2; ++i) ASSERT_EQ(all[i], 0.0f + a[i] + b[i]) << i;
    // Both files have ended: nothing more comes.
    EXPECT_EQ(Read(mixer, 2, 1000, out), 0u);
}

TEST_F(FileSources, RepositionedSourceStartsAgainThere)
{
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t exactFrom;
    } cases[] = {{"fading in", HOST_POS_BYTES, 220}, {"without fade-in", HOST_POS_BYTES | HOST_POS_NO_FADE_IN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> a;
        uint32_t mixer = Mixer(2);
        uint32_t file = OpenFile(3, a);
        ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, file, SRCF_NO_FADE_IN), 1u);
        // Without SRCF_NO_FADE_IN from here on, so that the jump fades in unless asked not to.
        ORVA_Mixer_ChannelFlags(file, 0, SRCF_NO_FADE_IN);
        std::vector<float> out;
        ASSERT_EQ(Read(mixer, 2, 1024, out), 1024u * 8);
        ASSERT_EQ(ORVA_Mixer_ChannelSetPosition(file, 2000 * 8, c.mode), 1u) << ORVA_ErrorGetCode();
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
        ASSERT_EQ(Read(mixer, 2, 1024, out), 1024u * 8);
        if (c.exactFrom) {
            EXPECT_LT(std::abs(out[0]), std::abs(a[2000 * 2]) + 1e-9f);
        }
        for (uint32_t i = c.exactFrom; i < 1024; ++i) ASSERT_EQ(out[i * 2], a[(2000 + i) * 2]) << i;
        EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(file, HOST_POS_FRAMES), 3024u);
    }
}

// A playing mixer reports each source's position as heard: the old stretch
// until the output reaches a jump, the new one from there on.
TEST_F(FileSources, PlayingMixerReportsPositionsAsHeard)
{
    std::vector<float> a;
    const uint32_t file = OpenFile(4, a, 100000);
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, file, SRCF_NO_FADE_IN), 1u);
    ASSERT_NE(ORVA_ChannelPlay(mixer, 0), 0u) << ORVA_ErrorGetCode();
    ORVA_INFO info{};
    ASSERT_NE(ORVA_GetInfo(&info), 0u);
    std::vector<float> device(size_t(441) * info.chans);
    auto render = [&](int times) {
        for (int i = 0; i < times; ++i) ASSERT_NE(ORVA_DeviceRender(device.data(), uint32_t(device.size() * 4)), 0u);
    };
    auto heard = [&] { return gHost->svcGetRawPosition(mixer, 1); };

    render(5);
    EXPECT_EQ(heard(), 5u * 441 * 8);
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(file, HOST_POS_BYTES), heard());

    // Jump back to 1000 frames; the jump lies at the output produced so far.
    MixerStream* record = MixerRecord(mixer);
    EnterStreamLock(record->lock);
    ASSERT_EQ(ORVA_Mixer_ChannelSetPosition(file, 1000 * 8, HOST_POS_BYTES), 1u);
    const uint64_t jump = SourceRecordOf(mixer, file)->marksNewest->outPos;
    LeaveStreamLock(record->lock);
    ASSERT_GT(jump, heard());

    render(2);
    EXPECT_LT(heard(), jump);
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(file, HOST_POS_BYTES), heard());
    while (heard() < jump + 441 * 8) render(1);
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(file, HOST_POS_BYTES), 1000 * 8 + (heard() - jump));
}

// A source added to a playing mixer is heard only once the output reaches
// the point where it was added; until then it reports where it was then.
TEST_F(FileSources, SourceAddedToAPlayingMixerIsHeardFromWhereItWasAdded)
{
    std::vector<float> a;
    const uint32_t file = OpenFile(5, a, 100000);
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT | MIXF_FILL);
    ASSERT_NE(ORVA_ChannelPlay(mixer, 0), 0u) << ORVA_ErrorGetCode();
    ORVA_INFO info{};
    ASSERT_NE(ORVA_GetInfo(&info), 0u);
    std::vector<float> device(size_t(441) * info.chans);
    auto render = [&] { ASSERT_NE(ORVA_DeviceRender(device.data(), uint32_t(device.size() * 4)), 0u); };
    auto heard = [&] { return gHost->svcGetRawPosition(mixer, 1); };
    render();

    MixerStream* record = MixerRecord(mixer);
    EnterStreamLock(record->lock);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, file, SRCF_NO_FADE_IN), 1u);
    const uint64_t added = gHost->svcGetRawPosition(mixer, 0);
    LeaveStreamLock(record->lock);
    ASSERT_GT(added, heard());

    render();
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(file, HOST_POS_BYTES), 0u);
    while (heard() < added + 441 * 8) render();
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(file, HOST_POS_BYTES), heard() - added);
}

}  // namespace

// A change of a playing source's resampling quality: whatever the filter
// history holds at that moment (a full look-ahead, part of one, or none in
// direct mode), the output after the change is that of a source that had
// the new quality from the start, except where a longer filter reaches
// further back than the old history held.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "turn_fixture.h"

namespace {

// One step of a script played on a source and its mixer.
struct Step {
    enum Kind { Read, Rate, Pause, Resume, Change } kind;
    uint32_t value = 0;  // frames to read, or the rate in Hz
};

Step ReadFrames(uint32_t frames) { return {Step::Read, frames}; }
Step SetRate(uint32_t hz) { return {Step::Rate, hz}; }

struct QualityCase {
    const char* name;
    uint32_t before, after;  // quality attribute values (taps = 4 << quality)
    std::vector<Step> script;  // with one Change step
};

constexpr uint32_t kMixerRate = 44100;
constexpr uint32_t kChans = 2;

// Three 4096-frame cycles in direct mode, the change, then resampling.
std::vector<Step> AfterDirectCycles()
{
    return {ReadFrames(4096), ReadFrames(4096), ReadFrames(4096), {Step::Change},
            SetRate(48000),   ReadFrames(4096), ReadFrames(4096)};
}

// A first direct block of `frames` frames, the change, then resampling.
std::vector<Step> AfterFirstBlock(uint32_t frames)
{
    return {ReadFrames(frames), {Step::Change}, SetRate(48000), ReadFrames(4096)};
}

// A restart (a cycle in which the paused source covers nothing while the
// mixer produces output), two frames, the change.
std::vector<Step> AfterRestart()
{
    return {ReadFrames(4096), {Step::Pause}, ReadFrames(512),   {Step::Resume}, ReadFrames(2),
            {Step::Change},   SetRate(48000), ReadFrames(4096)};
}

// A look-ahead partly used up: resampled from 48000 Hz, then one-frame
// direct cycles, the change, direct frames and resampling again. (A
// shorter filter is given no more look-ahead than it holds itself: what it
// cannot hold is dropped at the change, and the source is that many input
// frames ahead of one that had the shorter filter all along.)
std::vector<Step> AfterPartLookahead(uint32_t oneFrameCycles)
{
    std::vector<Step> s{SetRate(48000), ReadFrames(1000), SetRate(kMixerRate)};
    for (uint32_t i = 0; i < oneFrameCycles; ++i) s.push_back(ReadFrames(1));
    for (const Step& step : {Step{Step::Change}, ReadFrames(64), SetRate(48000), ReadFrames(4096)}) s.push_back(step);
    return s;
}

const std::vector<QualityCase>& Cases()
{
    static const std::vector<QualityCase> cases = {
        {"direct 8 to 64", 1, 4, AfterDirectCycles()},
        {"direct 16 to 32", 2, 3, AfterDirectCycles()},
        {"direct 4 to 256", 0, 6, AfterDirectCycles()},
        {"direct 64 to 8", 4, 1, AfterDirectCycles()},
        {"direct 256 to 4", 6, 0, AfterDirectCycles()},
        {"first block of 1, 8 to 64", 1, 4, AfterFirstBlock(1)},
        {"first block of 2, 4 to 256", 0, 6, AfterFirstBlock(2)},
        {"first block of 1, 64 to 8", 4, 1, AfterFirstBlock(1)},
        {"first block of 2, 256 to 4", 6, 0, AfterFirstBlock(2)},
        {"restart and 2 frames, 16 to 32", 2, 3, AfterRestart()},
        {"restart and 2 frames, 64 to 8", 4, 1, AfterRestart()},
        {"right after attach, 8 to 64", 1, 4, {{Step::Change}, SetRate(48000), ReadFrames(4096)}},
        {"right after attach, 256 to 4", 6, 0, {{Step::Change}, SetRate(48000), ReadFrames(4096)}},
        {"part look-ahead, 64 to 8", 4, 1, AfterPartLookahead(30)},
        {"part look-ahead, 256 to 16", 6, 2, AfterPartLookahead(120)},
        {"part look-ahead, 8 to 64", 1, 4, AfterPartLookahead(2)},
        {"part look-ahead, 32 to 128", 3, 5, AfterPartLookahead(10)},
    };
    return cases;
}

class QualityChange : public MixingTest {
protected:
    struct Played {
        std::vector<float> after;  // the output from the change on
        std::vector<double> centre;  // per frame of it: input frames from the change to its filter centre
    };

    // Plays the script on a fresh FILL mixer and source. The source has
    // quality `first` until the Change step and `second` from it on.
    Played Play(const QualityCase& c, uint32_t first, uint32_t second)
    {
        const uint32_t mixer = Mixer(kChans, MIXF_FILL, kMixerRate);
        TestChannel& channel = Channel(kChans, Ramp, kMixerRate);
        EXPECT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_RESAMPLE_QUALITY, float(first)));
        EXPECT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, channel.handle, SRCF_NO_FADE_IN));
        Played played;
        bool changed = false;
        float rate = float(kMixerRate);
        double centre = 0.0;
        std::vector<float> out;
        for (const Step& step : c.script) {
            switch (step.kind) {
            case Step::Change:
                EXPECT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_RESAMPLE_QUALITY, float(second)));
                changed = true;
                break;
            case Step::Rate:
                rate = float(step.value);
                EXPECT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_RATE, rate));
                break;
            case Step::Pause:
            case Step::Resume:
                EXPECT_NE(ORVA_Mixer_ChannelFlags(channel.handle, step.kind == Step::Pause ? SRCF_PAUSED : 0,
                                                  SRCF_PAUSED),
                          0xFFFFFFFFu);
                break;
            case Step::Read:
                EXPECT_EQ(Read(mixer, kChans, step.value, out), step.value * kChans * sizeof(float));
                if (!changed) break;
                played.after.insert(played.after.end(), out.begin(), out.end());
                for (uint32_t i = 0; i < step.value; ++i, centre += double(rate) / kMixerRate)
                    played.centre.push_back(centre);
                break;
            }
        }
        return played;
    }
};

// The first frame compared: a longer filter is exact once its window no
// longer reaches the d frames before the oldest one the old history held.
size_t FirstExactFrame(const QualityCase& c, const std::vector<double>& centre)
{
    const uint32_t d = c.after > c.before ? ((4u << c.after) - (4u << c.before)) / 2 : 0;
    size_t j = 0;
    while (j < centre.size() && centre[j] < double(d)) ++j;
    return j;
}

uint32_t Bits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

uint32_t Digest(uint32_t hash, const std::vector<float>& samples)
{
    for (float v : samples) hash = (hash ^ Bits(v)) * 16777619u;
    return hash;
}

TEST_F(QualityChange, OutputMatchesASourceWithTheNewQualityFromTheStart)
{
    uint32_t digest = 2166136261u;
    for (const QualityCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Played changed = Play(c, c.before, c.after);
        const Played reference = Play(c, c.after, c.after);
        ASSERT_EQ(changed.after.size(), reference.after.size());
        // Nothing after the change comes from memory never written: even
        // the frames that are not exact stay within the signal's range.
        const auto wild = std::find_if(changed.after.begin(), changed.after.end(),
                                       [](float v) { return !(std::fabs(v) <= 1.0f); });
        if (wild != changed.after.end()) {
            ADD_FAILURE() << "frame " << (wild - changed.after.begin()) / kChans << " is " << *wild;
            continue;
        }
        const size_t first = FirstExactFrame(c, changed.centre);
        ASSERT_LT(first, changed.centre.size());
        size_t i = first * kChans;
        while (i < changed.after.size() && Bits(changed.after[i]) == Bits(reference.after[i])) ++i;
        if (i < changed.after.size())
            ADD_FAILURE() << "frame " << i / kChans << " channel " << i % kChans << ": " << changed.after[i]
                          << " against " << reference.after[i] << " (exact from frame " << first << ")";
        digest = Digest(digest, changed.after);
    }
    // The same digest under every allocator fill pattern: see the run with
    // two values of MALLOC_PERTURB_ in this folder's CMake file.
    std::printf("quality-change digest: %08x\n", digest);
}

}  // namespace

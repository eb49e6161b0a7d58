// orvamix info: what it reports of files the test makes.
#include <sndfile.h>

#include "tool_harness.h"

namespace tooltest {
namespace {

// One file to write and the text info must print for it.
struct InfoCase {
    const char* name;
    int rate;
    int chans;
    // Counted per channel: 66150 frames at 44100 Hz are 1.5 s, whether mono or stereo.
    size_t frames;
    // 0 leaves the choice to WritePcm; the cases that use it expect 16-bit.
    int subtype;
    int32_t peakSample;  // the largest magnitude written
    const char* format;  // what info calls it
    const char* length;
    const char* peak;
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class InfoTest : public ToolTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoTest, ReportsFormatRateChannelsLengthAndPeak) {
    const InfoCase& c = GetParam();
    // Silence apart from the two samples set below, so the expected peak is known exactly.
    std::vector<int32_t> samples(c.frames * c.chans, 0);
    // Placed in the middle, so a scan of only the start of the file would miss it.
    samples[samples.size() / 2] = -c.peakSample;  // a negative peak counts as much as a positive one
    // Half as large and positive: for half.wav, looking only at positive samples would give 0.25
    // instead of 0.5.
    samples[1] = c.peakSample / 2;
    WritePcm(Path(c.name), c.rate, c.chans, samples, c.subtype);

    RunResult run = Run({"info", c.name});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("format    ") + c.format), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("rate      " + std::to_string(c.rate) + " Hz"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("channels  " + std::to_string(c.chans)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("length    ") + c.length), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("peak      ") + c.peak), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, InfoTest,
    ::testing::Values(
        InfoCase{"half.wav", 44100, 2, 66150, 0, 16384, "WAV, 16-bit", "1.500 s (66150 frames)",
                 "0.500000 (-6.02 dBFS)"},
        InfoCase{"hires.flac", 96000, 1, 48000, SF_FORMAT_PCM_24, 8388607, "FLAC, 24-bit", "0.500 s (48000 frames)",
                 "1.000000 (-0.00 dBFS)"},
        InfoCase{"silent.aiff", 8000, 6, 8000, 0, 0, "AIFF, 16-bit", "1.000 s (8000 frames)",
                 "0.000000 (-inf dBFS)"}),
    [](const auto& info) { return std::string(info.param.name).substr(0, std::string(info.param.name).find('.')); });

// The missing file comes first, so the report on good.wav shows that the run went on after the
// error.
TEST_F(ToolTest, InfoGoesOnPastABadFileAndFailsAtTheEnd) {
    WritePcm(Path("good.wav"), 22050, 1, std::vector<int32_t>(2205, 100));
    RunResult run = Run({"info", "missing.wav", "good.wav"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("missing.wav: No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("good.wav"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0.100 s (2205 frames)"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tooltest

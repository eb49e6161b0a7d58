/*
 * Generates audio on disk for tests and predicts what a decoder should return for it. One constant
 * table describes the formats, and the writer and the predictor both look up their settings there.
 * They also share one rounding routine, so the integers written to a PCM or FLAC file are the very
 * ones the expected floats are computed from. A test typically makes a directory, builds a signal,
 * writes it, and compares the decoded result with the quantized signal. Failures to make a
 * directory or an audio file are added as gtest failures and do not throw.
 */
#include "test_files.h"

#include "orva.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Rows must stay in the order of the enum, because InfoOf uses the enum value as the index: Flac16
// has value 5 and is row 5. A new format needs its enum entry and its row at the same place.
const std::vector<TestFormatInfo> kFormats = {
    {TestFormat::Wav16, "Wav16", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, HOST_CHANTYPE_WAV, 16},
    {TestFormat::Wav24, "Wav24", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, HOST_CHANTYPE_WAV, 24},
    {TestFormat::WavFloat, "WavFloat", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, HOST_CHANTYPE_WAV, 32},
    {TestFormat::Wav8, "Wav8", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, HOST_CHANTYPE_WAV, 8},
    {TestFormat::Aiff16, "Aiff16", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, HOST_CHANTYPE_AIFF, 16},
    {TestFormat::Flac16, "Flac16", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, HOST_CHANTYPE_FLAC, 16},
    {TestFormat::Flac24, "Flac24", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, HOST_CHANTYPE_FLAC, 24},
    {TestFormat::Vorbis, "Vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, HOST_CHANTYPE_OGG, 0},
    {TestFormat::Opus, "Opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, HOST_CHANTYPE_OPUS, 0},
    {TestFormat::Mp3, "Mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, HOST_CHANTYPE_MP3, 0},
    {TestFormat::Mp3Cbr, "Mp3Cbr", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, HOST_CHANTYPE_MP3, 0},
};

// The integer a PCM file of bits bits stores for f: rounded, clipped.
int32_t QuantizeSample(float f, uint32_t bits)
{
    // For 16 bits the scale is 32768 and the range is asymmetric: -1.0 gives -32768, while 1.0
    // rounds to 32768 and is clipped to 32767.
    double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    double v = std::nearbyint(static_cast<double>(f) * scale);
    return static_cast<int32_t>(std::clamp(v, -scale, scale - 1.0));
}

bool IsIntegerPcm(TestFormat format)
{
    // WavFloat has a nonzero bit count too, so it must be excluded by name; lossy formats drop out
    // through their 0. FLAC counts as integer PCM here.
    uint32_t bits = InfoOf(format).bits;
    return bits != 0 && format != TestFormat::WavFloat;
}

}  // namespace

const TestFormatInfo& InfoOf(TestFormat format)
{
    return kFormats[static_cast<size_t>(format)];
}

const std::vector<TestFormatInfo>& AllTestFormats()
{
    return kFormats;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orva-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string's own buffer, so the pattern holds the
    // real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary directory";
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which matters because an
    // exception leaving a destructor ends the program.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const
{
    return path_ + "/" + name;
}

std::vector<float> TestSignal(uint64_t frames, uint32_t chans, uint32_t seed)
{
    std::vector<float> out(frames * chans);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (uint64_t i = 0; i < frames; ++i) {
        // Noise is loud (0.3) for frames 0 to 9999, quiet (0.05) for 10000 to 29999, then loud
        // again from 30000. With the 0.4 tone the peak stays near 0.7, so no sample is clipped
        // when quantized.
        float level = (i / 10000) % 3 == 0 ? 0.3f : 0.05f;
        for (uint32_t c = 0; c < chans; ++c) {
            double tone = 0.4 * std::sin(static_cast<double>(i) * 0.01 * (c + 1) + seed);
            out[i * chans + c] = static_cast<float>(tone) + level * noise(rng);
        }
    }
    return out;
}

bool WriteTestFile(const std::string& path, TestFormat format, uint32_t rate, uint32_t chans,
                   const std::vector<float>& samples)
{
    const TestFormatInfo& info = InfoOf(format);
    SF_INFO sfinfo{};
    sfinfo.samplerate = static_cast<int>(rate);
    sfinfo.channels = static_cast<int>(chans);
    sfinfo.format = info.sndfileFormat;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &sfinfo);
    if (!file) {
        ADD_FAILURE() << "libsndfile cannot write " << info.name << " to " << path << ": " << sf_strerror(nullptr);
        return false;
    }
    // Both MP3 entries have the same libsndfile format value, so only this command tells them
    // apart. It has to come before the first write, when encoding starts.
    if (format == TestFormat::Mp3Cbr) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    // Written in pieces: one huge write crashes libsndfile's Vorbis encoder.
    constexpr uint64_t kPiece = 4096;
    // chans must not be zero. Samples beyond the last whole frame are not written.
    uint64_t frames = samples.size() / chans;
    std::vector<int32_t> ints;
    bool ok = true;
    for (uint64_t at = 0; at < frames && ok; at += kPiece) {
        // The last piece may be shorter: 10000 frames go out as 4096, 4096 and 1808.
        uint64_t n = std::min(kPiece, frames - at);
        const float* piece = samples.data() + at * chans;
        sf_count_t written;
        if (IsIntegerPcm(format)) {
            // sf_writef_int takes 32-bit full scale: the stored value shifted up.
            ints.resize(n * chans);
            // At 16 bits, 0.5 becomes 16384 and is passed as 16384 << 16. The shift is done on an
            // unsigned value so that negative samples keep their bit pattern without left-shifting
            // a negative integer.
            for (uint64_t i = 0; i < n * chans; ++i)
                ints[i] = static_cast<int32_t>(static_cast<uint32_t>(QuantizeSample(piece[i], info.bits))
                                               << (32 - info.bits));
            written = sf_writef_int(file, ints.data(), static_cast<sf_count_t>(n));
        } else {
            written = sf_writef_float(file, piece, static_cast<sf_count_t>(n));
        }
        ok = written == static_cast<sf_count_t>(n);
    }
    // The error text is fetched before sf_close, since the handle is invalid afterwards.
    if (!ok) ADD_FAILURE() << "libsndfile failed writing " << path << ": " << sf_strerror(file);
    sf_close(file);
    return ok;
}

std::vector<float> Quantized(const std::vector<float>& samples, TestFormat format)
{
    // Float and lossy formats come back unchanged; for lossy ones this is the encoder's input, not
    // an exact prediction of the decode.
    if (!IsIntegerPcm(format)) return samples;
    uint32_t bits = InfoOf(format).bits;
    // Dividing by a power of two is exact here, as integers of up to 24 bits fit a float: 1.0 at
    // 16 bits comes back as 32767 / 32768.
    float scale = std::ldexp(1.0f, static_cast<int>(bits) - 1);
    std::vector<float> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<float>(QuantizeSample(samples[i], bits)) / scale;
    return out;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy raw bytes, whereas istream_iterator would skip whitespace
    // values.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // Opening for output this way discards whatever an existing file held.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

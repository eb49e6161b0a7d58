// Test audio files: a temporary directory, a deterministic test signal, and
// writers for every file format the host decodes (made with libsndfile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Mp3 is encoded at a variable bit rate, Mp3Cbr at a constant one.
enum class TestFormat { Wav16, Wav24, WavFloat, Wav8, Aiff16, Flac16, Flac24, Vorbis, Opus, Mp3, Mp3Cbr };

struct TestFormatInfo {
    TestFormat format;
    const char* name;      // for test names: "Wav16", "Vorbis", ...
    const char* extension; // ".wav", ".ogg", ...
    int sndfileFormat;     // SF_FORMAT_ major | subtype
    uint32_t ctype;        // the HOST_CHANTYPE_ a decoder reports for it
    uint32_t bits;         // bits per sample of the stored data; 0 for lossy formats
};

const TestFormatInfo& InfoOf(TestFormat format);
// Every format, in the order of the enum.
const std::vector<TestFormatInfo>& AllTestFormats();

// A directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

// frames x chans interleaved samples within +-0.8: a different sine per
// channel plus seeded noise whose level changes every 10000 frames, so that
// every stretch of a decode looks different from every other.
std::vector<float> TestSignal(uint64_t frames, uint32_t chans, uint32_t seed = 1);

// Writes interleaved float samples (full scale +-1.0) as a file of the given
// format. PCM formats store the samples rounded to their bit depth (see
// Quantized); lossy formats encode them with libsndfile's default quality
// (Opus needs a rate of 8, 12, 16, 24 or 48 kHz). Returns false, with a
// gtest failure added, when libsndfile cannot write the file.
bool WriteTestFile(const std::string& path, TestFormat format, uint32_t rate, uint32_t chans,
                   const std::vector<float>& samples);

// What a lossless file of format holds for samples, as the float values a
// decoder delivers: each sample rounded to the format's bit depth.
std::vector<float> Quantized(const std::vector<float>& samples, TestFormat format);

// The file's bytes (empty when it cannot be read).
std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

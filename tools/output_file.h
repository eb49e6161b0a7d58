// Writing an audio file through libsndfile: the container comes from --type
// or the file name's extension, the samples from float frames. A file is
// written beside its target under a temporary name and renamed over it only
// when it is complete, so a failed or interrupted run leaves no partial file
// behind. Standard output ("-") gets the finished file copied from an
// unlinked temporary file, so that its header is right too.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tool {

enum class SampleFormat { Default, U8, S8, S16, S24, S32, F32, F64, Ulaw, Alaw };

// "s16", "s24", "f32", ...; a UsageError naming option for anything else.
SampleFormat ParseSampleFormat(const std::string& text, const char* option = "--format");
const char* SampleFormatName(SampleFormat format);
// The sample format of a libsndfile format word (Default for lossy codecs).
SampleFormat SampleFormatOf(int sndfileFormat);

// --dither: integer output gets TPDF dither always (On), never (Off), or
// (Auto) on the samples that are not exact integers at its depth, so that
// an exact sum is written as it is.
enum class Dither { Auto, On, Off };
Dither ParseDither(const std::string& text);

// A tag as libsndfile numbers it (SF_STR_TITLE ...) with its text.
using Tag = std::pair<int, std::string>;
// "TITLE" -> SF_STR_TITLE ...; 0 for a name libsndfile does not know.
int TagId(const std::string& name);
const char* TagName(int id);
// The names --tag takes, for help texts and messages.
std::string TagNames();

struct OutputType {
    const char* name;  // "WAV", "FLAC", "Ogg Opus", ...
    int major;
    int lossySubtype;  // 0: PCM container, the sample format decides the subtype
    bool opus;
};

// The type of an output: --type when given (wav, flac, aiff, ogg, opus),
// else the name's extension, else WAV for standard output. A Failure for a
// directory, a UsageError for an unknown type.
OutputType ResolveOutputType(const std::string& path, const std::string& type);
// The rates an Opus file holds.
bool OpusRate(uint32_t rate);

// The nearest sample format to wanted that the output type holds; lossy
// types take none (Default).
SampleFormat FitFormat(const OutputType& type, SampleFormat wanted, uint32_t rate, uint32_t chans);

struct OutputSpec {
    std::string path;  // "-" = standard output
    std::string type;  // --type; "" = from the extension
    uint32_t rate = 0;
    uint32_t chans = 0;
    SampleFormat format = SampleFormat::Default;  // Default: s16 for PCM types
    Dither dither = Dither::Auto;
    std::vector<Tag> tags;
    std::vector<int> channelMap;  // SF_CHANNEL_MAP_ per channel; empty = the usual for the count
    uint64_t expectedFrames = 0;  // how long the output will be, to choose RF64 for a big WAV
};

struct WriteStats {
    uint64_t frames = 0;
    double peak = 0.0;      // largest magnitude handed in, before any clipping
    uint64_t clipped = 0;   // samples that did not fit the file's sample range
    uint64_t dithered = 0;  // samples written with dither
};

class OutputFile {
public:
    // Checks the name and the format and creates the temporary file. Throws
    // a Failure (or a UsageError) naming the output.
    explicit OutputFile(const OutputSpec& shape);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the temporary file unless Commit succeeded

    // Appends frames of interleaved float samples (full scale +-1).
    void Write(const float* samples, uint64_t frames);
    // Finishes the file and moves it into place (or copies it to standard
    // output).
    void Commit();

    const std::string& path() const { return shape_.path; }
    // The name for messages: "standard output" for "-".
    std::string name() const;
    bool toStandardOutput() const;
    uint32_t chans() const { return shape_.chans; }
    SampleFormat format() const { return format_; }
    const WriteStats& stats() const { return stats_; }
    // "WAV s16", "RF64 f32", "FLAC s24", "Ogg Vorbis", ...
    std::string Describe() const;

private:
    [[noreturn]] void Fail(const std::string& reason) const;
    int Close();
    void OpenTemporary();
    void WriteTags();
    void CopyToStandardOutput();
    template <typename Int>
    void ConvertToInt(const float* in, Int* out, size_t count, int bits, int shift);

    OutputSpec shape_;
    OutputType type_;
    SampleFormat format_;
    bool rf64_ = false;
    bool plainWav_ = false;    // a RIFF WAV, whose data cannot pass 4 GiB
    uint64_t dataLimit_ = 0;   // bytes a RIFF WAV's data may hold
    uint64_t dataBytes_ = 0;
    uint32_t sampleBytes_ = 0;
    std::string tempPath_;     // empty for standard output's unlinked file
    int fd_ = -1;
    SNDFILE* file_ = nullptr;
    bool committed_ = false;
    uint64_t noise_ = 0x9E3779B97F4A7C15ull;  // the dither's generator state: the same noise every run
    WriteStats stats_;
    std::vector<int> ints_;
    std::vector<float> floats_;
};

// "peak -3.10 dBFS", for a summary; when samples were cut (or a float file
// holds samples beyond full scale) a warning on standard error as well.
std::string ReportLevels(const OutputFile& out);

}  // namespace tool

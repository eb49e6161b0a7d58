// Writing an audio file through libsndfile: the container comes from the
// file name's extension, the samples from float frames. The file is written
// beside its target under a temporary name and renamed over it only when it
// is complete, so a failed or interrupted run leaves no partial file behind.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

enum class SampleFormat { Default, S16, S24, F32 };

// "s16", "s24", "f32"; a Failure for anything else.
SampleFormat ParseSampleFormat(const std::string& text);
const char* SampleFormatName(SampleFormat format);
// The nearest format that the container of path holds: Default for a lossy
// container, s24 in place of f32 for FLAC.
SampleFormat FitFormat(const std::string& path, SampleFormat wanted);

struct WriteStats {
    uint64_t frames = 0;
    double peak = 0.0;      // largest magnitude handed in, before any clipping
    uint64_t clipped = 0;   // samples that did not fit the file's sample range
};

class OutputFile {
public:
    // Checks the name and the format and creates the temporary file. format
    // Default means s16 for PCM containers. Throws a Failure naming path.
    OutputFile(const std::string& path, uint32_t rate, uint32_t chans, SampleFormat format);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the temporary file unless Commit succeeded

    // Appends frames of interleaved float samples (full scale +-1).
    void Write(const float* samples, uint64_t frames);
    // Finishes the file and moves it into place.
    void Commit();

    const std::string& path() const { return path_; }
    uint32_t chans() const { return chans_; }
    SampleFormat format() const { return format_; }
    // Whether samples beyond full scale are cut (all but f32 PCM files).
    bool clips() const { return lossy_ || format_ != SampleFormat::F32; }
    const WriteStats& stats() const { return stats_; }
    // "WAV s16", "FLAC s24", "Ogg Vorbis", ...
    std::string Describe() const;

private:
    void Fail(const std::string& reason) const;
    // Finishes the file and closes its descriptor; libsndfile's status.
    int Close();

    std::string path_;
    std::string tempPath_;
    std::string container_;
    uint32_t chans_;
    SampleFormat format_;
    bool lossy_ = false;
    int fd_ = -1;
    SNDFILE* file_ = nullptr;
    WriteStats stats_;
    std::vector<short> shorts_;
    std::vector<int> ints_;
    std::vector<float> floats_;
};

// "peak -3.10 dBFS", for a summary; when samples were cut (or a float file
// holds samples beyond full scale) a warning on standard error as well.
std::string ReportLevels(const OutputFile& out);

}  // namespace tool

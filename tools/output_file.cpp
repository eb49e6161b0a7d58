#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tool.h"

namespace tool {
namespace {

struct Container {
    const char* extension;
    const char* name;
    int major;
    int lossySubtype;  // 0: PCM container, the sample format decides the subtype
    bool takesFloat;
};

constexpr Container kContainers[] = {
    {".wav", "WAV", SF_FORMAT_WAV, 0, true},
    {".flac", "FLAC", SF_FORMAT_FLAC, 0, false},
    {".aiff", "AIFF", SF_FORMAT_AIFF, 0, true},
    {".aif", "AIFF", SF_FORMAT_AIFF, 0, true},
    {".ogg", "Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS, true},
    {".oga", "Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS, true},
    {".opus", "Ogg Opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, true},
};

const Container* FindContainer(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Container& container : kContainers) {
        if (extension == container.extension) return &container;
    }
    return nullptr;
}

int Subtype(SampleFormat format) {
    switch (format) {
    case SampleFormat::S24: return SF_FORMAT_PCM_24;
    case SampleFormat::F32: return SF_FORMAT_FLOAT;
    default: return SF_FORMAT_PCM_16;
    }
}

// Rounds to the nearest integer step of a full scale of `scale`, clipping
// into [-scale, scale - 1]; counts what had to be cut.
template <typename Int>
void ConvertToInt(const float* in, Int* out, size_t count, double scale, int shift, WriteStats& stats) {
    for (size_t i = 0; i < count; ++i) {
        double v = std::nearbyint(static_cast<double>(in[i]) * scale);
        if (v > scale - 1.0) {
            v = scale - 1.0;
            ++stats.clipped;
        } else if (v < -scale) {
            v = -scale;
            ++stats.clipped;
        }
        out[i] = static_cast<Int>(static_cast<int32_t>(v) * (1 << shift));
    }
}

}  // namespace

SampleFormat ParseSampleFormat(const std::string& text) {
    if (text == "s16") return SampleFormat::S16;
    if (text == "s24") return SampleFormat::S24;
    if (text == "f32") return SampleFormat::F32;
    throw Failure("--format: '" + text + "' is not one of s16, s24, f32");
}

const char* SampleFormatName(SampleFormat format) {
    switch (format) {
    case SampleFormat::S24: return "s24";
    case SampleFormat::F32: return "f32";
    default: return "s16";
    }
}

SampleFormat FitFormat(const std::string& path, SampleFormat wanted) {
    const Container* container = FindContainer(path);
    if (!container) return wanted;
    if (container->lossySubtype) return SampleFormat::Default;
    if (wanted == SampleFormat::F32 && !container->takesFloat) return SampleFormat::S24;
    return wanted;
}

OutputFile::OutputFile(const std::string& path, uint32_t rate, uint32_t chans, SampleFormat format)
    : path_(path), chans_(chans), format_(format) {
    const Container* container = FindContainer(path);
    if (!container) Fail("unknown output type (use .wav, .flac, .aiff, .ogg or .opus)");
    container_ = container->name;
    lossy_ = container->lossySubtype != 0;
    if (lossy_ && format_ != SampleFormat::Default)
        Fail(std::string(container->name) + " output takes no --format");
    if (format_ == SampleFormat::Default) format_ = lossy_ ? SampleFormat::F32 : SampleFormat::S16;
    if (format_ == SampleFormat::F32 && !container->takesFloat)
        Fail(std::string(container->name) + " cannot hold f32 samples");

    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(chans);
    info.format = container->major | (lossy_ ? container->lossySubtype : Subtype(format_));
    if (!sf_format_check(&info)) {
        Fail(std::string(container->name) + " cannot hold " + std::to_string(chans) + " channels at " +
             std::to_string(rate) + " Hz");
    }

    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail("is a directory");
    std::filesystem::path target(path);
    std::filesystem::path dir = target.parent_path();
    std::string pattern =
        (dir.empty() ? std::string() : dir.string() + "/") + "." + target.filename().string() + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) Fail(std::string("cannot write: ") + std::strerror(errno));
    tempPath_ = name.data();
    // mkstemp makes the file private; the result gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    // The file keeps its descriptor, closed by Close. The destructor does not
    // run when the constructor throws: clean up here.
    fd_ = fd;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        std::string reason = sf_strerror(nullptr);
        Close();
        unlink(tempPath_.c_str());
        Fail("cannot write: " + reason);
    }
}

OutputFile::~OutputFile() {
    Close();
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

int OutputFile::Close() {
    int status = file_ ? sf_close(file_) : 0;
    file_ = nullptr;
    if (fd_ >= 0 && close(fd_) != 0 && status == 0) status = SF_ERR_SYSTEM;
    fd_ = -1;
    return status;
}

void OutputFile::Fail(const std::string& reason) const { throw Failure(path_ + ": " + reason); }

void OutputFile::Write(const float* samples, uint64_t frames) {
    size_t count = static_cast<size_t>(frames) * chans_;
    for (size_t i = 0; i < count; ++i) stats_.peak = std::max(stats_.peak, std::fabs(static_cast<double>(samples[i])));
    sf_count_t written = 0;
    switch (format_) {
    case SampleFormat::S16:
        shorts_.resize(count);
        ConvertToInt(samples, shorts_.data(), count, 32768.0, 0, stats_);
        written = sf_write_short(file_, shorts_.data(), static_cast<sf_count_t>(count));
        break;
    case SampleFormat::S24:
        // 24-bit samples travel in the top three bytes of an int.
        ints_.resize(count);
        ConvertToInt(samples, ints_.data(), count, 8388608.0, 8, stats_);
        written = sf_write_int(file_, ints_.data(), static_cast<sf_count_t>(count));
        break;
    default:
        if (lossy_) {
            // A lossy file's decoders cut at full scale: cut here and say so.
            floats_.assign(samples, samples + count);
            for (float& v : floats_) {
                if (std::fabs(v) > 1.0f) {
                    v = std::clamp(v, -1.0f, 1.0f);
                    ++stats_.clipped;
                }
            }
            samples = floats_.data();
        }
        written = sf_write_float(file_, samples, static_cast<sf_count_t>(count));
        break;
    }
    if (written != static_cast<sf_count_t>(count)) Fail(std::string("cannot write: ") + sf_strerror(file_));
    stats_.frames += frames;
}

void OutputFile::Commit() {
    int status = Close();
    if (status != 0) Fail(std::string("cannot write: ") + sf_error_number(status));
    if (rename(tempPath_.c_str(), path_.c_str()) != 0) Fail(std::string("cannot write: ") + std::strerror(errno));
    tempPath_.clear();
}

std::string OutputFile::Describe() const {
    if (lossy_) return container_;
    return container_ + " " + SampleFormatName(format_);
}

std::string ReportLevels(const OutputFile& out) {
    const WriteStats& stats = out.stats();
    if (stats.clipped > 0) {
        std::fprintf(stderr, "orvamix: warning: %s: %llu samples clipped (peak %s)\n", out.path().c_str(),
                     static_cast<unsigned long long>(stats.clipped), FormatDb(stats.peak).c_str());
    } else if (stats.peak > 1.0) {
        std::fprintf(stderr, "orvamix: note: %s: peak %s is above full scale (kept in float samples)\n",
                     out.path().c_str(), FormatDb(stats.peak).c_str());
    }
    return "peak " + FormatDb(stats.peak);
}

}  // namespace tool

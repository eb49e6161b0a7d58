/*
 * Turns blocks of float samples into a sound file that takes its final name only when it is
 * complete. The constructor settles container, sample format and WAV variant and opens a temporary
 * file; Write converts, clips, dithers and counts; Commit closes the file and renames it into
 * place, or copies it to standard output. Without a successful Commit the destructor removes the
 * temporary. Levels build up in stats_ as blocks pass, so ReportLevels is meant for after the last
 * Write. The parsing and naming functions look things up in the constant tables at the top.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tool.h"

namespace tool {
namespace {

// One row per extension, so a type with two extensions has two rows with the same typeName; a
// lookup by --type takes the first.
struct Container {
    const char* typeName;  // --type
    const char* extension;
    OutputType type;
};

// WAV must stay first: ResolveOutputType uses row 0 for standard output without --type. A subtype
// of 0 marks a container whose sample format can be chosen, a nonzero one a lossy codec.
constexpr Container kContainers[] = {
    {"wav", ".wav", {"WAV", SF_FORMAT_WAV, 0, false}},
    {"flac", ".flac", {"FLAC", SF_FORMAT_FLAC, 0, false}},
    {"aiff", ".aiff", {"AIFF", SF_FORMAT_AIFF, 0, false}},
    {"aiff", ".aif", {"AIFF", SF_FORMAT_AIFF, 0, false}},
    {"ogg", ".ogg", {"Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false}},
    {"ogg", ".oga", {"Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false}},
    {"opus", ".opus", {"Ogg Opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, true}},
};

struct FormatRecord {
    SampleFormat format;
    const char* name;
    int subtype;
    int bits;  // of an integer PCM format; 0 for the others
    uint32_t bytes;
};

// Record falls back to the third row by index, so s16 has to stay there when rows are added.
constexpr FormatRecord kFormats[] = {
    {SampleFormat::U8, "u8", SF_FORMAT_PCM_U8, 8, 1},     {SampleFormat::S8, "s8", SF_FORMAT_PCM_S8, 8, 1},
    {SampleFormat::S16, "s16", SF_FORMAT_PCM_16, 16, 2},  {SampleFormat::S24, "s24", SF_FORMAT_PCM_24, 24, 3},
    {SampleFormat::S32, "s32", SF_FORMAT_PCM_32, 32, 4},  {SampleFormat::F32, "f32", SF_FORMAT_FLOAT, 0, 4},
    {SampleFormat::F64, "f64", SF_FORMAT_DOUBLE, 0, 8},   {SampleFormat::Ulaw, "ulaw", SF_FORMAT_ULAW, 0, 1},
    {SampleFormat::Alaw, "alaw", SF_FORMAT_ALAW, 0, 1},
};

// Formats without a row, such as Default, are treated as s16.
const FormatRecord& Record(SampleFormat format) {
    for (const FormatRecord& record : kFormats) {
        if (record.format == format) return record;
    }
    return kFormats[2];  // s16
}

// Where a format that the output cannot hold goes, nearest first: the
// same precision in another form, then the next that keeps most of it.
std::vector<SampleFormat> Fallbacks(SampleFormat format) {
    using F = SampleFormat;
    // Each list begins with the format itself, so a format that fits is kept. FLAC takes neither
    // f32 nor s32, so f32 ends at s24 there.
    switch (format) {
    case F::U8: return {F::U8, F::S8, F::S16};
    case F::S8: return {F::S8, F::U8, F::S16};
    case F::Ulaw: return {F::Ulaw, F::S16};
    case F::Alaw: return {F::Alaw, F::S16};
    case F::S32: return {F::S32, F::F32, F::S24};
    case F::F32: return {F::F32, F::S32, F::S24};
    case F::F64: return {F::F64, F::F32, F::S32, F::S24};
    case F::S24: return {F::S24, F::S16};
    default: return {format, F::S16};
    }
}

// These names serve for parsing and for messages. They must be upper case, because TagId raises
// its input to upper case before comparing.
constexpr struct {
    int id;
    const char* name;
} kTags[] = {
    {SF_STR_TITLE, "TITLE"},     {SF_STR_ARTIST, "ARTIST"},   {SF_STR_ALBUM, "ALBUM"},
    {SF_STR_DATE, "DATE"},       {SF_STR_GENRE, "GENRE"},     {SF_STR_TRACKNUMBER, "TRACKNUMBER"},
    {SF_STR_COMMENT, "COMMENT"}, {SF_STR_COPYRIGHT, "COPYRIGHT"}, {SF_STR_LICENSE, "LICENSE"},
    {SF_STR_SOFTWARE, "SOFTWARE"},
};

// The speakers a WAV of that many channels names when its source said none.
std::vector<int> UsualChannelMap(uint32_t chans) {
    enum { L = SF_CHANNEL_MAP_LEFT, R = SF_CHANNEL_MAP_RIGHT, C = SF_CHANNEL_MAP_CENTER, LFE = SF_CHANNEL_MAP_LFE,
           BL = SF_CHANNEL_MAP_REAR_LEFT, BR = SF_CHANNEL_MAP_REAR_RIGHT, BC = SF_CHANNEL_MAP_REAR_CENTER,
           SL = SF_CHANNEL_MAP_SIDE_LEFT, SR = SF_CHANNEL_MAP_SIDE_RIGHT };
    // An empty result, for more than 8 channels, means that no speaker map is written at all.
    switch (chans) {
    case 1: return {SF_CHANNEL_MAP_MONO};
    case 2: return {L, R};
    case 3: return {L, R, C};
    case 4: return {L, R, BL, BR};
    case 5: return {L, R, C, BL, BR};
    case 6: return {L, R, C, LFE, BL, BR};
    case 7: return {L, R, C, LFE, BC, SL, SR};
    case 8: return {L, R, C, LFE, BL, BR, SL, SR};
    default: return {};
    }
}

// The most data a RIFF WAV holds: its sizes are 32-bit, and the header and
// the tags need room too. ORVAMIX_TEST_WAV_LIMIT lowers it, for testing
// the switch to RF64 without writing gigabytes.
uint64_t WavDataLimit() {
    // 1 MiB is kept back from the 32-bit maximum, which leaves 4293918719 bytes for samples.
    constexpr uint64_t kLimit = 0xFFFFFFFFull - (1u << 20);
    const char* test = std::getenv("ORVAMIX_TEST_WAV_LIMIT");
    if (test && *test) {
        char* end = nullptr;
        unsigned long long value = std::strtoull(test, &end, 10);
        // Only a whole number above 0 and below the real limit is taken. Text such as "12x" or "0"
        // is ignored, and the limit cannot be raised.
        if (end && *end == '\0' && value > 0 && value < kLimit) return value;
    }
    return kLimit;
}

// TPDF noise of +-1 step: the sum of two uniform values, from a fixed
// generator, so that the same mix gives the same file.
double TriangularNoise(uint64_t& state) {
    // A xorshift generator: a state of 0 would stay 0, so the seed must be nonzero. The top 53
    // bits scaled by 2^-53 give a value from 0 up to but not including 1.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    // Drawn in two statements, so the order of the draws is fixed. The sum of both less 1 lies
    // from -1 to just under 1, with values near 0 the likeliest.
    double a = next();
    return a + next() - 1.0;
}

}  // namespace

SampleFormat ParseSampleFormat(const std::string& text, const char* option) {
    for (const FormatRecord& record : kFormats) {
        if (text == record.name) return record.format;
    }
    throw UsageError(std::string(option) + ": '" + text + "' is not a sample format");
}

const char* SampleFormatName(SampleFormat format) { return Record(format).name; }

// Only the subtype bits count, so an s16 WAV and an s16 FLAC give the same answer. Compressed
// subtypes have no row and give Default.
SampleFormat SampleFormatOf(int sndfileFormat) {
    int subtype = sndfileFormat & SF_FORMAT_SUBMASK;
    for (const FormatRecord& record : kFormats) {
        if (record.subtype == subtype) return record.format;
    }
    return SampleFormat::Default;
}

Dither ParseDither(const std::string& text) {
    if (text == "on") return Dither::On;
    if (text == "off") return Dither::Off;
    if (text == "auto") return Dither::Auto;
    throw UsageError("--dither: '" + text + "' is not auto, on or off");
}

// Case does not matter: "title" and "Title" both match. 0 can stand for an unknown name because
// libsndfile's ids start at 1.
int TagId(const std::string& name) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const auto& tag : kTags) {
        if (upper == tag.name) return tag.id;
    }
    return 0;
}

const char* TagName(int id) {
    for (const auto& tag : kTags) {
        if (tag.id == id) return tag.name;
    }
    return "?";
}

std::string TagNames() {
    std::string names;
    for (const auto& tag : kTags) names += (names.empty() ? "" : ", ") + std::string(tag.name);
    return names;
}

OutputType ResolveOutputType(const std::string& path, const std::string& type) {
    struct stat st {};
    // Caught early, because the rename in Commit would otherwise fail only after the whole mix had
    // been rendered. A path that does not exist yet passes.
    if (!IsStandardStream(path) && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Failure(path + ": is a directory");
    if (IsStandardStream(path) && isatty(STDOUT_FILENO) == 1)
        throw UsageError("-o -: standard output is a terminal; send it to a file or a pipe");
    // An explicit type wins over the extension, so --type flac with a path ending in .wav writes
    // FLAC.
    if (!type.empty()) {
        for (const Container& container : kContainers) {
            if (type == container.typeName) return container.type;
        }
        throw UsageError("--type: '" + type + "' is not one of wav, flac, aiff, ogg, opus");
    }
    if (IsStandardStream(path)) return kContainers[0].type;
    // Lower case, so "MIX.WAV" is recognised as well.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Container& container : kContainers) {
        if (extension == container.extension) return container.type;
    }
    throw UsageError(path + ": unknown output type (use .wav, .flac, .aiff, .ogg or .opus, or --type)");
}

bool OpusRate(uint32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

SampleFormat FitFormat(const OutputType& type, SampleFormat wanted, uint32_t rate, uint32_t chans) {
    // A lossy codec has no sample format to choose, and the constructor refuses any other value
    // than Default for it.
    if (type.lossySubtype) return SampleFormat::Default;
    for (SampleFormat candidate : Fallbacks(wanted)) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = static_cast<int>(chans);
        // Default is tested with the s16 subtype and returned as Default; the constructor then
        // makes it s16.
        info.format = type.major | Record(candidate).subtype;
        if (sf_format_check(&info)) return candidate;
    }
    return SampleFormat::S16;
}

OutputFile::OutputFile(const OutputSpec& shape)
    : shape_(shape), type_(ResolveOutputType(shape.path, shape.type)), format_(shape.format) {
    bool lossy = type_.lossySubtype != 0;
    if (lossy && format_ != SampleFormat::Default) throw UsageError(name() + ": " + type_.name + " output takes no --format");
    // For lossy output F32 is only the form in which samples are handed to the encoder.
    if (format_ == SampleFormat::Default) format_ = lossy ? SampleFormat::F32 : SampleFormat::S16;
    if (type_.opus && !OpusRate(shape.rate))
        throw UsageError(name() + ": Ogg Opus holds 8000, 12000, 16000, 24000 or 48000 Hz, not " +
                         std::to_string(shape.rate));
    sampleBytes_ = Record(format_).bytes;

    SF_INFO info{};
    info.samplerate = static_cast<int>(shape.rate);
    info.channels = static_cast<int>(shape.chans);
    int major = type_.major;
    if (major == SF_FORMAT_WAV) {
        // Float samples and more than two channels want the extensible
        // header, which names the speakers; data past 4 GiB wants RF64.
        dataLimit_ = WavDataLimit();
        uint64_t expected = shape.expectedFrames * shape.chans * sampleBytes_;
        // The header kind cannot change once writing has begun, so it is chosen from the expected
        // length with 1% and 1 MiB to spare. For s16 stereo at 44100 Hz (176400 bytes a second)
        // the switch comes at about 6 h 41 min.
        rf64_ = expected + expected / 100 + (1u << 20) > dataLimit_;
        if (rf64_) major = SF_FORMAT_RF64;
        else if (format_ == SampleFormat::F32 || format_ == SampleFormat::F64 || shape.chans > 2) major = SF_FORMAT_WAVEX;
        // True for the extensible header as well. It makes Write enforce dataLimit_, in case the
        // inputs run longer than expected.
        plainWav_ = !rf64_;
    }
    info.format = major | (lossy ? type_.lossySubtype : Record(format_).subtype);
    if (!sf_format_check(&info)) {
        if (!lossy && FitFormat(type_, format_, shape.rate, shape.chans) != format_)
            throw UsageError(name() + ": " + type_.name + " cannot hold " + SampleFormatName(format_) + " samples");
        throw UsageError(name() + ": " + type_.name + " cannot hold " + ChannelCount(shape.chans) + " at " +
                         std::to_string(shape.rate) + " Hz");
    }

    // Comes after all the checks on the shape, so a refused combination leaves no temporary file
    // behind.
    OpenTemporary();
    // The file keeps its descriptor, closed by Close. The destructor does not
    // run when the constructor throws: clean up here.
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        // Fetched before Close, so that no later library call can replace the reason for the
        // failed open.
        std::string reason = sf_strerror(nullptr);
        Close();
        if (!tempPath_.empty()) unlink(tempPath_.c_str());
        Fail("cannot write: " + reason);
    }
    // libsndfile's PEAK chunk of a float file holds the time of writing:
    // without it, the same mix makes the same file.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) {
        // The source's map is used only when it names one speaker per output channel; otherwise
        // the usual layout for that count stands in.
        std::vector<int> map = shape.channelMap.size() == shape.chans ? shape.channelMap : UsualChannelMap(shape.chans);
        if (!map.empty()) sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
    }
    WriteTags();
}

void OutputFile::OpenTemporary() {
    // Standard output goes through a temporary file too: the header's sizes are filled in by
    // seeking back, which a pipe does not allow.
    std::string pattern;
    if (toStandardOutput()) {
        const char* tmp = std::getenv("TMPDIR");
        pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvamix-XXXXXX";
    } else {
        std::filesystem::path target(shape_.path);
        std::filesystem::path dir = target.parent_path();
        // In the target's own directory, since rename works only within one file system. For
        // out/mix.wav the pattern is out/.mix.wav.partial-XXXXXX.
        pattern = (dir.empty() ? std::string() : dir.string() + "/") + "." + target.filename().string() +
                  ".partial-XXXXXX";
    }
    // mkstemp writes the final name into its argument, so it needs a writable buffer that ends in
    // a zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) Fail(std::string("cannot write: ") + std::strerror(errno));
    if (toStandardOutput()) {
        // Gone from the directory at once: nothing is left whatever happens.
        unlink(name.data());
    } else {
        tempPath_ = name.data();
        // mkstemp makes the file private; the result gets the usual permissions.
        mode_t mask = umask(0);
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 makes
        // the file 0644.
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    fd_ = fd;
}

void OutputFile::WriteTags() {
    for (const Tag& tag : shape_.tags) {
        if (tag.second.empty()) continue;
        // A tag the container cannot hold costs a note, not the render.
        if (sf_set_string(file_, tag.first, tag.second.c_str()) != 0)
            std::fprintf(stderr, "orvamix: note: %s: %s holds no %s tag; left out\n", name().c_str(), type_.name,
                         TagName(tag.first));
    }
}

// tempPath_ is empty for standard output, whose file is already unlinked, and after a commit the
// name has moved to the target. What remains is the partial file of a render that failed or was
// interrupted.
OutputFile::~OutputFile() {
    Close();
    if (!tempPath_.empty() && !committed_) unlink(tempPath_.c_str());
}

std::string OutputFile::name() const { return OutputName(shape_.path); }

bool OutputFile::toStandardOutput() const { return IsStandardStream(shape_.path); }

// Can be called again, as both handles are reset. sf_close comes first because it still writes
// through the descriptor. The first error is the one returned, and a failing close of the
// descriptor counts as a system error.
int OutputFile::Close() {
    int status = file_ ? sf_close(file_) : 0;
    file_ = nullptr;
    if (fd_ >= 0 && close(fd_) != 0 && status == 0) status = SF_ERR_SYSTEM;
    fd_ = -1;
    return status;
}

void OutputFile::Fail(const std::string& reason) const { throw Failure(name() + ": " + reason); }

// Rounds to the nearest step of a bits-wide integer, with dither as the rule
// asks, clipping into the integer's range; counts what had to be cut (by
// the undithered value, so that dither never counts as clipping).
template <typename Int>
void OutputFile::ConvertToInt(const float* in, Int* out, size_t count, int bits, int shift) {
    // For 16 bits the scale is 32768 and the range -32768 to 32767. A sample of -1.0 therefore
    // fits, while 1.0 becomes 32768, counts as clipped and is stored as 32767.
    const double scale = std::ldexp(1.0, bits - 1);
    for (size_t i = 0; i < count; ++i) {
        double x = static_cast<double>(in[i]) * scale;
        double v = std::nearbyint(x);
        if (v > scale - 1.0 || v < -scale) ++stats_.clipped;
        // Auto adds noise only where rounding loses something: at 16 bits 0.5 is exactly 16384 and
        // stays as it is, while 0.1 is about 3276.8 and gets dither. Material that is already
        // 16-bit thus passes unchanged.
        if (shape_.dither == Dither::On || (shape_.dither == Dither::Auto && v != x)) {
            v = std::nearbyint(x + TriangularNoise(noise_));
            ++stats_.dithered;
        }
        // Clamped after the dither, which can push a value near full scale one step out of range.
        v = std::clamp(v, -scale, scale - 1.0);
        // Multiplied instead of shifted, because a left shift of a negative value is undefined
        // before C++20. With a shift of 16 the value 1 becomes 65536.
        out[i] = static_cast<Int>(static_cast<int64_t>(v) * (int64_t{1} << shift));
    }
}

void OutputFile::Write(const float* samples, uint64_t frames) {
    size_t count = static_cast<size_t>(frames) * shape_.chans;
    // Measured on the samples as they arrive, before any clipping, so the report can show how far
    // a mix went over.
    for (size_t i = 0; i < count; ++i) stats_.peak = std::max(stats_.peak, std::fabs(static_cast<double>(samples[i])));
    uint64_t bytes = uint64_t{count} * sampleBytes_;
    // Checked before the block is written, so the 32-bit sizes in the header never overflow.
    if (plainWav_ && dataBytes_ + bytes > dataLimit_)
        Fail("cannot write: the data passes the 4 GiB a WAV holds (the inputs ran longer than their lengths said)");
    dataBytes_ += bytes;
    const FormatRecord& record = Record(format_);
    sf_count_t written = 0;
    // bits is 0 for float, companded and lossy output, which take the other branches and get no
    // dither.
    if (record.bits) {
        // libsndfile takes integer samples at the top of an int.
        ints_.resize(count);
        ConvertToInt(samples, ints_.data(), count, record.bits, 32 - record.bits);
        written = sf_write_int(file_, ints_.data(), static_cast<sf_count_t>(count));
    } else if (format_ == SampleFormat::Ulaw || format_ == SampleFormat::Alaw) {
        // Companded samples: libsndfile encodes from 16-bit values, which
        // hold every level a decoded file had exactly.
        ints_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            // The same scaling as for s16, with the value again placed in the top 16 bits. The
            // format's own record has 0 bits, so ConvertToInt is not used.
            double v = std::nearbyint(static_cast<double>(samples[i]) * 32768.0);
            if (v > 32767.0 || v < -32768.0) ++stats_.clipped;
            ints_[i] = static_cast<int>(std::clamp(v, -32768.0, 32767.0)) * 65536;
        }
        written = sf_write_int(file_, ints_.data(), static_cast<sf_count_t>(count));
    } else {
        // The caller's samples are const and the watcher may still read them, so the cut is made
        // in a copy. Plain f32 and f64 files keep values above full scale.
        if (type_.lossySubtype) {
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
    }
    // A short write, such as on a full disk, ends the render. The frames are counted only after it
    // has been ruled out.
    if (written != static_cast<sf_count_t>(count)) Fail(std::string("cannot write: ") + sf_strerror(file_));
    stats_.frames += frames;
}

void OutputFile::CopyToStandardOutput() {
    // The descriptor stands wherever libsndfile left it, so reading has to start again from the
    // beginning.
    if (lseek(fd_, 0, SEEK_SET) != 0) Fail(std::string("cannot write: ") + std::strerror(errno));
    std::vector<char> chunk(1 << 16);
    for (;;) {
        CheckInterrupted(name());
        ssize_t got = read(fd_, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail(std::string("cannot write: ") + std::strerror(errno));
        if (got == 0) return;
        // A pipe may take less than it is offered: if 4096 of 65536 bytes go out, the next pass
        // offers the remaining 61440.
        for (ssize_t done = 0; done < got;) {
            CheckInterrupted(name());
            ssize_t put = write(STDOUT_FILENO, chunk.data() + done, static_cast<size_t>(got - done));
            // A signal that cuts the call short leads back to the interrupt check, so Ctrl-C works
            // even while a slow reader blocks the pipe.
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) Fail(std::string("cannot write: ") + std::strerror(errno));
            done += put;
        }
    }
}

void OutputFile::Commit() {
    if (toStandardOutput()) {
        // Only the libsndfile handle is closed here, which completes the header. Close would also
        // close the descriptor, and with it the last way to the unlinked file.
        int status = file_ ? sf_close(file_) : 0;
        file_ = nullptr;
        if (status != 0) Fail(std::string("cannot write: ") + sf_error_number(status));
        CopyToStandardOutput();
        // With file_ already null this closes just the descriptor, so errno belongs to that call.
        if (Close() != 0) Fail(std::string("cannot write: ") + std::strerror(errno));
        committed_ = true;
        return;
    }
    // The file has to be complete before it gets its name, and an error while closing must stop
    // the rename.
    int status = Close();
    if (status != 0) Fail(std::string("cannot write: ") + sf_error_number(status));
    // The last chance to give up: an interrupt up to here leaves an existing target as it was.
    CheckInterrupted(name());
    // Replaces an existing target in one step, so a reader finds either the old file or the whole
    // new one.
    if (rename(tempPath_.c_str(), shape_.path.c_str()) != 0) Fail(std::string("cannot write: ") + std::strerror(errno));
    committed_ = true;
}

std::string OutputFile::Describe() const {
    if (type_.lossySubtype) return type_.name;
    // Gives for instance "FLAC s24". RF64 is named because it differs from the WAV that was asked
    // for.
    return std::string(rf64_ ? "RF64" : type_.name) + " " + SampleFormatName(format_);
}

std::string ReportLevels(const OutputFile& out) {
    const WriteStats& stats = out.stats();
    // Counts samples, not frames: a stereo frame over full scale on both sides adds 2.
    if (stats.clipped > 0) {
        std::fprintf(stderr, "orvamix: warning: %s: %llu samples clipped (peak %s)\n", out.name().c_str(),
                     static_cast<unsigned long long>(stats.clipped), FormatDb(stats.peak).c_str());
    } else if (stats.peak > 1.0) {
        // Reached only with float files: in the other formats a peak above 1.0 has been clipped
        // and counted already.
        std::fprintf(stderr, "orvamix: note: %s: peak %s is above full scale (kept in float samples)\n",
                     out.name().c_str(), FormatDb(stats.peak).c_str());
    }
    std::string levels = "peak " + FormatDb(stats.peak);
    if (stats.dithered > 0) levels += ", dithered";
    return levels;
}

}  // namespace tool

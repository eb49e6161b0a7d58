/*
 * Runs the command-line tool as a separate process inside a temporary directory and exchanges
 * audio with it through libsndfile. SetUp creates the directory, a test writes its inputs there,
 * RunTool starts the program and collects its exit status and output, and ReadAudio loads what it
 * produced before TearDown deletes everything. The captured streams pass through two fixed file
 * names in that directory, so runs sharing a directory must follow one another.
 */
#include "tool_harness.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tooltest {
namespace {

// A file that cannot be opened gives an empty string, not a failure.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The extension is compared exactly, in lower case; whatever is neither .flac nor .aiff becomes
// WAV. A subtype of 0 means 16-bit PCM.
int FormatFor(const std::string& path, int subtype) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".flac") return SF_FORMAT_FLAC | (subtype ? subtype : SF_FORMAT_PCM_16);
    if (ext == ".aiff") return SF_FORMAT_AIFF | (subtype ? subtype : SF_FORMAT_PCM_16);
    return SF_FORMAT_WAV | (subtype ? subtype : SF_FORMAT_PCM_16);
}

}  // namespace

std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> args;
    for (const auto& part : parts) args.insert(args.end(), part.begin(), part.end());
    return args;
}

// A delay of 0 still sends the signal, right after the start; only negative values mean none.
RunResult RunTool(const std::vector<std::string>& args, const std::string& dir, int interruptAfterMs) {
    RunSpec setup;
    if (interruptAfterMs >= 0) {
        setup.signal = SIGINT;
        setup.signalAfterMs = interruptAfterMs;
    }
    return RunTool(args, dir, setup);
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& dir, const RunSpec& setup) {
    // Files rather than pipes take the output, so the tool cannot block on a full pipe while this
    // process sits in waitpid.
    std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    std::string inPath = setup.stdinPath.empty() || setup.stdinPath[0] == '/' ? setup.stdinPath : dir + "/" + setup.stdinPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added. The directory change comes last so that the
    // paths above are still resolved from this process's working directory, which itself stays
    // unchanged.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    std::vector<std::string> argv = {ORVAMIX_TOOL};
    // The shell takes the argument after the script as $0 and the rest as $@, and the quotes keep
    // arguments with spaces whole. exec replaces the shell with the tool, so pid, the signal and
    // the exit status all belong to the tool.
    if (!setup.shellPrefix.empty()) argv = {"/bin/sh", "-c", setup.shellPrefix + " exec \"$0\" \"$@\"", ORVAMIX_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // These pointers refer to the strings inside argv, so argv must not change from here until the
    // spawn.
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), setup.env.begin(), setup.env.end());
    std::vector<char*> envPointers;
    for (std::string& entry : env) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number. The result then keeps its initial status of -1, and
    // there is no child to wait for.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << ORVAMIX_TOOL;
        return result;
    }
    if (setup.signal) {
        std::this_thread::sleep_for(std::chrono::milliseconds(setup.signalAfterMs));
        // The child has not been waited for yet, so its pid cannot have been reused; if it has
        // already finished, the signal does nothing.
        kill(pid, setup.signal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code of 2 gives 2; a tool ended by SIGINT itself gives -1, which tells a handled
    // interrupt from an unhandled one.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    // Removed so that Files() does not list them among what the tool left.
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

// ASSERT_NE needs a void function and returns only from this one: the caller carries on after a
// failed open.
void WritePcm(const std::string& path, int rate, int chans, const std::vector<int32_t>& samples, int subtype) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = chans;
    info.format = FormatFor(path, subtype);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // libsndfile takes full-width ints: 16-bit values go in the top half,
    // 24-bit values in the top three bytes.
    int shift = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 8 : 16;
    std::vector<int> wide(samples.size());
    // The 64-bit product avoids overflow and the shifting of negative values: -32768 * 65536 is
    // -2147483648, the lowest int.
    for (size_t i = 0; i < samples.size(); ++i) wide[i] = static_cast<int>(samples[i] * (int64_t{1} << shift));
    // Counts are in samples, not frames, and must be a multiple of the channel count.
    EXPECT_EQ(sf_write_int(file, wide.data(), static_cast<sf_count_t>(wide.size())),
              static_cast<sf_count_t>(wide.size()));
    sf_close(file);
}

Audio ReadAudio(const std::string& path) {
    Audio audio;
    // libsndfile expects format to be 0 when opening a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.rate = info.samplerate;
    audio.chans = info.channels;
    audio.format = info.format;
    size_t count = static_cast<size_t>(info.frames) * info.channels;
    audio.ints.resize(count);
    audio.floats.resize(count);
    EXPECT_EQ(sf_read_int(file, audio.ints.data(), static_cast<sf_count_t>(count)), static_cast<sf_count_t>(count));
    // The first read leaves the position at the end, so the float pass has to start over.
    sf_seek(file, 0, SEEK_SET);
    EXPECT_EQ(sf_read_float(file, audio.floats.data(), static_cast<sf_count_t>(count)),
              static_cast<sf_count_t>(count));
    sf_close(file);
    return audio;
}

std::vector<int32_t> Sine16(int rate, int chans, size_t frames, double freq, double amplitude) {
    std::vector<int32_t> samples(frames * chans);
    for (size_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < chans; ++ch) {
            // Giving each channel its own multiple of the frequency lets a swapped or duplicated
            // channel show up in comparisons.
            double phase = 2.0 * std::numbers::pi * freq * (ch + 1) * static_cast<double>(i) / rate;
            samples[i * chans + ch] = static_cast<int32_t>(std::lround(amplitude * 32767.0 * std::sin(phase)));
        }
    }
    return samples;
}

double MeasureFrequency(const Audio& audio, int ch, size_t first, size_t last) {
    // Rising crossings, each placed between its two samples by linear
    // interpolation; the frequency is crossings per second between the first
    // and the last one.
    std::vector<double> crossings;
    for (size_t i = first; i + 1 < last; ++i) {
        float a = audio.at(i, ch), b = audio.at(i + 1, ch);
        // The strict test on one side counts a sample of exactly zero once. With a = -1 and b = 3
        // the crossing lies -1 / -4 = 0.25 of a frame after i.
        if (a < 0.0f && b >= 0.0f) crossings.push_back(static_cast<double>(i) + a / (a - b));
    }
    if (crossings.size() < 2) return 0.0;
    // N crossings enclose N - 1 periods: 5 crossings spread over 400 frames at 44100 Hz give 4 *
    // 44100 / 400 = 441 Hz.
    return (crossings.size() - 1) * audio.rate / (crossings.back() - crossings.front());
}

void ToolTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvamix-tool-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
}

void ToolTest::TearDown() {
    // GoogleTest calls TearDown even when SetUp failed; dir_ is then still empty and there is
    // nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void ToolTest::WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << bytes;
}

std::vector<std::string> ToolTest::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tooltest

// Shared pieces of the orvamix command-line tool: errors, host channels,
// the interrupt flag and number formatting.
#pragma once

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "orva.h"

namespace tool {

// A failure the user can act on: printed as "orvamix: <what>" and the program
// exits with a non-zero status. Output files are removed on the way out.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot work as written (a bad option value, options
// that contradict each other or the inputs): exit status 2, as for the
// argument parser's own errors.
struct UsageError : Failure {
    using Failure::Failure;
};

// Exit statuses: a failure while running, a usage error.
constexpr int kFailureStatus = 1;
constexpr int kUsageStatus = 2;

// Text for a host error code, for messages like "a.wav: unsupported file format".
std::string HostErrorText(int32_t code);
// The calling thread's host error, as text.
std::string LastHostError();

// Owns one host channel (a stream, a mixer or a split) and frees it.
class Channel {
public:
    Channel() = default;
    explicit Channel(uint32_t handle) : handle_(handle) {}
    Channel(Channel&& other) noexcept : handle_(other.release()) {}
    Channel& operator=(Channel&& other) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() { reset(); }

    uint32_t get() const { return handle_; }
    uint32_t release();
    void reset();

private:
    uint32_t handle_ = 0;
};

// The number of the signal (HUP, INT, QUIT, PIPE or TERM) that asked the
// program to stop, 0 before any; set once InstallInterruptHandler has run.
// Long loops and blocking reads poll it and stop cleanly: the files being
// written are removed on the way out.
extern volatile std::sig_atomic_t gInterrupted;
void InstallInterruptHandler();
// The exit status after a signal: 128 + its number.
int InterruptedStatus();
// Throws a Failure naming what was interrupted when a signal has come.
void CheckInterrupted(const std::string& what);

// "-" names standard input or output.
bool IsStandardStream(const std::string& path);
// The path as messages show it ("standard input" for "-").
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// The bytes of a file given as "-": standard input, read to its end once
// (later calls return the same bytes). Throws a Failure when it cannot.
const std::vector<unsigned char>& StandardInputImage();

// Decodes a file ("-": standard input) as float samples for reading (not
// for playing). Throws a Failure naming the file and the reason.
Channel OpenInputFile(const std::string& path);

// Channel information, or a Failure naming what for.
ORVA_CHANNELINFO ChannelInfo(uint32_t handle, const std::string& what);

// A level as dBFS text ("-6.02 dBFS", "-inf dBFS").
std::string FormatDb(double level);
// "1 channel", "2 channels".
std::string ChannelCount(uint32_t chans);
// Seconds for messages: "2.5 s".
std::string FormatSeconds(double seconds);
// Seconds as "m:ss.s" for displays.
std::string FormatClock(double seconds);

}  // namespace tool

// Shared pieces of the orvamix command-line tool: errors, host channels,
// the interrupt flag and number formatting.
#pragma once

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "orva.h"

namespace tool {

// A failure the user can act on: printed as "orvamix: <what>" and the program
// exits with a non-zero status. Output files are removed on the way out.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// Set by SIGINT and SIGTERM once InstallInterruptHandler has run; long loops
// poll it and stop cleanly.
extern volatile std::sig_atomic_t gInterrupted;
void InstallInterruptHandler();
// The exit status after an interrupt.
constexpr int kInterruptedStatus = 130;

// Decodes a file as float samples for reading (not for playing). Throws a
// Failure naming the file and the reason.
Channel OpenInputFile(const std::string& path);

// Channel information, or a Failure naming what for.
ORVA_CHANNELINFO ChannelInfo(uint32_t handle, const std::string& what);

// A level as dBFS text ("-6.02 dBFS", "-inf dBFS").
std::string FormatDb(double level);
// "1 channel", "2 channels".
std::string ChannelCount(uint32_t chans);
// Seconds as "m:ss.s" for displays.
std::string FormatClock(double seconds);

}  // namespace tool

/*
 * Gives the command-line tool its common ground: opening audio input through the host library,
 * owning the resulting handles, turning errors into text, noticing signals and formatting numbers.
 * Opening takes "-" from a memory image of standard input and other paths by name, and hands back
 * a Channel that frees its stream when it goes. Problems leave as a Failure whose text starts with
 * the input's name or the caller's label. Signals only set a shared flag, which the reading loop
 * polls through CheckInterrupted, so stopping happens by ordinary stack unwinding.
 */
#include "tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tool {

std::string HostErrorText(int32_t code) {
    switch (code) {
    case HOST_ERR_OK: return "no error";
    case HOST_ERR_NO_MEMORY: return "out of memory";
    case HOST_ERR_FILE_OPEN: return "cannot open the file";
    case HOST_ERR_DRIVER: return "the output device's driver failed";
    case HOST_ERR_BAD_HANDLE: return "invalid handle";
    case HOST_ERR_BAD_FORMAT: return "unsupported sample format or channel count";
    case HOST_ERR_BAD_POSITION: return "the position cannot be reached";
    case HOST_ERR_INIT: return "no device initialised";
    case HOST_ERR_START: return "the device could not be started";
    case HOST_ERR_IN_USE: return "already in use";
    case HOST_ERR_BAD_TYPE: return "illegal type";
    case HOST_ERR_BAD_PARAM: return "illegal parameter";
    case HOST_ERR_NO_DEVICE: return "no such output device";
    case HOST_ERR_NOT_PLAYING: return "not playing";
    case HOST_ERR_UNAVAILABLE: return "not available";
    case HOST_ERR_NOT_DECODING: return "not a decoding channel";
    case HOST_ERR_FILE_FORMAT: return "unsupported file format";
    case HOST_ERR_SPEAKER_PAIR: return "the speaker pair does not fit the output channels";
    case HOST_ERR_WRONG_VERSION: return "the audio library has the wrong version";
    case HOST_ERR_ENDED: return "the channel has ended";
    case HOST_ERR_BUSY: return "the device is busy";
    default: return "audio library error " + std::to_string(code);
    }
}

std::string LastHostError() { return HostErrorText(ORVA_ErrorGetCode()); }

// The stream held so far is freed before the other's handle is taken over, and release() leaves
// the other at 0, so one handle never has two owners. Without the self test, moving a channel onto
// itself would free its own stream.
Channel& Channel::operator=(Channel&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.release();
    }
    return *this;
}

// Gives up ownership without freeing: the caller must now free the handle, and the destructor
// finds 0 and does nothing.
uint32_t Channel::release() {
    uint32_t handle = handle_;
    handle_ = 0;
    return handle;
}

void Channel::reset() {
    if (handle_ != 0) ORVA_StreamFree(handle_);
    handle_ = 0;
}

volatile std::sig_atomic_t gInterrupted = 0;

static void OnSignal(int signal) {
    // The first signal is kept, so a later one changes neither the message nor the exit status.
    if (!gInterrupted) gInterrupted = signal;
}

void InstallInterruptHandler() {
    // No SA_RESTART: a blocking read or write returns with EINTR, so a run
    // waiting on a pipe notices the signal too.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // With SIGPIPE handled, writing to a closed pipe fails with EPIPE instead of ending the
    // process on the spot.
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) sigaction(signal, &action, nullptr);
}

// Meaningful only once a signal has come: SIGINT is 2, which gives 130.
int InterruptedStatus() { return 128 + gInterrupted; }

void CheckInterrupted(const std::string& what) {
    int signal = gInterrupted;
    if (!signal) return;
    // The name comes without its prefix ("INT"), or null for a number it does not know.
    const char* name = sigabbrev_np(signal);
    throw Failure(what + ": interrupted by " + (name ? std::string("SIG") + name : "a signal"));
}

bool IsStandardStream(const std::string& path) { return path == "-"; }

std::string InputName(const std::string& path) { return IsStandardStream(path) ? "standard input" : path; }

std::string OutputName(const std::string& path) { return IsStandardStream(path) ? "standard output" : path; }

const std::vector<unsigned char>& StandardInputImage() {
    static std::vector<unsigned char> image;
    static bool read = false;
    if (read) return image;
    unsigned char chunk[65536];
    for (;;) {
        CheckInterrupted("standard input");
        ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Going round again reaches CheckInterrupted, which throws if one of the handled signals
        // caused the EINTR.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Failure(std::string("standard input: ") + std::strerror(errno));
        if (got == 0) break;
        image.insert(image.end(), chunk, chunk + got);
    }
    // Set only at end of input; after a read error or an interruption the bytes so far stay in the
    // image and a further call reads on from there.
    read = true;
    if (image.empty()) throw Failure("standard input: no data");
    return image;
}

// Why the system would not open a file the host could not: its own reason
// text (permissions, too many open files, ...) where it has one.
static std::string OpenFailureReason(const std::string& path) {
    // Opens the file again just to obtain errno; if this attempt succeeds, only a general text is
    // left to give.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return "cannot read the file";
}

Channel OpenInputFile(const std::string& path) {
    const uint32_t flags = HOST_FLAG_DECODING | HOST_FLAG_FLOAT;
    uint32_t handle = 0;
    if (IsStandardStream(path)) {
        const std::vector<unsigned char>& image = StandardInputImage();
        handle = ORVA_StreamCreateFile(HOST_FILE_MEMORY, image.data(), 0, image.size(), flags);
    } else {
        // The host reports every unreadable file alike; the system says why.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) throw Failure(path + ": " + std::strerror(errno));
        // Opening a directory read-only succeeds on Linux, so OpenFailureReason could not name
        // this cause.
        if (S_ISDIR(st.st_mode)) throw Failure(path + ": is a directory");
        handle = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, flags);
    }
    if (handle == 0) {
        int32_t code = ORVA_ErrorGetCode();
        if (code == HOST_ERR_FILE_OPEN && !IsStandardStream(path)) throw Failure(path + ": " + OpenFailureReason(path));
        throw Failure(InputName(path) + ": " + HostErrorText(code));
    }
    return Channel(handle);
}

ORVA_CHANNELINFO ChannelInfo(uint32_t handle, const std::string& what) {
    ORVA_CHANNELINFO info{};
    if (!ORVA_ChannelGetInfo(handle, &info)) throw Failure(what + ": " + LastHostError());
    return info;
}

std::string FormatDb(double level) {
    // Written as a negated comparison so that NaN ends here too, along with zero and negative
    // levels, before the logarithm.
    if (!(level > 0.0)) return "-inf dBFS";
    char text[32];
    // The sign is always printed: 0.5 gives "-6.02 dBFS" and 1.0 gives "+0.00 dBFS".
    std::snprintf(text, sizeof text, "%+.2f dBFS", 20.0 * std::log10(level));
    return text;
}

std::string ChannelCount(uint32_t chans) {
    return std::to_string(chans) + (chans == 1 ? " channel" : " channels");
}

std::string FormatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string FormatClock(double seconds) {
    // Negative values and NaN show as 0:00.0; NaN must not reach the conversion to int below.
    if (!(seconds >= 0.0)) seconds = 0.0;
    int minutes = static_cast<int>(seconds / 60.0);
    char text[32];
    // The seconds are padded to four characters including the point: 65.5 gives 1 minute and 5.5
    // left, shown as "1:05.5".
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * 60.0);
    return text;
}

}  // namespace tool

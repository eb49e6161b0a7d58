// orvamix play, on the silent device that every machine has: its end,
// Ctrl-C, the events it prints, and its keys and meters on a terminal.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

#include "tool_harness.h"

namespace tooltest {
namespace {

TEST_F(ToolTest, PlaysAMixToTheEndOnTheSilentDevice) {
    WritePcm(Path("short.wav"), 8000, 1, Sine16(8000, 1, 1600, 440.0, 0.5));
    RunResult run = Run({"play", "short.wav", "short.wav", "--at", "0.1", "--device", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("played"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "no live display when standard error is no terminal";
}

TEST_F(ToolTest, CtrlCStopsPlaybackCleanly) {
    WritePcm(Path("long.wav"), 8000, 1, Sine16(8000, 1, 8000 * 30, 440.0, 0.5));
    RunResult run = RunTool({"play", "long.wav", "--device", "0"}, dir_, 500);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.out.find("stopped after"), std::string::npos) << run.out;
}

// The time each "NAME: WHAT" event line gives, in order of the lines.
std::vector<double> EventTimes(const std::string& out, const std::string& name, const std::string& what) {
    std::vector<double> times;
    std::regex line("([0-9.]+) s  " + name + ": " + what + "\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1]));
    return times;
}

TEST_F(ToolTest, EventsShowEachInputsStartAndEndWhenHeard) {
    WritePcm(Path("first.wav"), 8000, 1, Sine16(8000, 1, 8000, 440.0, 0.5));   // 1 s
    WritePcm(Path("second.wav"), 8000, 1, Sine16(8000, 1, 4000, 660.0, 0.5));  // 0.5 s
    RunResult run = Run({"play", "first.wav", "second.wav", "--at", "0.8", "--device", "0", "--events"});
    ASSERT_EQ(run.status, 0) << run.err;
    struct Expected {
        const char* name;
        const char* what;
        double time;
    };
    // The device plays in real time: each event is printed when it is heard,
    // give or take the display's polling and the device's buffer.
    for (Expected e : {Expected{"first.wav", "start", 0.0}, Expected{"second.wav", "start", 0.8},
                       Expected{"first.wav", "end", 1.0}, Expected{"second.wav", "end", 1.3}}) {
        std::vector<double> times = EventTimes(run.out, e.name, e.what);
        ASSERT_EQ(times.size(), 1u) << e.name << " " << e.what << "\n" << run.out;
        EXPECT_NEAR(times[0], e.time, 0.15) << e.name << " " << e.what << "\n" << run.out;
    }
    // In the order heard.
    EXPECT_LT(run.out.find("second.wav: start"), run.out.find("first.wav: end")) << run.out;
    EXPECT_LT(run.out.find("second.wav: end"), run.out.find("played after")) << run.out;
}

// The tool on a pseudo-terminal: standard input, output and error.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& args, const std::string& dir) {
        std::vector<std::string> argv = {ORVAMIX_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        winsize size{40, 200, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            std::vector<char*> pointers;
            for (std::string& arg : argv) pointers.push_back(arg.data());
            pointers.push_back(nullptr);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && status_ < -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0; }
    void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // Reads what the tool shows until pattern matches text shown after the
    // call began with a first group that accept takes (the newest match
    // wins), or timeoutMs passes; that group, or "" when none came.
    std::string WaitFor(const std::string& pattern, int timeoutMs,
                        const std::function<bool(const std::string&)>& accept = {}) {
        std::regex re(pattern);
        size_t from = shown_.size();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Pump(50);
            std::string fresh = shown_.substr(from);
            std::string last;
            for (auto it = std::sregex_iterator(fresh.begin(), fresh.end(), re); it != std::sregex_iterator(); ++it) {
                std::string group = it->size() > 1 ? (*it)[1].str() : (*it)[0].str();
                if (!accept || accept(group)) last = group;
            }
            if (!last.empty()) return last;
        }
        return "";
    }
    // The exit status, once the tool has exited within timeoutMs; -1 if not.
    int Wait(int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Pump(20);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                Pump(0);
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return status_;
            }
        }
        return -1;
    }
    // The terminal's mode now (the tool's changes included).
    termios Mode() const {
        termios mode{};
        tcgetattr(master_, &mode);
        return mode;
    }
    const std::string& shown() const { return shown_; }

private:
    void Pump(int timeoutMs) {
        pollfd fd{master_, POLLIN, 0};
        while (poll(&fd, 1, timeoutMs) > 0) {
            char buffer[4096];
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) return;
            shown_.append(buffer, size_t(got));
            timeoutMs = 0;
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -2;
    std::string shown_;
};

// The position of the newest status line, in seconds.
constexpr const char* kPosition = "\\r(?:\x1b\\[\\d+A)?(\\d+:\\d+\\.\\d) / ";

double Seconds(const std::string& clock) {
    size_t colon = clock.find(':');
    if (colon == std::string::npos) return -1.0;
    return std::stod(clock.substr(0, colon)) * 60.0 + std::stod(clock.substr(colon + 1));
}

TEST_F(ToolTest, KeysOnATerminalPauseMoveAndQuitWhileMetersFollowEachInput) {
    WritePcm(Path("music.wav"), 8000, 1, Sine16(8000, 1, 8000 * 30, 440.0, 0.5));  // peaks at -6 dB
    WritePcm(Path("quiet.wav"), 8000, 1, Sine16(8000, 1, 8000 * 30, 440.0, 0.1));  // at -20 dB
    TerminalRun run({"play", "music.wav", "quiet.wav", "--device", "0"}, dir_);
    ASSERT_TRUE(run.started());
    ASSERT_NE(run.WaitFor(kPosition, 3000), "") << run.shown();
    termios playing = run.Mode();
    EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one, without echo";

    // Each input's meter shows its own level; the mix's shows their sum.
    EXPECT_NE(run.WaitFor("music\\.wav +\\[#+\\.*\\] +(-6\\.\\d) dB", 2000), "") << run.shown();
    EXPECT_NE(run.WaitFor("quiet\\.wav +\\[#+\\.*\\] +(-2[01]\\.\\d) dB", 2000), "") << run.shown();
    EXPECT_NE(run.WaitFor("mix +L \\[#+\\.*\\] +(-4\\.\\d) dB", 2000), "") << run.shown();

    double before = Seconds(run.WaitFor(kPosition, 1000));
    run.Type("\x1b[C\x1b[C");  // two steps forward: 10 s
    std::string after = run.WaitFor(std::string(kPosition) + ".*playing", 1000,
                                    [&](const std::string& clock) { return Seconds(clock) >= before + 9.5; });
    ASSERT_NE(after, "") << run.shown();
    EXPECT_LT(Seconds(after), before + 11.0) << run.shown();

    run.Type(" ");
    std::string paused = run.WaitFor("(\\d+:\\d+\\.\\d) / \\S+  paused", 1000);
    ASSERT_NE(paused, "") << run.shown();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NEAR(Seconds(run.WaitFor("(\\d+:\\d+\\.\\d) / \\S+  paused", 1000)), Seconds(paused), 0.15)
        << "the position holds while paused";
    run.Type(" ");
    ASSERT_NE(run.WaitFor("(\\d+:\\d+\\.\\d) / \\S+  playing", 1000), "") << run.shown();

    run.Type("\x1b[D");  // back 5 s
    std::string back = run.WaitFor(std::string(kPosition) + ".*playing", 1000, [&](const std::string& clock) {
        return Seconds(clock) < Seconds(paused) - 3.0;
    });
    ASSERT_NE(back, "") << run.shown();
    EXPECT_NEAR(Seconds(back), Seconds(paused) - 5.0, 0.6) << run.shown();

    run.Type("q");
    EXPECT_EQ(run.Wait(3000), 0) << run.shown();
    EXPECT_NE(run.shown().find("quit after"), std::string::npos) << run.shown();
    termios left = run.Mode();
    EXPECT_EQ(left.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO})
        << "the terminal's mode is set back";
}

}  // namespace
}  // namespace tooltest

// orvamix play, on the silent device that every machine has: its end,
// Ctrl-C, the events it prints, and its keys and meters on a terminal.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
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

// The lines of text, split at line ends and carriage returns; a terminal's
// control sequences (ESC [ digits letter) also end a line, and are dropped.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            lines.emplace_back();
        } else if (c == '\n' || c == '\r') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The time each "T s  NAME: WHAT" event line gives, in order of the lines.
std::vector<double> EventTimes(const std::string& out, const std::string& name, const std::string& what) {
    std::vector<double> times;
    std::string tail = " s  " + name + ": " + what;
    for (const std::string& line : Lines(out)) {
        if (EndsWith(line, tail)) times.push_back(std::stod(line.substr(0, line.size() - tail.size())));
    }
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
    // Reads what the tool shows until a line shown after the call began
    // is one that accept takes (the newest wins), or timeoutMs passes; that
    // line, or "" when none came.
    std::string WaitFor(const std::function<bool(const std::string&)>& accept, int timeoutMs) {
        size_t from = shown_.size();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Pump(50);
            std::string last;
            for (const std::string& line : Lines(shown_.substr(from))) {
                if (accept(line)) last = line;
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

// The position a status line ("M:SS.S / M:SS.S  playing ...") shows, in
// seconds; -1 for another line.
double Position(const std::string& line) {
    size_t colon = line.find(':'), slash = line.find(" / ");
    if (colon == std::string::npos || slash == std::string::npos || colon > slash ||
        line.find_first_not_of("0123456789:.") != slash)
        return -1.0;
    return std::stod(line.substr(0, colon)) * 60.0 + std::stod(line.substr(colon + 1, slash - colon - 1));
}

// A status line in that state; with a position that at takes.
std::function<bool(const std::string&)> Status(const std::string& state,
                                               std::function<bool(double)> at = [](double) { return true; }) {
    return [state, at](const std::string& line) {
        return Position(line) >= 0.0 && line.find("  " + state) != std::string::npos && at(Position(line));
    };
}

// A meter line of that label whose first figure is within [low, high] dB.
std::function<bool(const std::string&)> Meter(const std::string& label, double low, double high) {
    return [=](const std::string& line) {
        if (line.rfind(label + " ", 0) != 0) return false;
        size_t bar = line.find("] ");
        if (bar == std::string::npos || line.find('#') > bar) return false;
        double db = std::strtod(line.c_str() + bar + 2, nullptr);
        return db >= low && db <= high;
    };
}

TEST_F(ToolTest, KeysOnATerminalPauseMoveAndQuitWhileMetersFollowEachInput) {
    // 2 s of silence, then a tone peaking at -6 dB.
    std::vector<int32_t> music = Sine16(8000, 1, 8000 * 30, 440.0, 0.5);
    std::fill(music.begin(), music.begin() + 16000, 0);
    WritePcm(Path("music.wav"), 8000, 1, music);
    WritePcm(Path("quiet.wav"), 8000, 1, Sine16(8000, 1, 8000 * 30, 440.0, 0.1));  // at -20 dB
    TerminalRun run({"play", "music.wav", "quiet.wav", "--device", "0"}, dir_);
    ASSERT_TRUE(run.started());
    ASSERT_NE(run.WaitFor(Status("playing"), 3000), "") << run.shown();
    termios playing = run.Mode();
    EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one, without echo";

    // Each input's meter shows its own level; the mix's shows their sum.
    EXPECT_NE(run.WaitFor(Meter("music.wav", -6.1, -5.9), 4000), "") << run.shown();
    EXPECT_NE(run.WaitFor(Meter("quiet.wav", -20.1, -19.9), 2000), "") << run.shown();
    EXPECT_NE(run.WaitFor(Meter("mix", -4.5, -4.3), 2000), "") << run.shown();

    // The meter follows what is heard, not what the mixer has read ahead:
    // silent until the tone is heard at 2 s.
    ASSERT_NE(run.WaitFor(Status("playing", [](double at) { return at >= 2.5; }), 2000), "") << run.shown();
    double position = -1.0;
    int silentBefore = 0, loudAfter = 0;
    for (const std::string& line : Lines(run.shown())) {
        if (Position(line) >= 0.0) position = Position(line);
        if (line.rfind("music.wav ", 0) != 0) continue;
        bool silent = line.find('#') == std::string::npos;
        if (position < 1.8) {
            EXPECT_TRUE(silent) << "at " << position << ": " << line;
            silentBefore += silent;
        }
        if (position > 2.2) {
            EXPECT_FALSE(silent) << "at " << position << ": " << line;
            loudAfter += !silent;
        }
    }
    EXPECT_GT(silentBefore, 5);
    EXPECT_GT(loudAfter, 0);

    double before = Position(run.WaitFor(Status("playing"), 1000));
    run.Type("\x1b[C\x1b[C");  // two steps forward: 10 s
    std::string after = run.WaitFor(Status("playing", [&](double at) { return at >= before + 9.5; }), 1000);
    ASSERT_NE(after, "") << run.shown();
    EXPECT_LT(Position(after), before + 11.0) << run.shown();

    run.Type(" ");
    std::string paused = run.WaitFor(Status("paused"), 1000);
    ASSERT_NE(paused, "") << run.shown();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NEAR(Position(run.WaitFor(Status("paused"), 1000)), Position(paused), 0.15)
        << "the position holds while paused";
    run.Type(" ");
    ASSERT_NE(run.WaitFor(Status("playing"), 1000), "") << run.shown();

    run.Type("\x1b[D");  // back 5 s
    std::string back =
        run.WaitFor(Status("playing", [&](double at) { return at < Position(paused) - 3.0; }), 1000);
    ASSERT_NE(back, "") << run.shown();
    EXPECT_NEAR(Position(back), Position(paused) - 5.0, 0.6) << run.shown();

    run.Type("q");
    EXPECT_EQ(run.Wait(3000), 0) << run.shown();
    EXPECT_NE(run.shown().find("quit after"), std::string::npos) << run.shown();
    termios left = run.Mode();
    EXPECT_EQ(left.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO})
        << "the terminal's mode is set back";
}

}  // namespace
}  // namespace tooltest

// fuzz_calls: the call-sequence fuzzer's command.
//
//   fuzz_calls --seed S [--calls N] [--threads T] [--reentrant] [--known]
//       one run; a finding prints the seed and the latest calls and ends
//       with status 1 (a crash or a sanitizer report ends it too)
//   fuzz_calls --seeds A-B [...]        runs A to B in turn, in this process
//   fuzz_calls --for SECONDS [...]      runs new seeds, each in a child
//       process, until the time is up or one fails; prints the command
//       that reproduces it
//
// With --threads T (4 to 6 is the intended use), T threads make calls on the
// same channels at once; such a run is not reproducible call for call, its
// seed only sets the files and each thread's choices.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "frame/frame.h"
#include "frame/records.h"
#include "fuzz.h"
#include "split/split.h"

namespace {

using fuzz::Options;

// What the registries still hold, or an empty text.
std::string RegistriesLeft()
{
    std::string left;
    EnterRegistry();
    for (uint32_t i = 0; i < gLib.mixerCount; ++i)
        if (gLib.mixers[i]) left += " mixer " + std::to_string(gLib.mixers[i]->handle);
    for (uint32_t i = 0; i < gLib.splitSourceCount; ++i)
        if (gLib.splitSources[i])
        {
            ORVA_CHANNELINFO info;
            const bool alive = ORVA_ChannelGetInfo(gLib.splitSources[i]->handle, &info) != 0;
            left += " split source " + std::to_string(gLib.splitSources[i]->handle) + " with " +
                    std::to_string(gLib.splitSources[i]->splitCount) + " splits (its channel " +
                    (alive ? "alive)" : "freed)");
        }
    LeaveRegistry();
    return left;
}

std::string Command(const Options& o)
{
    std::string command = "fuzz_calls --seed " + std::to_string(o.seed) + " --calls " + std::to_string(o.calls);
    if (o.threads) command += " --threads " + std::to_string(o.threads);
    if (o.reentrant) command += " --reentrant";
    if (o.known) command += " --known";
    return command;
}

class HangWatch;
HangWatch* gWatch = nullptr;  // watches the runs of --seed and --seeds
void StartWatch();

// One run of a seed, in this process.
void RunSeed(const Options& options)
{
    fuzz::SetRunBanner(Command(options));
    StartWatch();
    fuzz::World world;
    world.options = options;
    fuzz::Rng rng{options.seed};
    fuzz::MakeFiles(world, rng);
    if (options.threads == 0) {
        fuzz::Context context{&world, fuzz::Rng{rng.Next()}, 0};
        fuzz::RunCalls(context, options.calls);
    } else {
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < options.threads; ++t) {
            threads.emplace_back([&world, &options, t, seed = rng.Next()] {
                fuzz::Context context{&world, fuzz::Rng{seed}, t};
                fuzz::RunCalls(context, options.calls);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    fuzz::FreeAll(world);
    const std::string left = RegistriesLeft();
    if (!left.empty()) fuzz::Finding("left after every channel was freed:%s", left.c_str());
}

// A run that takes more than two minutes hangs: its latest calls are the
// finding. (The slowest seeds take about 20 s under ThreadSanitizer on two
// cores.)
constexpr auto kHangAfter = std::chrono::minutes(2);

// Where every thread of a hung run waits, when a debugger is at hand.
void PrintStacks()
{
    const std::string command = "gdb -p " + std::to_string(getpid()) +
                                " -batch -nx -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
    std::fprintf(stderr, "\n=== fuzz: the stacks of the hung run\n");
    (void)!std::system(command.c_str());
}

// Watches the runs of this process: Start before each, and a run still
// going at its deadline is reported as a hang.
class HangWatch {
public:
    HangWatch()
    {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const int64_t deadline = deadline_.load();
                if (deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > deadline) {
                    PrintStacks();
                    fuzz::Finding("the run hangs");
                }
            }
        }).detach();
    }
    void Start() { deadline_ = (std::chrono::steady_clock::now() + kHangAfter).time_since_epoch().count(); }

private:
    std::atomic<int64_t> deadline_{0};
};

void StartWatch()
{
    if (gWatch) gWatch->Start();
}

// Runs new seeds in child processes until the time is up; 1 on a finding.
int RunFor(Options options, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    options.seed = uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000u;
    while (std::chrono::steady_clock::now() < end) {
        ++options.seed;
        const pid_t child = fork();
        if (child == 0) {
            RunSeed(options);
            std::_Exit(0);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kHangAfter;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "\n=== fuzz: the run hangs\n");
                kill(child, SIGABRT);  // its report prints the latest calls
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ++runs;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "\n=== fuzz: finding after %llu runs; reproduce with:\n    %s\n",
                         static_cast<unsigned long long>(runs), Command(options).c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "fuzz: %llu runs of %u calls, no finding\n", static_cast<unsigned long long>(runs),
                 options.calls);
    return 0;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: fuzz_calls (--seed S | --seeds A-B | --for SECONDS) [--calls N] [--threads T] "
                 "[--reentrant] [--known]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    uint64_t first = 0, last = 0;
    double seconds = 0;
    bool single = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--seed" && value) {
            options.seed = std::strtoull(value, nullptr, 10);
            single = true;
            ++i;
        } else if (arg == "--seeds" && value) {
            char* dash = nullptr;
            first = std::strtoull(value, &dash, 10);
            last = *dash == '-' ? std::strtoull(dash + 1, nullptr, 10) : first;
            ++i;
        } else if (arg == "--for" && value) {
            seconds = std::strtod(value, nullptr);
            ++i;
        } else if (arg == "--calls" && value) {
            options.calls = uint32_t(std::strtoul(value, nullptr, 10));
            ++i;
        } else if (arg == "--threads" && value) {
            options.threads = uint32_t(std::strtoul(value, nullptr, 10));
            if (options.threads > 8) Usage();
            ++i;
        } else if (arg == "--reentrant") {
            options.reentrant = true;
        } else if (arg == "--known") {
            options.known = true;
        } else {
            Usage();
        }
    }
    fuzz::InstallCrashReport();
    if (ORVA_Init(0, 44100, HOST_INIT_MANUAL) == 0) {
        std::fprintf(stderr, "fuzz: no manual device (error %d)\n", ORVA_ErrorGetCode());
        return 2;
    }
    if (seconds > 0) return RunFor(options, seconds);
    HangWatch watch;
    gWatch = &watch;
    if (single) {
        RunSeed(options);
        return 0;
    }
    if (!first && !last) Usage();
    for (uint64_t seed = first; seed <= last; ++seed) {
        options.seed = seed;
        RunSeed(options);
    }
    std::fprintf(stderr, "fuzz: seeds %llu to %llu, %u calls each, no finding\n", static_cast<unsigned long long>(first),
                 static_cast<unsigned long long>(last), options.calls);
    return 0;
}

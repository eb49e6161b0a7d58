// The fuzzer's log of calls and its reports: plain fixed buffers, so that a
// crash handler can print them.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz.h"

// Weak, so the program links without a sanitizer; the address is then null, which
// InstallCrashReport tests.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace fuzz {
namespace {

constexpr uint32_t kThreads = 8;
constexpr uint32_t kEntries = 4000;
constexpr uint32_t kText = 240;

struct ThreadLog {
    // Counts the calls logged so far and is not wrapped; the slot is this number modulo kEntries.
    std::atomic<uint32_t> next{0};
    char entries[kEntries][kText];
};

ThreadLog gLogs[kThreads];
char gBanner[256];
std::atomic<bool> gPrinted{false};

// Uses write rather than stdio because it also runs inside a signal handler.
void Write(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

void PrintOnce()
{
    // A finding and a crash can both get here, from different threads too; the exchange lets the
    // first one print.
    if (gPrinted.exchange(true)) return;
    Write("\n=== fuzz finding: ");
    Write(gBanner);
    Write("\n");
    PrintLogs();
}

void OnSignal(int signal)
{
    char text[64];
    std::snprintf(text, sizeof text, "\n=== fuzz: signal %d\n", signal);
    Write(text);
    PrintOnce();
    ::signal(signal, SIG_DFL);
    // With the default action back in place, the raised signal ends the process, so a waiting
    // parent sees the failure.
    raise(signal);
}

}  // namespace

void LogCall(uint32_t thread, const char* format, ...)
{
    ThreadLog& log = gLogs[thread % kThreads];
    uint32_t at = log.next.fetch_add(1) % kEntries;
    va_list args;
    va_start(args, format);
    std::vsnprintf(log.entries[at], kText, format, args);
    va_end(args);
}

void PrintLogs()
{
    for (uint32_t t = 0; t < kThreads; ++t) {
        ThreadLog& log = gLogs[t];
        uint32_t count = log.next.load();
        if (!count) continue;
        char head[64];
        std::snprintf(head, sizeof head, "--- thread %u, calls %u, the latest last:\n", t, count);
        Write(head);
        // After 4500 calls this is 500: the loop prints calls 501 to 4500, starting at slot 500
        // and wrapping to slot 0 at call 4001.
        uint32_t first = count > kEntries ? count - kEntries : 0;
        for (uint32_t i = first; i < count; ++i) {
            char number[24];
            std::snprintf(number, sizeof number, "%6u  ", i + 1);
            Write(number);
            Write(log.entries[i % kEntries]);
            Write("\n");
        }
    }
}

void SetRunBanner(const std::string& banner) { std::snprintf(gBanner, sizeof gBanner, "%s", banner.c_str()); }

void Finding(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Write("\n=== fuzz: ");
    Write(text);
    PrintOnce();
    // Ends at once, without running destructors or exit handlers while other threads may still be
    // making calls.
    std::_Exit(1);
}

void InstallCrashReport()
{
    // A sanitizer reports crashes itself, and calls back before it ends the process.
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(PrintOnce);
    else
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(s, OnSignal);
}

}  // namespace fuzz

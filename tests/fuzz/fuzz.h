// The call-sequence fuzzer: random sequences of the public calls, made from a
// seed, with a check after every call.
//
// A run owns a world of channels (mixers, user streams, file streams, splits,
// and the handles of those already freed); every operation picks what it
// needs from the world, makes one call, records it in its thread's log and
// checks the outcome: the call returned its failure value exactly when it set
// an error, the error is one the call documents, reads are whole frames and
// never longer than asked, and float data of channels fed only by finite data
// is finite. A finding prints the seed and the latest calls of every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvamix.h"

namespace fuzz {

// splitmix64: small, fast, and the same sequence everywhere.
struct Rng {
    uint64_t state;
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n ? uint32_t(Next() % n) : 0; }
    bool Percent(uint32_t p) { return Below(100) < p; }
    template <typename T>
    T Pick(std::initializer_list<T> values)
    {
        return values.begin()[Below(uint32_t(values.size()))];
    }
};

enum class Kind { Mixer, Split, User, File, Stale, Garbage };

struct Channel {
    uint32_t handle = 0;
    std::atomic<Kind> kind{Kind::Garbage};  // another thread may mark it stale
    uint32_t freq = 0;
    uint32_t chans = 0;
    bool decoding = false;
    bool isFloat = false;
    // Fed (at any depth) only by data that is finite as floats: its float
    // output must be finite too.
    std::atomic<bool> finite{true};
};
using ChannelPtr = std::shared_ptr<Channel>;

// A user stream's procedure state; lives as long as the run.
struct UserStream {
    Rng rng;
    uint32_t sampleBytes = 2;
    uint32_t frameBytes = 4;
    bool isFloat = false;
    uint64_t frame = 0;
    uint64_t endsAfter = 0;  // frames; 0 = never ends
    std::atomic<bool> ended{false};
};

struct Options {
    uint64_t seed = 1;
    uint32_t calls = 2000;
    uint32_t threads = 0;    // 0: one thread, reproducible from the seed
    bool reentrant = false;  // sync callbacks call the library again
    bool known = false;      // also make the calls of known, not yet mended findings
};

// What every thread shares.
struct World {
    Options options;
    std::mutex mutex;  // guards the two lists
    std::vector<ChannelPtr> channels;  // the latest ones, to pick from
    std::vector<uint32_t> made;        // every channel made, freed at the end
    std::vector<uint32_t> syncs;       // every host sync set
    std::vector<uint32_t> sourceSyncs; // every mixer source sync set
    std::vector<std::unique_ptr<UserStream>> users;
    std::vector<std::vector<uint8_t>> images;  // file images: whole, truncated, corrupt, random
    std::vector<std::string> paths;            // some of them written as files
    std::vector<bool> imageFinite;
    std::atomic<uint32_t> syncCalls{0};
    std::atomic<bool> failed{false};
};

// One thread's view: its random numbers and its log of calls.
struct Context {
    World* world;
    Rng rng;
    uint32_t thread;
};

// Makes the world's files (from its seed).
void MakeFiles(World& world, Rng& rng);
// Runs options.calls operations on this thread.
void RunCalls(Context& context, uint32_t calls);
// Frees every channel that is left (the end of a run).
void FreeAll(World& world);

// ---- the log --------------------------------------------------------------
// Each thread keeps its latest calls; a finding prints them all.
void LogCall(uint32_t thread, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintLogs();
void SetRunBanner(const std::string& banner);
// Reports a finding: the text, the banner (seed), every thread's latest
// calls; then ends the process with status 1.
[[noreturn]] void Finding(const char* format, ...) __attribute__((format(printf, 1, 2)));
void InstallCrashReport();

}  // namespace fuzz

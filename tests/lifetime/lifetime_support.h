// Shared by the lifetime tests: endless decoding channels, a watchdog that
// turns a deadlock into a failure, and a clock for stress loops that run a
// fixed time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "orva.h"
#include "orvamix.h"

// A decoding float procedure stream that never ends: every sample is 0.25.
inline uint32_t EndlessProc(uint32_t, void* buffer, uint32_t length, void*)
{
    auto* out = static_cast<float*>(buffer);
    for (uint32_t i = 0; i < length / 4; ++i) out[i] = 0.25f;
    return length - length % 4;
}

inline uint32_t EndlessStream(uint32_t rate, uint32_t chans)
{
    return ORVA_StreamCreate(rate, chans, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, EndlessProc, nullptr);
}

// Ends the process with a message when it is not dismissed in time: a test
// whose threads deadlock fails instead of hanging.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : thread_([this, limit, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "deadlock: %s did not finish within %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// True until the given time has passed since construction.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds length) : end_(std::chrono::steady_clock::now() + length) {}
    bool Running() const { return std::chrono::steady_clock::now() < end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

// Every test runs on the manual device (nothing plays unless rendered).
class LifetimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ORVA_Init(0, 44100, HOST_INIT_MANUAL); }
    static void TearDownTestSuite() { ORVA_Free(); }
};

/*
 * Draws a one-line progress bar by rewriting the same terminal line. Update may be called as often
 * as the caller likes, since it drops calls that come too early or too soon after the last
 * drawing; Finish erases what was drawn.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace tool {
namespace {

constexpr auto kDelay = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kWidth = 30;

}  // namespace

bool Progress::Interactive() { return isatty(STDERR_FILENO) == 1; }

Progress::Progress(bool enabled, double totalSeconds)
    : enabled_(enabled && Interactive()), total_(totalSeconds), started_(std::chrono::steady_clock::now()) {}

void Progress::Update(double doneSeconds) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // lastDraw_ holds no time until the first drawing, hence the test of drawn_ before it.
    if (now - started_ < kDelay || (drawn_ && now - lastDraw_ < kRedraw)) return;
    lastDraw_ = now;
    drawn_ = true;
    double fraction = total_ > 0.0 ? std::clamp(doneSeconds / total_, 0.0, 1.0) : 0.0;
    // Rounds down: 45 of 60 s is 0.75, so 22 of the 30 cells are filled and 75% is shown.
    int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar.c_str(), static_cast<int>(fraction * 100.0), doneSeconds,
                 total_);
    std::fflush(stderr);
}

void Progress::Finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    // Makes a second Finish, such as the destructor's, do nothing.
    drawn_ = false;
}

}  // namespace tool

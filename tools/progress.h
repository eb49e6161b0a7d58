// A progress bar on standard error: only when standard error is a terminal,
// and only once a render has run for about a second.
#pragma once

#include <chrono>

namespace tool {

class Progress {
public:
    // enabled false (--quiet) or standard error not a terminal: draws nothing.
    Progress(bool enabled, double totalSeconds);
    ~Progress() { Finish(); }
    void Update(double doneSeconds);
    // Clears the bar's line.
    void Finish();

    // Whether standard error is a terminal.
    static bool Interactive();

private:
    bool enabled_;
    bool drawn_ = false;
    double total_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace tool

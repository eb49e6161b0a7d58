// Keys pressed on the terminal that standard input is: the terminal is
// put in a mode that hands over each key at once without echoing it, and
// set back as it was when the reader goes (also on the way out after a
// failure or a signal).
#pragma once

#include <termios.h>

#include <string>

namespace tool {

enum class Key { None, Pause, Back, Forward, Quit };

class KeyReader {
public:
    // active false, or standard input no terminal: reads no keys.
    explicit KeyReader(bool active);
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    bool active() const { return active_; }
    // Waits up to timeoutMs for a key; Key::None when none came (or an
    // unknown one).
    Key Next(int timeoutMs);

private:
    bool active_ = false;
    termios saved_{};
    std::string pending_;  // bytes of a key's escape sequence read so far
};

}  // namespace tool

#include "terminal.h"

#include <poll.h>
#include <unistd.h>

namespace tool {
namespace {

// What the bytes read so far name; Key::None with *complete false while an
// escape sequence may still go on.
Key Parse(const std::string& bytes, bool* complete) {
    *complete = true;
    if (bytes.empty()) return Key::None;
    switch (bytes[0]) {
    case ' ': return Key::Pause;
    case 'q':
    case 'Q': return Key::Quit;
    case '\033': break;
    default: return Key::None;
    }
    // The arrows: ESC [ C and ESC [ D, or ESC O C and ESC O D in the
    // terminal's application mode.
    if (bytes.size() < 3) {
        *complete = !(bytes.size() == 1 || bytes[1] == '[' || bytes[1] == 'O');
        return Key::None;
    }
    if (bytes[1] != '[' && bytes[1] != 'O') return Key::None;
    if (bytes[2] == 'C') return Key::Forward;
    if (bytes[2] == 'D') return Key::Back;
    return Key::None;
}

}  // namespace

KeyReader::KeyReader(bool active) {
    if (!active || isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

KeyReader::~KeyReader() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

Key KeyReader::Next(int timeoutMs) {
    if (!active_) {
        if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
        return Key::None;
    }
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Once an escape sequence has begun, its rest follows at once.
        int ready = poll(&input, 1, pending_.empty() ? timeoutMs : 50);
        if (ready <= 0) {
            pending_.clear();  // a lone ESC, or nothing
            return Key::None;
        }
        char byte = 0;
        if (read(STDIN_FILENO, &byte, 1) != 1) {
            pending_.clear();
            if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);  // standard input closed: wait as asked
            return Key::None;
        }
        pending_ += byte;
        bool complete = true;
        Key key = Parse(pending_, &complete);
        if (!complete) continue;
        pending_.clear();
        return key;
    }
}

}  // namespace tool

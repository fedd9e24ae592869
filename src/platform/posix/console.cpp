#include "platform/console.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace kiln::platform {

void set_console_title(const std::string& title) {
    if (!isatty(STDOUT_FILENO)) {
        return;
    }
    std::string sequence = "\033]0;" + title + "\007";
    std::fwrite(sequence.data(), 1, sequence.size(), stdout);
    std::fflush(stdout);
}

bool console_is_private() {
    return false;
}

bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void wait_for_key() {
    std::fputs("\nDevam etmek icin bir tusa basin . . .\n", stdout);
    std::fflush(stdout);
    if (!isatty(STDIN_FILENO)) {
        return;
    }
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        return;
    }
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    tcflush(STDIN_FILENO, TCIFLUSH);
    char key = 0;
    [[maybe_unused]] ssize_t ignored = read(STDIN_FILENO, &key, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace kiln::platform

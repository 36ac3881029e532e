// A secret read from the controlling terminal with echo off. POSIX code only.
#include "../SecretInput.h"

#include "WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace fw {

namespace {

// The terminal's descriptor, closed on every path.
struct Terminal {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ~Terminal()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// On success the secret is the typed line without its end; on failure it is empty and the error is
// set.
bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret, std::string& error)
{
    secret.clear();
    Terminal terminal;
    termios saved{};
    if (terminal.fd < 0 || ::tcgetattr(terminal.fd, &saved) != 0) {
        error = "there is no terminal to ask on";
        return false;
    }
    // The saved settings stay untouched for the restore after the read; line mode is forced on, so
    // the terminal handles the erase key itself.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    quiet.c_lflag |= ICANON;
    // TCSAFLUSH drops input not yet read, so keys pressed before the prompt do not become part of
    // the secret.
    if (::tcsetattr(terminal.fd, TCSAFLUSH, &quiet) != 0) {
        error = "the terminal's echo cannot be turned off";
        return false;
    }
    WriteAll(terminal.fd, prompt.data(), prompt.size());
    bool ended = false;
    char c = 0;
    // A line of 1023 bytes still has its end read; a 1024th byte stops the loop first, and the
    // secret is refused.
    while (secret.size() < 1024) {
        const ssize_t got = ::read(terminal.fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n' || c == '\r') {
            // Only a line end sets this, so Enter alone succeeds with an empty secret, while end
            // of input or a read error fails.
            ended = got == 1;
            break;
        }
        secret.push_back(c);
    }
    c = 0;
    ::tcsetattr(terminal.fd, TCSAFLUSH, &saved);
    WriteAll(terminal.fd, "\n", 1);
    if (!ended) {
        std::fill(secret.begin(), secret.end(), '\0');
        secret.clear();
        error = "nothing was typed";
        return false;
    }
    return true;
}

} // namespace fw

// A secret typed at the terminal of whoever runs the program (a token's PIN), never echoed.
// Portable interface; bodies in win32/SecretInput.cpp (the console) and posix/SecretInput.cpp (/dev/tty).
#pragma once

#include <string>

namespace fw {

// Shows `prompt` on the controlling terminal and reads one line there with echo off, restoring the
// terminal afterwards. False, with the reason in `error`, when the program has no terminal (a cron
// job, a service) or reading fails; the secret is then empty.
bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret, std::string& error);

} // namespace fw

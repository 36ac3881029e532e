// The framework's sockets: the start-up the launcher needs. Portable interface; bodies in win32/ and
// posix/Sockets.cpp.
#pragma once

namespace fw {

// Starts the socket layer (Windows Sockets 1.1). False when it cannot be started or the version
// granted is not exactly 1.1. Once started it stays up for the rest of the process.
bool AfxSocketInit();

} // namespace fw

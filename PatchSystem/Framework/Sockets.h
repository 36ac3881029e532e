// The framework's sockets: the start-up the launcher needs, and the small TCP server side that the
// tools' witness speaks HTTP over. Portable interface; bodies in win32/ and posix/Sockets.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fw {

// Starts the socket layer (Windows Sockets 1.1). False when it cannot be started or the version
// granted is not exactly 1.1. Once started it stays up for the rest of the process.
bool AfxSocketInit();

// One accepted TCP connection, closed when the object goes.
class CConnectedSocket {
public:
    explicit CConnectedSocket(intptr_t handle) : handle_(handle) {}
    ~CConnectedSocket();
    CConnectedSocket(const CConnectedSocket&) = delete;
    CConnectedSocket& operator=(const CConnectedSocket&) = delete;

    // Up to `count` bytes, waiting at most `timeoutMs` for them: the count, 0 when the peer
    // closed, -1 after a failure or the time-out.
    long long Receive(void* buffer, size_t count, int timeoutMs);
    // Sends all `count` bytes; false after a failure.
    bool SendAll(const void* data, size_t count);

private:
    intptr_t handle_;
};

// A TCP socket listening on one address, closed when the object goes.
class CListeningSocket {
public:
    CListeningSocket() = default;
    ~CListeningSocket();
    CListeningSocket(const CListeningSocket&) = delete;
    CListeningSocket& operator=(const CListeningSocket&) = delete;

    // Listens on the numeric address `host` (IPv4 or IPv6) and `port`; false with the reason in `error`.
    bool Listen(const std::string& host, uint16_t port, std::string& error);
    // The next connection, waiting for it; nothing with the reason in `error` after a failure.
    std::unique_ptr<CConnectedSocket> Accept(std::string& error);

private:
    intptr_t handle_ = -1;
};

} // namespace fw

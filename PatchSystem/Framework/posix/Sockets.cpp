// Socket start-up on POSIX: sockets need no start. POSIX code only.
#include "../Sockets.h"

namespace fw {

bool AfxSocketInit()
{
    return true;
}

} // namespace fw

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fw {

CConnectedSocket::~CConnectedSocket()
{
    ::close(static_cast<int>(handle_));
}

long long CConnectedSocket::Receive(void* buffer, size_t count, int timeoutMs)
{
    pollfd wait{static_cast<int>(handle_), POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) <= 0)
        return -1;
    const ssize_t got = ::recv(static_cast<int>(handle_), buffer, count, 0);
    return got < 0 ? -1 : got;
}

bool CConnectedSocket::SendAll(const void* data, size_t count)
{
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t sent = ::send(static_cast<int>(handle_), bytes, count, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

CListeningSocket::~CListeningSocket()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

bool CListeningSocket::Listen(const std::string& host, uint16_t port, std::string& error)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        error = host + ": not a numeric address";
        return false;
    }
    const int socket = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const bool listening = socket >= 0 && ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                           ::bind(socket, found->ai_addr, found->ai_addrlen) == 0 && ::listen(socket, 16) == 0;
    const int cause = errno;
    ::freeaddrinfo(found);
    if (!listening) {
        error = host + ":" + std::to_string(port) + ": " + std::strerror(cause);
        if (socket >= 0)
            ::close(socket);
        return false;
    }
    handle_ = socket;
    return true;
}

std::unique_ptr<CConnectedSocket> CListeningSocket::Accept(std::string& error)
{
    for (;;) {
        const int connection = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            return std::make_unique<CConnectedSocket>(connection);
        if (errno != EINTR && errno != ECONNABORTED) {
            error = std::strerror(errno);
            return nullptr;
        }
    }
}

} // namespace fw

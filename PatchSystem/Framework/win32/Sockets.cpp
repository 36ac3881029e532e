// Socket start-up over Winsock. Win32 code only.
#include "../Sockets.h"

#include "Windows.h"

#include <winsock2.h>

#include <algorithm>

namespace fw {

bool AfxSocketInit()
{
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return false;
    if (data.wVersion != MAKEWORD(1, 1)) {
        ::WSACleanup();
        ::WSASetLastError(WSAVERNOTSUPPORTED);
        return false;
    }
    return true;
}

} // namespace fw

#include <ws2tcpip.h>

#include <string>

namespace fw {

namespace {

SOCKET Handle(intptr_t handle)
{
    return static_cast<SOCKET>(handle);
}

} // namespace

CConnectedSocket::~CConnectedSocket()
{
    ::closesocket(Handle(handle_));
}

long long CConnectedSocket::Receive(void* buffer, size_t count, int timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Handle(handle_), &readable);
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, &wait) <= 0)
        return -1;
    const int got = ::recv(Handle(handle_), static_cast<char*>(buffer), static_cast<int>(std::min<size_t>(count, 1 << 20)), 0);
    return got < 0 ? -1 : got;
}

bool CConnectedSocket::SendAll(const void* data, size_t count)
{
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const int sent = ::send(Handle(handle_), bytes, static_cast<int>(std::min<size_t>(count, 1 << 20)), 0);
        if (sent <= 0)
            return false;
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

CListeningSocket::~CListeningSocket()
{
    if (handle_ != -1)
        ::closesocket(Handle(handle_));
}

bool CListeningSocket::Listen(const std::string& host, uint16_t port, std::string& error)
{
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "the socket layer did not start";
        return false;
    }
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        error = host + ": not a numeric address";
        return false;
    }
    const SOCKET socket = ::socket(found->ai_family, SOCK_STREAM, 0);
    // Exclusive: no other process may take the address over while this one listens.
    const BOOL on = TRUE;
    const bool listening =
        socket != INVALID_SOCKET &&
        ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
        ::bind(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 && ::listen(socket, 16) == 0;
    const int cause = ::WSAGetLastError();
    ::freeaddrinfo(found);
    if (!listening) {
        error = host + ":" + std::to_string(port) + ": socket error " + std::to_string(cause);
        if (socket != INVALID_SOCKET)
            ::closesocket(socket);
        return false;
    }
    handle_ = static_cast<intptr_t>(socket);
    return true;
}

std::unique_ptr<CConnectedSocket> CListeningSocket::Accept(std::string& error)
{
    const SOCKET connection = ::accept(Handle(handle_), nullptr, nullptr);
    if (connection == INVALID_SOCKET) {
        error = "socket error " + std::to_string(::WSAGetLastError());
        return nullptr;
    }
    return std::make_unique<CConnectedSocket>(static_cast<intptr_t>(connection));
}

} // namespace fw

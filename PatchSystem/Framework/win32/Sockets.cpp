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

// Socket start-up on POSIX: sockets need no start. POSIX code only.
#include "../Sockets.h"

namespace fw {

bool AfxSocketInit()
{
    return true;
}

} // namespace fw

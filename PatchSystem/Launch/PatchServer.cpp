// CPatchServer's endpoint. The transfer operations live in transfer/.
#include "PatchServer.h"

CPatchServer::CPatchServer(const char16_t* hostName, int32_t portNumber, TransferLimits transferLimits,
                           ServerSecurity serverSecurity)
    : host{}, port(portNumber), limits(transferLimits), security(std::move(serverSecurity))
{
    // Declared outside the loop because the terminator is written at the index where copying
    // stopped.
    size_t i = 0;
    // A null name is tested before it is read and gives an empty host.
    for (; hostName && hostName[i] != u'\0' && i < HOST_CAPACITY - 1; ++i)
        host[i] = hostName[i];
    host[i] = u'\0';
}

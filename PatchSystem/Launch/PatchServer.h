// CPatchServer: the patch server endpoint and the transfer operations on it.
#pragma once

#include "Settings.h"

#include <cstdint>
#include <string>

// Time-outs and retries of a transfer session's requests.
struct TransferLimits {
    uint32_t connectRetries = CONNECT_RETRIES;
    uint32_t connectTimeoutMs = CONNECT_TIMEOUT_MS;
    uint32_t sendTimeoutMs = SEND_TIMEOUT_MS;
    uint32_t receiveTimeoutMs = RECEIVE_TIMEOUT_MS;
};

class CPatchServer {
public:
    static constexpr size_t HOST_CAPACITY = 256; // units, terminator included

    // Copies `hostName` with its terminator into `host` and keeps `portNumber` as given.
    // A host longer than 255 units is cut to 255, so the terminator always fits.
    CPatchServer(const char16_t* hostName, int32_t portNumber, TransferLimits transferLimits = {});

    std::u16string HostName() const { return host; }

    char16_t host[HOST_CAPACITY];
    int32_t port;
    TransferLimits limits;
};

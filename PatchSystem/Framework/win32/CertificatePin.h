// Trusting one certificate authority for a WinInet request, beyond the system's own checks.
// Win32 code only.
#pragma once

#include "Windows.h"

#include <wininet.h>

#include <string>

namespace fw {

// True when the certificate chain that the server of the secure `request` presented, as the system
// built it, holds the authority in `pem` (PEM text). False when it does not, or when the chain
// cannot be had: a pin that cannot be checked is not passed.
bool ChainHoldsAuthority(HINTERNET request, const std::string& pem);

} // namespace fw

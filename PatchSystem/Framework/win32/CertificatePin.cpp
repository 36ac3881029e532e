// The pinned certificate authority over WinInet's server chain. Win32 code only.
#include "CertificatePin.h"

#include <wincrypt.h>

#include <cstring>
#include <vector>

namespace fw {

// Decodes the PEM text to the certificate's raw bytes, takes from WinInet the chain of the
// request's server, and looks above the server's own certificate for one with the same bytes. A
// PEM that does not decode gives false too, so a bad pin refuses a connection rather than letting
// it through.
bool ChainHoldsAuthority(HINTERNET request, const std::string& pem)
{
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr))
        return false;
    std::vector<BYTE> authority(size);
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                authority.data(), &size, nullptr, nullptr))
        return false;

    PCCERT_CHAIN_CONTEXT chain = nullptr;
    DWORD length = sizeof chain;
    if (!::InternetQueryOptionW(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &length) || !chain)
        return false;
    bool found = false;
    for (DWORD c = 0; c < chain->cChain && !found; ++c) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
        // The server's own certificate (element 0) is not an authority.
        for (DWORD e = 1; e < simple->cElement && !found; ++e) {
            const CERT_CONTEXT* certificate = simple->rgpElement[e]->pCertContext;
            // The lengths are compared first, so memcmp never reads past the end of either
            // encoding. Equality is of the whole certificate: another one issued for the same key
            // does not match.
            found = certificate->cbCertEncoded == size &&
                    std::memcmp(certificate->pbCertEncoded, authority.data(), size) == 0;
        }
    }
    ::CertFreeCertificateChain(chain);
    return found;
}

} // namespace fw

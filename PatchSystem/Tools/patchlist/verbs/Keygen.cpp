// patchlist keygen: a publisher's key pair, the private key readable by its owner alone.
#include "../Verbs.h"

#include "../lib/LogKey.h"
#include "../lib/Output.h"

#include "../../../Framework/File.h"
#include "../../../PatchManifest/signature/KeyFormats.h"
#include "../../../PatchManifest/digest/HexText.h"
#include "../../../PatchManifest/signature/ManifestSignature.h"
#include "../../../PatchManifest/signature/Pem.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path WithExtension(const fs::path& name, const char* extension)
{
    fs::path path = name;
    path += extension;
    return path;
}

} // namespace

int KeygenCommand(const fs::path& name, const std::string& origin)
{
    const fs::path keyPath = WithExtension(name, ".key");
    const fs::path pubPath = WithExtension(name, origin.empty() ? ".pub" : ".vkey");
    std::error_code ec;
    for (const fs::path& path : {keyPath, pubPath})
        if (fs::exists(fs::symlink_status(path, ec)))
            return Fail(ShowPath(path) + ": already exists; it is not replaced");

    std::string keyPem, pubPem, error;
    if (origin.empty()) {
        const auto pair = fw::GenerateP256KeyPair();
        if (!pair)
            return Fail("the platform could not make an ECDSA P-256 key");
        keyPem = WritePem("PRIVATE KEY", EncodePrivateKeyDer(*pair));
        pubPem = WritePem("PUBLIC KEY", EncodePublicKeyDer(pair->point));
    } else {
        const std::optional<LogSigner> signer = NewLogKey(origin, error);
        if (!signer)
            return Fail(error);
        keyPem = LogKeyText(*signer);
        pubPem = VerifierKeyText(signer->verifier) + "\n";
    }
    std::vector<uint8_t> keyBytes(keyPem.begin(), keyPem.end());
    std::fill(keyPem.begin(), keyPem.end(), '\0');
    const bool keyWritten = WriteAtomically(keyPath, keyBytes, error, true, false);
    std::fill(keyBytes.begin(), keyBytes.end(), 0);
    if (!keyWritten)
        return Fail(error);
    if (!WriteAtomically(pubPath, std::vector<uint8_t>(pubPem.begin(), pubPem.end()), error, false, false)) {
        fs::remove(keyPath, ec); // a private key without its public half is of no use
        return Fail(error);
    }
    std::fprintf(stderr, "patchlist: private key written to %s (keep it off the web server)\n",
                 ShowPath(keyPath).c_str());
    std::fprintf(stderr, "patchlist: public key written to %s\n", ShowPath(pubPath).c_str());
    return 0;
}

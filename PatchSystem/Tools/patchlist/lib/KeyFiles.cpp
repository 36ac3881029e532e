// Key files read in the formats OpenSSL writes, and signatures made with them.
#include "KeyFiles.h"

#include "Output.h"
#include "Pkcs11Uri.h"
#include "TokenKey.h"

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

// Key files are small; anything larger is not one.
constexpr uintmax_t KEY_FILE_LIMIT = 64 * 1024;

// Turns PEM files and token URIs into usable keys and makes DER signatures with them.
// LoadPrivateKey fills a SigningKey with the public point and either a key pair or an open token;
// SignBytes uses whichever is there and checks the result against that point before handing it
// out. The single-key loaders give their reason in error, while LoadPublicKeys and KeyLoadFailure
// print it through Fail.
std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::optional<fw::P256Point> LoadPublicKey(const fs::path& pub, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(pub, KEY_FILE_LIMIT, bytes, error))
        return std::nullopt;
    fw::P256Point point;
    if (!ParsePublicKeyPem(Text(bytes), point, error)) {
        error = ShowPath(pub) + ": " + error;
        return std::nullopt;
    }
    return point;
}

// Adds to points without clearing it and stops at the first bad file, so after a failure the keys
// loaded before it are still in there.
bool LoadPublicKeys(const std::vector<fs::path>& pubs, std::vector<fw::P256Point>& points)
{
    std::string error;
    for (const fs::path& pub : pubs) {
        const auto point = LoadPublicKey(pub, error);
        if (!point) {
            Fail(error);
            return false;
        }
        points.push_back(*point);
    }
    return true;
}

std::optional<SigningKey> LoadPrivateKey(const fs::path& key, std::string& error)
{
    // A token URI arrives in the same path parameter as a file name, so it must be recognised
    // before anything tries to open it as a file.
    if (IsTokenUri(ShowPath(key))) {
        SigningKey signing;
        if (!(signing.token = TokenKey::Open(ShowPath(key), TokenKeyType::P256, error)))
            return std::nullopt;
        // The point is copied out of the token so that SignBytes can verify both kinds of key in
        // the same way.
        std::copy(signing.token->PublicKey().begin(), signing.token->PublicKey().end(), signing.point.begin());
        return signing;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(key, KEY_FILE_LIMIT, bytes, error))
        return std::nullopt;
    fw::P256KeyPair pair;
    const bool parsed = ParsePrivateKeyPem(Text(bytes), pair, error);
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!parsed) {
        error = ShowPath(key) + ": " + error;
        return std::nullopt;
    }
    return SigningKey{pair.point, pair, nullptr};
}

int KeyLoadFailure(const fs::path& key, const std::string& error)
{
    if (!IsTokenUri(ShowPath(key)))
        return Fail(error);
    // The URI is added here for a token, whereas a PEM that fails to parse already has its path in
    // the error.
    Fail(ShownTokenUri(ShowPath(key)) + ": " + error);
    return 2;
}

bool SignBytes(const SigningKey& key, std::span<const uint8_t> bytes, std::vector<uint8_t>& signature,
               std::string& error)
{
    // When hashing fails, neither branch below runs and signed_ stays empty, so digest is
    // dereferenced further down only when it has a value.
    const auto digest = fw::Sha256(bytes);
    std::optional<fw::P256Signature> signed_;
    if (digest && key.token)
        signed_ = key.token->Sign(*digest, error);
    else if (digest && key.pair)
        signed_ = fw::SignP256(*key.pair, *digest);
    if (!signed_) {
        // A token's own message is kept because it says more; the general one fills in for key
        // files and for a token that gave none.
        if (!key.token || error.empty())
            error = "the platform could not sign with this key";
        return false;
    }
    // A key file whose public point does not belong to its private scalar would sign for nobody.
    if (!fw::VerifyP256(key.point, *digest, *signed_)) {
        error = key.token ? "the token's signature does not verify under the key's public half"
                          : "the private key does not match the public key it carries";
        return false;
    }
    // signature is written only after the check, so a failed call leaves the caller's value as it
    // was.
    signature = EncodeSignatureDer(*signed_);
    return true;
}

std::string KeyIdText(const KeyId& id)
{
    return HexText(id);
}

fs::path SignaturePath(const fs::path& manifest)
{
    fs::path path = manifest;
    // Appended, not swapped for the extension: "list.txt" becomes "list.txt.sig".
    path += ".sig";
    return path;
}

// patchlist keygen and sign: the publisher's ECDSA P-256 keys, in the formats OpenSSL reads and
// writes, and the signatures a list carries (or a detached one beside any other file).
#include "Commands.h"

#include "../../Framework/File.h"
#include "../../PatchManifest/signature/KeyFormats.h"
#include "../../PatchManifest/digest/HexText.h"
#include "../../PatchManifest/signature/ManifestSignature.h"
#include "../../PatchManifest/signature/Pem.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Key files are small; anything larger is not one.
constexpr uintmax_t KEY_FILE_LIMIT = 64 * 1024;

// The PEM parsers take text while ReadWholeFile gives bytes; the copy changes nothing in them.
std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Appends to the full name where replace_extension would cut it: "release.v1" becomes
// "release.v1.key", not "release.key".
fs::path WithExtension(const fs::path& name, const char* extension)
{
    fs::path path = name;
    path += extension;
    return path;
}

} // namespace

// Returns nothing on failure and puts the reason in `error`, led by the file's name; printing it
// is up to the caller.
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

// The one place that settles where a detached signature lies, so signing, verifying and the
// directory walk in make agree: "files.lst" goes with "files.lst.sig".
fs::path SignaturePath(const fs::path& manifest)
{
    return WithExtension(manifest, ".sig");
}

std::optional<fw::P256KeyPair> LoadPrivateKey(const fs::path& key, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(key, KEY_FILE_LIMIT, bytes, error))
        return std::nullopt;
    fw::P256KeyPair pair;
    // The result is held back so that the buffer is overwritten whether or not the key could be
    // parsed.
    const bool parsed = ParsePrivateKeyPem(Text(bytes), pair, error);
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!parsed) {
        error = ShowPath(key) + ": " + error;
        return std::nullopt;
    }
    return pair;
}

// Adds to `points` and stops at the first key that fails, having printed why. Points added before
// that stay, so a caller must not use the vector after a failure. An empty list of paths succeeds
// and adds nothing.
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

// The digest is taken over the whole file, signatures included, so it changes with each signature
// added. Failing to compute it gives "unknown" and does not fail the command, as the list has been
// written by then.
void PrintListDigest(const fs::path& list, const std::vector<uint8_t>& bytes)
{
    const auto digest = fw::Sha256(bytes);
    std::fprintf(stderr, "patchlist: %s SHA-256 %s\n", ShowPath(list).c_str(), digest ? HexText(*digest).c_str() : "unknown");
}

std::string KeyIdText(const KeyId& id)
{
    return HexText(id);
}

// Hashes, signs, then checks the result with the key's own public point before handing it out.
// `signature` is set on success alone.
bool SignBytes(const fw::P256KeyPair& key, std::span<const uint8_t> bytes, std::vector<uint8_t>& signature,
               std::string& error)
{
    const auto digest = fw::Sha256(bytes);
    // A digest that could not be computed ends in the same error as a failed signing, and past
    // that test both values are known to be there.
    const auto signed_ = digest ? fw::SignP256(key, *digest) : std::nullopt;
    if (!signed_) {
        error = "the platform could not sign with this key";
        return false;
    }
    // A key file whose public point does not belong to its private scalar would sign for nobody.
    if (!fw::VerifyP256(key.point, *digest, *signed_)) {
        error = "the private key does not match the public key it carries";
        return false;
    }
    signature = EncodeSignatureDer(*signed_);
    return true;
}

// Makes NAME.key and NAME.pub, both or neither. Existing files are not replaced, since a lost
// private key cannot be made again.
int KeygenCommand(const fs::path& name)
{
    const fs::path keyPath = WithExtension(name, ".key");
    const fs::path pubPath = WithExtension(name, ".pub");
    std::error_code ec;
    // Both names are checked before a key is made. symlink_status looks at a link itself, so a
    // link that leads nowhere also counts as taken.
    for (const fs::path& path : {keyPath, pubPath})
        if (fs::exists(fs::symlink_status(path, ec)))
            return Fail(ShowPath(path) + ": already exists; it is not replaced");

    const auto pair = fw::GenerateP256KeyPair();
    if (!pair)
        return Fail("the platform could not make an ECDSA P-256 key");
    std::string keyPem = WritePem("PRIVATE KEY", EncodePrivateKeyDer(*pair));
    const std::string pubPem = WritePem("PUBLIC KEY", EncodePublicKeyDer(pair->point));
    std::string error;
    std::vector<uint8_t> keyBytes(keyPem.begin(), keyPem.end());
    std::fill(keyPem.begin(), keyPem.end(), '\0');
    // The two flags are ownerOnly and replace. With replace off, a file that turned up after the
    // check above is not overwritten either. The result is kept so that the buffer is cleared
    // before a failure returns.
    const bool keyWritten = WriteAtomically(keyPath, keyBytes, error, true, false);
    std::fill(keyBytes.begin(), keyBytes.end(), 0);
    if (!keyWritten)
        return Fail(error);
    // The public key is for handing out, so it is not limited to its owner.
    if (!WriteAtomically(pubPath, std::vector<uint8_t>(pubPem.begin(), pubPem.end()), error, false, false)) {
        fs::remove(keyPath, ec); // a private key without its public half is of no use
        return Fail(error);
    }
    std::fprintf(stderr, "patchlist: private key written to %s (keep it off the web server)\n",
                 ShowPath(keyPath).c_str());
    std::fprintf(stderr, "patchlist: public key written to %s\n", ShowPath(pubPath).c_str());
    return 0;
}

// Signs the part of the list that belongs to `role`, which SignedMessage picks out by means of the
// regions. It serves both sign and refresh, and the caller puts the result into a signature block.
// After a failure `signature` may be partly filled and must not be used.
bool SignListPart(const fw::P256KeyPair& key, std::span<const uint8_t> bytes, const SignedRegions& regions,
                  SignatureRole role, ListSignature& signature, std::string& error)
{
    const auto id = KeyIdOf(key.point);
    if (!id) {
        error = "the platform could not compute a key id";
        return false;
    }
    signature.role = role;
    // The id goes in with the signature so that a later run can find the one this key made: sign
    // replaces it and refresh checks it.
    signature.key = *id;
    return SignBytes(key, SignedMessage(bytes, regions, role), signature.der, error);
}

namespace {

// A detached signature of any file: FILE.sig.
int SignDetached(const fs::path& file, const fw::P256KeyPair& key)
{
    std::string error;
    std::vector<uint8_t> bytes, signature;
    // Read, sign and write run in that order, and the first to fail stops the rest with its reason
    // in `error`. No signature file is written unless the signing worked.
    if (!ReadWholeFile(file, LIST_FILE_LIMIT, bytes, error) || !SignBytes(key, bytes, signature, error) ||
        !WriteAtomically(SignaturePath(file), signature, error))
        return Fail(error);
    std::fprintf(stderr, "patchlist: signature written to %s\n", ShowPath(SignaturePath(file)).c_str());
    return 0;
}

} // namespace

// Adds this key's release signature to a list, or replaces the one it made before. Several release
// keys can sign in turn, one run each, because the signatures of the others are carried over. The
// content and the times are not touched.
int SignCommand(const fs::path& list, const fs::path& key, bool detached)
{
    std::string error;
    const auto pair = LoadPrivateKey(key, error);
    if (!pair)
        return Fail(error);
    // A detached signature needs no manifest, so this branch comes before the list is parsed.
    if (detached)
        return SignDetached(list, *pair);

    ListUpdate update;
    if (!update.Begin(list, "sign", true))
        return 1;
    std::vector<uint8_t> bytes;
    if (!update.Read(bytes, false, error))
        return Fail(error);
    const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::optional<SignedRegions> regions;
    // The parts are tested in order, and the regions are located only in a list whose manifest and
    // trailer were read without error.
    if (!read.manifest.error.empty() || !read.trailer.present || !read.trailer.error.empty() ||
        !(regions = LocateSignatures(bytes, error)))
        return Fail(ShowPath(list) + ": not a signed list (" +
                    (!read.manifest.error.empty() ? "malformed manifest: " + read.manifest.error
                     : !read.trailer.present     ? std::string("no trailer")
                                                 : "malformed trailer: " + read.trailer.error) +
                    "); make it with patchlist make --key, or sign any other file with --signature-only");
    // The key set the list carries stays, and must name this key.
    const std::vector<uint8_t> keySet = read.trailer.keySet;
    // Without a key set there is nothing to hold the key against, and it may sign.
    if (!keySet.empty()) {
        const KeySet named = ParseKeySet(keySet).keySet;
        if (!KeySetNames(named, pair->point, SignatureRole::Release))
            return Fail(ShowPath(key) + ": not a release key of the list's " + KeySetSummary(named) + "; nothing signed");
    }
    // This key's release signature, in place of one it made before; every other signature stays.
    ListSignature mine;
    // Signing comes before the filtering below, which needs the new signature's key id to find the
    // old one.
    if (!SignListPart(*pair, bytes, *regions, SignatureRole::Release, mine, error))
        return Fail(error);
    std::vector<ListSignature> signatures;
    for (const ListSignature& signature : regions->signatures)
        if (signature.role != SignatureRole::Release || signature.key != mine.key)
            signatures.push_back(signature);
    signatures.push_back(mine);
    if (signatures.size() > SIGNATURES_MAX)
        return Fail(ShowPath(list) + ": already carries " + std::to_string(SIGNATURES_MAX) + " signatures");
    bytes.resize(regions->freshnessEnd);
    const std::vector<uint8_t> block = SignatureBlockBytes(signatures, keySet);
    bytes.insert(bytes.end(), block.begin(), block.end());
    if (!update.Replace(bytes, error))
        return Fail(error);
    PrintListDigest(list, bytes);
    const ListTrailer& trailer = read.trailer.trailer;
    std::fprintf(stderr, "patchlist: release signature of key %s added to %s (channel \"%s\", release %llu)\n",
                 KeyIdText(mine.key).c_str(), ShowPath(list).c_str(), trailer.channel.c_str(),
                 static_cast<unsigned long long>(trailer.release));
    return 0;
}

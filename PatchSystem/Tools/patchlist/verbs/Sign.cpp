// patchlist sign: a release key's signature added to a list in place, or a detached one beside any
// other file.
#include "../Verbs.h"

#include "../lib/KeyFiles.h"
#include "../lib/KeySetFile.h"
#include "../lib/ListFile.h"
#include "../lib/ListUpdate.h"
#include "../lib/Output.h"
#include "../lib/Trailer.h"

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

// A detached signature of any file: FILE.sig.
int SignDetached(const fs::path& file, const SigningKey& key)
{
    // The steps are chained so the first failure stops the rest and leaves its reason in error: no
    // signature file is written for a file that couldn't be read or signed.
    std::string error;
    std::vector<uint8_t> bytes, signature;
    if (!ReadWholeFile(file, LIST_FILE_LIMIT, bytes, error) || !SignBytes(key, bytes, signature, error) ||
        !WriteAtomically(SignaturePath(file), signature, error))
        return Fail(error);
    std::fprintf(stderr, "patchlist: signature written to %s\n", ShowPath(SignaturePath(file)).c_str());
    return 0;
}

} // namespace

// The managed-list check and the key load come first, for lists and detached files alike. A list
// is then rebuilt wholly in memory and handed over in the single Replace call near the end, so a
// refusal before that leaves it as it was.
int SignCommand(const fs::path& list, const fs::path& key, bool detached)
{
    if (const auto live = ManagedLiveOf(list))
        return RefuseManaged("sign", list, *live);
    std::string error;
    const auto pair = LoadPrivateKey(key, error);
    if (!pair)
        return KeyLoadFailure(key, error);
    if (detached)
        return SignDetached(list, *pair);

    // Opened before the read and kept for the write, so both belong to one update. Begin gets no
    // error string, hence the bare return 1.
    ListUpdate update;
    if (!update.Begin(list, "sign", true))
        return 1;
    std::vector<uint8_t> bytes;
    if (!update.Read(bytes, false, error))
        return Fail(error);
    const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::optional<SignedRegions> regions;
    // regions is assigned in the last operand, so LocateSignatures runs once manifest and trailer
    // have read without error, and past this test regions holds a value.
    if (!read.manifest.error.empty() || !read.trailer.present || !read.trailer.error.empty() ||
        !(regions = LocateSignatures(bytes, error)))
        return Fail(ShowPath(list) + ": not a signed list (" +
                    (!read.manifest.error.empty() ? "malformed manifest: " + read.manifest.error
                     : !read.trailer.present     ? std::string("no trailer")
                                                 : "malformed trailer: " + read.trailer.error) +
                    "); make it with patchlist make --key, or sign any other file with --signature-only");
    // The key set the list carries stays, and must name this key.
    const std::vector<uint8_t> keySet = read.trailer.keySet;
    if (!keySet.empty()) {
        // The parse error isn't looked at: a trailer read without error carries a key set that
        // parses, which fuzz/manifest_fuzz.cpp asserts.
        const KeySet named = ParseKeySet(keySet).keySet;
        if (!KeySetNames(named, pair->point, SignatureRole::Release))
            return Fail(ShowPath(key) + ": not a release key of the list's " + KeySetSummary(named) + "; nothing signed");
    }
    // This key's release signature, in place of one it made before; every other signature stays.
    ListSignature mine;
    // Has to run before the resize below, while bytes still matches the offsets in regions.
    if (!SignListPart(*pair, bytes, *regions, SignatureRole::Release, mine, error))
        return Fail(error);
    std::vector<ListSignature> signatures;
    // Both role and key must match for a signature to be dropped. Signing with A turns [release A,
    // refresh R, release B] into [refresh R, release B, release A]; a refresh signature made by A
    // itself would stay.
    for (const ListSignature& signature : regions->signatures)
        if (signature.role != SignatureRole::Release || signature.key != mine.key)
            signatures.push_back(signature);
    signatures.push_back(mine);
    // Counted after the replacement, so a key that signed before can sign a full list again, while
    // a new key would bring it to SIGNATURES_MAX + 1 and is refused.
    if (signatures.size() > SIGNATURES_MAX)
        return Fail(ShowPath(list) + ": already carries " + std::to_string(SIGNATURES_MAX) + " signatures");
    // A log proof stays: it proves the release, which a release signature does not change.
    const std::vector<uint8_t> proof = read.trailer.logProof;
    // Cuts off the old signatures, key set and proof together; the block built next must therefore
    // carry all three, or signing would strip the list of what it held.
    bytes.resize(regions->freshnessEnd);
    const std::vector<uint8_t> block = SignatureBlockBytes(signatures, keySet, proof);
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

namespace {

int SignMain(const Arguments& a)
{
    return SignCommand(a.operands[0], a.Get("--key"), a.Has("--signature-only"));
}

} // namespace

// The exit codes told here are SignCommand's own return values, so a new return there needs its
// line here.
const CommandSpec SIGN_COMMAND = {
    "sign", 1,
    "       patchlist sign LIST.BIN --key RELEASE.key\n"
    "       patchlist sign FILE --key NAME.key --signature-only\n",
    "Adds the release signature of --key to a signed list, in place, replacing the one "
    "that key made before: where two release keys must sign, make signs with the first and "
    "sign adds the second. With --signature-only, writes FILE.sig, a detached signature of "
    "any other file (such as SHA256SUMS), instead.",
    {{"--key", VALUE, "RELEASE.key",
      "the release key that signs"},
     {"--signature-only", FLAG, "",
      "sign FILE as it is, into FILE.sig beside it, instead of a list"},
     PKCS11_MODULE_OPTION},
    {"--key"},
    "LIST.BIN in place, in one step " UNDER_THE_FOLDERS_LOCK "; never a list that publish put live (sign the "
    "staged list, then publish it). With --signature-only, FILE.sig. A failure changes nothing.",
    "0 signed, 1 failed (nothing changed), 2 usage.",
    SignMain};

// patchlist keys make and keys sign: the key set, signed offline by root keys, that names which
// keys sign releases and freshness; and what make, sign, refresh and verify share about it.
#include "Commands.h"

#include "../../PatchManifest/signature/KeySetVerifier.h"
#include "../../PatchManifest/signature/Signers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace fs = std::filesystem;

namespace {
// make and refresh warn when the key set a list carries has less than this left.
constexpr int64_t KEYSET_WARNING_SECONDS = 30 * 86400;
} // namespace

// Checks form only: the size limit bounds what is read, and ParseKeySet must find no error. No
// root key is passed in, so a caller that gets true still knows nothing about whether the root
// signatures are good or the set has expired.
bool LoadKeySet(const fs::path& path, std::vector<uint8_t>& bytes, KeySetParse& parsed)
{
    std::string error;
    if (!ReadWholeFile(path, KEYSET_BYTES_MAX, bytes, error)) {
        Fail(error);
        return false;
    }
    parsed = ParseKeySet(bytes);
    if (!parsed.error.empty()) {
        Fail(ShowPath(path) + ": not a key set (" + parsed.error + "); make one with patchlist keys make");
        return false;
    }
    return true;
}

bool KeySetNames(const KeySet& keySet, const fw::P256Point& key, SignatureRole role)
{
    // Release keys stand in for freshness only while the refresh list is empty. With release {A}
    // and no refresh keys, A counts for both roles; once refresh is {B}, A no longer counts for
    // freshness.
    const std::vector<fw::P256Point>& keys =
        role == SignatureRole::Freshness && !keySet.refresh.empty() ? keySet.refresh : keySet.release;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

namespace {

// Signs the key set's statement with `root`; its earlier signature, if any, is replaced.
bool AddRootSignature(std::span<const uint8_t> statement, const fw::P256KeyPair& root,
                      std::vector<RootSignature>& signatures, std::string& error)
{
    const auto id = KeyIdOf(root.point);
    if (!id) {
        error = "the platform could not compute a key id";
        return false;
    }
    RootSignature mine{*id, {}};
    // Signing comes before the erase below, so a failure here leaves the root's earlier signature
    // in the list.
    if (!SignBytes(root, KeySetMessage(statement), mine.der, error))
        return false;
    std::erase_if(signatures, [&](const RootSignature& s) { return s.key == mine.key; });
    signatures.push_back(mine);
    // Counted after the replacement, so a root that has already signed can sign a full set again,
    // while one more root is refused. The list is then one over the limit, and callers must drop
    // it on false, as both here do.
    if (signatures.size() > SIGNATURES_MAX) {
        error = "a key set carries at most " + std::to_string(SIGNATURES_MAX) + " root signatures";
        return false;
    }
    return true;
}

void PrintKeySet(const fs::path& out, const KeySet& keySet, size_t rootSignatures)
{
    std::fprintf(stderr, "patchlist: key set %llu written to %s: %zu release key(s), threshold %zu, %zu refresh key(s), "
                         "expires %s, %zu root signature(s)\n",
                 static_cast<unsigned long long>(keySet.version), ShowPath(out).c_str(), keySet.release.size(),
                 keySet.threshold, keySet.refresh.size(), UtcText(keySet.expires, true).c_str(), rootSignatures);
}

} // namespace

// Every option is settled before a private key is loaded, and the file is written only after all
// root keys have signed, so a failure on the way leaves `out` as it was.
int KeysMakeCommand(const fs::path& out, const KeySetOptions& options)
{
    KeySet keySet;
    if (!LoadPublicKeys(options.releasePubs, keySet.release) || !LoadPublicKeys(options.refreshPubs, keySet.refresh))
        return 1;
    if (keySet.release.empty() || keySet.release.size() > KeySet::KEYS_MAX || keySet.refresh.size() > KeySet::KEYS_MAX)
        return Fail("keys make: 1 to 16 --release-pub and 0 to 16 --refresh-pub are needed");
    // A repeated key would make the threshold check below meaningless: release {A, A} with
    // threshold 2 would pass on size, though only one distinct key could ever sign. Each role is
    // checked on its own, so one key may still serve in both.
    for (const auto* keys : {&keySet.release, &keySet.refresh})
        if (Distinct(*keys).size() != keys->size())
            return Fail("keys make: the same key is given twice");
    if (!ParseThreshold(options.threshold, keySet.threshold))
        return 1;
    if (keySet.threshold > keySet.release.size())
        return Fail("keys make: --threshold " + options.threshold + " is above the " +
                    std::to_string(keySet.release.size()) + " release key(s)");
    const char* end = options.version.data() + options.version.size();
    // The number must use up the whole text: "12a" stops at the letter and is refused.
    if (options.version.empty() || std::from_chars(options.version.data(), end, keySet.version).ptr != end)
        return Fail("keys make: --version V is needed: a whole number, above the key set it replaces");
    if (!options.list.empty()) {
        std::vector<uint8_t> list;
        std::string error;
        if (!ReadWholeFile(options.list, LIST_FILE_LIMIT, list, error))
            return Fail(error);
        const std::vector<uint8_t> carried = CarriedKeySet(list);
        const KeySetParse now = ParseKeySet(carried);
        // Equal is refused too: against a carried version 7, 7 fails and 8 passes. A list from
        // which no readable key set comes sets no floor.
        if (!carried.empty() && now.error.empty() && keySet.version <= now.keySet.version)
            return Fail("keys make: --version " + options.version + " is not above " + ShowPath(options.list) + "'s " +
                        KeySetSummary(now.keySet) + "; every player who saw that one refuses it");
    }
    int64_t validity = 0;
    if (!ParseDuration(options.expires.empty() ? "365d" : options.expires, validity))
        return Fail("--expires " + options.expires + ": not a duration such as 365d, 12h, 90m or 3600s");
    keySet.expires = NowUtc() + validity;
    // Serialized once, after the last field is set, so that all roots sign the same bytes and
    // those bytes are the ones written.
    const std::vector<uint8_t> statement = KeySetStatementBytes(keySet);
    std::vector<RootSignature> signatures;
    std::string error;
    for (const fs::path& rootKey : options.rootKeys) {
        const auto pair = LoadPrivateKey(rootKey, error);
        if (!pair || !AddRootSignature(statement, *pair, signatures, error))
            return Fail(error);
    }
    if (!WriteAtomically(out, KeySetBytes(statement, signatures), error))
        return Fail(error);
    PrintKeySet(out, keySet, signatures.size());
    return 0;
}

// Adds one root's signature to an existing file, so roots held apart can sign in turn, each run
// starting from the file the previous one wrote.
int KeysSignCommand(const fs::path& out, const fs::path& rootKey)
{
    std::string error;
    const auto pair = LoadPrivateKey(rootKey, error);
    if (!pair)
        return Fail(error);
    std::vector<uint8_t> bytes;
    KeySetParse parsed;
    if (!LoadKeySet(out, bytes, parsed))
        return 1;
    // A view into `bytes`, which must stay alive and unchanged until the write. The statement is
    // taken as it stands in the file, not built again from the parsed fields, because the other
    // roots' signatures cover exactly these bytes.
    const std::span<const uint8_t> statement(bytes.data(), parsed.statementEnd);
    if (!AddRootSignature(statement, *pair, parsed.signatures, error) ||
        !WriteAtomically(out, KeySetBytes(statement, parsed.signatures), error))
        return Fail(error);
    PrintKeySet(out, parsed.keySet, parsed.signatures.size());
    return 0;
}

std::string KeySetSummary(const KeySet& keySet)
{
    return "key set " + std::to_string(keySet.version) + " (expires " + UtcText(keySet.expires, true) + ")";
}

// Empty stands for several cases alike: no bytes, entries that do not parse, no trailer, a
// malformed trailer, or a trailer without a key set. Callers that must tell these apart have to
// look at the list themselves.
std::vector<uint8_t> CarriedKeySet(const std::vector<uint8_t>& list)
{
    if (list.empty())
        return {};
    // The size is narrowed to 32 bits, which loses nothing for a list read under LIST_FILE_LIMIT,
    // as KeysMakeCommand does.
    const TrailedList read = ReadTrailedList(list.data(), static_cast<uint32_t>(list.size()));
    if (!read.manifest.error.empty() || !read.trailer.present || !read.trailer.error.empty())
        return {};
    return read.trailer.keySet;
}

bool ReplacesKeySet(std::span<const uint8_t> newer, std::span<const uint8_t> carried, std::string& error)
{
    const KeySetParse next = ParseKeySet(newer), now = ParseKeySet(carried);
    if (!next.error.empty() || !now.error.empty()) {
        error = "malformed key set";
        return false;
    }
    if (next.keySet.version > now.keySet.version)
        return true;
    // The same statement again (with other root signatures, say) changes nothing a launcher keeps.
    if (next.keySet.version == now.keySet.version &&
        std::equal(newer.begin(), newer.begin() + static_cast<std::ptrdiff_t>(next.statementEnd), carried.begin(),
                   carried.begin() + static_cast<std::ptrdiff_t>(now.statementEnd)))
        return true;
    error = KeySetSummary(next.keySet) + " is not above the list's " + KeySetSummary(now.keySet) +
            (next.keySet.version == now.keySet.version
                 ? ": another key set of the same version, which every player who saw that one refuses"
                 : std::string(", which every player who saw that one refuses"));
    return false;
}

// Changes `trailer` itself, so it has to run before the freshness is signed; the notes are
// returned for printing once the list is written.
std::vector<std::string> HoldWithinKeySet(ListTrailer& trailer, const KeySet& keySet)
{
    std::vector<std::string> notes;
    if (trailer.expires > keySet.expires) {
        // Never earlier than the issued time. Issued at 1000 with expiry 5000, a key set ending at
        // 3000 gives 3000; one that ended at 800 gives 1000, not a time before the issue.
        trailer.expires = std::max(keySet.expires, trailer.issued);
        notes.push_back("the expiry is cut to the key set's own (" + UtcText(keySet.expires, true) +
                        "): no freshness runs past it");
    }
    // Measured from the issued time, not the clock. Exactly 30 days (2592000 seconds) left gives
    // no warning, one second less does, and a key set that has already ended gives a negative
    // difference and warns as well.
    if (keySet.expires - trailer.issued < KEYSET_WARNING_SECONDS)
        notes.push_back("warning: " + KeySetSummary(keySet) +
                        " runs out within 30 days; have the root keys sign a newer one (patchlist keys make) and put "
                        "it in with --keys before then, or players are turned away");
    return notes;
}

// patchlist keys make and keys sign: the key set, signed offline by root keys, that names which
// keys sign releases and freshness.
#include "../Verbs.h"

#include "../lib/Expiries.h"
#include "../lib/KeyFiles.h"
#include "../lib/KeySetFile.h"
#include "../lib/LogKey.h"
#include "../lib/Output.h"
#include "../lib/Trailer.h"

#include "../../../PatchManifest/signature/KeySetVerifier.h"
#include "../../../PatchManifest/signature/Signers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

// Signs the key set's statement with `root`; its earlier signature, if any, is replaced.
bool AddRootSignature(std::span<const uint8_t> statement, const SigningKey& root,
                      std::vector<RootSignature>& signatures, std::string& error)
{
    // The id is computed from the public point, so signatures by one root key can be matched
    // whichever file or token the key was loaded from.
    const auto id = KeyIdOf(root.point);
    if (!id) {
        error = "the platform could not compute a key id";
        return false;
    }
    RootSignature mine{*id, {}};
    // The signature covers KeySetMessage(statement), not the bare statement bytes. The list of
    // signatures is untouched until signing has succeeded.
    if (!SignBytes(root, KeySetMessage(statement), mine.der, error))
        return false;
    // The old signature is dropped before the new one is added, so signing again does not raise
    // the count: a set already at SIGNATURES_MAX that holds this key's signature goes down by one,
    // up by one, and still passes the limit below.
    std::erase_if(signatures, [&](const RootSignature& s) { return s.key == mine.key; });
    signatures.push_back(mine);
    // Tested after the push, so on this failure the vector holds one signature too many. Callers
    // must drop it and not write it, as both callers here do.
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

// Everything a root key holder vouches for when signing the key set, one fact a line.
void DescribeKeySet(std::FILE* out, const std::string& name, std::span<const uint8_t> bytes, const KeySetParse& parsed)
{
    const KeySet& set = parsed.keySet;
    const auto digest = fw::Sha256(bytes.first(parsed.statementEnd)); // as the launcher remembers it
    std::fprintf(out, "%s: key set %llu, expires %s, statement SHA-256 %s\n", name.c_str(),
                 static_cast<unsigned long long>(set.version), UtcText(set.expires, true).c_str(),
                 digest ? KeyIdText(*digest).c_str() : "unknown");
    // Distinct keys are counted, so a key listed twice counts once: with keys A, A and B and
    // threshold 2 the line reads "2 of 2".
    std::fprintf(out, "  release threshold %zu of %zu key(s)\n", set.threshold, Distinct(set.release).size());
    // A key id that cannot be computed is shown as "unknown" and the description goes on, because
    // the other facts still matter to the person reading them.
    const auto keys = [&](const char* role, const std::vector<fw::P256Point>& points) {
        for (const fw::P256Point& point : points) {
            const auto id = KeyIdOf(point);
            std::fprintf(out, "  %s key %s\n", role, id ? KeyIdText(*id).c_str() : "unknown");
        }
    };
    keys("release", set.release);
    keys("refresh", set.refresh);
    if (set.refresh.empty())
        std::fprintf(out, "  no refresh key: the release keys sign the freshness too\n");
    if (set.log)
        std::fprintf(out, "  release log key %s+%08x\n", set.log->name.c_str(), set.log->id);
    if (!set.witnesses.empty())
        std::fprintf(out, "  witness threshold %zu of %zu\n", set.witnessThreshold, set.witnesses.size());
    for (const NoteVerifierKey& witness : set.witnesses)
        std::fprintf(out, "  witness key %s+%08x\n", witness.name.c_str(), witness.id);
    for (const RootSignature& signature : parsed.signatures)
        std::fprintf(out, "  signed by root key %s\n", KeyIdText(signature.key).c_str());
}

} // namespace

// The file is first parsed as a bare key set. Only when that fails is it taken for a list and the
// key set inside it looked for, so the first parse error is kept for the message that covers both
// cases.
int KeysShowCommand(const fs::path& file)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(file, LIST_FILE_LIMIT, bytes, error))
        return Fail(error);
    // A key set file, or the one a list carries.
    KeySetParse parsed = ParseKeySet(bytes);
    if (!parsed.error.empty()) {
        const std::vector<uint8_t> carried = CarriedKeySet(bytes);
        if (carried.empty())
            return Fail(ShowPath(file) + ": neither a key set (" + parsed.error + ") nor a list that carries one");
        // The buffer is replaced along with the parse result because statementEnd is an offset
        // into the bytes that were parsed. DescribeKeySet hashes that prefix, and with the whole
        // list still in the buffer it would hash the wrong bytes.
        bytes = carried;
        parsed = ParseKeySet(bytes);
        if (!parsed.error.empty())
            return Fail(ShowPath(file) + ": the list's key set is malformed: " + parsed.error);
    }
    DescribeKeySet(stdout, ShowPath(file), bytes, parsed);
    return 0;
}

// Each id is printed as soon as it is known, so a failure on the third file still leaves the first
// two lines on stdout. The exit code alone tells whether the output is complete.
int KeyIdCommand(const std::vector<fs::path>& pubs)
{
    for (const fs::path& pub : pubs) {
        std::string error;
        const auto point = LoadPublicKey(pub, error);
        if (!point)
            return Fail(error);
        const auto id = KeyIdOf(*point);
        if (!id)
            return Fail("the platform could not compute a key id");
        std::printf("%s  %s\n", KeyIdText(*id).c_str(), ShowPath(pub).c_str());
    }
    return 0;
}

// The key set is built and checked in full before a root key is loaded, and the output file is
// written once, at the end. A refusal on the way therefore leaves an existing key set at `out` as
// it was. New checks belong before the statement is encoded, since the signatures cover its bytes.
int KeysMakeCommand(const fs::path& out, const KeySetOptions& options)
{
    KeySet keySet;
    if (!LoadPublicKeys(options.releasePubs, keySet.release) || !LoadPublicKeys(options.refreshPubs, keySet.refresh))
        return 1;
    // At least one release key is required, while the refresh keys may be left out: the release
    // keys then sign the freshness too.
    if (keySet.release.empty() || keySet.release.size() > KeySet::KEYS_MAX || keySet.refresh.size() > KeySet::KEYS_MAX)
        return Fail("keys make: 1 to 16 --release-pub and 0 to 16 --refresh-pub are needed");
    // Each role is tested by itself, so one key may be both a release key and a refresh key, but
    // may not stand twice in the same role.
    for (const auto* keys : {&keySet.release, &keySet.refresh})
        if (Distinct(*keys).size() != keys->size())
            return Fail("keys make: the same key is given twice");
    if (!ParseThreshold(options.threshold, keySet.threshold))
        return 1;
    if (!options.logPub.empty()) {
        // The optional must hold a value before the loader can fill it. If loading fails the whole
        // command returns, so a half-filled log key does not reach the statement.
        keySet.log.emplace();
        if (!LoadVerifierKey(options.logPub, *keySet.log))
            return 1;
        if (VerifierKeyText(*keySet.log).size() > KEYSET_LOG_KEY_MAX)
            return Fail("keys make: the log's verifier key is longer than a key set holds");
    }
    if (!options.witnessPubs.empty()) {
        if (!keySet.log)
            return Fail("keys make: witnesses cosign a release log's checkpoints: give its --log-pub too");
        for (const fs::path& pub : options.witnessPubs) {
            NoteVerifierKey witness;
            // The third argument asks for a cosignature key, so a log's verifier key does not pass
            // for a witness key.
            if (!LoadVerifierKey(pub, witness, NOTE_COSIGNATURE))
                return 1;
            // Each new witness is compared with those accepted before it, which covers every pair
            // by the end of the loop.
            for (const NoteVerifierKey& other : keySet.witnesses)
                if (SameWitness(other, witness))
                    return Fail("keys make: " + ShowPath(pub) + " is the witness key of \"" + other.name +
                                "\" again; a witness counts once, whatever its name");
            if (VerifierKeyText(witness).size() > KEYSET_LOG_KEY_MAX)
                return Fail("keys make: a witness's verifier key is longer than a key set holds");
            keySet.witnesses.push_back(witness);
        }
        if (keySet.witnesses.size() > KeySet::KEYS_MAX)
            return Fail("keys make: at most 16 witnesses");
        if (!ParseThreshold(options.witnessThreshold, keySet.witnessThreshold, "--witness-threshold"))
            return 1;
        // A threshold above the number of witnesses could not be met by any checkpoint, so every
        // list under this key set would fail: 3 of 2 is refused, 2 of 2 passes.
        if (keySet.witnessThreshold > keySet.witnesses.size())
            return Fail("keys make: --witness-threshold " + options.witnessThreshold + " is above the " +
                        std::to_string(keySet.witnesses.size()) + " witness(es)");
    }
    // The same rule for releases: with two release keys, --threshold 3 would name a release that
    // nobody can sign.
    if (keySet.threshold > keySet.release.size())
        return Fail("keys make: --threshold " + options.threshold + " is above the " +
                    std::to_string(keySet.release.size()) + " release key(s)");
    const char* end = options.version.data() + options.version.size();
    // The parse has to end exactly at the end of the text. For "12a" it stops at the "a", so the
    // value is refused and not read as 12.
    if (options.version.empty() || std::from_chars(options.version.data(), end, keySet.version).ptr != end)
        return Fail("keys make: --version V is needed: a whole number, above the key set it replaces");
    // The comparison with the live list runs only when --list is given. Without it, the caller
    // must see to it that the version rises.
    if (!options.list.empty()) {
        std::vector<uint8_t> list;
        std::string error;
        if (!ReadWholeFile(options.list, LIST_FILE_LIMIT, list, error))
            return Fail(error);
        const std::vector<uint8_t> carried = CarriedKeySet(list);
        const KeySetParse now = ParseKeySet(carried);
        // An equal version is refused as well: if the list carries version 7, then 7 is turned
        // down and 8 passes. A list that carries no key set gives nothing to compare with.
        if (!carried.empty() && now.error.empty() && keySet.version <= now.keySet.version)
            return Fail("keys make: --version " + options.version + " is not above " + ShowPath(options.list) + "'s " +
                        KeySetSummary(now.keySet) + "; every player who saw that one refuses it");
        // Witnesses know a log by its origin: a new key under an old origin would be a fork to them.
        if (!carried.empty() && now.error.empty() && now.keySet.log && keySet.log &&
            now.keySet.log->name == keySet.log->name &&
            (now.keySet.log->type != keySet.log->type || now.keySet.log->key != keySet.log->key))
            return Fail("keys make: " + ShowPath(options.logPub) + " is a new key for the log \"" + keySet.log->name +
                        "\", which " + ShowPath(options.list) + "'s key set names with another key; give the new log "
                        "a new origin (keygen --log NEW-ORIGIN, log init --origin NEW-ORIGIN): witnesses would "
                        "take its trees for a fork of the old log's");
    }
    int64_t validity = 0;
    if (!ParseDuration(options.expires.empty() ? "365d" : options.expires, validity))
        return Fail("--expires " + options.expires + ": not a duration such as 365d, 12h, 90m or 3600s");
    // Every list must carry a key set that has not expired: one about to expire is the next thing to replace.
    if (validity < EXPIRY_REFUSAL_SECONDS && !options.allowExpiring)
        return Fail("--expires " + options.expires + ": the key set would expire within 3 days, and with it every list "
                    "that carries it; give a longer --expires, or --allow-expiring if it is meant");
    // The division rounds down, so 36h, allowed by --allow-expiring, is 129600 seconds and is
    // shown as 1 day. This is only a warning and the key set is still made.
    if (validity < EXPIRY_WARNING_SECONDS)
        std::fprintf(stderr, "patchlist: warning: the key set expires in %lld day(s): make and sign its successor "
                             "before then\n", static_cast<long long>(validity / 86400));
    // The expiry is the last field set. The statement is encoded once, right after it, and each
    // root key signs those same bytes.
    keySet.expires = NowUtc() + validity;
    const std::vector<uint8_t> statement = KeySetStatementBytes(keySet);
    std::vector<RootSignature> signatures;
    std::string error;
    // The signatures gather in memory only. One key that fails to load or to sign ends the command
    // with nothing written, and a root key given twice leaves one signature.
    for (const fs::path& rootKey : options.rootKeys) {
        const auto pair = LoadPrivateKey(rootKey, error);
        if (!pair)
            return KeyLoadFailure(rootKey, error);
        if (!AddRootSignature(statement, *pair, signatures, error))
            return Fail(error);
    }
    if (!WriteAtomically(out, KeySetBytes(statement, signatures), error))
        return Fail(error);
    PrintKeySet(out, keySet, signatures.size());
    return 0;
}

// Adds one root signature to an existing key set file. The statement is carried over byte for byte
// and only the list of signatures changes, because encoding it anew could alter bytes that the
// other root keys have signed.
int KeysSignCommand(const fs::path& out, const fs::path& rootKey)
{
    std::string error;
    const auto pair = LoadPrivateKey(rootKey, error);
    if (!pair)
        return KeyLoadFailure(rootKey, error);
    std::vector<uint8_t> bytes;
    KeySetParse parsed;
    if (!LoadKeySet(out, bytes, parsed))
        return 1;
    // This span looks into `bytes` and does not copy, so the vector must neither be changed nor
    // resized until the file has been written.
    const std::span<const uint8_t> statement(bytes.data(), parsed.statementEnd);
    // What the holder vouches for, before the signature is made.
    const auto id = KeyIdOf(pair->point);
    std::printf("signing with root key %s:\n", id ? KeyIdText(*id).c_str() : "unknown");
    DescribeKeySet(stdout, ShowPath(out), bytes, parsed);
    // Output to a pipe or a file may be buffered. The flush puts the description out before the
    // key is used, even if signing then blocks or fails.
    std::fflush(stdout);
    // The short circuit keeps the file untouched when signing fails: the write is reached only
    // with the new signature in the list.
    if (!AddRootSignature(statement, *pair, parsed.signatures, error) ||
        !WriteAtomically(out, KeySetBytes(statement, parsed.signatures), error))
        return Fail(error);
    PrintKeySet(out, parsed.keySet, parsed.signatures.size());
    return 0;
}

namespace {

int KeysMakeMain(const Arguments& a)
{
    // The spec lists no required options for this command, so the missing root key is caught here.
    // Without this test KeysMakeCommand would write a key set with no signature.
    if (!a.Has("--root-key"))
        return Usage(KEYS_MAKE_COMMAND, "keys make: --root-key ROOT.key ... is needed: the root keys sign the key set");
    // The fields are filled by position, so their order must follow the declaration of
    // KeySetOptions. Several neighbours share a type, and swapping two of them would still
    // compile.
    return KeysMakeCommand(a.operands[0], KeySetOptions{a.All("--root-key"), a.All("--release-pub"),
                                                        ShowPath(a.Get("--threshold")), a.All("--refresh-pub"),
                                                        ShowPath(a.Get("--version")), ShowPath(a.Get("--expires")),
                                                        a.Get("--list"), a.Get("--log-pub"), a.All("--witness-pub"),
                                                        ShowPath(a.Get("--witness-threshold")),
                                                        a.Has("--allow-expiring")});
}

// --root-key is read without a test of its own because the spec names it as required.
int KeysSignMain(const Arguments& a)
{
    return KeysSignCommand(a.operands[0], a.Get("--root-key"));
}

int KeysShowMain(const Arguments& a)
{
    return KeysShowCommand(a.operands[0]);
}

// The spec accepts any number of operands, so the empty case has to be turned into a usage error
// here.
int KeyIdMain(const Arguments& a)
{
    return a.operands.empty() ? Usage(KEYID_COMMAND, "keyid: FILE.pub ...") : KeyIdCommand(a.operands);
}

} // namespace

const CommandSpec KEYS_MAKE_COMMAND = {
    "keys make", 1,
    "       patchlist keys make KEYSET --root-key ROOT.key ... --release-pub RELEASE.pub ... [--threshold N]\n"
    "                                  [--refresh-pub REFRESH.pub ...] --version V [--expires 365d] [--list LIST.BIN]\n"
    "                                  [--log-pub LOG.vkey [--witness-pub W.vkey ... [--witness-threshold N]]] [--allow-expiring]\n",
    "Makes a key set: one statement, signed by each root key given, that names the release "
    "keys and how many must sign a release, the refresh keys, and the release log's key "
    "and its witnesses, with a version and an expiry. Launchers built with the root keys "
    "take the key set from a list that carries it (make --keys, refresh --keys); more root "
    "keys sign it with keys sign.",
    {{"--root-key", REPEATED, "ROOT.key",
      "a root key that signs the key set (at least one)"},
     {"--release-pub", REPEATED, "RELEASE.pub",
      "a release key (1 to 16)"},
     {"--threshold", VALUE, "N",
      "how many release keys must sign a release (default 1)"},
     {"--refresh-pub", REPEATED, "REFRESH.pub",
      "a refresh key, which alone signs the freshness (0 to 16)"},
     {"--version", VALUE, "V",
      "the key set's version, a whole number above that of the key set it replaces"},
     {"--expires", VALUE, "365d",
      "how long the key set lasts: a number with s, m, h or d (default 365d; a warning "
      "within 30 days)"},
     {"--list", VALUE, "LIST.BIN",
      "the live list: the key set must be above the one it carries, and a new log key must "
      "not take the origin its log key has"},
     {"--log-pub", VALUE, "LOG.vkey",
      "the release log every list must then be proven in"},
     {"--witness-pub", REPEATED, "W.vkey",
      "a witness that cosigns the log's checkpoints (with --log-pub)"},
     {"--witness-threshold", VALUE, "N",
      "how many witnesses must have cosigned a list's checkpoint (default 1)"},
     {"--allow-expiring", FLAG, "",
      "make a key set that expires within 3 days, meant as such"},
     PKCS11_MODULE_OPTION},
    {},
    "KEYSET, written in one step; a failure leaves it as it was.",
    "0 made, 1 refused or failed, 2 usage.",
    KeysMakeMain};

// Takes a single --root-key, unlike keys make, where the option repeats: each holder of a root key
// runs this command once, on the same file.
const CommandSpec KEYS_SIGN_COMMAND = {
    "keys sign", 1,
    "       patchlist keys sign KEYSET --root-key ROOT.key\n",
    "Shows what it signs (version, expiry, thresholds, key ids), then adds the root "
    "signature of --root-key to the key set, replacing one that key made before: where "
    "several root keys must sign, keys make signs with the first and each other root key "
    "signs here, offline.",
    {{"--root-key", VALUE, "ROOT.key",
      "the root key that signs"},
     PKCS11_MODULE_OPTION},
    {"--root-key"},
    "KEYSET in place, in one step; a failure leaves it as it was.",
    "0 signed, 1 failed, 2 usage.",
    KeysSignMain};

// No token option is offered because showing a key set uses no private key.
const CommandSpec KEYS_SHOW_COMMAND = {
    "keys show", 1,
    "       patchlist keys show KEYSET|LIST.BIN\n",
    "Shows a key set (a key set file, or the one a list carries): its version and expiry, "
    "the thresholds, each key's id and role, and which root keys signed it.",
    {},
    {},
    "nothing.",
    "0 shown, 1 it cannot be read, 2 usage.",
    KeysShowMain};

const CommandSpec KEYID_COMMAND = {
    "keyid", ANY_OPERANDS,
    "       patchlist keyid FILE.pub ...\n",
    "Prints each public key file's key id, as BUILDINFO, show and the run log name keys.",
    {},
    {},
    "nothing.",
    "0 printed, 1 a file is not a public key, 2 usage.",
    KeyIdMain};

// patchlist show: a manifest's entries as a table, or as JSON, with its trailer and signatures.
#include "../Verbs.h"

#include "../lib/KeyFiles.h"
#include "../lib/ListFile.h"
#include "../lib/ListProof.h"
#include "../lib/LogKey.h"
#include "../lib/Output.h"
#include "../lib/Trailer.h"

#include "../../../Framework/Path.h"
#include "../../../Framework/Utf.h"
#include "../../../PatchManifest/digest/HexText.h"
#include "../../../PatchManifest/ManifestReader.h"
#include "../../../PatchManifest/signature/KeySetVerifier.h"
#include "../../../PatchManifest/signature/ListVerifier.h"
#include "../../../PatchManifest/transparency/LogCheck.h"

#include <algorithm>
#include <set>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A JSON string: UTF-8 for well-formed text, \u escapes for control units and lone surrogates,
// so the units of the manifest come through exactly.
std::string JsonString(const std::u16string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A high surrogate counts as a pair only if a low one follows; the length test keeps
        // text[i + 1] in range at the end of the text. The units D83D DE00 are such a pair and are
        // converted together, while D83D as the last unit is not.
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        if (pair) {
            out += fw::Utf16ToUtf8Lossy(text.substr(i, 2));
            // The low half is already written. Without this step the loop would meet it again and
            // escape it as a lone surrogate.
            ++i;
        } else if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
            out += escape;
        } else {
            // Surrogates are handled above, so this unit is a whole character by itself and the
            // lossy conversion has nothing to replace.
            out += fw::Utf16ToUtf8Lossy(std::u16string_view(&text[i], 1));
        }
    }
    return out + "\"";
}

// UTF-8 text (a path, a reason) as a JSON string.
std::string JsonText(const std::string& text)
{
    // Text that is not valid UTF-8 is still shown: its bytes are copied one to a unit, and
    // JsonString escapes the result as needed. assign replaces anything the failed conversion may
    // have left in wide.
    std::u16string wide;
    if (!fw::Utf8ToUtf16(text, wide))
        wide.assign(text.begin(), text.end());
    return JsonString(wide);
}

// Who made each signature: the name of the given public key whose id it names (and whose
// signature it is), or nothing.
struct SignatureView {
    // Points into the signature vector given to Attribute, so that vector must outlive the view
    // and must not grow meanwhile. ShowCommand keeps it in its TrailedList until it returns.
    const ListSignature* signature;
    std::string by; // empty: none of the given keys
};

// Joins the keys of both options into one list and tries each of them for both roles, so the role
// shown comes from the signature and not from the option that named the key. names and points are
// used in parallel: points[i] is the key loaded from names[i].
std::vector<SignatureView> Attribute(std::span<const uint8_t> bytes, const std::vector<ListSignature>& signatures,
                                     const std::vector<fs::path>& pubs, const std::vector<fs::path>& refreshPubs)
{
    std::vector<fs::path> names = pubs;
    names.insert(names.end(), refreshPubs.begin(), refreshPubs.end());
    std::vector<fw::P256Point> points;
    // Keys that cannot be loaded do not stop the display. With no points no signer is found, and
    // each signature is shown without a name.
    if (!LoadPublicKeys(names, points))
        points.clear();
    const std::vector<size_t> signers[] = {SignersAmong(bytes, points, SignatureRole::Release),
                                           SignersAmong(bytes, points, SignatureRole::Freshness)};
    std::vector<SignatureView> views;
    for (const ListSignature& signature : signatures) {
        SignatureView view{&signature, {}};
        // The comparison yields 0 for release and 1 for freshness, which is the order of the
        // signers array; the two must change together. A name needs both a signature that verifies
        // under the key and an equal key id. The first match wins, so a key given under two file
        // names is shown under the first.
        for (const size_t i : signers[signature.role == SignatureRole::Freshness])
            if (view.by.empty() && KeyIdOf(points[i]) == signature.key)
                view.by = ShowPath(names[i]);
        views.push_back(view);
    }
    return views;
}

const char* RoleName(SignatureRole role)
{
    // This word is used for signatures. The keys of a key set are labelled "refresh" by KeySetJson
    // and PrintKeySet, so a reader of the JSON meets both words.
    return role == SignatureRole::Release ? "release" : "freshness";
}

// The key set a list carries, with the name of the given root key behind each root signature.
struct KeySetView {
    KeySetParse parsed;
    std::vector<std::string> by; // per root signature; empty: none of the given keys
};

// Returns nothing when the list carries no key set. Otherwise it adds one entry to by for each
// root signature, empty if no given key made it, so by[i] belongs to signatures[i]; KeySetJson and
// PrintKeySet index both with one counter. As in Attribute, root keys that fail to load leave the
// signatures unnamed.
std::optional<KeySetView> ViewKeySet(std::span<const uint8_t> bytes, const std::vector<uint8_t>& keySet,
                                     const std::vector<fs::path>& rootPubs)
{
    if (keySet.empty())
        return std::nullopt;
    KeySetView view{ParseKeySet(keySet), {}};
    std::vector<fw::P256Point> points;
    if (!LoadPublicKeys(rootPubs, points))
        points.clear();
    // Takes the bytes of the whole list, and yields indexes into points that serve for rootPubs as
    // well.
    const std::vector<size_t> signers = RootSignersAmong(bytes, points);
    for (const RootSignature& signature : view.parsed.signatures) {
        std::string by;
        for (const size_t i : signers)
            if (by.empty() && KeyIdOf(points[i]) == signature.key)
                by = ShowPath(rootPubs[i]);
        view.by.push_back(by);
    }
    return view;
}

// Each key of the key set with its role, and each root signature with who made it.
std::string KeySetJson(const KeySetView& view)
{
    const KeySet& k = view.parsed.keySet;
    std::string keys, roots;
    // The pairs hold pointers, so the key lists are not copied. The separator looks at the text
    // built so far and not at an index, so release and refresh keys run on into one array: two
    // release keys and one refresh key give three objects with two commas.
    for (const auto& [role, list] : {std::pair{"release", &k.release}, std::pair{"refresh", &k.refresh}})
        for (const fw::P256Point& point : *list)
            keys += std::string(keys.empty() ? "" : ", ") + "{\"role\": \"" + role + "\", \"key\": \"" +
                    KeyIdText(KeyIdOf(point).value_or(KeyId{})) + "\"}";
    for (size_t i = 0; i < view.parsed.signatures.size(); ++i)
        roots += std::string(i ? ", " : "") + "{\"key\": \"" + KeyIdText(view.parsed.signatures[i].key) +
                 "\", \"by\": " + (view.by[i].empty() ? "null" : JsonText(view.by[i])) + "}";
    // The comparison is strict: a key set whose expiry equals the current second is not yet
    // reported as expired. PrintKeySet applies the same test.
    return "{\"version\": " + std::to_string(k.version) + ", \"expires\": \"" + UtcText(k.expires, true) +
           "\", \"expired\": " + (k.expires < NowUtc() ? "true" : "false") + ", \"threshold\": " +
           std::to_string(k.threshold) + ", \"keys\": [" + keys + "], \"root_signatures\": [" + roots + "]}";
}

void PrintKeySet(const KeySetView& view)
{
    const KeySet& k = view.parsed.keySet;
    std::printf("key set: version %llu, expires %s%s, threshold %zu\n", static_cast<unsigned long long>(k.version),
                UtcText(k.expires, true).c_str(), k.expires < NowUtc() ? " (expired)" : "", k.threshold);
    for (const auto& [role, list] : {std::pair{"release", &k.release}, std::pair{"refresh", &k.refresh}})
        for (const fw::P256Point& point : *list)
            std::printf("  %-9s  %s\n", role, KeyIdText(KeyIdOf(point).value_or(KeyId{})).c_str());
    // Uses the same pairing of signatures and names as KeySetJson, but says in words when no given
    // key made the signature.
    for (size_t i = 0; i < view.parsed.signatures.size(); ++i)
        std::printf("  %-9s  %s  %s\n", "root", KeyIdText(view.parsed.signatures[i].key).c_str(),
                    view.by[i].empty() ? "(signed, not by a given key)" : ("signed by " + view.by[i]).c_str());
    std::puts("");
}

// What a list's log proof says, and (with the log's verifier key) whether it holds.
struct ProofView {
    LogProof proof;
    std::optional<Checkpoint> checkpoint;
    std::vector<NoteSignature> signatures;
    std::string problem; // why the note cannot be read, when it cannot
    std::optional<std::string> verdict; // with a key: empty when proven, else the cause
};

// An empty result has two meanings, told apart by failed: either there is no proof that can be
// parsed, or the verifier key could not be loaded. failed is set here but never cleared, so the
// caller must start it at false.
std::optional<ProofView> ViewProof(std::span<const uint8_t> bytes, const std::vector<uint8_t>& proofBytes,
                                   const fs::path& logPub, bool& failed)
{
    std::string error;
    const std::optional<LogProof> proof = proofBytes.empty() ? std::nullopt : ParseLogProof(proofBytes, error);
    if (!proof)
        return std::nullopt;
    ProofView view{*proof, {}, {}, {}, {}};
    // A note can be readable while its checkpoint text is not. The signatures are stored first, so
    // they are still listed in that case, and problem holds the reason that PrintProof gives.
    if (const auto note = ParseNote(proof->checkpoint, view.problem)) {
        view.signatures = note->signatures;
        view.checkpoint = ParseCheckpoint(note->text, view.problem);
    }
    if (!logPub.empty()) {
        NoteVerifierKey key;
        if (!LoadVerifierKey(logPub, key)) {
            failed = true;
            return std::nullopt;
        }
        ReleaseRecord record;
        SignedRegions regions;
        // The text left in why becomes the verdict, and an empty verdict is read as proven. A
        // failure of either call must therefore leave a reason here. Without a verifier key this
        // block is skipped and verdict stays unset, which means not checked.
        std::string why;
        if (ReleaseOfList(bytes, record, regions, why))
            CheckLogProof(proofBytes, record, key, {}, why);
        view.verdict = why;
    }
    return view;
}

std::string ProofJson(const std::optional<ProofView>& view)
{
    if (!view)
        return "null";
    // The leaf index comes from the proof itself, while the tree size and origin come from the
    // checkpoint and become null when that cannot be read.
    std::string json = "{\"leaf\": " + std::to_string(view->proof.index) + ", \"tree_size\": " +
                       (view->checkpoint ? std::to_string(view->checkpoint->size) : "null") + ", \"origin\": " +
                       (view->checkpoint ? JsonText(view->checkpoint->origin) : "null") + ", \"signatures\": [";
    for (size_t i = 0; i < view->signatures.size(); ++i)
        json += (i ? ", " : "") + JsonText(view->signatures[i].name);
    json += "], \"proven\": ";
    // Three states: null if no verifier key was given, true if the verdict is empty, false if it
    // holds a cause. The cause itself appears in the text output of PrintProof, not in the JSON.
    json += !view->verdict ? "null" : view->verdict->empty() ? "true" : "false";
    return json + "}";
}

void PrintProof(const ProofView& view)
{
    if (view.checkpoint)
        std::printf("log proof: leaf %llu of a tree of %llu in the log \"%s\"\n",
                    static_cast<unsigned long long>(view.proof.index),
                    static_cast<unsigned long long>(view.checkpoint->size), view.checkpoint->origin.c_str());
    else
        std::printf("log proof: leaf %llu; its checkpoint cannot be read (%s)\n",
                    static_cast<unsigned long long>(view.proof.index), view.problem.c_str());
    for (const NoteSignature& signature : view.signatures) {
        // Length alone separates the two kinds: 72 bytes are read as an 8-byte time followed by a
        // 64-byte signature. Other lengths are printed as a plain signature, with no time taken
        // from them.
        if (signature.signature.size() != 8 + 64) {
            std::printf("  signed by %s (key id %08x)\n", signature.name.c_str(), signature.id);
            continue;
        }
        // A witness's cosignature carries the time it gives before its signature.
        uint64_t time = 0;
        // The time is big-endian, so earlier bytes are shifted up as later ones arrive. If the
        // last two bytes are 01 and 02 and the rest are zero, the result is 1 * 256 + 2 = 258.
        for (size_t i = 0; i < 8; ++i)
            time = time << 8 | signature.signature[i];
        // UtcText is given a signed time, so a value above INT64_MAX is printed as a plain number
        // instead of being cast to a negative one. The temporary strings live until printf has
        // returned, which keeps their c_str pointers valid.
        std::printf("  cosigned by %s (key id %08x) at %s\n", signature.name.c_str(), signature.id,
                    time > static_cast<uint64_t>(INT64_MAX) ? std::to_string(time).c_str()
                                                           : UtcText(static_cast<int64_t>(time), true).c_str());
    }
    // Without a verifier key there is no verdict, and nothing is said about whether the proof
    // holds.
    if (view.verdict)
        std::printf("  %s\n", view.verdict->empty() ? "proven: the release is in the log" : view.verdict->c_str());
    std::puts("");
}

// The entries as a JSON array; with a trailer, an object of the trailer, its signatures and the
// entries, each with its SHA-256; with a malformed trailer, an object that says why.
void PrintJson(const std::vector<ManifestEntry>& entries, const ListTrailer* trailer,
               const std::vector<SignatureView>& signatures, const std::string& trailerError,
               const std::optional<KeySetView>& keySet, const std::optional<ProofView>& proof)
{
    // Decides the outer shape once. A plain list gives a bare array; a readable or a malformed
    // trailer gives an object with the array under "entries". The closing text at the end depends
    // on the same flag, so the opening and closing brackets match.
    const bool object = trailer || !trailerError.empty();
    const char* indent = object ? "    " : "  ";
    if (trailer) {
        // The clock is read once, so the two expired flags of the trailer are judged at the same
        // moment.
        const int64_t now = NowUtc();
        std::printf("{\n  \"trailer\": {\"channel\": \"%s\", \"release\": %llu, \"release_expires\": \"%s\", "
                    "\"release_expired\": %s, \"issued\": \"%s\", \"expires\": \"%s\", \"expired\": %s},\n"
                    "  \"signatures\": [",
                    trailer->channel.c_str(), static_cast<unsigned long long>(trailer->release),
                    UtcText(trailer->releaseExpires, true).c_str(), trailer->releaseExpires < now ? "true" : "false",
                    UtcText(trailer->issued, true).c_str(), UtcText(trailer->expires, true).c_str(),
                    trailer->expires < now ? "true" : "false");
        for (size_t i = 0; i < signatures.size(); ++i) {
            const std::string& by = signatures[i].by;
            std::printf("%s{\"role\": \"%s\", \"key\": \"%s\", \"by\": %s}", i ? ", " : "",
                        RoleName(signatures[i].signature->role), KeyIdText(signatures[i].signature->key).c_str(),
                        by.empty() ? "null" : JsonText(by).c_str());
        }
        std::printf("],\n  \"key_set\": %s,\n  \"log_proof\": %s,\n  \"entries\": ",
                    keySet ? KeySetJson(*keySet).c_str() : "null", ProofJson(proof).c_str());
    } else if (object) {
        std::printf("{\n  \"trailer\": null,\n  \"trailer_error\": %s,\n  \"entries\": ",
                    JsonText(trailerError).c_str());
    }
    std::puts("[");
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& e = entries[i];
        // The hashes are stored in the order of the entries, so sha256[i] belongs to entries[i].
        // Without a trailer there are no hashes, and the field is left out instead of being
        // written empty.
        const std::string sha256 = trailer ? ", \"sha256\": \"" + HexText(trailer->sha256[i]) + "\"" : "";
        // JSON allows no comma after the last element, so one is written just when another entry
        // follows: three entries get two commas.
        std::printf("%s{\"name\": %s, \"size\": %d, \"time\": %lld, \"md5\": %s%s}%s\n", indent,
                    JsonString(e.name).c_str(), e.size, static_cast<long long>(e.time), JsonString(e.md5).c_str(),
                    sha256.c_str(), i + 1 < entries.size() ? "," : "");
    }
    std::puts(object ? "  ]\n}" : "]");
}

void PrintTrailer(const ListTrailer& trailer, const std::vector<SignatureView>& signatures,
                  const std::vector<ManifestEntry>& entries)
{
    const int64_t now = NowUtc();
    std::printf("channel: \"%s\"\nrelease: %llu, vouched for until %s%s\nissued:  %s\nexpires: %s%s\n",
                trailer.channel.c_str(), static_cast<unsigned long long>(trailer.release),
                UtcText(trailer.releaseExpires, true).c_str(), trailer.releaseExpires < now ? " (expired)" : "",
                UtcText(trailer.issued, true).c_str(), UtcText(trailer.expires, true).c_str(),
                trailer.expires < now ? " (expired)" : "");
    std::puts("signatures");
    for (const SignatureView& view : signatures)
        std::printf("  %-9s  %s  %s\n", RoleName(view.signature->role), KeyIdText(view.signature->key).c_str(),
                    view.by.empty() ? "(not by a given key)" : ("by " + view.by).c_str());
    std::puts("SHA-256");
    // The hashes are printed here with their file names because PrintTable has no column for them.
    // Both vectors are indexed alike, so the trailer needs a hash for each entry.
    for (size_t i = 0; i < entries.size(); ++i)
        std::printf("%s  %s\n", HexText(trailer.sha256[i]).c_str(), fw::Utf16ToUtf8Lossy(entries[i].name).c_str());
    std::puts("");
}

void PrintTable(const std::vector<ManifestEntry>& entries)
{
    struct Row {
        std::string size, time, md5, name;
    };
    // The headings are the first row, so they are measured with the data and no column is narrower
    // than its title. Sizes 7 and 12345 give a width of 5; a lone 7 gives 4, the length of "SIZE".
    std::vector<Row> rows{{"SIZE", "TIME (UTC)", "MD5", "NAME"}};
    for (const ManifestEntry& e : entries)
        rows.push_back({std::to_string(e.size), UtcText(e.time, false), fw::Utf16ToUtf8Lossy(e.md5), fw::Utf16ToUtf8Lossy(e.name)});
    size_t sizeWidth = 0, timeWidth = 0, md5Width = 0;
    for (const Row& row : rows) {
        sizeWidth = std::max(sizeWidth, row.size.size());
        timeWidth = std::max(timeWidth, row.time.size());
        md5Width = std::max(md5Width, row.md5.size());
    }
    // Sizes are aligned right so that their digits line up, times and MD5 text left. The name
    // comes last without padding, so its length is not measured and cannot move another column.
    for (const Row& row : rows)
        std::printf("%*s  %-*s  %-*s  %s\n", static_cast<int>(sizeWidth), row.size.c_str(), static_cast<int>(timeWidth),
                    row.time.c_str(), static_cast<int>(md5Width), row.md5.c_str(), row.name.c_str());
}

} // namespace

// Reads the list, gathers the views of signatures, key set and proof, and then prints them as JSON
// or as text. The views are built before any of them is printed, so a verifier key that fails to
// load ends the command before partial output. Unmet thresholds and expired times are reported in
// the output but do not change the exit code of 0.
int ShowCommand(const fs::path& manifest, bool json, const std::vector<fs::path>& pubs,
                const std::vector<fs::path>& refreshPubs, const std::vector<fs::path>& rootPubs, const fs::path& logPub,
                const std::string& threshold, const std::string& rootThreshold)
{
    // The thresholds verify takes: each is said against the signatures of the keys given.
    size_t releaseNeeded = 0, rootNeeded = 0;
    if ((!threshold.empty() && !ParseThreshold(threshold, releaseNeeded)) ||
        (!rootThreshold.empty() && !ParseThreshold(rootThreshold, rootNeeded, "--root-threshold")))
        return 1;
    std::vector<uint8_t> bytes;
    TrailedList list;
    if (!LoadList(manifest, bytes, list))
        return 1;
    // A launcher without keys reads the entries whatever follows them: so does show, and it says
    // in one line what is wrong with the trailer.
    const std::string trailerError = list.trailer.present ? list.trailer.error : "";
    // Null both for a list without a trailer and for one whose trailer is malformed, so nothing
    // from a trailer that failed to parse is shown. The signature, key set and proof views below
    // depend on this pointer.
    const ListTrailer* trailer = list.trailer.present && trailerError.empty() ? &list.trailer.trailer : nullptr;
    const std::vector<SignatureView> signatures =
        trailer ? Attribute(bytes, list.trailer.signatures, pubs, refreshPubs) : std::vector<SignatureView>{};
    const std::optional<KeySetView> keySet =
        trailer ? ViewKeySet(bytes, list.trailer.keySet, rootPubs) : std::optional<KeySetView>{};
    bool failed = false;
    const std::optional<ProofView> proof =
        trailer ? ViewProof(bytes, list.trailer.logProof, logPub, failed) : std::optional<ProofView>{};
    if (failed)
        return 1;
    const std::vector<ManifestEntry>& entries = list.manifest.entries;
    // The JSON form returns before the threshold lines, so --threshold and --root-threshold are
    // parsed but their verdicts appear only in the text form.
    if (json) {
        PrintJson(entries, trailer, signatures, trailerError, keySet, proof);
        return 0;
    }
    if (keySet)
        PrintKeySet(*keySet);
    if (keySet && rootNeeded > 0) {
        // The set counts signers and not signatures, and the empty name of unattributed signatures
        // is removed. Names "a.pub", "" and "a.pub" leave one signer, so a threshold of 2 is NOT
        // met.
        std::set<std::string> signers(keySet->by.begin(), keySet->by.end());
        signers.erase("");
        std::printf("root threshold %zu: %s (signed by %zu of the root keys given)\n\n", rootNeeded,
                    signers.size() >= rootNeeded ? "met" : "NOT met", signers.size());
    }
    if (proof)
        PrintProof(*proof);
    if (trailer)
        PrintTrailer(*trailer, signatures, entries);
    // A malformed trailer leaves the pointer null, so this condition fails even if --threshold was
    // given, and the else branch below can report the cause.
    if (trailer && releaseNeeded > 0) {
        std::set<std::string> signers;
        // Freshness signatures are passed over: they vouch for the times and do not count toward
        // the release threshold.
        for (const SignatureView& view : signatures)
            if (view.signature->role == SignatureRole::Release && !view.by.empty())
                signers.insert(view.by);
        std::printf("release threshold %zu: %s (signed by %zu of the release keys given)\n\n", releaseNeeded,
                    signers.size() >= releaseNeeded ? "met" : "NOT met", signers.size());
    }
    else if (!trailerError.empty())
        std::printf("trailer: malformed (%s); the entries are what a launcher without keys reads\n\n",
                    trailerError.c_str());
    PrintTable(entries);
    return 0;
}

namespace {

int ShowMain(const Arguments& a)
{
    // ShowPath turns the threshold values into the text that ShowCommand expects. An option that
    // was left out should arrive as empty text, which ShowCommand takes as no threshold.
    return ShowCommand(a.operands[0], a.Has("--json"), a.All("--pub"), a.All("--refresh-pub"), a.All("--root-pub"),
                       a.Get("--log-pub"), ShowPath(a.Get("--threshold")), ShowPath(a.Get("--root-threshold")));
}

} // namespace

// The list of required options is empty, unlike that of refresh, which demands --key: a list can
// be shown with no key at all, and its signatures then appear by id and role.
const CommandSpec SHOW_COMMAND = {
    "show", 1,
    "       patchlist show LIST.BIN|URL [--json] [--pub RELEASE.pub ... [--threshold N]] [--refresh-pub REFRESH.pub ...]\n"
    "                                   [--root-pub ROOT.pub ... [--root-threshold N]] [--log-pub LOG.vkey]\n",
    "Shows a list (a file, or a URL fetched as the launchers fetch it): its trailer, its "
    "signatures (key id and role) and its entries. Given the key options verify takes, "
    "each signature is named by the key given that made it, and each threshold is said met "
    "or not. A list whose trailer is malformed shows its entries and one line on what is "
    "wrong.",
    {{"--json", FLAG, "",
      "the list as JSON: the entries, and with a trailer the trailer and signatures"},
     {"--pub", REPEATED, "RELEASE.pub",
      "a release key to name its signatures by"},
     {"--threshold", VALUE, "N",
      "how many of the --pub keys must have signed: said met or not"},
     {"--refresh-pub", REPEATED, "REFRESH.pub",
      "a refresh key to name its signatures by"},
     {"--root-pub", REPEATED, "ROOT.pub",
      "a root key to name the key set's signatures by"},
     {"--root-threshold", VALUE, "N",
      "how many of the --root-pub keys must have signed the key set: said met or not", "--root-pub"},
     {"--log-pub", VALUE, "LOG.vkey",
      "the release log's verifier key: whether the list's proof is the log's"}},
    {},
    "nothing.",
    "0 shown, 1 the list cannot be read, 2 usage.",
    ShowMain};

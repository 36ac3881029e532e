// The key set read from its file, carried by a list, and replaced only by a newer one.
#include "KeySetFile.h"

#include "Output.h"

#include "../../../PatchManifest/TimeText.h"
#include "../../../PatchManifest/signature/KeySetVerifier.h"
#include "../../../PatchManifest/signature/Signers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace fs = std::filesystem;


// Reads and parses key sets, finds the one inside a list, and decides whether a new one may
// replace it. LoadKeySet returns both the raw bytes and the parsed form, since ReplacesKeySet
// compares bytes as well as versions and takes as its carried side what CarriedKeySet returns.
// HoldWithinKeySet then ties a trailer's expiry to the key set's. Root signatures are not judged
// here; parsing covers the form alone.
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
    // Refresh keys, once named, stand alone for freshness: a release key then no longer counts for
    // that role. Only an empty refresh list falls back to the release keys.
    const std::vector<fw::P256Point>& keys =
        role == SignatureRole::Freshness && !keySet.refresh.empty() ? keySet.refresh : keySet.release;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string KeySetSummary(const KeySet& keySet)
{
    return "key set " + std::to_string(keySet.version) + " (expires " + UtcText(keySet.expires, true) + ")";
}

std::vector<uint8_t> CarriedKeySet(std::span<const uint8_t> list)
{
    if (list.empty())
        return {};
    const TrailedList read = ReadTrailedList(list.data(), static_cast<uint32_t>(list.size()));
    // A malformed manifest, a missing trailer and a malformed trailer all give the same empty
    // answer as a list without a key set, so callers cannot tell them apart.
    if (!read.manifest.error.empty() || !read.trailer.present || !read.trailer.error.empty())
        return {};
    return read.trailer.keySet;
}

bool ReplacesKeySet(std::span<const uint8_t> newer, std::span<const uint8_t> carried, std::string& error)
{
    const KeySetParse next = ParseKeySet(newer), now = ParseKeySet(carried);
    // Both sides must parse, so an empty carried value is an error here; a caller has to handle a
    // list without a key set beforehand.
    if (!next.error.empty() || !now.error.empty()) {
        error = "malformed key set";
        return false;
    }
    // With version 3 carried, version 4 passes at once, version 2 is refused, and another version
    // 3 passes only if its statement is the same byte for byte.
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

std::vector<std::string> HoldWithinKeySet(ListTrailer& trailer, const KeySet& keySet)
{
    std::vector<std::string> notes;
    if (trailer.expires > keySet.expires) {
        // The cut never goes below the issue time: with issued 100 and expires 500, a key set
        // ending at 300 gives 300, and one ending at 50 gives 100. An expiry already within the
        // key set's is left alone and adds no note.
        trailer.expires = std::max(keySet.expires, trailer.issued);
        notes.push_back("the expiry is cut to the key set's own (" + UtcText(keySet.expires, true) +
                        "): no freshness runs past it");
    }
    return notes;
}

// The check of a signed patch list against the keys a launcher trusts, in two roles: release keys
// vouch for what is released (the entries, the channel, the release version and every SHA-256),
// at least `threshold` of them, each key counted once however many signatures name it; one
// refresh key (or, in a build without refresh keys, one release key) vouches that exactly that
// content is still current (the issued and expiry times). Signatures by keys that are not trusted
// for a role are ignored. Everything is checked over the exact bytes received, before a single
// entry is read; the only way to the entries of a signed list is a VerifiedList, which only
// VerifyList makes.
#pragma once

#include "../ListTrailer.h"
#include "../ManifestEntry.h"
#include "../transparency/LogCheck.h"

#include "../../Framework/Signature.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ListKeys {
    std::vector<fw::P256Point> release;
    size_t threshold = 1;                // distinct release keys needed; 0 counts as 1
    std::vector<fw::P256Point> refresh;  // none: the release keys vouch for freshness too
    std::optional<NoteVerifierKey> log = std::nullopt; // set: the release must be proven in this key's release log
    WitnessQuorum witnesses = {};        // with a log: the witnesses that must have cosigned its checkpoint
    // For the publishing tools only, judging a list on its way out: its freshness signature (which
    // the refresh key adds when it goes live) and its log proof (which logging it adds) are not
    // asked for yet; everything else is. A launcher never sets these.
    bool freshnessFollows = false;
    bool logProofFollows = false;
};

// The SHA-256 of `key`'s DER form (SubjectPublicKeyInfo); nothing when the platform cannot hash.
std::optional<KeyId> KeyIdOf(const fw::P256Point& key);

enum class ListRefusal {
    None,
    NoSignatures,      // no signature block that can be read at the end of the list
    BelowThreshold,    // fewer distinct release keys than the threshold signed the content
    NoFreshness,       // no trusted key signed the times over this content
    MalformedManifest, // signed, but the entries cannot be read
    MalformedTrailer,  // signed, but the trailer does not hold together
    OtherChannel,      // signed for another channel
    NotLogged,         // signed, but not proven to be in the release log
};

struct ListVerdict;

class VerifiedList {
public:
    const std::vector<ManifestEntry>& Entries() const { return entries_; }
    const ListTrailer& Trailer() const { return trailer_; }
    // The distinct release keys whose signatures counted, and the key that vouched for freshness.
    const std::vector<KeyId>& ReleaseSigners() const { return releaseSigners_; }
    const KeyId& FreshnessSigner() const { return freshnessSigner_; }
    // With a log key: where the release stands in the log.
    const std::optional<LogPlace>& Logged() const { return logged_; }

private:
    friend ListVerdict VerifyList(std::span<const uint8_t>, const ListKeys&, const std::string&);
    VerifiedList() = default;

    std::vector<ManifestEntry> entries_;
    ListTrailer trailer_;
    std::vector<KeyId> releaseSigners_;
    KeyId freshnessSigner_{};
    std::optional<LogPlace> logged_;
};

struct ListVerdict {
    ListRefusal refusal = ListRefusal::NoSignatures;
    std::string detail;                // why, for the publisher's tools and the log
    std::optional<VerifiedList> list;  // only when refusal is None
    size_t releaseKeysCounted = 0;     // distinct release keys whose signature was valid
};

// Checks `bytes` as a whole signed list for `keys` and `channel`.
ListVerdict VerifyList(std::span<const uint8_t> bytes, const ListKeys& keys, const std::string& channel);

// The keys of `keys` that made a valid signature of `role` in the list `bytes`, each once, in
// the order given; nothing when the list's signature block cannot be read. For the tools.
std::vector<size_t> SignersAmong(std::span<const uint8_t> bytes, std::span<const fw::P256Point> keys, SignatureRole role);

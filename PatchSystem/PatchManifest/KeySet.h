// The key set a signed list may carry: a small statement, signed by root keys, of which keys sign
// releases (and how many of them must) and which keys sign freshness, with its own rising version
// and an expiry. A launcher built with root keys takes its list keys from here, never from the
// build, so a key is retired by publishing a key set without it. It is made once, offline, and
// carried byte for byte between a list's freshness part and its signature block, outside what the
// release and freshness signatures cover. The byte layout is documented in docs/list-trailer.md.
#pragma once

#include "ListTrailer.h"
#include "transparency/Note.h"

#include "../Framework/Signature.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct KeySet {
    static constexpr size_t KEYS_MAX = 16; // release keys, and refresh keys, each

    uint64_t version = 0; // rises with every new key set
    int64_t expires = 0;  // seconds since 1970-01-01 UTC
    size_t threshold = 1; // distinct release keys that must sign a release: 1 to the release keys' number
    std::vector<fw::P256Point> release; // 1 to KEYS_MAX
    std::vector<fw::P256Point> refresh; // 0 to KEYS_MAX; none: the release keys sign freshness too
    std::optional<NoteVerifierKey> log = std::nullopt; // the release log whose proof a list needs; none: as the build says
    std::vector<NoteVerifierKey> witnesses = {}; // with a log: the witnesses that must cosign; none: as the build says
    size_t witnessThreshold = 1;            // distinct witnesses needed: 1 to their number

    bool operator==(const KeySet&) const = default;
};

// A root key's signature of the statement, naming its key by key id.
struct RootSignature {
    KeyId key{};
    std::vector<uint8_t> der; // ECDSA P-256, DER

    bool operator==(const RootSignature&) const = default;
};

// Layout 1: no log key; layout 2: a log key after the refresh keys, then the witnesses (a count, a
// threshold and each verifier key). A key set without a log key is written in layout 1, which
// launchers built before log keys read.
inline constexpr uint16_t KEYSET_LAYOUT_VERSION = 1;
inline constexpr uint16_t KEYSET_LOG_LAYOUT_VERSION = 2;
inline constexpr size_t KEYSET_LOG_KEY_MAX = 255; // the log's verifier key text, in bytes
// The most a key set can take: the longest statement and SIGNATURES_MAX root signatures.
inline constexpr size_t KEYSET_BYTES_MAX = 25 + 2 * KeySet::KEYS_MAX * 64 + (1 + KEYSET_LOG_KEY_MAX) * (1 + KeySet::KEYS_MAX) +
                                           2 + 1 + SIGNATURES_MAX * (33 + SIGNATURE_DER_MAX);

struct KeySetParse {
    KeySet keySet;
    std::vector<RootSignature> signatures;
    size_t statementEnd = 0; // the root signatures cover the bytes before this
    std::string error;       // why the bytes are not a key set; empty when they are
};

// Reads exactly `bytes` as a key set: the statement (tag "PLKS", layout 1 or 2, version, expiry,
// threshold, the two key counts within bounds and the keys; in layout 2 the log's verifier key)
// followed by 1 to SIGNATURES_MAX root
// signatures and nothing else. A pure function: it never reads past the span.
KeySetParse ParseKeySet(std::span<const uint8_t> bytes);

// The statement's bytes, for a key set within the bounds above (a log key's text at most
// KEYSET_LOG_KEY_MAX bytes).
std::vector<uint8_t> KeySetStatementBytes(const KeySet& keySet);
// A whole key set: `statement`, then the root signatures.
std::vector<uint8_t> KeySetBytes(std::span<const uint8_t> statement, const std::vector<RootSignature>& signatures);
// The exact message that a root signature covers: its own context text, then the statement.
std::vector<uint8_t> KeySetMessage(std::span<const uint8_t> statement);

// The publishing tool's commands. Each returns the process exit code: 0 done, 1 failed.
#pragma once

#include "../../Framework/Signature.h"
#include "../../PatchManifest/ListTrailer.h"
#include "../../PatchManifest/ManifestReader.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Exit codes of verify beyond 0 (valid), 1 (a file cannot be used) and 2 (usage): one per reason.
enum VerifyExit { SIGNATURE_INVALID = 3, TRAILER_INVALID = 4, CHANNEL_MISMATCH = 5, LIST_EXPIRED = 6 };

// The trailer options of make and refresh, as given; empty when not given.
struct TrailerOptions {
    std::string channel;
    std::string expires; // a number with s, m, h or d; default 30 days
    std::string version; // default: the current UTC time in seconds
};

// Writes the manifest of `directory` to `output`; with a `key`, a trailer after the entries and
// the list's signature beside it.
int MakeCommand(const std::filesystem::path& directory, const std::filesystem::path& output,
                const std::filesystem::path& key, const TrailerOptions& options);
// A new version, issued time and expiry for a signed list that `key` signed; entries and channel stay.
int RefreshCommand(const std::filesystem::path& list, const std::filesystem::path& key, const TrailerOptions& options);
int ShowCommand(const std::filesystem::path& manifest, bool json);
// Exit code 0 only when every file of the manifest is up to date under `directory`.
int CheckCommand(const std::filesystem::path& directory, const std::filesystem::path& manifest);

// Reads and parses a list.bin with what follows its entries; false after one line on standard
// error. A malformed trailer is not a failure here: `list.trailer.error` says why.
bool LoadList(const std::filesystem::path& manifest, std::vector<uint8_t>& bytes, TrailedList& list);
bool LoadManifest(const std::filesystem::path& manifest, std::vector<ManifestEntry>& entries);
// Writes "patchlist: <message>" as one line on standard error; returns exit code 1.
int Fail(const std::string& message);
// A path as UTF-8 for messages.
std::string ShowPath(const std::filesystem::path& path);

// NAME.key (private, readable by its owner only) and NAME.pub; never replaces either.
int KeygenCommand(const std::filesystem::path& name);
// LIST.sig beside `list`, signed with the private key in `key`.
int SignCommand(const std::filesystem::path& list, const std::filesystem::path& key);
// Exit code 0 only when the signature beside `list` is valid for the public key in `pub` and the
// list's trailer is well formed, names `channel` and has not expired; otherwise a VerifyExit. With
// `signatureOnly` the file may be any file, and only its signature is checked.
int VerifyCommand(const std::filesystem::path& list, const std::filesystem::path& pub, const std::string& channel,
                  bool signatureOnly);

// The trailer of the list at `list` when its signature beside it is valid for `point` and the
// trailer is well formed; nothing otherwise.
std::optional<ListTrailer> VerifiedTrailer(const std::filesystem::path& list, const fw::P256Point& point);
// The trailer fields of a new publish: `previous` (a verified earlier list) sets the version's
// floor. False with the reason in `error` for options that cannot be used.
bool NewTrailer(const TrailerOptions& options, const std::optional<ListTrailer>& previous, ListTrailer& trailer,
                std::string& error);
// Writes `list` and then its signature by `key`, each through a temporary file.
bool WriteSignedList(const std::filesystem::path& output, const std::vector<uint8_t>& bytes, const fw::P256KeyPair& key,
                     std::string& error);
// Seconds since 1970-01-01 UTC as "YYYY-MM-DDTHH:MM:SSZ" (`iso`) or "YYYY-MM-DD HH:MM:SS".
std::string UtcText(int64_t seconds, bool iso);
// The current time, seconds since 1970-01-01 UTC.
int64_t NowUtc();

// The signature file that belongs beside a manifest: "<manifest>.sig".
std::filesystem::path SignaturePath(const std::filesystem::path& manifest);
// The public key in a PEM file; nothing, with the reason in `error`, when it cannot be used.
std::optional<fw::P256Point> LoadPublicKey(const std::filesystem::path& pub, std::string& error);
// The private key in a PEM file; nothing, with the reason in `error`, when it cannot be used.
std::optional<fw::P256KeyPair> LoadPrivateKey(const std::filesystem::path& key, std::string& error);
// The DER signature of `bytes` by `key`, checked against the key's own public point.
bool SignBytes(const fw::P256KeyPair& key, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& signature,
               std::string& error);
// Writes `bytes` to a temporary file beside `output` that is created new (never through a link),
// then moves it over `output` (or, without `replace`, only where no `output` is). With
// `ownerOnly` nobody but its owner may read it. On failure `output` is as it was and no temporary
// file is left.
bool WriteAtomically(const std::filesystem::path& output, const std::vector<uint8_t>& bytes, std::string& error,
                     bool ownerOnly = false, bool replace = true);
// Manifests beyond 4 GiB cannot be described by their own size fields.
inline constexpr uintmax_t LIST_FILE_LIMIT = 0xffffffffu;
// Reads a whole file of at most `limit` bytes; false with the reason in `error`.
bool ReadWholeFile(const std::filesystem::path& path, uintmax_t limit, std::vector<uint8_t>& bytes,
                   std::string& error);

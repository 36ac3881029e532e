// The publishing tool's commands. Each returns the process exit code: 0 done, 1 failed.
#pragma once

#include "../../Framework/File.h"
#include "../../Framework/Signature.h"
#include "../../PatchManifest/KeySet.h"
#include "../../PatchManifest/ListTrailer.h"
#include "../../PatchManifest/ManifestReader.h"
#include "../../PatchManifest/TimeText.h"
#include "../../PatchManifest/signature/ListVerifier.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Exit codes of verify beyond 0 (valid), 1 (a file cannot be used) and 2 (usage): one per reason.
enum VerifyExit {
    SIGNATURE_INVALID = 3, // fewer release keys than the threshold signed the content
    TRAILER_INVALID = 4,   // no trailer, or a malformed one or signature block
    CHANNEL_MISMATCH = 5,
    LIST_EXPIRED = 6,
    FRESHNESS_INVALID = 7, // no refresh key (or release key, without refresh keys) signed the times
    RELEASE_EXPIRED = 8,   // the release keys vouch for this release only until a time already past
    KEYSET_MISSING = 9,    // with root keys: the list carries no key set
    KEYSET_UNSIGNED = 10,  // fewer root keys than the root threshold signed the key set
    KEYSET_EXPIRED = 11,   // the key set has expired
    KEYSET_MALFORMED = 12, // the key set does not hold together
};

// The trailer options of make and refresh, as given; empty when not given.
struct TrailerOptions {
    std::string channel;
    std::string expires; // a number with s, m, h or d; default 30 days
    std::string version; // the release version; default: the current UTC time in seconds
    bool acceptClock = false; // issue even when the list already there was issued later
    std::string releaseExpires; // how long the release keys vouch for a new release; default 90 days
    std::filesystem::path keys; // a key set file to carry (make: the list's; refresh: a newer one)
    std::vector<std::filesystem::path> rootPubs; // with a key set: the root keys launchers are built with
    std::string rootThreshold;                   // default 1
};

// What keys make is given.
struct KeySetOptions {
    std::vector<std::filesystem::path> rootKeys;
    std::vector<std::filesystem::path> releasePubs;
    std::string threshold; // default 1
    std::vector<std::filesystem::path> refreshPubs;
    std::string version;
    std::string expires; // default 365 days
    std::filesystem::path list; // the live list, whose key set the new one must be above
};
// Writes a key set to `out`, signed by every root key given.
int KeysMakeCommand(const std::filesystem::path& out, const KeySetOptions& options);
// Adds (or replaces) the root signature of `rootKey` on the key set `out`.
int KeysSignCommand(const std::filesystem::path& out, const std::filesystem::path& rootKey);
// Reads a key set file; false after a failure line.
bool LoadKeySet(const std::filesystem::path& path, std::vector<uint8_t>& bytes, KeySetParse& parsed);
// Whether the key set names `key` for `role` (freshness: its refresh keys, or its release keys
// when it names none).
bool KeySetNames(const KeySet& keySet, const fw::P256Point& key, SignatureRole role);
// The key set bytes that the list `list` carries; empty when it carries none or is not a list.
std::vector<uint8_t> CarriedKeySet(const std::vector<uint8_t>& list);
// Whether the key set `newer` may take the place of `carried`: a higher version, or the very same
// statement. False with the reason in `error`.
bool ReplacesKeySet(std::span<const uint8_t> newer, std::span<const uint8_t> carried, std::string& error);
// Cuts the trailer's freshness expiry to the key set's expiry; what to tell the publisher once the
// list is written: the cut, and a warning when the key set has less than 30 days left.
std::vector<std::string> HoldWithinKeySet(ListTrailer& trailer, const KeySet& keySet);
// Writes each of `notes` as a "patchlist: " line on standard error.
void PrintNotes(const std::vector<std::string>& notes);
// "key set V (expires T)".
std::string KeySetSummary(const KeySet& keySet);
// "30d", "12h", "90m", "3600s": a positive number with its unit, at most ten years.
bool ParseDuration(const std::string& text, int64_t& seconds);

// How the launchers that will read a list are built, as far as judging it goes: with root keys
// (`rootsChecked`: the key set must carry `rootThreshold` of their signatures and names the
// list's keys), with `keys` built in, or (`keySetUnchecked`, where the root keys are not at hand)
// under the keys the list's key set names, its root signatures unjudged.
struct LauncherTrust {
    bool rootsChecked = false;
    std::vector<fw::P256Point> roots;
    size_t rootThreshold = 1;
    bool keySetUnchecked = false;
    ListKeys keys;
};
// --root-pub and --root-threshold; false after a failure line.
bool LoadRootTrust(const std::vector<std::filesystem::path>& pubs, const std::string& threshold, LauncherTrust& trust);

// What a launcher built with a LauncherTrust makes of a list at a given time.
struct ListJudgement {
    int code = 0;        // 0: accepted; otherwise the VerifyExit of the first rule that refused it
    std::string message; // why, when refused
    std::optional<KeySet> keySet;       // the key set its keys came from, when it carries one
    std::optional<ListTrailer> trailer; // once its signatures were accepted
    size_t releaseKeysCounted = 0;      // distinct release keys whose signatures counted
    size_t threshold = 1;               // how many were needed
};
// Judges the list `bytes` for `channel` at `now` by the launcher's own rules: the key set, then
// the signatures, then the release's and the list's expiry.
ListJudgement JudgeAsLauncher(std::span<const uint8_t> bytes, const LauncherTrust& trust, const std::string& channel,
                              int64_t now);
// Whether the list about to be written would be accepted now by a launcher built with `trust`,
// for the channel it names. With `releaseSignaturesMayFollow` (make), release signatures below the
// threshold are not a failure but a note for the publisher (the other release keys sign later).
// False with the reason in `error`.
bool CheckBeforePublishing(std::span<const uint8_t> bytes, const LauncherTrust& trust, const std::string& channel,
                           bool releaseSignaturesMayFollow, std::vector<std::string>& notes, std::string& error);

// The release keys that must have signed a list's content before refresh signs its times again.
struct ReleaseCheck {
    std::vector<std::filesystem::path> pubs;
    std::string threshold; // default 1
};

// Writes the manifest of `directory` to `output`; with release `keys`, the trailer after the
// entries and their signatures: each release key signs the content, and `refreshKey` (or, without
// one, the first release key) the freshness.
int MakeCommand(const std::filesystem::path& directory, const std::filesystem::path& output,
                const std::vector<std::filesystem::path>& keys, const std::filesystem::path& refreshKey,
                const TrailerOptions& options);
// A new issued time and expiry for a signed list, signed by `key`; the content and its release
// signatures stay byte for byte.
// Refused, the list untouched, unless at least the threshold of `release` keys signed its content
// and its release has not expired.
int RefreshCommand(const std::filesystem::path& list, const std::filesystem::path& key, const TrailerOptions& options,
                   const ReleaseCheck& release);
// The list's trailer, signatures (and which of `pubs`, `refreshPubs` made them) and entries.
int ShowCommand(const std::filesystem::path& manifest, bool json, const std::vector<std::filesystem::path>& pubs,
                const std::vector<std::filesystem::path>& refreshPubs,
                const std::vector<std::filesystem::path>& rootPubs = {});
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
// Adds the release signature of `key` to the signed list `list` in place (replacing one it made
// before); with `detached`, writes FILE.sig beside any file instead.
int SignCommand(const std::filesystem::path& list, const std::filesystem::path& key, bool detached);
// What verify is given: the release keys and how many must have signed, the refresh keys, the channel.
struct VerifyOptions {
    std::vector<std::filesystem::path> pubs;
    std::string threshold; // default 1
    std::vector<std::filesystem::path> refreshPubs;
    std::string channel;
    bool signatureOnly = false; // FILE and FILE.sig, signed by the one key in `pubs`
    std::vector<std::filesystem::path> rootPubs; // the list's key set must be signed by these, and names the keys
    std::string rootThreshold;                   // default 1
};
// Exit code 0 only when the list is signed as a launcher built with these keys and channel
// requires, and has not expired; otherwise a VerifyExit.
int VerifyCommand(const std::filesystem::path& list, const VerifyOptions& options);

// The trailer fields of a new issue: `previous` (the list already there, when ours) sets the
// release version's floor and the earliest issued time. `keepRelease`: the release version and
// its expiry stay as `trailer` has them, and a release that has expired is refused. The
// freshness never runs past the release's expiry: `shortened` says when it was cut to it. False
// with the reason in `error` for options that cannot be used.
bool NewTrailer(const TrailerOptions& options, const std::optional<ListTrailer>& previous, bool keepRelease,
                ListTrailer& trailer, bool& shortened, std::string& error);
// The value of a threshold option: a whole number of at least 1 (empty: 1); false after a line
// that names `option`.
bool ParseThreshold(const std::string& text, size_t& threshold, const char* option = "--threshold");
// Signs the role's part of the list `bytes` with `key`.
bool SignListPart(const fw::P256KeyPair& key, std::span<const uint8_t> bytes, const SignedRegions& regions,
                  SignatureRole role, ListSignature& signature, std::string& error);
// Writes "patchlist: <list> SHA-256 <hex>" on standard error: the digest of the list just written,
// which the launcher's run log gives for the list it received.
void PrintListDigest(const std::filesystem::path& list, const std::vector<uint8_t>& bytes);
// The key id in hexadecimal, as show, verify and the launcher's log print it.
std::string KeyIdText(const KeyId& id);
// The current time, seconds since 1970-01-01 UTC.
int64_t NowUtc();

// The signature file that belongs beside a file signed detached: "<file>.sig".
std::filesystem::path SignaturePath(const std::filesystem::path& manifest);
// The public key in a PEM file; nothing, with the reason in `error`, when it cannot be used.
std::optional<fw::P256Point> LoadPublicKey(const std::filesystem::path& pub, std::string& error);
// Every key of `pubs`; false after a failure line.
bool LoadPublicKeys(const std::vector<std::filesystem::path>& pubs, std::vector<fw::P256Point>& points);
// The private key in a PEM file; nothing, with the reason in `error`, when it cannot be used.
std::optional<fw::P256KeyPair> LoadPrivateKey(const std::filesystem::path& key, std::string& error);
// The DER signature of `bytes` by `key`, checked against the key's own public point.
bool SignBytes(const fw::P256KeyPair& key, std::span<const uint8_t> bytes, std::vector<uint8_t>& signature,
               std::string& error);
// Writes `bytes` to a temporary file of its own beside `output` (a new, unique name, created only
// where nothing is and never through a link), then moves it over `output` (or, without `replace`,
// only where no `output` is). With `ownerOnly` nobody but its owner may read it. On failure
// `output` is as it was and this run's temporary file is gone; nobody else's is touched.
bool WriteAtomically(const std::filesystem::path& output, const std::vector<uint8_t>& bytes, std::string& error,
                     bool ownerOnly = false, bool replace = true);
// The first half of WriteAtomically: the temporary file beside `output`, its path in `temporary`.
bool WriteTemporary(const std::filesystem::path& output, const std::vector<uint8_t>& bytes, bool ownerOnly,
                    std::filesystem::path& temporary, std::string& error);
// Removes a temporary file of this run.
void RemoveTemporary(const std::filesystem::path& temporary);

// A command's change of one list in place. Begin takes the list's lock ("<list>.lock" beside it;
// another run of the tool waits up to PATCHLIST_LOCK_WAIT seconds, default 60, at most a day, then
// fails naming the holder); Read reads the list and remembers which file it was (identity and
// SHA-256); Replace writes the new bytes through a temporary file and exchanges it with the list
// in one step, then looks at what it took out of the list's place: when that is not the file that
// was read (a publish that does not take the lock renamed another list into place meanwhile), the
// two are exchanged back, so that list is kept, and the command fails. Where there was no list,
// the new one is moved in only while there still is none. The lock is held until the object goes.
class ListUpdate {
public:
    // False after a failure line; with `mustExist`, also when there is no list (and no lock file
    // is made for it).
    bool Begin(const std::filesystem::path& list, const std::string& command, bool mustExist);
    // `mayBeMissing`: a list that is not there reads as empty (make's first run).
    bool Read(std::vector<uint8_t>& bytes, bool mayBeMissing, std::string& error);
    bool Replace(const std::vector<uint8_t>& bytes, std::string& error);

private:
    bool IsAsRead(const std::filesystem::path& path) const;

    std::filesystem::path list_;
    fw::CFileLock lock_;
    bool existed_ = false;
    fw::FileIdentity identity_;
    std::optional<fw::Sha256Digest> digest_;
};
// Manifests beyond 4 GiB cannot be described by their own size fields.
inline constexpr uintmax_t LIST_FILE_LIMIT = 0xffffffffu;
// Reads a whole file of at most `limit` bytes; false with the reason in `error`.
bool ReadWholeFile(const std::filesystem::path& path, uintmax_t limit, std::vector<uint8_t>& bytes,
                   std::string& error);

// patchlist's verbs, one file each under verbs/: what each is given, and its entry point. Each
// returns the process exit code: 0 done, 1 failed (verify: a VerifyExit).
#pragma once

#include "lib/CommandLine.h"
#include "lib/Trailer.h"
#include "lib/Witness.h"

#include <filesystem>
#include <string>
#include <vector>

// Writes the manifest of `directory` to `output`; with release `keys`, the trailer after the
// entries and their signatures: each release key signs the content, and `refreshKey` (or, without
// one, the first release key) the freshness.
int MakeCommand(const std::filesystem::path& directory, const std::filesystem::path& output,
                const std::vector<std::filesystem::path>& keys, const std::filesystem::path& refreshKey,
                const TrailerOptions& options);

// Adds the release signature of `key` to the signed list `list` in place (replacing one it made
// before); with `detached`, writes FILE.sig beside any file instead.
int SignCommand(const std::filesystem::path& list, const std::filesystem::path& key, bool detached);

// The release keys that must have signed a list's content before refresh signs its times again.
struct ReleaseCheck {
    std::vector<std::filesystem::path> pubs;
    std::string threshold; // default 1
    bool judgedByBuilds = false; // publish: the list is judged as each given launcher judges it instead
    std::filesystem::path copyOf; // publish: the staged list whose working copy is refreshed, named in messages
};

// A new issued time and expiry for a signed list, signed by `key`; the content and its release
// signatures stay byte for byte.
// Refused, the list untouched, unless at least the threshold of `release` keys signed its content
// and its release has not expired.
int RefreshCommand(const std::filesystem::path& list, const std::filesystem::path& key, const TrailerOptions& options,
                   const ReleaseCheck& release);

// What verify is given: the release keys and how many must have signed, the refresh keys, the channel.
struct VerifyOptions {
    std::vector<std::filesystem::path> pubs;
    std::string threshold; // default 1
    std::vector<std::filesystem::path> refreshPubs;
    std::string channel;
    bool signatureOnly = false; // FILE and FILE.sig, signed by the one key in `pubs`
    std::vector<std::filesystem::path> rootPubs; // the list's key set must be signed by these, and names the keys
    std::string rootThreshold;                   // default 1
    std::filesystem::path logPub; // the release log's verifier key: the list must carry a proof of its release
};

// Exit code 0 only when the list is signed as a launcher built with these keys and channel
// requires, and has not expired; otherwise a VerifyExit.
int VerifyCommand(const std::filesystem::path& list, const VerifyOptions& options);

// What the list at `source` (a URL, fetched as each launcher fetches it, or a file) does to the
// launcher of each BUILDINFO, one line each, and when its parts expire. 0: every launcher accepts
// it and nothing expires within `warn` (default 7d); 1: something does; 2: a launcher refuses it.
// From a URL, every file the list names is fetched and checked too, unless not `files`.
int VerifyBuildsCommand(const std::string& source, const std::vector<std::filesystem::path>& buildInfos,
                        const std::string& warn, bool files = true);

// The list's trailer, signatures (and which of `pubs`, `refreshPubs` made them) and entries.
int ShowCommand(const std::filesystem::path& manifest, bool json, const std::vector<std::filesystem::path>& pubs,
                const std::vector<std::filesystem::path>& refreshPubs,
                const std::vector<std::filesystem::path>& rootPubs = {},
                const std::filesystem::path& logPub = {}, const std::string& threshold = {},
                const std::string& rootThreshold = {});

// Exit code 0 only when every file of the manifest is up to date under `directory`.
int CheckCommand(const std::filesystem::path& directory, const std::filesystem::path& manifest);

// NAME.key (private, readable by its owner only) and NAME.pub; never replaces either. With a log
// `origin`: the release log's Ed25519 key NAME.key and its verifier key NAME.vkey; with `witness`,
// a witness's key named by NAME's last part, and its verifier key NAME.vkey.
// With `tokenUri`, the key is made in that token, never leaves it, and only the public file is written.
int KeygenCommand(const std::filesystem::path& name, const std::string& origin = {}, bool witness = false,
                  const std::string& tokenUri = {});

// NAME.pub (or, with a log `origin` or `witness`, NAME.vkey) of the key a token holds already, made
// with the token's own tools; never replaces the file.
int PubkeyCommand(const std::string& tokenUri, const std::filesystem::path& name, const std::string& origin = {},
                  bool witness = false);

// An empty release log in `directory`, its checkpoint signed by the log key.
int LogInitCommand(const std::filesystem::path& directory, const std::string& origin, const std::filesystem::path& key);
// Appends the release of `list` to the log (unless it is there already) and writes its proof into
// the list; refused, nothing logged, when the launcher of one of `buildInfos` (none: the list's own
// key set's rules) would refuse it once it is logged and refreshed.
int LogAddCommand(const std::filesystem::path& directory, const std::filesystem::path& list,
                  const std::filesystem::path& key, const WitnessOptions& witnesses = {},
                  const std::vector<std::filesystem::path>& buildInfos = {});
// A witness serving add-checkpoint for the logs of `logPubs` on `listen` (HOST:PORT), keeping what
// it cosigned in `state`; each request cut off `requestSeconds` (1 to 15, 15 when empty) after it began.
// A token key (a pkcs11: URI) signs as `name`, or as its object= label when no name is given.
int WitnessServeCommand(const std::filesystem::path& key, const std::vector<std::filesystem::path>& logPubs,
                        const std::filesystem::path& state, const std::string& listen, const std::string& name = {},
                        const std::string& requestSeconds = {});
// Exit 0 only when every entry and tile of the log at `where` (a folder or a URL) hashes up to
// its checkpoint, which the verifier key `pub` signed.
int LogVerifyCommand(const std::string& where, const std::filesystem::path& pub);
// Follows the log at `where`: exit 0 when it extends what `state` saw (and every new release is in
// a list of a folder of `expect`, or of the record the tools keep beside a folder log, when there
// is any), 3 for a release none of them holds, 4 for a log that is not
// consistent with what was seen, 1 when it cannot be read.
int LogMonitorCommand(const std::string& where, const std::filesystem::path& pub, const std::filesystem::path& state,
                      const std::vector<std::filesystem::path>& expect);

// What keys make is given.
struct KeySetOptions {
    std::vector<std::filesystem::path> rootKeys;
    std::vector<std::filesystem::path> releasePubs;
    std::string threshold; // default 1
    std::vector<std::filesystem::path> refreshPubs;
    std::string version;
    std::string expires; // default 365 days
    std::filesystem::path list; // the live list, whose key set the new one must be above
    std::filesystem::path logPub; // the release log whose proof every list must then carry
    std::vector<std::filesystem::path> witnessPubs; // the witnesses that must cosign its checkpoints
    std::string witnessThreshold;                   // default 1
    bool allowExpiring = false;                     // a key set that expires within 3 days, meant as such
};

// Writes a key set to `out`, signed by every root key given.
int KeysMakeCommand(const std::filesystem::path& out, const KeySetOptions& options);

// Adds (or replaces) the root signature of `rootKey` on the key set `out`.
int KeysSignCommand(const std::filesystem::path& out, const std::filesystem::path& rootKey);

// Prints a key set (a key set file, or the one a list carries): version, expiry, thresholds, each
// key's id and role, and which root keys signed it.
int KeysShowCommand(const std::filesystem::path& file);

// Prints the key id of each public key file, as BUILDINFO, show and the run log name keys.
int KeyIdCommand(const std::vector<std::filesystem::path>& pubs);

// Publishes the staged tree `staged` (its list.bin signed by the release keys) into the served
// folder `live`: refreshes the staged list with `refreshKey`, checks it as the launcher of each of
// `buildInfos` would, keeps the live release in "<live>.previous", then moves every file the list
// names into `live` (each through a temporary name), list.bin last; all under the folder's lock.
// With `log`: after those checks, the release goes into the release log, the witnesses cosign, and
// the list with its proof is checked once more as each launcher would; nothing goes live unless
// all of it holds.
struct PublishLog {
    std::filesystem::path directory;
    std::filesystem::path key;
    WitnessOptions witnesses;
};
// The staged list is refreshed on a copy, and the stage is never written; only once every check has
// passed (and the release is logged, with `log`) are LIVE and LIVE.previous changed. A LIVE that is
// not there is refused unless `create` says this is the first release. Where LIVE is a link, the
// `keep` newest releases stay beside it in folders named by their versions (LIVE.previous names
// the one before the live one).
// With `dryRun`: every check and verdict, and nothing changed.
int PublishCommand(const std::filesystem::path& staged, const std::filesystem::path& live,
                   const std::filesystem::path& refreshKey, const TrailerOptions& options,
                   const std::vector<std::filesystem::path>& buildInfos, const PublishLog* log = nullptr,
                   bool dryRun = false, bool create = false, size_t keep = 3);

// The commands, each declared beside its verb's code.
extern const CommandSpec MAKE_COMMAND, SIGN_COMMAND, REFRESH_COMMAND, PUBLISH_COMMAND, VERIFY_COMMAND, SHOW_COMMAND,
    CHECK_COMMAND, KEYGEN_COMMAND, PUBKEY_COMMAND, KEYID_COMMAND, KEYS_MAKE_COMMAND, KEYS_SIGN_COMMAND,
    KEYS_SHOW_COMMAND, LOG_INIT_COMMAND, LOG_ADD_COMMAND, LOG_VERIFY_COMMAND, LOG_MONITOR_COMMAND,
    WITNESS_SERVE_COMMAND;

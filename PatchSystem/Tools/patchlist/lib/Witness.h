// A witness of release logs, as the tiled logs' witness protocol defines one: for each log it
// knows (by its verifier key), it keeps the size and root of the latest checkpoint it cosigned,
// and it cosigns a new checkpoint of that log only when it extends that one (a consistency proof
// from the size it keeps), never a smaller tree nor another tree of a size it cosigned. And the
// log's side: asking witnesses to cosign a checkpoint.
#pragma once

#include "CommandLine.h"
#include "LogKey.h"

#include "../../../Framework/HttpServer.h"

#include "../../../PatchManifest/transparency/Merkle.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The witness's logic over one add-checkpoint request body, its state in the folder `state` (one
// file per log, committed before the answer, so a witness killed at any moment never forgets a
// checkpoint it cosigned; with it the line it answered, which the same checkpoint sent again gets
// back unchanged, nothing written or signed). The caller serialises requests.
fw::HttpAnswer AddCheckpoint(const std::string& body, const std::vector<NoteVerifierKey>& logs,
                            const std::filesystem::path& state, const LogSigner& witness, int64_t now);

// Serves add-checkpoint on `host`:`port` within `limits` until the process ends; false after a
// failure line.
bool ServeWitness(const std::string& host, uint16_t port, const fw::HttpServerLimits& limits,
                  const std::vector<NoteVerifierKey>& logs,
                  const std::filesystem::path& state, const LogSigner& witness);

// A witness the log asks: where its add-checkpoint is, and its verifier key.
struct WitnessPeer {
    std::string url; // the submission prefix: add-checkpoint is below it
    NoteVerifierKey key;
};

// What a witness answered the log.
struct WitnessReply {
    std::optional<std::string> cosignature; // its cosignature line, when it cosigned
    std::string said;                       // what it said otherwise, for the failure line
};

// Asks `peer` to cosign `note` (the checkpoint of a tree of `size` leaves, whose subtrees `hash`
// hashes), from the size `known` it last cosigned (the log's previous size as a first guess; a
// conflict answer names the witness's own, and the request is sent once more from there).
WitnessReply AskWitness(const WitnessPeer& peer, const std::string& note, uint64_t size, const RangeHasher& hash,
                        uint64_t known);

// The witnesses a log asks, and how many must cosign.
struct WitnessOptions {
    std::vector<WitnessPeer> peers;
    size_t threshold = 1;
};

// The witnesses of --witness URL=W.vkey (repeated) and --witness-file FILE (a line "URL VKEY" each,
// blank lines and "#" lines left out), and --witness-threshold; false after a usage error of `command`.
bool LoadWitnesses(const Arguments& a, WitnessOptions& witnesses, const CommandSpec& command);

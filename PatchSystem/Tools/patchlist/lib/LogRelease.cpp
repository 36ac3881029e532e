// Logging a release.
#include "LogRelease.h"

#include "Expiries.h"
#include "KeySetFile.h"
#include "LauncherCheck.h"
#include "ListFile.h"
#include "ListProof.h"
#include "ListUpdate.h"
#include "Output.h"

#include "../../../Framework/File.h"
#include "ReleaseLog.h"

#include "../../../PatchManifest/KeySet.h"
#include "../../../PatchManifest/transparency/LogCheck.h"
#include "../../../PatchManifest/TimeText.h"
#include "../../../PatchManifest/digest/HexText.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The checkpoint `note` with the cosignature line of each witness of `answered` in place of any
// line of that witness it carried; every other line stays.
std::string WithCosignatures(const std::string& note, const std::vector<std::pair<NoteVerifierKey, std::string>>& answered)
{
    // The last blank line parts the checkpoint's text from its signature lines. The text is copied
    // untouched, since the log's signature and the cosignatures are made over it.
    const size_t split = note.rfind("\n\n");
    std::string out = note.substr(0, split + 2);
    for (size_t at = split + 2; at < note.size();) {
        const size_t end = note.find('\n', at);
        const std::string line = note.substr(at, end - at + 1);
        at = end + 1;
        std::string ignored;
        // Each signature line is parsed as a note of its own, the text with that one line, so
        // signatures[0] is the line in hand. A line that does not parse is matched to no witness
        // and is kept as it stands.
        const auto one = ParseNote(note.substr(0, split + 2) + line, ignored);
        const bool replaced =
            one && !one->signatures.empty() &&
            std::any_of(answered.begin(), answered.end(), [&](const auto& witness) {
                // Name and key id must both match: a line under the same name but with another key
                // id stays.
                return one->signatures[0].name == witness.first.name && one->signatures[0].id == witness.first.id;
            });
        if (!replaced)
            out += line;
    }
    // New lines go after the kept ones, so the log's own signature line keeps its place ahead of
    // them.
    for (const auto& witness : answered)
        out += witness.second;
    return out;
}

// The distinct witnesses (by key) of `peers` whose cosignature on `note` verifies, counted as a
// launcher counts them.
std::vector<std::string> CosignedBy(const std::string& note, const std::vector<WitnessPeer>& peers)
{
    std::string ignored;
    const std::optional<Note> parsed = ParseNote(note, ignored);
    if (!parsed)
        return {};
    // Just the keys are filled in: this function reports who cosigned, and how many are enough is
    // decided by GatherCosignatures. What lands in `missing` is dropped.
    WitnessQuorum quorum;
    for (const WitnessPeer& peer : peers)
        quorum.keys.push_back(peer.key);
    std::vector<Cosigner> cosigners;
    std::vector<std::string> missing;
    CountCosigners(*parsed, quorum, UINT64_MAX, cosigners, missing);
    std::vector<std::string> names;
    for (const Cosigner& cosigner : cosigners)
        names.push_back(cosigner.name);
    return names;
}

// Asks every witness that has not yet cosigned the log's checkpoint (`previous`: the size before
// this run) and adds what they gave to the cosignatures it carries, which all stay; false after a
// failure line naming each answer when fewer than `threshold` distinct witnesses have cosigned it.
bool GatherCosignatures(const fs::path& directory, LogState& log, const RangeHasher& hash, uint64_t previous,
                        const WitnessOptions& witnesses, std::string& error)
{
    // Taken from the checkpoint as it was read or just signed. After a run that fell short, the
    // witnesses whose lines were kept are found here and are not asked again.
    const std::vector<std::string> before = CosignedBy(log.note, witnesses.peers);
    std::vector<std::pair<NoteVerifierKey, std::string>> answered;
    std::string answers;
    for (const WitnessPeer& peer : witnesses.peers) {
        if (std::find(before.begin(), before.end(), peer.key.name) != before.end()) {
            answers += "; " + peer.key.name + ": cosigned before";
            continue;
        }
        // `hash` covers the tree of log.checkpoint.size, while `previous` is the size this run
        // started from. The two are equal when the release was already in the log, and differ by
        // one when it was just appended.
        const WitnessReply reply = AskWitness(peer, log.note, log.checkpoint.size, hash, previous);
        if (reply.cosignature)
            answered.emplace_back(peer.key, *reply.cosignature);
        answers += "; " + peer.key.name + ": " + (reply.cosignature ? std::string("cosigned") : reply.said);
    }
    log.note = WithCosignatures(log.note, answered);
    // Written before the threshold is looked at, so that cosignatures gained in a run that still
    // falls short are there for the next one. With no new answer the file is left alone.
    if (!answered.empty() &&
        !WriteAtomically(directory / "checkpoint", std::vector<uint8_t>(log.note.begin(), log.note.end()), error)) {
        return false;
    }
    // Counted afresh from the merged note, not by adding up replies, so a returned line counts
    // just when its cosignature verifies. With a threshold of 2, one witness from an earlier run
    // and one from this run are enough.
    const size_t cosigned = CosignedBy(log.note, witnesses.peers).size();
    // A threshold of 0 is raised to 1: once witnesses are named, at least one must have cosigned.
    const size_t needed = std::max<size_t>(witnesses.threshold, 1);
    if (cosigned < needed) {
        error = std::to_string(cosigned) + " of the " + std::to_string(witnesses.peers.size()) +
                " witnesses cosigned the log's checkpoint; " + std::to_string(needed) + " are needed" + answers +
                ". The release is in the log and recorded; run the command again to ask them again (every "
                "cosignature given is kept). The list was not changed";
        return false;
    }
    std::fprintf(stderr, "patchlist: the checkpoint of %llu is cosigned by %zu witness(es)%s\n",
                 static_cast<unsigned long long>(log.checkpoint.size), cosigned, answers.c_str());
    return true;
}


// A judgement of `bytes` for each build, or under its own key set without builds.
bool Judge(const std::vector<uint8_t>& bytes, const std::vector<BuildInfo>& builds, ListStage stage, std::string& error)
{
    // One time for every check below, so that a list cannot pass for one build and expire before
    // the next is judged.
    const int64_t now = NowUtc();
    for (const BuildInfo& build : builds) {
        const GenerationVerdict verdict = JudgeAsBuilt(build, bytes, now, stage);
        if (!verdict.accepted) {
            error = build.name + ": its launcher would refuse it: " + verdict.text;
            return false;
        }
    }
    // Without builds there are no built-in keys to judge by, so the list's own key set supplies
    // them. A list without a key set goes straight on to the expiry check.
    if (builds.empty() && !CarriedKeySet(bytes).empty()) {
        const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
        LauncherTrust trust;
        // rootsChecked stays false, so JudgeAsLauncher takes this branch: it reads the keys from
        // the key set and leaves its root signatures unjudged.
        trust.keySetUnchecked = true;
        trust.keys.logProofFollows = ProofFollows(stage);
        // With freshnessFollows set, JudgeAsLauncher lets a list pass whose `expires` is already
        // past. An expired key set or a past `releaseExpires` is still refused.
        trust.keys.freshnessFollows = FreshnessFollows(stage);
        const ListJudgement judged = JudgeAsLauncher(bytes, trust, read.trailer.present ? read.trailer.trailer.channel : "",
                                                     now);
        if (judged.code != 0) {
            error = "a launcher under the list's key set would refuse it: " + judged.message;
            return false;
        }
    }
    // The expiry check runs after the judgements, with or without builds. Its refusal is passed on
    // to the caller; its notes are not.
    std::vector<std::string> notes;
    if (!CheckExpiries(bytes, false, now, notes, error))
        return false;
    return true;
}

// Beside the lists, the index the tools gave each leaf, by its hash: a line "<hex> <index>" in the
// file "leaf-hash/<its first two hex digits>" (a few hundred lines at 100,000 releases).
constexpr uintmax_t LEAF_SHARD_LIMIT = 64 * 1024 * 1024;

fs::path LeafShard(const fs::path& directory, const std::string& hex)
{
    // A leaf hash beginning "a3" is kept in "leaf-hash/a3". Two hex digits make at most 256 files,
    // so finding or adding a leaf touches one small file instead of the whole record.
    return LoggedListsOf(directory) / "leaf-hash" / hex.substr(0, 2);
}

// The indexes `shard` gives the leaf `hex` (more than one after a run stopped before its checkpoint).
std::vector<uint64_t> IndexesIn(const std::vector<uint8_t>& shard, const std::string& hex)
{
    std::vector<uint64_t> indexes;
    const std::string text(shard.begin(), shard.end());
    for (size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the end of the text; `at` then moves past the size
        // and the loop stops.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        uint64_t index = 0;
        // The whole hash must be followed by one space and then by digits up to the line's end.
        // Lines of other leaves sharing the shard, and lines that do not fit this form, are passed
        // over.
        if (line.size() > hex.size() + 1 && line.substr(0, hex.size()) == hex && line[hex.size()] == ' ') {
            const std::string_view digits = line.substr(hex.size() + 1);
            const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size())
                indexes.push_back(index);
        }
        at = end + 1;
    }
    return indexes;
}

// Adds lines by rewriting the whole shard. FindLeaf takes the presence of the "leaf-hash" folder
// as proof that the record is complete, so it must have run first: creating the folder here in an
// older log would hide the leaves logged before.
bool AddToShard(const fs::path& shard, const std::string& lines, std::string& error)
{
    std::vector<uint8_t> bytes;
    std::error_code ec;
    // symlink_status does not follow links, so a link to nothing counts as present and fails the
    // read instead of being taken for an empty shard.
    if (fs::exists(fs::symlink_status(shard, ec)) && !ReadWholeFile(shard, LEAF_SHARD_LIMIT, bytes, error))
        return false;
    fs::create_directories(shard.parent_path(), ec);
    if (ec) {
        error = ShowPath(shard.parent_path()) + ": " + ec.message();
        return false;
    }
    bytes.insert(bytes.end(), lines.begin(), lines.end());
    return WriteAtomically(shard, bytes, error);
}

// The index of `leaf` in the log of the checkpoint's size, when it holds it: its record, checked
// against the leaf's tile (a record the log does not bear out is of a run stopped before its
// checkpoint). A log that the tools logged to before they kept the record gets it first, once, from
// all its leaves, made aside and renamed into place, so a record that is there is whole.
bool FindLeaf(const fs::path& directory, const LogSource& source, LogState& log, TileHashReader& tiles,
              const TreeHash& leaf, std::optional<uint64_t>& found, std::string& error)
{
    found.reset();
    const fs::path record = LoggedListsOf(directory) / "leaf-hash";
    std::error_code ec;
    if (!fs::is_directory(record, ec)) {
        // All leaves are read just for this first build. An empty log yields no shards, and an
        // empty folder is put in place for it.
        if (!ReadLeaves(source, {}, log, error))
            return false;
        std::map<std::string, std::string> shards;
        for (uint64_t i = 0; i < log.leaves.size(); ++i) {
            const std::string hex = HexText(log.leaves[i]);
            shards[hex.substr(0, 2)] += hex + " " + std::to_string(i) + "\n";
        }
        fs::path building = record;
        building += ".new";
        // Clears what a run stopped during the build left behind, so that no shard of an older
        // attempt is renamed into place with the new ones.
        fs::remove_all(building, ec);
        fs::create_directories(building, ec);
        for (const auto& [name, lines] : shards)
            if (!WriteAtomically(building / name, std::vector<uint8_t>(lines.begin(), lines.end()), error))
                return false;
        if (!fw::RenameFile(building, record, false, error)) {
            error = ShowPath(record) + ": " + error;
            return false;
        }
        // The leaves have served their purpose; the lookup below works from one shard and the
        // tiles.
        log.leaves.clear();
    }
    const std::string hex = HexText(leaf);
    std::vector<uint8_t> shard;
    // A shard that does not exist means that no leaf with these two first digits was recorded. The
    // loop then has nothing to try and the leaf counts as not found.
    if (fs::exists(fs::symlink_status(LeafShard(directory, hex), ec)) &&
        !ReadWholeFile(LeafShard(directory, hex), LEAF_SHARD_LIMIT, shard, error))
        return false;
    for (const uint64_t index : IndexesIn(shard, hex)) {
        // An index at or past the signed size is not in the tree yet. With 5 leaves the valid
        // indexes are 0 to 4, so a record of 5 comes from a run that stopped before its
        // checkpoint.
        if (index >= log.checkpoint.size)
            continue;
        // The hash of a range of one leaf is the leaf hash itself. It must be compared, because
        // another release may since have taken the index that a stopped run recorded.
        const auto there = tiles.RangeHash(index, index + 1);
        if (!there) {
            error = source.Where() + ": " + tiles.Error();
            return false;
        }
        if (*there == leaf) {
            found = index;
            return true;
        }
    }
    // True with `found` empty means the log does not hold the leaf; false is kept for a record or
    // tile that cannot be read or built.
    return true;
}

} // namespace

fs::path LoggedListsOf(const fs::path& directory)
{
    std::error_code ec;
    fs::path whole = fs::absolute(directory, ec).lexically_normal();
    // A trailing separator leaves an empty file name after normalising, so it is dropped first:
    // "/srv/log/" and "/srv/log" both give "/srv/log.lists", beside the log folder and not inside
    // it.
    if (!whole.has_filename())
        whole = whole.parent_path();
    fs::path lists = whole;
    lists += ".lists";
    return lists;
}

std::string RecordLine(uint64_t index, const ReleaseRecord& record)
{
    std::string line = "leaf " + std::to_string(index) + ": channel \"" + record.channel + "\", release " +
                       std::to_string(record.release) + " (release keys vouch until " +
                       UtcText(record.releaseExpires, true) + "), signed bytes SHA-256 " + HexText(record.signedDigest);
    if (record.patchers.empty())
        line += ", no patcher";
    for (const ReleasedPatcher& patcher : record.patchers)
        line += ", " + patcher.name + " " + std::to_string(patcher.size) + " bytes SHA-256 " + HexText(patcher.sha256);
    return line;
}

// Appends the release unless the log holds it, gathers cosignatures, then puts the proof into
// `bytes`. `bytes` changes in the last step alone, so after any failure the caller still has the
// list it passed in. A failure after the append leaves the release logged; a second run finds its
// leaf and carries on from there.
bool LogRelease(const LogWriting& writing, std::vector<uint8_t>& bytes, std::string& error)
{
    const fs::path& directory = writing.directory;
    const LogSource source(ShowPath(directory));
    LogState log;
    if (!ReadCheckpoint(source, writing.signer.verifier, log, error)) {
        error += "; nothing was logged";
        return false;
    }
    // Only the right edge of the tree is read: it must make the root of the signed checkpoint.
    const uint64_t previous = log.checkpoint.size;
    TileHashReader tiles = TilesOf(source, previous);
    // An unreadable tile gives no hash, which also differs from the root, so both failures end
    // here and tiles.Error() tells them apart. An empty log has no range to hash and is let
    // through.
    if (previous > 0 && tiles.RangeHash(0, previous) != log.checkpoint.root) {
        error = ShowPath(directory) + ": " +
                (tiles.Error().empty() ? "the log's tiles do not make the root of its checkpoint" : tiles.Error()) +
                "; nothing was logged";
        return false;
    }
    ReleaseRecord record;
    SignedRegions regions;
    if (!ReleaseOfList(bytes, record, regions, error)) {
        error += "; nothing was logged";
        return false;
    }
    const std::optional<TreeHash> leaf = ReleaseLeafHash(record);
    if (!leaf) {
        error = "the release's record cannot be hashed; nothing was logged";
        return false;
    }
    std::optional<uint64_t> found;
    if (!FindLeaf(directory, source, log, tiles, *leaf, found, error)) {
        error += "; nothing was logged";
        return false;
    }
    // Leaves are numbered from 0, so the size before the append is the new leaf's index: in a log
    // of 5 the next release becomes leaf 5.
    const uint64_t index = found.value_or(previous);
    // Recorded before it is logged: a release in the log is always one the tools know they made.
    const fs::path recorded = LoggedListsOf(directory) / ("leaf-" + std::to_string(index) + ".bin");
    std::error_code ec;
    fs::create_directories(recorded.parent_path(), ec);
    // The list is saved without the new proof. For a release already logged, the saved copy is
    // replaced by the present bytes and no second shard line is added. If the run stops after this
    // step, the next one to use the index overwrites the copy, and FindLeaf discards the shard
    // line.
    if (ec || !WriteAtomically(recorded, bytes, error) ||
        (!found && !AddToShard(LeafShard(directory, HexText(*leaf)), HexText(*leaf) + " " + std::to_string(index) + "\n",
                               error))) {
        error = (ec ? ShowPath(recorded.parent_path()) + ": " + ec.message() : error) + "; nothing was logged";
        return false;
    }
    if (!found) {
        std::vector<std::string> tail;
        if (!ReadTailEntries(source, previous, tail, error)) {
            error += "; nothing was logged";
            return false;
        }
        const std::string origin = log.checkpoint.origin;
        // The root is known once the leaf has been added, so AppendToLog is handed this function
        // to sign the new checkpoint, whose size is one more than before.
        const NoteSigner sign = [&](const TreeHash& root) {
            return SignNote(CheckpointText({origin, previous + 1, root}), writing.signer);
        };
        TreeHash root{};
        if (!AppendToLog(directory, previous, *leaf, ReleaseLeafText(record), tail, sign, log.note, root, error)) {
            error += "; the log stays at its last checkpoint";
            return false;
        }
        // Brought in step with the new log.note: the tile reader, the witnesses and the proof
        // below all take the tree's size from here.
        log.checkpoint = {origin, previous + 1, root};
        std::fprintf(stderr, "patchlist: %s\n", RecordLine(index, record).c_str());
        std::fprintf(stderr, "patchlist: the log \"%s\" now holds %llu release(s)\n", origin.c_str(),
                     static_cast<unsigned long long>(log.checkpoint.size));
    } else {
        std::fprintf(stderr, "patchlist: release %llu is already leaf %llu of the log \"%s\"; nothing was appended\n",
                     static_cast<unsigned long long>(record.release), static_cast<unsigned long long>(index),
                     log.checkpoint.origin.c_str());
    }
    // Also after a run that stopped between its checkpoint and this.
    RetirePartialTiles(directory, log.checkpoint.size);
    // `tiles` was made for the size before the append; the proof and the witnesses need hashes of
    // the tree as it is now. `hash` refers to this reader and must not outlive it.
    TileHashReader now = TilesOf(source, log.checkpoint.size);
    const RangeHasher hash = [&](uint64_t begin, uint64_t end) { return now.RangeHash(begin, end); };
    // Cosignatures come before the proof, because the proof is built from log.note and carries the
    // lines the note holds at that moment.
    if (!writing.witnesses.peers.empty() &&
        !GatherCosignatures(directory, log, hash, previous, writing.witnesses, error))
        return false;
    std::vector<uint8_t> proof;
    if (!ProofPart(log.note, log.checkpoint.size, hash, index, record, writing.signer.verifier, proof, error)) {
        error = "the proof does not hold: " + error + "; the list was not changed";
        return false;
    }
    // `regions` was measured on `bytes` as passed in, so nothing may alter `bytes` between
    // ReleaseOfList and this line.
    bytes = WithLogProof(bytes, regions, proof);
    std::fprintf(stderr, "patchlist: the list carries the proof of leaf %llu in the tree of %llu\n",
                 static_cast<unsigned long long>(index), static_cast<unsigned long long>(log.checkpoint.size));
    return true;
}

bool CheckBeforeLogging(const std::vector<uint8_t>& bytes, const std::vector<BuildInfo>& builds, bool refreshed,
                        std::string& error)
{
    // The stage tells Judge, through ProofFollows and FreshnessFollows, what the list may still
    // lack. CheckLogged passes the stages that apply once the proof is in the list.
    return Judge(bytes, builds, refreshed ? ListStage::BeforeLog : ListStage::Offline, error);
}

bool CheckLogged(const std::vector<uint8_t>& bytes, const std::vector<BuildInfo>& builds, bool refreshed,
                 std::string& error)
{
    return Judge(bytes, builds, refreshed ? ListStage::Whole : ListStage::Unrefreshed, error);
}

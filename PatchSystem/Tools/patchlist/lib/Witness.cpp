// The witness's add-checkpoint, served over the framework's HTTP server, and the log's request to it.
#include "Witness.h"

#include "Fetch.h"
#include "ListUpdate.h"
#include "Output.h"
#include "Trailer.h"

#include "../../../Framework/HttpServer.h"
#include "../../../Framework/System.h"
#include "../../../PatchManifest/Base64.h"
#include "../../../PatchManifest/digest/HexText.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Heads a state file of four lines: this tag, the log's origin, the size and the root in base64.
// ReadCosigned still takes it, but WriteCosigned writes only the five-line form, so such a file
// changes form at the log's next cosignature.
constexpr char STATE_FIRST_LINE[] = "launch-witness/v1";

// Adds the newline itself, so `body` comes without one. The cosignature and the 409 size answers
// are built by hand instead, since they carry their own newline or content type.
fw::HttpAnswer Answer(int status, const std::string& body)
{
    return {status, "text/plain; charset=utf-8", body + "\n"};
}

bool ParseSize(std::string_view text, uint64_t& value)
{
    // One spelling for each number: "0" and "40" pass, "" and "040" do not. The end pointer check
    // below refuses "40x", and a number above 64 bits fails in from_chars.
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return false;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

constexpr char STATE_WITH_LINE[] = "launch-witness/v2";

// What the witness keeps of one log: the size and root of the latest checkpoint it cosigned, and
// the cosignature line it answered (none in a state kept before lines were kept).
struct Cosigned {
    uint64_t size = 0;
    TreeHash root{};
    // Kept with its newline, exactly as it was answered, so it can be sent again byte for byte.
    std::string line;
};

fs::path StateFile(const fs::path& state, const std::string& origin)
{
    // The origin is hashed because it is free text that may hold characters a file name cannot.
    // The name does not show which log it belongs to, so the origin is also written inside the
    // file and compared on reading.
    const auto digest = fw::Sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(origin.data()), origin.size()));
    return state / ("log-" + HexText(digest.value_or(fw::Sha256Digest{})));
}

// Nothing cosigned yet when there is no file; false when the file cannot be read as the state.
bool ReadCosigned(const fs::path& file, const std::string& origin, std::optional<Cosigned>& cosigned)
{
    std::error_code ec;
    cosigned.reset();
    // symlink_status looks at the link itself, so a link whose target is gone goes on to be read
    // instead of passing for a log with nothing cosigned.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return true;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(file, 4096, bytes, error))
        return false;
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        // The last line needs its newline too, so a text that stops in the middle of a line is
        // refused as a whole.
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    Cosigned read;
    const bool withLine = lines.size() == 5 && lines[0] == STATE_WITH_LINE;
    const auto root = lines.size() >= 4 ? FromBase64(lines[3]) : std::nullopt;
    // The line count is tested first, which keeps lines[1] and lines[2] in range for a short or
    // empty file. The tag must fit the count: four lines under the first tag, five under the
    // second.
    if (!(withLine || (lines.size() == 4 && lines[0] == STATE_FIRST_LINE)) || lines[1] != origin ||
        !ParseSize(lines[2], read.size) || !root || root->size() != 32)
        return false;
    std::copy(root->begin(), root->end(), read.root.begin());
    // The split above dropped the newline; it is put back so that the line equals the one
    // answered.
    if (withLine)
        read.line = lines[4] + "\n";
    cosigned = read;
    return true;
}

bool WriteCosigned(const fs::path& file, const std::string& origin, const Cosigned& cosigned, std::string& error)
{
    // cosigned.line closes the file and must be one line ending in a newline: ReadCosigned wants
    // exactly five lines, each terminated.
    const std::string text = std::string(STATE_WITH_LINE) + "\n" + origin + "\n" + std::to_string(cosigned.size) +
                             "\n" + Base64(cosigned.root) + "\n" + cosigned.line;
    return WriteAtomically(file, std::vector<uint8_t>(text.begin(), text.end()), error);
}

} // namespace

// The checks run from the request outwards: its form (400), a known log (404), the log's signature
// (403), then the kept state (409) and the consistency proof (422). Reading the state, signing and
// writing must stay one step for the caller, or two requests could both pass against the same kept
// size.
fw::HttpAnswer AddCheckpoint(const std::string& body, const std::vector<NoteVerifierKey>& logs, const fs::path& state,
                            const LogSigner& witness, int64_t now)
{
    // "old N", then the consistency proof's hashes, a blank line, and the checkpoint note.
    const size_t blank = body.find("\n\n");
    if (blank == std::string::npos)
        return Answer(400, "no blank line before the checkpoint");
    std::vector<std::string> head;
    // In "old 5\nAAA\n\nnote" the blank is found at 9. The first pass takes "old 5" up to 5, the
    // second takes "AAA" up to 9, which is the blank, and stops there.
    for (size_t at = 0; at <= blank;) {
        const size_t end = body.find('\n', at);
        head.push_back(body.substr(at, end - at));
        at = end + 1;
        if (end == blank)
            break;
    }
    uint64_t old = 0;
    if (head.empty() || !head[0].starts_with("old ") || !ParseSize(std::string_view(head[0]).substr(4), old))
        return Answer(400, "the first line is not \"old <size>\"");
    // head is not empty here, so the subtraction cannot wrap. The limit is applied before any hash
    // is decoded.
    if (head.size() - 1 > PROOF_HASHES_MAX)
        return Answer(400, "more than 63 consistency proof lines");
    std::vector<TreeHash> proof;
    for (size_t i = 1; i < head.size(); ++i) {
        const auto hash = FromBase64(head[i]);
        if (!hash || hash->size() != 32)
            return Answer(400, "a consistency proof line is not a base64 hash");
        TreeHash h;
        std::copy(hash->begin(), hash->end(), h.begin());
        proof.push_back(h);
    }
    const std::string noteText = body.substr(blank + 2);
    std::string error;
    const std::optional<Note> note = ParseNote(noteText, error);
    const std::optional<Checkpoint> checkpoint = note ? ParseCheckpoint(note->text, error) : std::nullopt;
    if (!checkpoint)
        return Answer(400, "not a checkpoint: " + error);
    const NoteVerifierKey* log = nullptr;
    // The origin is only a claim at this point; it picks the key that VerifyNote then holds the
    // note to. If two keys share a name, the later one is used.
    for (const NoteVerifierKey& key : logs)
        if (key.name == checkpoint->origin)
            log = &key;
    if (!log)
        return Answer(404, "unknown log \"" + checkpoint->origin + "\"");
    if (!VerifyNote(*note, *log, error))
        return Answer(403, "the checkpoint is not signed by the log's key");
    if (old > checkpoint->size)
        return Answer(400, "the old size is above the checkpoint's");

    const fs::path file = StateFile(state, checkpoint->origin);
    std::optional<Cosigned> cosigned;
    if (!ReadCosigned(file, checkpoint->origin, cosigned))
        return Answer(500, "the witness's state cannot be read");
    // A log without a state counts as size 0, so its first request has to say "old 0".
    const uint64_t latest = cosigned ? cosigned->size : 0;
    // The body is the bare size because AskWitness parses it to ask again. With 40 kept, a request
    // of "old 30" gets "40" and can come back with a proof from there.
    if (old != latest)
        return {409, "text/x.tlog.size", std::to_string(latest) + "\n"};
    if (old == checkpoint->size) {
        // With a checkpoint kept, the same size must have the same root, and proof lines are not
        // looked at. With none kept both sizes are 0, so only the empty tree's root without a
        // proof will do.
        if (cosigned ? cosigned->root != checkpoint->root : !proof.empty() || RootOf({}) != checkpoint->root)
            return {409, "text/x.tlog.size", std::to_string(latest) + "\n"}; // another tree of a size cosigned
        // The checkpoint it cosigned, sent again: the line it answered then, nothing written or signed.
        std::string ignored;
        // The kept line is joined to the request's note text and verified with the present key. If
        // that fails, as after a change of the witness's key, the request goes on to be signed
        // afresh below.
        const auto again = cosigned ? ParseNote(note->text + "\n" + cosigned->line, ignored) : std::nullopt;
        if (again && VerifyCosignature(*again, witness.verifier))
            return {200, "text/plain; charset=utf-8", cosigned->line};
    } else if (old == 0) {
        // Any tree extends the empty one, so there is nothing to prove here. The branch after this
        // one runs only with old equal to a kept size above 0, which is why it may read cosigned
        // without a test.
        if (!proof.empty())
            return Answer(422, "a consistency proof from the empty tree");
    } else if (!VerifyConsistency(old, checkpoint->size, proof, cosigned->root, checkpoint->root)) {
        return Answer(422, "the consistency proof does not verify");
    }
    const auto line = CosignatureLine(note->text, static_cast<uint64_t>(now), witness);
    if (!line)
        return Answer(500, "the witness could not sign");
    // Kept before it is said: a witness that dies after this line has cosigned nothing it forgot.
    if (!WriteCosigned(file, checkpoint->origin, {checkpoint->size, checkpoint->root, *line}, error))
        return Answer(500, "the witness's state cannot be written");
    // The state is already written here. A log that never gets this answer asks again, learns the
    // size through a 409, and receives the kept line.
    TestPause("the answer");
    return {200, "text/plain; charset=utf-8", *line};
}

bool ServeWitness(const std::string& host, uint16_t port, const fw::HttpServerLimits& limits,
                  const std::vector<NoteVerifierKey>& logs,
                  const fs::path& state, const LogSigner& witness)
{
    // Requests are served side by side; checking a checkpoint against what the witness keeps and
    // keeping the new one are one step.
    std::mutex keeping;
    // Captures by reference, so everything it uses must outlive the server. It does, because the
    // function does not return once the server has started.
    const auto handle = [&](const fw::HttpRequest& request) {
        if (request.method != "POST" || !request.path.ends_with("/add-checkpoint"))
            return Answer(405, "only POST <prefix>/add-checkpoint is served here");
        const int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::lock_guard<std::mutex> lock(keeping);
        return AddCheckpoint(request.body, logs, state, witness, now);
    };
    fw::CHttpServer server;
    std::string error;
    if (!server.Start(host, port, limits, handle, error)) {
        Fail("the witness cannot serve: " + error);
        return false;
    }
    fw::WriteStandardError("patchlist: witness " + witness.verifier.name + " listening on " + host + ":" +
                           std::to_string(port) + "\n");
    // Keeps this frame, with the mutex, the handler and the server in it, alive while requests are
    // answered. The function therefore returns only when the start failed.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

WitnessReply AskWitness(const WitnessPeer& peer, const std::string& note, uint64_t size, const RangeHasher& hash,
                        uint64_t known)
{
    WitnessReply reply;
    const std::string url = (peer.url.ends_with("/") ? peer.url : peer.url + "/") + "add-checkpoint";
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string body = "old " + std::to_string(known) + "\n";
        // No proof goes out from size 0, where AddCheckpoint refuses one, nor when known equals
        // size, which asks for the kept line again. If the proof cannot be made, the request is
        // sent without it and the witness's refusal is reported.
        if (known > 0 && known < size)
            for (const TreeHash& node : ConsistencyProofOf(known, size, hash).value_or(std::vector<TreeHash>{}))
                body += Base64(node) + "\n";
        body += "\n" + note;
        std::vector<uint8_t> answer;
        uint32_t status = 0;
        std::string error;
        const bool ok = PostUrl(url, body, 64 * 1024, answer, status, error);
        const std::string text(answer.begin(), answer.end());
        if (ok) {
            // Only a line of this witness's key that verifies over this checkpoint counts.
            const std::string checkpointText = note.substr(0, note.rfind("\n\n") + 1);
            // Each answered line is tried alone as the single signature under the checkpoint text,
            // so lines of other keys or of another form are passed over and cannot spoil a good
            // one.
            for (size_t at = 0; at < text.size();) {
                const size_t end = text.find('\n', at);
                const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
                std::string ignored;
                if (const auto one = ParseNote(checkpointText + "\n" + line, ignored);
                    one && VerifyCosignature(*one, peer.key)) {
                    reply.cosignature = line;
                    return reply;
                }
                at = end == std::string::npos ? text.size() : end + 1;
            }
            reply.said = "answered without a valid cosignature by " + peer.key.name;
            return reply;
        }
        if (status == 409) {
            uint64_t theirs = 0;
            const std::string digits = text.substr(0, text.find('\n'));
            // Asking again helps only from a size this tree can prove from: with size 50 and known
            // 30, "40" leads to a second request, while "60" (larger than the tree) or "30" (the
            // same request again) is reported as the failure.
            if (attempt == 0 && ParseSize(digits, theirs) && theirs <= size && theirs != known) {
                known = theirs; // the witness's own latest size: ask once more from there
                continue;
            }
        }
        // A status of 0 means there was no HTTP answer, so the transfer's own error is told. Only
        // the first line of an answer is quoted, which keeps the failure to one line.
        reply.said = status ? "answered " + std::to_string(status) + ": " + text.substr(0, text.find('\n')) : error;
        return reply;
    }
    reply.said = "did not cosign";
    return reply;
}

bool LoadWitnesses(const Arguments& a, WitnessOptions& witnesses, const CommandSpec& command)
{
    const std::string verb = command.name;
    std::string problem;
    // Shared by both sources: `text` says that `key` is the verifier key itself, as in a witness
    // file, and otherwise it is the path of a key file. The reason for a refusal is left in
    // `problem`, which the caller adds to its usage line.
    const auto add = [&](const std::string& url, const std::string& key, bool text) {
        WitnessPeer peer{url, {}};
        std::string error;
        if (!IsUrl(url)) {
            problem = url + ": not an http:// or https:// URL";
            return false;
        }
        if (text) {
            const auto parsed = ParseVerifierKey(key, error, NOTE_COSIGNATURE);
            if (!parsed) {
                problem = key + ": " + error;
                return false;
            }
            peer.key = *parsed;
        } else if (!LoadVerifierKey(fs::u8path(key), peer.key, NOTE_COSIGNATURE)) {
            problem = key + ": not a witness's verifier key";
            return false;
        }
        // The threshold counts witnesses, so one key listed under two URLs would otherwise be able
        // to meet a threshold of 2 alone.
        for (const WitnessPeer& other : witnesses.peers)
            if (SameWitness(other.key, peer.key)) {
                problem = key + " is the key of the witness \"" + other.key.name + "\" again; a witness counts once";
                return false;
            }
        witnesses.peers.push_back(peer);
        return true;
    };
    for (const fs::path& given : a.All("--witness")) {
        const std::string text = ShowPath(given);
        // Split at the last "=", so the URL may contain one: "URL?a=b=W.vkey" gives "URL?a=b" and
        // "W.vkey".
        const size_t equals = text.rfind('=');
        if (equals == std::string::npos || !add(text.substr(0, equals), text.substr(equals + 1), false)) {
            Usage(command, verb + ": --witness URL=W.vkey" + (problem.empty() ? std::string() : ": " + problem));
            return false;
        }
    }
    if (a.Has("--witness-file")) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadWholeFile(a.Get("--witness-file"), 64 * 1024, bytes, error)) {
            Usage(command, verb + ": " + error);
            return false;
        }
        const std::string text(bytes.begin(), bytes.end());
        for (size_t at = 0; at < text.size();) {
            // A last line without a newline ends at the text's size; `at` then passes the size and
            // the loop stops.
            const size_t end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            at = end + 1;
            // Takes off the carriage return of a CRLF file as well, so that its blank lines are
            // seen as empty.
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            // The line no longer ends in a space, so a space found here has something after it and
            // find_first_not_of finds the key's start, even past several spaces.
            const size_t space = line.find(' ');
            if (space == std::string::npos || !add(line.substr(0, space), line.substr(line.find_first_not_of(' ', space)), true)) {
                Usage(command, verb + ": " + ShowPath(a.Get("--witness-file")) + ": \"" + line + "\" is not \"URL VKEY\"" +
                      (problem.empty() ? std::string() : ": " + problem));
                return false;
            }
        }
    }
    std::string threshold = ShowPath(a.Get("--witness-threshold"));
    if (!threshold.empty() && witnesses.peers.empty()) {
        Usage(command, verb + ": --witness-threshold needs witnesses");
        return false;
    }
    // An empty value gives 1. ParseThreshold prints its own line on failure, so no usage error is
    // added here.
    if (!ParseThreshold(threshold, witnesses.threshold, "--witness-threshold"))
        return false;
    // Three cosignatures can never come from two witnesses, so this is refused before anything is
    // asked. Without any witness the default of 1 is left alone, since witnesses are optional.
    if (!witnesses.peers.empty() && witnesses.threshold > witnesses.peers.size()) {
        Usage(command, verb + ": --witness-threshold " + threshold + " is above the " + std::to_string(witnesses.peers.size()) +
              " witness(es) given");
        return false;
    }
    return true;
}

// The release log's pure parts: RFC 6962 hashing and proofs, and signed notes, verifier keys and
// checkpoints, read as the public formats define them.
#include "PatchManifest/Base64.h"
#include "HexBytes.h"
#include "PatchManifest/transparency/LogCheck.h"
#include "PatchManifest/transparency/Merkle.h"
#include "PatchManifest/transparency/Note.h"
#include "PatchManifest/transparency/ReleaseLeaf.h"
#include "PatchManifest/transparency/Tiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::vector<TreeHash> Leaves(size_t count)
{
    std::vector<TreeHash> leaves;
    for (size_t i = 0; i < count; ++i) {
        const std::string data = "release " + std::to_string(i);
        leaves.push_back(*LeafHash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
    }
    return leaves;
}

// The tiles a log of `leaves` serves at each size in `sizes`: the partial tiles of each size, and
// every full tile.
std::map<std::string, std::vector<uint8_t>> TilesOf(const std::vector<TreeHash>& leaves, std::vector<uint64_t> sizes)
{
    std::map<std::string, std::vector<uint8_t>> tiles;
    for (const uint64_t size : sizes) {
        std::vector<TreeHash> level(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(size));
        for (int l = 0; !level.empty(); ++l) {
            for (size_t t = 0; t * TILE_WIDTH < level.size(); ++t) {
                const size_t width = std::min(TILE_WIDTH, level.size() - t * TILE_WIDTH);
                std::vector<uint8_t> bytes;
                for (size_t i = t * TILE_WIDTH; i < t * TILE_WIDTH + width; ++i)
                    bytes.insert(bytes.end(), level[i].begin(), level[i].end());
                tiles[TilePath(l, t, width)] = bytes;
            }
            std::vector<TreeHash> up;
            for (size_t i = 0; i + TILE_WIDTH <= level.size(); i += TILE_WIDTH)
                up.push_back(*RootOf(std::span(level).subspan(i, TILE_WIDTH)));
            level = std::move(up);
        }
    }
    return tiles;
}

TileHashReader ReaderOf(uint64_t size, const std::map<std::string, std::vector<uint8_t>>& tiles,
                        std::vector<std::string>* asked = nullptr)
{
    return TileHashReader(size, [&tiles, asked](const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
        if (asked)
            asked->push_back(path);
        const auto tile = tiles.find(path);
        if (tile == tiles.end())
            return TileFetch::Missing;
        bytes.assign(tile->second.begin(), tile->second.begin() + static_cast<std::ptrdiff_t>(std::min(limit, tile->second.size())));
        return TileFetch::Got;
    });
}

TEST(Tiles, ConsistencyProofsReadFromTilesAreTheProofsOfTheLeaves)
{
    const std::vector<TreeHash> leaves = Leaves(70000);
    // Within one tile, across level-0 tiles, and past a full level-1 tile (65,536 leaves).
    for (const auto& [older, newer] : std::vector<std::pair<uint64_t, uint64_t>>{
             {1, 2}, {5, 6}, {3, 200}, {255, 256}, {256, 257}, {1000, 1001}, {1, 1000}, {300, 65536}, {65536, 70000},
             {65535, 65537}, {12345, 69999}}) {
        const auto tiles = TilesOf(leaves, {newer});
        TileHashReader reader = ReaderOf(newer, tiles);
        std::string error;
        const auto proof = ConsistencyProofFromTiles(reader, older, newer, error);
        ASSERT_TRUE(proof) << older << " to " << newer << ": " << error;
        EXPECT_EQ(*proof, *ConsistencyProof(leaves, older, newer)) << older << " to " << newer;
    }
}

TEST(Tiles, ARetiredPartialTileIsReadFromItsFullTileAndABadTileIsRefused)
{
    const std::vector<TreeHash> leaves = Leaves(600);
    // The log grew to 600 and retired the partial tiles of 300: the full tile 1 stands in for them.
    auto tiles = TilesOf(leaves, {600});
    std::vector<std::string> asked;
    TileHashReader reader = ReaderOf(300, tiles, &asked);
    std::string error;
    const auto proof = ConsistencyProofFromTiles(reader, 100, 300, error);
    ASSERT_TRUE(proof) << error;
    EXPECT_EQ(*proof, *ConsistencyProof(leaves, 100, 300));
    EXPECT_NE(std::find(asked.begin(), asked.end(), "tile/0/001.p/44"), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "tile/0/001"), asked.end());

    // A tile of the wrong size, and a tile that is not served at all.
    for (const bool missing : {false, true}) {
        auto bad = TilesOf(leaves, {300});
        if (missing)
            bad.erase("tile/0/001.p/44");
        else
            bad["tile/0/001.p/44"].pop_back();
        TileHashReader badReader = ReaderOf(300, bad);
        EXPECT_FALSE(ConsistencyProofFromTiles(badReader, 100, 300, error));
        EXPECT_NE(error.find(missing ? "tile/0/001.p/44, nor its full tile tile/0/001, is not served" : "tile/0/001.p/44 holds 1407 bytes, not 1408"),
                  std::string::npos)
            << error;
    }
    // A signed checkpoint of a tree beyond 2^63 leaves is read like any other: its tiles are asked
    // for, and their absence ends it.
    TileHashReader huge = ReaderOf(UINT64_MAX, tiles);
    EXPECT_FALSE(ConsistencyProofFromTiles(huge, UINT64_MAX - 5, UINT64_MAX, error));
}

TEST(Merkle, KnownRootsOfTheReferenceTree)
{
    // The reference leaves of RFC 6962's own implementation's tests.
    const char* data[] = {"", "00", "10", "2021", "3031", "40414243", "5051525354555657", "606162636465666768696a6b6c6d6e6f"};
    std::vector<TreeHash> leaves;
    for (const char* d : data)
        leaves.push_back(*LeafHash(Hex(d)));
    EXPECT_EQ(HexText(*RootOf({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(HexText(*RootOf(std::span(leaves).first(1))), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
    EXPECT_EQ(HexText(*RootOf(leaves)), "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328");
}

TEST(Merkle, EveryInclusionProofVerifiesAndNoAlteredOneDoes)
{
    const std::vector<TreeHash> leaves = Leaves(37);
    for (uint64_t size = 1; size <= leaves.size(); ++size) {
        const TreeHash root = *RootOf(std::span(leaves).first(size));
        for (uint64_t index = 0; index < size; ++index) {
            const std::vector<TreeHash> proof = *InclusionProof(leaves, index, size);
            ASSERT_TRUE(VerifyInclusion(leaves[index], index, size, proof, root)) << index << " of " << size;
            EXPECT_FALSE(VerifyInclusion(leaves[index], index + 1, size, proof, root)) << index << " of " << size;
            if (index > 0) {
                EXPECT_FALSE(VerifyInclusion(leaves[index], index - 1, size, proof, root)) << index << " of " << size;
            }
            EXPECT_FALSE(VerifyInclusion(leaves[index], index, index, proof, root)) << "a size not above the index";
            TreeHash otherRoot = root;
            otherRoot[0] ^= 1;
            EXPECT_FALSE(VerifyInclusion(leaves[index], index, size, proof, otherRoot));
            for (size_t k = 0; k < proof.size(); ++k) {
                std::vector<TreeHash> altered = proof;
                altered[k][31] ^= 1;
                EXPECT_FALSE(VerifyInclusion(leaves[index], index, size, altered, root)) << index << " of " << size;
            }
            std::vector<TreeHash> longer = proof;
            longer.push_back(root);
            EXPECT_FALSE(VerifyInclusion(leaves[index], index, size, longer, root));
            if (!proof.empty()) {
                EXPECT_FALSE(VerifyInclusion(leaves[index], index, size, std::span(proof).first(proof.size() - 1), root));
            }
        }
    }
    EXPECT_FALSE(InclusionProof(leaves, 5, 5));
}

TEST(Merkle, EveryConsistencyProofVerifiesAndARewrittenTreeDoesNot)
{
    const std::vector<TreeHash> leaves = Leaves(29);
    std::vector<TreeHash> rewritten = leaves;
    rewritten[3][0] ^= 1; // one release changed after the fact
    for (uint64_t newer = 1; newer <= leaves.size(); ++newer) {
        const TreeHash newerRoot = *RootOf(std::span(leaves).first(newer));
        for (uint64_t older = 1; older <= newer; ++older) {
            const TreeHash olderRoot = *RootOf(std::span(leaves).first(older));
            const std::vector<TreeHash> proof = *ConsistencyProof(leaves, older, newer);
            ASSERT_TRUE(VerifyConsistency(older, newer, proof, olderRoot, newerRoot)) << older << " to " << newer;
            if (older > 3) {
                const TreeHash forked = *RootOf(std::span(rewritten).first(newer));
                EXPECT_FALSE(VerifyConsistency(older, newer, *ConsistencyProof(rewritten, older, newer), olderRoot, forked))
                    << older << " to " << newer;
            }
            if (older < newer) {
                EXPECT_FALSE(VerifyConsistency(newer, older, proof, newerRoot, olderRoot)) << "a tree that shrank";
                for (size_t k = 0; k < proof.size(); ++k) {
                    std::vector<TreeHash> altered = proof;
                    altered[k][0] ^= 1;
                    EXPECT_FALSE(VerifyConsistency(older, newer, altered, olderRoot, newerRoot)) << older << " to " << newer;
                }
            }
        }
    }
}

// The example of the reference implementation's documentation.
constexpr char NEUMANN_KEY[] = "PeterNeumann+c74f20a3+ARpc2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10TW";
constexpr char NEUMANN_TEXT[] = "If you think cryptography is the answer to your problem,\n"
                                "then you don't know what your problem is.\n";
constexpr char NEUMANN_SIGNATURE[] =
    "\xE2\x80\x94 PeterNeumann x08go/ZJkuBS9UG/SffcvIAQxVBtiFupLLr8pAcElZInNIuGUgYN1FFYC2pZSNXgKvqfqdngotpRZb6KE6RyyBwJnAM=\n";

TEST(Note, TheReferenceExampleVerifiesAndNothingAlteredDoes)
{
    std::string error;
    const std::optional<NoteVerifierKey> key = ParseVerifierKey(NEUMANN_KEY, error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(key->id, 0xc74f20a3u);
    EXPECT_EQ(VerifierKeyText(*key), NEUMANN_KEY);
    const std::string signedNote = std::string(NEUMANN_TEXT) + "\n" + NEUMANN_SIGNATURE;
    const std::optional<Note> note = ParseNote(signedNote, error);
    ASSERT_TRUE(note) << error;
    EXPECT_EQ(note->text, NEUMANN_TEXT);
    EXPECT_TRUE(VerifyNote(*note, *key, error)) << error;
    // Another key's line first is ignored; the text changed fails; no line by the key fails.
    const std::string other = "\xE2\x80\x94 someone.example/log AAAAAQE=\n";
    ASSERT_TRUE(ParseNote(std::string(NEUMANN_TEXT) + "\n" + other + NEUMANN_SIGNATURE, error));
    EXPECT_TRUE(VerifyNote(*ParseNote(std::string(NEUMANN_TEXT) + "\n" + other + NEUMANN_SIGNATURE, error), *key, error));
    std::string changed = signedNote;
    changed[3] = 'Y';
    EXPECT_FALSE(VerifyNote(*ParseNote(changed, error), *key, error));
    EXPECT_FALSE(VerifyNote(*ParseNote(std::string(NEUMANN_TEXT) + "\n" + other, error), *key, error));
    EXPECT_EQ(error, "no signature by PeterNeumann");
}

// A key's base64 may hold "+": the text is read at its first two, whatever follows.
TEST(Note, AVerifierKeyHoldingPlusIsReadAtItsFirstTwo)
{
    for (const uint8_t type : {NOTE_ED25519, NOTE_COSIGNATURE}) {
        for (const uint8_t last : {uint8_t{0x3e}, uint8_t{0x01}}) {
            std::vector<uint8_t> key(32, 0);
            key[1] = 0x3e; // "+" inside the base64
            key[31] = last; // and, with 0x3e, at its end
            const auto id = NoteKeyId("w.test", type, key);
            ASSERT_TRUE(id);
            std::vector<uint8_t> typed{type};
            typed.insert(typed.end(), key.begin(), key.end());
            const uint8_t idBytes[] = {uint8_t(*id >> 24), uint8_t(*id >> 16), uint8_t(*id >> 8), uint8_t(*id)};
            const std::string text = "w.test+" + HexText(idBytes) + "+" + Base64(typed);
            ASSERT_NE(Base64(typed).find('+'), std::string::npos) << text;
            ASSERT_EQ(text.back() == '+', last == 0x3e) << text;
            std::string error;
            const auto parsed = ParseVerifierKey(text, error, type);
            ASSERT_TRUE(parsed) << text << ": " << error;
            EXPECT_EQ(parsed->name, "w.test");
            EXPECT_TRUE(std::equal(key.begin(), key.end(), parsed->key.begin())) << text;
        }
    }
}

TEST(Note, MalformedNotesAndKeysAreRefused)
{
    const std::string sig = NEUMANN_SIGNATURE;
    const struct {
        const char* what;
        std::string note;
    } notes[] = {
        {"no blank line", std::string(NEUMANN_TEXT) + sig},
        {"no signature lines", std::string(NEUMANN_TEXT) + "\n"},
        {"a last line without its newline", std::string(NEUMANN_TEXT) + "\n" + sig.substr(0, sig.size() - 1)},
        {"two hyphens for the em dash", std::string(NEUMANN_TEXT) + "\n-- PeterNeumann AAAAAQ==\n"},
        {"a control character", std::string("a\rb\n\n") + sig},
        {"not UTF-8", std::string("a\xff\n\n") + sig},
        {"a signature of four bytes", std::string(NEUMANN_TEXT) + "\n\xE2\x80\x94 PeterNeumann AAAAAA==\n"},
        {"not base64", std::string(NEUMANN_TEXT) + "\n\xE2\x80\x94 PeterNeumann AAAA*AAA\n"},
        {"a name with a plus", std::string(NEUMANN_TEXT) + "\n\xE2\x80\x94 Peter+Neumann AAAAAAE=\n"},
        {"too long", std::string(NOTE_BYTES_MAX, 'a') + "\n\n" + sig},
    };
    for (const auto& c : notes) {
        std::string error;
        EXPECT_FALSE(ParseNote(c.note, error)) << c.what;
        EXPECT_NE(error, "") << c.what;
    }
    const char* keys[] = {
        "PeterNeumann+c74f20a4+ARpc2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10TW", // another key id
        "PeterNeumann+c74f20a3+AhpC2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10TW", // type 2
        "PeterNeumann+c74f20a3+ARpc2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10T",  // not base64 of 33 bytes
        "PeterNeumann+c74f20+ARpc2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10TW",   // a short id
        "+c74f20a3+ARpc2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10TW",             // no name
        "PeterNeumann",
    };
    for (const char* text : keys) {
        std::string error;
        EXPECT_FALSE(ParseVerifierKey(text, error)) << text;
        EXPECT_NE(error, "") << text;
    }
}

TEST(Note, Base64IsStrictAndCheckpointsAreReadExactly)
{
    for (const std::string text : {"", "AA==", "AAE=", "AAEC", "/+8="}) {
        const auto bytes = FromBase64(text);
        ASSERT_TRUE(bytes) << text;
        EXPECT_EQ(Base64(*bytes), text);
    }
    for (const char* text : {"A", "AA=", "AB==", "AAF=", "A===", "AA=A", "AA\nA", "-_=="})
        EXPECT_FALSE(FromBase64(text)) << text;
    const std::string root = "CsUYapGGPo4dkMgIAUqom/Xajj7h2fB2MPA3j2jxq2I=";
    std::string error;
    const auto checkpoint = ParseCheckpoint("example.com/behind-the-sofa\n20852163\n" + root + "\n", error);
    ASSERT_TRUE(checkpoint) << error;
    EXPECT_EQ(checkpoint->origin, "example.com/behind-the-sofa");
    EXPECT_EQ(checkpoint->size, 20852163u);
    EXPECT_EQ(CheckpointText(*checkpoint), "example.com/behind-the-sofa\n20852163\n" + root + "\n");
    EXPECT_TRUE(ParseCheckpoint("o\n0\n" + root + "\nan extension\n", error));
    const std::vector<std::string> bad = {"o\n01\n" + root + "\n", "o\n-1\n" + root + "\n", "o\n1\n" + root,
                                          "o\n1\nAAAA\n", "\n1\n" + root + "\n", "o\n1\n" + root + "\n\n", "o\n1\n",
                                          "o\n18446744073709551616\n" + root + "\n"};
    for (const std::string& text : bad)
        EXPECT_FALSE(ParseCheckpoint(text, error)) << text;
}

} // namespace

// A witness's key pair and the cosignature line it gives `text` at `time`.
struct TestWitness {
    fw::Ed25519Seed seed;
    NoteVerifierKey key;

    explicit TestWitness(const std::string& name, const fw::Ed25519Seed& from) : seed(from)
    {
        key.name = name;
        key.type = NOTE_COSIGNATURE;
        key.key = *fw::Ed25519PublicKey(seed);
        key.id = *NoteKeyId(name, NOTE_COSIGNATURE, key.key);
    }
    std::string Line(const std::string& text, uint64_t time) const
    {
        const std::string message = CosignedMessage(text, time);
        const auto signature =
            *fw::SignEd25519(seed, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
        std::vector<uint8_t> bytes = {uint8_t(key.id >> 24), uint8_t(key.id >> 16), uint8_t(key.id >> 8), uint8_t(key.id)};
        for (int i = 7; i >= 0; --i)
            bytes.push_back(uint8_t(time >> (8 * i)));
        bytes.insert(bytes.end(), signature.begin(), signature.end());
        return "\xe2\x80\x94 " + key.name + " " + Base64(bytes) + "\n";
    }
};

TEST(Cosigners, AWitnessIsItsKeyAndALateCosignatureDoesNotCount)
{
    const TestWitness w1("w1", *fw::GenerateEd25519Seed()), w2("w2", *fw::GenerateEd25519Seed()),
        w3("w3", *fw::GenerateEd25519Seed());
    const TestWitness alias("w1-alias", w1.seed); // w1's key under another name
    const std::string text = "launch.test/releases\n5\n" + Base64(std::vector<uint8_t>(32, 7)) + "\n";
    const uint64_t expiry = 1900000000;
    struct Case {
        const char* what;
        std::string lines;
        WitnessQuorum quorum;
        size_t counted;
    };
    const std::vector<Case> cases = {
        {"two witnesses", w1.Line(text, 1800000000) + w2.Line(text, 1800000000), {{w1.key, w2.key, w3.key}, 2}, 2},
        {"one witness relabelled as a second", w1.Line(text, 1800000000) + alias.Line(text, 1800000000),
         {{w1.key, alias.key, w3.key}, 2}, 1},
        {"the same, the alias named first", alias.Line(text, 1800000000) + w1.Line(text, 1800000000),
         {{alias.key, w1.key}, 2}, 1},
        {"a time after the list's expiry", w1.Line(text, 1800000000) + w2.Line(text, expiry + 1),
         {{w1.key, w2.key}, 2}, 1},
        {"a time 146 billion years ahead", w1.Line(text, 1800000000) + w2.Line(text, uint64_t(1) << 62),
         {{w1.key, w2.key}, 2}, 1},
        {"at the expiry itself", w1.Line(text, expiry) + w2.Line(text, 0), {{w1.key, w2.key}, 2}, 2},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto note = ParseNote(text + "\n" + c.lines, error);
        ASSERT_TRUE(note) << c.what << ": " << error;
        std::vector<Cosigner> cosigners;
        std::vector<std::string> missing;
        CountCosigners(*note, c.quorum, expiry, cosigners, missing);
        EXPECT_EQ(cosigners.size(), c.counted) << c.what;
    }
}

TEST(ReleaseLeaf, OneRecordHasOneTextAndNoOther)
{
    ReleaseRecord record{"live", 7, 1707776000, {}, {{"Patch.exe", 3, {}}}};
    record.signedDigest[0] = 0xab;
    record.patchers[0].sha256[31] = 0x01;
    const std::string text = ReleaseLeafText(record);
    EXPECT_EQ(text, "launch-release/v1\nchannel live\nrelease 7\nrelease-expires 1707776000\n"
                    "signed ab" + std::string(62, '0') + "\npatcher Patch.exe 3 " + std::string(62, '0') + "01\n");
    std::string error;
    EXPECT_EQ(ParseReleaseLeaf(text, error), record) << error;
    ReleaseRecord bare{"", 1, 2, {}, {}};
    EXPECT_EQ(ParseReleaseLeaf(ReleaseLeafText(bare), error), bare) << error;

    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    for (const std::string& other : {
             replaced("release 7", "release 07"),
             replaced("channel live", "channel li ve"),
             replaced("launch-release/v1", "launch-release/v2"),
             replaced("Patch.exe", "Other.exe"),
             replaced("\npatcher", "\nextra 1\npatcher"),
             text.substr(0, text.size() - 1),
             text + "\n",
             replaced("signed ab", "signed AB"),
         })
        EXPECT_FALSE(ParseReleaseLeaf(other, error)) << other;
}

// The key set a list carries: its reader refuses anything but one whole key set, root signatures
// count by the key itself, and a key set is judged by its version and expiry against memory.
#include "PatchManifest/KeySet.h"
#include "PatchManifest/ManifestWriter.h"
#include "PatchManifest/signature/KeyFormats.h"
#include "PatchManifest/signature/KeySetVerifier.h"
#include "verify/Freshness.h"

#include <gtest/gtest.h>

namespace {

// A function that returns a value cannot use ASSERT, so a failed generation is recorded and a
// blank pair is returned for the test to go on with.
fw::P256KeyPair NewKey()
{
    const auto key = fw::GenerateP256KeyPair();
    EXPECT_TRUE(key);
    return key.value_or(fw::P256KeyPair{});
}

// The signature covers the SHA-256 of KeySetMessage(statement), not the bare statement. `namedAs`
// changes only the key id written beside the signature, never the key that signs, which is how a
// test forges a signature under another key's id.
RootSignature Sign(const fw::P256KeyPair& root, std::span<const uint8_t> statement, const fw::P256KeyPair* namedAs = nullptr)
{
    const auto digest = fw::Sha256(KeySetMessage(statement));
    const auto signature = digest ? fw::SignP256(root, *digest) : std::nullopt;
    EXPECT_TRUE(signature);
    return {KeyIdOf((namedAs ? namedAs : &root)->point).value_or(KeyId{}),
            signature ? EncodeSignatureDer(*signature) : std::vector<uint8_t>{}};
}

// A one-entry signed list (its list signatures by nobody: only the key set matters here) carrying `keySet`.
std::vector<uint8_t> ListCarrying(const std::vector<uint8_t>& keySet)
{
    ManifestWriter writer;
    EXPECT_EQ(writer.Add(u"Patch.exe", 3, 0, u"0123456789abcdef0123456789abcdef"), "");
    // The order matters: the entries, then the trailer, then the signature block with the key set
    // inside it. An empty `keySet` makes a list that carries none.
    std::vector<uint8_t> bytes = writer.Bytes();
    const std::vector<uint8_t> parts = TrailerBytes({"live", 1, 1, 2, {{}}});
    bytes.insert(bytes.end(), parts.begin(), parts.end());
    const std::vector<uint8_t> tail =
        SignatureBlockBytes({{SignatureRole::Release, {}, std::vector<uint8_t>(70, 0x30)}}, keySet);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

TEST(KeySet, IsReadWholeOrRefusedWhole)
{
    const fw::P256KeyPair a = NewKey(), b = NewKey(), root = NewKey();
    // Version 7, the expiry time, a threshold of 2, two release keys, one refresh key and no log
    // key. The damaged cases below depend on these counts, for example 3 as a threshold above the
    // two release keys.
    const KeySet set{7, 1800000000, 2, {a.point, b.point}, {b.point}, std::nullopt};
    const std::vector<uint8_t> statement = KeySetStatementBytes(set);
    const std::vector<uint8_t> bytes = KeySetBytes(statement, {Sign(root, statement)});
    const KeySetParse parsed = ParseKeySet(bytes);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.keySet, set);
    EXPECT_EQ(parsed.statementEnd, statement.size());
    // Writing back what was read must give the same bytes, so nothing is dropped or reordered on
    // the way.
    EXPECT_EQ(KeySetBytes(statement, parsed.signatures), bytes);

    // Changes one byte of a valid key set by its offset: 0 is in the tag, 4 is the layout, 22 the
    // threshold, 23 the number of release keys and 24 the number of refresh keys. The statement is
    // followed by one byte for the number of root signatures and a 32-byte key id, so the first
    // signature's length is at statement.size() + 33.
    const auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> changed = bytes;
        changed[at] = value;
        return changed;
    };
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"wrong tag", with(0, 'X')},
        {"unknown layout", with(4, 3)},
        {"layout 2 without a log key", with(4, 2)},
        {"a threshold of 0", with(22, 0)},
        {"a threshold above the release keys", with(22, 3)},
        {"no release keys", with(23, 0)},
        {"more release keys than there are", with(23, 5)},
        {"17 refresh keys", with(24, 17)},
        {"no root signatures", with(statement.size(), 0)},
        {"a root signature shorter than any DER", with(statement.size() + 33, 7)},
        {"a byte after it", longer},
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)},
        {"only its head", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24)},
    };
    for (const auto& c : cases) {
        const KeySetParse refused = ParseKeySet(c.bytes);
        EXPECT_NE(refused.error, "") << c.what;
        // A refusal must hand back a blank key set, so a caller who overlooks the error does not
        // get half-read keys.
        EXPECT_EQ(refused.keySet, KeySet{}) << c.what;
    }
}

TEST(KeySet, NamesALogKeyOnlyInLayoutTwo)
{
    const fw::P256KeyPair release = NewKey(), root = NewKey();
    std::string error;
    const auto log = ParseVerifierKey("launch.test/releases+33f4b594+AQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywt", error);
    KeySet set{2, 1800000000, 1, {release.point}, {}, std::nullopt};
    EXPECT_EQ(KeySetStatementBytes(set)[4], 1) << "a key set without a log key keeps the layout earlier launchers read";
    ASSERT_TRUE(log) << error;
    set.log = log;
    const std::vector<uint8_t> statement = KeySetStatementBytes(set);
    EXPECT_EQ(statement[4], 2);
    const KeySetParse parsed = ParseKeySet(KeySetBytes(statement, {Sign(root, statement)}));
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.keySet, set);
    std::vector<uint8_t> forged = statement;
    // The changed statement is signed afresh by the root key, so the refusal has to come from
    // comparing the log key with its id and not from a stale signature.
    forged[forged.size() - 3] ^= 1; // the key no longer matches its key id
    EXPECT_NE(ParseKeySet(KeySetBytes(forged, {Sign(root, forged)})).error, "");

    // Witnesses, when it names them, after the log key.
    const auto witness = ParseVerifierKey("w.test+2c7efade+BA4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywt", error,
                                          NOTE_COSIGNATURE);
    ASSERT_TRUE(witness) << error;
    set.witnesses = {*witness};
    const std::vector<uint8_t> witnessed = KeySetStatementBytes(set);
    const KeySetParse read = ParseKeySet(KeySetBytes(witnessed, {Sign(root, witnessed)}));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.keySet, set);
    std::vector<uint8_t> tooMany = witnessed;
    // The offset comes from the statement without witnesses, whose last byte is the witness
    // threshold. The longer statement is the same up to there, so the same offset reaches its
    // threshold.
    tooMany[statement.size() - 1] = 2; // a threshold of 2 for the one witness
    EXPECT_NE(ParseKeySet(KeySetBytes(tooMany, {Sign(root, tooMany)})).error, "");

    // The same witness key under a second name is refused: one cosignature would count twice.
    NoteVerifierKey alias = *witness;
    alias.name = "w-alias.test";
    // The id is worked out anew from the new name, so the alias is well formed in itself and has a
    // different id. Only comparing the keys themselves can show that it is the same witness.
    alias.id = *NoteKeyId(alias.name, NOTE_COSIGNATURE, alias.key);
    set.witnesses = {*witness, alias};
    // Two witnesses are listed, so a threshold of 2 is in range and cannot be the reason for the
    // refusal; the check below also looks for the word "twice" in the error.
    set.witnessThreshold = 2;
    const std::vector<uint8_t> twice = KeySetStatementBytes(set);
    EXPECT_NE(ParseKeySet(KeySetBytes(twice, {Sign(root, twice)})).error.find("twice"), std::string::npos);
}

TEST(KeySet, RootSignaturesCountByTheKeyItself)
{
    const fw::P256KeyPair root1 = NewKey(), root2 = NewKey(), stranger = NewKey(), release = NewKey();
    const std::vector<fw::P256Point> roots = {root1.point, root2.point};
    const KeySet set{3, 1800000000, 1, {release.point}, {}, std::nullopt};
    const std::vector<uint8_t> statement = KeySetStatementBytes(set);
    KeySet other = set;
    // Gives a second statement that differs only in its version. A root signature made over it is
    // sound but must not count for the first statement.
    other.version = 4;
    const std::vector<uint8_t> otherStatement = KeySetStatementBytes(other);
    const struct {
        const char* what;
        std::vector<RootSignature> signatures;
        // The root keys the verifier is given. Each case needs 2 signatures, and listing one key
        // twice must not let its single signature count as two.
        std::vector<fw::P256Point> built;
        KeySetRefusal expected;
    } cases[] = {
        {"both root keys", {Sign(root1, statement), Sign(root2, statement)}, roots, KeySetRefusal::None},
        {"one root key twice", {Sign(root1, statement), Sign(root1, statement)}, roots, KeySetRefusal::BelowThreshold},
        {"one root key built in twice", {Sign(root1, statement)}, {root1.point, root1.point}, KeySetRefusal::BelowThreshold},
        {"a key that is not a root key", {Sign(root1, statement), Sign(stranger, statement)}, roots,
         KeySetRefusal::BelowThreshold},
        {"a stranger under a root key's id", {Sign(root1, statement), Sign(stranger, statement, &root2)}, roots,
         KeySetRefusal::BelowThreshold},
        {"a signature of another statement", {Sign(root1, statement), Sign(root2, otherStatement)}, roots,
         KeySetRefusal::BelowThreshold},
    };
    for (const auto& c : cases) {
        // The signatures go through a whole list, so finding the key set inside the list is tested
        // along with the counting. The stranger using root2's id gets as far as the signature
        // check and fails it against root2's real key.
        const KeySetVerdict verdict = VerifyKeySet(ListCarrying(KeySetBytes(statement, c.signatures)), c.built, 2);
        EXPECT_EQ(verdict.refusal, c.expected) << c.what << ": " << verdict.detail;
        // A key set is handed over only when nothing was refused, so its presence alone tells a
        // caller that it may be used.
        EXPECT_EQ(verdict.keySet.has_value(), c.expected == KeySetRefusal::None) << c.what;
    }
    const KeySetVerdict accepted =
        VerifyKeySet(ListCarrying(KeySetBytes(statement, {Sign(root1, statement), Sign(root2, statement)})), roots, 2);
    ASSERT_TRUE(accepted.keySet);
    // The keys passed in are blank, so the release keys that come back can only be those of the
    // key set.
    EXPECT_EQ(accepted.keySet->Keys(ListKeys{}).release, set.release);
    EXPECT_EQ(accepted.keySet->RootSigners().size(), 2u);
    // A list without a key set gets a refusal of its own, apart from too few signatures.
    EXPECT_EQ(VerifyKeySet(ListCarrying({}), roots, 1).refusal, KeySetRefusal::Missing);
    // A list signature's role text never makes a root signature: the statement has its own.
    EXPECT_NE(KeySetMessage(statement), std::vector<uint8_t>(statement.begin(), statement.end()));
}

TEST(KeySet, IsJudgedByItsVersionStatementAndExpiryAgainstMemoryAndFloor)
{
    // Stand for statement digests and are only compared for equality, so one differing byte is
    // enough.
    const std::array<uint8_t, 32> a{1}, b{2};
    // The second remembers a version without its statement. With nothing to compare, the same
    // version with other keys passes as Fresh, where `two` would make it a Twin.
    const RememberedKeySet two{2, a}, twoUnknown{2, std::nullopt};
    const struct {
        const char* what;
        uint64_t version;
        std::array<uint8_t, 32> statement;
        std::optional<RememberedKeySet> memory;
        uint64_t floor;
        // The expiry second itself still counts: 100 against a reference of 100 is Fresh, 99 is
        // Expired. The floor is inclusive too, since version 2 passes a floor of 2.
        int64_t expires, reference;
        KeySetFreshness expected;
    } cases[] = {
        {"nothing remembered", 1, a, std::nullopt, 0, 200, 100, KeySetFreshness::Fresh},
        {"a fresh install below the build's floor", 1, a, std::nullopt, 2, 200, 100, KeySetFreshness::BelowFloor},
        {"the floor itself", 2, a, std::nullopt, 2, 200, 100, KeySetFreshness::Fresh},
        {"the remembered one", 2, a, two, 0, 200, 100, KeySetFreshness::Fresh},
        {"the remembered version with other keys", 2, b, two, 0, 200, 100, KeySetFreshness::Twin},
        {"the remembered version, its statement not remembered", 2, b, twoUnknown, 0, 200, 100,
         KeySetFreshness::Fresh},
        {"below the remembered one", 1, a, two, 0, 200, 100, KeySetFreshness::Older},
        {"expired", 3, a, two, 0, 99, 100, KeySetFreshness::Expired},
        {"the last second", 3, a, two, 0, 100, 100, KeySetFreshness::Fresh},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeKeySet(c.version, c.statement, c.expires, c.memory, c.floor, c.reference), c.expected) << c.what;
}

TEST(KeySet, MemoryKeepsTheVersionWithItsStatementAndReadsTheEarlierBareVersion)
{
    std::array<uint8_t, 32> digest{};
    // Gives 0, 9, 18 and so on, so that swapped digits or bytes in the text form would not survive
    // the round trip.
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(i * 9);
    const RememberedKeySet memory{7, digest};
    EXPECT_EQ(ParseRememberedKeySet(FormatRememberedKeySet(memory)), memory);
    // A number alone is still read, with its statement unknown, so a memory kept in that form goes
    // on refusing lower versions.
    EXPECT_EQ(ParseRememberedKeySet("12"), (RememberedKeySet{12, std::nullopt}));
    // The reader accepts nothing around the number: spaces, a sign, a digest that is too short and
    // digits that are not hex are all refused rather than read in part.
    for (const char* bad : {"", " 12", "12 ", "12 00", "-1", "x", "12 zz00000000000000000000000000000000000000000000000000000000000000"})
        EXPECT_FALSE(ParseRememberedKeySet(bad)) << bad;
    EXPECT_EQ(KeySetMemoryNameOf(""), "keyset");
    // Each non-empty name gets its own memory entry, so a version remembered under one does not
    // hold back another.
    EXPECT_EQ(KeySetMemoryNameOf("live"), "keyset.live");
}

} // namespace

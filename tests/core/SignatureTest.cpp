// Manifest signatures: the platform's SHA-256 and ECDSA P-256, and the DER and PEM formats of keys
// and signatures as OpenSSL writes them. The same cases run on both builds.
#include "PatchManifest/signature/KeyFormats.h"
#include "PatchManifest/signature/ManifestSignature.h"
#include "PatchManifest/signature/Pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A public key and a signature made with `openssl dgst -sha256 -sign` over "signed message"; the
// private key was thrown away.
constexpr char OPENSSL_PUBLIC_KEY[] = "-----BEGIN PUBLIC KEY-----\n"
                                      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEdX+E7h8fgKqyFlfDc2gJX6djCXB7\n"
                                      "+QqTWYg5Po1dGeCLj4i8DzEozuLqzJ2H7MSD6HT/hBUsvkeDI7g64w4xMA==\n"
                                      "-----END PUBLIC KEY-----\n";
const std::vector<uint8_t> OPENSSL_SIGNATURE = {
    0x30, 0x44, 0x02, 0x20, 0x5f, 0xa8, 0x07, 0x91, 0x26, 0xb9, 0x27, 0xe7, 0xa4, 0xe4, 0x04, 0xf1, 0xca, 0xa4,
    0x15, 0x7f, 0x34, 0x04, 0xa8, 0xc7, 0x79, 0x25, 0xd1, 0xd8, 0x01, 0xa0, 0x32, 0xb8, 0x57, 0xac, 0xfa, 0xf8,
    0x02, 0x20, 0x04, 0x15, 0x56, 0x71, 0x6f, 0xbf, 0xae, 0xed, 0x86, 0x1a, 0xb3, 0x3f, 0x30, 0x5b, 0x50, 0x8d,
    0xba, 0xff, 0x82, 0xe9, 0x99, 0x21, 0x27, 0x33, 0x01, 0xa5, 0xe4, 0x91, 0x04, 0xe4, 0x0d, 0x2e};
constexpr char P384_PUBLIC_KEY[] = "-----BEGIN PUBLIC KEY-----\n"
                                   "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEMLZtGoFJhyMamRfa9hBvSUpmTWeKxnfS\n"
                                   "5QKK838N/Bp+SSSM4oYAhnrtyzjKTyIt0tcfmNeUvcMArIQSSpda61huI11Xysyf\n"
                                   "vyFPrYDFTJv4X66sPKRq1lqu3sXVgcSM\n"
                                   "-----END PUBLIC KEY-----\n";
constexpr char ED25519_PUBLIC_KEY[] = "-----BEGIN PUBLIC KEY-----\n"
                                      "MCowBQYDK2VwAyEAByyUaehD4R18nGNCPtOA4KLyQIgyItbyRVlHq7HobJA=\n"
                                      "-----END PUBLIC KEY-----\n";

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

fw::P256Point OpensslKey()
{
    fw::P256Point point{};
    std::string error;
    EXPECT_TRUE(ParsePublicKeyPem(OPENSSL_PUBLIC_KEY, point, error)) << error;
    return point;
}

TEST(Signature, Sha256OfKnownTexts)
{
    const auto abc = fw::Sha256(Bytes("abc"));
    ASSERT_TRUE(abc);
    EXPECT_EQ((*abc)[0], 0xba);
    EXPECT_EQ((*abc)[31], 0xad); // ba7816bf...f20015ad
    const auto empty = fw::Sha256({});
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)[0], 0xe3); // e3b0c442...7852b855
    EXPECT_EQ((*empty)[31], 0x55);
    // In pieces of any size, the same digest as at once; and nothing more after the end.
    std::vector<uint8_t> data(3 * 1000 * 1000 + 7);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    fw::CSha256 pieces;
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1)
        pieces.Update(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(pieces.Final(), fw::Sha256(data));
    EXPECT_EQ(pieces.Final(), std::nullopt);
}

TEST(Signature, AnOpensslSignatureVerifiesOnlyForItsBytesAndKey)
{
    const fw::P256Point key = OpensslKey();
    const auto other = fw::GenerateP256KeyPair();
    ASSERT_TRUE(other);
    const std::vector<fw::P256Point> keys = {key}, rotated = {other->point, key}, wrong = {other->point};
    EXPECT_TRUE(IsSignedByAny(Bytes("signed message"), OPENSSL_SIGNATURE, keys));
    EXPECT_TRUE(IsSignedByAny(Bytes("signed message"), OPENSSL_SIGNATURE, rotated)); // any one key will do
    EXPECT_FALSE(IsSignedByAny(Bytes("signed messagE"), OPENSSL_SIGNATURE, keys));
    EXPECT_FALSE(IsSignedByAny(Bytes("signed message "), OPENSSL_SIGNATURE, keys));
    EXPECT_FALSE(IsSignedByAny(Bytes("signed message"), OPENSSL_SIGNATURE, wrong));
    EXPECT_FALSE(IsSignedByAny(Bytes("signed message"), OPENSSL_SIGNATURE, {}));
    fw::P256Point offCurve = key;
    offCurve[63] ^= 1;
    EXPECT_FALSE(IsSignedByAny(Bytes("signed message"), OPENSSL_SIGNATURE, std::vector<fw::P256Point>{offCurve}));
}

TEST(Signature, GeneratedKeysSignAndVerify)
{
    const auto pair = fw::GenerateP256KeyPair();
    ASSERT_TRUE(pair);
    const auto digest = fw::Sha256(Bytes("list.bin"));
    ASSERT_TRUE(digest);
    const auto signature = fw::SignP256(*pair, *digest);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(fw::VerifyP256(pair->point, *digest, *signature));
    const std::vector<uint8_t> der = EncodeSignatureDer(*signature);
    EXPECT_TRUE(IsSignedByAny(Bytes("list.bin"), der, std::vector<fw::P256Point>{pair->point}));

    // The key's own files read back to the same key.
    fw::P256KeyPair reread{};
    fw::P256Point point{};
    std::string error;
    ASSERT_TRUE(ParsePrivateKeyPem(WritePem("PRIVATE KEY", EncodePrivateKeyDer(*pair)), reread, error)) << error;
    EXPECT_EQ(reread.secret, pair->secret);
    EXPECT_EQ(reread.point, pair->point);
    ASSERT_TRUE(ParsePublicKeyPem(WritePem("PUBLIC KEY", EncodePublicKeyDer(pair->point)), point, error)) << error;
    EXPECT_EQ(point, pair->point);
}

TEST(SignatureDer, StrictEncodingOfRAndS)
{
    fw::P256Signature parsed{};
    ASSERT_TRUE(ParseSignatureDer(OPENSSL_SIGNATURE, parsed));
    EXPECT_EQ(EncodeSignatureDer(parsed), OPENSSL_SIGNATURE); // s begins with 0x04: no padding

    fw::P256Signature high{};
    high.fill(0x80);
    const std::vector<uint8_t> padded = EncodeSignatureDer(high); // both need a leading zero
    EXPECT_EQ(padded.size(), 2u + 2 * 35);
    ASSERT_TRUE(ParseSignatureDer(padded, parsed));
    EXPECT_EQ(parsed, high);

    auto edit = [](std::vector<uint8_t> der, size_t at, uint8_t value) {
        der[at] = value;
        return der;
    };
    const std::vector<uint8_t> one = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    EXPECT_TRUE(ParseSignatureDer(one, parsed));
    const std::vector<uint8_t> order = {0x30, 0x26, 0x02, 0x21, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00,
                                        0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa,
                                        0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25,
                                        0x51, 0x02, 0x01, 0x01};
    std::vector<uint8_t> trailing = OPENSSL_SIGNATURE;
    trailing.push_back(0);
    std::vector<uint8_t> nonMinimalInteger = {0x30, 0x07, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x01};
    std::vector<uint8_t> longFormLength = OPENSSL_SIGNATURE;
    longFormLength.insert(longFormLength.begin() + 1, 0x81); // 0x81 0x44: the short form would do
    const struct {
        const char* what;
        std::vector<uint8_t> der;
    } refused[] = {
        {"empty", {}},
        {"truncated", std::vector<uint8_t>(OPENSSL_SIGNATURE.begin(), OPENSSL_SIGNATURE.end() - 1)},
        {"trailing byte", trailing},
        {"not a sequence", edit(OPENSSL_SIGNATURE, 0, 0x31)},
        {"r not an integer", edit(OPENSSL_SIGNATURE, 2, 0x04)},
        {"negative r", edit(OPENSSL_SIGNATURE, 4, 0x9f)},
        {"r = 0", {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01}},
        {"r = the order", order},
        {"integer not minimal", nonMinimalInteger},
        {"length not minimal", longFormLength},
        {"missing s", {0x30, 0x03, 0x02, 0x01, 0x01}},
        {"garbage", Bytes("not a signature at all")},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(ParseSignatureDer(c.der, parsed)) << c.what;
}

TEST(KeyFormats, PublicKeysOfOtherTypesAndDamagedPemAreRefusedWithAReason)
{
    std::string damaged = OPENSSL_PUBLIC_KEY;
    damaged[40] = '*';
    std::string noEnd = OPENSSL_PUBLIC_KEY;
    noEnd.resize(noEnd.find("-----END"));
    std::string crlf;
    for (char c : std::string(OPENSSL_PUBLIC_KEY))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    fw::P256Point point{};
    std::string error;
    EXPECT_TRUE(ParsePublicKeyPem(crlf, point, error)) << error;
    EXPECT_EQ(point, OpensslKey());

    const struct {
        std::string pem;
        const char* reason;
    } refused[] = {
        {P384_PUBLIC_KEY, "another curve"},
        {ED25519_PUBLIC_KEY, "not an elliptic-curve key"},
        {damaged, "damaged PEM"},
        {noEnd, "damaged PEM"},
        {"", "not a PEM public key"},
        {WritePem("PRIVATE KEY", Bytes("x")), "a private key, not a public key"},
        {WritePem("PUBLIC KEY", Bytes("0123456789")), "malformed public key"},
    };
    for (const auto& c : refused) {
        error.clear();
        EXPECT_FALSE(ParsePublicKeyPem(c.pem, point, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(KeyFormats, PrivateKeysRefusedWithAReason)
{
    const auto pair = fw::GenerateP256KeyPair();
    ASSERT_TRUE(pair);
    std::vector<uint8_t> pkcs8 = EncodePrivateKeyDer(*pair);
    std::vector<uint8_t> shortScalar = pkcs8;
    // The inner SEC1 key's OCTET STRING of the scalar: 0x04 0x20 followed by d.
    for (size_t i = 0; i + 1 < shortScalar.size(); ++i)
        if (shortScalar[i] == 0x04 && shortScalar[i + 1] == 0x20) {
            shortScalar[i + 1] = 0x1f;
            break;
        }
    // SEC1 without its public point: the platform's interface needs the point.
    std::vector<uint8_t> fields, curve, named, sec1;
    DerAppend(fields, der::INTEGER, std::vector<uint8_t>{1});
    DerAppend(fields, der::OCTET_STRING, pair->secret);
    DerAppend(curve, der::OBJECT_IDENTIFIER, std::vector<uint8_t>{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07});
    DerAppend(fields, der::CONTEXT_0, curve);
    DerAppend(sec1, der::SEQUENCE, fields);
    fw::P256KeyPair key{};
    std::string error;
    const struct {
        std::string pem;
        const char* reason;
    } refused[] = {
        {OPENSSL_PUBLIC_KEY, "a public key, not a private key"},
        {WritePem("ENCRYPTED PRIVATE KEY", Bytes("x")), "encrypted"},
        {WritePem("PRIVATE KEY", shortScalar), "32 bytes"},
        {WritePem("EC PRIVATE KEY", sec1), "does not carry its public key"},
        {WritePem("EC PRIVATE KEY", Bytes("0")), "malformed"},
        {"-----BEGIN PRIVATE KEY-----\n@@@@\n-----END PRIVATE KEY-----\n", "damaged PEM"},
        {"hello", "not a PEM private key"},
    };
    for (const auto& c : refused) {
        error.clear();
        EXPECT_FALSE(ParsePrivateKeyPem(c.pem, key, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.reason << ": " << error;
    }
}

} // namespace

// Ed25519 checks: RFC 8032's own test vectors on both builds (libcrypto on Linux, Monocypher on
// Windows), and, on Linux, the two implementations side by side over keys and signatures that the
// other one made.
#include "Framework/Signature.h"
#include "HexBytes.h"

#include <gtest/gtest.h>

#include <monocypher-ed25519.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <openssl/evp.h>
#endif

namespace {

// Copies at most N bytes and leaves the rest zero, so a vector typed with the wrong length shows
// up as a failed comparison and not as a read or write out of bounds.
template <size_t N>
std::array<uint8_t, N> Fixed(const std::string& text)
{
    std::array<uint8_t, N> bytes{};
    const std::vector<uint8_t> read = Hex(text);
    std::copy_n(read.begin(), std::min(N, read.size()), bytes.begin());
    return bytes;
}

// The fields are hex text, apart from what, which labels failures. Seed and key are 32 bytes and
// the signature 64; the message may have any length, and TEST 1 has an empty one.
struct Vector {
    const char* what;
    const char* seed;
    const char* key;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1.
const Vector RFC8032[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032SeedsGiveTheirKeysAndSignatures)
{
    for (const Vector& v : RFC8032) {
        const fw::Ed25519Seed seed = Fixed<32>(v.seed);
        // The functions return optionals. An empty one compares unequal to the expected array, so
        // a failed call is reported as a mismatch without being dereferenced.
        EXPECT_EQ(fw::Ed25519PublicKey(seed), Fixed<32>(v.key)) << v.what;
        EXPECT_EQ(fw::SignEd25519(seed, Hex(v.message)), Fixed<64>(v.signature)) << v.what;
    }
    const auto a = fw::GenerateEd25519Seed(), b = fw::GenerateEd25519Seed();
    // Must be an ASSERT: the lines below dereference both seeds.
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    const std::vector<uint8_t> message = {'l', 'o', 'g'};
    EXPECT_TRUE(fw::VerifyEd25519(*fw::Ed25519PublicKey(*a), message, *fw::SignEd25519(*a, message)));
}

TEST(Ed25519, Rfc8032VectorsVerifyAndNothingElseDoes)
{
    for (const Vector& v : RFC8032) {
        const fw::Ed25519Key key = Fixed<32>(v.key);
        const std::vector<uint8_t> message = Hex(v.message);
        const fw::Ed25519Signature signature = Fixed<64>(v.signature);
        EXPECT_TRUE(fw::VerifyEd25519(key, message, signature)) << v.what;
        // One bit anywhere: the message, the signature's R or S, the key.
        std::vector<uint8_t> otherMessage = message;
        // A byte is appended instead of a bit flipped, because the empty message of TEST 1 has no
        // bit to flip.
        otherMessage.push_back(0);
        EXPECT_FALSE(fw::VerifyEd25519(key, otherMessage, signature)) << v.what;
        // A signature is R in bytes 0 to 31 and S in bytes 32 to 63, so index 0 alters R and index
        // 40 alters S.
        for (const size_t at : {0u, 40u}) {
            fw::Ed25519Signature flipped = signature;
            flipped[at] ^= 1;
            EXPECT_FALSE(fw::VerifyEd25519(key, message, flipped)) << v.what << " signature byte " << at;
        }
        fw::Ed25519Key otherKey = key;
        otherKey[3] ^= 1;
        EXPECT_FALSE(fw::VerifyEd25519(otherKey, message, signature)) << v.what;
    }
    // S at or above the group's order is refused, not reduced (a second form of a valid signature).
    const Vector& v = RFC8032[1];
    fw::Ed25519Signature high = Fixed<64>(v.signature);
    // The order is little-endian, as S is, so both can be added from index 0 upwards.
    const std::array<uint8_t, 32> order = Fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // Adds the order to S byte by byte. For TEST 2 the first byte is 08 + ed = f5 with no carry,
    // the second 5a + d3 = 12d, which stores 2d and carries 1. S is below the order, so the sum
    // stays under 2^254 and no carry is lost at the end.
    for (size_t i = 0; i < 32; ++i) {
        const unsigned sum = high[32 + i] + order[i] + carry;
        high[32 + i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    // Adding the order doesn't change S modulo the order, so the signature equation would still
    // hold; the range check on S is what has to refuse this.
    EXPECT_FALSE(fw::VerifyEd25519(Fixed<32>(v.key), Hex(v.message), high));
}

#ifndef _WIN32
// Signs with libcrypto; the seed's public key in `key`.
fw::Ed25519Signature SignWithLibcrypto(const std::array<uint8_t, 32>& seed, const std::vector<uint8_t>& message,
                                       fw::Ed25519Key& key)
{
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    // Passed in as the room in key and overwritten with the length written; size below works the
    // same way for the signature.
    size_t keySize = key.size();
    EVP_PKEY_get_raw_public_key(pkey, key.data(), &keySize);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    fw::Ed25519Signature signature{};
    size_t size = signature.size();
    // No digest is named because Ed25519 does its own hashing. It also needs the whole message at
    // once, hence the one-shot EVP_DigestSign and no update calls.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(context, signature.data(), &size, message.data(), message.size());
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return signature;
}

TEST(Ed25519, MonocypherAndLibcryptoAgreeBothWays)
{
    // The rounds are fixed, not random, so a failure repeats. n is printed as int because a
    // uint8_t would come out as a character.
    for (uint8_t n = 0; n < 32; ++n) {
        std::array<uint8_t, 32> seed{};
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<uint8_t>(n * 37 + i * 11);
        // Lengths run from 0 to 217 bytes in steps of 7, so the empty message is covered, and so
        // are messages longer than one 128-byte SHA-512 block.
        const std::vector<uint8_t> message(n * 7u, static_cast<uint8_t>(n));
        // libcrypto signs; Monocypher and the platform's check agree.
        fw::Ed25519Key key{};
        fw::Ed25519Signature signature = SignWithLibcrypto(seed, message, key);
        // crypto_ed25519_check returns 0 for a valid signature, the reverse of the bool that
        // VerifyEd25519 gives.
        EXPECT_EQ(crypto_ed25519_check(signature.data(), key.data(), message.data(), message.size()), 0) << int(n);
        EXPECT_TRUE(fw::VerifyEd25519(key, message, signature)) << int(n);
        // n stays below 32, so the flipped bit is always in R, in a different byte each round.
        signature[n % 64] ^= 0x80;
        EXPECT_NE(crypto_ed25519_check(signature.data(), key.data(), message.data(), message.size()), 0) << int(n);
        EXPECT_FALSE(fw::VerifyEd25519(key, message, signature)) << int(n);
        // Monocypher signs the same: the same bytes, since Ed25519 signatures are deterministic.
        uint8_t secret[64];
        fw::Ed25519Key monoKey{};
        std::array<uint8_t, 32> seedCopy = seed; // the key pair call wipes its seed
        crypto_ed25519_key_pair(secret, monoKey.data(), seedCopy.data());
        fw::Ed25519Signature monoSignature{};
        crypto_ed25519_sign(monoSignature.data(), secret, message.data(), message.size());
        EXPECT_EQ(monoKey, key) << int(n);
        // The same XOR again restores libcrypto's signature; without it the comparison below would
        // fail on the flipped bit.
        signature[n % 64] ^= 0x80;
        EXPECT_EQ(monoSignature, signature) << int(n);
    }
}
#endif

} // namespace

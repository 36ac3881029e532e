// SHA-256 and ECDSA P-256 over libcrypto. POSIX code only.
#include "../Signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace fw {

namespace {

// Hashes with SHA-256 and signs and verifies with P-256 and Ed25519, turning the interface's
// fixed-size byte arrays into libcrypto objects and back. The signing and verifying calls build
// their key afresh and keep nothing afterwards; only the hash object carries state from one call
// to the next. P-256 works on a digest made beforehand and exchanges DER signatures with
// libcrypto, while Ed25519 takes raw keys and the whole message. Failures come back as false or an
// empty optional, and the owning pointers built on this deleter free their objects on return.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const
    {
        Free(p);
    }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

// The same curve that key generation below calls P-256.
char GROUP[] = "prime256v1";

// A libcrypto key on P-256 from a point and, when given, its private scalar.
Pkey MakeKey(const P256Point& point, const std::array<uint8_t, 32>* secret)
{
    // 65 bytes: the 0x04 marker, then 32 bytes of x and 32 of y, which the point holds without the
    // marker.
    uint8_t encoded[65] = {0x04}; // uncompressed point
    std::copy(point.begin(), point.end(), encoded + 1);
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    // Null both without a secret and when the conversion fails, so the check below looks at the
    // secret as well. Its deleter wipes the number before freeing it.
    Bignum d(secret ? BN_bin2bn(secret->data(), 32, nullptr) : nullptr);
    if (!builder || (secret && !d) ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, GROUP, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded) ||
        (d && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())))
        return nullptr;
    // The builder only refers to the pushed bytes and number until this call copies them, so
    // encoded and d must live at least this long.
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return Pkey(key);
}

// libcrypto speaks DER signatures; this interface speaks r and s.
std::optional<std::vector<uint8_t>> ToDer(const P256Signature& signature)
{
    Signature sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    // Once set0 succeeds, sig owns r and s, and freeing them here as well would be a double free.
    // Only when it was not reached or failed are they still ours; BN_free accepts null.
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    // The first call only measures. The second writes and moves its pointer past the end, hence
    // the separate out variable.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0)
        return std::nullopt;
    std::vector<uint8_t> der(static_cast<size_t>(length));
    uint8_t* out = der.data();
    i2d_ECDSA_SIG(sig.get(), &out);
    return der;
}

} // namespace

// The failed flag is sticky: once a step fails, later updates do nothing and Final returns
// nothing, so a digest never covers only part of the data.
struct CSha256::State {
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> context{EVP_MD_CTX_new()};
    bool failed = false;
};

CSha256::CSha256() : state_(std::make_unique<State>())
{
    state_->failed = !state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1;
}

CSha256::~CSha256() = default;

void CSha256::Update(const void* data, size_t size)
{
    if (!state_->failed)
        state_->failed = EVP_DigestUpdate(state_->context.get(), data, size) != 1;
}

std::optional<Sha256Digest> CSha256::Final()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (state_->failed || EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != 32)
        return std::nullopt;
    // The context is spent after a digest; marking it failed makes a second Final return nothing
    // and later updates do nothing.
    state_->failed = true;
    return digest;
}

// False covers a key that cannot be built, a signature that cannot be encoded and a plain mismatch
// alike. The result is compared with 1 because libcrypto reports errors with other values,
// negative ones included.
bool VerifyP256(const P256Point& key, const Sha256Digest& digest, const P256Signature& signature)
{
    const Pkey pkey = MakeKey(key, nullptr);
    const auto der = ToDer(signature);
    if (!pkey || !der)
        return false;
    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    return context && EVP_PKEY_verify_init(context.get()) > 0 &&
           EVP_PKEY_verify(context.get(), der->data(), der->size(), digest.data(), digest.size()) == 1;
}

std::optional<P256KeyPair> GenerateP256KeyPair()
{
    const Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!pkey)
        return std::nullopt;
    P256KeyPair pair{};
    BIGNUM* raw = nullptr;
    uint8_t encoded[65] = {};
    size_t length = 0;
    // With raw null, libcrypto allocates the number and the caller owns it, so it goes into a
    // wiping owner right away.
    if (!EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw))
        return std::nullopt;
    const Bignum d(raw);
    // Padding keeps the scalar at 32 bytes: one that fits in 31 gets a leading zero byte. The
    // point must come back uncompressed, since only that form has both coordinates to copy.
    if (BN_bn2binpad(d.get(), pair.secret.data(), 32) != 32 ||
        !EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &length) ||
        length != 65 || encoded[0] != 0x04)
        return std::nullopt;
    std::copy(encoded + 1, encoded + 65, pair.point.begin());
    return pair;
}

// The point and the secret must belong together; the result is r then s, 32 bytes each, as
// VerifyP256 expects.
std::optional<P256Signature> SignP256(const P256KeyPair& key, const Sha256Digest& digest)
{
    const Pkey pkey = MakeKey(key.point, &key.secret);
    if (!pkey)
        return std::nullopt;
    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    // Room for the longest DER form: r and s take at most 33 bytes plus a 2-byte header each, 70
    // together, and the outer header makes 72.
    uint8_t der[80];
    size_t length = sizeof der;
    if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
        EVP_PKEY_sign(context.get(), der, &length, digest.data(), digest.size()) <= 0)
        return std::nullopt;
    // Parsing moves the pointer it is given, so it gets a copy.
    const uint8_t* in = der;
    const Signature sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length)));
    if (!sig)
        return std::nullopt;
    P256Signature signature{};
    // DER drops leading zeros, so each number is padded back to 32 bytes to keep s at offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature.data() + 32, 32) != 32)
        return std::nullopt;
    return signature;
}

bool VerifyEd25519(const Ed25519Key& key, std::span<const uint8_t> message, const Ed25519Signature& signature)
{
    const Pkey publicKey{EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size())};
    const std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> context{EVP_MD_CTX_new()};
    // Ed25519 takes the message whole, with no digest of the caller's.
    return publicKey && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<Ed25519Seed> GenerateEd25519Seed()
{
    Ed25519Seed seed{};
    // The seed is the whole private key, so it is drawn from libcrypto's generator for private
    // values.
    if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
        return std::nullopt;
    return seed;
}

// The public key is computed from the seed, so the seed alone is enough to store.
std::optional<Ed25519Key> Ed25519PublicKey(const Ed25519Seed& seed)
{
    const Pkey privateKey{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())};
    Ed25519Key key{};
    size_t length = key.size();
    if (!privateKey || EVP_PKEY_get_raw_public_key(privateKey.get(), key.data(), &length) != 1 || length != key.size())
        return std::nullopt;
    return key;
}

std::optional<Ed25519Signature> SignEd25519(const Ed25519Seed& seed, std::span<const uint8_t> message)
{
    const Pkey privateKey{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())};
    const std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> context{EVP_MD_CTX_new()};
    Ed25519Signature signature{};
    // Goes in as the room available and comes back as the bytes written, which must fill the
    // signature exactly.
    size_t length = signature.size();
    if (!privateKey || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, privateKey.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size())
        return std::nullopt;
    return signature;
}

} // namespace fw

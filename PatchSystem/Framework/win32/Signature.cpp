// SHA-256 and ECDSA P-256 over CNG (bcrypt.dll). Win32 code only.
#include "../Signature.h"

#include "Windows.h"

#include <bcrypt.h>
#include <monocypher-ed25519.h>
#include <monocypher.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace fw {

namespace {

// Informational codes count as success too; warnings and errors have the top bit set, so they are
// negative as a signed value.
bool Succeeded(NTSTATUS status)
{
    return status >= 0;
}

// An algorithm provider, closed when the owner goes.
class Algorithm {
public:
    // A provider that cannot be opened leaves a null handle instead of throwing, so users test
    // Get() before relying on it.
    explicit Algorithm(LPCWSTR name)
    {
        if (!Succeeded(::BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0)))
            handle_ = nullptr;
    }
    ~Algorithm()
    {
        if (handle_)
            ::BCryptCloseAlgorithmProvider(handle_, 0);
    }
    // A copy would close the same provider twice.
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE Get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// A key or hash object, released with `Release` when the owner goes.
template <class Handle, NTSTATUS(WINAPI* Release)(Handle)>
class Owned {
public:
    Owned() = default;
    ~Owned()
    {
        if (handle_)
            Release(handle_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // The address a CNG call writes its new handle to. Use it only on an empty owner: a handle
    // already there would be overwritten without being released.
    Handle* Out() { return &handle_; }
    Handle Get() const { return handle_; }

private:
    Handle handle_ = nullptr;
};
using Key = Owned<BCRYPT_KEY_HANDLE, ::BCryptDestroyKey>;
using Hash = Owned<BCRYPT_HASH_HANDLE, ::BCryptDestroyHash>;

// CNG's key blob: a header, X, Y and (for a private blob) d.
std::vector<uint8_t> KeyBlob(ULONG magic, const P256Point& point, const std::array<uint8_t, 32>* secret)
{
    // The magic names the curve and whether the blob is public or private; 32 is the length in
    // bytes of each number that follows.
    const BCRYPT_ECCKEY_BLOB header{magic, 32};
    // With the 8-byte header, a public blob is 8 + 64 = 72 bytes and a private one 8 + 64 + 32 =
    // 104.
    std::vector<uint8_t> blob(sizeof header + point.size() + (secret ? secret->size() : 0));
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point.data(), point.size());
    if (secret)
        std::memcpy(blob.data() + sizeof header + point.size(), secret->data(), secret->size());
    return blob;
}

// Imports `blob` of type `type` as a key of `algorithm`.
bool Import(const Algorithm& algorithm, LPCWSTR type, std::vector<uint8_t>& blob, Key& key)
{
    // A provider that did not open ends this before CNG is called. The blob is not const because
    // the call takes a plain pointer.
    return algorithm.Get() &&
           Succeeded(::BCryptImportKeyPair(algorithm.Get(), nullptr, type, key.Out(), blob.data(),
                                           static_cast<ULONG>(blob.size()), 0));
}

} // namespace

// The order of the members matters: they are destroyed in reverse, so the hash object goes before
// the provider it was made from.
struct CSha256::State {
    Algorithm algorithm{BCRYPT_SHA256_ALGORITHM};
    Hash hash;
    // Once set, it stays set: Update then does nothing and Final gives no digest.
    bool failed = false;
};

CSha256::CSha256() : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.failed = !s.algorithm.Get() ||
               !Succeeded(::BCryptCreateHash(s.algorithm.Get(), s.hash.Out(), nullptr, 0, nullptr, 0, 0));
}

CSha256::~CSha256() = default;

void CSha256::Update(const void* data, size_t size)
{
    State& s = *state_;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // One call takes at most 4 GiB - 1 bytes.
    for (size_t at = 0; at < size && !s.failed;) {
        // Pieces of at most 1 GiB keep the cast to ULONG from cutting off a large size: 2.5 GiB
        // goes in as 1, 1 and 0.5.
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(size - at, 0x40000000));
        // Errors are not reported here; the caller learns of them from Final.
        s.failed = !Succeeded(::BCryptHashData(s.hash.Get(), const_cast<PUCHAR>(bytes + at), piece, 0));
        at += piece;
    }
}

std::optional<Sha256Digest> CSha256::Final()
{
    State& s = *state_;
    Sha256Digest digest{};
    if (s.failed || !Succeeded(::BCryptFinishHash(s.hash.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
        return std::nullopt;
    // A finished hash object takes no more data, so it is marked as failed: a second Final returns
    // nothing rather than a wrong digest.
    s.failed = true;
    return digest;
}

bool VerifyP256(const P256Point& key, const Sha256Digest& digest, const P256Signature& signature)
{
    const Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    std::vector<uint8_t> blob = KeyBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, key, nullptr);
    Key handle;
    if (!Import(algorithm, BCRYPT_ECCPUBLIC_BLOB, blob, handle))
        return false;
    // Copies, since CNG takes both buffers through pointers that are not const.
    Sha256Digest hashed = digest;
    P256Signature sig = signature;
    return ::BCryptVerifySignature(handle.Get(), nullptr, hashed.data(), static_cast<ULONG>(hashed.size()), sig.data(),
                                   static_cast<ULONG>(sig.size()), 0) == 0;
}

std::optional<P256KeyPair> GenerateP256KeyPair()
{
    const Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    Key key;
    // A generated key cannot be used or exported until it is finalized.
    if (!algorithm.Get() || !Succeeded(::BCryptGenerateKeyPair(algorithm.Get(), key.Out(), 256, 0)) ||
        !Succeeded(::BCryptFinalizeKeyPair(key.Get(), 0)))
        return std::nullopt;
    // X, Y and d take 32 bytes each, hence 96 after the header.
    std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
    ULONG length = 0;
    if (!Succeeded(::BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                     static_cast<ULONG>(blob.size()), &length, 0)) ||
        length != blob.size())
        return std::nullopt;
    BCRYPT_ECCKEY_BLOB header;
    std::memcpy(&header, blob.data(), sizeof header);
    if (header.cbKey != 32)
        return std::nullopt;
    P256KeyPair pair{};
    const uint8_t* numbers = blob.data() + sizeof header;
    // The first 64 bytes are X and Y, kept together as the point; the last 32 are the secret
    // number.
    std::copy(numbers, numbers + 64, pair.point.begin());
    std::copy(numbers + 64, numbers + 96, pair.secret.begin());
    ::SecureZeroMemory(blob.data(), blob.size());
    return pair;
}

std::optional<P256Signature> SignP256(const P256KeyPair& key, const Sha256Digest& digest)
{
    const Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    std::vector<uint8_t> blob = KeyBlob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, key.point, &key.secret);
    Key handle;
    // The result is kept rather than tested at once, so the blob with the secret is wiped whether
    // or not the import worked.
    const bool imported = Import(algorithm, BCRYPT_ECCPRIVATE_BLOB, blob, handle);
    ::SecureZeroMemory(blob.data(), blob.size());
    if (!imported)
        return std::nullopt;
    Sha256Digest hashed = digest;
    P256Signature signature{};
    ULONG length = 0;
    // The digest is signed as it is, not hashed again, and ECDSA uses no padding. The signature is
    // the two raw 32-byte numbers r and s, not DER, which is also the form VerifyP256 takes.
    if (!Succeeded(::BCryptSignHash(handle.Get(), nullptr, hashed.data(), static_cast<ULONG>(hashed.size()),
                                    signature.data(), static_cast<ULONG>(signature.size()), &length, 0)) ||
        length != signature.size())
        return std::nullopt;
    return signature;
}

bool VerifyEd25519(const Ed25519Key& key, std::span<const uint8_t> message, const Ed25519Signature& signature)
{
    // CNG has no Ed25519: Monocypher's check, RFC 8032's Ed25519 with SHA-512.
    return crypto_ed25519_check(signature.data(), key.data(), message.data(), message.size()) == 0;
}

std::optional<Ed25519Seed> GenerateEd25519Seed()
{
    Ed25519Seed seed{};
    // The flag selects the system's own generator, which is why no provider handle is given.
    if (!Succeeded(::BCryptGenRandom(nullptr, seed.data(), static_cast<ULONG>(seed.size()),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    return seed;
}

namespace {

// Monocypher's expanded key pair of `seed` (the seed, then the public key), wiped when it goes.
class Ed25519Pair {
public:
    explicit Ed25519Pair(const Ed25519Seed& seed)
    {
        Ed25519Seed copy = seed; // the key pair call wipes the seed it is given
        crypto_ed25519_key_pair(secret_.data(), key_.data(), copy.data());
    }
    // Only the expanded secret needs wiping; the other member is the public key.
    ~Ed25519Pair() { crypto_wipe(secret_.data(), secret_.size()); }
    // A copy would put the secret in a second place in memory.
    Ed25519Pair(const Ed25519Pair&) = delete;
    Ed25519Pair& operator=(const Ed25519Pair&) = delete;

    const std::array<uint8_t, 64>& Secret() const { return secret_; }
    const Ed25519Key& Key() const { return key_; }

private:
    std::array<uint8_t, 64> secret_{};
    Ed25519Key key_{};
};

} // namespace

std::optional<Ed25519Key> Ed25519PublicKey(const Ed25519Seed& seed)
{
    // The temporary pair lives until the end of this statement, so the key is copied into the
    // result before the pair goes.
    return Ed25519Pair(seed).Key();
}

std::optional<Ed25519Signature> SignEd25519(const Ed25519Seed& seed, std::span<const uint8_t> message)
{
    const Ed25519Pair pair(seed);
    Ed25519Signature signature{};
    // Monocypher's signing reports no failure, so a signature is returned on every call. The pair
    // wipes its secret on return.
    crypto_ed25519_sign(signature.data(), pair.Secret().data(), message.data(), message.size());
    return signature;
}

} // namespace fw

// libFuzzer target: the parsers of what a publisher or a server hands us about signatures: the
// DER signature (list.bin.sig), and public and private keys as PEM text and as DER. The input is
// copied to a buffer of exactly its size, so any read past it is caught by AddressSanitizer.
#include "PatchManifest/signature/KeyFormats.h"
#include "PatchManifest/signature/Pem.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto exact = std::make_unique<uint8_t[]>(size);
    if (size)
        std::memcpy(exact.get(), data, size);
    const ByteView bytes(exact.get(), size);
    const std::string_view text(reinterpret_cast<const char*>(exact.get()), size);

    fw::P256Signature signature;
    if (ParseSignatureDer(bytes, signature) && EncodeSignatureDer(signature).size() != size)
        __builtin_trap(); // strict DER: one encoding per signature
    fw::P256Point point;
    fw::P256KeyPair key;
    std::string error;
    if (ParsePublicKeyDer(bytes, point, error) && EncodePublicKeyDer(point).size() != size)
        __builtin_trap();
    ParsePrivateKeyDer(bytes, key, error);
    ParsePublicKeyPem(text, point, error);
    ParsePrivateKeyPem(text, key, error);
    std::vector<uint8_t> der;
    ReadPem(text, "PUBLIC KEY", der);
    return 0;
}

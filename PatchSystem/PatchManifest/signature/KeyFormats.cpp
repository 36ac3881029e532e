// Reading and writing P-256 keys and signatures.
#include "KeyFormats.h"

#include "Pem.h"

#include <algorithm>
#include <cstring>

namespace {

// 1.2.840.10045.2.1 (an elliptic-curve public key) and 1.2.840.10045.3.1.7 (the curve P-256).
constexpr uint8_t EC_PUBLIC_KEY[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t CURVE_P256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
// The order of P-256's base point.
constexpr uint8_t ORDER[32] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                               0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

bool Equals(ByteView a, ByteView b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool Fail(std::string& error, const char* reason)
{
    error = reason;
    return false;
}

// The AlgorithmIdentifier of an EC key on P-256.
bool ReadAlgorithm(DerReader& outer, std::string& error)
{
    ByteView algorithm, type, curve;
    if (!outer.Next(der::SEQUENCE, algorithm))
        return Fail(error, "malformed key");
    DerReader fields(algorithm);
    if (!fields.Next(der::OBJECT_IDENTIFIER, type))
        return Fail(error, "malformed key");
    if (!Equals(type, EC_PUBLIC_KEY))
        return Fail(error, "not an elliptic-curve key (ECDSA P-256 is needed)");
    if (!fields.Next(der::OBJECT_IDENTIFIER, curve) || !fields.AtEnd())
        return Fail(error, "not a key on a named curve (ECDSA P-256 is needed)");
    if (!Equals(curve, CURVE_P256))
        return Fail(error, "a key on another curve (ECDSA P-256 is needed)");
    return true;
}

// The BIT STRING of an uncompressed point: no unused bits, 0x04, X, Y.
bool ReadPointBits(ByteView bits, fw::P256Point& point, std::string& error)
{
    if (bits.size() != 66 || bits[0] != 0 || bits[1] != 0x04)
        return Fail(error, "the public point is not an uncompressed P-256 point");
    std::copy(bits.begin() + 2, bits.end(), point.begin());
    return true;
}

std::vector<uint8_t> PointBits(const fw::P256Point& point)
{
    std::vector<uint8_t> bits(2 + point.size());
    bits[1] = 0x04; // no unused bits, then an uncompressed point
    std::copy(point.begin(), point.end(), bits.begin() + 2);
    return bits;
}

std::vector<uint8_t> Algorithm()
{
    std::vector<uint8_t> fields, algorithm;
    DerAppend(fields, der::OBJECT_IDENTIFIER, EC_PUBLIC_KEY);
    DerAppend(fields, der::OBJECT_IDENTIFIER, CURVE_P256);
    DerAppend(algorithm, der::SEQUENCE, fields);
    return algorithm;
}

// A SEC1 ECPrivateKey. `curveKnown` says whether the curve was already named outside it (PKCS#8);
// otherwise its parameters must name P-256.
bool ReadSec1(ByteView der, bool curveKnown, fw::P256KeyPair& key, std::string& error)
{
    DerReader outer(der);
    ByteView body, version, secret, parameters, publicKey;
    if (!outer.Next(der::SEQUENCE, body) || !outer.AtEnd())
        return Fail(error, "malformed private key");
    DerReader fields(body);
    if (!fields.Next(der::INTEGER, version) || !Equals(version, std::vector<uint8_t>{1}) ||
        !fields.Next(der::OCTET_STRING, secret))
        return Fail(error, "malformed private key");
    if (secret.size() != 32)
        return Fail(error, "the private scalar is not 32 bytes (ECDSA P-256 is needed)");
    if (fields.Next(der::CONTEXT_0, parameters)) {
        DerReader named(parameters);
        ByteView curve;
        if (!named.Next(der::OBJECT_IDENTIFIER, curve) || !named.AtEnd())
            return Fail(error, "not a key on a named curve (ECDSA P-256 is needed)");
        if (!Equals(curve, CURVE_P256))
            return Fail(error, "a key on another curve (ECDSA P-256 is needed)");
    } else if (!curveKnown) {
        return Fail(error, "the private key does not name its curve");
    }
    if (!fields.Next(der::CONTEXT_1, publicKey))
        return Fail(error, "the private key does not carry its public key");
    DerReader bits(publicKey);
    ByteView point;
    if (!bits.Next(der::BIT_STRING, point) || !bits.AtEnd() || !fields.AtEnd())
        return Fail(error, "malformed private key");
    if (!ReadPointBits(point, key.point, error))
        return false;
    std::copy(secret.begin(), secret.end(), key.secret.begin());
    return true;
}

// A DER INTEGER that holds a value between 1 and the curve order minus 1, as 32 bytes.
bool ReadScalar(DerReader& fields, uint8_t* out)
{
    ByteView value;
    if (!fields.Next(der::INTEGER, value) || value.empty() || (value[0] & 0x80))
        return false;
    if (value.size() > 1 && value[0] == 0 && !(value[1] & 0x80))
        return false; // not the shortest form
    if (value[0] == 0)
        value = value.subspan(1);
    if (value.size() > 32)
        return false;
    std::memset(out, 0, 32);
    std::copy(value.begin(), value.end(), out + 32 - value.size());
    const bool zero = std::all_of(out, out + 32, [](uint8_t b) { return b == 0; });
    return !zero && std::lexicographical_compare(out, out + 32, ORDER, ORDER + 32);
}

void AppendScalar(std::vector<uint8_t>& out, const uint8_t* scalar)
{
    size_t skip = 0;
    while (skip < 31 && scalar[skip] == 0)
        ++skip;
    std::vector<uint8_t> value;
    if (scalar[skip] & 0x80)
        value.push_back(0);
    value.insert(value.end(), scalar + skip, scalar + 32);
    DerAppend(out, der::INTEGER, value);
}

} // namespace

bool ParsePublicKeyDer(ByteView der, fw::P256Point& point, std::string& error)
{
    DerReader outer(der);
    ByteView body, bits;
    if (!outer.Next(der::SEQUENCE, body) || !outer.AtEnd())
        return Fail(error, "malformed public key");
    DerReader fields(body);
    if (!ReadAlgorithm(fields, error))
        return false;
    if (!fields.Next(der::BIT_STRING, bits) || !fields.AtEnd())
        return Fail(error, "malformed public key");
    return ReadPointBits(bits, point, error);
}

std::vector<uint8_t> EncodePublicKeyDer(const fw::P256Point& point)
{
    std::vector<uint8_t> fields = Algorithm(), out;
    DerAppend(fields, der::BIT_STRING, PointBits(point));
    DerAppend(out, der::SEQUENCE, fields);
    return out;
}

bool ParsePrivateKeyDer(ByteView der, fw::P256KeyPair& key, std::string& error)
{
    // SEC1 starts with version 1, PKCS#8 with version 0.
    DerReader outer(der);
    ByteView body, version, inner;
    if (!outer.Next(der::SEQUENCE, body) || !outer.AtEnd())
        return Fail(error, "malformed private key");
    DerReader fields(body);
    if (!fields.Next(der::INTEGER, version))
        return Fail(error, "malformed private key");
    if (Equals(version, std::vector<uint8_t>{1}))
        return ReadSec1(der, false, key, error);
    if (!Equals(version, std::vector<uint8_t>{0}))
        return Fail(error, "malformed private key");
    if (!ReadAlgorithm(fields, error))
        return false;
    if (!fields.Next(der::OCTET_STRING, inner))
        return Fail(error, "malformed private key");
    // Attributes ([0]) and a PKCS#8 v2 public key ([1]) may follow; the SEC1 key holds the point.
    return ReadSec1(inner, true, key, error);
}

std::vector<uint8_t> EncodePrivateKeyDer(const fw::P256KeyPair& key)
{
    std::vector<uint8_t> sec1Fields, sec1, publicKey, pkcs8Fields, out;
    DerAppend(sec1Fields, der::INTEGER, std::vector<uint8_t>{1});
    DerAppend(sec1Fields, der::OCTET_STRING, key.secret);
    DerAppend(publicKey, der::BIT_STRING, PointBits(key.point));
    DerAppend(sec1Fields, der::CONTEXT_1, publicKey);
    DerAppend(sec1, der::SEQUENCE, sec1Fields);

    DerAppend(pkcs8Fields, der::INTEGER, std::vector<uint8_t>{0});
    const std::vector<uint8_t> algorithm = Algorithm();
    pkcs8Fields.insert(pkcs8Fields.end(), algorithm.begin(), algorithm.end());
    DerAppend(pkcs8Fields, der::OCTET_STRING, sec1);
    DerAppend(out, der::SEQUENCE, pkcs8Fields);
    std::fill(sec1.begin(), sec1.end(), 0);
    std::fill(sec1Fields.begin(), sec1Fields.end(), 0);
    std::fill(pkcs8Fields.begin(), pkcs8Fields.end(), 0);
    return out;
}

bool ParsePublicKeyPem(std::string_view text, fw::P256Point& point, std::string& error)
{
    std::vector<uint8_t> der;
    if (!ReadPem(text, "PUBLIC KEY", der)) {
        if (HasPemBlock(text, "PUBLIC KEY"))
            return Fail(error, "damaged PEM (-----BEGIN PUBLIC KEY-----)");
        if (HasPemBlock(text, "PRIVATE KEY") || HasPemBlock(text, "EC PRIVATE KEY"))
            return Fail(error, "a private key, not a public key");
        return Fail(error, "not a PEM public key (-----BEGIN PUBLIC KEY-----)");
    }
    return ParsePublicKeyDer(der, point, error);
}

bool ParsePrivateKeyPem(std::string_view text, fw::P256KeyPair& key, std::string& error)
{
    for (const char* label : {"PRIVATE KEY", "EC PRIVATE KEY"}) {
        if (!HasPemBlock(text, label))
            continue;
        std::vector<uint8_t> der;
        if (!ReadPem(text, label, der))
            return Fail(error, "damaged PEM");
        const bool parsed = ParsePrivateKeyDer(der, key, error);
        std::fill(der.begin(), der.end(), 0);
        return parsed;
    }
    if (HasPemBlock(text, "ENCRYPTED PRIVATE KEY"))
        return Fail(error, "an encrypted private key; give it without a pass phrase");
    if (HasPemBlock(text, "PUBLIC KEY"))
        return Fail(error, "a public key, not a private key");
    return Fail(error, "not a PEM private key (-----BEGIN PRIVATE KEY----- or -----BEGIN EC PRIVATE KEY-----)");
}

bool ParseSignatureDer(ByteView der, fw::P256Signature& signature)
{
    DerReader outer(der);
    ByteView body;
    if (!outer.Next(der::SEQUENCE, body) || !outer.AtEnd())
        return false;
    DerReader fields(body);
    return ReadScalar(fields, signature.data()) && ReadScalar(fields, signature.data() + 32) && fields.AtEnd();
}

std::vector<uint8_t> EncodeSignatureDer(const fw::P256Signature& signature)
{
    std::vector<uint8_t> fields, out;
    AppendScalar(fields, signature.data());
    AppendScalar(fields, signature.data() + 32);
    DerAppend(out, der::SEQUENCE, fields);
    return out;
}

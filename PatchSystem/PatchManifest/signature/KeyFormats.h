// ECDSA P-256 keys and signatures in the encodings that standard tools write: a public key as
// SubjectPublicKeyInfo, a private key as PKCS#8 or SEC1, a signature as DER. Reading is strict;
// every failure comes with a short reason for the publisher.
#pragma once

#include "Der.h"

#include "../../Framework/Signature.h"

#include <string>
#include <string_view>
#include <vector>

// A SubjectPublicKeyInfo holding an uncompressed P-256 point.
bool ParsePublicKeyDer(ByteView der, fw::P256Point& point, std::string& error);
std::vector<uint8_t> EncodePublicKeyDer(const fw::P256Point& point);

// A PKCS#8 PrivateKeyInfo ("PRIVATE KEY") or SEC1 ECPrivateKey ("EC PRIVATE KEY") on P-256 that
// carries its public point, as OpenSSL writes them.
bool ParsePrivateKeyDer(ByteView der, fw::P256KeyPair& key, std::string& error);
// PKCS#8 holding a SEC1 key with its public point.
std::vector<uint8_t> EncodePrivateKeyDer(const fw::P256KeyPair& key);

// The public key in a PEM text ("PUBLIC KEY").
bool ParsePublicKeyPem(std::string_view text, fw::P256Point& point, std::string& error);
// The private key in a PEM text, PKCS#8 or SEC1.
bool ParsePrivateKeyPem(std::string_view text, fw::P256KeyPair& key, std::string& error);

// An ECDSA-Sig-Value (SEQUENCE of r and s) in DER, with r and s both between 1 and the curve's
// order minus 1. False for anything else, trailing bytes included.
bool ParseSignatureDer(ByteView der, fw::P256Signature& signature);
std::vector<uint8_t> EncodeSignatureDer(const fw::P256Signature& signature);

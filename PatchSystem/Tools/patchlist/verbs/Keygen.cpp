// patchlist keygen: a publisher's key pair, the private key readable by its owner alone.
#include "../Verbs.h"

#include "../lib/KeyFiles.h"
#include "../lib/LogKey.h"
#include "../lib/Pkcs11Uri.h"
#include "../lib/TokenKey.h"
#include "../lib/Output.h"

#include "../../../Framework/File.h"
#include "../../../PatchManifest/signature/KeyFormats.h"
#include "../../../PatchManifest/digest/HexText.h"
#include "../../../PatchManifest/signature/ManifestSignature.h"
#include "../../../PatchManifest/signature/Pem.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Makes or exports a publisher's key and writes its files beside each other under one base name.
// KeygenCommand picks the path: a token URI goes to TokenKeygen, a log or witness key becomes a
// note key with a .vkey file, and the rest is a P-256 pair in PEM. PubkeyCommand shares
// TokenKeygen but opens a key the token holds already. Existing files are looked for before
// anything is written, and before a token is asked for a key.
fs::path WithExtension(const fs::path& name, const char* extension)
{
    fs::path path = name;
    // Appending keeps dots that are part of the name: "release.v1" gives "release.v1.key", where
    // replace_extension would give "release.key".
    path += extension;
    return path;
}

// Writes NAME.key (owner-only) and NAME<publicExtension>, never over anything; the private text is
// wiped from memory once written.
int WriteKeyPair(const fs::path& name, std::string privateText, const std::string& publicText,
                 const char* publicExtension)
{
    const fs::path keyPath = WithExtension(name, ".key");
    const fs::path pubPath = WithExtension(name, publicExtension);
    std::error_code ec;
    // Both names are tested before either file is written, so a leftover public file cannot end up
    // beside a new private key. symlink_status does not follow links, so a dangling link also
    // counts as existing.
    for (const fs::path& path : {keyPath, pubPath})
        if (fs::exists(fs::symlink_status(path, ec))) {
            std::fill(privateText.begin(), privateText.end(), '\0');
            return Fail(ShowPath(path) + ": already exists; it is not replaced");
        }
    // The folder the keys go into is made for them, readable by its owner only where it is new.
    if (const fs::path folder = keyPath.parent_path(); !folder.empty() && !fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    std::string error;
    // The text is copied because the writer takes bytes. From here the secret is in two buffers,
    // and each has to be wiped.
    std::vector<uint8_t> keyBytes(privateText.begin(), privateText.end());
    std::fill(privateText.begin(), privateText.end(), '\0');
    // The result is kept in a variable so that the wipe below runs on success and on failure,
    // before either return.
    const bool keyWritten = WriteAtomically(keyPath, keyBytes, error, true, false);
    std::fill(keyBytes.begin(), keyBytes.end(), 0);
    if (!keyWritten)
        return Fail(error);
    // The private key goes first. Should this second write fail, removing the key also lets the
    // same command run again without being stopped by the existence test.
    if (!WriteAtomically(pubPath, std::vector<uint8_t>(publicText.begin(), publicText.end()), error, false, false)) {
        fs::remove(keyPath, ec); // a private key without its public half is of no use
        return Fail(error);
    }
    std::fprintf(stderr, "patchlist: private key written to %s (keep it off the web server)\n",
                 ShowPath(keyPath).c_str());
    std::fprintf(stderr, "patchlist: public key written to %s\n", ShowPath(pubPath).c_str());
    return 0;
}

// NAME.pub (or NAME.vkey) of a key pair made in the token `uri` names, or, unless `make`, of the
// key it holds already.
int TokenKeygen(const fs::path& name, const std::string& origin, bool witness, const std::string& uri, bool make)
{
    std::string error;
    // A note key is a log's or a witness's. This one flag decides the file extension, the key type
    // asked of the token and the format of the public text.
    const bool note = witness || !origin.empty();
    const std::string keyName = witness ? ShowPath(name.filename()) : origin;
    if (note && !IsKeyName(keyName))
        return Fail("\"" + keyName + "\" cannot name a key: it must be UTF-8 without spaces or \"+\"");
    const fs::path pubPath = WithExtension(name, note ? ".vkey" : ".pub");
    std::error_code ec;
    // Tested before the token is used: a refusal after Generate would leave a new key in the token
    // with no public file.
    if (fs::exists(fs::symlink_status(pubPath, ec)))
        return Fail(ShowPath(pubPath) + ": already exists; it is not replaced");
    // The comma operator prints the message through Fail, drops its result and returns 2, the exit
    // code for wrong usage.
    if (!IsTokenUri(uri))
        return Fail("keygen --pkcs11: " + uri + " is not a pkcs11: URI"), 2;
    const TokenKeyType type = note ? TokenKeyType::Ed25519 : TokenKeyType::P256;
    const auto key = make ? TokenKey::Generate(uri, type, error) : TokenKey::Open(uri, type, error);
    if (!key)
        return KeyLoadFailure(uri, error);
    std::string text;
    if (note) {
        // The id starts as 0 because it is computed from the name, the type and the key, and so
        // can be filled in only after the key bytes are copied.
        NoteVerifierKey verifier{keyName, 0, {}, witness ? NOTE_COSIGNATURE : NOTE_ED25519};
        std::copy(key->PublicKey().begin(), key->PublicKey().end(), verifier.key.begin());
        const auto id = NoteKeyId(keyName, verifier.type, verifier.key);
        if (!id)
            return Fail("the key id cannot be computed");
        verifier.id = *id;
        text = VerifierKeyText(verifier) + "\n";
    } else {
        fw::P256Point point;
        std::copy(key->PublicKey().begin(), key->PublicKey().end(), point.begin());
        text = WritePem("PUBLIC KEY", EncodePublicKeyDer(point));
    }
    if (const fs::path folder = pubPath.parent_path(); !folder.empty())
        fs::create_directories(folder, ec);
    // A key made just above is still in the token if this write fails. The pubkey command can then
    // write its public file, while another keygen would ask the token for a new key.
    if (!WriteAtomically(pubPath, std::vector<uint8_t>(text.begin(), text.end()), error, false, false))
        return Fail(error + " (the key stays in the token)");
    if (make)
        std::fprintf(stderr, "patchlist: %s key made in the token (it never leaves it): %s\n",
                     note ? "Ed25519" : "ECDSA P-256", ShownTokenUri(uri).c_str());
    std::fprintf(stderr, "patchlist: public key written to %s\n", ShowPath(pubPath).c_str());
    return 0;
}

} // namespace

int KeygenCommand(const fs::path& name, const std::string& origin, bool witness, const std::string& tokenUri)
{
    std::string error;
    // The token path comes first, so with a URI no private key is made in this process and no
    // NAME.key is written.
    if (!tokenUri.empty())
        return TokenKeygen(name, origin, witness, tokenUri, true);
    if (witness || !origin.empty()) {
        // A release log's key is named by the log's origin; a witness's by its own name.
        const std::string keyName = witness ? ShowPath(name.filename()) : origin;
        // The type is part of the key: a witness key is made for cosignatures, a log key for plain
        // Ed25519 notes. Code that loads the key later asks for one of these types.
        const std::optional<LogSigner> signer = NewLogKey(keyName, error, witness ? NOTE_COSIGNATURE : NOTE_ED25519);
        if (!signer)
            return Fail(error);
        return WriteKeyPair(name, LogKeyText(*signer), VerifierKeyText(signer->verifier) + "\n", ".vkey");
    }
    const auto pair = fw::GenerateP256KeyPair();
    if (!pair)
        return Fail("the platform could not make an ECDSA P-256 key");
    return WriteKeyPair(name, WritePem("PRIVATE KEY", EncodePrivateKeyDer(*pair)),
                        WritePem("PUBLIC KEY", EncodePublicKeyDer(pair->point)), ".pub");
}

int PubkeyCommand(const std::string& tokenUri, const fs::path& name, const std::string& origin, bool witness)
{
    return TokenKeygen(name, origin, witness, tokenUri, false);
}

namespace {

int KeygenMain(const Arguments& a)
{
    if (a.Has("--log") && a.Has("--witness"))
        return Usage(KEYGEN_COMMAND, "keygen: --log ORIGIN or --witness, not both");
    // KeygenCommand tells an option that was not given by its empty text, so an absent --log or
    // --pkcs11 has to arrive here as an empty string.
    return KeygenCommand(a.operands[0], ShowPath(a.Get("--log")), a.Has("--witness"), ShowPath(a.Get("--pkcs11")));
}

int PubkeyMain(const Arguments& a)
{
    if (a.Has("--log") && a.Has("--witness"))
        return Usage(PUBKEY_COMMAND, "pubkey: --log ORIGIN or --witness, not both");
    // The operand order is URI, then NAME, the reverse of what a reader of keygen may expect. The
    // first is turned into text and the second stays a path.
    return PubkeyCommand(ShowPath(a.operands[0]), a.operands[1], ShowPath(a.Get("--log")), a.Has("--witness"));
}

} // namespace

const CommandSpec KEYGEN_COMMAND = {
    "keygen", 1,
    "       patchlist keygen NAME                        (a release, refresh or root key: NAME.key, NAME.pub)\n"
    "       patchlist keygen --log ORIGIN NAME           (a release log's key: NAME.key, NAME.vkey)\n"
    "       patchlist keygen --witness NAME              (a witness's key: NAME.key, NAME.vkey)\n"
    "       patchlist keygen --pkcs11 URI NAME [--log ORIGIN | --witness]   (a key made in a token: NAME.pub or NAME.vkey)\n",
    "Makes a key pair: NAME.key, which only its owner may read, and its public file. A "
    "release, refresh or root key is ECDSA P-256, with NAME.pub; a release log's key and a "
    "witness's key are Ed25519, with the verifier key NAME.vkey. With --pkcs11 the key is "
    "made in the token and never leaves it: only the public file is written.",
    {{"--log", VALUE, "ORIGIN",
      "a release log's key, for the log named ORIGIN (a new log key needs a new origin)"},
     {"--witness", FLAG, "",
      "a witness's key, named by NAME's last part"},
     {"--pkcs11", VALUE, "URI",
      "make the key in the token URI names (pkcs11:token=LABEL;object=LABEL)"},
     PKCS11_MODULE_OPTION},
    {},
    "NAME.key and NAME.pub (or NAME.vkey); never replaces either.",
    "0 made, 1 failed (nothing replaced), 2 usage.",
    KeygenMain};

// Two operands are required because the token URI is an operand here, while keygen takes it as the
// option --pkcs11.
const CommandSpec PUBKEY_COMMAND = {
    "pubkey", 2,
    "       patchlist pubkey URI NAME [--log ORIGIN | --witness]\n",
    "Writes the public file of a key that a token holds already (made with the token's own "
    "tools): NAME.pub, or the verifier key NAME.vkey of a log's or a witness's key.",
    {{"--log", VALUE, "ORIGIN",
      "the key is a release log's, for the log named ORIGIN"},
     {"--witness", FLAG, "",
      "the key is a witness's, named by NAME's last part"},
     PKCS11_MODULE_OPTION},
    {},
    "NAME.pub or NAME.vkey; never replaces it.",
    "0 written, 1 failed, 2 usage.",
    PubkeyMain};

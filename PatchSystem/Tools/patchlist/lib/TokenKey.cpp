// Token keys over the PKCS #11 interface: the driver loaded through the framework, the token found by
// the URI's attributes, the PIN read as a secret and wiped once used, signatures made in the token.
#include "TokenKey.h"

#include "Output.h"
#include "Pkcs11Uri.h"

#include "../../../Framework/File.h"
#include "../../../Framework/SecretInput.h"
#include "../../../Framework/SharedLibrary.h"

#include <pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace fs = std::filesystem;

namespace {

// The curves' names in CKA_EC_PARAMS: P-256's OID; Ed25519's OID, or the printable name older
// drivers write.
constexpr uint8_t P256_OID[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t ED25519_OID[] = {0x06, 0x03, 0x2B, 0x65, 0x70};
constexpr uint8_t ED25519_NAME[] = {0x13, 0x0C, 'e', 'd', 'w', 'a', 'r', 'd', 's', '2', '5', '5', '1', '9'};

// One path per process, empty until SetTokenModule assigns through the returned reference.
fs::path& ModuleOverride()
{
    static fs::path module;
    return module;
}

const char* TypeName(TokenKeyType type)
{
    return type == TokenKeyType::P256 ? "ECDSA P-256" : "Ed25519";
}

// The standard's name of a return value, for the few a deployer meets; the number for the rest.
std::string ResultText(CK_RV rv)
{
    static const std::map<CK_RV, const char*> names = {
        {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
        {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
        {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
        {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
        {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
        {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
        {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
        {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
        {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
        {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
        {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
        {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
        {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
        {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
        {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
        {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
    };
    const auto found = names.find(rv);
    if (found != names.end())
        return found->second;
    // Room for the prefix, the 16 digits of a 64-bit value and the ending zero.
    char text[32];
    std::snprintf(text, sizeof text, "CKR 0x%lX", static_cast<unsigned long>(rv));
    return text;
}

// A fixed-width, space-padded text of the token's information, as a string.
template <size_t N>
std::string Padded(const CK_UTF8CHAR (&field)[N])
{
    // The field has no ending zero, so its length is passed along. A 32-byte label of "My token"
    // and 24 spaces becomes "My token", which can then be compared with the URI's text.
    std::string text(reinterpret_cast<const char*>(field), N);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// A loaded driver, initialized once per process and finalized when the last key using it is gone.
struct Module {
    fw::CSharedLibrary library;
    CK_FUNCTION_LIST_PTR f = nullptr;
    // Set when this Module's own C_Initialize succeeded. Until then `f` may be null, and a driver
    // that was already running is left to whoever started it.
    bool finalize = false;
    ~Module()
    {
        // The destructor's body runs before the members go, so `library` is still there for this
        // call.
        if (finalize)
            f->C_Finalize(nullptr);
    }
};

std::shared_ptr<Module> LoadModule(const fs::path& path, std::string& error)
{
    // Weak pointers let the map find a driver in use without keeping it alive; the sessions own
    // it. Once the last one goes, the next request loads and starts it anew.
    static std::map<fs::path, std::weak_ptr<Module>> loaded;
    if (auto module = loaded[path].lock())
        return module;
    auto module = std::make_shared<Module>();
    if (!module->library.Load(path, error)) {
        error = "the PKCS #11 driver " + error;
        return nullptr;
    }
    // The one function looked up by name; the others are reached through the list it fills in.
    const auto getList = reinterpret_cast<CK_C_GetFunctionList>(module->library.Function("C_GetFunctionList"));
    if (!getList || getList(&module->f) != CKR_OK || !module->f) {
        error = ShowPath(path) + ": not a PKCS #11 driver (no C_GetFunctionList)";
        return nullptr;
    }
    CK_C_INITIALIZE_ARGS arguments{};
    // Tells the driver that several threads may call it and that it may use the system's own
    // locks.
    arguments.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = module->f->C_Initialize(&arguments);
    // Something else in the process may have started the driver. It is usable then, but `finalize`
    // stays false.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        error = ShowPath(path) + ": the PKCS #11 driver did not start (" + ResultText(rv) + ")";
        return nullptr;
    }
    module->finalize = rv == CKR_OK;
    // Remembered after a full start, so a driver that failed is tried again the next time.
    loaded[path] = module;
    return module;
}

// The driver for `uri`: its module-path, --pkcs11-module, PATCHLIST_PKCS11_MODULE, p11-kit's proxy.
std::optional<fs::path> ModulePath(const Pkcs11Uri& uri, std::string& error)
{
    // The first source that names a driver decides. Whether a named file exists is not checked
    // here: LoadModule fails on it, and no later source is tried in its place.
    if (!uri.modulePath.empty())
        return uri.modulePath;
    if (!ModuleOverride().empty())
        return ModuleOverride();
    // Set but empty counts as not given.
    if (const char* given = std::getenv("PATCHLIST_PKCS11_MODULE"); given && *given)
        return fs::path(given);
    // Passed so that a path that can't be looked at counts as not there instead of throwing.
    std::error_code ec;
    for (const char* proxy : {"/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so", "/usr/lib/aarch64-linux-gnu/p11-kit-proxy.so",
                              "/usr/lib64/p11-kit-proxy.so", "/usr/lib/p11-kit-proxy.so"})
        if (fs::is_regular_file(proxy, ec))
            return fs::path(proxy);
    error = "no PKCS #11 driver: give --pkcs11-module PATH or PATCHLIST_PKCS11_MODULE (p11-kit's proxy, the "
            "default, is not installed)";
    return std::nullopt;
}

// A secret that is wiped when it goes.
struct Pin {
    std::string text;
    // Wipes on every way out, the early error returns of OpenSession included.
    ~Pin() { Wipe(); }
    void Wipe()
    {
        // Overwritten first, since clear() by itself resets the length and leaves the characters
        // in the buffer.
        std::fill(text.begin(), text.end(), '\0');
        text.clear();
    }
};

// The PIN of the token `label`: the URI's pin-source file (its first line), PATCHLIST_PKCS11_PIN, or
// asked on the terminal.
bool ReadPin(const Pkcs11Uri& uri, const std::string& label, Pin& pin, std::string& error)
{
    // A pin-source that is given decides: when it can't be read that is an error, and neither the
    // environment nor the terminal is asked.
    if (!uri.pinSource.empty()) {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(uri.pinSource, 4096, bytes, error)) {
            error = "pin-source: " + error;
            return false;
        }
        pin.text.assign(bytes.begin(), bytes.end());
        // The PIN has been copied out, so the file's bytes are overwritten before the vector frees
        // them.
        std::fill(bytes.begin(), bytes.end(), 0);
        // Editors end a line with a newline that is not part of the PIN: "1234\r\n" gives "1234".
        const size_t end = pin.text.find_first_of("\r\n");
        if (end != std::string::npos) {
            // Shortening a string leaves the cut part in its buffer, so it is zeroed first.
            std::fill(pin.text.begin() + static_cast<std::ptrdiff_t>(end), pin.text.end(), '\0');
            pin.text.resize(end);
        }
        return true;
    }
    // Unlike the driver's variable, this one counts when it is empty: the PIN is then empty and
    // nobody is asked.
    if (const char* given = std::getenv("PATCHLIST_PKCS11_PIN")) {
        pin.text = given;
        return true;
    }
    std::string reason;
    if (!fw::ReadSecretFromTerminal("PIN of the token \"" + label + "\": ", pin.text, reason)) {
        error = "the token \"" + label + "\" needs its PIN and " + reason +
                ": give pin-source=FILE in the URI or PATCHLIST_PKCS11_PIN";
        return false;
    }
    return true;
}

// The value of one attribute of `object`; nothing when the token has none to give.
std::optional<std::vector<uint8_t>> Attribute(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                              CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    // The first call, without a buffer, asks for the length; the second fills a buffer of that
    // size.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // Both tests come before the allocation: the standard's mark for an unavailable value is the
    // largest CK_ULONG, and 4096 bounds what a driver can make this allocate.
    if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > 4096)
        return std::nullopt;
    std::vector<uint8_t> value(attribute.ulValueLen);
    attribute.pValue = value.data();
    if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK)
        return std::nullopt;
    // The second call may report fewer bytes than the first. An attribute that is present but
    // empty gives an empty vector, not nothing.
    value.resize(attribute.ulValueLen);
    return value;
}

// Every object matching `attributes`, up to `most`.
std::vector<CK_OBJECT_HANDLE> FindObjects(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                          std::vector<CK_ATTRIBUTE> attributes, size_t most)
{
    // Callers that need exactly one object ask for 2, which is enough to tell one from several.
    std::vector<CK_OBJECT_HANDLE> found(most);
    CK_ULONG count = 0;
    // A search that can't start looks the same to callers as one that found nothing.
    if (f->C_FindObjectsInit(session, attributes.data(), attributes.size()) != CKR_OK)
        return {};
    if (f->C_FindObjects(session, found.data(), found.size(), &count) != CKR_OK)
        count = 0;
    // Ends the search even when it failed; while one is active, the session refuses to start
    // another.
    f->C_FindObjectsFinal(session);
    found.resize(count);
    return found;
}

// An attribute of a template; sizes are the standard's CK_ULONG, 32 bits on Windows.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t size)
{
    // The attribute points at the value and doesn't copy it, so the value must outlive the call
    // that gets the template. The cast is for the standard's struct, which has no const pointer;
    // searching and key generation just read it.
    return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(size)};
}

// Both ends are given, so the lengths must match too: a longer value that begins with the expected
// bytes is not equal.
bool Equal(const std::vector<uint8_t>& bytes, std::span<const uint8_t> expected)
{
    return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
}

// The public key in CKA_EC_POINT: a DER OCTET STRING around the point, or the point itself.
std::optional<std::vector<uint8_t>> PublicKeyOf(const std::vector<uint8_t>& point, TokenKeyType type)
{
    // P-256: the byte 04, then X and Y of 32 bytes each. Ed25519: the 32 bytes of the key.
    const size_t size = type == TokenKeyType::P256 ? 65 : 32;
    std::vector<uint8_t> inner = point;
    // The wrapped form is two bytes longer: 67 bytes starting 04 41, or 34 starting 04 20. The
    // size must be tested along with the tag, because a bare P-256 point also starts with 04.
    if (point.size() == size + 2 && point[0] == 0x04 && point[1] == size)
        inner.assign(point.begin() + 2, point.end());
    if (inner.size() != size)
        return std::nullopt;
    if (type == TokenKeyType::P256) {
        // 04 marks an uncompressed point, the one form with both coordinates. The mark is then
        // removed, leaving 64 bytes.
        if (inner[0] != 0x04)
            return std::nullopt;
        inner.erase(inner.begin());
    }
    return inner;
}

} // namespace

// The open session on the key's token, logged in, and the key's handle. Closed on every path.
struct TokenKey::Session {
    // Keeps the driver loaded while the session exists. It is released after the destructor's body
    // has closed the session, so the driver isn't finalized before that.
    std::shared_ptr<Module> module;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    // Filled in by Open from the key's own attribute, and read by Holding to decide whether the
    // PIN is kept.
    bool alwaysAuthenticate = false;
    Pin pin; // kept only for a key that asks for it at every signature
    std::string label;
    // The login belongs to the token, not to one session: it ends when the token's last session
    // closes, so a key closed early never logs out another key of the same token.
    ~Session()
    {
        // An invalid handle means that no session was opened and there is none to close.
        if (handle != CK_INVALID_HANDLE)
            module->f->C_CloseSession(handle);
    }
};

// Applies to keys opened after the call. A module-path in the URI still comes first, and an empty
// path withdraws the choice.
void SetTokenModule(const fs::path& module)
{
    ModuleOverride() = module;
}

namespace {

// The driver loaded, the one token the URI names found, a session opened and logged in.
std::unique_ptr<TokenKey::Session> OpenSession(const Pkcs11Uri& uri, bool readWrite, std::string& error)
{
    const auto path = ModulePath(uri, error);
    if (!path)
        return nullptr;
    // From here on, an early return destroys `session`, which closes what was opened, wipes the
    // PIN and lets go of the driver.
    auto session = std::make_unique<TokenKey::Session>();
    if (!(session->module = LoadModule(*path, error)))
        return nullptr;
    CK_FUNCTION_LIST_PTR f = session->module->f;
    CK_ULONG count = 0;
    // The first call asks just for the number of slots; CK_TRUE limits it to slots with a token in
    // them.
    if (const CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &count); rv != CKR_OK) {
        error = "the PKCS #11 driver lists no tokens (" + ResultText(rv) + ")";
        return nullptr;
    }
    std::vector<CK_SLOT_ID> slots(count);
    // `count` goes in as the room available and comes back as the number written, which may be
    // smaller if a token was pulled out in between. When the call fails, for example because one
    // was added, the list is taken as empty.
    if (count && f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK)
        count = 0;
    slots.resize(count);
    std::vector<std::pair<CK_SLOT_ID, CK_TOKEN_INFO>> matching;
    std::string present;
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        // A slot that can't be read and a token not yet set up are passed over; they don't appear
        // in the error text either.
        if (f->C_GetTokenInfo(slot, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED))
            continue;
        // Gathered for every usable token, matching or not, so that the error can say what is
        // there.
        present += (present.empty() ? "\"" : ", \"") + Padded(info.label) + "\"";
        // An attribute the URI doesn't give matches every token. A URI that gives none therefore
        // works as long as one token is present.
        if ((uri.token.empty() || Padded(info.label) == uri.token) &&
            (uri.manufacturer.empty() || Padded(info.manufacturerID) == uri.manufacturer) &&
            (uri.serial.empty() || Padded(info.serialNumber) == uri.serial) &&
            (uri.model.empty() || Padded(info.model) == uri.model) && (!uri.slotId || *uri.slotId == slot))
            matching.emplace_back(slot, info);
    }
    if (matching.empty()) {
        error = "no token " + (uri.token.empty() ? std::string("matches") : "\"" + uri.token + "\" is present") +
                " (the driver " + ShowPath(*path) + " has " + (present.empty() ? "none" : present) + ")";
        return nullptr;
    }
    // Picking one of several could send the PIN to the wrong token and use up one of its tries.
    if (matching.size() > 1) {
        error = std::to_string(matching.size()) + " tokens match; name one with token= or serial=";
        return nullptr;
    }
    const auto& [slot, info] = matching.front();
    session->label = Padded(info.label);
    // The standard requires the serial flag for every session. Write access is asked for by
    // Generate, which stores new objects; Open does without it.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    if (const CK_RV rv = f->C_OpenSession(slot, flags, nullptr, nullptr, &session->handle); rv != CKR_OK) {
        // Whatever the driver may have written there is not an open session, and the destructor
        // must not close it.
        session->handle = CK_INVALID_HANDLE;
        error = "the token \"" + session->label + "\" opens no session (" + ResultText(rv) + ")";
        return nullptr;
    }
    // Such a token needs no PIN, and none is asked for.
    if (!(info.flags & CKF_LOGIN_REQUIRED))
        return session;
    CK_RV rv;
    if (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
        std::fprintf(stderr, "patchlist: enter the PIN of the token \"%s\" on its own keypad\n", session->label.c_str());
        // A null PIN tells the driver to let the token collect it itself, so the PIN doesn't pass
        // through this process and session->pin stays empty.
        rv = f->C_Login(session->handle, CKU_USER, nullptr, 0);
    } else {
        if (!ReadPin(uri, session->label, session->pin, error))
            return nullptr;
        rv = f->C_Login(session->handle, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(session->pin.text.data()),
                        session->pin.text.size());
    }
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE) {
        error = "the token \"" + session->label + "\" refused the PIN; it was not tried again, since a token may "
                "lock itself after a few wrong PINs";
        return nullptr;
    }
    if (rv == CKR_PIN_LOCKED) {
        error = "the token \"" + session->label + "\" is locked: its PIN was refused too often";
        return nullptr;
    }
    // A login holds for all of the process's sessions with a token, so a second key opened on the
    // same token gets the "already logged in" answer, which is as good as success.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        error = "the token \"" + session->label + "\" refused the login (" + ResultText(rv) + ")";
        return nullptr;
    }
    return session;
}

// What the URI's object= and id= say of an object of `keyClass`.
std::vector<CK_ATTRIBUTE> Selecting(const Pkcs11Uri& uri, CK_OBJECT_CLASS& keyClass)
{
    // The template points into `uri` and at `keyClass`, hence the reference: both must live until
    // the search is done. Without object= and id= it matches every key of the class, and Open then
    // succeeds just when there is one.
    std::vector<CK_ATTRIBUTE> attributes{Attr(CKA_CLASS, &keyClass, sizeof keyClass)};
    if (uri.object)
        attributes.push_back(Attr(CKA_LABEL, uri.object->data(), uri.object->size()));
    if (uri.id)
        attributes.push_back(Attr(CKA_ID, uri.id->data(), uri.id->size()));
    return attributes;
}

// For messages: object "release" with the id bytes 01 0A gives "release" (id=%01%0A), the id alone
// gives id=%01%0A, and neither gives an empty text.
std::string KeyName(const Pkcs11Uri& uri)
{
    std::string name = uri.object ? "\"" + *uri.object + "\"" : "";
    if (uri.id) {
        name += name.empty() ? "id=" : " (id=";
        for (const unsigned char byte : *uri.id) {
            // A percent sign, two digits and the ending zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            name += hex;
        }
        if (uri.object)
            name += ")";
    }
    return name;
}

// The key's type as the token keeps it: its key type and curve.
std::optional<TokenKeyType> KeyTypeOf(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                      std::string& what)
{
    const auto keyType = Attribute(f, session, object, CKA_KEY_TYPE);
    const auto params = Attribute(f, session, object, CKA_EC_PARAMS);
    // All bits set equals none of the types compared below, so a key type that is missing or of an
    // odd size ends as "a key of another type".
    CK_KEY_TYPE type = ~CK_KEY_TYPE(0);
    // The token gives the type as a CK_ULONG in the machine's own byte order. It is copied byte by
    // byte because the vector's bytes need not be aligned for that type.
    if (keyType && keyType->size() == sizeof type)
        std::copy(keyType->begin(), keyType->end(), reinterpret_cast<uint8_t*>(&type));
    // The key type names a family of curves, so the parameters must match as well.
    if (type == CKK_EC && params && Equal(*params, P256_OID))
        return TokenKeyType::P256;
    if (type == CKK_EC_EDWARDS && params && (Equal(*params, ED25519_OID) || Equal(*params, ED25519_NAME)))
        return TokenKeyType::Ed25519;
    what = type == CKK_RSA ? "an RSA key" : type == CKK_EC ? "an ECDSA key on another curve than P-256"
                                          : type == CKK_EC_EDWARDS ? "an EdDSA key on another curve than Ed25519"
                                                                   : "a key of another type";
    return std::nullopt;
}

} // namespace

std::shared_ptr<TokenKey> TokenKey::Open(const std::string& text, TokenKeyType type, std::string& error)
{
    const auto uri = ParsePkcs11Uri(text, error);
    if (!uri)
        return nullptr;
    // Signing changes nothing in the token, so a read-only session is enough.
    auto session = OpenSession(*uri, false, error);
    if (!session)
        return nullptr;
    CK_FUNCTION_LIST_PTR f = session->module->f;
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    const auto keys = FindObjects(f, session->handle, Selecting(*uri, privateClass), 2);
    const std::string where = " in the token \"" + session->label + "\"";
    if (keys.empty()) {
        error = "no private key " + KeyName(*uri) + where;
        return nullptr;
    }
    if (keys.size() > 1) {
        error = "more than one private key " + KeyName(*uri) + where + "; name one with id=";
        return nullptr;
    }
    std::string what;
    const auto actual = KeyTypeOf(f, session->handle, keys.front(), what);
    // An unsupported key gives nothing, which is unequal to `type` too; one test covers both
    // cases, and `what` is used just for the unsupported one.
    if (actual != type) {
        error = "the key " + KeyName(*uri) + where + " is " + (actual ? "an " + std::string(TypeName(*actual)) + " key" : what) +
                "; this key must be an " + std::string(TypeName(type)) + " key";
        return nullptr;
    }
    // Its public half: the public key object of the same id, or, without one, the same label.
    const auto id = Attribute(f, session->handle, keys.front(), CKA_ID);
    const auto label = Attribute(f, session->handle, keys.front(), CKA_LABEL);
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    std::vector<CK_ATTRIBUTE> pair{Attr(CKA_CLASS, &publicClass, sizeof publicClass)};
    // An empty id counts as none, since it would not tell one key from another. The bytes are kept
    // in `match` because the template on the next line points at them.
    std::vector<uint8_t> match = id && !id->empty() ? *id : label ? *label : std::vector<uint8_t>();
    pair.push_back(Attr(id && !id->empty() ? CKA_ID : CKA_LABEL, match.data(), match.size()));
    const auto publics = FindObjects(f, session->handle, pair, 2);
    // Two matching public keys are as little use as none, as nothing tells which belongs to the
    // private key.
    const auto point = publics.size() == 1 ? Attribute(f, session->handle, publics.front(), CKA_EC_POINT) : std::nullopt;
    const auto publicKey = point ? PublicKeyOf(*point, type) : std::nullopt;
    if (!publicKey) {
        error = "the key " + KeyName(*uri) + where + " has no public key object of the same id to name it by";
        return nullptr;
    }
    const auto always = Attribute(f, session->handle, keys.front(), CKA_ALWAYS_AUTHENTICATE);
    // A token that doesn't give the attribute counts as not asking for a PIN at each signature.
    session->alwaysAuthenticate = always && always->size() == 1 && (*always)[0] == CK_TRUE;
    session->key = keys.front();
    return Holding(std::move(session), type, *publicKey);
}

// The last step of both Open and Generate: hands the session over to a new key. alwaysAuthenticate
// and the key's handle must be set before, because the PIN is wiped or kept by the former.
std::shared_ptr<TokenKey> TokenKey::Holding(std::unique_ptr<Session> session, TokenKeyType type,
                                            std::vector<uint8_t> publicKey)
{
    // The PIN stays only for a key that asks for it at every signature.
    if (!session->alwaysAuthenticate)
        session->pin.Wipe();
    std::shared_ptr<TokenKey> key(new TokenKey);
    key->type_ = type;
    key->publicKey_ = std::move(publicKey);
    key->session_ = std::move(session);
    return key;
}

std::shared_ptr<TokenKey> TokenKey::Generate(const std::string& text, TokenKeyType type, std::string& error)
{
    const auto uri = ParsePkcs11Uri(text, error);
    if (!uri)
        return nullptr;
    if (!uri->object) {
        error = "a new key needs its label in the URI: object=LABEL";
        return nullptr;
    }
    // Read-write, since the new pair is stored in the token.
    auto session = OpenSession(*uri, true, error);
    if (!session)
        return nullptr;
    CK_FUNCTION_LIST_PTR f = session->module->f;
    // Both classes are searched, so that half a pair under this label also stops the generation.
    for (CK_OBJECT_CLASS keyClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        Pkcs11Uri byLabel = *uri;
        // Without this, a key of the same label but another id would go unnoticed.
        byLabel.id.reset();
        if (!FindObjects(f, session->handle, Selecting(byLabel, keyClass), 1).empty()) {
            error = "the token \"" + session->label + "\" holds a key \"" + *uri->object +
                    "\" already; it is not replaced (patchlist pubkey writes its public file)";
            return nullptr;
        }
    }
    // The URI's id, or eight bytes that the token's random generator fills in. Both halves get the
    // same id, by which Open later finds the public one.
    std::vector<uint8_t> id = uri->id.value_or(std::vector<uint8_t>(8));
    if (!uri->id && f->C_GenerateRandom(session->handle, id.data(), id.size()) != CKR_OK) {
        error = "the token \"" + session->label + "\" gives no random id; name one with id=";
        return nullptr;
    }
    // Variables and not literals, because the templates store their addresses.
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::vector<uint8_t> params = type == TokenKeyType::P256 ? std::vector<uint8_t>(std::begin(P256_OID), std::end(P256_OID))
                                                             : std::vector<uint8_t>(std::begin(ED25519_OID), std::end(ED25519_OID));
    std::string label = *uri->object;
    // CKA_TOKEN makes an object outlast the session. The curve is given here alone; the private
    // key takes it from the pair's generation.
    std::vector<CK_ATTRIBUTE> publicTemplate{
        Attr(CKA_TOKEN, &yes, sizeof yes),        Attr(CKA_VERIFY, &yes, sizeof yes),
        Attr(CKA_EC_PARAMS, params.data(), params.size()), Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_ID, id.data(), id.size())};
    // Sensitive and not extractable: the token doesn't give the private value out in plain form,
    // nor does it let the key be wrapped for export. Signing has to happen inside the token.
    std::vector<CK_ATTRIBUTE> privateTemplate{
        Attr(CKA_TOKEN, &yes, sizeof yes),       Attr(CKA_PRIVATE, &yes, sizeof yes),
        Attr(CKA_SENSITIVE, &yes, sizeof yes),   Attr(CKA_EXTRACTABLE, &no, sizeof no),
        Attr(CKA_SIGN, &yes, sizeof yes),        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_ID, id.data(), id.size())};
    CK_MECHANISM mechanism{type == TokenKeyType::P256 ? CKM_EC_KEY_PAIR_GEN : CKM_EC_EDWARDS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    if (const CK_RV rv = f->C_GenerateKeyPair(session->handle, &mechanism, publicTemplate.data(), publicTemplate.size(),
                                              privateTemplate.data(), privateTemplate.size(), &publicKey, &privateKey);
        rv != CKR_OK) {
        error = "the token \"" + session->label + "\" made no " + TypeName(type) + " key (" + ResultText(rv) + ")";
        return nullptr;
    }
    // Read back the same way as in Open, so both give the public key in the same form. The pair is
    // stored by now: after a failure here it stays in the token, and another run with the label
    // stops at the search above.
    const auto point = Attribute(f, session->handle, publicKey, CKA_EC_POINT);
    const auto key = point ? PublicKeyOf(*point, type) : std::nullopt;
    if (!key) {
        error = "the token \"" + session->label + "\" made a key whose public half cannot be read";
        return nullptr;
    }
    // alwaysAuthenticate is still false, as the template didn't ask for it, so Holding wipes the
    // PIN.
    session->key = privateKey;
    return Holding(std::move(session), type, *key);
}

TokenKey::~TokenKey() = default;

std::optional<std::array<uint8_t, 64>> TokenKey::Sign(std::span<const uint8_t> message, std::string& error)
{
    // Held from C_SignInit to C_Sign. A session has one signature under way at a time, and a
    // second thread's call in between would fail or disturb the first.
    std::lock_guard<std::mutex> lock(signing_);
    CK_FUNCTION_LIST_PTR f = session_->module->f;
    // CKM_ECDSA does no hashing, so for P-256 `message` must already be the digest. CKM_EDDSA
    // takes the whole message, and without parameters it makes plain Ed25519 signatures.
    CK_MECHANISM mechanism{type_ == TokenKeyType::P256 ? CKM_ECDSA : CKM_EDDSA, nullptr, 0};
    CK_RV rv = f->C_SignInit(session_->handle, &mechanism, session_->key);
    // The standard wants this extra login after C_SignInit and before C_Sign; it counts for this
    // one signature, hence the PIN kept in the session.
    if (rv == CKR_OK && session_->alwaysAuthenticate)
        rv = f->C_Login(session_->handle, CKU_CONTEXT_SPECIFIC,
                        reinterpret_cast<CK_UTF8CHAR_PTR>(session_->pin.text.data()), session_->pin.text.size());
    std::array<uint8_t, 64> signature{};
    // Goes in as the room available and comes back as the bytes written. Both types give 64: r and
    // s of 32 bytes each for P-256, or the Ed25519 signature.
    CK_ULONG length = signature.size();
    if (rv == CKR_OK)
        rv = f->C_Sign(session_->handle, const_cast<uint8_t*>(message.data()), message.size(), signature.data(), &length);
    // A driver may report success with another length; that is refused too, and the message then
    // gives the length in place of a result code.
    if (rv != CKR_OK || length != signature.size()) {
        error = "the token \"" + session_->label + "\" did not sign (" +
                (rv == CKR_OK ? "a signature of " + std::to_string(length) + " bytes" : ResultText(rv)) + ")";
        return std::nullopt;
    }
    return signature;
}

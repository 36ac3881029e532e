// PKCS #11 URIs, read as RFC 7512 writes them.
#include "Pkcs11Uri.h"

#include "../../../PatchManifest/digest/HexText.h"

#include <algorithm>
#include <charconv>

namespace {

// Reads a pkcs11: URI into the attributes that find a signing key in a token, and prepares such a
// URI for messages. ParsePkcs11Uri splits the text at the first question mark and runs both halves
// through EachAttribute, which decodes each value and hands it to one shared function that stores
// or refuses it. That function keeps the names seen so far, so a name repeated across the halves
// is refused as well. The parser and ShownTokenUri use the same test for a pin-value attribute:
// the one refuses it, the other cuts the text off before it.
constexpr std::string_view SCHEME = "pkcs11:";

// A value with its %XX escapes decoded; nothing for a broken escape.
std::optional<std::string> Decoded(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out.push_back(value[i]);
            continue;
        }
        // Near the end of the value fewer than two characters are left, and the size test refuses
        // an empty result. "%41" becomes the one byte 0x41, "A". The text is decoded once: "%2541"
        // gives "%41" and stays so.
        const auto byte = FromHexText(value.substr(i + 1, 2));
        if (!byte || byte->size() != 1)
            return std::nullopt;
        out.push_back(static_cast<char>((*byte)[0]));
        i += 2;
    }
    return out;
}

// Whether an attribute's name, as written, is "pin-value": in any case, with or without escapes.
bool IsPinValue(std::string_view name)
{
    const auto decoded = Decoded(name);
    // "pin-value" has nine characters, counted after decoding, so "PIN%2Dvalue" passes this test
    // and matches once it is in lower case. A name with a broken escape is not taken for it.
    if (!decoded || decoded->size() != 9)
        return false;
    std::string lower = *decoded;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "pin-value";
}

// `text` in double quotes. Built by appending: GCC 12 at -O3 misreads "\"" + std::string(...) as an
// overlapping copy.
std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    quoted.append(text);
    quoted += '"';
    return quoted;
}

// Splits "a=1;b=2" (or "a=1&b=2") into its attributes and hands each to `take`.
template <typename Take>
bool EachAttribute(std::string_view part, char separator, Take take, std::string& error)
{
    while (!part.empty()) {
        const size_t end = part.find(separator);
        const std::string_view attribute = part.substr(0, end);
        // One separator at the very end is accepted, since nothing is left after it. Two in a row
        // leave an empty attribute between them, which is refused for lack of an equals sign.
        part = end == std::string_view::npos ? std::string_view() : part.substr(end + 1);
        // The first equals sign divides name and value; later ones belong to the value. An empty
        // value is let through here, an empty name is not.
        const size_t equals = attribute.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            error = Quoted(attribute) + " is not NAME=VALUE";
            return false;
        }
        // Before anything that could quote it: a PIN's value is never part of a message.
        if (IsPinValue(attribute.substr(0, equals))) {
            error = "pin-value would put the PIN on the command line, where every user of the machine can read "
                    "it; give pin-source=FILE, PATCHLIST_PKCS11_PIN, or type it when asked";
            return false;
        }
        // Decoded after the split, so an escaped separator such as %3B stays inside its value. The
        // name is handed on as written: an escaped spelling of a known name is not recognised by
        // `take`.
        const auto value = Decoded(attribute.substr(equals + 1));
        if (!value) {
            error = Quoted(attribute) + ": a % is not followed by two hexadecimal digits";
            return false;
        }
        if (!take(std::string(attribute.substr(0, equals)), *value))
            return false;
    }
    return true;
}

} // namespace

// The scheme is compared exactly, so "PKCS11:" in capitals is not taken for a token URI.
bool IsTokenUri(const std::string& given)
{
    return given.starts_with(SCHEME);
}

std::optional<Pkcs11Uri> ParsePkcs11Uri(const std::string& text, std::string& error)
{
    if (!IsTokenUri(text)) {
        error = "a token key is named by a URI that begins with pkcs11:";
        return std::nullopt;
    }
    Pkcs11Uri uri;
    // Shared by the path and the query, so that a pin-source in both is refused and neither
    // silently wins over the other.
    std::vector<std::string> seen;
    const auto take = [&](bool inQuery, const std::string& name, const std::string& value) {
        for (const std::string& other : seen)
            if (other == name) {
                error = "\"" + name + "\" is given twice";
                return false;
            }
        seen.push_back(name);
        if (name == "pin-source") {
            uri.pinSource = value.starts_with("file://") ? value.substr(7) : value;
        } else if (inQuery && name == "module-path") {
            uri.modulePath = value;
        } else if (inQuery && name == "module-name") {
            error = "module-name=" + value + ": give the driver's full path (module-path= or --pkcs11-module)";
            return false;
        } else if (inQuery) {
            error = "\"" + name + "\" is not a query attribute of a PKCS #11 URI";
            return false;
        } else if (name == "token") {
            uri.token = value;
        } else if (name == "manufacturer") {
            uri.manufacturer = value;
        } else if (name == "serial") {
            uri.serial = value;
        } else if (name == "model") {
            uri.model = value;
        } else if (name == "object") {
            uri.object = value;
        } else if (name == "id") {
            // An id is raw bytes and not text: id=%01%02 gives two bytes, 1 and 2.
            uri.id = std::vector<unsigned char>(value.begin(), value.end());
        } else if (name == "type") {
            // The type is checked but not stored; leaving it out means the same as type=private.
            if (value != "private") {
                error = "type=" + value + ": a signing key is a private key (type=private)";
                return false;
            }
        } else if (name == "slot-id") {
            unsigned long number = 0;
            // An empty value needs its own test, because from_chars would stop at once at its end
            // and look finished. For "12x" it stops at the x, short of the end, and the value is
            // refused.
            if (value.empty() ||
                std::from_chars(value.data(), value.data() + value.size(), number).ptr != value.data() + value.size()) {
                error = "slot-id=" + value + " is not a number";
                return false;
            }
            uri.slotId = number;
        } else if (name == "library-manufacturer" || name == "library-description" || name == "library-version" ||
                   name == "slot-description" || name == "slot-manufacturer") {
            // The driver's and the slot's own descriptions: the token's attributes find it.
        } else {
            error = "\"" + name + "\" is not an attribute of a PKCS #11 URI";
            return false;
        }
        return true;
    };
    const std::string_view rest = std::string_view(text).substr(SCHEME.size());
    // Without a question mark the whole rest is the path and the query is empty, for which
    // EachAttribute returns true at once.
    const size_t question = rest.find('?');
    const std::string_view pathPart = rest.substr(0, question);
    const std::string_view queryPart = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
    if (!EachAttribute(pathPart, ';', [&](const std::string& n, const std::string& v) { return take(false, n, v); }, error) ||
        !EachAttribute(queryPart, '&', [&](const std::string& n, const std::string& v) { return take(true, n, v); }, error))
        return std::nullopt;
    // One of the two is enough, and both may be given. A URI that names just the token is refused,
    // as it does not say which key is meant.
    if (!uri.object && !uri.id) {
        error = "name the key with object=LABEL or id=%XX…";
        return std::nullopt;
    }
    return uri;
}

std::string ShownTokenUri(const std::string& text)
{
    // The PIN's file is named, never the PIN, so the URI is shown as given; from an attribute named
    // pin-value on (in any case, escaped or not), it is cut off.
    if (!IsTokenUri(text))
        return text;
    // Works on text that may not parse, so it cuts at the separators of both halves alike.
    // "pkcs11:object=k?pin-value=1" is shown as "pkcs11:object=k?…".
    for (size_t start = SCHEME.size(); start <= text.size();) {
        const size_t end = std::min(text.find_first_of(";?&", start), text.size());
        const std::string_view attribute = std::string_view(text).substr(start, end - start);
        // An attribute without an equals sign is compared as a whole, so a bare pin-value cuts the
        // text off too.
        if (IsPinValue(attribute.substr(0, attribute.find('='))))
            return text.substr(0, start) + "…";
        start = end + 1;
    }
    return text;
}

// A key in a token named by a PKCS #11 URI (RFC 7512): "pkcs11:token=…;object=…" or "…;id=%01%02",
// with the PIN's file in "?pin-source=…" and the driver in "?module-path=…".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct Pkcs11Uri {
    // What selects the token: each given one must match, byte for byte.
    std::string token, manufacturer, serial, model;
    std::optional<unsigned long> slotId;
    // What selects the key: its label and its id, each when given.
    std::optional<std::string> object;
    std::optional<std::vector<unsigned char>> id;
    // Where the PIN is read from (a file), and the driver to load; empty when not given.
    std::filesystem::path pinSource;
    std::filesystem::path modulePath;
};

// Whether `given` (an option's value) names a token key rather than a key file.
bool IsTokenUri(const std::string& given);

// The URI `text`; nothing, with the reason in `error`, for an attribute that is not one of the
// standard's, one given twice, a bad percent escape, or "pin-value" (a PIN on a command line is
// seen by everybody on the machine).
std::optional<Pkcs11Uri> ParsePkcs11Uri(const std::string& text, std::string& error);

// The URI as the tools show it: `text` without anything it says about the PIN.
std::string ShownTokenUri(const std::string& text);

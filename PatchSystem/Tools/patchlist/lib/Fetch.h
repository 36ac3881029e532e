// Fetching a file over HTTP or HTTPS for the tools, through the framework's internet classes as
// the launcher fetches (the platform's certificate check, the same redirect rules).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An http:// or https:// URL taken apart.
struct Url {
    bool https = false;
    std::string host;
    uint16_t port = 80;
    std::string path; // from its "/"
};
// Nothing when `text` is not such a URL (or names a user, or a port out of range).
std::optional<Url> ParseUrl(const std::string& text);

// Whether `text` is an http:// or https:// URL.
bool IsUrl(const std::string& text);

// The body at `url` when the answer is 200 and at most `limit` bytes; `status` is the answer's
// status (0 when none came). False with the reason in `error` otherwise.
bool FetchUrl(const std::string& url, size_t limit, std::vector<uint8_t>& body, uint32_t& status, std::string& error);

// POSTs `request` (text/plain) to `url`: true on 200. The answer's body (at most `limit` bytes) is
// in `body` whatever its status, so that a refusal can say why.
bool PostUrl(const std::string& url, const std::string& request, size_t limit, std::vector<uint8_t>& body,
             uint32_t& status, std::string& error);

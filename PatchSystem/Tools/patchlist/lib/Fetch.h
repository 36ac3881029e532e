// Fetching a file over HTTP or HTTPS for the tools, through the framework's internet classes as
// the launcher fetches (the platform's certificate check, the same redirect rules).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Whether `text` is an http:// or https:// URL.
bool IsUrl(const std::string& text);

// The body at `url` when the answer is 200 and at most `limit` bytes; `status` is the answer's
// status (0 when none came). False with the reason in `error` otherwise.
bool FetchUrl(const std::string& url, size_t limit, std::vector<uint8_t>& body, uint32_t& status, std::string& error);

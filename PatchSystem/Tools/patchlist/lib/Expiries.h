// What in a signed list expires, and when: the freshness (renewed by refresh), the release (the
// release keys' word) and the key set (the root keys' word). The daily job warns before either of
// the last two runs out, since only the offline keys can renew them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Expiry {
    std::string what; // "freshness", "release 12", "key set 3"
    int64_t at = 0;
    bool renewedByRefresh = false; // the freshness: the daily refresh renews it
};

// In the order they run out; empty for a list without a readable trailer.
std::vector<Expiry> ExpiriesOf(std::span<const uint8_t> list);

inline constexpr int64_t EXPIRY_WARNING_SECONDS = 30 * 86400;
inline constexpr int64_t EXPIRY_REFUSAL_SECONDS = 3 * 86400;

// "2027-01-02 03:04:05 UTC (in 12 days)".
std::string WhenText(int64_t at, int64_t now);

// For refresh, make and publish: a note for each expiry other than the freshness within 30 days
// of `now`; false with the reason in `error` when one is within 3 days, unless `allowExpiring`.
bool CheckExpiries(std::span<const uint8_t> list, bool allowExpiring, int64_t now, std::vector<std::string>& notes,
                   std::string& error);

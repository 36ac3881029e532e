// The expiry timeline of a signed list, and the warnings of the commands that publish it.
#include "Expiries.h"

#include "Trailer.h"

#include "../../../PatchManifest/KeySet.h"
#include "../../../PatchManifest/ListTrailer.h"

#include <algorithm>

// Without a readable trailer the result is empty, and CheckExpiries then has nothing to warn about
// or refuse.
std::vector<Expiry> ExpiriesOf(std::span<const uint8_t> list)
{
    std::vector<Expiry> all;
    const TrailedList read = ReadTrailedList(list.data(), static_cast<uint32_t>(list.size()));
    if (!read.trailer.present || !read.trailer.error.empty())
        return all;
    const ListTrailer& trailer = read.trailer.trailer;
    all.push_back({"freshness", trailer.expires, true});
    all.push_back({"release " + std::to_string(trailer.release), trailer.releaseExpires, false});
    if (!read.trailer.keySet.empty()) {
        const KeySetParse parsed = ParseKeySet(read.trailer.keySet);
        // A key set that does not parse is left out, and the other two expiries are still
        // reported.
        if (parsed.error.empty())
            all.push_back({"key set " + std::to_string(parsed.keySet.version), parsed.keySet.expires, false});
    }
    // Stable, so entries with equal times keep the order they were added in, freshness first.
    std::stable_sort(all.begin(), all.end(), [](const Expiry& a, const Expiry& b) { return a.at < b.at; });
    return all;
}

// Whole units, rounded down: 172799 seconds left reads "in 47 hours", 172800 reads "in 2 days",
// and under an hour reads "in 0 hours".
std::string WhenText(int64_t at, int64_t now)
{
    const int64_t left = at - now;
    std::string in;
    if (left < 0)
        in = "passed";
    else if (left < 2 * 86400)
        in = "in " + std::to_string(left / 3600) + " hours";
    else
        in = "in " + std::to_string(left / 86400) + " days";
    return UtcText(at, true) + " (" + in + ")";
}

// Entries come soonest first, so a refusal is met before any note is added: when this returns
// false, `notes` is as it was.
bool CheckExpiries(std::span<const uint8_t> list, bool allowExpiring, int64_t now, std::vector<std::string>& notes,
                   std::string& error)
{
    for (const Expiry& expiry : ExpiriesOf(list)) {
        // An expiry already passed gives a negative difference, so it falls within both limits.
        if (expiry.renewedByRefresh || expiry.at - now > EXPIRY_WARNING_SECONDS)
            continue;
        const std::string what = "the " + expiry.what + " expires " + WhenText(expiry.at, now);
        if (expiry.at - now <= EXPIRY_REFUSAL_SECONDS && !allowExpiring) {
            // The advice depends on the "key set" prefix that ExpiriesOf writes; change both
            // together.
            error = what + ": renew it with the offline keys (" +
                    (expiry.what.starts_with("key set") ? "patchlist keys make, keys sign" : "patchlist make, sign") +
                    ") first, or give --allow-expiring; nothing was changed";
            return false;
        }
        notes.push_back("warning: " + what + "; players refuse the list from then on until it is renewed with the "
                        "offline keys");
    }
    return true;
}

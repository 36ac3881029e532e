// Times as text.
#include "TimeText.h"

#include <chrono>
#include <cstdio>
#include <limits>

namespace {
// 0000-01-01 00:00:00 and 9999-12-31 23:59:59 UTC: the times that have a four-digit year.
constexpr int64_t FIRST_DATED = -62167219200;
constexpr int64_t LAST_DATED = 253402300799;
} // namespace

std::string UtcText(int64_t seconds, bool iso)
{
    // Keeps the year within the four digits that the formats below lay out.
    if (seconds < FIRST_DATED || seconds > LAST_DATED)
        return std::to_string(seconds);
    using namespace std::chrono;
    const sys_seconds instant{std::chrono::seconds(seconds)};
    // Rounds down, not toward zero, so times before 1970 keep a clock of 0 or more: -1 falls on
    // 1969-12-31 at 23:59:59, where truncation would give 1970-01-01 and a clock of -1 second.
    const sys_days day = floor<days>(instant);
    const year_month_day date(day);
    const hh_mm_ss<std::chrono::seconds> clock(instant - day);
    char text[48];
    std::snprintf(text, sizeof text, iso ? "%04d-%02u-%02uT%02lld:%02lld:%02lldZ" : "%04d-%02u-%02u %02lld:%02lld:%02lld",
                  static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

int64_t ShiftedTime(int64_t seconds, int64_t offset)
{
    int64_t shifted = 0;
    if (!__builtin_add_overflow(seconds, offset, &shifted))
        return shifted;
    // A sum overflows only when both numbers have the same sign, so the offset's sign alone tells
    // which end was passed; an offset of 0 never gets here.
    return offset > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

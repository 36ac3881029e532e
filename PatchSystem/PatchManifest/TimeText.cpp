// Times as text.
#include "TimeText.h"

#include <chrono>
#include <cstdio>

std::string UtcText(int64_t seconds, bool iso)
{
    using namespace std::chrono;
    const sys_seconds instant{std::chrono::seconds(seconds)};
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

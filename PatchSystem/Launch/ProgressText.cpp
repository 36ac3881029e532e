// Progress texts.
#include "ProgressText.h"

#include "../Framework/Utf.h"

#include <cstdio>

namespace {

// Builds the download's progress line out of smaller texts: ProgressDetail takes byte counts from
// SizeText and the time left from DurationText, and these put their whole numbers through Number.
// Nothing is kept between calls.
std::u16string Number(int64_t value)
{
    return fw::Widen(std::to_string(value));
}

} // namespace

std::u16string SizeText(int64_t bytes)
{
    if (bytes < 1024)
        return Number(bytes) + u" B";
    const char* units[] = {"KB", "MB", "GB"};
    // Divided once already, so unit 0 is KB. 1,536 bytes give "1.5 KB"; the loop stops at GB, so
    // larger sizes stay in GB.
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return fw::Widen(text);
}

std::u16string DurationText(int64_t seconds)
{
    if (seconds < 60)
        return Number(seconds) + u"초";
    if (seconds < 3600)
        return Number(seconds / 60) + u"분 " + Number(seconds % 60) + u"초";
    return Number(seconds / 3600) + u"시간 " + Number(seconds % 3600 / 60) + u"분";
}

std::u16string ProgressDetail(int64_t received, int64_t total, double seconds)
{
    // An unknown or zero total gives 0% and avoids a division by zero.
    const int64_t percent = total > 0 ? received * 100 / total : 0;
    std::u16string text = SizeText(received) + u" / " + SizeText(total) + u" (" + Number(percent) + u"%)";
    // The speed is told once there is something to tell it by.
    if (seconds < 0.5 || received <= 0)
        return text + u" · 남은 시간 계산 중";
    const double perSecond = static_cast<double>(received) / seconds;
    // Adding 0.5 before the cast rounds to the nearest second: 300 bytes left at 40 a second is
    // 7.5, shown as 8. Once `received` reaches the total, nothing is left.
    const auto left = static_cast<int64_t>(static_cast<double>(total > received ? total - received : 0) / perSecond + 0.5);
    return text + u" · " + SizeText(static_cast<int64_t>(perSecond)) + u"/초 · " + DurationText(left) + u" 남음";
}

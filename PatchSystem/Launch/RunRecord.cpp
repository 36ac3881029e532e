// The record of one run.
#include "RunRecord.h"

#include "../Framework/Utf.h"
#include "../PatchManifest/TimeText.h"

#include <algorithm>
#include <cstdio>

// Keeps a run's record as one growing text. The constructor writes the heading and starts the
// clock that Line measures each step against, while WithoutQueryValues strips a command line
// before it is recorded.
CRunRecord::CRunRecord(int64_t startUtc, int64_t localOffset) : start_(std::chrono::steady_clock::now())
{
    // Whole minutes east of UTC; the sign is printed apart from the digits. -12,600 seconds are
    // -210 minutes, shown as "-0330".
    const int64_t minutes = localOffset / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02lld%02lld", minutes < 0 ? '-' : '+',
                  static_cast<long long>(std::abs(minutes) / 60), static_cast<long long>(std::abs(minutes) % 60));
    text_ = "=== run " + TimeText(startUtc) + " UTC (" + TimeText(ShiftedTime(startUtc, localOffset)) + " " + zone + ")\n";
}

void CRunRecord::Line(const std::string& text)
{
    // The steady clock keeps the step times rising even when the system time is changed during the
    // run.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "+%6lld ms  ", static_cast<long long>(elapsed));
    text_ += stamp + line + "\n";
}

std::string TimeText(int64_t seconds)
{
    return UtcText(seconds, false);
}

std::string WithoutQueryValues(const std::u16string& commandLine)
{
    // One pass with a state per unit. A blank, tab or quote ends the link and returns to Plain;
    // "?" and "&" begin a name, "=" a value, "#" a fragment. The marks themselves are kept, the
    // text of values and fragments is not: "?a=1&b=2#x" becomes "?a=&b=#".
    enum { Plain, Name, Value, Fragment } state = Plain;
    std::u16string kept;
    for (const char16_t unit : commandLine) {
        if (unit == u' ' || unit == u'\t' || unit == u'"') {
            state = Plain;
        } else if (state == Fragment) {
            continue;
        } else if (unit == u'#') {
            state = Fragment;
        } else if (state == Plain && unit == u'?') {
            state = Name;
        } else if (state != Plain && unit == u'&') {
            state = Name;
        } else if (state == Name && unit == u'=') {
            state = Value;
        } else if (state == Value) {
            continue;
        }
        kept += unit;
    }
    return fw::Utf16ToUtf8Lossy(kept);
}

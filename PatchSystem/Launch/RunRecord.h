// What one run of the launcher did, written for support: one line per step, each with the time
// since the run began, kept in memory and appended to the run log when the run ends. The core says
// what happened here; where the log lives and how it is kept is the framework's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class CRunRecord {
public:
    // Begins the record with the start time, in UTC and in local time (`localOffset` seconds east
    // of UTC).
    CRunRecord(int64_t startUtc, int64_t localOffset);

    // One step (UTF-8, one line: line breaks inside are made blanks).
    void Line(const std::string& text);
    // The whole record, ending with an empty line.
    std::string Text() const { return text_ + "\n"; }

private:
    std::chrono::steady_clock::time_point start_;
    std::string text_;
};

// Seconds since 1970-01-01 UTC as "YYYY-MM-DD HH:MM:SS" (the time of day of `seconds` as given).
std::string TimeText(int64_t seconds);

// A command line with the value of every query parameter of a link removed ("a=1&b=2" becomes
// "a=&b="), so that a token a link may carry never reaches the log; as UTF-8, with units that
// are not text shown as "?".
std::string WithoutQueryValues(const std::u16string& commandLine);

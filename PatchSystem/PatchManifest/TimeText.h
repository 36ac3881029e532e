// Times as the publishing tool and the launcher's log write them.
#pragma once

#include <cstdint>
#include <string>

// Seconds since 1970-01-01 UTC as "YYYY-MM-DDTHH:MM:SSZ" (`iso`) or "YYYY-MM-DD HH:MM:SS", for
// every time from year 0 to year 9999; any other time, down to -2^63 and up to 2^63-1, has no
// such date and is written as its plain number of seconds.
std::string UtcText(int64_t seconds, bool iso);

// `seconds` moved by `offset`, held at the ends of the 64-bit range instead of overflowing.
int64_t ShiftedTime(int64_t seconds, int64_t offset);

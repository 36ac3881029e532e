// Times as the publishing tool and the launcher's log write them.
#pragma once

#include <cstdint>
#include <string>

// Seconds since 1970-01-01 UTC as "YYYY-MM-DDTHH:MM:SSZ" (`iso`) or "YYYY-MM-DD HH:MM:SS".
std::string UtcText(int64_t seconds, bool iso);

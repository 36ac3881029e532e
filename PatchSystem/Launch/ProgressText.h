// The line that tells the player how a download goes: received and total size, share, speed and
// time left, in Korean units.
#pragma once

#include <cstdint>
#include <string>

// For example "12.3 MB / 256.0 MB (4%) · 10.2 MB/초 · 24초 남음". While too little has arrived to
// tell the speed, the time left reads "남은 시간 계산 중".
std::u16string ProgressDetail(int64_t received, int64_t total, double seconds);

// A byte count in KB, MB or GB with one decimal ("512 B" below a kilobyte).
std::u16string SizeText(int64_t bytes);

// A duration as "N초", "N분 N초" or "N시간 N분".
std::u16string DurationText(int64_t seconds);

// The download's progress line: sizes, share, speed and time left in Korean units.
#include "ProgressText.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, SizesDurationsAndTheWholeLine)
{
    const struct {
        int64_t bytes;
        const char16_t* text;
    } sizes[] = {{0, u"0 B"}, {1023, u"1023 B"}, {1024, u"1.0 KB"}, {1536, u"1.5 KB"},
                 {10 * 1024 * 1024, u"10.0 MB"}, {int64_t(3) << 30, u"3.0 GB"}};
    for (const auto& c : sizes)
        EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;

    EXPECT_EQ(DurationText(0), u"0초");
    EXPECT_EQ(DurationText(59), u"59초");
    EXPECT_EQ(DurationText(61), u"1분 1초");
    EXPECT_EQ(DurationText(3725), u"1시간 2분");

    // 2 MiB of 10 MiB in 2 seconds: 1 MiB a second, 8 seconds left.
    EXPECT_EQ(ProgressDetail(2 << 20, 10 << 20, 2.0), u"2.0 MB / 10.0 MB (20%) · 1.0 MB/초 · 8초 남음");
    // Too early, or nothing yet, to tell the speed.
    EXPECT_EQ(ProgressDetail(0, 10 << 20, 3.0), u"0 B / 10.0 MB (0%) · 남은 시간 계산 중");
    EXPECT_EQ(ProgressDetail(5 << 20, 10 << 20, 0.1), u"5.0 MB / 10.0 MB (50%) · 남은 시간 계산 중");
    EXPECT_EQ(ProgressDetail(0, 0, 1.0), u"0 B / 0 B (0%) · 남은 시간 계산 중");
}

} // namespace

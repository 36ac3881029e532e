// The transfer's deadline and rate floor, judged over plain times.
#include "Framework/TransferPace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fw::PaceWatch;
using fw::SteadyClock;
using fw::TransferPace;
using ms = std::chrono::milliseconds;

const SteadyClock::time_point T0 = SteadyClock::time_point() + std::chrono::hours(1);

// Bytes received at times (ms after the start), then the verdict at a time.
struct Step {
    int at;
    size_t bytes;
};

TEST(TransferPace, DeadlineAndFloorJudgeWhatArrived)
{
    const TransferPace none{};
    const TransferPace deadline{T0 + ms(5000)};
    const TransferPace floor{std::nullopt, 100, 10000}; // 1000 bytes in any 10 s
    const struct {
        const char* what;
        TransferPace pace;
        std::vector<Step> steps;
        int judgedAt;
        bool stops;
    } cases[] = {
        {"no pace: never stopped", none, {}, 1000000, false},
        {"before the deadline", deadline, {{100, 10}}, 4999, false},
        {"at the deadline, however much arrived", deadline, {{100, 1 << 20}}, 5000, true},
        {"nothing at all, within the first window", floor, {}, 9999, false},
        {"nothing at all, after a window", floor, {}, 10000, true},
        {"steady at the floor", floor, {{2000, 200}, {4000, 200}, {6000, 200}, {8000, 200}, {10000, 200},
                                        {12000, 200}, {14000, 200}, {16000, 200}, {18000, 200}, {20000, 200}},
         20000, false},
        {"a burst, then silence for a window", floor, {{1000, 50000}}, 11500, true},
        {"a burst, then silence for less", floor, {{1000, 50000}}, 10500, false},
        {"a third of the floor", floor, {{3000, 100}, {6000, 100}, {9000, 100}, {12000, 100}}, 12000, true},
    };
    for (const auto& c : cases) {
        PaceWatch watch(c.pace, T0);
        for (const Step& step : c.steps)
            watch.Received(step.bytes, T0 + ms(step.at));
        EXPECT_EQ(watch.Judge(T0 + ms(c.judgedAt)) != nullptr, c.stops) << c.what;
    }
}

TEST(TransferPace, WaitsNeverOutlastTheDeadline)
{
    const PaceWatch open(TransferPace{}, T0);
    EXPECT_EQ(open.Left(T0, ms(30000)), ms(30000));
    EXPECT_EQ(open.Bound(T0, ms(100)), ms(100));
    const PaceWatch deadline(TransferPace{T0 + ms(2500)}, T0);
    EXPECT_EQ(deadline.Left(T0 + ms(1000), ms(30000)), ms(1500));
    EXPECT_EQ(deadline.Left(T0 + ms(1000), ms(500)), ms(500));
    EXPECT_EQ(deadline.Left(T0 + ms(9000), ms(500)), ms(1)); // past it: no wait at all, then the verdict
    const PaceWatch floor(TransferPace{std::nullopt, 100, 10000}, T0);
    EXPECT_EQ(floor.Bound(T0, ms(30000)), ms(1000)); // a floor is judged at least once a second
    EXPECT_EQ(floor.Left(T0, ms(30000)), ms(30000)); // but a blocking call may still wait its time-out
}

} // namespace

// The clock: steps between 33-bit readings the short way round the wrap, for time
// stamps and for the system clock reference.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/clock.h"

namespace {

constexpr std::uint64_t WRAP = std::uint64_t{1} << 33;

TEST(Clock, StepsTakeTheShortWayRoundTheWrap) {
    struct step_case {
        std::uint64_t to;
        std::uint64_t from;
        std::int64_t pts;  // pts_step(to, from)
    };
    const step_case cases[] = {
        {9000, 0, 9000},
        {0, 9000, -9000},
        {100, WRAP - 100, 200},                                      // across the wrap, forward
        {WRAP - 100, 100, -200},                                     // and back
        {WRAP / 2 - 1, 0, static_cast<std::int64_t>(WRAP / 2) - 1},  // the longest step forward
        {WRAP / 2, 0, -static_cast<std::int64_t>(WRAP / 2)},         // half way round reads as back
        {WRAP + 5, 3, 2},                                            // readings taken modulo the wrap
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.to << " from " << c.from);
        EXPECT_EQ(psinspect::pts_step(c.to, c.from), c.pts);
        EXPECT_EQ(psinspect::pts_before(c.to, c.from), c.pts < 0);
        // The same readings of the system clock, 300 of its ticks to one of 90 kHz.
        EXPECT_EQ(psinspect::scr_step(c.to % WRAP * 300, c.from % WRAP * 300), c.pts * 300);
    }
    EXPECT_EQ(psinspect::scr_step(299, WRAP * 300 - 1), 300);
}

TEST(Clock, LimitsAndConversions) {
    EXPECT_EQ(psinspect::system_clock_seconds(psinspect::SCR_JUMP_LIMIT), 0.7);
    EXPECT_EQ(psinspect::system_clock_seconds(psinspect::PTS_GAP_LIMIT), 1.0);
    EXPECT_EQ(psinspect::pts_to_system_clock(90000), 27000000);
}

}  // namespace

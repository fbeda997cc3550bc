// The bookkeeping of time stamps in process: a stream's stamps kept on one line
// through the wrap stay on it however far the line runs, without overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/run_state.h"
#include "report/bookkeeping.h"

namespace {

using namespace psinspect;

// A packet of video 0 with only a PTS, its header cut short so that only the stamp
// is booked.
void note_video_pts(std::uint64_t pts) {
    const pes_stamps stamps{.has_pts = true, .pts = pts};
    note_packet(0xE0, -1, 0, byte_view{}, pes_header{}, stamps);
}

// Every step of just under 2^32 ticks is taken forward, so a run of them keeps
// climbing: at the end of the 64-bit range the line stops there instead of
// overflowing (undefined, and a negative place would make the duration wrap).
TEST(Bookkeeping, StampsAtTheEndOfTheLineStayThere) {
    constexpr std::uint64_t STEP = (std::uint64_t{1} << 32) - 1;
    constexpr std::int64_t TOP = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t BOTTOM = std::numeric_limits<std::int64_t>::min();
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "back");
        reset_run();
        note_video_pts(0);
        timestamp_track& track = record_at(0xE0).pts;
        track.place = forward ? TOP - 10 : BOTTOM + 10;
        track.highest = std::max<std::int64_t>(0, track.place);
        track.lowest = std::min<std::int64_t>(0, track.place);
        std::uint64_t pts = 0;
        for (int i = 0; i < 3; ++i) {
            pts = (forward ? pts + STEP : pts + (std::uint64_t{1} << 33) - STEP) % (std::uint64_t{1} << 33);
            note_video_pts(pts);
        }
        EXPECT_EQ(track.place, forward ? TOP : BOTTOM);
        EXPECT_EQ(track.highest, forward ? TOP : 0);
        EXPECT_EQ(track.lowest, forward ? 0 : BOTTOM);
    }
    reset_run();
}

}  // namespace

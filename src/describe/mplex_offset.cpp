#include "describe/mplex_offset.h"

#include <unistd.h>

#include <cstdio>

#include "common/clock.h"
#include "common/run_end.h"
#include "common/run_state.h"
#include "common/syntax.h"

namespace psinspect {

// The step on the clock, in the 32 bits that mplex reads: its low 32 bits, signed.
std::int32_t mplex_offset_of(std::uint64_t video_pts, std::uint64_t audio_pts) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pts_step(video_pts, audio_pts)));
}

void track_mplex_offset(int slot_index, const pes_stamps& stamps) {
    const auto id = static_cast<std::size_t>(slot_index);
    if (!described.first_pts_seen[id] && stamps.has_pts) {
        described.first_pts[id] = stamps.pts;
        described.first_pts_seen[id] = true;
    }
    const auto audio = static_cast<std::size_t>(settings.mplex_audio_slot);
    constexpr auto VIDEO_0 = static_cast<std::size_t>(VIDEO_STREAM_BASE);
    if (!described.first_pts_seen[audio] || !described.first_pts_seen[VIDEO_0]) {
        return;
    }
    std::printf("%d\n", mplex_offset_of(described.first_pts[VIDEO_0], described.first_pts[audio]));
    const bool reported = flush_standard_output();
    close(1);
    progress.offset_pending = false;
    // The outputs named by -o go on being fed whether or not the offset got out, and
    // the picture of --plot is of the whole input; such a run ends with status 1 at
    // the end of its input.
    if (outputs.active_count == 0 && settings.plot_file_name == nullptr) {
        end_run(reported ? 0 : 1);
    }
}

}  // namespace psinspect

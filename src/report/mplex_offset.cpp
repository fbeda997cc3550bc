#include "report/mplex_offset.h"

#include <unistd.h>

#include <cstdio>

#include "common/clock.h"
#include "common/listing.h"
#include "common/run_end.h"
#include "common/run_state.h"
#include "common/syntax.h"
#include "report/keep_sync.h"
#include "report/timeline.h"

namespace psinspect {

void note_mplex_stamps(int slot_index, const pes_stamps& stamps) {
    const auto id = static_cast<std::size_t>(slot_index);
    if (!described.first_pts_seen[id] && stamps.has_pts) {
        described.first_pts[id] = static_cast<std::uint32_t>(stamps.pts);
        described.first_pts_seen[id] = true;
    }
}

// The step on the clock, in the 32 bits that mplex reads: its low 32 bits, signed.
std::int32_t mplex_offset_of(std::uint64_t video_pts, std::uint64_t audio_pts) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pts_step(video_pts, audio_pts)));
}

namespace {

// The one line of -m: the difference wraps in 32 bits and is printed signed; then
// standard output is closed. False when it could not be written.
bool print_offset(std::uint64_t video, std::uint64_t audio) {
    std::fprintf(listing_stream(), "%d\n", mplex_offset_of(video, audio));
    const bool reported = flush_standard_output();
    close(1);
    progress.offset_pending = false;
    return reported;
}

// Under --keep-sync the audio output starts with video 0 but for what is left below
// one frame: that is the offset. False while its start is not decided.
bool kept_offset(std::uint64_t& video, std::uint64_t& audio) {
    std::int64_t ticks = 0;
    if (!kept_sync_offset(settings.mplex_audio_slot, ticks)) {
        return false;
    }
    video = pts_advanced(0, ticks);
    audio = 0;
    return true;
}

bool measured_by_sync() { return settings.keep_sync && sync_counts_of(settings.mplex_audio_slot).followed; }

}  // namespace

bool report_mplex_offset_at_input_end() {
    constexpr auto VIDEO_0 = static_cast<std::size_t>(VIDEO_STREAM_BASE);
    const auto audio_slot = static_cast<std::size_t>(settings.mplex_audio_slot);
    std::uint64_t video = 0;
    std::uint64_t audio = 0;
    if (measured_by_sync() && kept_offset(video, audio)) {
        print_offset(video, audio);
        return true;
    }
    if (!described.first_pts_seen[VIDEO_0] || !described.first_pts_seen[audio_slot]) {
        return false;
    }
    print_offset(described.first_pts[VIDEO_0], described.first_pts[audio_slot]);
    return true;
}

void report_mplex_offset_when_known() {
    constexpr auto VIDEO_0 = static_cast<std::size_t>(VIDEO_STREAM_BASE);
    const auto audio_slot = static_cast<std::size_t>(settings.mplex_audio_slot);
    std::uint64_t video = 0;
    std::uint64_t audio = 0;
    if (measured_by_sync()) {
        if (!kept_offset(video, audio)) {
            return;
        }
    } else if (!first_written_time(VIDEO_STREAM_BASE, described.first_pts_seen[VIDEO_0], described.first_pts[VIDEO_0],
                                   video) ||
               !first_written_time(settings.mplex_audio_slot, described.first_pts_seen[audio_slot],
                                   described.first_pts[audio_slot], audio)) {
        return;
    }
    const bool reported = print_offset(video, audio);
    // The outputs named by -o go on being fed whether or not the offset got out, and
    // the picture of --plot is of the whole input; such a run ends with status 1 at
    // the end of its input.
    if (outputs.active_count == 0 && settings.plot_file_name == nullptr) {
        end_run(reported ? 0 : 1);
    }
}

}  // namespace psinspect

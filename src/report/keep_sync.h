// --keep-sync: every selected audio output made to run with video 0 from the first
// picture that -s writes to the end. Follows the units of the timeline as each packet
// is fed to it: video 0's pictures give the time on which the outputs play (segment by
// segment, each with its own first presented picture, and within a segment from each
// lasting gap or step back of its stamps on, where the pictures played and the stamps
// part); each audio frame is kept, dropped whole, or has silent frames (for DTS copies
// of the frame before it) put in front of it, so that it plays where its own stamp
// says against that time. Tells the edits to io/sync_edits, says each change on
// standard error and counts them for the summary. Owns its followers and its account of video 0's latest segments;
// reads the outputs' and the input position's state.
#pragma once

#include <cstdint>

namespace psinspect {

// Why an output was changed: video_gap, audio whose pictures video 0 lost; video_back,
// the first frames after video 0's stamps stepped back within a segment.
enum class sync_reason : std::uint8_t { early_start, late_start, gap, overlap, new_segment, video_gap, video_back };

// What was done to one audio output, for the summary.
struct sync_counts {
    bool followed = false;       // the output was edited
    bool given_up = false;       // no picture of video 0 to follow, or too much held: written as it is
    std::uint64_t silences = 0;  // changes that put frames in
    std::uint64_t silent_frames = 0;
    std::uint64_t repeated_frames = 0;  // DTS: copies of the frame before
    std::uint64_t drops = 0;            // changes that took frames out
    std::uint64_t dropped_frames = 0;
    double inserted_seconds = 0;
    double dropped_seconds = 0;
    bool start_known = false;
    double residual_seconds = 0;  // where the output's first frame plays, less where its stamp says
};

// At the run setup: every selected audio output of a kind with frames to follow is
// edited, and starts at once (the sync, not the start gate, decides where).
void set_up_keep_sync();

// After each packet that the timeline has been fed and the routing has queued.
void follow_sync();

// At the end of the input, before the outputs are written out: the frames still
// waiting are decided, and what no decision covers goes out as it is.
void finish_keep_sync();

// -m under --keep-sync: once the measured output's start is decided, the offset that
// is left (below one frame), in 90 kHz ticks; false before.
bool kept_sync_offset(int slot_index, std::int64_t& ticks);

// For the summary: the counts of a slot (followed false for one not edited).
sync_counts sync_counts_of(int slot_index);

}  // namespace psinspect

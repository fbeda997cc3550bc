// --gops: one line for each GOP of every video stream (its offset, the time its first
// picture is shown, its pictures in decode order, closed or open, a broken link, its
// bytes and bit rate, and where a cut needs no re-encoding), or one JSON object per
// line with --json; written on standard output while the input is read. A finished
// GOP waits for the timeline (report/timeline.h) to time its pictures, a bounded
// number of GOPs at most.
#pragma once

#include <cstdint>

namespace psinspect {

// Hands the finished GOPs of report/video_structure to the printer of the mode.
void set_up_gop_lines(bool json);

// A picture of the stream, timed, in decode order: where it begins in the elementary
// stream, when it is shown and for how long (90 kHz).
void gop_picture_timed(int structure, std::uint64_t es_position, std::uint64_t pts, std::uint32_t duration);

// The end of the input, once the timeline has given its last pictures: the GOPs that
// still wait are written.
void flush_gop_lines();

}  // namespace psinspect

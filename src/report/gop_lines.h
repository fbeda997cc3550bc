// The GOPs of every video stream as the timeline (report/timeline.h) times their
// pictures, and --gops: one line for each (its offset, the time its first picture is
// shown, its pictures in decode order, closed or open, a broken link, its bytes and
// bit rate, and where a cut needs no re-encoding), or one JSON object per line with
// --json; written on standard output while the input is read. A finished GOP waits
// for its pictures' times, a bounded number of GOPs at most, and then goes to each
// handler: the printer of --gops, the --plot picture's.
#pragma once

#include <cstdint>

#include "report/video_structure.h"

namespace psinspect {

// A finished GOP with what the timeline told of its pictures.
struct timed_gop {
    gop_record gop{};
    bool timed = false;             // a picture of it was timed
    std::uint64_t first_shown = 0;  // the lowest PTS, along the clock's wrap
    std::uint64_t duration = 0;     // the pictures' durations added up, 90 kHz
};

constexpr int TIMED_GOP_HANDLERS = 2;
using timed_gop_handler = void (*)(int structure, const timed_gop& gop);

// Forgets the GOPs waiting and every handler.
void reset_timed_gops();

// Hands each GOP of report/video_structure, once timed, to `handler` as well; at
// most TIMED_GOP_HANDLERS.
void add_timed_gop_handler(timed_gop_handler handler);

// Adds the printer of the mode.
void set_up_gop_lines(bool json);

// A picture of the stream, timed, in decode order: where it begins in the elementary
// stream, when it is shown and for how long (90 kHz).
void gop_picture_timed(int structure, std::uint64_t es_position, std::uint64_t pts, std::uint32_t duration);

// The end of the input, once the timeline has given its last pictures: the GOPs that
// still wait go to the handlers.
void flush_timed_gops();

}  // namespace psinspect

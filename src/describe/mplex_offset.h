// The mplex offset of -m: the first PTS of video stream 0xE0 minus that of audio
// stream 0xC0, in 90 kHz ticks, printed once; then standard output is closed and
// the run ends (no stream selected) or goes on feeding the output files.
#pragma once

#include "common/bytes.h"

namespace psinspect {

void track_mplex_offset(int stream_id, int has_pes_header, const byte_view& packet_window);

}  // namespace psinspect

// The mplex offset of -m: the first PTS of video stream 0xE0 minus that of audio
// stream 0xC0, in 90 kHz ticks, printed once; then standard output is closed and
// the run ends (no stream selected) or goes on feeding the output files. Keeps the
// first PTS of every stream in the description state.
#pragma once

#include "common/bytes.h"
#include "common/pes_header.h"

namespace psinspect {

// For every packet with a PES header while -m waits for its offset.
void track_mplex_offset(int stream_id, const byte_view& packet_window, const pes_header& header);

}  // namespace psinspect

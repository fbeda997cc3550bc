// The mplex offset of -m: the first PTS of video stream 0xE0 minus that of audio
// stream 0xC0 (or of the audio substream chosen by -p), in 90 kHz ticks, printed
// once; then standard output is closed and the run ends (no stream selected) or goes
// on feeding the output files. Keeps the first PTS of every stream and substream in
// the description state.
#pragma once

#include "common/bytes.h"
#include "common/pes_header.h"

namespace psinspect {

// For every packet with a PES header while -m waits for its offset; slot_index is the
// packet's stream id, or for private stream 1 the slot of its substream when known.
void track_mplex_offset(int slot_index, const pes_stamps& stamps);

}  // namespace psinspect

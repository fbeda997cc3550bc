// The mplex offset of -m: the first PTS of video stream 0xE0 minus that of audio
// stream 0xC0 (or of the audio substream chosen by -p), in 90 kHz ticks, printed
// once; then standard output is closed and the run ends (no stream selected) or goes
// on feeding the output files. Keeps the first PTS of every stream and substream in
// the description state.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/pes_header.h"

namespace psinspect {

// The offset of -m between the first PTS of a video and of an audio stream: the
// step from the audio's to the video's, printed as a signed 32-bit number of ticks.
std::int32_t mplex_offset_of(std::uint64_t video_pts, std::uint64_t audio_pts);

// For every packet with a PES header while -m waits for its offset; slot_index is the
// packet's stream id, or for private stream 1 the slot of its substream when known.
void track_mplex_offset(int slot_index, const pes_stamps& stamps);

}  // namespace psinspect

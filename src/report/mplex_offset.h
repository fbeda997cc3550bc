// The mplex offset of -m: when the first picture that -s writes of video 0 is shown,
// less when the first frame that -s writes of the measured audio stream plays (audio 0,
// or the stream -a or -p chose), in 90 kHz ticks, printed once; then standard output
// is closed and the run ends (no stream selected) or goes on feeding the output files.
// Follows the two streams on the timeline; keeps the first PTS of every stream and
// substream in the description state, which stands for a stream whose payload holds
// no picture or frame to find.
#pragma once

#include <cstdint>

#include "common/pes_header.h"

namespace psinspect {

// The offset of -m between the first times of a video and of an audio stream: the
// step from the audio's to the video's, printed as a signed 32-bit number of ticks.
std::int32_t mplex_offset_of(std::uint64_t video_pts, std::uint64_t audio_pts);

// For every packet with a PES header while -m waits for its offset; slot_index is the
// packet's stream id, or for private stream 1 the slot of its substream when known.
void note_mplex_stamps(int slot_index, const pes_stamps& stamps);

// After a packet of video 0 or the measured audio stream has been read whole: prints
// the offset once both streams' first units are timed.
void report_mplex_offset_when_known();

// At the end of the input while -m still waits: when both streams had a PTS but a
// first unit was never timed (no sequence header, no stamped picture in its GOP),
// prints the difference of their first PTS, and closes standard output. False when
// a PTS is missing.
bool report_mplex_offset_at_input_end();

}  // namespace psinspect

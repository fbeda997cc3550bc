// The access units of the streams whose time the run measures: the pictures of a video
// stream (picture start codes and temporal_reference, after the first sequence header)
// and the frames of an audio stream (MPEG audio, AC-3 and DTS frame headers; LPCM from
// its first sample), found in the payload of their packets and timed by the PES
// stamps: a PTS belongs to the first unit that begins in its packet, and the units
// without one follow from the frame period. Tells when the first unit that -s writes
// is presented. Owns its tracks; reads nothing of the run state.
#pragma once

#include <cstdint>

#include "common/audio_frames.h"

namespace psinspect {

// What a track follows.
enum class track_kind : std::uint8_t { none, video, mpeg_audio, ac3, dts, lpcm };

// Streams followed at once: video 0 and the audio streams of a recording.
constexpr int TRACK_LIMIT = 16;

// The presentation time of the first unit that -s writes of a track.
struct track_start {
    bool known = false;            // found and timed
    bool nothing_to_find = false;  // a stamped packet began no unit: its payload is not one of this kind
    std::uint64_t pts = 0;         // 90 kHz, 33 bits
};

// Puts the timeline back to no track.
void reset_timeline();

// The track that follows a slot (video 0, an MPEG audio stream, an audio or LPCM
// substream), made at the first call; -1 for other slots or once every track is taken.
int timeline_track(int slot_index);

// One packet of the track's stream: begin with its stamps, then its elementary stream
// bytes in order (after the PES header, and for a substream after its header), then end.
void timeline_packet_begins(int track, bool has_pts, std::uint64_t pts);
void timeline_payload(int track, const std::uint8_t* bytes, int count);
void timeline_packet_ends(int track);

// When the first unit -s writes of a slot's stream is presented: its
// track's start, or `first_pts` for a stream whose payload has no units to find (as
// hand-built streams) and, once the input has ended, for one whose first unit was
// never timed; false while neither is known.
bool first_written_time(int slot_index, bool first_pts_seen, std::uint64_t first_pts, std::uint64_t& time,
                        bool input_ended = false);

}  // namespace psinspect

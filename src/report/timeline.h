// The timeline of access units: the pictures of each video stream (from its first
// sequence header on) and the frames of each audio stream (MPEG audio, AC-3 and DTS
// frames from the first frame a decoder can start at, each a unit once the next
// frame's header follows at its length; LPCM by the samples of each packet), found in
// the payload of their packets and timed by the PES stamps. A stamp belongs to the
// first unit that begins in its packet; units without one follow in decode order by
// the duration of the unit before (a picture's from its fields), and a picture is
// presented by its temporal_reference within its GOP. A stamp that disagrees with
// that prediction is held until the next stamp tells whether it was an outlier (a
// fault; the unit keeps its predicted time) or a lasting jump (a gap, a step back,
// or after a jump of the multiplex clock a join: a new segment); after bytes of no
// whole frame, a stamp ahead by whole frames is the gap at once (the stamp of a packet
// in which the damage begins, by whole frames before the frame found, is that of the
// frame whose header was lost there, and advanced by them). This is the one
// model of time of -m, the summary and the picture. Memory is bounded: running
// figures per track, a fixed number of units held while their times wait for a
// stamp. Owns its tracks; reads nothing of the run state.
#pragma once

#include <array>
#include <cstdint>

#include "common/audio_frames.h"
#include "common/bytes.h"
#include "common/start_codes.h"

namespace psinspect {

// What a track follows.
enum class track_kind : std::uint8_t { none, video, mpeg_audio, ac3, dts, lpcm };

// Streams followed at once: the video streams and the audio streams of a recording.
constexpr int TRACK_LIMIT = 16;
// Segments described per track (later ones are counted) and faults kept per track
// with their offsets (later ones are counted).
constexpr int SEGMENTS_KEPT = 16;
constexpr int FAULTS_KEPT = 8;
// Units held at once while their times wait for a stamp (before a track's first
// stamp, or while a disagreeing stamp waits for the next); beyond, the oldest is
// decided on what is known.
constexpr int UNITS_HELD = 128;

// The presentation time of the first unit that -s writes of a track.
struct track_start {
    bool known = false;            // found and timed
    bool nothing_to_find = false;  // a stamped packet began no unit: its payload is not one of this kind
    std::uint64_t pts = 0;         // 90 kHz, 33 bits
};

// How a segment of a track begins: its first unit, a jump of its stamps after a jump
// of the multiplex clock (two recordings joined, an edit), or a lasting jump of its
// own stamps forward (lost units) or back.
enum class segment_kind : std::uint8_t { start, join, gap, back };
// What a fault of a track is: one unit's stamp off while the next ones agree again;
// a gap (stamps ahead of the units' durations, lasting); a step back (lasting).
enum class unit_fault : std::uint8_t { outlier, gap, back };
constexpr int UNIT_FAULT_KINDS = 3;

// The bytes of an audio frame's start kept with its unit: the longest header a codec
// probe reads (DTS).
constexpr int FRAME_HEAD_SIZE = DTS_HEADER_SIZE;

// One unit, as the consumers receive it (see timeline_add_consumer). Stable: later
// fields are added at the end.
struct timeline_unit {
    std::uint64_t es_position = 0;     // the unit's first byte in the track's elementary stream
    std::uint64_t input_position = 0;  // the start code of the packet it begins in
    int length = 0;                    // bytes, from the first byte to the next unit's
    std::uint64_t dts = 0;             // 90 kHz, 33 bits
    std::uint64_t pts = 0;
    std::uint32_t duration = 0;  // 90 kHz ticks it is presented for
    char picture_type = 0;       // 'I', 'P', 'B', 'D'; 0 for audio and an unknown coding type
    std::uint16_t temporal_reference = 0;
    std::uint8_t picture_structure = 0;  // 3 frame, 1 top field, 2 bottom field; 0 for audio
    bool top_field_first = false;
    bool repeat_first_field = false;
    bool progressive_frame = false;
    bool gop_start = false;       // the first picture after a group_of_pictures header
    bool sequence_start = false;  // the first picture after a sequence header
    bool stamped = false;         // its times are its packet's stamps, not predicted
    bool outlier = false;         // its packet's PTS was an outlier: its times are predicted
    int segment = 0;              // the track's segment it lies in, from 0
    // Its PTS less the time the elementary stream has played up to it (the sum of the
    // units' durations from the track's first unit): the gaps and jumps so far. Two
    // tracks whose drift differs by d play d apart when their elementary streams are
    // started together.
    std::int64_t drift = 0;
    // Its packet's stamp counted as a fault: an outlier, or where a gap or a step back
    // lasting from it on begins; `step` is the stamp less the time predicted for it, in
    // 90 kHz ticks (also for the first unit of a segment after a join).
    bool fault = false;
    std::int64_t step = 0;
    bool segment_start = false;  // the first unit of a segment after the first
    int epoch = 0;               // the joins before it: the segment of the multiplex it lies in
    // An audio frame (MPEG audio, AC-3, DTS): its first bytes, header on, as far as the
    // track's bytes had come when it was given; and whether the next frame's header had
    // come by then, valid and of the frame's stream (common/audio_frames.h's stream key).
    std::array<std::uint8_t, FRAME_HEAD_SIZE> head{};
    std::uint8_t head_count = 0;
    bool next_header_agrees = false;
};

struct timeline_segment {
    segment_kind kind = segment_kind::start;
    std::uint64_t input_position = 0;  // the packet of its first unit
    std::uint64_t es_position = 0;
    std::uint64_t pts = 0;              // its first unit's (decode order)
    std::int64_t jump = 0;              // the first unit's stamp less the time predicted for it; 0 for the start
    std::int64_t drift = 0;             // as timeline_unit.drift, at its first unit
    int epoch = 0;                      // joins before it: the segment of the multiplex it lies in
    std::uint64_t first_presented = 0;  // the PTS presented first in it
    std::uint64_t end = 0;              // the end of the unit presented last (PTS + duration)
    std::uint64_t span = 0;             // ticks from first_presented to end
};

struct timeline_fault {
    unit_fault kind = unit_fault::outlier;
    std::uint64_t input_position = 0;  // the packet of the unit
    std::int64_t step = 0;             // the stamp less the prediction, in 90 kHz ticks
};

// The running figures of a track.
struct track_figures {
    track_kind kind = track_kind::none;
    int slot_index = -1;
    std::uint64_t units = 0;                    // timed, outliers included
    std::array<std::uint64_t, 4> pictures{};    // I, P, B, D
    std::uint64_t unit_bytes = 0;               // bytes of the units
    std::uint64_t untimed_units = 0;            // never timed: no stamp came for them
    std::uint64_t sync_losses = 0;              // audio: a frame not followed by the next frame's header
    std::uint64_t first_presented = 0;          // of the first segment
    std::uint64_t segment_first_presented = 0;  // of the latest segment
    std::uint64_t end = 0;                      // of the latest segment: the presented end so far
    // Presented time over the segments: each one's span, and the time a gap left out.
    std::uint64_t duration = 0;
    int segment_count = 0;  // at least 1 once a unit is timed
    std::array<timeline_segment, SEGMENTS_KEPT> segments{};
    std::array<std::uint64_t, UNIT_FAULT_KINDS> fault_counts{};
    int faults_kept = 0;
    std::array<timeline_fault, FAULTS_KEPT> faults{};
    unsigned sample_rate = 0;  // audio: of the first frame
};

// What a packet of a followed stream brings: where its start code lies in the input,
// its stamps and, for a substream, its substream header (from the substream byte).
struct timeline_packet {
    std::uint64_t input_position = 0;
    bool has_pts = false;
    std::uint64_t pts = 0;
    bool has_dts = false;
    std::uint64_t dts = 0;
    byte_view substream_header{nullptr, 0};
};

// Puts the timeline back to no track. every_unit: follow every unit of every track to
// the end of the input (summary, picture); otherwise each track stops once its first
// unit is timed (-m).
void reset_timeline(bool every_unit = false);

// The track that follows a slot (video 0, and with every_unit any video stream; an
// MPEG audio stream, an audio or LPCM substream), made at the first call; -1 for
// other slots or once every track is taken. timeline_track_of finds it without
// making it.
int timeline_track(int slot_index);
int timeline_track_of(int slot_index);

// One packet of the track's stream: begin with its stamps, then its elementary stream
// bytes in order (after the PES header, and for a substream after its header), then end.
// A video track takes its bytes with the start codes found in them (find_start_codes);
// an audio track takes none (null); a video track given none looks at nothing.
void timeline_packet_begins(int track, const timeline_packet& packet);
void timeline_packet_begins(int track, bool has_pts, std::uint64_t pts);
void timeline_payload(int track, const std::uint8_t* bytes, int count, const payload_start_codes* video_codes);
void timeline_packet_ends(int track);

// A pack header: the multiplex clock (27 MHz), whose jumps tell a join.
void timeline_pack(std::uint64_t scr_27mhz);

// The end of the input: the last picture and the last audio frame of each track end
// there, a stamp still waiting for confirmation is an outlier, and every held unit
// goes to the consumers.
void timeline_finish();

// Called for each unit once its times are final, in decode order per track: after a
// packet, with the units its stamps decided or its bytes completed (a picture is
// complete when the next start code of a picture, GOP or sequence begins), and at
// timeline_finish. At most four consumers; reset_timeline forgets them.
using unit_consumer = void (*)(int track, const timeline_unit& unit);
void timeline_add_consumer(unit_consumer consumer);

// The running figures of a track, of the units given to the consumers so far.
const track_figures& timeline_figures(int track);

// When the first unit -s writes of a slot's stream is presented: its
// track's start, or `first_pts` for a stream whose payload has no units to find (as
// hand-built streams) and, once the input has ended, for one whose first unit was
// never timed; false while neither is known.
bool first_written_time(int slot_index, bool first_pts_seen, std::uint64_t first_pts, std::uint64_t& time,
                        bool input_ended = false);

}  // namespace psinspect

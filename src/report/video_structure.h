// The structure of each video stream, from a walk over its headers: the sequence
// header with its extensions (the fields the summary gives, and every change of them
// mid-stream), the picture coding extensions (scan, repeated fields), the GOPs (their
// pictures with the types in decode order, open or closed, broken links, bytes, and
// whether a cut there needs no re-encoding) and the size of each picture. Fed the
// payload of each video packet, or the headers that a video elementary stream shows
// at the top level. Like the timeline, it starts at the first sequence header: the
// pictures before it (of a recording cut inside a GOP) are only counted as such.
// Owns its records; reads nothing of the run state. Times are the timeline's
// (report/timeline.h): nothing here counts frame periods.
#pragma once

#include <array>
#include <cstdint>

#include "common/start_codes.h"
#include "describe/video_headers.h"

namespace psinspect {

// Video streams 0 to 15, then the elementary stream of the top level.
constexpr int VIDEO_STRUCTURES = 17;
constexpr int ELEMENTARY_VIDEO = 16;

// A sequence header whose parameters differ from those before it.
struct sequence_change {
    std::uint64_t offset = 0;       // input offset of its start code
    std::uint64_t es_position = 0;  // its place in the elementary stream
    sequence_params params{};
};
constexpr int CHANGES_KEPT = 16;

// GOP lengths counted one by one up to GOP_LENGTHS - 1 pictures; longer ones in the last.
constexpr int GOP_LENGTHS = 64;
// Picture types kept of a GOP's decode order; the count goes on past them.
constexpr int GOP_TYPES_KEPT = 120;

// Where a GOP can be cut without re-encoding: clean (closed, or open without leading
// B-pictures), once its leading B-pictures are dropped (open: they refer to a
// picture before the cut), or not at all (it does not begin with an I-picture).
enum class gop_cut : std::uint8_t { clean, drop_leading_b, none };

// One GOP: from its GOP header (or the first picture, for pictures before any GOP
// header) to the next one.
struct gop_record {
    bool has_header = false;
    std::uint64_t offset = 0;  // input offset of its first start code
    std::uint64_t es_position = 0;
    std::uint64_t bytes = 0;  // elementary stream bytes up to the next GOP
    bool closed = false;
    bool broken_link = false;
    int pictures = 0;
    std::array<char, GOP_TYPES_KEPT + 1> types{};  // decode order, I P B or the digit of another type
    int leading_b = 0;  // B-pictures after the I-picture, before the next anchor, shown before it
    gop_cut cut = gop_cut::none;
    std::uint64_t first_picture = 0;  // the stream's picture count at its first picture
};

// The walk over the packet payloads: the bytes of the header being taken, which may
// go on in the next payload.
struct video_walk {
    std::uint64_t code_es_position = 0;
    std::uint64_t code_offset = 0;
    std::uint32_t code = 0;  // the header being taken
    int wanted = 0;          // its bytes still wanted
    int held = 0;
    std::array<std::uint8_t, 8> bytes{};
    std::uint64_t es_position = 0;  // payload bytes walked
    // Input offsets of the last three bytes walked, the latest last: a start code may
    // begin in a payload before the one it ends in, and each lies elsewhere in the input.
    std::array<std::uint64_t, 3> last_offsets{};
};

// Counts first, then the records, then the flags: the layout has no padding.
struct video_structure {
    // A sequence header whose extensions may still come (settled at the next GOP,
    // picture or sequence header), and where a sequence header after the last picture
    // begins the next GOP.
    std::uint64_t sequence_offset = 0;
    std::uint64_t sequence_es_position = 0;
    std::uint64_t start_offset = 0;
    std::uint64_t start_es_position = 0;
    std::uint64_t changes = 0;
    // Pictures and their coding extensions, from the first sequence header on.
    std::uint64_t pictures_before_sequence = 0;
    std::uint64_t pictures = 0;
    std::uint64_t coding_extensions = 0;
    std::uint64_t progressive_frames = 0;
    std::uint64_t repeat_first_fields = 0;
    std::uint64_t field_pictures = 0;
    std::uint64_t last_picture_position = 0;
    // GOPs.
    std::uint64_t gops = 0;
    std::uint64_t closed_gops = 0;
    std::uint64_t broken_links = 0;
    std::uint64_t clean_cuts = 0;
    std::uint64_t cuts_after_dropping = 0;
    video_walk walk{};
    gop_record gop{};
    std::array<std::uint64_t, GOP_LENGTHS> gop_lengths{};
    std::array<sequence_change, CHANGES_KEPT> change_list{};
    unsigned first_vbv_delay = 0xFFFF;  // of the first picture: all ones for a variable bit rate
    unsigned i_temporal_reference = 0;  // of the GOP in hand's I-picture
    sequence_params first{};
    sequence_params current{};
    bool sequence_seen = false;
    bool sequence_pending = false;
    bool start_pending = false;
    bool first_coding_extension_seen = false;
    bool top_field_first = false;  // of the first picture
    bool gop_open = false;
    bool i_seen = false;  // in the GOP in hand
    bool anchor_after_i = false;
};

// What a finished GOP is handed to, or nothing.
using gop_handler = void (*)(int structure, const gop_record& gop);
void set_gop_handler(gop_handler handler);

void reset_video_structures();
const video_structure& video_structure_of(int structure);

// The structure of video stream `stream_id` (0xE0 to 0xEF); -1 for other ids.
int video_structure_index(int stream_id);

// One packet's elementary stream bytes, which begin at input offset `offset`, and the
// start codes found in them.
void walk_video_payload(int structure, const std::uint8_t* bytes, int count, std::uint64_t offset,
                        const payload_start_codes& codes);

// Headers met at the top level (or found by the walk), with the input offset of
// their start code and their place in the elementary stream.
void video_sequence_header(int structure, const sequence_header_fields& header, std::uint64_t offset,
                           std::uint64_t es_position);
void video_extension(int structure, const extension_fields& extension);
void video_gop(int structure, const gop_fields& gop, std::uint64_t offset, std::uint64_t es_position);
void video_picture(int structure, const picture_fields& picture, std::uint64_t offset, std::uint64_t es_position);

// The end of the input, at `es_end` bytes of the elementary stream: the GOP in hand ends.
void end_video_structure(int structure, std::uint64_t es_end);
// The same for every stream: a walked one at its own end of payload, the elementary
// stream at `elementary_end`.
void end_video_structures(std::uint64_t elementary_end);

}  // namespace psinspect

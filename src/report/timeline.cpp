#include "report/timeline.h"

#include <array>
#include <cstring>

#include "common/clock.h"
#include "common/run_state.h"
#include "common/stream_names.h"
#include "common/syntax.h"

namespace psinspect {

namespace {

// Frame periods by frame_rate_code, as frame_rate_denominator and numerator.
constexpr std::uint64_t FRAME_RATE_DEN[9] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1};
constexpr std::uint64_t FRAME_RATE_NUM[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};

// A packet whose payload a unit may begin in.
struct packet_mark {
    std::uint64_t start = 0;  // stream position of its first payload byte
    bool has_pts = false;
    std::uint64_t pts = 0;
    bool unit_seen = false;  // a unit has begun in it
};

constexpr int MARKS_KEPT = 128;  // more packets than the bytes held span
constexpr int AUDIO_HOLD = DTS_LONGEST_FRAME + 16;
constexpr int WALK_LIMIT = 256;  // frames walked to the first stamped one before giving up

struct track_state {
    track_kind kind = track_kind::none;
    int slot_index = -1;
    std::uint64_t position = 0;  // payload bytes seen
    std::array<packet_mark, MARKS_KEPT> marks{};
    int mark_count = 0;  // marks[mark_count - 1] is the packet in hand
    bool stamped_packet_seen = false;
    bool unit_found = false;          // audio: a frame header lies in the packet in hand
    bool decision_postponed = false;  // video: whether the first stamped packet began a picture
    std::uint64_t postponed_start = 0;
    track_start start;

    // Video: the start code window and the bytes wanted after a start code.
    std::uint32_t window = 0xFFFFFFFF;
    std::uint32_t code = 0;        // the start code whose bytes are being taken
    bool code_stamped = false;     // a picture that begins first in a stamped packet
    std::uint64_t code_pts = 0;    // that packet's PTS
    int wanted = 0;                // bytes still wanted after it
    std::uint32_t code_bytes = 0;  // those taken so far
    bool sequence_seen = false;
    unsigned frame_rate_code = 0;
    int first_gop_pictures = 0;
    bool first_gop_done = false;
    bool first_picture_known = false;
    unsigned first_picture_tr = 0;  // temporal_reference of the first picture after the header

    // Audio: bytes held from a possible frame start on, and the walk from the start.
    std::array<std::uint8_t, AUDIO_HOLD> held{};
    int held_count = 0;
    std::uint64_t held_at = 0;  // stream position of held[0]
    bool start_found = false;
    std::uint64_t start_at = 0;
    std::uint64_t walk_at = 0;  // the frame the walk has reached
    std::int64_t walked = 0;    // frames from the start to it
    unsigned samples = 0;
    unsigned sample_rate = 0;
};

std::array<track_state, TRACK_LIMIT> tracks;
int track_count = 0;

track_state& track_of(int track) { return tracks[static_cast<std::size_t>(track)]; }

// The packet in which the byte at pos lies; the oldest kept when it lies before.
packet_mark& mark_holding(track_state& t, std::uint64_t pos) {
    int i = t.mark_count - 1;
    while (i > 0 && t.marks[static_cast<std::size_t>(i)].start > pos) {
        --i;
    }
    return t.marks[static_cast<std::size_t>(i)];
}

// ---- video: the first GOP after the first sequence header ----

// The first picture after the sequence header where -s starts is shown first: a
// decoder drops the leading B-pictures of an open GOP that has lost its reference,
// and mplex's offset counts from it. Its PTS follows from any stamped picture of the
// GOP by temporal_reference.
void note_picture(track_state& t, unsigned temporal_reference, bool stamped, std::uint64_t pts) {
    if (!t.sequence_seen || t.first_gop_done || t.start.known) {
        return;
    }
    if (!t.first_picture_known) {
        t.first_picture_known = true;
        t.first_picture_tr = temporal_reference;
    }
    ++t.first_gop_pictures;
    if (stamped && t.frame_rate_code >= 1 && t.frame_rate_code <= 8) {
        const auto steps =
            static_cast<std::int64_t>(t.first_picture_tr) - static_cast<std::int64_t>(temporal_reference);
        t.start.pts = pts_advanced(
            pts, periods_in_ticks(steps, FRAME_RATE_DEN[t.frame_rate_code], FRAME_RATE_NUM[t.frame_rate_code]));
        t.start.known = true;
    }
}

// sequence_header: horizontal_size (12) vertical_size (12) aspect_ratio (4) frame_rate_code (4)
// picture_header: temporal_reference (10) picture_coding_type (3) ...
void start_code_complete(track_state& t) {
    if (t.code == SEQUENCE_HEADER_CODE) {
        if (!t.sequence_seen) {
            t.sequence_seen = true;
            t.frame_rate_code = t.code_bytes & 0x0F;
        } else if (t.first_gop_pictures > 0) {
            t.first_gop_done = true;
        }
        return;
    }
    note_picture(t, t.code_bytes >> 6, t.code_stamped, t.code_pts);
}

void video_bytes(track_state& t, const std::uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        ++t.position;
        if (t.wanted > 0) {
            t.code_bytes = (t.code_bytes << 8) | byte;
            if (--t.wanted == 0) {
                start_code_complete(t);
            }
        }
        t.window = (t.window << 8) | byte;
        if ((t.window >> 8) != 1) {
            continue;
        }
        const std::uint64_t at = t.position - START_CODE_SIZE;
        if (t.window == PICTURE_START_CODE) {
            // A picture begins in the packet that holds its start code's first byte.
            packet_mark& mark = mark_holding(t, at);
            t.code_stamped = mark.has_pts && !mark.unit_seen && mark.start <= at;
            t.code_pts = mark.pts;
            mark.unit_seen = true;
            t.code = PICTURE_START_CODE;
            t.wanted = 2;
            t.code_bytes = 0;
        } else if (t.window == SEQUENCE_HEADER_CODE) {
            t.code = SEQUENCE_HEADER_CODE;
            t.wanted = 4;
            t.code_bytes = 0;
        } else if (t.window == GROUP_START_CODE && t.first_gop_pictures > 0) {
            t.first_gop_done = true;
        }
    }
}

// ---- audio: the first frame that the start gate passes, and its time ----

// Walks the frames from the start on while their headers are held, until one begins
// first in a stamped packet: its PTS less the frames before it is the start's.
void walk_frames(track_state& t, audio_codec codec) {
    while (!t.start.known && t.walked < WALK_LIMIT) {
        const std::uint64_t offset = t.walk_at - t.held_at;
        const int size = frame_header_size(codec);
        if (offset + static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(t.held_count)) {
            return;
        }
        const frame_header frame =
            read_frame_header(codec, byte_view{t.held.data() + offset, t.held_count - static_cast<int>(offset)});
        if (!frame.valid || frame.length == 0 || frame.sample_rate == 0) {
            t.walked = WALK_LIMIT;  // the chain breaks: no time to give
            return;
        }
        if (t.walked == 0) {
            t.samples = frame.samples;
            t.sample_rate = frame.sample_rate;
        }
        packet_mark& mark = mark_holding(t, t.walk_at);
        const bool first_in_packet = !mark.unit_seen;
        mark.unit_seen = true;
        if (mark.has_pts && mark.start <= t.walk_at && first_in_packet) {
            t.start.pts = pts_advanced(mark.pts, -periods_in_ticks(t.walked, t.samples, t.sample_rate));
            t.start.known = true;
            return;
        }
        t.walk_at += static_cast<std::uint64_t>(frame.length);
        ++t.walked;
        // Bytes before the frame walked to are no longer needed.
        const auto drop = static_cast<int>(t.walk_at - t.held_at);
        if (drop >= t.held_count) {
            t.held_at += static_cast<std::uint64_t>(t.held_count);
            t.held_count = 0;
        } else {
            std::memmove(t.held.data(), t.held.data() + drop, static_cast<std::size_t>(t.held_count - drop));
            t.held_count -= drop;
            t.held_at = t.walk_at;
        }
    }
}

void find_start(track_state& t, audio_codec codec) {
    int pos = 0;
    for (; pos < t.held_count; ++pos) {
        const frame_start verdict = confirmed_frame_start(codec, byte_view{t.held.data() + pos, t.held_count - pos});
        if (verdict == frame_start::yes) {
            t.start_found = true;
            t.start_at = t.held_at + static_cast<std::uint64_t>(pos);
            t.walk_at = t.start_at;
            break;
        }
        if (verdict == frame_start::more) {
            break;
        }
    }
    std::memmove(t.held.data(), t.held.data() + pos, static_cast<std::size_t>(t.held_count - pos));
    t.held_count -= pos;
    t.held_at += static_cast<std::uint64_t>(pos);
}

audio_codec codec_of(track_kind kind) {
    return kind == track_kind::ac3   ? audio_codec::ac3
           : kind == track_kind::dts ? audio_codec::dts
                                     : audio_codec::mpeg_audio;
}

void audio_bytes(track_state& t, const std::uint8_t* bytes, int count) {
    const audio_codec codec = codec_of(t.kind);
    while (count > 0 && !t.start.known && t.walked < WALK_LIMIT) {
        const int room = AUDIO_HOLD - t.held_count;
        const int taken = count < room ? count : room;
        std::memcpy(t.held.data() + t.held_count, bytes, static_cast<std::size_t>(taken));
        t.held_count += taken;
        bytes += taken;
        count -= taken;
        t.position += static_cast<std::uint64_t>(taken);
        if (!t.start_found) {
            find_start(t, codec);
        }
        if (t.start_found) {
            walk_frames(t, codec);
        }
        if (t.held_count == AUDIO_HOLD && !t.start.known) {
            // Held bytes that can no longer be a start or a walked frame.
            t.walked = t.start_found ? WALK_LIMIT : t.walked;
            if (!t.start_found) {
                std::memmove(t.held.data(), t.held.data() + 1, static_cast<std::size_t>(t.held_count - 1));
                --t.held_count;
                ++t.held_at;
            }
        }
    }
    t.position += static_cast<std::uint64_t>(count);
}

// Whether a valid frame header of the track's codec lies in the bytes.
bool holds_a_unit(track_kind kind, const std::uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        if (read_frame_header(codec_of(kind), byte_view{bytes + i, count - i}).valid) {
            return true;
        }
    }
    return false;
}

track_kind kind_of_slot(int slot_index) {
    switch (identify_index(slot_index).kind) {
        case stream_kind::mpeg_video: return slot_index == VIDEO_STREAM_BASE ? track_kind::video : track_kind::none;
        case stream_kind::mpeg_audio: return track_kind::mpeg_audio;
        case stream_kind::ac3: return track_kind::ac3;
        case stream_kind::dts: return track_kind::dts;
        case stream_kind::lpcm: return track_kind::lpcm;
        default: return track_kind::none;
    }
}

int find_track(int slot_index) {
    for (int i = 0; i < track_count; ++i) {
        if (tracks[static_cast<std::size_t>(i)].slot_index == slot_index) {
            return i;
        }
    }
    return -1;
}

// Once a track's first unit is timed (or known to be none) nothing more is kept of it.
bool settled(const track_state& t) {
    return t.kind == track_kind::none || (t.stamped_packet_seen && (t.start.known || t.start.nothing_to_find));
}

}  // namespace

void reset_timeline() {
    for (int i = 0; i < track_count; ++i) {
        tracks[static_cast<std::size_t>(i)] = track_state{};
    }
    track_count = 0;
}

int timeline_track(int slot_index) {
    if (const int found = find_track(slot_index); found >= 0) {
        return found;
    }
    const track_kind kind = kind_of_slot(slot_index);
    if (kind == track_kind::none || track_count == TRACK_LIMIT) {
        return -1;
    }
    track_state& t = track_of(track_count);
    t = track_state{};
    t.kind = kind;
    t.slot_index = slot_index;
    return track_count++;
}

void timeline_packet_begins(int track, bool has_pts, std::uint64_t pts) {
    track_state& t = track_of(track);
    if (settled(t)) {
        return;
    }
    if (t.mark_count == MARKS_KEPT) {
        std::memmove(t.marks.data(), t.marks.data() + 1, sizeof(packet_mark) * (MARKS_KEPT - 1));
        --t.mark_count;
    }
    t.marks[static_cast<std::size_t>(t.mark_count++)] = packet_mark{t.position, has_pts, pts % PTS_WRAP, false};
    t.unit_found = false;
    // LPCM: -s writes from the first sample of the first packet on.
    if (t.kind == track_kind::lpcm && t.mark_count == 1) {
        t.stamped_packet_seen = true;
        t.start.known = has_pts;
        t.start.nothing_to_find = !has_pts;
        t.start.pts = pts % PTS_WRAP;
    }
}

void timeline_payload(int track, const std::uint8_t* bytes, int count) {
    track_state& t = track_of(track);
    if (count <= 0 || settled(t) || t.kind == track_kind::lpcm) {
        return;
    }
    // Frame headers split between two pieces are not looked for: a stamped packet
    // holds at least one that is not.
    if (t.kind != track_kind::video && !t.unit_found) {
        t.unit_found = holds_a_unit(t.kind, bytes, count);
    }
    if (t.start.known) {
        t.position += static_cast<std::uint64_t>(count);
        return;
    }
    if (t.kind == track_kind::video) {
        video_bytes(t, bytes, count);
    } else {
        audio_bytes(t, bytes, count);
    }
}

// The first stamped packet tells whether the payload is of the track's kind at all:
// a PES stamp is written only into a packet in which a unit begins.
void timeline_packet_ends(int track) {
    track_state& t = track_of(track);
    if (t.kind == track_kind::lpcm || t.mark_count == 0 || settled(t) || t.stamped_packet_seen) {
        return;
    }
    packet_mark& mark = t.marks[static_cast<std::size_t>(t.mark_count - 1)];
    // A picture start code begun at the end of a stamped packet is told at the end of
    // the next one, which completes it.
    if (t.decision_postponed) {
        t.decision_postponed = false;
        t.stamped_packet_seen = true;
        t.start.nothing_to_find = !t.start.known && !mark_holding(t, t.postponed_start).unit_seen;
        return;
    }
    if (!mark.has_pts) {
        return;
    }
    const bool start_code_begun = (t.window & 0xFFFF) == 0 || (t.window & 0xFFFFFF) == 1;
    if (t.kind == track_kind::video && !mark.unit_seen && start_code_begun) {
        t.decision_postponed = true;
        t.postponed_start = mark.start;
        return;
    }
    t.stamped_packet_seen = true;
    const bool unit = t.kind == track_kind::video ? mark.unit_seen : t.unit_found;
    t.start.nothing_to_find = !t.start.known && !unit;
}

bool first_written_time(int slot_index, bool first_pts_seen, std::uint64_t first_pts, std::uint64_t& time,
                        bool input_ended) {
    const int track = find_track(slot_index);
    const track_start start = track >= 0 ? track_of(track).start : track_start{};
    if (start.known) {
        time = start.pts;
        return true;
    }
    if ((start.nothing_to_find || input_ended) && first_pts_seen) {
        time = first_pts;
        return true;
    }
    return false;
}

}  // namespace psinspect

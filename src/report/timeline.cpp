#include "report/timeline.h"

#include <array>
#include <cmath>
#include <cstring>

#include "common/clock.h"
#include "common/start_codes.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "describe/video_headers.h"
#include "report/codec_probe.h"

namespace psinspect {

namespace {

// Frame periods by frame_rate_code, as frame_rate_denominator and numerator.
constexpr std::uint64_t FRAME_RATE_DEN[9] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1};
constexpr std::uint64_t FRAME_RATE_NUM[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
constexpr char PICTURE_TYPES[8] = {0, 'I', 'P', 'B', 'D', 0, 0, 0};

// The code bytes of the start codes the search acts on (after 00 00 01).
constexpr std::uint8_t code_byte(std::uint32_t start_code) { return static_cast<std::uint8_t>(start_code & 0xFF); }
constexpr std::uint8_t PICTURE_CODE = code_byte(PICTURE_START_CODE);
constexpr std::uint8_t SEQUENCE_CODE = code_byte(SEQUENCE_HEADER_CODE);
constexpr std::uint8_t EXTENSION_CODE = code_byte(EXTENSION_START_CODE);
constexpr std::uint8_t SEQUENCE_END = code_byte(SEQUENCE_END_CODE);
constexpr std::uint8_t GROUP_CODE = code_byte(GROUP_START_CODE);
constexpr std::uint8_t LAST_SLICE_CODE = 0xAF;  // slice_start_code: 01 to AF
constexpr std::uint8_t USER_DATA_CODE = 0xB2;
constexpr std::uint8_t FRAME_PICTURE = 3;

// A packet whose payload a unit may begin in.
struct packet_mark {
    std::uint64_t start = 0;  // stream position of its first payload byte
    std::uint64_t input_position = 0;
    bool has_pts = false;
    std::uint64_t pts = 0;
    bool has_dts = false;
    std::uint64_t dts = 0;
    bool unit_seen = false;  // a unit has begun in it
    unsigned scr_epoch = 0;  // jumps of the multiplex clock before it
};

constexpr int MARKS_KEPT = 128;                     // a ring: more packets than the bytes held span
constexpr int AUDIO_HOLD = DTS_LONGEST_FRAME + 16;  // a frame and the next one's header

// A frame's first bytes, header on, as far as they have come: the consumers read its
// header from them.
struct frame_head {
    std::array<std::uint8_t, FRAME_HEAD_SIZE> bytes{};
    std::uint8_t count = 0;
};

// A unit on its way: found, waiting for its times (and a picture for its end).
struct held_unit {
    timeline_unit unit;
    bool has_stamp = false;  // the first unit to begin in a stamped packet
    std::uint64_t stamp_pts = 0;
    std::uint64_t stamp_dts = 0;
    bool second_field = false;  // the second field picture of a frame
    unsigned scr_epoch = 0;
    int epoch = 0;  // the joins before it, once timed
    bool timed = false;
    bool complete = false;
    bool opens_segment = false;  // its stamp, confirmed, begins a segment
    bool after_damage = false;   // audio: the first frame found after bytes of no whole frame
    segment_kind opens = segment_kind::start;
    std::int64_t jump = 0;
};

// What predicts the next unit's times; copied while a disagreeing stamp waits.
struct timing {
    bool anchored = false;
    std::uint64_t dts = 0;  // of the last unit timed
    std::uint64_t pts = 0;
    std::uint32_t duration = 0;
    std::uint64_t gop_base = 0;  // video: the PTS of temporal_reference 0 of the GOP
    unsigned gop_frames = 0;     // its highest temporal_reference + 1 so far
    std::int64_t drift = 0;
    unsigned scr_epoch = 0;  // of the last unit that took its stamp
    int segment = 0;
    int epoch = 0;  // joins so far
};

// Grouped by size for a tight layout: each member's comment says whose it is.
struct track_state {
    track_figures figures;
    track_start start;
    timing clock;
    timing before_waiting;  // the clock as it was before the waiting unit
    codec_params lpcm{};    // LPCM: the format of its substream header
    std::array<packet_mark, MARKS_KEPT> marks{};
    // Units held: a ring from `held_first`, `held_count` of them, the first
    // `held_timed` with their times.
    std::array<held_unit, UNITS_HELD> held{};
    std::uint64_t position = 0;    // payload bytes seen
    std::uint64_t mark_total = 0;  // marks made; the newest is marks[(mark_total - 1) % MARKS_KEPT]
    std::uint64_t postponed_start = 0;
    std::int64_t waiting_step = 0;
    // Video: where the sequence or GOP headers since the last picture began (the next
    // picture's unit, and its stamp, begin at the first of them).
    std::uint64_t headers_at = 0;
    double frame_ticks_sum = 0;  // video: durations of the frames seen, for the ticks of a temporal_reference
    std::uint64_t frames = 0;
    std::uint64_t hold_at = 0;       // audio: stream position of hold[0]
    std::uint64_t packet_bytes = 0;  // LPCM: payload of the packet in hand
    // The figures' presented line: a place for each PTS across wraps, and the latest
    // segment's span on it.
    std::uint64_t closed_duration = 0;  // of the segments before the latest
    std::int64_t line_place = 0;
    std::uint64_t line_pts = 0;
    std::int64_t segment_low = 0;
    std::int64_t segment_high = 0;
    std::uint64_t segment_low_pts = 0;
    int slot_index = -1;
    int held_first = 0;
    int held_count = 0;
    int held_timed = 0;
    int waiting = -1;  // the held unit whose disagreeing stamp waits, as a count from the first
    // Video: the bytes wanted after a start code, the stream's parameters and the
    // picture in hand.
    int wanted = 0;
    int code_count = 0;
    unsigned frame_rate_code = 0;
    unsigned rate_n = 0;  // frame_rate_extension_n and _d
    unsigned rate_d = 0;
    unsigned last_field_tr = 0;
    // Audio: the frame walk over the bytes held, from the frame in hand (or, while a
    // frame start is looked for, from the first byte that can still begin one); the
    // frame whose next header was missing, until the walk finds a frame again.
    unsigned stream_key = 0;
    int hold_count = 0;
    std::array<std::uint8_t, AUDIO_HOLD> hold{};
    frame_header doubtful{};
    std::uint64_t doubtful_at = 0;
    frame_head doubtful_head{};
    // Audio: where the damage begins, as far as the walk can tell: the end of the last
    // frame it knows the length of (the frame after it began there, its header lost).
    std::uint64_t damage_from = 0;
    std::array<std::uint8_t, 8> code_bytes{};
    track_kind kind = track_kind::none;
    bool stamped_packet_seen = false;
    bool unit_found = false;          // audio: a frame header lies in the packet in hand
    bool decision_postponed = false;  // video: whether the first stamped packet began a picture
    bool start_lost = false;          // the first unit was dropped untimed
    bool start_code_open = false;     // video: the last piece ended inside a start code
    std::uint8_t code = 0;
    bool sequence_seen = false;
    bool mpeg2 = false;
    bool progressive_sequence = false;
    bool picture_open = false;     // the newest held unit is a picture whose end is not yet found
    bool picture_untimed = false;  // its header is read, its times wait for its extensions
    bool gop_next = false;
    bool sequence_next = false;
    bool headers_pending = false;
    bool last_field_open = false;  // the last picture was a first field
    std::uint8_t last_field_structure = 0;
    bool in_sync = false;
    bool doubtful_open = false;  // audio: `doubtful` waits for the walk to find a frame
    bool damaged = false;        // audio: bytes of no whole frame lie before the next frame found
    bool lpcm_known = false;
};

std::array<track_state, TRACK_LIMIT> tracks;
int track_count = 0;
// The track of each slot, -1 for none: asked for at every packet, where a look through
// the tracks would reach into each one's far larger state.
std::array<std::int8_t, STREAM_INDEX_COUNT> slot_tracks = [] {
    std::array<std::int8_t, STREAM_INDEX_COUNT> none{};
    none.fill(-1);
    return none;
}();
bool follow_every_unit = false;
unsigned scr_epoch = 0;  // jumps of the multiplex clock so far
// The joins the tracks have found, each with the jumps of the multiplex clock before
// the packet that told it and the joins it makes: a track that begins late begins in
// the recording of the latest join before its first stamp (a ring of the latest).
struct multiplex_join {
    unsigned scr_epoch = 0;
    int epoch = 0;
};
constexpr int JOINS_KEPT = 64;
std::array<multiplex_join, JOINS_KEPT> joins{};
int join_count = 0;  // in the ring, the newest at (join_first + join_count - 1)
int join_first = 0;
bool track_timed = false;         // some track has taken a stamp
unsigned latest_stamp_epoch = 0;  // the multiplex clock's jumps before the latest stamp a track took
bool finishing = false;           // the input has ended: nothing waits for other tracks
bool scr_seen = false;
std::uint64_t scr_last = 0;
std::array<unit_consumer, 4> consumers{};
int consumer_count = 0;

track_state& track_of(int track) { return tracks[static_cast<std::size_t>(track)]; }

packet_mark& mark_at(track_state& t, std::uint64_t index) { return t.marks[index % MARKS_KEPT]; }

// The packet in which the byte at pos lies; null when it lies before the packets kept.
packet_mark* mark_holding(track_state& t, std::uint64_t pos) {
    const std::uint64_t oldest = t.mark_total > MARKS_KEPT ? t.mark_total - MARKS_KEPT : 0;
    for (std::uint64_t i = t.mark_total; i > oldest; --i) {
        packet_mark& mark = mark_at(t, i - 1);
        if (mark.start <= pos) {
            return &mark;
        }
    }
    return nullptr;
}

held_unit& held_at(track_state& t, int i) { return t.held[static_cast<std::size_t>((t.held_first + i) % UNITS_HELD)]; }

bool is_video(const track_state& t) { return t.kind == track_kind::video; }

// ---- figures and the consumers: a unit whose times are final ----

void keep_fault(track_figures& f, unit_fault kind, std::uint64_t input_position, std::int64_t step) {
    ++f.fault_counts[static_cast<std::size_t>(kind)];
    if (f.faults_kept < FAULTS_KEPT) {
        f.faults[static_cast<std::size_t>(f.faults_kept++)] = timeline_fault{kind, input_position, step};
    }
}

timeline_segment* latest_segment(track_state& t) {
    const int n = t.figures.segment_count;
    return n >= 1 && n <= SEGMENTS_KEPT ? &t.figures.segments[static_cast<std::size_t>(n - 1)] : nullptr;
}

void close_segment_span(track_state& t) {
    track_figures& f = t.figures;
    const auto span = static_cast<std::uint64_t>(t.segment_high - t.segment_low);
    if (timeline_segment* s = latest_segment(t)) {
        s->span = span;
        s->first_presented = t.segment_low_pts;
        s->end = pts_advanced(t.segment_low_pts, t.segment_high - t.segment_low);
    }
    f.segment_first_presented = t.segment_low_pts;
    f.end = pts_advanced(t.segment_low_pts, t.segment_high - t.segment_low);
    f.duration = t.closed_duration + span;
}

void open_segment(track_state& t, const timeline_unit& unit, segment_kind kind, std::int64_t jump, int epoch) {
    track_figures& f = t.figures;
    const std::int64_t place = t.line_place + pts_step(unit.pts, t.line_pts);
    if (f.segment_count > 0) {
        t.closed_duration += static_cast<std::uint64_t>(t.segment_high - t.segment_low);
        // Lost units leave their time on the line: a gap is part of the stream's time.
        if (kind == segment_kind::gap && place > t.segment_high) {
            t.closed_duration += static_cast<std::uint64_t>(place - t.segment_high);
        }
    }
    ++f.segment_count;
    if (timeline_segment* s = latest_segment(t)) {
        *s = timeline_segment{kind, unit.input_position, unit.es_position, unit.pts, jump, unit.drift, epoch};
    }
    t.segment_low = place;
    t.segment_high = place + unit.duration;
    t.segment_low_pts = unit.pts;
    if (f.segment_count == 1) {
        f.first_presented = unit.pts;
    }
}

void commit(int track, track_state& t, const held_unit& h) {
    const timeline_unit& unit = h.unit;
    track_figures& f = t.figures;
    if (f.segment_count == 0) {
        t.line_pts = unit.pts;
        t.line_place = 0;
        open_segment(t, unit, segment_kind::start, 0, 0);
    } else if (h.opens_segment) {
        open_segment(t, unit, h.opens, h.jump, h.epoch);
    }
    ++f.units;
    f.unit_bytes += static_cast<std::uint64_t>(unit.length);
    switch (unit.picture_type) {
        case 'I': ++f.pictures[0]; break;
        case 'P': ++f.pictures[1]; break;
        case 'B': ++f.pictures[2]; break;
        case 'D': ++f.pictures[3]; break;
        default: break;
    }
    const std::int64_t place = t.line_place + pts_step(unit.pts, t.line_pts);
    t.line_place = place;
    t.line_pts = unit.pts;
    if (place < t.segment_low) {
        t.segment_low = place;
        t.segment_low_pts = unit.pts;
    }
    t.segment_high = std::max(t.segment_high, place + static_cast<std::int64_t>(unit.duration));
    close_segment_span(t);
    for (int i = 0; i < consumer_count; ++i) {
        consumers[static_cast<std::size_t>(i)](track, unit);
    }
}

// Gives the consumers every held unit from the first on that is timed and complete.
void release_units(int track, track_state& t) {
    while (t.held_count > 0 && t.held_timed > 0) {
        held_unit& h = held_at(t, 0);
        if (!h.complete) {
            return;
        }
        commit(track, t, h);
        t.held_first = (t.held_first + 1) % UNITS_HELD;
        --t.held_count;
        --t.held_timed;
        if (t.waiting >= 0) {
            --t.waiting;
        }
    }
}

// ---- times ----

double ticks_per_frame(const track_state& t) {
    if (t.frames > 0) {
        return t.frame_ticks_sum / static_cast<double>(t.frames);
    }
    const unsigned code = t.frame_rate_code >= 1 && t.frame_rate_code <= 8 ? t.frame_rate_code : 3;
    return static_cast<double>(FRAME_RATE_DEN[code] * (t.rate_d + 1) * PTS_HZ) /
           static_cast<double>(FRAME_RATE_NUM[code] * (t.rate_n + 1));
}

std::int64_t frames_in_ticks(const track_state& t, double frames) {
    return static_cast<std::int64_t>(std::llround(frames * ticks_per_frame(t)));
}

// The least a stamp must disagree to be a fault: half an audio unit; a frame period
// for video, whose presentation times by temporal_reference are a quarter of a frame
// off under 3:2 pull-down.
std::int64_t fault_limit(const track_state& t, const timing& clock) {
    return is_video(t) ? frames_in_ticks(t, 1.0) : std::max<std::int64_t>(clock.duration / 2, 1);
}

// The times the clock predicts for the unit, and the GOP it then lies in.
struct prediction {
    std::uint64_t dts;
    std::uint64_t pts;
    std::uint64_t gop_base;
};

prediction predict(const track_state& t, const timing& clock, const held_unit& h) {
    const std::uint64_t next = pts_advanced(clock.dts, clock.duration);
    if (!is_video(t)) {
        return {next, next, 0};
    }
    const std::uint64_t base =
        h.unit.gop_start ? pts_advanced(clock.gop_base, frames_in_ticks(t, clock.gop_frames)) : clock.gop_base;
    const std::uint64_t pts = h.second_field ? pts_advanced(clock.pts, clock.duration)
                                             : pts_advanced(base, frames_in_ticks(t, h.unit.temporal_reference));
    return {next, pts, base};
}

void note_stamp_taken(unsigned at_scr_epoch) {
    if (!track_timed || static_cast<int>(at_scr_epoch - latest_stamp_epoch) > 0) {
        latest_stamp_epoch = at_scr_epoch;
    }
    track_timed = true;
}

void note_join(unsigned at_scr_epoch, int epoch) {
    if (join_count > 0 && joins[static_cast<std::size_t>((join_first + join_count - 1) % JOINS_KEPT)].epoch >= epoch) {
        return;  // found before by another track
    }
    if (join_count == JOINS_KEPT) {
        join_first = (join_first + 1) % JOINS_KEPT;
        --join_count;
    }
    joins[static_cast<std::size_t>((join_first + join_count) % JOINS_KEPT)] = {at_scr_epoch, epoch};
    ++join_count;
}

// The joins of the multiplex before a stamp whose packet came after `at_scr_epoch`
// jumps of its clock: the recording a track that begins there begins in.
int joins_before(unsigned at_scr_epoch) {
    for (int k = join_count - 1; k >= 0; --k) {
        const multiplex_join& j = joins[static_cast<std::size_t>((join_first + k) % JOINS_KEPT)];
        if (static_cast<int>(at_scr_epoch - j.scr_epoch) >= 0) {
            return j.epoch;
        }
    }
    return join_count > 0 ? joins[static_cast<std::size_t>(join_first)].epoch - 1 : 0;
}

// A track's first stamp came after a jump of the multiplex clock that no other track
// has yet taken a stamp beyond: whether it was a join (and the track begins in a new
// recording) is not known until one does. Bounded by half the units a track holds.
bool waits_for_other_tracks(const track_state& t, const held_unit& first_stamped) {
    return follow_every_unit && !finishing && track_timed && t.held_count < UNITS_HELD / 2 &&
           static_cast<int>(first_stamped.scr_epoch - latest_stamp_epoch) > 0;
}

// Sets the unit's times and moves the clock on to it; with `stamped` its stamps stand.
void set_times(const track_state& t, timing& clock, held_unit& h, const prediction& p, bool stamped) {
    timeline_unit& u = h.unit;
    u.stamped = stamped;
    u.dts = stamped ? h.stamp_dts : p.dts;
    u.pts = stamped ? h.stamp_pts : p.pts;
    clock.dts = u.dts;
    clock.pts = u.pts;
    clock.duration = u.duration;
    clock.gop_base = p.gop_base;
    if (is_video(t)) {
        if (u.gop_start) {
            clock.gop_frames = 0;
        }
        if (stamped && !h.second_field) {
            clock.gop_base = pts_advanced(u.pts, -frames_in_ticks(t, u.temporal_reference));
        }
        clock.gop_frames = std::max(clock.gop_frames, unsigned{u.temporal_reference} + 1);
    }
    if (stamped) {
        clock.scr_epoch = h.scr_epoch;
        note_stamp_taken(h.scr_epoch);
    }
    clock.anchored = true;
    u.segment = clock.segment;
    u.drift = clock.drift;
    u.epoch = clock.epoch;
    h.epoch = clock.epoch;
    h.timed = true;
}

// A stamp confirmed to be off the prediction: a fault when moderate, a new segment
// when beyond the jump limit or after a jump of the multiplex clock (a join).
void take_jump(track_state& t, timing& clock, held_unit& h, std::int64_t step) {
    // The multiplex clock jumped since the last stamp the track took.
    const bool joined = h.scr_epoch != clock.scr_epoch;
    clock.drift += step;
    if (joined || step > STAMP_JUMP_LIMIT || step < -STAMP_JUMP_LIMIT) {
        ++clock.segment;
        clock.epoch += joined ? 1 : 0;
        if (joined) {
            note_join(h.scr_epoch, clock.epoch);
        }
        h.opens_segment = true;
        h.opens = joined ? segment_kind::join : step > 0 ? segment_kind::gap : segment_kind::back;
        h.jump = step;
        h.epoch = clock.epoch;
        h.unit.segment_start = true;
    }
    h.unit.fault = !joined;
    h.unit.step = step;
    if (!joined) {
        keep_fault(t.figures, step > 0 ? unit_fault::gap : unit_fault::back, h.unit.input_position, step);
    }
}

// The units from `from` to the stamped one, timed back from it: audio by the
// durations between; video's decode times likewise and its presentation times by
// temporal_reference, a GOP earlier by the GOP's frames. The clock starts again from
// the stamped unit, keeping its segments and drift.
void time_back_from(track_state& t, int from, int stamped) {
    held_unit& s = held_at(t, stamped);
    std::uint64_t dts = s.stamp_dts;
    std::uint64_t base = pts_advanced(s.stamp_pts, -frames_in_ticks(t, s.unit.temporal_reference));
    timing& clock = t.clock;
    // The frames of the GOP that holds unit i, from its first unit held on.
    const auto gop_frames_at = [&t, from](int i) {
        unsigned frames = 0;
        for (int j = i; j >= from; --j) {
            frames = std::max(frames, unsigned{held_at(t, j).unit.temporal_reference} + 1);
            if (held_at(t, j).unit.gop_start) {
                break;
            }
        }
        return frames;
    };
    for (int i = stamped - 1; i >= from; --i) {
        held_unit& h = held_at(t, i);
        dts = pts_advanced(dts, -static_cast<std::int64_t>(h.unit.duration));
        if (is_video(t) && held_at(t, i + 1).unit.gop_start) {
            base = pts_advanced(base, -frames_in_ticks(t, gop_frames_at(i)));
        }
        h.unit.dts = dts;
        h.unit.pts = !is_video(t) ? dts : pts_advanced(base, frames_in_ticks(t, h.unit.temporal_reference));
        h.unit.segment = clock.segment;
        h.unit.drift = clock.drift;
        h.unit.epoch = clock.epoch;
        h.epoch = clock.epoch;
        h.timed = true;
    }
    timing kept = clock;
    clock = timing{};
    clock.segment = kept.segment;
    clock.epoch = kept.epoch;
    clock.drift = kept.drift;
    set_times(t, clock, s, prediction{s.stamp_dts, s.stamp_pts, base}, true);
    if (is_video(t)) {
        clock.gop_frames = std::max(clock.gop_frames, gop_frames_at(stamped));
    }
    t.held_timed = stamped + 1;
}

// After a jump of the multiplex clock the units without a stamp wait for the next
// stamp, and are timed back from it: the first of them opens a segment (a join). So
// do the frames after lost ones, whose first takes the gap.
void rejoin_from(track_state& t, int from, int stamped) {
    held_unit& first = held_at(t, from);
    const timing before = t.clock;
    const std::uint64_t predicted = predict(t, before, first).pts;
    time_back_from(t, from, stamped);
    timing clock = before;
    take_jump(t, clock, first, pts_step(first.unit.pts, predicted));
    t.clock.segment = clock.segment;
    t.clock.epoch = clock.epoch;
    t.clock.drift = clock.drift;
    for (int i = from; i <= stamped; ++i) {
        held_unit& h = held_at(t, i);
        h.unit.segment = clock.segment;
        h.unit.drift = clock.drift;
        h.unit.epoch = clock.epoch;
        h.epoch = clock.epoch;
    }
}

// The stamp of unit `at` less the time the clock predicts for it, run over the units
// from `from` on as if they had no stamp; `clock` is left as it predicts that unit.
std::int64_t step_over(track_state& t, timing& clock, int from, int at) {
    for (int i = from; i < at; ++i) {
        held_unit h = held_at(t, i);
        set_times(t, clock, h, predict(t, clock, h), false);
    }
    const held_unit& s = held_at(t, at);
    return pts_step(s.stamp_pts, predict(t, clock, s).pts);
}

// Whether the stamp of unit `at` agrees with the prediction of the clock as it was
// before the waiting unit, run over the units between as if that one had no stamp.
bool agrees_without_waiting(track_state& t, int at) {
    timing clock = t.before_waiting;
    const std::int64_t step = step_over(t, clock, t.waiting, at);
    return step <= fault_limit(t, clock) && step >= -fault_limit(t, clock);
}

// How far a stamp may lie from a whole number of frames ahead of the prediction and
// still tell the frames lost: the rounding of stamps and durations to the tick, over
// the frames between, is well within it; a corrupt stamp hardly ever is.
constexpr std::int64_t WHOLE_FRAMES_TOLERANCE = static_cast<std::int64_t>(PTS_HZ) / 2000;  // 0.5 ms

// After bytes of no whole frame, whether the first stamp from unit `from` on tells
// the time lost there: ahead of the prediction by a whole number of frames, as the
// stamp of a frame after lost ones is. Such a stamp needs no later one to confirm it.
bool tells_lost_frames(track_state& t, int from, int stamped) {
    const unsigned epoch = held_at(t, from).scr_epoch;
    if (epoch != t.clock.scr_epoch || held_at(t, stamped).scr_epoch != epoch) {
        return false;  // a join, not a loss
    }
    timing clock = t.clock;
    const std::int64_t step = step_over(t, clock, from, stamped);
    const auto frame = static_cast<std::int64_t>(held_at(t, stamped).unit.duration);
    if (frame <= 0 || step <= fault_limit(t, clock)) {
        return false;
    }
    const std::int64_t frames = (step + frame / 2) / frame;
    const std::int64_t off = step - frames * frame;
    return off <= WHOLE_FRAMES_TOLERANCE && off >= -WHOLE_FRAMES_TOLERANCE;
}

// The waiting stamp decided: an outlier (its unit keeps the predicted times) or a
// lasting jump; the units after it are timed again from it.
void decide_waiting(track_state& t, bool outlier) {
    held_unit& w = held_at(t, t.waiting);
    t.clock = t.before_waiting;
    if (outlier) {
        w.has_stamp = false;
        w.unit.outlier = true;
        w.unit.fault = true;
        w.unit.step = t.waiting_step;
        keep_fault(t.figures, unit_fault::outlier, w.unit.input_position, t.waiting_step);
        set_times(t, t.clock, w, predict(t, t.clock, w), false);
    } else {
        const prediction p = predict(t, t.clock, w);
        take_jump(t, t.clock, w, t.waiting_step);
        set_times(t, t.clock, w, p, true);
    }
    t.held_timed = t.waiting + 1;
    t.waiting = -1;
}

// The held unit from `from` on whose packet's stamp it took; -1 for none.
int next_stamped(track_state& t, int from) {
    for (int i = from; i < t.held_count; ++i) {
        if (held_at(t, i).has_stamp) {
            return i;
        }
    }
    return -1;
}

void note_start(track_state& t) {
    if (!t.start.known && !t.start_lost && t.figures.units == 0 && t.held_count > 0 && held_at(t, 0).timed) {
        t.start.known = true;
        t.start.pts = held_at(t, 0).unit.pts;
    }
}

// Times the held units not yet timed, as far as the stamps allow, and gives the
// consumers those that are complete.
void time_units(int track, track_state& t) {
    while (t.held_timed < t.held_count) {
        const int i = t.held_timed;
        held_unit& h = held_at(t, i);
        if (!t.clock.anchored) {
            // The first units wait for a stamp, and begin in the recording it lies in.
            const int stamped = next_stamped(t, i);
            if (stamped < 0 || waits_for_other_tracks(t, held_at(t, stamped))) {
                break;
            }
            t.clock.epoch = joins_before(held_at(t, stamped).scr_epoch);
            time_back_from(t, i, stamped);
            continue;
        }
        if (t.waiting >= 0) {
            const int stamped = next_stamped(t, t.waiting + 1);
            if (stamped < 0) {
                break;
            }
            decide_waiting(t, agrees_without_waiting(t, stamped));
            continue;
        }
        if (is_video(t) && t.picture_untimed && i == t.held_count - 1) {
            break;
        }
        if (!h.has_stamp && h.scr_epoch != t.clock.scr_epoch) {
            const int stamped = next_stamped(t, i);
            if (stamped < 0) {
                break;
            }
            rejoin_from(t, i, stamped);
            continue;
        }
        if (h.after_damage) {
            // Frames were lost or junk skipped: the stamp that follows tells which.
            const int stamped = next_stamped(t, i);
            if (stamped < 0) {
                break;
            }
            h.after_damage = false;
            if (tells_lost_frames(t, i, stamped)) {
                rejoin_from(t, i, stamped);
                continue;
            }
        }
        const prediction p = predict(t, t.clock, h);
        if (h.has_stamp) {
            const std::int64_t step = pts_step(h.stamp_pts, p.pts);
            const bool joined = h.scr_epoch != t.clock.scr_epoch;
            if (step > fault_limit(t, t.clock) || step < -fault_limit(t, t.clock)) {
                if (!joined) {
                    // Held until the next stamp tells an outlier from a lasting jump.
                    t.waiting = i;
                    t.before_waiting = t.clock;
                    t.waiting_step = step;
                    continue;
                }
                // The multiplex clock jumped with it: a join, no need to wait.
                take_jump(t, t.clock, h, step);
            }
            set_times(t, t.clock, h, p, true);
        } else {
            set_times(t, t.clock, h, p, false);
        }
        t.held_timed = i + 1;
    }
    note_start(t);
    release_units(track, t);
}

// A unit found: held until its times are known and, for a picture, its end.
held_unit* add_unit(int track, track_state& t, std::uint64_t es_position) {
    if (t.held_count == UNITS_HELD && t.waiting >= 0) {
        // Full while a stamp waits: no later stamp has come to call it an outlier.
        decide_waiting(t, false);
        time_units(track, t);
    }
    if (t.held_count == UNITS_HELD) {
        // Full of units that no stamp has timed: the oldest goes untimed.
        if (t.held_timed == 0) {
            t.start_lost = t.start_lost || !t.start.known;
            ++t.figures.untimed_units;
            t.held_first = (t.held_first + 1) % UNITS_HELD;
            --t.held_count;
        } else {
            held_at(t, 0).complete = true;
            release_units(track, t);
        }
    }
    held_unit& h = held_at(t, t.held_count++);
    h = held_unit{};
    h.unit.es_position = es_position;
    packet_mark* mark = mark_holding(t, es_position);
    if (mark != nullptr) {
        h.unit.input_position = mark->input_position;
        h.scr_epoch = mark->scr_epoch;
        if (mark->has_pts && !mark->unit_seen) {
            h.has_stamp = true;
            h.stamp_pts = mark->pts;
            h.stamp_dts = mark->has_dts ? mark->dts : mark->pts;
        }
        mark->unit_seen = true;
    }
    return &h;
}

// ---- video: pictures from the first sequence header on ----

std::uint32_t picture_fields_count(const track_state& t, const timeline_unit& u) {
    if (u.picture_structure != FRAME_PICTURE) {
        return 1;
    }
    if (!t.mpeg2) {
        return 2;
    }
    if (t.progressive_sequence) {
        return !u.repeat_first_field ? 2 : u.top_field_first ? 6 : 4;
    }
    return u.repeat_first_field ? 3 : 2;
}

std::uint32_t fields_in_ticks(const track_state& t, std::uint32_t fields) {
    const unsigned code = t.frame_rate_code >= 1 && t.frame_rate_code <= 8 ? t.frame_rate_code : 3;
    return static_cast<std::uint32_t>(
        periods_in_ticks(fields, FRAME_RATE_DEN[code] * (t.rate_d + 1), 2 * FRAME_RATE_NUM[code] * (t.rate_n + 1)));
}

void time_picture(int track, track_state& t) {
    if (t.picture_untimed) {
        t.picture_untimed = false;
        time_units(track, t);
    }
}

// The picture in hand ends where the next picture, GOP or sequence header begins.
void end_picture(int track, track_state& t, std::uint64_t at) {
    if (!t.picture_open) {
        return;
    }
    time_picture(track, t);
    t.picture_open = false;
    held_unit& h = held_at(t, t.held_count - 1);
    timeline_unit& u = h.unit;
    u.length = static_cast<int>(std::min<std::uint64_t>(at - u.es_position, 0x7FFFFFFF));
    u.duration = fields_in_ticks(t, picture_fields_count(t, u));
    const bool first_field = u.picture_structure != FRAME_PICTURE && !h.second_field;
    t.last_field_open = first_field;
    t.last_field_tr = u.temporal_reference;
    t.last_field_structure = u.picture_structure;
    if (u.picture_structure == FRAME_PICTURE || h.second_field) {
        t.frame_ticks_sum += u.picture_structure == FRAME_PICTURE ? u.duration : 2.0 * u.duration;
        ++t.frames;
    }
    h.complete = true;
    if (h.timed && t.held_timed == t.held_count) {
        t.clock.duration = u.duration;
    }
    release_units(track, t);
}

void begin_picture(int track, track_state& t, std::uint64_t at) {
    end_picture(track, t, at);
    const std::uint64_t start = t.headers_pending ? t.headers_at : at;
    t.headers_pending = false;
    if (!t.sequence_seen) {
        if (packet_mark* mark = mark_holding(t, start)) {
            mark->unit_seen = true;
        }
        return;
    }
    held_unit* h = add_unit(track, t, start);
    h->unit.picture_structure = FRAME_PICTURE;
    h->unit.gop_start = t.gop_next;
    h->unit.sequence_start = t.sequence_next;
    t.gop_next = false;
    t.sequence_next = false;
    t.picture_open = true;
}

// The bytes taken after the start code in hand, for its decoder
// (describe/video_headers.h): as many as the fields wanted here need.
byte_view code_bytes_of(const track_state& t) { return byte_view{t.code_bytes.data(), t.code_count}; }

void picture_header(int track, track_state& t) {
    if (!t.picture_open) {
        return;
    }
    held_unit& h = held_at(t, t.held_count - 1);
    const picture_fields picture = decode_picture(code_bytes_of(t));
    h.unit.temporal_reference = static_cast<std::uint16_t>(picture.temporal_reference);
    h.unit.picture_type = PICTURE_TYPES[picture.picture_coding_type & 7];
    // An MPEG-2 picture is timed once its coding extension has told whether it is a
    // field.
    t.picture_untimed = t.mpeg2;
    if (!t.mpeg2) {
        time_units(track, t);
    }
}

// A sequence extension tells the scan and the frame rate's extension of the pictures
// after it; a picture coding extension the structure and fields of the picture in hand.
void extension(int track, track_state& t) {
    const extension_fields extension = decode_extension(code_bytes_of(t));
    if (extension.identifier == SEQUENCE_EXTENSION_ID && !t.picture_open) {
        t.mpeg2 = true;
        t.progressive_sequence = extension.progressive_sequence;
        t.rate_n = extension.frame_rate_extension_n;
        t.rate_d = extension.frame_rate_extension_d;
    } else if (extension.identifier == PICTURE_CODING_EXTENSION_ID && t.picture_open) {
        held_unit& h = held_at(t, t.held_count - 1);
        timeline_unit& u = h.unit;
        u.picture_structure = static_cast<std::uint8_t>(extension.picture_structure);
        u.top_field_first = extension.top_field_first;
        u.repeat_first_field = extension.repeat_first_field;
        u.progressive_frame = extension.progressive_frame;
        h.second_field = u.picture_structure != FRAME_PICTURE && t.last_field_open &&
                         t.last_field_tr == u.temporal_reference && t.last_field_structure != u.picture_structure;
        if (h.second_field) {
            t.last_field_open = false;
        }
        time_picture(track, t);
    }
}

void code_complete(int track, track_state& t) {
    switch (t.code) {
        case PICTURE_CODE: picture_header(track, t); break;
        case SEQUENCE_CODE:
            if (!t.sequence_seen) {
                t.sequence_seen = true;
                t.frame_rate_code = decode_sequence_header(code_bytes_of(t)).frame_rate_code;
            }
            break;
        case EXTENSION_CODE: extension(track, t); break;
        default: break;
    }
}

void note_headers(track_state& t, std::uint64_t at) {
    if (!t.headers_pending) {
        t.headers_pending = true;
        t.headers_at = at;
    }
}

// A start code whose code byte is `code`, its prefix beginning at stream position at.
void start_code(int track, track_state& t, std::uint8_t code, std::uint64_t at) {
    if (code != EXTENSION_CODE && code != USER_DATA_CODE) {
        time_picture(track, t);
    }
    if (code >= 0x01 && code <= LAST_SLICE_CODE) {
        return;
    }
    t.code = code;
    t.code_count = 0;
    t.wanted = 0;
    switch (code) {
        case PICTURE_CODE:
            begin_picture(track, t, at);
            t.wanted = 2;
            break;
        case SEQUENCE_CODE:
        case GROUP_CODE:
            // A sequence header begins a GOP as well; its frame rate is wanted.
            end_picture(track, t, at);
            note_headers(t, at);
            t.gop_next = true;
            t.sequence_next = t.sequence_next || code == SEQUENCE_CODE;
            t.wanted = code == SEQUENCE_CODE ? 4 : 0;
            break;
        case SEQUENCE_END: end_picture(track, t, at); break;
        case EXTENSION_CODE: t.wanted = 6; break;
        default: break;
    }
}

// Takes the bytes wanted after a start code from the front of a piece.
int take_wanted(int track, track_state& t, const std::uint8_t* bytes, int count) {
    int i = 0;
    while (t.wanted > 0 && i < count) {
        t.code_bytes[static_cast<std::size_t>(t.code_count++)] = bytes[i++];
        if (--t.wanted == 0) {
            code_complete(track, t);
        }
    }
    return i;
}

// The start codes come found in the piece. One whose code byte begins the piece is
// taken before the bytes still wanted after the start code before it: that header
// ended short.
void video_bytes(int track, track_state& t, const std::uint8_t* bytes, int count, const payload_start_codes& codes) {
    const std::uint64_t base = t.position;
    t.position += static_cast<std::uint64_t>(count);
    t.start_code_open = codes.ends_in_start_code;
    const bool code_byte_first = codes.count > 0 && codes.code_at[0] == 0;
    if (!code_byte_first) {
        take_wanted(track, t, bytes, count);
    }
    for (int i = 0; i < codes.count; ++i) {
        const int code = codes.code_at[static_cast<std::size_t>(i)];
        start_code(track, t, bytes[code], base + static_cast<std::uint64_t>(code) - 3);
        take_wanted(track, t, bytes + code + 1, count - code - 1);
    }
}

// ---- audio: frames from the first one a decoder can start at ----

audio_codec codec_of(track_kind kind) {
    return kind == track_kind::ac3   ? audio_codec::ac3
           : kind == track_kind::dts ? audio_codec::dts
                                     : audio_codec::mpeg_audio;
}

frame_head head_of(const std::uint8_t* bytes, int count) {
    frame_head head;
    head.count = static_cast<std::uint8_t>(std::min(count, FRAME_HEAD_SIZE));
    std::memcpy(head.bytes.data(), bytes, head.count);
    return head;
}

// Frames of the same stream differ in length by their padding: a slot of at most two
// bytes (an AC-3 word at 44.1 kHz).
constexpr std::int64_t PADDING_LIMIT = 2;

// The frame found after damage took the stamp of its packet; but where the damage
// begins in that packet before it, by whole frames of its length, a frame began there
// first, its header lost, and the stamp is that frame's: the found frame's time is
// the stamp advanced by the frames between. Where the bytes between are no whole
// frames, packets were lost there, and the found frame is the first to begin in its
// packet.
void take_stamp_of_first_frame(track_state& t, held_unit& h, std::uint64_t at) {
    const packet_mark* packet = mark_holding(t, at);
    if (packet == nullptr || packet->start > t.damage_from || t.damage_from >= at || h.unit.length <= 0) {
        return;
    }
    const auto between = static_cast<std::int64_t>(at - t.damage_from);
    const std::int64_t length = h.unit.length;
    const std::int64_t frames = (between + length / 2) / length;
    const std::int64_t off = between - frames * length;
    if (frames < 1 || off > frames * PADDING_LIMIT || off < -frames * PADDING_LIMIT) {
        return;
    }
    const std::int64_t ticks = frames * static_cast<std::int64_t>(h.unit.duration);
    h.stamp_pts = pts_advanced(h.stamp_pts, ticks);
    h.stamp_dts = pts_advanced(h.stamp_dts, ticks);
}

// `confirmed`: the next frame's header follows at its length.
void audio_frame(int track, track_state& t, const frame_header& frame, std::uint64_t at, const frame_head& head,
                 bool confirmed) {
    held_unit* h = add_unit(track, t, at);
    timeline_unit& u = h->unit;
    u.length = frame.length;
    u.duration = static_cast<std::uint32_t>(periods_in_ticks(1, frame.samples, frame.sample_rate));
    u.head = head.bytes;
    u.head_count = head.count;
    u.next_header_agrees = confirmed;
    h->complete = true;
    h->after_damage = t.damaged;
    t.damaged = false;
    if (h->after_damage && h->has_stamp) {
        take_stamp_of_first_frame(t, *h, at);
    }
    if (t.figures.sample_rate == 0) {
        t.figures.sample_rate = frame.sample_rate;
    }
    time_units(track, t);
}

// The frame whose next header was missing, once the walk has found a frame again at
// `found` (or the input ended there): whole when it ends by then and its bytes came in
// one packet, so that no packet can have been lost inside it (what follows it is junk);
// otherwise packets were lost after its first bytes and its length runs into what came
// after them: it is cut short, no unit, and its time is part of the time lost.
void settle_doubtful(int track, track_state& t, std::uint64_t found) {
    if (!t.doubtful_open) {
        return;
    }
    t.doubtful_open = false;
    const std::uint64_t end = t.doubtful_at + static_cast<std::uint64_t>(t.doubtful.length);
    const packet_mark* last = mark_holding(t, end - 1);
    if (end <= found) {
        t.damage_from = end;
    }
    if (end <= found && last != nullptr && last->start <= t.doubtful_at) {
        const bool damaged = t.damaged;
        t.damaged = false;
        audio_frame(track, t, t.doubtful, t.doubtful_at, t.doubtful_head, false);
        t.damaged = damaged;
    }
}

// Walks the bytes held: a frame is a unit once the next frame's header follows at its
// length. Where it does not, the walk has lost the stream, and looks for a frame start
// from the byte after that frame's first: bytes of no such frame are no unit. What can
// still begin a frame stays held.
void walk_held(int track, track_state& t) {
    const audio_codec codec = codec_of(t.kind);
    int pos = 0;
    while (pos < t.hold_count) {
        const std::uint64_t at = t.hold_at + static_cast<std::uint64_t>(pos);
        const byte_view rest{t.hold.data() + pos, t.hold_count - pos};
        const judged_frame_start judged = judge_frame_start(codec, rest);
        if (judged.start == frame_start::more) {
            break;
        }
        const frame_header& frame = judged.frame;
        // A free-format frame has no length to walk by.
        const bool found = judged.start == frame_start::yes && frame.length > 0 && frame.sample_rate > 0;
        if (t.in_sync && (!found || frame.stream_key != t.stream_key)) {
            ++t.figures.sync_losses;
            t.in_sync = false;
            t.damaged = true;
            t.doubtful_open = frame.valid && frame.length > 0 && frame.sample_rate > 0;
            t.doubtful = frame;
            t.doubtful_at = at;
            t.doubtful_head = head_of(rest.data, rest.size);
            t.damage_from = at;
        }
        if (!found) {
            ++pos;
            continue;
        }
        if (!t.in_sync) {
            settle_doubtful(track, t, at);
            t.in_sync = true;
            t.stream_key = frame.stream_key;
        }
        audio_frame(track, t, frame, at, head_of(rest.data, rest.size), true);
        pos += frame.length;
    }
    std::memmove(t.hold.data(), t.hold.data() + pos, static_cast<std::size_t>(t.hold_count - pos));
    t.hold_count -= pos;
    t.hold_at += static_cast<std::uint64_t>(pos);
}

void audio_bytes(int track, track_state& t, const std::uint8_t* bytes, int count) {
    t.position += static_cast<std::uint64_t>(count);
    int i = 0;
    while (i < count) {
        if (t.hold_count == AUDIO_HOLD) {
            // Nothing held can start a frame whose end is still to come.
            std::memmove(t.hold.data(), t.hold.data() + 1, static_cast<std::size_t>(t.hold_count - 1));
            --t.hold_count;
            ++t.hold_at;
        }
        const int taken = std::min(count - i, AUDIO_HOLD - t.hold_count);
        std::memcpy(t.hold.data() + t.hold_count, bytes + i, static_cast<std::size_t>(taken));
        t.hold_count += taken;
        i += taken;
        walk_held(track, t);
    }
}

// The end of the input: no next header confirms the frame in hand, which is the last;
// nor one found again just before it, which is a frame when it ends with the input. A
// frame whose next header was missing is settled.
void end_audio(int track, track_state& t) {
    if (t.kind != track_kind::mpeg_audio && t.kind != track_kind::ac3 && t.kind != track_kind::dts) {
        return;
    }
    const audio_codec codec = codec_of(t.kind);
    if (t.in_sync) {
        const frame_header frame = read_frame_header(codec, byte_view{t.hold.data(), t.hold_count});
        if (frame.valid && frame.length > 0 && frame.sample_rate > 0 && frame.stream_key == t.stream_key) {
            audio_frame(track, t, frame, t.hold_at, head_of(t.hold.data(), t.hold_count), false);
        }
        return;
    }
    settle_doubtful(track, t, t.position);
    for (int pos = 0; pos < t.hold_count; ++pos) {
        const frame_header frame = read_frame_header(codec, byte_view{t.hold.data() + pos, t.hold_count - pos});
        if (t.figures.sample_rate != 0 && frame.valid && frame.stream_key == t.stream_key &&
            frame.length == t.hold_count - pos && frame.sample_rate > 0) {
            audio_frame(track, t, frame, t.hold_at + static_cast<std::uint64_t>(pos),
                        head_of(t.hold.data() + pos, t.hold_count - pos), false);
            return;
        }
    }
}

// ---- LPCM: the samples of each packet ----

void lpcm_packet(int track, track_state& t) {
    const std::uint64_t bytes = t.packet_bytes;
    t.packet_bytes = 0;
    const std::uint64_t sample_bytes = std::uint64_t{t.lpcm.bits_per_sample} * t.lpcm.channels;
    if (!t.lpcm_known || sample_bytes == 0 || t.lpcm.sample_rate == 0) {
        return;
    }
    held_unit* h = add_unit(track, t, t.position - bytes);
    h->unit.length = static_cast<int>(bytes);
    h->unit.duration = static_cast<std::uint32_t>(
        periods_in_ticks(static_cast<std::int64_t>(bytes * 8 / sample_bytes), 1, t.lpcm.sample_rate));
    h->complete = true;
    if (t.figures.sample_rate == 0) {
        t.figures.sample_rate = t.lpcm.sample_rate;
    }
    time_units(track, t);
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
        case stream_kind::mpeg_video:
            return slot_index == VIDEO_STREAM_BASE || follow_every_unit ? track_kind::video : track_kind::none;
        case stream_kind::mpeg_audio: return track_kind::mpeg_audio;
        case stream_kind::ac3: return track_kind::ac3;
        case stream_kind::dts: return track_kind::dts;
        case stream_kind::lpcm: return track_kind::lpcm;
        default: return track_kind::none;
    }
}

// Under -m alone, once a track's first unit is timed (or known to be none) nothing
// more is kept of it.
bool settled(const track_state& t) {
    return t.kind == track_kind::none ||
           (!follow_every_unit && t.stamped_packet_seen && (t.start.known || t.start.nothing_to_find));
}

}  // namespace

void reset_timeline(bool every_unit) {
    for (int i = 0; i < track_count; ++i) {
        tracks[static_cast<std::size_t>(i)] = track_state{};
    }
    track_count = 0;
    slot_tracks.fill(-1);
    follow_every_unit = every_unit;
    scr_epoch = 0;
    scr_seen = false;
    scr_last = 0;
    consumer_count = 0;
    join_count = 0;
    join_first = 0;
    track_timed = false;
    latest_stamp_epoch = 0;
    finishing = false;
}

int timeline_track_of(int slot_index) {
    return slot_index >= 0 && slot_index < STREAM_INDEX_COUNT ? slot_tracks[static_cast<std::size_t>(slot_index)] : -1;
}

int timeline_track(int slot_index) {
    if (const int found = timeline_track_of(slot_index); found >= 0) {
        return found;
    }
    const track_kind kind = kind_of_slot(slot_index);
    if (kind == track_kind::none || track_count == TRACK_LIMIT) {
        return -1;
    }
    // Tracks past the count are fresh, as reset_timeline left them: no state of many
    // kilobytes is made here, on the stack of a call made at every packet.
    track_state& t = track_of(track_count);
    t.kind = kind;
    t.slot_index = slot_index;
    t.figures.kind = kind;
    t.figures.slot_index = slot_index;
    slot_tracks[static_cast<std::size_t>(slot_index)] = static_cast<std::int8_t>(track_count);
    return track_count++;
}

void timeline_packet_begins(int track, const timeline_packet& packet) {
    track_state& t = track_of(track);
    if (settled(t)) {
        return;
    }
    packet_mark& mark = mark_at(t, t.mark_total++);
    mark = packet_mark{t.position,     packet.input_position, packet.has_pts, packet.pts % PTS_WRAP,
                       packet.has_dts, packet.dts % PTS_WRAP, false,          scr_epoch};
    t.unit_found = false;
    if (t.kind == track_kind::lpcm) {
        t.packet_bytes = 0;
        t.lpcm_known = t.lpcm_known || read_lpcm_header(packet.substream_header, t.lpcm);
        // -s writes from the first sample of the first packet on.
        if (t.mark_total == 1 && !t.lpcm_known) {
            t.stamped_packet_seen = true;
            t.start.nothing_to_find = true;
        }
    }
}

void timeline_packet_begins(int track, bool has_pts, std::uint64_t pts) {
    timeline_packet packet;
    packet.has_pts = has_pts;
    packet.pts = pts;
    timeline_packet_begins(track, packet);
}

void timeline_payload(int track, const std::uint8_t* bytes, int count, const payload_start_codes* video_codes) {
    track_state& t = track_of(track);
    if (count <= 0 || settled(t)) {
        return;
    }
    if (t.kind == track_kind::lpcm) {
        t.position += static_cast<std::uint64_t>(count);
        t.packet_bytes += static_cast<std::uint64_t>(count);
        return;
    }
    // Frame headers split between two pieces are not looked for: a stamped packet
    // holds at least one that is not.
    if (t.kind != track_kind::video && !t.unit_found && !t.stamped_packet_seen) {
        t.unit_found = holds_a_unit(t.kind, bytes, count);
    }
    if (t.kind == track_kind::video) {
        if (video_codes != nullptr) {
            video_bytes(track, t, bytes, count, *video_codes);
        }
    } else {
        audio_bytes(track, t, bytes, count);
    }
}

// The first stamped packet tells whether the payload is of the track's kind at all:
// a PES stamp is written only into a packet in which a unit begins.
void timeline_packet_ends(int track) {
    track_state& t = track_of(track);
    if (t.mark_total == 0 || settled(t)) {
        return;
    }
    if (t.kind == track_kind::lpcm) {
        lpcm_packet(track, t);
        t.stamped_packet_seen = true;
        return;
    }
    if (t.stamped_packet_seen) {
        return;
    }
    packet_mark& mark = mark_at(t, t.mark_total - 1);
    // A picture start code begun at the end of a stamped packet is told at the end of
    // the next one, which completes it.
    if (t.decision_postponed) {
        t.decision_postponed = false;
        t.stamped_packet_seen = true;
        const packet_mark* began = mark_holding(t, t.postponed_start);
        t.start.nothing_to_find = !t.start.known && (began == nullptr || !began->unit_seen);
        return;
    }
    if (!mark.has_pts) {
        return;
    }
    if (t.kind == track_kind::video && !mark.unit_seen && t.start_code_open) {
        t.decision_postponed = true;
        t.postponed_start = mark.start;
        return;
    }
    t.stamped_packet_seen = true;
    const bool unit = t.kind == track_kind::video ? mark.unit_seen : t.unit_found;
    t.start.nothing_to_find = !t.start.known && !unit;
}

void timeline_pack(std::uint64_t scr_27mhz) {
    if (scr_seen) {
        const std::int64_t step = scr_step(scr_27mhz, scr_last);
        if (step < 0 || step > SCR_JUMP_LIMIT) {
            ++scr_epoch;
        }
    }
    scr_seen = true;
    scr_last = scr_27mhz;
}

void timeline_finish() {
    finishing = true;
    for (int track = 0; track < track_count; ++track) {
        track_state& t = track_of(track);
        if (t.kind != track_kind::none) {
            time_units(track, t);
        }
    }
    for (int track = 0; track < track_count; ++track) {
        track_state& t = track_of(track);
        if (t.kind == track_kind::none) {
            continue;
        }
        end_picture(track, t, t.position);
        end_audio(track, t);
        // A stamp no later stamp confirmed stands alone: an outlier.
        if (t.waiting >= 0) {
            decide_waiting(t, true);
            time_units(track, t);
        }
        for (int i = 0; i < t.held_count; ++i) {
            held_at(t, i).complete = true;
        }
        release_units(track, t);
        t.figures.untimed_units += static_cast<std::uint64_t>(t.held_count);
        t.held_count = 0;
        t.held_timed = 0;
    }
}

void timeline_add_consumer(unit_consumer consumer) {
    if (consumer_count < static_cast<int>(consumers.size())) {
        consumers[static_cast<std::size_t>(consumer_count++)] = consumer;
    }
}

const track_figures& timeline_figures(int track) { return track_of(track).figures; }

bool first_written_time(int slot_index, bool first_pts_seen, std::uint64_t first_pts, std::uint64_t& time,
                        bool input_ended) {
    const int track = timeline_track_of(slot_index);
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

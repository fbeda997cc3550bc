#include "report/keep_sync.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "common/audio_frames.h"
#include "common/clock.h"
#include "common/message.h"
#include "common/run_state.h"
#include "common/silent_frames.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "io/sync_edits.h"
#include "report/timeline.h"

namespace psinspect {

namespace {

// Units delivered by the timeline and not decided yet: those that wait for video 0 to
// reach their time (the first picture, a joined recording's first picture).
constexpr int UNITS_WAITING = 1024;
// How far a unit's stamp may stray from its place by the rounding of stamps to the
// tick and of durations, without the output being changed for it: 1 ms.
constexpr double STAMP_ROUNDING = 90;
// LPCM silence goes in as zero sample bytes, this many at a time at most.
constexpr int LPCM_SILENCE_BYTES = INSERTED_FRAME_LIMIT;
// Stretches of video 0 followed at once (its segments, and within them the stretches
// after its faults), the latest ones: a unit is placed in one of its own recording,
// and the units decided or waiting lie in the last one or two (audio runs within a
// second or so of video 0 in the multiplex), however many recordings were joined
// before.
constexpr int SEGMENTS_FOLLOWED = 64;
// Pictures in decode order after one that may be shown before it: the B-pictures
// between two reference pictures.
constexpr int REORDERED_PICTURES = 3;

// A stretch of video 0 as its output plays it: after the stretches before it, each for
// its span from the picture shown first to the end of the one presented last. A
// segment of video 0 is one, and so is what follows a lasting fault of its stamps
// within a segment (pictures lost, or stamps stepping back): the output plays the
// pictures one after the other, so there the played time and the stamps part.
struct played_segment {
    int epoch = 0;
    std::uint64_t begins = 0;  // the PTS shown first (of the first segment: the first picture -s writes)
    std::uint64_t end = 0;
    double before = 0;  // ticks the output plays before it
    int number = 0;     // stretches begun before it
    // Begun at a fault of video 0 (video_gap or video_back; new_segment for a segment).
    sync_reason begun_by = sync_reason::new_segment;
    bool pictures_lost_after = false;  // the next one begins after lost pictures
    int units = 0;                     // video 0's units in it so far
};

// The latest segments of video 0: a ring from `first`, `count` of them.
struct played_segments {
    std::array<played_segment, SEGMENTS_FOLLOWED> ring{};
    int first = 0;
    int count = 0;
    int begun = 0;               // video 0's segments so far
    int stretches = 0;           // stretches begun so far
    std::uint64_t last_dts = 0;  // of video 0's latest unit
    std::uint32_t last_duration = 0;
    int forgotten = -1;        // the epoch of the latest segment that left the ring
    bool first_shown = false;  // the first picture -s writes of video 0 is known
};

// A run of dropped frames, said in one line once it ends.
struct drop_run {
    std::uint64_t frames = 0;
    double seconds = 0;
    std::uint64_t input_position = 0;
    sync_reason reason = sync_reason::early_start;
};

struct follower {
    int slot_index = -1;
    int track = -1;
    track_kind kind = track_kind::none;
    bool measured_only = false;  // -m's audio stream, not an output: its start is found, nothing edited
    bool started = false;        // the first frame is kept
    double written = 0;          // 90 kHz ticks the output plays so far
    // Where the first frame kept belongs less where it plays, below half a frame: -m
    // prints it for mplex -O, which moves the whole output by it, so every later
    // frame is held to the same.
    double start_offset = 0;
    int epoch = 0;    // of the last unit kept
    int stretch = 0;  // the number of the stretch of video 0 the last unit kept plays in
    std::array<timeline_unit, UNITS_WAITING> waiting{};
    int first_waiting = 0;
    int waiting_count = 0;
    drop_run drops;
    silent_frame silence;
    bool silence_known = false;
    sync_counts counts;
};

std::array<follower, EDITED_OUTPUT_LIMIT> followers;
int follower_count = 0;
int video_track = -1;
played_segments played;
bool input_finished = false;

follower* follower_of_track(int track) {
    for (int i = 0; i < follower_count; ++i) {
        if (followers[static_cast<std::size_t>(i)].track == track) {
            return &followers[static_cast<std::size_t>(i)];
        }
    }
    return nullptr;
}

follower* follower_of_slot(int slot_index) {
    for (int i = 0; i < follower_count; ++i) {
        if (followers[static_cast<std::size_t>(i)].slot_index == slot_index) {
            return &followers[static_cast<std::size_t>(i)];
        }
    }
    return nullptr;
}

const char* reason_text(sync_reason reason) {
    switch (reason) {
        case sync_reason::early_start: return "early start";
        case sync_reason::late_start: return "late start";
        case sync_reason::gap: return "gap";
        case sync_reason::overlap: return "overlap";
        case sync_reason::new_segment: return "new segment";
        case sync_reason::video_gap: return "video gap";
        case sync_reason::video_back: return "video back";
    }
    return "";
}

// "Sync: audio 0: 0.072 s dropped at 0001a000 (3 frames, early start)"
void say_change(const follower& f, double seconds, const char* what, std::uint64_t frames, std::uint64_t input_position,
                sync_reason reason) {
    if (f.measured_only) {
        return;
    }
    std::FILE* const messages = message_stream();
    std::fputs("Sync: ", messages);
    print_message_name(messages, f.slot_index);
    std::fprintf(messages, ": %.3f s %s at %08x (%llu frame%s, %s)\n", seconds, what,
                 static_cast<unsigned>(input_position & 0xFFFFFFFFu), static_cast<unsigned long long>(frames),
                 frames == 1 ? "" : "s", reason_text(reason));
}

void end_drop_run(follower& f) {
    if (f.drops.frames == 0) {
        return;
    }
    say_change(f, f.drops.seconds, "dropped", f.drops.frames, f.drops.input_position, f.drops.reason);
    ++f.counts.drops;
    f.drops = drop_run{};
}

void give_up(follower& f, const char* why) {
    if (f.counts.given_up) {
        return;
    }
    end_drop_run(f);
    f.counts.given_up = true;
    pass_rest_through(f.slot_index);
    if (f.measured_only) {
        return;
    }
    std::FILE* const messages = message_stream();
    std::fputs("Sync: ", messages);
    print_message_name(messages, f.slot_index);
    std::fprintf(messages, ": %s; written as it is from here on\n", why);
}

played_segment& played_at(int i) {
    return played.ring[static_cast<std::size_t>((played.first + i) % SEGMENTS_FOLLOWED)];
}

// A stretch of video 0 begins after the latest (the oldest followed leaves the ring
// when it is full).
played_segment& begin_stretch(int epoch, sync_reason begun_by) {
    double before = 0;
    if (played.count > 0) {
        const played_segment& last = played_at(played.count - 1);
        before = last.before + static_cast<double>(pts_step(last.end, last.begins));
    }
    if (played.count == SEGMENTS_FOLLOWED) {
        played.forgotten = played_at(0).epoch;
        played.first = (played.first + 1) % SEGMENTS_FOLLOWED;
        --played.count;
    }
    played_segment& begun = played_at(played.count++);
    begun = played_segment{};
    begun.epoch = epoch;
    begun.before = before;
    begun.number = played.stretches++;
    begun.begun_by = begun_by;
    return begun;
}

// A unit of video 0, as the timeline's figures have it: a segment begins, a lasting
// fault of its stamps within the segment begins a stretch, or the latest one reaches
// further.
void follow_video(const timeline_unit& unit) {
    const track_figures& video = timeline_figures(video_track);
    const std::uint64_t unit_end = pts_advanced(unit.pts, unit.duration);
    if (video.segment_count > played.begun) {
        begin_stretch(unit.epoch, sync_reason::new_segment);
        played.begun = video.segment_count;
    } else if (unit.fault && !unit.outlier && played.count > 0 &&
               pts_step(unit.dts, played.last_dts) != played.last_duration) {
        // The output plays the pictures one after the other: from here on it plays
        // `lost` ticks (less where the stamps step back) earlier than the stamps say.
        // Decode times run in the order of the pictures, so the lost time is where the
        // decode time has gone beyond the picture before's (a presentation time
        // predicted by temporal_reference in a GOP whose header was lost is not).
        const std::int64_t lost = pts_step(unit.dts, played.last_dts) - static_cast<std::int64_t>(played.last_duration);
        played_segment& last = played_at(played.count - 1);
        last.pictures_lost_after = lost > 0;
        const double before = last.before + static_cast<double>(pts_step(unit.pts, last.begins) - lost);
        played_segment& begun = begin_stretch(unit.epoch, lost > 0 ? sync_reason::video_gap : sync_reason::video_back);
        begun.begins = unit.pts;
        begun.before = before;
        begun.end = unit_end;
    }
    played.last_dts = unit.dts;
    played.last_duration = unit.duration;
    played_segment& latest = played_at(played.count - 1);
    ++latest.units;
    if (latest.begun_by == sync_reason::new_segment) {
        latest.begins = video.segment_first_presented;
        latest.end = video.end;
    } else {
        // A stretch begun at a fault begins with the picture it shows first (a
        // B-picture after the fault's may be shown before it), played as it was.
        const std::int64_t earlier = pts_step(latest.begins, unit.pts);
        if (earlier > 0) {
            latest.begins = unit.pts;
            latest.before -= static_cast<double>(earlier);
        }
        if (pts_step(unit_end, latest.end) > 0) {
            latest.end = unit_end;
        }
    }
    if (played.begun == 1 && played_at(0).number == 0) {
        // The output begins with the first picture that -s writes: leading B-pictures
        // of an open GOP, presented before it, are not shown.
        played.first_shown = first_written_time(VIDEO_STREAM_BASE, false, 0, played_at(0).begins);
    }
}

// Where a unit plays on video 0's output.
struct placement {
    bool known = false;       // false: video 0 has not reached it (nor a later recording) and the input goes on
    bool reference = false;   // video 0 has a segment of its recording: `time` is set
    bool forgotten = false;   // the segments of its recording left the ring before it came
    bool no_picture = false;  // its stamp lies where video 0 lost its pictures
    double time = 0;          // ticks from the output's first picture
    int stretch = 0;          // the number of the stretch of video 0 it plays in
    sync_reason begun_by = sync_reason::new_segment;  // of that stretch
};

// A unit plays in the last stretch of its epoch that begins at or before it (the
// first of the epoch for one before them all), its time on video 0's output; after
// video 0 stepped back, in the stretch before while it is followed there and its
// stamp lies within it. The stretches' epochs only grow: the search goes back from
// the latest until an earlier epoch. `following_stretch`: the follower's, -1 before
// its first frame.
placement place(const timeline_unit& unit, int following_stretch) {
    placement where;
    if (played.count == 0) {
        where.known = input_finished;
        return where;
    }
    const played_segment& latest = played_at(played.count - 1);
    // After a fault of video 0 the pictures shown first may come a few after the
    // fault's (B-pictures): the stretch's beginning is known once they have.
    const bool settled = latest.begun_by == sync_reason::new_segment || latest.units >= REORDERED_PICTURES;
    const bool reached =
        latest.epoch > unit.epoch || (latest.epoch == unit.epoch && settled && pts_step(latest.end, unit.pts) > 0);
    if ((!reached || !played.first_shown) && !input_finished) {
        return where;
    }
    where.known = true;
    const played_segment* chosen = nullptr;
    int chosen_index = 0;
    bool begun_before = false;  // a segment of the epoch begins at or before the unit
    for (int j = played.count - 1; j >= 0 && played_at(j).epoch >= unit.epoch && !begun_before; --j) {
        const played_segment& segment = played_at(j);
        if (segment.epoch == unit.epoch) {
            chosen = &segment;
            chosen_index = j;
            begun_before = pts_step(unit.pts, segment.begins) >= 0;
        }
    }
    if (chosen != nullptr && chosen->begun_by == sync_reason::video_back && chosen_index > 0) {
        // Where video 0 stepped back its pictures play twice: audio that was playing
        // with the first time goes on with it to its end.
        const played_segment& before_back = played_at(chosen_index - 1);
        if (following_stretch == before_back.number && pts_step(before_back.end, unit.pts) > 0) {
            chosen = &before_back;
            --chosen_index;
        }
    }
    if (chosen != nullptr) {
        where.reference = true;
        where.time = chosen->before + static_cast<double>(pts_step(unit.pts, chosen->begins));
        where.stretch = chosen->number;
        where.begun_by = chosen->begun_by;
        // A stamp before the stretch after lost pictures that plays where that stretch
        // does, or later: its picture was lost.
        const played_segment* const next = chosen_index + 1 < played.count ? &played_at(chosen_index + 1) : nullptr;
        where.no_picture = begun_before && chosen->pictures_lost_after && next != nullptr && where.time >= next->before;
    }
    // The segment it plays in may be one that left the ring.
    where.forgotten = !begun_before && unit.epoch <= played.forgotten;
    return where;
}

double seconds_of(double ticks) { return ticks / static_cast<double>(PTS_HZ); }

// The frame that silence is made like: the header of the frame it goes in front of.
bool make_silence(follower& f, const timeline_unit& unit) {
    if (f.kind == track_kind::lpcm) {
        return true;
    }
    if (f.kind == track_kind::dts) {
        return false;
    }
    std::array<std::uint8_t, SILENT_FRAME_HEADER_SIZE> header{};
    const int size = unit.length < SILENT_FRAME_HEADER_SIZE ? unit.length : SILENT_FRAME_HEADER_SIZE;
    if (!copy_held(f.slot_index, unit.es_position, size, header.data())) {
        return f.silence_known;
    }
    const silent_frame made = build_silent_frame(f.kind == track_kind::ac3 ? audio_codec::ac3 : audio_codec::mpeg_audio,
                                                 byte_view{header.data(), size});
    if (made.built) {
        f.silence = made;
        f.silence_known = true;
    }
    return f.silence_known;
}

// Bytes between two units are of no whole frame (junk, or a frame cut short by lost
// packets, whose time the gap after it counts): they go.
void settle_before(const follower& f, const timeline_unit& unit) { drop_to(f.slot_index, unit.es_position); }

// Frames that play `ticks` before the unit: silent frames like it (zero samples for
// LPCM), or for DTS copies of the frame kept before it (none before the first).
void insert_before(follower& f, const timeline_unit& unit, double ticks, sync_reason reason) {
    const double frame = unit.duration;
    const std::int64_t count = std::llround(ticks / frame);
    if (count <= 0) {
        return;
    }
    if (f.measured_only) {
        f.written += frame * static_cast<double>(count);
        return;
    }
    settle_before(f, unit);
    const char* what = "of silence inserted";
    if (f.kind == track_kind::lpcm) {
        // Zero samples, in whole units of the stream's own length.
        static const std::array<std::uint8_t, LPCM_SILENCE_BYTES> zeros{};
        const int length = unit.length < LPCM_SILENCE_BYTES ? unit.length : LPCM_SILENCE_BYTES;
        if (length <= 0 || !insert_frames(f.slot_index, zeros.data(), length, count)) {
            return;
        }
        f.counts.silent_frames += static_cast<std::uint64_t>(count);
    } else if (make_silence(f, unit)) {
        if (!insert_frames(f.slot_index, f.silence.bytes.data(), f.silence.length, count)) {
            return;
        }
        f.counts.silent_frames += static_cast<std::uint64_t>(count);
    } else {
        if (!f.started || !repeat_frame(f.slot_index, count)) {
            return;  // no frame before the first to repeat
        }
        what = "of repeated frames inserted";
        f.counts.repeated_frames += static_cast<std::uint64_t>(count);
    }
    const double inserted = frame * static_cast<double>(count);
    end_drop_run(f);  // the frames dropped before come first, in the lines as in the output
    say_change(f, seconds_of(inserted), what, static_cast<std::uint64_t>(count), unit.input_position, reason);
    ++f.counts.silences;
    f.counts.inserted_seconds += seconds_of(inserted);
    f.written += inserted;
}

void drop_unit(follower& f, const timeline_unit& unit, sync_reason reason) {
    if (f.drops.frames > 0 && f.drops.reason != reason) {
        end_drop_run(f);
    }
    if (f.drops.frames == 0) {
        f.drops.input_position = unit.input_position;
        f.drops.reason = reason;
    }
    ++f.drops.frames;
    f.drops.seconds += seconds_of(unit.duration);
    ++f.counts.dropped_frames;
    f.counts.dropped_seconds += seconds_of(unit.duration);
    drop_to(f.slot_index, unit.es_position + static_cast<std::uint64_t>(unit.length));
}

void keep_unit(follower& f, const timeline_unit& unit) {
    end_drop_run(f);
    settle_before(f, unit);
    const auto at = static_cast<std::int64_t>(unit.es_position);
    keep_to(f.slot_index, unit.es_position + static_cast<std::uint64_t>(unit.length),
            f.kind == track_kind::dts ? at : -1);
    f.written += unit.duration;
    f.started = true;
    f.epoch = unit.epoch;
}

// One unit against video 0's time: at the start the output is brought within half a
// frame of it, and what is left is the start offset; at the first unit of a joined
// recording it is brought within half a frame of that offset; afterwards it is left
// alone while within half a frame of it and the rounding of stamps (so a stamp that
// the timeline takes, off by less than half a frame, changes nothing), and brought
// back when a gap or an overlap of its own takes it further.
bool decide(follower& f, const timeline_unit& unit) {
    const placement where = place(unit, f.started ? f.stretch : -1);
    if (!where.known) {
        return false;
    }
    if (where.forgotten) {
        give_up(f, "too many segments of video 0 ahead of it");
        return true;
    }
    const double time = where.time;
    const double frame = unit.duration;
    if (!where.reference || frame <= 0) {
        // Video 0 has no picture of this recording: the frames go out as they are.
        if (played.count == 0) {
            give_up(f, "no picture of video 0 to follow");
        } else {
            keep_unit(f, unit);
        }
        return true;
    }
    if (where.no_picture && f.started) {
        // Its picture was lost: the video output goes on from the picture after.
        drop_unit(f, unit, sync_reason::video_gap);
        return true;
    }
    // > 0: the unit belongs later than the output has reached.
    const double early = time - f.written - f.start_offset;
    // Until a frame of a new recording is kept, each of its frames is brought to its
    // place as the first one is: the frames of its lead are one run of drops.
    const bool realign = !f.started || unit.epoch != f.epoch;
    // The first frames after a fault of video 0 are changed for it.
    const bool video_fault =
        f.started && !realign && where.stretch != f.stretch && where.begun_by != sync_reason::new_segment;
    const double limit = frame / 2 + (realign ? 0 : STAMP_ROUNDING);
    const sync_reason late = !f.started    ? sync_reason::late_start
                             : realign     ? sync_reason::new_segment
                             : video_fault ? where.begun_by
                                           : sync_reason::gap;
    const sync_reason ahead = !f.started    ? sync_reason::early_start
                              : realign     ? sync_reason::new_segment
                              : video_fault ? where.begun_by
                                            : sync_reason::overlap;
    if (early <= -limit) {
        drop_unit(f, unit, ahead);
        return true;
    }
    if (early >= limit) {
        insert_before(f, unit, early, late);
    }
    if (!f.started) {
        f.start_offset = time - f.written;
        f.counts.start_known = true;
        f.counts.residual_seconds = seconds_of(f.start_offset);
    }
    keep_unit(f, unit);
    f.stretch = where.stretch;
    return true;
}

void decide_waiting(follower& f) {
    while (f.waiting_count > 0) {
        if (f.counts.given_up) {
            f.waiting_count = 0;  // their bytes pass through as they are
            return;
        }
        if (passes_through(f.slot_index)) {
            give_up(f, "held more than its limit waiting for video 0");
            continue;
        }
        const timeline_unit& unit = f.waiting[static_cast<std::size_t>(f.first_waiting)];
        if (!decide(f, unit)) {
            return;
        }
        f.first_waiting = (f.first_waiting + 1) % UNITS_WAITING;
        --f.waiting_count;
    }
}

void decide_all_waiting() {
    for (int i = 0; i < follower_count; ++i) {
        decide_waiting(followers[static_cast<std::size_t>(i)]);
    }
}

void take_unit(int track, const timeline_unit& unit) {
    if (track == video_track) {
        follow_video(unit);
        decide_all_waiting();
        return;
    }
    follower* const f = follower_of_track(track);
    if (f == nullptr || f->counts.given_up) {
        return;
    }
    if (f->waiting_count == UNITS_WAITING) {
        give_up(*f, "too many frames waiting for video 0");
        f->waiting_count = 0;
        return;
    }
    f->waiting[static_cast<std::size_t>((f->first_waiting + f->waiting_count++) % UNITS_WAITING)] = unit;
    decide_waiting(*f);
}

bool followed_kind(track_kind kind) {
    return kind == track_kind::mpeg_audio || kind == track_kind::ac3 || kind == track_kind::dts ||
           kind == track_kind::lpcm;
}

}  // namespace

void set_up_keep_sync() {
    for (int i = 0; i < follower_count; ++i) {
        followers[static_cast<std::size_t>(i)] = follower{};
    }
    follower_count = 0;
    video_track = -1;
    played = played_segments{};
    input_finished = false;
    reset_sync_edits();
    if (!settings.keep_sync) {
        return;
    }
    video_track = timeline_track(VIDEO_STREAM_BASE);
    for (int i = 0; i < outputs.active_count; ++i) {
        const int slot_index = outputs.active_slots[static_cast<std::size_t>(i)];
        const int track = timeline_track(slot_index);
        if (track < 0 || track == video_track || !followed_kind(timeline_figures(track).kind) ||
            follower_count == EDITED_OUTPUT_LIMIT || !edit_output(slot_index)) {
            continue;
        }
        follower& f = followers[static_cast<std::size_t>(follower_count++)];
        f = follower{};
        f.slot_index = slot_index;
        f.track = track;
        f.kind = timeline_figures(track).kind;
        f.counts.followed = true;
        slot_of(slot_index).started = true;
    }
    // -m measures its audio stream as the sync would start it, output or not.
    const int measured = settings.mplex_audio_slot;
    const int measured_track = settings.mplex_mode ? timeline_track(measured) : -1;
    if (measured_track >= 0 && follower_of_slot(measured) == nullptr && follower_count < EDITED_OUTPUT_LIMIT &&
        followed_kind(timeline_figures(measured_track).kind)) {
        follower& f = followers[static_cast<std::size_t>(follower_count++)];
        f = follower{};
        f.slot_index = measured;
        f.track = measured_track;
        f.kind = timeline_figures(measured_track).kind;
        f.measured_only = true;
        f.counts.followed = true;
    }
    timeline_add_consumer(take_unit);
}

void follow_sync() { decide_all_waiting(); }

void finish_keep_sync() {
    if (!settings.keep_sync) {
        return;
    }
    input_finished = true;
    decide_all_waiting();
    for (int i = 0; i < follower_count; ++i) {
        follower& f = followers[static_cast<std::size_t>(i)];
        end_drop_run(f);
        pass_rest_through(f.slot_index);
    }
}

bool kept_sync_offset(int slot_index, std::int64_t& ticks) {
    const follower* const f = follower_of_slot(slot_index);
    if (f == nullptr || !f->counts.start_known) {
        return false;
    }
    const double residual = -f->counts.residual_seconds * static_cast<double>(PTS_HZ);
    ticks = std::llround(residual);
    return true;
}

sync_counts sync_counts_of(int slot_index) {
    const follower* const f = follower_of_slot(slot_index);
    return f == nullptr ? sync_counts{} : f->counts;
}

}  // namespace psinspect

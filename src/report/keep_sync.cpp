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
// Segments of video 0 followed at once, the latest ones: a unit is placed in one of
// its own recording, and the units decided or waiting lie in the last one or two
// (audio runs within a second or so of video 0 in the multiplex), however many
// recordings were joined before.
constexpr int SEGMENTS_FOLLOWED = 64;

// A segment of video 0 as its output plays it: after the segments before it, each for
// its span from the picture shown first to the end of the one presented last.
struct played_segment {
    int epoch = 0;
    std::uint64_t begins = 0;  // the PTS shown first (of the first segment: the first picture -s writes)
    std::uint64_t end = 0;
    double before = 0;  // ticks the output plays before it
};

// The latest segments of video 0: a ring from `first`, `count` of them.
struct played_segments {
    std::array<played_segment, SEGMENTS_FOLLOWED> ring{};
    int first = 0;
    int count = 0;
    int begun = 0;             // video 0's segments so far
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
    int epoch = 0;  // of the last unit kept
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
        case sync_reason::damaged: return "cut short";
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

// A unit of video 0, as the timeline's figures have it: a segment begins (the oldest
// followed leaves the ring when it is full), or the latest one reaches further.
void follow_video(const timeline_unit& unit) {
    const track_figures& video = timeline_figures(video_track);
    if (video.segment_count > played.begun) {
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
        begun.epoch = unit.epoch;
        begun.before = before;
        played.begun = video.segment_count;
    }
    played_segment& latest = played_at(played.count - 1);
    latest.begins = video.segment_first_presented;
    latest.end = video.end;
    if (played.begun == 1) {
        // The output begins with the first picture that -s writes: leading B-pictures
        // of an open GOP, presented before it, are not shown.
        played.first_shown = first_written_time(VIDEO_STREAM_BASE, false, 0, latest.begins);
    }
}

// Where a unit plays on video 0's output.
struct placement {
    bool known = false;      // false: video 0 has not reached it (nor a later recording) and the input goes on
    bool reference = false;  // video 0 has a segment of its recording: `time` is set
    bool forgotten = false;  // the segments of its recording left the ring before it came
    double time = 0;         // ticks from the output's first picture
};

// A unit plays in the last segment of its epoch that begins at or before it (the
// first of the epoch for one before them all), its time on video 0's output. The
// segments' epochs only grow: the search goes back from the latest until an earlier
// epoch.
placement place(const timeline_unit& unit) {
    placement where;
    if (played.count == 0) {
        where.known = input_finished;
        return where;
    }
    const played_segment& latest = played_at(played.count - 1);
    const bool reached =
        latest.epoch > unit.epoch || (latest.epoch == unit.epoch && pts_step(latest.end, unit.pts) >= 0);
    if ((!reached || !played.first_shown) && !input_finished) {
        return where;
    }
    where.known = true;
    const played_segment* chosen = nullptr;
    bool begun_before = false;  // a segment of the epoch begins at or before the unit
    for (int j = played.count - 1; j >= 0 && played_at(j).epoch >= unit.epoch && !begun_before; --j) {
        const played_segment& segment = played_at(j);
        if (segment.epoch == unit.epoch) {
            chosen = &segment;
            begun_before = pts_step(unit.pts, segment.begins) >= 0;
        }
    }
    if (chosen != nullptr) {
        where.reference = true;
        where.time = chosen->before + static_cast<double>(pts_step(unit.pts, chosen->begins));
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

// Bytes between two units are of no frame (what was left of a frame whose packets
// were lost): they go.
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

// The bytes of a unit that are its frame, by its header: fewer than the unit's when
// bytes that are no frame follow it (the rest of a frame whose packets were lost);
// 0 when the frame itself is cut short. LPCM units are taken whole.
int frame_bytes(const follower& f, const timeline_unit& unit) {
    if (f.kind == track_kind::lpcm || f.measured_only) {
        return unit.length;
    }
    const audio_codec codec = f.kind == track_kind::ac3   ? audio_codec::ac3
                              : f.kind == track_kind::dts ? audio_codec::dts
                                                          : audio_codec::mpeg_audio;
    const int size = frame_header_size(codec);
    std::array<std::uint8_t, SILENT_FRAME_HEADER_SIZE + 4> header{};
    if (unit.length < size || !copy_held(f.slot_index, unit.es_position, size, header.data())) {
        return unit.length;
    }
    const frame_header frame = read_frame_header(codec, byte_view{header.data(), size});
    if (!frame.valid || frame.length == 0) {
        return unit.length;
    }
    return frame.length <= unit.length ? frame.length : 0;
}

void keep_unit(follower& f, const timeline_unit& unit) {
    end_drop_run(f);
    settle_before(f, unit);
    const auto at = static_cast<std::int64_t>(unit.es_position);
    const int whole = frame_bytes(f, unit);
    keep_to(f.slot_index, unit.es_position + static_cast<std::uint64_t>(whole), f.kind == track_kind::dts ? at : -1);
    drop_to(f.slot_index, unit.es_position + static_cast<std::uint64_t>(unit.length));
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
    const placement where = place(unit);
    if (!where.known) {
        return false;
    }
    if (where.forgotten) {
        give_up(f, "too many segments of video 0 ahead of it");
        return true;
    }
    const double time = where.time;
    const double frame = unit.duration;
    if (frame_bytes(f, unit) == 0) {
        drop_unit(f, unit, sync_reason::damaged);  // a frame cut short by lost packets
        return true;
    }
    if (!where.reference || frame <= 0) {
        // Video 0 has no picture of this recording: the frames go out as they are.
        if (played.count == 0) {
            give_up(f, "no picture of video 0 to follow");
        } else {
            keep_unit(f, unit);
        }
        return true;
    }
    // > 0: the unit belongs later than the output has reached.
    const double early = time - f.written - f.start_offset;
    // Until a frame of a new recording is kept, each of its frames is brought to its
    // place as the first one is: the frames of its lead are one run of drops.
    const bool realign = !f.started || unit.epoch != f.epoch;
    const double limit = frame / 2 + (realign ? 0 : STAMP_ROUNDING);
    const sync_reason late = !f.started ? sync_reason::late_start
                             : realign  ? sync_reason::new_segment
                                        : sync_reason::gap;
    const sync_reason ahead = !f.started ? sync_reason::early_start
                              : realign  ? sync_reason::new_segment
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

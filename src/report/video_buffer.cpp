/*
 * Plays each video stream's pictures through a bounded bucket of bits and records its levels and
 * faults. The timeline calls in with each timed unit; units of video streams go to the model and
 * then to the GOP lines. The model takes its rate, size and starting level from the stream's first
 * sequence header and first vbv_delay, then carries level and decode time from one picture to the
 * next, so pictures must come in decode order. Resetting also drops the step handler, so a handler
 * is set after the reset.
 */
#include "report/video_buffer.h"

#include <algorithm>

#include "common/clock.h"
#include "report/codec_probe.h"
#include "report/gop_lines.h"
#include "report/timeline.h"

namespace psinspect {

namespace {

std::array<video_buffer, VIDEO_STRUCTURES> buffers;
buffer_step_handler step_done = nullptr;

constexpr unsigned VARIABLE_VBV_DELAY = 0xFFFF;
constexpr double VBV_BUFFER_UNIT = 16384;  // bits of vbv_buffer_size
constexpr double BIT_RATE_UNIT = 400;      // bit/s of bit_rate_value

// The counts go on after the list is full, so they can exceed the faults kept. The level loses its
// fraction on the way to an integer.
void keep_fault(video_buffer& b, buffer_fault_kind kind, std::uint64_t offset, std::uint64_t dts, double level) {
    (kind == buffer_fault_kind::underflow ? b.underflows : b.overflows) += 1;
    if (b.faults_kept < BUFFER_FAULTS_KEPT) {
        b.faults[static_cast<std::size_t>(b.faults_kept++)] =
            buffer_fault{kind, offset, dts, static_cast<std::int64_t>(level)};
    }
}

// Points of BUFFER_POINTS at most: when they run out, each two become one.
void keep_point(video_buffer& b, std::uint64_t dts, double before, double after) {
    // A new point opens for the first picture and whenever the last point holds its full span.
    if (b.point_count == 0 || b.in_point == b.pictures_per_point) {
        if (b.point_count == BUFFER_POINTS) {
            // Halving in place works because entry i is written from entries 2i and 2i + 1, which
            // no earlier round has overwritten.
            for (int i = 0; i < BUFFER_POINTS / 2; ++i) {
                buffer_point& merged = b.points[static_cast<std::size_t>(i)];
                const buffer_point& first = b.points[2 * static_cast<std::size_t>(i)];
                const buffer_point& second = b.points[2 * static_cast<std::size_t>(i) + 1];
                merged = buffer_point{first.dts, std::min(first.lowest, second.lowest),
                                      std::max(first.highest, second.highest)};
            }
            b.point_count = BUFFER_POINTS / 2;
            b.pictures_per_point *= 2;
            // Picture 257 finds 256 points of one picture each: they become 128 points of two, and
            // marking the last as full makes the repeated call open point 129, so it recurses only
            // once.
            b.in_point = b.pictures_per_point;  // the last merged point is full
            keep_point(b, dts, before, after);
            return;
        }
        // The lowest level comes from after the picture left and the highest from before, hence
        // the swapped order.
        b.points[static_cast<std::size_t>(b.point_count++)] = buffer_point{dts, after, before};
        b.in_point = 1;
        return;
    }
    buffer_point& point = b.points[static_cast<std::size_t>(b.point_count - 1)];
    point.lowest = std::min(point.lowest, after);
    point.highest = std::max(point.highest, before);
    ++b.in_point;
}

void picture_timed(int track, const timeline_unit& unit) {
    const track_figures& figures = timeline_figures(track);
    const int structure = video_structure_index(figures.slot_index);
    if (figures.kind != track_kind::video || structure < 0) {
        return;
    }
    buffer_picture(structure, unit.length, unit.dts, unit.input_position);
    gop_picture_timed(structure, unit.es_position, unit.pts, unit.duration);
}

}  // namespace

void follow_timed_pictures() { timeline_add_consumer(picture_timed); }

void set_buffer_step_handler(buffer_step_handler handler) { step_done = handler; }

void reset_video_buffers() {
    for (video_buffer& b : buffers) {
        b = video_buffer{};
    }
    step_done = nullptr;
}

const video_buffer& video_buffer_of(int structure) { return buffers[static_cast<std::size_t>(structure)]; }

namespace {

// Why a stream's first sequence gives no model (no bit rate, MPEG-1's variable one,
// no buffer size); null when it gives one.
const char* model_refusal(const video_structure& video) {
    // `first` is filled only when a sequence header is settled, so its fields count only once
    // `sequence_seen` holds.
    const sequence_params& sequence = video.first;
    if (!video.sequence_seen) {
        return "no sequence header";
    }
    if (sequence.bit_rate_value == VARIABLE_BIT_RATE_VALUE) {
        return "a variable bit rate, bit_rate all ones";
    }
    if (sequence.bit_rate_value == 0) {
        return "no bit rate";
    }
    if (sequence.vbv_buffer_size_value == 0) {
        return "no buffer size";
    }
    return nullptr;
}

}  // namespace

const char* unmodelled_buffer_reason(int structure) {
    if (buffers[static_cast<std::size_t>(structure)].modelled) {
        return nullptr;
    }
    const char* const refusal = model_refusal(video_structure_of(structure));
    return refusal != nullptr ? refusal : "no timed picture";
}

void buffer_picture(int structure, int bytes, std::uint64_t dts, std::uint64_t offset) {
    video_buffer& b = buffers[static_cast<std::size_t>(structure)];
    const video_structure& video = video_structure_of(structure);
    const sequence_params& sequence = video.first;
    // A refused picture is not counted, so the next one tries the set-up again.
    if (b.pictures == 0) {
        if (model_refusal(video) != nullptr) {
            return;
        }
        b.modelled = true;
        b.rate = sequence.bit_rate_value * BIT_RATE_UNIT;
        b.size = sequence.vbv_buffer_size_value * VBV_BUFFER_UNIT;
        b.constant = video.first_vbv_delay != VARIABLE_VBV_DELAY;
        // At 6,000,000 bit/s, a vbv_delay of 9000 ticks of 90 kHz starts the level at 600,000
        // bits, or at the size if that is smaller.
        b.level = b.constant ? std::min(b.rate * video.first_vbv_delay / PTS_HZ, b.size) : b.size;
        b.last_dts = dts;
        b.lowest = b.level;
        b.highest = b.level;
    }
    if (!b.modelled) {
        return;
    }
    const double ticks = static_cast<double>(pts_step(dts, b.last_dts));
    buffer_step step{.dts = dts, .offset = offset};
    // A decode time that does not advance adds no bits; 3600 ticks at 6,000,000 bit/s add 240,000.
    step.filled = b.level + (ticks > 0 ? b.rate * ticks / PTS_HZ : 0);
    step.before = step.filled;
    if (step.filled > b.size) {
        if (b.constant) {
            step.overflow = true;
            keep_fault(b, buffer_fault_kind::overflow, offset, dts, step.filled);
        }
        // The cap holds for a constant rate too, so an excess is reported once and not carried
        // into the next picture.
        step.before = b.size;  // a full buffer takes no more: the multiplexer waits
    }
    // From 600,000 bits, a picture of 100,000 bytes drains to -200,000: the fault keeps that
    // figure, while the level goes on from 0.
    step.drained = step.before - static_cast<double>(bytes) * 8;
    step.after = step.drained;
    if (step.drained < 0) {
        step.underflow = true;
        keep_fault(b, buffer_fault_kind::underflow, offset, dts, step.drained);
        step.after = 0;  // the decoder waits for the rest of the picture
    }
    b.lowest = std::min(b.lowest, step.after);
    b.highest = std::max(b.highest, step.before);
    keep_point(b, dts, step.before, step.after);
    b.level = step.after;
    b.last_dts = dts;
    ++b.pictures;
    // The handler runs last, when the stream's record already includes this picture.
    if (step_done != nullptr) {
        step_done(structure, step);
    }
}

}  // namespace psinspect

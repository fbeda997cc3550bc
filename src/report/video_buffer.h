// The model of a video stream's decoder buffer (the VBV): bits arrive at the bit rate
// of the sequence header and each picture leaves it whole at its decode time. With a
// constant bit rate (the first picture's vbv_delay given) the buffer starts at
// vbv_delay's worth of bits and a level above its size is an overflow; with a
// variable one (vbv_delay all ones) it starts full and stops filling when full. A
// picture larger than what the buffer holds at its decode time is an underflow.
// Fed each picture in decode order with its size and decode time from the timeline
// (report/timeline.h); keeps running figures, the first faults and a bounded series
// of levels, and hands each picture's levels and faults to a handler (the --plot
// picture's, set by the run). Owns its records; reads nothing of the run state.
#pragma once

#include <array>
#include <cstdint>

#include "report/video_structure.h"

namespace psinspect {

constexpr int BUFFER_FAULTS_KEPT = 8;
// Levels kept for the picture: each point the lowest and highest level over a span of
// pictures that doubles whenever the points run out.
constexpr int BUFFER_POINTS = 256;

enum class buffer_fault_kind : std::uint8_t { underflow, overflow };

struct buffer_fault {
    buffer_fault_kind kind = buffer_fault_kind::underflow;
    std::uint64_t offset = 0;  // input offset of the packet the picture begins in
    std::uint64_t dts = 0;     // its decode time, 90 kHz
    std::int64_t level = 0;    // bits: after the picture left (underflow), before it (overflow)
};

struct buffer_point {
    std::uint64_t dts = 0;  // of the span's first picture
    double lowest = 0;      // bits, just after a picture left
    double highest = 0;     // bits, just before a picture left
};

struct video_buffer {
    bool modelled = false;  // a bit rate and a buffer size to model with, and a picture
    bool constant = false;  // constant bit rate: levels above the size overflow
    double rate = 0;        // bit/s
    double size = 0;        // bits
    double level = 0;       // after the last picture left
    std::uint64_t last_dts = 0;
    std::uint64_t pictures = 0;
    double lowest = 0;   // the lowest level just after a picture left
    double highest = 0;  // the highest just before
    std::uint64_t underflows = 0;
    std::uint64_t overflows = 0;
    int faults_kept = 0;
    std::array<buffer_fault, BUFFER_FAULTS_KEPT> faults{};
    std::array<buffer_point, BUFFER_POINTS> points{};
    int point_count = 0;
    std::uint64_t pictures_per_point = 1;
    std::uint64_t in_point = 0;  // pictures in the last point
};

// One picture through the model: the levels just before and just after it left, and
// what they would have been without the buffer's bounds, which tell its faults.
struct buffer_step {
    std::uint64_t dts = 0;     // 90 kHz
    std::uint64_t offset = 0;  // input offset of the packet the picture begins in
    double before = 0;         // bits, at most the size
    double after = 0;          // bits, at least 0
    bool overflow = false;     // `filled` went past the size (constant bit rate only)
    bool underflow = false;    // `drained` went below 0
    double filled = 0;         // bits before the picture left, had the buffer no size
    double drained = 0;        // bits after it left, had the decoder not waited
};

// What each modelled picture is handed to, or nothing; reset_video_buffers forgets it.
using buffer_step_handler = void (*)(int structure, const buffer_step& step);
void set_buffer_step_handler(buffer_step_handler handler);

void reset_video_buffers();
const video_buffer& video_buffer_of(int structure);

// Why the stream has no model, in a few words ("no buffer size"); null when it has one.
const char* unmodelled_buffer_reason(int structure);

// The next picture of the stream in decode order: its bytes (up to the next picture),
// its decode time and the input offset of its packet.
void buffer_picture(int structure, int bytes, std::uint64_t dts, std::uint64_t offset);

// Hands every picture the timeline times to the buffer model and to the GOP lines
// (report/gop_lines.h): made a consumer of the timeline, after its reset.
void follow_timed_pictures();

}  // namespace psinspect

/*
 * Passes what the reports give for video 0 on to the plot module's notes. One call registers two
 * handlers, which filter and copy what they are handed; the other fetches the buffer model's
 * figures at the end. Without a plot file name both return at once, so no handler is registered.
 */
#include "run/plot_video.h"

#include "common/run_state.h"
#include "plot/points.h"
#include "report/gop_lines.h"
#include "report/video_buffer.h"

namespace psinspect {

namespace {

// The structure of video 0 (stream 0xE0) in report/video_structure.
constexpr int VIDEO_0 = 0;

// Registration names no structure, so steps of other videos are dropped here.
void plot_buffer_step(int structure, const buffer_step& step) {
    if (structure != VIDEO_0) {
        return;
    }
    plot_note_buffer_picture({.dts_90khz = step.dts,
                              .input_position = step.offset,
                              .before_bits = step.before,
                              .after_bits = step.after,
                              .overflow = step.overflow,
                              .underflow = step.underflow,
                              .filled_bits = step.filled,
                              .drained_bits = step.drained});
}

// An untimed GOP is left out whole, its bytes included.
void plot_timed_gop(int structure, const timed_gop& gop) {
    if (structure == VIDEO_0 && gop.timed) {
        plot_note_gop(gop.first_shown, gop.duration, gop.gop.bytes);
    }
}

}  // namespace

void set_up_plot_video() {
    if (settings.plot_file_name == nullptr) {
        return;
    }
    set_buffer_step_handler(plot_buffer_step);
    add_timed_gop_handler(plot_timed_gop);
}

void finish_plot_video() {
    if (settings.plot_file_name == nullptr) {
        return;
    }
    const video_buffer& b = video_buffer_of(VIDEO_0);
    const char* reason = unmodelled_buffer_reason(VIDEO_0);
    // The figures are copied whether or not modelled is set; a null reason is replaced, so the
    // plot module never receives a null pointer.
    plot_note_buffer_model({.modelled = b.modelled,
                            .constant = b.constant,
                            .rate = b.rate,
                            .size = b.size,
                            .reason = reason != nullptr ? reason : ""});
}

}  // namespace psinspect

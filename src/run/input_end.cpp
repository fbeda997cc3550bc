#include "run/input_end.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/listing.h"
#include "common/message.h"
#include "common/run_end.h"
#include "common/run_state.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "io/input_reader.h"
#include "io/pump.h"
#include "plot/plot_file.h"
#include "report/bookkeeping.h"
#include "report/gop_lines.h"
#include "report/keep_sync.h"
#include "report/mplex_offset.h"
#include "report/summary.h"
#include "report/timeline.h"
#include "report/video_structure.h"
#include "report/vobsub_index.h"
#include "run/plot_video.h"

namespace psinspect {

namespace {

// -m is still waiting at the end of the input: the offset can never be known. Saying
// so and closing standard output keeps a reader of the offset from waiting for it.
void report_missing_offset() {
    const auto audio = static_cast<std::size_t>(settings.mplex_audio_slot);
    const bool video_seen = described.first_pts_seen[static_cast<std::size_t>(VIDEO_STREAM_BASE)];
    std::FILE* const messages = message_stream();
    std::fputs("No time stamp for the mplex offset: no PTS seen on ", messages);
    if (!video_seen) {
        print_message_name(messages, VIDEO_STREAM_BASE);
    }
    if (!described.first_pts_seen[audio]) {
        std::fputs(video_seen ? "" : " nor on ", messages);
        print_message_name(messages, settings.mplex_audio_slot);
        // The audio streams there were, any of which -a or -p can choose.
        const char* separator = " (audio seen: ";
        for (int slot_index = 0; slot_index < STREAM_INDEX_COUNT; ++slot_index) {
            const stream_kind kind = identify_index(slot_index).kind;
            const bool audio_slot = is_audio_kind(kind) && kind != stream_kind::unassigned_audio;
            if (audio_slot && slot_index != settings.mplex_audio_slot &&
                stats.packets_seen[static_cast<std::size_t>(slot_index)] > 0) {
                std::fputs(separator, messages);
                print_message_name(messages, slot_index);
                separator = ", ";
            }
        }
        std::fputs(*separator == ',' ? ")" : "", messages);
    }
    std::fputc('\n', messages);
    std::fflush(stdout);
    close(STDOUT_FILENO);
    progress.offset_pending = false;
}

// A read error ends the input where it happened: the operands after the file that
// failed would continue the stream past a piece that is missing, and are not read.
void report_read_error(int error) {
    const char* file = input_file_name();
    if (file == nullptr) {
        report("Could not read: %s\n", std::strerror(error));
        return;
    }
    const int unread = position.following_count - position.following_taken;
    if (unread == 0) {
        report("Could not read %s: %s\n", file, std::strerror(error));
    } else {
        report("Could not read %s: %s (the input ends there; %d more file%s not read)\n", file, std::strerror(error),
               unread, plural_s(static_cast<unsigned>(unread)));
    }
}

void write_reports() {
    warn_unseen_streams();
    write_vobsub_indexes();
    // Every byte read: those consumed, and those of a header the input cut short.
    count_input();
    const std::uint64_t input_end =
        stats.input_bytes + static_cast<std::uint64_t>(position.buffer_end - position.buffer_pos);
    note_structure_end(input_end);
    // The last GOP of each video stream ends with the input (its line comes now).
    if (settings.keep_stats) {
        end_video_structures(stats.input_bytes);
    }
    flush_timed_gops();
    if (settings.summary) {
        if (settings.json) {
            print_summary_json(listing_stream());
        } else {
            print_summary(listing_stream());
        }
    }
    std::fflush(stdout);
    finish_plot_video();
    write_plot_file(input_end);
}

}  // namespace

void set_up_input_end() { set_input_end_hook(end_input_run); }

// The files first: what follows writes to standard output and standard error, whose
// readers may have gone, and the drain may wait long for a FIFO reader.
void end_input_run(int error) {
    // The last units, and the sync's last decisions on the bytes it holds.
    timeline_finish();
    finish_keep_sync();
    write_regular_files();
    write_reports();
    const bool quiet_end = settings.summary || settings.json || settings.gops;
    if (error != 0) {
        report_read_error(error);
    } else if (!quiet_end) {
        report("Could not read\n");
    }
    if (progress.offset_pending && !report_mplex_offset_at_input_end()) {
        report_missing_offset();
    }
    // The listing's last block (JSON Lines says nothing at the end that would flush
    // it) goes before the drain, which may wait long for a FIFO reader; a failure is
    // told now and still ends the run with status 1.
    if (!flush_standard_output()) {
        progress.end_write_failed = true;
    }
    drain_outputs();
    end_run(quiet_end && error == 0 ? 0 : 1);
}

}  // namespace psinspect

#include "run/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/listing.h"
#include "common/message.h"
#include "common/run_end.h"
#include "common/run_state.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "io/chunk_chain.h"
#include "io/input_reader.h"
#include "io/output_files.h"
#include "io/pump.h"
#include "io/vobsub.h"
#include "report/audio_changes.h"
#include "report/gop_lines.h"
#include "report/keep_sync.h"
#include "report/video_buffer.h"
#include "report/video_structure.h"
#include "run/command_line.h"
#include "run/handlers.h"
#include "run/plot_video.h"

namespace psinspect {

namespace {

constexpr const char* OPTION_STRING = "ha:v:o:msd:up:";
constexpr const char* USAGE_TEXT =
    "usage: psinspect [options] < movie.mpg\n"
    "\t-a #: output audio stream # to stdout\n"
    "\t-v #: output video stream # to stdout\n"
    "\t-o FILE: output previous stream to FILE instead of stdout\n"
    "\t-s: skip to first valid header -- ensures mplex can handle output\n"
    "\t-m: output mplex offset to stdout\n"
    "\t-u: ignore unknown hdrs\n"
    "\t-h: help\n";

[[noreturn]] void usage() {
    report("%s", USAGE_TEXT);
    end_run(1);
}

// The decimal reading of atoi (leading blanks, a sign, digits up to the first other
// character, 0 without digits), without its undefined result out of range. False
// when the digits do not fit a long.
bool read_number(const char* text, long& number) {
    errno = 0;
    number = std::strtol(text, nullptr, 10);
    return errno != ERANGE;
}

// The usage text, after a line naming the argument that the option cannot take.
[[noreturn]] void refuse_number(const char* what, const char* text, char option) {
    report("invalid %s '%s' for -%c\n", what, text, option);
    usage();
}

// What the options have chosen so far and not yet settled.
struct option_choices {
    int pending_stream = 0;     // the slot chosen by -a, -v or -p and not yet bound by -o; 0 = none
    bool audio_chosen = false;  // an MPEG audio stream or an audio substream has been selected
};

void refuse_second_pending(const option_choices& choices) {
    if (choices.pending_stream != 0) {
        report("can only output one stream to stdout at a time\n; use -o to output more than\none stream\n");
        end_run(1);
    }
}

void select_pending(option_choices& choices, int stream_base, const char* argument, char option) {
    refuse_second_pending(choices);
    long number = 0;
    if (!read_number(argument, number) || number < -stream_base || number > STREAM_ID_COUNT - 1 - stream_base) {
        refuse_number("stream number", argument, option);  // no stream id of one byte
    }
    choices.pending_stream = stream_base + static_cast<int>(number);
    if (is_mpeg_audio(choices.pending_stream) && !choices.audio_chosen) {
        settings.mplex_audio_slot = choices.pending_stream;
    }
    choices.audio_chosen = choices.audio_chosen || is_mpeg_audio(choices.pending_stream);
}

// The substream id that a -p argument names: kind:N as the messages name
// substreams, or the id byte itself; -1 when it names none.
int read_substream(const char* argument) {
    bool kind_named = false;
    for (const stream_identity& row : STREAM_IDENTITIES) {
        const std::size_t length = row.option != nullptr ? std::strlen(row.option) : 0;
        if (length == 0 || std::strncmp(argument, row.option, length) != 0) {
            continue;
        }
        kind_named = true;
        const int number = read_small_number(argument + length, row.last - row.number_base);
        if (number >= 0 && row.number_base + number >= row.first) {
            return row.number_base + number;
        }
    }
    return kind_named ? -1 : read_small_number(argument, 255);
}

void select_substream(option_choices& choices, const char* argument) {
    refuse_second_pending(choices);
    const int substream = read_substream(argument);
    if (substream < 0) {
        report("invalid substream '%s'\n", argument);
        usage();
    }
    choices.pending_stream = substream_index(substream);
    const bool audio = is_audio_kind(identify_substream(substream).kind);
    if (audio && !choices.audio_chosen) {
        settings.mplex_audio_slot = choices.pending_stream;
    }
    choices.audio_chosen = choices.audio_chosen || audio;
    settings.substreams_selected = true;
}

void bind_file(option_choices& choices, const char* name) {
    if (choices.pending_stream == 0) {
        report("no stream selected for '%s'\n", name);
        end_run(1);
    }
    stream_slot& slot = slot_of(choices.pending_stream);
    slot.fd = FD_NOT_OPEN;
    slot.file_name = name;
    choices.pending_stream = 0;
}

int read_count(const char* text) {
    long number = 0;
    if (!read_number(text, number)) {
        refuse_number("count", text, 'd');
    }
    return number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

}  // namespace

int read_small_number(const char* text, int limit) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') {
        return -1;
    }
    int value = 0;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0) {
            return -1;
        }
        value = value * base + digit;
        if (value > limit) {
            return -1;
        }
    }
    return value;
}

void parse_options(int argc, char** argv) {
    option_choices choices;
    int option = 0;
    while ((option = getopt_long(argc, argv, OPTION_STRING, long_options(), nullptr)) != -1) {
        switch (option) {
            case 'a': select_pending(choices, AUDIO_STREAM_BASE, optarg, 'a'); break;
            case 'v': select_pending(choices, VIDEO_STREAM_BASE, optarg, 'v'); break;
            case 'p': select_substream(choices, optarg); break;
            case 'o': bind_file(choices, optarg); break;
            case 'm': settings.mplex_mode = true; break;
            case 's': settings.skip_to_valid = true; break;
            case 'u': settings.ignore_unknown = true; break;
            case 'd': settings.audio_drop_count = read_count(optarg); break;
            default:
                if (!take_long_option(option)) {
                    usage();  // -h, or getopt has reported the fault
                }
        }
    }
    // Under -m an audio stream chosen without -o is the one measured, not an output.
    if (choices.pending_stream != 0 && !(settings.mplex_mode && choices.pending_stream == settings.mplex_audio_slot)) {
        slot_of(choices.pending_stream).fd = STDOUT_FILENO;
        settings.describing = false;
    }
    if (settings.mplex_mode) {
        if (!settings.describing) {
            report("Cannot output a stream and the mplex offset at the same time\n");
            end_run(1);
        }
        settings.describing = false;
    }
    finish_command_line(argc, argv);
}

void setup_run() {
    for (int id = 0; id < STREAM_INDEX_COUNT; ++id) {
        stream_slot& slot = slot_of(id);
        if (slot.fd == FD_UNUSED) {
            continue;
        }
        slot.last_link = &slot.first_chunk;
        slot.started = !settings.skip_to_valid || starts_at_once(id);
        if (names_vobsub(id, slot.file_name)) {
            // VobSub begins at a unit, and its times come from the timeline of video 0.
            set_up_vobsub(id);
            slot.started = false;
            settings.keep_stats = true;
        }
        outputs.active_slots[static_cast<std::size_t>(outputs.active_count++)] = id;
    }
    outputs.chunk_fill = chunk_fill_for(outputs.active_count);
    note_input_kind();
    progress.offset_pending = settings.mplex_mode;
    progress.in_chosen_vobu = !structure_selected(settings);
    progress.audio_drops_left = settings.audio_drop_count;
    prepare_outputs();
    set_held_output_writer(write_regular_files);
    hold_off_pipe_signal();
    setup_reports();
    set_up_timeline();
    reset_video_structures();
    reset_video_buffers();
    reset_audio_changes();
    // The buffer model, the GOP lines and the audio changes take the timeline's units
    // only for the reports that give them.
    if (settings.keep_stats) {
        follow_timed_pictures();
        follow_audio_frames();
    }
    reset_timed_gops();
    if (settings.gops) {
        set_up_gop_lines(settings.json);
    }
    set_up_plot_video();
    set_up_keep_sync();
    // Description lines in large blocks, unless a person is watching them.
    listing.line_by_line = settings.describing && isatty(STDOUT_FILENO) != 0;
}

}  // namespace psinspect

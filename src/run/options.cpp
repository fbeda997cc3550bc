#include "run/options.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/run_state.h"
#include "output/pump.h"
#include "run/run_end.h"

namespace psinspect {

namespace {

constexpr const char* OPTION_STRING = "ha:v:o:msd:u";
constexpr int AUDIO_STREAM_BASE = 0xC0;
constexpr int VIDEO_STREAM_BASE = 0xE0;
constexpr std::size_t DESCRIBE_OUTPUT_BUFFER = 1 << 20;

// Standard output's buffer in describe mode. It is given to setvbuf: without one of
// its own the C library keeps its default block size and ignores the size asked for.
std::array<char, DESCRIBE_OUTPUT_BUFFER> describe_output_buffer;

constexpr const char* USAGE_TEXT =
    "usage: psinspect [options] < movie.mpg\n"
    "\t-a #: output audio stream # to stdout\n"
    "\t-v #: output video stream # to stdout\n"
    "\t-o FILE: output previous stream to FILE instead of stdout\n"
    "\t-s: skip to first valid header -- ensures mplex can handle output\n"
    "\t-m: output mplex offset to stdout\n"
    "\t-u: ignore unknown hdrs\n"
    "\t-h: help\n";

int pending_stream = 0;  // stream id chosen by -a or -v and not yet bound by -o; 0 = none

[[noreturn]] void usage() {
    std::fputs(USAGE_TEXT, stderr);
    end_run(1);
}

// The decimal reading of atoi (leading blanks, a sign, digits up to the first other
// character, 0 without digits), without its undefined result out of range.
long read_number(const char* text) { return std::strtol(text, nullptr, 10); }

void select_pending(int stream_base, const char* argument) {
    if (pending_stream != 0) {
        std::fputs("can only output one stream to stdout at a time\n; use -o to output more than\none stream\n",
                   stderr);
        end_run(1);
    }
    const long number = read_number(argument);
    if (number < -stream_base || number > SLOT_COUNT - 1 - stream_base) {
        usage();  // no stream id of one byte
    }
    pending_stream = stream_base + static_cast<int>(number);
}

void bind_file(const char* name) {
    if (pending_stream == 0) {
        std::fprintf(stderr, "no stream selected for '%s'\n", name);
        end_run(1);
    }
    stream_slot& slot = slot_table[static_cast<std::size_t>(pending_stream)];
    slot.fd = FD_NOT_OPEN;
    slot.file_name = name;
    pending_stream = 0;
}

int read_count(const char* text) {
    const long number = read_number(text);
    return number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

}  // namespace

void parse_options(int argc, char** argv) {
    for (stream_slot& slot : slot_table) {
        slot.fd = FD_UNUSED;
    }
    pending_stream = 0;
    describing = 1;
    mpeg2_syntax = 1;
    skip_to_valid = 0;
    ignore_unknown = 0;
    audio_drop_count = 0;

    int option = 0;
    while ((option = getopt(argc, argv, OPTION_STRING)) != -1) {
        switch (option) {
            case 'a': select_pending(AUDIO_STREAM_BASE, optarg); break;
            case 'v': select_pending(VIDEO_STREAM_BASE, optarg); break;
            case 'o': bind_file(optarg); break;
            case 'm': mplex_mode = 1; break;
            case 's': skip_to_valid = 1; break;
            case 'u': ignore_unknown = 1; break;
            case 'd': audio_drop_count = read_count(optarg); break;
            default: usage();  // -h, or getopt has reported the fault
        }
    }
    if (pending_stream != 0) {
        slot_table[static_cast<std::size_t>(pending_stream)].fd = 1;
        describing = 0;
    }
    if (mplex_mode != 0) {
        if (describing == 0) {
            std::fputs("Cannot output a stream and the mplex offset at the same time\n", stderr);
            end_run(1);
        }
        describing = 0;
    }
}

void setup_run() {
    active_count = 0;
    for (int id = 0; id < SLOT_COUNT; ++id) {
        stream_slot& slot = slot_table[static_cast<std::size_t>(id)];
        if (slot.fd == FD_UNUSED) {
            continue;
        }
        slot.first_chunk = nullptr;
        slot.last_link = &slot.first_chunk;
        slot.buffered = 0;
        slot.started = skip_to_valid != 0 ? 0 : 1;
        active_slots[static_cast<std::size_t>(active_count++)] = id;
    }
    clear_pump_sets();
    first_pts.fill(0);
    first_pts_seen.fill(false);
    // Description lines in large blocks, unless a person is watching them.
    if (describing != 0 && isatty(1) == 0) {
        std::setvbuf(stdout, describe_output_buffer.data(), _IOFBF, describe_output_buffer.size());
    }
}

}  // namespace psinspect

#include "run/options.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/run_end.h"
#include "common/run_state.h"
#include "common/syntax.h"
#include "io/output_files.h"

namespace psinspect {

namespace {

constexpr const char* OPTION_STRING = "ha:v:o:msd:u";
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

[[noreturn]] void usage() {
    std::fputs(USAGE_TEXT, stderr);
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
    std::fprintf(stderr, "invalid %s '%s' for -%c\n", what, text, option);
    usage();
}

// pending_stream: the stream id chosen by -a or -v and not yet bound by -o; 0 = none.
void select_pending(int& pending_stream, int stream_base, const char* argument, char option) {
    if (pending_stream != 0) {
        std::fputs("can only output one stream to stdout at a time\n; use -o to output more than\none stream\n",
                   stderr);
        end_run(1);
    }
    long number = 0;
    if (!read_number(argument, number) || number < -stream_base || number > SLOT_COUNT - 1 - stream_base) {
        refuse_number("stream number", argument, option);  // no stream id of one byte
    }
    pending_stream = stream_base + static_cast<int>(number);
}

void bind_file(int& pending_stream, const char* name) {
    if (pending_stream == 0) {
        std::fprintf(stderr, "no stream selected for '%s'\n", name);
        end_run(1);
    }
    stream_slot& slot = slot_of(pending_stream);
    slot.fd = FD_NOT_OPEN;
    slot.file_name = name;
    pending_stream = 0;
}

int read_count(const char* text) {
    long number = 0;
    if (!read_number(text, number)) {
        refuse_number("count", text, 'd');
    }
    return number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

}  // namespace

void parse_options(int argc, char** argv) {
    int pending_stream = 0;
    int option = 0;
    while ((option = getopt(argc, argv, OPTION_STRING)) != -1) {
        switch (option) {
            case 'a': select_pending(pending_stream, AUDIO_STREAM_BASE, optarg, 'a'); break;
            case 'v': select_pending(pending_stream, VIDEO_STREAM_BASE, optarg, 'v'); break;
            case 'o': bind_file(pending_stream, optarg); break;
            case 'm': settings.mplex_mode = true; break;
            case 's': settings.skip_to_valid = true; break;
            case 'u': settings.ignore_unknown = true; break;
            case 'd': settings.audio_drop_count = read_count(optarg); break;
            default: usage();  // -h, or getopt has reported the fault
        }
    }
    if (pending_stream != 0) {
        slot_of(pending_stream).fd = STDOUT_FILENO;
        settings.describing = false;
    }
    if (settings.mplex_mode) {
        if (!settings.describing) {
            std::fputs("Cannot output a stream and the mplex offset at the same time\n", stderr);
            end_run(1);
        }
        settings.describing = false;
    }
}

void setup_run() {
    for (int id = 0; id < SLOT_COUNT; ++id) {
        stream_slot& slot = slot_of(id);
        if (slot.fd == FD_UNUSED) {
            continue;
        }
        slot.last_link = &slot.first_chunk;
        slot.started = !settings.skip_to_valid;
        outputs.active_slots[static_cast<std::size_t>(outputs.active_count++)] = id;
    }
    prepare_outputs();
    // Description lines in large blocks, unless a person is watching them.
    if (settings.describing && isatty(STDOUT_FILENO) == 0) {
        std::setvbuf(stdout, describe_output_buffer.data(), _IOFBF, describe_output_buffer.size());
    }
}

}  // namespace psinspect

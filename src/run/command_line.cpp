/*
 * Handles the long options, checks the finished command line and gets the inputs ready.
 * take_long_option stores one parsed option at a time in the shared settings. finish_command_line
 * needs all options to have been taken: it refuses combinations that would mix two kinds of
 * output, derives further settings, and opens the operands so that the first is descriptor 0.
 * setup_reports then opens or reads the files that the settings name. A refusal reports its reason
 * and ends the run with status 1, so callers get no error value back.
 */
#include "run/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/message.h"
#include "common/run_end.h"
#include "common/run_state.h"
#include "io/output_files.h"
#include "plot/plot_file.h"
#include "report/vobsub_index.h"
#include "run/input_end.h"
#include "run/options.h"

#ifndef PSINSPECT_VERSION
#error "PSINSPECT_VERSION must give the project version"
#endif

namespace psinspect {

namespace {

// Values of the long options, above every option letter.
enum long_value : int {
    // Starts just past the values of an unsigned char, and the others count up from it, so VERSION
    // is 0x101. A new option needs an entry here, in LONG_OPTIONS, in HELP_TEXT and in
    // take_long_option.
    HELP = 0x100,
    VERSION,
    SUMMARY,
    JSON,
    PLOT,
    GOPS,
    KEEP_SYNC,
    VOB,
    CELL,
    ANGLE,
    IFO,
};

// With a null flag pointer getopt_long returns the last field of the entry, which is the value
// take_long_option switches on. The entry of nulls and zeros ends the table and must stay last,
// since no length is passed.
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, HELP},           {"version", no_argument, nullptr, VERSION},
    {"summary", no_argument, nullptr, SUMMARY},     {"json", no_argument, nullptr, JSON},
    {"plot", required_argument, nullptr, PLOT},     {"gops", no_argument, nullptr, GOPS},
    {"keep-sync", no_argument, nullptr, KEEP_SYNC}, {"vob", required_argument, nullptr, VOB},
    {"cell", required_argument, nullptr, CELL},     {"angle", required_argument, nullptr, ANGLE},
    {"ifo", required_argument, nullptr, IFO},       {nullptr, 0, nullptr, 0},
};

// The ranges given for --vob, --cell and --angle are repeated as numbers in take_long_option, so
// the two places have to change together.
constexpr const char* HELP_TEXT =
    "usage: psinspect [options] [FILE...]\n"
    "Describe an MPEG program stream or video elementary stream read from FILE (several\n"
    "are one stream; standard input without one, or for -), and copy the payload of\n"
    "selected streams.\n"
    "\n"
    "  -a N       select audio stream N (id 0xC0 + N); it goes to standard output\n"
    "             unless -o follows\n"
    "  -v N       select video stream N (id 0xE0 + N), as -a\n"
    "  -p SUB     select a substream of private stream 1, as -a: audio:N (id 0x80 + N),\n"
    "             lpcm:N (0xA0 + N), subpicture:N (0x20 + N), or a raw id (0x.. or decimal)\n"
    "  -o FILE    write the stream selected just before to FILE (a file or a FIFO);\n"
    "             a subpicture to NAME.sub becomes the VobSub pair NAME.sub, NAME.idx\n"
    "  -s         start each output where a decoder can: a sequence header, an audio\n"
    "             frame followed by the next one\n"
    "  -m         print the mplex offset of what -s writes: the first picture of video 0\n"
    "             less the first frame of audio 0 (or of -a/-p), in 90 kHz ticks\n"
    "  -u         leave out the unknown hdr lines\n"
    "  -d COUNT   keep the first COUNT MPEG audio packets out of every output\n"
    "  -h         the short usage text, on standard error (exit status 1)\n"
    "  --summary  one report at the end of the input instead of the description lines\n"
    "  --json     with --summary the report as one JSON object; without it the\n"
    "             description lines as JSON Lines\n"
    "  --gops     a line for each GOP of every video stream (pictures, closed or\n"
    "             open, bytes, cut point) instead of the description lines; with\n"
    "             --json one JSON object per line; before the summary with --summary\n"
    "  --plot FILE\n"
    "             also draw the bit rate of each stream and of the multiplex, audio\n"
    "             against video 0 and the time stamp faults, as one SVG picture in\n"
    "             FILE written at the end of the input\n"
    "  --keep-sync\n"
    "             make every audio output run with video 0 from its first picture to\n"
    "             the end: whole frames dropped, silent frames inserted; implies -s,\n"
    "             and -m prints what is left below one frame\n"
    "  --vob ID   only the VOBUs of VOB id ID (1 to 65535), by the DSI of each\n"
    "             navigation pack: every output, the lines and the summary\n"
    "  --cell ID  with --vob: only the VOBUs of its cell ID (1 to 255)\n"
    "  --angle N  only angle N (1 to 9) of interleaved angle blocks, with the\n"
    "             VOBUs outside them\n"
    "  --ifo FILE the title set's IFO file: the palette and languages of the\n"
    "             subpictures that -p subpicture:N -o NAME.sub writes as VobSub\n"
    "  --help     this text\n"
    "  --version  the version\n";

// Being noreturn, it lets the checks below go on without an else. The message goes through %s, so
// a percent sign in it is printed as it stands, and the newline is added here.
[[noreturn]] void refuse_command_line(const char* message) {
    report("%s\n", message);
    end_run(1);
}

// A VOB id, cell id or angle, read as -p reads a substream id, from first to last.
int read_structure_number(const char* text, int first, int last, const char* what, const char* option) {
    // The upper limit is left to read_small_number; the test below catches what is under the lower
    // one. So "--angle 0" is refused with the range 1 to 9 in the message.
    const int number = read_small_number(text, last);
    if (number < first) {
        report("invalid %s '%s' for %s (%d to %d)\n", what, text, option, first, last);
        end_run(1);
    }
    return number;
}

// Looks at the slots as they stand now, so it has to wait until the options are all taken: a later
// -o can still move a stream from standard output to a file.
bool stream_on_standard_output() {
    for (const stream_slot& slot : outputs.slot_table) {
        if (slot.fd == STDOUT_FILENO) {
            return true;
        }
    }
    return false;
}

// Refuses reports that would share standard output with something else, then sets what the chosen
// reports depend on. The GOP checks come first because the JSON test further down has to allow for
// describing being cleared by them.
void check_report_options() {
    if (settings.gops) {
        if (stream_on_standard_output()) {
            refuse_command_line("Cannot output a stream and the GOP lines at the same time");
        }
        if (settings.mplex_mode) {
            refuse_command_line("Cannot output the mplex offset and the GOP lines at the same time");
        }
        // Any two of the three options go together; with all three, lines of JSON objects would
        // run into the one object of the summary.
        if (settings.summary && settings.json) {
            refuse_command_line("Cannot output the GOP lines and the JSON summary at the same time");
        }
        settings.describing = false;
        settings.keep_stats = true;
    }
    if (settings.summary) {
        if (stream_on_standard_output()) {
            refuse_command_line("Cannot output a stream and the summary at the same time");
        }
        if (settings.mplex_mode) {
            refuse_command_line("Cannot output the mplex offset and the summary at the same time");
        }
        settings.describing = false;
        // At this point describing is off because a stream or the mplex offset has taken standard
        // output, unless --gops cleared it above. That is why gops is tested too: "--gops --json"
        // is a valid pair and must pass.
        settings.keep_stats = true;
    } else if (settings.json && !settings.describing && !settings.gops) {
        refuse_command_line(settings.mplex_mode ? "Cannot output the mplex offset and JSON Lines at the same time"
                                                : "Cannot output a stream and JSON Lines at the same time");
    }
    // The sync starts every output where -s does, and follows every unit of the timeline.
    if (settings.keep_sync) {
        if (settings.audio_drop_count != 0) {
            refuse_command_line("Cannot keep sync and drop audio packets (-d) at the same time");
        }
        settings.skip_to_valid = true;
        settings.keep_stats = true;
    }
    // The picture counts payload as the bookkeeping does.
    if (settings.plot_file_name != nullptr) {
        settings.keep_stats = true;
    }
}

// The operands are opened before anything is read, every one that cannot be named;
// the first replaces standard input, so the reader stays the one reader of
// descriptor 0, and the others wait above standard error for their turn.
void open_inputs(char* const* names, int count) {
    // A failure does not stop the loop, so one run names all the operands that cannot be opened
    // before it ends.
    bool all_open = true;
    for (int i = 0; i < count; ++i) {
        int fd = open(names[i], O_RDONLY | O_CLOEXEC);
        // Saved at once, because the close below may change errno before the failure is reported.
        int error = errno;
        // open gives the lowest free descriptor, so a later operand can land on 0 to 2 if one of
        // those was closed at the start; it is then copied to 3 or above. The first operand must
        // end up on 0: opened as 3, it is copied to 0 and 3 is closed. If it is already 0 it
        // stays, since the close would shut the input itself.
        if (fd >= 0 && ((i == 0 && fd != STDIN_FILENO) || (i > 0 && fd <= STDERR_FILENO))) {
            const int moved = i == 0 ? dup2(fd, STDIN_FILENO) : fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            error = errno;
            close(fd);
            fd = moved;
        }
        if (fd < 0) {
            report_cannot_open(names[i], error);
            all_open = false;
        } else if (i > 0) {
            // Filled in operand order, which is the order of the joined stream. There is no bound
            // check here; the operand limit in finish_command_line keeps the index in range.
            position.following_inputs[static_cast<std::size_t>(position.following_count++)] = fd;
        }
    }
    if (!all_open) {
        end_run(1);
    }
}

}  // namespace

// The table is private to this source file, so the option parser reaches it through this pointer.
// It has static storage and stays valid for the whole run.
const option* long_options() { return LONG_OPTIONS; }

// Returns false for a value that is not a long option, leaving it to the caller. HELP and VERSION
// do not fall into the next case, because end_run does not return. An option given twice keeps the
// later value.
bool take_long_option(int value) {
    switch (value) {
        case HELP: std::fputs(HELP_TEXT, stdout); end_run(0);
        case VERSION: std::fputs("psinspect " PSINSPECT_VERSION "\n", stdout); end_run(0);
        case SUMMARY: settings.summary = true; return true;
        case JSON: settings.json = true; return true;
        case PLOT: settings.plot_file_name = optarg; return true;
        case GOPS: settings.gops = true; return true;
        case KEEP_SYNC: settings.keep_sync = true; return true;
        case VOB: settings.vob_id = read_structure_number(optarg, 1, 65535, "VOB id", "--vob"); return true;
        case CELL: settings.cell_id = read_structure_number(optarg, 1, 255, "cell id", "--cell"); return true;
        case ANGLE: settings.angle = read_structure_number(optarg, 1, 9, "angle", "--angle"); return true;
        case IFO: settings.ifo_file_name = optarg; return true;
        default: return false;
    }
}

void finish_command_line(int argc, char** argv) {
    check_report_options();
    // A negative id means that the option was not given; valid ids start at 1. Testing here, after
    // parsing, lets --cell stand before --vob.
    if (settings.cell_id >= 0 && settings.vob_id < 0) {
        refuse_command_line("--cell needs --vob: cell ids are numbered within their VOB");
    }
    const int operands = argc - optind;
    // One operand becomes descriptor 0 and the others go into following_inputs, hence the + 1. The
    // 256 in the message is plain text and has to follow the constant if that changes.
    if (operands > MOST_FOLLOWING_INPUTS + 1) {
        refuse_command_line("psinspect: give at most 256 input files");
    }
    // A single "-" is left for the code below, so the loop runs only for two or more operands.
    for (int i = 0; operands > 1 && i < operands; ++i) {
        if (std::strcmp(argv[optind + i], "-") == 0) {
            refuse_command_line("psinspect: standard input (-) is only taken as the one input");
        }
    }
    // Once parsing is over, optind is the index of the first operand. No operand, or "-", leaves
    // descriptor 0 as it was inherited, and the input names in settings are then not set here.
    const char* operand = optind < argc ? argv[optind] : nullptr;
    if (operand != nullptr && std::strcmp(operand, "-") != 0) {
        settings.input_name = operand;
        settings.input_names = argv + optind;
        settings.input_count = operands;
        open_inputs(argv + optind, operands);
    } else if (isatty(STDIN_FILENO) != 0) {
        refuse_command_line("psinspect: standard input is a terminal; give a file or pipe a stream in");
    }
    // A terminal on standard output is refused only when a selected stream would go there;
    // descriptions and reports may be printed to one.
    if (stream_on_standard_output() && isatty(STDOUT_FILENO) != 0) {
        refuse_command_line(
            "psinspect: standard output is a terminal; redirect it, or write the stream to a file with -o");
    }
}

// To be called after finish_command_line, so that a refused command line ends the run before the
// plot file is opened. The plot file comes before the IFO file, so a bad IFO file ends the run
// with the plot step already done.
void setup_reports() {
    open_plot_file();
    read_title_set_file();
    set_up_input_end();
}

}  // namespace psinspect

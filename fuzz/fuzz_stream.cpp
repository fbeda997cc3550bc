// libFuzzer target: every input is run as a whole stream through the scanner, every
// header handler, the routing and the output pump, once per mode of the command
// line (describe, -u, extraction to standard output and to files with -s and -d,
// private stream and padding extraction, substreams of private stream 1, -m with
// and without files and against a substream, JSON Lines, the summary and the
// picture of --plot beside each of them).
//
// The runs happen in this process, not in a child per input: libFuzzer's coverage
// feedback and its speed (many thousands of runs a second) need that. The program
// gives one way out of a run (end_run, with a hook that lets us unwind back here
// instead of exiting) and a reset of all its state, so one process can run input
// after input. The input is read with read(2) from descriptor 0, so each input is
// written to a memory file that is put on descriptor 0; descriptor 1 and every file
// named by -o or --plot go to /dev/null. The program closes descriptor 1 under -m and when it
// closes a stream on standard output, so it is put back before every run. The
// program's messages go to a null stream (stderr is an assignable variable in
// glibc); sanitizer reports and libFuzzer's own output still reach descriptor 2.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/run_end.h"
#include "common/run_state.h"
#include "run/options.h"
#include "run/scanner.h"

namespace {

// The command lines each input is run with; -a -3 is private stream 1 (0xBD) and
// -a -2 the padding stream (0xBE). A repeated mode runs the input over and over up
// to REPEATED_SIZE bytes, so that queues cross chunk boundaries, the pump runs on
// its volume cadence and the input buffer is refilled in the middle of a header.
constexpr int MAX_ARGS = 20;
constexpr std::size_t REPEATED_SIZE = std::size_t{136} * 1024;
struct mode {
    bool repeated;
    const char* args[MAX_ARGS];
};
constexpr mode MODES[] = {
    {false, {"psinspect"}},
    {false, {"psinspect", "-u"}},
    {false, {"psinspect", "-v", "0"}},
    {false, {"psinspect", "-s", "-a", "0", "-o", "/dev/null", "-a", "-3"}},
    {false, {"psinspect", "-s", "-d", "1", "-v", "0", "-o", "/dev/null", "-a", "0", "-o", "/dev/null"}},
    {false, {"psinspect", "-d", "2", "-a", "1", "-o", "/dev/null", "-a", "-3", "-o", "/dev/null", "-a", "-2"}},
    {false, {"psinspect", "-m"}},
    {false, {"psinspect", "-m", "-s", "-v", "0", "-o", "/dev/null", "-a", "0", "-o", "/dev/null"}},
    {true, {"psinspect", "-s", "-v", "0", "-o", "/dev/null", "-a", "0", "-o", "/dev/null", "-a", "-3"}},
    // Substreams of private stream 1: every kind, each with its own start gate under -s.
    {false, {"psinspect", "-p", "audio:0"}},
    {false,
     {"psinspect", "-s", "-p", "audio:0", "-o", "/dev/null", "-p", "audio:8", "-o", "/dev/null", "-p", "subpicture:0",
      "-o", "/dev/null", "-p", "lpcm:0"}},
    {false,
     {"psinspect", "-m", "-p", "lpcm:0", "-o", "/dev/null", "-p", "0x40", "-o", "/dev/null", "-a", "-1", "-o",
      "/dev/null", "-v", "0", "-o", "/dev/null"}},
    {true,
     {"psinspect", "-s", "-p", "audio:0", "-o", "/dev/null", "-p", "subpicture:1", "-o", "/dev/null", "-a", "-3"}},
    // The packets read as data: the map (-a -4), ids 0xF0 to 0xFE and the directory (-v 16 to 31).
    {false, {"psinspect", "-a", "-4", "-o", "/dev/null", "-v", "16", "-o", "/dev/null", "-v", "31"}},
    {false, {"psinspect", "--json"}},
    {false, {"psinspect", "--summary"}},
    {true, {"psinspect", "--summary", "--json", "-v", "0", "-o", "/dev/null", "-a", "-3", "-o", "/dev/null"}},
    // The picture, drawn beside each kind of output; repeated, its buckets widen.
    {false, {"psinspect", "--plot", "/dev/null"}},
    {false, {"psinspect", "--summary", "--plot", "/dev/null"}},
    {false, {"psinspect", "--json", "-u", "--plot", "/dev/null"}},
    {false, {"psinspect", "-m", "--plot", "/dev/null", "-p", "audio:0", "-o", "/dev/null"}},
    {true, {"psinspect", "--summary", "--json", "--plot", "/dev/null", "-s", "-v", "0", "-o", "/dev/null"}},
};

struct run_ended {
    int status;
};

[[noreturn]] void unwind_to_harness(int status) { throw run_ended{status}; }

int input_file = -1;
int repeated_file = -1;
int null_output = -1;
std::FILE* null_messages = nullptr;

void fail(const char* what) {
    std::perror(what);
    std::abort();
}

void set_up_process() {
    input_file = memfd_create("fuzz-input", 0);
    repeated_file = memfd_create("fuzz-input-repeated", 0);
    null_output = open("/dev/null", O_WRONLY);
    null_messages = std::fopen("/dev/null", "w");
    if (input_file < 0 || repeated_file < 0 || null_output < 0 || null_messages == nullptr) {
        fail("fuzz harness setup");
    }
    psinspect::set_run_end_hook(unwind_to_harness);
}

void write_file(int fd, const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        fail("fuzz input");
    }
}

void load_input(const std::uint8_t* data, std::size_t size) {
    static std::uint8_t repeated[REPEATED_SIZE];
    write_file(input_file, data, size);
    std::size_t filled = 0;
    while (size > 0 && filled < REPEATED_SIZE) {
        const std::size_t n = size < REPEATED_SIZE - filled ? size : REPEATED_SIZE - filled;
        std::memcpy(repeated + filled, data, n);
        filled += n;
    }
    write_file(repeated_file, repeated, filled);
}

void run_mode(const mode& run) {
    int argc = 0;
    while (argc < MAX_ARGS && run.args[argc] != nullptr) {
        ++argc;
    }
    char* argv[MAX_ARGS + 1] = {};
    for (int i = 0; i < argc; ++i) {
        argv[i] = const_cast<char*>(run.args[i]);
    }
    const int input = run.repeated ? repeated_file : input_file;

    psinspect::reset_run();
    optind = 0;  // glibc: start option parsing afresh
    if (lseek(input, 0, SEEK_SET) != 0 || dup2(input, 0) != 0 || dup2(null_output, 1) != 1) {
        fail("fuzz descriptors");
    }
    std::clearerr(stdout);
    // Read again after the run, which the analyser does not see return: scan_stream
    // ends only by the exception of end_run.
    std::FILE* const messages = stderr;  // NOLINT(clang-analyzer-deadcode.DeadStores)
    stderr = null_messages;
    try {
        psinspect::parse_options(argc, argv);
        psinspect::setup_run();
        psinspect::scan_stream();
    } catch (const run_ended&) {
    }
    stderr = messages;
    std::fflush(stdout);
    // Outputs left open by an end that does not drain (the early end after the mplex
    // offset never happens with files open, but an error end does).
    for (const psinspect::stream_slot& slot : psinspect::outputs.slot_table) {
        if (slot.fd > 2) {
            close(slot.fd);
        }
    }
}

}  // namespace

// The entry point libFuzzer calls by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (input_file < 0) {
        set_up_process();
    }
    load_input(data, size);
    for (const mode& run : MODES) {
        run_mode(run);
    }
    psinspect::reset_run();  // frees what the last run left queued
    return 0;
}

#include "common/run_end.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/listing.h"
#include "common/run_state.h"

namespace psinspect {

namespace {

run_end_hook end_replacement = nullptr;
held_output_writer held_writer = nullptr;
// SIGPIPE was left to the program's default by the caller and is held off: a
// property of the process, kept for every run in it.
bool pipe_signal_held_off = false;

// Once only: a write failing in there ends the run again, with nothing to write.
void write_held_output() {
    const held_output_writer writer = held_writer;
    held_writer = nullptr;
    if (writer != nullptr) {
        writer();
    }
}

}  // namespace

void set_run_end_hook(run_end_hook hook) { end_replacement = hook; }

void set_held_output_writer(held_output_writer writer) { held_writer = writer; }

void hold_off_pipe_signal() {
    struct sigaction current {};
    if (!pipe_signal_held_off && sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
        pipe_signal_held_off = true;
    }
}

bool ends_by_pipe_signal(int error) { return error == EPIPE && pipe_signal_held_off; }

void end_run_by_pipe_signal() {
    write_held_output();
    constexpr int STATUS_OF_PIPE_SIGNAL = 128 + SIGPIPE;
    if (end_replacement != nullptr) {
        end_replacement(STATUS_OF_PIPE_SIGNAL);
    }
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
    std::raise(SIGPIPE);
    std::_Exit(STATUS_OF_PIPE_SIGNAL);
}

// The listing keeps the errno of its first failed write. A stdio write that failed
// while its buffer was being filled has set the stream's error flag and errno, and
// stdio has dropped what it held; nothing since has failed, so errno still tells why.
bool standard_output_failed() { return listing.error != 0 || std::ferror(stdout) != 0; }

bool flush_standard_output() {
    const int earlier_error = errno;
    int error = 0;
    flush_listing(listing);
    if (listing.error != 0) {
        error = listing.error;
        listing.error = 0;
    } else if (std::fflush(stdout) != 0) {
        error = errno;
    } else if (std::ferror(stdout) != 0) {
        error = earlier_error;
    } else {
        return true;
    }
    if (ends_by_pipe_signal(error)) {
        end_run_by_pipe_signal();
    }
    std::fprintf(stderr, "Error writing to standard output: %s\n", std::strerror(error));
    std::clearerr(stdout);
    return false;
}

void end_run(int status) {
    if (progress.end_write_failed) {
        status = 1;
    }
    write_held_output();
    if (end_replacement != nullptr) {
        end_replacement(status);
    }
    // The description lines still buffered for standard output.
    if (!flush_standard_output()) {
        status = 1;
    }
    std::exit(status);
}

}  // namespace psinspect

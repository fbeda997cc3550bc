// The one way out of a run. Every end (the end of the input, a command-line error,
// an output error, the early end after the mplex offset) passes through end_run.
#pragma once

namespace psinspect {

// Called by end_run in place of exit() when set; it must not return (it may unwind
// or jump back to a harness that runs many inputs in one process).
using run_end_hook = void (*)(int status);
void set_run_end_hook(run_end_hook hook);

// What every end of a run does first, once: write what the outputs that never make
// anyone wait (regular files) hold, so that no way out costs them bytes that were
// read. Set by the run setup; none at program start.
using held_output_writer = void (*)();
void set_held_output_writer(held_output_writer writer);

// A reader that goes away (EPIPE) ends the run as the SIGPIPE of a write would, with
// no message; but the signal would strike inside the write, before the held output
// is written, so the run keeps it off (unless the caller ignores SIGPIPE, in which
// case EPIPE is an error like any other) and raises it itself once that is done.
void hold_off_pipe_signal();
bool ends_by_pipe_signal(int error);
[[noreturn]] void end_run_by_pipe_signal();

// Writes what standard output's buffers hold (the listing's, and stdio's with the
// mplex offset or a summary). False when this or an earlier write to it failed,
// after reporting it once on standard error; a reader gone away ends the run by
// end_run_by_pipe_signal.
bool flush_standard_output();

// A write to standard output has failed and is not reported yet.
bool standard_output_failed();

// A run whose standard output could not be written, or whose picture could not be
// (progress.end_write_failed), ends with status 1.
[[noreturn]] void end_run(int status);

}  // namespace psinspect

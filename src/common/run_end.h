// The one way out of a run. Every end (the end of the input, a command-line error,
// an output error, the early end after the mplex offset) passes through end_run.
#pragma once

namespace psinspect {

// Called by end_run in place of exit() when set; it must not return (it may unwind
// or jump back to a harness that runs many inputs in one process).
using run_end_hook = void (*)(int status);
void set_run_end_hook(run_end_hook hook);

// Writes what standard output's buffers hold (the listing's, and stdio's with the
// mplex offset or a summary). False when this or an earlier write to it failed,
// after reporting it once on standard error.
bool flush_standard_output();

// A write to standard output has failed and is not reported yet.
bool standard_output_failed();

// A run whose standard output could not be written, or whose picture could not be
// (settings.end_write_failed), ends with status 1.
[[noreturn]] void end_run(int status);

}  // namespace psinspect

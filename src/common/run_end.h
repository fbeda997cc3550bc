// The one way out of a run. Every end (the end of the input, a command-line error,
// an output error, the early end after the mplex offset) passes through end_run.
#pragma once

namespace psinspect {

// Called by end_run in place of exit() when set; it must not return (it may unwind
// or jump back to a harness that runs many inputs in one process).
using run_end_hook = void (*)(int status);
void set_run_end_hook(run_end_hook hook);

// Flushes standard output's stdio buffer (the listing, the mplex offset). False when
// this or an earlier write to it failed, after reporting it once on standard error.
bool flush_standard_output();

// A run whose standard output could not be written, or whose picture could not be
// (progress.end_write_failed), ends with status 1.
[[noreturn]] void end_run(int status);

}  // namespace psinspect

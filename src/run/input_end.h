// The end of the input, the policy of how a run that read its input ends: the
// files completed first, then the reports (warnings, summary, picture), how the
// input ended, the -m offset that never came, the drain of the other outputs, and
// the exit status. The input reader only calls it.
#pragma once

namespace psinspect {

// Hands the end of the input to end_input_run; called by the run setup.
void set_up_input_end();

// error: 0 at the end of the input, else the errno value of the read that failed.
// The description lines end with "Could not read" and status 1; the summary and JSON
// say nothing at the end of the input and end with status 0, or with status 1 after
// a read error.
[[noreturn]] void end_input_run(int error);

}  // namespace psinspect

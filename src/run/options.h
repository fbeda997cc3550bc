// The command line and the run setup: which streams go where, whether lines are
// printed, the settings of -s, -u, -d and -m; then the stream slots, active_slots,
// the pump's descriptor sets and the first-PTS table.
#pragma once

namespace psinspect {

// Reads the options; ends the run (status 1) on every error and on -h.
void parse_options(int argc, char** argv);

// Prepares the slots of the selected streams and the rest of the run state.
void setup_run();

}  // namespace psinspect

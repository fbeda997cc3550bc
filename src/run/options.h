// The command line and the run setup: which streams and substreams go where, whether
// lines are printed, the settings of -s, -u, -d and -m; then the slots of the selected
// streams and active_slots. Both start from the run state at program start (or
// after reset_run) and reset nothing themselves.
#pragma once

namespace psinspect {

// Reads the options; ends the run (status 1) on every error and on -h.
void parse_options(int argc, char** argv);

// Decimal digits, or 0x and hexadecimal digits, making the whole of text, as a number
// up to `limit`; -1 for anything else.
int read_small_number(const char* text, int limit);

// Prepares the slots of the selected streams and standard output's buffer.
void setup_run();

}  // namespace psinspect

// The command-line conventions around the options of options.cpp: the long options
// (--help, --version, --summary, --json, --plot), the input file operand, the refusal of
// terminals where a stream would be read or written, and the setting up of the
// reports.
#pragma once

#include <getopt.h>

namespace psinspect {

// getopt_long's table, ending in a zero entry.
const option* long_options();

// A value getopt_long returned that is not a short option letter; false when it is
// no long option either.
bool take_long_option(int value);

// After the options: the checks between the report options and the other options,
// the input operand (opened onto descriptor 0), and the terminal checks. Ends the
// run (status 1) on every refusal.
void finish_command_line(int argc, char** argv);

// At the run setup, once the outputs are checked: the --plot file opened, and what
// the end of the input reports.
void setup_reports();

}  // namespace psinspect

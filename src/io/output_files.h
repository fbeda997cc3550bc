// The outputs as files: the check that no two outputs (standard output and the
// picture of --plot included) are one file and that none is the input, the one
// opener of files named on the command line (without truncation) with its
// "Cannot open" message, their truncation once every open has succeeded, and a file
// description of its own for a stream sent to a pipe on standard output.
#pragma once

#include "common/run_state.h"

namespace psinspect {

// Before any output is opened: ends the run (status 1) when two outputs are the same
// file or an output is the input, and gives a stream bound for a pipe on standard
// output a non-blocking description of its own.
void prepare_outputs();

// Opens a file named on the command line for writing: created if missing (mode 666
// less the umask), non-blocking, never truncated here, and on a descriptor above 2
// (when the caller closed one of those, a file taking it would receive the listing,
// the mplex offset or the messages). -1 while it is a FIFO without a reader (ENXIO);
// any other failure ends the run with "Cannot open %s: %s".
int open_output_file(const char* name);

// Standard output is a FIFO that the caller opened read-write, whose description
// (the FIFO's reader until another comes) the run keeps open.
bool keeps_callers_reader();

// "Cannot open %s: %s", and the end of the run.
[[noreturn]] void cannot_open(const char* name, int error);
// The same line alone, for a caller that names every file it cannot open first.
void report_cannot_open(const char* name, int error);

// Opens the file named by -o for the slot, non-blocking and without truncating it.
// False while a FIFO has no reader (ENXIO): to be tried again. Ends the run on any
// other failure.
bool open_output(stream_slot& slot);

// Truncates the regular files opened since the last call. Called once a pass has
// tried every output still to open, so a failed open leaves every old file whole.
void truncate_opened_files();

}  // namespace psinspect

// The outputs as files: the check that no two outputs (standard output and the
// picture of --plot included) are one file and that none is the input, the opening of the files named by -o
// without truncation, their truncation once every open has succeeded, and a file
// description of its own for a stream sent to a pipe on standard output.
#pragma once

#include "common/run_state.h"

namespace psinspect {

// Before any output is opened: ends the run (status 1) when two outputs are the same
// file or an output is the input, and gives a stream bound for a pipe on standard
// output a non-blocking description of its own.
void prepare_outputs();

// Opens the file named by -o for the slot, non-blocking and without truncating it.
// False while a FIFO has no reader (ENXIO): to be tried again. Ends the run on any
// other failure.
bool open_output(stream_slot& slot);

// Truncates the regular files opened since the last call. Called once a pass has
// tried every output still to open, so a failed open leaves every old file whole.
void truncate_opened_files();

}  // namespace psinspect

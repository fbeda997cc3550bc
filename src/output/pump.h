// The output pump: opens the files named by -o when first needed, writes queued
// chunks to the outputs that select reports writable, applies the start gate of
// -s, holds input back while every open output is full, and closes the outputs
// once the input is done. It owns the descriptor sets read_set and write_set.
#pragma once

namespace psinspect {

// Smallest queue over the open outputs above which input is no longer waited for.
constexpr int QUEUE_HIGH_WATER = 262143;

// What a pump call is asked to do besides writing.
constexpr int PUMP_WRITE_ONLY = 0;      // the end-of-input drain
constexpr int PUMP_WAIT_INPUT = 1;      // also wait until descriptor 0 is readable
constexpr int PUMP_INPUT_BUFFERED = 2;  // input is already held in memory: do not wait for it

// Nonzero when the caller may consume input now; 0 asks it to call again (timeout,
// select failure, or input held back because every open output is full).
int pump_outputs(int wait_for_input);

// The start gate on the first four queued bytes of a slot holding at least four:
// an MPEG audio frame sync for 0xC0 to 0xDF, a sequence header start code for 0xE0 up.
int starts_validly(int stream_id, const struct stream_slot& slot);

// Empties both descriptor sets; done once by the run setup.
void clear_pump_sets();

}  // namespace psinspect

// The output pump: opens the files named by -o when first needed, writes queued
// chunks to the outputs (regular files, always writable, in whole chunks; FIFOs and
// pipes as they take them, through select only when one may block or all are full),
// gives a pipe that carries a stream 1 MiB of capacity, applies the start gate of
// -s, holds input back while every open output is full, and closes the outputs once
// the input is done. It alone fills and reads the descriptor sets it hands to select
// (outputs.read_set and outputs.write_set in the run state).
#pragma once

#include "common/run_state.h"

namespace psinspect {

// Smallest queue over the open outputs above which input is no longer waited for.
// What a regular file holds back of its queue (its partly filled newest chunk, which
// only more input completes) is not counted, so no chunk size can stall the run.
constexpr int QUEUE_HIGH_WATER = 262143;

// A FIFO or pipe gets up to STREAM_WRITE_SIZE bytes a write, what it takes of them; a
// blocking one BLOCKING_WRITE_SIZE, as a write to it returns only once taken whole.
constexpr int STREAM_WRITE_SIZE = 1 << 20;
constexpr int BLOCKING_WRITE_SIZE = 1 << 16;

// What a pump call is asked to do besides writing.
enum class pump_mode {
    write_only,      // the end-of-input drain
    wait_input,      // also wait until descriptor 0 is readable
    input_buffered,  // input is already held in memory: do not wait for it
};

// True when the caller may consume input now; false asks it to call again (timeout,
// select failure, or input held back because every open output is full). With no
// stream selected: at once, true unless only writing.
bool pump_outputs(pump_mode mode);

// At the end of the input, before anything more is said: every byte queued for a
// regular file is written (a regular file always takes it), so that no later write
// to standard output or standard error, nor a wait for a FIFO reader, can cost a
// file bytes that were read.
void write_regular_files();

// The drain at the end of the input: writes what the outputs take, closing each one
// as its queue empties, until nothing is queued. While only FIFOs without a reader
// hold bytes, says once after a while which ones, and goes on waiting for them.
void drain_outputs();

// The start gate of -s on a slot's queued bytes: pass when the queue begins where a
// decoder can start (a sequence header start code for 0xE0 up; for MPEG audio, AC-3
// and DTS a frame followed at its length by the next one), drop when it cannot begin
// there, wait when the bytes queued do not tell yet (the slot's gate_need then says
// how many it wants, at most a frame and a header).
enum class gate_verdict : std::uint8_t { drop, wait, pass };
gate_verdict start_gate_verdict(int slot_index, stream_slot& slot);

// Substreams whose output under -s begins with their first byte: LPCM, whose every
// packet begins with whole sample frames, audio 16 to 31 and the ids of no known kind.
bool starts_at_once(int slot_index);

}  // namespace psinspect

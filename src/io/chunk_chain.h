// The per-stream queues of memory chunks: appending copies of payload bytes,
// taking written or dropped bytes off the front, releasing emptied chunks.
#pragma once

#include <cstdint>

#include "common/run_state.h"

namespace psinspect {

// The bytes a chunk takes in a run with output_count outputs: CHUNK_DATA_SIZE, or
// less (whole pages) when that many partly filled chunks would exceed STAGING_LIMIT.
int chunk_fill_for(int output_count);

// Queues a copy of length bytes in the slot of stream_id; ignored when the slot is
// not in use or length is 0 or less. Ends the run when no chunk can be allocated.
void append_to_slot(int stream_id, const std::uint8_t* bytes, int length);

// Takes count bytes (written or dropped; at most what is queued) off the front of
// the slot's queue, releasing each chunk once its last byte is gone.
void consume_queued(stream_slot& slot, std::int64_t count);

// Frees everything still queued for the slot and takes it out of the totals.
void discard_queue(stream_slot& slot);

}  // namespace psinspect

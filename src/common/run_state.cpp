/*
 * Holds the state shared by the whole run and puts it back to program start. Chunks, queued or
 * kept for reuse, are unmapped before the structures pointing to them are overwritten, or their
 * mappings would be lost.
 */
#include "common/run_state.h"

#include <sys/mman.h>

#include <cstdlib>

#include "common/listing.h"

namespace psinspect {

run_settings settings;
run_progress progress;
input_position position;
output_state outputs;
description_state described;
run_stats stats;

void free_chunk(buffer_chunk* chunk) { munmap(chunk, chunk->block_size); }

void reset_run() {
    for (stream_slot& slot : outputs.slot_table) {
        for (buffer_chunk* chunk = slot.first_chunk; chunk != nullptr;) {
            // The link lies inside the mapping about to be released, so it is read first.
            buffer_chunk* next = chunk->next;
            free_chunk(chunk);
            chunk = next;
        }
    }
    for (buffer_chunk* chunk = outputs.free_chunks; chunk != nullptr;) {
        buffer_chunk* next = chunk->next;
        free_chunk(chunk);
        chunk = next;
    }
    settings = run_settings{};
    progress = run_progress{};
    position = input_position{};
    outputs = output_state{};
    FD_ZERO(&outputs.read_set);
    FD_ZERO(&outputs.write_set);
    described = description_state{};
    stats = run_stats{};
    reset_listing();
}

}  // namespace psinspect

#include "io/chunk_chain.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/message.h"
#include "common/run_end.h"

namespace psinspect {

namespace {

// Released chunks are kept (FREE_CHUNK_LIMIT of them) for the next allocations: a
// queue written as fast as it fills releases and takes a chunk every chunk_fill bytes,
// and a block of this size is a mapping of its own, which the kernel would otherwise
// make, fault in and zero afresh each time.
buffer_chunk* allocate_chunk() {
    buffer_chunk* chunk = outputs.free_chunks;
    if (chunk != nullptr) {
        outputs.free_chunks = chunk->next;
        --outputs.free_count;
    } else {
        const auto size = static_cast<std::size_t>(outputs.chunk_fill) + PAGE_SIZE;
        void* const block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            report("Cannot allocate memory for queued output\n");
            end_run(1);
        }
        chunk = new (block) buffer_chunk{static_cast<std::uint8_t*>(block) + PAGE_SIZE, 0, 0, nullptr, size};
    }
    chunk->read_pos = 0;
    chunk->write_pos = 0;
    chunk->next = nullptr;
    return chunk;
}

// The first chunk is gone: its successor (if any) becomes the first, and last_link
// follows when it designated the released chunk's own next field.
void release_first_chunk(stream_slot& slot) {
    buffer_chunk* chunk = slot.first_chunk;
    slot.first_chunk = chunk->next;
    if (slot.last_link == &chunk->next) {
        slot.last_link = &slot.first_chunk;
    }
    if (outputs.free_count < FREE_CHUNK_LIMIT) {
        chunk->next = outputs.free_chunks;
        outputs.free_chunks = chunk;
        ++outputs.free_count;
    } else {
        free_chunk(chunk);
    }
}

}  // namespace

int chunk_fill_for(int output_count) {
    const int share = output_count > 0 ? STAGING_LIMIT / output_count : CHUNK_DATA_SIZE;
    const int pages = share / PAGE_SIZE;
    return pages < 1 ? PAGE_SIZE : share >= CHUNK_DATA_SIZE ? CHUNK_DATA_SIZE : pages * PAGE_SIZE;
}

void append_to_slot(int stream_id, const std::uint8_t* bytes, int length) {
    stream_slot& slot = slot_of(stream_id);
    if (slot.fd == FD_UNUSED) {
        return;
    }
    const int fill = outputs.chunk_fill;
    while (length > 0) {
        if (*slot.last_link == nullptr) {
            *slot.last_link = allocate_chunk();
        }
        buffer_chunk* chunk = *slot.last_link;
        if (chunk->write_pos == fill) {
            // A chunk filled exactly stays the newest until more bytes come.
            slot.last_link = &chunk->next;
            continue;
        }
        const int room = fill - chunk->write_pos;
        const int n = room < length ? room : length;
        std::memcpy(chunk->data + chunk->write_pos, bytes, static_cast<std::size_t>(n));
        chunk->write_pos += n;
        slot.buffered += n;
        outputs.buffered_total += n;
        bytes += n;
        length -= n;
    }
}

void consume_queued(stream_slot& slot, std::int64_t count) {
    slot.buffered -= count;
    outputs.buffered_total -= count;
    while (count > 0) {
        buffer_chunk* chunk = slot.first_chunk;
        const int left = chunk->write_pos - chunk->read_pos;
        const int n = count < left ? static_cast<int>(count) : left;
        chunk->read_pos += n;
        count -= n;
        if (chunk->read_pos == chunk->write_pos) {
            release_first_chunk(slot);
        }
    }
}

void discard_queue(stream_slot& slot) {
    while (slot.first_chunk != nullptr) {
        release_first_chunk(slot);
    }
    outputs.buffered_total -= slot.buffered;
    slot.buffered = 0;
}

}  // namespace psinspect

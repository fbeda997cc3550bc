#include "run/input_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/run_state.h"
#include "output/pump.h"
#include "run/run_end.h"

namespace psinspect {

namespace {

std::uint8_t input_buffer[INPUT_BUFFER_SIZE];
int buffer_pos = 0;  // next byte to hand out
int buffer_end = 0;  // end of the bytes read

// buffered_total right after the last pump call: what was queued since then is the
// difference, as only the pump takes bytes off the queues.
std::int64_t total_at_last_pump = 0;

void pump_until_ready(int wait_for_input) {
    while (pump_outputs(wait_for_input) == 0) {
    }
    total_at_last_pump = buffered_total;
}

// One read of descriptor 0 into the free end of the buffer.
void fill_buffer() {
    ssize_t got = 0;
    do {
        got = read(0, input_buffer + buffer_end, sizeof input_buffer - static_cast<std::size_t>(buffer_end));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        fatal_read_error();
    }
    buffer_end += static_cast<int>(got);
}

// Makes count bytes available at buffer_pos. The pump runs before every read of
// descriptor 0 (until that descriptor is readable), and otherwise once a chunk's
// worth of output has been queued since it last ran, so that outputs keep flowing
// and input is held back while every output is full.
void make_available(int count) {
    if (buffer_end - buffer_pos >= count) {
        if (buffered_total - total_at_last_pump >= CHUNK_DATA_SIZE) {
            pump_until_ready(PUMP_INPUT_BUFFERED);
        }
        return;
    }
    const int kept = buffer_end - buffer_pos;
    std::memmove(input_buffer, input_buffer + buffer_pos, static_cast<std::size_t>(kept));
    buffer_pos = 0;
    buffer_end = kept;
    while (buffer_end < count) {
        pump_until_ready(PUMP_WAIT_INPUT);
        fill_buffer();
    }
}

}  // namespace

int read_exact(std::uint8_t* destination, int count) {
    make_available(count);
    std::memcpy(destination, input_buffer + buffer_pos, static_cast<std::size_t>(count));
    buffer_pos += count;
    input_offset += static_cast<std::uint32_t>(count);
    return count;
}

piece_span read_pieces(int remaining) {
    const int first_piece = remaining < PACKET_WINDOW_SIZE ? remaining : PACKET_WINDOW_SIZE;
    make_available(first_piece);
    const int held = buffer_end - buffer_pos;
    const int count = held >= remaining ? remaining : held - held % PACKET_WINDOW_SIZE;
    const piece_span span{input_buffer + buffer_pos, count};
    buffer_pos += count;
    input_offset += static_cast<std::uint32_t>(count);
    return span;
}

int read_byte(std::uint8_t* destination) {
    if (buffer_pos == buffer_end) {
        buffer_pos = 0;
        buffer_end = 0;
        fill_buffer();
    }
    *destination = input_buffer[buffer_pos++];
    input_offset += 1;
    return 1;
}

void fatal_read_error() {
    std::fputs("Could not read\n", stderr);
    input_done = 1;
    while (buffered_total != 0) {
        pump_outputs(PUMP_WRITE_ONLY);
    }
    end_run(1);
}

void reset_input_reader() {
    buffer_pos = 0;
    buffer_end = 0;
    total_at_last_pump = 0;
}

}  // namespace psinspect

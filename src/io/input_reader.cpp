#include "io/input_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/run_end.h"
#include "common/run_state.h"
#include "io/pump.h"

namespace psinspect {

namespace {

// The bytes themselves are not run state: only the positions in position say which
// of them are defined.
std::uint8_t input_buffer[INPUT_BUFFER_SIZE];

input_end_hook end_hook = nullptr;

// What was queued since the last pump call is the growth of buffered_total, as only
// the pump takes bytes off the queues.
void pump_until_ready(pump_mode mode) {
    while (!pump_outputs(mode)) {
    }
    position.total_at_last_pump = outputs.buffered_total;
}

// The next input operand takes descriptor 0; false when none is left.
bool take_following_input() {
    if (position.following_taken == position.following_count) {
        return false;
    }
    const int fd = position.following_inputs[static_cast<std::size_t>(position.following_taken++)];
    if (dup2(fd, STDIN_FILENO) < 0) {
        return false;
    }
    close(fd);
    return true;
}

void end_reading(int error) {
    position.input_ended = true;
    position.read_error = error;
}

// Sleeps until descriptor 0 is readable. Standard input may come non-blocking from
// the caller; its flags belong to the caller's file description and stay as they are.
void wait_for_input() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, -1) < 0) {
        if (errno != EINTR) {
            end_reading(errno);
            return;
        }
    }
}

// One read of descriptor 0 into the free end of the buffer. A non-blocking input
// that has nothing yet (EAGAIN) is waited for: by the pump's select, while the
// outputs go on draining, when the caller pumps (`pumping`, and outputs in use),
// else here. False when it is left to the caller's pump, or when the input has
// ended (input_ended, with read_error, in position).
bool fill_buffer(bool pumping) {
    // stdio writes the listing whenever its buffer fills, and a failed write shows
    // only in the stream's error flag: looked at once per block of input, it ends
    // the run soon rather than after the whole input.
    if (std::ferror(stdout) != 0 && !flush_standard_output()) {
        end_run(1);
    }
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, input_buffer + position.buffer_end,
                                 sizeof input_buffer - static_cast<std::size_t>(position.buffer_end));
        if (got > 0) {
            position.buffer_end += static_cast<int>(got);
            return true;
        }
        if (got == 0) {
            // Several input operands are one stream: the next goes on where this one ends.
            if (take_following_input()) {
                continue;
            }
            end_reading(0);
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (pumping && outputs.active_count != 0) {
                return false;
            }
            wait_for_input();
            if (position.input_ended) {
                return false;
            }
        } else if (errno != EINTR) {
            end_reading(errno);
            return false;
        }
    }
}

// Makes count bytes available at buffer_pos. The pump runs before every read of
// descriptor 0 (until that descriptor is readable), and otherwise once a chunk's
// worth of output has been queued since it last ran, so that outputs keep flowing
// and input is held back while every output is full. False when the input ends
// first.
bool make_available(int count) {
    if (position.buffer_end - position.buffer_pos >= count) {
        if (outputs.buffered_total - position.total_at_last_pump >= CHUNK_DATA_SIZE) {
            pump_until_ready(pump_mode::input_buffered);
        }
        return true;
    }
    const int kept = position.buffer_end - position.buffer_pos;
    std::memmove(input_buffer, input_buffer + position.buffer_pos, static_cast<std::size_t>(kept));
    position.buffer_pos = 0;
    position.buffer_end = kept;
    while (position.buffer_end < count) {
        pump_until_ready(pump_mode::wait_input);
        fill_buffer(true);
        if (position.input_ended) {
            return false;
        }
    }
    return true;
}

}  // namespace

void read_exact(std::uint8_t* destination, int count) {
    if (!make_available(count)) {
        end_of_input(position.read_error);
    }
    std::memcpy(destination, input_buffer + position.buffer_pos, static_cast<std::size_t>(count));
    position.buffer_pos += count;
    position.input_offset += static_cast<std::uint32_t>(count);
}

body_span read_packet_body(int length) {
    make_available(length);
    const int held = position.buffer_end - position.buffer_pos;
    const int count = held < length ? held : length;
    const body_span span{input_buffer + position.buffer_pos, count};
    position.buffer_pos += count;
    position.input_offset += static_cast<std::uint32_t>(count);
    return span;
}

void read_byte(std::uint8_t* destination) {
    if (position.buffer_pos == position.buffer_end) {
        position.buffer_pos = 0;
        position.buffer_end = 0;
        fill_buffer(false);
        if (position.input_ended) {
            end_of_input(position.read_error);
        }
    }
    *destination = input_buffer[position.buffer_pos++];
    position.input_offset += 1;
}

void set_input_end_hook(input_end_hook hook) { end_hook = hook; }

void end_of_input(int error) {
    position.input_done = true;
    if (end_hook != nullptr) {
        end_hook(error);
    }
    // No run layer (a harness of the reader alone): only the drain.
    drain_outputs();
    end_run(error == 0 ? 0 : 1);
}

}  // namespace psinspect

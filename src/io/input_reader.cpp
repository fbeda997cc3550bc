#include "io/input_reader.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/run_end.h"
#include "common/run_state.h"
#include "io/pump.h"

namespace psinspect {

// The bytes themselves are not run state: only the positions in position say which
// of them are defined. Reads go to the page-aligned INPUT_KEEP_ROOM onwards.
alignas(PAGE_SIZE) std::uint8_t reader_internals::input_buffer[INPUT_BUFFER_SIZE];

namespace {

using reader_internals::input_buffer;
using reader_internals::refill;

input_end_hook end_hook = nullptr;

void pump_until_ready(pump_mode mode) {
    while (!pump_outputs(mode)) {
    }
}

void end_reading(int error) {
    position.input_ended = true;
    position.read_error = error;
}

// The next input operand takes descriptor 0; false when none is left (`error` 0), or
// when it cannot be made descriptor 0 (`error` its errno: a read error of that operand).
bool take_following_input(int& error) {
    error = 0;
    if (position.following_taken == position.following_count) {
        return false;
    }
    const int fd = position.following_inputs[static_cast<std::size_t>(position.following_taken++)];
    const bool taken = dup2(fd, STDIN_FILENO) >= 0;
    if (!taken) {
        error = errno;
    }
    close(fd);
    return taken;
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
    // The listing is written whenever its buffer fills, and a failed write is only
    // kept: looked at once per block of input, it ends the run soon rather than
    // after the whole input.
    if (standard_output_failed() && !flush_standard_output()) {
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
            int error = 0;
            if (take_following_input(error)) {
                continue;
            }
            end_reading(error);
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

}  // namespace

// Makes count bytes available at buffer_pos, keeping those from header_start on.
// When the buffer runs short, the kept bytes move to the room before the read area
// and the pump runs before every read of descriptor 0 (until that descriptor is
// readable, which a regular file always is): once per block of input, the outputs
// get what was queued from the last one, and input is held back while every output
// is full. False when the input ends first.
bool reader_internals::refill(int count) {
    if (position.input_ended) {
        return false;
    }
    const int kept = position.buffer_end - position.header_start;
    const int moved_to = INPUT_KEEP_ROOM - kept;
    std::memmove(input_buffer + moved_to, input_buffer + position.header_start, static_cast<std::size_t>(kept));
    position.buffer_pos = moved_to + (position.buffer_pos - position.header_start);
    position.header_start = moved_to;
    position.buffer_end = INPUT_KEEP_ROOM;
    const pump_mode mode = position.input_is_file ? pump_mode::input_buffered : pump_mode::wait_input;
    while (position.buffer_end - position.buffer_pos < count) {
        pump_until_ready(mode);
        fill_buffer(true);
        if (position.input_ended) {
            return false;
        }
    }
    return true;
}

void note_input_kind() {
    struct stat status {};
    position.input_is_file = fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode);
}

body_span read_packet_body(int length) {
    position.header_start = position.buffer_pos;
    if (position.buffer_end - position.buffer_pos < length) {
        refill(length);
    }
    const int held = position.buffer_end - position.buffer_pos;
    const int count = held < length ? held : length;
    const body_span span{input_buffer + position.buffer_pos, count};
    position.buffer_pos += count;
    position.input_offset += static_cast<std::uint32_t>(count);
    return span;
}

byte_view peek_input(int count) {
    if (position.buffer_end - position.buffer_pos < count) {
        refill(count);
    }
    const int held = position.buffer_end - position.buffer_pos;
    return byte_view{input_buffer + position.buffer_pos, held < count ? held : count};
}

byte_view unread_input() {
    return byte_view{input_buffer + position.buffer_pos, position.buffer_end - position.buffer_pos};
}

void read_byte(std::uint8_t* destination) {
    if (position.buffer_pos == position.buffer_end) {
        position.buffer_pos = INPUT_KEEP_ROOM;
        position.buffer_end = INPUT_KEEP_ROOM;
        position.header_start = INPUT_KEEP_ROOM;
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

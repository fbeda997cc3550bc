// The only access to standard input. Bytes are read in large blocks into a
// page-aligned input buffer of its own; read_start_code, read_header, read_pieces and
// read_byte hand them out (pointers into the buffer, no copies), keep input_offset,
// and let the output pump run (and hold input back) once per block. A short read or
// a read error anywhere ends the run through end_of_input; a non-blocking standard
// input is waited for.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "common/run_state.h"

namespace psinspect {

// The reader's own: its buffer, and what makes count bytes available at buffer_pos
// when it holds fewer. Only the handing-out below, kept inline as it runs for every
// header, touches them from outside the reader.
namespace reader_internals {
extern std::uint8_t input_buffer[INPUT_BUFFER_SIZE];
void refill(int count);

inline void take(int count) {
    if (position.buffer_end - position.buffer_pos < count) {
        refill(count);
    }
    position.buffer_pos += count;
    position.input_offset += static_cast<std::uint32_t>(count);
}
}  // namespace reader_internals

// Looks once at what descriptor 0 is, before the first read.
void note_input_kind();

// The next four bytes into window; never returns on a short read.
inline void read_start_code(std::array<std::uint8_t, 4>& window) {
    position.header_start = position.buffer_pos;
    reader_internals::take(START_CODE_SIZE);
    std::memcpy(window.data(), reader_internals::input_buffer + position.header_start, START_CODE_SIZE);
}

// Count more bytes of the header being read: a new header when first is 0, else the
// bytes after the first ones handed out since. The view covers the header from its
// first byte, first + count bytes, in the input buffer; it stays valid until the next
// header, piece or byte is read. Never returns on a short read.
inline byte_view read_header(int first, int count) {
    if (first == 0) {
        position.header_start = position.buffer_pos;
    }
    reader_internals::take(count);
    return byte_view{reader_internals::input_buffer + position.header_start, first + count};
}

// Reads one byte without pumping output first; never returns at the end of input.
void read_byte(std::uint8_t* destination);

// The next bytes of a packet body, straight from the input buffer: as many whole
// pieces of PACKET_WINDOW_SIZE bytes as the buffer holds (the last piece of the body
// may be shorter), at least one. The bytes stay valid until the next read.
struct piece_span {
    const std::uint8_t* bytes;
    int count;
};
piece_span read_pieces(int remaining);

// The end of the input, the normal end of every run that gets past the command
// line: make the reports of the end, say how the input ended, drain every queue the
// outputs can take, exit. A read error (error, an errno value) ends the input the
// same way, with its reason. The description lines end with "Could not read" and
// status 1; the summary and JSON say nothing at the end of the input and end with
// status 0, or with status 1 after a read error.
[[noreturn]] void end_of_input(int error = 0);

// What end_of_input calls first (the warnings and reports made at the end of the
// input), set by the run setup; none at program start.
using input_end_hook = void (*)();
void set_input_end_hook(input_end_hook hook);

}  // namespace psinspect

// The only access to standard input. Bytes are read in large blocks into a
// page-aligned input buffer of its own; read_start_code, read_header,
// read_packet_body and read_byte hand them out (pointers into the buffer, no
// copies), keep input_offset, and let the output pump run (and hold input back)
// once per block. A short read or a read error anywhere ends the input through
// end_of_input, which hands the run to the run layer; a non-blocking standard input
// is waited for.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "common/run_state.h"

namespace psinspect {

// The end of the input, the normal end of every run that gets past the command
// line, or a read error (error, an errno value): marks the input done and hands the
// run to the end-of-input hook, which never returns.
[[noreturn]] void end_of_input(int error = 0);

// The reader's own: its buffer, and what makes count bytes available at buffer_pos
// when it holds fewer (false when the input ends first). Only the handing-out below,
// kept inline as it runs for every header, touches them from outside the reader.
namespace reader_internals {
extern std::uint8_t input_buffer[INPUT_BUFFER_SIZE];
bool refill(int count);

inline void take(int count) {
    if (position.buffer_end - position.buffer_pos < count && !refill(count)) {
        position.header_cut = true;
        end_of_input(position.read_error);
    }
    position.buffer_pos += count;
    position.input_offset += static_cast<std::uint32_t>(count);
}
}  // namespace reader_internals

// Looks once at what descriptor 0 is, before the first read.
void note_input_kind();

// The next four bytes into window, the start of a header at header_offset; never
// returns on a short read.
inline void read_start_code(std::array<std::uint8_t, 4>& window) {
    position.header_offset = position.input_offset;
    position.header_start = position.buffer_pos;
    reader_internals::take(START_CODE_SIZE);
    std::memcpy(window.data(), reader_internals::input_buffer + position.header_start, START_CODE_SIZE);
}

// Count more bytes of the header being read: a new header when first is 0, else the
// bytes after the first ones handed out since. The view covers the header from its
// first byte, first + count bytes, in the input buffer; it stays valid until the next
// header, body or byte is read. Never returns on a short read.
inline byte_view read_header(int first, int count) {
    if (first == 0) {
        position.header_start = position.buffer_pos;
    }
    reader_internals::take(count);
    return byte_view{reader_internals::input_buffer + position.header_start, first + count};
}

// Up to count bytes (at most INPUT_KEEP_ROOM) that follow what has been handed out,
// without handing them out: a look ahead, as at a navigation pack, whose DSI decides
// what becomes of the pack's first bytes. Fewer when the input ends first; the view
// stays valid until the next header, body or byte is read.
byte_view peek_input(int count);

// The bytes read that were not handed out: at the end of the input, those of a
// header or start code that it cut short.
byte_view unread_input();

// Reads one byte without pumping output first; never returns at the end of input.
void read_byte(std::uint8_t* destination);

// The body of a packet of `length` bytes (65535 at most), straight from the input
// buffer, which holds it whole: all of it, or when the input ends inside it, the
// bytes that were there (count below length; the caller takes care of them, then
// ends the input with end_of_input(position.read_error)). The bytes stay valid
// until the next read.
struct body_span {
    const std::uint8_t* bytes;
    int count;
};
body_span read_packet_body(int length);

// What the end of the input does: the reports, the drain and the exit status, all
// of them decided by the run layer, which sets it up; it must not return. error is
// 0 at the end of the input, else the errno value of the read that failed.
using input_end_hook = void (*)(int error);
void set_input_end_hook(input_end_hook hook);

}  // namespace psinspect

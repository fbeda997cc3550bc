// The only access to standard input. Bytes are read in large blocks into an input
// buffer of its own; read_exact, read_pieces and read_byte hand them out, keep
// input_offset, and let the output pump run (and hold input back) as they must.
// A short read or a read error anywhere ends the input through end_of_input, which
// hands the run to the run layer; a non-blocking standard input is waited for.
#pragma once

#include <cstdint>

namespace psinspect {

// Reads exactly count bytes into destination; never returns on a short read.
void read_exact(std::uint8_t* destination, int count);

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

// The end of the input, the normal end of every run that gets past the command
// line, or a read error (error, an errno value): marks the input done and hands the
// run to the end-of-input hook, which never returns.
[[noreturn]] void end_of_input(int error = 0);

// What the end of the input does: the reports, the drain and the exit status, all
// of them decided by the run layer, which sets it up; it must not return. error is
// 0 at the end of the input, else the errno value of the read that failed.
using input_end_hook = void (*)(int error);
void set_input_end_hook(input_end_hook hook);

}  // namespace psinspect

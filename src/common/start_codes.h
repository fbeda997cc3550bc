// Finding start code prefixes (00 00 01) in elementary stream bytes, 32 bytes at a
// time: video payload holds long runs of zero stuffing and many 01 bytes, so a search
// for the 01 byte alone stops far more often than a prefix is there. And the start
// codes of a stream's payloads one after the other, a start code split between two
// of them included: found once a payload, for every reader of its headers.
#pragma once

#include <array>
#include <cstdint>

namespace psinspect {

// The first p in [from, end) with p[-2] == 0, p[-1] == 0 and p[0] == 1, or nullptr.
// The two bytes before `from` must be readable.
const std::uint8_t* find_start_code_prefix(const std::uint8_t* from, const std::uint8_t* end);

// What the end of one payload leaves of a start code for the next payload of its
// stream: the zero bytes that may begin a prefix, or a whole prefix whose code byte
// comes next.
struct start_code_carry {
    int zeros = 0;  // up to 2
    bool code_byte_next = false;
};

// The most bytes of one payload: a PES packet's.
constexpr int LARGEST_PAYLOAD = 65535;

// The start codes of one payload, in order, by the index of each one's code byte (the
// byte after 00 00 01). Its prefix begins 3 bytes before the code byte in the stream:
// for a code byte at index 0, 1 or 2, in the payloads before.
struct payload_start_codes {
    int count = 0;
    // The payload ends with the zeros that may begin a prefix or with a prefix whose
    // code byte is still to come.
    bool ends_in_start_code = false;
    // Code bytes lie at least 3 bytes apart (the code byte 00 may begin the next prefix).
    std::array<std::uint16_t, LARGEST_PAYLOAD / 3 + 2> code_at{};
};

// The start codes of a stream's next payload of `count` bytes (at most LARGEST_PAYLOAD),
// with what the payloads before left in `carry`, which then holds what this one leaves.
void find_start_codes(start_code_carry& carry, const std::uint8_t* bytes, int count, payload_start_codes& found);

}  // namespace psinspect

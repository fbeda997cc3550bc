// Pieces of the description lines printed for every pack header and packet, put
// straight into standard output's buffer. A program stream has about a thousand of
// these lines per megabyte; printf's general formatting, and the locking of each
// stdio call, would cost more than everything else the program does with the bytes.
// One thread writes standard output, so the unlocked character output is enough.
#pragma once

#include <cstdint>
#include <cstdio>

namespace psinspect {

inline void put_char(char c) { putc_unlocked(c, stdout); }

inline void put_text(const char* text) {
    for (; *text != '\0'; ++text) {
        put_char(*text);
    }
}

// As "%08x".
inline void put_hex8(std::uint32_t value) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) {
        put_char(HEX_DIGITS[(value >> shift) & 0xF]);
    }
}

// As "%0*llu" with min_digits as the width (1 gives plain "%llu").
inline void put_decimal(unsigned long long value, int min_digits = 1) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; count < min_digits; --min_digits) {
        put_char('0');
    }
    while (count > 0) {
        put_char(digits[--count]);
    }
}

// The offset that begins a line, as "%08x: ".
inline void put_line_offset(std::uint32_t offset) {
    put_hex8(offset);
    put_text(": ");
}

}  // namespace psinspect

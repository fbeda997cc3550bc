// The pieces every description line is made of (pack, packet and video header
// lines, and the scanner's unknown hdr lines), put straight into a stream's buffer.
// A program stream has about a thousand lines per megabyte; printf's general
// formatting, and the locking of each stdio call, would cost more than everything
// else the program does with the bytes. One thread writes each stream, so the
// unlocked calls suffice. (The mplex offset, a single line, is printed by printf.)
#pragma once

#include <cstdint>
#include <cstdio>

namespace psinspect {

inline void put_char(std::FILE* out, char c) { putc_unlocked(c, out); }

inline void put_text(std::FILE* out, const char* text) {
    for (; *text != '\0'; ++text) {
        put_char(out, *text);
    }
}

// As "%0*x", with digits as the width (the low 4 x digits bits of value).
inline void put_hex(std::FILE* out, std::uint32_t value, int digits) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        put_char(out, HEX_DIGITS[(value >> shift) & 0xF]);
    }
}

// As "%08x", and as "%02x" for a byte.
inline void put_hex8(std::FILE* out, std::uint32_t value) { put_hex(out, value, 8); }
inline void put_hex2(std::FILE* out, std::uint32_t value) { put_hex(out, value, 2); }

// As "%0*llu" with min_digits as the width (1 gives plain "%llu").
inline void put_decimal(std::FILE* out, unsigned long long value, int min_digits = 1) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; count < min_digits; --min_digits) {
        put_char(out, '0');
    }
    while (count > 0) {
        put_char(out, digits[--count]);
    }
}

// As "%d".
inline void put_signed(std::FILE* out, long long value) {
    if (value < 0) {
        put_char(out, '-');
        put_decimal(out, 0ULL - static_cast<unsigned long long>(value));
    } else {
        put_decimal(out, static_cast<unsigned long long>(value));
    }
}

// The offset that begins a line, as "%08x: ".
inline void put_line_offset(std::FILE* out, std::uint32_t offset) {
    put_hex8(out, offset);
    put_text(out, ": ");
}

// A time as "%lld.%03lld sec": whole seconds and truncated milliseconds of `ticks`
// counted at `hz`.
inline void put_seconds(std::FILE* out, std::uint64_t ticks, std::uint64_t hz) {
    put_decimal(out, ticks / hz);
    put_char(out, '.');
    put_decimal(out, (ticks % hz) / (hz / 1000), 3);
    put_text(out, " sec");
}

}  // namespace psinspect

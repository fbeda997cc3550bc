// The pieces every description line is made of (pack, packet and video header
// lines, JSON Lines objects and the scanner's unknown hdr lines), written straight
// into the listing's buffer at a cursor: a printer takes line_room(), writes its line
// with these, and hands the end to line_done(). A program stream has about a thousand
// lines per megabyte, so each piece is a plain store: literals by a copy of fixed
// size, decimals two digits at a time from a table. No piece checks for room: a line
// never exceeds LINE_ROOM.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/listing.h"

namespace psinspect {

inline char* put_char(char* p, char c) {
    *p = c;
    return p + 1;
}

// A string literal, its length known when compiled.
template <std::size_t N>
inline char* put_literal(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + (N - 1);
}

// A string chosen at run time (a fixed name of this program).
inline char* put_text(char* p, const char* text) {
    const std::size_t length = std::strlen(text);
    return std::copy_n(text, length, p);
}

inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// "00" to "ff", two characters for each byte value.
inline constexpr std::array<char, 512> HEX_PAIRS = [] {
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = HEX_DIGITS[i >> 4];
        pairs[2 * i + 1] = HEX_DIGITS[i & 0xF];
    }
    return pairs;
}();

// As "%02x".
inline char* put_hex2(char* p, unsigned value) {
    std::memcpy(p, HEX_PAIRS.data() + std::size_t{2} * (value & 0xFF), 2);
    return p + 2;
}

// As "%08x".
inline char* put_hex8(char* p, std::uint32_t value) {
    put_hex2(p, value >> 24);
    put_hex2(p + 2, (value >> 16) & 0xFF);
    put_hex2(p + 4, (value >> 8) & 0xFF);
    return put_hex2(p + 6, value & 0xFF);
}

// "00" to "99", two characters each.
inline constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The number of decimal digits of value.
inline int decimal_digits(unsigned long long value) {
    // Most numbers of a line are short: sizes, stream numbers, seconds.
    if (value < 10) {
        return 1;
    }
    if (value < 100) {
        return 2;
    }
    if (value < 1000) {
        return 3;
    }
    int count = 4;
    for (unsigned long long bound = 10000; value >= bound && count < 20; bound *= 10) {
        ++count;
    }
    return count;
}

// As "%0*llu" with min_digits as the width (1 gives plain "%llu"): the digits are
// written from the last one back, two at a time.
inline char* put_decimal(char* p, unsigned long long value, int min_digits = 1) {
    const int count = decimal_digits(value);
    for (int i = count; i < min_digits; ++i) {
        *p++ = '0';
    }
    char* const end = p + count;
    char* last = end;
    while (value >= 100) {
        const auto pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        last -= 2;
        last[0] = DIGIT_PAIRS[pair];
        last[1] = DIGIT_PAIRS[pair + 1];
    }
    if (value >= 10) {
        last[-2] = DIGIT_PAIRS[static_cast<std::size_t>(value) * 2];
        last[-1] = DIGIT_PAIRS[static_cast<std::size_t>(value) * 2 + 1];
    } else {
        last[-1] = static_cast<char>('0' + value);
    }
    return end;
}

// The offset that begins a line, as "%08x: ".
inline char* put_line_offset(char* p, std::uint32_t offset) {
    p = put_hex8(p, offset);
    return put_literal(p, ": ");
}

// A time as "%lld.%03lld sec": whole seconds and truncated milliseconds of `ticks`
// counted at `hz`.
inline char* put_seconds(char* p, std::uint64_t ticks, std::uint64_t hz) {
    p = put_decimal(p, ticks / hz);
    p = put_char(p, '.');
    p = put_decimal(p, (ticks % hz) / (hz / 1000), 3);
    return put_literal(p, " sec");
}

}  // namespace psinspect

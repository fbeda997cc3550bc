// Byte helpers for reading header fields: big-endian values, a bounded view over the
// bytes that were actually read (so that no field is taken from beyond them), and a
// bit reader for headers that pack their fields into bits.
#pragma once

#include <cstdint>

namespace psinspect {

inline std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | std::uint32_t{p[1]}; }

inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// The first `size` bytes of a buffer: the only bytes of a packet or header that
// are defined input. Ask has() before at().
struct byte_view {
    const std::uint8_t* data;
    int size;

    bool has(int pos, int len) const { return pos >= 0 && len >= 0 && pos <= size && len <= size - pos; }
    std::uint32_t at(int pos) const { return data[pos]; }
};

// Reads fields of up to 32 bits, most significant bit first, from the bytes of a
// view. Bits past the end of the view read as 0 and set `overrun`, so a decoder
// given too few bytes gives a defined result and can tell that it was too short.
struct bit_reader {
    byte_view bytes{nullptr, 0};
    int bit_pos = 0;
    bool overrun = false;

    std::uint32_t read(int bits) {
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i) {
            const int byte_pos = bit_pos >> 3;
            std::uint32_t bit = 0;
            if (bytes.has(byte_pos, 1)) {
                bit = (bytes.at(byte_pos) >> (7 - (bit_pos & 7))) & 1U;
            } else {
                overrun = true;
            }
            value = (value << 1) | bit;
            ++bit_pos;
        }
        return value;
    }
    bool read_flag() { return read(1) != 0; }
    void skip(int bits) { bit_pos += bits; }
};

}  // namespace psinspect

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
        if (bits <= 0) {
            return 0;
        }
        // The bytes that hold the field, at most five for 32 bits at any bit position.
        const int first = bit_pos >> 3;
        const int last = (bit_pos + bits - 1) >> 3;
        std::uint64_t held = 0;
        if (bytes.has(first, 5)) {
            // The usual case, with no byte missing: one load of five bytes.
            held = (std::uint64_t{be32(bytes.data + first)} << 8) | bytes.at(first + 4);
            const int unused_low = 40 - (bit_pos & 7) - bits;
            bit_pos += bits;
            return static_cast<std::uint32_t>((held >> unused_low) & ((std::uint64_t{1} << bits) - 1));
        }
        for (int pos = first; pos <= last; ++pos) {
            std::uint32_t byte = 0;
            if (bytes.has(pos, 1)) {
                byte = bytes.at(pos);
            } else {
                overrun = true;
            }
            held = (held << 8) | byte;
        }
        const int unused_low = (last - first + 1) * 8 - (bit_pos & 7) - bits;
        bit_pos += bits;
        return static_cast<std::uint32_t>((held >> unused_low) & ((std::uint64_t{1} << bits) - 1));
    }
    bool read_flag() { return read(1) != 0; }
    void skip(int bits) { bit_pos += bits; }
};

}  // namespace psinspect

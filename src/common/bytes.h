// Small helpers for reading header fields: big-endian values and a bounded view
// over the bytes that were actually read, so that no field is taken from beyond them.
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

}  // namespace psinspect

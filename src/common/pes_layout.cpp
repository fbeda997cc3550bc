/*
 * Reads an MPEG-1 packet header in one forward pass and decodes 33-bit time stamps. Stuffing, the
 * optional STD field and the time stamp byte are taken in turn, each step starting where the one
 * before left pos.
 */
#include "common/pes_layout.h"

namespace psinspect {

namespace {
constexpr std::uint32_t STUFFING_BYTE = 0xFF;
constexpr int STD_FIELD_SIZE = 2;
constexpr int TIMESTAMP_SIZE = 5;
}  // namespace

std::uint64_t read_timestamp(const std::uint8_t* field) {
    // The mask removes the prefix bits and the shift the marker, leaving ts[32..30].
    const std::uint64_t high = (std::uint64_t{field[0]} & 0x0F) >> 1;
    const std::uint64_t middle = ((std::uint64_t{field[1]} << 8) | field[2]) >> 1;
    const std::uint64_t low = ((std::uint64_t{field[3]} << 8) | field[4]) >> 1;
    return (high << 30) | (middle << 15) | low;
}

mpeg1_header_layout read_mpeg1_header(const byte_view& window) {
    mpeg1_header_layout layout{0, false, 0, 0, false, false, 0};
    int pos = 0;
    while (window.has(pos, 1) && window.at(pos) == STUFFING_BYTE) {
        ++pos;
    }
    if (window.has(pos, 1) && (window.at(pos) & 0xC0) == 0x40) {
        if (window.has(pos, STD_FIELD_SIZE)) {
            const std::uint32_t c = window.at(pos);
            layout.std_present = true;
            layout.std_scale = (c & 0x20) != 0 ? 1024 : 128;
            layout.std_size = static_cast<int>((c & 0x1F) * 256 + window.at(pos + 1)) * layout.std_scale;
        }
        // Skipped even when cut short, so that its first byte is not taken for the time stamp
        // byte.
        pos += STD_FIELD_SIZE;
    }
    layout.timestamp_pos = pos;
    layout.payload_pos = pos;
    if (window.has(pos, 1)) {
        const std::uint32_t c = window.at(pos);
        layout.pts_flag = (c & 0xE0) == 0x20;
        layout.dts_flag = (c & 0xF0) == 0x30;
        // The DTS flag is tested first because 0x3x sets both flags.
        layout.payload_pos = pos + (layout.dts_flag ? 2 * TIMESTAMP_SIZE : layout.pts_flag ? TIMESTAMP_SIZE : 1);
    }
    return layout;
}

}  // namespace psinspect

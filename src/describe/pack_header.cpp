#include "describe/pack_header.h"

#include <cstdio>

#include "common/pes_layout.h"
#include "common/run_state.h"
#include "describe/line_text.h"
#include "run/input_reader.h"

namespace psinspect {

namespace {

constexpr int MPEG1_PACK_SIZE = 8;
constexpr int MPEG2_PACK_SIZE = 10;
constexpr std::uint64_t SYSTEM_CLOCK_HZ = 27000000;
constexpr std::uint64_t TICKS_PER_MILLISECOND = 27000;
constexpr unsigned SCR_EXTENSION_LIMIT = 299;

std::uint32_t byte_at(int pos) { return header_buffer[static_cast<std::size_t>(pos)]; }

// MPEG-2 pack header, after the start code:
//   '01' SCR_base[32..30] (3) marker SCR_base[29..15] (15) marker
//   SCR_base[14..0] (15) marker SCR_extension (9) marker
//   program_mux_rate (22) markers (2) reserved (5) pack_stuffing_length (3)
std::uint64_t mpeg2_scr_base() {
    const std::uint32_t b0 = byte_at(0);
    const std::uint32_t low = ((b0 & 0x18) << 27) | ((b0 & 0x03) << 28) | (byte_at(1) << 20) |
                              ((byte_at(2) & 0xF8) << 12) | ((byte_at(2) & 0x03) << 13) | (byte_at(3) << 5) |
                              (byte_at(4) >> 3);
    return (std::uint64_t{(b0 >> 5) & 0x01} << 32) | low;
}

unsigned mpeg2_scr_extension() { return ((byte_at(4) & 0x03) << 7) | (byte_at(5) >> 1); }

}  // namespace

void describe_pack_header() {
    read_exact(header_buffer.data(), MPEG1_PACK_SIZE);
    std::uint64_t scr_ticks = 0;  // 27 MHz ticks
    if ((byte_at(0) & 0xC0) == 0x40) {
        read_exact(header_buffer.data() + MPEG1_PACK_SIZE, MPEG2_PACK_SIZE - MPEG1_PACK_SIZE);
        const unsigned extension = mpeg2_scr_extension();
        if (extension > SCR_EXTENSION_LIMIT && describing != 0) {
            std::printf("WARN: scrext in pack hdr > 300: %u\n", extension);
        }
        scr_ticks = mpeg2_scr_base() * 300 + extension;
        mpeg2_syntax = 1;
    } else if ((byte_at(0) & 0xF0) == 0x20) {
        // MPEG-1 pack header: '0010' SCR (33 bits, laid out as a PTS), mux_rate (3 bytes).
        scr_ticks = read_timestamp(header_buffer.data()) * 300;
        mpeg2_syntax = 0;
    } else if (describing != 0) {
        std::puts("WARN: unknown pack header version");
    }
    if (describing != 0) {
        // As "%08x: mpeg%c pack hdr, %lld.%03lld sec\n".
        put_line_offset(header_offset);
        put_text(mpeg2_syntax != 0 ? "mpeg2 pack hdr, " : "mpeg1 pack hdr, ");
        put_decimal(scr_ticks / SYSTEM_CLOCK_HZ);
        put_char('.');
        put_decimal((scr_ticks % SYSTEM_CLOCK_HZ) / TICKS_PER_MILLISECOND, 3);
        put_text(" sec\n");
    }
    read_exact(start_code_window.data(), 4);
}

}  // namespace psinspect

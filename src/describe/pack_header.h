// The pack layer: the pack header (0x000001BA), MPEG-1 or MPEG-2 by its first byte,
// with its system clock reference in 27 MHz ticks, and the program end code
// (0x000001B9). Decoders over the header's bytes, and the lines they print.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/listing.h"
#include "common/syntax.h"

namespace psinspect {

enum class pack_version : std::uint8_t { unknown, mpeg1, mpeg2 };

// Tells the version from the first byte after the start code; MPEG-2 is tried first.
pack_version read_pack_version(std::uint32_t first_byte);

// The bytes of a pack header after the start code: MPEG1_PACK_SIZE or, for MPEG-2,
// MPEG2_PACK_SIZE of them.
int pack_header_size(pack_version version);

struct pack_header_fields {
    pack_version version = pack_version::unknown;
    std::uint64_t scr_ticks = 0;         // 27 MHz: base x 300 + extension; 0 when unknown
    unsigned scr_extension = 0;          // MPEG-2 only, 0 to 511
    std::uint32_t program_mux_rate = 0;  // units of 50 bytes/s
};

pack_header_fields decode_pack_header(const byte_view& bytes);

// An MPEG-2 SCR extension of 300 or more is out of range (it counts the 27 MHz ticks
// within one 90 kHz tick); it gets a warning but is added as it is.
inline bool scr_extension_out_of_range(const pack_header_fields& pack) {
    return pack.version == pack_version::mpeg2 && pack.scr_extension >= SCR_TICKS_PER_PTS_TICK;
}

// The warnings and the line of a pack, "%08x: mpeg%c pack hdr, %lld.%03lld sec\n";
// the letter is that of the syntax last seen (mpeg2_letter).
void print_pack_header(listing_buffer& out, std::uint32_t offset, const pack_header_fields& pack, bool mpeg2_letter);

// "%08x: end of program stream\n"
void print_program_end(listing_buffer& out, std::uint32_t offset);

}  // namespace psinspect

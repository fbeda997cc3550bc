/*
 * Decodes the bytes that follow a pack start code and prints the lines for a pack and for the end
 * of the program. The first byte selects one of two bit layouts, each walked in coded order by one
 * bit_reader, and the result is a plain struct that the printer takes later. No state is kept
 * between calls.
 */
#include "describe/pack_header.h"

#include "common/pes_header.h"
#include "common/syntax.h"
#include "describe/line_text.h"

namespace psinspect {

// The two patterns cannot both match: 0x44 & 0xC0 is 0x40, so MPEG-2, while 0x21 & 0xF0 is 0x20,
// so MPEG-1. A byte such as 0x00 or 0x80 fits neither.
pack_version read_pack_version(std::uint32_t first_byte) {
    if ((first_byte & 0xC0) == 0x40) {
        return pack_version::mpeg2;
    }
    if ((first_byte & 0xF0) == 0x20) {
        return pack_version::mpeg1;
    }
    return pack_version::unknown;
}

// An unknown version gets the MPEG-1 size.
int pack_header_size(pack_version version) {
    return version == pack_version::mpeg2 ? MPEG2_PACK_SIZE : MPEG1_PACK_SIZE;
}

// MPEG-2 pack header, after the start code:
//   '01' SCR_base[32..30] (3) marker SCR_base[29..15] (15) marker
//   SCR_base[14..0] (15) marker SCR_extension (9) marker
//   program_mux_rate (22) markers (2) reserved (5) pack_stuffing_length (3)
// MPEG-1 pack header, after the start code:
//   '0010' SCR (33 bits, laid out as a PTS) marker program_mux_rate (22) marker
pack_header_fields decode_pack_header(const byte_view& bytes) {
    pack_header_fields pack;
    if (!bytes.has(0, 1)) {
        return pack;
    }
    pack.version = read_pack_version(bytes.at(0));
    bit_reader bits{bytes};
    if (pack.version == pack_version::mpeg2) {
        bits.skip(2);
        // The three pieces form a 33-bit value, so the top one is widened before its shift; in 32
        // bits its highest bit would be lost.
        std::uint64_t base = std::uint64_t{bits.read(3)} << 30;
        bits.skip(1);
        base |= std::uint64_t{bits.read(15)} << 15;
        bits.skip(1);
        base |= bits.read(15);
        bits.skip(1);
        pack.scr_extension = bits.read(9);
        bits.skip(1);
        pack.program_mux_rate = bits.read(22);
        pack.scr_ticks = base * SCR_TICKS_PER_PTS_TICK + pack.scr_extension;
    } else if (pack.version == pack_version::mpeg1 && bytes.has(0, TIMESTAMP_SIZE)) {
        // read_timestamp gets a bare pointer, hence the length test in the branch condition. When
        // the bytes are too few, the version stays mpeg1 with clock and rate at 0.
        pack.scr_ticks = read_timestamp(bytes.data) * SCR_TICKS_PER_PTS_TICK;
        // The reader has not moved yet, so it must pass the whole timestamp and one marker bit.
        bits.skip(TIMESTAMP_SIZE * 8 + 1);
        pack.program_mux_rate = bits.read(22);
    }
    return pack;
}

void print_pack_header(listing_buffer& out, std::uint32_t offset, const pack_header_fields& pack, bool mpeg2_letter) {
    char* p = line_room(out);
    // A warning is written ahead of the pack's own line and handed over with it. The two cases
    // exclude each other, as the first requires MPEG-2.
    if (scr_extension_out_of_range(pack)) {
        p = put_literal(p, "WARN: scrext in pack hdr > 300: ");
        p = put_decimal(p, pack.scr_extension);
        p = put_char(p, '\n');
    } else if (pack.version == pack_version::unknown) {
        p = put_literal(p, "WARN: unknown pack header version\n");
    }
    p = put_line_offset(p, offset);
    p = mpeg2_letter ? put_literal(p, "mpeg2 pack hdr, ") : put_literal(p, "mpeg1 pack hdr, ");
    p = put_seconds(p, pack.scr_ticks, SYSTEM_CLOCK_HZ);
    line_done(out, put_char(p, '\n'));
}

void print_program_end(listing_buffer& out, std::uint32_t offset) {
    char* p = put_line_offset(line_room(out), offset);
    line_done(out, put_literal(p, "end of program stream\n"));
}

}  // namespace psinspect

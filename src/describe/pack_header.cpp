#include "describe/pack_header.h"

#include "common/pes_header.h"
#include "common/syntax.h"
#include "describe/line_text.h"

namespace psinspect {

pack_version read_pack_version(std::uint32_t first_byte) {
    if ((first_byte & 0xC0) == 0x40) {
        return pack_version::mpeg2;
    }
    if ((first_byte & 0xF0) == 0x20) {
        return pack_version::mpeg1;
    }
    return pack_version::unknown;
}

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
        pack.scr_ticks = read_timestamp(bytes.data) * SCR_TICKS_PER_PTS_TICK;
        bits.skip(TIMESTAMP_SIZE * 8 + 1);
        pack.program_mux_rate = bits.read(22);
    }
    return pack;
}

void print_pack_header(std::FILE* out, std::uint32_t offset, const pack_header_fields& pack, bool mpeg2_letter) {
    if (scr_extension_out_of_range(pack)) {
        put_text(out, "WARN: scrext in pack hdr > 300: ");
        put_decimal(out, pack.scr_extension);
        put_char(out, '\n');
    } else if (pack.version == pack_version::unknown) {
        put_text(out, "WARN: unknown pack header version\n");
    }
    put_line_offset(out, offset);
    put_text(out, mpeg2_letter ? "mpeg2 pack hdr, " : "mpeg1 pack hdr, ");
    put_seconds(out, pack.scr_ticks, SYSTEM_CLOCK_HZ);
    put_char(out, '\n');
}

void print_program_end(std::FILE* out, std::uint32_t offset) {
    put_line_offset(out, offset);
    put_text(out, "end of program stream\n");
}

}  // namespace psinspect

/*
 * Turns the bytes after a PES packet's length field into a record of positions, and reads time
 * stamps and the first payload byte through that record. The top bits of the first byte choose
 * between the two parsers, which share one reader for the STD field. A later lookup must be given
 * the window its record was parsed from; it checks that the bytes are there before it reads them.
 * No state is kept between calls.
 */
#include "common/pes_header.h"

#include "common/syntax.h"

namespace psinspect {

namespace {

constexpr std::uint32_t STUFFING_BYTE = 0xFF;
constexpr int MPEG2_FIXED_SIZE = 3;  // two flag bytes and PES_header_data_length

// '01' STD_buffer_scale (1) STD_buffer_size (13)
void read_std_field(const byte_view& window, int pos, pes_header& header) {
    // A field cut by the window's end leaves std_present false and both values 0.
    if (!window.has(pos, STD_FIELD_SIZE)) {
        return;
    }
    const std::uint32_t c = window.at(pos);
    header.std_present = true;
    header.std_scale = (c & 0x20) != 0 ? 1024 : 128;
    // Bytes 0x60 0x2E have the scale bit set, giving 46 * 1024 = 47104 bytes. The largest value,
    // 8191 * 1024, still fits an int.
    header.std_size = static_cast<int>((c & 0x1F) * 256 + window.at(pos + 1)) * header.std_scale;
}

// A field announced by a flag takes `size` bytes from pos on; -1 when not announced.
int take_field(bool announced, int& pos, int size) {
    if (!announced) {
        return -1;
    }
    const int at = pos;
    pos += size;
    return at;
}

// Byte 0 is read unchecked, so the window must not be empty.
void parse_mpeg2(const byte_view& window, pes_header& header) {
    header.syntax = pes_syntax::mpeg2;
    header.scrambling = (window.at(0) >> 4) & 0x03;
    if (window.has(1, 1)) {
        header.flags = window.at(1);
    }
    if (window.has(2, 1)) {
        header.length_known = true;
        // The length byte counts what follows it, hence the 3 added: a value of 5 puts the payload
        // at 8. The payload position rests on this byte and not on the sum of the fields below, so
        // stuffing after them is skipped too.
        header.header_length = MPEG2_FIXED_SIZE + static_cast<int>(window.at(2));
        header.payload_pos = header.header_length;
    }
    const std::uint32_t flags = header.flags;
    int pos = MPEG2_FIXED_SIZE;
    // pos moves only past announced fields, so these calls must stay in the order of the fields in
    // the header. With PTS and ESCR alone, PTS lies at 3 and ESCR at 8.
    header.pts_pos = take_field((flags & PTS_FLAG) != 0, pos, TIMESTAMP_SIZE);
    header.dts_pos = take_field((flags & DTS_FLAG) != 0, pos, TIMESTAMP_SIZE);
    header.escr_pos = take_field((flags & ESCR_FLAG) != 0, pos, ESCR_SIZE);
    header.es_rate_pos = take_field((flags & ES_RATE_FLAG) != 0, pos, ES_RATE_SIZE);
    header.copy_info_pos = take_field((flags & COPY_INFO_FLAG) != 0, pos, COPY_INFO_SIZE);
    header.crc_pos = take_field((flags & CRC_FLAG) != 0, pos, CRC_SIZE);
    header.extension_pos = take_field((flags & EXTENSION_FLAG) != 0, pos, EXTENSION_FLAGS_SIZE);
    // Without a readable extension byte, extension_flags stays 0 and the positions of the fields
    // inside the extension stay -1.
    if (header.extension_pos < 0 || !window.has(header.extension_pos, 1)) {
        return;
    }
    // PES_extension: PES_private_data_flag, pack_header_field_flag,
    //   program_packet_sequence_counter_flag, P-STD_buffer_flag, reserved (3),
    //   PES_extension_flag_2
    const std::uint32_t e = window.at(header.extension_pos);
    header.extension_flags = e;
    header.private_data_pos = take_field((e & PRIVATE_DATA_FLAG) != 0, pos, PRIVATE_DATA_SIZE);
    header.pack_field_pos = take_field((e & PACK_HEADER_FIELD_FLAG) != 0, pos, PACK_HEADER_FIELD_SIZE);
    header.sequence_counter_pos = take_field((e & SEQUENCE_COUNTER_FLAG) != 0, pos, SEQUENCE_COUNTER_SIZE);
    header.p_std_pos = take_field((e & P_STD_BUFFER_FLAG) != 0, pos, STD_FIELD_SIZE);
    header.extension_2 = (e & EXTENSION_2_FLAG) != 0;
    if (header.p_std_pos >= 0) {
        read_std_field(window, header.p_std_pos, header);
    }
}

void parse_mpeg1(const byte_view& window, pes_header& header) {
    header.syntax = pes_syntax::mpeg1;
    header.length_known = true;
    int pos = 0;
    while (window.has(pos, 1) && window.at(pos) == STUFFING_BYTE) {
        ++pos;
    }
    if (window.has(pos, 1) && (window.at(pos) & 0xC0) == 0x40) {
        read_std_field(window, pos, header);
        // The step is taken even when the second byte is missing; pos then lies past the window
        // and the check below ends the parse.
        pos += STD_FIELD_SIZE;
    }
    header.header_length = pos;
    header.payload_pos = pos;
    if (!window.has(pos, 1)) {
        return;
    }
    const std::uint32_t c = window.at(pos);
    // The PTS mask ignores bit 0x10, so 0x31 sets both flags, 0x21 only the PTS one, and 0x0F
    // neither.
    const bool pts_flag = (c & 0xE0) == 0x20;
    const bool dts_flag = (c & 0xF0) == 0x30;
    header.pts_pos = pts_flag ? pos : -1;
    header.dts_pos = dts_flag ? pos + TIMESTAMP_SIZE : -1;
    header.payload_pos = pos + (dts_flag ? 2 * TIMESTAMP_SIZE : pts_flag ? TIMESTAMP_SIZE : 1);
}

}  // namespace

// Each shift drops a marker bit, whose value is not checked. Bytes 21 00 05 BF 21 (hex) give high
// 0, middle 2 and low 24464, so 2 * 32768 + 24464 = 90000. All five bytes must be readable.
std::uint64_t read_timestamp(const std::uint8_t* field) {
    const std::uint64_t high = (std::uint64_t{field[0]} & 0x0F) >> 1;
    const std::uint64_t middle = ((std::uint64_t{field[1]} << 8) | field[2]) >> 1;
    const std::uint64_t low = ((std::uint64_t{field[3]} << 8) | field[4]) >> 1;
    return (high << 30) | (middle << 15) | low;
}

pes_header parse_pes_header(const byte_view& window) {
    pes_header header;
    if (!window.has(0, 1)) {
        return header;
    }
    if (is_mpeg2_pes_header(window.at(0))) {
        parse_mpeg2(window, header);
    } else {
        parse_mpeg1(window, header);
    }
    return header;
}

int first_payload_byte(const byte_view& window, const pes_header& header) {
    if (!header.length_known || !window.has(header.payload_pos, 1)) {
        return -1;
    }
    return static_cast<int>(window.at(header.payload_pos));
}

pes_stamps read_pes_stamps(const byte_view& window, const pes_header& header) {
    pes_stamps stamps;
    stamps.has_pts = pes_pts(window, header, stamps.pts);
    // Checked apart from the PTS: a window that ends between the two fields yields a PTS and no
    // DTS.
    if (header.dts_pos >= 0 && window.has(header.dts_pos, TIMESTAMP_SIZE)) {
        stamps.has_dts = true;
        stamps.dts = read_timestamp(window.data + header.dts_pos);
    }
    return stamps;
}

// On false, pts keeps the value the caller gave it.
bool pes_pts(const byte_view& window, const pes_header& header, std::uint64_t& pts) {
    if (header.pts_pos < 0 || !window.has(header.pts_pos, TIMESTAMP_SIZE)) {
        return false;
    }
    pts = read_timestamp(window.data + header.pts_pos);
    return true;
}

}  // namespace psinspect

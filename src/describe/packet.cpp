#include "describe/packet.h"

#include <cstdio>

#include "common/pes_layout.h"
#include "common/run_state.h"
#include "describe/line_text.h"
#include "describe/mplex_offset.h"
#include "output/routing.h"
#include "run/input_reader.h"

namespace psinspect {

namespace {

constexpr int SYSTEM_HEADER_ID = 0xBB;
constexpr int PRIVATE_STREAM_1_ID = 0xBD;
constexpr int PADDING_STREAM_ID = 0xBE;
constexpr int PRIVATE_STREAM_2_ID = 0xBF;
constexpr int FIRST_AUDIO_ID = 0xC0;
constexpr int LAST_AUDIO_ID = 0xDF;
constexpr int FIRST_VIDEO_ID = 0xE0;

constexpr int TIMESTAMP_SIZE = 5;
constexpr std::uint64_t PTS_HZ = 90000;
constexpr std::uint64_t PTS_TICKS_PER_MILLISECOND = 90;

// PTS_DTS_flags and the other flags of the second byte of an MPEG-2 PES header.
constexpr std::uint32_t PTS_FLAG = 0x80;
constexpr std::uint32_t DTS_FLAG = 0x40;
constexpr std::uint32_t ESCR_FLAG = 0x20;
constexpr std::uint32_t ES_RATE_FLAG = 0x10;
constexpr std::uint32_t COPY_INFO_FLAG = 0x04;
constexpr std::uint32_t CRC_FLAG = 0x02;
constexpr std::uint32_t EXTENSION_FLAG = 0x01;

// Flags of the PES extension byte.
constexpr std::uint32_t PRIVATE_DATA_FLAG = 0x80;
constexpr std::uint32_t PACK_HEADER_FIELD_FLAG = 0x40;
constexpr std::uint32_t SEQUENCE_COUNTER_FLAG = 0x20;
constexpr std::uint32_t P_STD_BUFFER_FLAG = 0x10;
constexpr std::uint32_t EXTENSION_2_FLAG = 0x01;

// Private stream 1 substream id: the first payload byte after an MPEG-2 PES header.
void describe_substream(const byte_view& window) {
    if (!window.has(2, 1)) {
        return;
    }
    const int pos = 3 + static_cast<int>(window.at(2));
    if (!window.has(pos, 1)) {
        return;
    }
    const std::uint32_t substream = window.at(pos);
    switch (substream & 0xE0) {
        case 0x20: std::printf(", subpicture %d", static_cast<int>(substream & 0x1F)); break;
        case 0x80: std::printf(", audio %d", static_cast<int>(substream & 0x1F)); break;
        case 0xA0: std::printf(", lpcm %d", static_cast<int>(substream & 0x1F)); break;
        default: std::printf(", substream id 0x%02x", static_cast<unsigned>(substream)); break;
    }
}

// Prints one time stamp at header_pos when its five bytes lie in the window.
bool describe_timestamp(const byte_view& window, int& header_pos, const char* name) {
    if (!window.has(header_pos, TIMESTAMP_SIZE)) {
        return false;
    }
    const std::uint64_t ticks = read_timestamp(window.data + header_pos);
    header_pos += TIMESTAMP_SIZE;
    put_text("; ");
    put_text(name);
    put_char(' ');
    put_decimal(ticks / PTS_HZ);
    put_char('.');
    put_decimal((ticks % PTS_HZ) / PTS_TICKS_PER_MILLISECOND, 3);
    put_text(" sec");
    return true;
}

// A field of the optional part: printed only when its bytes lie in the window;
// the walk ends at the first that does not.
bool describe_field(const byte_view& window, int& header_pos, int size, const char* tag) {
    if (!window.has(header_pos, size)) {
        return false;
    }
    put_text(tag);
    header_pos += size;
    return true;
}

void describe_p_std(std::uint32_t first, std::uint32_t second) {
    const int scale = (first & 0x20) != 0 ? 1024 : 128;
    std::printf("; pstd=%d (scale=%d)", static_cast<int>((first & 0x1F) * 256 + second) * scale, scale);
}

// PES_extension, from the extension flags byte on:
//   PES_private_data_flag, pack_header_field_flag, program_packet_sequence_counter_flag,
//   P-STD_buffer_flag, reserved (3), PES_extension_flag_2
void describe_pes_extension(const byte_view& window, int& header_pos) {
    const int flags_pos = header_pos;
    if (!describe_field(window, header_pos, 1, "; (pext)")) {
        return;
    }
    const std::uint32_t e = window.at(flags_pos);
    if ((e & PRIVATE_DATA_FLAG) != 0 && !describe_field(window, header_pos, 16, "; user")) {
        return;
    }
    if ((e & PACK_HEADER_FIELD_FLAG) != 0 && !describe_field(window, header_pos, 1, "; pack")) {
        return;
    }
    if ((e & SEQUENCE_COUNTER_FLAG) != 0 && !describe_field(window, header_pos, 2, "; ppscf")) {
        return;
    }
    if ((e & P_STD_BUFFER_FLAG) != 0) {
        if (!window.has(header_pos, 2)) {
            return;
        }
        describe_p_std(window.at(header_pos), window.at(header_pos + 1));
    }
    if ((e & EXTENSION_2_FLAG) != 0) {
        put_text("; (pext2)");
    }
}

// MPEG-2 PES header, after the packet length:
//   '10' scrambling (2) priority alignment copyright original (4)
//   PTS_DTS_flags (2) ESCR ES_rate DSM_trick_mode additional_copy_info CRC extension (6)
//   PES_header_data_length (8), then PTS, DTS, ESCR (6), ES_rate (3),
//   additional_copy_info (1), previous_PES_packet_CRC (2), PES extension
void describe_mpeg2_header(const byte_view& window) {
    if (!window.has(2, 1)) {
        return;
    }
    const std::uint32_t flags = window.at(1);
    put_text("; hdr=");
    put_decimal(window.at(2) + 3);
    int header_pos = 3;
    if ((flags & PTS_FLAG) != 0 && !describe_timestamp(window, header_pos, "pts")) {
        return;
    }
    if ((flags & DTS_FLAG) != 0 && !describe_timestamp(window, header_pos, "dts")) {
        return;
    }
    if ((flags & ESCR_FLAG) != 0 && !describe_field(window, header_pos, 6, "; escr")) {
        return;
    }
    if ((flags & ES_RATE_FLAG) != 0 && !describe_field(window, header_pos, 3, "; es")) {
        return;
    }
    if ((flags & COPY_INFO_FLAG) != 0 && !describe_field(window, header_pos, 1, "; ci")) {
        return;
    }
    if ((flags & CRC_FLAG) != 0 && !describe_field(window, header_pos, 2, "; crc")) {
        return;
    }
    if ((flags & EXTENSION_FLAG) != 0) {
        describe_pes_extension(window, header_pos);
    }
}

void describe_mpeg1_header(const byte_view& window) {
    const mpeg1_header_layout layout = read_mpeg1_header(window);
    put_text("; hdr=");
    put_decimal(static_cast<unsigned>(layout.timestamp_pos));
    int header_pos = layout.timestamp_pos;
    if (layout.pts_flag && describe_timestamp(window, header_pos, "pts") && layout.dts_flag) {
        describe_timestamp(window, header_pos, "dts");
    }
    if (layout.std_present) {
        std::printf("; pstd=%d (scale=%d)", layout.std_size, layout.std_scale);
    }
}

}  // namespace

void describe_pes_header(const byte_view& packet_window) {
    if (!packet_window.has(0, 1)) {
        return;
    }
    if (is_mpeg2_pes_header(packet_window.at(0))) {
        mpeg2_syntax = 1;
        describe_mpeg2_header(packet_window);
    } else {
        mpeg2_syntax = 0;
        describe_mpeg1_header(packet_window);
    }
}

// Packet, after the start code: packet_length (16), then packet_length bytes: for
// PES packets the PES header and the payload, for the others data not decoded here.
void handle_packet(int stream_id) {
    int has_pes_header = 0;
    int routed = 1;
    if (describing != 0) {
        put_line_offset(header_offset);
    }
    if (stream_id == SYSTEM_HEADER_ID) {
        if (describing != 0) put_text("system header");
    } else if (stream_id == PRIVATE_STREAM_1_ID) {
        if (describing != 0) put_text("pes private1");
        has_pes_header = 1;
    } else if (stream_id == PADDING_STREAM_ID) {
        if (describing != 0) put_text("pes padding");
    } else if (stream_id == PRIVATE_STREAM_2_ID) {
        if (describing != 0) put_text("pes private2");
    } else if (stream_id <= LAST_AUDIO_ID) {
        if (describing != 0) {
            put_text("pes audio ");
            put_decimal(static_cast<unsigned>(stream_id - FIRST_AUDIO_ID));
        }
        has_pes_header = 1;
        apply_drop_rule(routed);
    } else {
        if (describing != 0) {
            put_text("pes video ");
            put_decimal(static_cast<unsigned>(stream_id - FIRST_VIDEO_ID));
        }
        has_pes_header = 1;
    }

    read_exact(header_buffer.data(), 2);
    const int packet_length = static_cast<int>(be16(header_buffer.data()));
    const int window_size = packet_length > PACKET_WINDOW_SIZE ? PACKET_WINDOW_SIZE : packet_length;
    read_exact(header_buffer.data(), window_size);
    int remaining_length = packet_length - window_size;
    const byte_view packet_window{header_buffer.data(), window_size};

    if (describing != 0) {
        if (stream_id == PRIVATE_STREAM_1_ID) {
            describe_substream(packet_window);
        }
        put_text("; length=");
        put_decimal(static_cast<unsigned>(remaining_length + window_size));
        if (has_pes_header != 0) {
            describe_pes_header(packet_window);
        }
        put_char('\n');
    }
    if (mplex_mode != 0) {
        track_mplex_offset(stream_id, has_pes_header, packet_window);
    }
    if (has_pes_header != 0 && routed != 0) {
        route_window(stream_id, packet_window);
    }
    while (remaining_length != 0) {
        const piece_span pieces = read_pieces(remaining_length);
        if (routed != 0) {
            route_piece(stream_id, pieces.bytes, pieces.count);
        }
        remaining_length -= pieces.count;
    }
    read_exact(start_code_window.data(), 4);
}

}  // namespace psinspect

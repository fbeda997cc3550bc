#include "describe/packet.h"

#include "common/syntax.h"
#include "describe/line_text.h"

namespace psinspect {

namespace {

// Private stream 1 substream id: the first payload byte after the PES header, in
// either syntax.
void print_substream(std::FILE* out, const byte_view& window, const pes_header& header) {
    const int first_byte = first_payload_byte(window, header);
    if (first_byte < 0) {
        return;
    }
    const auto substream = static_cast<std::uint32_t>(first_byte);
    switch (substream & 0xE0) {
        case 0x20: put_text(out, ", subpicture "); break;
        case 0x80: put_text(out, ", audio "); break;
        case 0xA0: put_text(out, ", lpcm "); break;
        default:
            put_text(out, ", substream id 0x");
            put_char(out, "0123456789abcdef"[substream >> 4]);
            put_char(out, "0123456789abcdef"[substream & 0xF]);
            return;
    }
    put_decimal(out, substream & 0x1F);
}

// One time stamp when its five bytes lie in the window.
bool print_timestamp(std::FILE* out, const byte_view& window, int pos, const char* name) {
    if (!window.has(pos, TIMESTAMP_SIZE)) {
        return false;
    }
    put_text(out, "; ");
    put_text(out, name);
    put_char(out, ' ');
    put_seconds(out, read_timestamp(window.data + pos), PTS_HZ);
    return true;
}

// A field of the optional part: printed only when its bytes lie in the window; the
// walk ends at the first that does not. Fields the header does not announce (-1)
// are passed over.
bool print_field(std::FILE* out, const byte_view& window, int pos, int size, const char* tag) {
    if (pos < 0) {
        return true;
    }
    if (!window.has(pos, size)) {
        return false;
    }
    put_text(out, tag);
    return true;
}

void print_std(std::FILE* out, const pes_header& header) {
    put_text(out, "; pstd=");
    put_decimal(out, static_cast<unsigned>(header.std_size));
    put_text(out, " (scale=");
    put_decimal(out, static_cast<unsigned>(header.std_scale));
    put_char(out, ')');
}

void print_mpeg2_header(std::FILE* out, const byte_view& window, const pes_header& header) {
    if (!header.length_known) {
        return;
    }
    put_text(out, "; hdr=");
    put_decimal(out, static_cast<unsigned>(header.header_length));
    if (header.pts_pos >= 0 && !print_timestamp(out, window, header.pts_pos, "pts")) {
        return;
    }
    if (header.dts_pos >= 0 && !print_timestamp(out, window, header.dts_pos, "dts")) {
        return;
    }
    if (!print_field(out, window, header.escr_pos, ESCR_SIZE, "; escr") ||
        !print_field(out, window, header.es_rate_pos, ES_RATE_SIZE, "; es") ||
        !print_field(out, window, header.copy_info_pos, COPY_INFO_SIZE, "; ci") ||
        !print_field(out, window, header.crc_pos, CRC_SIZE, "; crc") || header.extension_pos < 0 ||
        !print_field(out, window, header.extension_pos, EXTENSION_FLAGS_SIZE, "; (pext)") ||
        !print_field(out, window, header.private_data_pos, PRIVATE_DATA_SIZE, "; user") ||
        !print_field(out, window, header.pack_field_pos, PACK_HEADER_FIELD_SIZE, "; pack") ||
        !print_field(out, window, header.sequence_counter_pos, SEQUENCE_COUNTER_SIZE, "; ppscf")) {
        return;
    }
    if (header.p_std_pos >= 0) {
        if (!header.std_present) {
            return;
        }
        print_std(out, header);
    }
    if (header.extension_2) {
        put_text(out, "; (pext2)");
    }
}

void print_mpeg1_header(std::FILE* out, const byte_view& window, const pes_header& header) {
    put_text(out, "; hdr=");
    put_decimal(out, static_cast<unsigned>(header.header_length));
    if (header.pts_pos >= 0 && print_timestamp(out, window, header.pts_pos, "pts") && header.dts_pos >= 0) {
        print_timestamp(out, window, header.dts_pos, "dts");
    }
    if (header.std_present) {
        print_std(out, header);
    }
}

}  // namespace

void print_pes_header(std::FILE* out, const byte_view& window, const pes_header& header) {
    if (header.syntax == pes_syntax::mpeg2) {
        print_mpeg2_header(out, window, header);
    } else if (header.syntax == pes_syntax::mpeg1) {
        print_mpeg1_header(out, window, header);
    }
}

void print_packet_kind(std::FILE* out, std::uint32_t offset, int stream_id) {
    put_line_offset(out, offset);
    if (stream_id == SYSTEM_HEADER_ID) {
        put_text(out, "system header");
    } else if (stream_id == PRIVATE_STREAM_1_ID) {
        put_text(out, "pes private1");
    } else if (stream_id == PADDING_STREAM_ID) {
        put_text(out, "pes padding");
    } else if (stream_id == PRIVATE_STREAM_2_ID) {
        put_text(out, "pes private2");
    } else if (is_mpeg_audio(stream_id)) {
        put_text(out, "pes audio ");
        put_decimal(out, static_cast<unsigned>(stream_id - AUDIO_STREAM_BASE));
    } else {
        put_text(out, "pes video ");
        put_decimal(out, static_cast<unsigned>(stream_id - VIDEO_STREAM_BASE));
    }
}

void print_packet_fields(std::FILE* out, int stream_id, int packet_length, const byte_view& window,
                         const pes_header& header) {
    if (stream_id == PRIVATE_STREAM_1_ID) {
        print_substream(out, window, header);
    }
    put_text(out, "; length=");
    put_decimal(out, static_cast<unsigned>(packet_length));
    if (has_pes_header(stream_id)) {
        print_pes_header(out, window, header);
    }
    put_char(out, '\n');
}

}  // namespace psinspect

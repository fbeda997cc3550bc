#include "describe/packet.h"

#include "common/syntax.h"
#include "describe/line_text.h"

namespace psinspect {

namespace {

// Private stream 1 substream id: the first payload byte after the PES header, in
// either syntax.
char* print_substream(char* p, const byte_view& window, const pes_header& header) {
    const int first_byte = first_payload_byte(window, header);
    if (first_byte < 0) {
        return p;
    }
    const auto substream = static_cast<std::uint32_t>(first_byte);
    switch (substream & 0xE0) {
        case 0x20: p = put_literal(p, ", subpicture "); break;
        case 0x80: p = put_literal(p, ", audio "); break;
        case 0xA0: p = put_literal(p, ", lpcm "); break;
        default: p = put_literal(p, ", substream id 0x"); return put_hex2(p, substream);
    }
    return put_decimal(p, substream & 0x1F);
}

// A field of the optional part: shown only when its bytes lie in the window; the
// walk ends at the first that does not. Fields the header does not announce (-1)
// are passed over.
bool take_tag(pes_line& line, const byte_view& window, int pos, int size, const char* tag) {
    if (pos < 0) {
        return true;
    }
    if (!window.has(pos, size)) {
        return false;
    }
    line.tags[static_cast<std::size_t>(line.tag_count++)] = tag;
    return true;
}

// A stamp the header announces is in stamps when its bytes lie in the window.
void decode_mpeg2_line(const byte_view& window, const pes_header& header, const pes_stamps& stamps, pes_line& line) {
    if (!header.length_known) {
        return;
    }
    line.hdr_shown = true;
    line.header_length = header.header_length;
    if (header.pts_pos >= 0) {
        if (!stamps.has_pts) {
            return;
        }
        line.pts_shown = true;
        line.pts = stamps.pts;
    }
    if (header.dts_pos >= 0) {
        if (!stamps.has_dts) {
            return;
        }
        line.dts_shown = true;
        line.dts = stamps.dts;
    }
    if (!take_tag(line, window, header.escr_pos, ESCR_SIZE, "escr") ||
        !take_tag(line, window, header.es_rate_pos, ES_RATE_SIZE, "es") ||
        !take_tag(line, window, header.copy_info_pos, COPY_INFO_SIZE, "ci") ||
        !take_tag(line, window, header.crc_pos, CRC_SIZE, "crc") || header.extension_pos < 0 ||
        !take_tag(line, window, header.extension_pos, EXTENSION_FLAGS_SIZE, "(pext)") ||
        !take_tag(line, window, header.private_data_pos, PRIVATE_DATA_SIZE, "user") ||
        !take_tag(line, window, header.pack_field_pos, PACK_HEADER_FIELD_SIZE, "pack") ||
        !take_tag(line, window, header.sequence_counter_pos, SEQUENCE_COUNTER_SIZE, "ppscf")) {
        return;
    }
    if (header.p_std_pos >= 0) {
        if (!header.std_present) {
            return;
        }
        line.std_shown = true;
    }
    line.extension_2_shown = header.extension_2;
}

void decode_mpeg1_line(const pes_header& header, const pes_stamps& stamps, pes_line& line) {
    line.hdr_shown = true;
    line.header_length = header.header_length;
    if (stamps.has_pts) {
        line.pts_shown = true;
        line.pts = stamps.pts;
        if (stamps.has_dts) {
            line.dts_shown = true;
            line.dts = stamps.dts;
        }
    }
    line.std_shown = header.std_present;
}

}  // namespace

pes_line decode_pes_line(const byte_view& window, const pes_header& header, const pes_stamps& stamps) {
    pes_line line;
    if (header.syntax == pes_syntax::mpeg2) {
        decode_mpeg2_line(window, header, stamps, line);
    } else if (header.syntax == pes_syntax::mpeg1) {
        decode_mpeg1_line(header, stamps, line);
    }
    line.std_size = header.std_size;
    line.std_scale = header.std_scale;
    return line;
}

char* print_pes_header(char* p, const byte_view& window, const pes_header& header, const pes_stamps& stamps) {
    const pes_line line = decode_pes_line(window, header, stamps);
    if (!line.hdr_shown) {
        return p;
    }
    p = put_literal(p, "; hdr=");
    p = put_decimal(p, static_cast<unsigned>(line.header_length));
    if (line.pts_shown) {
        p = put_seconds(put_literal(p, "; pts "), line.pts, PTS_HZ);
    }
    if (line.dts_shown) {
        p = put_seconds(put_literal(p, "; dts "), line.dts, PTS_HZ);
    }
    for (int i = 0; i < line.tag_count; ++i) {
        p = put_literal(p, "; ");
        p = put_text(p, line.tags[static_cast<std::size_t>(i)]);
    }
    if (line.std_shown) {
        p = put_literal(p, "; pstd=");
        p = put_decimal(p, static_cast<unsigned>(line.std_size));
        p = put_literal(p, " (scale=");
        p = put_decimal(p, static_cast<unsigned>(line.std_scale));
        p = put_char(p, ')');
    }
    if (line.extension_2_shown) {
        p = put_literal(p, "; (pext2)");
    }
    return p;
}

void print_packet_kind(listing_buffer& out, std::uint32_t offset, int stream_id) {
    char* p = put_line_offset(line_room(out), offset);
    if (stream_id == SYSTEM_HEADER_ID) {
        p = put_literal(p, "system header");
    } else if (stream_id == PROGRAM_STREAM_MAP_ID) {
        p = put_literal(p, "program stream map");
    } else if (stream_id == PROGRAM_STREAM_DIRECTORY_ID) {
        p = put_literal(p, "program stream directory");
    } else if (stream_id > LAST_VIDEO_ID) {
        p = put_literal(p, "pes stream 0x");
        p = put_hex2(p, static_cast<unsigned>(stream_id));
    } else if (stream_id == PRIVATE_STREAM_1_ID) {
        p = put_literal(p, "pes private1");
    } else if (stream_id == PADDING_STREAM_ID) {
        p = put_literal(p, "pes padding");
    } else if (stream_id == PRIVATE_STREAM_2_ID) {
        p = put_literal(p, "pes private2");
    } else if (is_mpeg_audio(stream_id)) {
        p = put_literal(p, "pes audio ");
        p = put_decimal(p, static_cast<unsigned>(stream_id - AUDIO_STREAM_BASE));
    } else {
        p = put_literal(p, "pes video ");
        p = put_decimal(p, static_cast<unsigned>(stream_id - VIDEO_STREAM_BASE));
    }
    line_done(out, p);
}

void print_packet_fields(listing_buffer& out, int stream_id, int packet_length, const byte_view& window,
                         const pes_header& header, const pes_stamps& stamps) {
    char* p = line_room(out);
    if (stream_id == PRIVATE_STREAM_1_ID) {
        p = print_substream(p, window, header);
    }
    p = put_literal(p, "; length=");
    p = put_decimal(p, static_cast<unsigned>(packet_length));
    if (has_pes_header(stream_id)) {
        p = print_pes_header(p, window, header, stamps);
    }
    line_done(out, put_char(p, '\n'));
}

}  // namespace psinspect

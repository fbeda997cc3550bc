#include "describe/packet.h"

#include "common/clock.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "describe/line_text.h"

namespace psinspect {

namespace {

// A stream's words as the table spells them, with the number they end with.
void print_words(std::FILE* out, const stream_identity& row, const stream_spelling& words, int id) {
    put_text(out, words.text);
    const int number = spelled_number(row, words, id);
    if (words.form == number_form::decimal) {
        put_decimal(out, static_cast<unsigned>(number));
    } else if (words.form == number_form::hex) {
        put_hex2(out, static_cast<unsigned>(number));
    }
}

// Private stream 1 substream id: the first payload byte after the PES header, in
// either syntax.
void print_substream(std::FILE* out, const byte_view& window, const pes_header& header) {
    const int substream = first_payload_byte(window, header);
    if (substream >= 0) {
        const stream_identity& row = identify_substream(substream);
        print_words(out, row, row.listing, substream);
    }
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

void print_timestamp(std::FILE* out, const char* name, std::uint64_t ticks) {
    put_text(out, "; ");
    put_text(out, name);
    put_char(out, ' ');
    put_seconds(out, ticks, PTS_HZ);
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

void print_pes_header(std::FILE* out, const byte_view& window, const pes_header& header, const pes_stamps& stamps) {
    const pes_line line = decode_pes_line(window, header, stamps);
    if (!line.hdr_shown) {
        return;
    }
    put_text(out, "; hdr=");
    put_decimal(out, static_cast<unsigned>(line.header_length));
    if (line.pts_shown) {
        print_timestamp(out, "pts", line.pts);
    }
    if (line.dts_shown) {
        print_timestamp(out, "dts", line.dts);
    }
    for (int i = 0; i < line.tag_count; ++i) {
        put_text(out, "; ");
        put_text(out, line.tags[static_cast<std::size_t>(i)]);
    }
    if (line.std_shown) {
        put_text(out, "; pstd=");
        put_decimal(out, static_cast<unsigned>(line.std_size));
        put_text(out, " (scale=");
        put_decimal(out, static_cast<unsigned>(line.std_scale));
        put_char(out, ')');
    }
    if (line.extension_2_shown) {
        put_text(out, "; (pext2)");
    }
}

void print_packet_kind(std::FILE* out, std::uint32_t offset, int stream_id) {
    put_line_offset(out, offset);
    const stream_identity& row = identify_stream(stream_id);
    print_words(out, row, row.listing, stream_id);
}

void print_packet_fields(std::FILE* out, int stream_id, int packet_length, const byte_view& window,
                         const pes_header& header, const pes_stamps& stamps) {
    if (stream_id == PRIVATE_STREAM_1_ID) {
        print_substream(out, window, header);
    }
    put_text(out, "; length=");
    put_decimal(out, static_cast<unsigned>(packet_length));
    if (has_pes_header(stream_id)) {
        print_pes_header(out, window, header, stamps);
    }
    put_char(out, '\n');
}

}  // namespace psinspect

/*
 * Prints a packet's line in two calls and decides which PES header fields it shows.
 * print_packet_kind leaves the line open and print_packet_fields ends it, so they must run in that
 * order with no other output between them. For the PES part, decode_pes_line first collects what
 * may be shown in a pes_line, and print_pes_header then only spells it out.
 */
#include "describe/packet.h"

#include "common/clock.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "describe/line_text.h"

namespace psinspect {

namespace {

// A stream's words as the table spells them, with the number they end with.
char* print_words(char* p, const stream_identity& row, const stream_spelling& words, int id) {
    p = put_text(p, words.text);
    const int number = spelled_number(row, words, id);
    // For a form that is neither decimal nor hex, the text stands alone and the number is not
    // printed.
    if (words.form == number_form::decimal) {
        p = put_decimal(p, static_cast<unsigned>(number));
    } else if (words.form == number_form::hex) {
        p = put_hex2(p, static_cast<unsigned>(number));
    }
    return p;
}

// Private stream 1 substream id: the first payload byte after the PES header, in
// either syntax.
char* print_substream(char* p, const byte_view& window, const pes_header& header) {
    const int substream = first_payload_byte(window, header);
    // A negative result means there is no payload byte to name, and the line goes on with the
    // length.
    if (substream >= 0) {
        const stream_identity& row = identify_substream(substream);
        p = print_words(p, row, row.listing, substream);
    }
    return p;
}

// A field of the optional part: shown only when its bytes lie in the window; the
// walk ends at the first that does not. Fields the header does not announce (-1)
// are passed over.
bool take_tag(pes_line& line, const byte_view& window, int pos, int size, const char* tag) {
    // Absent counts as success, so that the caller's chain moves on to the next field.
    if (pos < 0) {
        return true;
    }
    if (!window.has(pos, size)) {
        return false;
    }
    // The array has eight slots and decode_mpeg2_line has eight calls that can each fill one, so a
    // further tag needs a larger array.
    line.tags[static_cast<std::size_t>(line.tag_count++)] = tag;
    return true;
}

// A stamp the header announces is in stamps when its bytes lie in the window.
void decode_mpeg2_line(const byte_view& window, const pes_header& header, const pes_stamps& stamps, pes_line& line) {
    // Leaving here keeps hdr_shown false, and print_pes_header then writes nothing at all.
    if (!header.length_known) {
        return;
    }
    line.hdr_shown = true;
    line.header_length = header.header_length;
    if (header.pts_pos >= 0) {
        // The PTS is announced but cut off: the header length set above is still shown, and
        // everything after it is dropped.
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
    // The || chain keeps the fields in order and stops at the first failure. If the ESCR lies in
    // the window but the ES rate does not, the tags are just "escr", and neither the P-STD buffer
    // nor the second extension is shown. A header without an extension also ends here, since the
    // tests after that one concern fields inside the extension.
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
        // Announced by its position but not present, so the second extension flag is left out as
        // well.
        if (!header.std_present) {
            return;
        }
        line.std_shown = true;
    }
    // Reached only when no earlier field was cut short.
    line.extension_2_shown = header.extension_2;
}

// Unlike the MPEG-2 case there is no walk that ends early: a missing PTS does not hide the buffer
// size, and no tags are set. A DTS is shown only along with a PTS.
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

// A syntax that is neither MPEG-2 nor MPEG-1 leaves hdr_shown false, so the header part of the
// line stays empty.
pes_line decode_pes_line(const byte_view& window, const pes_header& header, const pes_stamps& stamps) {
    pes_line line;
    if (header.syntax == pes_syntax::mpeg2) {
        decode_mpeg2_line(window, header, stamps, line);
    } else if (header.syntax == pes_syntax::mpeg1) {
        decode_mpeg1_line(header, stamps, line);
    }
    // Copied in every case; the values count only when std_shown is set.
    line.std_size = header.std_size;
    line.std_scale = header.std_scale;
    return line;
}

char* print_pes_header(char* p, const byte_view& window, const pes_header& header, const pes_stamps& stamps) {
    const pes_line line = decode_pes_line(window, header, stamps);
    // Returning p unmoved lets the caller go on writing at the same place.
    if (!line.hdr_shown) {
        return p;
    }
    p = put_literal(p, "; hdr=");
    p = put_decimal(p, static_cast<unsigned>(line.header_length));
    if (line.pts_shown) {
        // Stamps count 90 kHz ticks, so a PTS of 45000 is half a second.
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

// Writes no newline, because the rest of the line follows from print_packet_fields.
void print_packet_kind(listing_buffer& out, std::uint32_t offset, int stream_id) {
    char* p = put_line_offset(line_room(out), offset);
    const stream_identity& row = identify_stream(stream_id);
    line_done(out, print_words(p, row, row.listing, stream_id));
}

void print_packet_fields(listing_buffer& out, int stream_id, int packet_length, const byte_view& window,
                         const pes_header& header, const pes_stamps& stamps, const navigation_fields& navigation) {
    char* p = line_room(out);
    if (stream_id == PRIVATE_STREAM_1_ID) {
        p = print_substream(p, window, header);
    }
    p = put_literal(p, "; length=");
    p = put_decimal(p, static_cast<unsigned>(packet_length));
    // For ids without a PES header, header and stamps are not looked at in this step.
    if (has_pes_header(stream_id)) {
        p = print_pes_header(p, window, header, stamps);
    }
    // The default argument has kind none and substream -1, so this test also keeps that -1 from
    // being looked up as a substream.
    if (navigation.kind != navigation_kind::none) {
        const stream_identity& row = identify_navigation(navigation.substream);
        p = print_words(put_literal(p, "; "), row, row.listing, navigation.substream);
        p = print_navigation_fields(p, navigation);
    }
    line_done(out, put_char(p, '\n'));
}

}  // namespace psinspect

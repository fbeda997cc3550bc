/*
 * Turns each decoded item of the stream into one JSON object on a line of its own. The printers
 * share one path: open_object() takes room in the listing and writes the offset and type, the put_
 * helpers append members at a cursor that each returns advanced, and close_object() ends the line
 * and hands it over. The cursor is the only thing passed between these steps, so a returned cursor
 * that is dropped makes the next piece overwrite the last. Optional members are simply left out,
 * which works because each later member brings its own leading comma.
 */
#include "describe/json_lines.h"

#include "common/clock.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "describe/line_text.h"
#include "describe/packet.h"

namespace psinspect {

namespace {

// {"offset":N,"type":"name"
template <std::size_t N>
char* open_object(listing_buffer& out, std::uint32_t offset, const char (&type)[N]) {
    // The object is left open for more members, and the offset is decimal: offset 2048 with type
    // pack starts the line as {"offset":2048,"type":"pack".
    char* p = put_literal(line_room(out), "{\"offset\":");
    p = put_decimal(p, offset);
    p = put_literal(p, ",\"type\":\"");
    p = put_literal(p, type);
    return put_char(p, '"');
}

// Each open_object() needs one matching call, since only this hands the end of the line to
// line_done().
void close_object(listing_buffer& out, char* p) { line_done(out, put_literal(p, "}\n")); }

// The comma can be unconditional because open_object() has already written two members. The key
// must be a string literal, whose length is taken from its array type.
template <std::size_t N>
char* put_key(char* p, const char (&key)[N]) {
    p = put_literal(p, ",\"");
    p = put_literal(p, key);
    return put_literal(p, "\":");
}

// The value is unsigned, so a negative int cast by a caller would print as a huge number. Callers
// with a -1 marker must test for it first.
template <std::size_t N>
char* put_number(char* p, const char (&key)[N], unsigned long long value) {
    return put_decimal(put_key(p, key), value);
}

// The words are written without quotes, so a parser reads a JSON boolean and not a string.
template <std::size_t N>
char* put_bool(char* p, const char (&key)[N], bool value) {
    p = put_key(p, key);
    return value ? put_literal(p, "true") : put_literal(p, "false");
}

// The value is copied up to its terminating zero with no escaping, so it must not be null or hold
// a quote or backslash.
template <std::size_t N>
char* put_string(char* p, const char (&key)[N], const char* value) {
    p = put_key(p, key);
    p = put_char(p, '"');
    p = put_text(p, value);
    return put_char(p, '"');
}

// "key":ticks,"key_seconds":S.UUUUUU (to the microsecond, truncated)
template <std::size_t N>
char* put_time(char* p, const char (&key)[N], std::uint64_t ticks, std::uint64_t hz) {
    // The exact tick count goes first, since the seconds after it lose precision. The key pts
    // yields the two members pts and pts_seconds.
    p = put_number(p, key, ticks);
    p = put_literal(p, ",\"");
    p = put_literal(p, key);
    p = put_literal(p, "_seconds\":");
    p = put_decimal(p, ticks / hz);
    p = put_char(p, '.');
    // The remainder is multiplied before the division to keep its precision, and padded to six
    // digits. At 90 kHz, 90001 ticks leave a remainder of 1, and 1000000 / 90000 is 11, so the
    // time reads 1.000011.
    return put_decimal(p, (ticks % hz) * 1000000 / hz, 6);
}

// Which members appear is decided by decode_pes_line(). When it shows no header length, nothing at
// all is appended and the cursor comes back unchanged.
char* put_pes_fields(char* p, const byte_view& window, const pes_header& header, const pes_stamps& stamps) {
    const pes_line line = decode_pes_line(window, header, stamps);
    if (!line.hdr_shown) {
        return p;
    }
    p = put_number(p, "hdr", static_cast<unsigned>(line.header_length));
    if (line.pts_shown) {
        p = put_time(p, "pts", line.pts, PTS_HZ);
    }
    if (line.dts_shown) {
        p = put_time(p, "dts", line.dts, PTS_HZ);
    }
    // The key is left out when there is nothing to list, so readers never meet an empty fields
    // array.
    if (line.tag_count != 0 || line.extension_2_shown) {
        p = put_key(p, "fields");
        p = put_char(p, '[');
        for (int i = 0; i < line.tag_count; ++i) {
            if (i != 0) {
                p = put_char(p, ',');
            }
            p = put_char(p, '"');
            p = put_text(p, line.tags[static_cast<std::size_t>(i)]);
            p = put_char(p, '"');
        }
        if (line.extension_2_shown) {
            // This entry needs a comma only when a tag stands before it; alone, it is the first
            // element of the array.
            p = line.tag_count != 0 ? put_literal(p, ",\"(pext2)\"") : put_literal(p, "\"(pext2)\"");
        }
        p = put_char(p, ']');
    }
    if (line.std_shown) {
        p = put_number(p, "pstd", static_cast<unsigned>(line.std_size));
        p = put_number(p, "pstd_scale", static_cast<unsigned>(line.std_scale));
    }
    return p;
}

// The navigation packet's kind and, when complete, its fields: the PCI's VOBU times,
// the DSI's VOB and cell, its interleaving flags and the audio gaps it announces, as
// [audio stream, stop time, gap length] in 90 kHz ticks.
char* put_navigation(char* p, const navigation_fields& navigation) {
    // The name comes from the substream byte alone, so it is written even for a packet cut short.
    p = put_string(p, "navigation", identify_navigation(navigation.substream).json);
    if (navigation.kind == navigation_kind::other) {
        return put_number(p, "substream", static_cast<unsigned>(navigation.substream));
    }
    // The fields of an incomplete packet were never decoded, so printing them would pass off
    // meaningless numbers as data.
    if (!navigation.complete) {
        return p;
    }
    if (navigation.kind == navigation_kind::pci) {
        const pci_fields& pci = navigation.pci;
        p = put_number(p, "lbn", pci.nv_pck_lbn);
        p = put_time(p, "vobu_start", pci.vobu_s_ptm, PTS_HZ);
        p = put_time(p, "vobu_end", pci.vobu_e_ptm, PTS_HZ);
        return put_number(p, "angles", static_cast<unsigned>(pci.angles));
    }
    // Whatever is left here is taken to be a DSI, which holds because json_packet() does not call
    // this for kind none.
    const dsi_fields& dsi = navigation.dsi;
    p = put_number(p, "lbn", dsi.nv_pck_lbn);
    p = put_number(p, "vob", dsi.vob_idn);
    p = put_number(p, "cell", dsi.c_idn);
    // Unlike the text listing, false flags and an angle count of 0 are written too, so each
    // complete DSI object has the same keys.
    p = put_bool(p, "preu", dsi.preu);
    p = put_bool(p, "ilvu", dsi.ilvu);
    p = put_bool(p, "unit_start", dsi.unit_start);
    p = put_bool(p, "unit_end", dsi.unit_end);
    p = put_number(p, "angles", static_cast<unsigned>(dsi.angles));
    p = put_key(p, "audio_gaps");
    p = put_char(p, '[');
    // The flag spans both loops because the gaps of all the audio streams share one flat array;
    // resetting it for each stream would lose commas.
    bool first = true;
    for (int audio = 0; audio < NAVIGATION_AUDIO_STREAMS; ++audio) {
        const audio_gap_fields& gaps = dsi.audio_gaps[static_cast<std::size_t>(audio)];
        for (std::size_t i = 0; i < gaps.stop_ptm.size(); ++i) {
            // A gap length of 0 marks an unused slot. A gap of 2880 ticks at 180000 in stream 1
            // becomes [1,180000,2880], and with no gaps the array stays empty.
            if (gaps.gap_length[i] == 0) {
                continue;
            }
            p = first ? put_char(p, '[') : put_literal(p, ",[");
            first = false;
            p = put_decimal(p, static_cast<unsigned>(audio));
            p = put_decimal(put_char(p, ','), gaps.stop_ptm[i]);
            p = put_decimal(put_char(p, ','), gaps.gap_length[i]);
            p = put_char(p, ']');
        }
    }
    return put_char(p, ']');
}

}  // namespace

// The syntax member follows mpeg2_letter, not pack.version, so it is present even when the version
// is unknown.
void json_pack_header(listing_buffer& out, std::uint32_t offset, const pack_header_fields& pack, bool mpeg2_letter) {
    char* p = open_object(out, offset, "pack");
    p = put_string(p, "syntax", mpeg2_letter ? "mpeg2" : "mpeg1");
    p = put_time(p, "scr", pack.scr_ticks, SYSTEM_CLOCK_HZ);
    if (pack.version == pack_version::unknown) {
        p = put_string(p, "warning", "unknown pack header version");
    } else {
        // The rate is widened to 64 bits before it is multiplied: a coded 25200 gives 1260000. The
        // two warnings sit in opposite branches, so the warning key occurs at most once in an
        // object.
        p = put_number(p, "mux_rate", std::uint64_t{pack.program_mux_rate} * 50);  // bytes/s
        if (scr_extension_out_of_range(pack)) {
            p = put_string(p, "warning", "scr extension of 300 or more");
            p = put_number(p, "scr_extension", pack.scr_extension);
        }
    }
    close_object(out, p);
}

void json_program_end(listing_buffer& out, std::uint32_t offset) {
    close_object(out, open_object(out, offset, "program_end"));
}

void json_packet(listing_buffer& out, std::uint32_t offset, int stream_id, int packet_length, const byte_view& window,
                 const pes_header& header, const pes_stamps& stamps, const navigation_fields& navigation) {
    // The choice is between two calls, not two literals, because open_object() takes the length
    // from the array type and these names differ in length.
    char* p =
        stream_id == SYSTEM_HEADER_ID ? open_object(out, offset, "system_header") : open_object(out, offset, "packet");
    // A value of -1 means no substream and must not reach put_number(), hence the test for 0 or
    // more below.
    const int substream = stream_id == PRIVATE_STREAM_1_ID ? first_payload_byte(window, header) : -1;
    const stream_identity& row = identify_packet(stream_id, substream);
    p = put_string(p, "kind", row.json);
    p = put_number(p, "stream_id", static_cast<unsigned>(stream_id));
    if (substream >= 0) {
        p = put_number(p, "substream", static_cast<unsigned>(substream));
    } else if (row.listing.form == number_form::decimal) {
        p = put_number(p, "number", static_cast<unsigned>(spelled_number(row, row.listing, stream_id)));
    }
    p = put_number(p, "length", static_cast<unsigned>(packet_length));
    // Header and stamps are used only for stream ids that carry a PES header.
    if (has_pes_header(stream_id)) {
        p = put_pes_fields(p, window, header, stamps);
    }
    if (navigation.kind != navigation_kind::none) {
        p = put_navigation(p, navigation);
    }
    close_object(out, p);
}

// Aspect ratio, frame rate and bit rate are passed on as the numbers in the header fields, with no
// conversion here to a ratio, frames or bits per second.
void json_sequence_header(listing_buffer& out, std::uint32_t offset, const sequence_header_fields& header) {
    char* p = open_object(out, offset, "sequence_header");
    p = put_number(p, "width", header.horizontal_size);
    p = put_number(p, "height", header.vertical_size);
    p = put_number(p, "aspect_ratio_code", header.aspect_ratio);
    p = put_number(p, "frame_rate_code", header.frame_rate_code);
    p = put_number(p, "bit_rate_value", header.bit_rate);
    close_object(out, p);
}

void json_extension(listing_buffer& out, std::uint32_t offset, const extension_fields& extension) {
    char* p = open_object(out, offset, "extension");
    p = put_number(p, "identifier", extension.identifier);
    // An identifier without a case keeps its number but gets no name member. Only the picture
    // coding extension adds flags.
    switch (extension.identifier) {
        case SEQUENCE_EXTENSION_ID: p = put_string(p, "name", "sequence extension"); break;
        case SEQUENCE_DISPLAY_EXTENSION_ID: p = put_string(p, "name", "sequence display extension"); break;
        case PICTURE_DISPLAY_EXTENSION_ID: p = put_string(p, "name", "picture display extension"); break;
        case PICTURE_CODING_EXTENSION_ID:
            p = put_string(p, "name", "picture coding extension");
            p = put_bool(p, "top_field_first", extension.top_field_first);
            p = put_bool(p, "repeat_first_field", extension.repeat_first_field);
            break;
        default: break;
    }
    close_object(out, p);
}

void json_sequence_end(listing_buffer& out, std::uint32_t offset) {
    close_object(out, open_object(out, offset, "sequence_end"));
}

void json_gop(listing_buffer& out, std::uint32_t offset, const gop_fields& gop) {
    // The time code is split into plain numbers without padding, so 01:02:03 gives hours 1,
    // minutes 2 and seconds 3.
    char* p = open_object(out, offset, "gop");
    p = put_bool(p, "drop_frame", gop.drop_frame);
    p = put_number(p, "hours", gop.hours);
    p = put_number(p, "minutes", gop.minutes);
    p = put_number(p, "seconds", gop.seconds);
    p = put_number(p, "pictures", gop.pictures);
    p = put_bool(p, "closed", gop.closed_gop);
    p = put_bool(p, "broken", gop.broken_link);
    close_object(out, p);
}

void json_picture(listing_buffer& out, std::uint32_t offset, const picture_fields& picture) {
    static constexpr const char* TYPES[8] = {"0", "I", "P", "B", "4", "5", "6", "7"};
    char* p = open_object(out, offset, "picture");
    // The mask keeps the index inside the eight entries whatever the field holds. Types without a
    // letter appear as a digit in quotes, so frame_type is a string in every case: 2 gives "P", 4
    // gives "4".
    p = put_string(p, "frame_type", TYPES[picture.picture_coding_type & 7]);
    p = put_number(p, "temporal_reference", picture.temporal_reference);
    close_object(out, p);
}

// The value is decimal, as JSON has no hexadecimal numbers: 0x000001B6 is written as 438.
void json_unknown(listing_buffer& out, std::uint32_t offset, std::uint32_t value) {
    char* p = open_object(out, offset, "unknown");
    close_object(out, put_number(p, "value", value));
}

}  // namespace psinspect

#include "describe/json_lines.h"

#include "common/clock.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "describe/line_text.h"
#include "describe/packet.h"

namespace psinspect {

namespace {

// {"offset":N,"type":"name"
void open_object(std::FILE* out, std::uint32_t offset, const char* type) {
    put_text(out, "{\"offset\":");
    put_decimal(out, offset);
    put_text(out, ",\"type\":\"");
    put_text(out, type);
    put_char(out, '"');
}

void close_object(std::FILE* out) { put_text(out, "}\n"); }

void put_key(std::FILE* out, const char* key) {
    put_text(out, ",\"");
    put_text(out, key);
    put_text(out, "\":");
}

void put_number(std::FILE* out, const char* key, unsigned long long value) {
    put_key(out, key);
    put_decimal(out, value);
}

void put_bool(std::FILE* out, const char* key, bool value) {
    put_key(out, key);
    put_text(out, value ? "true" : "false");
}

void put_string(std::FILE* out, const char* key, const char* value) {
    put_key(out, key);
    put_char(out, '"');
    put_text(out, value);
    put_char(out, '"');
}

// "key":ticks,"key_seconds":S.UUUUUU (to the microsecond, truncated)
void put_time(std::FILE* out, const char* key, std::uint64_t ticks, std::uint64_t hz) {
    put_number(out, key, ticks);
    put_text(out, ",\"");
    put_text(out, key);
    put_text(out, "_seconds\":");
    put_decimal(out, ticks / hz);
    put_char(out, '.');
    put_decimal(out, (ticks % hz) * 1000000 / hz, 6);
}

void put_pes_fields(std::FILE* out, const byte_view& window, const pes_header& header, const pes_stamps& stamps) {
    const pes_line line = decode_pes_line(window, header, stamps);
    if (!line.hdr_shown) {
        return;
    }
    put_number(out, "hdr", static_cast<unsigned>(line.header_length));
    if (line.pts_shown) {
        put_time(out, "pts", line.pts, PTS_HZ);
    }
    if (line.dts_shown) {
        put_time(out, "dts", line.dts, PTS_HZ);
    }
    if (line.tag_count != 0 || line.extension_2_shown) {
        put_key(out, "fields");
        put_char(out, '[');
        for (int i = 0; i < line.tag_count; ++i) {
            if (i != 0) {
                put_char(out, ',');
            }
            put_char(out, '"');
            put_text(out, line.tags[static_cast<std::size_t>(i)]);
            put_char(out, '"');
        }
        if (line.extension_2_shown) {
            put_text(out, line.tag_count != 0 ? ",\"(pext2)\"" : "\"(pext2)\"");
        }
        put_char(out, ']');
    }
    if (line.std_shown) {
        put_number(out, "pstd", static_cast<unsigned>(line.std_size));
        put_number(out, "pstd_scale", static_cast<unsigned>(line.std_scale));
    }
}

}  // namespace

void json_pack_header(std::FILE* out, std::uint32_t offset, const pack_header_fields& pack, bool mpeg2_letter) {
    open_object(out, offset, "pack");
    put_string(out, "syntax", mpeg2_letter ? "mpeg2" : "mpeg1");
    put_time(out, "scr", pack.scr_ticks, SYSTEM_CLOCK_HZ);
    if (pack.version == pack_version::unknown) {
        put_string(out, "warning", "unknown pack header version");
    } else {
        put_number(out, "mux_rate", std::uint64_t{pack.program_mux_rate} * 50);  // bytes/s
        if (scr_extension_out_of_range(pack)) {
            put_string(out, "warning", "scr extension of 300 or more");
            put_number(out, "scr_extension", pack.scr_extension);
        }
    }
    close_object(out);
}

void json_program_end(std::FILE* out, std::uint32_t offset) {
    open_object(out, offset, "program_end");
    close_object(out);
}

void json_packet(std::FILE* out, std::uint32_t offset, int stream_id, int packet_length, const byte_view& window,
                 const pes_header& header, const pes_stamps& stamps) {
    open_object(out, offset, stream_id == SYSTEM_HEADER_ID ? "system_header" : "packet");
    const int substream = stream_id == PRIVATE_STREAM_1_ID ? first_payload_byte(window, header) : -1;
    const stream_identity& row = identify_packet(stream_id, substream);
    put_string(out, "kind", row.json);
    put_number(out, "stream_id", static_cast<unsigned>(stream_id));
    if (substream >= 0) {
        put_number(out, "substream", static_cast<unsigned>(substream));
    } else if (row.listing.form == number_form::decimal) {
        put_number(out, "number", static_cast<unsigned>(spelled_number(row, row.listing, stream_id)));
    }
    put_number(out, "length", static_cast<unsigned>(packet_length));
    if (has_pes_header(stream_id)) {
        put_pes_fields(out, window, header, stamps);
    }
    close_object(out);
}

void json_sequence_header(std::FILE* out, std::uint32_t offset, const sequence_header_fields& header) {
    open_object(out, offset, "sequence_header");
    put_number(out, "width", header.horizontal_size);
    put_number(out, "height", header.vertical_size);
    put_number(out, "aspect_ratio_code", header.aspect_ratio);
    put_number(out, "frame_rate_code", header.frame_rate_code);
    put_number(out, "bit_rate_value", header.bit_rate);
    close_object(out);
}

void json_extension(std::FILE* out, std::uint32_t offset, const extension_fields& extension) {
    open_object(out, offset, "extension");
    put_number(out, "identifier", extension.identifier);
    switch (extension.identifier) {
        case SEQUENCE_EXTENSION_ID: put_string(out, "name", "sequence extension"); break;
        case SEQUENCE_DISPLAY_EXTENSION_ID: put_string(out, "name", "sequence display extension"); break;
        case PICTURE_DISPLAY_EXTENSION_ID: put_string(out, "name", "picture display extension"); break;
        case PICTURE_CODING_EXTENSION_ID:
            put_string(out, "name", "picture coding extension");
            put_bool(out, "top_field_first", extension.top_field_first);
            put_bool(out, "repeat_first_field", extension.repeat_first_field);
            break;
        default: break;
    }
    close_object(out);
}

void json_sequence_end(std::FILE* out, std::uint32_t offset) {
    open_object(out, offset, "sequence_end");
    close_object(out);
}

void json_gop(std::FILE* out, std::uint32_t offset, const gop_fields& gop) {
    open_object(out, offset, "gop");
    put_bool(out, "drop_frame", gop.drop_frame);
    put_number(out, "hours", gop.hours);
    put_number(out, "minutes", gop.minutes);
    put_number(out, "seconds", gop.seconds);
    put_number(out, "pictures", gop.pictures);
    put_bool(out, "closed", gop.closed_gop);
    put_bool(out, "broken", gop.broken_link);
    close_object(out);
}

void json_picture(std::FILE* out, std::uint32_t offset, const picture_fields& picture) {
    static constexpr const char* TYPES[8] = {"0", "I", "P", "B", "4", "5", "6", "7"};
    open_object(out, offset, "picture");
    put_string(out, "frame_type", TYPES[picture.picture_coding_type & 7]);
    put_number(out, "temporal_reference", picture.temporal_reference);
    close_object(out);
}

void json_unknown(std::FILE* out, std::uint32_t offset, std::uint32_t value) {
    open_object(out, offset, "unknown");
    put_number(out, "value", value);
    close_object(out);
}

}  // namespace psinspect

/*
 * Turns the bytes that follow a video start code into field structs, and those structs into the
 * text lines of the listing. Each decoder walks a bit_reader over its view in coded order, so its
 * reads and skips must add up to the exact bit layout. Each printer builds one line at a cursor
 * and takes only the decoded struct, never the raw bytes. A second path gathers stream parameters:
 * sequence_params_of starts from the sequence header, then add_sequence_extension merges in the
 * extensions that follow. Nothing is kept between calls, so the caller carries the structs from
 * one step to the next.
 */
#include "describe/video_headers.h"

#include "describe/line_text.h"

namespace psinspect {

namespace {

// Indexed by the 3-bit picture_coding_type: 1, 2 and 3 give I, P and B, and every other value
// shows as its own digit.
constexpr const char* FRAME_TYPE_LETTERS = "0IPB4567";

// Pads to at least two digits, so 7 becomes "07". The callers pass 6-bit time code fields, at most
// 63, so the width is exactly two.
char* put_two_digits(char* p, unsigned value) { return put_decimal(p, value, 2); }

}  // namespace

// sequence_header, after the start code:
//   horizontal_size_value (12) vertical_size_value (12)
//   aspect_ratio_information (4) frame_rate_code (4)
//   bit_rate_value (18) marker (1) vbv_buffer_size_value (10) constrained_parameters_flag (1)
//   load_intra_quantiser_matrix (1) [intra_quantiser_matrix (8 x 64)]
//   load_non_intra_quantiser_matrix (1) [non_intra_quantiser_matrix (8 x 64)]
sequence_header_fields decode_sequence_header(const byte_view& bytes) {
    // The fields up to and including the first matrix flag take 63 bits, which leaves one bit of
    // the eighth byte.
    bit_reader bits{bytes};
    sequence_header_fields header;
    header.horizontal_size = bits.read(12);
    header.vertical_size = bits.read(12);
    header.aspect_ratio = bits.read(4);
    header.frame_rate_code = bits.read(4);
    header.bit_rate = bits.read(18);
    // The marker bit carries no value but has to be stepped over, or the buffer size and the flags
    // after it would be read one bit early.
    bits.skip(1);
    header.vbv_buffer_size = bits.read(10);
    header.constrained_parameters = bits.read_flag();
    header.load_intra_matrix = bits.read_flag();
    // The 64th bit has two meanings. Without an intra matrix it is
    // load_non_intra_quantiser_matrix; with one it is already the first bit of that matrix, so the
    // short circuit leaves it unread and the field false. In that case the real flag comes after
    // the matrix, and load_non_intra_after_intra finds it.
    header.load_non_intra_matrix = !header.load_intra_matrix && bits.read_flag();
    return header;
}

// Expects the view to begin right after the eight fixed header bytes. The intra matrix starts on
// the last bit of the eighth byte, so its 512 bits end one bit short of a byte boundary, and the
// flag that follows is the low bit of the view's 64th byte. A view too short to hold that byte
// gives false.
bool load_non_intra_after_intra(const byte_view& intra_matrix) {
    return intra_matrix.has(QUANTISER_MATRIX_SIZE - 1, 1) && (intra_matrix.at(QUANTISER_MATRIX_SIZE - 1) & 0x01) != 0;
}

// "%08x: sequence hdr: %dx%d, a/f:%02x, bitrate=%d\n"; the bit rate value is shown
// as it is coded, in units of 400 bit/s.
void print_sequence_header(listing_buffer& out, std::uint32_t offset, const sequence_header_fields& header) {
    char* p = put_line_offset(line_room(out), offset);
    p = put_literal(p, "sequence hdr: ");
    p = put_decimal(p, header.horizontal_size);
    p = put_char(p, 'x');
    p = put_decimal(p, header.vertical_size);
    p = put_literal(p, ", a/f:");
    // Two hex digits, one per 4-bit code: aspect code 2 with frame rate code 3 prints as "23".
    p = put_char(p, HEX_DIGITS[header.aspect_ratio & 0xF]);
    p = put_char(p, HEX_DIGITS[header.frame_rate_code & 0xF]);
    p = put_literal(p, ", bitrate=");
    // A coded value of 15000 prints as 15000 and stands for 6,000,000 bit/s.
    p = put_decimal(p, header.bit_rate);
    line_done(out, put_char(p, '\n'));
}

// extension, after the start code: extension_start_code_identifier (4), then by identifier
//   1 sequence extension: profile_and_level_indication (8) progressive_sequence (1)
//     chroma_format (2) horizontal_size_extension (2) vertical_size_extension (2)
//     bit_rate_extension (12) marker (1) vbv_buffer_size_extension (8) low_delay (1)
//     frame_rate_extension_n (2) frame_rate_extension_d (5): 6 bytes in all
//   2 sequence display extension: video_format (3) colour_description (1)
//     [colour_primaries, transfer_characteristics, matrix_coefficients (8 each)]
//     display_horizontal_size (14) marker (1) display_vertical_size (14):
//     5 bytes in all, 8 with colour description
//   8 picture coding extension: f_codes (16) intra_dc_precision (2) picture_structure (2)
//     top_field_first (1) frame_pred_frame_dct (1) concealment_motion_vectors (1)
//     q_scale_type (1) intra_vlc_format (1) alternate_scan (1) repeat_first_field (1)
//     chroma_420_type (1) progressive_frame (1) composite_display_flag (1)
//     [composite display fields (14)]: 5 bytes, 7 with composite display
extension_fields decode_extension(const byte_view& bytes) {
    // The identifier decides how the remaining bits are read. For one not handled below, only the
    // identifier is set and the other fields keep their defaults.
    bit_reader bits{bytes};
    extension_fields extension;
    extension.identifier = bits.read(4);
    if (extension.identifier == SEQUENCE_EXTENSION_ID) {
        extension.profile_and_level = bits.read(8);
        extension.progressive_sequence = bits.read_flag();
        extension.chroma_format = bits.read(2);
        extension.horizontal_size_extension = bits.read(2);
        extension.vertical_size_extension = bits.read(2);
        extension.bit_rate_extension = bits.read(12);
        bits.skip(1);
        extension.vbv_buffer_size_extension = bits.read(8);
        extension.low_delay = bits.read_flag();
        extension.frame_rate_extension_n = bits.read(2);
        extension.frame_rate_extension_d = bits.read(5);
    } else if (extension.identifier == SEQUENCE_DISPLAY_EXTENSION_ID) {
        extension.video_format = bits.read(3);
        extension.colour_description = bits.read_flag();
        // The three colour bytes are coded only when the flag is set. Reading them regardless
        // would take the display size from the wrong bits.
        if (extension.colour_description) {
            extension.colour_primaries = bits.read(8);
            extension.transfer_characteristics = bits.read(8);
            extension.matrix_coefficients = bits.read(8);
        }
        extension.display_horizontal_size = bits.read(14);
        bits.skip(1);
        extension.display_vertical_size = bits.read(14);
    } else if (extension.identifier == PICTURE_CODING_EXTENSION_ID) {
        // Steps over f_codes and intra_dc_precision.
        bits.skip(16 + 2);
        extension.picture_structure = bits.read(2);
        extension.top_field_first = bits.read_flag();
        // Steps over the five flags from frame_pred_frame_dct to alternate_scan; the single skip
        // further down is chroma_420_type.
        bits.skip(5);
        extension.repeat_first_field = bits.read_flag();
        bits.skip(1);
        extension.progressive_frame = bits.read_flag();
        extension.composite_display = bits.read_flag();
    }
    return extension;
}

// Bytes after the first one, which holds the identifier, so each size is one less than the total
// in the layout above. The first byte is enough to choose: colour_description is its lowest bit,
// after 4 bits of identifier and 3 of video_format. Identifiers without a case give 0.
int extension_body_size(const extension_fields& extension) {
    switch (extension.identifier) {
        case SEQUENCE_EXTENSION_ID: return 5;
        case SEQUENCE_DISPLAY_EXTENSION_ID: return extension.colour_description ? 7 : 4;
        case PICTURE_CODING_EXTENSION_ID: return 4;
        default: return 0;
    }
}

// The line of either kind is fixed text that depends on the identifier alone. A picture coding
// line differs: it shows two flags that lie in the fourth byte of the extension.
bool extension_line_first(unsigned identifier) {
    return identifier == SEQUENCE_EXTENSION_ID || identifier == SEQUENCE_DISPLAY_EXTENSION_ID;
}

void print_extension(listing_buffer& out, std::uint32_t offset, const extension_fields& extension) {
    char* p = put_line_offset(line_room(out), offset);
    switch (extension.identifier) {
        case SEQUENCE_EXTENSION_ID: p = put_literal(p, "sequence extension hdr\n"); break;
        case SEQUENCE_DISPLAY_EXTENSION_ID: p = put_literal(p, "sequence display extension hdr\n"); break;
        case PICTURE_DISPLAY_EXTENSION_ID: p = put_literal(p, "picture display extension hdr\n"); break;
        case PICTURE_CODING_EXTENSION_ID:
            p = put_literal(p, "picture coding extension hdr");
            // The choice is between whole calls, not between strings, because put_literal takes
            // its length from the array type and the texts differ in length. The newline is part
            // of whichever piece comes last.
            p = extension.top_field_first ? put_literal(p, ", top") : put_literal(p, ", bottom");
            p = extension.repeat_first_field ? put_literal(p, ", repeat\n") : put_char(p, '\n');
            break;
        default:
            p = put_literal(p, "extension hdr ");
            p = put_char(p, HEX_DIGITS[extension.identifier & 0xF]);
            p = put_char(p, '\n');
            break;
    }
    line_done(out, p);
}

// The starting point for add_sequence_extension: sizes and rates hold just the header's low bits,
// and fields that only an extension carries keep their defaults.
sequence_params sequence_params_of(const sequence_header_fields& header) {
    sequence_params params;
    params.width = header.horizontal_size;
    params.height = header.vertical_size;
    params.aspect_code = header.aspect_ratio;
    params.frame_rate_code = header.frame_rate_code;
    params.bit_rate_value = header.bit_rate;
    params.vbv_buffer_size_value = header.vbv_buffer_size;
    params.constrained_parameters = header.constrained_parameters;
    return params;
}

// The sequence extension's size extensions are the 2 bits above the header's 12, its
// bit_rate_extension the 12 above bit_rate_value's 18, its vbv_buffer_size_extension
// the 8 above vbv_buffer_size_value's 10.
void add_sequence_extension(sequence_params& params, const extension_fields& extension) {
    if (extension.identifier == SEQUENCE_EXTENSION_ID) {
        params.mpeg2 = true;
        // The upper bits are merged with OR, so params must come fresh from sequence_params_of;
        // bits left by a different extension would mix with the new ones. A header width of 3584
        // with an extension of 1 gives 4096 + 3584 = 7680.
        params.width |= extension.horizontal_size_extension << 12;
        params.height |= extension.vertical_size_extension << 12;
        // Widened to 32 bits before the shift; 12 bits above 18 make 30, so nothing is lost at the
        // top.
        params.bit_rate_value |= std::uint32_t{extension.bit_rate_extension} << 18;
        params.vbv_buffer_size_value |= std::uint32_t{extension.vbv_buffer_size_extension} << 10;
        params.profile_and_level = extension.profile_and_level;
        params.progressive_sequence = extension.progressive_sequence;
        params.chroma_format = extension.chroma_format;
        params.low_delay = extension.low_delay;
    } else if (extension.identifier == SEQUENCE_DISPLAY_EXTENSION_ID) {
        // Display values replace what was there instead of extending it, and the coded width and
        // height stay as they are. Without a colour description the three colour fields take the
        // defaults that decode_extension left in place.
        params.display_extension = true;
        params.video_format = extension.video_format;
        params.colour_description = extension.colour_description;
        params.colour_primaries = extension.colour_primaries;
        params.transfer_characteristics = extension.transfer_characteristics;
        params.matrix_coefficients = extension.matrix_coefficients;
        params.display_width = extension.display_horizontal_size;
        params.display_height = extension.display_vertical_size;
    }
}

void print_sequence_end(listing_buffer& out, std::uint32_t offset) {
    char* p = put_line_offset(line_room(out), offset);
    line_done(out, put_literal(p, "end of sequence\n"));
}

// group_of_pictures_header, after the start code:
//   time_code (25 bits: drop_frame_flag, hours 5, minutes 6, marker, seconds 6, pictures 6)
//   closed_gop (1), broken_link (1)
gop_fields decode_gop(const byte_view& bytes) {
    bit_reader bits{bytes};
    gop_fields gop;
    gop.drop_frame = bits.read_flag();
    gop.hours = bits.read(5);
    gop.minutes = bits.read(6);
    // The marker sits between minutes and seconds, inside the 25 bits of the time code.
    bits.skip(1);
    gop.seconds = bits.read(6);
    gop.pictures = bits.read(6);
    gop.closed_gop = bits.read_flag();
    gop.broken_link = bits.read_flag();
    return gop;
}

// "%08x: GOP: %s%d:%02d:%02d.%02d, %s%s\n"
void print_gop(listing_buffer& out, std::uint32_t offset, const gop_fields& gop) {
    char* p = put_line_offset(line_room(out), offset);
    p = gop.drop_frame ? put_literal(p, "GOP: drop, ") : put_literal(p, "GOP: ");
    // Hours are not padded, unlike the parts after them: 1 hour, 2 minutes, 3 seconds and picture
    // 4 print as "1:02:03.04".
    p = put_decimal(p, gop.hours);
    p = put_char(p, ':');
    p = put_two_digits(p, gop.minutes);
    p = put_char(p, ':');
    p = put_two_digits(p, gop.seconds);
    p = put_char(p, '.');
    p = put_two_digits(p, gop.pictures);
    p = gop.closed_gop ? put_literal(p, ", closed") : put_literal(p, ", open");
    p = gop.broken_link ? put_literal(p, ", broken\n") : put_char(p, '\n');
    line_done(out, p);
}

// picture_header, after the start code:
//   temporal_reference (10) picture_coding_type (3) vbv_delay (16) [f_codes ...]
picture_fields decode_picture(const byte_view& bytes) {
    // Reads 29 bits, so the first four bytes suffice; the motion vector codes that may follow are
    // left unread.
    bit_reader bits{bytes};
    picture_fields picture;
    picture.temporal_reference = bits.read(10);
    picture.picture_coding_type = bits.read(3);
    picture.vbv_delay = bits.read(16);
    return picture;
}

// "%08x: picture hdr, frametype=%c, temporal=%d\n"
void print_picture(listing_buffer& out, std::uint32_t offset, const picture_fields& picture) {
    char* p = put_line_offset(line_room(out), offset);
    p = put_literal(p, "picture hdr, frametype=");
    // The mask keeps the index within the eight letters whatever the field holds.
    p = put_char(p, FRAME_TYPE_LETTERS[picture.picture_coding_type & 0x07]);
    p = put_literal(p, ", temporal=");
    p = put_decimal(p, picture.temporal_reference);
    line_done(out, put_char(p, '\n'));
}

}  // namespace psinspect

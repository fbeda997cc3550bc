// The headers of a raw MPEG-1/MPEG-2 video elementary stream that the scanner meets:
// sequence header, extensions, sequence end, group of pictures, picture header.
// Decoders over each header's bytes after the start code, and the lines they print.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/listing.h"

namespace psinspect {

constexpr int SEQUENCE_HEADER_SIZE = 8;  // before any quantiser matrix
constexpr int QUANTISER_MATRIX_SIZE = 64;
constexpr int GOP_HEADER_SIZE = 4;
constexpr int PICTURE_HEADER_SIZE = 4;  // the bytes consumed, whatever the picture type

struct sequence_header_fields {
    unsigned horizontal_size = 0;  // horizontal_size_value, 12 bits
    unsigned vertical_size = 0;    // vertical_size_value, 12 bits
    unsigned aspect_ratio = 0;     // aspect_ratio_information, 4 bits
    unsigned frame_rate_code = 0;  // 4 bits
    unsigned bit_rate = 0;         // bit_rate_value, 18 bits, units of 400 bit/s
    bool load_intra_matrix = false;
    // Only while no intra matrix follows: with one, this flag is the last bit of the
    // matrix (load_non_intra_after_intra).
    bool load_non_intra_matrix = false;
};
sequence_header_fields decode_sequence_header(const byte_view& bytes);
// The non-intra flag that follows an intra matrix: the last bit of its 64 bytes.
bool load_non_intra_after_intra(const byte_view& intra_matrix);
void print_sequence_header(listing_buffer& out, std::uint32_t offset, const sequence_header_fields& header);

constexpr unsigned SEQUENCE_EXTENSION_ID = 1;
constexpr unsigned SEQUENCE_DISPLAY_EXTENSION_ID = 2;
constexpr unsigned PICTURE_DISPLAY_EXTENSION_ID = 7;
constexpr unsigned PICTURE_CODING_EXTENSION_ID = 8;

struct extension_fields {
    unsigned identifier = 0;          // extension_start_code_identifier, 0 to 15
    bool colour_description = false;  // sequence display extension
    bool top_field_first = false;     // picture coding extension
    bool repeat_first_field = false;
    bool composite_display = false;
};
extension_fields decode_extension(const byte_view& bytes);
// Bytes after the identifier byte that the extension's line needs, or 0: 5 for the
// sequence extension, 4 or 7 for the sequence display extension, 4 for the picture
// coding extension (which takes 2 more when composite_display is set).
int extension_body_size(const extension_fields& extension);
// Sequence and sequence display extensions print their line before their further
// bytes are read; the others after.
bool extension_line_first(unsigned identifier);
void print_extension(listing_buffer& out, std::uint32_t offset, const extension_fields& extension);

void print_sequence_end(listing_buffer& out, std::uint32_t offset);

struct gop_fields {
    bool drop_frame = false;
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
    unsigned pictures = 0;
    bool closed_gop = false;
    bool broken_link = false;
};
gop_fields decode_gop(const byte_view& bytes);
void print_gop(listing_buffer& out, std::uint32_t offset, const gop_fields& gop);

struct picture_fields {
    unsigned temporal_reference = 0;   // 10 bits
    unsigned picture_coding_type = 0;  // 1 I, 2 P, 3 B; 0 and 4 to 7 as they are
};
picture_fields decode_picture(const byte_view& bytes);
void print_picture(listing_buffer& out, std::uint32_t offset, const picture_fields& picture);

}  // namespace psinspect

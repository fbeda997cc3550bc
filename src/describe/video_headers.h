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
    unsigned vbv_buffer_size = 0;  // vbv_buffer_size_value, 10 bits, units of 16 kbit
    bool constrained_parameters = false;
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

// Which fields mean something depends on the identifier; the others stay 0.
struct extension_fields {
    unsigned identifier = 0;  // extension_start_code_identifier, 0 to 15
    // Sequence extension.
    unsigned profile_and_level = 0;  // profile_and_level_indication, 8 bits
    bool progressive_sequence = false;
    unsigned chroma_format = 0;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
    unsigned horizontal_size_extension = 0;
    unsigned vertical_size_extension = 0;
    unsigned bit_rate_extension = 0;         // 12 bits above bit_rate_value
    unsigned vbv_buffer_size_extension = 0;  // 8 bits above vbv_buffer_size_value
    bool low_delay = false;
    unsigned frame_rate_extension_n = 0;
    unsigned frame_rate_extension_d = 0;
    // Sequence display extension.
    unsigned video_format = 0;  // 0 component, 1 PAL, 2 NTSC, 3 SECAM, 4 MAC, 5 unspecified
    bool colour_description = false;
    unsigned colour_primaries = 0;
    unsigned transfer_characteristics = 0;
    unsigned matrix_coefficients = 0;
    unsigned display_horizontal_size = 0;  // 14 bits
    unsigned display_vertical_size = 0;
    // Picture coding extension.
    unsigned picture_structure = 0;  // 1 top field, 2 bottom field, 3 frame
    bool top_field_first = false;
    bool repeat_first_field = false;
    bool progressive_frame = false;
    bool composite_display = false;
};
extension_fields decode_extension(const byte_view& bytes);
// Bytes after the identifier byte that the extension's fields need, or 0: 5 for the
// sequence extension, 4 or 7 for the sequence display extension, 4 for the picture
// coding extension (which takes 2 more when composite_display is set).
// decode_extension reads the fields of the bytes it is given, the identifier byte
// first: given that byte alone, it tells the identifier and colour_description.
int extension_body_size(const extension_fields& extension);
// Sequence and sequence display extensions print their line before their further
// bytes are read; the others after.
bool extension_line_first(unsigned identifier);
void print_extension(listing_buffer& out, std::uint32_t offset, const extension_fields& extension);

// A sequence header and the extensions that belong to it as one set of values: the
// sizes, bit rate and buffer size with the sequence extension's high bits above the
// header's, and the fields of the sequence display extension.
struct sequence_params {
    bool mpeg2 = false;  // a sequence extension follows the header
    unsigned width = 0;  // with the size extensions
    unsigned height = 0;
    unsigned aspect_code = 0;
    unsigned frame_rate_code = 0;
    std::uint32_t bit_rate_value = 0;         // with bit_rate_extension: 30 bits, units of 400 bit/s
    std::uint32_t vbv_buffer_size_value = 0;  // with vbv_buffer_size_extension: 18 bits, units of 16 kbit
    bool constrained_parameters = false;
    unsigned profile_and_level = 0;
    bool progressive_sequence = true;  // MPEG-1 has frames only
    unsigned chroma_format = 1;        // 4:2:0
    bool low_delay = false;
    bool display_extension = false;
    unsigned video_format = 0;
    bool colour_description = false;
    unsigned colour_primaries = 0;
    unsigned transfer_characteristics = 0;
    unsigned matrix_coefficients = 0;
    unsigned display_width = 0;
    unsigned display_height = 0;
    bool operator==(const sequence_params&) const = default;
};

sequence_params sequence_params_of(const sequence_header_fields& header);
// Adds a sequence extension or a sequence display extension; others add nothing.
void add_sequence_extension(sequence_params& params, const extension_fields& extension);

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
    unsigned vbv_delay = 0;            // 16 bits, 90 kHz ticks; 0xFFFF for a variable bit rate
};
picture_fields decode_picture(const byte_view& bytes);
void print_picture(listing_buffer& out, std::uint32_t offset, const picture_fields& picture);

}  // namespace psinspect

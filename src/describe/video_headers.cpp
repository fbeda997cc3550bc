#include "describe/video_headers.h"

#include <cstdio>

#include "common/run_state.h"
#include "run/input_reader.h"

namespace psinspect {

namespace {

constexpr int QUANTISER_MATRIX_SIZE = 64;
constexpr const char* FRAME_TYPE_LETTERS = "0IPB4567";

constexpr unsigned SEQUENCE_EXTENSION_ID = 1;
constexpr unsigned SEQUENCE_DISPLAY_EXTENSION_ID = 2;
constexpr unsigned PICTURE_DISPLAY_EXTENSION_ID = 7;
constexpr unsigned PICTURE_CODING_EXTENSION_ID = 8;

std::uint32_t b(int pos) { return header_buffer[static_cast<std::size_t>(pos)]; }

void read_header_bytes(int first, int count) { read_exact(header_buffer.data() + first, count); }

void read_next_window() { read_exact(start_code_window.data(), 4); }

}  // namespace

// sequence_header, after the start code:
//   horizontal_size_value (12) vertical_size_value (12)
//   aspect_ratio_information (4) frame_rate_code (4)
//   bit_rate_value (18) marker (1) vbv_buffer_size_value (10) constrained_parameters_flag (1)
//   load_intra_quantiser_matrix (1) [intra_quantiser_matrix (8 x 64)]
//   load_non_intra_quantiser_matrix (1) [non_intra_quantiser_matrix (8 x 64)]
void describe_sequence_header() {
    read_header_bytes(0, 8);
    if (describing != 0) {
        std::printf("%08x: sequence hdr: %dx%d, a/f:%02x, bitrate=%d\n", header_offset,
                    static_cast<int>((b(0) << 4) | (b(1) >> 4)), static_cast<int>(((b(1) & 0x0F) << 8) | b(2)),
                    static_cast<unsigned>(b(3)), static_cast<int>((b(4) << 10) | (b(5) << 2) | (b(6) >> 6)));
    }
    bool load_non_intra = (b(7) & 0x01) != 0;
    if ((b(7) & 0x02) != 0) {
        // The intra matrix follows the flag, so the non-intra flag is the last bit of its last byte.
        read_header_bytes(8, QUANTISER_MATRIX_SIZE);
        load_non_intra = (b(8 + QUANTISER_MATRIX_SIZE - 1) & 0x01) != 0;
    }
    if (load_non_intra) {
        read_header_bytes(8, QUANTISER_MATRIX_SIZE);
    }
    read_next_window();
}

// extension, after the start code: extension_start_code_identifier (4), then by identifier
//   1 sequence extension: 44 more bits, 6 bytes in all
//   2 sequence display extension: video_format (3) colour_description (1)
//     [colour_primaries, transfer_characteristics, matrix_coefficients (8 each)]
//     display sizes (29): 5 bytes in all, 8 with colour description
//   8 picture coding extension: f_codes (16) intra_dc_precision (2) picture_structure (2)
//     top_field_first (1) ... repeat_first_field (1) chroma_420_type (1) progressive_frame (1)
//     composite_display_flag (1) [composite display fields (14)]: 5 bytes, 7 with composite display
void describe_extension() {
    read_header_bytes(0, 1);
    const unsigned identifier = b(0) >> 4;
    switch (identifier) {
        case SEQUENCE_EXTENSION_ID:
            if (describing != 0) {
                std::printf("%08x: sequence extension hdr\n", header_offset);
            }
            read_header_bytes(1, 5);
            break;
        case SEQUENCE_DISPLAY_EXTENSION_ID:
            if (describing != 0) {
                std::printf("%08x: sequence display extension hdr\n", header_offset);
            }
            read_header_bytes(1, (b(0) & 0x01) != 0 ? 7 : 4);
            break;
        case PICTURE_DISPLAY_EXTENSION_ID:
            if (describing != 0) {
                std::printf("%08x: picture display extension hdr\n", header_offset);
            }
            break;
        case PICTURE_CODING_EXTENSION_ID:
            read_header_bytes(1, 4);
            if ((b(4) & 0x40) != 0) {
                read_header_bytes(5, 2);
            }
            if (describing != 0) {
                std::printf("%08x: picture coding extension hdr%s%s\n", header_offset,
                            (b(3) & 0x80) != 0 ? ", top" : ", bottom", (b(3) & 0x02) != 0 ? ", repeat" : "");
            }
            break;
        default:
            if (describing != 0) {
                std::printf("%08x: extension hdr %x\n", header_offset, identifier);
            }
            break;
    }
    read_next_window();
}

void describe_sequence_end() {
    if (describing != 0) {
        std::printf("%08x: end of sequence\n", header_offset);
    }
    read_next_window();
}

// group_of_pictures_header, after the start code:
//   time_code (25 bits: drop_frame_flag, hours 5, minutes 6, marker, seconds 6, pictures 6)
//   closed_gop (1), broken_link (1)
void describe_gop() {
    read_header_bytes(0, 4);
    if (describing != 0) {
        std::printf("%08x: GOP: %s%d:%02d:%02d.%02d, %s%s\n", header_offset, (b(0) & 0x80) != 0 ? "drop, " : "",
                    static_cast<int>((b(0) >> 2) & 0x1F), static_cast<int>(((b(0) & 0x03) << 4) | (b(1) >> 4)),
                    static_cast<int>(((b(1) & 0x07) << 3) | (b(2) >> 5)),
                    static_cast<int>(((b(2) & 0x1F) << 1) | (b(3) >> 7)), (b(3) & 0x40) != 0 ? "closed" : "open",
                    (b(3) & 0x20) != 0 ? ", broken" : "");
    }
    read_next_window();
}

// picture_header, after the start code:
//   temporal_reference (10) picture_coding_type (3) vbv_delay (16) [f_codes ...]
void describe_picture() {
    read_header_bytes(0, 4);
    if (describing != 0) {
        std::printf("%08x: picture hdr, frametype=%c, temporal=%d\n", header_offset,
                    FRAME_TYPE_LETTERS[(b(1) >> 3) & 0x07], static_cast<int>((b(0) << 2) | (b(1) >> 6)));
    }
    read_next_window();
}

}  // namespace psinspect

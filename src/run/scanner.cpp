#include "run/scanner.h"

#include "common/bytes.h"
#include "common/listing.h"
#include "common/run_state.h"
#include "common/syntax.h"
#include "describe/json_lines.h"
#include "describe/line_text.h"
#include "io/input_reader.h"
#include "run/handlers.h"

namespace psinspect {

namespace {

// A slide over bytes without a start code brings the input count up every 2^24 bytes.
constexpr std::uint64_t SLIDE_COUNT_MASK = (std::uint64_t{1} << 24) - 1;

std::uint32_t start_code_value() { return be32(position.start_code_bytes.data()); }

bool start_code_has_prefix() {
    const auto& bytes = position.start_code_bytes;
    return bytes[0] == 0x00 && bytes[1] == 0x00 && bytes[2] == 0x01;
}

void read_next_start_code() { read_start_code(position.start_code_bytes); }

// A handler returns having consumed its header; the next four bytes are the next
// start code, whether or not they form one. resync_scan returns with them in hand.
void dispatch(std::uint32_t value) {
    switch (value) {
        case PICTURE_START_CODE: describe_picture(); break;
        case SEQUENCE_HEADER_CODE: describe_sequence_header(); break;
        case EXTENSION_START_CODE: describe_extension(); break;
        case SEQUENCE_END_CODE: describe_sequence_end(); break;
        case GROUP_START_CODE: describe_gop(); break;
        case PROGRAM_END_CODE: describe_program_end(); break;
        case PACK_START_CODE: describe_pack_header(); break;
        default:
            if (value == SYSTEM_HEADER_CODE || (value >= FIRST_PACKET_CODE && value <= LAST_PACKET_CODE)) {
                handle_packet(static_cast<int>(value & 0xFF));
                break;
            }
            resync_scan();
            return;
    }
    read_next_start_code();
}

// "%08x: unknown hdr: %08x\n"
void print_unknown(listing_buffer& out, std::uint32_t offset, std::uint32_t value) {
    char* p = put_line_offset(line_room(out), offset);
    p = put_literal(p, "unknown hdr: ");
    p = put_hex8(p, value);
    line_done(out, put_char(p, '\n'));
}

// In a video elementary stream (sequence headers at the top level, no pack) the bytes
// the scanner slides over are the stream's own: slices, user data and the rest of
// picture headers, the pictures' data.
bool in_video_elementary_stream() { return stats.packs.sequence_headers != 0 && stats.packs.packs == 0; }

}  // namespace

void scan_stream() {
    read_next_start_code();
    for (;;) {
        position.header_offset = position.input_offset - START_CODE_SIZE;
        count_input();
        dispatch(start_code_value());
    }
}

void resync_scan() {
    const bool report = settings.describing && !settings.ignore_unknown && progress.in_chosen_vobu;
    auto& bytes = position.start_code_bytes;
    std::uint64_t& slid = in_video_elementary_stream() ? stats.packs.picture_data_bytes : stats.packs.skipped_bytes;
    do {
        // Every value of the slide is reported with the offset of the start code
        // that began it.
        if (report) {
            (settings.json ? json_unknown : print_unknown)(listing, position.header_offset, start_code_value());
        }
        if ((++slid & SLIDE_COUNT_MASK) == 0) {
            count_input();
        }
        bytes[0] = bytes[1];
        bytes[1] = bytes[2];
        bytes[2] = bytes[3];
        read_byte(&bytes[3]);
    } while (!start_code_has_prefix());
}

}  // namespace psinspect

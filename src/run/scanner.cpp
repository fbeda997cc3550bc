#include "run/scanner.h"

#include <cstdio>

#include "common/run_state.h"
#include "describe/pack_header.h"
#include "describe/packet.h"
#include "describe/video_headers.h"
#include "run/input_reader.h"

namespace psinspect {

namespace {

constexpr std::uint32_t PICTURE_START_CODE = 0x00000100;
constexpr std::uint32_t SEQUENCE_HEADER_CODE = 0x000001B3;
constexpr std::uint32_t EXTENSION_START_CODE = 0x000001B5;
constexpr std::uint32_t SEQUENCE_END_CODE = 0x000001B7;
constexpr std::uint32_t GROUP_START_CODE = 0x000001B8;
constexpr std::uint32_t PROGRAM_END_CODE = 0x000001B9;
constexpr std::uint32_t PACK_START_CODE = 0x000001BA;
constexpr std::uint32_t SYSTEM_HEADER_CODE = 0x000001BB;
constexpr std::uint32_t FIRST_PACKET_CODE = 0x000001BD;  // private stream 1
constexpr std::uint32_t LAST_PACKET_CODE = 0x000001EF;   // video stream 15

bool window_has_prefix() {
    return start_code_window[0] == 0x00 && start_code_window[1] == 0x00 && start_code_window[2] == 0x01;
}

void dispatch(std::uint32_t value) {
    switch (value) {
        case PICTURE_START_CODE: describe_picture(); return;
        case SEQUENCE_HEADER_CODE: describe_sequence_header(); return;
        case EXTENSION_START_CODE: describe_extension(); return;
        case SEQUENCE_END_CODE: describe_sequence_end(); return;
        case GROUP_START_CODE: describe_gop(); return;
        case PROGRAM_END_CODE: describe_program_end(); return;
        case PACK_START_CODE: describe_pack_header(); return;
        default: break;
    }
    if (value == SYSTEM_HEADER_CODE || (value >= FIRST_PACKET_CODE && value <= LAST_PACKET_CODE)) {
        handle_packet(static_cast<int>(value & 0xFF));
        return;
    }
    resync_scan();
}

}  // namespace

void scan_stream() {
    read_exact(start_code_window.data(), 4);
    for (;;) {
        header_offset = input_offset - 4;
        dispatch(start_code_value());
    }
}

void resync_scan() {
    const bool report = describing != 0 && ignore_unknown == 0;
    do {
        // Every window of the slide is reported with the offset of the value that
        // started it.
        if (report) {
            std::printf("%08x: unknown hdr: %08x\n", header_offset, start_code_value());
        }
        start_code_window[0] = start_code_window[1];
        start_code_window[1] = start_code_window[2];
        start_code_window[2] = start_code_window[3];
        read_byte(&start_code_window[3]);
    } while (!window_has_prefix());
}

void describe_program_end() {
    if (describing != 0) {
        std::printf("%08x: end of program stream\n", header_offset);
    }
    read_exact(start_code_window.data(), 4);
}

}  // namespace psinspect

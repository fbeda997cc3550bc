// Writes the seed streams of a fuzz campaign into the directory given as argument:
// one small stream per family of headers, made with the test suites' byte builders,
// so that the campaign starts with every handler reached.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "builders.h"

namespace {

using namespace psinspect::test;

bytes mpeg2_program_stream() {
    return cat(
        {pack_header_mpeg2(90000, 0, 2), system_header(),
         pes_mpeg2(
             {.stream_id = 0xE0, .pts = 45000, .dts = 41400, .payload = cat({sequence_header(), repeat(0x11, 300)})}),
         pes_mpeg2(
             {.stream_id = 0xC0, .pts = 43920, .payload = cat({bytes{0xFF, 0xFD, 0x90, 0x00}, repeat(0x41, 60)})}),
         private1_packet(0x80, {0x01, 0x00, 0x01, 0x0B, 0x77}, 44000), private1_packet(0xA0), private1_packet(0x20),
         private1_packet(0x47), padding_packet(40), packet(0xBF, repeat(0x00, 20)), program_end()});
}

bytes mpeg1_program_stream() {
    return cat(
        {pack_header_mpeg1(3600), system_header(),
         pes_mpeg1({.stream_id = 0xE0,
                    .stuffing = 2,
                    .std_field = true,
                    .std_scale_1024 = true,
                    .std_size = 46,
                    .pts = 7200,
                    .dts = 3600,
                    .payload = repeat(0x22, 40)}),
         pes_mpeg1({.stream_id = 0xC0, .std_field = true, .std_size = 32, .pts = 7000, .payload = repeat(0x33, 30)}),
         pes_mpeg1({.stream_id = 0xC1, .payload = repeat(0x44, 10)}), program_end()});
}

// Every optional field of an MPEG-2 PES header, the extension with all its flags.
bytes mpeg2_optional_fields() {
    bytes extension_fields = cat({bytes{0xF1}, repeat(0x5A, 16), bytes{0x00, 0x80, 0x01, 0x7F, 0xE0}});
    return cat(
        {pack_header_mpeg2(0, 301),
         pes_mpeg2(
             {.stream_id = 0xE0,
              .pts = 90000,
              .dts = 86400,
              .flags = 0x37,
              .optional_fields = cat({repeat(0x01, 6), repeat(0x02, 3), bytes{0x03, 0x04, 0x05}, extension_fields}),
              .payload = repeat(0x55, 8)}),
         pes_mpeg2({.stream_id = 0xE1, .header_stuffing = 3, .header_length = 250, .payload = repeat(0x66, 4)})});
}

bytes video_elementary_stream() {
    return cat({sequence_header({.intra_matrix = true, .non_intra_matrix = true}), sequence_extension(),
                sequence_display_extension(true), gop_header(1, 2, 3, 4, true, true, false), picture_header(0, 1),
                picture_coding_extension(true, true, true), start_code(0x01), repeat(0x77, 12), picture_header(1, 2),
                extension(7), extension(3, {0x00}), picture_header(2, 3), sequence_header({.non_intra_matrix = true}),
                sequence_end()});
}

// Long packets read in pieces, -d and -s matter, and a slide over bytes without a prefix.
bytes long_packets_and_garbage() {
    return cat(
        {garbage(30), start_code(0xB4), bytes{0xAA},
         pes_mpeg2({.stream_id = 0xC0,
                    .pts = 100,
                    .payload = cat({repeat(0x12, 7), bytes{0xFF, 0xF3, 0x10}, repeat(0x13, 500)})}),
         pes_mpeg2(
             {.stream_id = 0xE0, .pts = 200, .payload = cat({bytes{0x00, 0x00, 0x00, 0x01, 0xB3}, repeat(0x14, 700)})}),
         padding_packet(1000), pes_mpeg2({.stream_id = 0xC0, .pts = 0x1FFFFFFFF, .payload = repeat(0x15, 50)}),
         start_code(0xF0), garbage(20, 7), start_code(0xBC), bytes{0x00, 0x04}});
}

// The packets read as data: a program stream map holding start codes, ids 0xF0 and
// 0xFE, a directory, between video packets.
bytes map_and_directory() {
    return cat({pack_header_mpeg2(0), packet(0xBC, {0xE0, 0xFF, 0x00, 0x00, 0x00, 0x08, 0x01, 0xE0, 0x00, 0x00,
                                                    0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}),
                pes_mpeg2({.stream_id = 0xE0, .pts = 3000, .payload = repeat(0x17, 30)}),
                packet(0xF0, {0x00, 0x00, 0x01, 0xC0}), packet(0xFE, {}),
                packet(0xFF, {0x00, 0x01, 0x00, 0x00, 0x01, 0xBA, 0xFF, 0xFF}), program_end()});
}

// A stream that ends inside a packet, and one of three bytes.
bytes cut_short() {
    return cat(
        {pack_header_mpeg2(1), pes_mpeg2({.stream_id = 0xE0, .payload = repeat(0x16, 100), .declared_length = 400})});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_seeds DIRECTORY\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<std::pair<std::string, bytes>> seeds = {
        {"mpeg2-program-stream", mpeg2_program_stream()},
        {"mpeg1-program-stream", mpeg1_program_stream()},
        {"mpeg2-optional-fields", mpeg2_optional_fields()},
        {"video-elementary-stream", video_elementary_stream()},
        {"long-packets-and-garbage", long_packets_and_garbage()},
        {"cut-short", cut_short()},
        {"map-and-directory", map_and_directory()},
        {"three-bytes", {0x00, 0x00, 0x01}},
    };
    for (const auto& [name, content] : seeds) {
        std::FILE* file = std::fopen((dir / name).c_str(), "wb");
        if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
            std::fclose(file) != 0) {
            std::perror(name.c_str());
            return 1;
        }
    }
    return 0;
}

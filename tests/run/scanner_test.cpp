// The start-code scanner: what it dispatches, and how it slides over what it does
// not recognise.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

std::string unknown(std::uint32_t offset, std::uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "unknown hdr: %08x", static_cast<unsigned>(value));
    return line(offset, text);
}

// An unrecognised code AA after the prefix, then a pack header five bytes in.
const bytes RESYNC_INPUT = cat({{0x00, 0x00, 0x01, 0xB4, 0xAA}, pack_header_mpeg2(0)});

TEST(Scanner, ReportsEveryWindowOfASlideWithTheOffsetThatStartedIt) {
    run_result r = run_once(cat({RESYNC_INPUT, program_end()}));
    EXPECT_EQ(r.out, unknown(0, 0x000001b4) + unknown(0, 0x0001b4aa) + unknown(0, 0x01b4aa00) + unknown(0, 0xb4aa0000) +
                         unknown(0, 0xaa000001) + line(5, "mpeg2 pack hdr, 0.000 sec") +
                         line(19, "end of program stream"));
    expect_input_end(r);
}

TEST(Scanner, SlidesSilentlyUnderMinusUAndWhileNotDescribing) {
    run_result quiet = run_once(cat({RESYNC_INPUT, program_end()}), {"-u"});
    EXPECT_EQ(quiet.out, line(5, "mpeg2 pack hdr, 0.000 sec") + line(19, "end of program stream"));
    expect_input_end(quiet);

    // The pack header is still found at offset 5: the packet after it is framed
    // right, so exactly its payload reaches standard output.
    const bytes payload = repeat(0x47, 30);
    run_result routed = run_once(
        cat({RESYNC_INPUT, pes_mpeg2({.stream_id = 0xE0, .pts = 1, .payload = payload}), program_end()}), {"-v", "0"});
    EXPECT_EQ(routed.out_bytes(), payload);
    expect_input_end(routed);
}

TEST(Scanner, UnrecognisedStartCodesAreSlidOver) {
    // Slices, user data, sequence error and the reserved codes.
    for (std::uint8_t code : {0x01, 0xAF, 0xB0, 0xB1, 0xB2, 0xB4, 0xB6}) {
        SCOPED_TRACE(static_cast<int>(code));
        run_result r = run_once(cat({start_code(code), program_end()}));
        const std::uint32_t value = 0x100u | code;
        EXPECT_EQ(r.out, unknown(0, value) + unknown(0, value << 8) + unknown(0, value << 16) +
                             unknown(0, (value << 24) | 1) + line(4, "end of program stream"));
        expect_input_end(r);
    }
}

TEST(Scanner, WalksWhateverTheInputHolds) {
    struct scan_case {
        const char* name;
        bytes input;
        std::string out;
    };
    const std::vector<scan_case> cases = {
        {"empty input", {}, ""},
        {"three bytes", {0x00, 0x00, 0x01}, ""},
        {"a zero byte before a start code", cat({{0x00}, sequence_header(), sequence_end()}),
         unknown(0, 0x00000001) + line(1, "sequence hdr: 720x576, a/f:23, bitrate=15000") +
             line(13, "end of sequence")},
        {"not a stream at all", cat({{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, program_end()}),
         unknown(0, 0x12345678) + unknown(0, 0x3456789a) + unknown(0, 0x56789abc) + unknown(0, 0x789abc00) +
             unknown(0, 0x9abc0000) + unknown(0, 0xbc000001) + line(6, "end of program stream")},
        // 00 01 after a byte other than 00 is no prefix: the slide goes on from the
        // same offset.
        {"00 01 after a non-zero byte", cat({{0x12, 0x34, 0x00, 0x01, 0xB3, 0x56}, program_end()}),
         unknown(0, 0x12340001) + unknown(0, 0x340001b3) + unknown(0, 0x0001b356) + unknown(0, 0x01b35600) +
             unknown(0, 0xb3560000) + unknown(0, 0x56000001) + line(6, "end of program stream")},
        // The map, the directory and the ids 0xF0 to 0xFE are packets, passed over by
        // their length: a start code inside is no header.
        {"a start code inside a program stream map",
         cat({start_code(0xBC), {0x00, 0x04}, program_end(), program_end()}),
         line(0, "program stream map; length=4") + line(10, "end of program stream")},
        {"a start code inside a program stream directory",
         cat({start_code(0xFF), {0x00, 0x04}, program_end(), program_end()}),
         line(0, "program stream directory; length=4") + line(10, "end of program stream")},
        {"a start code inside a packet of stream 0xf0",
         cat({start_code(0xF0), {0x00, 0x04}, program_end(), start_code(0xFE), {0x00, 0x00}, program_end()}),
         line(0, "pes stream 0xf0; length=4") + line(10, "pes stream 0xfe; length=0") +
             line(16, "end of program stream")},
        {"the input ends while sliding",
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0x00, 0x00},
         unknown(0, 0x12345678) + unknown(0, 0x3456789a) + unknown(0, 0x56789a00) + unknown(0, 0x789a0000)},
        {"the program end code does not end the run", cat({program_end(), pack_header_mpeg1(0), program_end()}),
         line(0, "end of program stream") + line(4, "mpeg1 pack hdr, 0.000 sec") + line(16, "end of program stream")},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_once(c.input);
        EXPECT_EQ(r.out, c.out);
        expect_input_end(r);
    }
}

}  // namespace
}  // namespace psinspect::test

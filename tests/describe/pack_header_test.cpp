// Pack header lines: the version, the system clock time and the warnings, and the
// bytes each kind of pack header takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

// The base is 33 bits wide and counts at 90 kHz, so its largest value is 8589934591 ticks. Divided
// by 90000 that is 95443.7176 seconds, which the lines cut to 95443.717.
constexpr std::uint64_t PTS_MAX = (std::uint64_t{1} << 33) - 1;

// The end code placed right after the pack proves how many bytes the pack took: were the scanner
// to consume too few or too many, the second line would move or be missing.
TEST(PackHeader, LinesAndBytesTaken) {
    struct pack_case {
        const char* name;
        bytes pack;
        std::string lines;   // the warning, if any, and the pack line, without the offset of the next header
        // A start code and ten bytes make 14 for MPEG-2. MPEG-1 and unknown versions take 12, a
        // start code and eight bytes.
        std::uint32_t next;  // where the header after the pack begins
    };
    const std::string warn_unknown = "WARN: unknown pack header version\n";
    // The extension counts towards the time even when it draws a warning. Base 89999 with
    // extension 300 is 89999 * 300 + 300 = 27000000 ticks of 27 MHz, so 1.000 sec; the base alone
    // would show 0.999.
    const std::vector<pack_case> cases = {
        {"MPEG-2, zero", pack_header_mpeg2(0, 0), line(0, "mpeg2 pack hdr, 0.000 sec"), 14},
        {"MPEG-2, one second", pack_header_mpeg2(90000, 0), line(0, "mpeg2 pack hdr, 1.000 sec"), 14},
        {"MPEG-2, extension 299 is no warning", pack_header_mpeg2(0, 299), line(0, "mpeg2 pack hdr, 0.000 sec"), 14},
        {"MPEG-2, extension 300 warns and counts", pack_header_mpeg2(89999, 300),
         "WARN: scrext in pack hdr > 300: 300\n" + line(0, "mpeg2 pack hdr, 1.000 sec"), 14},
        {"MPEG-2, extension 511", pack_header_mpeg2(89, 511),
         "WARN: scrext in pack hdr > 300: 511\n" + line(0, "mpeg2 pack hdr, 0.001 sec"), 14},
        {"MPEG-2, all 33 bits of the base", pack_header_mpeg2(PTS_MAX, 0), line(0, "mpeg2 pack hdr, 95443.717 sec"),
         14},
        {"MPEG-2, base bit 32 alone", pack_header_mpeg2(std::uint64_t{1} << 32, 0),
         line(0, "mpeg2 pack hdr, 47721.858 sec"), 14},
        {"MPEG-1, SCR 900", pack_header_mpeg1(900), line(0, "mpeg1 pack hdr, 0.010 sec"), 12},
        {"MPEG-1, all 33 bits", pack_header_mpeg1(PTS_MAX), line(0, "mpeg1 pack hdr, 95443.717 sec"), 12},
        {"unknown version 0x00", cat({start_code(0xBA), repeat(0x00, 8)}),
         warn_unknown + line(0, "mpeg2 pack hdr, 0.000 sec"), 12},
        {"unknown version 11xxxxxx", cat({start_code(0xBA), {0xC4, 0, 0, 0, 0, 0, 0, 0}}),
         warn_unknown + line(0, "mpeg2 pack hdr, 0.000 sec"), 12},
        {"unknown version 0011xxxx", cat({start_code(0xBA), {0x31, 0, 1, 0, 1, 0, 0, 1}}),
         warn_unknown + line(0, "mpeg2 pack hdr, 0.000 sec"), 12},
    };
    for (const pack_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new run for each case keeps syntax from carrying over. That is why the unknown
        // versions show mpeg2 here, the syntax assumed before any header has set one.
        run_result r = run_once(cat({c.pack, program_end()}));
        EXPECT_EQ(r.out, c.lines + line(c.next, "end of program stream"));
        expect_input_end(r);
    }
}

TEST(PackHeader, PackStuffingIsLeftToTheScanner) {
    // Two stuffing bytes follow the 14 header bytes. The scanner then slides a byte at a time over
    // ff ff 00 00 01 b9 until the end code lines up at 16.
    run_result r = run_once(cat({pack_header_mpeg2(0, 0, 2), program_end()}));
    EXPECT_EQ(r.out, line(0, "mpeg2 pack hdr, 0.000 sec") + line(14, "unknown hdr: ffff0000") +
                         line(14, "unknown hdr: ff000001") + line(16, "end of program stream"));
    expect_input_end(r);
}

// A pack of unknown version shows the syntax of the last pack or PES header.
TEST(PackHeader, UnknownVersionShowsTheLastSyntaxSeen) {
    const bytes unknown_pack = cat({start_code(0xBA), repeat(0x00, 8)});
    const std::string warn = "WARN: unknown pack header version\n";
    // The comments at the right give the offsets: 12 bytes for each pack, 9 for the bare MPEG-2
    // packet, 7 for the MPEG-1 one and 6 for the empty one.
    run_result r = run_once(cat({pack_header_mpeg1(0), unknown_pack,            // 0, 12
                                 pes_mpeg2({.stream_id = 0xE0}), unknown_pack,  // 24, 33
                                 pes_mpeg1({.stream_id = 0xC0}), unknown_pack,  // 45, 52
                                 packet(0xE0, {}),                              // 64, an empty window sets no syntax
                                 unknown_pack}));                               // 70
    EXPECT_EQ(r.out, line(0, "mpeg1 pack hdr, 0.000 sec") + warn + line(12, "mpeg1 pack hdr, 0.000 sec") +
                         line(24, "pes video 0; length=3; hdr=3") + warn + line(33, "mpeg2 pack hdr, 0.000 sec") +
                         line(45, "pes audio 0; length=1; hdr=0") + warn + line(52, "mpeg1 pack hdr, 0.000 sec") +
                         line(64, "pes video 0; length=0") + warn + line(70, "mpeg1 pack hdr, 0.000 sec"));
    expect_input_end(r);
}

}  // namespace
}  // namespace psinspect::test

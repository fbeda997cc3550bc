// Video elementary stream header lines and the bytes each header takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

// Sequence header bytes up to b6, with the given b7 and 64 matrix bytes after it
// whose last byte is `last`.
bytes sequence_with_matrix(std::uint8_t b7, std::uint8_t last) {
    // The first 18 bits after 0x23 are the bit rate: 00 3A and the top two bits of 98 give 234.
    // When bit 1 of b7 announces a matrix, the matrix starts at bit 0 of b7 and ends one bit short
    // of the end of `last`. Bit 0 of `last` is then the flag for a second matrix, clear in 0x10
    // and set in 0x11.
    return cat({start_code(0xB3), {0x2D, 0x02, 0x40, 0x23, 0x00, 0x3A, 0x98, b7}, repeat(0x10, 63), {last}});
}

// Each header is followed directly by a program end code, so the offset printed for that code
// shows how many bytes the header took.
TEST(VideoHeaders, LinesAndBytesTaken) {
    struct header_case {
        const char* name;
        bytes header;
        std::string text;
        // Counts matrices and optional fields too: a sequence header takes 8, or 72 with one
        // matrix and 136 with two.
        std::uint32_t taken;  // bytes after the start code
    };
    const std::string sequence_line = "sequence hdr: 720x576, a/f:23, bitrate=234";
    // The expected values follow from the bits. FF FF and the top two bits of E3 are 18 ones,
    // 262143. With bit 1 of b7 clear, bit 0 is the non-intra flag, so 0x01 still brings 64 bytes;
    // in 0x03 bit 0 is matrix data and adds nothing. C2 has bit 7 (top) and bit 1 (repeat) set. In
    // the GOP bytes 84 28 62 60, the leading bit is drop, then come 1 hour, 2 minutes, a marker
    // bit, 3 seconds, picture 4, and the closed and broken bits.
    const std::vector<header_case> cases = {
        {"sequence header, all-ones bit rate",
         cat({start_code(0xB3), {0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE3, 0x80}}),
         "sequence hdr: 720x576, a/f:23, bitrate=262143", 8},
        {"sequence header, other fields",
         sequence_header({.width = 1920, .height = 1088, .aspect_frame = 0x34, .bit_rate = 20000}),
         "sequence hdr: 1920x1088, a/f:34, bitrate=20000", 8},
        {"non-intra matrix", cat({start_code(0xB3), {0x2D, 0x02, 0x40, 0x23, 0x00, 0x3A, 0x98, 0x01}, repeat(0, 64)}),
         sequence_line, 72},
        {"intra matrix, flag after it clear", sequence_with_matrix(0x02, 0x10), sequence_line, 72},
        {"intra matrix, flag after it set", cat({sequence_with_matrix(0x02, 0x11), repeat(0x10, 64)}), sequence_line,
         136},
        {"bit 0 of b7 belongs to the intra matrix", sequence_with_matrix(0x03, 0x10), sequence_line, 72},
        {"built with both matrices", sequence_header({.intra_matrix = true, .non_intra_matrix = true}),
         "sequence hdr: 720x576, a/f:23, bitrate=15000", 136},
        {"sequence extension", sequence_extension(), "sequence extension hdr", 6},
        {"sequence display extension", sequence_display_extension(false), "sequence display extension hdr", 5},
        {"sequence display extension with colour", sequence_display_extension(true), "sequence display extension hdr",
         8},
        {"picture coding extension, top, repeat", picture_coding_extension(true, true),
         "picture coding extension hdr, top, repeat", 5},
        {"picture coding extension b3 = C2", cat({start_code(0xB5), {0x81, 0xFF, 0xF3, 0xC2, 0x00}}),
         "picture coding extension hdr, top, repeat", 5},
        {"picture coding extension b3 = 00", cat({start_code(0xB5), {0x81, 0xFF, 0xF3, 0x00, 0x00}}),
         "picture coding extension hdr, bottom", 5},
        {"picture coding extension, composite display", picture_coding_extension(false, true, true),
         "picture coding extension hdr, bottom, repeat", 7},
        {"picture display extension", extension(7), "picture display extension hdr", 1},
        {"extension 0", extension(0), "extension hdr 0", 1},
        {"extension 3", extension(3, {}, 0x0F), "extension hdr 3", 1},
        {"extension 10", extension(10), "extension hdr a", 1},
        {"extension 15", extension(15), "extension hdr f", 1},
        {"GOP, drop, closed, broken", cat({start_code(0xB8), {0x84, 0x28, 0x62, 0x60}}),
         "GOP: drop, 1:02:03.04, closed, broken", 4},
        {"GOP, open", cat({start_code(0xB8), {0x5F, 0xBF, 0x6E, 0x80}}), "GOP: 23:59:59.29, open", 4},
        {"GOP built", gop_header(10, 20, 30, 24, false, true, false), "GOP: 10:20:30.24, closed", 4},
        {"I picture", cat({start_code(0x00), {0xFF, 0xCF, 0xFF, 0xF8}}), "picture hdr, frametype=I, temporal=1023", 4},
        {"picture type 0", picture_header(17, 0), "picture hdr, frametype=0, temporal=17", 4},
        {"picture type 4", picture_header(0, 4), "picture hdr, frametype=4, temporal=0", 4},
        {"picture type 7", picture_header(512, 7), "picture hdr, frametype=7, temporal=512", 4},
        {"sequence end", sequence_end(), "end of sequence", 0},
    };
    for (const header_case& c : cases) {
        // The cases share the same assertions, so the trace is what tells which one failed.
        SCOPED_TRACE(c.name);
        run_result r = run_once(cat({c.header, program_end()}));
        // The 4 is the start code. A header with one matrix must put the end line at 4 + 72 = 76.
        // Taking too few bytes would leave some to the scanner, and taking too many would swallow
        // the end code.
        EXPECT_EQ(r.out, line(0, c.text) + line(4 + c.taken, "end of program stream"));
        expect_input_end(r);
    }
}

// Where a header is longer than what is read of it, the rest heads the next window.
TEST(VideoHeaders, BytesNotReadAreLeftToTheScanner) {
    struct leftover_case {
        const char* name;
        bytes input;
        std::string out;
    };
    // A B picture built here has five bytes after its start code and four are read. The fifth, b8,
    // then forms a four-byte window with the 00 00 01 of the end code, printed as b8000001 at
    // offset 8. Moving on one byte finds the end code at 9. The P picture leaves 80 in the same
    // way.
    const std::vector<leftover_case> cases = {
        {"B picture", cat({picture_header(5, 3), program_end()}),
         line(0, "picture hdr, frametype=B, temporal=5") + line(8, "unknown hdr: b8000001") +
             line(9, "end of program stream")},
        {"P picture", cat({picture_header(6, 2, 0x1234, 1), program_end()}),
         line(0, "picture hdr, frametype=P, temporal=6") + line(8, "unknown hdr: 80000001") +
             line(9, "end of program stream")},
        {"picture display extension", cat({extension(7, {0x12, 0x34}), program_end()}),
         line(0, "picture display extension hdr") + line(5, "unknown hdr: 12340000") +
             line(5, "unknown hdr: 34000001") + line(7, "end of program stream")},
    };
    for (const leftover_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_once(c.input);
        // The whole output is compared, so a change in how many bytes a header takes alters the
        // unknown lines as well as the end line.
        EXPECT_EQ(r.out, c.out);
        expect_input_end(r);
    }
}

// Whether a cut header leaves a line depends on what is read before printing. The extension lines
// with no fields and the sequence line appear before the bytes that follow are complete, while the
// GOP, picture and picture coding lines wait for all of theirs.
TEST(VideoHeaders, InputEndingInsideAHeader) {
    struct cut_case {
        const char* name;
        bytes input;
        std::string out;  // lines printed before their header's further bytes stay printed
    };
    // The sequence header cut before b7 prints nothing, although every value in its line is
    // already present. With b7 there and the matrix cut after 30 of 64 bytes, the line stays. A
    // sequence end code takes no further bytes, so it is reported even as the very end of the
    // input.
    const std::vector<cut_case> cases = {
        {"sequence header before b7", cat({start_code(0xB3), {0x2D, 0x02, 0x40, 0x23, 0x00, 0x3A, 0x98}}), ""},
        {"inside the matrix", cat({start_code(0xB3), {0x2D, 0x02, 0x40, 0x23, 0x00, 0x3A, 0x98, 0x02}, repeat(0, 30)}),
         line(0, "sequence hdr: 720x576, a/f:23, bitrate=234")},
        {"sequence extension", cat({start_code(0xB5), {0x14, 0x8A, 0x00}}), line(0, "sequence extension hdr")},
        {"sequence display extension", cat({start_code(0xB5), {0x23, 0x05, 0x05, 0x05, 0x16}}),
         line(0, "sequence display extension hdr")},
        {"picture coding extension", cat({start_code(0xB5), {0x81, 0xFF, 0xF3, 0xC2}}), ""},
        {"GOP", cat({start_code(0xB8), {0x84, 0x28, 0x62}}), ""},
        {"picture", cat({start_code(0x00), {0xFF, 0xCF, 0xFF}}), ""},
        {"sequence end as the last bytes", cat({picture_header(1, 1), sequence_end()}),
         line(0, "picture hdr, frametype=I, temporal=1") + line(8, "end of sequence")},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_once(c.input);
        EXPECT_EQ(r.out, c.out);
        // A cut header must end the run the same way as input that stops between headers.
        expect_input_end(r);
    }
}

// A video elementary stream: the same bytes described on their own, and carried
// in a PES packet, where the scanner never sees them.
const bytes ELEMENTARY = cat({sequence_header(), sequence_extension(), gop_header(0, 0, 0, 0, false, true, false),
                              picture_header(0, 1), picture_coding_extension(true, false), sequence_end()});

TEST(VideoHeaders, OnlyOutsidePackets) {
    run_result raw = run_once(ELEMENTARY);
    // The offsets add up the built sizes, start codes included: 12 for the sequence header, 10 for
    // its extension, 8 each for GOP and picture, 9 for the picture coding extension. The end code
    // at 0x2f makes 51 bytes in all.
    EXPECT_EQ(raw.out, line(0x00, "sequence hdr: 720x576, a/f:23, bitrate=15000") +
                           line(0x0c, "sequence extension hdr") + line(0x16, "GOP: 0:00:00.00, closed") +
                           line(0x1e, "picture hdr, frametype=I, temporal=0") +
                           line(0x26, "picture coding extension hdr, top") + line(0x2f, "end of sequence"));
    expect_input_end(raw);

    run_result packed = run_once(cat({pack_header_mpeg2(0), pes_mpeg2({.pts = 0, .payload = ELEMENTARY})}));
    // The length 59 is the 51 stream bytes plus 8 of PES header, three fixed and five for the pts.
    // A scanner that entered the payload would add the lines of the raw run here.
    EXPECT_EQ(packed.out,
              line(0, "mpeg2 pack hdr, 0.000 sec") + line(14, "pes video 0; length=59; hdr=8; pts 0.000 sec"));
    expect_input_end(packed);
}

// The intra matrix holds what looks like a packet: a sequence header that took too
// few bytes would let the scanner find it and copy its payload.
TEST(VideoHeaders, MatricesAreTakenWhetherOrNotDescribing) {
    // Uses the same stream id as the real packet below, so if it were found, its payload would
    // come out under -v 0 as well.
    const bytes fake = pes_mpeg2({.stream_id = 0xE0, .payload = to_bytes("fake")});
    // The padding brings the matrix to exactly 64 bytes, so the fake packet must not be longer
    // than that. Its last byte, 0x10, has bit 0 clear, so no second matrix is expected and the
    // real packet follows at once.
    const bytes header =
        cat({start_code(0xB3), {0x2D, 0x02, 0x40, 0x23, 0x00, 0x3A, 0x98, 0x02}, fake, repeat(0x10, 64 - fake.size())});
    const bytes payload = to_bytes("the real payload");
    const bytes input = cat({header, pes_mpeg2({.stream_id = 0xE0, .payload = payload}), program_end()});

    run_result described = run_once(input);
    // The real packet starts at 4 + 8 + 64 = 76. Its length is 3 + 16 = 19, and with the 6 bytes
    // before that count the end code falls at 101.
    EXPECT_EQ(described.out, line(0, "sequence hdr: 720x576, a/f:23, bitrate=234") +
                                 line(76, "pes video 0; length=19; hdr=3") + line(101, "end of program stream"));
    expect_input_end(described);

    // No description is printed in this run, so it shows that the matrix is skipped independently
    // of printing the header line. Otherwise "fake" would come out ahead of the real payload.
    run_result routed = run_once(input, {"-v", "0"});
    EXPECT_EQ(routed.out_bytes(), payload);
    expect_input_end(routed);
}

}  // namespace
}  // namespace psinspect::test

// The printers in process: each line format on its own, from fields set by hand,
// written into a listing buffer in memory.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/listing.h"
#include "common/pes_header.h"
#include "describe/line_text.h"
#include "describe/pack_header.h"
#include "describe/packet.h"
#include "describe/video_headers.h"

namespace psinspect {
namespace {

// What `print` writes into a listing buffer held in memory.
template <typename Print>
std::string printed(Print print) {
    // Some printers write a warning line before their own, so there is room for several lines.
    std::vector<char> text(static_cast<std::size_t>(LINE_ROOM) * 4);
    // The third value is the count of bytes used, starting at zero; the printers advance it.
    listing_buffer out{text.data(), static_cast<int>(text.size()), 0, -1};
    print(out);
    // The text is bounded by the count, not by a terminator, so a printer that wrote bytes without
    // counting them would fail the comparison.
    return std::string(text.data(), static_cast<std::size_t>(out.used));
}

// The PES header part alone, as the packet's line writes it.
std::string pes_part(const byte_view& window, const pes_header& header, const pes_stamps& stamps) {
    // print_pes_header writes at the place line_room gives and returns where it stopped; line_done
    // then records that in the buffer. Without this last step the count would stay zero and the
    // result would be empty.
    return printed(
        [&](listing_buffer& out) { line_done(out, print_pes_header(line_room(out), window, header, stamps)); });
}

// The pieces of a line write what printf writes, at every change of length.
TEST(LineText, NumbersAsPrintfWritesThem) {
    char text[64];
    char expected[64];
    // The values sit on both sides of a change in digit count, then at the 32-bit limit, at the
    // step from 19 to 20 digits, and at the 64-bit limit.
    for (const unsigned long long value :
         {0ULL, 9ULL, 10ULL, 99ULL, 100ULL, 999ULL, 1000ULL, 9999ULL, 10000ULL, 123456789ULL, 4294967295ULL,
          9999999999999999999ULL, 10000000000000000000ULL, 18446744073709551615ULL}) {
        // The width is a minimum filled with zeros, never a cut: 9 at width 3 is 009, and 1000 at
        // width 3 is still 1000.
        for (const int width : {1, 2, 3, 6}) {
            std::snprintf(expected, sizeof expected, "%0*llu", width, value);
            // What put_decimal returns marks the end of the text, so leftovers of a longer number
            // from an earlier round cannot slip in.
            EXPECT_EQ(std::string(text, put_decimal(text, value, width)), expected) << value << " width " << width;
        }
    }
    // The eight-digit form keeps leading zeros, so 0xA is 0000000a; the two-digit form gets the
    // low byte alone, cd for 0x1234ABCD.
    for (const std::uint32_t value : {0U, 0xAU, 0x1234ABCDU, 0xFFFFFFFFU, 0x80000001U}) {
        std::snprintf(expected, sizeof expected, "%08" PRIx32, value);
        EXPECT_EQ(std::string(text, put_hex8(text, value)), expected);
        std::snprintf(expected, sizeof expected, "%02x", static_cast<unsigned>(value & 0xFF));
        EXPECT_EQ(std::string(text, put_hex2(text, value & 0xFF)), expected);
    }
}

TEST(PrintPackHeader, ClockWarningsAndLetter) {
    struct pack_case {
        const char* name;
        pack_header_fields pack;
        // Separate from the version in the fields: the word mpeg1 or mpeg2 in the line follows
        // this flag, even where the two disagree.
        bool mpeg2_letter;
        std::string text;
    };
    // The highest 33-bit base, times 300 to get 27 MHz ticks, plus the highest 9-bit extension.
    // The product needs 64 bits.
    constexpr std::uint64_t LARGEST = ((std::uint64_t{1} << 33) - 1) * 300 + 511;
    // The clock is already a sum of base and extension, so the printer uses the extension only for
    // the warning. 998 * 27000000 + 26999999 is one tick short of 999 seconds and must show
    // 998.999. The extension warns from 300 upwards, and only for MPEG-2: 511 in an MPEG-1 pack
    // says nothing.
    const std::vector<pack_case> cases = {
        {"zero", {pack_version::mpeg2, 0, 0, 0}, true, "0000abcd: mpeg2 pack hdr, 0.000 sec\n"},
        {"milliseconds are cut, not rounded",
         {pack_version::mpeg2, 27000000ULL * 998 + 26999999, 299, 0},
         true,
         "0000abcd: mpeg2 pack hdr, 998.999 sec\n"},
        {"the largest clock",
         {pack_version::mpeg2, LARGEST, 299, 0},
         true,
         "0000abcd: mpeg2 pack hdr, 95443.717 sec\n"},
        {"extension 300 warns first",
         {pack_version::mpeg2, 27000000, 300, 0},
         true,
         "WARN: scrext in pack hdr > 300: 300\n0000abcd: mpeg2 pack hdr, 1.000 sec\n"},
        {"the letter is the last syntax seen",
         {pack_version::mpeg2, 270000, 0, 0},
         false,
         "0000abcd: mpeg1 pack hdr, 0.010 sec\n"},
        {"MPEG-1 has no extension to warn of",
         {pack_version::mpeg1, 270000, 511, 0},
         false,
         "0000abcd: mpeg1 pack hdr, 0.010 sec\n"},
        {"unknown version",
         {pack_version::unknown, 0, 0, 0},
         true,
         "WARN: unknown pack header version\n0000abcd: mpeg2 pack hdr, 0.000 sec\n"},
    };
    for (const pack_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed([&](listing_buffer& out) { print_pack_header(out, 0xABCD, c.pack, c.mpeg2_letter); }),
                  c.text);
    }
    // The highest 32-bit offset still fits the eight digits and must not be printed as a negative
    // number.
    EXPECT_EQ(printed([](listing_buffer& out) { print_program_end(out, 0xFFFFFFFF); }),
              "ffffffff: end of program stream\n");
}

TEST(PrintPacket, KindThenFields) {
    struct kind_case {
        int stream_id;
        std::string text;
    };
    // Stream numbers are counted from the start of their range, so 0xDF is 0xDF - 0xC0 = 31. The
    // texts have no line end, because print_packet_fields completes the line that
    // print_packet_kind begins.
    for (const kind_case& c : std::vector<kind_case>{{0xBB, "00000010: system header"},
                                                     {0xBD, "00000010: pes private1"},
                                                     {0xBE, "00000010: pes padding"},
                                                     {0xBF, "00000010: pes private2"},
                                                     {0xC0, "00000010: pes audio 0"},
                                                     {0xDF, "00000010: pes audio 31"},
                                                     {0xE0, "00000010: pes video 0"},
                                                     {0xEF, "00000010: pes video 15"},
                                                     {0xBC, "00000010: program stream map"},
                                                     {0xF0, "00000010: pes stream 0xf0"},
                                                     {0xFE, "00000010: pes stream 0xfe"},
                                                     {0xFF, "00000010: program stream directory"}}) {
        EXPECT_EQ(printed([&](listing_buffer& out) { print_packet_kind(out, 0x10, c.stream_id); }), c.text);
    }

    // Packets without a PES header show their length alone, whatever the window holds.
    const std::vector<std::uint8_t> flags_set{0x80, 0xFF, 0x10};
    const byte_view window{flags_set.data(), 3};
    const pes_header header = parse_pes_header(window);
    for (const int id : {0xBB, 0xBC, 0xBE, 0xBF, 0xF0, 0xFF}) {
        EXPECT_EQ(
            printed([&](listing_buffer& out) { print_packet_fields(out, id, 65535, window, header, pes_stamps{}); }),
            "; length=65535\n");
    }
    // The same window on a video packet does show hdr, 3 + 16 = 19. None of the announced fields
    // appears, since the window ends right after the header length.
    EXPECT_EQ(printed([&](listing_buffer& out) {
                  print_packet_fields(out, 0xE0, 3, window, header, read_pes_stamps(window, header));
              }),
              "; length=3; hdr=19\n");
}

TEST(PrintPacket, PrivateStream1Substream) {
    struct substream_case {
        std::uint8_t id;
        std::string text;
    };
    for (const substream_case& c : std::vector<substream_case>{{0x80, ", audio 0"},
                                                               {0x9F, ", audio 31"},
                                                               {0xA7, ", lpcm 7"},
                                                               {0x3F, ", subpicture 31"},
                                                               {0x00, ", substream id 0x00"},
                                                               {0xFE, ", substream id 0xfe"}}) {
        // A header length of 1 puts one stuffing byte before the substream id, which is then at
        // position 4. A printer that took position 3 would see 0xFF instead.
        const std::vector<std::uint8_t> bytes{0x81, 0x00, 0x01, 0xFF, c.id};
        const byte_view window{bytes.data(), 5};
        const pes_header header = parse_pes_header(window);
        EXPECT_EQ(printed([&](listing_buffer& out) {
                      print_packet_fields(out, 0xBD, 5, window, header, read_pes_stamps(window, header));
                  }),
                  c.text + "; length=5; hdr=4\n");
    }
}

// Fields set by hand: the printer shows what the parse says is there, each tag
// for its own position alone.
TEST(PrintPesHeader, EachFieldOnItsOwn) {
    // Zero bytes read as a time stamp of 0.000 sec, so a case needs to set only a position to get
    // a predictable text.
    const std::vector<std::uint8_t> zeros(64, 0);
    const byte_view window{zeros.data(), 64};
    struct field_case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; each
        // changes only the fields its case is about.
        void (*set)(pes_header&);
        std::string text;
    };
    const std::vector<field_case> cases = {
        {"nothing", [](pes_header&) {}, "; hdr=20"},
        {"PTS", [](pes_header& h) { h.pts_pos = 3; }, "; hdr=20; pts 0.000 sec"},
        {"DTS", [](pes_header& h) { h.dts_pos = 3; }, "; hdr=20; dts 0.000 sec"},
        {"ESCR", [](pes_header& h) { h.escr_pos = 3; }, "; hdr=20; escr"},
        {"ES rate", [](pes_header& h) { h.es_rate_pos = 3; }, "; hdr=20; es"},
        {"copy info", [](pes_header& h) { h.copy_info_pos = 3; }, "; hdr=20; ci"},
        {"CRC", [](pes_header& h) { h.crc_pos = 3; }, "; hdr=20; crc"},
        {"extension", [](pes_header& h) { h.extension_pos = 3; }, "; hdr=20; (pext)"},
        {"private data without the extension byte", [](pes_header& h) { h.private_data_pos = 4; }, "; hdr=20"},
        {"private data",
         [](pes_header& h) {
             // The parts of the extension show only when the extension's own position is set as
             // well; the case before this one leaves it out and gets no tag.
             h.extension_pos = 3;
             h.private_data_pos = 4;
         },
         "; hdr=20; (pext); user"},
        {"pack field",
         [](pes_header& h) {
             h.extension_pos = 3;
             h.pack_field_pos = 4;
         },
         "; hdr=20; (pext); pack"},
        {"sequence counter",
         [](pes_header& h) {
             h.extension_pos = 3;
             h.sequence_counter_pos = 4;
         },
         "; hdr=20; (pext); ppscf"},
        {"P-STD buffer",
         [](pes_header& h) {
             h.extension_pos = 3;
             h.p_std_pos = 4;
             h.std_present = true;
             h.std_scale = 1024;
             // The size is already in bytes, 232 * 1024, and is printed without applying the scale
             // again.
             h.std_size = 237568;
         },
         "; hdr=20; (pext); pstd=237568 (scale=1024)"},
        {"P-STD buffer announced, not there",
         [](pes_header& h) {
             // A position without std_present stands for a field that was announced but cut short.
             // It ends the walk, so extension 2 stays hidden even though its flag is set.
             h.extension_pos = 3;
             h.p_std_pos = 4;
             h.extension_2 = true;
         },
         "; hdr=20; (pext)"},
        {"extension 2",
         [](pes_header& h) {
             h.extension_pos = 3;
             h.extension_2 = true;
         },
         "; hdr=20; (pext); (pext2)"},
        {"a field past the window ends the walk",
         [](pes_header& h) {
             // ESCR takes 6 bytes, and 60 + 6 = 66 is past the 64 of the window. The walk ends
             // there, and the CRC is not shown although its position is inside.
             h.escr_pos = 60;
             h.crc_pos = 3;
         },
         "; hdr=20"},
    };
    for (const field_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new header for each case, so positions set by an earlier one do not remain.
        pes_header h;
        h.syntax = pes_syntax::mpeg2;
        h.length_known = true;
        // Printed unchanged as hdr=20, since the three fixed bytes are already counted in it.
        h.header_length = 20;
        c.set(h);
        // The stamps are read after the case has set its positions; read earlier, the PTS and DTS
        // cases would have none to show.
        EXPECT_EQ(pes_part(window, h, read_pes_stamps(window, h)), c.text);
    }

    // With length_known left unset, an MPEG-2 header prints nothing at all, not even the PTS whose
    // position is given. A default header prints nothing either.
    pes_header unknown_length;
    unknown_length.syntax = pes_syntax::mpeg2;
    unknown_length.pts_pos = 3;
    EXPECT_EQ(pes_part(window, unknown_length, read_pes_stamps(window, unknown_length)), "");
    EXPECT_EQ(pes_part(window, pes_header{}, pes_stamps{}), "");

    // The MPEG-1 form needs neither length_known nor any position for its buffer size: std_present
    // alone decides.
    pes_header mpeg1;
    mpeg1.syntax = pes_syntax::mpeg1;
    mpeg1.header_length = 2;
    mpeg1.std_present = true;
    mpeg1.std_scale = 128;
    mpeg1.std_size = 4096;
    EXPECT_EQ(pes_part(window, mpeg1, pes_stamps{}), "; hdr=2; pstd=4096 (scale=128)");
}

TEST(PrintVideoHeaders, EachLine) {
    const auto sequence = [](listing_buffer& out) {
        // Width and bit rate are at the limits of their 12 and 18 bits. The two codes after the
        // size are printed as one hex digit each, and the 1023 and the flags are not printed.
        print_sequence_header(out, 0x1234, {4095, 16, 0xA, 0xF, 0x3FFFF, 1023, true, false, false});
    };
    EXPECT_EQ(printed(sequence), "00001234: sequence hdr: 4095x16, a/f:af, bitrate=262143\n");
    EXPECT_EQ(printed([](listing_buffer& out) { print_sequence_end(out, 7); }), "00000007: end of sequence\n");

    struct extension_case {
        extension_fields fields;
        std::string text;
    };
    // Identifiers without a name fall back to one hex digit, so 15 is f. Only the picture coding
    // extension adds to its name: bottom unless top_field_first is set, then repeat. The other
    // flags set here must leave no trace.
    for (const extension_case& c : std::vector<extension_case>{
             {{.identifier = 1}, "sequence extension hdr"},
             {{.identifier = 2, .colour_description = true}, "sequence display extension hdr"},
             {{.identifier = 7}, "picture display extension hdr"},
             {{.identifier = 8, .composite_display = true}, "picture coding extension hdr, bottom"},
             {{.identifier = 8, .top_field_first = true}, "picture coding extension hdr, top"},
             {{.identifier = 8, .repeat_first_field = true}, "picture coding extension hdr, bottom, repeat"},
             {{.identifier = 3}, "extension hdr 3"},
             {{.identifier = 15}, "extension hdr f"},
         }) {
        EXPECT_EQ(printed([&](listing_buffer& out) { print_extension(out, 0x20, c.fields); }),
                  "00000020: " + c.text + "\n");
    }

    struct gop_case {
        gop_fields fields;
        std::string text;
    };
    // Hours are not padded, while minutes, seconds and pictures take two digits. The last case
    // fills the 5-bit and 6-bit fields: values that are no valid time are printed as they are.
    for (const gop_case& c : std::vector<gop_case>{
             {{false, 0, 0, 0, 0, false, false}, "GOP: 0:00:00.00, open"},
             {{true, 23, 5, 9, 24, true, false}, "GOP: drop, 23:05:09.24, closed"},
             {{false, 31, 63, 63, 63, false, true}, "GOP: 31:63:63.63, open, broken"},
         }) {
        EXPECT_EQ(printed([&](listing_buffer& out) { print_gop(out, 0x30, c.fields); }), "00000030: " + c.text + "\n");
    }

    // Indexed by the picture type: 1, 2 and 3 give I, P and B, and the remaining values of the
    // 3-bit field show as their own digit.
    const std::string letters = "0IPB4567";
    for (unsigned type = 0; type < 8; ++type) {
        EXPECT_EQ(printed([&](listing_buffer& out) {
                      print_picture(out, 0x40, {1023, type});
                  }),
                  std::string("00000040: picture hdr, frametype=") + letters[type] + ", temporal=1023\n");
    }
}

}  // namespace
}  // namespace psinspect

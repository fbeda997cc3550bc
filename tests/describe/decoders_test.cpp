// The decoders in process: each takes the bytes of one header (as the byte builders
// lay them out, or cut short) and returns its fields; the bit reader under them.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "builders.h"
#include "common/bytes.h"
#include "common/pes_header.h"
#include "describe/pack_header.h"
#include "describe/video_headers.h"

namespace psinspect::test {
namespace {

// Every one of the 33 bits a time stamp or clock base can hold is set, 8589934591, so a decoder
// that loses a single bit returns a smaller number.
constexpr std::uint64_t PTS_MAX = (std::uint64_t{1} << 33) - 1;
// Bit 32 is set as well, so a value squeezed through 32 bits comes back as 0x55555555.
constexpr std::uint64_t ALTERNATE_33 = 0x155555555;  // 1 0101 ... 0101: a bit out of place shows

// Hands over the vector's own pointer and length, so the vector must stay alive and unresized
// while the view is read; a temporary lasts until the end of the full expression, which is enough
// for a decoder that returns its fields by value. The cast is needed because braces refuse to
// narrow a size_t to int.
byte_view view_of(const bytes& b) { return {b.data(), static_cast<int>(b.size())}; }

// The bytes of a header after its start code.
bytes after_start_code(const bytes& header) { return bytes(header.begin() + 4, header.end()); }

// Each row gets a fresh reader and reads its widths in turn, so a wrong step in one read shifts
// all the later values. The reader after the table checks skip by hand, because a row can only
// express reads.
TEST(BitReader, ReadsFieldsMostSignificantBitFirstAndFlagsOverrun) {
    struct read_case {
        const char* name;
        bytes input;
        std::vector<int> widths;  // read one after the other
        // One value for each width, in the same order. The two vectors are compared whole, so a
        // row with a value too few fails as well.
        std::vector<std::uint32_t> values;
        // The state after the last read of the row. Reading up to the very last bit leaves it
        // false; asking for one bit more sets it.
        bool overrun;
    };
    // The first row in bits is 1010 0101, 0011 1100, 1111 0000: three bits give 101 = 5, the next
    // seven 0010100 = 0x14, the next six 111100 = 0x3C, and the last byte is whole. In the row
    // past the end, eight bits are asked for where four are left: 1111 is filled up with zeros to
    // 0xF0, so the bits that exist keep their places at the top.
    const std::vector<read_case> cases = {
        {"fields across byte boundaries", {0xA5, 0x3C, 0xF0}, {3, 7, 6, 8}, {0x5, 0x14, 0x3C, 0xF0}, false},
        {"32 bits at once", {0xDE, 0xAD, 0xBE, 0xEF}, {32}, {0xDEADBEEF}, false},
        {"exactly to the end", {0x80, 0x01}, {1, 15}, {1, 1}, false},
        {"zero bits read nothing", {0xFF}, {0, 8, 0}, {0, 0xFF, 0}, false},
        {"past the end reads zeros", {0xFF}, {4, 8}, {0xF, 0xF0}, true},
        {"an empty view", {}, {1}, {0}, true},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        bit_reader bits{view_of(c.input)};
        std::vector<std::uint32_t> got;
        for (const int width : c.widths) {
            got.push_back(bits.read(width));
        }
        EXPECT_EQ(got, c.values);
        EXPECT_EQ(bits.overrun, c.overrun);
    }

    // skip moves without reading, so it cannot overrun; the read after it can.
    const bytes two{0x0F, 0x80};
    // The sixteen bits are 0000 1111 1000 0000. Skipping four reaches the first 1; reading it and
    // skipping three more reaches bit 8, the 1 that opens the second byte, and the flag after that
    // is 0.
    bit_reader bits{view_of(two)};
    bits.skip(4);
    EXPECT_TRUE(bits.read_flag());
    bits.skip(3);
    EXPECT_TRUE(bits.read_flag());
    EXPECT_FALSE(bits.read_flag());
    // The reader stands at bit 10 of 16, so this moves it to bit 30, well past the end. The flag
    // must still be clear here and become set only by the read that follows, which gets zeros.
    bits.skip(20);
    EXPECT_FALSE(bits.overrun);
    EXPECT_EQ(bits.read(2), 0U);
    EXPECT_TRUE(bits.overrun);
}

// A time stamp is spread over five bytes, in groups of 3, 15 and 15 bits with marker bits between
// them, behind a four-bit prefix. The reader has to drop the prefix and the markers and join the
// groups again.
TEST(Timestamps, ReadAll33BitsWhateverThePrefix) {
    // 2^32 sets only the topmost bit of the upper group, and 2^30 - 1 fills both lower groups
    // while leaving the upper one empty, so a group shifted to the wrong place changes one of the
    // two.
    for (const std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{90000}, PTS_MAX, ALTERNATE_33,
                                      std::uint64_t{1} << 32, (std::uint64_t{1} << 30) - 1}) {
        SCOPED_TRACE(value);
        // These are the prefixes in use: 2 before a PTS alone, 3 before a PTS that a DTS follows,
        // 1 before that DTS. The value read must not depend on which it is.
        for (const std::uint8_t prefix : {0x1, 0x2, 0x3}) {
            // read_timestamp gets a bare pointer and cannot check a length, so its caller has to
            // know that all five bytes are there; pes_pts makes that check for a parsed header.
            EXPECT_EQ(read_timestamp(timestamp_field(prefix, value).data()), value);
        }
    }
}

// Writes all the fields as one string, so that a single comparison covers them and a failure
// prints both headers in full. The version is cast to int to be printed as a number.
std::string fields_of(const pack_header_fields& p) {
    std::ostringstream s;
    s << "version " << static_cast<int>(p.version) << ", ticks " << p.scr_ticks << ", extension " << p.scr_extension
      << ", mux rate " << p.program_mux_rate;
    return s.str();
}

// The decoder returns the clock in 27 MHz ticks for both versions, although MPEG-1 stores only the
// 90 kHz base. The second part checks how many bytes a caller has to fetch for each version.
TEST(DecodePackHeader, VersionClockInTicksAndMuxRate) {
    struct pack_case {
        const char* name;
        bytes input;  // after the start code
        pack_header_fields expected;
    };
    const auto mpeg2 = pack_version::mpeg2;
    const auto mpeg1 = pack_version::mpeg1;
    // Ticks are base x 300 plus extension: 90000 x 300 = 27000000, and 89999 x 300 + 300 gives the
    // same. The largest base gives 2576980377300, so the product needs 64 bits. A rate of 0x61A8
    // is what the builders write when none is passed. With only the five clock bytes of MPEG-1 the
    // clock is read and the rate stays 0; with four of them the clock stays 0 too, but the version
    // is still known from the first byte.
    const std::vector<pack_case> cases = {
        {"MPEG-2, one second", after_start_code(pack_header_mpeg2(90000, 0)), {mpeg2, 27000000, 0, 0x61A8}},
        // The extension counts 27 MHz ticks on top of base x 300, even out of range.
        {"MPEG-2, extension 300 adds a whole base tick",
         after_start_code(pack_header_mpeg2(89999, 300, 0, 1)),
         {mpeg2, 27000000, 300, 1}},
        {"MPEG-2, every field at its largest",
         after_start_code(pack_header_mpeg2(PTS_MAX, 511, 7, 0x3FFFFF)),
         {mpeg2, PTS_MAX * 300 + 511, 511, 0x3FFFFF}},
        {"MPEG-2, alternating bits",
         after_start_code(pack_header_mpeg2(ALTERNATE_33, 0x155, 0, 0x2AAAAA)),
         {mpeg2, ALTERNATE_33 * 300 + 0x155, 0x155, 0x2AAAAA}},
        {"MPEG-1, SCR 900", after_start_code(pack_header_mpeg1(900)), {mpeg1, 270000, 0, 0x61A8}},
        {"MPEG-1, every field at its largest",
         after_start_code(pack_header_mpeg1(PTS_MAX, 0x3FFFFF)),
         {mpeg1, PTS_MAX * 300, 0, 0x3FFFFF}},
        {"MPEG-1, the clock alone", {0x21, 0x00, 0x01, 0x00, 0x03}, {mpeg1, 300, 0, 0}},
        {"MPEG-1 without its whole clock", {0x21, 0x00, 0x01, 0x00}, {mpeg1, 0, 0, 0}},
        {"unknown version", {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {pack_version::unknown, 0, 0, 0}},
        {"no byte at all", {}, {pack_version::unknown, 0, 0, 0}},
    };
    for (const pack_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected fields pass through the same formatter as the decoded ones, so a field left
        // out of fields_of would go unchecked: a new field has to be added there too.
        EXPECT_EQ(fields_of(decode_pack_header(view_of(c.input))), fields_of(c.expected));
    }
    // Both sizes leave out the four bytes of the start code, as the inputs above do. An unknown
    // version is given the smaller size, that of MPEG-1.
    EXPECT_EQ(pack_header_size(mpeg2), 10);
    EXPECT_EQ(pack_header_size(mpeg1), 8);
    EXPECT_EQ(pack_header_size(pack_version::unknown), 8);
}

// Every field of a parse, so that a table row names only what differs from a
// header without anything.
std::string fields_of(const pes_header& h) {
    std::ostringstream s;
    // The labels keep neighbouring numbers apart: without them 1 followed by 28 would read the
    // same as 12 followed by 8. Flags print as 0 or 1, and a position that was not found prints as
    // its default, so a position set by mistake fails the row too.
    s << "syntax " << static_cast<int>(h.syntax) << " known " << h.length_known << " hdr " << h.header_length
      << " payload " << h.payload_pos << " flags " << h.flags << " scrambling " << h.scrambling << " pts " << h.pts_pos
      << " dts " << h.dts_pos << " escr " << h.escr_pos << " es " << h.es_rate_pos << " ci " << h.copy_info_pos
      << " crc " << h.crc_pos << " ext " << h.extension_pos << " ext flags " << h.extension_flags << " private "
      << h.private_data_pos << " pack " << h.pack_field_pos << " counter " << h.sequence_counter_pos << " pstd "
      << h.p_std_pos << " ext2 " << h.extension_2 << " std " << h.std_present << " " << h.std_scale << " "
      << h.std_size;
    return s.str();
}

// An MPEG-2 header whose announced length is `length`.
pes_header mpeg2_header(int length, std::uint32_t flags = 0) {
    pes_header h;
    h.syntax = pes_syntax::mpeg2;
    h.length_known = true;
    // Three fixed bytes come first, two of flags and one holding the announced length, which
    // counts only what follows it. An announced length of 5 therefore puts the end of the header,
    // and the start of the payload, at 8.
    h.header_length = 3 + length;
    h.payload_pos = 3 + length;
    // Sets the flags but none of the positions they announce, which keep their defaults; the
    // caller adds those through with().
    h.flags = flags;
    return h;
}

struct pes_case {
    const char* name;
    bytes window;  // the bytes after the packet length
    // Its positions count from the start of the window, not of the packet: 0 is the first byte
    // after the packet length, and 3 the first optional byte of an MPEG-2 header.
    pes_header expected;
};

// All rows fail on the same source line, so the trace with the row's name is what tells them
// apart. EXPECT rather than ASSERT lets the rows after a failed one still run.
void expect_parses(const std::vector<pes_case>& cases) {
    for (const pes_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fields_of(parse_pes_header(view_of(c.window))), fields_of(c.expected));
    }
}

// Works on its own copy of the header and returns it, so a table row can state a base header and
// its differences in one expression. It is a template because each lambda has a type of its own.
template <typename Change>
pes_header with(pes_header h, Change change) {
    change(h);
    return h;
}

// The second byte of the window is kept unchanged as the flags. PTS and DTS are tested apart, 0x80
// and 0x40, to show that each bit is looked at by itself: a DTS without a PTS takes position 3.
// The announced lengths are the sizes of the fields, 5 for a time stamp, 6 for ESCR, 3 for ES
// rate, 1 for copy info and 2 for the CRC.
TEST(ParsePesHeader, Mpeg2EachFlagOnItsOwn) {
    // Each flag alone, its field filled with 0xEE: the field begins right after the
    // three fixed bytes, and no other field is announced.
    expect_parses({
        {"nothing", {0x81, 0x00, 0x00}, mpeg2_header(0)},
        {"PTS", pes_mpeg2_body({.pts = 90000}), with(mpeg2_header(5, 0x80), [](pes_header& h) { h.pts_pos = 3; })},
        {"DTS", pes_mpeg2_body({.dts = 90000}), with(mpeg2_header(5, 0x40), [](pes_header& h) { h.dts_pos = 3; })},
        {"ESCR", pes_mpeg2_body({.flags = 0x20, .optional_fields = repeat(0xEE, 6)}),
         with(mpeg2_header(6, 0x20), [](pes_header& h) { h.escr_pos = 3; })},
        {"ES rate", pes_mpeg2_body({.flags = 0x10, .optional_fields = repeat(0xEE, 3)}),
         with(mpeg2_header(3, 0x10), [](pes_header& h) { h.es_rate_pos = 3; })},
        {"trick mode, which has no field of its own", pes_mpeg2_body({.flags = 0x08, .payload = {0xEE}}),
         mpeg2_header(0, 0x08)},
        {"copy info", pes_mpeg2_body({.flags = 0x04, .optional_fields = {0xEE}}),
         with(mpeg2_header(1, 0x04), [](pes_header& h) { h.copy_info_pos = 3; })},
        {"CRC", pes_mpeg2_body({.flags = 0x02, .optional_fields = {0xEE, 0xEE}}),
         with(mpeg2_header(2, 0x02), [](pes_header& h) { h.crc_pos = 3; })},
        {"extension", pes_mpeg2_body({.flags = 0x01, .optional_fields = {0x00}}),
         with(mpeg2_header(1, 0x01), [](pes_header& h) { h.extension_pos = 3; })},
    });
}

TEST(ParsePesHeader, Mpeg2EachExtensionFlagOnItsOwn) {
    // Base for the rows below: the byte with the extension flags lies at 3, so the first field it
    // announces begins at 4. The length counts that byte too, hence 17 for 16 bytes of private
    // data.
    const auto extension = [](std::uint32_t ext_flags, int length) {
        return with(mpeg2_header(length, 0x01), [ext_flags](pes_header& h) {
            h.extension_pos = 3;
            h.extension_flags = ext_flags;
        });
    };
    // In the last row the flags byte 0x0E is kept as it was read, yet none of its three bits sets
    // a position, so code that uses extension_flags must test the single bits and not the whole
    // byte for zero.
    expect_parses({
        {"private data", pes_mpeg2_body({.flags = 0x01, .optional_fields = cat({{0x80}, repeat(0xEE, 16)})}),
         with(extension(0x80, 17), [](pes_header& h) { h.private_data_pos = 4; })},
        {"pack header field", pes_mpeg2_body({.flags = 0x01, .optional_fields = {0x40, 0xEE}}),
         with(extension(0x40, 2), [](pes_header& h) { h.pack_field_pos = 4; })},
        {"sequence counter", pes_mpeg2_body({.flags = 0x01, .optional_fields = {0x20, 0xEE, 0xEE}}),
         with(extension(0x20, 3), [](pes_header& h) { h.sequence_counter_pos = 4; })},
        {"P-STD buffer, scale 1024", pes_mpeg2_body({.flags = 0x01, .optional_fields = {0x10, 0x60, 0x10}}),
         with(extension(0x10, 3),
              [](pes_header& h) {
                  h.p_std_pos = 4;
                  h.std_present = true;
                  h.std_scale = 1024;
                  // The two bytes are 0x60 and 0x10. After the leading 01 the next bit is the
                  // scale, set here for 1024, and the remaining 13 bits are the size, 16. The
                  // parse returns the product, 16384, not the coded 16.
                  h.std_size = 16 * 1024;
              })},
        {"P-STD buffer, scale 128, all 13 bits", pes_mpeg2_body({.flags = 0x01, .optional_fields = {0x10, 0x5F, 0xFF}}),
         with(extension(0x10, 3),
              [](pes_header& h) {
                  h.p_std_pos = 4;
                  h.std_present = true;
                  h.std_scale = 128;
                  // 0x5F is 01, then a scale bit of 0 for 128, then five ones; with 0xFF behind it
                  // all 13 size bits are set, 8191 x 128 = 1048448. The upper five bits have to be
                  // joined to the lower eight before multiplying.
                  h.std_size = 0x1FFF * 128;
              })},
        {"extension 2", pes_mpeg2_body({.flags = 0x01, .optional_fields = {0x01, 0x81, 0x00}}),
         with(extension(0x01, 3), [](pes_header& h) { h.extension_2 = true; })},
        {"reserved bits announce nothing", pes_mpeg2_body({.flags = 0x01, .optional_fields = {0x0E}}),
         extension(0x0E, 1)},
    });
}

TEST(ParsePesHeader, Mpeg2FieldsInTheirOrder) {
    // Every flag: each field after all those before it, whatever the header length says.
    const bytes window = pes_mpeg2_body({.pts = 1,
                                         .dts = 1,
                                         .flags = 0x3F,
                                         .optional_fields = cat({repeat(0xE1, 6),
                                                                 repeat(0xE2, 3),
                                                                 {0xE3},
                                                                 {0xE4, 0xE4},
                                                                 {0xF1},
                                                                 repeat(0xE5, 16),
                                                                 {0xE6},
                                                                 {0xE7, 0xE7},
                                                                 {0x40, 0x20},
                                                                 {0x00, 0x00}}),
                                         .header_length = 2,
                                         .byte0 = 0xA5});
    // The builder adds 0xC0 for the two time stamps to the given 0x3F. The announced length of 2
    // puts the end of the header at 5, while the fields run on past 40: positions are summed up
    // from the flags alone, and nobody may take one as proof that it lies inside the header.
    pes_header expected = mpeg2_header(2, 0xFF);
    // The first byte 0xA5 is 10 10 0101: the leading 10 marks MPEG-2 and the next two bits are the
    // scrambling, 2.
    expected.scrambling = 2;
    // From here each position is the one before plus the size of that field: the PTS at 3 takes
    // five bytes, the DTS at 8 five, ESCR at 13 six and ES rate at 19 three.
    expected.pts_pos = 3;
    expected.dts_pos = 8;
    expected.escr_pos = 13;
    expected.es_rate_pos = 19;
    // 19 + 3 = 22, although the trick mode flag is set as well: it moves nothing on. Copy info
    // takes one byte and the CRC two, which leads to the extension at 25.
    expected.copy_info_pos = 22;
    expected.crc_pos = 23;
    expected.extension_pos = 25;
    // 0xF1 announces all five extension fields and leaves the three reserved bits clear.
    expected.extension_flags = 0xF1;
    // Directly after the flags byte at 25. Its 16 bytes end at 42, the pack header field takes
    // one, and the sequence counter at 43 takes two, so the P-STD bytes are found at 45.
    expected.private_data_pos = 26;
    expected.pack_field_pos = 42;
    expected.sequence_counter_pos = 43;
    expected.p_std_pos = 45;
    expected.extension_2 = true;
    expected.std_present = true;
    expected.std_scale = 128;
    // The bytes 0x40 0x20 hold a clear scale bit and the size 32, so 32 x 128 = 4096. A wrong
    // position would read the filler bytes around them and give another size.
    expected.std_size = 0x20 * 128;
    expect_parses({{"every field", window, expected}});
}

// A window can end anywhere, so the parse must keep what the bytes at hand tell and leave the rest
// at its default. A position says where a field would be; only a value such as std_present or
// extension_flags says that its bytes were read.
TEST(ParsePesHeader, ShortWindowsReadNothingBeyondTheirBytes) {
    expect_parses({
        {"no byte", {}, pes_header{}},
        {"the first byte alone",
         {0xB0},
         with(pes_header{},
              [](pes_header& h) {
                  h.syntax = pes_syntax::mpeg2;
                  // 0xB0 is 10 11 0000, so the first byte is enough for both the syntax and the
                  // scrambling of 3.
                  h.scrambling = 3;
              })},
        // Positions follow from the flags even where the bytes are missing.
        {"no header length",
         {0x80, 0xC1},
         with(pes_header{},
              [](pes_header& h) {
                  h.syntax = pes_syntax::mpeg2;
                  // 0xC1 announces PTS, DTS and extension. The third byte, which holds the length,
                  // is missing, so length_known, header_length and payload_pos keep their defaults
                  // and a caller must look at length_known before using the other two.
                  h.flags = 0xC1;
                  h.pts_pos = 3;
                  h.dts_pos = 8;
                  h.extension_pos = 13;
              })},
        {"extension flags byte missing",
         {0x80, 0x01, 0x03},
         with(mpeg2_header(3, 0x01), [](pes_header& h) { h.extension_pos = 3; })},
        {"P-STD buffer cut short",
         {0x80, 0x01, 0x03, 0x10, 0x60},
         with(mpeg2_header(3, 0x01),
              [](pes_header& h) {
                  h.extension_pos = 3;
                  h.extension_flags = 0x10;
                  // Of the two P-STD bytes only 0x60 at 4 is there. The position is set, but half
                  // a size is no size: std_present and the two values behind it stay as they were.
                  h.p_std_pos = 4;
              })},
        {"MPEG-1 stuffing to the end",
         {0xFF, 0xFF},
         with(pes_header{},
              [](pes_header& h) {
                  h.syntax = pes_syntax::mpeg1;
                  h.length_known = true;
                  // Both bytes are stuffing and the window ends before anything else, so the
                  // header and the payload position stop together at 2, without the one byte that
                  // otherwise stands in place of a time stamp.
                  h.header_length = 2;
                  h.payload_pos = 2;
              })},
        {"MPEG-1 STD field cut short",
         {0xFF, 0x60},
         with(pes_header{},
              [](pes_header& h) {
                  h.syntax = pes_syntax::mpeg1;
                  h.length_known = true;
                  // One stuffing byte and the two bytes of the STD field make 3, although the
                  // window holds only 2. The payload position can therefore lie past the end of
                  // the window and has to be compared with its size before use.
                  h.header_length = 3;
                  h.payload_pos = 3;
              })},
    });
}

// The two numbers are passed apart because they differ in MPEG-1: header_length counts stuffing
// and the STD field, while payload_pos also steps over the time stamps, or over the single byte
// that replaces them.
pes_header mpeg1_header(int header_length, int payload_pos) {
    pes_header h;
    h.syntax = pes_syntax::mpeg1;
    h.length_known = true;
    h.header_length = header_length;
    h.payload_pos = payload_pos;
    return h;
}

// There is no length byte in this syntax, so the parse walks over stuffing, STD field and time
// stamps one after the other. With three stuffing bytes the header length is 3 and the payload
// begins at 4. The last row starts with 0xC0, whose top bits are 11 and not 10, which is all that
// decides the syntax.
TEST(ParsePesHeader, Mpeg1) {
    expect_parses({
        {"no time stamp", pes_mpeg1_body({}), mpeg1_header(0, 1)},
        {"stuffing", pes_mpeg1_body({.stuffing = 3}), mpeg1_header(3, 4)},
        {"PTS", pes_mpeg1_body({.pts = 90000}), with(mpeg1_header(0, 5), [](pes_header& h) { h.pts_pos = 0; })},
        {"PTS and DTS", pes_mpeg1_body({.pts = 9, .dts = 8}),
         with(mpeg1_header(0, 10),
              [](pes_header& h) {
                  // The time stamp can be the very first byte of the window, so 0 is a real
                  // position here and must not be taken for a missing one.
                  h.pts_pos = 0;
                  h.dts_pos = 5;
              })},
        {"stuffing, STD at scale 1024, PTS",
         pes_mpeg1_body({.stuffing = 1, .std_field = true, .std_scale_1024 = true, .std_size = 46, .pts = 1}),
         with(mpeg1_header(3, 8),
              [](pes_header& h) {
                  // One stuffing byte and two STD bytes come before it, which is also the header
                  // length of 3; its own five bytes bring the payload to 8.
                  h.pts_pos = 3;
                  h.std_present = true;
                  h.std_scale = 1024;
                  h.std_size = 46 * 1024;
              })},
        {"STD at scale 128 without time stamp", pes_mpeg1_body({.std_field = true, .std_size = 0x1FFF}),
         with(mpeg1_header(2, 3),
              [](pes_header& h) {
                  h.std_present = true;
                  h.std_scale = 128;
                  h.std_size = 0x1FFF * 128;
              })},
        {"any byte not 10xxxxxx is MPEG-1", {0xC0, 0x00}, mpeg1_header(0, 1)},
    });
}

// The parse gives a position even where the bytes are missing, so pes_pts needs the window next to
// the parsed header to see whether five bytes follow that position.
TEST(ParsePesHeader, PtsOnlyWhenAllFiveBytesAreThere) {
    const bytes whole = pes_mpeg2_body({.pts = ALTERNATE_33});
    std::uint64_t pts = 0;
    EXPECT_TRUE(pes_pts(view_of(whole), parse_pes_header(view_of(whole)), pts));
    EXPECT_EQ(pts, ALTERNATE_33);

    // Seven bytes remain: the PTS begins at 3 and would need those up to 7, so its last byte is
    // missing while the flag still announces it.
    const bytes cut(whole.begin(), whole.end() - 1);
    // A value no read could leave by chance: finding it again proves that a failed call does not
    // touch its output, so a caller may keep an earlier PTS there.
    pts = 7;
    EXPECT_FALSE(pes_pts(view_of(cut), parse_pes_header(view_of(cut)), pts));
    EXPECT_EQ(pts, 7U);
    const bytes none = pes_mpeg2_body({});
    EXPECT_FALSE(pes_pts(view_of(none), parse_pes_header(view_of(none)), pts));
}

std::string fields_of(const sequence_header_fields& s) {
    std::ostringstream o;
    o << s.horizontal_size << "x" << s.vertical_size << " aspect " << s.aspect_ratio << " rate " << s.frame_rate_code
      << " bit rate " << s.bit_rate << " vbv " << s.vbv_buffer_size << " constrained " << s.constrained_parameters
      << " intra " << s.load_intra_matrix << " non-intra " << s.load_non_intra_matrix;
    return o.str();
}

// The decoder returns the codes as they are stored: the bit rate of 15000 counts units of 400 bits
// per second and is not multiplied out. The part after the table checks the one flag that has to
// be fetched from further on in the stream.
TEST(DecodeSequenceHeader, SizesCodesBitRateAndMatrixFlags) {
    struct sequence_case {
        const char* name;
        bytes input;
        sequence_header_fields expected;
    };
    // Sizes are 12 bits each: the three bytes 2D 02 40 are 0x2D0 = 720 and 0x240 = 576, and the
    // fields behind them stay 0. One byte holds aspect and frame rate, so 0x5A gives 5 and 10. In
    // the intra matrix row the entries are 0xFF, so the bit after the intra flag is 1, yet
    // load_non_intra_matrix must remain false.
    const std::vector<sequence_case> cases = {
        {"PAL", after_start_code(sequence_header()), {720, 576, 2, 3, 15000, 112, false, false, false}},
        {"every field at its largest",
         after_start_code(sequence_header({.width = 4095,
                                           .height = 4095,
                                           .aspect_frame = 0xFF,
                                           .bit_rate = 0x3FFFF,
                                           .vbv_buffer_size = 1023,
                                           .constrained = true})),
         {4095, 4095, 15, 15, 0x3FFFF, 1023, true, false, false}},
        {"alternating bits",
         after_start_code(sequence_header(
             {.width = 0xAAA, .height = 0x555, .aspect_frame = 0x5A, .bit_rate = 0x2AAAA, .vbv_buffer_size = 0x2AA})),
         {0xAAA, 0x555, 5, 10, 0x2AAAA, 0x2AA, false, false, false}},
        {"non-intra matrix",
         after_start_code(sequence_header({.vbv_buffer_size = 0x155, .non_intra_matrix = true})),
         {720, 576, 2, 3, 15000, 0x155, false, false, true}},
        // With an intra matrix the next bit is the matrix's own.
        {"intra matrix",
         after_start_code(sequence_header({.intra_matrix = true, .matrix_entry = 0xFF})),
         {720, 576, 2, 3, 15000, 112, false, true, false}},
        {"three bytes", {0x2D, 0x02, 0x40}, {720, 576, 0, 0, 0, 0, false, false, false}},
    };
    for (const sequence_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fields_of(decode_sequence_header(view_of(c.input))), fields_of(c.expected));
    }

    // The intra flag is bit 62 of the header and the matrix starts at bit 63, the last of the
    // eighth byte. Its 512 bits push the non-intra flag to bit 575, which is the lowest bit of the
    // 64th byte after those eight. So 0x10 in that byte means no, and 0x11 means yes.
    bytes matrix(64, 0x10);
    EXPECT_FALSE(load_non_intra_after_intra(view_of(matrix)));
    matrix.back() = 0x11;
    EXPECT_TRUE(load_non_intra_after_intra(view_of(matrix)));
    matrix.pop_back();
    EXPECT_FALSE(load_non_intra_after_intra(view_of(matrix))) << "a matrix cut short has no last bit";
}

// A caller reads the first byte, learns from it how many more the line needs, and decodes again
// once they are there. These rows check both halves, the decoded flags and that number.
TEST(DecodeExtension, IdentifierFlagsAndTheBytesItsLineNeeds) {
    struct extension_case {
        const char* name;
        bytes input;
        unsigned identifier;
        bool colour, top, repeat, composite;
        // Bytes needed after the one with the identifier. It is 0 for extensions of which the line
        // shows nothing more, whatever their real length is.
        int body_size;
        bool line_first;
    };
    // A colour description adds three bytes to a sequence display extension, 4 + 3 = 7. An empty
    // input gives identifier 0, which needs no further bytes, so a cut stream does not make a
    // caller ask for more.
    const std::vector<extension_case> cases = {
        {"sequence", after_start_code(sequence_extension()), 1, false, false, false, false, 5, true},
        {"sequence display", after_start_code(sequence_display_extension(false)), 2, false, false, false, false, 4,
         true},
        {"sequence display with colour", after_start_code(sequence_display_extension(true)), 2, true, false, false,
         false, 7, true},
        {"picture coding, bottom", after_start_code(picture_coding_extension(false, false)), 8, false, false, false,
         false, 4, false},
        {"picture coding, top and repeat", after_start_code(picture_coding_extension(true, true)), 8, false, true, true,
         false, 4, false},
        {"picture coding, composite display", after_start_code(picture_coding_extension(false, false, true)), 8, false,
         false, false, true, 4, false},
        {"picture display", after_start_code(extension(7, {0xFF, 0xFF})), 7, false, false, false, false, 0, false},
        {"quant matrix", after_start_code(extension(3, {}, 0xF)), 3, false, false, false, false, 0, false},
        {"no byte", {}, 0, false, false, false, false, 0, false},
    };
    for (const extension_case& c : cases) {
        SCOPED_TRACE(c.name);
        const extension_fields e = decode_extension(view_of(c.input));
        EXPECT_EQ(e.identifier, c.identifier);
        EXPECT_EQ(e.colour_description, c.colour);
        EXPECT_EQ(e.top_field_first, c.top);
        EXPECT_EQ(e.repeat_first_field, c.repeat);
        EXPECT_EQ(e.composite_display, c.composite);
        // Takes the decoded fields and not the identifier alone, since the size of a sequence
        // display extension depends on its colour flag.
        EXPECT_EQ(extension_body_size(e), c.body_size);
        EXPECT_EQ(extension_line_first(e.identifier), c.line_first);
        // The body size plus the identifier byte is what the builder wrote, for the
        // extensions whose bytes the line needs (picture coding: without composite display).
        if (c.body_size > 0 && !c.composite) {
            EXPECT_EQ(static_cast<int>(c.input.size()), 1 + c.body_size);
        }
    }
}

// Every field of the three extensions the summary reads, each set on its own to a value
// whose bits alternate, so that a field read one bit off shows.
std::string extension_fields_of(const extension_fields& e) {
    // Fields of the other extensions are printed as well, so a row also checks that decoding one
    // kind leaves those of the others at their defaults.
    std::ostringstream o;
    o << "id " << e.identifier << " pl " << e.profile_and_level << " prog " << e.progressive_sequence << " chroma "
      << e.chroma_format << " hx " << e.horizontal_size_extension << " vx " << e.vertical_size_extension << " brx "
      << e.bit_rate_extension << " vbvx " << e.vbv_buffer_size_extension << " low " << e.low_delay << " frn "
      << e.frame_rate_extension_n << " frd " << e.frame_rate_extension_d << " format " << e.video_format << " colour "
      << e.colour_description << " " << e.colour_primaries << "/" << e.transfer_characteristics << "/"
      << e.matrix_coefficients << " display " << e.display_horizontal_size << "x" << e.display_vertical_size
      << " structure " << e.picture_structure << " tff " << e.top_field_first << " rff " << e.repeat_first_field
      << " progressive frame " << e.progressive_frame << " composite " << e.composite_display;
    return o.str();
}

TEST(DecodeExtension, EveryFieldTheSummaryReads) {
    struct field_case {
        const char* name;
        bytes input;
        extension_fields expected;
    };
    // Fields not named in a row are expected at their defaults. The size and rate extensions come
    // back as the bare extra bits: a horizontal extension of 2 stays 2 and is not shifted above
    // the 12 bits of the sequence header. The patterns fill the widths, 0xAAA for 12 bits, 0x15
    // for 5, 0x2AAA and 0x1555 for 14. A picture structure of 3, a whole frame, is what the
    // builder writes when none is given.
    const std::vector<field_case> cases = {
        {"sequence, defaults",
         after_start_code(sequence_extension()),
         {.identifier = 1, .profile_and_level = 0x48, .chroma_format = 1}},
        {"sequence, 4:2:2 at main level, progressive, low delay",
         after_start_code(sequence_extension(
             {.profile_and_level = 0x85, .progressive_sequence = true, .chroma_format = 2, .low_delay = true})),
         {.identifier = 1,
          .profile_and_level = 0x85,
          .progressive_sequence = true,
          .chroma_format = 2,
          .low_delay = true}},
        {"sequence, the extensions of sizes and rates",
         after_start_code(sequence_extension({.profile_and_level = 0x14,
                                              .chroma_format = 3,
                                              .horizontal_size_extension = 2,
                                              .vertical_size_extension = 1,
                                              .bit_rate_extension = 0xAAA,
                                              .vbv_buffer_size_extension = 0x55,
                                              .frame_rate_extension_n = 2,
                                              .frame_rate_extension_d = 0x15})),
         {.identifier = 1,
          .profile_and_level = 0x14,
          .chroma_format = 3,
          .horizontal_size_extension = 2,
          .vertical_size_extension = 1,
          .bit_rate_extension = 0xAAA,
          .vbv_buffer_size_extension = 0x55,
          .frame_rate_extension_n = 2,
          .frame_rate_extension_d = 0x15}},
        {"sequence display, no colour",
         after_start_code(sequence_display_extension(
             {.video_format = 2, .display_horizontal_size = 0x2AAA, .display_vertical_size = 0x1555})),
         {.identifier = 2, .video_format = 2, .display_horizontal_size = 0x2AAA, .display_vertical_size = 0x1555}},
        {"sequence display, colour",
         after_start_code(sequence_display_extension({.video_format = 5,
                                                      .colour_description = true,
                                                      .colour_primaries = 1,
                                                      .transfer_characteristics = 0xAA,
                                                      .matrix_coefficients = 6,
                                                      .display_horizontal_size = 704,
                                                      .display_vertical_size = 480})),
         {.identifier = 2,
          .video_format = 5,
          .colour_description = true,
          .colour_primaries = 1,
          .transfer_characteristics = 0xAA,
          .matrix_coefficients = 6,
          .display_horizontal_size = 704,
          .display_vertical_size = 480}},
        {"picture coding, top field picture",
         after_start_code(picture_coding_extension({.top_field_first = false, .picture_structure = 1})),
         {.identifier = 8, .picture_structure = 1}},
        {"picture coding, progressive frame repeating its first field",
         after_start_code(picture_coding_extension(
             {.top_field_first = true, .repeat_first_field = true, .progressive_frame = true})),
         {.identifier = 8,
          .picture_structure = 3,
          .top_field_first = true,
          .repeat_first_field = true,
          .progressive_frame = true}},
        {"picture coding, bottom field, composite display",
         after_start_code(picture_coding_extension({.composite_display = true, .picture_structure = 2})),
         {.identifier = 8, .picture_structure = 2, .composite_display = true}},
    };
    for (const field_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extension_fields_of(decode_extension(view_of(c.input))), extension_fields_of(c.expected));
    }
}

TEST(DecodeGop, TimeCodeAndFlags) {
    struct gop_case {
        bytes input;
        gop_fields expected;
    };
    // 31 and 63 fill the five and six bits of their fields, which shows that the decoder does not
    // limit them to real clock times. 21 and 42 alternate their bits. The flags differ from row to
    // row, so two of them swapped would show.
    const std::vector<gop_case> cases = {
        {after_start_code(gop_header(0, 0, 0, 0, false, false, false)), {false, 0, 0, 0, 0, false, false}},
        {after_start_code(gop_header(1, 2, 3, 4, true, true, false)), {true, 1, 2, 3, 4, true, false}},
        {after_start_code(gop_header(31, 63, 63, 63, false, false, true)), {false, 31, 63, 63, 63, false, true}},
        {after_start_code(gop_header(21, 42, 21, 42, true, true, true)), {true, 21, 42, 21, 42, true, true}},
    };
    for (const gop_case& c : cases) {
        const gop_fields g = decode_gop(view_of(c.input));
        const gop_fields& e = c.expected;
        // The parentheses around each braced list keep its commas away from the macro, which would
        // otherwise take them for further arguments. As vectors, all seven values of both sides
        // are printed when one differs.
        EXPECT_EQ(std::vector<unsigned>(
                      {g.drop_frame, g.hours, g.minutes, g.seconds, g.pictures, g.closed_gop, g.broken_link}),
                  std::vector<unsigned>(
                      {e.drop_frame, e.hours, e.minutes, e.seconds, e.pictures, e.closed_gop, e.broken_link}));
    }
}

TEST(DecodePicture, TemporalReferenceCodingTypeAndVbvDelay) {
    // The field has ten bits: 1023 sets them all and 0x2AA alternates them.
    for (const unsigned temporal : {0U, 1U, 0x2AAU, 1023U}) {
        // 1, 2 and 3 are I, P and B pictures; 7 sets all three bits and must come back unchanged
        // rather than be refused.
        for (const unsigned type : {1U, 2U, 3U, 7U}) {
            SCOPED_TRACE(std::to_string(temporal) + " " + std::to_string(type));
            // Changes with the temporal reference, for example 0xA5C3 ^ 0x3FF = 0xA63C, so a
            // decoder that mixes the two fields cannot pass by a constant. Both operands fit in 16
            // bits and the cast loses nothing. The field starts at bit 13 and so lies across three
            // bytes.
            const auto vbv_delay = static_cast<std::uint16_t>(0xA5C3 ^ temporal);
            const picture_fields p =
                decode_picture(view_of(after_start_code(picture_header(temporal, type, vbv_delay))));
            EXPECT_EQ(p.temporal_reference, temporal);
            EXPECT_EQ(p.picture_coding_type, type);
            EXPECT_EQ(p.vbv_delay, vbv_delay);
        }
    }
}

}  // namespace
}  // namespace psinspect::test

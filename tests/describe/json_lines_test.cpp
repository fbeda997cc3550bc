// --json without --summary: the description lines as JSON Lines, one object per line
// of the listing with the fields that line shows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

using nlohmann::json;

// Runs the program on the input and parses its output line by line. A line that is not one
// complete JSON value, even an empty one, makes the parser throw, which fails the test. Failed
// checks in here are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<json> json_lines(const bytes& input, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const run_result r = run_once(input, args);
    // The run's own summary goes with the failure, since a bad exit would otherwise show only as a
    // wrong number of objects.
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    std::vector<json> objects;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        objects.push_back(json::parse(line));
    }
    // getline takes a last line without its newline just as well, so the ending is checked on the
    // raw output. No output at all is allowed here; the callers compare the number of objects.
    EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    return objects;
}

TEST(JsonLines, OneObjectPerHeaderWithTheFieldsOfItsLine) {
    struct line_case {
        const char* name;
        bytes input;
        // Compared as a whole: a missing key fails and so does an extra one, while the order of
        // keys does not matter. This is how the rows show that an optional key such as warning or
        // pts is left out where the header has none.
        json object;
    };
    // Seconds are ticks over the clock, to six decimals: 42042 / 90000 = 0.467133 and 300 /
    // 27000000 = 0.000011. The mux rate is multiplied by 50 into bytes per second. The video
    // packet is 3 fixed bytes, two time stamps of 5 and an extension of 3, so both length and hdr
    // are 16, and its P-STD size is 46 x 1024 = 47104. The MPEG-1 packet has hdr 2 but length 7,
    // because hdr leaves out the time stamp there.
    const std::vector<line_case> cases = {
        {"MPEG-2 pack",
         pack_header_mpeg2(90000, 0, 0, 0x61A8),
         {{"offset", 0},
          {"type", "pack"},
          {"syntax", "mpeg2"},
          {"scr", 27000000},
          {"scr_seconds", 1.0},
          {"mux_rate", 0x61A8 * 50}}},
        {"pack with a clock extension out of range",
         pack_header_mpeg2(0, 300),
         {{"offset", 0},
          {"type", "pack"},
          {"syntax", "mpeg2"},
          {"scr", 300},
          {"scr_seconds", 0.000011},
          {"mux_rate", 0x61A8 * 50},
          {"warning", "scr extension of 300 or more"},
          {"scr_extension", 300}}},
        {"video packet with both time stamps and an extension",
         pes_mpeg2(
             {.stream_id = 0xE1, .pts = 45045, .dts = 42042, .flags = 0x01, .optional_fields = {0x10, 0x60, 0x2E}}),
         {{"offset", 0},
          {"type", "packet"},
          {"kind", "video"},
          {"stream_id", 0xE1},
          {"number", 1},
          {"length", 16},
          {"hdr", 16},
          {"pts", 45045},
          {"pts_seconds", 0.5005},
          {"dts", 42042},
          {"dts_seconds", 0.467133},
          {"fields", {"(pext)"}},
          {"pstd", 47104},
          {"pstd_scale", 1024}}},
        {"private stream 1 with its substream",
         private1_packet(0xA2),
         {{"offset", 0},
          {"type", "packet"},
          {"kind", "audio"},
          {"stream_id", 0xBD},
          {"substream", 0xA2},
          {"length", 7},
          {"hdr", 3}}},
        {"MPEG-1 packet",
         pes_mpeg1({.stream_id = 0xC0, .std_field = true, .std_size = 32, .pts = 900}),
         {{"offset", 0},
          {"type", "packet"},
          {"kind", "audio"},
          {"stream_id", 0xC0},
          {"number", 0},
          {"length", 7},
          {"hdr", 2},
          {"pts", 900},
          {"pts_seconds", 0.01},
          {"pstd", 4096},
          {"pstd_scale", 128}}},
        {"private stream 1 with a subpicture substream",
         private1_packet(0x21),
         {{"offset", 0},
          {"type", "packet"},
          {"kind", "subpicture"},
          {"stream_id", 0xBD},
          {"substream", 0x21},
          {"length", 7},
          {"hdr", 3}}},
        {"private stream 1 without its substream byte",
         packet(0xBD, {0x81, 0x00, 0x00}),
         {{"offset", 0}, {"type", "packet"}, {"kind", "private1"}, {"stream_id", 0xBD}, {"length", 3}, {"hdr", 3}}},
        {"padding",
         padding_packet(4),
         {{"offset", 0}, {"type", "packet"}, {"kind", "padding"}, {"stream_id", 0xBE}, {"length", 4}}},
        {"private stream 2 cut short of its PCI fields",
         packet(0xBF, {0x00, 0x01}),
         {{"offset", 0},
          {"type", "packet"},
          {"kind", "private2"},
          {"stream_id", 0xBF},
          {"length", 2},
          {"navigation", "pci"}}},
        {"a PCI",
         packet(0xBF, pci_body({.lbn = 7, .vobu_start = 45000, .vobu_end = 90000})),
         {{"offset", 0},
          {"type", "packet"},
          {"kind", "private2"},
          {"stream_id", 0xBF},
          {"length", 980},
          {"navigation", "pci"},
          {"lbn", 7},
          {"vobu_start", 45000},
          {"vobu_start_seconds", 0.5},
          {"vobu_end", 90000},
          {"vobu_end_seconds", 1.0},
          {"angles", 0}}},
        {"a DSI",
         packet(0xBF, dsi_body({.lbn = 7,
                                .vob_id = 513,
                                .cell_id = 255,
                                .category = SML_UNIT_END,
                                .angles = 9,
                                .audio_gaps = {{0, 1, 900, 1800}}})),
         {{"offset", 0},
          {"type", "packet"},
          {"kind", "private2"},
          {"stream_id", 0xBF},
          {"length", 1018},
          {"navigation", "dsi"},
          {"lbn", 7},
          {"vob", 513},
          {"cell", 255},
          {"preu", false},
          {"ilvu", false},
          {"unit_start", false},
          {"unit_end", true},
          {"angles", 9},
          {"audio_gaps", json::array({json::array({0, 900, 1800})})}}},
        {"private stream 2 of another substream",
         packet(0xBF, {0x09}),
         {{"offset", 0},
          {"type", "packet"},
          {"kind", "private2"},
          {"stream_id", 0xBF},
          {"length", 1},
          {"navigation", "other"},
          {"substream", 9}}},
        {"system header",
         system_header(),
         {{"offset", 0}, {"type", "system_header"}, {"kind", "system_header"}, {"stream_id", 0xBB}, {"length", 12}}},
        {"sequence header",
         sequence_header(),
         {{"offset", 0},
          {"type", "sequence_header"},
          {"width", 720},
          {"height", 576},
          {"aspect_ratio_code", 2},
          {"frame_rate_code", 3},
          {"bit_rate_value", 15000}}},
        {"picture coding extension",
         picture_coding_extension(true, true),
         {{"offset", 0},
          {"type", "extension"},
          {"identifier", 8},
          {"name", "picture coding extension"},
          {"top_field_first", true},
          {"repeat_first_field", true}}},
        {"GOP",
         gop_header(1, 2, 3, 4, true, true, false),
         {{"offset", 0},
          {"type", "gop"},
          {"drop_frame", true},
          {"hours", 1},
          {"minutes", 2},
          {"seconds", 3},
          {"pictures", 4},
          {"closed", true},
          {"broken", false}}},
        {"picture",
         picture_header(5, 3),
         {{"offset", 0}, {"type", "picture"}, {"frame_type", "B"}, {"temporal_reference", 5}}},
        {"program end", program_end(), {{"offset", 0}, {"type", "program_end"}}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<json> objects = json_lines(c.input);
        // Has to stop the test, since the next line reads the first object.
        ASSERT_EQ(objects.size(), 1U);
        // Numbers are compared exactly, so the decimals in the table must be those the program
        // prints.
        EXPECT_EQ(objects[0], c.object);
    }
}

// The same headers in the same order as the text listing, at the same offsets, with
// the same time stamps; -u leaves out the unknown objects as it leaves out the lines.
TEST(JsonLines, FollowTheListing) {
    // Both pack versions, packets of several kinds, video headers and three bytes of garbage are
    // mixed, so that the offsets depend on the length of every header before them and one unknown
    // line lies in the middle.
    const bytes input =
        cat({pack_header_mpeg2(0), system_header(), pes_mpeg2({.stream_id = 0xE0, .pts = 3003, .dts = 0}), garbage(3),
             pack_header_mpeg1(1234), pes_mpeg1({.stream_id = 0xC0, .pts = 91234, .payload = repeat(1, 300)}),
             private1_packet(0x80, {1, 0, 1}, 777), padding_packet(9), sequence_header(), sequence_extension(),
             gop_header(0, 0, 1, 2, false, false, true), picture_header(0, 1), sequence_end(), program_end()});
    // The full text listing, made once without -u. Both rounds are held against it, and the lines
    // that -u drops are left out by the loop itself.
    const std::string listing = run_once(input).out;
    for (const bool without_unknown : {false, true}) {
        SCOPED_TRACE(without_unknown ? "-u" : "all");
        // Both branches are spelled out as vectors because a conditional expression needs one
        // common type, which bare braces do not have.
        const std::vector<json> objects =
            json_lines(input, without_unknown ? std::vector<std::string>{"-u"} : std::vector<std::string>{});
        std::istringstream lines(listing);
        // Counts objects and not lines: in the -u round a skipped line must not use up an object.
        std::size_t i = 0;
        for (std::string line; std::getline(lines, line);) {
            if (without_unknown && line.find("unknown hdr") != std::string::npos) continue;
            SCOPED_TRACE(line);
            ASSERT_LT(i, objects.size());
            const json& object = objects[i++];
            // A listing line begins with its offset in eight hexadecimal digits, while the JSON
            // has it as a number.
            EXPECT_EQ(object.at("offset"), std::stoul(line.substr(0, 8), nullptr, 16));
            // Checked in both directions, so an unknown object next to a known line fails as well
            // as the reverse.
            EXPECT_EQ(object.at("type") == "unknown", line.find("unknown hdr") != std::string::npos);
            if (const std::size_t pts = line.find("pts "); pts != std::string::npos) {
                const std::uint64_t ticks = object.at("pts");
                // The listing cuts to whole milliseconds, so they are worked out with integers:
                // 91234 ticks are 1 second and 1234 ticks over, and 1234 / 90 = 13 gives 1.013.
                // Rounding would give 1.014 and fail.
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%llu.%03llu", static_cast<unsigned long long>(ticks / 90000),
                              static_cast<unsigned long long>(ticks % 90000 / 90));
                // Takes the text between the label, four characters long, and the unit after it.
                EXPECT_EQ(line.substr(pts + 4, line.find(" sec", pts) - pts - 4), seconds);
            }
        }
        // The loop ends with the lines, so objects left over at the end would go unseen without
        // this.
        EXPECT_EQ(i, objects.size());
    }
}

}  // namespace
}  // namespace psinspect::test

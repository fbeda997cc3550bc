// The fields the summary gives beyond the codec line, through the built program: what
// the walk over a video stream's headers finds (display aspect, profile and level,
// chroma, scan, repeated fields, VBV buffer, GOPs, cut points, changes mid-stream),
// the same walk over a raw elementary stream, the audio fields of the first header,
// the map and each stream's first offset; and --gops, its lines and its refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

using nlohmann::json;

// Elementary stream bytes cut into MPEG-2 PES packets of video 0 of at most `chunk`
// payload bytes after a pack header, with where each elementary stream byte lands.
struct packetised {
    bytes input;
    std::vector<std::uint64_t> es_starts;     // of each packet's payload
    std::vector<std::uint64_t> input_starts;  // where that payload lies in the input
    std::uint64_t offset_of(std::uint64_t es) const {
        std::size_t i = 0;
        while (i + 1 < es_starts.size() && es_starts[i + 1] <= es) ++i;
        return input_starts[i] + (es - es_starts[i]);
    }
};

constexpr std::size_t PES_HEADER_BYTES = 9;  // start code, length, two flag bytes, header length

packetised packetise(const bytes& es, std::size_t chunk) {
    packetised p;
    p.input = pack_header_mpeg2(0);
    for (std::size_t at = 0; at < es.size(); at += chunk) {
        const std::size_t n = std::min(chunk, es.size() - at);
        p.es_starts.push_back(at);
        p.input_starts.push_back(p.input.size() + PES_HEADER_BYTES);
        p.input = cat({p.input, pes_mpeg2({.stream_id = 0xE0,
                                           .payload = bytes(es.begin() + static_cast<long>(at),
                                                            es.begin() + static_cast<long>(at + n))})});
    }
    p.input = cat({p.input, program_end()});
    return p;
}

bytes slice(std::uint32_t seed) { return cat({start_code(0x01), garbage(40, seed)}); }

bytes coded_picture(unsigned temporal_reference, unsigned type, const coding_extension_fields& extension) {
    return cat(
        {picture_header(temporal_reference, type), picture_coding_extension(extension), slice(temporal_reference + 1)});
}

run_result run_ok(const bytes& input, const std::vector<std::string>& args) {
    run_result r = run_once(input, args);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    EXPECT_EQ(r.err, "");
    return r;
}

json summary_of(const bytes& input) { return json::parse(run_ok(input, {"--summary", "--json"}).out); }

const json& stream_named(const json& summary, const std::string& name) {
    for (const json& stream : summary.at("streams")) {
        if (stream.at("name") == name) return stream;
    }
    static const json none;
    ADD_FAILURE() << "no stream " << name;
    return none;
}

std::string gop_line(std::uint64_t offset, const std::string& text) {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%08llx: ", static_cast<unsigned long long>(offset));
    return prefix + text + "\n";
}

// Three GOPs: closed IPBB (a clean cut); open IBBPBB after a repeated sequence header,
// whose two B-pictures after the I-picture are shown before it; and, after a sequence
// header with another aspect ratio, an open GOP with a broken link, IP. Every picture a
// progressive frame, half of them repeating their first field: 3:2 pulldown.
struct three_gops {
    bytes es;
    std::uint64_t second_gop = 0;
    std::uint64_t third_gop = 0;
};

three_gops three_gop_stream() {
    const bytes sequence = cat({sequence_header({.aspect_frame = 0x13, .vbv_buffer_size = 112}), sequence_extension(),
                                sequence_display_extension({.display_horizontal_size = 704})});
    const coding_extension_fields plain{.top_field_first = true, .progressive_frame = true};
    const coding_extension_fields repeated{
        .top_field_first = true, .repeat_first_field = true, .progressive_frame = true};
    three_gops s;
    s.es = cat({sequence, gop_header(0, 0, 0, 0, false, true, false), coded_picture(0, 1, plain),
                coded_picture(3, 2, repeated), coded_picture(1, 3, plain), coded_picture(2, 3, repeated)});
    s.second_gop = s.es.size();
    s.es = cat({s.es, sequence, gop_header(0, 0, 0, 4, false, false, false), coded_picture(2, 1, repeated),
                coded_picture(0, 3, plain), coded_picture(1, 3, repeated), coded_picture(5, 2, plain),
                coded_picture(3, 3, repeated), coded_picture(4, 3, plain)});
    s.third_gop = s.es.size();
    s.es =
        cat({s.es, sequence_header({.aspect_frame = 0x33, .vbv_buffer_size = 112}), sequence_extension(),
             sequence_display_extension({.display_horizontal_size = 704}), gop_header(0, 0, 0, 10, false, false, true),
             coded_picture(0, 1, repeated), coded_picture(1, 2, plain)});
    return s;
}

// However the stream is cut into packets (start codes and headers split anywhere),
// the walk finds the same structure, and each GOP line its offset in the input.
TEST(StreamFields, VideoStructureWhereverThePacketsCutTheHeaders) {
    const three_gops s = three_gop_stream();
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{100}, s.es.size()}) {
        SCOPED_TRACE(testing::Message() << "payloads of " << chunk << " bytes");
        const packetised p = packetise(s.es, chunk);
        const json video = stream_named(summary_of(p.input), "video 0").at("video");
        const json expected = {
            {"pictures_before_sequence_header", 0},
            {"display_aspect_ratio", "5:4"},
            {"display_aspect_ratio_value", 1.25},
            {"profile_and_level", "Main@Main"},
            {"chroma_format", "4:2:0"},
            {"progressive_sequence", false},
            {"scan", "progressive frames in an interlaced sequence"},
            {"top_field_first", true},
            {"pulldown", true},
            {"repeat_first_field_pictures", 6},
            {"progressive_frames", 12},
            {"field_pictures", 0},
            {"vbv_buffer_size", 112 * 16384},
            {"low_delay", false},
            {"display_size", {{"width", 704}, {"height", 576}, {"video_format", "PAL"}}},
            {"colour", nullptr},
            {"gops",
             {{"count", 3},
              {"closed", 1},
              {"open", 2},
              {"broken_link", 1},
              {"clean_cuts", 2},
              {"cuts_after_dropping_leading_b", 1},
              {"lengths", {{"2", 1}, {"4", 1}, {"6", 1}}}}},
            {"codec_changes",
             {{{"offset", p.offset_of(s.third_gop)},
               {"codec",
                {{"type", "mpeg2_video"},
                 {"width", 720},
                 {"height", 576},
                 {"aspect_ratio_code", 3},
                 {"aspect_ratio", "16:9"},
                 {"frame_rate_code", 3},
                 {"frame_rate", "25/1"},
                 {"bit_rate", 6000000}}}}}},
            {"codec_change_count", 1},
            {"buffer", nullptr},  // no time stamps: no picture is timed
        };
        EXPECT_EQ(video, expected);

        const std::string gops = run_ok(p.input, {"--gops"}).out;
        EXPECT_EQ(gops,
                  gop_line(p.offset_of(0), "video 0 gop: 4 pictures IPBB, closed, " + std::to_string(s.second_gop) +
                                               " bytes, time unknown, cut clean") +
                      gop_line(p.offset_of(s.second_gop), "video 0 gop: 6 pictures IBBPBB, open, " +
                                                              std::to_string(s.third_gop - s.second_gop) +
                                                              " bytes, time unknown, cut after dropping 2 leading B") +
                      gop_line(p.offset_of(s.third_gop), "video 0 gop: 2 pictures IP, open, broken link, " +
                                                             std::to_string(s.es.size() - s.third_gop) +
                                                             " bytes, time unknown, cut clean"));
    }
}

// A recording that begins inside a GOP: its first pictures (here two, each repeating
// a field) come before any sequence header, cannot be decoded, and are counted on a
// line of their own; every other count starts at the first sequence header, as the
// timeline does, so that the pictures of the pulldown line, the GOP lengths and the
// timeline agree. The same in a raw elementary stream.
TEST(StreamFields, PicturesBeforeTheFirstSequenceHeaderAreLeftOutOfTheCounts) {
    const coding_extension_fields repeated{
        .top_field_first = true, .repeat_first_field = true, .progressive_frame = true};
    const bytes lead = cat({coded_picture(4, 3, repeated), coded_picture(5, 3, repeated)});
    const three_gops s = three_gop_stream();
    const bytes head = cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xE0, .payload = lead})});
    const bytes input = cat({head, pes_mpeg2({.stream_id = 0xE0, .pts = 9000, .payload = s.es}), program_end()});

    const json video = stream_named(summary_of(input), "video 0");
    EXPECT_EQ(video.at("video").at("pictures_before_sequence_header"), 2);
    EXPECT_EQ(video.at("video").at("repeat_first_field_pictures"), 6);
    EXPECT_EQ(video.at("video").at("gops").at("count"), 3);
    EXPECT_EQ(video.at("video").at("gops").at("lengths"), json({{"2", 1}, {"4", 1}, {"6", 1}}));
    EXPECT_EQ(video.at("timeline").at("units"), 12);

    const std::string text = run_ok(input, {"--summary"}).out;
    for (const char* expected : {"  pictures before the first sequence header: 2, left out of the counts\n",
                                 "  3:2 pulldown: yes (repeat_first_field on 6 of 12 pictures)\n",
                                 "  gops: 3 (1 closed, 2 open, 1 with a broken link)\n"
                                 "  gop lengths: 2 pictures x 1, 4 pictures x 1, 6 pictures x 1\n",
                                 "  pictures: 12 (I 3, P 3, B 6, D 0)\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The first GOP line is the GOP at the sequence header.
    const std::string gops = run_ok(input, {"--gops"}).out;
    const std::string first = gop_line(
        head.size() + PES_HEADER_BYTES + 5,
        "video 0 gop: 4 pictures IPBB, closed, " + std::to_string(s.second_gop) + " bytes, shown at 0.100000 s, ");
    EXPECT_EQ(gops.rfind(first.substr(0, first.size() - 1), 0), 0U) << gops;

    const json elementary = summary_of(cat({lead, s.es})).at("video_elementary_stream");
    EXPECT_EQ(elementary.at("pictures"), 12);
    EXPECT_EQ(elementary.at("video").at("pictures_before_sequence_header"), 2);
    EXPECT_EQ(elementary.at("video").at("gops").at("count"), 3);
}

TEST(StreamFields, GopLinesAsJsonAndBeforeTheSummary) {
    const three_gops s = three_gop_stream();
    const packetised p = packetise(s.es, 100);
    std::istringstream lines(run_ok(p.input, {"--gops", "--json"}).out);
    std::vector<json> objects;
    for (std::string text; std::getline(lines, text);) objects.push_back(json::parse(text));
    ASSERT_EQ(objects.size(), 3U);
    EXPECT_EQ(objects[1], json({{"offset", p.offset_of(s.second_gop)},
                                {"stream", "video 0"},
                                {"has_gop_header", true},
                                {"pictures", 6},
                                {"types", "IBBPBB"},
                                {"closed", false},
                                {"broken_link", false},
                                {"time", nullptr},
                                {"time_seconds", nullptr},
                                {"duration", nullptr},
                                {"bytes", s.third_gop - s.second_gop},
                                {"bit_rate", nullptr},
                                {"cut", "drop_leading_b"},
                                {"leading_b", 2}}));
    EXPECT_EQ(objects[2].at("broken_link"), true);
    EXPECT_EQ(objects[2].at("cut"), "clean");

    const std::string text = run_ok(p.input, {"--gops", "--summary"}).out;
    std::string first_line = gop_line(p.offset_of(0), "video 0 gop: 4 pictures IPBB");
    first_line.pop_back();  // the line goes on
    EXPECT_EQ(text.find(first_line), 0U) << text;
    const std::size_t summary = text.find("pack layer\n");
    ASSERT_NE(summary, std::string::npos) << text;
    EXPECT_GT(summary, text.find("broken link")) << "the GOP lines come first";
    EXPECT_NE(text.find("  display aspect ratio: 5:4 (square samples)\n"
                        "  profile and level: Main@Main\n"
                        "  chroma format: 4:2:0\n"
                        "  scan: progressive frames in an interlaced sequence\n"
                        "  3:2 pulldown: yes (repeat_first_field on 6 of 12 pictures)\n"
                        "  vbv buffer size: 1835008 bits (229376 bytes)\n"
                        "  display size: 704x576, PAL\n"
                        "  gops: 3 (1 closed, 2 open, 1 with a broken link)\n"
                        "  gop lengths: 2 pictures x 1, 4 pictures x 1, 6 pictures x 1\n"
                        "  cut points: 2 clean, 1 once leading B-pictures are dropped\n"
                        "  codec change at byte " +
                        std::to_string(p.offset_of(s.third_gop)) +
                        ": MPEG-2 video, 720x576, aspect 16:9, 25.000 frames/s, 6000000 bit/s\n"),
              std::string::npos)
        << text;
}

// The first sequence header's aspect code and sizes, and its extension's profile,
// level and chroma format.
TEST(StreamFields, DisplayAspectProfileAndChroma) {
    struct aspect_case {
        const char* name;
        sequence_fields sequence;
        bool mpeg2;
        sequence_extension_fields extension;
        json display_aspect;
        json profile;
        const char* chroma;
    };
    const std::vector<aspect_case> cases = {
        {"square samples on 720x480",
         {.width = 720, .height = 480, .aspect_frame = 0x14},
         true,
         {},
         "3:2",
         "Main@Main",
         "4:2:0"},
        {"square samples on 1920x1080",
         {.width = 1920, .height = 1080, .aspect_frame = 0x13},
         true,
         {.profile_and_level = 0x44},
         "16:9",
         "Main@High",
         "4:2:0"},
        {"4:3", {.aspect_frame = 0x23}, true, {.profile_and_level = 0x58}, "4:3", "Simple@Main", "4:2:0"},
        {"16:9, 4:2:2 profile",
         {.aspect_frame = 0x33},
         true,
         {.profile_and_level = 0x85, .chroma_format = 2},
         "16:9",
         "4:2:2@Main",
         "4:2:2"},
        {"2.21:1, high profile 4:4:4",
         {.aspect_frame = 0x43},
         true,
         {.profile_and_level = 0x16, .chroma_format = 3},
         "2.21:1",
         "High@High 1440",
         "4:4:4"},
        {"reserved profile",
         {.aspect_frame = 0x23},
         true,
         {.profile_and_level = 0x78},
         "4:3",
         "reserved (0x78)",
         "4:2:0"},
        {"MPEG-1, CCIR 601 625 lines",
         {.width = 352, .height = 288, .aspect_frame = 0x83},
         false,
         {},
         "1.335:1",
         nullptr,
         "4:2:0"},
        {"MPEG-1, CCIR 601 525 lines",
         {.width = 352, .height = 240, .aspect_frame = 0xC4},
         false,
         {},
         "1.339:1",
         nullptr,
         "4:2:0"},
        {"MPEG-1, square pels",
         {.width = 352, .height = 288, .aspect_frame = 0x13},
         false,
         {},
         "1.222:1",
         nullptr,
         "4:2:0"},
    };
    for (const aspect_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes es = cat({sequence_header(c.sequence), c.mpeg2 ? sequence_extension(c.extension) : bytes{},
                              gop_header(0, 0, 0, 0, false, true, false), picture_header(0, 1), slice(1)});
        const json video = stream_named(summary_of(packetise(es, 2048).input), "video 0").at("video");
        EXPECT_EQ(video.at("display_aspect_ratio"), c.display_aspect);
        EXPECT_EQ(video.at("profile_and_level"), c.profile);
        EXPECT_EQ(video.at("chroma_format"), c.chroma);
    }
}

// The scan from progressive_sequence and the picture coding extensions: the field order
// of the first picture, field pictures, and repeated fields that are or are not 3:2.
TEST(StreamFields, ScanAndRepeatedFields) {
    struct scan_case {
        const char* name;
        bool progressive_sequence;
        std::vector<coding_extension_fields> pictures;
        const char* scan;
        json top_field_first;
        bool pulldown;
        int field_pictures;
    };
    const coding_extension_fields top{.top_field_first = true};
    const coding_extension_fields bottom{};
    const coding_extension_fields film{.progressive_frame = true};
    const coding_extension_fields film_repeat{
        .top_field_first = true, .repeat_first_field = true, .progressive_frame = true};
    const std::vector<scan_case> cases = {
        {"progressive sequence", true, {film, film, film, film}, "progressive", nullptr, false, 0},
        {"interlaced, top first", false, {top, bottom, top, bottom}, "interlaced, top field first", true, false, 0},
        {"interlaced, bottom first", false, {bottom, top, top, top}, "interlaced, bottom field first", false, false, 0},
        {"field pictures, bottom field first",
         false,
         {{.picture_structure = 2}, {.picture_structure = 1}, {.picture_structure = 2}, {.picture_structure = 1}},
         "interlaced, bottom field first",
         false,
         false,
         4},
        {"one frame in four repeats a field",
         false,
         {film_repeat, film, film, film},
         "progressive frames in an interlaced sequence",
         true,
         false,
         0},
        {"3:2: two frames in four",
         false,
         {film_repeat, film, film_repeat, film},
         "progressive frames in an interlaced sequence",
         true,
         true,
         0},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes es = cat({sequence_header(), sequence_extension({.progressive_sequence = c.progressive_sequence}),
                        gop_header(0, 0, 0, 0, false, true, false)});
        unsigned temporal_reference = 0;
        for (const coding_extension_fields& picture : c.pictures) {
            es = cat({es, coded_picture(temporal_reference++, 1, picture)});
        }
        const json video = stream_named(summary_of(packetise(es, 2048).input), "video 0").at("video");
        EXPECT_EQ(video.at("scan"), c.scan);
        EXPECT_EQ(video.at("progressive_sequence"), c.progressive_sequence);
        EXPECT_EQ(video.at("top_field_first"), c.top_field_first);
        EXPECT_EQ(video.at("pulldown"), c.pulldown);
        EXPECT_EQ(video.at("field_pictures"), c.field_pictures);
    }
}

// A raw video elementary stream: the slices, user data and the rest of each picture
// header are the pictures' data, not bytes skipped; its structure as for a stream.
TEST(StreamFields, ElementaryStreamPictureDataIsNotSkipped) {
    const bytes user_data = cat({start_code(0xB2), garbage(30, 9)});
    const bytes es = cat({sequence_header(), sequence_extension(), gop_header(0, 0, 0, 0, false, true, false),
                          picture_header(0, 1), picture_coding_extension(true, false), user_data, slice(1), slice(2),
                          picture_header(1, 2), picture_coding_extension(true, false), slice(3), sequence_end()});
    // Consumed by the header handlers: sequence header 12, sequence extension 10, GOP 8,
    // pictures 8 each (the fifth byte of the P-picture's header is slid over), coding
    // extensions 9 each, the sequence end code 4.
    const std::uint64_t headers = 12 + 10 + 8 + 8 + 9 + 8 + 9 + 4;
    const json summary = summary_of(es);
    EXPECT_EQ(summary.at("packs").at("skipped_bytes"), 0);
    const json& elementary = summary.at("video_elementary_stream");
    EXPECT_EQ(elementary.at("picture_data_bytes"), es.size() - headers);
    EXPECT_EQ(elementary.at("pictures"), 2);
    EXPECT_EQ(elementary.at("video").at("gops").at("lengths"), json({{"2", 1}}));
    EXPECT_EQ(elementary.at("video").at("scan"), "interlaced, top field first");
    EXPECT_EQ(run_ok(es, {"--gops"}).out,
              gop_line(0, "video elementary stream gop: 2 pictures IP, closed, " + std::to_string(es.size()) +
                              " bytes, time unknown, cut clean"));
}

// The fields of the first audio header that the codec line leaves out, the layout of
// AC-3, the DTS bit rate, "1 channel"; the map and each stream's first packet.
TEST(StreamFields, AudioFieldsMapAndFirstOffsets) {
    bytes mpeg_audio = {0xFF, 0xFC, 0x84, 0x0D};  // CRC, copyright, original, emphasis 50/15 us
    mpeg_audio.resize(384, 0x55);
    mpeg_audio = cat({mpeg_audio, mpeg_audio});
    const bytes ac3_2_0 =
        cat({{0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0x53, 0x60}, repeat(0, 8)});  // dsurmod 2, dialnorm 27
    const bytes ac3_1_0 = cat({{0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0x2F, 0x80}, repeat(0, 8)});  // dialnorm 31
    const bytes ac3_3_2_1 = cat({{0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0xE1, 0xF8}, repeat(0, 8)});
    // 48 kHz, RATE 24 (1536 kbit/s), AMODE 9, LFF 1.
    const bytes dts = cat({{0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x3E, 0x82, 0x77, 0x00, 0x02}, repeat(0, 9)});
    const bytes map = packet(0xBC, repeat(0x11, 10));
    const bytes audio_packet = pes_mpeg2({.stream_id = 0xC0, .pts = 900, .payload = mpeg_audio});
    const bytes head = cat({pack_header_mpeg2(0), map});
    const bytes input = cat({head, audio_packet, private1_packet(0x80, cat({{0x01, 0x00, 0x01}, ac3_2_0})),
                             private1_packet(0x81, cat({{0x01, 0x00, 0x01}, ac3_1_0})),
                             private1_packet(0x82, cat({{0x01, 0x00, 0x01}, ac3_3_2_1})),
                             private1_packet(0x88, cat({{0x01, 0x00, 0x01}, dts})), map, program_end()});
    const std::string text = run_ok(input, {"--summary"}).out;
    for (const std::string& block : {
             std::string("  program stream map: 2 times\n"),
             "audio 0 (stream 0xc0)\n"
             "  codec: MPEG-1 audio layer II, 48000 Hz, 128000 bit/s, stereo\n"
             "  crc: yes\n  copyright: yes\n  original: yes\n  emphasis: 50/15 us\n"
             "  packets: 1\n  payload bytes: 768\n  first packet: byte " +
                 std::to_string(head.size()) + "\n",
             std::string("  codec: AC-3, 48000 Hz, 192000 bit/s, 2/0, 2 channels\n"
                         "  surround mode: surround encoded\n  dialogue normalisation: -27 dB\n"),
             std::string("  codec: AC-3, 48000 Hz, 192000 bit/s, 1/0, 1 channel\n  dialogue normalisation: -31 dB\n"),
             std::string("  codec: AC-3, 48000 Hz, 192000 bit/s, 3/2.1, 6 channels\n"),
             std::string("  codec: DTS, 48000 Hz, 1536000 bit/s, 6 channels (with LFE)\n"),
         }) {
        EXPECT_NE(text.find(block), std::string::npos) << block << "\nin\n" << text;
    }
    const json summary = summary_of(input);
    EXPECT_EQ(summary.at("packs").at("program_stream_maps"), 2);
    EXPECT_EQ(stream_named(summary, "audio 0").at("first_offset"), head.size());
    EXPECT_EQ(stream_named(summary, "private1, audio 1").at("first_offset"), head.size() + audio_packet.size() + 29);
    const json& audio = stream_named(summary, "audio 0").at("codec");
    EXPECT_EQ(audio.at("crc"), true);
    EXPECT_EQ(audio.at("emphasis"), "50/15 us");
    const json& ac3 = stream_named(summary, "private1, audio 0").at("codec");
    EXPECT_EQ(ac3.at("layout"), "2/0");
    EXPECT_EQ(ac3.at("surround_mode"), "surround encoded");
    EXPECT_EQ(ac3.at("dialogue_level"), -27);
    EXPECT_EQ(stream_named(summary, "private1, audio 2").at("codec").at("surround_mode"), nullptr);
    EXPECT_EQ(stream_named(summary, "private1, audio 8").at("codec").at("bit_rate"), 1536000);
}

TEST(StreamFields, GopLinesRefusedWhereTheyCannotGo) {
    struct refusal {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<refusal> cases = {
        {{"--gops", "-v", "0"}, "Cannot output a stream and the GOP lines at the same time\n"},
        {{"--gops", "-m"}, "Cannot output the mplex offset and the GOP lines at the same time\n"},
        {{"--gops", "--summary", "--json"}, "Cannot output the GOP lines and the JSON summary at the same time\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.message);
        const run_result r = run_once(cat({pack_header_mpeg2(0), program_end()}), c.args);
        EXPECT_TRUE(r.exited && r.exit_code == 1) << r.summary();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
}

}  // namespace
}  // namespace psinspect::test

namespace psinspect::test {
namespace {

// Pictures of the given sizes in one GOP, 40 ms apart, after a sequence header of
// 400 kbit/s (16000 bits a picture at 25 pictures/s) with a buffer of 20 x 16 kbit.
picture_stream pictures_of_sizes(const std::vector<std::size_t>& sizes, std::uint16_t vbv_delay) {
    return picture_stream_of({sizes}, vbv_delay, {.bit_rate = 1000, .vbv_buffer_size = 20});
}

// A variable rate (vbv_delay all ones) starts full and stops filling when full: pictures
// smaller than what a period brings never take it below the size less one picture; one
// larger than the whole buffer underflows at its packet.
TEST(StreamFields, BufferModelUnderflowsOnlyWhereAPictureIsLargerThanTheBuffer) {
    const std::vector<std::size_t> even(10, 1500);
    const json steady = stream_named(summary_of(pictures_of_sizes(even, 0xFFFF).input), "video 0").at("video");
    EXPECT_EQ(steady.at("buffer"),
              json({{"constant_bit_rate", false},
                    {"bit_rate", 400000},
                    {"size", 327680},
                    {"lowest", 327680 - (1500 + 30) * 8},  // the first picture brings the 30 bytes of headers before it
                    {"highest", 327680},
                    {"pictures", 10},
                    {"underflows", 0},
                    {"overflows", 0},
                    {"faults", json::array()}}));

    std::vector<std::size_t> one_large = even;
    one_large[5] = 50000;  // 400000 bits
    const picture_stream s = pictures_of_sizes(one_large, 0xFFFF);
    const json buffer = stream_named(summary_of(s.input), "video 0").at("video").at("buffer");
    EXPECT_EQ(buffer.at("underflows"), 1);
    EXPECT_EQ(buffer.at("lowest"), 0);
    EXPECT_EQ(
        buffer.at("faults"),
        json::array(
            {{{"kind", "underflow"}, {"offset", s.packet_offsets[5]}, {"dts", 3600 * 6}, {"level", 327680 - 400000}}}));
    const std::string text = run_ok(s.input, {"--summary"}).out;
    EXPECT_NE(text.find("  vbv model: variable 400000 bit/s into 327680 bits, level 0 to 327680 bits, 1 underflow, "
                        "0 overflows\n  vbv underflow at byte " +
                        std::to_string(s.packet_offsets[5]) + " (0.240000 s): -72320 bits\n"),
              std::string::npos)
        << text;
}

// A constant rate (vbv_delay given) starts with vbv_delay's worth of bits (0.1 s: 40000)
// and goes on filling: small pictures leave more each period (15200 bits) until the
// level passes the size, an overflow, at the 20th picture.
TEST(StreamFields, BufferModelOverflowsAtAConstantRate) {
    const picture_stream s = pictures_of_sizes(std::vector<std::size_t>(24, 100), 9000);
    const json buffer = stream_named(summary_of(s.input), "video 0").at("video").at("buffer");
    EXPECT_EQ(buffer.at("constant_bit_rate"), true);
    EXPECT_EQ(buffer.at("underflows"), 0);
    EXPECT_EQ(buffer.at("overflows"), 24 - 19);
    ASSERT_FALSE(buffer.at("faults").empty());
    EXPECT_EQ(buffer.at("faults")[0].at("kind"), "overflow");
    EXPECT_EQ(buffer.at("faults")[0].at("offset"), s.packet_offsets[19]);
}

}  // namespace
}  // namespace psinspect::test

namespace psinspect::test {
namespace {

// An AC-3 frame of the whole length its frame size code gives, filled without a sync word.
bytes ac3_frame_of(std::uint8_t size_code_byte, std::uint8_t acmod_byte, std::uint8_t next_byte, std::size_t length) {
    return padded({0x0B, 0x77, 0x12, 0x34, size_code_byte, 0x40, acmod_byte, next_byte}, length, 0x55);
}

// A 5.1 recording at 448 kbit/s followed by a 2.0 one at 192 kbit/s, as two files joined:
// one change, at the first packet of the second, when its first frame plays.
TEST(StreamFields, AudioCodecChangeMidStream) {
    const bytes surround = ac3_frame_of(0x1E, 0xE1, 0xF8, 1792);  // 3/2.1
    const bytes stereo = ac3_frame_of(0x14, 0x43, 0xE0, 768);     // 2/0
    bytes input = pack_header_mpeg2(0);
    std::uint64_t change_offset = 0;
    std::uint64_t pts = 9000;
    for (int k = 0; k < 6; ++k) {
        const bytes& frame = k < 3 ? surround : stereo;
        if (k == 3) change_offset = input.size();
        input = cat({input, private1_packet(0x80, cat({{0x02, 0x00, 0x01}, frame, frame}), pts)});
        pts += std::uint64_t{2} * 2880;
    }
    input = cat({input, program_end()});
    const json audio = stream_named(summary_of(input), "private1, audio 0");
    EXPECT_EQ(audio.at("codec").at("layout"), "3/2.1");
    EXPECT_EQ(audio.at("codec_change_count"), 1);
    ASSERT_EQ(audio.at("codec_changes").size(), 1U);
    const json& change = audio.at("codec_changes")[0];
    EXPECT_EQ(change.at("offset"), change_offset);
    EXPECT_EQ(change.at("pts"), 9000 + 3 * 2 * 2880);
    EXPECT_EQ(change.at("codec").at("layout"), "2/0");
    EXPECT_EQ(change.at("codec").at("bit_rate"), 192000);
    EXPECT_NE(run_ok(input, {"--summary"})
                  .out.find("  codec change at byte " + std::to_string(change_offset) +
                            " (0.292000 s): AC-3, 48000 Hz, 192000 bit/s, 2/0, 2 channels\n"),
              std::string::npos);
}

// The same for MPEG audio, whose frame is read once the next frame's header agrees with
// it: 48 kHz stereo, then 44.1 kHz mono, two frames a packet (layer II, 128 kbit/s).
TEST(StreamFields, MpegAudioChangeMidStream) {
    const auto frame_of = [](std::uint8_t rate_byte, std::uint8_t mode_byte, std::size_t length) {
        bytes frame(length, 0x55);
        frame[0] = 0xFF;
        frame[1] = 0xFD;
        frame[2] = rate_byte;
        frame[3] = mode_byte;
        return frame;
    };
    const bytes stereo = frame_of(0x84, 0x04, 384);  // 48 kHz
    const bytes mono = frame_of(0x80, 0xC4, 417);    // 44.1 kHz
    bytes input = pack_header_mpeg2(0);
    std::uint64_t change_offset = 0;
    const std::uint64_t change_pts = 9000 + 3 * 2 * 2160;
    for (int k = 0; k < 6; ++k) {
        const bytes& frame = k < 3 ? stereo : mono;
        if (k == 3) change_offset = input.size();
        const std::uint64_t pts = k < 3 ? 9000 + static_cast<std::uint64_t>(k) * 2 * 2160
                                        : change_pts + static_cast<std::uint64_t>(k - 3) * 2 * 2351;
        input = cat({input, pes_mpeg2({.stream_id = 0xC0, .pts = pts, .payload = cat({frame, frame})})});
    }
    input = cat({input, program_end()});
    const json audio = stream_named(summary_of(input), "audio 0");
    EXPECT_EQ(audio.at("codec_change_count"), 1);
    ASSERT_EQ(audio.at("codec_changes").size(), 1U);
    const json& change = audio.at("codec_changes")[0];
    EXPECT_EQ(change.at("offset"), change_offset);
    EXPECT_EQ(change.at("pts"), change_pts);
    EXPECT_EQ(change.at("codec").at("sample_rate"), 44100);
    EXPECT_EQ(change.at("codec").at("channels"), 1);
}

}  // namespace
}  // namespace psinspect::test

namespace psinspect::test {
namespace {

// Audio whose first frame plays 3 s after the first picture is shown starts late; one
// 0.5 s after it does not.
TEST(StreamFields, ALateStreamIsSaidSo) {
    const bytes video = cat({sequence_header(), sequence_extension(), gop_header(0, 0, 0, 0, false, true, false),
                             picture_header(0, 1), slice(1)});
    bytes two_frames(384, 0x55);
    two_frames[0] = 0xFF;
    two_frames[1] = 0xFD;
    two_frames[2] = 0x84;
    two_frames[3] = 0x04;
    two_frames = cat({two_frames, two_frames});
    const bytes input =
        cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xE0, .pts = 9000, .dts = 9000, .payload = video}),
             pes_mpeg2({.stream_id = 0xC0, .pts = 9000 + 45000, .payload = two_frames}),
             pes_mpeg2({.stream_id = 0xC1, .pts = 9000 + 270000, .payload = two_frames}), program_end()});
    const json summary = summary_of(input);
    EXPECT_EQ(stream_named(summary, "audio 0").at("late_by"), nullptr);
    EXPECT_EQ(stream_named(summary, "audio 1").at("late_by"), 270000);
    EXPECT_EQ(stream_named(summary, "video 0").at("late_by"), nullptr);
    const std::string text = run_ok(input, {"--summary"}).out;
    EXPECT_NE(text.find("  starts late: 3.000000 s after the first stream\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("starts late"), text.rfind("starts late")) << "only audio 1 starts late";
}

}  // namespace
}  // namespace psinspect::test

// --summary: the pack layer, the codec parameters read from the first header of each
// stream's payload, the time stamps, counts and mplex offsets of each stream, as the
// JSON object (parsed here) and as text; and how --summary combines with the rest of
// the command line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "describe_run.h"
#include "svg_reading.h"

namespace psinspect::test {
namespace {

using nlohmann::json;

// Fields of up to 32 bits, most significant bit first.
struct bits {
    // The packed bytes so far. While a field ends inside a byte, the last byte's low bits are
    // still zero, so a value read early is padded with zeros.
    bytes out;
    // Bits written since the start, not bytes: used / 8 is the byte being filled and used % 8 the
    // next free position in it, counted from the top.
    int used = 0;
    // Appends the low `count` bits of `value`; higher bits are dropped without a check, so 32 put
    // into 5 bits writes 0. Returns itself so that a header can be written as one chain in field
    // order.
    bits& put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            // A zero byte is added at each byte boundary, before the bit is stored. Without it the
            // first put would call back() on an empty vector.
            if (used % 8 == 0) out.push_back(0);
            // With used at 10, 10 % 8 is 2 and the shift is 5, so the bit lands third from the top
            // of the second byte. OR is enough because the byte started as zero.
            out.back() |= static_cast<std::uint8_t>(((value >> i) & 1U) << (7 - used % 8));
            ++used;
        }
        return *this;
    }
};

// An MPEG-1 Layer II frame of 384 bytes (48 kHz, 128 kbit/s, stereo), or of another
// header; filled with a byte that holds no sync.
bytes audio_frame(std::uint32_t header = 0xFFFD8404, std::size_t length = 384) {
    return padded({static_cast<std::uint8_t>(header >> 24), static_cast<std::uint8_t>(header >> 16),
                   static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)},
                  length, 0x55);
}

// AC-3 sync frame start: 48 kHz, 192 kbit/s, bsid 8, and the acmod/mix/lfeon byte.
bytes ac3_frame(std::uint8_t acmod_byte) {
    // The top three bits of the last byte given are acmod. 0x40 is 010, two channels, with the
    // lfeon bit clear; 0xE1 is 111, five channels, with its lowest bit, lfeon, set, hence six. The
    // zeros only lengthen the start; this is not a whole frame.
    return cat({{0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, acmod_byte}, repeat(0, 9)});
}

// The start of a DTS core frame, cut off soon after the fields of interest. The fields are not
// byte aligned, hence the bit writer. amode 9 is five channels, sfreq 13 is 48 kHz, and a non-zero
// lff adds the LFE channel, which makes six.
bytes dts_frame(unsigned amode, unsigned sfreq, unsigned lff) {
    bits b;
    // These five fields after the sync and the sync itself take 60 bits, so amode starts in the
    // middle of the eighth byte. A changed width here would shift every field after it.
    b.put(0x7FFE8001, 32).put(1, 1).put(31, 5).put(0, 1).put(15, 7).put(1000, 14);
    b.put(amode, 6).put(sfreq, 4).put(15, 5).put(0, 5).put(0, 3).put(0, 1).put(0, 1).put(lff, 2);
    // 87 bits have been written, which fill 11 bytes with one zero bit left over; eight zero bytes
    // follow.
    return cat({b.out, repeat(0, 8)});
}

// Runs the program on `input` and parses its standard output as one JSON value. A bad exit or any
// text on standard error is recorded as a failure without returning, because ASSERT macros need a
// void function. If the output is not JSON, parse throws and the calling test ends there.
json summary_of(const bytes& input, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--summary", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const run_result r = run_once(input, args);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    EXPECT_EQ(r.err, "");
    return json::parse(r.out);
}

// The result refers into `summary`, so the caller must keep that object alive, or copy the stream
// within the same statement when it passes a temporary.
const json& stream_named(const json& summary, const std::string& name) {
    for (const json& stream : summary.at("streams")) {
        if (stream.at("name") == name) return stream;
    }
    // Static, so the reference stays valid after the return. It holds null, and a caller's at() on
    // null throws, which ends the test after the missing name has been reported.
    static const json none;
    ADD_FAILURE() << "no stream " << name << " in " << summary.dump();
    return none;
}

TEST(Summary, CodecParametersOfTheFirstHeaderInEachStream) {
    const bytes mpeg2_video =
        cat({sequence_header({.width = 720, .height = 576, .aspect_frame = 0x23, .bit_rate = 15000}),
             sequence_extension(), gop_header(0, 0, 0, 0, false, true, false)});
    const bytes matrices_then_extension =
        cat({sequence_header(
                 {.width = 352, .height = 240, .aspect_frame = 0x34, .intra_matrix = true, .non_intra_matrix = true}),
             sequence_extension()});
    const bytes mpeg1_video =
        cat({sequence_header({.width = 352, .height = 288, .aspect_frame = 0x13, .bit_rate = 0x3FFFF}),
             gop_header(0, 0, 0, 0, false, true, false)});
    struct codec_case {
        const char* name;
        bytes input;
        const char* stream;
        json codec;
    };
    const std::vector<codec_case> cases = {
        {"MPEG-2 video",
         pes_mpeg2({.stream_id = 0xE0, .pts = 900, .payload = mpeg2_video}),
         "video 0",
         {{"type", "mpeg2_video"},
          {"width", 720},
          {"height", 576},
          {"aspect_ratio_code", 2},
          {"aspect_ratio", "4:3"},
          {"frame_rate_code", 3},
          {"frame_rate", "25/1"},
          {"bit_rate", 6000000}}},
        {"extension after both matrices, past the window",
         pes_mpeg2({.stream_id = 0xE1, .payload = cat({repeat(0x77, 150), matrices_then_extension})}),
         "video 1",
         {{"type", "mpeg2_video"},
          {"width", 352},
          {"height", 240},
          {"aspect_ratio_code", 3},
          {"aspect_ratio", "16:9"},
          {"frame_rate_code", 4},
          {"frame_rate", "30000/1001"},
          {"bit_rate", 6000000}}},
        {"MPEG-1 video of variable bit rate",
         pes_mpeg1({.stream_id = 0xE2, .payload = mpeg1_video}),
         "video 2",
         {{"type", "mpeg1_video"},
          {"width", 352},
          {"height", 288},
          {"aspect_ratio_code", 1},
          {"aspect_ratio", "1.0000"},
          {"frame_rate_code", 3},
          {"frame_rate", "25/1"},
          {"bit_rate", nullptr}}},
        // The header is split over two packets, and a stray sync before it has no
        // second frame where its length says.
        {"MPEG audio over two packets",
         cat({pes_mpeg2({.stream_id = 0xC0, .payload = cat({{0xFF, 0xFD, 0x84, 0x04, 0x00}, audio_frame(), {0xFF}})}),
              pes_mpeg2({.stream_id = 0xC0, .payload = cat({{0xFD, 0x84, 0x04}, repeat(0x55, 380), audio_frame()})})}),
         "audio 0",
         {{"type", "mpeg_audio"},
          {"version", "1"},
          {"layer", 2},
          {"sample_rate", 48000},
          {"bit_rate", 128000},
          {"mode", "stereo"},
          {"channels", 2},
          {"crc", false},
          {"copyright", false},
          {"original", true},
          {"emphasis", "none"}}},
        {"MPEG-2 Layer III single channel",
         pes_mpeg2({.stream_id = 0xC1, .payload = cat({audio_frame(0xFFF384C0, 192), audio_frame(0xFFF384C0, 192)})}),
         "audio 1",
         {{"type", "mpeg_audio"},
          {"version", "2"},
          {"layer", 3},
          {"sample_rate", 24000},
          {"bit_rate", 64000},
          {"mode", "single channel"},
          {"channels", 1},
          {"crc", false},
          {"copyright", false},
          {"original", false},
          {"emphasis", "none"}}},
        {"AC-3 stereo",
         private1_packet(0x80, cat({{0x01, 0x00, 0x01}, ac3_frame(0x40)}), 900),
         "private1, audio 0",
         {{"type", "ac3"},
          {"sample_rate", 48000},
          {"bit_rate", 192000},
          {"channels", 2},
          {"lfe", false},
          {"layout", "2/0"},
          {"acmod", 2},
          {"surround_mode", "not indicated"},
          {"dialogue_level", -31}}},
        {"AC-3 5.1",
         private1_packet(0x81, cat({{0x01, 0x00, 0x01}, ac3_frame(0xE1)})),
         "private1, audio 1",
         {{"type", "ac3"},
          {"sample_rate", 48000},
          {"bit_rate", 192000},
          {"channels", 6},
          {"lfe", true},
          {"layout", "3/2.1"},
          {"acmod", 7},
          {"surround_mode", nullptr},
          {"dialogue_level", -31}}},
        {"DTS 5.1",
         private1_packet(0x88, cat({{0x01, 0x00, 0x01}, dts_frame(9, 13, 1)})),
         "private1, audio 8",
         {{"type", "dts"}, {"sample_rate", 48000}, {"bit_rate", 768000}, {"channels", 6}, {"lfe", true}, {"amode", 9}}},
        {"LPCM",
         private1_packet(0xA0, cat({{0x01, 0x00, 0x04, 0x00, 0x01, 0x80}, repeat(0, 40)})),
         "private1, lpcm 0",
         {{"type", "lpcm"},
          {"sample_rate", 48000},
          {"channels", 2},
          {"bits_per_sample", 16},
          {"mplex_lpcm", "48000:2:16"}}},
        {"LPCM 24 bits",
         private1_packet(0xA1, cat({{0x01, 0x00, 0x04, 0x00, 0x95, 0x80}, repeat(0, 40)})),
         "private1, lpcm 1",
         {{"type", "lpcm"},
          {"sample_rate", 96000},
          {"channels", 6},
          {"bits_per_sample", 24},
          {"mplex_lpcm", "96000:6:24"}}},
        {"subpicture", private1_packet(0x20, repeat(0, 20)), "private1, subpicture 0", {{"type", "subpicture"}}},
        {"no header at all",
         pes_mpeg2({.stream_id = 0xE3, .payload = repeat(0x01, 600)}),
         "video 3",
         {{"type", "unknown"}}},
    };
    for (const codec_case& c : cases) {
        SCOPED_TRACE(c.name);
        const json summary = summary_of(cat({pack_header_mpeg2(0), c.input, program_end()}));
        EXPECT_EQ(stream_named(summary, c.stream).at("codec"), c.codec);
    }
}

TEST(Summary, TimeStampsCountsAndMplexOffsets) {
    // Video in decode order I P B B: PTS 3600 14400 7200 10800, DTS on I and P; then
    // a jump back to 0. Audio from 900, private1 AC-3 from 2700 and a scrambled packet.
    const bytes payload = repeat(0x11, 100);
    // The second pack's clock is 2700 at 90 kHz. The video packet without a stamp still counts in
    // packets and bytes. In byte0 0x91 the two bits after the leading 10 are 01, which marks the
    // second audio packet as scrambled.
    const bytes input = cat(
        {pack_header_mpeg2(0), system_header(),
         pes_mpeg2({.stream_id = 0xE0, .pts = 3600, .dts = 0, .payload = payload}),
         pes_mpeg2({.stream_id = 0xC0, .pts = 900, .payload = payload}),
         private1_packet(0x80, cat({{0x01, 0x00, 0x01}, repeat(0x22, 46)}), 2700), pack_header_mpeg2(2700 * 300 / 300),
         pes_mpeg2({.stream_id = 0xE0, .pts = 14400, .dts = 3600, .payload = payload}),
         pes_mpeg2({.stream_id = 0xE0, .pts = 7200, .payload = payload}),
         pes_mpeg2({.stream_id = 0xE0, .pts = 10800, .payload = payload}),
         pes_mpeg2({.stream_id = 0xE0, .payload = payload}),
         pes_mpeg2({.stream_id = 0xC0, .pts = 2820, .payload = payload, .byte0 = 0x91}),
         pes_mpeg2({.stream_id = 0xE0, .pts = 0, .payload = payload}), padding_packet(30), program_end()});
    const json summary = summary_of(input);

    const json& video = stream_named(summary, "video 0");
    EXPECT_EQ(video.at("id"), 0xE0);
    EXPECT_EQ(video.at("substream"), nullptr);
    EXPECT_EQ(video.at("kind"), "video");
    EXPECT_EQ(video.at("packets"), 6);
    EXPECT_EQ(video.at("bytes"), 600);
    EXPECT_EQ(video.at("first_pts"), 3600);
    // The last stamp in input order, not the greatest: the packet after the jump carries 0.
    EXPECT_EQ(video.at("last_pts"), 0);
    // The distance from the lowest stamp, 0, to the highest, 14400. Last less first would be 0 -
    // 3600, a negative length.
    EXPECT_EQ(video.at("duration"), 14400);
    // 4800 bits over 0.16 s, which is 30000 bit/s. The product before the division is 432000000
    // and fits an int.
    EXPECT_EQ(video.at("mean_bit_rate"), 600 * 8 * 90000 / 14400);
    EXPECT_EQ(video.at("largest_pts_gap"), 3600);  // decode order 0 3600 7200 10800, then back to 0
    EXPECT_EQ(video.at("backward_pts_jumps"), 1);  // the reordered B pictures are no jump
    // Video is what the other streams' offsets are measured from, so it has none itself.
    EXPECT_FALSE(video.contains("mplex_offset"));

    const json& audio = stream_named(summary, "audio 0");
    EXPECT_EQ(audio.at("packets"), 2);
    EXPECT_EQ(audio.at("scrambled_packets"), 1);
    EXPECT_EQ(audio.at("first_pts_seconds"), 0.01);
    // The first video PTS less this stream's first PTS; positive when the audio starts before the
    // video.
    EXPECT_EQ(audio.at("mplex_offset"), 3600 - 900);

    const json& ac3 = stream_named(summary, "private1, audio 0");
    EXPECT_EQ(ac3.at("id"), 0xBD);
    EXPECT_EQ(ac3.at("substream"), 0x80);
    EXPECT_EQ(ac3.at("kind"), "audio");
    EXPECT_EQ(ac3.at("bytes"), 46);  // without the substream's own four bytes
    EXPECT_EQ(ac3.at("mplex_offset"), 3600 - 2700);

    const json& padding = stream_named(summary, "padding");
    EXPECT_EQ(padding.at("bytes"), 30);
    EXPECT_EQ(padding.at("codec"), nullptr);
    EXPECT_EQ(summary.at("streams").size(), 4U);  // the system header is no stream

    const json& packs = summary.at("packs");
    EXPECT_EQ(packs.at("syntax"), "mpeg2");
    EXPECT_EQ(packs.at("count"), 2);
    EXPECT_EQ(packs.at("system_headers"), 1);
    EXPECT_EQ(packs.at("program_end"), true);
    // The clock is reported in 27 MHz ticks, 300 for each 90 kHz tick given to the pack header.
    EXPECT_EQ(packs.at("scr_last"), 2700 * 300);
}

// Video and audio whose time stamps, and the system clock, cross 2^33 (26.5 hours)
// after 0.8 s: 17 packs a tenth of a second apart. The video lasts 1.6 s; the audio
// starts just after the wrap. The summary, text and JSON, and the picture of the same
// run give that length and its rates.
TEST(Summary, StreamsCrossingTheClockWrapKeepTheirLength) {
    constexpr std::uint64_t WRAP = std::uint64_t{1} << 33;
    // 72000 ticks are 0.8 s, or eight steps of 9000, so packet 8 is stamped exactly 0 and the
    // last, packet 16, 72000.
    constexpr std::uint64_t START = WRAP - 72000;
    bytes input;
    for (std::uint64_t i = 0; i < 17; ++i) {
        const std::uint64_t pts = (START + 9000 * i) % WRAP;
        // The system clock runs 0.1 s behind each PTS. WRAP is added before 9000 is taken off so
        // that the difference stays positive at packet 8, where the PTS is 0 and the clock must be
        // WRAP - 9000.
        input = cat({input, pack_header_mpeg2((pts + WRAP - 9000) % WRAP),
                     pes_mpeg2({.stream_id = 0xE0, .pts = pts, .payload = repeat(0x11, 1000)})});
        // Audio begins with the packet stamped 0 and lies 1000 ticks later, so its nine stamps run
        // from 1000 to 73000 without crossing the wrap, while the video's do cross it.
        if (i >= 8) {
            input =
                cat({input, pes_mpeg2({.stream_id = 0xC0, .pts = (pts + 1000) % WRAP, .payload = repeat(0x22, 200)})});
        }
    }
    input = cat({input, program_end()});
    work_dir dir;
    // One run writes both the JSON and the plot, so the two are compared on the same pass over the
    // input.
    const run_result r = dir.run({.args = {"--summary", "--json", "--plot", "p.svg"}, .input = input});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    const json summary = json::parse(r.out);
    const json& video = stream_named(summary, "video 0");
    EXPECT_EQ(video.at("first_pts"), START);
    EXPECT_EQ(video.at("last_pts"), 72000);
    // Sixteen steps of 9000 between seventeen stamps; the last packet's own tenth of a second is
    // not counted. Plain subtraction of the raw stamps would give a length near 26.5 hours.
    EXPECT_EQ(video.at("duration"), 144000);
    EXPECT_EQ(video.at("mean_bit_rate"), 85000);  // 17000 bytes over 1.6 s
    EXPECT_EQ(video.at("largest_pts_gap"), 9000);
    EXPECT_EQ(video.at("backward_pts_jumps"), 0);
    const json& audio = stream_named(summary, "audio 0");
    EXPECT_EQ(audio.at("duration"), 8 * 9000);
    // The video starts 72000 ticks before the wrap and the audio 1000 after it, so the offset is
    // -73000. Without unwrapping it would be a large positive number.
    EXPECT_EQ(audio.at("mplex_offset"), -(9000 * 8 + 1000));
    EXPECT_EQ(summary.at("packs").at("scr_backward_jumps"), 0);
    EXPECT_EQ(summary.at("packs").at("scr_leaps"), 0);

    const run_result text = dir.run({.args = {"--summary"}, .input = input});
    EXPECT_NE(text.out.find("  duration: 144000 ticks (1.600000 s)\n  mean bit rate: 85000 bit/s\n"), std::string::npos)
        << text.out;
    // -m has to agree with the summary's mplex offset, sign included.
    const run_result offset = dir.run({.args = {"-m"}, .input = input});
    EXPECT_EQ(offset.out, "-73000\n");

    // The picture: the video's line spans its 1.6 s (and one packet's tenth after
    // it), its mean rate over that span, on a time axis of about that length.
    const std::string svg = [&] {
        const bytes b = dir.read("p.svg");
        return std::string(b.begin(), b.end());
    }();
    const plot_test::panel_scale rate = plot_test::panel_of(svg, "rate");
    EXPECT_NEAR(rate.t1 - rate.t0, 1.7, 0.3);
    const auto lines = plot_test::named(plot_test::svg_elements(svg, "polyline", "rate"), "video 0");
    // Asserted, not just expected, because the lines below index element 0.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].number("data-bytes"), 17000);
    const std::vector<plot_test::plot_point> points = plot_test::polyline_points(lines[0], rate);
    ASSERT_FALSE(points.empty());
    EXPECT_NEAR(points.back().t - points.front().t, 1.6, 0.3);
    const auto legend = plot_test::named(plot_test::svg_elements(svg, "g", "legend"), "video 0");
    ASSERT_EQ(legend.size(), 1U);
    // stod reads the leading number and stops at the space before the unit.
    const double mbits = std::stod(legend[0].attribute("data-note"));  // "0.080 Mbit/s mean"
    // This gives 80000 bit/s, not the summary's 85000, as the plot divides by 1.7 s. The tolerance
    // of 1000 covers the note's three decimals and is still tight enough to reject 85000.
    EXPECT_NEAR(mbits * 1e6, 17000 * 8 / 1.7, 1000);  // the line's span: 1.6 s and the last packet's tenth
}

// Bytes before a stream's first stamp: 20 KB before the first sequence header, then 2 s
// of pictures at 25 frames/s (one 4 KB picture a packet, each its own GOP), stamped from
// the 25th picture on. The timeline times all 50 from that stamp back; the picture
// spreads their bytes over those 2 s (none piled into the first point) and leaves out
// the bytes before the first sequence header, which no picture holds.
TEST(Summary, BytesBeforeTheFirstStampLieAtTheirPicturesTimes) {
    // One unstamped packet of filler that holds no start code, so no picture can claim these
    // bytes.
    bytes input = cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xE0, .payload = repeat(0x22, 20000)})});
    for (unsigned i = 0; i < 50; ++i) {
        // Worked out for each picture but written only from i = 25. That first written stamp is
        // 126000; 25 pictures of 3600 ticks back from it lie at 36000, the time expected for the
        // first picture.
        const std::uint64_t pts = 36000 + std::uint64_t{i} * 3600;
        const bytes picture = cat({i == 0 ? sequence_header() : bytes{}, gop_header(0, 0, 0, i, false, true, false),
                                   picture_header(0, 1), repeat(0x11, 4000)});
        // The packet is built without a PTS and gets one afterwards, since whether it has one
        // depends on i.
        pes2_fields packet{.stream_id = 0xE0, .payload = picture};
        if (i >= 25) {
            packet.pts = pts;
        }
        input = cat({input, pack_header_mpeg2(std::uint64_t{i} * 3600), pes_mpeg2(packet)});
    }
    input = cat({input, program_end()});
    work_dir dir;
    const run_result r = dir.run({.args = {"--summary", "--json", "--plot", "p.svg"}, .input = input});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    // A copy, because the parsed temporary is gone at the end of this statement; `timeline` below
    // then refers into the copy.
    const json video = stream_named(json::parse(r.out), "video 0");
    const json& timeline = video.at("timeline");
    EXPECT_EQ(timeline.at("units"), 50);
    EXPECT_EQ(timeline.at("first_presented"), 36000);
    // The fifty picture periods, 2 s, with the last picture's own period included.
    EXPECT_EQ(video.at("duration"), 50 * 3600);
    EXPECT_EQ(timeline.at("untimed_units"), 0);

    const bytes picture_bytes = dir.read("p.svg");
    const std::string svg(picture_bytes.begin(), picture_bytes.end());
    const plot_test::panel_scale rate = plot_test::panel_of(svg, "rate");
    const auto lines = plot_test::named(plot_test::svg_elements(svg, "polyline", "rate"), "video 0");
    ASSERT_EQ(lines.size(), 1U);
    // The plotted total has to equal what the timeline counted, so the 20000 leading bytes may not
    // reach the line.
    EXPECT_EQ(lines[0].number("data-bytes"), timeline.at("bytes").get<double>());
    const std::vector<plot_test::plot_point> points = plot_test::polyline_points(lines[0], rate);
    // At least six points leave four or more for the loop below, which skips the first and the
    // last; with too few it would check nothing.
    ASSERT_GE(points.size(), 6U);
    // 4 KB a picture is 0.82 Mbit/s; the points at either end cover part of a bucket.
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        EXPECT_NEAR(points[i].value, 0.82, 0.1) << "at " << points[i].t << " s";
    }
    // The first point may be low, as it covers part of a bucket, but not high: bytes heaped at the
    // start would push it above the steady rate.
    EXPECT_LT(points.front().value, 1.0);
}

// The clock reads 0, 0.5, 1.200011, 0.5 and 1.2 s. The forward steps are 0.5, 0.700011 and 0.7 s,
// and a leap is counted for the second alone, so the limit of 0.7 s is itself allowed. The step
// back is 0.700011 s too but counts as a backward jump, not as a leap.
TEST(Summary, PackLayer) {
    const bytes input = cat({pack_header_mpeg2(0, 0, 0, 1000), pack_header_mpeg2(45000, 0, 0, 3000),
                             pack_header_mpeg2(45000 + 63001, 0, 0, 2000),      // 0.700011 s later: a leap
                             garbage(5), pack_header_mpeg2(45000, 0, 0, 2000),  // backward
                             pack_header_mpeg1(45000 + 63000, 2000)});          // exactly 0.7 s: no leap
    const json packs = summary_of(input).at("packs");
    EXPECT_EQ(packs.at("syntax"), "mixed");
    EXPECT_EQ(packs.at("count"), 5);
    // The mux rate field counts units of 50 bytes/s: 1000 is 50000, and the largest, 3000, is
    // 150000.
    EXPECT_EQ(packs.at("mux_rate_first"), 50000);
    EXPECT_EQ(packs.at("mux_rate_min"), 50000);
    EXPECT_EQ(packs.at("mux_rate_max"), 150000);
    EXPECT_EQ(packs.at("scr_first"), 0);
    EXPECT_EQ(packs.at("scr_last_seconds"), 1.2);
    EXPECT_EQ(packs.at("scr_backward_jumps"), 1);
    EXPECT_EQ(packs.at("scr_leaps"), 1);
    EXPECT_EQ(packs.at("program_end"), false);
    EXPECT_EQ(packs.at("skipped_bytes"), 5);
    // Empty input is no error: the run still exits with 0 and prints a summary, whose syntax is
    // null because there was no pack to take it from.
    EXPECT_EQ(summary_of({}).at("packs").at("syntax"), nullptr);
}

// The input cut after every byte of a header, from the first byte of its start code
// on: the end of input names the header its start code began (a start code, while
// fewer than four bytes are there) and counts its bytes from the start code; a cut
// past a packet's length field is inside the packet, with the bytes it misses. For
// MPEG-2 and MPEG-1 packs and packets, the system header, and the headers of a raw
// video elementary stream (a sequence header with a loaded matrix among them).
TEST(Summary, EndOfInputInsideEveryByteOfAHeader) {
    const bytes seq = sequence_header({.intra_matrix = true});
    const bytes seq_ext = cat({seq, sequence_extension()});
    const bytes gop = gop_header(0, 0, 0, 0, false, true, false);
    const bytes mpeg2_packet = pes_mpeg2({.stream_id = 0xE0, .pts = 9000, .payload = repeat(0x42, 40)});
    const bytes mpeg1_packet = pes_mpeg1({.stream_id = 0xE0, .pts = 9000, .payload = repeat(0x42, 40)});
    struct cut_case {
        const char* label;
        bytes before;        // the stream up to the header
        bytes header;        // from its start code on
        std::size_t cuts;    // the stream is cut after 1 to `cuts` bytes of it
        std::string name;    // as the text names it, once its start code is there
        std::string object;  // as the JSON names it; empty for a packet, cut past its length
    };
    const std::vector<cut_case> cases = {
        {"MPEG-2 pack", cat({pack_header_mpeg2(0), mpeg2_packet}), pack_header_mpeg2(3600), 13, "a pack header",
         "pack header"},
        {"MPEG-1 pack", cat({pack_header_mpeg1(0), mpeg1_packet}), pack_header_mpeg1(3600), 11, "a pack header",
         "pack header"},
        {"system header", pack_header_mpeg2(0), system_header(), 17, "a system header", "system header"},
        {"MPEG-2 PES header", pack_header_mpeg2(0), mpeg2_packet, 6 + 14, "a packet header", ""},
        {"MPEG-1 packet header", pack_header_mpeg1(0), mpeg1_packet, 6 + 5, "a packet header", ""},
        {"sequence header and matrix", {}, seq, seq.size() - 1, "a sequence header", "sequence header"},
        {"sequence extension", seq, sequence_extension(), 9, "an extension header", "extension header"},
        {"GOP header", seq_ext, gop, 7, "a GOP header", "GOP header"},
        {"picture header", cat({seq_ext, gop}), picture_header(0, 1), 7, "a picture header", "picture header"},
    };
    for (const cut_case& c : cases) {
        for (std::size_t there = 1; there <= c.cuts; ++there) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(there) + " bytes there");
            const bytes input =
                cat({c.before, bytes(c.header.begin(), c.header.begin() + static_cast<std::ptrdiff_t>(there))});
            const json end = summary_of(input).at("packs");
            const run_result text = run_once(input, {"--summary"});
            if (c.object.empty() && there >= 6) {
                const std::size_t missing = c.header.size() - there;
                EXPECT_EQ(end.at("end_of_input"), json::parse(R"({"inside": "packet", "header": null,
                    "bytes_there": null, "pack_size": null, "read_error": null})"));
                EXPECT_EQ(end.at("cut_packet").at("offset"), c.before.size());
                EXPECT_EQ(end.at("cut_packet").at("missing_bytes"), missing);
                EXPECT_NE(text.out.find("  end of input: inside a packet\n  last packet cut short: video 0 at byte " +
                                        std::to_string(c.before.size()) + ", " + std::to_string(missing) +
                                        " bytes missing\n"),
                          std::string::npos)
                    << text.out;
                continue;
            }
            const bool start_code = there < 4;
            EXPECT_EQ(end.at("end_of_input"), json({{"inside", "header"},
                                                    {"header", start_code         ? "start code"
                                                               : c.object.empty() ? "packet header"
                                                                                  : c.object},
                                                    {"bytes_there", there},
                                                    {"pack_size", nullptr},
                                                    {"read_error", nullptr}}));
            EXPECT_FALSE(end.contains("cut_packet"));
            EXPECT_NE(
                text.out.find("  end of input: inside " + (start_code ? std::string("a start code") : c.name) + ", " +
                              std::to_string(there) + (there == 1 ? " byte" : " bytes") + " of it there\n"),
                std::string::npos)
                << text.out;
        }
    }
}

TEST(Summary, TextReport) {
    const bytes input =
        cat({pack_header_mpeg2(0),
             pes_mpeg2({.stream_id = 0xC0, .pts = 900, .payload = cat({audio_frame(), audio_frame()})}),
             pes_mpeg2({.stream_id = 0xE0, .pts = 9900, .payload = cat({sequence_header(), sequence_extension()})})});
    const run_result r = run_once(input, {"--summary"});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("pack layer\n  syntax: MPEG-2\n  packs: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("audio 0 (stream 0xc0)\n  codec: MPEG-1 audio layer II, 48000 Hz, 128000 bit/s, stereo\n"
                         "  crc: no\n  copyright: no\n  original: yes\n  emphasis: none\n"
                         "  packets: 1\n  payload bytes: 768\n  first packet: byte 14\n  pts: first 900 (0.010000 s), "
                         "last 900 (0.010000 s)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  mplex offset: 9000 ticks (-O 9000mpt)\n"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find(
            "video 0 (stream 0xe0)\n  codec: MPEG-2 video, 720x576, aspect 4:3, 25.000 frames/s, 6000000 bit/s\n"),
        std::string::npos)
        << r.out;
}

TEST(Summary, BesideExtractionToFilesAndRefusedWithStandardOutput) {
    const bytes input =
        cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xE0, .pts = 900, .payload = repeat(0x42, 500)}),
             pes_mpeg2({.stream_id = 0xC0, .pts = 900, .payload = repeat(0x43, 300)})});
    // One directory for both runs, so that their output files can be read back and compared.
    work_dir dir;
    const run_result plain = dir.run({.args = {"-v", "0", "-o", "plain.m2v"}, .input = input});
    const run_result both = dir.run({.args = {"--summary", "-v", "0", "-o", "both.m2v"}, .input = input});
    EXPECT_TRUE(both.exited && both.exit_code == 0) << both.summary();
    EXPECT_EQ(dir.read("both.m2v"), dir.read("plain.m2v"));
    // Checked against the known payload as well, since two files that were both empty or both
    // wrong would also be equal.
    EXPECT_EQ(dir.read("both.m2v"), repeat(0x42, 500));
    EXPECT_NE(both.out.find("video 0 (stream 0xe0)"), std::string::npos);

    struct refused {
        std::vector<std::string> args;
        std::string message;
    };
    // When several options clash, one message is given: with --summary, -m and -v together it
    // names the stream and the mplex offset, not the summary. The order of the checks is therefore
    // part of what is tested.
    const std::vector<refused> cases = {
        {{"--summary", "-v", "0"}, "Cannot output a stream and the summary at the same time\n"},
        {{"-a", "0", "--summary", "--json"}, "Cannot output a stream and the summary at the same time\n"},
        {{"--summary", "-m"}, "Cannot output the mplex offset and the summary at the same time\n"},
        {{"--summary", "-m", "-v", "0"}, "Cannot output a stream and the mplex offset at the same time\n"},
        {{"--json", "-m"}, "Cannot output the mplex offset and JSON Lines at the same time\n"},
        {{"--json", "-v", "0"}, "Cannot output a stream and JSON Lines at the same time\n"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const run_result r = run_once(input, c.args);
        // Nothing may reach standard output before the refusal, and standard error must hold the
        // one message and no more. The input is the one that worked above, so the arguments alone
        // cause the failure.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(r.exited && r.exit_code == 1) << r.summary();
    }
}

}  // namespace
}  // namespace psinspect::test

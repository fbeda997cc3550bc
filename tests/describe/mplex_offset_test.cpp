// -m: the first video PTS minus the first audio PTS, and how the run goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

constexpr std::uint64_t WRAP = std::uint64_t{1} << 32;

bytes audio(std::optional<std::uint64_t> pts, const bytes& payload = {0xFF, 0xFB}, std::uint8_t id = 0xC0) {
    return pes_mpeg2({.stream_id = id, .pts = pts, .payload = payload});
}
bytes video(std::optional<std::uint64_t> pts, const bytes& payload = {0x00, 0x00, 0x01, 0xB3}, std::uint8_t id = 0xE0) {
    return pes_mpeg2({.stream_id = id, .pts = pts, .payload = payload});
}

TEST(MplexOffset, ReportsAndEndsWhenNoStreamIsSelected) {
    struct offset_case {
        const char* name;
        bytes input;
        std::string out;
    };
    const std::vector<offset_case> cases = {
        {"audio first", cat({audio(100), video(400)}), "300\n"},
        {"negative", cat({audio(400), video(100)}), "-300\n"},
        {"video with PTS and DTS", cat({audio(100), pes_mpeg2({.stream_id = 0xE0, .pts = 400, .dts = 300})}), "300\n"},
        {"across the 32-bit wrap", cat({audio(WRAP - 256), video(WRAP + 256)}), "512\n"},
        {"video before audio", cat({video(400), video(1000), video(2000), audio(100)}), "300\n"},
        {"only the first PTS of a stream", cat({audio(100), audio(5000), video(400)}), "300\n"},
        {"packets without PTS", cat({audio({}), video({}), audio(100), video(400)}), "300\n"},
        {"all-ones first PTS", cat({audio(WRAP - 1), audio(50), video(99)}), "100\n"},
        {"all-ones low bits with bit 32", cat({video(99), audio(2 * WRAP - 1), audio(50)}), "100\n"},
        {"only audio 0 and video 0",
         cat({audio(10, {}, 0xC1), video(20, {}, 0xE1), private1_packet(0x80, {}, 30), audio(100), video(400)}),
         "300\n"},
        {"other packets between",
         cat({pack_header_mpeg2(0), system_header(), padding_packet(20), packet(0xBF, {0x80, 0x80, 0x05}), audio(100),
              garbage(7), video(400)}),
         "300\n"},
        // The video packet leaves its PTS field in the buffer that the short audio
        // packet is read into; the short packet must not take it as its own.
        {"a packet too short for its PTS", cat({video(400), packet(0xC0, {0x80, 0x80, 0x05, 0x21, 0x00}), audio(100)}),
         "300\n"},
        {"MPEG-1 system stream",
         cat({pack_header_mpeg1(0), system_header(), pes_mpeg1({.stream_id = 0xC0, .stuffing = 2}),
              pes_mpeg1({.stream_id = 0xC0, .stuffing = 2, .std_field = true, .std_size = 32, .pts = 100}),
              pes_mpeg1({.stream_id = 0xE0,
                         .std_field = true,
                         .std_scale_1024 = true,
                         .std_size = 46,
                         .pts = 400,
                         .dts = 300,
                         .payload = repeat(0x11, 40)})}),
         "300\n"},
        {"MPEG-1 packet too short for its PTS",
         cat({pes_mpeg1({.stream_id = 0xE0, .pts = 400}), packet(0xC0, {0xFF, 0x21, 0x00, 0x01}),
              pes_mpeg1({.stream_id = 0xC0, .pts = 100})}),
         "300\n"},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(c.name);
        // What follows the report is never read: the run ends with status 0.
        run_result r = run_once(cat({c.input, audio(7777), video(8888), garbage(64)}), {"-m"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.exited) << r.summary();
        EXPECT_EQ(r.exit_code, 0);
    }
}

// The input ends before the offset is known: nothing on standard output, and one
// line after the end of the input naming what had no time stamp.
TEST(MplexOffset, SaysWhichTimeStampWasMissing) {
    struct missing_case {
        const char* name;
        bytes input;
        std::vector<std::string> args;
        const char* missing;
        std::string warnings{};  // for selected streams never seen
    };
    const bytes ac3_0 = private1_packet(0x80, {0x01, 0x00, 0x01}, 100);
    const std::vector<missing_case> cases = {
        {"other streams only",
         cat({pack_header_mpeg2(0), audio(100, {}, 0xC1), video({}), video(300, {}, 0xE1), program_end()}),
         {"-m"},
         "video 0 nor on audio 0 (audio seen: audio 1)"},
        {"no video PTS", cat({audio(100), video({})}), {"-m"}, "video 0"},
        {"no audio 0, only a substream", cat({ac3_0, video(400)}), {"-m"}, "audio 0 (audio seen: substream audio:0)"},
        {"no PTS on the substream",
         cat({audio(100), video(400), private1_packet(0x80)}),
         {"-m", "-p", "audio:0", "-o", "a.ac3"},
         "substream audio:0 (audio seen: audio 0)"},
        {"another substream's PTS",
         cat({private1_packet(0xA1, {0, 0, 1, 0, 0, 0}, 50), video(400)}),
         {"-m", "-p", "lpcm:0", "-o", "a.lpcm"},
         "substream lpcm:0 (audio seen: substream lpcm:1)",
         "Warning: no packet of substream lpcm:0 in the input\n"},
    };
    for (const missing_case& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_once(c.input, c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.warnings + "Could not read\nNo time stamp for the mplex offset: no PTS seen on " +
                             c.missing + "\n");
        EXPECT_TRUE(r.exited) << r.summary();
        EXPECT_EQ(r.exit_code, 1);
    }
}

// The first audio stream named on the command line by -a or -p decides what video 0
// is compared with: an MPEG audio stream, an audio or LPCM substream; audio 0 when none
// is named or the substream is no audio. Named without -o it is measured, not written.
TEST(MplexOffset, ComparesWithTheFirstAudioSelected) {
    const bytes input = cat({pack_header_mpeg2(0), private1_packet(0x81, {0x01, 0x00, 0x01}, 1000),
                             private1_packet(0x80, {0x01, 0x00, 0x01}, 2000), audio(3000),
                             private1_packet(0xA0, {0, 0, 1, 0, 0, 0}, 4000), private1_packet(0x20, {0, 0}, 5000),
                             video(10000), program_end()});
    struct choice_case {
        std::vector<std::string> args;
        const char* out;
        std::string warnings{};  // for selected streams never seen
        std::string at_end{};    // said at the end of the input
    };
    const std::vector<choice_case> cases = {
        {{"-m", "-p", "audio:0", "-o", "a"}, "8000\n"},
        {{"-m", "-p", "0x81", "-o", "a", "-p", "audio:0", "-o", "b"}, "9000\n"},
        {{"-m", "-p", "lpcm:0", "-o", "a", "-v", "0", "-o", "v"}, "6000\n"},
        {{"-m", "-a", "0", "-o", "a", "-p", "audio:1", "-o", "b"}, "7000\n"},
        // The first audio stream chosen is the one measured.
        {{"-m", "-a", "1", "-o", "a", "-p", "audio:1", "-o", "b"},
         "",
         "Warning: no packet of audio 1 in the input\n",
         "No time stamp for the mplex offset: no PTS seen on audio 1 (audio seen: audio 0, substream audio:0, "
         "substream audio:1, substream lpcm:0)\n"},
        {{"-m", "-p", "subpicture:0", "-o", "s", "-p", "audio:1", "-o", "b"}, "9000\n"},
        {{"-m", "-a", "-3", "-o", "p", "-p", "subpicture:0", "-o", "s"}, "7000\n"},
        {{"-m", "-p", "audio:1", "-o", "b"}, "9000\n"},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const run_result r = run_once(input, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.warnings + "Could not read\n" + c.at_end);
        EXPECT_EQ(r.exit_code, 1);
    }
}

// Without -o the stream is measured and nothing is written: the run ends at the offset.
TEST(MplexOffset, MeasuresAnAudioStreamNamedWithoutAnOutput) {
    const bytes input = cat({pack_header_mpeg2(0), private1_packet(0x81, {0x01, 0x00, 0x01}, 1000),
                             private1_packet(0xA0, {0, 0, 1, 0, 0, 0}, 4000), audio(3000, {0xFF, 0xFB}, 0xC2),
                             video(10000), program_end()});
    for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-m", "-p", "lpcm:0"}, "6000\n"}, {{"-m", "-p", "audio:1"}, "9000\n"}, {{"-m", "-a", "2"}, "7000\n"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const run_result r = run_once(input, args);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
    }
}

TEST(MplexOffset, StreamsSentToFilesGoOnAfterTheReport) {
    const bytes a1 = repeat(0xA1, 500);
    const bytes a2 = repeat(0xA2, 30000);
    const bytes v1 = repeat(0x71, 300);
    const bytes v2 = repeat(0x72, 65000);
    const bytes other = repeat(0xC1, 40);
    const bytes input = cat({pack_header_mpeg2(0), audio(100, a1), audio(50, other, 0xC1), video(400, v1),
                             audio(9000, a2), video(100, v2), audio(1, other, 0xC1), program_end()});
    struct files_case {
        std::vector<std::string> args;
        bytes audio_file;
        const char* out;
    };
    // The audio stream selected is the one measured.
    for (const files_case& c : std::vector<files_case>{
             {{"-a", "0", "-o", "a.mp2", "-v", "0", "-o", "v.m2v", "-m"}, cat({a1, a2}), "300\n"},
             {{"-m", "-a", "1", "-o", "a.mp2", "-v", "0", "-o", "v.m2v"}, cat({other, other}), "350\n"}}) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir dir;
        run_result r = dir.run({.args = c.args, .input = input});
        EXPECT_EQ(r.out, c.out);
        expect_input_end(r);
        EXPECT_EQ(dir.read("a.mp2"), c.audio_file);
        EXPECT_EQ(dir.read("v.m2v"), cat({v1, v2}));
    }
}

}  // namespace
}  // namespace psinspect::test

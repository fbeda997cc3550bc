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

TEST(MplexOffset, NothingIsPrintedWithoutBothTimeStamps) {
    run_result r = run_once(
        cat({pack_header_mpeg2(0), audio(100), video({}), audio(200, {}, 0xC1), video(300, {}, 0xE1), program_end()}),
        {"-m"});
    EXPECT_EQ(r.out, "");
    expect_input_end(r);
}

TEST(MplexOffset, StreamsSentToFilesGoOnAfterTheReport) {
    const bytes a1 = repeat(0xA1, 500), a2 = repeat(0xA2, 30000), v1 = repeat(0x71, 300), v2 = repeat(0x72, 65000);
    const bytes other = repeat(0xC1, 40);
    const bytes input = cat({pack_header_mpeg2(0), audio(100, a1), audio(50, other, 0xC1), video(400, v1),
                             audio(9000, a2), video(100, v2), audio(1, other, 0xC1), program_end()});
    struct files_case {
        std::vector<std::string> args;
        bytes audio_file;
    };
    // Stream 0xC0 is compared whichever audio stream is selected.
    for (const files_case& c :
         std::vector<files_case>{{{"-a", "0", "-o", "a.mp2", "-v", "0", "-o", "v.m2v", "-m"}, cat({a1, a2})},
                                 {{"-m", "-a", "1", "-o", "a.mp2", "-v", "0", "-o", "v.m2v"}, cat({other, other})}}) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir dir;
        run_result r = dir.run({.args = c.args, .input = input});
        EXPECT_EQ(r.out, "300\n");
        expect_input_end(r);
        EXPECT_EQ(dir.read("a.mp2"), c.audio_file);
        EXPECT_EQ(dir.read("v.m2v"), cat({v1, v2}));
    }
}

}  // namespace
}  // namespace psinspect::test

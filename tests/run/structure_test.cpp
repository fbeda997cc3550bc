// --vob, --cell and --angle: the VOBUs that each navigation pack's DSI puts in the
// chosen VOB, cell or angle are all that every output sees (the streams written, the
// lines, the summary, -m), and the refusals of values out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

// One VOBU: its navigation pack, a packet of video 0 and one of audio 0 whose payloads
// are the VOBU's mark, stamped with the given times.
struct vobu {
    unsigned vob;
    unsigned cell;
    std::uint16_t category;
    std::string mark;
    std::uint64_t video_pts;
    std::uint64_t audio_pts;
};

bytes vobus(const std::vector<vobu>& units) {
    bytes stream;
    std::uint32_t lbn = 0;
    for (const vobu& u : units) {
        const bytes unit =
            cat({navigation_pack({.lbn = lbn, .vob_id = u.vob, .cell_id = u.cell, .category = u.category}),
                 pack_header_mpeg2(0),
                 pes_mpeg2({.stream_id = 0xE0, .pts = u.video_pts, .payload = to_bytes("v" + u.mark)}),
                 pes_mpeg2({.stream_id = 0xC0, .pts = u.audio_pts, .payload = to_bytes("a" + u.mark)})});
        stream.insert(stream.end(), unit.begin(), unit.end());
        lbn += 2;
    }
    return stream;
}

// A packet before the first navigation pack belongs to no VOBU.
const bytes LEAD = pes_mpeg2({.stream_id = 0xE0, .pts = 10, .payload = to_bytes("lead")});

// Two VOB ids of two cells, each VOB with its own delay of audio against video.
const bytes TWO_VOBS = cat({LEAD,
                            vobus({{1, 1, 0, "A", 1000, 700},
                                   {1, 2, 0, "B", 4000, 3700},
                                   {2, 1, 0, "C", 50000, 50900},
                                   {2, 1, 0, "D", 53000, 53900}}),
                            program_end()});

// Two angles interleaved VOBU by VOBU between VOBUs that every angle plays; every VOBU
// of the same size.
constexpr std::uint16_t ILVU_WHOLE = SML_ILVU | SML_UNIT_START | SML_UNIT_END;
const bytes TWO_ANGLES = cat({vobus({{1, 1, 0, "P0", 1000, 1000},
                                     {1, 2, ILVU_WHOLE, "a1", 4000, 4000},
                                     {1, 3, ILVU_WHOLE, "a2", 4000, 4000},
                                     {1, 2, ILVU_WHOLE, "b1", 7000, 7000},
                                     {1, 3, ILVU_WHOLE, "b2", 7000, 7000},
                                     {1, 4, 0, "Q0", 10000, 10000}}),
                              program_end()});

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Structure, EachVobCellAndAngleComesOutAlone) {
    struct choice_case {
        const char* name;
        const bytes& input;
        std::vector<std::string> choice;
        std::string video;
        std::string audio;
    };
    const std::vector<choice_case> cases = {
        {"VOB 1", TWO_VOBS, {"--vob", "1"}, "vAvB", "aAaB"},
        {"VOB 2", TWO_VOBS, {"--vob", "2"}, "vCvD", "aCaD"},
        {"cell 2 of VOB 1", TWO_VOBS, {"--vob", "1", "--cell", "2"}, "vB", "aB"},
        {"cell 1 of VOB 2", TWO_VOBS, {"--vob", "2", "--cell", "1"}, "vCvD", "aCaD"},
        {"angle 1", TWO_ANGLES, {"--angle", "1"}, "vP0va1vb1vQ0", "aP0aa1ab1aQ0"},
        {"angle 2", TWO_ANGLES, {"--angle", "2"}, "vP0va2vb2vQ0", "aP0aa2ab2aQ0"},
        {"angle 2 of VOB 1", TWO_ANGLES, {"--angle", "2", "--vob", "1"}, "vP0va2vb2vQ0", "aP0aa2ab2aQ0"},
        {"no choice", TWO_VOBS, {}, "leadvAvBvCvD", "aAaBaCaD"},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.name);
        work_dir dir;
        std::vector<std::string> args = c.choice;
        args.insert(args.end(), {"-v", "0", "-o", "video", "-a", "0", "-o", "audio"});
        const run_result r = dir.run({.args = args, .input = c.input});
        expect_input_end(r);
        EXPECT_EQ(text(dir.read("video")), c.video);
        EXPECT_EQ(text(dir.read("audio")), c.audio);
    }
}

// The lines begin at the chosen VOBU's navigation pack, its pack header first, and end
// before the next one; -m measures the chosen VOB alone, and so does the summary.
TEST(Structure, LinesOffsetAndSummaryOfTheChosenVobusAlone) {
    const std::size_t vobu_size = (TWO_VOBS.size() - LEAD.size() - 4) / 4;
    const run_result lines = run_once(TWO_VOBS, {"--vob", "1", "--cell", "2", "-u"});
    const auto first = static_cast<std::uint32_t>(LEAD.size() + vobu_size);
    EXPECT_EQ(lines.out.substr(0, lines.out.find('\n') + 1), line(first, "mpeg2 pack hdr, 0.000 sec"));
    EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 7) << lines.out;
    EXPECT_NE(lines.out.find("dsi; lbn=2; vob=1; cell=2\n"), std::string::npos) << lines.out;
    expect_input_end(lines);

    for (const auto& [vob, offset] : std::vector<std::pair<std::string, std::string>>{{"1", "300"}, {"2", "-900"}}) {
        const run_result r = run_once(TWO_VOBS, {"--vob", vob, "-m"});
        EXPECT_EQ(r.out, offset + "\n") << vob;
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    }

    const run_result summary = run_once(TWO_VOBS, {"--vob", "2", "--summary"});
    EXPECT_NE(summary.out.find("video 0 (stream 0xe0)\n  codec: unknown\n  packets: 2\n  payload bytes: 4\n"),
              std::string::npos)
        << summary.out;
    EXPECT_NE(summary.out.find("  pts: first 50000 (0.555555 s), last 53000"), std::string::npos) << summary.out;
}

// The summary's DVD part: each cell once, in the order in which it first appears, from
// its first navigation pack to the end of its last VOBU; the angles; the audio gaps.
// The times of the cells are the timeline's, checked on real streams (check_dvd.py): the
// payloads here are no pictures.
TEST(Structure, SummaryNamesCellsAnglesAndGaps) {
    const std::string untimed = "    time: unknown (no picture of video 0)\n";
    const std::size_t vobu_size = (TWO_ANGLES.size() - 4) / 6;
    const auto bytes_of = [vobu_size](std::size_t first, std::size_t last) {
        return ": bytes " + std::to_string(first * vobu_size) + " to " + std::to_string((last + 1) * vobu_size - 1);
    };
    const run_result angles = run_once(TWO_ANGLES, {"--summary"});
    EXPECT_NE(angles.out.find("dvd structure\n  vob 1, cell 1" + bytes_of(0, 0) + ", 1 VOBU\n" + untimed +
                              "  vob 1, cell 2 (angle 1)" + bytes_of(1, 3) + ", 2 VOBUs\n" + untimed +
                              "  vob 1, cell 3 (angle 2)" + bytes_of(2, 4) + ", 2 VOBUs\n" + untimed +
                              "  vob 1, cell 4: bytes " + std::to_string(5 * vobu_size) + " to " +
                              std::to_string(TWO_ANGLES.size() - 1) + ", 1 VOBU\n" + untimed +
                              "  angles: 2 (4 interleaved VOBUs)\n  audio gaps announced: none\n"),
              std::string::npos)
        << angles.out;

    const bytes gap_pack = navigation_pack({.audio_gaps = {{1, 0, 180000, 2880}}});
    const run_result gaps = run_once(cat({gap_pack, gap_pack, program_end()}), {"--summary"});
    EXPECT_NE(
        gaps.out.find("dvd structure\n  vob 1, cell 1: bytes 0 to 4099, 2 VOBUs\n    time: unknown (no picture of "
                      "video 0)\n  angles: none\n"
                      "  audio gap announced: audio 1 at 2.000000 s for 0.032000 s (navigation pack at byte 0)\n"),
        std::string::npos)
        << gaps.out;
}

TEST(Structure, NothingChosenIsSaidAtTheEnd) {
    work_dir dir;
    const run_result r = dir.run({.args = {"--vob", "3", "-v", "0", "-o", "video"}, .input = TWO_VOBS});
    EXPECT_EQ(r.err,
              "Warning: no VOBU of the chosen VOB, cell or angle in the input\n"
              "Warning: no packet of video 0 in the input\nCould not read\n");
    EXPECT_EQ(dir.read("video"), bytes{});
}

TEST(Structure, ValuesOutOfRangeAreRefused) {
    struct refusal_case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<refusal_case> cases = {
        {{"--vob", "0"}, "invalid VOB id '0' for --vob (1 to 65535)\n"},
        {{"--vob", "65536"}, "invalid VOB id '65536' for --vob (1 to 65535)\n"},
        {{"--vob", "1x"}, "invalid VOB id '1x' for --vob (1 to 65535)\n"},
        {{"--vob", ""}, "invalid VOB id '' for --vob (1 to 65535)\n"},
        {{"--vob", "1", "--cell", "256"}, "invalid cell id '256' for --cell (1 to 255)\n"},
        {{"--angle", "10"}, "invalid angle '10' for --angle (1 to 9)\n"},
        {{"--angle", "-1"}, "invalid angle '-1' for --angle (1 to 9)\n"},
        {{"--cell", "2"}, "--cell needs --vob: cell ids are numbered within their VOB\n"},
    };
    for (const refusal_case& c : cases) {
        const run_result r = run_once(TWO_VOBS, c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.exited && r.exit_code == 1) << r.summary();
    }
    const run_result hex = run_once(TWO_VOBS, {"--vob", "0x2", "-v", "0"});
    EXPECT_EQ(text(hex.out_bytes()), "vCvD");
}

}  // namespace
}  // namespace psinspect::test

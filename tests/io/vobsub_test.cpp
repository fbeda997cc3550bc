// -p subpicture:N -o NAME.sub: the VobSub pair of built subpicture units, as bytes (a
// sector per packet, the .idx with every unit's time and position), read back by
// mkvmerge and decoded by ffmpeg with every unit's time; the palette and language of
// --ifo; and the units and forced units the summary counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

const bytes FORCED = subpicture_unit(true);
const bytes SHOWN = subpicture_unit(false, 200);
const bytes LONG = subpicture_unit(false, 300);

// Video 0 first shown at 0.5 s (a payload of no pictures: its first PTS), then three
// units of subpicture 1 at 1, 2 and 3 s, the last one in two packets.
const bytes STREAM =
    cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xE0, .pts = 45000, .payload = to_bytes("video")}),
         private1_packet(0x21, FORCED, 90000), private1_packet(0x20, SHOWN, 95000),
         private1_packet(0x21, SHOWN, 180000), private1_packet(0x21, bytes(LONG.begin(), LONG.begin() + 10), 270000),
         private1_packet(0x21, bytes(LONG.begin() + 10, LONG.end())), program_end()});

// A run of a tool of the test packages in dir; its standard output.
std::string tool_output(const work_dir& dir, const std::string& command) {
    const std::string out = (dir.path() / "tool.out").string();
    const int status = std::system(("cd '" + dir.path().string() + "' && " + command + " > '" + out + "'").c_str());
    EXPECT_EQ(status, 0) << command;
    std::ifstream in(out);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
}

TEST(VobSub, PairOfEveryUnitReadBackByMkvmergeAndFfmpeg) {
    work_dir dir;
    const run_result r = dir.run({.args = {"-p", "subpicture:1", "-o", "subs.sub"}, .input = STREAM});
    expect_input_end(r);

    // One sector per packet: the unit's bytes after a pack header and a PES header with
    // the packet's PTS, then padding.
    const bytes sub = dir.read("subs.sub");
    ASSERT_EQ(sub.size(), 4u * 2048);
    const bytes first_pes = cat({start_code(0xBD),
                                 {0x00, static_cast<std::uint8_t>(8 + 1 + FORCED.size())},
                                 {0x81, 0x80, 0x05},
                                 timestamp_field(0x2, 90000),
                                 {0x21},
                                 FORCED});
    EXPECT_EQ(bytes(sub.begin() + 14, sub.begin() + 14 + static_cast<long>(first_pes.size())), first_pes);
    const std::size_t padding_at = 14 + first_pes.size();
    EXPECT_EQ(bytes(sub.begin() + static_cast<long>(padding_at), sub.begin() + static_cast<long>(padding_at) + 4),
              start_code(0xBE));

    const std::string idx = text(dir.read("subs.idx"));
    EXPECT_EQ(idx.substr(0, idx.find('\n') + 1), "# VobSub index file, v7 (do not modify this line!)\n");
    EXPECT_NE(idx.find("\nsize: 720x576\n"), std::string::npos) << idx;
    EXPECT_NE(idx.find("\npalette: 000000, 111111, 222222, 333333, 444444, 555555, 666666, 777777, 888888, "
                       "999999, aaaaaa, bbbbbb, cccccc, dddddd, eeeeee, ffffff\n"),
              std::string::npos)
        << idx;
    EXPECT_NE(idx.find("\nid: --, index: 1\n"
                       "timestamp: 00:00:00:500, filepos: 000000000\n"
                       "timestamp: 00:00:01:500, filepos: 000000800\n"
                       "timestamp: 00:00:02:500, filepos: 000001000\n"),
              std::string::npos)
        << idx;

    // Each unit at its time, whoever reads the pair.
    const std::string expected = "0.500000\n1.500000\n2.500000\n";
    EXPECT_EQ(tool_output(dir, "ffprobe -v error -show_entries packet=pts_time -of csv=p=0 subs.idx"), expected);
    tool_output(dir, "mkvmerge -q -o subs.mkv subs.idx");
    EXPECT_EQ(tool_output(dir, "ffprobe -v error -show_entries packet=pts_time -of csv=p=0 subs.mkv"), expected);
    // Decoded: one picture each, shown from its time until its stop command (100, 200
    // and 300 units of 1024 ticks).
    EXPECT_EQ(tool_output(dir,
                          "ffprobe -v error -show_frames -show_entries subtitle=pts_time,end_display_time,num_rects "
                          "-of csv=p=0 subs.mkv"),
              "0.500000,1137,1\n1.500000,2275,1\n2.500000,3413,1\n");
}

// A title set's IFO as far as its tables reach: the identifier, the sector of the
// program chain table, two subpicture streams of which the second is in German, and
// the first program chain's colour table.
bytes title_set_ifo() {
    bytes ifo(std::size_t{3} * 2048, 0);
    const std::string id = "DVDVIDEO-VTS";
    std::copy(id.begin(), id.end(), ifo.begin());
    ifo[0xCC + 3] = 1;      // VTS_PGCIT in sector 1
    ifo[0x254 + 1] = 2;     // two subpicture streams
    ifo[0x256 + 6] = 0x01;  // the second: a language code
    ifo[0x256 + 6 + 2] = 'd';
    ifo[0x256 + 6 + 3] = 'e';
    const std::size_t pgc = 2048 + 0x10;
    ifo[2048 + 1] = 1;         // one search pointer
    ifo[2048 + 8 + 7] = 0x10;  // its program chain 16 bytes into the table
    const std::size_t palette = pgc + 0xA4;
    const std::uint8_t entries[3][3] = {{235, 128, 128}, {16, 128, 128}, {81, 240, 90}};  // Y, Cr, Cb
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint8_t* e = entries[i % 3];
        ifo[palette + 4 * i + 1] = e[0];
        ifo[palette + 4 * i + 2] = e[1];
        ifo[palette + 4 * i + 3] = e[2];
    }
    return ifo;
}

TEST(VobSub, PaletteAndLanguageFromTheTitleSet) {
    work_dir dir;
    dir.write("VTS_01_0.IFO", title_set_ifo());
    const run_result r =
        dir.run({.args = {"--ifo", "VTS_01_0.IFO", "-p", "subpicture:1", "-o", "subs.sub"}, .input = STREAM});
    expect_input_end(r);
    const std::string idx = text(dir.read("subs.idx"));
    EXPECT_NE(idx.find("\npalette: ebebeb, 101010, ee0f0e, ebebeb, 101010, ee0f0e,"), std::string::npos) << idx;
    EXPECT_NE(idx.find("\nid: de, index: 1\n"), std::string::npos) << idx;

    struct refusal_case {
        std::string name;
        bytes content;
        std::string err;
    };
    bytes no_table = title_set_ifo();
    no_table[0xCC + 3] = 9;
    for (const refusal_case& c : std::vector<refusal_case>{
             {"other.IFO", bytes(4096, 0), "other.IFO is not the IFO file of a title set (VTS_nn_0.IFO)\n"},
             {"short.IFO", to_bytes("DVDVIDEO-VTS"), "short.IFO is not the IFO file of a title set (VTS_nn_0.IFO)\n"},
             {"far.IFO", no_table, "far.IFO is not the IFO file of a title set (VTS_nn_0.IFO)\n"}}) {
        dir.write(c.name, c.content);
        const run_result refused = dir.run({.args = {"--ifo", c.name}, .input = STREAM});
        EXPECT_EQ(refused.err, c.err);
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(refused.exited && refused.exit_code == 1) << refused.summary();
    }
    const run_result missing = dir.run({.args = {"--ifo", "none.IFO"}, .input = STREAM});
    EXPECT_EQ(missing.err, "Cannot open none.IFO: No such file or directory\n");
}

// The .idx is an output like the others: it may not be the input, nor another output.
TEST(VobSub, IndexThatIsTheInputOrAnotherOutputIsRefused) {
    work_dir dir;
    dir.write("movie.idx", STREAM);
    const run_result input = dir.run({.args = {"-p", "subpicture:1", "-o", "movie.sub", "movie.idx"}});
    EXPECT_EQ(input.err, "Output 'movie.idx' is the input\n");
    EXPECT_TRUE(input.exited && input.exit_code == 1) << input.summary();
    EXPECT_EQ(dir.read("movie.idx"), STREAM);
    EXPECT_FALSE(dir.exists("movie.sub"));
    const run_result output =
        dir.run({.args = {"-p", "subpicture:1", "-o", "subs.sub", "-v", "0", "-o", "subs.idx"}, .input = STREAM});
    EXPECT_EQ(output.err, "Outputs 'subs.idx' and 'subs.idx' are the same file\n");
    EXPECT_TRUE(output.exited && output.exit_code == 1) << output.summary();
}

TEST(VobSub, SummaryCountsUnitsAndForcedUnits) {
    const run_result r = run_once(STREAM, {"--summary"});
    EXPECT_NE(r.out.find("private1, subpicture 1 (stream 0xbd, substream 0x21)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  units: 3, forced: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  units: 1, forced: 0\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace psinspect::test

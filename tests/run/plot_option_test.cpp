// --plot FILE as a whole program: the picture written in the same pass as every other
// output, which stays as it is without --plot; the file checked and opened as the
// outputs of -o are, its old content kept until the picture replaces it, and a
// picture that cannot be written reported with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

constexpr const char* PICTURE = "p.svg";

// Ten packs a tenth of a second apart, each with an audio and a video packet stamped
// at its time: payload bytes the picture counts, and a clock it can place them on.
bytes stamped_stream() {
    bytes stream;
    for (std::uint64_t i = 0; i < 10; ++i) {
        const std::uint64_t tick = 9000 * i;
        stream = cat({stream, pack_header_mpeg2(tick),
                      pes_mpeg2({.stream_id = 0xC0, .pts = tick + 3600, .payload = repeat(0xA0, 100)}),
                      pes_mpeg2({.stream_id = 0xE0, .pts = tick + 7200, .payload = repeat(0xE0, 300)})});
    }
    return cat({stream, program_end()});
}

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// The picture is whole: one SVG document, nothing of an older file behind it.
void expect_picture(const work_dir& dir, std::size_t input_size) {
    ASSERT_TRUE(dir.exists(PICTURE));
    const std::string svg = text_of(dir.read(PICTURE));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0U);
    EXPECT_EQ(svg.find("</svg>\n"), svg.size() - 7);
    EXPECT_NE(svg.find(" data-file-size=\"" + std::to_string(input_size) + "\""), std::string::npos);
    for (const char* name : {"audio 0", "video 0", "multiplex"}) {
        EXPECT_NE(svg.find("class=\"rate\" data-name=\"" + std::string(name) + "\""), std::string::npos) << name;
    }
}

TEST(PlotOption, DrawnBesideEveryOutputWhichStaysAsItIs) {
    struct with {
        std::vector<std::string> args;
        std::string output_file;  // an -o file of the run, compared too
    };
    const std::vector<with> cases = {
        {{}, ""},
        {{"-u"}, ""},
        {{"--summary"}, ""},
        {{"--summary", "--json"}, ""},
        {{"--json"}, ""},
        {{"-v", "0"}, ""},  // the stream on standard output, the picture in its file
        {{"-s", "-a", "0", "-o", "a.mp2", "-v", "0", "-o", "v.m2v"}, "v.m2v"},
    };
    const bytes input = stamped_stream();
    for (const with& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir plain_dir;
        const run_result plain = plain_dir.run({.args = c.args, .input = input});
        work_dir dir;
        dir.write(PICTURE, repeat('x', 100000));  // replaced whole by the picture
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--plot", PICTURE});
        const run_result r = dir.run({.args = args, .input = input});
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
        EXPECT_TRUE(r.exited && r.exit_code == plain.exit_code) << r.summary();
        if (!c.output_file.empty()) {
            EXPECT_EQ(dir.read(c.output_file), plain_dir.read(c.output_file));
        }
        expect_picture(dir, input.size());
    }
}

// -m alone ends the run once the offset is out; with --plot the run reads on, so
// that the picture is of the whole input, as it does for the outputs of -o.
TEST(PlotOption, MplexOffsetComesFirstAndThePictureCoversTheWholeInput) {
    const bytes input = stamped_stream();
    work_dir dir;
    const run_result r = dir.run({.args = {"-m", "--plot", PICTURE}, .input = input});
    EXPECT_EQ(r.out, "3600\n");
    expect_input_end(r);
    expect_picture(dir, input.size());
}

// The input file operand is the picture's title; standard input is named so.
TEST(PlotOption, TitleNamesTheInput) {
    const bytes input = stamped_stream();
    work_dir dir;
    dir.write("in & out.mpg", input);
    run_result r = dir.run({.args = {"--plot", PICTURE, "in & out.mpg"}, .input_mode = stdin_mode::closed});
    expect_input_end(r);
    EXPECT_NE(text_of(dir.read(PICTURE)).find("<title>in &amp; out.mpg</title>"), std::string::npos);
    r = dir.run({.args = {"--plot", PICTURE}, .input = input});
    EXPECT_NE(text_of(dir.read(PICTURE)).find("<title>standard input</title>"), std::string::npos);

    // U+FFFE and U+FFFF are valid UTF-8 but no XML characters: each becomes U+FFFD,
    // in the document's title and in the picture's.
    const std::string odd_name =
        "a\xEF\xBF\xBE"
        "b\xEF\xBF\xBF"
        "c.mpg";
    dir.write(odd_name, input);
    r = dir.run({.args = {"--plot", PICTURE, odd_name}, .input_mode = stdin_mode::closed});
    expect_input_end(r);
    const std::string svg = text_of(dir.read(PICTURE));
    EXPECT_NE(svg.find("<title>a\xEF\xBF\xBD"
                       "b\xEF\xBF\xBD"
                       "c.mpg</title>"),
              std::string::npos);
    EXPECT_NE(svg.find(">a\xEF\xBF\xBD"
                       "b\xEF\xBF\xBD"
                       "c.mpg</text>"),
              std::string::npos);
    EXPECT_EQ(svg.find("\xEF\xBF\xBE"), std::string::npos);
    EXPECT_EQ(svg.find("\xEF\xBF\xBF"), std::string::npos);
}

// A recording that stops inside its last packet: the picture says where that packet
// begins and how many of its bytes are missing.
TEST(PlotOption, SaysThatTheLastPacketIsCutShort) {
    const bytes whole = stamped_stream();
    const std::size_t last_packet =
        whole.size() - program_end().size() -
        pes_mpeg2({.stream_id = 0xE0, .pts = 9 * 9000 + 7200, .payload = repeat(0xE0, 300)}).size();
    const bytes input(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(program_end().size() + 50));
    work_dir dir;
    const run_result r = dir.run({.args = {"--plot", PICTURE}, .input = input});
    expect_input_end(r);
    expect_picture(dir, input.size());
    EXPECT_NE(
        text_of(dir.read(PICTURE))
            .find(", last packet cut short at byte " + std::to_string(last_packet) + " (50 bytes missing)</text>"),
        std::string::npos);
}

// Refused before anything is read: the picture's file as one of the outputs, or one
// that cannot be opened. An old picture and old outputs stay whole, and no file is
// made.
TEST(PlotOption, RefusedFilesLeaveEveryFileAsItWas) {
    struct refused {
        std::vector<std::string> args;
        std::string stdout_path;
        std::string message;
    };
    const std::vector<refused> cases = {
        {{"--plot", "gone/p.svg"}, "", "Cannot open gone/p.svg: No such file or directory\n"},
        {{"--plot", "."}, "", "Cannot open .: Is a directory\n"},
        {{"-a", "0", "-o", "p.svg", "--plot", "p.svg"}, "", "Outputs 'p.svg' and 'p.svg' are the same file\n"},
        {{"--plot", "./p.svg", "-v", "0", "-o", "p.svg"}, "", "Outputs 'p.svg' and './p.svg' are the same file\n"},
        {{"--plot", "p.svg", "-a", "0", "-o", "new/a"}, "", "Cannot open new/a: No such file or directory\n"},
        {{"--plot", "in.mpg", "in.mpg"}, "", "Output 'in.mpg' is the input\n"},
        {{"--plot", "out.txt", "in.mpg"}, "out.txt", "Outputs 'out.txt' and standard output are the same file\n"},
    };
    const bytes input = stamped_stream();
    const bytes old_picture = to_bytes("an old picture, longer than nothing");
    for (const refused& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir dir;
        dir.write("in.mpg", input);
        dir.write(PICTURE, old_picture);
        const run_result r = dir.run(
            {.args = c.args, .input_mode = stdin_mode::named, .stdin_path = "in.mpg", .stdout_path = c.stdout_path});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(r.exited && r.exit_code == 1) << r.summary();
        EXPECT_EQ(dir.read(PICTURE), old_picture);
        EXPECT_EQ(dir.read("in.mpg"), input);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names.size(), c.stdout_path.empty() ? 2U : 3U) << ::testing::PrintToString(names);
    }
}

// A picture that cannot be written: the message names the file, and the run ends
// with status 1 whatever its status would have been; the other outputs are whole.
TEST(PlotOption, WriteFailureIsReportedWithStatus1) {
    const std::string failed = "Error writing to /dev/full: No space left on device\n";
    const bytes input = stamped_stream();
    work_dir plain_dir;
    const run_result summary = plain_dir.run({.args = {"--summary"}, .input = input});
    struct with {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::vector<with> cases = {
        {{"--summary"}, summary.out, failed},
        {{}, "", failed + "Could not read\n"},
        {{"-m"}, "3600\n", failed + "Could not read\n"},
    };
    for (const with& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--plot", "/dev/full"});
        const run_result r = dir.run({.args = args, .input = input});
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.exited && r.exit_code == 1) << r.summary();
    }
}

}  // namespace
}  // namespace psinspect::test

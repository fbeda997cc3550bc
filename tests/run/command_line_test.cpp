// The command line: its messages, which stream goes where, and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

// Runs psinspect on argument lists, most of them in tables, and compares its whole standard
// output, its messages and its exit status with texts written out here. One small program stream
// is the usual input, and the expected listing and payloads come from the same constants, so a
// change to the stream must be carried into the listing's offsets. Where a test looks at files,
// each case gets its own work_dir, because the tables reuse names such as "a" and a leftover file
// would decide the next case.
const std::string USAGE =
    "usage: psinspect [options] < movie.mpg\n"
    "\t-a #: output audio stream # to stdout\n"
    "\t-v #: output video stream # to stdout\n"
    "\t-o FILE: output previous stream to FILE instead of stdout\n"
    "\t-s: skip to first valid header -- ensures mplex can handle output\n"
    "\t-m: output mplex offset to stdout\n"
    "\t-u: ignore unknown hdrs\n"
    "\t-h: help\n";
// Compared byte for byte with standard error, so the line breaks inside the message count. The
// cases expect it without the usage text after it, unlike the messages for invalid numbers.
const std::string ONE_STREAM =
    "can only output one stream to stdout at a time\n; use -o to output more than\none stream\n";
const std::string STREAM_AND_OFFSET = "Cannot output a stream and the mplex offset at the same time\n";

// A program stream with one packet on each of audio 0, 1 and 31 and video 0, each
// carrying its own payload bytes.
const bytes AUDIO_0 = repeat(0xA0, 10);
const bytes AUDIO_1 = repeat(0xA1, 11);
const bytes AUDIO_31 = repeat(0xBF, 12);
const bytes VIDEO_0 = repeat(0xE0, 13);
// The payload constants must stay above this line, since objects at namespace scope in one file
// are initialised in order and this one copies their bytes. Their lengths of 10 to 13 differ as
// well as their values, so output from a wrong stream cannot match. Audio 31 carries no time
// stamp, which gives the listing a packet with the shorter header.
const bytes STREAM = cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xC0, .pts = 900, .payload = AUDIO_0}),
                          pes_mpeg2({.stream_id = 0xC1, .pts = 900, .payload = AUDIO_1}),
                          pes_mpeg2({.stream_id = 0xDF, .payload = AUDIO_31}),
                          pes_mpeg2({.stream_id = 0xE0, .pts = 900, .payload = VIDEO_0}), program_end()});
// Each offset is the previous one plus the packet's 6 bytes of start code and length field plus
// its length. Audio 0 has length 18, the 8 header bytes and 10 of payload, so it takes 24 bytes
// and audio 1 starts at 14 + 24 = 38. A time stamp of 900 ticks at 90 kHz is 0.010 sec; without
// one the header is 3 bytes.
const std::string LISTING =
    line(0, "mpeg2 pack hdr, 0.000 sec") + line(14, "pes audio 0; length=18; hdr=8; pts 0.010 sec") +
    line(38, "pes audio 1; length=19; hdr=8; pts 0.010 sec") + line(63, "pes audio 31; length=15; hdr=3") +
    line(84, "pes video 0; length=21; hdr=8; pts 0.010 sec") + line(111, "end of program stream");

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

TEST(CommandLine, RefusedCommandLinesPrintTheirMessageAndOpenNothing) {
    struct refused {
        std::vector<std::string> args;
        std::string message;
    };
    // The number given to -a is added to 192 and that given to -v to 224, and the sum must fit in
    // one byte. So -a 64 and -v 32 both reach 256, while -a -193 and -v -225 both give -1. The
    // rows on either side of a limit belong together: -a -192 gives 0, which passes the range
    // check but selects nothing.
    const std::vector<refused> cases = {
        {{"-a", "1", "-a", "2", "-h"}, ONE_STREAM},  // the first offending option decides
        {{"-a", "1", "-v", "0"}, ONE_STREAM},
        {{"-v", "0", "-a", "1"}, ONE_STREAM},
        {{"-a", "0", "-v", "99"}, ONE_STREAM},  // before the stream id is checked
        {{"-o", "x.mp2"}, "no stream selected for 'x.mp2'\n"},
        {{"-a", "0", "-o", "a.mp2", "-o", "b.mp2"}, "no stream selected for 'b.mp2'\n"},
        {{"-a", "-192", "-o", "a.mp2"}, "no stream selected for 'a.mp2'\n"},  // id 0 is no stream
        {{"-m", "-v", "1"}, STREAM_AND_OFFSET},
        {{"-h"}, USAGE},
        {{"-h", "-a", "0", "-a", "1"}, USAGE},
        // Stream ids outside one byte, and numbers beyond a long.
        {{"-a", "64"}, "invalid stream number '64' for -a\n" + USAGE},
        {{"-a", "-193"}, "invalid stream number '-193' for -a\n" + USAGE},
        {{"-v", "32"}, "invalid stream number '32' for -v\n" + USAGE},
        {{"-v", "-225"}, "invalid stream number '-225' for -v\n" + USAGE},
        {{"-a", "99999999999999999999"}, "invalid stream number '99999999999999999999' for -a\n" + USAGE},
        {{"-v", "0", "-o", "v", "-d", "-99999999999999999999"},
         "invalid count '-99999999999999999999' for -d\n" + USAGE},
        // Two outputs that would be one file, named alike or not; nothing is created.
        {{"-a", "0", "-o", "same.bin", "-v", "0", "-o", "same.bin"},
         "Outputs 'same.bin' and 'same.bin' are the same file\n"},
        {{"-v", "0", "-o", "./same.bin", "-a", "0", "-o", "same.bin"},
         "Outputs 'same.bin' and './same.bin' are the same file\n"},
        {{"-a", "0", "-o", "gone/x", "-a", "1", "-o", "gone/x"}, "Outputs 'gone/x' and 'gone/x' are the same file\n"},
        // -p follows the rules of -a and -v.
        {{"-p", "audio:0", "-a", "0"}, ONE_STREAM},
        {{"-v", "0", "-p", "lpcm:1"}, ONE_STREAM},
        {{"-p", "0x20", "-p", "0x21", "-o", "s"}, ONE_STREAM},
        {{"-p", "subpicture:0", "-m"}, STREAM_AND_OFFSET},
        {{"-p", "audio:0", "-o", "a", "-o", "b"}, "no stream selected for 'b'\n"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir dir;
        // The input is a valid stream even though these runs should not use it: a command line
        // accepted by mistake would then give a listing or files for the checks below to catch.
        run_result r = dir.run({.args = c.args, .input = STREAM});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(r.exited) << r.summary();
        EXPECT_EQ(r.exit_code, 1);
        // Holds for the rows with valid -o names too, which shows that the refusal comes before
        // the first output is created.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// A -p argument that names no substream: one line naming it, then the usage text,
// before anything is opened.
TEST(CommandLine, RefusedSubstreamArguments) {
    // Numbers are read more strictly here than for -a and -v: a sign, a leading space or trailing
    // characters refuse the argument, while -v accepts " +0" and -a takes "x" as 0. The limits are
    // tested one past the end, with 32 after a name and 256 or 0x100 for a bare number.
    for (const char* argument :
         {"audio:32", "lpcm:32", "subpicture:32", "audio:-1", "audio:",      "audio", "audio:x", "audio:1x", "audio: 1",
          "lpcm:0:1", "ac3:0",   "Audio:0",       "video:0",  "0x100",       "0x",    "0xg",     "256",      "-1",
          "+1",       " 1",      "12z",           "1e2",      "99999999999", ""}) {
        SCOPED_TRACE(argument);
        work_dir dir;
        // A complete -v 0 -o v stands before the bad argument, so an output opened while the
        // options are still being parsed would leave v behind.
        run_result r = dir.run({.args = {"-v", "0", "-o", "v", "-p", argument, "-o", "p"}, .input = STREAM});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "invalid substream '" + std::string(argument) + "'\n" + USAGE);
        EXPECT_TRUE(r.exited && r.exit_code == 1) << r.summary();
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(CommandLine, GetoptReportsItsOwnDiagnosticBeforeTheUsage) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-x"}, {"-a"}, {"-v"}, {"-p"}, {"-o"}, {"-d"}, {"-u", "-q"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        run_result r = run_once(STREAM, args);
        EXPECT_EQ(r.out, "");
        // Must stop the test on failure: with a shorter text the unsigned subtraction below would
        // wrap and substr would throw. Being strictly greater also proves that something precedes
        // the usage; its wording belongs to the C library and is not compared.
        ASSERT_GT(r.err.size(), USAGE.size());
        EXPECT_EQ(r.err.substr(r.err.size() - USAGE.size()), USAGE);
        EXPECT_EQ(r.exit_code, 1) << r.summary();
    }
}

TEST(CommandLine, StandardOutputCarriesTheListingOrTheOneStreamLeftPending) {
    struct accepted {
        std::vector<std::string> args;
        std::string out;
        std::vector<std::pair<std::string, bytes>> files;
        // Names given to -o that must not exist afterwards, because a later selection of the same
        // stream took the place of the earlier one.
        std::vector<std::string> absent;
    };
    // With 192 added for -a, -a 32 is id 224, the same as -v 0, and so yields the video payload. A
    // stream given its own -o leaves standard output free, so the listing returns there unless
    // another stream is still waiting for a file.
    const std::vector<accepted> cases = {
        {{}, LISTING, {}, {}},
        {{"-s"}, LISTING, {}, {}},
        {{"-d", "3"}, LISTING, {}, {}},
        {{"-d", "x", "-a", "0"}, text(AUDIO_0), {}, {}},  // no digits: 0, nothing dropped
        {{"-d", "99999999999", "-a", "0"}, "", {}, {}},   // beyond an int: clamped, every packet
        // A device is no file two writers corrupt: it may be named twice.
        {{"-a", "0", "-o", "/dev/null", "-a", "1", "-o", "/dev/null"}, LISTING, {}, {}},
        {{"-us"}, LISTING, {}, {}},
        {{"-a", "-192"}, LISTING, {}, {}},  // id 0: as if no stream were chosen
        {{"-a", "x"}, text(AUDIO_0), {}, {}},
        {{"-a", "1"}, text(AUDIO_1), {}, {}},
        {{"-a", "31"}, text(AUDIO_31), {}, {}},
        {{"-a", "32"}, text(VIDEO_0), {}, {}},  // the slot of -v 0
        {{"-v0"}, text(VIDEO_0), {}, {}},
        {{"-v", " +0"}, text(VIDEO_0), {}, {}},
        {{"-a", "1", "-o", "a.mp2", "-v", "0"}, text(VIDEO_0), {{"a.mp2", AUDIO_1}}, {}},
        {{"-v", "0", "-o", "a", "-v", "0", "-o", "b"}, LISTING, {{"b", VIDEO_0}}, {"a"}},
        {{"-v", "0", "-o", "a", "-v", "0"}, text(VIDEO_0), {}, {"a"}},
        {{"-v", "0", "-oa", "-a0", "-ob"}, LISTING, {{"a", VIDEO_0}, {"b", AUDIO_0}}, {}},
    };
    for (const accepted& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir dir;
        run_result r = dir.run({.args = c.args, .input = STREAM});
        EXPECT_EQ(r.out, c.out);
        expect_input_end(r);
        for (const auto& [name, content] : c.files) EXPECT_EQ(dir.read(name), content) << name;
        for (const std::string& name : c.absent) EXPECT_FALSE(dir.exists(name)) << name;
    }
}

TEST(CommandLine, ExitStatusOfEachWayARunEnds) {
    {
        SCOPED_TRACE("the input ends");
        run_result r = run_once({});
        EXPECT_EQ(r.out, "");
        expect_input_end(r);
    }
    {
        SCOPED_TRACE("an output file cannot be opened");
        // The directory "missing" does not exist, so opening for writing fails even though the
        // file itself could have been created.
        run_result r = run_once(STREAM, {"-v", "0", "-o", "missing/v.m2v"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Cannot open missing/v.m2v: No such file or directory\n");
        EXPECT_EQ(r.exit_code, 1) << r.summary();
    }
    {
        SCOPED_TRACE("a write to an output fails");
        work_dir dir;
        // On Linux /dev/full accepts the open and fails each write with "no space left", so the
        // error arises while writing and not at the start. Standard output goes to the device,
        // which is why no captured output is checked.
        run_result r = dir.run({.args = {"-v", "0"}, .input = STREAM, .stdout_path = "/dev/full"});
        EXPECT_EQ(r.err, "Error writing to fifo: No space left on device (standard output)\n");
        EXPECT_EQ(r.exit_code, 1) << r.summary();
    }
    {
        SCOPED_TRACE("-m reports with no stream selected");
        // The expected offset is the first video time stamp minus the first audio one, 400 - 100 =
        // 300. The garbage behind the two packets must draw no message, since the run ends with
        // status 0 once the offset is known.
        bytes stream =
            cat({pes_mpeg2({.stream_id = 0xC0, .pts = 100}), pes_mpeg2({.stream_id = 0xE0, .pts = 400}), garbage(100)});
        run_result r = run_once(stream, {"-m"});
        EXPECT_EQ(r.out, "300\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.exited) << r.summary();
        EXPECT_EQ(r.exit_code, 0);
    }
}

}  // namespace
}  // namespace psinspect::test

// Input and outputs at their own pace: a non-blocking standard input that the
// caller fills in bursts is waited for, never taken for its end; a reader of
// standard output that does not read holds up neither a FIFO reader nor the input.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "live_process.h"
#include "runner.h"
#include "stream_makers.h"

namespace psinspect::test {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

TEST(NonBlockingInput, BurstsWithPausesAreReadToTheEnd) {
    struct burst_case {
        const char* name;
        std::vector<std::string> args;
        bool garbage_first;  // the scanner slides byte by byte over the first bursts
    };
    const std::vector<burst_case> cases = {
        {"listing", {}, false},
        {"listing after bytes to resync over", {}, true},
        {"stream to a file", {"-u", "-v", "0", "-o", "v.m2v"}, true},
        {"stream to standard output", {"-a", "0"}, false},
    };
    const made_stream stream = interleaved_stream(64, 1500, true);
    for (const burst_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes input = c.garbage_first ? cat({garbage(20000, 7), stream.input}) : stream.input;
        work_dir dir;
        live_process child({.args = c.args, .dir = dir.path(), .nonblocking_stdin = true});
        std::string out;
        std::size_t fed = 0;
        const auto deadline = clock_type::now() + 20s;
        while (fed < input.size() && child.running() && clock_type::now() < deadline) {
            fed = child.feed(input, fed, fed + 5000);
            child.drain_output(out);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(fed, input.size()) << "the child ended early: " << child.stderr_text();
        child.close_input();
        const exit_info end = child.wait(20s, &out);
        ASSERT_TRUE(end.exited) << child.stderr_text();
        EXPECT_EQ(end.exit_code, 1);
        EXPECT_EQ(child.stderr_text(), "Could not read\n");
        if (c.args.empty()) {
            const run_result piped = dir.run({.input = input});
            EXPECT_NE(piped.out, "");
            EXPECT_EQ(out, piped.out);
        } else if (c.args[0] == "-a") {
            EXPECT_TRUE(bytes(out.begin(), out.end()) == stream.audio) << out.size() << " of " << stream.audio.size();
        } else {
            EXPECT_TRUE(dir.read("v.m2v") == stream.video);
        }
    }
}

// Standard output is a pipe whose reader reads nothing for a while: the FIFO reader
// beside it gets its whole stream within seconds, and the input is read meanwhile;
// standard output then gets all of its own.
TEST(SlowStandardOutput, DoesNotStallAFifoReader) {
    work_dir dir;
    make_fifo(dir.file("a.fifo"));
    const made_stream stream = interleaved_stream(1024, 2000, true);
    const int reader = open_fifo_reader(dir.file("a.fifo"));
    live_process child({.args = {"-a", "0", "-o", "a.fifo", "-v", "0"}, .dir = dir.path()});
    bytes audio;
    std::size_t fed = 0;
    const auto start = clock_type::now();
    while (audio.size() < stream.audio.size() && child.running() && clock_type::now() < start + 5s) {
        fed = child.feed(stream.input, fed);
        if (fed == stream.input.size()) child.close_input();
        read_available(reader, audio);
        std::this_thread::sleep_for(2ms);
    }
    const auto took = clock_type::now() - start;
    EXPECT_TRUE(audio == stream.audio) << "the FIFO reader got " << audio.size() << " of " << stream.audio.size()
                                       << " bytes in "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::string video;
    const exit_info end = child.wait(20s, &video);
    read_available(reader, audio);
    close(reader);
    ASSERT_TRUE(end.exited) << child.stderr_text();
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(child.stderr_text(), "Could not read\n");
    EXPECT_TRUE(bytes(video.begin(), video.end()) == stream.video) << video.size() << " of " << stream.video.size();
}

// A video elementary stream of one-picture GOPs: --gops gives a line for each.
bytes elementary_gops(int count) {
    bytes es = sequence_header();
    for (int k = 0; k < count; ++k) {
        es = cat({es, gop_header(0, 0, 0, 0, false, true, false), picture_header(0, 1), repeat(0x55, 40)});
    }
    return es;
}

// Standard output is a non-blocking pipe (the caller's file description, shared):
// output far beyond the pipe's capacity waits for a reader that comes late instead
// of being dropped: description lines as they are made, in text and as JSON Lines,
// and the reports printed at the end of the input (the GOP lines).
TEST(NonBlockingStandardOutput, OutputWaitsForALateReader) {
    struct paced_case {
        const char* name;
        std::vector<std::string> args;
        bytes input;
    };
    const bytes muxed = interleaved_stream(1024, 2000, true).input;
    const bytes gops = elementary_gops(1500);
    const std::vector<paced_case> cases = {
        {"listing", {}, muxed},
        {"JSON Lines", {"--json"}, muxed},
        {"GOP lines", {"--gops"}, gops},
        {"GOP objects", {"--gops", "--json"}, gops},
    };
    for (const paced_case& c : cases) {
        SCOPED_TRACE(c.name);
        work_dir dir;
        live_process child({.args = c.args, .dir = dir.path(), .nonblocking_stdout = true});
        // The reader comes late: it starts some time after the child has first stopped
        // taking input, its output pipe full, or after the input has ended.
        std::string out;
        std::size_t fed = 0;
        bool reading = false;
        const auto deadline = clock_type::now() + 20s;
        while (fed < c.input.size() && child.running() && clock_type::now() < deadline) {
            const std::size_t before = fed;
            fed = child.feed(c.input, fed);
            if (fed == before) {
                std::this_thread::sleep_for(reading ? 2ms : 300ms);
                reading = true;
            }
            if (reading) {
                child.drain_output(out);
            }
        }
        ASSERT_EQ(fed, c.input.size()) << child.stderr_text();
        child.close_input();
        std::this_thread::sleep_for(300ms);
        const exit_info end = child.wait(20s, &out);
        ASSERT_TRUE(end.exited) << child.stderr_text();
        const run_result whole = dir.run({.args = c.args, .input = c.input});
        EXPECT_EQ(child.stderr_text(), whole.err);
        EXPECT_GT(whole.out.size(), std::size_t{1} << 16);  // more than the pipe takes
        EXPECT_EQ(out.size(), whole.out.size());
        EXPECT_TRUE(out == whole.out);
        EXPECT_EQ(end.exit_code, whole.exit_code);
    }
}

}  // namespace
}  // namespace psinspect::test

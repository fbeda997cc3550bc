// Runs started with standard output or standard error closed by the caller (>&-,
// 2>&-): no hang, a clear end, and a file named by -o, which then gets the lowest
// free descriptor from open, receives its own stream and nothing else.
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

bool is_prefix(const bytes& part, const bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

struct closed_stdout_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;
    bool whole_audio_file;  // a.mp2 must hold the whole audio payload (else a prefix of it)
};

void PrintTo(const closed_stdout_case& c, std::ostream* os) { *os << c.name; }

class ClosedStdout : public testing::TestWithParam<closed_stdout_case> {};

TEST_P(ClosedStdout, EndsClearly) {
    const closed_stdout_case& c = GetParam();
    const made_stream stream = interleaved_stream(64, 1500, true);
    work_dir dir;
    const run_result result = dir.run({.args = c.args, .input = stream.input, .close_stdout = true, .timeout = 20s});
    ASSERT_TRUE(result.exited) << result.summary();
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_EQ(result.err, c.err);
    if (dir.exists("a.mp2")) {
        const bytes audio = dir.read("a.mp2");
        if (c.whole_audio_file) {
            EXPECT_TRUE(audio == stream.audio) << "a.mp2 holds " << audio.size() << " of " << stream.audio.size();
        } else {
            EXPECT_TRUE(is_prefix(audio, stream.audio)) << "a.mp2 holds bytes that are not its stream's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ClosedStdout,
    testing::Values(
        closed_stdout_case{
            "describe", {}, 1, "Could not read\nError writing to standard output: Bad file descriptor\n", false},
        closed_stdout_case{"stream_to_stdout",
                           {"-v", "0"},
                           1,
                           "Error writing to fifo: Bad file descriptor (standard output)\n",
                           false},
        closed_stdout_case{"mplex_offset", {"-m"}, 1, "Error writing to standard output: Bad file descriptor\n", false},
        // The offset is lost, but the file is fed to the end all the same.
        closed_stdout_case{"mplex_offset_and_file",
                           {"-a", "0", "-o", "a.mp2", "-m"},
                           1,
                           "Error writing to standard output: Bad file descriptor\nCould not read\n",
                           true},
        closed_stdout_case{"file_and_stdout",
                           {"-a", "0", "-o", "a.mp2", "-v", "0"},
                           1,
                           "Error writing to fifo: Bad file descriptor (standard output)\n",
                           false}),
    [](const testing::TestParamInfo<closed_stdout_case>& info) { return std::string(info.param.name); });

// The end-of-input message has nowhere to go, and must not land in the output file.
TEST(ClosedStderr, OutputFileGetsOnlyItsStream) {
    const made_stream stream = interleaved_stream(64, 1500, true);
    work_dir dir;
    live_process child({.args = {"-a", "0", "-o", "a.mp2"}, .dir = dir.path(), .close_stderr = true});
    ASSERT_TRUE(child.feed_all(stream.input, 20s));
    const exit_info end = child.wait(20s);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 1);
    const bytes audio = dir.read("a.mp2");
    EXPECT_TRUE(audio == stream.audio) << "a.mp2 holds " << audio.size() << " bytes, its stream "
                                       << stream.audio.size();
}

}  // namespace
}  // namespace psinspect::test

// Extraction of a large interleaved program stream, byte for byte, to regular files,
// standard output and slowly read FIFOs, under each setting of -s and -d that
// changes what an output receives.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fifo_reader.h"
#include "muxed_stream.h"
#include "runner.h"

namespace output_test {
namespace {

using namespace std::chrono_literals;
using psinspect::test::run_result;
using psinspect::test::stdin_mode;
using psinspect::test::work_dir;

constexpr std::size_t STREAM_SIZE = 6 << 20;

const muxed_stream& big_stream() {
    static const muxed_stream stream = make_muxed_stream(STREAM_SIZE);
    return stream;
}

// Each output compared whole, with its size in the message rather than its bytes.
void expect_same_bytes(const bytes& actual, const bytes& expected, const std::string& what) {
    EXPECT_EQ(actual.size(), expected.size()) << what;
    EXPECT_TRUE(actual == expected) << what << " differs from the stream's payload";
}

void expect_normal_end(const run_result& r) {
    EXPECT_EQ(r.err, "Could not read\n");
    EXPECT_TRUE(r.exited) << r.summary();
    EXPECT_EQ(r.exit_code, 1);
}

struct option_setting {
    const char* name;
    std::vector<std::string> args;
    int drop_count;
    bool skip_to_valid;
};

const option_setting SETTINGS[] = {
    {"AsQueued", {}, 0, false},
    {"SkipToValidHeader", {"-s"}, 0, true},
    {"DropThreeAudioPackets", {"-d", "3"}, 3, false},
    {"SkipAndDrop", {"-s", "-d", "3"}, 3, true},
    {"DropEveryAudioPacket", {"-d", "-1"}, -1, false},
    // The smallest count: it must not be counted down past the smallest int.
    {"DropEveryAudioPacketFromTheSmallestCount", {"-d", "-2147483648"}, -1, false},
};

void PrintTo(const option_setting& s, std::ostream* os) { *os << s.name; }

// The settings would prove little if they did not change what the outputs get.
TEST(ExtractionStream, EverySettingChangesSomeOutput) {
    const muxed_stream& s = big_stream();
    EXPECT_GE(s.input.size(), STREAM_SIZE);
    for (const int id : {AUDIO_0, AUDIO_1, VIDEO_0, VIDEO_1}) {
        SCOPED_TRACE(id);
        const bytes all = s.expected(id);
        const bytes gated = s.expected(id, 0, true);
        EXPECT_GT(gated.size(), 0U);
        EXPECT_LT(gated.size(), all.size());
    }
    EXPECT_GT(s.expected(VIDEO_0).size(), 2U << 20);
    for (const int id : {AUDIO_0, AUDIO_1}) {
        SCOPED_TRACE(id);
        EXPECT_LT(s.expected(id, 3).size(), s.expected(id).size());
        EXPECT_LT(s.expected(id, 3, true).size(), s.expected(id, 0, true).size());
        EXPECT_TRUE(s.expected(id, -1).empty());
    }
    // -d counts the packets of a stream that no test selects.
    EXPECT_LT(s.expected(AUDIO_2, 3).size(), s.expected(AUDIO_2).size());
    EXPECT_GT(s.expected(PADDING).size(), 0U);
    EXPECT_GT(s.expected(PRIVATE_1).size(), 0U);
}

class Extraction : public ::testing::TestWithParam<option_setting> {
protected:
    static std::vector<std::string> with_setting(std::vector<std::string> outputs) {
        std::vector<std::string> args = GetParam().args;
        args.insert(args.end(), outputs.begin(), outputs.end());
        return args;
    }
    static bytes expected(int stream_id) {
        return big_stream().expected(stream_id, GetParam().drop_count, GetParam().skip_to_valid);
    }
};

TEST_P(Extraction, ToRegularFiles) {
    // -a -3 and -a -2 are the slots of private stream 1 and padding.
    const std::vector<std::pair<std::string, int>> files = {{"a0", AUDIO_0}, {"a1", AUDIO_1},   {"v0", VIDEO_0},
                                                            {"v1", VIDEO_1}, {"p1", PRIVATE_1}, {"pad", PADDING}};
    work_dir dir;
    const run_result r =
        dir.run({.args = with_setting({"-a", "0", "-o", "a0", "-a", "1",  "-o", "a1", "-v", "0",  "-o", "v0",
                                       "-v", "1", "-o", "v1", "-a", "-3", "-o", "p1", "-a", "-2", "-o", "pad"}),
                 .input = big_stream().input,
                 .input_mode = stdin_mode::file});
    expect_normal_end(r);
    for (const auto& [name, id] : files) {
        ASSERT_TRUE(dir.exists(name)) << name;
        expect_same_bytes(dir.read(name), expected(id), name);
    }
}

TEST_P(Extraction, ToStandardOutputBesideAFile) {
    work_dir dir;
    const run_result r =
        dir.run({.args = with_setting({"-v", "0", "-o", "v0", "-a", "0"}), .input = big_stream().input});
    expect_normal_end(r);
    expect_same_bytes(r.out_bytes(), expected(AUDIO_0), "standard output");
    expect_same_bytes(dir.read("v0"), expected(VIDEO_0), "v0");
}

TEST_P(Extraction, ToSlowlyReadFifos) {
    work_dir dir;
    fifo_reader video(dir.file("v0"), {.read_size = 4096, .pause_after_read = 1ms});
    fifo_reader audio(dir.file("a0"), {.read_size = 1024, .pause_after_read = 2ms});
    const run_result r =
        dir.run({.args = with_setting({"-a", "0", "-o", "a0", "-v", "0", "-o", "v0", "-a", "1", "-o", "a1"}),
                 .input = big_stream().input});
    expect_normal_end(r);
    expect_same_bytes(video.finish(), expected(VIDEO_0), "video FIFO");
    expect_same_bytes(audio.finish(), expected(AUDIO_0), "audio FIFO");
    expect_same_bytes(dir.read("a1"), expected(AUDIO_1), "a1");
}

INSTANTIATE_TEST_SUITE_P(Settings, Extraction, ::testing::ValuesIn(SETTINGS),
                         [](const ::testing::TestParamInfo<option_setting>& info) { return info.param.name; });

// The opens are retried, once a second while no output is open and at every pump
// call after that, until each reader appears; the stream's data waits in memory.
TEST(ExtractionToFifos, ReadersThatAppearLate) {
    work_dir dir;
    fifo_reader video(dir.file("v0"), {.delay_before_open = 2s});
    fifo_reader audio(dir.file("a0"), {.delay_before_open = 4s});
    const auto start = std::chrono::steady_clock::now();
    const run_result r = dir.run({.args = {"-a", "0", "-o", "a0", "-v", "0", "-o", "v0"}, .input = big_stream().input});
    expect_normal_end(r);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s) << "the run cannot end before its last reader came";
    expect_same_bytes(video.finish(), big_stream().expected(VIDEO_0), "video FIFO");
    expect_same_bytes(audio.finish(), big_stream().expected(AUDIO_0), "audio FIFO");
}

}  // namespace
}  // namespace output_test

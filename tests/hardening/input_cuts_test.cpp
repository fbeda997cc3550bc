// Input that ends anywhere: the stream is cut after every one of its bytes, inside
// each kind of header and packet, and the run must end the same way each time: status
// 1, "Could not read" as the only message, and an output that is a prefix of the
// output of the whole stream (and of the next longer cut). And input that arrives
// in small pieces through a pipe, each read ending at a chosen byte, gives the same
// output as the whole stream read at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "live_process.h"
#include "runner.h"
#include "stream_makers.h"

namespace psinspect::test {
namespace {

bytes pattern(std::size_t count, std::uint8_t seed) {
    bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 3);
    return out;
}

// Every handler once: MPEG-2 and MPEG-1 packs, a system header, packets in both
// syntaxes (one read in pieces), private stream 1, video headers, a slide over an
// unknown start code, the program end.
const bytes& cut_stream() {
    static const bytes stream = cat({
        pack_header_mpeg2(90000),
        system_header(),
        pes_mpeg2({.stream_id = 0xE0, .pts = 45000, .dts = 41400, .payload = pattern(250, 0x10)}),
        pes_mpeg1({.stream_id = 0xC0,
                   .stuffing = 1,
                   .std_field = true,
                   .std_size = 32,
                   .pts = 43920,
                   .payload = pattern(30, 0x20)}),
        private1_packet(0x80, {0x01, 0x00, 0x01, 0x0B, 0x77}, 44000),
        pack_header_mpeg1(3600),
        sequence_header({.intra_matrix = true}),
        gop_header(0, 1, 2, 3, false, true, false),
        picture_header(0, 1),
        picture_coding_extension(true, false),
        start_code(0xB4),
        bytes{0xAA},
        pes_mpeg2({.stream_id = 0xC0, .pts = 50000, .payload = pattern(20, 0x30)}),
        program_end(),
    });
    return stream;
}

struct cut_mode {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // an output file besides standard output, or nullptr
};

struct cut_output {
    std::string out;
    bytes file;
};

bool is_prefix(const std::string& part, const std::string& whole) { return whole.compare(0, part.size(), part) == 0; }
bool is_prefix(const bytes& part, const bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

cut_output run_cut(const cut_mode& mode, std::size_t cut) {
    work_dir dir;
    const bytes& stream = cut_stream();
    const run_result result = dir.run({.args = mode.args,
                                       .input = bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                                       .input_mode = stdin_mode::file});
    EXPECT_TRUE(result.exited && result.exit_code == 1) << "cut at " << cut << ": " << result.summary();
    const bool mplex = std::find(mode.args.begin(), mode.args.end(), "-m") != mode.args.end();
    EXPECT_TRUE(is_input_end_message(result.err, mplex && result.out.empty()))
        << "cut at " << cut << ": " << result.err;
    cut_output output{result.out, {}};
    if (mode.file != nullptr && dir.exists(mode.file)) output.file = dir.read(mode.file);
    return output;
}

void PrintTo(const cut_mode& mode, std::ostream* os) { *os << mode.name; }

class InputCut : public testing::TestWithParam<cut_mode> {};

TEST_P(InputCut, EndsCleanlyWithAPrefixOfTheFullOutput) {
    const cut_mode& mode = GetParam();
    const std::size_t size = cut_stream().size();
    const cut_output full = run_cut(mode, size);
    cut_output longer = full;
    for (std::size_t cut = size; cut-- > 0;) {
        const cut_output output = run_cut(mode, cut);
        ASSERT_TRUE(is_prefix(output.out, longer.out)) << "cut at " << cut << ":\n"
                                                       << output.out << "\nnext longer cut:\n"
                                                       << longer.out;
        ASSERT_TRUE(is_prefix(output.file, longer.file)) << "cut at " << cut << ": file output is not a prefix";
        longer = output;
    }
    EXPECT_TRUE(longer.out.empty() && longer.file.empty()) << "empty input gave output";
}

INSTANTIATE_TEST_SUITE_P(Modes, InputCut,
                         testing::Values(cut_mode{"describe", {}, nullptr},
                                         cut_mode{"extract", {"-v", "0", "-o", "v.m2v", "-a", "0"}, "v.m2v"},
                                         cut_mode{"private_stream", {"-a", "-3", "-o", "p.bin", "-m"}, "p.bin"}),
                         [](const testing::TestParamInfo<cut_mode>& info) { return std::string(info.param.name); });

// Writes the input in pieces of the given sizes, in turn, each only once the program
// has read everything before it, so that its reads end exactly there.
void feed_in_pieces(live_process& child, const bytes& input, const std::vector<std::size_t>& sizes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t fed = 0;
    for (std::size_t turn = 0; fed < input.size() && child.running(); ++turn) {
        const std::size_t end = std::min(input.size(), fed + sizes[turn % sizes.size()]);
        while (fed < end && child.running()) fed = child.feed(input, fed, end);
        while (child.unread_input() > 0 && child.running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program stopped reading at " << fed;
    }
    child.close_input();
}

TEST(InputInPieces, GivesTheOutputOfTheWholeInput) {
    made_stream stream = interleaved_stream(6, 1500, true);
    const bytes& tail = cut_stream();
    stream.input.insert(stream.input.end(), tail.begin(), tail.end());
    const std::vector<std::size_t> sizes = {1, 2, 3, 5, 7, 199, 200, 201, 13, 401, 1000};
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-s", "-v", "0", "-o", "v.m2v", "-a", "0", "-o", "a.mp2", "-a", "-3", "-o", "p1.bin"}};
    for (const std::vector<std::string>& args : modes) {
        SCOPED_TRACE(args.empty() ? "describe" : "extract");
        work_dir whole_dir;
        const run_result whole = whole_dir.run({.args = args, .input = stream.input, .input_mode = stdin_mode::file});
        work_dir dir;
        live_process child({.args = args, .dir = dir.path()});
        feed_in_pieces(child, stream.input, sizes);
        std::string out;
        const exit_info end = child.wait(std::chrono::seconds(30), &out);
        ASSERT_TRUE(end.exited) << child.stderr_text();
        EXPECT_EQ(end.exit_code, 1);
        EXPECT_EQ(child.stderr_text(), whole.err);
        EXPECT_EQ(out, whole.out);
        for (const char* file : {"v.m2v", "a.mp2", "p1.bin"}) {
            if (whole_dir.exists(file)) {
                EXPECT_TRUE(dir.read(file) == whole_dir.read(file)) << file << " differs";
            }
        }
    }
}

}  // namespace
}  // namespace psinspect::test

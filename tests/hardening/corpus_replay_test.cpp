// Replays the fuzz corpus through the built program in every mode, so that the
// sanitizer build checks each input that once reached new code. Besides a clean end
// (status 1 and only "Could not read", with -m's line when it found no offset, or
// status 0 and silence after the mplex offset), the modes must agree with one another on every input: -u drops exactly
// the unknown-header lines, routing does not change the description, a stream sent
// to a file equals the stream sent to standard output, -s only cuts a prefix off,
// -m reports the same offset with or without an output file, and JSON Lines has a
// line for each description line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runner.h"

#ifndef PSINSPECT_FUZZ_CORPUS
#error "PSINSPECT_FUZZ_CORPUS must name the fuzz corpus directory"
#endif

namespace psinspect::test {
namespace {

constexpr int SHARDS = 8;
// The size to which the repeated mode stretches an input (queues then cross chunk
// boundaries and the pump runs on its volume cadence).
constexpr std::size_t REPEATED_SIZE = std::size_t{136} * 1024;

std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(PSINSPECT_FUZZ_CORPUS)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bytes repeated(const bytes& input) {
    bytes out;
    while (!input.empty() && out.size() < REPEATED_SIZE) out.insert(out.end(), input.begin(), input.end());
    if (out.size() > REPEATED_SIZE) out.resize(REPEATED_SIZE);
    return out;
}

std::string without_unknown_lines(const std::string& text) {
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": unknown hdr: ") == std::string::npos) kept += line + "\n";
    }
    // A last line without its newline (a packet cut short) stays as it was.
    if (!text.empty() && text.back() != '\n' && !kept.empty()) kept.pop_back();
    return kept;
}

// Lines ended by a newline, without the WARN lines (which JSON Lines gives as fields
// of the pack's object).
long whole_lines_but_warnings(const std::string& text) {
    long count = 0;
    for (std::size_t pos = 0, next = 0; (next = text.find('\n', pos)) != std::string::npos; pos = next + 1) {
        if (text.compare(pos, 5, "WARN:") != 0) ++count;
    }
    return count;
}

// Nothing, or one signed decimal number on a line.
bool is_offset_report(const std::string& text) {
    if (text.empty()) return true;
    std::size_t pos = text[0] == '-' ? 1 : 0;
    const std::size_t digits = text.find_first_not_of("0123456789", pos);
    return digits != pos && digits == text.size() - 1 && text.back() == '\n';
}

bool is_suffix(const bytes& part, const bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.rbegin(), part.rend(), whole.rbegin());
}

class CorpusReplay : public testing::TestWithParam<int> {
protected:
    // One run of the input; checks the end that every run of it must have.
    run_result replay(const work_dir& dir, const std::vector<std::string>& args, const bytes& input) {
        run_result r = dir.run({.args = args, .input = input, .input_mode = stdin_mode::file});
        std::string command;
        for (const std::string& arg : args) command += " " + arg;
        const bool mplex = std::find(args.begin(), args.end(), "-m") != args.end();
        const bool reports = std::find(args.begin(), args.end(), "--summary") != args.end() ||
                             std::find(args.begin(), args.end(), "--json") != args.end();
        const bool input_end = r.exited && r.exit_code == (reports ? 0 : 1) &&
                               is_input_end_message(r.err, mplex && r.out.empty(), reports);
        const bool early_end = r.exited && r.exit_code == 0 && r.err.empty() && mplex;
        EXPECT_TRUE(input_end || early_end) << name_ << ":" << command << ": " << r.summary();
        return r;
    }
    std::string name_;
};

TEST_P(CorpusReplay, EveryModeEndsCleanlyAndModesAgree) {
    const std::vector<std::filesystem::path> files = corpus_files();
    ASSERT_FALSE(files.empty()) << "no corpus in " << PSINSPECT_FUZZ_CORPUS;
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < files.size(); i += SHARDS) {
        name_ = files[i].filename().string();
        SCOPED_TRACE(name_);
        const bytes input = read_file(files[i]);
        work_dir dir;

        const std::string described = replay(dir, {}, input).out;
        EXPECT_EQ(replay(dir, {"-u"}, input).out, without_unknown_lines(described));
        const bytes video = replay(dir, {"-v", "0"}, input).out_bytes();

        EXPECT_EQ(
            replay(dir, {"-d", "1", "-a", "0", "-o", "a.mp2", "-a", "-3", "-o", "p1.bin", "-v", "0", "-o", "v.m2v"},
                   input)
                .out,
            described);
        EXPECT_TRUE(dir.read("v.m2v") == video) << "video to a file differs from video to standard output";

        replay(dir, {"-s", "-d", "1", "-v", "0", "-o", "v.m2v", "-a", "0"}, input);
        EXPECT_TRUE(is_suffix(dir.read("v.m2v"), video)) << "-s did more than cut a prefix off";

        const run_result offset = replay(dir, {"-m"}, input);
        EXPECT_TRUE(is_offset_report(offset.out)) << offset.out;
        const run_result offset_with_file = replay(dir, {"-m", "-v", "0", "-o", "v.m2v"}, input);
        EXPECT_EQ(offset_with_file.out, offset.out);
        EXPECT_EQ(offset_with_file.exit_code, 1);
        EXPECT_TRUE(dir.read("v.m2v") == video) << "-m changed what reached the file";

        replay(dir, {"-s", "-v", "0", "-o", "v.m2v", "-a", "0", "-o", "a.mp2", "-a", "-3", "-o", "p1.bin"},
               repeated(input));

        // The reports of the end: a JSON Lines line per description line, and the
        // summary beside an extraction that it leaves as it is.
        const std::string json_lines = replay(dir, {"--json"}, input).out;
        EXPECT_EQ(std::count(json_lines.begin(), json_lines.end(), '\n'), whole_lines_but_warnings(described))
            << json_lines;
        replay(dir, {"--summary", "-v", "0", "-o", "v.m2v"}, repeated(input));
        replay(dir, {"--summary", "--json"}, input);
        // The picture beside the listing, which it leaves as it is, whole.
        EXPECT_EQ(replay(dir, {"--plot", "p.svg"}, input).out, described);
        const std::string picture = [&] {
            const bytes b = dir.read("p.svg");
            return std::string(b.begin(), b.end());
        }();
        EXPECT_TRUE(picture.size() > 7 && picture.compare(picture.size() - 7, 7, "</svg>\n") == 0);
        replay(dir, {"--summary", "--plot", "p.svg"}, repeated(input));
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusReplay, testing::Range(0, SHARDS));

}  // namespace
}  // namespace psinspect::test

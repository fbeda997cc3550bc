// Outputs as files: two outputs that are one file, and an output that is the input,
// are refused before anything is opened; an old file is truncated only once every
// output has been opened; standard output's own write errors and read errors of
// the input are reported with their reason.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builders.h"
#include "runner.h"

namespace output_test {
namespace {

using namespace psinspect::test;

const bytes OLD = repeat(0x6F, 5000);
const bytes STREAM = cat({pes_mpeg2({.stream_id = 0xC0, .pts = 3000, .payload = repeat(0x55, 300)}),
                          pes_mpeg2({.stream_id = 0xE0, .pts = 3000, .payload = repeat(0xAA, 5000)})});

void expect_refused(const run_result& r, const std::string& message) {
    EXPECT_EQ(r.err, message);
    EXPECT_TRUE(r.exited) << r.summary();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
}

// The same existing file under other names, through standard output, or as the
// input: refused, and the file keeps its old bytes.
TEST(OutputFiles, OneFileUnderTwoNamesIsRefusedAndKeptWhole) {
    struct collision {
        const char* name;
        std::vector<std::string> args;  // "@" stands for the absolute path of same.bin
        std::string stdout_path;
        bool input_is_file;
        std::string message;
    };
    const std::vector<collision> cases = {
        {"the same name",
         {"-a", "0", "-o", "same.bin", "-v", "0", "-o", "same.bin"},
         "",
         false,
         "Outputs 'same.bin' and 'same.bin' are the same file\n"},
        {"a name through ./",
         {"-a", "0", "-o", "same.bin", "-v", "0", "-o", "./same.bin"},
         "",
         false,
         "Outputs 'same.bin' and './same.bin' are the same file\n"},
        {"an absolute path",
         {"-a", "0", "-o", "@", "-v", "0", "-o", "same.bin"},
         "",
         false,
         "Outputs '@' and 'same.bin' are the same file\n"},
        {"a hard link",
         {"-a", "0", "-o", "link.bin", "-v", "0", "-o", "same.bin"},
         "",
         false,
         "Outputs 'link.bin' and 'same.bin' are the same file\n"},
        {"standard output and a stream",
         {"-a", "0", "-o", "same.bin"},
         "same.bin",
         false,
         "Outputs 'same.bin' and standard output are the same file\n"},
        {"standard output and the listing",
         {"-v", "0", "-o", "./same.bin"},
         "same.bin",
         false,
         "Outputs './same.bin' and standard output are the same file\n"},
        {"the input", {"-v", "0", "-o", "same.bin"}, "", true, "Output 'same.bin' is the input\n"},
        {"the input through a link", {"-v", "0", "-o", "link.bin"}, "", true, "Output 'link.bin' is the input\n"},
    };
    for (const collision& c : cases) {
        SCOPED_TRACE(c.name);
        work_dir dir;
        const bytes old = c.input_is_file ? STREAM : OLD;
        dir.write("same.bin", old);
        std::filesystem::create_hard_link(dir.file("same.bin"), dir.file("link.bin"));
        const std::string absolute = dir.file("same.bin").string();
        std::vector<std::string> args = c.args;
        std::string message = c.message;
        for (std::string& arg : args) {
            if (arg == "@") arg = absolute;
        }
        if (const auto at = message.find('@'); at != std::string::npos) message.replace(at, 1, absolute);
        run_options options{.args = args, .input = STREAM, .stdout_path = c.stdout_path};
        if (c.input_is_file) {
            options.input_mode = stdin_mode::named;
            options.stdin_path = "same.bin";
        }
        const run_result r = dir.run(options);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        // Standard output was truncated by the caller's redirection, as a shell does.
        if (c.stdout_path.empty()) {
            EXPECT_TRUE(dir.read("same.bin") == old) << "the file was changed";
        }
    }
}

// Device files are shared by nature, and a regular file may also be standard input
// when no output names it.
TEST(OutputFiles, DistinctFilesAndDevicesAreAccepted) {
    work_dir dir;
    dir.write("in.mpg", STREAM);
    const run_result r = dir.run({.args = {"-a", "0", "-o", "/dev/null", "-v", "0", "-o", "/dev/null"},
                                  .input_mode = stdin_mode::named,
                                  .stdin_path = "in.mpg"});
    EXPECT_EQ(r.err, "Could not read\n");
    EXPECT_TRUE(dir.read("in.mpg") == STREAM);
}

// The open of a later output fails: the earlier ones are opened already, but not
// truncated yet, and keep their old bytes.
TEST(OutputFiles, AFailedOpenLeavesEveryOldFileAsItWas) {
    struct failed_open {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<failed_open> cases = {
        {{"-a", "0", "-o", "keep.mp2", "-v", "0", "-o", "adir"}, "Cannot open adir: Is a directory\n"},
        {{"-a", "0", "-o", "adir", "-v", "0", "-o", "keep.mp2"}, "Cannot open adir: Is a directory\n"},
        {{"-a", "0", "-o", "keep.mp2", "-v", "0", "-o", "gone/v"}, "Cannot open gone/v: No such file or directory\n"},
    };
    for (const failed_open& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir dir;
        dir.write("keep.mp2", OLD);
        std::filesystem::create_directory(dir.file("adir"));
        const run_result r = dir.run({.args = c.args, .input = STREAM});
        expect_refused(r, c.message);
        EXPECT_TRUE(dir.read("keep.mp2") == OLD) << "keep.mp2 holds " << dir.read("keep.mp2").size() << " bytes";
    }
}

// The listing or the mplex offset cannot be written: one line naming standard output
// and status 1, -m included. A listing of more than the 1 MiB buffer fails while the
// input is read, a short one at the end of the run.
TEST(StandardOutput, FailedWritesAreReported) {
    struct failure {
        const char* name;
        std::vector<std::string> args;
        bytes input;
        std::string err;
    };
    const std::string full = "Error writing to standard output: No space left on device\n";
    const std::vector<failure> cases = {
        {"short listing", {}, STREAM, "Could not read\n" + full},
        {"long listing", {}, garbage(40000), full},
        {"mplex offset", {"-m"}, STREAM, full},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        work_dir dir;
        const run_result r = dir.run({.args = c.args, .input = c.input, .stdout_path = "/dev/full"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.exited) << r.summary();
        EXPECT_EQ(r.exit_code, 1);
    }
}

TEST(Input, AReadErrorIsReportedWithItsReason) {
    work_dir dir;
    std::filesystem::create_directory(dir.file("adir"));
    const run_result r = dir.run({.input_mode = stdin_mode::named, .stdin_path = "adir"});
    EXPECT_EQ(r.err, "Could not read: Is a directory\n");
    EXPECT_EQ(r.exit_code, 1) << r.summary();
}

}  // namespace
}  // namespace output_test

// Outputs as files: two outputs that are one file, and an output that is the input,
// are refused before anything is opened; an old file is truncated only once every
// output has been opened; standard output's own write errors and read errors of
// the input are reported with their reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builders.h"
#include "runner.h"
#include "spawn_psinspect.h"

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
        // dangling.bin is a symbolic link to new.bin, which does not exist yet.
        {"a dangling link and its target",
         {"-a", "0", "-o", "dangling.bin", "-v", "0", "-o", "new.bin"},
         "",
         false,
         "Outputs 'dangling.bin' and 'new.bin' are the same file\n"},
        // Standard output is the pipe that the test reads, carrying a stream.
        {"/dev/stdout while a stream goes to the pipe",
         {"-a", "0", "-o", "/dev/stdout", "-v", "0"},
         "",
         false,
         "Outputs '/dev/stdout' and standard output are the same file\n"},
        {"the picture on /dev/stdout while a stream goes to the pipe",
         {"--plot", "/dev/stdout", "-v", "0"},
         "",
         false,
         "Outputs '/dev/stdout' and standard output are the same file\n"},
        {"/proc/self/fd/1 while the listing goes to the pipe",
         {"-v", "0", "-o", "/proc/self/fd/1"},
         "",
         false,
         "Outputs '/proc/self/fd/1' and standard output are the same file\n"},
        // Standard input is the pipe that the test writes.
        {"/dev/stdin while the input is a pipe",
         {"-v", "0", "-o", "/dev/stdin"},
         "",
         false,
         "Output '/dev/stdin' is the input\n"},
    };
    for (const collision& c : cases) {
        SCOPED_TRACE(c.name);
        work_dir dir;
        const bytes old = c.input_is_file ? STREAM : OLD;
        dir.write("same.bin", old);
        std::filesystem::create_hard_link(dir.file("same.bin"), dir.file("link.bin"));
        std::filesystem::create_symlink("new.bin", dir.file("dangling.bin"));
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
        EXPECT_FALSE(dir.exists("new.bin"));
        EXPECT_EQ(r.out, "");
    }
}

// A FIFO is one reader's stream: two outputs into it would interleave their bytes.
// Refused under the same name, through ./ and through a hard link, before anything
// waits for its reader.
TEST(OutputFiles, OneFifoUnderTwoNamesIsRefused) {
    struct collision {
        const char* first;
        const char* second;
    };
    const std::vector<collision> cases = {
        {"same.fifo", "same.fifo"}, {"same.fifo", "./same.fifo"}, {"link.fifo", "same.fifo"}};
    for (const collision& c : cases) {
        SCOPED_TRACE(c.second);
        work_dir dir;
        ASSERT_EQ(mkfifo(dir.file("same.fifo").c_str(), 0600), 0);
        std::filesystem::create_hard_link(dir.file("same.fifo"), dir.file("link.fifo"));
        const run_result r = dir.run({.args = {"-a", "0", "-o", c.first, "-v", "0", "-o", c.second},
                                      .input = STREAM,
                                      .timeout = std::chrono::milliseconds(5000)});
        EXPECT_FALSE(r.timed_out);
        expect_refused(r, std::string("Outputs '") + c.first + "' and '" + c.second + "' are the same file\n");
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

// A caller that ignores SIGPIPE: the listing into a pipe whose reader has gone is a
// failed write like any other, with its reason, and not a normal end.
TEST(StandardOutput, APipeWithoutReaderIsAFailedWriteWhenSigpipeIsIgnored) {
    for (const bool long_listing : {false, true}) {
        SCOPED_TRACE(long_listing ? "long listing" : "short listing");
        work_dir dir;
        const int write_end = pipe_without_reader();
        const int status = run_with_stdout(dir, {}, long_listing ? garbage(40000) : STREAM, write_end, true);
        close(write_end);
        EXPECT_EQ(status, 1);
        const bytes err = dir.read("stderr");
        const std::string text(err.begin(), err.end());
        EXPECT_NE(text.find("Error writing to standard output: Broken pipe\n"), std::string::npos) << text;
    }
}

// A stream on standard output goes through a description of its own: the pipe's
// description that the caller shares keeps its flags (no O_NONBLOCK left behind).
TEST(StandardOutput, TheCallersPipeKeepsItsFlags) {
    work_dir dir;
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int read_end = keep_above_standard(ends[0]);
    const int write_end = keep_above_standard(ends[1]);
    const int flags_before = fcntl(write_end, F_GETFL);
    ASSERT_EQ(flags_before & O_NONBLOCK, 0);
    const int status = run_with_stdout(dir, {"-v", "0"}, STREAM, write_end, false);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fcntl(write_end, F_GETFL), flags_before);
    close(write_end);
    bytes out(6000);
    ssize_t got = 0;
    std::size_t total = 0;
    while ((got = read(read_end, out.data() + total, out.size() - total)) > 0) {
        total += static_cast<std::size_t>(got);
    }
    close(read_end);
    EXPECT_EQ(total, 5000U);
    EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(total)), repeat(0xAA, 5000));
}

// A pipe that carries a stream is given 1 MiB, as a writer from memory spends its
// time waking the reader of a smaller one; a pipe of the listing alone keeps its size.
TEST(StandardOutput, APipeCarryingAStreamIsGivenAMebibyte) {
    struct pipe_case {
        std::vector<std::string> args;
        bool enlarged;
    };
    for (const pipe_case& c : {pipe_case{{"-v", "0"}, true}, pipe_case{{}, false}}) {
        SCOPED_TRACE(c.enlarged ? "stream" : "listing");
        work_dir dir;
        int ends[2] = {-1, -1};
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const int read_end = keep_above_standard(ends[0]);
        const int write_end = keep_above_standard(ends[1]);
        const int size_before = fcntl(write_end, F_GETPIPE_SZ);
        ASSERT_LT(size_before, 1 << 20);
        EXPECT_EQ(run_with_stdout(dir, c.args, STREAM, write_end, false), 1);
        EXPECT_EQ(fcntl(read_end, F_GETPIPE_SZ), c.enlarged ? 1 << 20 : size_before);
        close(write_end);
        close(read_end);
    }
}

// Whatever the output: the reports of --summary and --json, which end a complete
// input with status 0, still end a failed read with 1.
TEST(Input, AReadErrorIsReportedWithItsReason) {
    const std::vector<std::vector<std::string>> modes = {{}, {"--json"}, {"--summary"}, {"--summary", "--json"}};
    for (const std::vector<std::string>& args : modes) {
        SCOPED_TRACE(args.empty() ? "listing" : args.back());
        work_dir dir;
        std::filesystem::create_directory(dir.file("adir"));
        const run_result r = dir.run({.args = args, .input_mode = stdin_mode::named, .stdin_path = "adir"});
        EXPECT_EQ(r.err, "Could not read: Is a directory\n");
        EXPECT_TRUE(r.exited) << r.summary();
        EXPECT_EQ(r.exit_code, 1) << r.summary();
    }
}

// Standard output is a FIFO (psinspect ... > audio.fifo) that -o names too: the
// listing would be mixed into the stream.
TEST(OutputFiles, AFifoThatIsStandardOutputIsRefusedAsAnOutput) {
    work_dir dir;
    const std::string fifo = dir.file("audio.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int read_write = keep_above_standard(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    const int status = run_with_stdout(dir, {"-a", "0", "-o", "audio.fifo"}, STREAM, read_write, false);
    close(read_write);
    EXPECT_EQ(status, 1);
    const bytes err = dir.read("stderr");
    EXPECT_EQ(std::string(err.begin(), err.end()), "Outputs 'audio.fifo' and standard output are the same file\n");
}

// Standard error is a file (2>log) that -o or --plot names too: the messages would
// be written over the stream's first bytes.
TEST(OutputFiles, TheFileOfStandardErrorIsRefusedAsAnOutput) {
    for (const char* option : {"-o", "--plot"}) {
        SCOPED_TRACE(option);
        work_dir dir;
        const std::vector<std::string> args = std::string(option) == "-o"
                                                  ? std::vector<std::string>{"-v", "0", "-o", "stderr"}
                                                  : std::vector<std::string>{"--plot", "./stderr"};
        const int out = keep_above_standard(open("/dev/null", O_WRONLY | O_CLOEXEC));
        const int status = run_with_stdout(dir, args, STREAM, out, false);
        close(out);
        EXPECT_EQ(status, 1);
        const bytes err = dir.read("stderr");
        EXPECT_EQ(std::string(err.begin(), err.end()),
                  "Outputs '" + args.back() + "' and standard error are the same file\n");
    }
}

}  // namespace
}  // namespace output_test

// The conventions of the command line: the input file operand, terminals refused
// where a stream would be read or written, --help and --version, standard output
// flushed before every message, and a warning for each selected stream never seen.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "describe_run.h"
#include "spawn_psinspect.h"

namespace psinspect::test {
namespace {

const bytes STREAM = cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xC0, .pts = 900, .payload = repeat(0xA0, 10)}),
                          pes_mpeg2({.stream_id = 0xE0, .pts = 1800, .payload = repeat(0xE0, 13)}), program_end()});

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

struct tty_result {
    int status = -1;  // exit status, or -1 when killed or timed out
    std::string err;
    std::string terminal;  // what the child wrote to the terminal
};

// Reads what `fds` deliver until each has reached its end or `deadline` has passed,
// appending to the string of the same index.
void drain(std::vector<int> fds, std::vector<std::string*> into, std::chrono::steady_clock::time_point deadline) {
    std::vector<bool> open(fds.size(), true);
    auto any_open = [&open] { return std::find(open.begin(), open.end(), true) != open.end(); };
    while (any_open() && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> polled;
        for (std::size_t i = 0; i < fds.size(); ++i) polled.push_back({open[i] ? fds[i] : -1, POLLIN, 0});
        if (poll(polled.data(), polled.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!open[i] || (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                open[i] = false;  // the end, or EIO once a terminal's last user has gone
            }
        }
    }
}

// The exit status of the child, waited for until `deadline`; a child still running
// then (waiting on a terminal) is killed. -1 when it was killed or did not exit.
int finish(pid_t child, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs psinspect with a pseudo-terminal as standard input and/or standard output
// (the other one is /dev/null), capturing standard error and what reaches the
// terminal, for ten seconds at most.
tty_result run_on_terminal(const std::vector<std::string>& args, bool input_tty, bool output_tty,
                           const std::filesystem::path& dir) {
    int master = -1;
    int slave = -1;
    int err_pipe[2];
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    master = keep_above_standard(master);
    slave = keep_above_standard(slave);
    const int err_read = keep_above_standard(err_pipe[0]);
    const int err_write = keep_above_standard(err_pipe[1]);
    const int null_fd = keep_above_standard(open("/dev/null", O_RDWR | O_CLOEXEC));
    const pid_t child =
        spawn_psinspect(args, dir, {input_tty ? slave : null_fd, output_tty ? slave : null_fd, err_write});
    for (const int fd : {slave, err_write, null_fd}) close(fd);
    tty_result result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    drain({err_read, master}, {&result.err, &result.terminal}, deadline);
    result.status = finish(child, deadline);
    close(master);
    close(err_read);
    return result;
}

// Standard output and standard error on one pipe, as 2>&1 makes them.
std::string run_combined(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const int read_end = keep_above_standard(ends[0]);
    const int write_end = keep_above_standard(ends[1]);
    const int null_fd = keep_above_standard(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const pid_t child = spawn_psinspect(args, dir, {null_fd, write_end, write_end});
    close(write_end);
    close(null_fd);
    std::string combined;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    drain({read_end}, {&combined}, deadline);
    EXPECT_EQ(finish(child, deadline), 1);
    close(read_end);
    return combined;
}

TEST(Conventions, InputFileOperand) {
    work_dir dir;
    dir.write("in.mpg", STREAM);
    dir.write("part.mpg", STREAM);
    const run_result from_stdin = dir.run({.input = STREAM});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"in.mpg"}, {"-u", "in.mpg"}}) {
        const run_result r = dir.run({.args = args, .input_mode = stdin_mode::closed});
        EXPECT_EQ(r.out, from_stdin.out);
        expect_input_end(r);
    }
    const run_result dash = dir.run({.args = {"-"}, .input = STREAM});
    EXPECT_EQ(dash.out, from_stdin.out);
    // The operand is read by the reader of standard input: extraction is unchanged.
    const run_result video = dir.run({.args = {"-v", "0", "in.mpg"}, .input_mode = stdin_mode::closed});
    EXPECT_EQ(video.out, text(repeat(0xE0, 13)));

    struct refused {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<refused> cases = {
        {{"-a", "0", "-o", "a.mp2", "missing.mpg"}, "Cannot open missing.mpg: No such file or directory\n"},
        {{"--summary", "missing.mpg"}, "Cannot open missing.mpg: No such file or directory\n"},
        {{"-", "in.mpg"}, "psinspect: standard input (-) is only taken as the one input\n"},
        // Every operand is opened before anything is read, and each missing one named.
        {{"-a", "0", "-o", "a.mp2", "in.mpg", "gone1.mpg", "in.mpg", "gone2.mpg"},
         "Cannot open gone1.mpg: No such file or directory\nCannot open gone2.mpg: No such file or directory\n"},
        // The operand is the input that outputs must not overwrite, whichever operand it is.
        {{"-v", "0", "-o", "in.mpg", "in.mpg"}, "Output 'in.mpg' is the input\n"},
        {{"-v", "0", "-o", "in.mpg", "part.mpg", "in.mpg"}, "Output 'in.mpg' is the input\n"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const run_result r = dir.run({.args = c.args, .input = STREAM});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(r.exited && r.exit_code == 1) << r.summary();
        EXPECT_FALSE(dir.exists("a.mp2")) << "an output was opened before the input";
        EXPECT_EQ(dir.read("in.mpg"), STREAM);
    }
}

// Several operands are one input: the files read one after another, cut anywhere (here
// inside a packet header and inside a payload), give the listing and the outputs of
// the whole stream, offsets going on.
TEST(Conventions, SeveralOperandsAreOneInput) {
    work_dir dir;
    dir.write("whole.mpg", STREAM);
    dir.write("part1.mpg", bytes(STREAM.begin(), STREAM.begin() + 17));
    dir.write("part2.mpg", bytes(STREAM.begin() + 17, STREAM.begin() + 40));
    dir.write("empty.mpg", bytes{});
    dir.write("part3.mpg", bytes(STREAM.begin() + 40, STREAM.end()));
    const std::vector<std::string> parts = {"part1.mpg", "part2.mpg", "empty.mpg", "part3.mpg"};
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-a", "0"}, std::vector<std::string>{"--summary"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        std::vector<std::string> whole_args = options;
        whole_args.emplace_back("whole.mpg");
        std::vector<std::string> parts_args = options;
        parts_args.insert(parts_args.end(), parts.begin(), parts.end());
        const run_result whole = dir.run({.args = whole_args, .input_mode = stdin_mode::closed});
        const run_result split = dir.run({.args = parts_args, .input_mode = stdin_mode::closed});
        ASSERT_FALSE(whole.out.empty());
        EXPECT_EQ(split.out, whole.out);
        EXPECT_EQ(split.err, whole.err);
        EXPECT_EQ(split.exit_code, whole.exit_code);
    }
}

// A read error ends the input where it happens, whichever operand fails: the files
// after it would go on past a missing piece, so they are not read (the audio of
// after.mpg never shows). The message names the file and what is left unread; the
// summary gives the byte of the stream at which the read failed. Standard input
// keeps its message without a name.
TEST(Conventions, AReadErrorEndsTheInputAtTheFileThatFailed) {
    work_dir dir;
    const bytes first = cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xE0, .pts = 900, .payload = {1, 2}})});
    dir.write("first.mpg", first);
    dir.write("after.mpg", cat({pack_header_mpeg2(0), pes_mpeg2({.stream_id = 0xC0, .pts = 900, .payload = {3}})}));
    std::filesystem::create_directory(dir.file("adir"));
    const std::string at = std::to_string(first.size());
    struct read_error_case {
        std::vector<std::string> operands;
        std::string message;
        std::string end;  // the summary's line
        std::string file;
        std::uint64_t offset;
    };
    const std::vector<read_error_case> cases = {
        {{"adir"}, "Could not read adir: Is a directory\n", "read error at byte 0 (adir: Is a directory)", "adir", 0},
        {{"first.mpg", "adir"},
         "Could not read adir: Is a directory\n",
         "read error at byte " + at + " (adir: Is a directory)",
         "adir",
         first.size()},
        {{"first.mpg", "adir", "after.mpg"},
         "Could not read adir: Is a directory (the input ends there; 1 more file not read)\n",
         "read error at byte " + at + " (adir: Is a directory)",
         "adir",
         first.size()},
        {{"first.mpg", "adir", "after.mpg", "first.mpg"},
         "Could not read adir: Is a directory (the input ends there; 2 more files not read)\n",
         "read error at byte " + at + " (adir: Is a directory)",
         "adir",
         first.size()},
    };
    for (const read_error_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.operands));
        std::vector<std::string> args = {"--summary"};
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        const run_result text = dir.run({.args = args, .input_mode = stdin_mode::closed});
        EXPECT_EQ(text.err, c.message);
        EXPECT_TRUE(text.exited && text.exit_code == 1) << text.summary();
        EXPECT_NE(text.out.find("  end of input: " + c.end + "\n"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("audio 0"), std::string::npos) << text.out;

        args.emplace_back("--json");
        std::rotate(args.begin() + 1, args.end() - 1, args.end());
        const run_result json = dir.run({.args = args, .input_mode = stdin_mode::closed});
        EXPECT_EQ(json.err, c.message);
        EXPECT_NE(json.out.find("\"inside\": null,\n      \"header\": null,\n      \"bytes_there\": null,\n      "
                                "\"pack_size\": null,\n      \"read_error\": {\n        \"offset\": " +
                                std::to_string(c.offset) + ",\n        \"file\": \"" + c.file +
                                "\",\n        \"reason\": \"Is a directory\"\n      }\n"),
                  std::string::npos)
            << json.out;

        // The description lines end at the error as well.
        const run_result listing = dir.run({.args = c.operands, .input_mode = stdin_mode::closed});
        EXPECT_EQ(listing.err, c.message);
        EXPECT_EQ(listing.out.find("pes audio 0"), std::string::npos) << listing.out;
    }
    const run_result piped = dir.run({.args = {"--summary"}, .input_mode = stdin_mode::named, .stdin_path = "adir"});
    EXPECT_EQ(piped.err, "Could not read: Is a directory\n");
    EXPECT_NE(piped.out.find("  end of input: read error at byte 0 (Is a directory)\n"), std::string::npos)
        << piped.out;
}

TEST(Conventions, TerminalsAreRefusedWhereAStreamWouldFlow) {
    work_dir dir;
    dir.write("in.mpg", STREAM);
    const std::string input_tty = "psinspect: standard input is a terminal; give a file or pipe a stream in\n";
    const std::string output_tty =
        "psinspect: standard output is a terminal; redirect it, or write the stream to a file with -o\n";
    struct tty_case {
        std::vector<std::string> args;
        bool input_tty;
        bool output_tty;
        int status;
        std::string err;
    };
    const std::vector<tty_case> cases = {
        {{}, true, false, 1, input_tty},
        {{"--summary"}, true, false, 1, input_tty},
        {{"-"}, true, false, 1, input_tty},
        {{"-v", "0", "in.mpg"}, false, true, 1, output_tty},
        {{"-a", "0", "-o", "a.mp2", "-v", "0", "in.mpg"}, false, true, 1, output_tty},
        // Description lines, a summary and an offset may go to a terminal; a terminal
        // named as the input operand is not asked about.
        {{"in.mpg"}, false, true, 1, "Could not read\n"},
        {{"--summary", "in.mpg"}, false, true, 0, ""},
        {{"-m", "in.mpg"}, false, true, 0, ""},
        {{"-v", "0", "-o", "v.m2v", "in.mpg"}, true, true, 1, "Could not read\n"},
    };
    for (const tty_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const tty_result r = run_on_terminal(c.args, c.input_tty, c.output_tty, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status == 1 && c.err != "Could not read\n") {
            EXPECT_EQ(r.terminal, "");
        }
    }
    EXPECT_FALSE(dir.exists("a.mp2"));
    EXPECT_EQ(dir.read("v.m2v"), repeat(0xE0, 13));
}

TEST(Conventions, HelpAndVersionOnStandardOutput) {
    const run_result help = run_once({}, {"--help"});
    EXPECT_TRUE(help.exited && help.exit_code == 0) << help.summary();
    EXPECT_EQ(help.err, "");
    for (const char* option : {"-a N", "-v N", "-p SUB", "-o FILE", "-s ", "-m ", "-u ", "-d COUNT", "-h ", "--summary",
                               "--json", "--help", "--version", "[FILE...]"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option << " is not in:\n" << help.out;
    }
    const run_result version = run_once({}, {"--version", "-a", "0"});
    EXPECT_TRUE(version.exited && version.exit_code == 0) << version.summary();
    EXPECT_EQ(version.out, std::string("psinspect ") + PSINSPECT_PROJECT_VERSION + "\n");
    // -h keeps its usage text on standard error and its status.
    const run_result usage = run_once({}, {"-h"});
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err.rfind("usage: psinspect [options] < movie.mpg\n", 0), 0U);
    EXPECT_EQ(usage.exit_code, 1);
}

// With 2>&1 every message comes after the lines printed before it.
TEST(Conventions, MessagesFollowTheOutputBeforeThem) {
    work_dir dir;
    dir.write("in.mpg", STREAM);
    const std::string listing = dir.run({.args = {"in.mpg"}}).out;
    ASSERT_FALSE(listing.empty());
    struct order_case {
        std::vector<std::string> args;
        std::string combined;
    };
    const std::vector<order_case> cases = {
        {{"in.mpg"}, listing + "Could not read\n"},
        {{"-v", "3", "-o", "v.m2v", "in.mpg"},
         listing + "Warning: no packet of video 3 in the input\nCould not read\n"},
        {{"-m", "-v", "3", "-o", "v.m2v", "in.mpg"},
         "900\nWarning: no packet of video 3 in the input\nCould not read\n"},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run_combined(c.args, dir.path()), c.combined);
    }
}

TEST(Conventions, WarningForEachSelectedStreamNeverSeen) {
    struct unseen_case {
        std::vector<std::string> args;
        std::string warnings;
    };
    const std::vector<unseen_case> cases = {
        {{"-a", "0", "-o", "a", "-v", "0", "-o", "v"}, ""},
        {{"-v", "1", "-o", "v", "-a", "0", "-o", "a", "-a", "5", "-o", "b"},
         "Warning: no packet of audio 5 in the input\nWarning: no packet of video 1 in the input\n"},
        {{"-a", "-3", "-o", "p", "-a", "-2", "-o", "q", "-a", "-100", "-o", "r"},
         "Warning: no packet of stream 0x5c in the input\nWarning: no packet of private stream 1 in the input\n"
         "Warning: no packet of the padding stream in the input\n"},
        {{"-v", "2"}, "Warning: no packet of video 2 in the input\n"},
    };
    for (const unseen_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const run_result r = run_once(STREAM, c.args);
        EXPECT_EQ(r.err, c.warnings + "Could not read\n");
        EXPECT_EQ(r.exit_code, 1);
    }
    const run_result summary = run_once(STREAM, {"--summary", "-v", "4", "-o", "v"});
    EXPECT_EQ(summary.err, "Warning: no packet of video 4 in the input\n");
    EXPECT_EQ(summary.exit_code, 0);
}

}  // namespace
}  // namespace psinspect::test

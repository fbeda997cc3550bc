/*
 * Starts psinspect with a pipe on its standard input and, if asked, one on its standard output,
 * and lets a test drive it from a single thread. The test's own pipe ends are non-blocking, so
 * feeding and draining move what they can and return, and the caller alternates them until a
 * deadline. The child's end is noticed by polling, and its status is collected once and kept for
 * the later calls. Standard error goes to a file instead, which can be read while the child runs.
 */
#include "live_process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "runner.h"
#include "spawn_psinspect.h"

namespace psinspect::test {

namespace {

// Reads errno, so it must be called straight after the failing call.
[[noreturn]] void fail_system(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void set_non_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Pipe ends above descriptor 2 (see keep_above_standard).
void make_pipe(int ends[2]) {
    // Close-on-exec keeps stray copies out of the child: one holding the write end of its own
    // input would never see that input end.
    if (pipe2(ends, O_CLOEXEC) != 0) fail_system("pipe2");
    ends[0] = keep_above_standard(ends[0]);
    ends[1] = keep_above_standard(ends[1]);
}

int open_high(const char* path, int flags, mode_t mode = 0) {
    const int fd = open(path, flags, mode);
    if (fd < 0) fail_system("open");
    return keep_above_standard(fd);
}

}  // namespace

live_process::live_process(const live_options& options) : stderr_path_(options.dir / "stderr") {
    // A child that has ended must not kill the test when it writes to its input.
    signal(SIGPIPE, SIG_IGN);

    int in_ends[2];
    int out_ends[2] = {-1, -1};
    make_pipe(in_ends);
    if (options.nonblocking_stdin) set_non_blocking(in_ends[0]);
    if (options.pipe_stdout) make_pipe(out_ends);
    if (options.pipe_stdout && options.nonblocking_stdout) set_non_blocking(out_ends[1]);

    // Standard output without a pipe goes to /dev/null; standard error to a file
    // that stderr_text() reads.
    const int out_fd = options.pipe_stdout ? out_ends[1] : open_high("/dev/null", O_WRONLY | O_CLOEXEC);
    const int err_fd = options.close_stderr
                           ? CLOSED_IN_CHILD
                           : open_high(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = spawn_psinspect(options.args, options.dir, {.in = in_ends[0], .out = out_fd, .err = err_fd});
    // The test must drop its copies of the child's ends. While it held the output's write end,
    // reading would never report the end, and while it held the input's read end, writing to an
    // ended child would not fail.
    close(in_ends[0]);
    close(out_fd);
    if (err_fd >= 0) close(err_fd);

    input_ = in_ends[1];
    output_ = out_ends[0];
    // The two ends of a pipe have separate flags, so this leaves the child's own end blocking
    // unless the options said otherwise.
    set_non_blocking(input_);
    if (output_ >= 0) set_non_blocking(output_);
}

live_process::~live_process() {
    close_input();
    close_output();
    // A reaped pid may already belong to another process, so it is signalled only while the child
    // is still ours to wait for.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
}

void live_process::close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void live_process::close_output() {
    if (output_ >= 0) close(output_);
    output_ = -1;
}

std::size_t live_process::feed(const bytes& data, std::size_t offset, std::size_t end) {
    // Callers may pass an end beyond the data: with 12000 bytes, an end of 15000 becomes 12000.
    end = std::min(end, data.size());
    while (input_ >= 0 && offset < end) {
        const ssize_t n = ::write(input_, data.data() + offset, end - offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN only means that the pipe is full, so the input stays open and the caller
            // tries again from the returned offset.
            if (errno != EAGAIN) close_input();  // the child has gone
            break;
        }
        offset += static_cast<std::size_t>(n);
    }
    return offset;
}

bool live_process::feed_all(const bytes& data, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t fed = 0;
    std::string ignored;
    while (fed < data.size() && input_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        fed = feed(data, fed);
        // Without this a child blocked on a full output pipe would stop reading its input, and
        // both sides would wait until the timeout.
        drain_output(ignored);
        if (fed < data.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close_input();
    return fed == data.size();
}

std::size_t live_process::unread_input() const {
    int queued = 0;
    // Zero is also the answer once the input is closed, so it does not prove that the child read
    // everything.
    if (input_ < 0 || ioctl(input_, FIONREAD, &queued) != 0) return 0;
    return static_cast<std::size_t>(queued);
}

bool live_process::drain_output(std::string& into) {
    if (output_ < 0) return false;
    bytes got;
    const bool open = read_available(output_, got);
    into.append(got.begin(), got.end());
    if (!open) close_output();
    return open;
}

bool live_process::running() {
    if (reaped_) return false;
    // WNOHANG gives 0 while the child runs. The pid can be collected only once, hence the flag.
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) reaped_ = true;
    return !reaped_;
}

exit_info live_process::wait(std::chrono::milliseconds timeout, std::string* output) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string ignored;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        drain_output(output != nullptr ? *output : ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exit_info info;
    // On a timeout the child is left running and the default result has ended false, so the caller
    // may wait again.
    if (!reaped_) return info;
    // What the child wrote before its end.
    while (drain_output(output != nullptr ? *output : ignored)) {
    }
    info.ended = true;
    info.exited = WIFEXITED(status_);
    info.exit_code = info.exited ? WEXITSTATUS(status_) : -1;
    info.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    return info;
}

std::string live_process::stderr_text() const {
    std::ifstream in(stderr_path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long live_process::status_kib(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    // The colon stops a name from matching a longer one that begins with it. For "VmRSS:  1234 kB"
    // stol skips the blanks, stops at the unit and gives 1234.
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

long live_process::cpu_ticks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text;
    std::getline(in, text);
    // Fields after the parenthesised command name: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // The text starts at field 3, so counting does too; a utime of 250 and an stime of 40 give
    // 290.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) ticks += std::stol(field);
    }
    return ticks;
}

int open_fifo_reader(const std::filesystem::path& fifo) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail_system("open fifo");
    return fd;
}

void make_fifo(const std::filesystem::path& fifo) {
    if (mkfifo(fifo.c_str(), 0600) != 0) fail_system("mkfifo");
}

bool read_available(int fd, bytes& into) {
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.insert(into.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 or any other error gives false; an empty pipe that still has a writer gives
        // true.
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace psinspect::test

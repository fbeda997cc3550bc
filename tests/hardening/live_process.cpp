#include "live_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "runner.h"

namespace psinspect::test {

namespace {

[[noreturn]] void fail_system(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void check(int result, const char* what) {
    if (result != 0) {
        errno = result;
        fail_system(what);
    }
}

void set_non_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Pipe ends above descriptor 2, so that a test process started without standard
// descriptors cannot have the child's dup2 onto 0 to 2 overwrite one of them.
void make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) fail_system("pipe2");
    for (int i = 0; i < 2; ++i) {
        if (ends[i] > 2) continue;
        const int high = fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
        if (high < 0) fail_system("fcntl");
        close(ends[i]);
        ends[i] = high;
    }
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

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    const std::string dir = options.dir.string();
    const std::string err_path = stderr_path_.string();
    check(posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()), "addchdir");
    check(posix_spawn_file_actions_adddup2(&actions, in_ends[0], 0), "adddup2");
    if (options.pipe_stdout) {
        check(posix_spawn_file_actions_adddup2(&actions, out_ends[1], 1), "adddup2");
    } else {
        check(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0), "addopen");
    }
    if (options.close_stderr) {
        check(posix_spawn_file_actions_addclose(&actions, 2), "addclose");
    } else {
        check(posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
              "addopen");
    }

    // The child starts with the default broken-pipe action and no blocked signal.
    posix_spawnattr_t attributes;
    check(posix_spawnattr_init(&attributes), "posix_spawnattr_init");
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attributes, &defaults), "setsigdefault");
    check(posix_spawnattr_setsigmask(&attributes, &none), "setsigmask");
    check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), "setflags");

    std::vector<std::string> words{psinspect_binary()};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in_ends[0]);
    if (out_ends[1] >= 0) close(out_ends[1]);
    check(spawned, "posix_spawn");

    input_ = in_ends[1];
    output_ = out_ends[0];
    set_non_blocking(input_);
    if (output_ >= 0) set_non_blocking(output_);
}

live_process::~live_process() {
    close_input();
    close_output();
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
    end = std::min(end, data.size());
    while (input_ >= 0 && offset < end) {
        const ssize_t n = ::write(input_, data.data() + offset, end - offset);
        if (n < 0) {
            if (errno == EINTR) continue;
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
        drain_output(ignored);
        if (fed < data.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close_input();
    return fed == data.size();
}

std::size_t live_process::unread_input() const {
    int queued = 0;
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
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace psinspect::test

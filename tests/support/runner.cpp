/*
 * Drives one child at a time from a single thread. run prepares the descriptors, hands the child's
 * ends to spawn_psinspect, moves input and output through a poll loop until the parent's pipe ends
 * are closed, then waits for the exit under the same deadline. Throughout run, -1 in a descriptor
 * variable means closed or unused. run_with_stdout takes a simpler path, with files for input and
 * standard error, so it only has to wait. The tests' expectations about standard error are checked
 * by is_input_end_message.
 */
#include "runner.h"

#include "spawn_psinspect.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace psinspect::test {

namespace {

using steady = std::chrono::steady_clock;

// Leaves the read end in ends[0] and the write end in ends[1]. If pipe2 returns 0 and 1, they
// become, say, 3 and 4.
void make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    ends[0] = keep_above_standard(ends[0]);
    ends[1] = keep_above_standard(ends[1]);
}

// Storing -1 makes a second call harmless and tells the loop in run that this end is finished.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// An unlinked temporary file holding `content`, positioned at its start.
int input_file(const bytes& content) {
    std::string name = (std::filesystem::temp_directory_path() / "psinspect-input-XXXXXX").string();
    int fd = keep_above_standard(mkostemp(name.data(), O_CLOEXEC));
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkostemp");
    unlink(name.c_str());
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write input file");
        }
        done += static_cast<std::size_t>(n);
    }
    // The child's descriptor 0 is a duplicate sharing this file offset, so without the rewind it
    // would start reading at the end.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

bool is_input_end_message(const std::string& err, bool mplex_offset_missing, bool reports) {
    // Warnings about scrambled packets and selected streams never seen may come
    // first, one line each.
    std::size_t pos = 0;
    while (err.compare(pos, 9, "Warning: ") == 0) {
        const std::size_t end = err.find('\n', pos);
        // A warning without its newline becomes an empty string, which neither test accepts, so
        // the function returns before end + 1 can wrap to 0.
        const std::string warning = end == std::string::npos ? "" : err.substr(pos, end - pos);
        const bool scrambled = warning.find(" on: its output cannot be decoded") != std::string::npos;
        // The size test keeps size() - 13, the length of " in the input", from wrapping.
        const bool unseen = warning.rfind("Warning: no packet of ", 0) == 0 && warning.size() > 13 &&
                            warning.compare(warning.size() - 13, 13, " in the input") == 0;
        if (!scrambled && !unseen) {
            return false;
        }
        pos = end + 1;
    }
    const std::string rest = err.substr(pos);
    if (reports) return rest.empty();
    const std::string end = "Could not read\n";
    if (!mplex_offset_missing) return rest == end;
    const std::string line = "No time stamp for the mplex offset: no PTS seen on ";
    // The stream name after `line` may be anything, but the first newline past "Could not read\n"
    // must be the last character, so exactly one further line passes.
    return rest.compare(0, end.size() + line.size(), end + line) == 0 && rest.back() == '\n' &&
           rest.find('\n', end.size()) == rest.size() - 1;
}

std::string run_result::summary() const {
    std::string how;
    // Tested first, because a run that timed out has neither exited nor signal filled in.
    if (timed_out) {
        how = "timed out and was killed";
    } else if (exited) {
        how = "exit status " + std::to_string(exit_code);
    } else {
        how = "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    return how + "; stderr: \"" + err + "\"";
}

work_dir::work_dir() {
    std::string name = (std::filesystem::temp_directory_path() / "psinspect-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = name;
}

work_dir::~work_dir() {
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bytes work_dir::read(const std::string& name) const { return read_file(file(name)); }

bool work_dir::exists(const std::string& name) const {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(file(name), ignored));
}

void work_dir::write(const std::string& name, const bytes& content) const { write_file(file(name), content); }

bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

run_result work_dir::run(const run_options& options) const {
    // A child that stops reading must not kill the test with SIGPIPE; the child
    // itself gets the default action back before exec.
    signal(SIGPIPE, SIG_IGN);

    // Only stdin_mode::pipe sets in_parent. In closed mode in_child stays -1, which equals
    // CLOSED_IN_CHILD.
    int in_child = -1;
    int in_parent = -1;
    switch (options.input_mode) {
        case stdin_mode::pipe: {
            int ends[2];
            make_pipe(ends);
            in_child = ends[0];
            in_parent = ends[1];
            // A blocking write could stop here on a full pipe while the child waits for its own
            // output to be read, and neither would move.
            fcntl(in_parent, F_SETFL, fcntl(in_parent, F_GETFL) | O_NONBLOCK);
            break;
        }
        case stdin_mode::file: in_child = input_file(options.input); break;
        case stdin_mode::dev_null: in_child = keep_above_standard(open("/dev/null", O_RDONLY | O_CLOEXEC)); break;
        case stdin_mode::closed: break;
        case stdin_mode::named: {
            const std::string source = (path_ / options.stdin_path).string();
            in_child = keep_above_standard(open(source.c_str(), O_RDONLY | O_CLOEXEC));
            if (in_child < 0) throw std::system_error(errno, std::generic_category(), "open " + source);
            break;
        }
    }

    int out_child = -1;
    int out_parent = -1;
    if (!options.close_stdout) {
        if (options.stdout_path.empty()) {
            int ends[2];
            make_pipe(ends);
            out_parent = ends[0];
            out_child = ends[1];
        } else {
            // Joining an absolute path discards path_, so "/dev/full" is opened as it is and
            // "out.bin" inside the directory.
            std::string target = (path_ / options.stdout_path).string();
            out_child = keep_above_standard(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
            if (out_child < 0) throw std::system_error(errno, std::generic_category(), "open " + target);
        }
    }
    int err_ends[2];
    make_pipe(err_ends);
    int err_parent = err_ends[0];
    int err_child = err_ends[1];

    const pid_t pid = spawn_psinspect(options.args, path_, {.in = in_child, .out = out_child, .err = err_child});
    // The parent must drop its copies: an output write end still open here would hold back end of
    // file, and the loop below would run until the timeout.
    close_fd(in_child);
    close_fd(out_child);
    close_fd(err_child);

    run_result result;
    const steady::time_point deadline = steady::now() + options.timeout;
    std::size_t written = 0;
    if (in_parent >= 0 && options.input.empty()) close_fd(in_parent);
    char buffer[65536];
    while (in_parent >= 0 || out_parent >= 0 || err_parent >= 0) {
        // Recomputed each round, so all polls share one deadline. The cast drops fractions: 0.6 ms
        // left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        int count = 0;
        int in_index = -1;
        int out_index = -1;
        int err_index = -1;
        // Only open ends are polled, packed from slot 0, and an index of -1 marks one left out.
        // Once input is finished, captured output takes slot 0.
        if (in_parent >= 0) fds[in_index = count++] = {in_parent, POLLOUT, 0};
        if (out_parent >= 0) fds[out_index = count++] = {out_parent, POLLIN, 0};
        if (err_parent >= 0) fds[err_index = count++] = {err_parent, POLLIN, 0};
        int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
        if (ready <= 0) continue;
        // Any event leads to the write, not just POLLOUT: when the reader has gone, the write
        // fails with EPIPE and that closes the end.
        if (in_index >= 0 && (fds[in_index].revents != 0)) {
            ssize_t n = ::write(in_parent, options.input.data() + written, options.input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                close_fd(in_parent);  // the child closed its end
            }
            if (written == options.input.size()) close_fd(in_parent);
        }
        for (auto [index, fd, text] :
             {std::tuple{out_index, &out_parent, &result.out}, std::tuple{err_index, &err_parent, &result.err}}) {
            // POLLHUP without POLLIN must reach read too, since its return of 0 closes the end and
            // lets the loop finish.
            if (index < 0 || (fds[index].revents == 0)) continue;
            ssize_t n = ::read(*fd, buffer, sizeof buffer);
            if (n > 0) {
                text->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                close_fd(*fd);
            }
        }
    }
    close_fd(in_parent);
    close_fd(out_parent);
    close_fd(err_parent);

    int status = 0;
    // The child can close both outputs and keep running, so the wait checks every 5 ms instead of
    // blocking and the deadline still holds.
    while (!result.timed_out) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
        if (steady::now() >= deadline) {
            result.timed_out = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (result.timed_out) {
        // The pid still belongs to this child, as timed_out is set only before it is reaped. The
        // wait below prevents a zombie.
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ADD_FAILURE() << "psinspect did not end within " << options.timeout.count() << " ms; stderr so far: \""
                      << result.err << "\"";
        return result;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// A write to the returned end raises SIGPIPE, or fails with EPIPE where that signal is ignored.
int pipe_without_reader() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    close(ends[0]);
    return keep_above_standard(ends[1]);
}

int run_with_stdout(const work_dir& dir, const std::vector<std::string>& args, const bytes& input, int out,
                    bool sigpipe_ignored) {
    dir.write("in.mpg", input);
    const int in = keep_above_standard(open(dir.file("in.mpg").c_str(), O_RDONLY | O_CLOEXEC));
    // With standard error in a file nothing needs draining during the wait, which has no timeout
    // and blocks until the child ends.
    const int err = keep_above_standard(open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const pid_t pid =
        spawn_psinspect(args, dir.path(), {.in = in, .out = out, .err = err, .sigpipe_ignored = sigpipe_ignored});
    close(in);
    close(err);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A child ended by SIGPIPE, signal 13 on Linux, gives 128 + 13 = 141.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace psinspect::test

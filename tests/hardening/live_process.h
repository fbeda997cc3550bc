// A psinspect child that a test drives while it runs: its standard input is a pipe
// that the test feeds at its own pace, its outputs are FIFOs or pipes that the test
// reads (or stops reading), and its memory and progress can be looked at from
// /proc meanwhile. The child is killed if the test ends while it still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "builders.h"

namespace psinspect::test {

struct live_options {
    std::vector<std::string> args;
    std::filesystem::path dir;        // working directory; standard error goes to dir/stderr
    bool pipe_stdout = true;          // else standard output is /dev/null
    bool close_stderr = false;        // start the child without descriptor 2
    bool nonblocking_stdin = false;   // the child's end of its input pipe is O_NONBLOCK
    bool nonblocking_stdout = false;  // the child's end of its output pipe is O_NONBLOCK
};

struct exit_info {
    bool ended = false;  // within the timeout
    bool exited = false;
    int exit_code = -1;
    int signal = 0;
};

class live_process {
public:
    explicit live_process(const live_options& options);
    ~live_process();
    live_process(const live_process&) = delete;
    live_process& operator=(const live_process&) = delete;

    pid_t pid() const { return pid_; }
    int input() const { return input_; }    // non-blocking write end of standard input
    int output() const { return output_; }  // non-blocking read end of standard output, or -1
    void close_input();
    void close_output();

    // Writes as much of `data` from `offset` on (up to `end`) as the pipe takes now;
    // the new offset.
    std::size_t feed(const bytes& data, std::size_t offset, std::size_t end = SIZE_MAX);
    // Writes all of `data`, then closes standard input; false if the child ended or
    // the timeout passed first. Standard output is drained meanwhile.
    bool feed_all(const bytes& data, std::chrono::milliseconds timeout);
    // Bytes written to standard input that the child has not read yet.
    std::size_t unread_input() const;
    // Takes what standard output holds now; false once it is at its end.
    bool drain_output(std::string& into);

    bool running();
    // Waits for the end, draining standard output into `output` (or discarding it).
    exit_info wait(std::chrono::milliseconds timeout, std::string* output = nullptr);
    std::string stderr_text() const;

    // A field of /proc/<pid>/status in KiB (VmHWM, VmRSS), -1 when unreadable.
    long status_kib(const char* field) const;
    // User plus system CPU time so far, in clock ticks.
    long cpu_ticks() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::filesystem::path stderr_path_;
    bool reaped_ = false;
    int status_ = 0;
};

// Opens the read end of a FIFO without waiting for a writer, non-blocking.
int open_fifo_reader(const std::filesystem::path& fifo);
void make_fifo(const std::filesystem::path& fifo);

// Reads what a non-blocking descriptor holds now and appends it; false when it has
// no writer (for a FIFO: none yet, or the last one has closed it).
bool read_available(int fd, bytes& into);

}  // namespace psinspect::test

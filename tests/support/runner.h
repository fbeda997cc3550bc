// Runs the built psinspect as a child process in a temporary working directory:
// given arguments and standard input, it captures standard output, standard error
// and how the process ended. A run that outlives its timeout is killed and fails
// the current test instead of hanging it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "builders.h"
#include "spawn_psinspect.h"

namespace psinspect::test {

enum class stdin_mode {
    pipe,      // the input is written through a pipe while the child runs
    file,      // the input is a regular file (an unlinked temporary)
    dev_null,  // /dev/null: empty, always readable
    closed,    // descriptor 0 is not open at all
    named,     // the file or directory stdin_path, opened for reading
};

struct run_options {
    std::vector<std::string> args{};
    bytes input{};
    stdin_mode input_mode = stdin_mode::pipe;
    std::string stdin_path{};  // with stdin_mode::named, relative to the working directory
    // Empty: standard output is captured through a pipe. Otherwise the file opened
    // for writing (created, truncated) as standard output, relative to the working
    // directory, such as "/dev/full" or "out.bin".
    std::string stdout_path{};
    bool close_stdout = false;  // start the child with descriptor 1 closed
    std::chrono::milliseconds timeout{60000};
};

struct run_result {
    std::string out{};  // standard output, when captured
    std::string err{};  // standard error
    bool exited = false;
    int exit_code = -1;  // when exited
    int signal = 0;      // the terminating signal, when not exited
    bool timed_out = false;

    bytes out_bytes() const { return bytes(out.begin(), out.end()); }
    // For failure messages: how the run ended and what it said on standard error.
    std::string summary() const;
};

// Standard error at the end of the input: any warnings about scrambled packets and
// selected streams never seen, "Could not read" (nothing more under --summary and
// --json: `reports`), then under -m, when no offset could be printed, the one line
// that says which stream had no time stamp.
bool is_input_end_message(const std::string& err, bool mplex_offset_missing, bool reports = false);

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class work_dir {
public:
    work_dir();
    ~work_dir();
    work_dir(const work_dir&) = delete;
    work_dir& operator=(const work_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    bytes read(const std::string& name) const;
    bool exists(const std::string& name) const;
    void write(const std::string& name, const bytes& content) const;

    // Runs psinspect with this directory as its working directory.
    run_result run(const run_options& options) const;

private:
    std::filesystem::path path_;
};

// Runs psinspect in dir on dir/in.mpg, written from input, with `out` (a descriptor
// above 2, which the caller closes) as its standard output and dir/stderr as its
// standard error, SIGPIPE ignored or not; its exit status, or 128 + the signal that
// ended it.
int run_with_stdout(const work_dir& dir, const std::vector<std::string>& args, const bytes& input, int out,
                    bool sigpipe_ignored = false);

// The write end (above 2, close-on-exec) of a pipe whose reader has gone, as the
// pipe into `head` is once head has its line.
int pipe_without_reader();

bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const bytes& content);

}  // namespace psinspect::test

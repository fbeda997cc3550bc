// Starting the built psinspect as a child process: the one place where a test
// creates one. The caller hands the descriptors that become the child's standard
// input, output and error; everything else the test process holds stays out of it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace psinspect::test {

// Passed for a standard descriptor that the child is to start without.
constexpr int CLOSED_IN_CHILD = -1;

struct spawn_fds {
    int in = CLOSED_IN_CHILD;
    int out = CLOSED_IN_CHILD;
    int err = CLOSED_IN_CHILD;
    // Start the child with SIGPIPE ignored, as a caller that ignores it would, so
    // that a write to a pipe without a reader fails with EPIPE instead of killing it.
    bool sigpipe_ignored = false;
};

// Starts psinspect with `args` in `dir`, with fds.in, fds.out and fds.err as its
// descriptors 0, 1 and 2 (each closed when CLOSED_IN_CHILD), no other descriptor
// of the test process, no blocked signal and the default action for SIGPIPE
// (unless fds.sigpipe_ignored).
// The descriptors passed must lie above 2 (see keep_above_standard); the caller
// closes its copies. Throws std::system_error when the child cannot be started.
pid_t spawn_psinspect(const std::vector<std::string>& args, const std::filesystem::path& dir, const spawn_fds& fds);

// A descriptor moved above 2 (close-on-exec), so that placing the child's
// descriptors at 0, 1 and 2 cannot overwrite one another even when the test process
// itself runs without standard descriptors. Negative values pass through.
int keep_above_standard(int fd);

// The psinspect binary the suites were built against.
const char* psinspect_binary();

}  // namespace psinspect::test

/*
 * Takes the place of the C library's write, writev and ftruncate in the test program, so that a
 * test can plan errors and count calls. A planned failure sets errno and returns -1 before the
 * kernel sees a byte; otherwise the raw system call runs. Truncations are logged by descriptor and
 * passed on. The plan and the log are separate globals, each with its own reset.
 */
#include "write_interposer.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace write_interposer {

namespace {

constexpr std::size_t MAX_FAILURES = 8;

int armed_fd = -1;
std::array<int, MAX_FAILURES> planned{};
std::size_t planned_count = 0;
std::size_t delivered = 0;
int armed_calls = 0;

constexpr std::size_t MAX_TRUNCATIONS = 64;
std::array<int, MAX_TRUNCATIONS> truncated{};
std::size_t truncated_count = 0;

}  // namespace

// Replaces the whole plan, including failures not yet delivered, and restarts the call count. With
// an empty list nothing fails. Errors past the eighth are dropped.
void fail_next_writes(int fd, std::initializer_list<int> errors) {
    armed_fd = fd;
    planned_count = 0;
    delivered = 0;
    armed_calls = 0;
    for (const int error : errors) {
        if (planned_count < MAX_FAILURES) {
            planned[planned_count++] = error;
        }
    }
}

int failures_left() { return static_cast<int>(planned_count - delivered); }

int calls_on_armed() { return armed_calls; }

// With {EAGAIN, EINTR} planned, the first call gets EAGAIN, the second EINTR, and the third is
// counted but goes through.
bool fails_now(int fd) {
    if (fd != armed_fd) {
        return false;
    }
    ++armed_calls;
    if (delivered < planned_count) {
        errno = planned[delivered++];
        return true;
    }
    return false;
}

// Matches by descriptor number, so a number closed and reused keeps its earlier calls until the
// log is reset.
int truncations(int fd) {
    int calls = 0;
    for (std::size_t i = 0; i < truncated_count; ++i) {
        calls += truncated[i] == fd ? 1 : 0;
    }
    return calls;
}

void forget_truncations() { truncated_count = 0; }

void count_truncation(int fd) {
    if (truncated_count < MAX_TRUNCATIONS) {
        truncated[truncated_count++] = fd;
    }
}

}  // namespace write_interposer

// The definition the linker takes in place of the C library's for this program.
// The C library's declaration names its parameters with reserved identifiers.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    if (write_interposer::fails_now(fd)) {
        return -1;
    }
    // Calling write here would come back to this definition without end; syscall goes to the
    // kernel and sets errno itself.
    return syscall(SYS_write, fd, buffer, count);
}

// The pump writes queued chunks with writev; the same plan applies to it.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t writev(int fd, const iovec* pieces, int count) {
    if (write_interposer::fails_now(fd)) {
        return -1;
    }
    return syscall(SYS_writev, fd, pieces, count);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int ftruncate(int fd, off_t length) {
    write_interposer::count_truncation(fd);
    return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

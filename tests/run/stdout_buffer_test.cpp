// Description lines written to a pipe leave in blocks of 1 MiB: while the input stays
// open and fewer lines than that have been printed, the reader sees nothing, and it
// gets every line once the input ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "builders.h"
#include "spawn_psinspect.h"

namespace {

using psinspect::test::bytes;

constexpr int PACK_COUNT = 3000;           // about 110 KiB of lines: many blocks of the C library's default size
constexpr int QUIET_MILLISECONDS = 1000;   // how long the reader waits for a premature block
constexpr int DRAIN_MILLISECONDS = 30000;  // bound on each wait for the rest

bool write_all(int fd, const bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

TEST(DescribeOutputBuffer, LinesReachAPipeOnlyAtTheEndWhileUnderOneMebibyte) {
    bytes input;
    for (int i = 0; i < PACK_COUNT; ++i) {
        const bytes pack = psinspect::test::pack_header_mpeg2(static_cast<std::uint64_t>(i) * 90);
        input.insert(input.end(), pack.begin(), pack.end());
    }

    int to_child[2];
    int from_child[2];
    ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    for (int* fd : {&to_child[0], &to_child[1], &from_child[0], &from_child[1]}) {
        *fd = psinspect::test::keep_above_standard(*fd);
    }
    const int err = psinspect::test::keep_above_standard(open("/dev/null", O_WRONLY | O_CLOEXEC));
    const pid_t child =
        psinspect::test::spawn_psinspect({}, ".", {.in = to_child[0], .out = from_child[1], .err = err});
    close(to_child[0]);
    close(from_child[1]);
    close(err);

    // The input goes in while the test still holds the pipe open: the run cannot end.
    ASSERT_TRUE(write_all(to_child[1], input));
    pollfd reader{from_child[0], POLLIN, 0};
    const int premature = poll(&reader, 1, QUIET_MILLISECONDS);
    EXPECT_EQ(premature, 0) << "description lines were written before the input ended";

    close(to_child[1]);
    std::string out;
    char block[65536];
    for (;;) {
        reader.revents = 0;
        if (poll(&reader, 1, DRAIN_MILLISECONDS) <= 0) {
            kill(child, SIGKILL);
            ADD_FAILURE() << "no end of the output";
            break;
        }
        const ssize_t n = read(from_child[0], block, sizeof block);
        if (n <= 0) {
            break;
        }
        out.append(block, static_cast<std::size_t>(n));
    }
    close(from_child[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), PACK_COUNT);
    EXPECT_EQ(out.substr(0, 37), "00000000: mpeg2 pack hdr, 0.000 sec\n0");
}

}  // namespace

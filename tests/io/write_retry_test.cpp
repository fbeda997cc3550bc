// The pump when a write takes nothing for a passing reason: EAGAIN (an output that
// select called writable is full after all, as a descriptor shared with another
// process can be) or EINTR. The bytes stay queued and go out, in order, on a later
// pass; only other errors end the run. And the truncation of output files, counted
// by the same interposer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/pump.h"
#include "slot_fixture.h"
#include "write_interposer.h"

namespace {

using psinspect::pump_mode;
using psinspect::pump_outputs;

class WriteRetryTest : public SlotTest {
protected:
    void SetUp() override {
        SlotTest::SetUp();
        ASSERT_EQ(pipe2(out_, O_NONBLOCK | O_CLOEXEC), 0);
    }
    void TearDown() override {
        write_interposer::fail_next_writes(-1, {});
        close(out_[0]);
        close(out_[1]);
        SlotTest::TearDown();
    }

    std::vector<std::uint8_t> received() {
        std::vector<std::uint8_t> got;
        std::uint8_t buffer[4096];
        for (ssize_t n = 0; (n = read(out_[0], buffer, sizeof buffer)) > 0;) {
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    int out_[2] = {-1, -1};
};

TEST_F(WriteRetryTest, BusyAndInterruptedWritesAreTriedAgain) {
    select_streams({{0xE0, out_[1]}});
    std::vector<std::uint8_t> data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    append(0xE0, data);
    write_interposer::fail_next_writes(out_[1], {EAGAIN, EINTR});

    // Each failed write leaves every byte queued.
    pump_outputs(pump_mode::write_only);
    EXPECT_EQ(write_interposer::calls_on_armed(), 1);
    EXPECT_EQ(slot(0xE0).buffered, 3000);
    pump_outputs(pump_mode::write_only);
    EXPECT_EQ(write_interposer::calls_on_armed(), 2);
    EXPECT_EQ(slot(0xE0).buffered, 3000);
    EXPECT_EQ(write_interposer::failures_left(), 0);

    pump_outputs(pump_mode::write_only);
    EXPECT_EQ(slot(0xE0).buffered, 0);
    EXPECT_EQ(received(), data);
}

// Any other error is a failed output: the run ends with its message.
TEST_F(WriteRetryTest, OtherErrorsEndTheRun) {
    slot(0xE0).file_name = "video.m2v";
    select_streams({{0xE0, out_[1]}});
    append(0xE0, {1, 2, 3});
    write_interposer::fail_next_writes(out_[1], {EIO});
    EXPECT_EXIT(pump_outputs(pump_mode::write_only), ::testing::ExitedWithCode(1),
                "^Error writing to fifo: Input/output error \\(video.m2v\\)\n$");
}

}  // namespace

namespace {

// A file named by -o that is empty when opened (one just created, most often) is not
// truncated: cutting a file to nothing makes the file system write it all out at the
// close. An old file is truncated once.
TEST_F(WriteRetryTest, OnlyAnOutputFileWithOldBytesIsTruncated) {
    const std::string base = ::testing::TempDir() + "write_retry_test_" + std::to_string(getpid());
    const std::string empty = base + "_empty";
    const std::string old = base + "_old";
    for (const std::string* name : {&empty, &old}) {
        const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        if (name == &old) {
            ASSERT_EQ(write(fd, "old bytes", 9), 9);
        }
        close(fd);
    }
    slot(0xE0).fd = psinspect::FD_NOT_OPEN;
    slot(0xE0).file_name = empty.c_str();
    slot(0xC0).fd = psinspect::FD_NOT_OPEN;
    slot(0xC0).file_name = old.c_str();
    select_streams({});
    append(0xE0, {0x00, 0x00, 0x01, 0xB3});
    append(0xC0, {0xFF, 0xFD});
    write_interposer::forget_truncations();
    psinspect::position.input_done = true;
    for (int calls = 0; psinspect::outputs.buffered_total != 0 && calls < 100; ++calls) {
        pump_outputs(pump_mode::write_only);
    }
    ASSERT_GE(slot(0xE0).fd, 0);
    ASSERT_GE(slot(0xC0).fd, 0);
    EXPECT_EQ(write_interposer::truncations(slot(0xE0).fd), 0);
    EXPECT_EQ(write_interposer::truncations(slot(0xC0).fd), 1);
    for (const int id : {0xE0, 0xC0}) {
        close(slot(id).fd);
        slot(id).fd = psinspect::FD_UNUSED;
    }
    struct stat written {};
    ASSERT_EQ(stat(old.c_str(), &written), 0);
    EXPECT_EQ(written.st_size, 2);
    std::remove(empty.c_str());
    std::remove(old.c_str());
}

}  // namespace

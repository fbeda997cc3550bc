// The pump when a write takes nothing for a passing reason: EAGAIN (an output that
// select called writable is full after all, as a descriptor shared with another
// process can be) or EINTR. The bytes stay queued and go out, in order, on a later
// pass; only other errors end the run.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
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

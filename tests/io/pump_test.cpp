// The output pump driven directly on real descriptors: when it waits for standard
// input and when it holds input back, what the start gate drops and writes, partial
// writes, how much of a queue one call writes to a regular file and to a pipe, and
// the closing of outputs at the end of input.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "io/pump.h"
#include "slot_fixture.h"

namespace {

using psinspect::BLOCKING_WRITE_SIZE;
using psinspect::CHUNK_DATA_SIZE;
using psinspect::pump_outputs;
using psinspect::QUEUE_HIGH_WATER;
using psinspect::STREAM_WRITE_SIZE;

constexpr unsigned TEST_ALARM_SECONDS = 60;  // a pump that hangs kills the test program

// Reads what is in a non-blocking pipe right now.
std::vector<std::uint8_t> drain_pipe(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

void make_nonblocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

// Standard input is replaced by a pipe that the test fills or leaves empty.
class PumpTest : public SlotTest {
protected:
    void SetUp() override {
        SlotTest::SetUp();
        alarm(TEST_ALARM_SECONDS);
        saved_stdin_ = dup(0);
        ASSERT_GE(saved_stdin_, 0);
        ASSERT_EQ(pipe(stdin_pipe_), 0);
        ASSERT_EQ(dup2(stdin_pipe_[0], 0), 0);
        close(stdin_pipe_[0]);
    }

    void TearDown() override {
        dup2(saved_stdin_, 0);
        close(saved_stdin_);
        close(stdin_pipe_[1]);
        for (const int fd : null_fds_) {
            close(fd);
        }
        for (const std::string& path : made_paths_) {
            unlink(path.c_str());
        }
        alarm(0);
        SlotTest::TearDown();
    }

    // An output that takes every write whole; each slot gets a descriptor of its own.
    int null_output() {
        null_fds_.push_back(open("/dev/null", O_WRONLY | O_CLOEXEC));
        EXPECT_GE(null_fds_.back(), 0);
        return null_fds_.back();
    }

    void make_stdin_readable() { ASSERT_EQ(write(stdin_pipe_[1], "x", 1), 1); }

    // A FIFO that nobody reads: opening it for writing fails with ENXIO.
    const char* fifo_without_reader() {
        std::string path = ::testing::TempDir() + "pump_test_fifo_" + std::to_string(getpid());
        unlink(path.c_str());
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        made_paths_.push_back(path);
        return made_paths_.back().c_str();
    }

    int saved_stdin_ = -1;
    int stdin_pipe_[2] = {-1, -1};
    std::vector<int> null_fds_;
    std::vector<std::string> made_paths_;
};

TEST_F(PumpTest, NoStreamSelectedReturnsAtOnce) {
    select_streams({});
    // Standard input is not readable: a call that went to select would return 0.
    EXPECT_TRUE(pump_outputs(psinspect::pump_mode::wait_input));
    EXPECT_FALSE(pump_outputs(psinspect::pump_mode::write_only));
    EXPECT_TRUE(pump_outputs(psinspect::pump_mode::input_buffered));
}

struct HoldCase {
    const char* name;
    psinspect::pump_mode mode;  // the argument of pump_outputs
    std::vector<int> queues;    // bytes queued on each open output (all /dev/null)
    bool unopened_fifo;         // one more output: a FIFO without a reader
    bool stdin_readable;
    bool expected;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class PumpHoldTest : public PumpTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(PumpHoldTest, InputIsHeldBackOnlyWhileEveryOpenOutputIsFull) {
    const HoldCase& c = GetParam();
    std::vector<int> ids;
    for (std::size_t i = 0; i < c.queues.size(); ++i) {
        ids.push_back(0xE0 + static_cast<int>(i));
        slot(ids.back()).fd = null_output();
    }
    if (c.unopened_fifo) {
        slot(0xC0).fd = psinspect::FD_NOT_OPEN;
        slot(0xC0).file_name = fifo_without_reader();
    }
    select_streams({});
    for (std::size_t i = 0; i < ids.size(); ++i) {
        append_filler(ids[i], c.queues[i]);
    }
    if (c.unopened_fifo) {
        append_filler(0xC0, 5 * CHUNK_DATA_SIZE);
    }
    if (c.stdin_readable) {
        make_stdin_readable();
    }

    EXPECT_EQ(pump_outputs(c.mode), c.expected);
    // Writes go on whether or not input is waited for: one period per output with
    // bytes, as each of these outputs is a blocking device that takes a write only whole.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const int written = c.queues[i] < BLOCKING_WRITE_SIZE ? c.queues[i] : BLOCKING_WRITE_SIZE;
        EXPECT_EQ(slot(ids[i]).buffered, c.queues[i] - written) << "output " << i;
    }
    if (c.unopened_fifo) {
        EXPECT_EQ(slot(0xC0).fd, psinspect::FD_NOT_OPEN);
        EXPECT_EQ(slot(0xC0).buffered, 5 * CHUNK_DATA_SIZE);
    }
}

constexpr int MIB = 1 << 20;
constexpr auto WAIT = psinspect::pump_mode::wait_input;
constexpr auto BUFFERED = psinspect::pump_mode::input_buffered;

INSTANTIATE_TEST_SUITE_P(
    Cases, PumpHoldTest,
    ::testing::Values(HoldCase{"AtHighWaterStillWaits", WAIT, {QUEUE_HIGH_WATER}, false, true, true},
                      HoldCase{"AtHighWaterInputNotReady", WAIT, {QUEUE_HIGH_WATER}, false, false, false},
                      HoldCase{"AboveHighWaterHolds", WAIT, {QUEUE_HIGH_WATER + 1}, false, true, false},
                      HoldCase{"OneEmptyOutputKeepsInputFlowing", WAIT, {0, MIB}, false, true, true},
                      HoldCase{"EveryOutputFull", WAIT, {MIB, QUEUE_HIGH_WATER + 1}, false, true, false},
                      HoldCase{"UnopenedOutputIsNotCounted", WAIT, {MIB}, true, true, false},
                      HoldCase{"UnopenedOutputBesideAnEmptyOne", WAIT, {0}, true, true, true},
                      // Input already held in memory counts as readable without descriptor 0.
                      HoldCase{"BufferedInputNeedsNoDescriptor", BUFFERED, {QUEUE_HIGH_WATER}, false, false, true},
                      HoldCase{
                          "BufferedInputHeldBackAboveHighWater", BUFFERED, {QUEUE_HIGH_WATER + 1}, false, false, false},
                      HoldCase{"DrainNeverReportsInput", psinspect::pump_mode::write_only, {100}, false, true, false}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

class PumpPipeTest : public PumpTest {
protected:
    void SetUp() override {
        PumpTest::SetUp();
        ASSERT_EQ(pipe(out_), 0);
        make_nonblocking(out_[0]);
        make_nonblocking(out_[1]);
    }
    void TearDown() override {
        close(out_[0]);
        if (slot(0xE0).fd >= 0 || slot(0xC0).fd >= 0) {
            close(out_[1]);
        }
        PumpTest::TearDown();
    }
    int out_[2] = {-1, -1};
};

TEST_F(PumpPipeTest, StartGateDropsUpToTheHeaderAndWritesInTheSameCall) {
    select_streams({{0xE0, out_[1]}}, true);
    const std::vector<std::uint8_t> data{0x00, 0x00, 0x00, 0x01, 0xB3, 0x12, 0x34, 0x00, 0x00, 0x01, 0xB8};
    append_filler(0xE0, 1000, 0x47);
    append(0xE0, data);

    EXPECT_FALSE(pump_outputs(psinspect::pump_mode::write_only));
    EXPECT_TRUE(slot(0xE0).started);
    EXPECT_EQ(drain_pipe(out_[0]), std::vector<std::uint8_t>(data.begin() + 1, data.end()));
    EXPECT_EQ(psinspect::outputs.buffered_total, 0);
}

TEST_F(PumpPipeTest, StartGateKeepsWhatMayStillBecomeAFrameStart) {
    select_streams({{0xC0, out_[1]}}, true);
    append_filler(0xC0, 3);
    pump_outputs(psinspect::pump_mode::write_only);
    EXPECT_EQ(slot(0xC0).buffered, 3) << "three bytes are neither written nor dropped";

    // FF FD A4 04 begins a frame of 576 bytes (layer II, 192 kbit/s, 48 kHz), completed
    // with the byte kept from before; it waits for the next header.
    append(0xC0, {0x10, 0x20, 0xFF});
    append(0xC0, {0xFD, 0xA4, 0x04});
    pump_outputs(psinspect::pump_mode::write_only);
    EXPECT_EQ(slot(0xC0).buffered, 4);
    EXPECT_FALSE(slot(0xC0).started);
    EXPECT_TRUE(drain_pipe(out_[0]).empty());

    append_filler(0xC0, 576 - 4, 0x00);
    append(0xC0, {0xFF, 0xFD, 0xA4});
    pump_outputs(psinspect::pump_mode::write_only);
    EXPECT_FALSE(slot(0xC0).started) << "three bytes of the next header are not yet one";
    append(0xC0, {0x04});
    pump_outputs(psinspect::pump_mode::write_only);
    EXPECT_TRUE(slot(0xC0).started);
    const std::vector<std::uint8_t> written = drain_pipe(out_[0]);
    ASSERT_EQ(written.size(), 580U);
    EXPECT_EQ((std::vector<std::uint8_t>(written.begin(), written.begin() + 4)),
              (std::vector<std::uint8_t>{0xFF, 0xFD, 0xA4, 0x04}));
}

// Syncs inside frame data pass an 11-bit test but not a decoder: FF F5 F4 (bit rate
// index 15) and a valid header whose next one is not at its length are dropped, and
// the output begins exactly at the first frame followed by another.
TEST_F(PumpPipeTest, StartGateOnAudioStartsAtTheFirstConfirmedFrame) {
    select_streams({{0xC3, out_[1]}}, true);
    std::vector<std::uint8_t> frames(2 * 576 + 4, 0x00);
    for (const std::size_t at : {std::size_t{0}, std::size_t{576}, std::size_t{1152}}) {
        frames[at] = 0xFF;
        frames[at + 1] = 0xFD;
        frames[at + 2] = 0xA4;
        frames[at + 3] = 0x04;
    }
    append(0xC3, {0x7F, 0xFF, 0xF5, 0xF4, 0x04, 0xFF, 0xFD, 0xA4, 0x04, 0x00});
    append(0xC3, frames);

    pump_outputs(psinspect::pump_mode::write_only);
    EXPECT_TRUE(slot(0xC3).started);
    EXPECT_EQ(drain_pipe(out_[0]), frames);
}

TEST_F(PumpPipeTest, EndOfInputClosesOutputsWithNothingLeftToWrite) {
    select_streams({{0xC0, out_[1]}}, true);
    append(0xC0, {0x00, 0x01, 0x02});  // can never pass the gate
    psinspect::position.input_done = true;

    pump_outputs(psinspect::pump_mode::write_only);
    EXPECT_EQ(slot(0xC0).fd, psinspect::FD_UNUSED);
    EXPECT_EQ(psinspect::outputs.buffered_total, 0) << "the bytes held by the gate go with the output";
    // The write end was closed: the reader sees the end of the stream.
    char c = 0;
    EXPECT_EQ(read(out_[0], &c, 1), 0);
}

TEST_F(PumpPipeTest, PartialWritesLeaveTheRestQueuedInOrder) {
    select_streams({{0xE0, out_[1]}});
    const std::vector<std::uint8_t> filler(60000, 0xAA);
    ASSERT_EQ(write(out_[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    std::vector<std::uint8_t> data(2 * CHUNK_DATA_SIZE + 123);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i % 253);
    }
    append(0xE0, data);

    pump_outputs(psinspect::pump_mode::write_only);
    const int first_write = static_cast<int>(data.size()) - static_cast<int>(slot(0xE0).buffered);
    EXPECT_GT(first_write, 0);
    EXPECT_LT(first_write, CHUNK_DATA_SIZE) << "the pipe had no room for a whole chunk";
    EXPECT_EQ(slot(0xE0).first_chunk->read_pos, first_write);

    std::vector<std::uint8_t> received = drain_pipe(out_[0]);
    ASSERT_GE(received.size(), filler.size());
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(filler.size()));
    for (int calls = 0; psinspect::outputs.buffered_total != 0 && calls < 100; ++calls) {
        pump_outputs(psinspect::pump_mode::write_only);
        const auto more = drain_pipe(out_[0]);
        received.insert(received.end(), more.begin(), more.end());
    }
    EXPECT_EQ(received, data);
}

// A file named by -o is opened when first written to, and what it held before
// is gone.
TEST_F(PumpTest, OutputFileIsTruncatedWhenOpened) {
    const std::string name = ::testing::TempDir() + "pump_test_old_file_" + std::to_string(getpid());
    made_paths_.push_back(name);
    {
        const std::vector<std::uint8_t> old(10000, 0x4F);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
        close(fd);
    }
    slot(0xE0).fd = psinspect::FD_NOT_OPEN;
    slot(0xE0).file_name = made_paths_.back().c_str();
    select_streams({});
    append(0xE0, {0x00, 0x00, 0x01, 0xB3, 0x2D});
    // The drain: a regular file takes a partly filled chunk only once input is done.
    psinspect::position.input_done = true;

    for (int calls = 0; psinspect::outputs.buffered_total != 0 && calls < 100; ++calls) {
        pump_outputs(psinspect::pump_mode::write_only);
    }
    ASSERT_GE(slot(0xE0).fd, 0);
    close(slot(0xE0).fd);
    slot(0xE0).fd = psinspect::FD_UNUSED;
    struct stat written {};
    ASSERT_EQ(stat(name.c_str(), &written), 0);
    EXPECT_EQ(written.st_size, 5);
}

// Outputs of each kind with a queue of two full chunks and a part of a third, pumped
// once while input goes on.
struct QueueCase {
    const char* name;
    bool regular_file;  // else a pipe with room for one write
    bool named_by_o;    // opened by the pump, else a descriptor given (standard output)
    bool input_done;
    int expected_written;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class PumpQueueTest : public PumpTest, public ::testing::WithParamInterface<QueueCase> {};

constexpr int PART = 123;

// A regular file is always writable and nobody waits on it: while input goes on it
// gets whole chunks only, the partly filled newest one staying queued until it is
// full or the input ends. A pipe gets a whole write at once, the newest bytes
// included when the queue is shorter, as a reader may be waiting for them.
TEST_P(PumpQueueTest, WritesEveryChunkThatMayGoInOneCall) {
    const QueueCase& c = GetParam();
    const std::string name = ::testing::TempDir() + "pump_test_queue_" + std::to_string(getpid());
    made_paths_.push_back(name);
    int read_fd = -1;
    int write_fd = -1;
    if (c.regular_file) {
        unlink(name.c_str());
        write_fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        read_fd = open(name.c_str(), O_RDONLY);
        if (c.named_by_o) {
            close(write_fd);
            write_fd = psinspect::FD_NOT_OPEN;
        }
    } else {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, STREAM_WRITE_SIZE), STREAM_WRITE_SIZE);
        make_nonblocking(ends[0]);
        make_nonblocking(ends[1]);
        read_fd = ends[0];
        write_fd = ends[1];
    }
    ASSERT_GE(read_fd, 0);
    slot(0xE0).fd = write_fd;
    slot(0xE0).file_name = made_paths_.back().c_str();
    select_streams({});
    std::vector<std::uint8_t> data(2 * CHUNK_DATA_SIZE + PART);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i % 251);
    }
    append(0xE0, data);
    psinspect::position.input_done = c.input_done;

    pump_outputs(c.input_done ? psinspect::pump_mode::write_only : BUFFERED);
    EXPECT_EQ(slot(0xE0).buffered, static_cast<std::int64_t>(data.size()) - c.expected_written);
    const std::vector<std::uint8_t> received = drain_pipe(read_fd);
    EXPECT_TRUE(received == std::vector<std::uint8_t>(data.begin(), data.begin() + c.expected_written))
        << "received " << received.size() << " bytes";
    if (c.input_done) {
        // Nothing left: the next pass closes the output.
        pump_outputs(psinspect::pump_mode::write_only);
        EXPECT_EQ(slot(0xE0).fd, psinspect::FD_UNUSED);
    } else if (slot(0xE0).fd >= 0) {
        close(slot(0xE0).fd);
        slot(0xE0).fd = psinspect::FD_UNUSED;
    }
    close(read_fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PumpQueueTest,
    ::testing::Values(QueueCase{"RegularFileHoldsItsNewestChunk", true, false, false, 2 * CHUNK_DATA_SIZE},
                      QueueCase{"RegularFileNamedByOHoldsItsNewestChunk", true, true, false, 2 * CHUNK_DATA_SIZE},
                      QueueCase{"RegularFileGetsAllOnceInputIsDone", true, false, true, 2 * CHUNK_DATA_SIZE + PART},
                      QueueCase{"PipeGetsAWholeWrite", false, false, false, STREAM_WRITE_SIZE}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

class PumpFileTest : public PumpTest {
protected:
    void SetUp() override {
        PumpTest::SetUp();
        name_ = ::testing::TempDir() + "pump_test_file_" + std::to_string(getpid());
        made_paths_.push_back(name_);
        unlink(name_.c_str());
        fd_ = open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (slot(0xE0).fd >= 0 || slot(0xC0).fd >= 0) {
            close(fd_);
        }
        PumpTest::TearDown();
    }
    std::vector<std::uint8_t> file_bytes() const {
        const int fd = open(name_.c_str(), O_RDONLY);
        std::vector<std::uint8_t> bytes = drain_pipe(fd);
        close(fd);
        return bytes;
    }
    std::string name_;
    int fd_ = -1;
};

// A queue that never fills a chunk is not written while input goes on, and the
// call does not wait on it: input at hand is taken at once.
TEST_F(PumpFileTest, PartOfAChunkWaitsForTheDrain) {
    select_streams({{0xE0, fd_}});
    append_filler(0xE0, PART);
    EXPECT_TRUE(pump_outputs(BUFFERED));
    EXPECT_EQ(slot(0xE0).buffered, PART);
    EXPECT_TRUE(file_bytes().empty());

    psinspect::position.input_done = true;
    pump_outputs(psinspect::pump_mode::write_only);
    EXPECT_EQ(file_bytes(), std::vector<std::uint8_t>(PART, 0x55));
    EXPECT_EQ(psinspect::outputs.buffered_total, 0);
}

// Holding the partial chunk never holds input back, however far past the high-water
// mark the chunk holds: only more input can complete it. With only this file open,
// counting it would stop the input for good.
TEST_F(PumpFileTest, AHeldChunkAboveHighWaterNeverHoldsInputBack) {
    select_streams({{0xE0, fd_}});
    ASSERT_GT(psinspect::outputs.chunk_fill, QUEUE_HIGH_WATER + 1 + PART);
    append_filler(0xE0, QUEUE_HIGH_WATER + 1 + PART);
    EXPECT_TRUE(pump_outputs(BUFFERED)) << "input was held back for bytes that only more input lets go";
    EXPECT_EQ(slot(0xE0).buffered, QUEUE_HIGH_WATER + 1 + PART);
    EXPECT_TRUE(file_bytes().empty());

    // Whole chunks above the mark are written at once, and the held rest is not counted.
    append_filler(0xE0, 2 * psinspect::outputs.chunk_fill - (QUEUE_HIGH_WATER + 1 + PART) + PART);
    bool taken = false;
    for (int calls = 0; calls < 4 && !taken; ++calls) {
        taken = pump_outputs(BUFFERED);
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(slot(0xE0).buffered, PART);
    EXPECT_EQ(file_bytes().size(), static_cast<std::size_t>(2 * psinspect::outputs.chunk_fill));
}

// However many whole chunks a block of input filled, one call writes them all: a
// file that got fewer each call than the input brings would queue without end.
TEST_F(PumpFileTest, EveryWholeChunkGoesInOneCall) {
    select_streams({{0xE0, fd_}});
    constexpr int CHUNKS = 9;
    append_filler(0xE0, CHUNKS * psinspect::outputs.chunk_fill + PART);
    EXPECT_TRUE(pump_outputs(BUFFERED));
    EXPECT_EQ(slot(0xE0).buffered, PART);
    EXPECT_EQ(file_bytes().size(), static_cast<std::size_t>(CHUNKS) * psinspect::outputs.chunk_fill);
}

// Under -s the gate drops what comes before the sequence header within the held
// chunk; the drain writes from the header on.
TEST_F(PumpFileTest, StartGatePassesWithinTheHeldChunk) {
    select_streams({{0xE0, fd_}}, true);
    const std::vector<std::uint8_t> data{0x00, 0x00, 0x01, 0xB3, 0x16, 0x00};
    append_filler(0xE0, 500, 0x47);
    append(0xE0, data);
    pump_outputs(BUFFERED);
    EXPECT_TRUE(slot(0xE0).started);
    EXPECT_EQ(slot(0xE0).buffered, static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(file_bytes().empty());

    psinspect::position.input_done = true;
    pump_outputs(psinspect::pump_mode::write_only);
    EXPECT_EQ(file_bytes(), data);
}

// Takes every descriptor below FD_SETSIZE, then pumps: the output is opened above them.
void pump_with_low_descriptors_taken() {
    const rlimit files{FD_SETSIZE + 16, FD_SETSIZE + 16};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
        std::exit(2);
    }
    while (dup(2) < FD_SETSIZE - 1) {
    }
    pump_outputs(psinspect::pump_mode::write_only);
}

// select can watch descriptors below FD_SETSIZE only: an output opened above them
// is refused as if no descriptor had been left.
TEST_F(PumpTest, OutputDescriptorBeyondTheSelectSetIsRefused) {
    const std::string name = ::testing::TempDir() + "pump_test_high_fd_" + std::to_string(getpid());
    made_paths_.push_back(name);
    slot(0xE0).fd = psinspect::FD_NOT_OPEN;
    slot(0xE0).file_name = made_paths_.back().c_str();
    select_streams({});
    EXPECT_EXIT(pump_with_low_descriptors_taken(), ::testing::ExitedWithCode(1),
                "^Cannot open " + name + ": " + std::strerror(EMFILE) + "\n$");
}

}  // namespace

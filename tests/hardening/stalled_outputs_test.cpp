// Outputs that do not take what is queued for them: a FIFO that no process opens,
// a reader that stops for seconds and then resumes, a reader that goes away. Each
// runs the real program on a stream fed through a pipe at the test's pace.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "live_process.h"
#include "runner.h"
#include "stream_makers.h"

namespace psinspect::test {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Input is held back once every open output has more than this many bytes queued.
constexpr long QUEUE_HIGH_WATER = 262143;
// What the program may hold on top of its queues: its input buffer (256 KiB and a
// page), and one pump period of queued bytes (a read from the feeding pipe, 64 KiB).
constexpr long INPUT_BUFFER = 256L * 1024 + 4096;
constexpr long PUMP_PERIOD = 64L * 1024;
// A FIFO carrying a stream is given a capacity of 1 MiB.
constexpr long FIFO_BUFFER = 1024L * 1024;

void pause_briefly() { std::this_thread::sleep_for(5ms); }

// Feeds the input, reading nothing, until the child has read nothing more for
// 1.5 s; the bytes it had read by then. A child that never stops reading (or ends)
// within the timeout gives SIZE_MAX.
std::size_t feed_until_held(live_process& child, const bytes& input, std::size_t& fed,
                            std::chrono::seconds timeout = 30s) {
    const auto deadline = clock_type::now() + timeout;
    std::size_t consumed = SIZE_MAX;
    auto since = clock_type::now();
    while (clock_type::now() < deadline && child.running()) {
        fed = child.feed(input, fed);
        std::this_thread::sleep_for(100ms);
        const std::size_t now = fed - child.unread_input();
        if (now != consumed) {
            consumed = now;
            since = clock_type::now();
        } else if (clock_type::now() - since >= 1500ms) {
            return consumed;
        }
    }
    return SIZE_MAX;
}

// Without -m the program does not read its input while its only output is a FIFO
// that nobody has opened: it retries the open once a second, asleep in between.
TEST(StalledOutputs, FifoWithoutReaderHoldsInputUnread) {
    work_dir dir;
    make_fifo(dir.file("v.fifo"));
    const made_stream stream = interleaved_stream(8, 1000, false);
    live_process child({.args = {"-v", "0", "-o", "v.fifo"}, .dir = dir.path(), .pipe_stdout = false});
    ASSERT_EQ(child.feed(stream.input, 0), stream.input.size());

    std::this_thread::sleep_for(500ms);
    const long ticks_before = child.cpu_ticks();
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(child.running()) << child.stderr_text();
    EXPECT_EQ(child.unread_input(), stream.input.size());
    // Sleeping between retries, not spinning (clock ticks are 10 ms).
    EXPECT_LT(child.cpu_ticks() - ticks_before, 25);
}

// With -m the input goes on being read and queued for the FIFO until the offset is
// known; from then on the run waits for the reader like any other. Once a reader
// comes, the whole video payload reaches it in order.
TEST(StalledOutputs, MplexOffsetQueuesInputUntilReported) {
    work_dir dir;
    make_fifo(dir.file("v.fifo"));
    made_stream stream = interleaved_stream(512, 2048, false, 90000);
    append_packet(stream, 0xC0, 9999, 100, 87000);
    const std::size_t audio_end = stream.input.size();
    const made_stream rest = interleaved_stream(512, 2048, false, 200000);
    stream.input.insert(stream.input.end(), rest.input.begin(), rest.input.end());
    stream.video.insert(stream.video.end(), rest.video.begin(), rest.video.end());

    live_process child({.args = {"-m", "-v", "0", "-o", "v.fifo"}, .dir = dir.path()});
    std::string out;
    std::size_t fed = 0;
    const auto deadline = clock_type::now() + 30s;
    while (out.empty() && child.running() && clock_type::now() < deadline) {
        fed = child.feed(stream.input, fed);
        child.drain_output(out);
        pause_briefly();
    }
    ASSERT_EQ(out, "3000\n") << child.stderr_text();

    // After the report the reading stops within the input buffer's reach.
    const std::size_t consumed = feed_until_held(child, stream.input, fed);
    ASSERT_NE(consumed, SIZE_MAX) << "the input went on being read; " << child.stderr_text();
    EXPECT_GE(consumed, audio_end);
    EXPECT_LE(consumed, audio_end + INPUT_BUFFER);

    const int reader = open_fifo_reader(dir.file("v.fifo"));
    bytes received;
    while (child.running() && clock_type::now() < deadline + 30s) {
        fed = child.feed(stream.input, fed);
        if (fed == stream.input.size()) child.close_input();
        read_available(reader, received);
        pause_briefly();
    }
    read_available(reader, received);
    close(reader);
    const exit_info end = child.wait(1s);
    ASSERT_TRUE(end.exited) << child.stderr_text();
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(child.stderr_text(), "Could not read\n");
    EXPECT_TRUE(received == stream.video) << "received " << received.size() << " of " << stream.video.size();
}

// Input already read into the buffer is not held up by a FIFO whose reader lags:
// while the video FIFO is full and its reader takes nothing, select does not wait
// for it (once per pump period) before the buffered bytes are handed on, and the
// offset of -m, 2 MB into the input, comes as soon as the input is there. (Waiting
// a second each time takes over 20 s.)
TEST(StalledOutputs, BufferedInputIsNotHeldByALaggingReader) {
    work_dir dir;
    make_fifo(dir.file("v.fifo"));
    make_fifo(dir.file("a.fifo"));
    made_stream stream = interleaved_stream(1000, 2048, false, 90000);
    append_packet(stream, 0xC0, 9999, 100, 87000);
    const int video_reader = open_fifo_reader(dir.file("v.fifo"));
    const int audio_reader = open_fifo_reader(dir.file("a.fifo"));
    live_process child({.args = {"-m", "-v", "0", "-o", "v.fifo", "-a", "0", "-o", "a.fifo"}, .dir = dir.path()});
    // A pipe larger than the input buffer, so that a read fills the buffer (256 KiB)
    // and several pump periods' worth of input is at hand between reads.
    ASSERT_GE(fcntl(child.input(), F_SETPIPE_SZ, 1 << 20), 1 << 20);
    const auto start = clock_type::now();
    std::string out;
    std::size_t fed = 0;
    bytes audio;
    while (out.empty() && child.running() && clock_type::now() < start + 60s) {
        fed = child.feed(stream.input, fed);
        child.drain_output(out);
        read_available(audio_reader, audio);
        pause_briefly();
    }
    const auto took = clock_type::now() - start;
    ASSERT_EQ(out, "3000\n") << child.stderr_text();
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    close(video_reader);
    close(audio_reader);
}

// The input ends before -m knows its offset, while the only output is a FIFO with no
// reader: standard output is closed at once, so that whoever reads the offset is not
// left waiting, and the FIFO still gets every byte once it has a reader.
TEST(StalledOutputs, OffsetNeverKnownClosesStandardOutput) {
    work_dir dir;
    make_fifo(dir.file("v.fifo"));
    const made_stream stream = interleaved_stream(64, 2048, false);
    live_process child({.args = {"-m", "-v", "0", "-o", "v.fifo"}, .dir = dir.path()});
    ASSERT_TRUE(child.feed_all(stream.input, 30s)) << child.stderr_text();
    std::string out;
    const auto deadline = clock_type::now() + 30s;
    while (child.drain_output(out) && clock_type::now() < deadline) pause_briefly();
    ASSERT_LT(clock_type::now(), deadline) << "standard output was left open";
    EXPECT_EQ(out, "");
    EXPECT_TRUE(child.running()) << "the run ended without its FIFO reader";
    EXPECT_EQ(child.stderr_text(), "Could not read\nNo time stamp for the mplex offset: no PTS seen on audio 0\n");

    const int reader = open_fifo_reader(dir.file("v.fifo"));
    bytes received;
    while (child.running() && clock_type::now() < deadline + 30s) {
        read_available(reader, received);
        pause_briefly();
    }
    read_available(reader, received);
    close(reader);
    const exit_info end = child.wait(1s);
    ASSERT_TRUE(end.exited) << child.stderr_text();
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_TRUE(received == stream.video) << "received " << received.size() << " of " << stream.video.size();
}

// A reader that stops for seconds: while every output is full the input is held
// back, memory stays near the queue limit per output, and once the readers resume
// every byte arrives.
class StalledReader : public testing::TestWithParam<int> {};

TEST_P(StalledReader, HoldsInputBackAndLosesNothing) {
    const int outputs = GetParam();
    constexpr std::size_t PAYLOAD = 2000;
    work_dir dir;
    std::vector<std::string> args = {"-v", "0", "-o", "v.fifo"};
    make_fifo(dir.file("v.fifo"));
    if (outputs == 2) {
        args.insert(args.end(), {"-a", "0", "-o", "a.fifo"});
        make_fifo(dir.file("a.fifo"));
    }
    const made_stream stream = interleaved_stream(4096, PAYLOAD, outputs == 2);
    const std::size_t packet_size = stream.input.size() / (outputs == 2 ? 8192 : 4096);

    std::vector<int> readers = {open_fifo_reader(dir.file("v.fifo"))};
    if (outputs == 2) readers.push_back(open_fifo_reader(dir.file("a.fifo")));
    std::vector<bytes> received(readers.size());
    auto delivered = [&] {
        std::size_t total = 0;
        for (const bytes& r : received) total += r.size();
        return total;
    };
    auto read_all = [&] {
        for (std::size_t i = 0; i < readers.size(); ++i) read_available(readers[i], received[i]);
    };

    live_process child({.args = args, .dir = dir.path(), .pipe_stdout = false});
    std::size_t fed = 0;
    const auto deadline = clock_type::now() + 60s;
    while (delivered() < std::size_t{1024} * 1024 && child.running() && clock_type::now() < deadline) {
        fed = child.feed(stream.input, fed);
        read_all();
        pause_briefly();
    }
    const long baseline_kib = child.status_kib("VmRSS");
    const std::size_t delivered_at_stall = delivered();

    const std::size_t consumed = feed_until_held(child, stream.input, fed);
    ASSERT_NE(consumed, SIZE_MAX) << "input went on being read while every output was full; " << child.stderr_text();
    const long peak_kib = child.status_kib("VmHWM");

    // Payload read but not delivered: the queues, the FIFOs' own buffers, the input
    // buffer.
    const long held = static_cast<long>(consumed * PAYLOAD / packet_size) - static_cast<long>(delivered_at_stall);
    EXPECT_LE(held, outputs * (QUEUE_HIGH_WATER + PUMP_PERIOD + FIFO_BUFFER + 4096) + INPUT_BUFFER);
    EXPECT_GT(held, outputs * QUEUE_HIGH_WATER);
    const long growth_kib = peak_kib - baseline_kib;
    RecordProperty("peak_growth_kib", static_cast<int>(growth_kib));
    std::cout << "outputs " << outputs << ": VmRSS " << baseline_kib << " KiB before the stall, VmHWM " << peak_kib
              << " KiB during it (+" << growth_kib << " KiB)\n";
#ifndef PSINSPECT_SANITIZED
    // The sanitizer's allocator keeps freed blocks in quarantine, so only the normal
    // build's figure says anything about the program. The growth may include the
    // first touch of input buffer pages the run had not needed before the stall.
    EXPECT_LE(growth_kib * 1024, outputs * (QUEUE_HIGH_WATER + 256L * 1024) + INPUT_BUFFER);
#endif

    while (child.running() && clock_type::now() < deadline) {
        fed = child.feed(stream.input, fed);
        if (fed == stream.input.size()) child.close_input();
        read_all();
        pause_briefly();
    }
    read_all();
    for (int reader : readers) close(reader);
    const exit_info end = child.wait(1s);
    ASSERT_TRUE(end.exited) << child.stderr_text();
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(child.stderr_text(), "Could not read\n");
    EXPECT_TRUE(received[0] == stream.video) << "video: " << received[0].size() << " of " << stream.video.size();
    if (outputs == 2) {
        EXPECT_TRUE(received[1] == stream.audio) << "audio: " << received[1].size() << " of " << stream.audio.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, StalledReader, testing::Values(1, 2));

// A reader that goes away ends the run by the default action of the broken-pipe
// signal, on a FIFO as on standard output.
TEST(StalledOutputs, ReaderThatExitsEarlyEndsTheRunBySigpipe) {
    const made_stream stream = interleaved_stream(2048, 2048, false);
    for (const bool to_fifo : {true, false}) {
        SCOPED_TRACE(to_fifo ? "FIFO" : "standard output");
        work_dir dir;
        std::vector<std::string> args = {"-v", "0"};
        int reader = -1;
        if (to_fifo) {
            make_fifo(dir.file("v.fifo"));
            args.insert(args.end(), {"-o", "v.fifo"});
            reader = open_fifo_reader(dir.file("v.fifo"));
        }
        live_process child({.args = args, .dir = dir.path(), .pipe_stdout = !to_fifo});
        if (!to_fifo) reader = dup(child.output());
        bytes received;
        std::size_t fed = 0;
        const auto deadline = clock_type::now() + 30s;
        while (received.size() < 1000 && child.running() && clock_type::now() < deadline) {
            fed = child.feed(stream.input, fed);
            read_available(reader, received);
            pause_briefly();
        }
        close(reader);
        child.close_output();
        while (child.running() && clock_type::now() < deadline) {
            fed = child.feed(stream.input, fed);
            pause_briefly();
        }
        const exit_info end = child.wait(1s);
        ASSERT_TRUE(end.ended);
        EXPECT_FALSE(end.exited) << "exit status " << end.exit_code << "; " << child.stderr_text();
        EXPECT_EQ(end.signal, SIGPIPE);
    }
}

// A reader that comes late to a FIFO: opens it, reads until `size` bytes came
// (10 s at most), closes it.
bytes read_late_reader(const std::filesystem::path& fifo, std::size_t size) {
    const int reader = open_fifo_reader(fifo);
    bytes received;
    const auto deadline = clock_type::now() + 10s;
    while (received.size() < size && clock_type::now() < deadline) {
        read_available(reader, received);
        pause_briefly();
    }
    close(reader);
    return received;
}

// Two tracks selected and only one ever read (the other never given to mplex): once
// the input is done and only the FIFO without reader holds bytes, one line after
// 5 s names it and what waits for it, and the run goes on waiting; a reader that
// comes after all gets every byte.
TEST(StalledOutputs, AFifoNeverOpenedIsNamedAfterFiveSeconds) {
    const made_stream stream = interleaved_stream(20, 1500, true);
    work_dir dir;
    make_fifo(dir.file("a.fifo"));
    live_process child(
        {.args = {"-a", "0", "-o", "a.fifo", "-v", "0", "-o", "v.m2v"}, .dir = dir.path(), .pipe_stdout = false});
    ASSERT_TRUE(child.feed_all(stream.input, 10s));
    const auto input_done = clock_type::now();
    const std::string waiting =
        "Could not read\nWaiting for a reader of a.fifo (" + std::to_string(stream.audio.size()) + " bytes queued)\n";
    while (child.running() && child.stderr_text() != waiting && clock_type::now() - input_done < 10s) {
        std::this_thread::sleep_for(100ms);
    }
    const auto told = clock_type::now() - input_done;
    ASSERT_TRUE(child.running()) << child.stderr_text();
    EXPECT_EQ(child.stderr_text(), waiting);
    EXPECT_GE(told, 4500ms);
    EXPECT_LT(told, 8s);
    EXPECT_TRUE(dir.read("v.m2v") == stream.video);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.stderr_text(), waiting) << "said once";

    const bytes received = read_late_reader(dir.file("a.fifo"), stream.audio.size());
    const exit_info end = child.wait(5s);
    EXPECT_TRUE(end.ended && end.exited && end.exit_code == 1) << child.stderr_text();
    EXPECT_TRUE(received == stream.audio);
}

// The JSON Lines listing, like the text one, is all out before the drain begins
// (its end says nothing on standard error that would flush it): a FIFO whose reader
// lags (here: none yet, within the 5 s before the waiting line; a file beside it
// lets the input be read to its end) keeps no line of it from its reader.
TEST(StalledOutputs, JsonLinesAreOutBeforeTheDrainWaits) {
    const made_stream stream = interleaved_stream(20, 1500, true);
    work_dir dir;
    const run_result plain = dir.run({.args = {"--json"}, .input = stream.input});
    ASSERT_TRUE(plain.exited && plain.exit_code == 0) << plain.summary();
    make_fifo(dir.file("a.fifo"));
    live_process child({.args = {"--json", "-a", "0", "-o", "a.fifo", "-v", "0", "-o", "v.m2v"}, .dir = dir.path()});
    std::string listing;
    std::size_t fed = 0;
    const auto start = clock_type::now();
    while (fed < stream.input.size() && child.running() && clock_type::now() - start < 10s) {
        fed = child.feed(stream.input, fed);
        child.drain_output(listing);
        pause_briefly();
    }
    ASSERT_EQ(fed, stream.input.size());
    child.close_input();
    const auto input_done = clock_type::now();
    while (child.running() && listing.size() < plain.out.size() && clock_type::now() - input_done < 3s) {
        child.drain_output(listing);
        pause_briefly();
    }
    ASSERT_TRUE(child.running()) << child.stderr_text();
    EXPECT_EQ(listing, plain.out);
    EXPECT_EQ(child.stderr_text(), "");

    const bytes received = read_late_reader(dir.file("a.fifo"), stream.audio.size());
    const exit_info end = child.wait(5s);
    EXPECT_TRUE(end.ended && end.exited && end.exit_code == 0) << child.stderr_text();
    EXPECT_TRUE(received == stream.audio);
}

}  // namespace
}  // namespace psinspect::test

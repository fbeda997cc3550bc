// A program stream of more than 4 GiB, made on the fly into a pipe and never stored:
// the offsets printed wrap at 2^32, the extracted video arrives whole, the --plot
// picture drawn beside them gives the size in full, and memory stays the same from
// the first GiB to the last. Pipes move it in a few seconds.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "live_process.h"
#include "runner.h"

namespace psinspect::test {
namespace {

using namespace std::chrono_literals;

// Each unit is one pack header and one video packet, 65536 bytes in all, so unit k
// begins at offset k * 65536 and unit 65536 at 2^32.
constexpr std::size_t UNIT_SIZE = 65536;
constexpr std::size_t PACK_SIZE = 14;
constexpr std::size_t PAYLOAD_SIZE = UNIT_SIZE - PACK_SIZE - 6 - 8;
constexpr std::uint64_t UNIT_COUNT = 65536 + 3;
constexpr std::size_t VARIANTS = 16;
constexpr int PIPE_SIZE = 1 << 20;

struct unit_set {
    std::array<bytes, VARIANTS> units;
    std::array<bytes, VARIANTS> payloads;
};

const unit_set& make_units() {
    static const unit_set set = [] {
        unit_set s;
        for (std::size_t v = 0; v < VARIANTS; ++v) {
            bytes payload(PAYLOAD_SIZE);
            for (std::size_t i = 0; i < PAYLOAD_SIZE; ++i) {
                payload[i] = static_cast<std::uint8_t>(v * 37 + i * 7 + i / 256);
            }
            s.units[v] =
                cat({pack_header_mpeg2(90000), pes_mpeg2({.stream_id = 0xE0, .pts = 90000, .payload = payload})});
            s.payloads[v] = payload;
        }
        return s;
    }();
    return set;
}

// The lines of a unit, with its offsets as they must be printed (32 bits, wrapped).
std::string unit_lines(std::uint64_t unit) {
    const auto offset = static_cast<std::uint32_t>(unit * UNIT_SIZE);
    char text[160];
    std::snprintf(text, sizeof text,
                  "%08x: mpeg2 pack hdr, 1.000 sec\n%08x: pes video 0; length=%zu; hdr=8; pts 1.000 sec\n", offset,
                  offset + static_cast<std::uint32_t>(PACK_SIZE), UNIT_SIZE - PACK_SIZE - 6);
    return text;
}

TEST(HugeStream, OffsetsWrapAndMemoryStaysFlatOverFourGibibytes) {
    const unit_set& set = make_units();
    ASSERT_EQ(set.units[0].size(), UNIT_SIZE);
    work_dir dir;
    make_fifo(dir.file("v.fifo"));
    const int reader = open_fifo_reader(dir.file("v.fifo"));
    fcntl(reader, F_SETPIPE_SZ, PIPE_SIZE);
    live_process child({.args = {"-v", "0", "-o", "v.fifo", "--plot", "p.svg"}, .dir = dir.path()});
    fcntl(child.input(), F_SETPIPE_SZ, PIPE_SIZE);

    std::uint64_t fed_units = 0;
    std::size_t fed_in_unit = 0;
    std::uint64_t received = 0;  // payload bytes
    bool payload_ok = true;
    std::uint64_t lines_checked = 0;  // units whose two lines matched
    std::string pending_lines;
    std::string first_mismatch;
    long peak_after_first_gib = -1;
    long peak_at_end = -1;
    std::vector<std::uint8_t> buffer(PIPE_SIZE);
    // Compares the complete units' lines received so far with what they must be.
    auto check_lines = [&] {
        std::size_t used = 0;
        for (std::string expected = unit_lines(lines_checked); pending_lines.size() - used >= expected.size();
             expected = unit_lines(lines_checked)) {
            if (pending_lines.compare(used, expected.size(), expected) != 0) {
                if (first_mismatch.empty()) first_mismatch = pending_lines.substr(used, 2 * expected.size());
                break;
            }
            used += expected.size();
            ++lines_checked;
        }
        pending_lines.erase(0, used);
    };

    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (child.running() && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[3] = {{child.input(), POLLOUT, 0}, {child.output(), POLLIN, 0}, {reader, POLLIN, 0}};
        if (fds[0].fd < 0) fds[0].events = 0;
        if (fds[1].fd < 0) fds[1].events = 0;
        if (poll(fds, 3, 100) <= 0) continue;

        if ((fds[0].revents & POLLOUT) != 0) {
            const bytes& unit = set.units[fed_units % VARIANTS];
            const ssize_t n = write(child.input(), unit.data() + fed_in_unit, UNIT_SIZE - fed_in_unit);
            if (n > 0) {
                fed_in_unit += static_cast<std::size_t>(n);
                if (fed_in_unit == UNIT_SIZE) {
                    fed_in_unit = 0;
                    ++fed_units;
                    if (fed_units == 16384) peak_after_first_gib = child.status_kib("VmHWM");
                    if (fed_units == UNIT_COUNT) {
                        peak_at_end = child.status_kib("VmHWM");
                        child.close_input();
                    }
                }
            }
        }
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = read(child.output(), buffer.data(), buffer.size());
            if (n <= 0) {
                child.close_output();
            } else {
                pending_lines.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
                check_lines();
            }
        }
        if ((fds[2].revents & POLLIN) != 0) {
            const ssize_t n = read(reader, buffer.data(), buffer.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                const std::uint64_t unit = received / PAYLOAD_SIZE;
                const std::size_t at = received % PAYLOAD_SIZE;
                const std::size_t take = std::min<std::size_t>(PAYLOAD_SIZE - at, static_cast<std::size_t>(n - done));
                payload_ok = payload_ok &&
                             std::memcmp(buffer.data() + done, set.payloads[unit % VARIANTS].data() + at, take) == 0;
                done += static_cast<ssize_t>(take);
                received += take;
            }
        }
    }
    const exit_info end = child.wait(30s, &pending_lines);
    // What the pipe and the FIFO still hold after the end: the last description
    // lines are written at the exit.
    while (child.drain_output(pending_lines)) {
    }
    check_lines();
    bytes rest;
    read_available(reader, rest);
    close(reader);
    received += rest.size();

    ASSERT_TRUE(end.exited) << "did not end; fed " << fed_units << " units, " << child.stderr_text();
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(child.stderr_text(), "Could not read\n");
    EXPECT_EQ(fed_units, UNIT_COUNT);
    EXPECT_TRUE(first_mismatch.empty()) << "after " << lines_checked << " units, got:\n" << first_mismatch;
    EXPECT_EQ(lines_checked, UNIT_COUNT);
    EXPECT_TRUE(pending_lines.empty()) << "more lines than units: " << pending_lines.substr(0, 200);
    EXPECT_EQ(received, UNIT_COUNT * PAYLOAD_SIZE);
    EXPECT_TRUE(payload_ok) << "the video payload differs from what was sent";
    const bytes picture = dir.read("p.svg");
    const std::string size_attribute = " data-file-size=\"" + std::to_string(UNIT_COUNT * UNIT_SIZE) + "\"";
    EXPECT_NE(std::string(picture.begin(), picture.end()).find(size_attribute), std::string::npos);
    std::cout << "VmHWM " << peak_after_first_gib << " KiB after 1 GiB, " << peak_at_end << " KiB after "
              << UNIT_COUNT * UNIT_SIZE << " bytes\n";
#ifndef PSINSPECT_SANITIZED
    // The sanitizer's allocator quarantines freed chunks, so only the normal build's
    // figure measures the program. A queue spans one chunk (1 MiB and a page) more
    // at the moment it is fullest, which a loaded machine may first bring about late
    // in the run; growth with the input would be far more.
    EXPECT_LE(peak_at_end - peak_after_first_gib, 2048) << "memory grew with the input";
#endif
}

}  // namespace
}  // namespace psinspect::test

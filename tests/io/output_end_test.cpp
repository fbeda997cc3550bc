// How outputs are opened, written and closed: a failed open or write ends the run
// with its message, an old file takes exactly the new stream, MPEG-1 packets give
// their payload from after their own header, and the bytes that -s still holds when
// the input ends are dropped with the output.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "builders.h"
#include "muxed_stream.h"
#include "runner.h"

namespace output_test {
namespace {

using namespace std::chrono_literals;
using namespace psinspect::test;

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

void expect_normal_end(const run_result& r) {
    EXPECT_EQ(r.err, "Could not read\n");
    EXPECT_TRUE(r.exited) << r.summary();
    EXPECT_EQ(r.exit_code, 1);
}

TEST(OutputFailures, EndTheRunWithTheirMessage) {
    struct failure {
        std::vector<std::string> args;
        bool close_stdout;
        std::string message;
        bool reads_nothing;  // the open comes before the first read of the input
    };
    const std::vector<failure> cases = {
        {{"-v", "0", "-o", "/dev/full"},
         false,
         "Error writing to fifo: " + std::string(std::strerror(ENOSPC)) + " (/dev/full)\n",
         false},
        {{"-v", "0"},
         true,
         "Error writing to fifo: " + std::string(std::strerror(EBADF)) + " (standard output)\n",
         false},
        {{"-v", "0", "-o", "."}, false, "Cannot open .: " + std::string(std::strerror(EISDIR)) + "\n", true},
        {{"-a", "0", "-o", "a0", "-v", "0", "-o", "gone/v0"},
         false,
         "Cannot open gone/v0: " + std::string(std::strerror(ENOENT)) + "\n",
         true},
    };
    const bytes stream = cat({pes_mpeg2({.stream_id = 0xC0, .pts = 3000, .payload = repeat(0x55, 300)}),
                              pes_mpeg2({.stream_id = 0xE0, .pts = 3000, .payload = repeat(0xAA, 5000)})});
    for (const failure& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        work_dir dir;
        const run_result r = dir.run({.args = c.args, .input = stream, .close_stdout = c.close_stdout});
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(r.exited) << r.summary();
        EXPECT_EQ(r.exit_code, 1);
        if (c.reads_nothing) {
            EXPECT_EQ(r.out, "") << "no packet was read, so none was described";
        }
    }
}

TEST(OutputFiles, AnOldLongerFileEndsUpHoldingExactlyTheNewStream) {
    const muxed_stream s = make_muxed_stream(400 << 10, 7);
    work_dir dir;
    dir.write("v0", repeat(0xEE, 2 << 20));
    const run_result r = dir.run({.args = {"-v", "0", "-o", "v0"}, .input = s.input});
    expect_normal_end(r);
    const bytes written = dir.read("v0");
    EXPECT_EQ(written.size(), s.expected(VIDEO_0).size());
    EXPECT_TRUE(written == s.expected(VIDEO_0));
}

// The payload of a packet in MPEG-1 syntax begins after its stuffing, its STD buffer
// field and its time stamp field, whatever its byte 2 holds.
TEST(OutputPayload, Mpeg1PacketsStartAfterTheirOwnHeader) {
    struct layout {
        const char* name;
        pes1_fields fields;
    };
    const std::vector<layout> cases = {
        {"no time stamps", {}},
        {"PTS", {.pts = 90000}},
        {"PTS and DTS", {.pts = 93003, .dts = 90000}},
        {"STD field and no time stamps", {.std_field = true, .std_size = 46}},
        {"stuffing, STD field, PTS and DTS",
         {.stuffing = 3, .std_field = true, .std_scale_1024 = true, .std_size = 232, .pts = 93003, .dts = 90000}},
        {"sixteen stuffing bytes and a PTS", {.stuffing = 16, .pts = 45}},
    };
    for (const layout& c : cases) {
        SCOPED_TRACE(c.name);
        pes1_fields first = c.fields;
        first.payload = garbage(450, 3);  // a window and two later pieces
        const pes1_fields second{.pts = 99000, .payload = garbage(20, 4)};
        const bytes stream = cat({pack_header_mpeg1(0), pes_mpeg1(first), padding_packet(10), pes_mpeg1(second)});
        work_dir dir;
        const run_result r = dir.run({.args = {"-a", "0"}, .input = stream});
        expect_normal_end(r);
        EXPECT_EQ(r.out, text(cat({first.payload, second.payload})));
    }
}

// Under -s an output whose stream never passed the start gate is closed at the end
// of the input with its last bytes (three at most) unwritten, and the run ends.
TEST(OutputStartGate, BytesStillHeldAtTheEndOfTheInputAreDropped) {
    struct remnant {
        const char* name;
        std::uint8_t stream_id;
        bytes payload;
    };
    const std::vector<remnant> cases = {
        {"one byte", 0xE0, {0x00}},
        {"three bytes of a start code", 0xE0, {0x00, 0x00, 0x01}},
        {"the first half of a frame sync", 0xC0, {0xFF, 0xF3}},
        {"a long payload without header", 0xE0, garbage(1000, 5)},
        {"a frame sync with a byte missing", 0xC0, cat({repeat(0x00, 300), {0xFF, 0xFB, 0x90}})},
    };
    for (const remnant& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream_arg = c.stream_id == 0xC0 ? "-a" : "-v";
        const bytes stream =
            cat({pes_mpeg2({.stream_id = c.stream_id, .pts = 3000, .payload = c.payload}), padding_packet(40)});
        for (const bool to_file : {false, true}) {
            SCOPED_TRACE(to_file ? "to a file" : "to standard output");
            std::vector<std::string> args{"-s", stream_arg, "0"};
            if (to_file) args.insert(args.end(), {"-o", "out"});
            work_dir dir;
            const run_result r = dir.run({.args = args, .input = stream, .timeout = 10s});
            expect_normal_end(r);
            if (to_file) {
                EXPECT_TRUE(dir.read("out").empty());
            } else {
                EXPECT_EQ(r.out, "");
            }
        }
    }
}

// A PES header may reach past the packet's first 200 bytes (3 + 255 at most): its
// bytes are skipped wherever they lie, and the output is the payload alone.
TEST(OutputPayload, LongPesHeadersAreSkippedPastTheWindow) {
    struct header_case {
        const char* name;
        pes2_fields fields;
        std::string line;  // the start of the listing's fields after the length
    };
    // PTS, DTS, every optional field, an extension-2 field of 127 bytes and 33
    // stuffing bytes: 218 header data bytes.
    const pes2_fields every_field{.pts = 93003,
                                  .dts = 90000,
                                  .flags = EVERY_OPTIONAL_FIELD,
                                  .optional_fields = every_optional_field(127),
                                  .header_stuffing = 33};
    const std::vector<header_case> cases = {
        {"every field", every_field, "hdr=221; pts 1.033 sec; dts 1.000 sec; escr; es; ci; crc; (pext)"},
        {"window ends with the header", {.pts = 90000, .header_stuffing = 192}, "hdr=200; pts 1.000 sec"},
        {"one header byte past the window", {.pts = 90000, .header_stuffing = 193}, "hdr=201; pts 1.000 sec"},
        {"longest header", {.header_stuffing = 255}, "hdr=258"},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A video stream cut into packets of 1800 bytes; the second has the long header.
        const bytes payload = garbage(5400, 9);
        pes2_fields first{.pts = 3000, .payload = bytes(payload.begin(), payload.begin() + 1800)};
        pes2_fields second = c.fields;
        second.payload = bytes(payload.begin() + 1800, payload.begin() + 3600);
        pes2_fields third{.payload = bytes(payload.begin() + 3600, payload.end())};
        // A packet whose length ends inside the same header gives nothing at all.
        const bytes header = pes_mpeg2_body(c.fields);
        const bytes cut = packet(0xE0, bytes(header.begin(), header.end() - 1));
        const bytes stream = cat({pes_mpeg2(first), pes_mpeg2(second), pes_mpeg2(third), cut});
        for (const bool to_file : {false, true}) {
            SCOPED_TRACE(to_file ? "to a file" : "to standard output");
            work_dir dir;
            std::vector<std::string> args{"-v", "0"};
            if (to_file) args.insert(args.end(), {"-o", "v.m2v"});
            const run_result r = dir.run({.args = args, .input = stream});
            expect_normal_end(r);
            const bytes out = to_file ? dir.read("v.m2v") : r.out_bytes();
            EXPECT_EQ(out.size(), payload.size());
            EXPECT_TRUE(out == payload);
            if (to_file) {
                const std::string listed = "length=" + std::to_string(pes_mpeg2(second).size() - 6) + "; " + c.line;
                EXPECT_NE(r.out.find(listed), std::string::npos) << r.out;
            }
        }
    }
}

}  // namespace
}  // namespace output_test

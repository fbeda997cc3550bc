// What the end of the input owes the outputs, as a user meets it: a listing reader
// that has gone away (psinspect ... | head -1) costs no extracted file a byte; a
// recording cut inside a packet gives the outputs every byte of it that is there,
// and the summary says where the cut is; a FIFO that the caller opened read-write as
// standard output keeps its reader; a socket named by -o is refused at once; and the
// program stream map, the directory and the ids 0xF0 to 0xFE are packets.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "builders.h"
#include "runner.h"
#include "spawn_psinspect.h"

namespace input_end_test {
namespace {

using namespace psinspect::test;

// A video packet of `size` payload bytes (with a PTS), its
// bytes counting up from `first` so that a lost or moved byte shows.
bytes video_packet(std::size_t size, std::uint8_t first) {
    bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(first + i * 7);
    }
    return pes_mpeg2({.stream_id = 0xE0, .pts = 9000, .payload = payload});
}

// The payload of video_packet(size, first).
bytes video_payload(std::size_t size, std::uint8_t first) {
    bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(first + i * 7);
    }
    return payload;
}

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// psinspect -v 0 -o v.m2v in.mpg | head -1, with head gone before psinspect writes:
// the listing meets a pipe without reader, and the run ends by SIGPIPE as before,
// but only once v.m2v holds every byte routed to it. A short listing breaks at the
// end of the input, a long one (the unknown hdr lines of bytes after the packets)
// while the input is still read.
TEST(InputEnd, AListingReaderThatHasGoneCostsTheFilesNothing) {
    bytes stream;
    bytes expected;
    for (int i = 0; i < 60; ++i) {
        stream = cat({stream, video_packet(2017, static_cast<std::uint8_t>(i))});
        expected = cat({expected, video_payload(2017, static_cast<std::uint8_t>(i))});
    }
    ASSERT_NE(expected.size() % 65536, 0U);
    for (const bool long_listing : {false, true}) {
        SCOPED_TRACE(long_listing ? "long listing" : "short listing");
        work_dir dir;
        const bytes input = long_listing ? cat({stream, garbage(60000)}) : stream;
        const int write_end = pipe_without_reader();
        const int status = run_with_stdout(dir, {"-v", "0", "-o", "v.m2v"}, input, write_end);
        close(write_end);
        EXPECT_EQ(status, 128 + SIGPIPE);
        EXPECT_EQ(dir.read("v.m2v").size(), expected.size());
        EXPECT_TRUE(dir.read("v.m2v") == expected);
        EXPECT_EQ(text_of(dir.read("stderr")), long_listing ? "" : "Could not read\n");
    }
}

// A recording that stops inside a packet's later pieces (past its first 200 bytes):
// the output gets every payload byte that is there, the listing shows the packet as
// it was announced, and the summary counts the bytes present and says where the cut
// is and how much is missing. Cut at every byte from the end of the window to the
// last byte but one.
TEST(InputEnd, APacketCutShortGivesTheOutputEveryByteThatIsThere) {
    constexpr std::size_t SIZE = 700;
    const bytes head = cat({pack_header_mpeg2(0), video_packet(300, 1)});
    const bytes last = video_packet(SIZE, 50);
    const bytes payload = cat({video_payload(300, 1), video_payload(SIZE, 50)});
    const bytes whole = cat({head, last});
    const std::size_t window_end = head.size() + 4 + 2 + 200;
    for (std::size_t cut = window_end; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const bytes input(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::size_t missing = whole.size() - cut;
        work_dir dir;
        const run_result extracted = dir.run({.args = {"-v", "0", "-o", "v.m2v"}, .input = input});
        EXPECT_EQ(extracted.err, "Could not read\n");
        EXPECT_EQ(extracted.exit_code, 1);
        const bytes out = dir.read("v.m2v");
        ASSERT_EQ(out.size(), payload.size() - missing);
        EXPECT_TRUE(out == bytes(payload.begin(), payload.end() - static_cast<std::ptrdiff_t>(missing)));
        // The summary every few bytes: each run costs a process.
        if (cut % 37 != 0 && cut + 1 != whole.size()) {
            continue;
        }
        const run_result summary = dir.run({.args = {"--summary"}, .input = input});
        EXPECT_NE(summary.out.find("  last packet cut short: video 0 at byte " + std::to_string(head.size()) + ", " +
                                   std::to_string(missing) + (missing == 1 ? " byte" : " bytes") + " missing\n"),
                  std::string::npos)
            << summary.out;
        EXPECT_NE(summary.out.find("  payload bytes: " + std::to_string(payload.size() - missing) + "\n"),
                  std::string::npos)
            << summary.out;
        const run_result listing = dir.run({.input = input});
        EXPECT_NE(listing.out.find(": pes video 0; length=" + std::to_string(last.size() - 6) + "; hdr=8; pts "),
                  std::string::npos)
            << listing.out;
    }
}

// A cut packet of private stream 1 is named by its substream, as its stream is.
TEST(InputEnd, APrivateStreamPacketCutShortIsNamedByItsSubstream) {
    const bytes head = pack_header_mpeg2(0);
    const bytes whole = cat({head, private1_packet(0x80, cat({{0x01, 0x00, 0x01}, repeat(0x0B, 600)}), 9000)});
    const bytes input(whole.begin(), whole.end() - 100);
    work_dir dir;
    const run_result text = dir.run({.args = {"--summary"}, .input = input});
    EXPECT_NE(text.out.find("  last packet cut short: private1, audio 0 at byte " + std::to_string(head.size()) +
                            ", 100 bytes missing\n"),
              std::string::npos)
        << text.out;
    const run_result json = dir.run({.args = {"--summary", "--json"}, .input = input});
    EXPECT_NE(json.out.find("\"cut_packet\": {\n      \"offset\": " + std::to_string(head.size()) +
                            ",\n      \"stream_id\": 189,\n      \"substream\": 128,\n      \"missing_bytes\": 100\n"),
              std::string::npos)
        << json.out;
}

// A program stream map as GStreamer's muxer writes it, listing an MPEG-1 video
// entry (its bytes hold 00 00 01 e0), a directory, and packets of ids 0xF0 and 0xFE
// around a video packet: each is one line and skipped by its length, no phantom
// packet and no skipped bytes; -a -4 takes the map whole.
TEST(InputEnd, MapDirectoryAndOtherIdsArePackets) {
    const bytes map_body = {0xE0, 0xFF, 0x00, 0x00, 0x00, 0x08, 0x01, 0xE0, 0x00, 0x00,
                            0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
    const bytes directory_body = {0x00, 0x01, 0x00, 0x00, 0x01, 0xBA, 0xFF, 0xFF};
    const bytes stream =
        cat({pack_header_mpeg2(0), packet(0xBC, map_body), video_packet(40, 3), packet(0xF0, {0x00, 0x00, 0x01, 0xC0}),
             packet(0xFE, {}), packet(0xFF, directory_body), program_end()});
    work_dir dir;
    const run_result listing = dir.run({.input = stream});
    EXPECT_EQ(listing.out,
              "00000000: mpeg2 pack hdr, 0.000 sec\n"
              "0000000e: program stream map; length=20\n"
              "00000028: pes video 0; length=48; hdr=8; pts 0.100 sec\n"
              "0000005e: pes stream 0xf0; length=4\n"
              "00000068: pes stream 0xfe; length=0\n"
              "0000006e: program stream directory; length=8\n"
              "0000007c: end of program stream\n");

    const run_result json = dir.run({.args = {"--json"}, .input = stream});
    for (const char* object :
         {R"({"offset":14,"type":"packet","kind":"program_stream_map","stream_id":188,"length":20})",
          R"({"offset":94,"type":"packet","kind":"other","stream_id":240,"length":4})",
          R"({"offset":110,"type":"packet","kind":"program_stream_directory","stream_id":255,)"
          R"("length":8})"}) {
        EXPECT_NE(json.out.find(std::string(object) + "\n"), std::string::npos) << object << "\n" << json.out;
    }

    const run_result summary = dir.run({.args = {"--summary"}, .input = stream});
    for (const char* text : {"  unrecognised bytes skipped: 0\n", "program stream map (stream 0xbc)\n  packets: 1\n",
                             "program stream directory (stream 0xff)\n  packets: 1\n",
                             "stream 0xf0 (stream 0xf0)\n  packets: 1\n", "video 0 (stream 0xe0)\n"}) {
        EXPECT_NE(summary.out.find(text), std::string::npos) << text << "\n" << summary.out;
    }

    const run_result map = dir.run({.args = {"-a", "-4", "-o", "map.bin", "-v", "0", "-o", "v.m2v"}, .input = stream});
    EXPECT_EQ(map.err, "Could not read\n");
    EXPECT_TRUE(dir.read("map.bin") == map_body);
    EXPECT_TRUE(dir.read("v.m2v") == video_payload(40, 3));
}

// psinspect -v 0 in.mpg 1<>fifo, and the reader comes later: the description the
// caller opened read-write stays open, so the FIFO keeps a reader meanwhile and the
// late reader gets the whole stream, more than the FIFO holds.
TEST(InputEnd, AFifoOpenedReadWriteAsStandardOutputKeepsWorking) {
    work_dir dir;
    bytes stream;
    bytes expected;
    for (int i = 0; i < 100; ++i) {
        stream = cat({stream, video_packet(2017, static_cast<std::uint8_t>(i))});
        expected = cat({expected, video_payload(2017, static_cast<std::uint8_t>(i))});
    }
    dir.write("in.mpg", stream);
    const std::string fifo = dir.file("out.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int read_write = keep_above_standard(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    const int in = keep_above_standard(open(dir.file("in.mpg").c_str(), O_RDONLY | O_CLOEXEC));
    const int err = keep_above_standard(open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const pid_t pid = spawn_psinspect({"-v", "0"}, dir.path(), {.in = in, .out = read_write, .err = err});
    close(in);
    close(err);
    close(read_write);
    usleep(300000);
    // Non-blocking, so that a FIFO left without writer is an end rather than a hang.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    bytes got;
    std::uint8_t block[65536];
    for (;;) {
        pollfd p{reader, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 20000), 0) << "no end of the stream";
        const ssize_t n = read(reader, block, sizeof block);
        if (n < 0 && errno == EAGAIN) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), block, block + n);
    }
    close(reader);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(text_of(dir.read("stderr")), "Could not read\n");
}

// A UNIX socket gives ENXIO at its open as a FIFO without reader does, but no reader
// will come: refused at once, as --plot refuses it.
TEST(InputEnd, ASocketNamedByMinusOIsRefusedAtOnce) {
    work_dir dir;
    const std::string path = dir.file("sock").string();
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v", "0", "-o", "sock"}, std::vector<std::string>{"--plot", "sock"}}) {
        const run_result r =
            dir.run({.args = args, .input = video_packet(100, 0), .timeout = std::chrono::milliseconds(5000)});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, "Cannot open sock: No such device or address\n");
        EXPECT_EQ(r.exit_code, 1) << r.summary();
    }
    close(sock);
}

}  // namespace
}  // namespace input_end_test

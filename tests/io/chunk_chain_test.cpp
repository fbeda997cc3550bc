// The per-stream chunk chains: how appends fill and link chunks, and how taking
// bytes off the front releases chunks and keeps last_link on the newest one.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "slot_fixture.h"

namespace {

using psinspect::buffer_chunk;
using psinspect::CHUNK_DATA_SIZE;

constexpr int VIDEO = 0xE0;
constexpr int AUDIO = 0xC0;
constexpr int OPEN_FD = 7;  // never written in these tests

// Every queued byte, in queue order.
std::vector<std::uint8_t> queued(const psinspect::stream_slot& s) {
    std::vector<std::uint8_t> bytes;
    // Only the bytes from read_pos up to, not including, write_pos are still queued; those before
    // read_pos have been consumed already.
    for (const buffer_chunk* c = s.first_chunk; c != nullptr; c = c->next) {
        bytes.insert(bytes.end(), c->data + c->read_pos, c->data + c->write_pos);
    }
    return bytes;
}

int chunk_count(const psinspect::stream_slot& s) {
    int n = 0;
    for (const buffer_chunk* c = s.first_chunk; c != nullptr; c = c->next) {
        ++n;
    }
    return n;
}

// The byte at position start + i depends only on that sum, so pieces made with consecutive starts
// join into one unbroken pattern. The division matters: 7 * p alone repeats every 256 bytes, while
// with it position 0 gives 0 and position 256 gives 1792 + 1, which is 1 after the cast.
std::vector<std::uint8_t> counting_bytes(int count, int start = 0) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((start + i) * 7 + (start + i) / 251);
    }
    return bytes;
}

using ChunkChainTest = SlotTest;

TEST_F(ChunkChainTest, ExactFillKeepsTheChunkNewestUntilTheNextByte) {
    select_streams({{VIDEO, OPEN_FD}});
    auto& s = slot(VIDEO);
    const auto data = counting_bytes(CHUNK_DATA_SIZE + 1);

    psinspect::append_to_slot(VIDEO, data.data(), CHUNK_DATA_SIZE);
    ASSERT_NE(s.first_chunk, nullptr);
    EXPECT_EQ(s.first_chunk->write_pos, CHUNK_DATA_SIZE);
    EXPECT_EQ(s.first_chunk->next, nullptr);
    // last_link holds the address of the pointer that leads to the newest chunk, not of the null
    // pointer behind it. A chunk that has just become full is still the newest, so the link has
    // not moved.
    EXPECT_EQ(s.last_link, &s.first_chunk);

    psinspect::append_to_slot(VIDEO, data.data() + CHUNK_DATA_SIZE, 1);
    ASSERT_NE(s.first_chunk->next, nullptr);
    // The extra byte needed a second chunk, so the link now lies inside the first one, in its next
    // field.
    EXPECT_EQ(s.last_link, &s.first_chunk->next);
    EXPECT_EQ(s.first_chunk->next->read_pos, 0);
    EXPECT_EQ(s.first_chunk->next->write_pos, 1);
    EXPECT_EQ(s.buffered, CHUNK_DATA_SIZE + 1);
    EXPECT_EQ(psinspect::outputs.buffered_total, CHUNK_DATA_SIZE + 1);
    EXPECT_EQ(queued(s), data);
}

TEST_F(ChunkChainTest, OneAppendSpillsIntoASecondChunk) {
    select_streams({{AUDIO, OPEN_FD}, {VIDEO, OPEN_FD}});
    // Ten bytes in another slot make buffered_total differ from the video slot's own count, so a
    // mix-up of the two would show.
    append_filler(AUDIO, 10);
    const auto data = counting_bytes(CHUNK_DATA_SIZE + 4);
    append(VIDEO, data);

    const auto& s = slot(VIDEO);
    EXPECT_EQ(chunk_count(s), 2);
    EXPECT_EQ(s.first_chunk->write_pos, CHUNK_DATA_SIZE);
    EXPECT_EQ(s.first_chunk->next->write_pos, 4);
    EXPECT_EQ(s.last_link, &s.first_chunk->next);
    EXPECT_EQ(s.buffered, CHUNK_DATA_SIZE + 4);
    EXPECT_EQ(psinspect::outputs.buffered_total, CHUNK_DATA_SIZE + 4 + 10);
    EXPECT_EQ(queued(s), data);
}

TEST_F(ChunkChainTest, ManyUnevenAppendsKeepEveryByteInOrder) {
    select_streams({{VIDEO, OPEN_FD}});
    std::vector<std::uint8_t> expected;
    int total = 0;
    // The lengths cover an empty append, tiny ones and large ones, and add up to 201491 bytes.
    // Passing the running total as the start makes a swapped or lost piece visible in the
    // comparison.
    for (int length : {0, 1, 199, 200, 65535, 3, 65536, 70000, 17}) {
        const auto piece = counting_bytes(length, total);
        append(VIDEO, piece);
        expected.insert(expected.end(), piece.begin(), piece.end());
        total += length;
    }
    const auto& s = slot(VIDEO);
    EXPECT_EQ(queued(s), expected);
    EXPECT_EQ(s.buffered, total);
    // Division rounded up: a remainder of even one byte takes a chunk of its own, while an exact
    // multiple takes no extra one.
    EXPECT_EQ(chunk_count(s), (total + CHUNK_DATA_SIZE - 1) / CHUNK_DATA_SIZE);
    // The loop stops before the newest chunk. It may read c->next at once because the appends
    // above left at least one chunk.
    for (const buffer_chunk* c = s.first_chunk; c->next != nullptr; c = c->next) {
        EXPECT_EQ(c->write_pos, CHUNK_DATA_SIZE) << "only the newest chunk may be partly filled";
    }
}

TEST_F(ChunkChainTest, AppendsThatChangeNothing) {
    select_streams({{VIDEO, OPEN_FD}, {0xBD, psinspect::FD_NOT_OPEN}});
    const std::uint8_t bytes[4] = {1, 2, 3, 4};

    psinspect::append_to_slot(0xC3, bytes, 4);  // slot not in use
    EXPECT_EQ(slot(0xC3).first_chunk, nullptr);
    psinspect::append_to_slot(VIDEO, bytes, 0);
    // A negative length must act like zero: no chunk is made and neither count goes down.
    psinspect::append_to_slot(VIDEO, bytes, -5);
    EXPECT_EQ(slot(VIDEO).first_chunk, nullptr);
    EXPECT_EQ(slot(VIDEO).buffered, 0);
    EXPECT_EQ(psinspect::outputs.buffered_total, 0);

    // A file named by -o and not open yet queues like an open one.
    psinspect::append_to_slot(0xBD, bytes, 4);
    EXPECT_EQ(slot(0xBD).buffered, 4);
    EXPECT_EQ(queued(slot(0xBD)), std::vector<std::uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(psinspect::outputs.buffered_total, 4);
}

TEST_F(ChunkChainTest, ReleasingTheChunkBeingFilledEmptiesTheChain) {
    select_streams({{VIDEO, OPEN_FD}});
    auto& s = slot(VIDEO);
    append_filler(VIDEO, 100);
    // Taking part of a chunk only moves read_pos: 40 of 100 bytes go, the chunk stays and 60
    // remain counted.
    psinspect::consume_queued(s, 40);
    EXPECT_EQ(s.first_chunk->read_pos, 40);
    EXPECT_EQ(s.buffered, 60);
    EXPECT_EQ(psinspect::outputs.buffered_total, 60);

    psinspect::consume_queued(s, 60);
    EXPECT_EQ(s.first_chunk, nullptr);
    // In an empty chain the link points at first_chunk, which is null, so the next append has a
    // place to hang its chunk.
    EXPECT_EQ(s.last_link, &s.first_chunk);
    EXPECT_EQ(s.buffered, 0);
    EXPECT_EQ(psinspect::outputs.buffered_total, 0);

    // The room left in the released chunk is given up: the next bytes start a new one.
    const auto data = counting_bytes(5);
    append(VIDEO, data);
    ASSERT_NE(s.first_chunk, nullptr);
    EXPECT_EQ(s.first_chunk->read_pos, 0);
    EXPECT_EQ(s.first_chunk->write_pos, 5);
    EXPECT_EQ(s.last_link, &s.first_chunk);
    EXPECT_EQ(queued(s), data);
}

TEST_F(ChunkChainTest, ReleasingAFullChunkMovesLastLinkBackToFirstChunk) {
    select_streams({{VIDEO, OPEN_FD}});
    auto& s = slot(VIDEO);
    const auto data = counting_bytes(CHUNK_DATA_SIZE + 300);
    append(VIDEO, data);
    ASSERT_EQ(s.last_link, &s.first_chunk->next);

    // One byte short of the whole chunk must not release it; the single byte taken next does.
    psinspect::consume_queued(s, CHUNK_DATA_SIZE - 1);
    EXPECT_EQ(chunk_count(s), 2);
    psinspect::consume_queued(s, 1);
    EXPECT_EQ(chunk_count(s), 1);
    // The link pointed into the chunk just released, so it has to move back to first_chunk or the
    // next append would go through freed memory.
    EXPECT_EQ(s.last_link, &s.first_chunk);
    EXPECT_EQ(s.buffered, 300);

    // The surviving chunk is still the one being filled.
    const auto more = counting_bytes(10, 1000);
    append(VIDEO, more);
    EXPECT_EQ(chunk_count(s), 1);
    // The 10 new bytes follow the 300 already there, which shows that the append found the
    // surviving chunk through last_link.
    EXPECT_EQ(s.first_chunk->write_pos, 310);
    std::vector<std::uint8_t> expected(data.begin() + CHUNK_DATA_SIZE, data.end());
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(queued(s), expected);
}

// With three chunks the link lies in the second one, which survives the release and becomes the
// first. Resetting the link to first_chunk here would make later appends treat a full, older chunk
// as the newest.
TEST_F(ChunkChainTest, ReleasingTheOldestOfThreeLeavesLastLinkAlone) {
    select_streams({{VIDEO, OPEN_FD}});
    auto& s = slot(VIDEO);
    // Two full chunks and a third holding one byte.
    append_filler(VIDEO, 2 * CHUNK_DATA_SIZE + 1);
    buffer_chunk* newest = s.first_chunk->next->next;
    buffer_chunk** link = s.last_link;
    ASSERT_EQ(*link, newest);

    psinspect::consume_queued(s, CHUNK_DATA_SIZE);
    EXPECT_EQ(s.last_link, link);
    EXPECT_EQ(s.first_chunk->next, newest);
    EXPECT_EQ(s.buffered, CHUNK_DATA_SIZE + 1);
}

// One written count may span chunks: every chunk it empties goes, the one it ends in
// keeps the rest, and last_link follows when that one is the newest.
TEST_F(ChunkChainTest, ConsumingAcrossChunksReleasesEachEmptiedOne) {
    select_streams({{VIDEO, OPEN_FD}});
    auto& s = slot(VIDEO);
    const auto data = counting_bytes(2 * CHUNK_DATA_SIZE + 300);
    append(VIDEO, data);
    ASSERT_EQ(chunk_count(s), 3);

    // The count empties two chunks and takes 100 of the 300 bytes in the third, leaving read_pos
    // at 100 and 200 bytes queued.
    psinspect::consume_queued(s, 2 * CHUNK_DATA_SIZE + 100);
    EXPECT_EQ(chunk_count(s), 1);
    EXPECT_EQ(s.last_link, &s.first_chunk);
    EXPECT_EQ(s.first_chunk->read_pos, 100);
    EXPECT_EQ(s.buffered, 200);
    EXPECT_EQ(psinspect::outputs.buffered_total, 200);

    const auto more = counting_bytes(10, 1000);
    append(VIDEO, more);
    std::vector<std::uint8_t> expected(data.end() - 200, data.end());
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(queued(s), expected);
}

// The address space is limited in a child process until no chunk can be had. The
// address sanitizer needs its large shadow mappings, so it cannot run under the limit.
#if defined(__SANITIZE_ADDRESS__)
TEST_F(ChunkChainTest, ChunkThatCannotBeAllocatedEndsTheRun) { GTEST_SKIP() << "not under AddressSanitizer"; }
#else
// Appends until memory runs out, in an address space of 64 MiB more than in use.
void append_beyond_memory() {
    std::size_t pages = 0;
    // The first field of statm is the size of the process's address space in pages, hence the
    // multiplication by the page size below.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64U << 20);
    const rlimit address_space{limit, limit};
    // This lowers the hard limit as well as the soft one, for the whole process, so the function
    // must run only in a child that is about to end.
    setrlimit(RLIMIT_AS, &address_space);
    const std::vector<std::uint8_t> bytes(CHUNK_DATA_SIZE, 0x55);
    // The bound keeps the loop finite: if the appends never end the process, the function returns
    // and EXPECT_EXIT reports a failure.
    for (int i = 0; i < 100000; ++i) {
        psinspect::append_to_slot(VIDEO, bytes.data(), CHUNK_DATA_SIZE);
    }
}

TEST_F(ChunkChainTest, ChunkThatCannotBeAllocatedEndsTheRun) {
    select_streams({{VIDEO, psinspect::FD_NOT_OPEN}});
    // EXPECT_EXIT runs the call in a child process, so the limit does not reach the other tests.
    // The anchors in the pattern allow nothing on standard error besides this one message.
    EXPECT_EXIT(append_beyond_memory(), ::testing::ExitedWithCode(1), "^Cannot allocate memory for queued output\n$");
}
#endif

}  // namespace

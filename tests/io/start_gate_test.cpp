// The start gate of -s on the first four queued bytes of a slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "io/pump.h"
#include "slot_fixture.h"

namespace {

using psinspect::CHUNK_DATA_SIZE;

constexpr int OPEN_FD = 7;  // never written in these tests

struct GateCase {
    int stream_id;
    std::vector<std::uint8_t> first_bytes;
    int passes;
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << "stream 0x" << std::hex << c.stream_id << ", bytes";
    for (const std::uint8_t b : c.first_bytes) {
        *os << ' ' << static_cast<int>(b);
    }
}

class StartGateTest : public SlotTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(StartGateTest, LooksAtTheFirstFourQueuedBytes) {
    const GateCase& c = GetParam();
    select_streams({{c.stream_id, OPEN_FD}}, true);
    append(c.stream_id, c.first_bytes);
    append_filler(c.stream_id, 20, 0x00);  // what follows the four bytes does not matter
    EXPECT_EQ(psinspect::starts_validly(c.stream_id, slot(c.stream_id)), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartGateTest,
                         ::testing::Values(
                             // MPEG audio: an 11-bit frame sync.
                             GateCase{0xC0, {0xFF, 0xF3, 0x44, 0x00}, 1}, GateCase{0xC0, {0xFF, 0xE0, 0x00, 0x00}, 1},
                             GateCase{0xDF, {0xFF, 0xFF, 0xFF, 0xFF}, 1}, GateCase{0xC0, {0xFF, 0xDF, 0xFF, 0xFF}, 0},
                             GateCase{0xC5, {0x7F, 0xFF, 0xFF, 0xFF}, 0}, GateCase{0xC0, {0x00, 0x00, 0x01, 0xB3}, 0},
                             // Video, 0xE0 and every id above: the sequence header start code only.
                             GateCase{0xE0, {0x00, 0x00, 0x01, 0xB3}, 1}, GateCase{0xEF, {0x00, 0x00, 0x01, 0xB3}, 1},
                             GateCase{0xF0, {0x00, 0x00, 0x01, 0xB3}, 1}, GateCase{0xFF, {0x00, 0x00, 0x01, 0xB3}, 1},
                             GateCase{0xE0, {0x00, 0x00, 0x01, 0xB8}, 0}, GateCase{0xE0, {0x00, 0x00, 0x00, 0x01}, 0},
                             GateCase{0xE0, {0xFF, 0xF3, 0x44, 0x00}, 0}, GateCase{0xF5, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
                             // Below 0xC0 nothing passes.
                             GateCase{0xBD, {0x00, 0x00, 0x01, 0xB3}, 0}, GateCase{0xBD, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
                             GateCase{0xBF, {0xFF, 0xF3, 0x44, 0x00}, 0}, GateCase{0x00, {0x00, 0x00, 0x01, 0xB3}, 0}));

using StartGateChunksTest = SlotTest;

TEST_F(StartGateChunksTest, ReadsAcrossTheEndOfTheFirstChunk) {
    for (const int split : {1, 2, 3}) {
        SCOPED_TRACE(split);
        reset();
        select_streams({{0xE0, OPEN_FD}, {0xC0, OPEN_FD}}, true);
        const std::vector<std::uint8_t> sequence_header{0x00, 0x00, 0x01, 0xB3};
        const std::vector<std::uint8_t> audio_sync{0xFF, 0xFB, 0x90, 0x64};
        for (const int id : {0xE0, 0xC0}) {
            const auto& header = id == 0xE0 ? sequence_header : audio_sync;
            append_filler(id, CHUNK_DATA_SIZE - split, 0x11);
            append(id, header);
            psinspect::consume_queued(slot(id), CHUNK_DATA_SIZE - split);
            ASSERT_EQ(slot(id).first_chunk->write_pos - slot(id).first_chunk->read_pos, split);
            EXPECT_TRUE(psinspect::starts_validly(id, slot(id)));
        }
        // The same bytes one position later do not pass: the value is taken in order.
        psinspect::consume_queued(slot(0xE0), 1);
        append_filler(0xE0, 1, 0x00);
        EXPECT_FALSE(psinspect::starts_validly(0xE0, slot(0xE0)));
    }
}

}  // namespace

// The start gate of -s on the queued bytes of a slot: a sequence header for video,
// a frame followed at its length by the next one for MPEG audio, AC-3 and DTS.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "common/audio_frames.h"
#include "common/run_state.h"
#include "io/pump.h"
#include "slot_fixture.h"

namespace {

using psinspect::CHUNK_DATA_SIZE;
using psinspect::gate_verdict;
using bytes = std::vector<std::uint8_t>;

constexpr int OPEN_FD = 7;  // never written in these tests
constexpr int AC3_0 = psinspect::substream_index(0x80);
constexpr int DTS_0 = psinspect::substream_index(0x88);

// Layer II, 192 kbit/s, 48 kHz: frames of 576 bytes.
const bytes MP2_HEADER{0xFF, 0xFD, 0xA4, 0x04};
constexpr int MP2_FRAME = 576;
// Layer II, free format (bit rate index 0), 48 kHz.
const bytes MP2_FREE{0xFF, 0xFD, 0x04, 0x04};
// fscod 0 (48 kHz), frmsizecod 20 (192 kbit/s): 768 bytes; bsid 8, acmod 2.
const bytes AC3_HEADER{0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0x40};
constexpr int AC3_FRAME = 768;
// FTYPE 1, SHORT 31, CPF 0, NBLKS 15, FSIZE 1005 (1006 bytes), AMODE 2, SFREQ 13 (48 kHz).
const bytes DTS_HEADER{0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x3E, 0xD0, 0xB4, 0x00};
constexpr int DTS_FRAME = 1006;

// A frame of `length` bytes beginning with `header`, its body zero.
bytes frame(const bytes& header, int length) {
    bytes out = header;
    out.resize(static_cast<std::size_t>(length), 0x00);
    return out;
}

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct GateCase {
    const char* what;
    int slot_index;
    bytes queued;
    gate_verdict verdict;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.what; }

class StartGateTest : public SlotTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(StartGateTest, DecidesOnTheQueuedBytes) {
    const GateCase& c = GetParam();
    select_streams({{c.slot_index, OPEN_FD}}, true);
    append(c.slot_index, c.queued);
    EXPECT_EQ(psinspect::start_gate_verdict(c.slot_index, slot(c.slot_index)), c.verdict);
}

const bytes ZEROS_4{0x00, 0x00, 0x00, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Cases, StartGateTest,
    ::testing::Values(
        // Video, 0xE0 and every id above: the sequence header start code.
        GateCase{"sequence header", 0xE0, {0x00, 0x00, 0x01, 0xB3}, gate_verdict::pass},
        GateCase{"sequence header on 0xFF", 0xFF, {0x00, 0x00, 0x01, 0xB3}, gate_verdict::pass},
        GateCase{"GOP header", 0xE0, {0x00, 0x00, 0x01, 0xB8}, gate_verdict::drop},
        GateCase{"audio sync on video", 0xE0, MP2_HEADER, gate_verdict::drop},
        GateCase{"three bytes", 0xE0, {0x00, 0x00, 0x01}, gate_verdict::wait},
        // Below 0xC0 nothing passes.
        GateCase{"private stream 1", 0xBD, {0x00, 0x00, 0x01, 0xB3}, gate_verdict::drop},
        // MPEG audio: a valid header and the next one at the frame length.
        GateCase{"two frames", 0xC0, join({frame(MP2_HEADER, MP2_FRAME), MP2_HEADER}), gate_verdict::pass},
        GateCase{"two frames on 0xDF", 0xDF, join({frame(MP2_HEADER, MP2_FRAME), MP2_HEADER}), gate_verdict::pass},
        GateCase{"no header at the length", 0xC0, join({frame(MP2_HEADER, MP2_FRAME), ZEROS_4}), gate_verdict::drop},
        GateCase{"next one a byte late", 0xC0, join({frame(MP2_HEADER, MP2_FRAME + 1), MP2_HEADER}),
                 gate_verdict::drop},
        GateCase{"next one of another layer", 0xC0, join({frame(MP2_HEADER, MP2_FRAME), {0xFF, 0xFB, 0xA4, 0x04}}),
                 gate_verdict::drop},
        GateCase{"next one of another rate", 0xC0, join({frame(MP2_HEADER, MP2_FRAME), {0xFF, 0xFD, 0xA0, 0x04}}),
                 gate_verdict::drop},
        GateCase{"frame not whole yet", 0xC0, frame(MP2_HEADER, MP2_FRAME + 3), gate_verdict::wait},
        // The false syncs found inside frames: reserved version, bit rate index 15,
        // sample rate index 3, layer 0, reserved emphasis.
        GateCase{"reserved version", 0xC0, join({frame({0xFF, 0xED, 0xA4, 0x04}, MP2_FRAME), MP2_HEADER}),
                 gate_verdict::drop},
        GateCase{"bit rate index 15", 0xC0, join({frame({0xFF, 0xF5, 0xF4, 0x04}, MP2_FRAME), MP2_HEADER}),
                 gate_verdict::drop},
        GateCase{"sample rate index 3", 0xC0, join({frame({0xFF, 0xF7, 0xAC, 0x04}, MP2_FRAME), MP2_HEADER}),
                 gate_verdict::drop},
        GateCase{"layer 0", 0xC0, join({frame({0xFF, 0xF9, 0xA4, 0x04}, MP2_FRAME), MP2_HEADER}), gate_verdict::drop},
        GateCase{"reserved emphasis", 0xC0, join({frame({0xFF, 0xFD, 0xA4, 0x06}, MP2_FRAME), MP2_HEADER}),
                 gate_verdict::drop},
        // Free format has no length: the next free-format header of the same version,
        // layer and rate, within the longest frame, confirms it. A sync pattern inside
        // a frame's data that reads as free format is followed by none.
        GateCase{"free format, next one found", 0xC0, join({frame(MP2_FREE, 700), MP2_FREE}), gate_verdict::pass},
        GateCase{"free format, none within the longest frame", 0xC0,
                 join({frame(MP2_FREE, psinspect::MPEG_AUDIO_LONGEST_FRAME + 1), MP2_FREE}), gate_verdict::drop},
        GateCase{"free format, next one of a table rate", 0xC0,
                 join({frame(MP2_FREE, psinspect::MPEG_AUDIO_LONGEST_FRAME + 4), MP2_HEADER}), gate_verdict::drop},
        GateCase{"free format, next one of another rate", 0xC0,
                 join({frame(MP2_FREE, 700), {0xFF, 0xFD, 0x00, 0x04}, frame({}, psinspect::MPEG_AUDIO_LONGEST_FRAME)}),
                 gate_verdict::drop},
        GateCase{"free format, not told yet", 0xC0, frame(MP2_FREE, 700), gate_verdict::wait},
        // AC-3: a valid frame size code and the next sync where it says.
        GateCase{"two AC-3 frames", AC3_0, join({frame(AC3_HEADER, AC3_FRAME), AC3_HEADER}), gate_verdict::pass},
        GateCase{"AC-3, next sync missing", AC3_0, join({frame(AC3_HEADER, AC3_FRAME), ZEROS_4, ZEROS_4}),
                 gate_verdict::drop},
        GateCase{"AC-3 frame size code 38", AC3_0,
                 join({frame({0x0B, 0x77, 0x12, 0x34, 0x26, 0x40, 0x40}, AC3_FRAME), AC3_HEADER}), gate_verdict::drop},
        GateCase{"AC-3 sample rate code 3", AC3_0,
                 join({frame({0x0B, 0x77, 0x12, 0x34, 0xD4, 0x40, 0x40}, AC3_FRAME), AC3_HEADER}), gate_verdict::drop},
        GateCase{"AC-3 next of another rate", AC3_0,
                 join({frame(AC3_HEADER, AC3_FRAME), {0x0B, 0x77, 0x12, 0x34, 0x54, 0x40, 0x40}}), gate_verdict::drop},
        GateCase{"AC-3 frame not whole yet", AC3_0, frame(AC3_HEADER, 700), gate_verdict::wait},
        // DTS: by its frame size.
        GateCase{"two DTS frames", DTS_0, join({frame(DTS_HEADER, DTS_FRAME), DTS_HEADER}), gate_verdict::pass},
        GateCase{"DTS, next sync a byte late", DTS_0, join({frame(DTS_HEADER, DTS_FRAME + 1), DTS_HEADER}),
                 gate_verdict::drop},
        GateCase{"DTS sync of no rate", DTS_0,
                 join({frame({0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x3E, 0xD0, 0x80, 0x00}, DTS_FRAME), DTS_HEADER}),
                 gate_verdict::drop}));

using StartGateQueueTest = SlotTest;

// The frame and the next header may lie in different chunks.
TEST_F(StartGateQueueTest, ReadsAcrossChunks) {
    for (const int split : {1, 2, 3, MP2_FRAME - 1, MP2_FRAME + 1}) {
        SCOPED_TRACE(split);
        reset();
        select_streams({{0xC0, OPEN_FD}}, true);
        append_filler(0xC0, CHUNK_DATA_SIZE - split, 0x11);
        append(0xC0, join({frame(MP2_HEADER, MP2_FRAME), MP2_HEADER}));
        psinspect::consume_queued(slot(0xC0), CHUNK_DATA_SIZE - split);
        EXPECT_EQ(psinspect::start_gate_verdict(0xC0, slot(0xC0)), gate_verdict::pass);
    }
}

// While it waits for the next header the gate asks for exactly the frame and it.
TEST_F(StartGateQueueTest, AsksForOneFrameAndAHeader) {
    select_streams({{0xC0, OPEN_FD}}, true);
    append(0xC0, frame(MP2_HEADER, 100));
    EXPECT_EQ(psinspect::start_gate_verdict(0xC0, slot(0xC0)), gate_verdict::wait);
    EXPECT_EQ(slot(0xC0).gate_need, MP2_FRAME + 4);
    // At the end of the input a frame that runs to it is the last one and passes.
    psinspect::position.input_done = true;
    EXPECT_EQ(psinspect::start_gate_verdict(0xC0, slot(0xC0)), gate_verdict::pass);
}

}  // namespace

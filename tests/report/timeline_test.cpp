// The timeline's first units: the picture -s starts at timed from any stamped picture
// of its GOP, the audio frame the start gate passes timed from its packet's stamp or
// from the next one less the frames before it, and the fallback for a payload that
// holds no units.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/run_state.h"
#include "report/timeline.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using psinspect::timeline_packet_begins;
using psinspect::timeline_packet_ends;
using psinspect::timeline_payload;

constexpr int VIDEO_0 = 0xE0;
constexpr int AUDIO_0 = 0xC0;
constexpr std::uint32_t FRAME_25 = 3600;  // ticks of a picture at 25 frames/s

// Sequence header of 352x288 at frame_rate_code 3 (25 frames/s).
const bytes SEQUENCE{0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13};

bytes picture(unsigned temporal_reference, unsigned type) {
    return {0x00,
            0x00,
            0x01,
            0x00,
            static_cast<std::uint8_t>(temporal_reference >> 2),
            static_cast<std::uint8_t>(((temporal_reference & 3) << 6) | (type << 3)),
            0xFF,
            0xF8,
            0x00,
            0x00};
}

// A packet of the slot's stream: its stamp, then its elementary stream bytes.
struct packet {
    bool has_pts;
    std::uint64_t pts;
    bytes payload;
};

void feed(int slot, const std::vector<packet>& packets) {
    const int track = psinspect::timeline_track(slot);
    ASSERT_GE(track, 0);
    for (const packet& p : packets) {
        timeline_packet_begins(track, p.has_pts, p.pts);
        timeline_payload(track, p.payload.data(), static_cast<int>(p.payload.size()));
        timeline_packet_ends(track);
    }
}

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::uint64_t first_time(int slot, std::uint64_t first_pts = 0) {
    std::uint64_t time = 0;
    EXPECT_TRUE(psinspect::first_written_time(slot, true, first_pts, time));
    return time;
}

class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override { psinspect::reset_timeline(); }
};

// Cut mid-GOP: pictures before the sequence header do not count; the I-picture
// (temporal_reference 2 of an open GOP) has no stamp, its B-picture 0 does.
TEST_F(TimelineTest, FirstPictureTimedFromAStampedPictureOfItsGop) {
    feed(VIDEO_0, {{true, 90000, join({picture(7, 3), picture(5, 2)})},
                   {false, 0, join({SEQUENCE, picture(2, 1)})},
                   {false, 0, picture(5, 2)},
                   {true, 200000, join({picture(0, 3), picture(1, 3)})}});
    EXPECT_EQ(first_time(VIDEO_0), 200000 + 2 * FRAME_25);
}

// A picture whose start code straddles two packets belongs to the first one.
TEST_F(TimelineTest, PictureBelongsToThePacketOfItsStartCodesFirstByte) {
    const bytes i_picture = picture(0, 1);
    feed(VIDEO_0, {{true, 50000, join({SEQUENCE, bytes(i_picture.begin(), i_picture.begin() + 2)})},
                   {true, 99999, join({bytes(i_picture.begin() + 2, i_picture.end()), picture(3, 2)})}});
    EXPECT_EQ(first_time(VIDEO_0), 50000U);
}

// Layer II, 192 kbit/s, 48 kHz: 576 bytes, 1152 samples (2160 ticks) a frame.
bytes mp2_frame() {
    bytes frame(576, 0x00);
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    frame[2] = 0xA4;
    frame[3] = 0x04;
    return frame;
}

// The first frame the gate passes lies in an unstamped packet after a false sync;
// the next stamped packet's first frame is two frames later.
TEST_F(TimelineTest, FirstAudioFrameTimedFromTheNextStampLessTheFramesBefore) {
    const bytes frames = join({mp2_frame(), mp2_frame(), mp2_frame(), mp2_frame()});
    const bytes head{0x12, 0xFF, 0xF5, 0xF4, 0x04, 0x00};  // a sync inside frame data
    feed(AUDIO_0, {{false, 0, join({head, bytes(frames.begin(), frames.begin() + 1000)})},
                   {true, 300000, bytes(frames.begin() + 1000, frames.end())}});
    // The frame at 1152 is the first to begin in the stamped packet.
    EXPECT_EQ(first_time(AUDIO_0), 300000U - 2 * 2160);
}

TEST_F(TimelineTest, FirstAudioFrameInAStampedPacketTakesItsStamp) {
    feed(AUDIO_0, {{true, 7000, join({{0x00, 0x11}, mp2_frame(), mp2_frame()})}, {true, 9160, mp2_frame()}});
    EXPECT_EQ(first_time(AUDIO_0), 7000U);
}

// A stamped packet that begins no unit: the payload is no stream of the kind, and the
// first PTS stands for it.
TEST_F(TimelineTest, PayloadWithoutUnitsFallsBackToTheFirstPts) {
    feed(VIDEO_0, {{true, 400, {0x00, 0x00, 0x01, 0xB3}}});
    feed(AUDIO_0, {{true, 100, {0xFF, 0xFB}}});
    EXPECT_EQ(first_time(VIDEO_0, 400), 400U);
    EXPECT_EQ(first_time(AUDIO_0, 100), 100U);
    // Units found but not timed yet: nothing to say.
    psinspect::reset_timeline();
    feed(VIDEO_0, {{true, 400, join({SEQUENCE, picture(0, 1)})}});
    std::uint64_t time = 0;
    EXPECT_TRUE(psinspect::first_written_time(VIDEO_0, true, 1, time));
    EXPECT_EQ(time, 400U);
    psinspect::reset_timeline();
    feed(AUDIO_0, {{true, 100, mp2_frame()}});
    EXPECT_FALSE(psinspect::first_written_time(AUDIO_0, true, 1, time)) << "one frame is not yet confirmed";
}

}  // namespace

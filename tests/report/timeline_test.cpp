// The timeline's first units: the picture -s starts at timed from any stamped picture
// of its GOP, the audio frame the start gate passes timed from its packet's stamp or
// from the next one less the frames before it, and the fallback for a payload that
// holds no units. Then every unit: durations across the clock's wrap, an outlier
// stamp, the stamp after a frame cut short by lost packets, a join of two recordings
// with their delays, the consumers' units.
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

// Video payload goes with the start codes found in it, as the run finds them: with
// what the payloads of video 0 before left of a start code.
psinspect::start_code_carry video_carry;
psinspect::payload_start_codes video_codes;

void video_payload(int track, const bytes& payload) {
    psinspect::find_start_codes(video_carry, payload.data(), static_cast<int>(payload.size()), video_codes);
    timeline_payload(track, payload.data(), static_cast<int>(payload.size()), &video_codes);
}

void feed(int slot, const std::vector<packet>& packets) {
    const int track = psinspect::timeline_track(slot);
    ASSERT_GE(track, 0);
    for (const packet& p : packets) {
        timeline_packet_begins(track, p.has_pts, p.pts);
        if (slot == VIDEO_0) {
            video_payload(track, p.payload);
        } else {
            timeline_payload(track, p.payload.data(), static_cast<int>(p.payload.size()), nullptr);
        }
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
    void SetUp() override {
        psinspect::reset_timeline();
        video_carry = {};
    }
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

// ---- every unit ----

class EveryUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        psinspect::reset_timeline(true);
        video_carry = {};
    }
};

constexpr std::uint64_t WRAP = std::uint64_t{1} << 33;
constexpr std::int64_t MP2_TICKS = 2160;  // 1152 samples at 48 kHz

// A packet of one MP2 frame at `pts`, whose start code lies at input byte `at`.
void audio_packet(int track, std::uint64_t at, std::uint64_t pts) {
    psinspect::timeline_packet packet;
    packet.input_position = at;
    packet.has_pts = true;
    packet.pts = pts % WRAP;
    psinspect::timeline_packet_begins(track, packet);
    const bytes frame = mp2_frame();
    timeline_payload(track, frame.data(), static_cast<int>(frame.size()), nullptr);
    timeline_packet_ends(track);
}

// 20 frames from just before 2^33 on, the 8th stamped 2^32 off: one outlier at its
// packet, and the duration and end of 20 frames as if it were right.
TEST_F(EveryUnitTest, AnOutlierAcrossTheWrapLeavesTheDurationAlone) {
    const int track = psinspect::timeline_track(AUDIO_0);
    const std::uint64_t start = WRAP - 5 * MP2_TICKS;
    for (int i = 0; i < 20; ++i) {
        std::uint64_t pts = start + static_cast<std::uint64_t>(i * MP2_TICKS);
        if (i == 7) {
            pts ^= std::uint64_t{1} << 32;
        }
        audio_packet(track, 1000 * static_cast<std::uint64_t>(i), pts);
    }
    psinspect::timeline_finish();
    const psinspect::track_figures& f = psinspect::timeline_figures(track);
    EXPECT_EQ(f.units, 20U);
    EXPECT_EQ(f.duration, static_cast<std::uint64_t>(20 * MP2_TICKS));
    EXPECT_EQ(f.first_presented, start);
    EXPECT_EQ(f.end, (start + 20 * MP2_TICKS) % WRAP);
    EXPECT_EQ(f.segment_count, 1);
    EXPECT_EQ(f.fault_counts[0], 1U);
    EXPECT_EQ(f.fault_counts[1] + f.fault_counts[2], 0U);
    ASSERT_EQ(f.faults_kept, 1);
    EXPECT_EQ(f.faults[0].input_position, 7000U);
    EXPECT_EQ(f.faults[0].step, -(std::int64_t{1} << 32));
}

// A lasting step forward of 1 s within one multiplex clock: a gap and a segment, the
// lost second part of the duration; a step of two frames: a gap, no segment.
TEST_F(EveryUnitTest, LastingJumpsAreGapsAndLongOnesNewSegments) {
    const int track = psinspect::timeline_track(AUDIO_0);
    std::uint64_t pts = 90000;
    for (int i = 0; i < 30; ++i) {
        if (i == 10) {
            pts += 90000;
        }
        if (i == 20) {
            pts += 2 * MP2_TICKS;
        }
        audio_packet(track, 100 * static_cast<std::uint64_t>(i), pts);
        pts += MP2_TICKS;
    }
    psinspect::timeline_finish();
    const psinspect::track_figures& f = psinspect::timeline_figures(track);
    EXPECT_EQ(f.units, 30U);
    EXPECT_EQ(f.fault_counts[1], 2U);
    EXPECT_EQ(f.segment_count, 2);
    EXPECT_EQ(f.segments[1].kind, psinspect::segment_kind::gap);
    EXPECT_EQ(f.segments[1].input_position, 1000U);
    EXPECT_EQ(f.segments[1].jump, 90000);
    EXPECT_EQ(f.duration, static_cast<std::uint64_t>(32 * MP2_TICKS + 90000));
}

// Frames 0 to 16 one a packet, then the first 200 bytes of frame 17 (the rest of it,
// and frames 18 and 19, lost), then one last packet of frames 20 and 21: its stamp,
// the only one after the loss, is the time lost when it is ahead by whole frames, and
// stands alone as an outlier when a bit of it is flipped.
TEST_F(EveryUnitTest, TheStampAfterACutFrameIsAGapWhenItIsAheadByWholeFrames) {
    struct stamp_case {
        const char* name;
        std::uint64_t flipped;  // bits of the last stamp flipped
        psinspect::unit_fault fault;
        std::int64_t step;
        std::uint64_t end;  // of the last frame
    };
    const std::uint64_t base = 90000;
    const stamp_case cases[] = {
        {"right", 0, psinspect::unit_fault::gap, 3 * MP2_TICKS, base + 22 * MP2_TICKS},
        {"bit 12 flipped", 1 << 12, psinspect::unit_fault::outlier, 3 * MP2_TICKS + (1 << 12), base + 19 * MP2_TICKS},
    };
    for (const stamp_case& c : cases) {
        SCOPED_TRACE(c.name);
        psinspect::reset_timeline(true);
        const int track = psinspect::timeline_track(AUDIO_0);
        for (int i = 0; i < 17; ++i) {
            audio_packet(track, 1000 * static_cast<std::uint64_t>(i), base + static_cast<std::uint64_t>(i) * MP2_TICKS);
        }
        const bytes frame = mp2_frame();
        feed(AUDIO_0, {{false, 0, bytes(frame.begin(), frame.begin() + 200)},
                       {true, (base + 20 * MP2_TICKS) ^ c.flipped, join({frame, frame})}});
        psinspect::timeline_finish();
        const psinspect::track_figures& f = psinspect::timeline_figures(track);
        EXPECT_EQ(f.units, 19U) << "frame 17 is no unit";
        EXPECT_EQ(f.sync_losses, 1U);
        ASSERT_EQ(f.faults_kept, 1);
        EXPECT_EQ(f.faults[0].kind, c.fault);
        EXPECT_EQ(f.faults[0].step, c.step);
        EXPECT_EQ(f.end, c.end);
    }
}

bytes gop() { return {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00}; }

std::vector<psinspect::timeline_unit> units_given;
void take_unit(int, const psinspect::timeline_unit& unit) { units_given.push_back(unit); }

// Two recordings joined: the multiplex clock jumps, then both streams' stamps. The
// second's audio begins 0.1 s after its video: its elementary stream, played on from
// the first's, runs 0.1 s early there. Each picture is its own GOP of one I picture;
// those after the jump that have no stamp are timed back from the next stamp.
TEST_F(EveryUnitTest, AJoinStartsASegmentOfEachTrackWithItsDelay) {
    units_given.clear();
    psinspect::timeline_add_consumer(take_unit);
    const int video = psinspect::timeline_track(VIDEO_0);
    const int audio = psinspect::timeline_track(AUDIO_0);
    std::uint64_t at = 0;
    const auto recording = [&](std::uint64_t video_pts, std::uint64_t audio_pts, bool first) {
        for (int i = 0; i < 50; ++i) {
            if (i < 30) {
                psinspect::timeline_packet packet;
                packet.input_position = at++;
                // The second recording's first two pictures come without a stamp.
                packet.has_pts = first || i >= 2;
                packet.pts = video_pts + static_cast<std::uint64_t>(i) * FRAME_25;
                psinspect::timeline_packet_begins(video, packet);
                const bytes payload = join({first && i == 0 ? SEQUENCE : bytes{}, gop(), picture(0, 1)});
                video_payload(video, payload);
                timeline_packet_ends(video);
            }
            audio_packet(audio, at++, audio_pts + static_cast<std::uint64_t>(i * MP2_TICKS));
        }
    };
    psinspect::timeline_pack(0);
    recording(90000, 90000, true);
    psinspect::timeline_pack(std::uint64_t{300} * 2000000);
    recording(2000000, 2000000 + 9000, false);
    psinspect::timeline_finish();

    const psinspect::track_figures& v = psinspect::timeline_figures(video);
    const psinspect::track_figures& a = psinspect::timeline_figures(audio);
    ASSERT_EQ(v.segment_count, 2);
    ASSERT_EQ(a.segment_count, 2);
    EXPECT_EQ(v.segments[1].kind, psinspect::segment_kind::join);
    EXPECT_EQ(a.segments[1].kind, psinspect::segment_kind::join);
    EXPECT_EQ(v.segments[1].jump, 2000000 - (90000 + 30 * 3600));
    EXPECT_EQ(a.segments[1].jump, 2000000 + 9000 - (90000 + 50 * MP2_TICKS));
    EXPECT_EQ(v.segments[1].drift - a.segments[1].drift, -9000);
    EXPECT_EQ(v.segments[0].drift - a.segments[0].drift, 0);
    EXPECT_EQ(v.fault_counts[1] + v.fault_counts[2] + a.fault_counts[1] + a.fault_counts[2], 0U);
    EXPECT_EQ(v.duration, 2U * 30 * 3600);
    EXPECT_EQ(a.duration, static_cast<std::uint64_t>(MP2_TICKS * 2 * 50));

    // The consumers had every unit once, in decode order per track, with its times.
    int pictures = 0;
    int frames = 0;
    for (const psinspect::timeline_unit& unit : units_given) {
        if (unit.picture_type == 'I') {
            EXPECT_EQ(unit.segment, pictures < 30 ? 0 : 1);
            EXPECT_EQ(unit.pts, (pictures < 30 ? 90000 : 2000000 - 30 * 3600) + pictures * 3600U);
            EXPECT_EQ(unit.duration, 3600U);
            ++pictures;
        } else {
            EXPECT_EQ(unit.length, 576);
            ++frames;
        }
    }
    EXPECT_EQ(pictures, 60);
    EXPECT_EQ(frames, 100);
}

// MPEG-2 interlaced (progressive_sequence 0): a frame with repeat_first_field lasts
// three fields; two field pictures of one frame last a field each, the second shown
// a field after the first; presentation by temporal_reference over the frames' mean.
TEST_F(EveryUnitTest, FieldsAndRepeatedFieldsTimeTheirPictures) {
    units_given.clear();
    psinspect::timeline_add_consumer(take_unit);
    const bytes sequence_extension{0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
    // picture_coding_extension: f_codes, picture_structure, top_field_first, repeat_first_field.
    const auto coding = [](unsigned structure, bool repeat_first_field) {
        return bytes{0x00,
                     0x00,
                     0x01,
                     0xB5,
                     0x8F,
                     0xFF,
                     static_cast<std::uint8_t>(0xF0 | structure),
                     static_cast<std::uint8_t>(0x80 | (repeat_first_field ? 0x02 : 0x00)),
                     0x00};
    };
    const bytes payload = join({SEQUENCE, sequence_extension, gop(), picture(0, 1), coding(3, true), picture(1, 2),
                                coding(1, false), picture(1, 2), coding(2, false), picture(2, 2), coding(3, false)});
    feed(VIDEO_0, {{true, 90000, payload}});
    psinspect::timeline_finish();
    struct expected {
        std::uint64_t pts;
        std::uint64_t dts;
        std::uint32_t duration;
        std::uint8_t structure;
    };
    const std::vector<expected> pictures = {
        {90000, 90000, 5400, 3}, {95400, 95400, 1800, 1}, {97200, 97200, 1800, 2}, {99000, 99000, 3600, 3}};
    ASSERT_EQ(units_given.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units_given[i].pts, pictures[i].pts);
        EXPECT_EQ(units_given[i].dts, pictures[i].dts);
        EXPECT_EQ(units_given[i].duration, pictures[i].duration);
        EXPECT_EQ(units_given[i].picture_structure, pictures[i].structure);
    }
    EXPECT_TRUE(units_given[0].repeat_first_field);
    EXPECT_TRUE(units_given[0].top_field_first);
    EXPECT_EQ(units_given[0].picture_type, 'I');
    EXPECT_EQ(units_given[3].picture_type, 'P');
}

}  // namespace

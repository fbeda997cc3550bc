// --keep-sync through the built program, on made streams: 25 pictures a second of
// video 0 and MPEG audio frames of 24 ms, one unit a packet, the audio starting early,
// late, with a gap, stepping back, and two or twenty recordings joined with different
// leads; video 0 losing a GOP or stepping back within a recording; LPCM and DTS
// substreams with a gap; audio too far from video 0 in the multiplex to be followed;
// audio cut into packets across its frames, some of them lost. The audio output must
// be exactly the frames kept with the frames inserted where the sync puts them, the
// video untouched, and each change one line on standard error.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/silent_frames.h"
#include "describe_run.h"

namespace psinspect::test {
namespace {

constexpr std::uint64_t PICTURE = 3600;    // ticks of a picture at 25 Hz
constexpr std::uint64_t FRAME = 2160;      // ticks of 1152 samples at 48 kHz
constexpr std::size_t FRAME_LENGTH = 384;  // 128 kbit/s

// Audio frame n: its header, then a byte of its own (no sync in it). Layer II at 48
// kHz, 128 kbit/s, or 384 kbit/s for frames of 1152 bytes.
bytes audio_frame(int n, bool long_frame = false) {
    return padded({0xFF, 0xFD, static_cast<std::uint8_t>(long_frame ? 0xE4 : 0x84), 0x04},
                  long_frame ? 1152 : FRAME_LENGTH, static_cast<std::uint8_t>(1 + n % 200));
}

void append(bytes& to, const bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

bytes silent_frame() { return padded({0xFF, 0xFD, 0x84, 0x04}, FRAME_LENGTH, 0); }

// Picture n of a stream of I- and P-pictures, the first after a sequence header.
bytes picture(int n, bool with_sequence) {
    bytes es;
    if (with_sequence) {
        es = cat({sequence_header({.aspect_frame = 0x23}), gop_header(0, 0, 0, 0, false, true, false)});
    }
    return cat({es, picture_header(static_cast<unsigned>(n % 12), n % 12 == 0 ? 1 : 2), repeat(0x42, 200)});
}

// What a recording is made of: its pictures from video_pts on, its audio frames
// (by number: a frame left out is lost, one given twice is sent again) and when
// each plays.
struct recording {
    std::uint64_t video_pts = 90000;
    int pictures = 50;
    std::vector<int> picture_numbers{};  // by number as `frames`, in place of 0 to pictures - 1
    std::vector<int> frames;
    std::uint64_t audio_pts = 90000;  // of frame 0
    std::uint64_t scr = 0;
    int stamp_off_frame = -1;  // a frame whose stamp is off by stamp_off
    std::int64_t stamp_off = 0;
};

std::vector<int> frames_from(int first, int last) {
    std::vector<int> frames;
    for (int n = first; n <= last; ++n) {
        frames.push_back(n);
    }
    return frames;
}

// Lists of frame numbers one after the other.
std::vector<int> in_turn(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const std::vector<int>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct made_stream {
    bytes input;
    bytes video;                         // the video elementary stream as written
    std::vector<std::uint32_t> offsets;  // of each audio packet, in the order of `frames`
};

// Audio frames from frame 0 on, one a packet, after what the stream holds; returns them.
bytes add_audio(made_stream& made, int frames, bool long_frames = false) {
    bytes audio;
    for (int n = 0; n < frames; ++n) {
        append(audio, audio_frame(n, long_frames));
        append(made.input, pes_mpeg2({.stream_id = 0xC0,
                                      .pts = 90000 + static_cast<std::uint64_t>(n) * FRAME,
                                      .payload = audio_frame(n, long_frames)}));
    }
    return audio;
}

// Packs of one picture and the audio frames due by its time, in time order.
void add_recording(made_stream& made, const recording& r) {
    std::size_t next_frame = 0;
    const std::vector<int> numbers = r.picture_numbers.empty() ? frames_from(0, r.pictures - 1) : r.picture_numbers;
    std::uint64_t scr = r.scr;  // the multiplex clock runs on with the packs, whatever their stamps
    for (const int p : numbers) {
        const std::uint64_t pts = r.video_pts + static_cast<std::uint64_t>(p) * PICTURE;
        const bytes es = picture(p, p % 12 == 0);
        made.video = cat({made.video, es});
        made.input =
            cat({made.input, pack_header_mpeg2(scr), pes_mpeg2({.stream_id = 0xE0, .pts = pts, .payload = es})});
        while (next_frame < r.frames.size() &&
               r.audio_pts + static_cast<std::uint64_t>(r.frames[next_frame]) * FRAME < pts + PICTURE) {
            const int n = r.frames[next_frame++];
            const std::int64_t off = n == r.stamp_off_frame ? r.stamp_off : 0;
            made.offsets.push_back(static_cast<std::uint32_t>(made.input.size()));
            made.input = cat({made.input, pes_mpeg2({.stream_id = 0xC0,
                                                     .pts = r.audio_pts + static_cast<std::uint64_t>(n) * FRAME +
                                                            static_cast<std::uint64_t>(off),
                                                     .payload = audio_frame(n)})});
        }
        scr += PICTURE;
    }
}

std::string sync_line(const char* what, double seconds, std::uint32_t offset, int frames, const char* reason) {
    char text[200];
    std::snprintf(text, sizeof text, "Sync: audio 0: %.3f s %s at %08x (%d frame%s, %s)\n", seconds, what,
                  static_cast<unsigned>(offset), frames, frames == 1 ? "" : "s", reason);
    return text;
}

struct sync_case {
    const char* name;
    std::vector<recording> recordings;
    // The audio output: frames by number, -k for k silent frames.
    std::vector<int> expected;
    // The change lines, by index into the audio packets for the offset.
    struct change {
        const char* what;
        int frames;
        int packet;
        const char* reason;
    };
    std::vector<change> changes;
    int offset;  // -m
};

// Twenty recordings of 24 pictures (0.96 s, 40 audio frames) joined, as a stream cut
// and joined over and over: the stamps of each begin again where the first's did (the
// multiplex clock too), and each has its own audio lead, which the output follows at
// its first frame; every recording then ends with the video, so the next one begins
// in sync with what was written.
sync_case twenty_joined_recordings() {
    sync_case c{"twenty recordings joined, each with its own lead: every join is followed", {}, {}, {}, 0};
    constexpr int LEADS[] = {0, 3, -2, 1, -1};  // frames the audio begins after the video
    constexpr int FRAMES = 40;
    int packet = 0;
    for (int k = 0; k < 20; ++k) {
        const int lead = LEADS[k % 5];
        // The frames that begin before the recording's video ends.
        const std::vector<int> sent = frames_from(0, FRAMES - 1 - lead);
        c.recordings.push_back({.pictures = 24,
                                .frames = sent,
                                .audio_pts = static_cast<std::uint64_t>(90000 + lead * static_cast<int>(FRAME))});
        if (lead > 0) {
            c.expected = in_turn({c.expected, {-lead}, sent});
            c.changes.push_back({"of silence inserted", lead, packet, "new segment"});
        } else {
            c.expected = in_turn({c.expected, frames_from(-lead, FRAMES - 1 - lead)});
            if (lead < 0) {
                c.changes.push_back({"dropped", -lead, packet, "new segment"});
            }
        }
        packet += static_cast<int>(sent.size());
    }
    return c;
}

// Seventy recordings of two pictures joined, audio only in the last: it begins in the
// recording its first stamp lies in, after the 69 before it (5.52 s).
sync_case seventy_joins_before_the_audio() {
    sync_case c{"audio that begins after seventy joins: silence for the recordings before its own", {}, {}, {}, 0};
    for (int k = 0; k < 69; ++k) {
        c.recordings.push_back({.pictures = 2, .frames = {}});
    }
    c.recordings.push_back({.pictures = 2, .frames = frames_from(0, 3)});
    c.expected = in_turn({{-230}, frames_from(0, 3)});
    c.changes.push_back({"of silence inserted", 230, 0, "late start"});
    return c;
}

TEST(KeepSync, AudioOutputsAreEditedByWholeFramesToRunWithVideo0) {
    const sync_case cases[] = {
        {"in sync from the start: nothing changes", {{.frames = frames_from(0, 60)}}, frames_from(0, 60), {}, 0},
        {"audio 240 ms late: ten silent frames first",
         {{.frames = frames_from(0, 50), .audio_pts = 90000 + 10 * FRAME}},
         in_turn({{-10}, frames_from(0, 50)}),
         {{"of silence inserted", 10, 0, "late start"}},
         0},
        {"audio 249.6 ms late: ten silent frames, and what is left below a frame is -m's offset",
         {{.frames = frames_from(0, 50), .audio_pts = 90000 + 10 * FRAME + 864}},
         in_turn({{-10}, frames_from(0, 50)}),
         {{"of silence inserted", 10, 0, "late start"}},
         -864},
        {"audio 251.1 ms late, and one stamp 2.2 ms late: the start leaves 11.1 ms, the stamp changes nothing",
         {{.frames = frames_from(0, 50),
           .audio_pts = 90000 + 10 * FRAME + 1000,
           .stamp_off_frame = 30,
           .stamp_off = 200}},
         in_turn({{-10}, frames_from(0, 50)}),
         {{"of silence inserted", 10, 0, "late start"}},
         -1000},
        {"audio 228.9 ms late, and one stamp 2.2 ms early: the start leaves -11.1 ms, the stamp changes nothing",
         {{.frames = frames_from(0, 50),
           .audio_pts = 90000 + 10 * FRAME - 1000,
           .stamp_off_frame = 30,
           .stamp_off = -200}},
         in_turn({{-10}, frames_from(0, 50)}),
         {{"of silence inserted", 10, 0, "late start"}},
         1000},
        {"audio 120 ms early: its first five frames dropped",
         {{.frames = frames_from(0, 60), .audio_pts = 90000 - 5 * FRAME}},
         frames_from(5, 60),
         {{"dropped", 5, 0, "early start"}},
         0},
        {"ten frames lost: as many silent frames in their place",
         {{.frames = in_turn({frames_from(0, 19), frames_from(30, 60)})}},
         in_turn({frames_from(0, 19), {-10}, frames_from(30, 60)}),
         {{"of silence inserted", 10, 20, "gap"}},
         0},
        {"four frames sent again: dropped the second time",
         {{.frames = in_turn({frames_from(0, 29), frames_from(26, 60)})}},
         frames_from(0, 60),
         {{"dropped", 4, 30, "overlap"}},
         0},
        {"two recordings joined, the second with audio 120 ms late: it keeps its own lead",
         {{.pictures = 48, .frames = frames_from(0, 79)},
          {.video_pts = 900000, .pictures = 48, .frames = frames_from(0, 70), .audio_pts = 900000 + 5 * FRAME}},
         in_turn({frames_from(0, 79), {-5}, frames_from(0, 70)}),
         {{"of silence inserted", 5, 80, "new segment"}},
         0},
        {"two recordings joined, audio 11.1 ms late in the first and 22.2 ms in the second: the second lies within "
         "half a frame of the offset the first left",
         {{.pictures = 48, .frames = frames_from(0, 79), .audio_pts = 90000 + 1000},
          {.video_pts = 900000, .pictures = 48, .frames = frames_from(0, 70), .audio_pts = 900000 + 2000}},
         in_turn({frames_from(0, 79), frames_from(0, 70)}),
         {},
         -1000},
        {"audio that begins only in the second of two joined recordings: silence for the whole first one",
         {{.pictures = 48, .frames = {}}, {.pictures = 48, .frames = frames_from(0, 70)}},
         in_turn({{-80}, frames_from(0, 70)}),
         {{"of silence inserted", 80, 0, "late start"}},
         0},
        seventy_joins_before_the_audio(),
        twenty_joined_recordings(),
        {"video 0 loses a GOP (0.48 s): the audio of its time goes, the rest plays with the pictures after",
         {{.picture_numbers = in_turn({frames_from(0, 23), frames_from(36, 59)}), .frames = frames_from(0, 99)}},
         in_turn({frames_from(0, 39), frames_from(60, 99)}),
         {{"dropped", 20, 40, "video gap"}},
         0},
        {"video 0's stamps step back 0.48 s (a GOP sent again): silence while it plays again",
         {{.picture_numbers = in_turn({frames_from(0, 35), frames_from(24, 59)}), .frames = frames_from(0, 99)}},
         in_turn({frames_from(0, 59), {-20}, frames_from(60, 99)}),
         {{"of silence inserted", 20, 60, "video back"}},
         0},
    };
    for (const sync_case& c : cases) {
        SCOPED_TRACE(c.name);
        made_stream made;
        for (const recording& r : c.recordings) {
            add_recording(made, r);
        }
        work_dir dir;
        const run_result r = dir.run(
            {.args = {"--keep-sync", "-a", "0", "-o", "audio.mp2", "-v", "0", "-o", "video.m2v"}, .input = made.input});
        std::string expected_err;
        for (const auto& change : c.changes) {
            expected_err +=
                sync_line(change.what, static_cast<double>(change.frames) * 0.024,
                          made.offsets[static_cast<std::size_t>(change.packet)], change.frames, change.reason);
        }
        EXPECT_EQ(r.err, expected_err + "Could not read\n");
        bytes audio;
        for (const int n : c.expected) {
            for (int k = 0; k < (n < 0 ? -n : 1); ++k) {
                audio = cat({audio, n < 0 ? silent_frame() : audio_frame(n)});
            }
        }
        EXPECT_TRUE(dir.read("audio.mp2") == audio)
            << "audio output of " << dir.read("audio.mp2").size() << " bytes, expected " << audio.size();
        EXPECT_TRUE(dir.read("video.m2v") == made.video);
        const run_result offset = run_once(made.input, {"-m", "--keep-sync", "-a", "0", "-o", "/dev/null"});
        EXPECT_EQ(offset.out, std::to_string(c.offset) + "\n");
    }
}

// DVD audio substreams whose units 40 to 44 were lost: in their place LPCM gets zero
// samples, as many bytes as the units lost in whole units of its own (960 bytes: 240
// samples of 16-bit stereo at 48 kHz, 450 ticks); DTS, which has no silent frame, gets
// copies of the frame kept before them (512 samples at 48 kHz, 960 ticks, 1001 bytes).
bytes lpcm_unit(int n) { return repeat(static_cast<std::uint8_t>(1 + n % 200), 960); }
bytes lpcm_silence(int) { return repeat(0, 960); }
bytes dts_frame(int n) {
    // SYNC, FTYPE 1, SHORT 31, CPF 0, NBLKS 15, FSIZE 1000, AMODE 2, SFREQ 13 (48 kHz), rate and flags.
    return padded({0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x3E, 0x80, 0xB5, 0xE0, 0x00}, 1001,
                  static_cast<std::uint8_t>(1 + n % 200));
}

TEST(KeepSync, LostSubstreamUnitsAreReplacedByUnitsOfTheirOwnLength) {
    struct substream_case {
        const char* name;
        const char* selection;  // -p's argument
        std::uint8_t substream;
        bytes header;  // after the substream byte
        std::uint64_t ticks;
        bytes (*unit)(int n);
        bytes (*in_gap)(int kept_before);
        const char* line;  // %08x: the packet after the gap
    };
    const substream_case cases[] = {
        {"LPCM: zero samples",
         "lpcm:0",
         0xA0,
         {0x01, 0x00, 0x04, 0x00, 0x01, 0x80},
         450,
         lpcm_unit,
         lpcm_silence,
         "Sync: substream lpcm:0: 0.025 s of silence inserted at %08x (5 frames, gap)\n"},
        {"DTS: the frame before, repeated",
         "audio:8",
         0x88,
         {0x01, 0x00, 0x01},
         960,
         dts_frame,
         dts_frame,
         "Sync: substream audio:8: 0.053 s of repeated frames inserted at %08x (5 frames, gap)\n"},
    };
    const std::vector<int> sent = in_turn({frames_from(0, 39), frames_from(45, 120)});
    for (const substream_case& c : cases) {
        SCOPED_TRACE(c.name);
        made_stream made;
        std::size_t next = 0;
        std::uint32_t gap_offset = 0;
        for (int p = 0; p < 50; ++p) {
            const std::uint64_t pts = 90000 + static_cast<std::uint64_t>(p) * PICTURE;
            const bytes es = picture(p, p % 12 == 0);
            made.input = cat({made.input, pack_header_mpeg2(static_cast<std::uint64_t>(p) * PICTURE),
                              pes_mpeg2({.stream_id = 0xE0, .pts = pts, .payload = es})});
            for (; next < sent.size() && 90000 + static_cast<std::uint64_t>(sent[next]) * c.ticks < pts + PICTURE;
                 ++next) {
                if (sent[next] == 45) {
                    gap_offset = static_cast<std::uint32_t>(made.input.size());
                }
                made.input =
                    cat({made.input, private1_packet(c.substream, cat({c.header, c.unit(sent[next])}),
                                                     90000 + static_cast<std::uint64_t>(sent[next]) * c.ticks)});
            }
        }
        ASSERT_EQ(next, sent.size());
        work_dir dir;
        const run_result r = dir.run({.args = {"--keep-sync", "-p", c.selection, "-o", "audio"}, .input = made.input});
        char line[200];
        std::snprintf(line, sizeof line, c.line, static_cast<unsigned>(gap_offset));
        EXPECT_EQ(r.err, std::string(line) + "Could not read\n");
        bytes expected;
        for (int n = 0; n <= 120; ++n) {
            expected = cat({expected, n < 40 || n > 44 ? c.unit(n) : c.in_gap(39)});
        }
        const bytes written = dir.read("audio");
        EXPECT_TRUE(written == expected) << written.size() << " bytes written, " << expected.size() << " expected";
    }
}

// Streams whose audio lies far from video 0 in the multiplex, past the bounds of what
// the sync holds: its frames are written as the input has them, from the first, and
// one line says why.
TEST(KeepSync, AudioFarFromVideo0InTheMultiplexIsWrittenAsItIs) {
    struct bound_case {
        const char* name;
        const char* line;
        bytes (*make)(made_stream& made);  // the input; returns the audio as it is
    };
    const bound_case cases[] = {
        {"1200 frames before the first picture", "too many frames waiting for video 0",
         [](made_stream& made) {
             made.input = pack_header_mpeg2(0);
             bytes audio = add_audio(made, 1200);
             add_recording(made, {});
             return audio;
         }},
        {"1000 frames of 1152 bytes before the first picture: more than 1 MiB",
         "held more than its limit waiting for video 0",
         [](made_stream& made) {
             made.input = pack_header_mpeg2(0);
             bytes audio = add_audio(made, 1000, true);
             add_recording(made, {});
             return audio;
         }},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        made_stream made;
        const bytes audio = c.make(made);
        work_dir dir;
        const run_result r = dir.run({.args = {"--keep-sync", "-a", "0", "-o", "audio.mp2"}, .input = made.input});
        EXPECT_EQ(r.err, std::string("Sync: audio 0: ") + c.line + "; written as it is from here on\nCould not read\n");
        EXPECT_TRUE(dir.read("audio.mp2") == audio)
            << dir.read("audio.mp2").size() << " bytes written, " << audio.size() << " expected";
    }
}

// Audio as a capture carries it: its frames one after the other, cut into packets of a
// fixed size across the frame boundaries, each packet stamped with the time of the
// first frame that begins in it; some packets lost.
struct lossy_codec {
    std::vector<std::string> selection;
    const char* stream;      // as the messages name it
    std::uint8_t substream;  // 0 for MPEG audio stream 0
    bytes (*frame)(int n);
    std::uint64_t ticks;  // that a frame plays
    int frames;           // sent, 1.9 s of them
    const char* inserted;
};

// AC-3 at 48 kHz, 192 kbit/s (frmsizecod 20), 2/0: 768 bytes, 1536 samples.
bytes ac3_frame(int n) {
    return padded({0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0x40, 0x00}, 768, static_cast<std::uint8_t>(1 + n % 200));
}

bytes mp2_frame(int n) { return audio_frame(n); }

const lossy_codec MP2{{"-a", "0"}, "audio 0", 0, mp2_frame, FRAME, 79, "of silence inserted"};
const lossy_codec AC3{{"-p", "audio:0"}, "substream audio:0", 0x80, ac3_frame, 2880, 59, "of silence inserted"};
const lossy_codec DTS{{"-p", "audio:8"}, "substream audio:8", 0x88, dts_frame, 960, 178, "of repeated frames inserted"};

// What plays in the time of a lost frame that frame `next` follows: silence like it,
// or for DTS a copy of frame `kept`, the last kept before it.
bytes filler(const lossy_codec& codec, int kept, int next) {
    if (&codec == &DTS) {
        return dts_frame(kept);
    }
    const bytes header = codec.frame(next);
    const ::psinspect::silent_frame made =
        build_silent_frame(codec.substream == 0 ? audio_codec::mpeg_audio : audio_codec::ac3,
                           byte_view{header.data(), SILENT_FRAME_HEADER_SIZE});
    return bytes(made.bytes.begin(), made.bytes.begin() + made.length);
}

struct lossy_stream {
    bytes input;
    bytes expected;  // the audio output
    std::string lines;
    std::string faults;  // the summary's lines of the audio stream's faults and sync losses
};

// Bytes of the elementary stream overwritten with zeros: `count` from `from` on.
struct overwrite {
    int from = 0;
    int count = 0;
};

// The packets of the codec's frames (100 bytes of junk after frame `junk_after`, the
// bytes of `overwritten` junk), `lost` left out, between pictures of video 0 every 40
// ms from 1 s on; and what the output and the messages must be: each frame that lies
// whole in the packets sent, no byte of it overwritten, is kept at its own place, and
// each run of the others gives one line and one gap, at the packet in which the frame
// after them begins.
lossy_stream lose_packets(const lossy_codec& codec, int packet_size, const std::vector<int>& lost, int junk_after,
                          overwrite overwritten = {}) {
    bytes es;
    std::vector<int> starts;
    for (int n = 0; n < codec.frames; ++n) {
        starts.push_back(static_cast<int>(es.size()));
        append(es, codec.frame(n));
        if (n == junk_after) {
            append(es, repeat(0x00, 100));
        }
    }
    std::fill_n(es.begin() + overwritten.from, overwritten.count, 0x00);
    const auto length = static_cast<int>(codec.frame(0).size());
    const int packets = (static_cast<int>(es.size()) + packet_size - 1) / packet_size;
    const auto is_lost = [&lost](int k) { return std::find(lost.begin(), lost.end(), k) != lost.end(); };
    lossy_stream made;
    std::vector<std::uint32_t> offsets(static_cast<std::size_t>(packets));
    int next = 0;
    for (int p = 0; p < 50; ++p) {
        const std::uint64_t pts = 90000 + static_cast<std::uint64_t>(p) * PICTURE;
        const bytes es_picture = picture(p, p % 12 == 0);
        made.input = cat({made.input, pack_header_mpeg2(static_cast<std::uint64_t>(p) * PICTURE),
                          pes_mpeg2({.stream_id = 0xE0, .pts = pts, .payload = es_picture})});
        for (; next < packets; ++next) {
            // The packet is sent by the time of the first frame that begins in it, and
            // stamped with it; one in which none begins by that of the one it ends.
            const auto first_frame =
                std::lower_bound(starts.begin(), starts.end(), next * packet_size) - starts.begin();
            const bool begins_one =
                first_frame < codec.frames && starts[static_cast<std::size_t>(first_frame)] < (next + 1) * packet_size;
            const std::uint64_t due = 90000 + static_cast<std::uint64_t>(first_frame) * codec.ticks;
            if (due >= pts + PICTURE) {
                break;
            }
            const std::optional<std::uint64_t> stamp = begins_one ? std::optional(due) : std::nullopt;
            const auto from = es.begin() + static_cast<std::ptrdiff_t>(next) * packet_size;
            const bytes payload(from, std::min(from + packet_size, es.end()));
            offsets[static_cast<std::size_t>(next)] = static_cast<std::uint32_t>(made.input.size());
            if (!is_lost(next)) {
                made.input = cat(
                    {made.input, codec.substream == 0
                                     ? pes_mpeg2({.stream_id = 0xC0, .pts = stamp, .payload = payload})
                                     : private1_packet(codec.substream, cat({{0x01, 0x00, 0x01}, payload}), stamp)});
            }
        }
    }
    EXPECT_EQ(next, packets);
    int kept = -1;
    int run = 0;
    int gaps = 0;
    std::string gap_lines;
    for (int n = 0; n < codec.frames; ++n) {
        const int start = starts[static_cast<std::size_t>(n)];
        bool whole = true;
        for (int k = start / packet_size; k <= (start + length - 1) / packet_size; ++k) {
            whole = whole && !is_lost(k);
        }
        whole = whole && (start + length <= overwritten.from || start >= overwritten.from + overwritten.count);
        if (!whole) {
            ++run;
            continue;
        }
        for (int i = 0; i < run; ++i) {
            append(made.expected, filler(codec, kept, n));
        }
        if (run > 0) {
            const auto offset = static_cast<unsigned>(offsets[static_cast<std::size_t>(start / packet_size)]);
            const std::uint64_t ticks = static_cast<std::uint64_t>(run) * codec.ticks;
            const double seconds = static_cast<double>(ticks) / 90000;
            char text[200];
            std::snprintf(text, sizeof text, "Sync: %s: %.3f s %s at %08x (%d frame%s, gap)\n", codec.stream, seconds,
                          codec.inserted, offset, run, run == 1 ? "" : "s");
            made.lines += text;
            std::snprintf(text, sizeof text, "    gap at byte %u: %llu ticks (%.6f s) off\n", offset,
                          static_cast<unsigned long long>(ticks), seconds);
            gap_lines += text;
            ++gaps;
        }
        append(made.expected, codec.frame(n));
        kept = n;
        run = 0;
    }
    // A count of one in the singular.
    const auto counted = [](int n, const char* one, const char* more) {
        return std::to_string(n) + " " + (n == 1 ? one : more);
    };
    const int losses = gaps + (junk_after >= 0 ? 1 : 0);
    made.faults = "  faults: 0 outliers, " + counted(gaps, "gap", "gaps") + ", 0 backward steps\n" + gap_lines +
                  "  frame sync lost: " + counted(losses, "time", "times") + "\n";
    return made;
}

TEST(KeepSync, FramesCutShortByLostPacketsGoAndTheTimeLostIsFilled) {
    struct loss_case {
        const char* name;
        const lossy_codec& codec;
        std::vector<int> lost;
        int packet_size;
        int junk_after = -1;
        overwrite overwritten = {};
    };
    const loss_case cases[] = {
        // Frame 52 keeps 32 bytes; frame 55, the first whole one after, begins 152 bytes
        // after frame 52's start, inside the length frame 52 claims.
        {"MPEG audio, the next frame inside the cut frame's length", MP2, {20}, 1000},
        // Frame 54 keeps 264 bytes; frame 58 begins 536 bytes after its start, past the
        // length it claims, but its bytes ran into the packet after the loss.
        {"MPEG audio, the next frame past the cut frame's length", MP2, {21}, 1000},
        {"MPEG audio, three packets and then one lost", MP2, {5, 6, 7, 21}, 1000},
        // The last packet's stamp is the only one after the loss.
        {"MPEG audio, a packet lost just before the end of the input", MP2, {28}, 1000},
        // Frame 6 lies in one packet: it is whole, the junk after it goes, nothing else.
        {"MPEG audio, junk after a frame, nothing lost", MP2, {}, 1000, 6},
        {"AC-3", AC3, {20}, 1000},
        // The last frame, alone after the loss, has no next header to confirm it.
        {"AC-3, the last frame alone after the loss", AC3, {43}, 1000},
        {"DTS", DTS, {40}, 2000},
        // Junk over the end of frame 52 and the headers of frames 53 to 55, the first
        // three that begin in packet 10: its stamp is frame 53's, not that of frame 56,
        // the first found after the junk, in the same packet.
        {"MPEG audio, junk over the headers of the first frames of a packet", MP2, {}, 2000, -1, {20050, 1200}},
        {"MPEG audio, junk over the header of the first frame of a packet", MP2, {}, 2000, -1, {20050, 350}},
        // Frame 27 is the first to begin in packet 10, frame 28 the one found after.
        {"AC-3, junk over the header of the first frame of a packet", AC3, {}, 2000, -1, {20050, 750}},
    };
    for (const loss_case& c : cases) {
        SCOPED_TRACE(c.name);
        const lossy_stream made = lose_packets(c.codec, c.packet_size, c.lost, c.junk_after, c.overwritten);
        work_dir dir;
        std::vector<std::string> args = {"--keep-sync"};
        args.insert(args.end(), c.codec.selection.begin(), c.codec.selection.end());
        args.insert(args.end(), {"-o", "audio"});
        const run_result r = dir.run({.args = args, .input = made.input});
        EXPECT_EQ(r.err, made.lines + "Could not read\n");
        const bytes written = dir.read("audio");
        EXPECT_TRUE(written == made.expected)
            << written.size() << " bytes written, " << made.expected.size() << " expected";
        // The summary's audio stream: the gaps alone, and its last frame where it ends.
        const run_result summary = run_once(made.input, {"--summary"});
        EXPECT_NE(summary.out.find(made.faults), std::string::npos) << summary.out;
        const std::uint64_t end = 90000 + static_cast<std::uint64_t>(c.codec.frames) * c.codec.ticks;
        const std::string presented = "  presented: from 90000 (1.000000 s) to " + std::to_string(end) + " (";
        EXPECT_NE(summary.out.find(presented), std::string::npos) << summary.out;
    }
}

TEST(KeepSync, TheSummaryCountsTheChangesOfEachOutput) {
    made_stream made;
    add_recording(made, {.frames = in_turn({frames_from(3, 19), frames_from(30, 60)}), .audio_pts = 90000 - 3 * FRAME});
    work_dir dir;
    const run_result r =
        dir.run({.args = {"--summary", "--json", "--keep-sync", "-a", "0", "-o", "audio.mp2"}, .input = made.input});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    const nlohmann::json summary = nlohmann::json::parse(r.out);
    nlohmann::json counts;
    for (const nlohmann::json& stream : summary.at("streams")) {
        if (stream.at("name") == "audio 0") {
            counts = stream.at("keep_sync");
        }
    }
    EXPECT_EQ(counts, nlohmann::json::parse(R"({"inserted_frames": 10, "silent_frames": 10, "repeated_frames": 0,
        "inserted_seconds": 0.24, "insertions": 1, "dropped_frames": 0, "dropped_seconds": 0.0, "drops": 0,
        "start_residual_seconds": 0.0, "given_up": false})"));
    EXPECT_EQ(r.err, sync_line("of silence inserted", 0.24, made.offsets[17], 10, "gap"));
}

}  // namespace
}  // namespace psinspect::test

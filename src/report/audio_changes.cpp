#include "report/audio_changes.h"

#include <algorithm>
#include <cstring>

#include "common/audio_frames.h"
#include "report/codec_probe.h"
#include "report/timeline.h"

namespace psinspect {

namespace {

// The longest frame (DTS) and the next frame's header: what a frame's header and its
// confirmation take.
constexpr std::uint64_t RING_SIZE = 32768;

struct frame_ring {
    std::array<std::uint8_t, RING_SIZE> bytes{};
    std::uint64_t total = 0;  // elementary stream bytes appended
    bool known = false;       // a frame has been read
    codec_params last{};
};

std::array<frame_ring, TRACK_LIMIT> rings;
std::array<audio_changes, STREAM_INDEX_COUNT> changes;
const audio_changes no_changes{};

// The parameters that make a change: all but MPEG audio's bit rate and flags.
bool same_stream(const codec_params& a, const codec_params& b) {
    if (a.kind != b.kind || a.sample_rate != b.sample_rate || a.channels != b.channels || a.lfe != b.lfe) {
        return false;
    }
    if (a.kind == codec_kind::mpeg_audio) {
        return a.mpeg_version == b.mpeg_version && a.layer == b.layer && a.mode == b.mode;
    }
    return a.bit_rate == b.bit_rate && a.acmod == b.acmod && a.amode == b.amode;
}

probe_verdict (*probe_of(track_kind kind))(const byte_view&, codec_params&) {
    switch (kind) {
        case track_kind::mpeg_audio: return probe_mpeg_audio;
        case track_kind::ac3: return probe_ac3;
        case track_kind::dts: return probe_dts;
        default: return nullptr;
    }
}

void frame_timed(int track, const timeline_unit& unit) {
    const track_figures& figures = timeline_figures(track);
    probe_verdict (*probe)(const byte_view&, codec_params&) = probe_of(figures.kind);
    frame_ring& ring = rings[static_cast<std::size_t>(track)];
    // The frame and the next header must still be in the ring.
    if (probe == nullptr || figures.slot_index < 0 || unit.es_position >= ring.total ||
        ring.total - unit.es_position > RING_SIZE) {
        return;
    }
    // The frame and the header after it, as far as the ring holds them.
    static std::array<std::uint8_t, RING_SIZE> frame;
    const std::uint64_t wanted = static_cast<std::uint64_t>(unit.length) + DTS_HEADER_SIZE;
    const auto held = static_cast<int>(std::min(ring.total - unit.es_position, wanted));
    const std::uint64_t at = unit.es_position % RING_SIZE;
    const std::uint64_t first = std::min(static_cast<std::uint64_t>(held), RING_SIZE - at);
    std::memcpy(frame.data(), ring.bytes.data() + at, first);
    std::memcpy(frame.data() + first, ring.bytes.data(), static_cast<std::uint64_t>(held) - first);
    codec_params params;
    if (probe(byte_view{frame.data(), held}, params) != probe_verdict::yes) {
        return;
    }
    if (ring.known && !same_stream(params, ring.last)) {
        audio_changes& record = changes[static_cast<std::size_t>(figures.slot_index)];
        const std::uint64_t slot = record.count < AUDIO_CHANGES_KEPT ? record.count : AUDIO_CHANGES_KEPT - 1;
        record.kept[static_cast<std::size_t>(slot)] = audio_change{unit.input_position, unit.pts, params};
        ++record.count;
    }
    ring.known = true;
    ring.last = params;
}

}  // namespace

void reset_audio_changes() {
    for (frame_ring& ring : rings) {
        ring.total = 0;
        ring.known = false;
    }
    changes.fill(audio_changes{});
}

void audio_change_bytes(int track, const std::uint8_t* bytes, int count) {
    const track_kind kind = timeline_figures(track).kind;
    if (kind != track_kind::mpeg_audio && kind != track_kind::ac3 && kind != track_kind::dts) {
        return;
    }
    frame_ring& ring = rings[static_cast<std::size_t>(track)];
    // The last RING_SIZE bytes at most, in up to two pieces around the ring's end.
    const auto total = static_cast<std::uint64_t>(count);
    const std::uint64_t kept = std::min(total, RING_SIZE);
    const std::uint8_t* from = bytes + (total - kept);
    const std::uint64_t at = (ring.total + total - kept) % RING_SIZE;
    const std::uint64_t first = std::min(kept, RING_SIZE - at);
    std::memcpy(ring.bytes.data() + at, from, first);
    std::memcpy(ring.bytes.data(), from + first, kept - first);
    ring.total += total;
}

void follow_audio_frames() { timeline_add_consumer(frame_timed); }

const audio_changes& audio_changes_of(int record) {
    return record >= 0 && record < STREAM_INDEX_COUNT ? changes[static_cast<std::size_t>(record)] : no_changes;
}

}  // namespace psinspect

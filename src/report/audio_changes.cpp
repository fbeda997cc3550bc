#include "report/audio_changes.h"

#include "common/audio_frames.h"
#include "report/codec_probe.h"
#include "report/timeline.h"

namespace psinspect {

namespace {

// The parameters of the last frame read, by track.
struct track_frames {
    bool known = false;  // a frame has been read
    codec_params last{};
};

std::array<track_frames, TRACK_LIMIT> tracks;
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

// A frame's parameters as the codec probe reads them: an MPEG audio header once the
// next frame's header agrees with it, an AC-3 or DTS header once its bytes have come.
bool read_frame(track_kind kind, const timeline_unit& unit, codec_params& params) {
    const byte_view head{unit.head.data(), unit.head_count};
    switch (kind) {
        case track_kind::mpeg_audio:
            if (!unit.next_header_agrees || !head.has(0, MPEG_AUDIO_HEADER_SIZE)) {
                return false;
            }
            params = mpeg_audio_params(read_mpeg_audio_header(be32(head.data)));
            return true;
        case track_kind::ac3: return probe_ac3(head, params) == probe_verdict::yes;
        case track_kind::dts: return probe_dts(head, params) == probe_verdict::yes;
        default: return false;
    }
}

void frame_timed(int track, const timeline_unit& unit) {
    const track_figures& figures = timeline_figures(track);
    codec_params params;
    if (figures.slot_index < 0 || !read_frame(figures.kind, unit, params)) {
        return;
    }
    track_frames& frames = tracks[static_cast<std::size_t>(track)];
    if (frames.known && !same_stream(params, frames.last)) {
        audio_changes& record = changes[static_cast<std::size_t>(figures.slot_index)];
        const std::uint64_t slot = record.count < AUDIO_CHANGES_KEPT ? record.count : AUDIO_CHANGES_KEPT - 1;
        record.kept[static_cast<std::size_t>(slot)] = audio_change{unit.input_position, unit.pts, params};
        ++record.count;
    }
    frames.known = true;
    frames.last = params;
}

}  // namespace

void reset_audio_changes() {
    tracks.fill(track_frames{});
    changes.fill(audio_changes{});
}

void follow_audio_frames() { timeline_add_consumer(frame_timed); }

const audio_changes& audio_changes_of(int record) {
    return record >= 0 && record < STREAM_INDEX_COUNT ? changes[static_cast<std::size_t>(record)] : no_changes;
}

}  // namespace psinspect

#include "describe/mplex_offset.h"

#include <unistd.h>

#include <cstdio>

#include "common/pes_layout.h"
#include "common/run_state.h"
#include "run/run_end.h"

namespace psinspect {

namespace {

constexpr int AUDIO_0_ID = 0xC0;
constexpr int VIDEO_0_ID = 0xE0;
constexpr int MPEG2_PTS_POS = 3;
constexpr int TIMESTAMP_SIZE = 5;

// Where the packet's PTS field lies in its window, by the header's own syntax; -1
// when the header announces none or the field is not among the packet's bytes.
int pts_position(const byte_view& window) {
    if (!window.has(0, 1)) {
        return -1;
    }
    int pos = -1;
    if (is_mpeg2_pes_header(window.at(0))) {
        if (window.has(1, 1) && (window.at(1) & 0x80) != 0) {
            pos = MPEG2_PTS_POS;
        }
    } else {
        const mpeg1_header_layout layout = read_mpeg1_header(window);
        if (layout.pts_flag) {
            pos = layout.timestamp_pos;
        }
    }
    return pos >= 0 && window.has(pos, TIMESTAMP_SIZE) ? pos : -1;
}

}  // namespace

void track_mplex_offset(int stream_id, int has_pes_header, const byte_view& packet_window) {
    if (has_pes_header == 0) {
        return;
    }
    const auto id = static_cast<std::size_t>(stream_id);
    const int pos = pts_position(packet_window);
    if (pos >= 0 && !first_pts_seen[id]) {
        first_pts[id] = static_cast<std::uint32_t>(read_timestamp(packet_window.data + pos));
        first_pts_seen[id] = true;
    }
    if (!first_pts_seen[AUDIO_0_ID] || !first_pts_seen[VIDEO_0_ID]) {
        return;
    }
    // The difference wraps in 32 bits and is printed signed.
    const std::uint32_t difference = first_pts[VIDEO_0_ID] - first_pts[AUDIO_0_ID];
    std::printf("%d\n", static_cast<std::int32_t>(difference));
    std::fflush(stdout);
    close(1);
    mplex_mode = 0;
    if (active_count == 0) {
        end_run(0);
    }
}

}  // namespace psinspect

// What the --plot picture is drawn from: the multiplex clock, one bounded bucket
// series per stream and for the multiplex, the audio sync series and the faults.
// Kept by points.cpp during the pass and read by svg_writer.cpp at the end.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "common/clock.h"
#include "common/syntax.h"
#include "plot/points.h"

namespace psinspect {

// Every time in the plot is on one line of 27 MHz ticks, the multiplex clock's.
constexpr auto PLOT_CLOCK_HZ = static_cast<std::int64_t>(SYSTEM_CLOCK_HZ);
constexpr std::int64_t PLOT_BASE_WIDTH = PLOT_CLOCK_HZ / 4;  // the narrowest bucket
// Peaks are the fullest second: long enough that packets of 2 KB to 64 KB even out,
// and the span over which a rate limit means something.
constexpr std::int64_t PLOT_PEAK_SPAN = PLOT_CLOCK_HZ;
constexpr int PLOT_PEAK_SHIFT = 3;  // buckets this wide (2 s) and wider also draw their peaks
constexpr int PLOT_PEAK_RING = 4;   // peak spans open at once

constexpr std::size_t PLOT_KEY_COUNT = std::size_t{256} * 257;  // stream id by substream -1..255

// The multiplex clock's jumps; a stream's gaps and steps back (from its packets'
// stamps, or for a stream whose units the timeline follows, the timeline's), and the
// timeline's outliers.
constexpr int PLOT_EPOCHS_KEPT = 16;

enum class fault_kind : std::uint8_t { scr_jump, pts_gap, pts_back, pts_outlier };
constexpr int FAULT_KIND_COUNT = 4;

// Bucket i covers [origin + i * width, origin + (i + 1) * width), width being
// PLOT_BASE_WIDTH << shift; buckets at and beyond `used` are empty.
struct bucket_axis {
    std::int64_t origin = 0;
    int shift = 0;
    int used = 0;
};

struct rate_cell {
    std::uint64_t bytes;
    std::uint64_t peak;  // bytes of the fullest peak span starting in the bucket
};

// The lowest and highest of the values put in a bucket, their sum and count.
struct band_cell {
    std::int64_t low;
    std::int64_t high;
    double sum;
    std::uint32_t count;
};

struct rate_series {
    bucket_axis axis{};
    std::vector<rate_cell> cells{};
    // The peak spans being filled, by span number (time / PLOT_PEAK_SPAN); a span's
    // bytes go into its bucket's peak once another span takes its place in the ring.
    // Exact while the series' times stay within PLOT_PEAK_RING spans of their order.
    std::array<std::int64_t, PLOT_PEAK_RING> peak_span{};
    std::array<std::uint64_t, PLOT_PEAK_RING> peak_span_bytes{};
    bool holding = false;  // the latest bytes, spread once the next ones give their extent
    std::int64_t held_time = 0;
    std::uint64_t held_bytes = 0;
    std::int64_t spread_time = 0;    // total and count of the extents bytes were spread over:
    std::uint64_t spread_count = 0;  // their mean is what the last bytes cover
    std::int64_t first_time = 0;     // earliest and latest time bytes were sent at
    std::int64_t last_time = 0;
    std::uint64_t bytes = 0;
};

struct band_series {
    bucket_axis axis{};
    std::vector<band_cell> cells{};
};

struct plot_stream_state {
    std::uint8_t stream_id = 0;
    int substream = -1;
    std::array<char, PLOT_NAME_SIZE> name{};
    plot_kind kind = plot_kind::other;
    bool stamped = false;             // a PTS has been seen
    std::int64_t anchor_time = 0;     // the stamp the stream's clock runs from (video: the largest)
    std::int64_t anchor_mux = 0;      // the multiplex time when it was seen
    bool anchor_mux_valid = false;    // an SCR had been seen by then
    std::uint64_t pending_bytes = 0;  // payload before the first PTS, put at its time
    // Its units come from the timeline: its bytes lie at their decode times, its faults
    // are the timeline's, and its sync is presentation sync.
    bool timed = false;
    std::int64_t drift = 0;  // of its latest unit (timeline_unit.drift), 90 kHz
    int epoch = -1;          // of its latest unit: the joins before it
    // Video 0: the drift of its latest unit in each of the last epochs, by epoch
    // modulo their count, for audio of the same epoch.
    std::array<std::int64_t, PLOT_EPOCHS_KEPT> epoch_drift{};
    rate_series rate{};
    // Audio streams only: against video 0. For a timed stream, the difference of the
    // two streams' drifts (0 in sync); for the others, and as `lead` for a timed one,
    // the multiplexer's lead: the audio PTS minus video 0's clock at the same point of
    // the multiplex.
    band_series sync{};
    band_series lead{};
};

struct fault_marker {
    fault_kind kind;
    int stream;         // -1 for the multiplex
    std::int64_t time;  // where the clock broke, on the plot's time line
    std::int64_t step;  // ticks: SCR step; PTS gap beyond the multiplex clock; PTS step back
    std::uint64_t input_position;
};

// Video 0's decoder buffer: its levels in bits, by decode time (low: just after a
// picture left, high: just before), and its faults, the first PLOT_MAX_MARKERS marked.
struct buffer_marker {
    plot_buffer_fault kind;
    std::int64_t time;
    std::uint64_t dts;  // 90 kHz, as the stream gives it
    std::uint64_t input_position;
    double level;  // bits
};

struct buffer_state {
    bool noted = false;  // the model's figures, or why there are none, were given
    plot_buffer_model model{};
    band_series levels{};
    std::vector<buffer_marker> markers{};
    std::array<std::uint64_t, PLOT_BUFFER_FAULT_KINDS> fault_counts{};
};

// Video 0's GOPs as steps over the time they are shown: one GOP a step, or, once
// PLOT_GOP_STEPS steps are full, each two neighbours merged into one and the GOPs
// after them gathered gops_per_step at a time.
struct gop_step {
    std::int64_t begin;     // the first GOP's first picture shown
    std::int64_t end;       // the last GOP's pictures shown, their durations added to its first
    std::int64_t duration;  // of all the GOPs' pictures
    std::uint64_t bytes;
    std::uint64_t gops;
};

struct gop_steps {
    std::vector<gop_step> steps{};
    std::uint64_t gops_per_step = 1;
};

// A pack after an SCR: its input position, its time on the time line and video 0's
// clock then (its anchor stamp less the time of the multiplex at the anchor). An
// audio unit is measured against video 0 as they were at the pack of its own packet,
// which the timeline may give out a packet or two later (once the next frame's
// header has confirmed it).
struct pack_place {
    std::uint64_t position = 0;
    std::int64_t time = 0;
    bool video_clock = false;
    std::int64_t video_offset = 0;
};
constexpr int PACK_PLACES_KEPT = 256;

struct plot_state {
    // The multiplex clock: the latest SCR (before any SCR, the latest PTS) as read
    // (modulo the 33-bit wrap, in 27 MHz ticks) and as placed on the time line.
    bool have_reference = false;
    bool have_scr = false;
    std::int64_t reference_raw = 0;
    std::int64_t reference_time = 0;
    std::int64_t scr_step = 0;  // the last SCR step that was not a jump

    bool have_pack = false;
    std::uint64_t pack_position = 0;
    bool pack_timed = false;  // the last pack came after an SCR; pack_time is then its time
    std::int64_t pack_time = 0;
    std::uint64_t pack_steps = 0;
    std::uint64_t dvd_pack_steps = 0;  // of which 2048 bytes
    std::uint64_t pending_pack_bytes = 0;
    rate_series multiplex{};
    // The latest packs' places on the time line: a ring of PACK_PLACES_KEPT from the
    // oldest, `pack_places_count` of them in all.
    std::array<pack_place, PACK_PLACES_KEPT> pack_places{};
    std::uint64_t pack_places_count = 0;

    std::vector<plot_stream_state> streams{};
    std::array<std::int8_t, 256> plain_index{};  // stream id (no substream) -> index + 1; 0: none
    std::bitset<PLOT_KEY_COUNT> refused_keys{};  // keys seen after the stream table was full
    int refused_count = 0;
    int video_0 = -1;

    std::vector<fault_marker> markers{};
    std::array<std::uint64_t, FAULT_KIND_COUNT> fault_counts{};

    buffer_state buffer{};
    gop_steps gops{};

    // The last packet, cut short by the end of the input: where it begins and the
    // bytes of its length that were not there.
    bool cut_packet = false;
    std::uint64_t cut_packet_position = 0;
    std::uint64_t cut_packet_missing = 0;
};

extern plot_state plot_data;

// Puts the bytes still held in peak spans into their buckets' peaks, and the last
// pack's bytes (up to the end of input) into the multiplex; plot_write_svg's first step.
void plot_finish(std::uint64_t file_size);

inline std::int64_t bucket_width(const bucket_axis& axis) { return PLOT_BASE_WIDTH << axis.shift; }

inline std::int64_t mean_spread(const rate_series& series) {
    return series.spread_count == 0 ? 0 : series.spread_time / static_cast<std::int64_t>(series.spread_count);
}

}  // namespace psinspect

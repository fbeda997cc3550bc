// Gathering what --plot draws, during the pass: each call does a few comparisons
// and one bucket update; the buckets of a series are merged in pairs when its time
// runs past the last one, so memory stays at PLOT_BUCKET_COUNT per series.
//
// The time line is the multiplex clock (SCR), in 27 MHz ticks. Until the first SCR
// jump it reads as the clock itself; at a jump the time line goes on by the previous
// SCR step instead, so that a spliced stream draws as one piece with a marker at the
// splice. A PTS is placed by its distance from the latest SCR, taken modulo the
// 33-bit wrap as the shorter way round (a step back of more than 2^32 ticks of
// 90 kHz is a wrap), so wraps of either clock draw nothing special.
//
// A stream's clock between its stamps: the last stamp (for video the largest, since
// B pictures come after the later pictures they depend on) advanced by the multiplex
// clock since that stamp arrived. Bytes are put at that time, so a stream stamped
// once per GOP still spreads its bytes over the GOP.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/clock.h"
#include "plot/points.h"
#include "plot/points_state.h"

namespace psinspect {

plot_state plot_data;

namespace {

constexpr std::uint64_t POSITION_MASK = 0xFFFFFFFF;
constexpr std::uint64_t DVD_PACK_SIZE = 2048;

// How far a video PTS may lie below the largest one so far: the reordering of B
// pictures, with room to spare.
constexpr std::int64_t VIDEO_BACK_TOLERANCE = PLOT_CLOCK_HZ / 2;
// Without any SCR, stamps lead the clock only while they stay this close to it.
constexpr std::int64_t PTS_REFERENCE_STEP = PLOT_CLOCK_HZ * 60;
// Bytes sent this long before the next ones are a burst before a hole, not spread.
constexpr std::int64_t SPREAD_LIMIT = PLOT_CLOCK_HZ;
constexpr int MAX_SHIFT = 40;  // widths up to 2^40 base widths: beyond any time line

// The step from `from` to `raw`, both readings of the multiplex clock.
std::int64_t wrapped_step(std::int64_t raw, std::int64_t from) {
    return scr_step(static_cast<std::uint64_t>(raw), static_cast<std::uint64_t>(from));
}

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

void merge_cell(rate_cell& into, const rate_cell& a, const rate_cell& b) {
    into.bytes = a.bytes + b.bytes;
    into.peak = std::max(a.peak, b.peak);
}

void merge_cell(band_cell& into, const band_cell& a, const band_cell& b) {
    if (a.count == 0 || b.count == 0) {
        into = a.count == 0 ? b : a;
        return;
    }
    into.low = std::min(a.low, b.low);
    into.high = std::max(a.high, b.high);
    into.sum = a.sum + b.sum;
    into.count = a.count + b.count;
}

// Doubles the bucket width: bucket i takes buckets 2i and 2i + 1.
template <typename cell>
void widen(bucket_axis& axis, std::vector<cell>& cells) {
    const int kept = (axis.used + 1) / 2;
    for (int i = 0; i < kept; ++i) {
        // Buckets from `used` on are empty, and 2i + 1 < PLOT_BUCKET_COUNT.
        const std::size_t first = 2 * static_cast<std::size_t>(i);
        cell merged{};
        merge_cell(merged, cells[first], cells[first + 1]);
        cells[static_cast<std::size_t>(i)] = merged;
    }
    std::fill(cells.begin() + kept, cells.begin() + axis.used, cell{});
    axis.used = kept;
    ++axis.shift;
}

// The bucket for time t, moving the origin back or widening the buckets as needed.
template <typename cell>
int fit_bucket(bucket_axis& axis, std::vector<cell>& cells, std::int64_t t) {
    if (axis.used == 0) {
        if (cells.empty()) {
            cells.assign(PLOT_BUCKET_COUNT, cell{});
        }
        axis.origin = floor_div(t, PLOT_BASE_WIDTH) * PLOT_BASE_WIDTH;
        axis.shift = 0;
        axis.used = 1;
        return 0;
    }
    for (;;) {
        if (t >= axis.origin) {
            const std::int64_t index = ((t - axis.origin) / PLOT_BASE_WIDTH) >> axis.shift;
            if (index < axis.used) {
                return static_cast<int>(index);
            }
            if (index < PLOT_BUCKET_COUNT) {
                axis.used = static_cast<int>(index) + 1;
                return static_cast<int>(index);
            }
        } else {
            const std::int64_t width = bucket_width(axis);
            const std::int64_t needed = (axis.origin - t + width - 1) / width;
            if (needed <= PLOT_BUCKET_COUNT - axis.used) {
                const int moved = static_cast<int>(needed);
                std::copy_backward(cells.begin(), cells.begin() + axis.used, cells.begin() + axis.used + moved);
                std::fill(cells.begin(), cells.begin() + moved, cell{});
                axis.origin -= needed * width;
                axis.used += moved;
                return 0;
            }
        }
        if (axis.shift == MAX_SHIFT) {
            return t < axis.origin ? 0 : axis.used - 1;
        }
        widen(axis, cells);
    }
}

void flush_peak_span(rate_series& series, int slot) {
    const auto s = static_cast<std::size_t>(slot);
    if (series.peak_span_bytes[s] == 0) {
        return;
    }
    // Peak spans and buckets need not share edges: a span counts for the bucket its
    // start falls in, and peaks are drawn only for buckets of two spans or more.
    const std::int64_t start = std::max(series.peak_span[s] * PLOT_PEAK_SPAN, series.axis.origin);
    const std::int64_t index = std::min<std::int64_t>(
        ((start - series.axis.origin) / PLOT_BASE_WIDTH) >> series.axis.shift, series.axis.used - 1);
    rate_cell& cell = series.cells[static_cast<std::size_t>(index)];
    cell.peak = std::max(cell.peak, series.peak_span_bytes[s]);
    series.peak_span_bytes[s] = 0;
}

// Puts bytes at time t: into its bucket, and into the peak span holding t.
void put_piece(rate_series& series, std::int64_t t, std::uint64_t bytes) {
    const int index = fit_bucket(series.axis, series.cells, t);
    series.cells[static_cast<std::size_t>(index)].bytes += bytes;
    const std::int64_t span = floor_div(t, PLOT_PEAK_SPAN);
    const auto slot = static_cast<int>(static_cast<std::uint64_t>(span) % PLOT_PEAK_RING);
    const auto s = static_cast<std::size_t>(slot);
    if (series.peak_span[s] != span) {
        flush_peak_span(series, slot);
        series.peak_span[s] = span;
    }
    series.peak_span_bytes[s] += bytes;
}

// Spreads bytes over [begin, end) in proportion, bucket by bucket, the shares adding
// up to bytes exactly. A packet whose successor comes more than SPREAD_LIMIT later
// (or earlier) is put at its own time: the distance is a hole, not its duration.
void spread(rate_series& series, std::int64_t begin, std::int64_t end, std::uint64_t bytes) {
    if (end <= begin || end - begin > SPREAD_LIMIT) {
        put_piece(series, begin, bytes);
        return;
    }
    series.spread_time += end - begin;
    ++series.spread_count;
    const auto span = static_cast<double>(end - begin);
    std::uint64_t given = 0;
    for (std::int64_t from = begin; from < end;) {
        const std::int64_t to = std::min((floor_div(from, PLOT_BASE_WIDTH) + 1) * PLOT_BASE_WIDTH, end);
        const std::uint64_t upto =
            to == end ? bytes
                      : static_cast<std::uint64_t>(static_cast<double>(bytes) * static_cast<double>(to - begin) / span);
        const std::uint64_t share = std::max(upto, given) - given;
        put_piece(series, from, share);
        given += share;
        from = to;
    }
}

// Bytes sent at time t: they cover the time up to the series' next bytes, so they
// are held until then.
void add_bytes(rate_series& series, std::int64_t t, std::uint64_t bytes) {
    const bool first = series.axis.used == 0 && !series.holding;
    if (series.holding) {
        spread(series, series.held_time, t, series.held_bytes);
    }
    series.holding = true;
    series.held_time = t;
    series.held_bytes = bytes;
    if (first) {
        series.first_time = t;
        series.last_time = t;
    } else {
        series.first_time = std::min(series.first_time, t);
        series.last_time = std::max(series.last_time, t);
    }
    series.bytes += bytes;
}

void add_band(band_series& series, std::int64_t t, std::int64_t value) {
    band_cell& cell = series.cells[static_cast<std::size_t>(fit_bucket(series.axis, series.cells, t))];
    if (cell.count == 0) {
        cell.low = value;
        cell.high = value;
    } else {
        cell.low = std::min(cell.low, value);
        cell.high = std::max(cell.high, value);
    }
    cell.sum += static_cast<double>(value);
    ++cell.count;
}

void note_fault(fault_kind kind, int stream, std::int64_t time, std::int64_t step, std::uint64_t position) {
    ++plot_data.fault_counts[static_cast<std::size_t>(kind)];
    if (plot_data.markers.size() < static_cast<std::size_t>(PLOT_MAX_MARKERS)) {
        plot_data.markers.push_back({kind, stream, time, step, position});
    }
}

void note_buffer_fault(buffer_state& b, const buffer_marker& marker) {
    ++b.fault_counts[static_cast<std::size_t>(marker.kind)];
    if (b.markers.size() < static_cast<std::size_t>(PLOT_MAX_MARKERS)) {
        b.markers.push_back(marker);
    }
}

// How far the multiplex clock has run since the stream's anchor stamp.
std::int64_t mux_since_anchor(const plot_stream_state& stream) {
    return plot_data.have_scr && stream.anchor_mux_valid ? plot_data.reference_time - stream.anchor_mux : 0;
}

// The place of the last pack kept that begins at or before an input position; null
// when the ring no longer reaches it.
const pack_place* pack_place_at(std::uint64_t position) {
    const plot_state& p = plot_data;
    const std::uint64_t oldest = p.pack_places_count > PACK_PLACES_KEPT ? p.pack_places_count - PACK_PLACES_KEPT : 0;
    for (std::uint64_t i = p.pack_places_count; i > oldest; --i) {
        const pack_place& pack = p.pack_places[static_cast<std::size_t>((i - 1) % PACK_PLACES_KEPT)];
        if (pack.position <= position) {
            return &pack;
        }
    }
    return nullptr;
}

void set_anchor(plot_stream_state& stream, std::int64_t t) {
    stream.anchor_time = t;
    stream.anchor_mux = plot_data.reference_time;
    stream.anchor_mux_valid = plot_data.have_scr;
}

void note_scr(std::uint64_t scr, std::uint64_t position) {
    plot_state& p = plot_data;
    const auto raw = static_cast<std::int64_t>(scr % SYSTEM_CLOCK_WRAP);
    std::int64_t time = 0;
    if (!p.have_scr) {
        time = p.have_reference ? p.reference_time + wrapped_step(raw, p.reference_raw) : raw;
    } else {
        const std::int64_t step = wrapped_step(raw, p.reference_raw);
        if (step < 0 || step > SCR_JUMP_LIMIT) {
            time = p.reference_time + p.scr_step;
            note_fault(fault_kind::scr_jump, -1, time, step, position);
        } else {
            time = p.reference_time + step;
            p.scr_step = step;
        }
    }
    p.reference_raw = raw;
    p.reference_time = time;
    p.have_reference = true;
    p.have_scr = true;
}

// Audio against video 0 at the same point of the multiplex: the audio stamp minus
// video 0's clock there (its largest stamp advanced by the multiplex clock since).
// Video 0's largest stamp is that of the latest I or P picture, so B pictures leave
// the measure alone, and the advance fills the time between stamps sent once per GOP.
// It holds the difference of the two streams' leads over the SCR, which a muxer keeps
// steady: a drift of either clock shows as a slope, a stamp jump as a step.
void note_sync(plot_stream_state& audio, std::int64_t t) {
    if (plot_data.video_0 < 0) {
        return;
    }
    const plot_stream_state& video = plot_data.streams[static_cast<std::size_t>(plot_data.video_0)];
    if (!video.stamped) {
        return;
    }
    add_band(audio.sync, t, t - (video.anchor_time + mux_since_anchor(video)));
}

// Faults of a stream's stamps: a gap when an audio or video stamp runs ahead of
// where the multiplex clock has carried the previous one by more than
// PTS_GAP_LIMIT; a step back when a stamp lies below the previous one (video: below
// the largest minus VIDEO_BACK_TOLERANCE). Either way the stream's clock starts
// again from it.
// A PTS or DTS on the plot's time line, by its distance from the multiplex clock.
std::int64_t placed(std::uint64_t pts) {
    const plot_state& p = plot_data;
    const std::int64_t raw = pts_to_system_clock(static_cast<std::int64_t>(pts % PTS_WRAP));
    return p.have_reference ? p.reference_time + wrapped_step(raw, p.reference_raw) : raw;
}

void note_stamp(plot_stream_state& stream, int index, std::uint64_t position, std::uint64_t pts) {
    plot_state& p = plot_data;
    const std::int64_t raw = pts_to_system_clock(static_cast<std::int64_t>(pts % PTS_WRAP));
    std::int64_t t = raw;
    if (p.have_reference) {
        const std::int64_t step = wrapped_step(raw, p.reference_raw);
        t = p.reference_time + step;
        if (!p.have_scr && step >= -PTS_REFERENCE_STEP && step <= PTS_REFERENCE_STEP) {
            p.reference_raw = raw;
            p.reference_time = t;
        }
    } else {
        p.reference_raw = raw;
        p.reference_time = t;
        p.have_reference = true;
    }
    if (stream.timed) {
        return;  // its clock is its units'
    }
    if (!stream.stamped) {
        stream.stamped = true;
        set_anchor(stream, t);
    } else {
        const bool video = stream.kind == plot_kind::video;
        const std::int64_t expected = stream.anchor_time + mux_since_anchor(stream);
        // Gaps only where stamps follow each other closely: a subpicture or data
        // stream is stamped when it has something to show, however long after.
        const bool continuous = video || stream.kind == plot_kind::audio;
        const std::int64_t back_limit = video ? stream.anchor_time - VIDEO_BACK_TOLERANCE : stream.anchor_time;
        if (t < back_limit) {
            note_fault(fault_kind::pts_back, index, expected, t - stream.anchor_time, position);
            set_anchor(stream, t);
        } else if (continuous && t - expected > PTS_GAP_LIMIT) {
            note_fault(fault_kind::pts_gap, index, expected, t - expected, position);
            set_anchor(stream, t);
        } else if (!video || t > stream.anchor_time) {
            set_anchor(stream, t);
        }
    }
    if (stream.kind == plot_kind::audio) {
        note_sync(stream, t);
    }
}

}  // namespace

void plot_reset() { plot_data = plot_state{}; }

void plot_note_pack(std::uint64_t input_position, bool scr_valid, std::uint64_t scr_27mhz) {
    plot_state& p = plot_data;
    if (p.have_pack) {
        const std::uint64_t size = (input_position - p.pack_position) & POSITION_MASK;
        if (size != 0) {
            ++p.pack_steps;
            p.dvd_pack_steps += size == DVD_PACK_SIZE ? 1 : 0;
        }
        if (p.pack_timed) {
            add_bytes(p.multiplex, p.pack_time, size + p.pending_pack_bytes);
            p.pending_pack_bytes = 0;
        } else {
            p.pending_pack_bytes += size;
        }
    }
    if (scr_valid) {
        note_scr(scr_27mhz, input_position);
        pack_place& place = p.pack_places[static_cast<std::size_t>(p.pack_places_count++ % PACK_PLACES_KEPT)];
        place = pack_place{input_position, p.reference_time};
        if (p.video_0 >= 0) {
            const plot_stream_state& video = p.streams[static_cast<std::size_t>(p.video_0)];
            place.video_clock = video.stamped && video.anchor_mux_valid;
            place.video_offset = video.anchor_time - video.anchor_mux;
        }
    }
    p.have_pack = true;
    p.pack_position = input_position;
    p.pack_timed = p.have_scr;
    p.pack_time = p.reference_time;
}

int plot_stream(std::uint8_t stream_id, int substream, const char* name, plot_kind kind) {
    plot_state& p = plot_data;
    if (substream < -1 || substream > 255) {
        return -1;
    }
    if (substream < 0 && p.plain_index[stream_id] != 0) {
        return p.plain_index[stream_id] - 1;
    }
    if (substream >= 0) {
        for (std::size_t i = 0; i < p.streams.size(); ++i) {
            if (p.streams[i].stream_id == stream_id && p.streams[i].substream == substream) {
                return static_cast<int>(i);
            }
        }
    }
    if (p.streams.size() == static_cast<std::size_t>(PLOT_MAX_STREAMS)) {
        const std::size_t key = std::size_t{stream_id} * 257 + static_cast<std::size_t>(substream + 1);
        if (!p.refused_keys.test(key)) {
            p.refused_keys.set(key);
            ++p.refused_count;
        }
        return -1;
    }
    const int index = static_cast<int>(p.streams.size());
    plot_stream_state& stream = p.streams.emplace_back();
    stream.stream_id = stream_id;
    stream.substream = substream;
    stream.kind = kind;
    if (name != nullptr) {
        const std::size_t length = std::min(std::strlen(name), stream.name.size() - 1);
        std::memcpy(stream.name.data(), name, length);
    }
    if (substream < 0) {
        p.plain_index[stream_id] = static_cast<std::int8_t>(index + 1);
        if (stream_id == VIDEO_STREAM_BASE) {
            p.video_0 = index;
        }
    }
    return index;
}

void plot_note_packet(int stream_index, std::uint64_t input_position, bool has_pts, std::uint64_t pts_90khz,
                      int payload_bytes) {
    if (stream_index < 0 || static_cast<std::size_t>(stream_index) >= plot_data.streams.size()) {
        return;
    }
    plot_stream_state& stream = plot_data.streams[static_cast<std::size_t>(stream_index)];
    const auto bytes = static_cast<std::uint64_t>(std::max(payload_bytes, 0));
    if (has_pts) {
        note_stamp(stream, stream_index, input_position, pts_90khz);
    }
    if (stream.timed) {
        return;
    }
    if (!stream.stamped) {
        stream.pending_bytes += bytes;
        return;
    }
    add_bytes(stream.rate, stream.anchor_time + mux_since_anchor(stream), bytes + stream.pending_bytes);
    stream.pending_bytes = 0;
}

void plot_note_unit(int stream_index, std::uint64_t input_position, std::uint64_t dts_90khz, std::uint64_t pts_90khz,
                    int bytes, std::int64_t drift, int epoch, unit_mark mark, std::int64_t step) {
    plot_state& p = plot_data;
    if (stream_index < 0 || static_cast<std::size_t>(stream_index) >= p.streams.size()) {
        return;
    }
    plot_stream_state& stream = p.streams[static_cast<std::size_t>(stream_index)];
    if (!stream.timed) {
        // What its packets drew before its first unit gives way to the units.
        std::uint64_t dropped[FAULT_KIND_COUNT] = {};
        std::erase_if(p.markers, [&](const fault_marker& marker) {
            const bool own = marker.stream == stream_index;
            dropped[static_cast<std::size_t>(marker.kind)] += own ? 1 : 0;
            return own;
        });
        for (int k = 0; k < FAULT_KIND_COUNT; ++k) {
            p.fault_counts[static_cast<std::size_t>(k)] -= dropped[k];
        }
        stream.timed = true;
        stream.rate = rate_series{};
        stream.sync = band_series{};
        stream.pending_bytes = 0;
    }
    const std::int64_t decode = placed(dts_90khz);
    const std::int64_t shown = placed(pts_90khz);
    // Video's clock is its largest PTS, but for a jump of its stamps.
    const bool jumped = epoch != stream.epoch || mark == unit_mark::gap || mark == unit_mark::back;
    if (!stream.stamped || stream.kind != plot_kind::video || shown > stream.anchor_time || jumped) {
        set_anchor(stream, shown);
    }
    stream.stamped = true;
    stream.drift = drift;
    stream.epoch = epoch;
    stream.epoch_drift[static_cast<std::size_t>(epoch % PLOT_EPOCHS_KEPT)] = drift;
    add_bytes(stream.rate, decode, static_cast<std::uint64_t>(std::max(bytes, 0)));
    if (stream.kind == plot_kind::audio && p.video_0 >= 0) {
        const plot_stream_state& video = p.streams[static_cast<std::size_t>(p.video_0)];
        // The lead, too, only between streams in the same segment of the multiplex.
        if (video.stamped && (!video.timed || video.epoch == epoch)) {
            const pack_place* place = pack_place_at(input_position);
            if (place == nullptr) {
                add_band(stream.lead, shown, shown - (video.anchor_time + mux_since_anchor(video)));
            } else if (place->video_clock) {
                add_band(stream.lead, shown, shown - (place->video_offset + place->time));
            }
        }
        // Across a join one stream's units reach the new segment before the other's:
        // audio is measured against video 0 in its own segment, once video 0 is there.
        if (video.timed && epoch <= video.epoch && video.epoch - epoch < PLOT_EPOCHS_KEPT) {
            const std::int64_t video_drift = video.epoch_drift[static_cast<std::size_t>(epoch % PLOT_EPOCHS_KEPT)];
            add_band(stream.sync, shown, pts_to_system_clock(video_drift - drift));
        }
    }
    if (mark != unit_mark::none) {
        const fault_kind kind = mark == unit_mark::outlier ? fault_kind::pts_outlier
                                : mark == unit_mark::gap   ? fault_kind::pts_gap
                                                           : fault_kind::pts_back;
        // A gap or a step back is marked where the stream's clock broke: at the time
        // predicted for the unit; an outlier's unit has that time already.
        const std::int64_t at = kind == fault_kind::pts_outlier ? shown : shown - pts_to_system_clock(step);
        note_fault(kind, stream_index, at, pts_to_system_clock(step), input_position);
    }
}

void plot_note_buffer_picture(const plot_buffer_picture& picture) {
    buffer_state& b = plot_data.buffer;
    const std::int64_t t = placed(picture.dts_90khz);
    add_band(b.levels, t, std::llround(picture.before_bits));
    add_band(b.levels, t, std::llround(picture.after_bits));
    // An overflow comes as the bits arrive, an underflow as the picture leaves.
    if (picture.overflow) {
        note_buffer_fault(
            b, {plot_buffer_fault::overflow, t, picture.dts_90khz, picture.input_position, picture.filled_bits});
    }
    if (picture.underflow) {
        note_buffer_fault(
            b, {plot_buffer_fault::underflow, t, picture.dts_90khz, picture.input_position, picture.drained_bits});
    }
}

void plot_note_buffer_model(const plot_buffer_model& model) {
    plot_data.buffer.noted = true;
    plot_data.buffer.model = model;
}

void plot_note_gop(std::uint64_t first_shown_90khz, std::uint64_t duration_90khz, std::uint64_t bytes) {
    if (duration_90khz == 0) {
        return;  // no time to take a rate over
    }
    gop_steps& g = plot_data.gops;
    const std::int64_t begin = placed(first_shown_90khz);
    const std::int64_t duration = pts_to_system_clock(static_cast<std::int64_t>(duration_90khz));
    const gop_step gop{begin, begin + duration, duration, bytes, 1};
    const auto merged = [](const gop_step& a, const gop_step& b) {
        return gop_step{a.begin, b.end, a.duration + b.duration, a.bytes + b.bytes, a.gops + b.gops};
    };
    if (!g.steps.empty() && g.steps.back().gops < g.gops_per_step) {
        g.steps.back() = merged(g.steps.back(), gop);
        return;
    }
    if (g.steps.size() == static_cast<std::size_t>(PLOT_GOP_STEPS)) {
        // Every step is full: each two become one, as full at twice the GOPs.
        for (std::size_t i = 0; i < g.steps.size() / 2; ++i) {
            g.steps[i] = merged(g.steps[2 * i], g.steps[2 * i + 1]);
        }
        g.steps.resize(g.steps.size() / 2);
        g.gops_per_step *= 2;
    }
    if (g.steps.empty()) {
        g.steps.reserve(PLOT_GOP_STEPS);
    }
    g.steps.push_back(gop);
}

void plot_note_cut_packet(std::uint64_t input_position, std::uint64_t missing_bytes) {
    plot_data.cut_packet = true;
    plot_data.cut_packet_position = input_position;
    plot_data.cut_packet_missing = missing_bytes;
}

void plot_finish(std::uint64_t file_size) {
    plot_state& p = plot_data;
    if (p.have_pack && p.pack_timed && file_size != 0) {
        const std::uint64_t size = (file_size - p.pack_position) & POSITION_MASK;
        add_bytes(p.multiplex, p.pack_time, size + p.pending_pack_bytes);
        p.pending_pack_bytes = 0;
        p.have_pack = false;
    }
    const auto flush_all = [](rate_series& series) {
        if (series.holding) {
            // The last bytes cover as long as bytes did on the mean.
            spread(series, series.held_time, series.held_time + mean_spread(series), series.held_bytes);
            series.holding = false;
        }
        for (int slot = 0; slot < PLOT_PEAK_RING; ++slot) {
            if (series.axis.used > 0) {
                flush_peak_span(series, slot);
            }
        }
    };
    flush_all(p.multiplex);
    for (plot_stream_state& stream : p.streams) {
        flush_all(stream.rate);
    }
}

}  // namespace psinspect

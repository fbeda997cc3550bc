/*
 * Simulates a multiplex pack by pack and reports its packs and packets to the plot, with no stream
 * bytes built. Pack times follow from the mux rate; each pack carries at most one packet, from the
 * stream whose next byte is due first. The plot's state outlives the call, so feed resets it at
 * the start, and write_svg then draws what the last feed left there.
 */
#include "plot_feed.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace psinspect::plot_test {

namespace {

constexpr double SCR_HZ = 27e6;
constexpr double PTS_HZ = 90e3;
// The SCR is a 33-bit count at 90 kHz times 300 for its 27 MHz extension, so both clocks wrap at
// the same moment.
constexpr std::int64_t SCR_WRAP = (std::int64_t{1} << 33) * 300;
constexpr std::int64_t PTS_WRAP = std::int64_t{1} << 33;
constexpr int PACKET_POSITION = 14;  // the packet follows a 14-byte MPEG-2 pack header

// The remainder keeps the sign of the time, so a negative one is lifted by one wrap: -1 s at 90
// kHz gives 2^33 - 90000.
std::uint64_t clock_value(double seconds, double hz, std::int64_t wrap) {
    const std::int64_t ticks = std::llround(seconds * hz) % wrap;
    return static_cast<std::uint64_t>(ticks < 0 ? ticks + wrap : ticks);
}

struct stream_progress {
    double presented;  // presentation time of the next byte
};

// The presentation time of access unit k in coded order.
double unit_display_time(const feed_stream& stream, std::int64_t k) {
    std::int64_t shown = k;
    // Each group of three is coded with its last shown picture first: units 0, 1, 2 are shown at
    // places 2, 0, 1, and units 3, 4, 5 at 5, 3, 4.
    if (stream.b_pictures) {
        shown = k % 3 == 0 ? k + 2 : k - 1;
    }
    return stream.start + static_cast<double>(shown) * stream.frame;
}

}  // namespace

// The index, payload and progress vectors run parallel to streams, so one subscript serves all
// four.
feed_result feed(const feed_mux& mux, const std::vector<feed_stream>& streams) {
    plot_reset();
    feed_result result;
    std::vector<stream_progress> progress;
    for (const feed_stream& stream : streams) {
        result.index.push_back(plot_stream(stream.stream_id, stream.substream, stream.name.c_str(), stream.kind));
        result.payload.push_back(0);
        progress.push_back({stream.start});
    }
    const double pack_seconds = mux.pack_size * 8.0 / (mux.mbits * 1e6);
    const int payload = mux.pack_size - mux.overhead;
    std::uint64_t position = 0;
    for (std::uint64_t pack = 0;; ++pack) {
        // Computed from the pack number rather than summed, so rounding errors don't build up. At
        // 12 Mbit/s a 2048-byte pack lasts about 1.365 ms.
        const double s = static_cast<double>(pack) * pack_seconds;
        if (s >= mux.duration) {
            break;
        }
        const double shift = mux.clock_shift ? mux.clock_shift(s) : 0.0;
        plot_note_pack(position, true, clock_value(s + mux.clock_start + shift, SCR_HZ, SCR_WRAP));

        // The stream whose next byte is due first, once it may be sent.
        int chosen = -1;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const double due = progress[i].presented - streams[i].lead;
            // A byte may leave at most lead seconds before its presentation. On a tie the earlier
            // stream in the list wins.
            if (due <= s && (chosen < 0 || due < progress[static_cast<std::size_t>(chosen)].presented -
                                                     streams[static_cast<std::size_t>(chosen)].lead)) {
                chosen = static_cast<int>(i);
            }
        }
        // With no stream due, the pack carries no packet but still takes up its bytes and time.
        if (chosen >= 0) {
            const auto i = static_cast<std::size_t>(chosen);
            const feed_stream& stream = streams[i];
            const double begin = progress[i].presented;
            const double duration = payload * 8.0 / (stream.mbits(begin) * 1e6);
            // The first stamped access unit starting within the packet's bytes.
            auto k = static_cast<std::int64_t>(std::ceil((begin - stream.start) / stream.frame - 1e-9));
            // Rounds up to a multiple of stamp_every: with 3, unit 4 becomes 6. The 1e-9 taken off
            // above keeps a rounding error from skipping a unit that starts right at begin.
            k = (k + stream.stamp_every - 1) / stream.stamp_every * stream.stamp_every;
            const bool has_pts =
                stream.stamped && stream.start + static_cast<double>(k) * stream.frame < begin + duration;
            std::uint64_t pts = 0;
            if (has_pts) {
                const double shown = unit_display_time(stream, k);
                const double stamp_shift = stream.pts_shift ? stream.pts_shift(shown) : 0.0;
                // The same clock_start and shift as in the pack's SCR, so a splice moves both
                // clocks together; pts_shift moves the stamp alone.
                pts = clock_value(shown + stamp_shift + mux.clock_start + shift, PTS_HZ, PTS_WRAP);
            }
            plot_note_packet(result.index[i], position + PACKET_POSITION, has_pts, pts, payload);
            result.payload[i] += static_cast<std::uint64_t>(payload);
            progress[i].presented = begin + duration;
        }
        position += static_cast<std::uint64_t>(mux.pack_size);
        ++result.packs;
    }
    result.input_size = position;
    return result;
}

std::string write_svg(const char* file_name, std::uint64_t file_size) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) {
        return {};
    }
    const bool written = plot_write_svg(out, file_name, file_size);
    // Closing flushes the stream and settles buffer and size, so they are read only afterwards;
    // the buffer is then ours to free.
    std::fclose(out);
    std::string svg = written ? std::string(buffer, size) : std::string();
    std::free(buffer);
    return svg;
}

}  // namespace psinspect::plot_test

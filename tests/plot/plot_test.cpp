// The --plot picture from synthetic multiplexes: what its lines, markers and texts
// say, read back from the SVG through the scales its panels record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "plot/points.h"
#include "plot/points_state.h"
#include "plot_feed.h"
#include "svg_reading.h"

namespace psinspect::plot_test {
namespace {

// One turn of the 33-bit 90 kHz clock is 2^33 / 90000, about 95443.7 s or 26.5 hours. A run made
// to wrap starts its clock a few seconds short of this value, so the wrap falls early in a short
// run.
constexpr double PTS_WRAP_SECONDS = 8589934592.0 / 90000.0;

// The rate is a function of stream time; this one ignores its argument. It captures the parameter
// by value, since the stream outlives the call. All other fields keep the defaults of feed_stream,
// and the tests look such a stream up as "video 0".
feed_stream video_stream(double mbits) {
    feed_stream video;
    video.mbits = [mbits](double) { return mbits; };
    return video;
}

// Sets the fields in which audio departs from the feed_stream defaults. Tests find the stream in
// the picture by the name "audio 0", so a test with a second audio stream has to change both the
// id and the name.
feed_stream audio_stream(double mbits) {
    feed_stream audio;
    audio.stream_id = 0xC0;
    audio.name = "audio 0";
    audio.kind = plot_kind::audio;
    audio.mbits = [mbits](double) { return mbits; };
    audio.frame = 0.024;
    audio.lead = 0.3;
    return audio;
}

// The kind is the polyline's class: "rate" for the mean per interval, "peak" for the peak line.
// Both are read through the scale of the rate panel. An empty result means that there is no such
// line or that there are several, so callers check for emptiness before they index into it.
std::vector<plot_point> rate_line(const std::string& svg, const std::string& name, const std::string& kind = "rate") {
    const auto lines = named(svg_elements(svg, "polyline", kind), name);
    return lines.size() == 1 ? polyline_points(lines[0], panel_of(svg, "rate")) : std::vector<plot_point>{};
}

// The sync line's points, all runs together.
std::vector<plot_point> sync_line(const std::string& svg, const std::string& name) {
    // The sync line is a path that may be broken into runs. Putting them end to end loses the
    // breaks, so two neighbouring points here need not be joined in the picture.
    std::vector<plot_point> points;
    for (const svg_element& path : named(svg_elements(svg, "path", "sync"), name)) {
        for (const auto& run : path_runs(path, panel_of(svg, "sync"))) {
            points.insert(points.end(), run.begin(), run.end());
        }
    }
    return points;
}

// Mean of the points in [from, to).
double mean_between(const std::vector<plot_point>& points, double from, double to) {
    // With no point in the window the result is NaN, not 0. EXPECT_NEAR fails on NaN, so a line
    // that misses the window can't pass for a line at zero.
    double sum = 0;
    int count = 0;
    for (const plot_point& point : points) {
        if (point.t >= from && point.t < to) {
            sum += point.value;
            ++count;
        }
    }
    return count == 0 ? std::nan("") : sum / count;
}

// --- bit rate -----------------------------------------------------------------

struct constant_rate_case {
    const char* label;
    feed_stream stream;
    feed_mux mux;
    // Of the rate, for any one point. A packet's PTS is that of the first access unit
    // starting in it, up to one unit after its first byte: for audio at quarter-second
    // points that moves a few percent of a point's bytes to its neighbour, and more of
    // the first and last points, which may cover a small part of their interval.
    double point_tolerance;
    // Replaces point_tolerance for the first and last points only. Both are fractions of the rate:
    // 0.3 at 0.192 Mbit/s allows 0.058 Mbit/s either way.
    double edge_tolerance;
};

// Each case disturbs one thing that must not bend a flat line: where the stream starts, how rarely
// it is stamped, how long the run is, or what the clocks do. Audio cases get the wider tolerances,
// for the reason given at point_tolerance.
std::vector<constant_rate_case> constant_rate_cases() {
    feed_stream gop_video = video_stream(6.0);
    gop_video.b_pictures = true;
    // Only one picture in twelve carries a stamp here, so the bytes of the pictures between must
    // be spread over the time up to the next stamp and not pile up at the stamped one.
    gop_video.stamp_every = 12;
    feed_stream b_video = video_stream(6.0);
    b_video.b_pictures = true;
    // Starts and ends off the bucket grid, so that the first and last points cover
    // part of their interval.
    b_video.start = 0.63;
    // With the stream starting at 0.63 s and the run ending at 61.37 s, the line should span 60.74
    // s.
    feed_mux one_minute;
    one_minute.duration = 61.37;
    // At a quarter of a second per point this run would need about 28800 points, so its intervals
    // have to be widened to stay within PLOT_BUCKET_COUNT.
    feed_mux two_hours;
    two_hours.duration = 7209.1;
    // Large packs keep the test quick: 7209.1 s at 6 Mbit/s is about 5.4 GB, or some 165000 packs
    // of this size against 2.6 million of 2048 bytes.
    two_hours.pack_size = 32768;
    two_hours.mbits = 6;
    feed_mux spliced;  // the time line goes on through an SCR step back
    // From 30 s on the clock reads 25 s less, so it falls from 30 s to 5 s after its start and
    // then runs on from there.
    spliced.clock_shift = [](double s) { return s >= 30 ? -25.0 : 0.0; };
    feed_mux wrapping;  // both clocks wrap at 33 bits after 20 s
    wrapping.clock_start = PTS_WRAP_SECONDS - 20;
    return {
        {"audio, every frame stamped", audio_stream(0.192), one_minute, 0.08, 0.3},
        {"video with B pictures", b_video, one_minute, 0.02, 0.1},
        {"video stamped once per GOP", gop_video, one_minute, 0.02, 0.1},
        {"two hours: merged buckets", b_video, two_hours, 0.02, 0.1},
        {"SCR splice", video_stream(4.0), spliced, 0.02, 0.1},
        {"33-bit wrap", audio_stream(0.384), wrapping, 0.08, 0.3},
    };
}

// The line is checked twice: point by point with a loose tolerance, then by its mean with a tight
// one. The first catches dents and spikes, the second bytes that are lost or counted twice.
TEST(PlotRate, ConstantRateDrawsFlatLineAtItsRate) {
    for (const constant_rate_case& c : constant_rate_cases()) {
        SCOPED_TRACE(c.label);
        const feed_result fed = feed(c.mux, {c.stream});
        const std::string svg = write_svg("constant.mpg", fed.input_size);
        const std::vector<plot_point> line = rate_line(svg, c.stream.name);
        ASSERT_GE(line.size(), 50U);
        EXPECT_LE(line.size(), static_cast<std::size_t>(PLOT_BUCKET_COUNT));
        // The payload rate is the stream's rate, every point, the partial first and last included.
        const double rate = c.stream.mbits(0);
        for (std::size_t i = 0; i < line.size(); ++i) {
            // The first and last points may cover only part of an interval, so a few bytes more or
            // less weigh more there.
            const double tolerance = i == 0 || i + 1 == line.size() ? c.edge_tolerance : c.point_tolerance;
            EXPECT_NEAR(line[i].value, rate, rate * tolerance) << "at " << line[i].t << " s";
        }
        // The window runs from the second point up to, but not including, the last, which leaves
        // out both partial ends. Bytes that slipped from one point to its neighbour cancel out in
        // the mean, so half a percent is enough here.
        EXPECT_NEAR(mean_between(line, line[1].t, line.back().t), rate, rate * 0.005);
        // The multiplex line follows the clock of the packs and not the stamps of access units, so
        // no bytes move between its points and even the first and last keep to half a percent.
        const std::vector<plot_point> multiplex = rate_line(svg, "multiplex");
        ASSERT_FALSE(multiplex.empty());
        for (const plot_point& point : multiplex) {
            EXPECT_NEAR(point.value, c.mux.mbits, c.mux.mbits * 0.005) << "at " << point.t << " s";
        }
        // One time line from start to end, whatever the clocks did.
        const panel_scale scale = panel_of(svg, "rate");
        EXPECT_NEAR(scale.t1 - scale.t0, c.mux.duration, 1.0);
        // The stream's line is shorter than the run by its late start. In the one minute video
        // cases that is 61.37 - 0.63 = 60.74 s, give or take 1.84 s.
        EXPECT_NEAR(line.back().t - line.front().t, c.mux.duration - c.stream.start, c.mux.duration * 0.03);
        // Only a case with a clock_shift has a fault to mark. The case that wraps has none, so
        // this also checks that a 33-bit wrap isn't taken for a clock jump.
        EXPECT_EQ(svg_elements(svg, "g", "fault").size(), 0U + (c.mux.clock_shift ? 1 : 0));
    }
}

// Times are seconds from the start of the run; the burst covers [burst_from, burst_to).
struct burst_case {
    const char* label;
    int pack_size;
    double duration;
    double burst_from;
    double burst_to;
    bool dvd;             // DVD limits drawn
    bool burst_in_peaks;  // the buckets are wider than the burst: only the peak line shows it
};

TEST(PlotRate, BurstCrossesTheDvdVideoLimitWhereItHappens) {
    // The first two cases differ only in pack size, and the output name is the same .vob for all,
    // so it is the 2048-byte pack that brings in the DVD limits, not the file name.
    const std::vector<burst_case> cases = {
        {"DVD packs, 5 minutes", 2048, 300, 100, 110, true, false},
        {"VCD-sized packs: no DVD limits", 2324, 300, 100, 110, false, false},
        {"DVD packs, 20 minutes, 2 s burst", 2048, 1200, 600, 602, true, true},
    };
    for (const burst_case& c : cases) {
        SCOPED_TRACE(c.label);
        feed_mux mux;
        mux.duration = c.duration;
        mux.pack_size = c.pack_size;
        // The multiplex must have room for the burst: 12 Mbit/s of video and 0.192 of audio fit
        // into 15, so the burst is sent when it happens and isn't smeared over the time after it.
        mux.mbits = 15;
        feed_stream video;
        // Capturing c by reference is sound because the stream is used only within this pass of
        // the loop, while the element of cases is still there.
        video.mbits = [&c](double t) { return t >= c.burst_from && t < c.burst_to ? 12.0 : 6.0; };
        const feed_result fed = feed(mux, {video, audio_stream(0.192)});
        const std::string svg = write_svg("burst.vob", fed.input_size);

        // The lower limit comes first: 9.8 Mbit/s for the video stream, then 10.08 for the whole
        // multiplex. The checks below index them in this order.
        const auto limits = svg_elements(svg, "line", "limit");
        ASSERT_EQ(limits.size(), c.dvd ? 2U : 0U);
        if (c.dvd) {
            EXPECT_DOUBLE_EQ(limits[0].number("data-mbits"), 9.8);
            EXPECT_DOUBLE_EQ(limits[1].number("data-mbits"), 10.08);
            // The limit is drawn where the scale puts 9.8 Mbit/s.
            const panel_scale scale = panel_of(svg, "rate");
            // In SVG y grows downwards, so v1 lies at the top of the panel and v0 at its foot. On
            // a scale from 0 to 14, for example, 9.8 lies 0.7 of the way up, which is top + 0.3 *
            // height.
            const double y = scale.top + scale.height * (1 - (9.8 - scale.v0) / (scale.v1 - scale.v0));
            EXPECT_NEAR(limits[0].number("y1"), y, 0.02);
        }
        // Picks the line that is supposed to show the burst. The intervals grow with the length of
        // the run, and over 20 minutes a burst of 2 s is averaged away in the mean line.
        const std::vector<plot_point> line = rate_line(svg, "video 0", c.burst_in_peaks ? "peak" : "rate");
        ASSERT_FALSE(line.empty());
        std::vector<double> above;
        for (const plot_point& point : line) {
            if (point.value > 9.8) {
                above.push_back(point.t);
            }
        }
        ASSERT_FALSE(above.empty());
        // The interval is read from the mean line even when the peak line is under test, since it
        // gives the width of the buckets behind both.
        const double interval = named(svg_elements(svg, "polyline", "rate"), "video 0")[0].number("data-interval-s");
        // A point stands for a whole interval, so the first and last points over the limit may lie
        // up to one interval outside the burst. With none beyond that, the crossing is tied to the
        // burst.
        EXPECT_GE(above.front(), c.burst_from - interval);
        EXPECT_LE(above.back(), c.burst_to + interval);
        if (c.burst_in_peaks) {
            // The mean of a wide bucket hides the burst; that is why the peak line is there.
            for (const plot_point& point : rate_line(svg, "video 0")) {
                EXPECT_LT(point.value, 9.8) << "at " << point.t;
            }
        } else {
            // One interval is left out at each end, because a bucket that straddles an edge mixes
            // 6 and 12 Mbit/s and would pull the mean down.
            EXPECT_NEAR(mean_between(line, c.burst_from + interval, c.burst_to - interval), 12.0, 0.2);
        }
    }
}

TEST(PlotRate, PeakLineOfSteadyStreamStaysAtItsRate) {
    // Packets of 2 KB to 32 KB, sent as the multiplex has room: the fullest second
    // of a steady stream is its rate, not the multiplex's bursts.
    for (const int pack_size : {2048, 32768}) {
        SCOPED_TRACE(pack_size);
        feed_mux mux;
        // Half an hour makes each interval wide enough to hold several seconds, so the peak of an
        // interval can differ from its mean.
        mux.duration = 1800;
        mux.pack_size = pack_size;
        // The multiplex runs at twice the video rate. It can send video packets close together,
        // and that must not show as a peak above 6 Mbit/s.
        mux.mbits = 12;
        feed_stream video = video_stream(6.0);
        video.b_pictures = true;
        video.stamp_every = 12;
        const feed_result fed = feed(mux, {video, audio_stream(0.384)});
        const std::string svg = write_svg("steady.mpg", fed.input_size);
        const std::vector<plot_point> peaks = rate_line(svg, "video 0", "peak");
        ASSERT_GT(peaks.size(), 200U);
        // Leaves out the first and last intervals, which may not hold a full second of the stream.
        for (std::size_t i = 1; i + 1 < peaks.size(); ++i) {
            // The bounds are uneven, 5.94 to 6.30 Mbit/s: the fullest second can hardly be under
            // the rate, but it can hold a little more than its share, since whole packets are
            // counted.
            EXPECT_GE(peaks[i].value, 6.0 * 0.99) << "at " << peaks[i].t;
            EXPECT_LE(peaks[i].value, 6.0 * 1.05) << "at " << peaks[i].t;
        }
    }
}

// --- audio against video 0 -----------------------------------------------------------

struct sync_case {
    const char* label;
    feed_stream video;
    // Seconds added to the audio stamps, as a function of stream time. An empty function leaves
    // them alone.
    std::function<double(double)> audio_shift;
    // A case has either a step or a slope. At 0 the step is taken as 0 ms and the test expects no
    // fault at all.
    double jump_at;     // s, where the measure steps (0: nowhere)
    double step_ms;     // the step there
    double slope_ms_s;  // its slope elsewhere
};

// The level of the measure isn't tested, only its change: the mean of the window from 10 to 20 s
// serves as the base for all other points. The cases with a jump must also have exactly one
// marker, drawn on both panels.
TEST(PlotSync, AudioAgainstVideoShowsJumpsAndDrifts) {
    feed_stream b_video = video_stream(5.0);
    b_video.b_pictures = true;
    feed_stream gop_video = b_video;
    gop_video.stamp_every = 12;
    const std::vector<sync_case> cases = {
        {"2 s audio stamp gap", b_video, [](double t) { return t >= 50 ? 2.0 : 0.0; }, 50, 2000, 0},
        {"audio clock 1 ms/s fast", b_video, [](double t) { return 0.001 * t; }, 0, 0, 1.0},
        {"steady, video stamped every picture", b_video, {}, 0, 0, 0},
        {"steady, video stamped once per GOP", gop_video, {}, 0, 0, 0},
    };
    for (const sync_case& c : cases) {
        SCOPED_TRACE(c.label);
        feed_mux mux;
        mux.duration = 120;
        feed_stream audio = audio_stream(0.224);
        audio.pts_shift = c.audio_shift;
        const feed_result fed = feed(mux, {c.video, audio});
        const std::string svg = write_svg("sync.mpg", fed.input_size);
        const std::vector<plot_point> sync = sync_line(svg, "audio 0");
        ASSERT_GT(sync.size(), 100U);

        // The windows are centred on 15 s and 105 s, 90 s apart, and lie on either side of the
        // jump at 50 s. A drift of 1 ms/s makes 90 ms between them, the stamp gap 2000 ms.
        const double early = mean_between(sync, 10, 20);
        const double late = mean_between(sync, 100, 110);
        const double jump = c.jump_at > 0 ? c.step_ms : 0;
        EXPECT_NEAR(late - early, jump + c.slope_ms_s * 90, 15);
        // Either side of a jump, the measure holds still (or follows the drift).
        for (const plot_point& point : sync) {
            // Two seconds around the jump and five at each end of the run are left out, where the
            // measure may still be settling. Without a jump, jump_at is 0 and the first condition
            // adds nothing to point.t > 5.
            if (std::fabs(point.t - c.jump_at) > 2 && point.t > 5 && point.t < 115) {
                // The slope counts from 15 s, the middle of the window that gave early. At 75 s a
                // drift of 1 ms/s expects early + 60, and after the jump a steady stream expects
                // early + 2000.
                const double expected = early + c.slope_ms_s * (point.t - 15) + (point.t > c.jump_at ? jump : 0);
                EXPECT_NEAR(point.value, expected, 25) << "at " << point.t << " s";
            }
        }
        const auto faults = svg_elements(svg, "g", "fault");
        ASSERT_EQ(faults.size(), c.jump_at > 0 ? 1U : 0U);
        if (c.jump_at > 0) {
            EXPECT_EQ(faults[0].attribute("data-kind"), "pts-gap");
            EXPECT_EQ(faults[0].attribute("data-stream"), "audio 0");
            EXPECT_NEAR(faults[0].number("data-time-s"), c.jump_at, 0.2);
            // The step is measured between stamps that are whole access units apart, so it is held
            // to 50 ms and not to the exact 2000.
            EXPECT_NEAR(faults[0].number("data-step-ms"), c.step_ms, 50);
            // The marker stands at its time on both panels, top to bottom.
            const auto lines = svg_elements(svg, "line", "marker");
            ASSERT_EQ(lines.size(), 2U);
            for (const char* key : {"rate", "sync"}) {
                const panel_scale scale = panel_of(svg, key);
                // The two marker lines may come in either order, so each panel looks through both.
                // The time is read back from x with a tolerance, while the ends must match the
                // panel's edges exactly.
                const bool drawn_there = std::any_of(lines.begin(), lines.end(), [&](const svg_element& line) {
                    return std::fabs(time_at(scale, line.number("x1")) - faults[0].number("data-time-s")) < 0.01 &&
                           line.number("x2") == line.number("x1") && line.number("y1") == scale.top &&
                           line.number("y2") == scale.top + scale.height;
                });
                EXPECT_TRUE(drawn_there) << key;
            }
        }
    }
}

TEST(PlotSync, NoVideo0MeansNothingToCompare) {
    feed_mux mux;
    feed_stream other_video = video_stream(4.0);
    // Video 1 must not stand in for the absent video 0: the sync panel says that it has nothing to
    // compare, while the rate panel still draws video 1 as usual.
    other_video.stream_id = 0xE1;
    other_video.name = "video 1";
    const feed_result fed = feed(mux, {other_video, audio_stream(0.192)});
    const std::string svg = write_svg("no-video-0.mpg", fed.input_size);
    EXPECT_TRUE(sync_line(svg, "audio 0").empty());
    EXPECT_NE(svg.find("no video 0 time stamps"), std::string::npos);
    EXPECT_FALSE(rate_line(svg, "video 1").empty());
}

// --- time stamp faults ----------------------------------------------------------------

struct fault_case {
    const char* label;
    feed_mux mux;
    feed_stream video;
    std::vector<feed_stream> others;
    int scr_jumps;
    int pts_gaps;
    int pts_backs;
    // Counted from the start of the run, not on the stream's clock. 0 means that the case expects
    // no fault, so a fault at the very start can't be written this way.
    double first_at;  // s, the first marker's time
    const char* first_stream;
};

// The cases lie on both sides of each limit. An SCR step of 5 s is a fault and one of 0.6 s isn't;
// video may go back 0.3 s but not 1 s; a PTS 3 s ahead is a gap and one 0.8 s ahead isn't. Whoever
// moves a limit should expect the near cases to fail first.
std::vector<fault_case> fault_cases() {
    feed_mux plain;
    feed_mux long_run;
    // Five minutes, so that a stream with about one packet a minute gets several of them.
    long_run.duration = 300;
    feed_mux back = plain;
    // The clock falls from 30 s to 10 s after its start. Its case expects one SCR jump and no PTS
    // faults, so a splice isn't reported again for every stream whose stamps move with the clock.
    back.clock_shift = [](double s) { return s >= 30 ? -20.0 : 0.0; };
    feed_mux ahead = plain;
    ahead.clock_shift = [](double s) { return s >= 30 ? 5.0 : 0.0; };
    feed_mux slightly_ahead = plain;
    slightly_ahead.clock_shift = [](double s) { return s >= 30 ? 0.6 : 0.0; };
    feed_stream video = video_stream(5.0);
    video.b_pictures = true;
    feed_stream audio = audio_stream(0.192);
    feed_stream video_back = video;
    video_back.pts_shift = [](double t) { return t >= 30 ? -1.0 : 0.0; };
    feed_stream video_gap = video;
    video_gap.pts_shift = [](double t) { return t >= 30 ? 3.0 : 0.0; };
    feed_stream video_slightly_back = video;  // within the reordering tolerance
    video_slightly_back.pts_shift = [](double t) { return t >= 30 ? -0.3 : 0.0; };
    feed_stream audio_back = audio;
    // Audio frames are sent in the order they are shown, so even 0.2 s back is a fault here,
    // although 0.3 s is still allowed for video, whose pictures are reordered.
    audio_back.pts_shift = [](double t) { return t >= 30 ? -0.2 : 0.0; };
    feed_stream audio_ahead = audio;  // under the gap limit
    audio_ahead.pts_shift = [](double t) { return t >= 30 ? 0.8 : 0.0; };
    feed_stream gop_video = video;  // stamps two seconds apart are no gap
    // Fifty pictures between stamps make 2 s, so the distance between two stamps must not by
    // itself count as a gap.
    gop_video.stamp_every = 50;
    feed_stream subpicture;  // one packet a minute, shown up to 20 s after it is sent
    subpicture.stream_id = 0xBD;
    subpicture.substream = 0x20;
    subpicture.name = "private1, subpicture 0";
    subpicture.kind = plot_kind::other;
    // 300 bit/s is 37.5 bytes a second, so a packet of about 2 KB takes some 54.5 s to fill. This
    // is where the time of the first marker in the "subpicture PTS back" case comes from.
    subpicture.mbits = [](double) { return 0.0003; };
    subpicture.frame = 20;
    feed_stream subpicture_back = subpicture;
    // The second packet, sent at 54.5 s, carries the unit shown at 60.5 s: stamped 0.3 s.
    subpicture_back.pts_shift = [](double t) { return t >= 60 ? -60.2 : 0.0; };
    feed_mux wrap = plain;
    // The clocks wrap 30 s into the run, the moment at which video_back steps back, so one case
    // has to tell a true step from the wrap at the same instant.
    wrap.clock_start = PTS_WRAP_SECONDS - 30;
    return {
        {"B pictures only", plain, video, {audio}, 0, 0, 0, 0, ""},
        {"SCR steps back (splice)", back, video, {audio}, 1, 0, 0, 30, "multiplex"},
        {"SCR steps 5 s ahead", ahead, video, {audio}, 1, 0, 0, 30, "multiplex"},
        {"SCR steps 0.6 s ahead", slightly_ahead, video, {audio}, 0, 0, 0, 0, ""},
        {"video PTS 1 s back", plain, video_back, {audio}, 0, 0, 1, 30, "video 0"},
        {"video PTS 0.3 s back", plain, video_slightly_back, {audio}, 0, 0, 0, 0, ""},
        {"video PTS 3 s ahead", plain, video_gap, {audio}, 0, 1, 0, 30, "video 0"},
        {"audio PTS 0.2 s back", plain, video, {audio_back}, 0, 0, 1, 30, "audio 0"},
        {"audio PTS 0.8 s ahead", plain, video, {audio_ahead}, 0, 0, 0, 0, ""},
        {"video stamped every 2 s", plain, gop_video, {audio}, 0, 0, 0, 0, ""},
        {"33-bit wrap", wrap, video, {audio}, 0, 0, 0, 0, ""},
        {"sparse subpicture stamps", long_run, video, {audio, subpicture}, 0, 0, 0, 0, ""},
        {"subpicture PTS back", long_run, video, {audio, subpicture_back}, 0, 0, 1, 54.5, "private1, subpicture 0"},
        // The stamp lies before the wrap while the SCR is past it.
        {"video PTS 1 s back across the wrap", wrap, video_back, {audio}, 0, 0, 1, 30, "video 0"},
    };
}

// All three kinds are counted in each case, so a fault of the wrong kind fails as well as a
// missing one. Where, when and in which stream is checked for the first marker only, in document
// order.
TEST(PlotFaults, MarkedByKindStreamAndTime) {
    for (const fault_case& c : fault_cases()) {
        SCOPED_TRACE(c.label);
        std::vector<feed_stream> streams = {c.video};
        streams.insert(streams.end(), c.others.begin(), c.others.end());
        const feed_result fed = feed(c.mux, streams);
        const std::string svg = write_svg("faults.mpg", fed.input_size);
        const auto faults = svg_elements(svg, "g", "fault");
        int counts[3] = {0, 0, 0};
        for (const svg_element& fault : faults) {
            const std::string kind = fault.attribute("data-kind");
            counts[0] += kind == "scr-jump" ? 1 : 0;
            counts[1] += kind == "pts-gap" ? 1 : 0;
            counts[2] += kind == "pts-back" ? 1 : 0;
        }
        EXPECT_EQ(counts[0], c.scr_jumps);
        EXPECT_EQ(counts[1], c.pts_gaps);
        EXPECT_EQ(counts[2], c.pts_backs);
        // With this check faults and first_at agree, so the block below runs just for the cases
        // that expect a marker.
        ASSERT_EQ(faults.empty(), c.first_at == 0);
        if (!faults.empty()) {
            // Marker times are on the panel's time axis. Taking off its start, t0, gives seconds
            // from the start of the run, which matters where the clock starts just before the
            // wrap, at about 95414 s.
            EXPECT_NEAR(faults[0].number("data-time-s") - panel_of(svg, "rate").t0, c.first_at, 0.6);
            EXPECT_EQ(faults[0].attribute("data-stream"), c.first_stream);
            // The marker names the input position of the pack or packet.
            const double offset = faults[0].number("data-offset");
            // The multiplex has a constant rate, so a share of the bytes is the same share of the
            // time: an offset half way through a run of 60 s means 30 s.
            EXPECT_NEAR(offset / fed.input_size * c.mux.duration, c.first_at, 1.0);
        }
        const auto summary = svg_elements(svg, "text", "faults");
        ASSERT_EQ(summary.size(), 1U);
        // The total equals the number of markers because each case has at most one fault, well
        // under the cap.
        EXPECT_EQ(summary[0].number("data-total"), static_cast<double>(faults.size()));
    }
}

TEST(PlotFaults, MarkersAreCappedAndTheRestCounted) {
    feed_mux mux;
    mux.duration = 250;
    feed_stream audio = audio_stream(0.192);
    // Every second the stamps go half a second back.
    audio.pts_shift = [](double t) { return -1.5 * std::floor(t); };
    const feed_result fed = feed(mux, {video_stream(5.0), audio});
    const std::string svg = write_svg("many.mpg", fed.input_size);
    EXPECT_EQ(svg_elements(svg, "g", "fault").size(), static_cast<std::size_t>(PLOT_MAX_MARKERS));
    const svg_element summary = svg_elements(svg, "text", "faults").at(0);
    const double total = summary.number("data-total");
    // In 250 s there are 249 whole seconds at which the shift changes. The range leaves room for
    // stamps at the two ends of the run.
    EXPECT_GE(total, 245);
    EXPECT_LE(total, 250);
    EXPECT_EQ(summary.number("data-unmarked"), total - PLOT_MAX_MARKERS);
    const std::size_t text = svg.find("class=\"faults\"");
    ASSERT_NE(text, std::string::npos);
    // Cuts out the text from the class attribute to the closing tag, so the "not marked" count
    // must stand in this text and not just anywhere in the picture.
    const std::string shown = svg.substr(text, svg.find("</text>", text) - text);
    EXPECT_NE(shown.find("; " + std::to_string(static_cast<int>(total) - PLOT_MAX_MARKERS) + " not marked"),
              std::string::npos);
}

// --- bounded memory, exact totals ---------------------------------------------------

TEST(PlotMemory, TenHoursStayWithinTheBucketLimitWithExactTotals) {
    feed_mux mux;
    mux.duration = 36000;
    mux.pack_size = 32768;
    mux.mbits = 4;
    feed_stream video = video_stream(3.0);
    video.b_pictures = true;
    video.stamp_every = 12;
    const feed_result fed = feed(mux, {video, audio_stream(0.384)});
    const std::string svg = write_svg("ten-hours.mpg", fed.input_size);

    const auto rates = svg_elements(svg, "polyline", "rate");
    // Video, audio and the multiplex.
    ASSERT_EQ(rates.size(), 3U);
    for (const svg_element& rate : rates) {
        SCOPED_TRACE(rate.attribute("data-name"));
        const double points = rate.number("data-points");
        EXPECT_LE(points, PLOT_BUCKET_COUNT);
        // Merging in pairs halves the number of intervals in use, so a long run ends up between
        // half the limit and the limit.
        EXPECT_GE(points, PLOT_BUCKET_COUNT / 2);  // a few hundred, whatever the length
        EXPECT_EQ(polyline_points(rate, panel_of(svg, "rate")).size(), static_cast<std::size_t>(points));
        // Points times interval gives the time covered. It may miss the ten hours by up to one
        // interval, as the last one needn't be full.
        EXPECT_NEAR(rate.number("data-interval-s") * points, 36000, rate.number("data-interval-s"));
    }
    // The payloads are in the order in which the streams were given to feed(): video, then audio.
    // Totals are compared as text, so no digit is lost to rounding.
    EXPECT_EQ(named(rates, "video 0")[0].attribute("data-bytes"), std::to_string(fed.payload[0]));
    EXPECT_EQ(named(rates, "audio 0")[0].attribute("data-bytes"), std::to_string(fed.payload[1]));
    EXPECT_EQ(named(rates, "multiplex")[0].attribute("data-bytes"), std::to_string(fed.input_size));
    const auto syncs = svg_elements(svg, "path", "sync");
    ASSERT_EQ(syncs.size(), 1U);
    EXPECT_LE(syncs[0].number("data-points"), PLOT_BUCKET_COUNT);
    EXPECT_NEAR(svg_elements(svg, "text", "summary").at(0).number("data-duration-s"), 36000, 1);
}

// Ten hours of GOPs of half a second: the steps merge in pairs as they run out, each
// keeping its GOPs' bytes and time shown, and together every GOP.
TEST(PlotMemory, GopStepsMergeWithinTheirLimitKeepingEveryGop) {
    // The plot's data is shared by the whole process, so a test that calls the plot_note functions
    // itself has to clear what an earlier test left behind.
    plot_reset();
    constexpr std::uint64_t GOPS = 72000;
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < GOPS; ++i) {
        // The sizes go round in sevens, from 200000 to 206000. Seven shares no factor with the
        // pairs that are merged, so a step built from the wrong GOPs doesn't add up by chance.
        const std::uint64_t gop_bytes = 200000 + (i % 7) * 1000;
        // The start and length are in 90 kHz ticks: 45000 is half a second, and 72000 GOPs make
        // 36000 s without a hole.
        plot_note_gop(45000 * i, 45000, gop_bytes);
        bytes += gop_bytes;
    }
    const std::string svg = write_svg("gops.mpg", 0);
    const svg_element series = svg_elements(svg, "g", "gop-rate").at(0);
    const auto steps = svg_elements(svg, "line", "gop-step");
    ASSERT_EQ(series.number("data-steps"), static_cast<double>(steps.size()));
    EXPECT_LE(steps.size(), static_cast<std::size_t>(PLOT_GOP_STEPS));
    EXPECT_GT(steps.size(), static_cast<std::size_t>(PLOT_GOP_STEPS / 2));
    EXPECT_EQ(series.number("data-gops"), static_cast<double>(GOPS));
    const double per_step = series.number("data-gops-per-step");
    double gops = 0;
    double bytes_drawn = 0;
    double shown_until = 0;
    for (const svg_element& step : steps) {
        // Each step holds at most the merged number of GOPs; the last may hold fewer, when the
        // number of GOPs doesn't divide evenly.
        EXPECT_LE(step.number("data-gops"), per_step);
        // Each step has to begin where the one before it ended, so the steps leave no hole and
        // don't overlap.
        EXPECT_NEAR(step.number("data-time-s"), shown_until, 1e-6);
        EXPECT_NEAR(step.number("data-span-s"), step.number("data-gops") * 0.5, 1e-6);
        EXPECT_NEAR(step.number("data-bit-rate"), step.number("data-bytes") * 8 / step.number("data-span-s"), 0.5);
        gops += step.number("data-gops");
        bytes_drawn += step.number("data-bytes");
        shown_until += step.number("data-span-s");
    }
    // Exact comparison of doubles is right here: both sums are whole numbers of about 1.5e10 at
    // most, far below 2^53.
    EXPECT_EQ(gops, static_cast<double>(GOPS));
    EXPECT_EQ(bytes_drawn, static_cast<double>(bytes));
}

// A buffer that underflows at every picture: the first PLOT_MAX_MARKERS marked, all counted.
TEST(PlotMemory, BufferFaultMarkersAreCappedAndTheRestCounted) {
    plot_reset();
    plot_stream(0xE0, -1, "video 0", plot_kind::video);
    // The pictures are 3600 ticks, or 40 ms, apart. Each one finds 100000 bits in the buffer and
    // falls 20000 short, which is recorded as a level of 0 together with the underflow flag.
    for (std::uint64_t i = 0; i < 150; ++i) {
        plot_note_buffer_picture({.dts_90khz = 3600 * i,
                                  .input_position = 2048 * i,
                                  .before_bits = 100000,
                                  .after_bits = 0,
                                  .underflow = true,
                                  .filled_bits = 100000,
                                  .drained_bits = -20000});
    }
    plot_note_buffer_model({.modelled = true, .rate = 2.5e6, .size = 327680});
    const std::string svg = write_svg("underflows.mpg", 0);
    EXPECT_EQ(svg_elements(svg, "g", "buffer-fault").size(), static_cast<std::size_t>(PLOT_MAX_MARKERS));
    const svg_element counts = svg_elements(svg, "text", "buffer-faults").at(0);
    EXPECT_EQ(counts.number("data-underflows"), 150);
    EXPECT_EQ(counts.number("data-overflows"), 0);
    // Of 150 underflows 100 are marked, the value of PLOT_MAX_MARKERS, which leaves 50. This
    // number and the text below must follow if the cap changes.
    EXPECT_EQ(counts.number("data-unmarked"), 50);
    EXPECT_NE(svg.find("; 50 not marked</text>"), std::string::npos);
    EXPECT_LE(svg_elements(svg, "path", "buffer-lowest").at(0).number("data-points"), PLOT_BUCKET_COUNT);
}

TEST(PlotMemory, BytesBeforeTheFirstStampAndOutOfOrderTimesAreKept) {
    plot_reset();
    const int video = plot_stream(0xE0, -1, "video 0", plot_kind::video);
    std::uint64_t fed = 0;
    std::uint64_t position = 0;
    // Unstamped packets first, then stamps far apart, back and forth: the buckets
    // move their origin back and widen, and no byte is lost on the way.
    const std::vector<double> stamps = {0, 0, 10, 600, 3, 5000, -2000, 7, 0, 40000, 12};
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        // The pack carries no SCR, so the only times in this test are the stamps of the packets.
        plot_note_pack(position, false, 0);
        const bool has_pts = i >= 2;
        // Adding 3000 s keeps every stamp positive and below the wrap: -2000 becomes 1000 s and
        // 40000 becomes 43000 s. The first two values are placeholders, as their packets are fed
        // as unstamped.
        const auto pts = static_cast<std::uint64_t>(std::llround((stamps[i] + 3000) * 90000));
        // Every packet has its own size, 1000 to 1010 bytes, 11055 in all, so the difference in a
        // wrong total points to the packet that was lost.
        const int payload = 1000 + static_cast<int>(i);
        plot_note_packet(video, position + 14, has_pts, pts, payload);
        fed += static_cast<std::uint64_t>(payload);
        position += 2048;
    }
    const std::string svg = write_svg("scattered.mpg", position);
    const auto rates = named(svg_elements(svg, "polyline", "rate"), "video 0");
    ASSERT_EQ(rates.size(), 1U);
    EXPECT_EQ(rates[0].attribute("data-bytes"), std::to_string(fed));
    EXPECT_LE(rates[0].number("data-points"), PLOT_BUCKET_COUNT);
}

TEST(PlotMemory, BucketsMovedBackKeepTheirTimes) {
    // One second of data at 100 s, then a step back to 20 s and another second: the
    // buckets' origin moves back, and both bursts stay where their stamps put them.
    plot_reset();
    const int audio = plot_stream(0xC0, -1, "audio 0", plot_kind::audio);
    constexpr int PAYLOAD = 2500;  // every 10 ms: 2 Mbit/s
    for (const double from : {100.0, 20.0}) {
        for (int i = 0; i < 100; ++i) {
            const double t = from + i * 0.01;
            plot_note_packet(audio, 0, true, static_cast<std::uint64_t>(std::llround(t * 90000)), PAYLOAD);
        }
    }
    const std::string svg = write_svg("two-bursts.mpg", 0);
    const std::vector<plot_point> line = rate_line(svg, "audio 0");
    ASSERT_FALSE(line.empty());
    double burst_time = 0;
    for (const plot_point& point : line) {
        // The burst from 20 s to 21 s holds four quarter-second points, and so does the one from
        // 100 s. The bounds are strict, because a point stands inside its interval and not on its
        // edge.
        const bool in_burst = (point.t > 20 && point.t < 21) || (point.t > 100 && point.t < 101);
        if (in_burst) {
            EXPECT_NEAR(point.value, 2.0, 0.01) << "at " << point.t;
            // Counts the time covered by burst points. Eight points of 0.25 s make 2.0, which is
            // exact in binary, so a missing or doubled point shows.
            burst_time += 0.25;
        } else {
            EXPECT_EQ(point.value, 0.0) << "at " << point.t;
        }
    }
    EXPECT_DOUBLE_EQ(burst_time, 2.0);
    // The step from 100.99 s back to 20 s is one fault. The packets after it, all still far below
    // the highest stamp seen, must not be reported again.
    ASSERT_EQ(svg_elements(svg, "g", "fault").size(), 1U);
}

TEST(PlotMemory, BucketsWidenedByAStepBackKeepEveryByte) {
    // Five packets 0.15 s apart from 1000 s fill three buckets (an odd number); a
    // stamp 200 s back needs more buckets than are left before them, so the buckets
    // are merged in pairs, the last one with the empty bucket after it.
    plot_reset();
    const int audio = plot_stream(0xC0, -1, "audio 0", plot_kind::audio);
    std::uint64_t fed = 0;
    for (const double t : {1000.0, 1000.15, 1000.3, 1000.45, 1000.6, 800.0}) {
        // The size depends on the bytes fed so far: 1000, 1006, 1004, 1000, 1006, 1004, or 6020 in
        // all.
        const int payload = 1000 + static_cast<int>(fed % 7);
        plot_note_packet(audio, 0, true, static_cast<std::uint64_t>(std::llround(t * 90000)), payload);
        fed += static_cast<std::uint64_t>(payload);
    }
    const std::string svg = write_svg("step-back.mpg", 0);
    // Looks into the plot's own data, because the picture doesn't show whether buckets were
    // merged. A shift above 0 proves that they were; without it the totals below would hold
    // without testing the merge.
    const psinspect::rate_series& series = psinspect::plot_data.streams.at(static_cast<std::size_t>(audio)).rate;
    EXPECT_GT(series.axis.shift, 0);
    std::uint64_t drawn = 0;
    // Only the buckets in use are added up, so bytes left in a cell past axis.used count as lost.
    for (int i = 0; i < series.axis.used; ++i) {
        drawn += series.cells[static_cast<std::size_t>(i)].bytes;
    }
    EXPECT_EQ(drawn, fed);
    EXPECT_EQ(named(svg_elements(svg, "polyline", "rate"), "audio 0").at(0).attribute("data-bytes"),
              std::to_string(fed));
}

TEST(PlotMemory, ArbitraryClocksKeepTheBoundsAndTheTotals) {
    // Clocks anywhere in their 33 bits, SCRs missing or wild, packets out of any
    // order: whatever the input, the series stay bounded and lose no byte.
    plot_reset();
    // A fixed seed makes each run the same. The numbers are taken with % and not through a
    // standard distribution, whose results may differ between libraries, so a failure can be
    // repeated elsewhere.
    std::mt19937_64 random(20240601);
    constexpr std::array<std::uint8_t, 4> IDS = {0xE0, 0xC0, 0xC1, 0xBD};
    std::vector<int> streams;
    streams.reserve(IDS.size());
    for (const std::uint8_t id : IDS) {
        streams.push_back(plot_stream(id, id == 0xBD ? 0x80 : -1, ("stream " + std::to_string(id)).c_str(),
                                      id == 0xE0 ? plot_kind::video : plot_kind::audio));
    }
    std::vector<std::uint64_t> fed(streams.size(), 0);
    std::uint64_t position = 0;
    std::uint64_t first_pack = 0;
    bool packed = false;
    std::uint64_t clock = random() % (std::uint64_t{1} << 33);
    for (int call = 0; call < 200000; ++call) {
        // Of 16 choices, 0 makes the clock jump, 0 to 3 feed a pack, the last of them without an
        // SCR, and 4 to 15 feed a packet. A jump therefore always comes with a pack that carries
        // the new clock.
        const std::uint64_t choice = random() % 16;
        // Mostly a steady clock, now and then a jump anywhere.
        clock =
            choice == 0 ? random() % (std::uint64_t{1} << 33) : (clock + random() % 9000) % (std::uint64_t{1} << 33);
        if (choice < 4) {
            // The multiplex is counted from the first pack. Packets drawn before it move the
            // position on but don't belong to its total, hence position - first_pack at the end.
            if (!packed) {
                first_pack = position;
                packed = true;
            }
            // An SCR counts at 27 MHz: the 90 kHz base times 300 plus an extension of 0 to 299.
            plot_note_pack(position, choice != 3, clock * 300 + random() % 300);
        } else {
            const std::size_t stream = random() % streams.size();
            const int payload = static_cast<int>(random() % 70000);
            const bool has_pts = random() % 3 != 0;
            // The stamp lies up to a second after the clock and is taken modulo 2^33, so it may
            // already have wrapped when the clock hasn't.
            const std::uint64_t pts = (clock + random() % 90000) % (std::uint64_t{1} << 33);
            plot_note_packet(streams[stream], position, has_pts, pts, payload);
            fed[stream] += static_cast<std::uint64_t>(payload);
        }
        position += random() % 4096;
    }
    // Nothing is added to fed here, so the totals below also fail if the -5 is subtracted or taken
    // as a huge unsigned number.
    plot_note_packet(streams[0], position, false, 0, -5);  // a negative payload counts as none
    const std::string svg = write_svg("arbitrary.mpg", position);
    const auto rates = svg_elements(svg, "polyline", "rate");
    ASSERT_EQ(rates.size(), streams.size() + 1);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const auto rate = named(rates, "stream " + std::to_string(IDS[i]));
        ASSERT_EQ(rate.size(), 1U);
        EXPECT_EQ(rate[0].attribute("data-bytes"), std::to_string(fed[i]));
        EXPECT_LE(rate[0].number("data-points"), PLOT_BUCKET_COUNT);
    }
    EXPECT_EQ(named(rates, "multiplex").at(0).attribute("data-bytes"), std::to_string(position - first_pack));
    for (const svg_element& sync : svg_elements(svg, "path", "sync")) {
        EXPECT_LE(sync.number("data-points"), PLOT_BUCKET_COUNT);
    }
    // Jumps come up in about one call of sixteen, thousands in all, so the markers must stop
    // exactly at the cap.
    EXPECT_EQ(svg_elements(svg, "g", "fault").size(), static_cast<std::size_t>(PLOT_MAX_MARKERS));
}

// --- streams and text --------------------------------------------------------------

TEST(PlotStreams, StreamWithoutPtsDrawsNoLine) {
    feed_mux mux;
    feed_stream subpicture = video_stream(0.05);
    subpicture.stream_id = 0xBD;
    subpicture.substream = 0x20;
    subpicture.name = "private1, subpicture 0";
    subpicture.kind = plot_kind::other;
    // No packet of this stream carries a PTS, so its bytes have no place on the time axis. They
    // are still counted, and the legend gives the total in place of a line.
    subpicture.stamped = false;
    const feed_result fed = feed(mux, {video_stream(4.0), subpicture});
    const std::string svg = write_svg("subpicture.vob", fed.input_size);
    EXPECT_TRUE(rate_line(svg, "private1, subpicture 0").empty());
    EXPECT_TRUE(rate_line(svg, "private1, subpicture 0", "peak").empty());
    EXPECT_FALSE(rate_line(svg, "video 0").empty());
    const auto legend = named(svg_elements(svg, "g", "legend"), "private1, subpicture 0");
    ASSERT_EQ(legend.size(), 1U);
    EXPECT_EQ(legend[0].attribute("data-note"), "no PTS: no line (" + std::to_string(fed.payload[1]) + " bytes)");
    // Makes sure that the stream was really fed; the note would also match with 0 bytes.
    ASSERT_GT(fed.payload[1], 0U);
}

// A stream is known by its id and substream together, and the name plays no part: asking with
// another name gives the same index back. Indices are handed out in order from 0, and -1 means
// that the stream is refused.
TEST(PlotStreams, KeysRegisterOnceAndPastTheLimitAreCounted) {
    plot_reset();
    const int private_audio = plot_stream(0xBD, 0x80, "private1, audio 0", plot_kind::audio);
    const int lpcm = plot_stream(0xBD, 0xA0, "lpcm 0", plot_kind::audio);
    const int private_plain = plot_stream(0xBD, -1, "private1", plot_kind::other);
    EXPECT_EQ(plot_stream(0xBD, 0x80, "again", plot_kind::audio), private_audio);
    EXPECT_EQ(plot_stream(0xBD, 0xA0, "again", plot_kind::audio), lpcm);
    EXPECT_EQ(plot_stream(0xBD, -1, "again", plot_kind::other), private_plain);
    EXPECT_EQ((std::vector<int>{private_audio, lpcm, private_plain}), (std::vector<int>{0, 1, 2}));
    // A substream that doesn't fit in a byte is refused outright and isn't among the 7 counted at
    // the end.
    EXPECT_EQ(plot_stream(0xBD, 256, "out of range", plot_kind::audio), -1);
    // Ids 0 to 60 with the three streams above fill the 64 places, at indices 3 to 63.
    for (int id = 0; id < PLOT_MAX_STREAMS - 3; ++id) {
        EXPECT_EQ(plot_stream(static_cast<std::uint8_t>(id), -1, "s", plot_kind::other), id + 3);
    }
    for (int round = 0; round < 2; ++round) {  // asking again does not count again
        // Six ids here and substream 0x81 below make the 7 refused streams. The second round asks
        // for the same keys, so a count of calls would give 14.
        for (int id = 200; id < 206; ++id) {
            EXPECT_EQ(plot_stream(static_cast<std::uint8_t>(id), -1, "late", plot_kind::other), -1);
        }
        EXPECT_EQ(plot_stream(0xBD, 0x81, "late", plot_kind::audio), -1);
    }
    plot_note_packet(-1, 0, true, 0, 100);  // a refused stream's packets change nothing
    // A full table turns away only new keys; those already registered are still found.
    EXPECT_EQ(plot_stream(0xBD, 0x80, "again", plot_kind::audio), private_audio);
    const std::string svg = write_svg("many-streams.vob", 0);
    const auto refused = named(svg_elements(svg, "g", "legend"), "streams");
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].attribute("data-note"), "7 more not drawn (limit 64)");
}

TEST(PlotText, NamesAreEscapedAndKeptWellFormed) {
    struct name_case {
        const char* given;
        const char* shown;  // as the document's text reads after entity resolution
        const char* raw;    // as the bytes of the document hold it
    };
    // The five characters special to XML become entities, and good UTF-8 passes unchanged. A
    // control character, the tab included, becomes U+FFFD, the bytes EF BF BD. So does each byte
    // that isn't part of a valid sequence: two for the cut one, three for the surrogate.
    const std::vector<name_case> cases = {
        {"a<b>&\"c'.mpg", "a<b>&\"c'.mpg", "a&lt;b&gt;&amp;&quot;c&apos;.mpg"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.mpg", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.mpg",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.mpg"},
        {"tab\there\x01.mpg", "tab\xEF\xBF\xBDhere\xEF\xBF\xBD.mpg", "tab\xEF\xBF\xBDhere\xEF\xBF\xBD.mpg"},
        {"latin1 \xE9t\xE9.mpg", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD.mpg", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD.mpg"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.raw);
        feed_mux mux;
        mux.duration = 5;
        feed_stream video = video_stream(4.0);
        video.name = c.given;  // stream names go through the same escaping
        const feed_result fed = feed(mux, {video});
        const std::string svg = write_svg(c.given, fed.input_size);
        const auto title = svg_elements(svg, "title");
        ASSERT_FALSE(title.empty());
        EXPECT_EQ(title[0].text, c.shown);
        EXPECT_EQ(svg_elements(svg, "text", "file-name").at(0).text, c.shown);
        EXPECT_EQ(named(svg_elements(svg, "polyline", "rate"), c.shown).size(), 1U);
        EXPECT_NE(svg.find(std::string(">") + c.raw + "</title>"), std::string::npos);
        // Where escaping changes the name, its original bytes must not turn up anywhere in the
        // picture. Names that need no escaping are skipped, as they are rightly found.
        if (std::string(c.given) != c.raw) {
            EXPECT_EQ(svg.find(c.given), std::string::npos);
        }
    }
}

TEST(PlotText, TitleGivesNameDurationAndSize) {
    feed_mux mux;
    mux.duration = 90;
    // One feed serves all cases: writing the picture leaves the data as it was, and name and size
    // are arguments of the write.
    feed(mux, {video_stream(4.0)});
    // 240 characters in all. The last 90 are ".vob", 83 n, the accented letter, the slash and one
    // d. The letter takes two bytes, so a cut that counted bytes would lose the d.
    const std::string long_name = "/" + std::string(150, 'd') + "/\xC3\xA9" + std::string(83, 'n') + ".vob";
    struct title_case {
        const char* given;
        std::uint64_t file_size;
        std::string shown;  // the title text
        std::string size;   // what the summary says of the size
    };
    // The unit is chosen before rounding: 999999999 is still below 1e9 and so reads 1000.00 MB,
    // while 4700000000 reads 4.70 GB. A size of 0 stands for an unknown one, and a null name for
    // standard input.
    const std::vector<title_case> cases = {
        {nullptr, 999999999, "standard input", "999999999 bytes (1000.00 MB)"},
        {"short.mpg", 0, "short.mpg", "size unknown"},
        {"big.vob", 4700000000ULL, "big.vob", "4700000000 bytes (4.70 GB)"},
        // The title keeps the last 90 characters; the document's title all of them.
        {long_name.c_str(), 12345678,
         "\xE2\x80\xA6"
         "d/\xC3\xA9" +
             std::string(83, 'n') + ".vob",
         "12345678 bytes (12.35 MB)"},
    };
    for (const title_case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string svg = write_svg(c.given, c.file_size);
        EXPECT_EQ(svg_elements(svg, "text", "file-name").at(0).text, c.shown);
        EXPECT_EQ(svg_elements(svg, "title").at(0).text, c.given == nullptr ? "standard input" : c.given);
        const svg_element summary = svg_elements(svg, "text", "summary").at(0);
        EXPECT_NEAR(summary.number("data-duration-s"), 90, 0.01);
        // Finding the text at position 0 makes this a test of the beginning only; what follows the
        // size in the summary is left open.
        EXPECT_EQ(summary.text.rfind("duration 0:01:30.0 (90.0 s), " + c.size, 0), 0U) << summary.text;
    }
}

// --- output ------------------------------------------------------------------------------

TEST(PlotOutput, WriteErrorIsReported) {
    feed_mux mux;
    const feed_result fed = feed(mux, {video_stream(4.0)});
    // On Linux every write to /dev/full fails for lack of space. With a buffered FILE that may
    // show only on flushing, so plot_write_svg has to find it out before it returns; the result of
    // fclose isn't looked at here.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(plot_write_svg(full, "full.mpg", fed.input_size));
    std::fclose(full);
    // The failed write must leave the data intact, so the same picture can still be written
    // elsewhere.
    EXPECT_FALSE(write_svg("memory.mpg", fed.input_size).empty());
}

TEST(PlotOutput, ResetForgetsEverything) {
    feed_mux mux;
    feed_stream audio = audio_stream(0.192);
    audio.pts_shift = [](double t) { return t >= 30 ? 2.0 : 0.0; };
    const feed_result fed = feed(mux, {video_stream(4.0), audio});
    // Shows that there was a fault to forget; without it the checks after the reset could pass on
    // data that never had one.
    ASSERT_FALSE(svg_elements(write_svg("before.mpg", fed.input_size), "g", "fault").empty());
    plot_reset();
    const std::string svg = write_svg("after.mpg", 0);
    EXPECT_TRUE(svg_elements(svg, "polyline", "rate").empty());
    EXPECT_TRUE(svg_elements(svg, "g", "fault").empty());
    EXPECT_TRUE(svg_elements(svg, "line", "limit").empty());
    EXPECT_EQ(svg_elements(svg, "g", "legend").size(), 1U);  // the multiplex: no SCR
}

}  // namespace
}  // namespace psinspect::plot_test

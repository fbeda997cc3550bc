// Writes the picture of a synthetic five-minute DVD-like multiplex to the file named
// by the only argument: VBR video with B pictures and a burst past the DVD video
// limit, two audio streams (one with a 2 s stamp gap, one whose clock drifts), a
// subpicture stream without time stamps, and a splice where the SCR steps back.
// check_svg.py then checks that any SVG viewer can show it.
#include <cmath>
#include <cstdio>

#include "plot_feed.h"

using psinspect::plot_kind;
using psinspect::plot_test::feed_mux;
using psinspect::plot_test::feed_stream;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.svg\n", argv[0]);
        return 2;
    }
    feed_mux mux;
    mux.duration = 300;
    mux.mbits = 12;
    mux.clock_shift = [](double s) { return s >= 220 ? -150.0 : 0.0; };

    feed_stream video;
    video.b_pictures = true;
    video.mbits = [](double t) { return t >= 150 && t < 160 ? 10.5 : 5.5 + 1.5 * std::sin(t / 20); };
    video.lead = 0.5;

    feed_stream audio;
    audio.stream_id = 0xC0;
    audio.name = "audio 0";
    audio.kind = plot_kind::audio;
    audio.mbits = [](double) { return 0.224; };
    audio.frame = 0.024;
    audio.lead = 0.2;
    audio.pts_shift = [](double t) { return t >= 100 ? 2.0 : 0.0; };

    feed_stream ac3;
    ac3.stream_id = 0xBD;
    ac3.substream = 0x80;
    ac3.name = "private1, audio 0";
    ac3.kind = plot_kind::audio;
    ac3.mbits = [](double) { return 0.448; };
    ac3.frame = 0.032;
    ac3.lead = 0.25;
    ac3.pts_shift = [](double t) { return 0.0005 * t; };

    feed_stream subpicture;
    subpicture.stream_id = 0xBD;
    subpicture.substream = 0x20;
    subpicture.name = "private1, subpicture 0";
    subpicture.kind = plot_kind::other;
    subpicture.mbits = [](double) { return 0.02; };
    subpicture.stamped = false;

    const auto result = psinspect::plot_test::feed(mux, {video, audio, ac3, subpicture});
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = psinspect::plot_write_svg(out, "sample <&\"'> \xC3\xA9t\xC3\xA9.mpg", result.input_size);
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "%s: write error\n", argv[1]);
        return 1;
    }
    return 0;
}

// The picture of video 0's decoder buffer and its rate per GOP through the built
// program, on streams built here: every buffer fault the summary counts marked at its
// decode time and none besides, why a stream has no model, and one step a GOP at its
// bytes over the time it is shown, as --gops gives them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "describe_run.h"
#include "svg_reading.h"

namespace psinspect::test {
namespace {

using nlohmann::json;
using plot_test::panel_of;
using plot_test::path_runs;
using plot_test::svg_element;
using plot_test::svg_elements;
using plot_test::time_at;

constexpr const char* PICTURE = "p.svg";
constexpr double PTS_SECONDS = 90000.0;

struct plotted {
    std::string svg;
    std::string out;
};

plotted plot_of(const bytes& input, const std::vector<std::string>& more) {
    work_dir dir;
    std::vector<std::string> args = {"--plot", PICTURE};
    args.insert(args.end(), more.begin(), more.end());
    const run_result r = dir.run({.args = args, .input = input});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.summary();
    EXPECT_EQ(r.err, "");
    const bytes svg = dir.exists(PICTURE) ? dir.read(PICTURE) : bytes{};
    return {std::string(svg.begin(), svg.end()), r.out};
}

const json& video_0(const json& summary) {
    for (const json& stream : summary.at("streams")) {
        if (stream.at("name") == "video 0") return stream;
    }
    static const json none;
    ADD_FAILURE() << "no video 0";
    return none;
}

// The characters of the one <text> of the class, its tspans' included; empty without one.
std::string text_of(const std::string& svg, const std::string& css_class) {
    const std::size_t start = svg.find("<text class=\"" + css_class + "\"");
    if (start == std::string::npos) return "";
    std::string text;
    bool in_tag = false;
    for (std::size_t i = start; i < svg.find("</text>", start); ++i) {
        if (svg[i] == '<') {
            in_tag = true;
        } else if (svg[i] == '>') {
            in_tag = false;
        } else if (!in_tag) {
            text += svg[i];
        }
    }
    return text;
}

// The lowest or highest level line's points (kbit), all runs together.
std::vector<plot_test::plot_point> level_line(const std::string& svg, const std::string& css_class) {
    std::vector<plot_test::plot_point> points;
    for (const svg_element& path : svg_elements(svg, "path", css_class)) {
        for (const auto& run : path_runs(path, panel_of(svg, "buffer"))) {
            points.insert(points.end(), run.begin(), run.end());
        }
    }
    return points;
}

// 400 kbit/s into 20 x 16 kbit, 16000 bits a picture at 25 pictures/s.
constexpr sequence_fields SMALL_BUFFER = {.bit_rate = 1000, .vbv_buffer_size = 20};

struct buffer_case {
    const char* label;
    std::vector<std::size_t> sizes;
    std::uint16_t vbv_delay;
    std::uint64_t underflows;
    std::uint64_t overflows;
    std::vector<std::size_t> fault_pictures;  // decode order, as the summary lists them
};

// Each fault the summary counts is marked once, at its picture's decode time (the
// pack's SCR is 0, so the picture's time line is the clock's), with its offset and
// level, and the counts are the summary's; the levels drawn span the summary's lowest
// and highest, below the buffer's size.
TEST(PlotBuffer, FaultsMarkedAsTheSummaryCountsThem) {
    std::vector<std::size_t> one_large(10, 1500);
    one_large[5] = 50000;  // 400000 bits into 327680
    const std::vector<buffer_case> cases = {
        {"steady, variable rate", std::vector<std::size_t>(10, 1500), 0xFFFF, 0, 0, {}},
        {"one picture larger than the buffer", one_large, 0xFFFF, 1, 0, {5}},
        {"constant rate filling past the size", std::vector<std::size_t>(24, 100), 9000, 0, 5, {19, 20, 21, 22, 23}},
    };
    for (const buffer_case& c : cases) {
        SCOPED_TRACE(c.label);
        const picture_stream s = picture_stream_of({c.sizes}, c.vbv_delay, SMALL_BUFFER);
        const plotted p = plot_of(s.input, {"--summary", "--json"});
        const json buffer = video_0(json::parse(p.out)).at("video").at("buffer");
        ASSERT_EQ(buffer.at("underflows"), c.underflows);
        ASSERT_EQ(buffer.at("overflows"), c.overflows);

        const std::vector<svg_element> marks = svg_elements(p.svg, "g", "buffer-fault");
        ASSERT_EQ(marks.size(), c.fault_pictures.size());
        const auto scale = panel_of(p.svg, "buffer");
        ASSERT_GT(scale.width, 0);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const std::size_t picture = c.fault_pictures[i];
            const double dts = 3600.0 * static_cast<double>(picture + 1);
            const json& fault = buffer.at("faults").at(i);
            EXPECT_EQ(marks[i].attribute("data-kind"), fault.at("kind"));
            EXPECT_EQ(marks[i].number("data-offset"), static_cast<double>(s.packet_offsets[picture]));
            EXPECT_EQ(marks[i].number("data-offset"), fault.at("offset").get<double>());
            EXPECT_EQ(marks[i].number("data-dts"), dts);
            EXPECT_EQ(marks[i].number("data-level-bits"), fault.at("level").get<double>());
            EXPECT_NEAR(marks[i].number("data-time-s"), dts / PTS_SECONDS, 1e-6);
        }
        // Where the marks are drawn: each upright line's x, read back through the panel.
        std::vector<double> drawn_at;
        for (std::size_t at = p.svg.find("class=\"buffer-fault\""); at != std::string::npos;
             at = p.svg.find("class=\"buffer-fault\"", at + 1)) {
            const std::string tail = p.svg.substr(at);
            const svg_element line = svg_elements(tail, "line").at(0);
            drawn_at.push_back(time_at(scale, line.number("x1")));
        }
        ASSERT_EQ(drawn_at.size(), c.fault_pictures.size());
        for (std::size_t i = 0; i < drawn_at.size(); ++i) {
            EXPECT_NEAR(drawn_at[i], 3600.0 * static_cast<double>(c.fault_pictures[i] + 1) / PTS_SECONDS, 2e-3);
        }

        const svg_element counts = svg_elements(p.svg, "text", "buffer-faults").at(0);
        EXPECT_EQ(counts.number("data-underflows"), static_cast<double>(c.underflows));
        EXPECT_EQ(counts.number("data-overflows"), static_cast<double>(c.overflows));
        EXPECT_EQ(counts.number("data-unmarked"), 0);
        EXPECT_EQ(text_of(p.svg, "buffer-faults"),
                  "\u25BC " + std::to_string(c.underflows) + " underflow" + (c.underflows == 1 ? "" : "s") +
                      ", \u25BC " + std::to_string(c.overflows) + " overflow" + (c.overflows == 1 ? "" : "s"));
        EXPECT_NE(text_of(p.svg, "buffer-model")
                      .find(std::string("vbv model: ") + (c.vbv_delay == 0xFFFF ? "variable" : "constant") +
                            " 400000 bit/s into 327680 bits"),
                  std::string::npos);

        const svg_element size = svg_elements(p.svg, "line", "buffer-size").at(0);
        EXPECT_EQ(size.number("data-bits"), buffer.at("size").get<double>());
        const auto lowest = level_line(p.svg, "buffer-lowest");
        const auto highest = level_line(p.svg, "buffer-highest");
        ASSERT_FALSE(lowest.empty());
        ASSERT_FALSE(highest.empty());
        const auto by_value = [](const auto& a, const auto& b) { return a.value < b.value; };
        EXPECT_NEAR(std::min_element(lowest.begin(), lowest.end(), by_value)->value,
                    buffer.at("lowest").get<double>() / 1000, 0.05);
        EXPECT_NEAR(std::max_element(highest.begin(), highest.end(), by_value)->value,
                    buffer.at("highest").get<double>() / 1000, 0.05);
    }
}

// Without a model the panel is one line saying why, as the summary gives none; a
// stream without video has no buffer part at all.
TEST(PlotBuffer, WithoutAModelOneLineSaysWhy) {
    struct unmodelled {
        const char* label;
        bytes input;
        std::string line;  // empty: no buffer part
    };
    const std::vector<std::vector<std::size_t>> gop = {{1500, 1500, 1500}};
    bytes audio_only = pack_header_mpeg2(0);
    for (std::uint64_t i = 0; i < 5; ++i) {
        audio_only =
            cat({audio_only, pes_mpeg2({.stream_id = 0xC0, .pts = 3600 + 2160 * i, .payload = repeat(0xA0, 100)})});
    }
    const std::vector<unmodelled> cases = {
        {"bit_rate all ones", picture_stream_of(gop, 0xFFFF, {.bit_rate = 0x3FFFF}).input,
         "vbv model: none (a variable bit rate, bit_rate all ones)"},
        {"no buffer size", picture_stream_of(gop, 0xFFFF, {.vbv_buffer_size = 0}).input,
         "vbv model: none (no buffer size)"},
        {"no video", cat({audio_only, program_end()}), ""},
    };
    for (const unmodelled& c : cases) {
        SCOPED_TRACE(c.label);
        const plotted p = plot_of(c.input, {"--summary", "--json"});
        EXPECT_EQ(panel_of(p.svg, "buffer").width, 0);
        EXPECT_TRUE(svg_elements(p.svg, "g", "buffer-fault").empty());
        EXPECT_TRUE(svg_elements(p.svg, "path", "buffer-lowest").empty());
        EXPECT_EQ(text_of(p.svg, "buffer-model"), c.line);
        EXPECT_EQ(p.svg.find("Video 0 buffer") != std::string::npos, !c.line.empty());
        if (!c.line.empty()) {
            EXPECT_TRUE(video_0(json::parse(p.out)).at("video").at("buffer").is_null());
        }
    }
}

// One step a GOP over the time its pictures are shown (from its first PTS, 40 ms a
// picture), at its bytes * 8 over that time: the figures of --gops in the same run.
TEST(PlotGops, OneStepAGopAtItsBitRate) {
    const picture_stream s =
        picture_stream_of({{3000, 1000, 1000}, {8000, 2000, 2000, 2000, 2000}, {500, 500}}, 0xFFFF, SMALL_BUFFER);
    const std::vector<std::size_t> pictures = {3, 5, 2};
    const plotted p = plot_of(s.input, {"--gops", "--json"});
    std::vector<json> lines;
    std::istringstream out(p.out);
    for (std::string line; std::getline(out, line);) {
        lines.push_back(json::parse(line));
    }
    ASSERT_EQ(lines.size(), 3U);

    const std::vector<svg_element> steps = svg_elements(p.svg, "line", "gop-step");
    ASSERT_EQ(steps.size(), 3U);
    const svg_element series = svg_elements(p.svg, "g", "gop-rate").at(0);
    EXPECT_EQ(series.number("data-gops"), 3);
    EXPECT_EQ(series.number("data-gops-per-step"), 1);
    const auto rate = panel_of(p.svg, "rate");
    double first_shown = 3600;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const double span = 0.04 * static_cast<double>(pictures[i]);
        const double bytes = static_cast<double>(s.gop_es_bytes[i]);
        const double bit_rate = bytes * 8 / span;
        EXPECT_EQ(steps[i].number("data-gops"), 1);
        EXPECT_EQ(steps[i].number("data-bytes"), bytes);
        EXPECT_NEAR(steps[i].number("data-time-s"), first_shown / PTS_SECONDS, 1e-6);
        EXPECT_NEAR(steps[i].number("data-span-s"), span, 1e-6);
        EXPECT_NEAR(steps[i].number("data-bit-rate"), bit_rate, 0.5);
        // As --gops gives the GOP.
        EXPECT_EQ(lines[i].at("bytes").get<double>(), bytes);
        EXPECT_EQ(lines[i].at("time").get<double>(), first_shown);
        EXPECT_NEAR(lines[i].at("bit_rate").get<double>(), bit_rate, 1);
        EXPECT_EQ(steps[i].number("data-bit-rate"), lines[i].at("bit_rate").get<double>());
        // As drawn: from its first picture shown to the end of its last, at its rate.
        EXPECT_NEAR(time_at(rate, steps[i].number("x1")), first_shown / PTS_SECONDS, 2e-3);
        EXPECT_NEAR(time_at(rate, steps[i].number("x2")), first_shown / PTS_SECONDS + span, 2e-3);
        const double y = steps[i].number("y1");
        EXPECT_EQ(steps[i].number("y2"), y);
        EXPECT_NEAR(rate.v0 + (rate.top + rate.height - y) / rate.height * (rate.v1 - rate.v0), bit_rate / 1e6, 0.01);
        first_shown += 3600.0 * static_cast<double>(pictures[i]);
    }
}

}  // namespace
}  // namespace psinspect::test

// Drawing the --plot picture from the gathered buckets: the bit rate panel (with
// video 0's rate per GOP), the audio against video 0 panel, video 0's decoder buffer,
// fault markers, legend and title, as plain SVG shapes and text in a generic font,
// so that the file needs nothing beside itself.
//
// Each panel carries its plot rectangle and value ranges as data-* attributes, and
// every series and marker its exact figures, so that a reader (or a test) can map
// the drawn coordinates back to Mbit/s, milliseconds, kbit and seconds.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/message.h"
#include "plot/points.h"
#include "plot/points_state.h"

namespace psinspect {

namespace {

// Sizes are in SVG user units. Width is fixed, while the height is worked out in plot_write_svg
// from the panels and legend rows present. The plot area runs from x = 84 to 1064; the left margin
// holds the value labels and the rotated unit.
constexpr double SVG_WIDTH = 1100;
constexpr double PLOT_LEFT = 84;
constexpr double PLOT_WIDTH = 980;
constexpr double RATE_TOP = 84;
constexpr double RATE_HEIGHT = 300;
// Panels stack by adding up: the sync panel starts at 84 + 300 + 62 = 446 and the buffer panel at
// 446 + 190 + 62 = 698. The gap of 62 has to hold the tick labels and time title of the panel
// above (down to 34 below it) and the next panel's title (10 above its top).
constexpr double SYNC_TOP = RATE_TOP + RATE_HEIGHT + 62;
constexpr double SYNC_HEIGHT = 190;
constexpr double BUFFER_TOP = SYNC_TOP + SYNC_HEIGHT + 62;
constexpr double BUFFER_HEIGHT = 170;
// Below the last panel: its time title, then the line of time stamp faults.
constexpr double LEGEND_GAP = 76;
// A buffer without a model takes one line where its panel's title would be.
constexpr double BUFFER_LINE_GAP = 44;
constexpr double LEGEND_ROW = 19;
constexpr double LEGEND_COLUMN = 500;
constexpr int LEGEND_COLUMNS = 2;
// An upper bound in intervals rather than an exact count: tick_step rounds the step up, by at most
// 2.5 times, so a range gets between about 3 and 8 steps.
constexpr int TICK_TARGET = 8;
constexpr int TITLE_CHARACTERS = 90;  // of the file name in the title; the document title has it all

constexpr double DVD_VIDEO_LIMIT = 9.8;        // Mbit/s
constexpr double DVD_MULTIPLEX_LIMIT = 10.08;  // Mbit/s
constexpr double DVD_SHARE = 0.9;              // of pack steps at 2048 bytes, to look like a DVD

// Picked by style_of from a stream's index. The colours run through first and the dash changes
// after each full round, so 10 colours by 4 dashes give 40 distinct styles before they repeat.
constexpr std::array<const char*, 10> SERIES_COLOURS = {"#1f77b4", "#2ca02c", "#6a3d9a", "#8c564b", "#17becf",
                                                        "#9a9a00", "#283593", "#5f8f5f", "#4fa3e0", "#00796b"};
constexpr std::array<const char*, 4> SERIES_DASHES = {"none", "6 3", "2 2", "9 3 2 3"};
constexpr const char* MULTIPLEX_COLOUR = "#222222";
// The three FAULT_ tables are indexed by the number of a fault_kind, as is fault_counts, so their
// order must follow the enum. An entry left out when a kind is added would still compile and leave
// a null pointer to be printed.
constexpr std::array<const char*, FAULT_KIND_COUNT> FAULT_COLOURS = {"#d62728", "#ff7f0e", "#c2185b", "#6a1b9a"};
constexpr std::array<const char*, FAULT_KIND_COUNT> FAULT_KEYS = {"scr-jump", "pts-gap", "pts-back", "pts-outlier"};
constexpr std::array<const char*, FAULT_KIND_COUNT> FAULT_NAMES = {"SCR jump", "PTS gap", "PTS back", "PTS outlier"};
constexpr const char* GOP_COLOUR = "#b8860b";
constexpr const char* GOP_SERIES_NAME = "video 0, per GOP";
// GOPs this close (27 MHz ticks) join their steps with an upright line.
constexpr std::int64_t GOP_JOIN_LIMIT = PLOT_CLOCK_HZ / 10;
// As the summary names them, by plot_buffer_fault.
constexpr std::array<const char*, PLOT_BUFFER_FAULT_KINDS> BUFFER_FAULT_NAMES = {"underflow", "overflow"};
// Indexed like BUFFER_FAULT_NAMES, and used both for the marker lines and for the counts in the
// panel's title, so that the two can be matched by colour.
constexpr std::array<const char*, PLOT_BUFFER_FAULT_KINDS> BUFFER_FAULT_COLOURS = {"#c62828", "#ef6c00"};
// Decimal kbit, to agree with the decimal Mbit/s of the rate panel: 1835008 bits show as 1835
// kbit.
constexpr double BITS_PER_KBIT = 1000;

double seconds(std::int64_t ticks) { return static_cast<double>(ticks) / static_cast<double>(PLOT_CLOCK_HZ); }

// The panel's plot rectangle and the ranges it maps: time in seconds across, the
// panel's value (Mbit/s or ms) up.
struct panel {
    const char* key;
    double top;
    double height;
    // t0 < t1 and v0 < v1 must hold, as x_of and y_of divide by the differences. plot_write_svg
    // sees to it with a least time span of one second and least value ranges.
    double t0;
    double t1;
    double v0;
    double v1;
};

// With t0 = 0 and t1 = 100, t = 25 lands at 84 + 0.25 * 980 = 329. Nothing is clipped: a time
// outside the range is drawn outside the panel, which is why plot_write_svg first takes the times
// of everything it will draw.
double x_of(const panel& p, double t) { return PLOT_LEFT + (t - p.t0) / (p.t1 - p.t0) * PLOT_WIDTH; }
// SVG's y grows downwards, so the value's share of the height is taken off the bottom edge. In the
// rate panel with a range of 0 to 10, the value 2.5 lands at 84 + 300 - 75 = 309.
double y_of(const panel& p, double v) { return p.top + p.height - (v - p.v0) / (p.v1 - p.v0) * p.height; }

// Text as XML character data or attribute value: markup characters as entities;
// control characters, U+FFFE, U+FFFF and bytes that are not UTF-8 (surrogates
// among them) as U+FFFD, so that any file name leaves the document well-formed.
void put_xml(std::FILE* out, const char* text) {
    // Read as unsigned bytes: where plain char is signed, bytes from 0x80 up would be negative and
    // miss the range checks below.
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != 0) {
        const unsigned c = *s;
        if (c < 0x80) {
            switch (c) {
                case '&': std::fputs("&amp;", out); break;
                case '<': std::fputs("&lt;", out); break;
                case '>': std::fputs("&gt;", out); break;
                case '"': std::fputs("&quot;", out); break;
                case '\'': std::fputs("&apos;", out); break;
                default:
                    // Tab and line feed are replaced too, although XML allows them: in an
                    // attribute value a parser would turn them into spaces.
                    if (c < 0x20 || c == 0x7F) {
                        std::fputs("\xEF\xBF\xBD", out);
                    } else {
                        std::fputc(static_cast<int>(c), out);
                    }
                    break;
            }
            ++s;
            continue;
        }
        // Length and the range of the second byte of a well-formed sequence (no
        // overlong forms, surrogates or values past U+10FFFF).
        int length = 0;
        // The usual range of a continuation byte. Some lead bytes narrow it below for the second
        // byte; later bytes are checked against the full range.
        unsigned low = 0x80;
        unsigned high = 0xBF;
        // 0xC0 and 0xC1 could only start overlong forms, so they match no branch and keep length
        // 0, as do stray continuation bytes and 0xF5 and up.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // For example ED A0 80 would be the surrogate U+D800: its second byte 0xA0 is over
            // 0x9F, so the sequence is refused.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // A length of 0 decides before s[1] is looked at. The terminating zero lies in none of the
        // ranges, so a sequence cut off by the end of the text fails here or in the loop, and the
        // loop stops at the first bad byte without reading past the terminator.
        bool valid = length > 0 && s[1] >= low && s[1] <= high;
        for (int i = 2; valid && i < length; ++i) {
            valid = s[i] >= 0x80 && s[i] <= 0xBF;
        }
        // U+FFFE and U+FFFF are UTF-8 but no XML characters: replaced whole.
        const bool xml_character = !(valid && c == 0xEF && s[1] == 0xBF && s[2] >= 0xBE);
        if (valid && xml_character) {
            std::fwrite(s, 1, static_cast<std::size_t>(length), out);
            s += length;
        } else if (valid) {
            std::fputs("\xEF\xBF\xBD", out);
            s += length;
        } else {
            // One byte is replaced and reading resumes at the next, so that a good character right
            // after a broken lead byte survives: E2 followed by \"(\" gives the replacement and
            // then \"(\".
            std::fputs("\xEF\xBF\xBD", out);
            ++s;
        }
    }
}

// Where the title's copy of a long file name starts: the last TITLE_CHARACTERS
// characters (UTF-8 sequences count once), so that it fits across the picture.
const char* title_tail(const char* name) {
    const std::size_t length = std::strlen(name);
    int characters = 0;
    // Walks back from the end. i is one past the byte looked at, so that the unsigned counter can
    // stop at 0 without wrapping.
    for (std::size_t i = length; i > 0; --i) {
        const auto byte = static_cast<unsigned char>(name[i - 1]);
        // Continuation bytes have the top bits 10 and are passed over, so the count goes up at the
        // first byte of a character. The cut therefore falls in front of a whole character and
        // put_xml gets no half sequence from it.
        if ((byte & 0xC0) != 0x80 && ++characters == TITLE_CHARACTERS) {
            // A name of exactly TITLE_CHARACTERS characters ends up here at index 0 and gives back
            // `name` itself. plot_write_svg compares the pointers to see whether anything was cut.
            return i - 1 == 0 ? name : name + (i - 1);
        }
    }
    return name;
}

// Tick step for a range: 1, 2 or 5 times a power of ten, about TICK_TARGET ticks.
double tick_step(double span) {
    // The span must be above 0 for the logarithm. Traced for a span of 100: raw is 12.5, power 10
    // and scaled 1.25, which rounds up to 2, so the step is 20 and the ticks are 0, 20, 40, 60, 80
    // and 100.
    const double raw = span / TICK_TARGET;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double scaled = raw / power;
    // Stays 10 when scaled lies above 5: the next step up is then 1 times the next power of ten.
    double step = 10;
    if (scaled <= 1) {
        step = 1;
    } else if (scaled <= 2) {
        step = 2;
    } else if (scaled <= 5) {
        step = 5;
    }
    return step * power;
}

// Just enough decimals to tell neighbouring ticks apart: step 0.5 gives 1, 0.02 gives 2, and 20
// gives 0. The small addition keeps a step such as 0.001, whose logarithm may come out a hair
// under -3, from getting a decimal too many.
int tick_decimals(double step) { return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))); }

// The ticks within [low, high]: multiples first..last of step.
struct ticks {
    double step;
    // Kept as whole multiples, so that put_axes works out each tick as i * step and rounding
    // errors do not pile up along the axis.
    long long first;
    long long last;
    int decimals;
};

ticks ticks_over(double low, double high) {
    const double step = tick_step(high - low);
    // The tolerance of 1e-9 steps keeps a tick that sits on the edge of the range when the
    // division comes out slightly off. For -20 to 20 the step is 5 and the multiples run from -4
    // to 4.
    return {step, std::llround(std::ceil(low / step - 1e-9)), std::llround(std::floor(high / step + 1e-9)),
            tick_decimals(step)};
}

// The time a series' bytes cover: from the first time to one mean spread past the last.
struct covered {
    std::int64_t begin;
    std::int64_t end;
};

// The last time marks where the last bytes begin to count, not where they end, hence the added
// step. If mean_spread gives nothing above 0, one bucket width is added instead, so that a rate
// can still be taken over the span.
covered covered_span(const rate_series& series) {
    const std::int64_t step = mean_spread(series);
    return {series.first_time, series.last_time + (step > 0 ? step : bucket_width(series.axis))};
}

// The bytes become a double before the multiplication, so a large count cannot overflow. 1250000
// bytes over 27000000 ticks, one second, are 10 Mbit/s. The ticks must not be 0.
double mbits(std::uint64_t bytes, std::int64_t ticks) {
    return static_cast<double>(bytes) * 8.0 / seconds(ticks) / 1e6;
}

// Bucket i's rate over the part of it that the series covers, and that part's middle.
struct rate_point {
    double t;
    double mean;
    double peak;
};

// The first and last buckets are usually covered only in part, and dividing by the full width
// would draw a false drop at both ends. If a bucket of 0.5 s is covered for 0.1 s and holds 125000
// bytes, its rate is 10 Mbit/s, not 2. The index i must be below series.axis.used.
rate_point rate_at(const rate_series& series, int i) {
    const std::int64_t width = bucket_width(series.axis);
    const covered span = covered_span(series);
    const std::int64_t start = series.axis.origin + i * width;
    const std::int64_t begin = std::max(start, span.begin);
    const std::int64_t end = std::min(start + width, span.end);
    // A bucket with no overlap falls back to the full width, so that the division in mbits never
    // gets 0 or a negative time.
    const std::int64_t part = end > begin ? end - begin : width;
    const rate_cell& cell = series.cells[static_cast<std::size_t>(i)];
    // The peak is the byte count of a window of PLOT_PEAK_SPAN, so it is divided by that span
    // whatever part of the bucket is covered.
    return {seconds(begin) + seconds(part) / 2, mbits(cell.bytes, part), mbits(cell.peak, PLOT_PEAK_SPAN)};
}

// The middle of the whole bucket, without the clipping to the covered part that rate_at does: a
// band cell holds levels, not amounts to be spread over time. The extent in plot_write_svg uses
// the same function, so the points drawn lie within the range.
double band_time(const band_series& series, int i) {
    const std::int64_t width = bucket_width(series.axis);
    return seconds(series.axis.origin + i * width + width / 2);
}

double ms(std::int64_t ticks) { return seconds(ticks) * 1000.0; }

// The same index convention as style_of: a negative number is the multiplex, others index
// plot_data.streams unchecked. The pointer leads into plot_data itself, so the caller does not own
// it, and the text has to pass through put_xml.
const char* series_name(int index) {
    return index < 0 ? "multiplex" : plot_data.streams[static_cast<std::size_t>(index)].name.data();
}

struct series_style {
    const char* colour;
    const char* dash;
};

// Index 12, for example, takes colour 2 and, as 12 / 10 is 1, dash 1. A stream has the same style
// in the rate panel, the sync panel and the legend because they all ask here.
series_style style_of(int index) {
    if (index < 0) {
        return {MULTIPLEX_COLOUR, "none"};
    }
    const auto i = static_cast<std::size_t>(index);
    return {SERIES_COLOURS[i % SERIES_COLOURS.size()],
            SERIES_DASHES[(i / SERIES_COLOURS.size()) % SERIES_DASHES.size()]};
}

bool drawn(const rate_series& series) { return series.axis.used > 0; }

// The shift sets the bucket width as PLOT_BASE_WIDTH << shift, so this holds for wide buckets
// only. The range of the rate panel and the legend entry for the thin line depend on the same test
// as the drawing.
bool draws_peaks(const rate_series& series) { return series.axis.shift >= PLOT_PEAK_SHIFT; }

// What the picture spans, from every series and marker.
struct extent {
    // Tells an empty extent from one at time 0.
    bool any = false;
    double t0 = 0;
    double t1 = 0;
    void take(double t) {
        // The first time sets both ends. Without this the initial 0 would count as a time, and a
        // recording starting at 3600 s would be squeezed into the right of the panel.
        if (!any) {
            t0 = t;
            t1 = t;
            any = true;
        }
        t0 = std::min(t0, t);
        t1 = std::max(t1, t);
    }
};

// Must come before the panel's series, since SVG paints in document order and the white background
// would cover them. The unit goes out as it is, without put_xml, so it must hold no markup
// characters.
void put_axes(std::FILE* out, const panel& p, const char* unit, bool time_title) {
    std::fprintf(out,
                 "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#ffffff\" stroke=\"#888888\"/>\n",
                 PLOT_LEFT, p.top, PLOT_WIDTH, p.height);
    const ticks values = ticks_over(p.v0, p.v1);
    for (long long i = values.first; i <= values.last; ++i) {
        const double shown = static_cast<double>(i) * values.step;
        const double y = y_of(p, shown);
        // The label's y is its baseline; 4 units further down bring the digits about level with
        // the grid line.
        std::fprintf(out,
                     "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#e4e4e4\"/>"
                     "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%.*f</text>\n",
                     PLOT_LEFT, y, PLOT_LEFT + PLOT_WIDTH, y, PLOT_LEFT - 6, y + 4, values.decimals, shown);
    }
    const ticks times = ticks_over(p.t0, p.t1);
    const double bottom = p.top + p.height;
    for (long long i = times.first; i <= times.last; ++i) {
        const double shown = static_cast<double>(i) * times.step;
        const double x = x_of(p, shown);
        std::fprintf(out,
                     "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#e4e4e4\"/>"
                     "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#888888\"/>"
                     "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%.*f</text>\n",
                     x, p.top, x, bottom, x, bottom, x, bottom + 4, x, bottom + 17, times.decimals, shown);
    }
    const double middle = p.top + p.height / 2;
    // The text is turned about its own anchor point, so it reads upwards and stays centred on the
    // panel's height.
    std::fprintf(out,
                 "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" transform=\"rotate(-90 %.2f %.2f)\">%s</text>\n",
                 PLOT_LEFT - 56, middle, PLOT_LEFT - 56, middle, unit);
    if (time_title) {
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">time (s)</text>\n",
                     PLOT_LEFT + PLOT_WIDTH / 2, bottom + 34);
    }
}

// Opens a group that the caller has to close with its own </g> after drawing the panel's content.
// The attributes hold what is needed to undo x_of and y_of: time = time-min + (x - left) / width *
// (time-max - time-min), and likewise for the value from the bottom up.
void put_panel_open(std::FILE* out, const panel& p) {
    std::fprintf(out,
                 "<g class=\"panel\" data-panel=\"%s\" data-left=\"%.2f\" data-top=\"%.2f\" data-width=\"%.2f\" "
                 "data-height=\"%.2f\" data-time-min=\"%.9g\" data-time-max=\"%.9g\" data-value-min=\"%.9g\" "
                 "data-value-max=\"%.9g\">\n",
                 p.key, PLOT_LEFT, p.top, PLOT_WIDTH, p.height, p.t0, p.t1, p.v0, p.v1);
}

// The caller makes sure that the series has at least one bucket. The start tag is written in
// pieces, since the name has to go through put_xml in the middle of it; the quote left open by one
// call is closed by the next.
void put_rate_series(std::FILE* out, const panel& p, const rate_series& series, int index) {
    const series_style style = style_of(index);
    std::fprintf(out, "<polyline class=\"rate\" data-name=\"");
    put_xml(out, series_name(index));
    std::fprintf(out,
                 "\" data-points=\"%d\" data-interval-s=\"%.9g\" data-bytes=\"%llu\" fill=\"none\" stroke=\"%s\" "
                 "stroke-dasharray=\"%s\" stroke-width=\"1.6\" stroke-linejoin=\"round\" points=\"",
                 series.axis.used, seconds(bucket_width(series.axis)), static_cast<unsigned long long>(series.bytes),
                 style.colour, style.dash);
    // Empty buckets are kept as points at rate 0, so a pause in a stream shows as a drop to the
    // bottom rather than a gap, unlike in the band series.
    for (int i = 0; i < series.axis.used; ++i) {
        const rate_point point = rate_at(series, i);
        std::fprintf(out, "%s%.2f,%.2f", i == 0 ? "" : " ", x_of(p, point.t), y_of(p, point.mean));
    }
    std::fputs("\"/>\n", out);
    if (!draws_peaks(series)) {
        return;
    }
    // Wide buckets average a burst away; the thin line keeps the fullest second.
    std::fputs("<polyline class=\"peak\" data-name=\"", out);
    put_xml(out, series_name(index));
    std::fprintf(out, "\" fill=\"none\" stroke=\"%s\" stroke-opacity=\"0.55\" stroke-width=\"0.8\" points=\"",
                 style.colour);
    for (int i = 0; i < series.axis.used; ++i) {
        const rate_point point = rate_at(series, i);
        // In a bucket covered for less than the peak's span the mean can be above the peak: 250000
        // bytes within 0.25 s are 8 Mbit/s as a mean but 2 Mbit/s over a full second. Taking the
        // larger keeps the thin line from dipping under the thick one.
        std::fprintf(out, "%s%.2f,%.2f", i == 0 ? "" : " ", x_of(p, point.t),
                     y_of(p, std::max(point.peak, point.mean)));
    }
    std::fputs("\"/>\n", out);
}

// Path data of a band series in the panel's unit (a value is the cell's over
// `per_unit`): `line` through each run of filled buckets along one of the cell's
// figures, `band` around the run from highest to lowest. A run of one bucket is
// drawn three units wide, so that it shows.
enum class band_figure : std::uint8_t { mean, high, low };

struct band_paths {
    // Closed outlines, one for each run, to be filled.
    std::string band;
    // Open lines, one for each run, to be stroked.
    std::string line;
};

// The cell must not be empty, since the mean divides by its count. band_paths_of asks only for
// cells inside a run, where the count is not 0.
double band_value(const band_cell& cell, band_figure figure, double per_unit) {
    switch (figure) {
        case band_figure::high: return static_cast<double>(cell.high) / per_unit;
        case band_figure::low: return static_cast<double>(cell.low) / per_unit;
        case band_figure::mean: break;
    }
    return cell.sum / cell.count / per_unit;
}

band_paths band_paths_of(const panel& p, const band_series& series, double per_unit, band_figure along) {
    band_paths paths;
    // Room for one path command with two numbers; snprintf cuts a longer one instead of writing
    // past the array.
    std::array<char, 64> text{};
    const auto put = [&](std::string& path, bool move, double x, double value) {
        std::snprintf(text.data(), text.size(), "%s%.2f %.2f ", move ? "M" : "L", x, y_of(p, value));
        path += text.data();
    };
    const auto cell_at = [&](int i) -> const band_cell& { return series.cells[static_cast<std::size_t>(i)]; };
    int i = 0;
    // Each round handles one run: i is its first bucket and `end` one past its last. Empty buckets
    // split the runs and leave a gap in the drawing, as a level missing there is not a level of 0.
    while (i < series.axis.used) {
        if (cell_at(i).count == 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < series.axis.used && cell_at(end).count != 0) {
            ++end;
        }
        // A lone bucket gives a single point, which as a path has no length and no area. Its point
        // is moved 1.5 units left here and a second one is added to the right below; longer runs
        // keep their exact positions.
        const double half = end - i == 1 ? 1.5 : 0;
        for (int j = i; j < end; ++j) {
            const double x = x_of(p, band_time(series, j)) - half;
            put(paths.line, j == i, x, band_value(cell_at(j), along, per_unit));
            put(paths.band, j == i, x, band_value(cell_at(j), band_figure::high, per_unit));
        }
        // The outline of a lone bucket at x then goes: high at x - 1.5, high at x + 1.5, low at x
        // + 1.5, and from the loop below low at x - 1.5, which closes to a box 3 units wide.
        if (half > 0) {
            const double x = x_of(p, band_time(series, i)) + half;
            put(paths.line, false, x, band_value(cell_at(i), along, per_unit));
            put(paths.band, false, x, band_value(cell_at(i), band_figure::high, per_unit));
            put(paths.band, false, x, band_value(cell_at(i), band_figure::low, per_unit));
        }
        // Back from right to left along the lowest figures, so that the outline runs around the
        // band. In the same direction as the upper edge it would cross itself.
        for (int j = end - 1; j >= i; --j) {
            put(paths.band, false, x_of(p, band_time(series, j)) - half,
                band_value(cell_at(j), band_figure::low, per_unit));
        }
        paths.band += "Z ";
        i = end;
    }
    return paths;
}

// Band cells of the sync panel are in clock ticks, and dividing by this gives the milliseconds of
// its value axis: 27000 ticks are 1 ms.
constexpr double TICKS_PER_MS = static_cast<double>(PLOT_CLOCK_HZ) / 1000.0;

// The mean through each run of filled buckets, over a band from lowest to highest.
// A timed stream's multiplexer's lead is drawn thin, without its band, and named apart.
void put_sync_series(std::FILE* out, const panel& p, const band_series& series, int index, bool lead) {
    const series_style style = style_of(index);
    const band_paths paths = band_paths_of(p, series, TICKS_PER_MS, band_figure::mean);
    // The shade is written first, so that the line lies on top of it.
    if (!lead) {
        std::fprintf(out, "<path class=\"sync-range\" fill=\"%s\" fill-opacity=\"0.18\" stroke=\"none\" d=\"%s\"/>\n",
                     style.colour, paths.band.c_str());
    }
    // Leaves the data-name value open: the next call adds the suffix for a lead before the closing
    // quote, which keeps a stream's two lines apart for a reader of the file.
    std::fprintf(out, "<path class=\"%s\" data-name=\"", lead ? "lead" : "sync");
    put_xml(out, series_name(index));
    std::fprintf(out,
                 "%s\" data-points=\"%d\" data-interval-s=\"%.9g\" fill=\"none\" stroke=\"%s\" stroke-dasharray=\"%s\" "
                 "stroke-width=\"%s\" stroke-linejoin=\"round\" d=\"%s\"/>\n",
                 lead ? ", multiplexer's lead" : "", series.axis.used, seconds(bucket_width(series.axis)), style.colour,
                 lead ? "2 2" : style.dash, lead ? "0.8" : "1.6", paths.line.c_str());
}

// Each marker is one group that crosses both panels, so this runs after both panel groups are
// closed. A single x serves both, which holds because plot_write_svg gives the panels the same
// time range.
void put_markers(std::FILE* out, const panel& rate, const panel& sync) {
    for (const fault_marker& marker : plot_data.markers) {
        const auto kind = static_cast<std::size_t>(marker.kind);
        const double t = seconds(marker.time);
        const double x = x_of(rate, t);
        std::fprintf(out, "<g class=\"fault\" data-kind=\"%s\" data-stream=\"", FAULT_KEYS[kind]);
        put_xml(out, series_name(marker.stream));
        std::fprintf(out, "\" data-time-s=\"%.6f\" data-step-ms=\"%.3f\" data-offset=\"%llu\"><title>%s", t,
                     ms(marker.step), static_cast<unsigned long long>(marker.input_position), FAULT_NAMES[kind]);
        // A negative stream stands for the multiplex: the data-stream attribute above names it,
        // while the tooltip leaves it out.
        if (marker.stream >= 0) {
            std::fputs(" in ", out);
            put_xml(out, series_name(marker.stream));
        }
        switch (marker.kind) {
            case fault_kind::scr_jump: std::fprintf(out, ": SCR steps by %.3f s", seconds(marker.step)); break;
            case fault_kind::pts_gap:
                std::fprintf(out, ": %.3f s ahead of the multiplex clock", seconds(marker.step));
                break;
            // The sign is turned, as the word \"back\" already says the direction: a step of -0.5
            // s reads \"0.500 s back\".
            case fault_kind::pts_back: std::fprintf(out, ": %.3f s back", -seconds(marker.step)); break;
            case fault_kind::pts_outlier:
                std::fprintf(out, ": %.3f s off the units around it", seconds(marker.step));
                break;
        }
        std::fprintf(out, ", at %.3f s, byte %llu (0x%llx)</title>", t,
                     static_cast<unsigned long long>(marker.input_position),
                     static_cast<unsigned long long>(marker.input_position));
        // One line down each panel, and a triangle pointing down whose tip touches the top of the
        // rate panel: from (x, top) to 5 left and 8 up, then 10 across and closed.
        std::fprintf(out,
                     "<line class=\"marker\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
                     "stroke-width=\"1.2\"/>"
                     "<line class=\"marker\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
                     "stroke-width=\"1.2\"/>"
                     "<path d=\"M%.2f %.2f l-5 -8 h10 z\" fill=\"%s\"/></g>\n",
                     x, rate.top, x, rate.top + rate.height, FAULT_COLOURS[kind], x, sync.top, x,
                     sync.top + sync.height, FAULT_COLOURS[kind], x, rate.top, FAULT_COLOURS[kind]);
    }
}

// Taken over the duration the step carries, not over end - begin. The range of the rate panel is
// found with the same function, so a step fits under its top.
double gop_mbits(const gop_step& step) { return mbits(step.bytes, step.duration); }

// Once neighbours are merged a step stands for several GOPs, so the number of steps is not the
// number of GOPs.
std::uint64_t gop_count(const gop_steps& g) {
    std::uint64_t gops = 0;
    for (const gop_step& step : g.steps) {
        gops += step.gops;
    }
    return gops;
}

// The step's bit rate as --gops gives a GOP's: bit/s, truncated to the whole.
std::uint64_t gop_bit_rate(const gop_step& step) {
    // The duration is cut to whole PTS ticks first and the rate is then worked out in integers, so
    // the result is exact to the documented truncation. 500000 bytes over 45000 PTS ticks, half a
    // second, give 8000000 bit/s. A duration under one PTS tick gives 0 instead of a division by
    // zero.
    const auto ticks = static_cast<std::uint64_t>(step.duration) / SCR_TICKS_PER_PTS_TICK;
    return ticks != 0 ? step.bytes * 8 * PTS_HZ / ticks : 0;
}

// A step a GOP (or, once merged, a run of them) at its bytes * 8 over the time its
// pictures are shown; neighbours that meet are joined upright.
void put_gop_steps(std::FILE* out, const panel& p, const gop_steps& g) {
    // Stroke colour and the absence of a fill are set on the group and inherited by the steps and
    // the joins inside it.
    std::fprintf(out,
                 "<g class=\"gop-rate\" data-name=\"%s\" data-steps=\"%zu\" data-gops=\"%llu\" "
                 "data-gops-per-step=\"%llu\" stroke=\"%s\" fill=\"none\">\n",
                 GOP_SERIES_NAME, g.steps.size(), static_cast<unsigned long long>(gop_count(g)),
                 static_cast<unsigned long long>(g.gops_per_step), GOP_COLOUR);
    // The joins are gathered while the steps are written and follow as a single path, so that each
    // step stays an element of its own with its exact figures.
    std::string joins;
    std::array<char, 96> text{};
    const gop_step* last = nullptr;
    for (const gop_step& step : g.steps) {
        const double x1 = x_of(p, seconds(step.begin));
        const double x2 = x_of(p, seconds(step.end));
        const double y = y_of(p, gop_mbits(step));
        std::fprintf(out,
                     "<line class=\"gop-step\" data-gops=\"%llu\" data-bytes=\"%llu\" data-time-s=\"%.6f\" "
                     "data-span-s=\"%.6f\" data-bit-rate=\"%llu\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
                     "stroke-width=\"1.4\"/>\n",
                     static_cast<unsigned long long>(step.gops), static_cast<unsigned long long>(step.bytes),
                     seconds(step.begin), seconds(step.duration), static_cast<unsigned long long>(gop_bit_rate(step)),
                     x1, y, x2, y);
        // The absolute value lets a small overlap join as well as a small gap, up to a tenth of a
        // second. A wider distance stays open, so the line does not suggest pictures where none
        // were shown. The join stands at the new step's x, from the last step's height to this
        // one's.
        if (last != nullptr && std::abs(step.begin - last->end) <= GOP_JOIN_LIMIT) {
            std::snprintf(text.data(), text.size(), "M%.2f %.2f L%.2f %.2f ", x1, y_of(p, gop_mbits(*last)), x1, y);
            joins += text.data();
        }
        last = &step;
    }
    if (!joins.empty()) {
        std::fprintf(out, "<path class=\"gop-joins\" stroke-width=\"0.7\" d=\"%s\"/>\n", joins.c_str());
    }
    std::fputs("</g>\n", out);
}

// "vbv model: constant 9800000 bit/s into 1835008 bits", as the summary begins its line.
void put_buffer_model(std::FILE* out, const plot_buffer_model& m) {
    // Written into an open text element by put_buffer_title. The rate and size are floating-point
    // values printed without decimals; the reason is free text and so goes through put_xml.
    if (m.modelled) {
        std::fprintf(out, "vbv model: %s %.0f bit/s into %.0f bits", m.constant ? "constant" : "variable", m.rate,
                     m.size);
    } else {
        std::fputs("vbv model: none (", out);
        put_xml(out, m.reason);
        std::fputs(")", out);
    }
}

// The panel's title with the model's figures and its faults counted, as the summary
// counts them ("1 underflow, 0 overflows"); the first PLOT_MAX_MARKERS are marked.
void put_buffer_title(std::FILE* out, const buffer_state& b, double top) {
    std::fprintf(out,
                 "<text x=\"%.2f\" y=\"%.2f\" font-weight=\"bold\">Video 0 buffer</text>"
                 "<text class=\"buffer-model\" x=\"%.2f\" y=\"%.2f\" fill=\"#555555\">",
                 PLOT_LEFT, top - 10, PLOT_LEFT + 104, top - 10);
    put_buffer_model(out, b.model);
    // Without a model there are no levels and no faults to count: the line ends after the reason,
    // and plot_write_svg draws no panel under it.
    if (!b.model.modelled) {
        std::fputs("</text>\n", out);
        return;
    }
    std::fputs("; levels by decode time, in kbit</text>\n", out);
    const std::uint64_t total = b.fault_counts[0] + b.fault_counts[1];
    // The markers are capped while the counts go on, so the difference is what the panel does not
    // show. It is unsigned and relies on each marker having been counted as a fault.
    const std::uint64_t unmarked = total - b.markers.size();
    std::fprintf(out,
                 "<text class=\"buffer-faults\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" data-underflows=\"%llu\" "
                 "data-overflows=\"%llu\" data-unmarked=\"%llu\">",
                 PLOT_LEFT + PLOT_WIDTH, top - 10, static_cast<unsigned long long>(b.fault_counts[0]),
                 static_cast<unsigned long long>(b.fault_counts[1]), static_cast<unsigned long long>(unmarked));
    for (int k = 0; k < PLOT_BUFFER_FAULT_KINDS; ++k) {
        const auto kind = static_cast<std::size_t>(k);
        std::fprintf(out, "%s<tspan fill=\"%s\">\xE2\x96\xBC</tspan> %llu %s%s", k == 0 ? "" : ", ",
                     BUFFER_FAULT_COLOURS[kind], static_cast<unsigned long long>(b.fault_counts[kind]),
                     BUFFER_FAULT_NAMES[kind], plural_s(b.fault_counts[kind]));
    }
    if (unmarked > 0) {
        std::fprintf(out, "; %llu not marked", static_cast<unsigned long long>(unmarked));
    }
    std::fputs("</text>\n", out);
}

// The levels as a shade from lowest to highest, each edge a line; the size as a
// dashed limit; each fault an upright line at its decode time.
void put_buffer_panel(std::FILE* out, const panel& p, const buffer_state& b, const series_style& style) {
    // The panel's range reaches 1.08 times the size, so this line lies just below its top edge.
    // The white stroke painted under the letters keeps the label readable where levels pass behind
    // it.
    const double size_y = y_of(p, b.model.size / BITS_PER_KBIT);
    std::fprintf(out,
                 "<line class=\"buffer-size\" data-bits=\"%.0f\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
                 "stroke=\"#555555\" stroke-dasharray=\"7 4\"/>"
                 "<text x=\"%.2f\" y=\"%.2f\" font-size=\"11\" fill=\"#555555\" stroke=\"#ffffff\" "
                 "stroke-width=\"3\" paint-order=\"stroke\">buffer size %.0f kbit</text>\n",
                 b.model.size, PLOT_LEFT, size_y, PLOT_LEFT + PLOT_WIDTH, size_y, PLOT_LEFT + 6, size_y - 5,
                 b.model.size / BITS_PER_KBIT);
    // Run twice, as each call gives a line along one figure only. The bands of both are the same,
    // and that of the first is used.
    const band_paths highest = band_paths_of(p, b.levels, BITS_PER_KBIT, band_figure::high);
    const band_paths lowest = band_paths_of(p, b.levels, BITS_PER_KBIT, band_figure::low);
    std::fprintf(out, "<path class=\"buffer-range\" fill=\"%s\" fill-opacity=\"0.22\" stroke=\"none\" d=\"%s\"/>\n",
                 style.colour, highest.band.c_str());
    // The pairs hold pointers, so the path strings, which can be long, are not copied. Both paths
    // outlive the loop.
    for (const auto& [key, paths] : {std::pair{"buffer-highest", &highest}, std::pair{"buffer-lowest", &lowest}}) {
        std::fprintf(out,
                     "<path class=\"%s\" data-points=\"%d\" data-interval-s=\"%.9g\" fill=\"none\" stroke=\"%s\" "
                     "stroke-width=\"1.1\" stroke-linejoin=\"round\" d=\"%s\"/>\n",
                     key, b.levels.axis.used, seconds(bucket_width(b.levels.axis)), style.colour, paths->line.c_str());
    }
    for (const buffer_marker& marker : b.markers) {
        const auto kind = static_cast<std::size_t>(marker.kind);
        const double x = x_of(p, seconds(marker.time));
        // The tooltip quotes the decode time stamp as it stands, in seconds of the PTS clock,
        // while the line is placed by marker.time on the plot's own time axis. The two may
        // therefore show different numbers.
        const double dts_seconds = static_cast<double>(marker.dts) / static_cast<double>(PTS_HZ);
        std::fprintf(out,
                     "<g class=\"buffer-fault\" data-kind=\"%s\" data-time-s=\"%.6f\" data-dts=\"%llu\" "
                     "data-offset=\"%llu\" data-level-bits=\"%.0f\"><title>vbv %s at byte %llu (%.6f s): %.0f "
                     "bits</title><line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
                     "stroke-width=\"1.2\"/><path d=\"M%.2f %.2f l-5 -8 h10 z\" fill=\"%s\"/></g>\n",
                     BUFFER_FAULT_NAMES[kind], seconds(marker.time), static_cast<unsigned long long>(marker.dts),
                     static_cast<unsigned long long>(marker.input_position), marker.level, BUFFER_FAULT_NAMES[kind],
                     static_cast<unsigned long long>(marker.input_position), dts_seconds, marker.level, x, p.top, x,
                     p.top + p.height, BUFFER_FAULT_COLOURS[kind], x, p.top, BUFFER_FAULT_COLOURS[kind]);
    }
}

// The lines lie close together: with a range of 0 to 10.8864 the 0.28 Mbit/s between them are
// under 8 units. So the video label hangs below its line on the left, and the multiplex label
// stands above its line on the right. Both limits have to be within the panel's range, for which
// plot_write_svg starts rate_top at the higher one.
void put_dvd_limits(std::FILE* out, const panel& p) {
    const double video = y_of(p, DVD_VIDEO_LIMIT);
    const double multiplex = y_of(p, DVD_MULTIPLEX_LIMIT);
    std::fprintf(out,
                 "<g class=\"dvd-limits\" font-size=\"11\" fill=\"#555555\">"
                 "<line class=\"limit\" data-mbits=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
                 "stroke=\"#555555\" stroke-dasharray=\"7 4\"/>"
                 "<line class=\"limit\" data-mbits=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
                 "stroke=\"#555555\" stroke-dasharray=\"2 3\"/>"
                 "<text x=\"%.2f\" y=\"%.2f\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">"
                 "DVD video limit 9.8</text>"
                 "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" stroke=\"#ffffff\" stroke-width=\"3\" "
                 "paint-order=\"stroke\">DVD multiplex limit 10.08</text></g>\n",
                 DVD_VIDEO_LIMIT, PLOT_LEFT, video, PLOT_LEFT + PLOT_WIDTH, video, DVD_MULTIPLEX_LIMIT, PLOT_LEFT,
                 multiplex, PLOT_LEFT + PLOT_WIDTH, multiplex, PLOT_LEFT + 6, video + 13, PLOT_LEFT + PLOT_WIDTH - 6,
                 multiplex - 5);
}

// Entries fill the rows left to right.
int legend_rows(int entries) { return (entries + LEGEND_COLUMNS - 1) / LEGEND_COLUMNS; }

struct legend_cursor {
    std::FILE* out = nullptr;
    double top = 0;
    int entry = 0;
    // Even entries stand at x = 20, odd ones at 520.
    double x() const { return 20 + (entry % LEGEND_COLUMNS) * LEGEND_COLUMN; }
    // The row is that of the legend if it ended with this entry, counted from 0: entries 0 and 1
    // are at top, entries 2 and 3 at top + 19.
    double y() const { return top + legend_rows(entry + 1) * LEGEND_ROW - LEGEND_ROW; }
};

// One legend entry: a sample (none when colour is null; a shade when width is 0,
// else a line), the name, a note.
void put_legend(legend_cursor& cursor, const char* colour, const char* dash, double width, const char* name,
                const char* note) {
    std::FILE* out = cursor.out;
    const double x = cursor.x();
    const double y = cursor.y();
    std::fputs("<g class=\"legend\" data-name=\"", out);
    put_xml(out, name);
    std::fputs("\" data-note=\"", out);
    put_xml(out, note);
    std::fputs("\">", out);
    // The exact comparison with 0 is sound, as callers pass a literal 0 to ask for a shade. The
    // dash is then ignored.
    if (colour != nullptr && width == 0) {
        std::fprintf(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"26\" height=\"9\" fill=\"%s\" fill-opacity=\"0.3\"/>", x,
                     y - 9, colour);
    } else if (colour != nullptr) {
        std::fprintf(out,
                     "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" stroke-dasharray=\"%s\" "
                     "stroke-width=\"%.1f\"/>",
                     x, y - 4, x + 26, y - 4, colour, dash, width);
    }
    // The text starts at the same distance with or without a sample, so that names line up within
    // a column. The name and note must not be null; an empty note is left out.
    std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\">", x + 34, y);
    put_xml(out, name);
    if (*note != '\0') {
        std::fputs(" <tspan fill=\"#666666\">", out);
        put_xml(out, note);
        std::fputs("</tspan>", out);
    }
    std::fputs("</text></g>\n", out);
    // Moves on to the next place, so the order of the calls is the order in the legend.
    ++cursor.entry;
}

// The mean over the whole time the series covers, not an average of its points, whose first and
// last may stand for shorter parts.
void rate_note(const rate_series& series, std::array<char, 96>& note) {
    const covered span = covered_span(series);
    std::snprintf(note.data(), note.size(), "%.3f Mbit/s mean", mbits(series.bytes, span.end - span.begin));
}

// "1:02:03.4" for a duration in seconds.
void clock_text(double duration, std::array<char, 32>& text) {
    // A negative duration is shown as 0. Traced for 3723.4: 1 hour leaves 123.4, that is 2
    // minutes, which leaves 3.4 seconds, so the text is \"1:02:03.4\".
    const double whole = std::max(duration, 0.0);
    const auto hours = static_cast<long long>(whole / 3600);
    const auto minutes = static_cast<int>((whole - static_cast<double>(hours) * 3600) / 60);
    const double rest = whole - static_cast<double>(hours) * 3600 - minutes * 60;
    std::snprintf(text.data(), text.size(), "%lld:%02d:%04.1f", hours, minutes, rest);
}

}  // namespace

// Works in two passes over plot_data: the first finds the ranges of everything to be drawn, the
// second writes the document from top to bottom, since the height and the scales must be known
// before the first shape. A null file_name means standard input, and a file_size of 0 an unknown
// size. The stream stays open and belongs to the caller. Returns false when writing failed.
bool plot_write_svg(std::FILE* out, const char* file_name, std::uint64_t file_size) {
    // Comes before the first look at plot_data, which is read from here on through a const
    // reference.
    plot_finish(file_size);
    const plot_state& d = plot_data;
    const char* shown_name = file_name != nullptr ? file_name : "standard input";
    // With no pack steps there is no sign of a DVD, and the limits are not drawn. Of 1000 steps,
    // 950 at the DVD pack size are enough, 800 are not.
    const bool dvd =
        d.pack_steps > 0 && static_cast<double>(d.dvd_pack_steps) >= DVD_SHARE * static_cast<double>(d.pack_steps);

    // Ranges: time over everything drawn; rate from 0; sync around 0.
    extent time;
    // Starting at the limit keeps both limit lines inside the panel even when the rates stay far
    // below.
    double rate_top = dvd ? DVD_MULTIPLEX_LIMIT : 0.0;
    // Both ends start at 0, so that the line for \"in sync\" is inside the panel even if audio is
    // early or late throughout.
    double sync_low = 0;
    double sync_high = 0;
    // -1 stands for no series drawn yet; the text on the time per point is then left out.
    int widest_shift = -1;
    int narrowest_shift = -1;
    bool any_peaks = false;
    const auto take_rate = [&](const rate_series& series) {
        if (!drawn(series)) {
            return;
        }
        const covered span = covered_span(series);
        // Both ends of the covered time are taken, not just the middles of the buckets, so the
        // panel reaches to the end of the last bytes.
        time.take(seconds(span.begin));
        time.take(seconds(span.end));
        for (int i = 0; i < series.axis.used; ++i) {
            const rate_point point = rate_at(series, i);
            // A peak counts only where the thin line is drawn, so that a figure nobody sees does
            // not flatten the others.
            rate_top = std::max({rate_top, point.mean, draws_peaks(series) ? point.peak : 0.0});
        }
        widest_shift = std::max(widest_shift, series.axis.shift);
        any_peaks = any_peaks || draws_peaks(series);
        narrowest_shift = narrowest_shift < 0 ? series.axis.shift : std::min(narrowest_shift, series.axis.shift);
    };
    take_rate(d.multiplex);
    bool any_sync = false;
    bool any_lead = false;
    for (const plot_stream_state& stream : d.streams) {
        take_rate(stream.rate);
        for (const band_series* series : {&stream.sync, &stream.lead}) {
            for (int i = 0; i < series->axis.used; ++i) {
                const band_cell& cell = series->cells[static_cast<std::size_t>(i)];
                // Empty cells are skipped here as in band_paths_of: their low and high describe
                // nothing. The panel counts as filled only when a cell with values is found.
                if (cell.count != 0) {
                    any_sync = true;
                    // The address tells which of the stream's two series the loop is at. A lead
                    // sets any_sync as well, since it is drawn in the same panel.
                    any_lead = any_lead || series == &stream.lead;
                    time.take(band_time(*series, i));
                    sync_low = std::min(sync_low, ms(cell.low));
                    sync_high = std::max(sync_high, ms(cell.high));
                }
            }
        }
    }
    // Faults widen the time range too, so that a marker outside the times of all series still
    // falls within the panels.
    for (const fault_marker& marker : d.markers) {
        time.take(seconds(marker.time));
    }
    for (const gop_step& step : d.gops.steps) {
        time.take(seconds(step.begin));
        time.take(seconds(step.end));
        rate_top = std::max(rate_top, gop_mbits(step));
    }
    // The buffer panel is there for video 0 once the run has said what its model is.
    const buffer_state& buffer = d.buffer;
    const bool buffer_panel = d.video_0 >= 0 && buffer.noted;
    // Three cases follow from these two flags: a panel with levels, a single line giving the
    // reason for no model, or nothing at all.
    const bool buffer_drawn = buffer_panel && buffer.model.modelled;
    if (buffer_drawn) {
        for (int i = 0; i < buffer.levels.axis.used; ++i) {
            if (buffer.levels.cells[static_cast<std::size_t>(i)].count != 0) {
                time.take(band_time(buffer.levels, i));
            }
        }
        for (const buffer_marker& marker : buffer.markers) {
            time.take(seconds(marker.time));
        }
    }
    // With nothing to draw the range becomes 0 to 1 s together with the next step, and the
    // document still comes out complete, with empty panels.
    if (!time.any) {
        time.take(0);
    }
    // A least span of one second keeps x_of from dividing by 0 when everything happens at a single
    // time.
    if (time.t1 - time.t0 < 1.0) {
        time.t1 = time.t0 + 1.0;
    }
    // 8 % of the range on either side, but at least 20 ms. Offsets from -50 to 150 ms give a
    // margin of 20 and a panel from -70 to 170; with no audio it runs from -20 to 20.
    const double sync_margin = std::max((sync_high - sync_low) * 0.08, 20.0);
    // 8 % of headroom above the highest rate. The floor of 0.1 Mbit/s keeps the range from being
    // empty when no rate is above 0.
    const panel rate{"rate", RATE_TOP, RATE_HEIGHT, time.t0, time.t1, 0.0, std::max(rate_top * 1.08, 0.1)};
    const panel sync{"sync", SYNC_TOP, SYNC_HEIGHT, time.t0, time.t1, sync_low - sync_margin, sync_high + sync_margin};
    const panel buffer_levels{"buffer",
                              BUFFER_TOP,
                              BUFFER_HEIGHT,
                              time.t0,
                              time.t1,
                              0.0,
                              std::max(buffer.model.size / BITS_PER_KBIT * 1.08, 1.0)};
    // In numbers: 698 + 170 + 76 = 944 with the buffer panel, 698 + 44 = 742 with its line alone,
    // and 446 + 190 + 76 = 712 without either.
    const double legend_top = buffer_drawn   ? BUFFER_TOP + BUFFER_HEIGHT + LEGEND_GAP
                              : buffer_panel ? BUFFER_TOP + BUFFER_LINE_GAP
                                             : SYNC_TOP + SYNC_HEIGHT + LEGEND_GAP;

    const int legend_entries = 1 + static_cast<int>(d.streams.size()) + (dvd ? 1 : 0) + (any_peaks ? 1 : 0) +
                               (any_sync ? 1 : 0) + (d.refused_count > 0 ? 1 : 0) + (d.gops.steps.empty() ? 0 : 1) +
                               (buffer_drawn ? 1 : 0);
    const double height = legend_top + legend_rows(legend_entries) * LEGEND_ROW + 10;

    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" height=\"%.0f\" "
                 "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\" data-file-size=\"%llu\" "
                 "data-dvd=\"%d\">\n<title>",
                 SVG_WIDTH, height, SVG_WIDTH, height, static_cast<unsigned long long>(file_size), dvd ? 1 : 0);
    // The document's title has the full name; the visible heading below takes the shortened one.
    put_xml(out, shown_name);
    std::fprintf(out, "</title>\n<rect width=\"100%%\" height=\"100%%\" fill=\"#fafafa\"/>\n");

    // Title: the name, then duration (the multiplex time line, else the streams') and size.
    const double duration = drawn(d.multiplex)
                                ? seconds(covered_span(d.multiplex).end - covered_span(d.multiplex).begin)
                                : time.t1 - time.t0;
    std::array<char, 32> clock{};
    clock_text(duration, clock);
    std::fputs("<text class=\"file-name\" x=\"20\" y=\"28\" font-size=\"17\" font-weight=\"bold\">", out);
    const char* name_tail = title_tail(shown_name);
    // The pointers differ only if title_tail cut something off, and the mark for the omission is
    // put in front just then.
    if (name_tail != shown_name) {
        std::fputs("\xE2\x80\xA6", out);
    }
    put_xml(out, name_tail);
    std::fprintf(out,
                 "</text>\n<text class=\"summary\" x=\"20\" y=\"48\" data-duration-s=\"%.3f\">duration %s (%.1f s), ",
                 duration, clock.data(), duration);
    if (file_size == 0) {
        std::fputs("size unknown", out);
    } else {
        const double size = static_cast<double>(file_size);
        // Decimal units: 4700000000 bytes read 4.70 GB.
        const bool giga = size >= 1e9;
        std::fprintf(out, "%llu bytes (%.2f %s)", static_cast<unsigned long long>(file_size), size / (giga ? 1e9 : 1e6),
                     giga ? "GB" : "MB");
    }
    // Also guards the division below. The share is shown even when it is too low for the limits to
    // be drawn.
    if (d.pack_steps > 0) {
        std::fprintf(out, ", %.0f%% of packs 2048 bytes%s",
                     100.0 * static_cast<double>(d.dvd_pack_steps) / static_cast<double>(d.pack_steps),
                     dvd ? " (DVD limits drawn)" : "");
    }
    if (d.cut_packet) {
        std::fprintf(out, ", last packet cut short at byte %llu (%llu byte%s missing)",
                     static_cast<unsigned long long>(d.cut_packet_position),
                     static_cast<unsigned long long>(d.cut_packet_missing), plural_s(d.cut_packet_missing));
    }
    std::fputs("</text>\n", out);

    std::fprintf(out,
                 "<text x=\"%.2f\" y=\"%.2f\" font-weight=\"bold\">Bit rate</text>"
                 "<text x=\"%.2f\" y=\"%.2f\" fill=\"#555555\">streams: units by decode time (others: payload by PTS); "
                 "multiplex: all "
                 "bytes by SCR",
                 PLOT_LEFT, RATE_TOP - 10, PLOT_LEFT + 60, RATE_TOP - 10);
    // Series widen their buckets separately, so a short stream can have finer points than a long
    // one. Equal shifts give identical doubles, which makes the comparison below exact.
    if (widest_shift >= 0) {
        const double narrow = seconds(PLOT_BASE_WIDTH << narrowest_shift);
        const double wide = seconds(PLOT_BASE_WIDTH << widest_shift);
        if (narrow == wide) {
            std::fprintf(out, "; one point per %g s", wide);
        } else {
            std::fprintf(out, "; one point per %g to %g s", narrow, wide);
        }
    }
    std::fputs("</text>\n", out);
    put_panel_open(out, rate);
    put_axes(out, rate, "Mbit/s", false);
    if (dvd) {
        put_dvd_limits(out, rate);
    }
    // Drawing order is stacking order: axes and limits at the back, then the streams by index, the
    // multiplex over them, and the GOP steps on top.
    for (std::size_t i = 0; i < d.streams.size(); ++i) {
        if (drawn(d.streams[i].rate)) {
            put_rate_series(out, rate, d.streams[i].rate, static_cast<int>(i));
        }
    }
    if (drawn(d.multiplex)) {
        put_rate_series(out, rate, d.multiplex, -1);
    }
    if (!d.gops.steps.empty()) {
        put_gop_steps(out, rate, d.gops);
    }
    std::fputs("</g>\n", out);

    std::fprintf(out,
                 "<text x=\"%.2f\" y=\"%.2f\" font-weight=\"bold\">Audio against video 0</text>"
                 "<text x=\"%.2f\" y=\"%.2f\" fill=\"#555555\">as they play (0 in sync); dotted, or for "
                 "streams without frames: audio PTS minus video 0's clock</text>\n",
                 PLOT_LEFT, SYNC_TOP - 10, PLOT_LEFT + 150, SYNC_TOP - 10);
    put_panel_open(out, sync);
    put_axes(out, sync, "ms", true);
    if (any_sync) {
        // Drawn before the series, so that they lie over it. Zero is within the range, as sync_low
        // starts at 0 and can only fall and sync_high only rise.
        const double zero = y_of(sync, 0);
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#888888\"/>\n", PLOT_LEFT,
                     zero, PLOT_LEFT + PLOT_WIDTH, zero);
        for (std::size_t i = 0; i < d.streams.size(); ++i) {
            if (d.streams[i].sync.axis.used > 0) {
                put_sync_series(out, sync, d.streams[i].sync, static_cast<int>(i), false);
            }
            if (d.streams[i].lead.axis.used > 0) {
                put_sync_series(out, sync, d.streams[i].lead, static_cast<int>(i), true);
            }
        }
    } else {
        // The test for video_0 below 0 comes first, so that the index into the streams is used
        // only when there is a video 0.
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" fill=\"#666666\">%s</text>\n",
                     PLOT_LEFT + PLOT_WIDTH / 2, SYNC_TOP + SYNC_HEIGHT / 2,
                     d.video_0 < 0 || !d.streams[static_cast<std::size_t>(d.video_0)].stamped
                         ? "no video 0 time stamps to compare with"
                         : "no audio time stamps");
    }
    std::fputs("</g>\n", out);
    // Runs after both panels, which places the markers above all series and outside the panel
    // groups.
    put_markers(out, rate, sync);

    // Written outside the panel's group and also when there is no model, where this line is all
    // that is shown of the buffer.
    if (buffer_panel) {
        put_buffer_title(out, buffer, BUFFER_TOP);
    }
    if (buffer_drawn) {
        put_panel_open(out, buffer_levels);
        put_axes(out, buffer_levels, "kbit", true);
        // Video 0's own colour, so that its levels can be matched with its bit rate.
        put_buffer_panel(out, buffer_levels, buffer, style_of(d.video_0));
        std::fputs("</g>\n", out);
    }

    // Faults, counted in full; only the first PLOT_MAX_MARKERS are drawn.
    const std::uint64_t fault_total = d.fault_counts[0] + d.fault_counts[1] + d.fault_counts[2] + d.fault_counts[3];
    // Placed from the legend upwards, so it moves with the layout. With the buffer panel drawn it
    // stands at 944 - 22 = 922, clear of the panel's time title at 902.
    std::fprintf(out, "<text class=\"faults\" x=\"20\" y=\"%.2f\" data-total=\"%llu\" data-unmarked=\"%llu\">",
                 legend_top - 22, static_cast<unsigned long long>(fault_total),
                 static_cast<unsigned long long>(fault_total - d.markers.size()));
    std::fputs("<tspan font-weight=\"bold\">Time stamp faults:</tspan>", out);
    for (int k = 0; k < FAULT_KIND_COUNT; ++k) {
        const auto kind = static_cast<std::size_t>(k);
        std::fprintf(out, " <tspan fill=\"%s\">\xE2\x96\xBC</tspan> %s %llu%s", FAULT_COLOURS[kind], FAULT_NAMES[kind],
                     static_cast<unsigned long long>(d.fault_counts[kind]), k + 1 < FAULT_KIND_COUNT ? "," : "");
    }
    if (fault_total > d.markers.size()) {
        std::fprintf(out, "; %llu not marked", static_cast<unsigned long long>(fault_total - d.markers.size()));
    }
    // The figures come from the limits themselves, so the text follows when they change.
    std::fprintf(out,
                 " (SCR back or over %g s on; stamps off their units' durations, or %g s ahead of the "
                 "SCR)</text>\n",
                 system_clock_seconds(SCR_JUMP_LIMIT), system_clock_seconds(PTS_GAP_LIMIT));

    legend_cursor cursor{out, legend_top, 0};
    std::array<char, 96> note{};
    // The multiplex has its entry either way; without a line it gets no sample, and the note says
    // why.
    if (drawn(d.multiplex)) {
        rate_note(d.multiplex, note);
        put_legend(cursor, MULTIPLEX_COLOUR, "none", 1.6, "multiplex", note.data());
    } else {
        put_legend(cursor, nullptr, "none", 0, "multiplex", "no SCR: no line");
    }
    for (std::size_t i = 0; i < d.streams.size(); ++i) {
        const plot_stream_state& stream = d.streams[i];
        const series_style style = style_of(static_cast<int>(i));
        if (drawn(stream.rate)) {
            rate_note(stream.rate, note);
            put_legend(cursor, style.colour, style.dash, 1.6, stream.name.data(), note.data());
        } else {
            // A stream without rate points still shows that it exists and how many bytes it holds,
            // so that it does not vanish from the picture.
            std::snprintf(note.data(), note.size(), "no PTS: no line (%llu bytes)",
                          static_cast<unsigned long long>(stream.pending_bytes));
            put_legend(cursor, nullptr, "none", 0, stream.name.data(), note.data());
        }
    }
    if (!d.gops.steps.empty()) {
        // One GOP a step allows the note to speak of each GOP; merged steps also need the number
        // of GOPs they stand for.
        if (d.gops.gops_per_step == 1) {
            std::snprintf(note.data(), note.size(), "%llu GOP%s: bytes * 8 over the time each is shown",
                          static_cast<unsigned long long>(gop_count(d.gops)), plural_s(gop_count(d.gops)));
        } else {
            std::snprintf(note.data(), note.size(), "%llu GOPs, %llu a step: bytes * 8 over the time shown",
                          static_cast<unsigned long long>(gop_count(d.gops)),
                          static_cast<unsigned long long>(d.gops.gops_per_step));
        }
        put_legend(cursor, GOP_COLOUR, "none", 1.4, GOP_SERIES_NAME, note.data());
    }
    if (buffer_drawn) {
        // Width 0 asks put_legend for a shade, matching the filled band in the panel.
        put_legend(cursor, style_of(d.video_0).colour, "none", 0, "vbv level",
                   "video 0's buffer, lowest to highest within each point");
    }
    if (dvd) {
        put_legend(cursor, "#555555", "7 4", 1, "DVD limits", "9.8 Mbit/s video (dashed), 10.08 multiplex (dotted)");
    }
    // A neutral grey is used here and for the two entries below, since these explain a manner of
    // drawing that several streams share in their own colours.
    if (any_peaks) {
        put_legend(cursor, "#777777", "none", 0.8, "thin line", "the fullest second within each point");
    }
    if (any_sync) {
        put_legend(cursor, "#777777", "none", 0, "shade", "lowest to highest audio - video 0 within each point");
    }
    if (any_lead) {
        put_legend(cursor, "#777777", "2 2", 0.8, "thin dotted", "multiplexer's lead: audio PTS - video 0's clock");
    }
    // Streams beyond PLOT_MAX_STREAMS have no entry of their own, so their number is given here.
    if (d.refused_count > 0) {
        std::snprintf(note.data(), note.size(), "%d more not drawn (limit %d)", d.refused_count, PLOT_MAX_STREAMS);
        put_legend(cursor, nullptr, "none", 0, "streams", note.data());
    }
    std::fputs("</svg>\n", out);
    // The writes above go unchecked: the stream's error flag stays set once one fails, and a
    // single look at the end is enough. The flush comes first, because a full disk may show only
    // when the buffered rest is written out.
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace psinspect

/*
 * Finds tags in SVG text by plain string searches instead of an XML parser, then maps drawn
 * coordinates back to times and values. The usual path is panel_of for the scale, svg_elements and
 * named to pick a series, then polyline_points or path_runs with both. Nothing is kept between
 * calls, so the scale passed in must belong to the panel that holds the series.
 */
#include "svg_reading.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace psinspect::plot_test {

namespace {

// Decodes in one pass and never rescans its own output, so "&amp;lt;" becomes "&lt;" and not "<".
// Other entities, numeric ones included, are copied unchanged.
std::string unescape(const std::string& text) {
    static const std::vector<std::pair<std::string, std::string>> entities = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, character] : entities) {
            if (text.compare(i, entity.size(), entity) == 0) {
                out += character;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    return out;
}

// SVG y grows downwards, so the bottom edge gives v0 and the top edge v1. With top 10, height 100
// and values 0 to 50, y 35 gives 75 / 100 * 50 = 37.5.
double value_at(const panel_scale& scale, double y) {
    return scale.v0 + (scale.top + scale.height - y) / scale.height * (scale.v1 - scale.v0);
}

}  // namespace

std::string svg_element::attribute(const std::string& name) const {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

// Text that strtod cannot parse gives 0, not NaN.
double svg_element::number(const std::string& name) const {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::nan("") : std::strtod(found->second.c_str(), nullptr);
}

std::vector<svg_element> svg_elements(const std::string& svg, const std::string& tag, const std::string& css_class) {
    std::vector<svg_element> found;
    const std::string opening = "<" + tag;
    for (std::size_t at = svg.find(opening); at != std::string::npos; at = svg.find(opening, at + 1)) {
        const char after = svg[at + opening.size()];
        // The name must end here, or a search for "text" would also take "textPath".
        if (after != ' ' && after != '>' && after != '/' && after != '\n') {
            continue;
        }
        const std::size_t end = svg.find('>', at);
        const std::string head = svg.substr(at, end - at);
        svg_element element;
        // name="value" pairs after the tag name.
        for (std::size_t pos = head.find_first_of(" \n"); pos != std::string::npos && pos < head.size();) {
            // Skipping the slash keeps the end of a self-closing tag from being read as a name.
            const std::size_t name = head.find_first_not_of(" \n/", pos);
            const std::size_t equals = head.find("=\"", name);
            if (name == std::string::npos || equals == std::string::npos) {
                break;
            }
            const std::size_t close = head.find('"', equals + 2);
            element.attributes[head.substr(name, equals - name)] =
                unescape(head.substr(equals + 2, close - equals - 2));
            pos = close + 1;
        }
        const std::size_t next = svg.find('<', end);
        element.text = unescape(svg.substr(end + 1, next - end - 1));
        // The whole attribute is compared, so "panel" does not match class="panel wide".
        if (css_class.empty() || element.attribute("class") == css_class) {
            found.push_back(element);
        }
    }
    return found;
}

std::vector<svg_element> named(const std::vector<svg_element>& elements, const std::string& name) {
    std::vector<svg_element> found;
    for (const svg_element& element : elements) {
        if (element.attribute("data-name") == name) {
            found.push_back(element);
        }
    }
    return found;
}

panel_scale panel_of(const std::string& svg, const std::string& key) {
    panel_scale scale;
    scale.width = 0;
    for (const svg_element& g : svg_elements(svg, "g", "panel")) {
        if (g.attribute("data-panel") == key) {
            // The values follow the field order of panel_scale. An absent attribute puts NaN in
            // the scale, and of several matching panels the last one counts.
            scale = {g.number("data-left"),      g.number("data-top"),      g.number("data-width"),
                     g.number("data-height"),    g.number("data-time-min"), g.number("data-time-max"),
                     g.number("data-value-min"), g.number("data-value-max")};
        }
    }
    return scale;
}

// Linear and not clamped: an x outside the panel gives a time outside t0 to t1. The width must not
// be 0, which is what panel_of returns for a missing panel.
double time_at(const panel_scale& scale, double x) {
    return scale.t0 + (x - scale.left) / scale.width * (scale.t1 - scale.t0);
}

std::vector<plot_point> polyline_points(const svg_element& polyline, const panel_scale& scale) {
    std::vector<plot_point> points;
    std::istringstream in(polyline.attribute("points"));
    double x = 0;
    double y = 0;
    char comma = 0;
    // Reads "x,y" pairs and stops at the first malformed one, keeping the points before it.
    while (in >> x >> comma >> y) {
        points.push_back({time_at(scale, x), value_at(scale, y)});
    }
    return points;
}

std::vector<std::vector<plot_point>> path_runs(const svg_element& path, const panel_scale& scale) {
    std::vector<std::vector<plot_point>> runs;
    std::istringstream in(path.attribute("d"));
    char command = 0;
    double x = 0;
    double y = 0;
    // Each point needs its own command letter, with x and y separated by white space: "M0 5 L10 5
    // M30 5" gives a run of two points and a run of one.
    while (in >> command >> x >> y) {
        if (command == 'M' || runs.empty()) {
            runs.emplace_back();
        }
        runs.back().push_back({time_at(scale, x), value_at(scale, y)});
    }
    return runs;
}

}  // namespace psinspect::plot_test

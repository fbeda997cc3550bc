// Reading back what plot_write_svg wrote: start tags with their attributes, text
// content, and the drawn coordinates of a series mapped through the scale that its
// panel records, into seconds and the panel's unit.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace psinspect::plot_test {

struct svg_element {
    std::map<std::string, std::string> attributes;  // values with entities resolved
    std::string text;                               // character data up to the next tag, entities resolved
    std::string attribute(const std::string& name) const;
    double number(const std::string& name) const;  // NaN when absent
};

// Every <tag ...> of the document whose class attribute is css_class (any, when empty).
std::vector<svg_element> svg_elements(const std::string& svg, const std::string& tag,
                                      const std::string& css_class = "");

// The elements among those whose data-name is name.
std::vector<svg_element> named(const std::vector<svg_element>& elements, const std::string& name);

struct panel_scale {
    double left = 0, top = 0, width = 0, height = 0;
    double t0 = 0, t1 = 1, v0 = 0, v1 = 1;
};

// The panel's scale (data-panel "rate" or "sync"); its width is 0 if it is missing.
panel_scale panel_of(const std::string& svg, const std::string& key);

struct plot_point {
    double t;      // s
    double value;  // Mbit/s or ms
};

// The points of a polyline's "points", or runs of a path's "d" (M starts a run).
std::vector<plot_point> polyline_points(const svg_element& polyline, const panel_scale& scale);
std::vector<std::vector<plot_point>> path_runs(const svg_element& path, const panel_scale& scale);

// The time of a drawn x coordinate.
double time_at(const panel_scale& scale, double x);

}  // namespace psinspect::plot_test

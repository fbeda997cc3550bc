// A synthetic multiplex for the plot tests: packs at a steady SCR pace, each with
// one packet of the stream whose data is due first (or padding), time stamps at
// access unit starts (in coded order for streams with B pictures), and hooks that
// shift the clocks to make gaps, splices, drifts and wraps. Everything goes through
// the plot module's calls, as the scanner will make them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plot/points.h"

namespace psinspect::plot_test {

struct feed_stream {
    std::uint8_t stream_id = 0xE0;
    int substream = -1;
    std::string name = "video 0";
    plot_kind kind = plot_kind::video;
    std::function<double(double)> mbits = [](double) { return 5.0; };  // rate at presentation time t (s)
    double lead = 0.3;                          // s that the data is sent ahead of its presentation
    double start = 0.5;                         // presentation time of the first byte, s on the SCR's scale
    double frame = 0.04;                        // s per access unit
    int stamp_every = 1;                        // stamp every n-th access unit start (12: once per GOP)
    bool b_pictures = false;                    // coded order I B B P B B ...: stamps out of order
    bool stamped = true;                        // false: never a PTS
    std::function<double(double)> pts_shift{};  // s added to the stamp of the unit presented at t
};

struct feed_mux {
    double duration = 60;                         // s of SCR
    int pack_size = 2048;                         // bytes from one pack start to the next
    int overhead = 24;                            // pack and packet header bytes; the rest of a pack is payload
    double mbits = 10.08;                         // the SCR advances by pack_size * 8 bits at this rate
    double clock_start = 0;                       // s: the clock reading at SCR time 0 (for wraps)
    std::function<double(double)> clock_shift{};  // s added to SCR and stamps sent at SCR time s
};

struct feed_result {
    std::vector<int> index{};              // plot index of each stream
    std::vector<std::uint64_t> payload{};  // payload bytes fed per stream
    std::uint64_t input_size = 0;          // bytes of all packs
    std::uint64_t packs = 0;
};

// Registers the streams and feeds the multiplex into the plot module (after plot_reset()).
feed_result feed(const feed_mux& mux, const std::vector<feed_stream>& streams);

// plot_write_svg into a string.
std::string write_svg(const char* file_name, std::uint64_t file_size);

}  // namespace psinspect::plot_test

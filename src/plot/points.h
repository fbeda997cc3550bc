// The --plot picture: bit rate per stream and for the whole multiplex, audio time
// stamps against video 0's, and the time stamp faults, gathered during the single
// pass in buckets of bounded count and written at the end as one self-contained SVG.
#pragma once

#include <cstdint>
#include <cstdio>

namespace psinspect {

constexpr int PLOT_MAX_STREAMS = 64;    // further streams are counted, not drawn
constexpr int PLOT_BUCKET_COUNT = 512;  // points per series, at most
constexpr int PLOT_MAX_MARKERS = 100;   // faults drawn; the rest are counted
constexpr int PLOT_NAME_SIZE = 48;      // bytes kept of a stream's name, with the NUL

enum class plot_kind : std::uint8_t { video, audio, other };

// Forgets every stream, pack and fault: the state of program start.
void plot_reset();

// A pack header starting at input_position (a byte count that may be taken modulo
// 2^32). The distance to the next pack start (or to the end of input) is that pack's
// size, which the multiplex rate and the DVD check use. scr_27mhz is the system clock
// reference in 27 MHz ticks (base * 300 + extension); it counts only when scr_valid.
void plot_note_pack(std::uint64_t input_position, bool scr_valid, std::uint64_t scr_27mhz);

// The index of the stream (stream_id, substream), registering it on its first call
// with the name the listing uses ("video 0", "private1, audio 0"...). substream is -1
// for streams without one, else 0..255. Returns -1 once PLOT_MAX_STREAMS streams are
// registered (the new key is then counted) or for a substream outside that range.
int plot_stream(std::uint8_t stream_id, int substream, const char* name, plot_kind kind);

// A packet of a registered stream (index -1 is ignored) with payload_bytes of
// payload, and its PTS (90 kHz, 33 bits) when has_pts. O(1) amortised.
void plot_note_packet(int stream_index, std::uint64_t input_position, bool has_pts, std::uint64_t pts_90khz,
                      int payload_bytes);

// What the timeline said of a unit's stamp.
enum class unit_mark : std::uint8_t { none, outlier, gap, back };

// A unit of a registered stream, timed by the timeline (index -1 is ignored): from
// its first one on, the stream's bytes are its units' (bytes at dts_90khz, spread to
// the next unit's), its faults the timeline's (mark, with `step` in 90 kHz ticks, in
// the packet at input_position), and for audio its sync the difference of video 0's
// drift and its own (both timeline_unit.drift, 90 kHz ticks).
// `epoch` counts the joins before the unit: audio is measured against video 0's
// drift in the same segment of the multiplex, and not before video 0 has reached it.
void plot_note_unit(int stream_index, std::uint64_t input_position, std::uint64_t dts_90khz, std::uint64_t pts_90khz,
                    int bytes, std::int64_t drift, int epoch, unit_mark mark, std::int64_t step);

// The last packet, beginning at input_position, came missing_bytes short of its
// length: the picture says so.
void plot_note_cut_packet(std::uint64_t input_position, std::uint64_t missing_bytes);

// Writes the picture. file_name is shown as given (NULL: standard input); file_size
// is the number of input bytes, 0 when unknown. False on a write error.
bool plot_write_svg(std::FILE* out, const char* file_name, std::uint64_t file_size);

}  // namespace psinspect

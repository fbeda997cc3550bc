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

// Video 0's decoder buffer, from the model that the summary gives as "vbv model". Each
// picture as it leaves the buffer at its decode time, in decode order: the levels
// just before and just after (bits), and its faults with the level each reached.
enum class plot_buffer_fault : std::uint8_t { underflow, overflow };
constexpr int PLOT_BUFFER_FAULT_KINDS = 2;

struct plot_buffer_picture {
    std::uint64_t dts_90khz = 0;
    std::uint64_t input_position = 0;  // of the packet the picture begins in
    double before_bits = 0;
    double after_bits = 0;
    bool overflow = false;   // filled_bits past the buffer's size
    bool underflow = false;  // drained_bits below 0
    double filled_bits = 0;
    double drained_bits = 0;
};
void plot_note_buffer_picture(const plot_buffer_picture& picture);

// The model's figures, given once at the end; without a model, `reason` says why
// ("no buffer size"). Without this call, or without video 0, no buffer panel is drawn.
struct plot_buffer_model {
    bool modelled = false;
    bool constant = false;    // constant bit rate: levels past the size overflow
    double rate = 0;          // bit/s
    double size = 0;          // bits
    const char* reason = "";  // a literal: kept, not copied
};
void plot_note_buffer_model(const plot_buffer_model& model);

constexpr int PLOT_GOP_STEPS = 512;  // steps of the per-GOP rate, at most

// A GOP of video 0, when its pictures are timed: the PTS of the first shown, their
// durations added up (90 kHz) and its elementary stream bytes. Its bit rate,
// bytes * 8 over that duration, is drawn as a step over the time it is shown.
void plot_note_gop(std::uint64_t first_shown_90khz, std::uint64_t duration_90khz, std::uint64_t bytes);

// The last packet, beginning at input_position, came missing_bytes short of its
// length: the picture says so.
void plot_note_cut_packet(std::uint64_t input_position, std::uint64_t missing_bytes);

// Writes the picture. file_name is shown as given (NULL: standard input); file_size
// is the number of input bytes, 0 when unknown. False on a write error.
bool plot_write_svg(std::FILE* out, const char* file_name, std::uint64_t file_size);

}  // namespace psinspect

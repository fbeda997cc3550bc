// The run state that every module shares: the 256 stream slots with their chunk
// queues, the header buffer, the input position and window, and the settings the
// command line makes. It lives for the whole run; reset_run_state() returns it to
// the state of program start (for running many inputs in one process).
#pragma once

#include <array>
#include <cstdint>

namespace psinspect {

constexpr int SLOT_COUNT = 256;
constexpr int CHUNK_DATA_SIZE = 65536;
constexpr int PACKET_WINDOW_SIZE = 200;

// fd values of a stream_slot that are not descriptors.
constexpr int FD_UNUSED = -1;    // not selected, or closed at the end of input
constexpr int FD_NOT_OPEN = -2;  // named by -o, not opened yet

// One queue element, allocated as one block: bytes [read_pos, write_pos) of data
// are queued and not yet written.
struct buffer_chunk {
    int read_pos;
    int write_pos;
    buffer_chunk* next;
    std::uint8_t data[CHUNK_DATA_SIZE];
};

// The output state of one stream id.
struct stream_slot {
    int fd;
    const char* file_name;      // the -o argument itself, not a copy
    buffer_chunk* first_chunk;  // oldest chunk, or none
    buffer_chunk** last_link;   // the link holding the newest chunk; &first_chunk when empty
    std::int64_t buffered;      // bytes queued, neither written nor dropped
    int started;                // output may flow (0 under -s until the start gate passes)
};

extern std::array<stream_slot, SLOT_COUNT> slot_table;
extern std::array<int, SLOT_COUNT> active_slots;  // selected stream ids, increasing
extern int active_count;

// Every header, packet window and packet piece that is decoded is read into this.
extern std::array<std::uint8_t, PACKET_WINDOW_SIZE> header_buffer;

extern std::uint32_t input_offset;                     // bytes consumed from standard input, modulo 2^32
extern std::uint32_t header_offset;                    // offset of the first byte of the start code in hand
extern std::array<std::uint8_t, 4> start_code_window;  // the last four bytes consumed
extern std::int64_t buffered_total;                    // bytes queued over all slots
extern int input_done;                                 // set once the input has ended

// Settings of the command line.
extern int describing;        // print description lines
extern int mplex_mode;        // -m, until the offset has been reported
extern int skip_to_valid;     // -s
extern int ignore_unknown;    // -u
extern int audio_drop_count;  // -d, counted down per MPEG audio packet
extern int mpeg2_syntax;      // syntax of the last pack or PES header described

// First PTS of each stream (low 32 bits), for the mplex offset.
extern std::array<std::uint32_t, SLOT_COUNT> first_pts;
extern std::array<bool, SLOT_COUNT> first_pts_seen;

// The big-endian value of the start code window.
inline std::uint32_t start_code_value() {
    return (std::uint32_t{start_code_window[0]} << 24) | (std::uint32_t{start_code_window[1]} << 16) |
           (std::uint32_t{start_code_window[2]} << 8) | std::uint32_t{start_code_window[3]};
}

// Frees every queued chunk and puts every variable back to its value at program start.
void reset_run_state();

}  // namespace psinspect

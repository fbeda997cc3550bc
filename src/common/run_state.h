// The state of one run, grouped by owner, each member with its value at program
// start: the settings of the command line (options), the progress of the run
// (-m, -d, a failed write at the end), the input position (scanner and reader), the
// outputs with their chunk queues (routing and pump), and what the describers keep
// between headers. reset_run() puts all of it back to program start,
// for running many inputs in one process.
#pragma once

#include <sys/select.h>

#include <array>
#include <cstdint>

#include "common/stream_names.h"
#include "common/stream_records.h"
#include "common/syntax.h"

namespace psinspect {

constexpr int CHUNK_DATA_SIZE = 65536;
constexpr int PACKET_WINDOW_SIZE = 200;
constexpr int INPUT_BUFFER_SIZE = 256 * 1024;
constexpr int MOST_FOLLOWING_INPUTS = 255;  // input operands after the first

// fd values of a stream_slot that are not descriptors.
constexpr int FD_UNUSED = -1;    // not selected, or closed at the end of input
constexpr int FD_NOT_OPEN = -2;  // named by -o, not opened yet

// What an output descriptor is, as far as the pump cares: a regular file is always
// writable and nobody waits on its bytes; FIFOs, pipes, terminals and devices may
// have a reader waiting for whatever is queued, and a blocking one holds the whole
// program up until a write has been taken whole.
enum class output_kind : std::uint8_t {
    unknown,  // not looked at yet
    regular_file,
    nonblocking_stream,
    blocking_stream,
};

// One queue element, allocated as one block: bytes [read_pos, write_pos) of data
// are queued and not yet written.
struct buffer_chunk {
    int read_pos;
    int write_pos;
    buffer_chunk* next;
    std::uint8_t data[CHUNK_DATA_SIZE];
};

// The output state of one stream id or substream.
struct stream_slot {
    int fd = FD_UNUSED;
    const char* file_name = nullptr;          // the -o argument itself, not a copy
    buffer_chunk* first_chunk = nullptr;      // oldest chunk, or none
    buffer_chunk** last_link = nullptr;       // the link holding the newest chunk; &first_chunk when empty
    std::int64_t buffered = 0;                // bytes queued, neither written nor dropped
    bool started = false;                     // output may flow (false under -s until the start gate passes)
    int gate_need = 4;                        // under -s: bytes the start gate wants before it looks again
    bool truncate_pending = false;            // a regular file opened and not yet truncated
    bool scrambling_reported = false;         // the warning about scrambled packets has been given
    output_kind kind = output_kind::unknown;  // decided once the descriptor is open
};

// Settings of the command line, made by parse_options.
struct run_settings {
    bool describing = true;       // print description lines
    bool mplex_mode = false;      // -m
    bool skip_to_valid = false;   // -s
    bool ignore_unknown = false;  // -u
    int audio_drop_count = 0;     // -d
    // -m compares the first PTS of video 0 with that of this slot: audio 0, or the
    // audio or LPCM substream that is the first audio selected on the command line.
    int mplex_audio_slot = AUDIO_STREAM_BASE;
    bool substreams_selected = false;      // some -p: private stream 1 packets are looked into
    bool summary = false;                  // --summary: one report at the end instead of lines
    bool json = false;                     // --json: the summary as JSON, or the lines as JSON Lines
    bool keep_stats = false;               // fill the bookkeeping of every packet (stats)
    const char* plot_file_name = nullptr;  // --plot FILE, the argument itself; none without it
    const char* input_name = nullptr;      // the input operand; none for standard input
};

// What changes as the run goes on, begun from the settings by the run setup; the
// settings themselves stay as the command line made them.
struct run_progress {
    bool offset_pending = false;  // -m, until the offset has been reported
    int audio_drops_left = 0;     // -d, counted down per MPEG audio packet
    // Something the end of the input writes (the picture) failed: however the run
    // then ends, it ends with status 1.
    bool end_write_failed = false;
};

// Where the scanner and the input reader stand.
struct input_position {
    std::uint32_t input_offset = 0;                  // bytes consumed from standard input, modulo 2^32
    std::uint32_t header_offset = 0;                 // offset of the first byte of the start code in hand
    std::array<std::uint8_t, 4> start_code_bytes{};  // the last four bytes consumed
    bool input_done = false;                         // set once the input has ended
    // A read has met the end of the input, or failed with read_error (an errno value).
    bool input_ended = false;
    int read_error = 0;
    // The reader's buffer: bytes [buffer_pos, buffer_end) are read and not handed out.
    int buffer_pos = 0;
    int buffer_end = 0;
    // buffered_total right after the last pump call.
    std::int64_t total_at_last_pump = 0;
    // input_offset when stats.input_bytes, its 64-bit count, was last brought up to it.
    std::uint32_t counted_offset = 0;
    // The input operands after the first, opened before anything is read: each takes
    // descriptor 0 once the one before has ended, as one stream.
    std::array<int, MOST_FOLLOWING_INPUTS> following_inputs{};
    int following_count = 0;
    int following_taken = 0;
};

// The outputs: a slot per stream id and substream, the slots in use, and the pump's
// descriptor sets.
struct output_state {
    std::array<stream_slot, STREAM_INDEX_COUNT> slot_table{};
    std::array<int, STREAM_INDEX_COUNT> active_slots{};  // indices of the selected slots, increasing
    int active_count = 0;
    std::int64_t buffered_total = 0;      // bytes queued over all slots
    buffer_chunk* spare_chunk = nullptr;  // the last chunk released, kept for the next allocation
    fd_set read_set{};                    // only descriptor 0 is ever placed here
    fd_set write_set{};                   // the outputs to be written in a pump call
};

// What the describers keep from one header to the next.
struct description_state {
    bool mpeg2_syntax = true;  // syntax of the last pack or PES header described
    // First PTS of each stream and substream (by stream index), for the mplex offset.
    std::array<std::uint64_t, STREAM_INDEX_COUNT> first_pts{};
    std::array<bool, STREAM_INDEX_COUNT> first_pts_seen{};
};

extern run_settings settings;
extern run_progress progress;
extern input_position position;
extern output_state outputs;
extern description_state described;
extern run_stats stats;

// Every header, packet window and packet piece that is decoded is read into this.
extern std::array<std::uint8_t, PACKET_WINDOW_SIZE> header_buffer;

// The output slot and the bookkeeping record of a stream index (common/stream_names.h).
inline stream_slot& slot_of(int slot_index) { return outputs.slot_table[static_cast<std::size_t>(slot_index)]; }
inline stream_record& record_at(int record) { return stats.streams[static_cast<std::size_t>(record)]; }

// Brings stats.input_bytes up to input_offset. Called often enough (at each header,
// and within a long slide over bytes that hold no start code) that fewer than 2^32
// bytes pass between calls.
inline void count_input() {
    stats.input_bytes += position.input_offset - position.counted_offset;
    position.counted_offset = position.input_offset;
}

// Frees every queued chunk and puts the whole run state back to program start.
void reset_run();

}  // namespace psinspect

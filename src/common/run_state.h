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
#include <string>
#include <vector>

#include "common/start_codes.h"
#include "common/stream_names.h"
#include "common/stream_records.h"
#include "common/syntax.h"

namespace psinspect {

// A chunk holds up to 1 MiB, page-aligned, so that a regular file is written in
// whole aligned blocks. What a file output holds back (its newest chunk, until the
// chunk is full) is bounded over all outputs by STAGING_LIMIT: with many outputs a
// chunk takes fewer bytes (outputs.chunk_fill, a multiple of the page size). Eight
// outputs still write whole 1 MiB blocks and 32 write 256 KiB ones: smaller writes
// to that many files cost the kernel more than the memory saved is worth.
constexpr int CHUNK_DATA_SIZE = 1 << 20;
constexpr int PAGE_SIZE = 4096;
constexpr int STAGING_LIMIT = 8 << 20;
// Free chunks kept for the next allocations, sparing the kernel a fresh mapping each.
constexpr int FREE_CHUNK_LIMIT = 4;
constexpr int PACKET_WINDOW_SIZE = 200;
// The input is read in blocks of INPUT_READ_SIZE into a page-aligned area; the start
// of a header or packet body that the end of a block cuts (65535 bytes at most) is
// moved to the room just before it, so that every read goes to an aligned address
// and a body is held whole. A block this size is still in the processor's cache when
// its payload is queued.
constexpr int INPUT_READ_SIZE = 256 * 1024;
constexpr int INPUT_KEEP_ROOM = 17 * PAGE_SIZE;
constexpr int INPUT_BUFFER_SIZE = INPUT_KEEP_ROOM + INPUT_READ_SIZE;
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

// One queue element: bytes [read_pos, write_pos) of data are queued and not yet
// written. This header, in a page of its own, and the data after it (outputs.chunk_fill
// bytes, page-aligned) are one mapping of block_size bytes: no larger than what is
// used, and given back whole when freed, so that memory in use stays what the queues
// hold however long the run (an allocator's heap would fragment under blocks of
// this size and alignment).
struct buffer_chunk {
    std::uint8_t* data;
    int read_pos;
    int write_pos;
    buffer_chunk* next;
    std::size_t block_size;
};

// Frees a chunk's block.
void free_chunk(buffer_chunk* chunk);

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

// What --ifo reads of a title set's IFO file for VobSub: the colour table of its first
// program chain, as 0xRRGGBB, and the language of each subpicture stream (two
// letters, or empty when not given).
struct title_set_info {
    bool known = false;
    std::array<std::uint32_t, 16> palette{};
    std::array<std::array<char, 3>, SUBSTREAM_NUMBERS> languages{};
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
    bool keep_sync = false;                // --keep-sync: audio outputs edited to run with video 0
    bool summary = false;                  // --summary: one report at the end instead of lines
    bool json = false;                     // --json: the summary as JSON, or the lines as JSON Lines
    bool gops = false;                     // --gops: a line per GOP instead of the description lines
    bool keep_stats = false;               // fill the bookkeeping of every packet (stats)
    const char* plot_file_name = nullptr;  // --plot FILE, the argument itself; none without it
    const char* input_name = nullptr;      // the input operand; none for standard input
    // Every input operand, in the order they are read (none for standard input); the
    // one being read is position.following_taken.
    char* const* input_names = nullptr;
    int input_count = 0;
    // --vob, --cell, --angle: only the VOBUs of that VOB id, cell id and angle are
    // looked at, by the DSI of each; -1 for no choice.
    int vob_id = -1;
    int cell_id = -1;
    int angle = -1;
    const char* ifo_file_name = nullptr;  // --ifo FILE: the subpicture palette and languages
    title_set_info title_set{};           // read from it before the input
};

// Some VOBUs are chosen by --vob, --cell or --angle.
inline bool structure_selected(const run_settings& chosen) {
    return chosen.vob_id >= 0 || chosen.cell_id >= 0 || chosen.angle >= 0;
}

// What changes as the run goes on, begun from the settings by the run setup; the
// settings themselves stay as the command line made them.
struct run_progress {
    bool offset_pending = false;  // -m, until the offset has been reported
    int audio_drops_left = 0;     // -d, counted down per MPEG audio packet
    // Something the end of the input writes (the picture) failed: however the run
    // then ends, it ends with status 1.
    bool end_write_failed = false;
    // Under --vob, --cell or --angle: the VOBU in hand is one of those chosen (before
    // the first navigation pack none is), and how many were.
    bool in_chosen_vobu = true;
    std::uint64_t chosen_vobus = 0;
    // The first cell of the interleaved block in hand, by which angles are numbered;
    // -1 outside one.
    int interleaved_first_cell = -1;
};

// Where the scanner and the input reader stand.
struct input_position {
    std::uint32_t input_offset = 0;   // bytes consumed from standard input, modulo 2^32
    std::uint32_t header_offset = 0;  // offset of the first byte of the start code in hand
    // The input ended inside the header that begins at header_offset (its start code
    // included): a read of its fixed fields came up short.
    bool header_cut = false;
    std::array<std::uint8_t, 4> start_code_bytes{};  // the last four bytes consumed
    bool input_done = false;                         // set once the input has ended
    // A read has met the end of the input, or failed with read_error (an errno value).
    bool input_ended = false;
    int read_error = 0;
    // The reader's buffer: bytes [buffer_pos, buffer_end) are read and not handed out;
    // those from header_start on (the header being read) stay in place, and together,
    // until the next header or piece is read.
    int buffer_pos = INPUT_KEEP_ROOM;
    int buffer_end = INPUT_KEEP_ROOM;
    int header_start = INPUT_KEEP_ROOM;
    bool input_is_file = false;  // descriptor 0 is a regular file: always readable
    // input_offset when stats.input_bytes, its 64-bit count, was last brought up to it.
    std::uint32_t counted_offset = 0;
    // The input operands after the first, opened before anything is read: each takes
    // descriptor 0 once the one before has ended, as one stream.
    std::array<int, MOST_FOLLOWING_INPUTS> following_inputs{};
    int following_count = 0;
    int following_taken = 0;
};

// A subpicture unit written to a VobSub pair: its PTS, and where its first pack
// begins in the .sub file.
struct vobsub_unit {
    std::uint64_t pts = 0;
    std::uint64_t file_position = 0;
};

// A subpicture substream written as VobSub (-p subpicture:N -o NAME.sub): the .sub
// takes its packets as packs of their own, the .idx is written at the end of the
// input from `units`.
struct vobsub_output {
    bool on = false;
    std::string index_name{};   // NAME.idx beside NAME.sub
    std::uint64_t written = 0;  // bytes of the .sub queued so far
    std::vector<vobsub_unit> units{};
};

// The outputs: a slot per stream id and substream, the slots in use, the VobSub
// outputs by subpicture number, and the pump's descriptor sets.
struct output_state {
    std::array<vobsub_output, SUBSTREAM_NUMBERS> vobsub{};
    std::array<stream_slot, STREAM_INDEX_COUNT> slot_table{};
    std::array<int, STREAM_INDEX_COUNT> active_slots{};  // indices of the selected slots, increasing
    int active_count = 0;
    std::int64_t buffered_total = 0;      // bytes queued over all slots
    int chunk_fill = CHUNK_DATA_SIZE;     // bytes a chunk takes in this run, set with the outputs
    buffer_chunk* free_chunks = nullptr;  // released chunks kept for reuse, linked by next
    int free_count = 0;                   // at most FREE_CHUNK_LIMIT
    fd_set read_set{};                    // only descriptor 0 is ever placed here
    fd_set write_set{};                   // the outputs to be written in a pump call
};

// What the describers keep from one header to the next.
struct description_state {
    bool mpeg2_syntax = true;         // syntax of the last pack or PES header described
    std::uint64_t pack_position = 0;  // where the last pack header begins
    // First PTS of each stream and substream (by stream index), for the mplex offset.
    std::array<std::uint64_t, STREAM_INDEX_COUNT> first_pts{};
    std::array<bool, STREAM_INDEX_COUNT> first_pts_seen{};
    // What the last payload of each video stream left of a start code for its next one.
    std::array<start_code_carry, LAST_VIDEO_ID - VIDEO_STREAM_BASE + 1> video_carry{};
};

extern run_settings settings;
extern run_progress progress;
extern input_position position;
extern output_state outputs;
extern description_state described;
extern run_stats stats;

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

// The input operand being read; none for standard input.
inline const char* input_file_name() {
    return settings.input_count != 0 ? settings.input_names[position.following_taken] : nullptr;
}

// Frees every queued chunk and puts the whole run state back to program start.
void reset_run();

}  // namespace psinspect

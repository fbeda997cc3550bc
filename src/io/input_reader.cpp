#include "io/input_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/run_end.h"
#include "common/run_state.h"
#include "common/slot_names.h"
#include "common/syntax.h"
#include "io/pump.h"

namespace psinspect {

namespace {

// The bytes themselves are not run state: only the positions in position say which
// of them are defined.
std::uint8_t input_buffer[INPUT_BUFFER_SIZE];

// What was queued since the last pump call is the growth of buffered_total, as only
// the pump takes bytes off the queues.
void pump_until_ready(pump_mode mode) {
    while (!pump_outputs(mode)) {
    }
    position.total_at_last_pump = outputs.buffered_total;
}

// One read of descriptor 0 into the free end of the buffer.
void fill_buffer() {
    ssize_t got = 0;
    do {
        got = read(0, input_buffer + position.buffer_end,
                   sizeof input_buffer - static_cast<std::size_t>(position.buffer_end));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        end_of_input();
    }
    position.buffer_end += static_cast<int>(got);
}

// Makes count bytes available at buffer_pos. The pump runs before every read of
// descriptor 0 (until that descriptor is readable), and otherwise once a chunk's
// worth of output has been queued since it last ran, so that outputs keep flowing
// and input is held back while every output is full.
void make_available(int count) {
    if (position.buffer_end - position.buffer_pos >= count) {
        if (outputs.buffered_total - position.total_at_last_pump >= CHUNK_DATA_SIZE) {
            pump_until_ready(pump_mode::input_buffered);
        }
        return;
    }
    const int kept = position.buffer_end - position.buffer_pos;
    std::memmove(input_buffer, input_buffer + position.buffer_pos, static_cast<std::size_t>(kept));
    position.buffer_pos = 0;
    position.buffer_end = kept;
    while (position.buffer_end < count) {
        pump_until_ready(pump_mode::wait_input);
        fill_buffer();
    }
}

// -m is still waiting at the end of the input: the offset can never be known. Saying
// so and closing standard output keeps a reader of the offset from waiting for it.
void report_missing_offset() {
    const auto audio = static_cast<std::size_t>(settings.mplex_audio_slot);
    const bool video_seen = described.first_pts_seen[static_cast<std::size_t>(VIDEO_STREAM_BASE)];
    std::fputs("No time stamp for the mplex offset: no PTS seen on ", stderr);
    if (!video_seen) {
        print_slot_name(stderr, VIDEO_STREAM_BASE);
    }
    if (!described.first_pts_seen[audio]) {
        std::fputs(video_seen ? "" : " nor on ", stderr);
        print_slot_name(stderr, settings.mplex_audio_slot);
    }
    std::fputc('\n', stderr);
    std::fflush(stdout);
    close(STDOUT_FILENO);
    settings.mplex_mode = false;
}

}  // namespace

void read_exact(std::uint8_t* destination, int count) {
    make_available(count);
    std::memcpy(destination, input_buffer + position.buffer_pos, static_cast<std::size_t>(count));
    position.buffer_pos += count;
    position.input_offset += static_cast<std::uint32_t>(count);
}

piece_span read_pieces(int remaining) {
    const int first_piece = remaining < PACKET_WINDOW_SIZE ? remaining : PACKET_WINDOW_SIZE;
    make_available(first_piece);
    const int held = position.buffer_end - position.buffer_pos;
    const int count = held >= remaining ? remaining : held - held % PACKET_WINDOW_SIZE;
    const piece_span span{input_buffer + position.buffer_pos, count};
    position.buffer_pos += count;
    position.input_offset += static_cast<std::uint32_t>(count);
    return span;
}

void read_byte(std::uint8_t* destination) {
    if (position.buffer_pos == position.buffer_end) {
        position.buffer_pos = 0;
        position.buffer_end = 0;
        fill_buffer();
    }
    *destination = input_buffer[position.buffer_pos++];
    position.input_offset += 1;
}

void end_of_input() {
    std::fputs("Could not read\n", stderr);
    if (settings.mplex_mode) {
        report_missing_offset();
    }
    position.input_done = true;
    while (outputs.buffered_total != 0) {
        pump_outputs(pump_mode::write_only);
    }
    end_run(1);
}

}  // namespace psinspect

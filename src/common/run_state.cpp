#include "common/run_state.h"

#include <cstdlib>

namespace psinspect {

std::array<stream_slot, SLOT_COUNT> slot_table;
std::array<int, SLOT_COUNT> active_slots;
int active_count = 0;
std::array<std::uint8_t, PACKET_WINDOW_SIZE> header_buffer;

std::uint32_t input_offset = 0;
std::uint32_t header_offset = 0;
std::array<std::uint8_t, 4> start_code_window;
std::int64_t buffered_total = 0;
int input_done = 0;

int describing = 1;
int mplex_mode = 0;
int skip_to_valid = 0;
int ignore_unknown = 0;
int audio_drop_count = 0;
int mpeg2_syntax = 1;

std::array<std::uint32_t, SLOT_COUNT> first_pts;
std::array<bool, SLOT_COUNT> first_pts_seen;

void reset_run_state() {
    for (stream_slot& slot : slot_table) {
        for (buffer_chunk* chunk = slot.first_chunk; chunk != nullptr;) {
            buffer_chunk* next = chunk->next;
            std::free(chunk);
            chunk = next;
        }
        slot = stream_slot{FD_UNUSED, nullptr, nullptr, nullptr, 0, 0};
    }
    active_slots.fill(0);
    active_count = 0;
    header_buffer.fill(0);
    input_offset = 0;
    header_offset = 0;
    start_code_window.fill(0);
    buffered_total = 0;
    input_done = 0;
    describing = 1;
    mplex_mode = 0;
    skip_to_valid = 0;
    ignore_unknown = 0;
    audio_drop_count = 0;
    mpeg2_syntax = 1;
    first_pts.fill(0);
    first_pts_seen.fill(false);
}

}  // namespace psinspect

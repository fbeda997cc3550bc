#include "output/routing.h"

#include "common/pes_layout.h"
#include "common/run_state.h"
#include "output/chunk_chain.h"

namespace psinspect {

// A negative count keeps every MPEG audio packet of the run out; it is left as it
// is, since counting it down would only run past the smallest int.
void apply_drop_rule(int& routed) {
    if (audio_drop_count != 0) {
        if (audio_drop_count > 0) {
            --audio_drop_count;
        }
        routed = 0;
    }
}

// The payload begins after the PES header: in MPEG-2 syntax at 3 + PES_header_data_length;
// in MPEG-1 syntax after the stuffing, the STD buffer field and the time stamp field.
void route_window(int stream_id, const byte_view& packet_window) {
    // Streams nobody selected are not worth finding the payload of.
    if (slot_table[static_cast<std::size_t>(stream_id)].fd == FD_UNUSED || !packet_window.has(0, 1)) {
        return;
    }
    int payload_pos = 0;
    if (is_mpeg2_pes_header(packet_window.at(0))) {
        if (!packet_window.has(2, 1)) {
            return;
        }
        payload_pos = 3 + static_cast<int>(packet_window.at(2));
    } else {
        payload_pos = read_mpeg1_header(packet_window).payload_pos;
    }
    if (packet_window.size - payload_pos > 0) {
        append_to_slot(stream_id, packet_window.data + payload_pos, packet_window.size - payload_pos);
    }
}

void route_piece(int stream_id, const std::uint8_t* bytes, int count) { append_to_slot(stream_id, bytes, count); }

}  // namespace psinspect

#include "io/routing.h"

#include "common/run_state.h"
#include "io/chunk_chain.h"

namespace psinspect {

// A negative count keeps every MPEG audio packet of the run out; it is left as it
// is, since counting it down would only run past the smallest int.
bool apply_drop_rule() {
    if (settings.audio_drop_count == 0) {
        return true;
    }
    if (settings.audio_drop_count > 0) {
        --settings.audio_drop_count;
    }
    return false;
}

// The payload begins after the PES header: in MPEG-2 syntax at 3 + PES_header_data_length;
// in MPEG-1 syntax after the stuffing, the STD buffer field and the time stamp field.
void route_window(int stream_id, const byte_view& packet_window, const pes_header& header) {
    if (!header.length_known) {
        return;
    }
    if (packet_window.size - header.payload_pos > 0) {
        append_to_slot(stream_id, packet_window.data + header.payload_pos, packet_window.size - header.payload_pos);
    }
}

void route_piece(int stream_id, const std::uint8_t* bytes, int count) { append_to_slot(stream_id, bytes, count); }

}  // namespace psinspect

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
// An MPEG-2 header may run to 3 + 255 bytes, past the window: its tail is then
// the first bytes of the later pieces, and is no payload.
int route_window(int stream_id, const byte_view& packet_window, const pes_header& header) {
    if (!header.length_known) {
        return 0;
    }
    if (packet_window.size - header.payload_pos > 0) {
        append_to_slot(stream_id, packet_window.data + header.payload_pos, packet_window.size - header.payload_pos);
        return 0;
    }
    return header.payload_pos - packet_window.size;
}

void route_piece(int stream_id, const std::uint8_t* bytes, int count, int& header_left) {
    const int skipped = header_left < count ? header_left : count;
    header_left -= skipped;
    append_to_slot(stream_id, bytes + skipped, count - skipped);
}

}  // namespace psinspect

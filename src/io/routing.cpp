#include "io/routing.h"

#include <cstdio>

#include "common/message.h"
#include "common/run_state.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "io/chunk_chain.h"
#include "io/sync_edits.h"
#include "io/vobsub.h"

namespace psinspect {

namespace {

// Under --keep-sync an audio output's bytes pass through its edits.
void queue_for_slot(int slot_index, const std::uint8_t* bytes, int count) {
    if (settings.keep_sync) {
        route_edited(slot_index, bytes, count);
    } else {
        append_to_slot(slot_index, bytes, count);
    }
}

// A scrambled packet is routed all the same; the first one of each selected slot
// says that what reaches the output cannot be decoded.
void note_scrambling(const packet_route& route, int slot_index) {
    stream_slot& slot = slot_of(slot_index);
    if (!route.scrambled || slot.fd == FD_UNUSED || slot.scrambling_reported) {
        return;
    }
    slot.scrambling_reported = true;
    std::FILE* const messages = message_stream();
    std::fputs("Warning: ", messages);
    print_message_name(messages, slot_index);
    std::fprintf(messages, " is scrambled from %08x on: its output cannot be decoded\n",
                 static_cast<unsigned>(position.header_offset));
}

// The substream byte is at hand: choose the slot, or none. Under -s a subpicture
// slot takes nothing before the first packet with a PTS, as a subpicture unit can
// begin only in such a packet.
void choose_substream(packet_route& route, std::uint32_t substream) {
    const int slot_index = substream_index(static_cast<int>(substream));
    stream_slot& slot = slot_of(slot_index);
    route.substream_seen = true;
    route.substream_payload_pos = route.payload_pos + substream_header_size(static_cast<int>(substream));
    ++stats.packets_seen[static_cast<std::size_t>(slot_index)];
    if (slot.fd == FD_UNUSED) {
        return;
    }
    note_scrambling(route, slot_index);
    if (!slot.started && identify_substream(static_cast<int>(substream)).kind == stream_kind::subpicture) {
        if (!route.with_pts) {
            return;
        }
        slot.started = true;
    }
    route.substream_slot = slot_index;
}

// The substream's part of `count` packet bytes that begin at packet position route.passed.
void route_to_substream(packet_route& route, const std::uint8_t* bytes, int count) {
    const int end = route.passed + count;
    if (!route.substream_seen && route.payload_pos < end) {
        choose_substream(route, bytes[route.payload_pos - route.passed]);
    }
    if (route.substream_slot < 0) {
        return;
    }
    const int from = route.substream_payload_pos > route.passed ? route.substream_payload_pos : route.passed;
    const int number = substream_at(route.substream_slot) - SUBPICTURE_BASE;
    const bool vobsub =
        number >= 0 && number < SUBSTREAM_NUMBERS && outputs.vobsub[static_cast<std::size_t>(number)].on;
    if (vobsub && from < end) {
        // The body comes whole, so the packet becomes one pack (or more) of the .sub.
        queue_vobsub_packet(number, route.with_pts, route.pts, bytes + (from - route.passed), end - from);
    } else if (!vobsub && from < end) {
        queue_for_slot(route.substream_slot, bytes + (from - route.passed), end - from);
    }
}

// The stream id's slot takes the bytes after the PES header, wherever it ends: an
// MPEG-2 header may run to 3 + 255 bytes, past the window, and its tail is then the
// first bytes of the later pieces. A packet without a PES header goes out whole.
void route_bytes(packet_route& route, const std::uint8_t* bytes, int count) {
    if (route.to_stream_slot) {
        int from = 0;
        if (route.with_header) {
            from = route.payload_known ? route.payload_pos - route.passed : count;
            from = from < 0 ? 0 : from > count ? count : from;
        }
        if (from < count) {
            queue_for_slot(route.stream_id, bytes + from, count - from);
        }
    }
    if (route.to_substream && route.payload_known) {
        route_to_substream(route, bytes, count);
    }
    route.passed += count;
}

}  // namespace

// A negative count keeps every MPEG audio packet of the run out; it is left as it
// is, since counting it down would only run past the smallest int.
bool apply_drop_rule() {
    if (progress.audio_drops_left == 0) {
        return true;
    }
    if (progress.audio_drops_left > 0) {
        --progress.audio_drops_left;
    }
    return false;
}

packet_route begin_route(int stream_id, bool with_header, const byte_view& packet_window, const pes_header& header) {
    packet_route route;
    route.stream_id = stream_id;
    route.with_header = with_header;
    route.to_stream_slot = slot_of(stream_id).fd != FD_UNUSED;
    route.to_substream = stream_id == PRIVATE_STREAM_1_ID && settings.substreams_selected;
    route.payload_known = header.length_known;
    route.payload_pos = header.payload_pos;
    route.with_pts = with_header && pes_pts(packet_window, header, route.pts);
    route.scrambled = with_header && header.scrambling != 0;
    note_scrambling(route, stream_id);
    return route;
}

void route_body(packet_route& route, const std::uint8_t* bytes, int count) { route_bytes(route, bytes, count); }

}  // namespace psinspect

// Which bytes of each packet reach an output: the -d rule for MPEG audio packets; the
// payload of a packet to the slot of its stream id (every byte of a packet without a
// PES header); the payload of a private stream 1 packet, less its substream header, to
// the slot of its substream (a subpicture written as VobSub as a pack of its own, io/vobsub.h);
// and the warning for scrambled packets of a selected slot.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/pes_header.h"

namespace psinspect {

// -d: while the count is not 0, count it down and keep this audio packet from every
// output. False when the packet is kept out.
bool apply_drop_rule();

// Where one packet's bytes go, made once its window has been parsed and then carried
// through the window and every later piece. Bytes of the packet are counted in
// `passed`, so that the PES header and the substream header are skipped wherever they
// end, in the window or in a later piece.
struct packet_route {
    int stream_id = 0;
    bool with_header = false;       // the packet begins with a PES header
    bool to_stream_slot = false;    // the slot of the stream id is in use
    bool to_substream = false;      // private stream 1 with some substream selected
    bool payload_known = false;     // the PES header's length lies in the window
    int payload_pos = 0;            // from the PES header parse
    bool with_pts = false;          // the window holds a PTS
    std::uint64_t pts = 0;          // which, when it does
    bool scrambled = false;         // PES_scrambling_control is not 00
    int passed = 0;                 // packet bytes routed or skipped so far
    bool substream_seen = false;    // the substream byte has been passed
    int substream_slot = -1;        // the slot that takes it; -1 for none
    int substream_payload_pos = 0;  // where the substream's elementary stream bytes begin
};

packet_route begin_route(int stream_id, bool with_header, const byte_view& packet_window, const pes_header& header);

// Bytes of the packet's body, in order from its first (the body whole, or in
// pieces): for the stream id's slot, those after the PES header (every byte without
// one); for a substream, those after the PES header and the substream header.
void route_body(packet_route& route, const std::uint8_t* bytes, int count);

}  // namespace psinspect

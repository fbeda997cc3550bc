// Which bytes of each packet reach an output: the -d rule for MPEG audio packets,
// the payload part of a packet's window, and every later piece of the packet.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/pes_header.h"

namespace psinspect {

// -d: while the count is not 0, count it down and keep this audio packet from every
// output. False when the packet is kept out.
bool apply_drop_rule();

// Appends the payload bytes of the window, those after the PES header. Returns the
// count of header bytes that lie beyond the window (a header longer than the window
// reaches into the later pieces), to be passed to route_piece.
int route_window(int stream_id, const byte_view& packet_window, const pes_header& header);

// Appends a later piece of the packet, less the header bytes still to skip, which
// it counts down.
void route_piece(int stream_id, const std::uint8_t* bytes, int count, int& header_left);

}  // namespace psinspect

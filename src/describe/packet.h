// Packets: the system header and the PES packets of private stream 1, padding,
// private stream 2, MPEG audio and video. Each is framed by its length, described
// in one line while describing (kind, substream, length, PES header fields), shown
// to the mplex offset and handed to the payload routing, then consumed whole.
#pragma once

#include "common/bytes.h"

namespace psinspect {

void handle_packet(int stream_id);

// The PES header part of the packet's line; sets mpeg2_syntax from the header's syntax.
void describe_pes_header(const byte_view& packet_window);

}  // namespace psinspect

// Where the parts of a PES packet header lie in a packet's window, in both
// syntaxes, and the decoding of its 33-bit time stamps. Shared by the packet
// description, the mplex offset and the payload routing, which must agree on it.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace psinspect {

// The top two bits 10 of a PES header's first byte mark MPEG-2 syntax; anything
// else is read as an MPEG-1 packet header.
inline bool is_mpeg2_pes_header(std::uint32_t first_byte) { return (first_byte & 0xC0) == 0x80; }

// PTS or DTS field (5 bytes), or the MPEG-1 system clock reference:
//   '001x' or '0011' prefix (4), ts[32..30] (3), marker (1),
//   ts[29..15] (15), marker (1), ts[14..0] (15), marker (1)
std::uint64_t read_timestamp(const std::uint8_t* field);

// The MPEG-1 packet header after the packet length:
//   stuffing_byte 0xFF (any number)
//   '01' STD_buffer_scale (1) STD_buffer_size (13)      optional, 2 bytes
//   '0010' PTS (5 bytes) | '0011' PTS DTS (10 bytes) | '0000 1111' (1 byte)
struct mpeg1_header_layout {
    int timestamp_pos;  // position of the byte that announces the time stamps
    bool std_present;   // both STD bytes lie in the window
    int std_scale;      // 1024 or 128, 0 without the field
    int std_size;       // bytes
    bool pts_flag;      // the announcing byte says a PTS follows
    bool dts_flag;      // ... and a DTS after it
    int payload_pos;    // first byte after the time stamp field
};

// Positions are computed from the window's bytes alone: the stuffing scan stops at
// the window's end, and flags whose byte lies beyond it read as absent.
mpeg1_header_layout read_mpeg1_header(const byte_view& window);

}  // namespace psinspect

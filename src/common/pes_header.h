// The one reading of a PES packet header, in both syntaxes: where its time stamps,
// optional fields and payload lie within the packet's own bytes, and the decoding of
// its 33-bit time stamps. The packet description, the mplex offset and the payload
// routing all take their positions from parse_pes_header.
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

// Flags of the second byte of an MPEG-2 PES header.
constexpr std::uint32_t PTS_FLAG = 0x80;
constexpr std::uint32_t DTS_FLAG = 0x40;
constexpr std::uint32_t ESCR_FLAG = 0x20;
constexpr std::uint32_t ES_RATE_FLAG = 0x10;
constexpr std::uint32_t COPY_INFO_FLAG = 0x04;
constexpr std::uint32_t CRC_FLAG = 0x02;
constexpr std::uint32_t EXTENSION_FLAG = 0x01;

// Flags of the PES extension byte.
constexpr std::uint32_t PRIVATE_DATA_FLAG = 0x80;
constexpr std::uint32_t PACK_HEADER_FIELD_FLAG = 0x40;
constexpr std::uint32_t SEQUENCE_COUNTER_FLAG = 0x20;
constexpr std::uint32_t P_STD_BUFFER_FLAG = 0x10;
constexpr std::uint32_t EXTENSION_2_FLAG = 0x01;

// Sizes of the optional fields, in the order in which they follow the time stamps.
constexpr int ESCR_SIZE = 6;
constexpr int ES_RATE_SIZE = 3;
constexpr int COPY_INFO_SIZE = 1;
constexpr int CRC_SIZE = 2;
constexpr int EXTENSION_FLAGS_SIZE = 1;
constexpr int PRIVATE_DATA_SIZE = 16;
constexpr int PACK_HEADER_FIELD_SIZE = 1;
constexpr int SEQUENCE_COUNTER_SIZE = 2;
constexpr int STD_FIELD_SIZE = 2;

enum class pes_syntax : std::uint8_t {
    none,   // the packet has no bytes at all
    mpeg1,  // ISO/IEC 11172-1 packet header
    mpeg2,  // ISO/IEC 13818-1 PES header
};

// Positions count from the first byte after the packet length. A position may lie
// beyond the packet's bytes: ask the window's has() before reading there. -1 marks
// a field the header does not announce.
struct pes_header {
    pes_syntax syntax = pes_syntax::none;
    // MPEG-2: PES_header_data_length lies in the window, so the payload position is
    // known. MPEG-1: always, once there is a first byte.
    bool length_known = false;
    // What the listing shows as hdr=: the first payload byte in MPEG-2 syntax; the
    // byte that announces the time stamps in MPEG-1 syntax.
    int header_length = 0;
    int payload_pos = 0;           // first byte after the header
    std::uint32_t flags = 0;       // MPEG-2: the second byte (0 when it is missing)
    std::uint32_t scrambling = 0;  // MPEG-2: PES_scrambling_control, 0 to 3
    int pts_pos = -1;
    int dts_pos = -1;
    // MPEG-2 optional fields, after the time stamps.
    int escr_pos = -1;
    int es_rate_pos = -1;
    int copy_info_pos = -1;
    int crc_pos = -1;
    int extension_pos = -1;  // the extension flags byte
    std::uint32_t extension_flags = 0;
    int private_data_pos = -1;
    int pack_field_pos = -1;
    int sequence_counter_pos = -1;
    int p_std_pos = -1;
    bool extension_2 = false;
    // The STD buffer field: MPEG-1 after the stuffing, MPEG-2 as the P-STD buffer of
    // the extension. Set only when both of its bytes lie in the window.
    bool std_present = false;
    int std_scale = 0;  // 1024 or 128
    int std_size = 0;   // bytes
};

// MPEG-2 PES header, after the packet length:
//   '10' scrambling (2) priority alignment copyright original (4)
//   PTS_DTS_flags (2) ESCR ES_rate DSM_trick_mode additional_copy_info CRC extension (6)
//   PES_header_data_length (8), then PTS, DTS, ESCR (6), ES_rate (3),
//   additional_copy_info (1), previous_PES_packet_CRC (2), PES extension
// MPEG-1 packet header, after the packet length:
//   stuffing_byte 0xFF (any number)
//   '01' STD_buffer_scale (1) STD_buffer_size (13)      optional, 2 bytes
//   '0010' PTS (5 bytes) | '0011' PTS DTS (10 bytes) | '0000 1111' (1 byte)
// Computed from the window's bytes alone: the stuffing scan stops at its end, and
// flags whose byte lies beyond it read as absent.
pes_header parse_pes_header(const byte_view& window);

// The first payload byte (for private stream 1 the substream id) when it lies in the
// window; -1 otherwise.
int first_payload_byte(const byte_view& window, const pes_header& header);

// The PTS of the header when its field lies in the window.
bool pes_pts(const byte_view& window, const pes_header& header, std::uint64_t& pts);

// A packet's time stamps, each when its field lies in the window: read once per
// packet and handed to whoever looks at them.
struct pes_stamps {
    bool has_pts = false;
    std::uint64_t pts = 0;
    bool has_dts = false;
    std::uint64_t dts = 0;
};
pes_stamps read_pes_stamps(const byte_view& window, const pes_header& header);

}  // namespace psinspect

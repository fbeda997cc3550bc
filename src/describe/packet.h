// The line of a packet: the system header, the program stream map and directory,
// the PES packets of private stream 1, padding, private stream 2, MPEG audio and
// video, and those of ids 0xF0 to 0xFE, with the kind, the private stream 1
// substream, the length and the PES header fields in either syntax.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"
#include "common/listing.h"
#include "common/pes_header.h"
#include "describe/navigation.h"

namespace psinspect {

// A packet's line comes in two steps, as it is printed while the packet is read:
// first the offset and the kind ("%08x: pes video 0"), before the packet length is
// read, so that a packet cut short still shows where it began; then, once its window
// is at hand, the rest ("; length=180; hdr=13; pts 0.500 sec; dts 0.467 sec\n").
// `header` is the parse of `window` and `stamps` its time stamps (both unused for
// packets without a PES header); `navigation` the decode of a private stream 2
// packet, whose kind and fields follow the length.
void print_packet_kind(listing_buffer& out, std::uint32_t offset, int stream_id);
void print_packet_fields(listing_buffer& out, int stream_id, int packet_length, const byte_view& window,
                         const pes_header& header, const pes_stamps& stamps, const navigation_fields& navigation = {});

// What the PES header part of a packet's line shows: the fields, in the order
// shown, up to the first whose bytes do not lie in the window.
struct pes_line {
    bool hdr_shown = false;
    int header_length = 0;
    bool pts_shown = false;
    std::uint64_t pts = 0;
    bool dts_shown = false;
    std::uint64_t dts = 0;
    // Tags of the optional MPEG-2 fields present: "escr", "es", "ci", "crc",
    // "(pext)", "user", "pack", "ppscf".
    std::array<const char*, 8> tags{};
    int tag_count = 0;
    bool std_shown = false;
    int std_size = 0;
    int std_scale = 0;
    bool extension_2_shown = false;
};
pes_line decode_pes_line(const byte_view& window, const pes_header& header, const pes_stamps& stamps);

// The PES header part of a packet's line, from "; hdr=" on, written at p; returns
// its end.
char* print_pes_header(char* p, const byte_view& window, const pes_header& header, const pes_stamps& stamps);

}  // namespace psinspect

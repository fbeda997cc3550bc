// Filling the bookkeeping of a run (stats, common/stream_records.h) from the headers
// that the handlers decode: packs, packets with their PES headers and payload, and
// the video headers met outside packets.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/pes_header.h"
#include "describe/navigation.h"
#include "describe/pack_header.h"
#include "describe/video_headers.h"
#include "report/timeline.h"

namespace psinspect {

void note_pack(const pack_header_fields& pack);

// What note_packet learnt of a packet: its record (-1 for a system header), the
// payload bytes it counted there, and the record whose codec probe wants the rest of
// the packet's payload, or -1.
struct packet_note {
    int record = -1;
    std::uint64_t payload_bytes = 0;
    int probe_record = -1;
};

// A packet's window, its parse and time stamps (for packets with a PES header), and
// for private stream 1 its substream byte (-1 for none, or for other streams).
packet_note note_packet(int stream_id, int substream, int packet_length, const byte_view& window,
                        const pes_header& header, const pes_stamps& stamps);

// The input offset of a packet of the record (-1: none) whose start code lies there,
// kept for the record's first packet.
void note_stream_offset(int record, std::uint64_t offset);

// The end of the input cut the packet beginning at input_position `missing` bytes
// short of its length: the counts of note_packet (and note) keep the bytes present.
// substream as for note_packet.
void note_cut_packet(packet_note& note, int stream_id, int substream, std::uint64_t input_position, int missing);

// A later piece of the packet, for the record note_packet returned.
void note_payload_piece(int record, const std::uint8_t* bytes, int count);

// The DSI of a navigation pack whose pack header begins at pack_position, and the
// angle of its VOBU (describe/navigation.h's vobu_angle).
void note_navigation(const dsi_fields& dsi, std::uint64_t pack_position, int angle);

// The timeline's consumer of units for the cells' times: each unit counts in the
// cell of the VOBU its packet lies in.
void note_cell_unit(int track, const timeline_unit& unit);

// The end of the input: the last stretch of cells ends there.
void note_structure_end(std::uint64_t input_end);

// A video elementary stream's headers; its pictures are counted from the first
// sequence header on, as the walk and the timeline count them.
void note_top_level_sequence(const sequence_header_fields& header);
void note_top_level_extension(const extension_fields& extension);
void note_top_level_picture();

}  // namespace psinspect

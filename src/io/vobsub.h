// VobSub's .sub file: each packet of a subpicture substream written as VobSub
// (-p subpicture:N -o NAME.sub) is queued as a pack of one DVD sector of its own: an
// MPEG-2 pack header, a private stream 1 packet with the packet's PTS, its substream
// byte and payload, and padding to the end of the sector. Each packet with a PTS
// begins a unit, whose PTS and position are kept in outputs.vobsub for the .idx
// (report/vobsub_index).
#pragma once

#include <cstdint>

namespace psinspect {

constexpr int VOBSUB_PACK_SIZE = 2048;

// The output named for a slot is a VobSub pair: a subpicture substream, a name ending
// in ".sub".
bool names_vobsub(int slot_index, const char* file_name);

// Makes the slot's output a VobSub pair: its .idx named beside it.
void set_up_vobsub(int slot_index);

// The elementary stream bytes of one packet of subpicture `number` (those after the
// substream byte), with its PTS when it has one.
void queue_vobsub_packet(int number, bool has_pts, std::uint64_t pts, const std::uint8_t* bytes, int count);

}  // namespace psinspect

// The units of each subpicture stream, for the summary: a unit begins in a packet with
// a PTS and runs SPDSZ bytes; its display control sequences tell whether it is shown
// forced. Fills the counts of the stream's record and its assembly in stats.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace psinspect {

// The display control sequences of a unit, from SP_DCSQTA on: each is SP_DCSQ_STM (16),
// SP_NXT_DCSQ_SA (16, its own offset for the last), then commands up to CMD_END (0xFF):
// FSTA_DSP 0x00 (forced start), STA_DSP 0x01, STP_DSP 0x02, SET_COLOR 0x03 (2 bytes),
// SET_CONTR 0x04 (2), SET_DAREA 0x05 (6), SET_DSPXA 0x06 (4), CHG_COLCON 0x07 (its
// 16-bit size, that included). `control_offset` is SP_DCSQTA, where `control` begins.
bool unit_is_forced(const byte_view& control, int control_offset);

// The elementary stream bytes of one packet of subpicture `number` (after the
// substream byte), with whether the packet has a PTS.
void note_subpicture_payload(int number, bool has_pts, const std::uint8_t* bytes, int count);

}  // namespace psinspect

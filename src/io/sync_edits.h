// The changes --keep-sync makes to an audio output, at frame boundaries of the
// elementary stream that its slot is given: ranges of it kept or dropped whole, and
// frames inserted between two bytes of it. Decisions come in stream order from the
// caller (the sync of report/keep_sync); the routing's bytes for an edited slot pass
// through here on their way into its queue. Bytes that come before their decision are
// held here (at most SYNC_HOLD_LIMIT a slot); a decision that comes before its bytes
// waits for them. Owns its table of edited slots; reads and queues into the outputs'
// slots only through the chunk chain.
#pragma once

#include <cstdint>

namespace psinspect {

// Outputs edited at once, and the bytes held for each while their frames wait for a
// decision (a start that waits for its first picture, a segment for its own).
constexpr int EDITED_OUTPUT_LIMIT = 16;
constexpr int SYNC_HOLD_LIMIT = 1 << 20;
// The longest frame that is inserted: a DTS frame that is repeated.
constexpr int INSERTED_FRAME_LIMIT = 16384;

// Puts the table back to no edited slot, freeing what it held.
void reset_sync_edits();

// From now on the slot's bytes wait for decisions; false when EDITED_OUTPUT_LIMIT slots
// are edited already.
bool edit_output(int slot_index);
bool is_edited(int slot_index);

// The bytes routed to the slot so far, a position of its elementary stream; and those
// the decisions have covered.
std::uint64_t routed_position(int slot_index);
std::uint64_t decided_position(int slot_index);
// Bytes held and not decided yet.
int held_bytes(int slot_index);

// Decisions, each from the decided position on: the stream up to `end` is kept
// (`frame_at`: and the bytes from there to `end` are the frame that repeat_frame
// copies) or dropped; `count` frames go in at the decided position: copies of the
// given frame, or of the last one kept with a frame_at. The given frame's bytes are
// copied; while frames of an earlier call wait to go in, they stay those of that call.
// False when the slot keeps too many decisions waiting for their bytes.
bool keep_to(int slot_index, std::uint64_t end, std::int64_t frame_at = -1);
bool drop_to(int slot_index, std::uint64_t end);
bool insert_frames(int slot_index, const std::uint8_t* frame, int length, std::int64_t count);
bool repeat_frame(int slot_index, std::int64_t count);

// A copy of the held bytes [at, at + length), which no decision has covered yet (the
// header of a frame that silence is made like); false when they are not all held.
bool copy_held(int slot_index, std::uint64_t at, int length, std::uint8_t* out);

// From now on what no decision covers is kept, the bytes held first: at the end of
// the input, and where the sync gives a slot up. A slot whose held bytes passed
// SYNC_HOLD_LIMIT passes through by itself.
void pass_rest_through(int slot_index);
bool passes_through(int slot_index);

// The routing's bytes for an edited slot, in stream order.
void route_edited(int slot_index, const std::uint8_t* bytes, int count);

}  // namespace psinspect

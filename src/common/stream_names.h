// The names by which messages refer to a stream or substream slot: "audio 0" and
// "video 0" as the listing names MPEG streams, "substream audio:0" as -p names a
// substream of private stream 1, and the other stream ids by their kind.
#pragma once

#include <cstdio>
#include <string>

namespace psinspect {

// Writes the name of the slot (a stream id, or a substream slot) to out.
void print_slot_name(std::FILE* out, int slot_index);

// "video 0", "audio 3", "private1, lpcm 0", "padding", "stream 0x5c"... as the
// summary and the picture name a stream; substream is -1 for a packet or stream
// without one.
std::string stream_name(int stream_id, int substream);

}  // namespace psinspect

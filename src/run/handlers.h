// The handler of each header kind that the scanner dispatches to: it reads the rest
// of its header (or its whole packet, by its length) through the input reader,
// hands the bytes to the decoders and, while describing, prints their lines; packets
// also go to the mplex offset and the payload routing. The scanner reads the next
// start code once a handler returns.
#pragma once

namespace psinspect {

// Follows every unit on the timeline for the summary and the picture (the picture
// takes each one), or only the first units for -m.
void set_up_timeline();

void describe_pack_header();
void handle_packet(int stream_id);
void describe_program_end();

void describe_sequence_header();
void describe_extension();
void describe_sequence_end();
void describe_gop();
void describe_picture();

}  // namespace psinspect

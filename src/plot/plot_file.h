// The --plot picture of a run: its file, opened at the run setup and written at the
// end of the input, and the feed of the picture module from the handlers' packs and
// packets, on the records and payload counts that the bookkeeping already made.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/pes_header.h"
#include "describe/pack_header.h"
#include "plot/points.h"

namespace psinspect {

// Opens the file named by --plot (created when missing, not truncated) and forgets
// every earlier picture; ends the run (status 1) when it cannot be opened. Nothing
// without --plot.
void open_plot_file();

// A pack header whose start code begins at input_position (a 64-bit byte count).
void plot_pack(std::uint64_t input_position, const pack_header_fields& pack);

// A packet of the stream or substream record (as note_packet found it) whose start
// code begins at input_position, with payload_bytes of payload.
void plot_packet(std::uint64_t input_position, int record, std::uint64_t payload_bytes, const pes_stamps& stamps);

// A unit of the stream or substream record, as the timeline gives it; see
// plot_note_unit.
void plot_unit(int record, std::uint64_t input_position, std::uint64_t dts, std::uint64_t pts, int bytes,
               std::int64_t drift, int epoch, unit_mark mark, std::int64_t step);

// Writes the picture of everything read (input_bytes of input) over the file's old
// content and closes it. A failure is reported and makes the run end with status 1.
void write_plot_file(std::uint64_t input_bytes);

}  // namespace psinspect

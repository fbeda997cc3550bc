// VobSub's .idx file, beside each .sub that io/vobsub fills: written at the end of the
// input from the units it kept, with the size of video 0 and the palette and language
// of the title set's IFO file (--ifo), which is read here before the input.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/run_state.h"

namespace psinspect {

// The colour table used without --ifo: sixteen greys from black to white.
std::uint32_t default_palette_entry(int index);

// A title set's IFO file (VTS_nn_0.IFO): its VTSI_MAT, the colour table of its first
// program chain and the languages of its subpicture streams. False when the bytes are
// not one: no "DVDVIDEO-VTS" at the start, or a table that lies past the end.
bool decode_title_set(const byte_view& ifo, title_set_info& info);

// Reads settings.ifo_file_name, when given, into settings.title_set; ends the run
// (status 1) when the file cannot be read or is not a title set's IFO.
void read_title_set_file();

// The .idx of a VobSub output, as text.
std::string vobsub_index_text(int number, const vobsub_output& vobsub);

// Writes NAME.idx beside each NAME.sub; a failure is reported and ends the run with
// status 1 at its end, as for the picture.
void write_vobsub_indexes();

}  // namespace psinspect

// The summary's words for what the walk of a video stream's headers found
// (report/video_structure.h): display aspect ratio, profile and level, chroma format,
// scan and repeated fields, the VBV buffer size, the GOPs and their lengths, each
// change of the sequence parameters mid-stream, and the model of the buffer; as text
// lines and as a JSON object.
// Also the codec line and object of the summary, which the changes are told in.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/stream_records.h"
#include "report/video_structure.h"

namespace psinspect {

// The summary's codec line and JSON object, and the aspect ratio the code names
// (report/summary.cpp): MPEG-2's display ratio, MPEG-1's pel ratio, or null.
const char* aspect_text(const codec_params& codec);
std::string codec_text(const codec_params& codec);
// Seconds of ticks counted at hz, to the microsecond, truncated: "1.520000".
std::string seconds_text(std::uint64_t ticks, std::uint64_t hz);
nlohmann::ordered_json codec_json(const codec_params& codec);

// "5:4" for square samples on 720x576, "16:9" for code 3, "1.222:1" for MPEG-1.
std::string display_aspect_text(const sequence_params& params);

// The cut of a GOP by name: "clean", "drop_leading_b" or "none".
const char* gop_cut_name(gop_cut cut);

// What the walk of a video structure (report/video_structure.h) found, and its buffer
// model (report/video_buffer.h).
void print_video_structure(std::FILE* out, int structure);
nlohmann::ordered_json video_structure_json(int structure);

}  // namespace psinspect

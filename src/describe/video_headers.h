// The headers of a raw MPEG-1/MPEG-2 video elementary stream met by the scanner:
// sequence header, extensions, sequence end, group of pictures, picture header.
// Each reads its fixed bytes, prints one line while describing, reads the next window.
#pragma once

namespace psinspect {

void describe_picture();
void describe_sequence_header();
void describe_extension();
void describe_sequence_end();
void describe_gop();

}  // namespace psinspect

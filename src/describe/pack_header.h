// The pack header (0x000001BA): MPEG-1 or MPEG-2 by its first byte, the system
// clock reference in 27 MHz ticks, one line while describing. Sets mpeg2_syntax.
#pragma once

namespace psinspect {

void describe_pack_header();

}  // namespace psinspect

// The description lines as JSON Lines (--json without --summary): one object per
// line that the listing prints, with the same fields, in the listing's order. Every
// string written is a fixed name of this module or of the packet description, none
// of which holds a character that JSON escapes, so the fast writers of line_text.h
// write them as they are.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/listing.h"
#include "common/pes_header.h"
#include "describe/navigation.h"
#include "describe/pack_header.h"
#include "describe/video_headers.h"

namespace psinspect {

void json_pack_header(listing_buffer& out, std::uint32_t offset, const pack_header_fields& pack, bool mpeg2_letter);
void json_program_end(listing_buffer& out, std::uint32_t offset);
// The whole object of a packet, once its window is read; header, stamps and
// navigation as for print_packet_fields.
void json_packet(listing_buffer& out, std::uint32_t offset, int stream_id, int packet_length, const byte_view& window,
                 const pes_header& header, const pes_stamps& stamps, const navigation_fields& navigation = {});
void json_sequence_header(listing_buffer& out, std::uint32_t offset, const sequence_header_fields& header);
void json_extension(listing_buffer& out, std::uint32_t offset, const extension_fields& extension);
void json_sequence_end(listing_buffer& out, std::uint32_t offset);
void json_gop(listing_buffer& out, std::uint32_t offset, const gop_fields& gop);
void json_picture(listing_buffer& out, std::uint32_t offset, const picture_fields& picture);
void json_unknown(listing_buffer& out, std::uint32_t offset, std::uint32_t value);

}  // namespace psinspect

#include "report/video_structure.h"

#include <cstring>

#include "common/syntax.h"

namespace psinspect {

namespace {

std::array<video_structure, VIDEO_STRUCTURES> structures;
// One handler serves all streams, and reset_video_structures leaves it set.
gop_handler gop_done = nullptr;

// Indexed by the three-bit picture coding type: 1, 2 and 3 give I, P and B, the others their own
// digit.
constexpr const char* TYPE_LETTERS = "0IPB4567";
constexpr unsigned PICTURE_TYPE_I = 1;
constexpr unsigned PICTURE_TYPE_B = 3;
constexpr unsigned PICTURE_STRUCTURE_FRAME = 3;

video_structure& structure_at(int structure) { return structures[static_cast<std::size_t>(structure)]; }

// What comes before the first sequence header cannot be decoded: its GOP headers,
// pictures and their extensions are left out of the walk.
bool sequence_met(const video_structure& v) { return v.sequence_seen || v.sequence_pending; }

void finish_gop(int structure, video_structure& v, std::uint64_t es_end) {
    // Callers may ask to finish twice, as when a sequence header and then a GOP header follow the
    // pictures; the second call must not count the GOP again.
    if (!v.gop_open) {
        return;
    }
    gop_record& gop = v.gop;
    gop.bytes = es_end - gop.es_position;
    // types has one place more than GOP_TYPES_KEPT, so the terminator fits even when 120 letters
    // are kept.
    gop.types[static_cast<std::size_t>(gop.pictures < GOP_TYPES_KEPT ? gop.pictures : GOP_TYPES_KEPT)] = '\0';
    const bool begins_with_i = gop.pictures > 0 && gop.types[0] == TYPE_LETTERS[PICTURE_TYPE_I];
    // The first picture decides before the closed flag does: a closed GOP that begins with a
    // P-picture still gets none.
    gop.cut = !begins_with_i                     ? gop_cut::none
              : gop.closed || gop.leading_b == 0 ? gop_cut::clean
                                                 : gop_cut::drop_leading_b;
    ++v.gops;
    v.closed_gops += gop.closed ? 1 : 0;
    v.broken_links += gop.broken_link ? 1 : 0;
    v.clean_cuts += gop.cut == gop_cut::clean ? 1 : 0;
    v.cuts_after_dropping += gop.cut == gop_cut::drop_leading_b ? 1 : 0;
    ++v.gop_lengths[static_cast<std::size_t>(gop.pictures < GOP_LENGTHS - 1 ? gop.pictures : GOP_LENGTHS - 1)];
    // The handler gets a reference to the record that open_gop overwrites for the next GOP, so it
    // must copy what it needs for longer.
    if (gop_done != nullptr) {
        gop_done(structure, gop);
    }
    v.gop_open = false;
}

// sequence_header and its extensions together: the comparison with the parameters
// before waits for the first start code after them.
void settle_sequence(video_structure& v) {
    if (!v.sequence_pending) {
        return;
    }
    v.sequence_pending = false;
    if (!v.sequence_seen) {
        v.sequence_seen = true;
        v.first = v.current;
        return;
    }
    // changes counts on past the list, so the index is capped: after 3 changes the latest
    // parameters are in entry 2, after 20 in entry 15, and after none they are in first.
    const std::uint64_t latest = v.changes < CHANGES_KEPT ? v.changes : CHANGES_KEPT;
    const sequence_params& before = latest == 0 ? v.first : v.change_list[static_cast<std::size_t>(latest - 1)].params;
    // Streams often repeat their sequence header; an identical one is not a change.
    if (v.current == before) {
        return;
    }
    // Once the list is full its last entry stays the latest, so that each change is
    // told against the parameters just before it.
    const std::uint64_t slot = v.changes < CHANGES_KEPT ? v.changes : CHANGES_KEPT - 1;
    v.change_list[static_cast<std::size_t>(slot)] =
        sequence_change{v.sequence_offset, v.sequence_es_position, v.current};
    ++v.changes;
}

// A GOP begins at its GOP header, or at the sequence header just before it; pictures
// before any GOP header (or after a sequence header without one) make a GOP without.
void open_gop(int structure, video_structure& v, bool has_header, std::uint64_t offset, std::uint64_t es_position) {
    // The old GOP ends where the new one begins, so the bytes of a sequence header before the GOP
    // header count in the new GOP and not in both.
    finish_gop(structure, v, v.start_pending ? v.start_es_position : es_position);
    v.gop = gop_record{};
    v.gop.has_header = has_header;
    v.gop.offset = v.start_pending ? v.start_offset : offset;
    v.gop.es_position = v.start_pending ? v.start_es_position : es_position;
    // Taken before video_picture counts the picture, so it is a zero-based index.
    v.gop.first_picture = v.pictures;
    // If this stayed set, video_picture would open another GOP at the next picture.
    v.start_pending = false;
    v.gop_open = true;
    v.i_seen = false;
    v.anchor_after_i = false;
}

// The start of a header found by the walk, once its bytes are taken (or the next start
// code cut it short).
void header_taken(int structure, video_structure& v) {
    video_walk& walk = v.walk;
    // The view covers the bytes held so far, which are fewer than wanted when a start code cut the
    // header short.
    const byte_view bytes{walk.bytes.data(), walk.held};
    switch (walk.code) {
        case SEQUENCE_HEADER_CODE:
            video_sequence_header(structure, decode_sequence_header(bytes), walk.code_offset, walk.code_es_position);
            break;
        case EXTENSION_START_CODE: video_extension(structure, decode_extension(bytes)); break;
        case GROUP_START_CODE: video_gop(structure, decode_gop(bytes), walk.code_offset, walk.code_es_position); break;
        case PICTURE_START_CODE:
            video_picture(structure, decode_picture(bytes), walk.code_offset, walk.code_es_position);
            break;
        default: break;
    }
    walk.code = 0;
    walk.wanted = 0;
}

// Bytes each header's fields take after its start code.
int bytes_wanted(std::uint32_t code) {
    // Zero means that the code is passed over without taking bytes. No entry may exceed the 8
    // bytes that video_walk holds, since the copies into it rely on this.
    switch (code) {
        case SEQUENCE_HEADER_CODE: return SEQUENCE_HEADER_SIZE;
        case EXTENSION_START_CODE: return 8;
        case GROUP_START_CODE: return GOP_HEADER_SIZE;
        case PICTURE_START_CODE: return PICTURE_HEADER_SIZE;
        default: return 0;
    }
}

// The start code whose last byte lies at index `at` of the payload (-1: the end of the one before).
void code_found(int structure, video_structure& v, const std::uint8_t* bytes, int count, int at, std::uint64_t offset) {
    video_walk& walk = v.walk;
    // This comes before the positions are overwritten below, because header_taken still needs
    // those of the old header.
    if (walk.wanted > 0) {
        header_taken(structure, v);  // cut short by this start code
    }
    const std::uint32_t code = 0x100 | bytes[at];
    // Index of the first zero of the prefix, negative when it lies in an earlier payload. With the
    // code byte at index 0 this is -3 and picks last_offsets[0], the oldest of the three; at index
    // 2 it is -1 and picks the latest.
    const int prefix_at = at - 3;
    walk.code_es_position = walk.es_position + static_cast<std::uint64_t>(at) - 3;
    walk.code_offset = prefix_at >= 0 ? offset + static_cast<std::uint64_t>(prefix_at)
                                      : walk.last_offsets[3 - static_cast<std::size_t>(-prefix_at)];
    walk.wanted = bytes_wanted(code);
    if (walk.wanted == 0) {
        return;
    }
    walk.code = code;
    walk.held = 0;
    // When the payload ends inside the header, the rest stays in wanted and walk_video_payload
    // appends it from the next payload.
    const int available = count - (at + 1);
    const int taken = available < walk.wanted ? available : walk.wanted;
    std::memcpy(walk.bytes.data(), bytes + at + 1, static_cast<std::size_t>(taken));
    walk.held = taken;
    walk.wanted -= taken;
    if (walk.wanted == 0) {
        header_taken(structure, v);
    }
}

}  // namespace

void set_gop_handler(gop_handler handler) { gop_done = handler; }

void reset_video_structures() {
    for (video_structure& v : structures) {
        v = video_structure{};
    }
}

const video_structure& video_structure_of(int structure) { return structure_at(structure); }

int video_structure_index(int stream_id) {
    return stream_id >= VIDEO_STREAM_BASE && stream_id <= LAST_VIDEO_ID ? stream_id - VIDEO_STREAM_BASE : -1;
}

// The start codes come found; the zeros of one whose code byte is among the first
// three bytes lie in the payloads before, elsewhere in the input.
void walk_video_payload(int structure, const std::uint8_t* bytes, int count, std::uint64_t offset,
                        const payload_start_codes& codes) {
    video_structure& v = structure_at(structure);
    video_walk& walk = v.walk;
    if (count <= 0) {
        return;
    }
    if (walk.wanted > 0) {
        const int taken = count < walk.wanted ? count : walk.wanted;
        std::memcpy(walk.bytes.data() + walk.held, bytes, static_cast<std::size_t>(taken));
        walk.held += taken;
        walk.wanted -= taken;
        if (walk.wanted == 0) {
            header_taken(structure, v);
        }
    }
    for (int i = 0; i < codes.count; ++i) {
        code_found(structure, v, bytes, count, codes.code_at[static_cast<std::size_t>(i)], offset);
    }
    walk.es_position += static_cast<std::uint64_t>(count);
    for (int i = count < 3 ? 0 : count - 3; i < count; ++i) {
        walk.last_offsets = {walk.last_offsets[1], walk.last_offsets[2], offset + static_cast<std::uint64_t>(i)};
    }
}

void video_sequence_header(int structure, const sequence_header_fields& header, std::uint64_t offset,
                           std::uint64_t es_position) {
    video_structure& v = structure_at(structure);
    settle_sequence(v);
    // The GOP in hand ends where a sequence header follows its pictures; the next one
    // begins here.
    if (v.gop_open && v.gop.pictures > 0) {
        finish_gop(structure, v, es_position);
    }
    if (!v.start_pending) {
        v.start_pending = true;
        v.start_offset = offset;
        v.start_es_position = es_position;
    }
    v.current = sequence_params_of(header);
    v.sequence_pending = true;
    v.sequence_offset = offset;
    v.sequence_es_position = es_position;
}

void video_extension(int structure, const extension_fields& extension) {
    video_structure& v = structure_at(structure);
    switch (extension.identifier) {
        case SEQUENCE_EXTENSION_ID:
        case SEQUENCE_DISPLAY_EXTENSION_ID: add_sequence_extension(v.current, extension); break;
        case PICTURE_CODING_EXTENSION_ID:
            if (!sequence_met(v)) {
                break;
            }
            ++v.coding_extensions;
            v.progressive_frames += extension.progressive_frame ? 1 : 0;
            v.repeat_first_fields += extension.repeat_first_field ? 1 : 0;
            v.field_pictures += extension.picture_structure != PICTURE_STRUCTURE_FRAME ? 1 : 0;
            if (!v.first_coding_extension_seen) {
                v.first_coding_extension_seen = true;
                v.top_field_first = extension.picture_structure == PICTURE_STRUCTURE_FRAME
                                        ? extension.top_field_first
                                        : extension.picture_structure == 1;
            }
            break;
        default: break;
    }
}

void video_gop(int structure, const gop_fields& gop, std::uint64_t offset, std::uint64_t es_position) {
    video_structure& v = structure_at(structure);
    if (!sequence_met(v)) {
        return;
    }
    settle_sequence(v);
    open_gop(structure, v, true, offset, es_position);
    v.gop.closed = gop.closed_gop;
    v.gop.broken_link = gop.broken_link;
}

// Leading B-pictures: after the GOP's I-picture and before its next anchor, shown
// before the I-picture (a lower temporal_reference).
void video_picture(int structure, const picture_fields& picture, std::uint64_t offset, std::uint64_t es_position) {
    video_structure& v = structure_at(structure);
    if (!sequence_met(v)) {
        ++v.pictures_before_sequence;
        return;
    }
    settle_sequence(v);
    if (!v.gop_open || v.start_pending) {
        open_gop(structure, v, false, offset, es_position);
    }
    const unsigned type = picture.picture_coding_type & 7;
    if (v.pictures == 0) {
        v.first_vbv_delay = picture.vbv_delay;
    }
    ++v.pictures;
    v.last_picture_position = es_position;
    gop_record& gop = v.gop;
    if (gop.pictures < GOP_TYPES_KEPT) {
        gop.types[static_cast<std::size_t>(gop.pictures)] = TYPE_LETTERS[type];
    }
    ++gop.pictures;
    if (type == PICTURE_TYPE_I && !v.i_seen) {
        v.i_seen = true;
        v.i_temporal_reference = picture.temporal_reference;
    } else if (type == PICTURE_TYPE_B) {
        if (v.i_seen && !v.anchor_after_i && picture.temporal_reference < v.i_temporal_reference) {
            ++gop.leading_b;
        }
    } else if (v.i_seen) {
        v.anchor_after_i = true;
    }
}

void end_video_structure(int structure, std::uint64_t es_end) {
    video_structure& v = structure_at(structure);
    // A sequence header at the very end has no start code after it to settle it, so its change is
    // counted here.
    settle_sequence(v);
    finish_gop(structure, v, es_end);
}

void end_video_structures(std::uint64_t elementary_end) {
    // A stream that had no headers has nothing pending and no open GOP, so ending it changes no
    // count and calls no handler.
    for (int i = 0; i < ELEMENTARY_VIDEO; ++i) {
        end_video_structure(i, structure_at(i).walk.es_position);
    }
    end_video_structure(ELEMENTARY_VIDEO, elementary_end);
}

}  // namespace psinspect

/*
 * Builds the byte strings the tests feed to the program: MPEG program stream packs and packets,
 * DVD navigation packs, a subpicture unit and MPEG video headers. Syntax with fields narrower than
 * a byte goes through a bit writer, and the finished pieces are joined by value, so a larger
 * builder nests the output of smaller ones. Packets share one framing function that derives the
 * length field from the body unless the caller declares another, which lets a test describe a
 * packet that contradicts itself. Field values are mostly cut to their width rather than checked;
 * exceptions guard only a few arguments.
 */
#include "builders.h"

#include <algorithm>
#include <stdexcept>

namespace psinspect::test {

namespace {

// Appends fields most significant bit first, as the stream syntax tables list them.
class bit_writer {
public:
    // Keeps only the low width bits of value, so callers may pass a shifted value without masking
    // it. Writing 01 in 2 bits and then 101 in 3 bits leaves the single byte 0x68, its last three
    // bits still zero.
    void put(std::uint64_t value, int width) {
        for (int bit = width - 1; bit >= 0; --bit) {
            if (used_ == 0) out_.push_back(0);
            if (((value >> bit) & 1) != 0u) out_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
            used_ = (used_ + 1) % 8;
        }
    }
    // The bytes written, the last one padded with zero bits.
    bytes take() { return out_; }

private:
    bytes out_;
    // Bits already taken in the last byte of out_, 0 to 7. At 0 the next bit opens a new byte, so
    // a field ending on a byte boundary adds no empty byte.
    int used_ = 0;
};

// The two arguments must be different vectors, since a vector may not insert a range of itself.
void append(bytes& to, const bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// A 33-bit clock value as time stamps and system clock references carry it:
// bits 32..30, marker, bits 29..15, marker, bits 14..0, marker.
void put_marked_clock(bit_writer& w, std::uint64_t value) {
    // put() drops the bits above each width, which is what splits the clock into 3, 15 and 15
    // bits. 90000 splits into 0, 2 and 24464; bits above bit 32 are lost.
    w.put(value >> 30, 3);
    w.put(1, 1);
    w.put(value >> 15, 15);
    w.put(1, 1);
    w.put(value, 15);
    w.put(1, 1);
}

}  // namespace

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) append(out, part);
    return out;
}

bytes repeat(std::uint8_t value, std::size_t count) { return bytes(count, value); }

// The result is exactly length bytes: a longer head is cut, a shorter one is followed by fill.
bytes padded(const bytes& head, std::size_t length, std::uint8_t fill) {
    bytes out(length, fill);
    std::copy_n(head.begin(), std::min(head.size(), length), out.begin());
    return out;
}

bytes to_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

bytes start_code(std::uint8_t code) { return {0x00, 0x00, 0x01, code}; }

// 4 bits of prefix and 36 of marked clock make exactly 5 bytes: prefix 0x2 with 90000 gives 21 00
// 05 BF 21.
bytes timestamp_field(std::uint8_t prefix, std::uint64_t value) {
    bit_writer w;
    w.put(prefix, 4);
    put_marked_clock(w, value);
    return w.take();
}

bytes pack_header_mpeg2(std::uint64_t scr_base, unsigned scr_extension, unsigned stuffing, std::uint32_t mux_rate) {
    // put() would cut 8 to 0 in the 3-bit field while eight stuffing bytes still followed, so the
    // mismatch is refused here.
    if (stuffing > 7) throw std::invalid_argument("pack stuffing length is 3 bits");
    bit_writer w;
    // The fields add up to 80 bits, so the header is 14 bytes with its start code, plus the
    // stuffing.
    w.put(0b01, 2);
    put_marked_clock(w, scr_base);
    w.put(scr_extension, 9);
    w.put(1, 1);
    w.put(mux_rate, 22);
    w.put(0b11, 2);
    w.put(0x1F, 5);  // reserved
    w.put(stuffing, 3);
    return cat({start_code(0xBA), w.take(), repeat(0xFF, stuffing)});
}

// 4 bytes of start code, 5 of clock and 3 of mux rate between markers: always 12 bytes, with no
// stuffing.
bytes pack_header_mpeg1(std::uint64_t scr, std::uint32_t mux_rate) {
    bit_writer w;
    w.put(1, 1);
    w.put(mux_rate, 22);
    w.put(1, 1);
    return cat({start_code(0xBA), timestamp_field(0x2, scr), w.take()});
}

// A declared length replaces only the 16-bit field; the body is written whole either way, so the
// two can disagree on purpose.
bytes packet(std::uint8_t stream_id, const bytes& body, std::optional<unsigned> declared_length) {
    unsigned length = declared_length ? *declared_length : static_cast<unsigned>(body.size());
    // Checked before the casts below, which would turn 65536 into a length of 0.
    if (length > 0xFFFF) throw std::invalid_argument("packet length is 16 bits");
    return cat(
        {start_code(stream_id), {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}, body});
}

bytes system_header(const bytes& body) { return packet(0xBB, body); }

// length counts the bytes after the six-byte packet header, so the packet takes length + 6 bytes.
bytes padding_packet(std::size_t length) { return packet(0xBE, repeat(0xFF, length)); }

bytes program_end() { return start_code(0xB9); }

// The time stamp flags are added to the caller's flags, but nothing is derived from
// optional_fields: the caller must set the flag bits that announce them. With both time stamps and
// nothing else, the flags gain 0xC0 and the header length is 10.
bytes pes_mpeg2_body(const pes2_fields& f) {
    bytes fields;
    if (f.pts) append(fields, timestamp_field(f.dts ? 0x3 : 0x2, *f.pts));
    if (f.dts) append(fields, timestamp_field(0x1, *f.dts));
    append(fields, f.optional_fields);
    append(fields, repeat(0xFF, f.header_stuffing));
    std::uint8_t flags = f.flags;
    if (f.pts) flags |= 0x80;
    if (f.dts) flags |= 0x40;
    // Time stamps, optional fields and stuffing count towards the header length; the three fixed
    // bytes and the payload do not.
    unsigned length = f.header_length ? *f.header_length : static_cast<unsigned>(fields.size());
    return cat({{f.byte0, flags, static_cast<std::uint8_t>(length)}, fields, f.payload});
}

// Returns only the fields, 48 + extension_2_size bytes in all, without the flags byte that
// announces them; for these fields that is 0x37 in the PES header. The extension-2 size includes
// its own length byte, so 1 means no data after it, and 128 stores 127, the largest value of 7
// bits.
bytes every_optional_field(unsigned extension_2_size) {
    if (extension_2_size < 1 || extension_2_size > 128) throw std::invalid_argument("extension-2 size");
    const bytes pack = pack_header_mpeg2(27000000);
    return cat({
        {0x04, 0x00, 0x04, 0x00, 0x04, 0x01},  // ESCR: reserved, base and extension with markers
        {0x80, 0x61, 0xA9},                    // ES rate between markers
        {0x81},                                // marker, additional copy info
        {0x12, 0x34},                          // previous PES packet CRC
        {0xF1},  // private data, pack header field, sequence counter, P-STD buffer, extension 2
        repeat(0x5A, 16),
        {static_cast<std::uint8_t>(pack.size())},
        pack,
        {0x80, 0x81},  // marker, counter 0, marker, MPEG-1/2 identifier, stuffing length 1
        {0x60, 0x3A},  // '01', scale 1024, size 58
        {static_cast<std::uint8_t>(0x80 | (extension_2_size - 1))},
        repeat(0x00, extension_2_size - 1),
    });
}

bytes pes_mpeg2(const pes2_fields& f) { return packet(f.stream_id, pes_mpeg2_body(f), f.declared_length); }

bytes pes_mpeg1_body(const pes1_fields& f) {
    bytes out = repeat(0xFF, f.stuffing);
    if (f.std_field) {
        bit_writer w;
        w.put(0b01, 2);
        w.put(f.std_scale_1024 ? 1 : 0, 1);
        w.put(f.std_size, 13);
        append(out, w.take());
    }
    // The prefix nibble tells a reader what follows: 0x3 for a PTS with a DTS behind it, 0x2 for a
    // PTS alone.
    if (f.pts && f.dts) {
        append(out, timestamp_field(0x3, *f.pts));
        append(out, timestamp_field(0x1, *f.dts));
    } else if (f.pts) {
        append(out, timestamp_field(0x2, *f.pts));
    } else {
        // Unlike the MPEG-2 builder, which writes a lone DTS, this one refuses it. Without time
        // stamps the byte 0x0F closes the header.
        if (f.dts) throw std::invalid_argument("an MPEG-1 DTS needs a PTS");
        out.push_back(0x0F);
    }
    append(out, f.payload);
    return out;
}

bytes pes_mpeg1(const pes1_fields& f) { return packet(f.stream_id, pes_mpeg1_body(f), f.declared_length); }

// The substream number is the first payload byte, so it counts in the packet length.
bytes private1_packet(std::uint8_t substream, const bytes& payload, std::optional<std::uint64_t> pts) {
    return pes_mpeg2({.stream_id = 0xBD, .pts = pts, .payload = cat({{substream}, payload})});
}

namespace {

// Overwrites four bytes in place, most significant first; the vector must already reach pos + 3,
// as nothing here grows it.
void put32(bytes& to, std::size_t pos, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        to[pos + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

void put16(bytes& to, std::size_t pos, std::uint32_t value) {
    to[pos] = static_cast<std::uint8_t>(value >> 8);
    to[pos + 1] = static_cast<std::uint8_t>(value);
}

}  // namespace

// Positions are those of the DVD layout after the substream byte, hence the + 1.
bytes pci_body(const navigation_pack_fields& f) {
    bytes body(980, 0);
    body[0] = 0x00;
    put32(body, 1 + 0x00, f.lbn);
    put32(body, 1 + 0x0C, f.vobu_start);
    put32(body, 1 + 0x10, f.vobu_end);
    // Entries are 4 bytes apart, and their values are distinct and non-zero, so they stand out
    // from the zero fill of unused angles.
    for (unsigned angle = 0; angle < f.angles; ++angle) put32(body, 1 + 0x3C + 4 * angle, 0x100 + angle);
    return body;
}

bytes dsi_body(const navigation_pack_fields& f) {
    bytes body(1018, 0);
    body[0] = 0x01;
    put32(body, 1 + 0x00, static_cast<std::uint32_t>(f.scr));
    put32(body, 1 + 0x04, f.lbn);
    put16(body, 1 + 0x18, f.vob_id);
    body[1 + 0x1B] = static_cast<std::uint8_t>(f.cell_id);
    put16(body, 1 + 0x20, f.category);
    // Each audio stream has 16 bytes: two stop times, then the two lengths 8 bytes further on.
    // Audio 1 with which = 0 puts its stop time at body offset 69 and its length at 77. which must
    // be 0 or 1, since 2 would land on the first length.
    for (const navigation_pack_fields::gap& g : f.audio_gaps) {
        const std::size_t at = 1 + 0x34 + 16 * g.audio + 4 * g.which;
        put32(body, at, g.stop);
        put32(body, at + 8, g.length);
    }
    // Entries are 6 bytes apart here, not 4; the last two bytes of each stay zero.
    for (unsigned angle = 0; angle < f.angles; ++angle) put32(body, 1 + 0xB4 + 6 * angle, 0x200 + angle);
    return body;
}

// The parts add up to one DVD sector of 2048 bytes: 14 for the pack header, 24 for the system
// header, 986 and 1024 for the two packets. Changing the size of either body breaks that sum.
bytes navigation_pack(const navigation_pack_fields& f) {
    // A DVD's system header: rate bound, audio and video bounds, and four stream entries.
    const bytes dvd_system_header = {0x80, 0x61, 0xA9, 0x04, 0xE1, 0xFF, 0xB9, 0xE0, 0xE8,
                                     0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
    return cat({pack_header_mpeg2(f.scr), system_header(dvd_system_header), packet(0xBF, pci_body(f)),
                packet(0xBF, dsi_body(f))});
}

// Lays out a picture of 4 by 2 pixels in 36 bytes: a 4-byte head, one byte of pixels for each
// field at 4 and 5, then control sequences at 6 and 30. Offsets count from the start of the unit.
bytes subpicture_unit(bool forced, unsigned stop_date) {
    constexpr std::uint8_t RUN_OF_4_IN_COLOUR_1 = 0x11;  // 0001 0001: a run of 4, colour 1
    constexpr unsigned TOP = 4;
    constexpr unsigned BOTTOM = 5;
    constexpr unsigned FIRST_SEQUENCE = 6;
    // 24 is the size of the first sequence below; adding or removing a command there must change
    // it too, or the offset to the last sequence is wrong.
    constexpr unsigned LAST_SEQUENCE = FIRST_SEQUENCE + 24;
    // Starts with date 0 and the offset of the next sequence. The display area packs 12-bit pairs,
    // so 00 00 03 means 0 to 3.
    const bytes first = {0x00,
                         0x00,
                         static_cast<std::uint8_t>(LAST_SEQUENCE >> 8),
                         static_cast<std::uint8_t>(LAST_SEQUENCE),
                         static_cast<std::uint8_t>(forced ? 0x00 : 0x01),
                         0x03,
                         0x32,
                         0x10,  // SET_COLOR
                         0x04,
                         0xFF,
                         0xF0,  // SET_CONTR
                         0x05,
                         0x00,
                         0x00,
                         0x03,
                         0x00,
                         0x00,
                         0x01,  // SET_DAREA: x 0 to 3, y 0 to 1
                         0x06,
                         0x00,
                         TOP,
                         0x00,
                         BOTTOM,  // SET_DSPXA
                         0xFF};
    // The offset of the next sequence points back at this one, which marks the end of the chain;
    // command 0x02 stops the display at stop_date.
    const bytes last = {static_cast<std::uint8_t>(stop_date >> 8),
                        static_cast<std::uint8_t>(stop_date),
                        static_cast<std::uint8_t>(LAST_SEQUENCE >> 8),
                        static_cast<std::uint8_t>(LAST_SEQUENCE),
                        0x02,
                        0xFF};
    const unsigned size = LAST_SEQUENCE + static_cast<unsigned>(last.size());
    return cat({{static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), 0x00,
                 static_cast<std::uint8_t>(FIRST_SEQUENCE)},
                {RUN_OF_4_IN_COLOUR_1, RUN_OF_4_IN_COLOUR_1},
                first,
                last});
}

// Without matrices the fields fill 64 bits, giving 12 bytes with the start code; each matrix adds
// 64.
bytes sequence_header(const sequence_fields& f) {
    bit_writer w;
    w.put(f.width, 12);
    w.put(f.height, 12);
    w.put(f.aspect_frame, 8);
    w.put(f.bit_rate, 18);
    w.put(1, 1);  // marker
    w.put(f.vbv_buffer_size, 10);
    w.put(f.constrained ? 1 : 0, 1);
    w.put(f.intra_matrix ? 1 : 0, 1);
    // The intra flag is bit 63, so these entries straddle byte boundaries; the non-intra flag
    // after them restores the alignment.
    if (f.intra_matrix) {
        for (int i = 0; i < 64; ++i) w.put(f.matrix_entry, 8);
    }
    w.put(f.non_intra_matrix ? 1 : 0, 1);
    if (f.non_intra_matrix) {
        for (int i = 0; i < 64; ++i) w.put(f.matrix_entry, 8);
    }
    return cat({start_code(0xB3), w.take()});
}

bytes sequence_extension(const sequence_extension_fields& f) {
    bit_writer w;
    w.put(1, 4);  // identifier
    w.put(f.profile_and_level, 8);
    w.put(f.progressive_sequence ? 1 : 0, 1);
    w.put(f.chroma_format, 2);
    // These are the bits above the 12 that the sequence header holds. A width of 4800 needs 1
    // here, as the header keeps only 704; the caller must set both.
    w.put(f.horizontal_size_extension, 2);
    w.put(f.vertical_size_extension, 2);
    w.put(f.bit_rate_extension, 12);
    w.put(1, 1);  // marker
    w.put(f.vbv_buffer_size_extension, 8);
    w.put(f.low_delay ? 1 : 0, 1);
    w.put(f.frame_rate_extension_n, 2);
    w.put(f.frame_rate_extension_d, 5);
    return cat({start_code(0xB5), w.take()});
}

// 37 bits without the colour description and 61 with it, padded with zeros to 5 and 8 bytes.
bytes sequence_display_extension(const display_extension_fields& f) {
    bit_writer w;
    w.put(2, 4);  // identifier
    w.put(f.video_format, 3);
    w.put(f.colour_description ? 1 : 0, 1);
    if (f.colour_description) {
        w.put(f.colour_primaries, 8);
        w.put(f.transfer_characteristics, 8);
        w.put(f.matrix_coefficients, 8);
    }
    w.put(f.display_horizontal_size, 14);
    w.put(1, 1);
    w.put(f.display_vertical_size, 14);
    return cat({start_code(0xB5), w.take()});
}

bytes sequence_display_extension(bool colour_description) {
    return sequence_display_extension(display_extension_fields{.colour_description = colour_description});
}

// The fields end at bit 34, or at 54 with the composite part, so zero bits pad them to 5 or 7
// bytes.
bytes picture_coding_extension(const coding_extension_fields& f) {
    bit_writer w;
    w.put(8, 4);        // identifier
    w.put(0x1FFF, 16);  // f_codes: forward 1/15 (horizontal/vertical), backward 15/15
    w.put(0, 2);        // intra_dc_precision
    w.put(f.picture_structure, 2);
    w.put(f.top_field_first ? 1 : 0, 1);
    w.put(1, 1);  // frame_pred_frame_dct
    w.put(0, 1);  // concealment_motion_vectors
    w.put(0, 1);  // q_scale_type
    w.put(0, 1);  // intra_vlc_format
    w.put(0, 1);  // alternate_scan
    w.put(f.repeat_first_field ? 1 : 0, 1);
    w.put(1, 1);  // chroma_420_type
    w.put(f.progressive_frame ? 1 : 0, 1);
    w.put(f.composite_display ? 1 : 0, 1);
    if (f.composite_display) {
        w.put(1, 1);     // v_axis
        w.put(2, 3);     // field_sequence
        w.put(1, 1);     // sub_carrier
        w.put(0x40, 7);  // burst_amplitude
        w.put(0x80, 8);  // sub_carrier_phase
    }
    return cat({start_code(0xB5), w.take()});
}

bytes picture_coding_extension(bool top_field_first, bool repeat_first_field, bool composite_display) {
    return picture_coding_extension(coding_extension_fields{.top_field_first = top_field_first,
                                                            .repeat_first_field = repeat_first_field,
                                                            .composite_display = composite_display});
}

// The identifier takes the high four bits of the first byte and low the other four, where the
// extension's own fields begin; rest continues on a byte boundary.
bytes extension(unsigned identifier, const bytes& rest, std::uint8_t low) {
    return cat({start_code(0xB5), {static_cast<std::uint8_t>((identifier << 4) | (low & 0x0F))}, rest});
}

// 27 bits padded to 4 bytes. The time code is not checked: 64 minutes would be written as 0.
bytes gop_header(unsigned hours, unsigned minutes, unsigned seconds, unsigned pictures, bool drop_frame, bool closed,
                 bool broken) {
    bit_writer w;
    w.put(drop_frame ? 1 : 0, 1);
    w.put(hours, 5);
    w.put(minutes, 6);
    w.put(1, 1);  // marker
    w.put(seconds, 6);
    w.put(pictures, 6);
    w.put(closed ? 1 : 0, 1);
    w.put(broken ? 1 : 0, 1);
    return cat({start_code(0xB8), w.take()});
}

bytes picture_header(unsigned temporal_reference, unsigned coding_type, std::uint16_t vbv_delay, unsigned f_code) {
    bit_writer w;
    w.put(temporal_reference, 10);
    w.put(coding_type, 3);
    w.put(vbv_delay, 16);
    // Only types 2 and 3 carry the forward vector fields, and type 3 the backward ones as well.
    // The header is therefore 8 bytes for type 1 and 9 for types 2 and 3.
    if (coding_type == 2 || coding_type == 3) {
        w.put(0, 1);  // full_pel_forward_vector
        w.put(f_code, 3);
    }
    if (coding_type == 3) {
        w.put(0, 1);  // full_pel_backward_vector
        w.put(f_code, 3);
    }
    w.put(0, 1);  // extra_bit_picture
    return cat({start_code(0x00), w.take()});
}

bytes sequence_end() { return start_code(0xB7); }

// Repeatable filler: the same seed gives the same bytes, none of them zero, so no start code
// prefix can appear inside.
bytes garbage(std::size_t count, std::uint32_t seed) {
    bytes out;
    out.reserve(count);
    // Xorshift never leaves a state of 0, so a zero seed is replaced.
    std::uint32_t state = seed != 0u ? seed : 1;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;  // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        out.push_back(static_cast<std::uint8_t>(1 + state % 255));
    }
    return out;
}

// Each size is that of a whole picture, header and slice start code included, so it must be at
// least 12 for the first picture of a GOP and 13 for the others; less would wrap the subtraction
// below.
picture_stream picture_stream_of(const std::vector<std::vector<std::size_t>>& gops, std::uint16_t vbv_delay,
                                 const sequence_fields& sequence) {
    picture_stream s;
    s.input = pack_header_mpeg2(0);
    // Headers wait in head until the next picture, whose packet carries them in front of it.
    bytes head = cat({sequence_header(sequence), sequence_extension()});
    std::uint64_t stamp = 3600;
    for (const std::vector<std::size_t>& sizes : gops) {
        // The GOP's count starts with the headers before its first picture. With no matrices,
        // sizes of 100 and 50 in the first GOP give 30 + 150 = 180 bytes; a second GOP of one
        // 100-byte picture gives 108. Packet headers are not counted.
        head = cat({head, gop_header(0, 0, 0, 0, false, true, false)});
        std::uint64_t gop_bytes = head.size();
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const bytes header = picture_header(static_cast<unsigned>(k), k == 0 ? 1 : 2, vbv_delay);
            const bytes picture = cat(
                {header, start_code(0x01), garbage(sizes[k] - header.size() - 4, static_cast<std::uint32_t>(stamp))});
            // Taken before the packet is appended, so it is the offset of the packet's start code;
            // the first is 14, just behind the pack header.
            s.packet_offsets.push_back(s.input.size());
            // One picture to a packet: with 13 bytes of PES header fields, head and picture
            // together may take at most 65522 bytes before packet() throws.
            s.input = cat(
                {s.input, pes_mpeg2({.stream_id = 0xE0, .pts = stamp, .dts = stamp, .payload = cat({head, picture})})});
            gop_bytes += picture.size();
            head.clear();
            // 3600 ticks of the 90 kHz clock are 40 ms, or 25 pictures a second. The stamp runs on
            // across GOPs and also seeds the next picture's filler.
            stamp += 3600;
        }
        s.gop_es_bytes.push_back(gop_bytes);
    }
    s.input = cat({s.input, program_end()});
    return s;
}

}  // namespace psinspect::test

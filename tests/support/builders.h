// Byte builders for test inputs: program stream packs, system headers and PES
// packets in both syntaxes, and the headers of a video elementary stream. Each
// returns the bytes of one header including its start code, laid out bit for bit
// as a multiplexer or encoder writes them, so tests can mix them with raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace psinspect::test {

using bytes = std::vector<std::uint8_t>;

// The parts one after the other.
bytes cat(std::initializer_list<bytes> parts);
// `count` copies of `value`.
bytes repeat(std::uint8_t value, std::size_t count);
// `head`, then `fill` up to `length` bytes in all (cut to `length` if longer).
bytes padded(const bytes& head, std::size_t length, std::uint8_t fill);
// Text bytes as they are (for comparing captured output with built bytes).
bytes to_bytes(const std::string& text);

// 00 00 01 code.
bytes start_code(std::uint8_t code);

// A 5-byte PTS/DTS field: the 4-bit prefix, then the 33-bit value in three parts
// each closed by a marker bit (the layout of the MPEG-1 SCR as well).
bytes timestamp_field(std::uint8_t prefix, std::uint64_t value);

// MPEG-2 pack header: 10 bytes after the start code, then `stuffing` bytes 0xFF
// (announced in pack_stuffing_length, 0 to 7).
bytes pack_header_mpeg2(std::uint64_t scr_base, unsigned scr_extension = 0, unsigned stuffing = 0,
                        std::uint32_t mux_rate = 0x61A8);
// MPEG-1 pack header: the SCR field with prefix 0010 and the mux rate, 8 bytes.
bytes pack_header_mpeg1(std::uint64_t scr, std::uint32_t mux_rate = 0x61A8);

// 00 00 01 id, the 16-bit length, the body. The length is body.size() unless
// `declared_length` says otherwise (a packet cut short by the end of the input,
// or one whose length covers bytes that are built separately).
bytes packet(std::uint8_t stream_id, const bytes& body, std::optional<unsigned> declared_length = {});
// System header packet (0xBB) with the given body, or a plausible one.
bytes system_header(const bytes& body = {0x80, 0x61, 0xA9, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20});
// Padding packet (0xBE) of `length` bytes 0xFF.
bytes padding_packet(std::size_t length);
// 00 00 01 B9.
bytes program_end();

// A PES packet in MPEG-2 syntax. Byte 1 gets the PTS/DTS flags from `pts`/`dts`
// OR'ed with `flags` (ESCR, ES rate, copy info, CRC, extension); `optional_fields`
// follow the time stamps as given, then `header_stuffing` bytes 0xFF. Byte 2 is
// the length of all of that unless `header_length` overrides it. `byte0` is the
// first byte (10 marker plus scrambling, priority, alignment, copyright, original).
struct pes2_fields {
    std::uint8_t stream_id = 0xE0;
    std::optional<std::uint64_t> pts{};
    std::optional<std::uint64_t> dts{};
    std::uint8_t flags = 0;
    bytes optional_fields{};
    unsigned header_stuffing = 0;
    std::optional<unsigned> header_length{};
    bytes payload{};
    std::uint8_t byte0 = 0x81;
    std::optional<unsigned> declared_length{};  // see packet()
};
bytes pes_mpeg2(const pes2_fields& fields);

// The flags of pes2_fields for the fields of every_optional_field: ESCR, ES rate,
// additional copy info, previous CRC and the extension.
constexpr std::uint8_t EVERY_OPTIONAL_FIELD = 0x37;
// The optional fields that follow the time stamps, each one present: ESCR, ES rate,
// copy info, CRC, then the extension with its private data (16 bytes), a pack
// header field holding an MPEG-2 pack header, the sequence counter, the P-STD
// buffer, and an extension-2 field of `extension_2_size` bytes (its length byte
// included, 1 to 128). 48 bytes before the extension-2 field.
bytes every_optional_field(unsigned extension_2_size);
// Only the bytes after the packet length: the PES header and the payload.
bytes pes_mpeg2_body(const pes2_fields& fields);

// A packet in MPEG-1 syntax: `stuffing` bytes 0xFF, the STD buffer field when
// `std_field` (01, scale bit, 13-bit size), then PTS (prefix 0010), PTS and DTS
// (0011 and 0001), or the byte 0x0F, then the payload.
struct pes1_fields {
    std::uint8_t stream_id = 0xC0;
    unsigned stuffing = 0;
    bool std_field = false;
    bool std_scale_1024 = false;
    unsigned std_size = 0;  // the 13-bit field, in units of the scale
    std::optional<std::uint64_t> pts{};
    std::optional<std::uint64_t> dts{};  // needs pts
    bytes payload{};
    std::optional<unsigned> declared_length{};  // see packet()
};
bytes pes_mpeg1(const pes1_fields& fields);
bytes pes_mpeg1_body(const pes1_fields& fields);

// Private stream 1 packet (MPEG-2 syntax) whose payload begins with the substream byte.
bytes private1_packet(std::uint8_t substream, const bytes& payload = {0x01, 0x00, 0x01},
                      std::optional<std::uint64_t> pts = {});

// A DVD navigation pack of one 2048-byte sector: an MPEG-2 pack header, a system
// header, the PCI packet (private stream 2, substream 0x00, 979 bytes after it) and
// the DSI packet (substream 0x01, 1017 bytes), each field at its place in the DVD
// layout and every other byte 0.
struct navigation_pack_fields {
    std::uint64_t scr = 0;
    std::uint32_t lbn = 0;         // NV_PCK_LBN of both packets
    std::uint32_t vobu_start = 0;  // VOBU_S_PTM, VOBU_E_PTM (90 kHz)
    std::uint32_t vobu_end = 0;
    unsigned vob_id = 1;  // VOBU_VOB_IDN, VOBU_C_IDN
    unsigned cell_id = 1;
    std::uint16_t category = 0;  // VOBU_SML_CAT: 0x8000 PREU, 0x4000 ILVU, 0x2000 unit start, 0x1000 unit end
    unsigned angles = 0;         // angles 1 to `angles` get a destination in NSML_AGLI and SML_AGLI
    struct gap {
        unsigned audio;  // 0 to 7
        unsigned which;  // the first or the second gap of the stream: 0 or 1
        std::uint32_t stop;
        std::uint32_t length;
    };
    std::vector<gap> audio_gaps{};
};
// The bodies after the packet length: the substream byte and the data.
bytes pci_body(const navigation_pack_fields& fields);
bytes dsi_body(const navigation_pack_fields& fields);
bytes navigation_pack(const navigation_pack_fields& fields);
// VOBU_SML_CAT flags.
constexpr std::uint16_t SML_ILVU = 0x4000;
constexpr std::uint16_t SML_UNIT_START = 0x2000;
constexpr std::uint16_t SML_UNIT_END = 0x1000;

// A subpicture unit of a 4x2 picture of colour 1 at the top left: its size and control
// offset, the two fields' run-length lines, then a display control sequence at once
// (forced start FSTA_DSP, or STA_DSP; colours, contrast, area, field offsets) and one
// `stop_date` later (in units of 1024 ticks of 90 kHz) that stops the display.
bytes subpicture_unit(bool forced, unsigned stop_date = 100);

// Video elementary stream headers, start code included.
struct sequence_fields {
    unsigned width = 720;
    unsigned height = 576;
    std::uint8_t aspect_frame = 0x23;  // aspect_ratio_information, frame_rate_code
    std::uint32_t bit_rate = 15000;    // 18 bits, in units of 400 bit/s
    unsigned vbv_buffer_size = 112;    // 10 bits
    bool constrained = false;
    bool intra_matrix = false;
    bool non_intra_matrix = false;
    std::uint8_t matrix_entry = 16;  // every entry of a loaded matrix
};
bytes sequence_header(const sequence_fields& fields = {});
// Sequence extension (6 bytes after the start code); by default main profile at main
// level, interlaced, 4:2:0, without extensions of the sizes or rates.
struct sequence_extension_fields {
    unsigned profile_and_level = 0x48;
    bool progressive_sequence = false;
    unsigned chroma_format = 1;
    unsigned horizontal_size_extension = 0;
    unsigned vertical_size_extension = 0;
    unsigned bit_rate_extension = 0;  // 12 bits
    unsigned vbv_buffer_size_extension = 0;
    bool low_delay = false;
    unsigned frame_rate_extension_n = 0;
    unsigned frame_rate_extension_d = 0;
};
bytes sequence_extension(const sequence_extension_fields& fields = {});
// Sequence display extension: 5 bytes, or 8 with colour description; by default PAL,
// 720x576, colour fields 5.
struct display_extension_fields {
    unsigned video_format = 1;
    bool colour_description = false;
    unsigned colour_primaries = 5;
    unsigned transfer_characteristics = 5;
    unsigned matrix_coefficients = 5;
    unsigned display_horizontal_size = 720;
    unsigned display_vertical_size = 576;
};
bytes sequence_display_extension(const display_extension_fields& fields);
bytes sequence_display_extension(bool colour_description);
// Picture coding extension: 5 bytes, or 7 with the composite display fields.
struct coding_extension_fields {
    bool top_field_first = false;
    bool repeat_first_field = false;
    bool composite_display = false;
    unsigned picture_structure = 3;  // frame
    bool progressive_frame = false;
};
bytes picture_coding_extension(const coding_extension_fields& fields);
bytes picture_coding_extension(bool top_field_first, bool repeat_first_field, bool composite_display = false);
// Extension start code, a first byte of identifier << 4 | low, then `rest`.
bytes extension(unsigned identifier, const bytes& rest = {}, std::uint8_t low = 0);
bytes gop_header(unsigned hours, unsigned minutes, unsigned seconds, unsigned pictures, bool drop_frame, bool closed,
                 bool broken);
// Picture header with its f_code fields for P (type 2) and B (type 3) pictures:
// 4 bytes for I, 5 for P and B.
bytes picture_header(unsigned temporal_reference, unsigned coding_type, std::uint16_t vbv_delay = 0xFFFF,
                     unsigned f_code = 7);
bytes sequence_end();

// Bytes that never contain the prefix 00 00 01 (no zero byte at all), reproducible by seed.
bytes garbage(std::size_t count, std::uint32_t seed = 1);

// A program stream of video 0 made of closed GOPs of an I-picture then P-pictures, of
// the sizes given GOP by GOP (bytes from each picture start code to the next), every
// picture with vbv_delay, in a packet of its own stamped PTS = DTS, 40 ms apart from
// 3600 on; the sequence header (`sequence`, with an extension) before the first GOP
// header, all after one pack header at SCR 0. Where each packet and GOP begins.
struct picture_stream {
    bytes input;
    std::vector<std::uint64_t> packet_offsets;  // of each picture's packet
    std::vector<std::uint64_t> gop_es_bytes;    // elementary stream bytes of each GOP
};
picture_stream picture_stream_of(const std::vector<std::vector<std::size_t>>& gops, std::uint16_t vbv_delay,
                                 const sequence_fields& sequence);

}  // namespace psinspect::test

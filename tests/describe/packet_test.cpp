// Packet lines: the kind of each packet, its length, and the PES header fields in
// both syntaxes; and what a packet too short for its own header shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe_run.h"

namespace psinspect::test {
namespace {

// The largest time stamp that 33 bits hold, 95443.717 seconds at 90 kHz once the rest is cut off.
constexpr std::uint64_t PTS_MAX = (std::uint64_t{1} << 33) - 1;

struct packet_case {
    const char* name;
    bytes packet;
    // Holds no offset and no line end, because the same text is expected at different places
    // depending on what goes before the packet.
    std::string text;  // its line after the offset
};

// Each packet is followed by the program end code, whose offset shows that the
// packet took exactly its length.
void expect_lines(const std::vector<packet_case>& cases, const bytes& before = {},
                  const std::string& before_lines = "") {
    for (const packet_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_once(cat({before, c.packet, program_end()}));
        // The packet starts where the bytes before it end. With the 200-byte padding packet in
        // front, that is 4 + 2 + 200 = 206.
        const auto at = static_cast<std::uint32_t>(before.size());
        // The end code is expected at the packet's start plus its full size, six bytes more than
        // the length shown. A length misread by one byte would break the second line even when the
        // first is right.
        EXPECT_EQ(r.out, before_lines + line(at, c.text) +
                             line(at + static_cast<std::uint32_t>(c.packet.size()), "end of program stream"));
        expect_input_end(r);
    }
}

// The length shown is the packet's own field, which leaves out the start code and the two length
// bytes. A bare MPEG-2 header therefore shows 3, and a payload of 65532 bytes brings it to 65535,
// the most that 16 bits can hold. Lengths 200 and 201 lie on either side of the 200-byte window
// that header fields are read from; packets longer than the window must still be skipped whole.
TEST(Packet, KindsAndLengths) {
    expect_lines({
        {"system header", system_header(), "system header; length=12"},
        {"padding of 600 bytes", padding_packet(600), "pes padding; length=600"},
        {"private stream 2 has no PES header", packet(0xBF, {0x80, 0x80, 0x05, 0x21}),
         "pes private2; length=4; substream 0x80"},
        {"audio 0", pes_mpeg2({.stream_id = 0xC0}), "pes audio 0; length=3; hdr=3"},
        {"audio 31", pes_mpeg2({.stream_id = 0xDF}), "pes audio 31; length=3; hdr=3"},
        {"video 0", pes_mpeg2({.stream_id = 0xE0}), "pes video 0; length=3; hdr=3"},
        {"video 15", pes_mpeg2({.stream_id = 0xEF}), "pes video 15; length=3; hdr=3"},
        {"length 0", packet(0xE0, {}), "pes video 0; length=0"},
        {"length 200", pes_mpeg2({.payload = repeat(0, 197)}), "pes video 0; length=200; hdr=3"},
        {"length 201", pes_mpeg2({.payload = repeat(0, 198)}), "pes video 0; length=201; hdr=3"},
        {"length 65535", pes_mpeg2({.stream_id = 0xC3, .payload = repeat(0x55, 65532)}),
         "pes audio 3; length=65535; hdr=3"},
    });
}

// A navigation pack's two packets show the VOBU's fields after their length; a packet
// cut short of its fields shows its kind alone, one of neither kind its first byte.
TEST(Packet, NavigationPackets) {
    // Times are in 90 kHz ticks: 45000 is 0.500 sec, and a gap of 2880 lasts 0.032 sec. The second
    // gap starts at the largest 32-bit value, 47721.858 sec, which would come out wrong if it were
    // taken as signed.
    const navigation_pack_fields fields{.lbn = 16,
                                        .vobu_start = 45000,
                                        .vobu_end = 90000,
                                        .vob_id = 2,
                                        .cell_id = 3,
                                        .category = SML_ILVU | SML_UNIT_START,
                                        .angles = 2,
                                        .audio_gaps = {{1, 0, 180000, 2880}, {7, 1, 0xFFFFFFFF, 90000}}};
    run_result r = run_once(cat({navigation_pack(fields), program_end()}));
    // Offsets add up from the lengths: 14 bytes of pack header lead to 0x0E, 6 + 18 more to 0x26,
    // 6 + 980 more to 0x400, and 6 + 1018 more to 0x800, the end of a 2048-byte pack.
    EXPECT_EQ(r.out, line(0, "mpeg2 pack hdr, 0.000 sec") + line(0x0E, "system header; length=18") +
                         line(0x26, "pes private2; length=980; pci; lbn=16; vobu 0.500 sec to 1.000 sec; angles=2") +
                         line(0x400,
                              "pes private2; length=1018; dsi; lbn=16; vob=2; cell=3; ilvu; unit start; angles=2; "
                              "gap audio 1 at 2.000 sec for 0.032 sec; gap audio 7 at 47721.858 sec for 1.000 sec") +
                         line(0x800, "end of program stream"));
    expect_input_end(r);

    const bytes dsi = dsi_body(fields);
    const bytes pci = pci_body(fields);
    // Each body begins with the byte that tells its kind, so a field's place in the packet is 1
    // plus its offset. The DSI's angle table starts at 0xB4 and takes 54 bytes: 1 + 180 + 54 = 235
    // bytes are enough, while with 234 the whole list of fields is dropped, not just the angles.
    // The PCI is cut at 1 + 60 + 35 = 96, again one byte too early.
    expect_lines({
        {"a DSI up to its angle table", packet(0xBF, bytes(dsi.begin(), dsi.begin() + 1 + 0xB4 + 54)),
         "pes private2; length=235; dsi; lbn=16; vob=2; cell=3; ilvu; unit start; angles=2; "
         "gap audio 1 at 2.000 sec for 0.032 sec; gap audio 7 at 47721.858 sec for 1.000 sec"},
        {"a DSI a byte short of it", packet(0xBF, bytes(dsi.begin(), dsi.begin() + 1 + 0xB4 + 53)),
         "pes private2; length=234; dsi"},
        {"a PCI a byte short of its angle table", packet(0xBF, bytes(pci.begin(), pci.begin() + 1 + 0x3C + 35)),
         "pes private2; length=96; pci"},
        {"a first byte of neither kind", packet(0xBF, {0x02, 0x00}), "pes private2; length=2; substream 0x02"},
        {"no byte at all", packet(0xBF, {}), "pes private2; length=0"},
    });
}

// The substream byte is the first one after the PES header, so its place depends on the announced
// header length. In the last case the time stamp moves it from position 3 to position 8. The
// number shown is the distance from the start of the kind's range: 0x88 is audio 8, counted from
// 0x80, and 0xA1 is lpcm 1, counted from 0xA0.
TEST(Packet, PrivateStream1Substreams) {
    expect_lines({
        {"audio", private1_packet(0x88), "pes private1, audio 8; length=7; hdr=3"},
        {"lpcm", private1_packet(0xA1), "pes private1, lpcm 1; length=7; hdr=3"},
        {"subpicture", private1_packet(0x21), "pes private1, subpicture 1; length=7; hdr=3"},
        {"other 0xff", private1_packet(0xFF), "pes private1, substream id 0xff; length=7; hdr=3"},
        {"other 0x40", private1_packet(0x40), "pes private1, substream id 0x40; length=7; hdr=3"},
        {"after the PES header", private1_packet(0x80, repeat(0, 161), 47430),
         "pes private1, audio 0; length=170; hdr=8; pts 0.527 sec"},
    });
}

// Here hdr is 3 fixed bytes plus the header length byte, so a PTS of 5 bytes gives 8 and a PTS
// with DTS gives 13. It is the announced value, shown even when it runs past the packet, as 253
// does in a packet of 13 bytes.
TEST(Packet, Mpeg2HeaderFields) {
    // Optional fields have no markers of their own: each one's position follows from the sizes of
    // those before it. With all of them set the sizes are 8 + 6 + 3 + 1 + 2 + 1 + 16 + 2 + 2 + 2 =
    // 43. The P-STD size is the low 13 bits times the scale: 0x6010 has the scale bit set and
    // gives 16 * 1024 = 16384, while 0x4102 gives 258 * 128 = 33024.
    expect_lines({
        {"PTS and DTS", pes_mpeg2({.pts = 45000, .dts = 42030, .payload = repeat(0, 167)}),
         "pes video 0; length=180; hdr=13; pts 0.500 sec; dts 0.467 sec"},
        {"PTS of one second", pes_mpeg2({.pts = 90000}), "pes video 0; length=8; hdr=8; pts 1.000 sec"},
        {"PTS of 135 ticks", pes_mpeg2({.pts = 135}), "pes video 0; length=8; hdr=8; pts 0.001 sec"},
        {"PTS of 33 bits", pes_mpeg2({.pts = PTS_MAX}), "pes video 0; length=8; hdr=8; pts 95443.717 sec"},
        {"DTS without PTS is read at position 3", pes_mpeg2({.dts = 90000}),
         "pes video 0; length=8; hdr=8; dts 1.000 sec"},
        {"other bits of the first byte", pes_mpeg2({.pts = 90000, .byte0 = 0xBF}),
         "pes video 0; length=8; hdr=8; pts 1.000 sec"},
        {"header stuffing", pes_mpeg2({.pts = 90000, .header_stuffing = 4}),
         "pes video 0; length=12; hdr=12; pts 1.000 sec"},
        {"hdr counts the announced length", pes_mpeg2({.header_length = 250, .payload = repeat(0, 10)}),
         "pes video 0; length=13; hdr=253"},
        {"every optional field, in order",
         pes_mpeg2({.pts = 90000,
                    .flags = 0x3F,  // ESCR, ES rate, trick mode (no field), copy info, CRC, extension
                    .optional_fields = cat({repeat(0xE1, 6),
                                            repeat(0xE2, 3),
                                            {0xE3},
                                            {0xE4, 0xE4},
                                            {0xB1},  // private data, counter, P-STD, extension 2
                                            repeat(0xE5, 16),
                                            {0xE6, 0xE6},
                                            {0x60, 0x10},
                                            {0x00, 0x00}})}),
         "pes video 0; length=43; hdr=43; pts 1.000 sec; escr; es; ci; crc; (pext); user; ppscf; "
         "pstd=16384 (scale=1024); (pext2)"},
        {"pack header field", pes_mpeg2({.flags = 0x01, .optional_fields = {0x40, 0x00}}),
         "pes video 0; length=5; hdr=5; (pext); pack"},
        {"P-STD buffer at scale 128", pes_mpeg2({.flags = 0x01, .optional_fields = {0x10, 0x41, 0x02}}),
         "pes video 0; length=6; hdr=6; (pext); pstd=33024 (scale=128)"},
        {"extension 2 alone", pes_mpeg2({.flags = 0x01, .optional_fields = {0x01, 0x81, 0x00}}),
         "pes video 0; length=6; hdr=6; (pext); (pext2)"},
        {"trick mode takes no position", pes_mpeg2({.flags = 0x0C, .optional_fields = {0x00}}),
         "pes video 0; length=4; hdr=4; ci"},
        // Each flag on its own, with a byte after the header that a flag read from
        // the wrong bit would show as a field.
        {"copy info alone", pes_mpeg2({.flags = 0x04, .optional_fields = {0x00}, .payload = {0x00}}),
         "pes video 0; length=5; hdr=4; ci"},
        {"trick mode alone", pes_mpeg2({.flags = 0x08, .payload = {0x00, 0x00}}), "pes video 0; length=5; hdr=3"},
        {"CRC alone", pes_mpeg2({.flags = 0x02, .optional_fields = {0x00, 0x00}, .payload = {0x00}}),
         "pes video 0; length=6; hdr=5; crc"},
        {"ES rate alone", pes_mpeg2({.flags = 0x10, .optional_fields = repeat(0, 3), .payload = {0x00}}),
         "pes video 0; length=7; hdr=6; es"},
        {"ESCR alone", pes_mpeg2({.flags = 0x20, .optional_fields = repeat(0, 6), .payload = {0x00}}),
         "pes video 0; length=10; hdr=9; escr"},
    });
}

// In this syntax hdr counts only the stuffing and the two-byte STD field, not the time stamps that
// follow. Three stuffing bytes and an STD field make hdr=5, although the header goes on for ten
// more bytes of PTS and DTS and the length is 15.
TEST(Packet, Mpeg1HeaderFields) {
    // Buffer sizes are the field times its scale, 46 * 1024 = 47104 or 8191 * 128 = 1048448, the
    // latter being the largest at scale 128. Times are cut, not rounded: 87000 ticks are 0.9667
    // sec and show as 0.966.
    expect_lines({
        {"no time stamp", pes_mpeg1({.stream_id = 0xC0}), "pes audio 0; length=1; hdr=0"},
        {"stuffing", pes_mpeg1({.stream_id = 0xC0, .stuffing = 2}), "pes audio 0; length=3; hdr=2"},
        {"PTS", pes_mpeg1({.stream_id = 0xE0, .pts = 90000}), "pes video 0; length=5; hdr=0; pts 1.000 sec"},
        {"stuffing, STD at scale 1024, PTS and DTS",
         pes_mpeg1(
             {.stuffing = 3, .std_field = true, .std_scale_1024 = true, .std_size = 46, .pts = 90000, .dts = 87000}),
         "pes audio 0; length=15; hdr=5; pts 1.000 sec; dts 0.966 sec; pstd=47104 (scale=1024)"},
        {"STD at scale 128", pes_mpeg1({.std_field = true, .std_size = 0x1FFF, .pts = 45000}),
         "pes audio 0; length=7; hdr=2; pts 0.500 sec; pstd=1048448 (scale=128)"},
        {"STD without time stamp", pes_mpeg1({.stuffing = 1, .std_field = true, .std_size = 2}),
         "pes audio 0; length=4; hdr=3; pstd=256 (scale=128)"},
        {"payload after the header", pes_mpeg1({.stream_id = 0xE2, .pts = 135, .payload = repeat(0, 300)}),
         "pes video 2; length=305; hdr=0; pts 0.001 sec"},
    });
}

// A padding packet first fills the header buffer with 0xFF, which would show as
// flags, stuffing, time stamps or a substream byte if a description read past
// the packet's own bytes.
TEST(Packet, ShortPacketsShowOnlyTheFieldsTheyHold) {
    // A whole five-byte stamp of one second. Its prefix also makes it valid as the PTS of an
    // MPEG-1 header that announces a DTS after it.
    const bytes ts = timestamp_field(0x3, 90000);
    // A field shows only when its last byte lies inside the packet. Flags 0x24 announce ESCR and
    // copy info, but with 3 of ESCR's 6 bytes there, the walk ends and copy info is not shown
    // either. The window sets a second limit: a header length of 196 puts the substream byte at 3
    // + 196 = 199, the last of 200 positions, and 197 puts it just outside, though the packet
    // itself holds 300 bytes.
    expect_lines(
        {
            {"empty", packet(0xE0, {}), "pes video 0; length=0"},
            {"no header length", packet(0xE0, {0x80, 0xFF}), "pes video 0; length=2"},
            {"PTS announced, not there", packet(0xE0, {0x80, 0x80, 0x05}), "pes video 0; length=3; hdr=8"},
            {"PTS 4 of 5 bytes", packet(0xE0, {0x80, 0x80, 0x05, ts[0], ts[1], ts[2], ts[3]}),
             "pes video 0; length=7; hdr=8"},
            {"DTS cut short", packet(0xE0, cat({{0x80, 0xC0, 0x0A}, ts, {0x11, 0x00}})),
             "pes video 0; length=10; hdr=13; pts 1.000 sec"},
            {"the walk stops at the first field cut short", packet(0xE0, {0x80, 0x24, 0x07, 1, 2, 3}),
             "pes video 0; length=6; hdr=10"},
            {"P-STD cut short ends the extension", packet(0xE0, {0x80, 0x01, 0x03, 0x11, 0x60}),
             "pes video 0; length=5; hdr=6; (pext)"},
            {"extension 2 needs only the flags byte", packet(0xE0, {0x80, 0x01, 0x03, 0x01}),
             "pes video 0; length=4; hdr=6; (pext); (pext2)"},
            {"private data cut short", packet(0xE0, cat({{0x80, 0x01, 0x11, 0x80}, repeat(0, 15)})),
             "pes video 0; length=19; hdr=20; (pext)"},
            {"private 1 without substream", packet(0xBD, {0x80, 0x00, 0x00}), "pes private1; length=3; hdr=3"},
            {"private 1 without header length", packet(0xBD, {0x80, 0x00}), "pes private1; length=2"},
            {"private 1 substream in the window's last byte",
             packet(0xBD, cat({{0x80, 0x00, 196}, repeat(0, 196), {0x81}, repeat(0, 100)})),
             "pes private1, audio 1; length=300; hdr=199"},
            {"private 1 substream past the window",
             packet(0xBD, cat({{0x80, 0x00, 197}, repeat(0, 197), {0x81}, repeat(0, 99)})),
             "pes private1; length=300; hdr=200"},
            {"MPEG-1 stuffing to the end", packet(0xC0, {0xFF, 0xFF, 0xFF}), "pes audio 0; length=3; hdr=3"},
            {"MPEG-1 STD cut short", packet(0xC0, {0xFF, 0x40}), "pes audio 0; length=2; hdr=3"},
            {"MPEG-1 PTS cut short", packet(0xC0, {0x40, 0x10, 0x21, 0x00}),
             "pes audio 0; length=4; hdr=2; pstd=2048 (scale=128)"},
            {"MPEG-1 DTS cut short", packet(0xC0, cat({ts, {0x11}})), "pes audio 0; length=6; hdr=0; pts 1.000 sec"},
        },
        padding_packet(200), line(0, "pes padding; length=200"));
}

}  // namespace
}  // namespace psinspect::test

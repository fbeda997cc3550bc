// Substreams of private stream 1 (-p): each output is its substream's elementary
// stream, the substream header of every packet removed wherever the PES header
// ends; -s starts each kind at its own first frame; packets without a PES header go
// out whole; and scrambled packets of a selected stream are reported once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "builders.h"
#include "runner.h"

namespace psinspect::test {
namespace {

// Payload bytes that say where they came from: a substream and a packet number.
bytes payload_of(std::uint8_t substream, int packet, std::size_t size) {
    bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>(substream ^ (static_cast<std::size_t>(packet) * 37 + i * 7));
    }
    return b;
}

// A private stream 1 packet: the substream id, then `header` (the rest of its
// substream header), then `es`, behind an MPEG-2 PES header stuffed by `stuffing`.
bytes substream_packet(std::uint8_t substream, const bytes& header, const bytes& es,
                       std::optional<std::uint64_t> pts = {}, unsigned stuffing = 0, std::uint8_t byte0 = 0x81) {
    return pes_mpeg2({.stream_id = 0xBD,
                      .pts = pts,
                      .header_stuffing = stuffing,
                      .payload = cat({{substream}, header, es}),
                      .byte0 = byte0});
}

const bytes AUDIO_HEADER{0x02, 0x00, 0x01};                   // frame count, first access unit pointer
const bytes LPCM_HEADER{0x02, 0x00, 0x01, 0x0C, 0x01, 0x80};  // and frame number, format, dynamic range

run_result run_to_stdout(const std::vector<std::string>& args, const bytes& input) {
    work_dir dir;
    return dir.run({.args = args, .input = input});
}

void expect_input_end(const run_result& r) {
    EXPECT_EQ(r.err, "Could not read\n");
    EXPECT_TRUE(r.exited && r.exit_code == 1) << r.summary();
}

// Several substreams of every kind interleaved with MPEG audio, video, padding and
// navigation packets; each -p argument names one by kind and number or by its id,
// and gets exactly its own bytes, on standard output and in a file.
TEST(Substream, EachOutputIsItsElementaryStream) {
    struct kind {
        std::uint8_t id;
        bytes header;
    };
    const std::vector<kind> kinds = {{0x80, AUDIO_HEADER}, {0x81, AUDIO_HEADER}, {0x88, AUDIO_HEADER},
                                     {0xA0, LPCM_HEADER},  {0xA3, LPCM_HEADER},  {0x20, {}},
                                     {0x3F, {}},           {0x40, {}},           {0xFF, {}}};
    bytes input = pack_header_mpeg2(0);
    std::vector<bytes> expected(256);
    for (int n = 0; n < 6; ++n) {
        for (const kind& k : kinds) {
            // Sizes that put the end of the window in the header and in the payload.
            const std::size_t size = n == 0 ? 1 : n == 1 ? 190 : 150 + static_cast<std::size_t>(n) * 300;
            const bytes es = payload_of(k.id, n, size);
            input = cat({input, substream_packet(k.id, k.header, es,
                                                 n % 2 == 0 ? std::optional<std::uint64_t>(900 * n) : std::nullopt)});
            expected[k.id] = cat({expected[k.id], es});
        }
        input = cat({input, pes_mpeg2({.stream_id = 0xC0, .pts = 100, .payload = payload_of(0xC0, n, 300)}),
                     packet(0xBF, payload_of(0xBF, n, 980)), padding_packet(300),
                     pes_mpeg2({.stream_id = 0xE0, .payload = payload_of(0xE0, n, 2000)})});
    }
    input = cat({input, program_end()});
    struct named {
        const char* argument;
        std::uint8_t id;
        std::string err = "Could not read\n";
    };
    for (const named& c :
         std::vector<named>{{"audio:0", 0x80},
                            {"audio:1", 0x81},
                            {"audio:8", 0x88},
                            {"0x81", 0x81},
                            {"128", 0x80},
                            {"lpcm:0", 0xA0},
                            {"lpcm:3", 0xA3},
                            {"0xa3", 0xA3},
                            {"subpicture:0", 0x20},
                            {"subpicture:31", 0x3F},
                            {"0x40", 0x40},
                            {"255", 0xFF},
                            {"0xFF", 0xFF},
                            {"audio:2", 0x82, "Warning: no packet of substream audio:2 in the input\nCould not read\n"},
                            {"0", 0x00, "Warning: no packet of substream 0x00 in the input\nCould not read\n"}}) {
        SCOPED_TRACE(c.argument);
        const run_result out = run_to_stdout({"-p", c.argument}, input);
        EXPECT_EQ(out.err, c.err);
        EXPECT_TRUE(out.exited && out.exit_code == 1) << out.summary();
        EXPECT_TRUE(out.out_bytes() == expected[c.id]) << out.out.size() << " bytes against " << expected[c.id].size();
        work_dir dir;
        const run_result to_file = dir.run({.args = {"-p", c.argument, "-o", "p"}, .input = input});
        EXPECT_EQ(to_file.err, c.err);
        EXPECT_EQ(to_file.out, run_to_stdout({}, input).out);  // the listing, unchanged
        EXPECT_TRUE(dir.read("p") == expected[c.id]);
    }
}

// Every kind of output in one run: substreams beside whole private stream 1, MPEG
// audio, video and the navigation packets.
TEST(Substream, MixedWithEveryOtherSelection) {
    const bytes ac3 = payload_of(0x80, 1, 700);
    const bytes spu = payload_of(0x21, 2, 300);
    const bytes p1 = substream_packet(0x80, AUDIO_HEADER, ac3, 900);
    const bytes p2 = substream_packet(0x21, {}, spu, 900);
    const bytes audio = payload_of(0xC0, 3, 400);
    const bytes video = payload_of(0xE0, 4, 900);
    const bytes nav = payload_of(0xBF, 5, 980);
    const bytes input =
        cat({pack_header_mpeg2(0), packet(0xBF, nav), p1, pes_mpeg2({.stream_id = 0xC0, .payload = audio}), p2,
             pes_mpeg2({.stream_id = 0xE0, .payload = video})});
    work_dir dir;
    const run_result r =
        dir.run({.args = {"-p",  "audio:0", "-o",           "ac3", "-a",  "-3", "-o", "bd", "-a",  "-1", "-o",
                          "nav", "-p",      "subpicture:1", "-o",  "spu", "-a", "0",  "-o", "mp2", "-v", "0"},
                 .input = input});
    expect_input_end(r);
    EXPECT_TRUE(r.out_bytes() == video);
    EXPECT_TRUE(dir.read("ac3") == ac3);
    EXPECT_TRUE(dir.read("spu") == spu);
    EXPECT_TRUE(dir.read("mp2") == audio);
    EXPECT_TRUE(dir.read("nav") == nav);
    // The whole of private stream 1: every payload with its substream header, as ever.
    EXPECT_TRUE(dir.read("bd") == cat({{0x80}, AUDIO_HEADER, ac3, {0x21}, spu}));
}

// A PES header long enough to put the substream byte, or part of the substream
// header, beyond the first 200 bytes of the packet.
TEST(Substream, HeaderEndsBeyondTheFirstWindow) {
    for (const unsigned stuffing : {180U, 187U, 188U, 189U, 190U, 191U, 192U, 196U, 197U, 230U, 250U}) {
        SCOPED_TRACE(stuffing);
        const bytes ac3 = payload_of(0x80, static_cast<int>(stuffing), 500);
        const bytes lpcm = payload_of(0xA1, static_cast<int>(stuffing), 300);
        const bytes input = cat({substream_packet(0x81, AUDIO_HEADER, payload_of(0x81, 0, 400), 90000, stuffing),
                                 substream_packet(0x80, AUDIO_HEADER, ac3, 90000, stuffing),
                                 substream_packet(0xA1, LPCM_HEADER, lpcm, {}, stuffing)});
        const run_result audio = run_to_stdout({"-p", "audio:0"}, input);
        expect_input_end(audio);
        EXPECT_TRUE(audio.out_bytes() == ac3) << audio.out.size();
        const run_result pcm = run_to_stdout({"-p", "lpcm:1"}, input);
        EXPECT_TRUE(pcm.out_bytes() == lpcm) << pcm.out.size();
    }
}

// In an MPEG-1 system stream the substream byte follows the MPEG-1 packet header
// (stuffing, STD buffer field, time stamps): the listing and -p read it there.
TEST(Substream, AfterAnMpeg1PacketHeader) {
    const bytes ac3 = payload_of(0x80, 0, 400);
    const bytes other = payload_of(0x82, 0, 100);
    const bytes input = cat({pack_header_mpeg1(0),
                             pes_mpeg1({.stream_id = 0xBD,
                                        .stuffing = 3,
                                        .std_field = true,
                                        .std_size = 58,
                                        .pts = 90000,
                                        .payload = cat({{0x80}, AUDIO_HEADER, ac3})}),
                             pes_mpeg1({.stream_id = 0xBD, .payload = cat({{0x82}, AUDIO_HEADER, other})})});
    const run_result listing = run_to_stdout({"-u"}, input);
    EXPECT_EQ(listing.out,
              "00000000: mpeg1 pack hdr, 0.000 sec\n"
              "0000000c: pes private1, audio 0; length=414; hdr=5; pts 1.000 sec; pstd=7424 (scale=128)\n"
              "000001b0: pes private1, audio 2; length=105; hdr=0\n");
    const run_result extracted = run_to_stdout({"-p", "audio:0"}, input);
    expect_input_end(extracted);
    EXPECT_TRUE(extracted.out_bytes() == ac3);
}

// Subpicture units span packets; only the first packet of a unit carries a PTS. The
// units come out exactly, and under -s from the first unit that begins in a packet
// with a PTS.
TEST(Substream, SubpictureUnitsAcrossPackets) {
    const bytes unit1 = payload_of(0x20, 1, 5000);
    const bytes unit2 = payload_of(0x20, 2, 3000);
    const bytes late = payload_of(0x20, 0, 700);
    const bytes other = payload_of(0x21, 3, 2500);
    auto pieces = [](const bytes& unit, std::uint64_t pts, std::uint8_t id) {
        bytes out;
        for (std::size_t at = 0; at < unit.size(); at += 2000) {
            const bytes part(unit.begin() + static_cast<long>(at),
                             unit.begin() + static_cast<long>(std::min(unit.size(), at + 2000)));
            out = cat({out, substream_packet(id, {}, part, at == 0 ? std::optional<std::uint64_t>(pts) : std::nullopt),
                       pes_mpeg2({.stream_id = 0xE0, .payload = repeat(0x11, 500)})});
        }
        return out;
    };
    // The input begins inside a unit: its last packet, without PTS.
    const bytes input = cat({substream_packet(0x20, {}, late), pieces(unit1, 9000, 0x20), pieces(other, 9000, 0x21),
                             pieces(unit2, 18000, 0x20)});
    const run_result all = run_to_stdout({"-p", "subpicture:0"}, input);
    expect_input_end(all);
    EXPECT_TRUE(all.out_bytes() == cat({late, unit1, unit2})) << all.out.size();
    const run_result gated = run_to_stdout({"-s", "-p", "subpicture:0"}, input);
    expect_input_end(gated);
    EXPECT_TRUE(gated.out_bytes() == cat({unit1, unit2})) << gated.out.size();
}

// -s on the audio kinds: AC-3 from its sync word, DTS from its sync, LPCM at once.
// A frame that passes the start gate when another follows it.
bytes ac3_frame(int count) {
    bytes frame = cat({{0x0B, 0x77, 0x00, 0x00, 0x00, 0x40, 0x40}, repeat(0x00, 128 - 7)});
    return count == 1 ? frame : cat({frame, ac3_frame(count - 1)});
}
bytes dts_frame() { return cat({{0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x1C, 0x05, 0xF0, 0xB4, 0x00}, repeat(0x00, 96 - 10)}); }

TEST(Substream, SkipToTheFirstFrameOfEachKind) {
    struct gate_case {
        const char* argument;
        std::uint8_t id;
        bytes header;
        bytes before;  // what precedes the first frame
        bytes frame;
    };
    const std::vector<gate_case> cases = {
        // AC-3 of 128 bytes (32 kbit/s, 48 kHz), after a sync whose next one is missing.
        {"audio:0", 0x80, AUDIO_HEADER, cat({{0x0B, 0x00, 0x77}, ac3_frame(1), {0x0B}}),
         cat({ac3_frame(1), ac3_frame(1)})},
        // DTS frames of 96 bytes, after a sync that is no header.
        {"audio:9", 0x89, AUDIO_HEADER, {0x7F, 0xFE, 0x80, 0x00, 0x7F}, cat({dts_frame(), dts_frame()})},
        {"lpcm:0", 0xA0, LPCM_HEADER, {0x01, 0x02, 0x03}, {0x04, 0x05, 0x06, 0x07}},
        {"0x40", 0x40, {}, {0x0B}, {0x77}},
    };
    for (const gate_case& c : cases) {
        SCOPED_TRACE(c.argument);
        const bytes rest = payload_of(c.id, 1, 900);
        const bytes input =
            cat({substream_packet(c.id, c.header, c.before), substream_packet(0x81, AUDIO_HEADER, c.frame),
                 substream_packet(c.id, c.header, cat({c.frame, rest}))});
        const bool at_once = c.id >= 0xA0 || c.id == 0x40;
        const run_result r = run_to_stdout({"-s", "-p", c.argument}, input);
        expect_input_end(r);
        EXPECT_TRUE(r.out_bytes() == (at_once ? cat({c.before, c.frame, rest}) : cat({c.frame, rest}))) << r.out.size();
    }
}

// A packet without a PES header goes out whole: navigation packets, padding.
TEST(Substream, PacketsWithoutPesHeaderGoOutWhole) {
    const bytes pci = cat({{0x00}, payload_of(0x00, 0, 979)});
    const bytes dsi = cat({{0x01}, payload_of(0x01, 0, 1017)});
    const bytes small = {0x00, 0x01, 0x02};
    const bytes input = cat({pack_header_mpeg2(0), packet(0xBF, pci), packet(0xBF, dsi), padding_packet(250),
                             packet(0xBF, small), packet(0xBF, {})});
    const run_result nav = run_to_stdout({"-a", "-1"}, input);
    expect_input_end(nav);
    EXPECT_TRUE(nav.out_bytes() == cat({pci, dsi, small}));
    const run_result padding = run_to_stdout({"-a", "-2"}, input);
    EXPECT_TRUE(padding.out_bytes() == repeat(0xFF, 250));
}

// Scrambled packets are routed as they are; the first one of each selected stream is
// reported once, with its offset. Unselected streams and the listing say nothing.
TEST(Substream, ScrambledPacketsAreReportedOncePerStream) {
    const std::uint8_t scrambled = 0x81 | 0x10;  // PES_scrambling_control 01
    const std::vector<bytes> packets = {
        pes_mpeg2({.stream_id = 0xC0, .payload = {1, 2, 3}}),
        pes_mpeg2({.stream_id = 0xC1, .payload = {9}, .byte0 = scrambled}),
        pes_mpeg2({.stream_id = 0xC0, .payload = {4, 5}, .byte0 = scrambled}),  // 2: audio 0 from here
        pes_mpeg2({.stream_id = 0xC0, .payload = {6}, .byte0 = 0xB1}),          // control 11
        substream_packet(0x81, AUDIO_HEADER, {7}, {}, 0, scrambled),            // 4: private stream 1
        substream_packet(0x80, AUDIO_HEADER, {8}, {}, 0, 0xA1),                 // 5: substream 0x80 (10)
        substream_packet(0x80, AUDIO_HEADER, {9}, {}, 0, scrambled),
    };
    std::vector<std::string> offsets;
    bytes input;
    for (const bytes& p : packets) {
        char text[16];
        std::snprintf(text, sizeof text, "%08zx", input.size());
        offsets.emplace_back(text);
        input = cat({input, p});
    }
    const std::string tail = " on: its output cannot be decoded\n";
    work_dir dir;
    const run_result r = dir.run({.args = {"-a", "0", "-o", "a", "-p", "audio:0", "-o", "p"}, .input = input});
    EXPECT_EQ(r.err, "Warning: audio 0 is scrambled from " + offsets[2] + tail +
                         "Warning: substream audio:0 is scrambled from " + offsets[5] + tail + "Could not read\n");
    EXPECT_TRUE(dir.read("a") == bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(dir.read("p") == bytes({8, 9}));
    EXPECT_EQ(r.out, run_to_stdout({}, input).out);
    const run_result whole = run_to_stdout({"-a", "-3"}, input);
    EXPECT_EQ(whole.err, "Warning: private stream 1 is scrambled from " + offsets[4] + tail + "Could not read\n");
}

}  // namespace
}  // namespace psinspect::test

// The codec probes in process, over tables of header bytes: every channel mode with
// every optional field before the LFE flag set, so that a field read at the wrong
// place shows in the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "report/codec_probe.h"

namespace {

using psinspect::byte_view;
using psinspect::codec_kind;
using psinspect::codec_params;
using psinspect::probe_verdict;

// Fields of up to 32 bits, most significant bit first; the rest of the header filled
// with `fill` bits.
struct bit_writer {
    std::vector<std::uint8_t> out;
    int used = 0;
    bit_writer& put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used % 8 == 0) out.push_back(0);
            out.back() = static_cast<std::uint8_t>(out.back() | (((value >> i) & 1U) << (7 - used % 8)));
            ++used;
        }
        return *this;
    }
    std::vector<std::uint8_t> filled(unsigned fill, int size) {
        while (used < size * 8) put(fill, 1);
        return out;
    }
};

codec_params probe(probe_verdict (*probe_header)(const byte_view&, codec_params&),
                   const std::vector<std::uint8_t>& header, probe_verdict expected) {
    codec_params params;
    EXPECT_EQ(probe_header(byte_view{header.data(), static_cast<int>(header.size())}, params), expected);
    return params;
}

// syncword crc1 fscod frmsizecod bsid bsmod acmod [cmixlev] [surmixlev] [dsurmod]
// lfeon: each optional field, and everything after lfeon, holds the opposite of
// lfeon in both its bits, so that a field skipped or read where it is absent turns
// the LFE flag over.
TEST(CodecProbe, Ac3EveryChannelModeWithItsOptionalFields) {
    constexpr unsigned CHANNELS[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    for (unsigned acmod = 0; acmod < 8; ++acmod) {
        for (unsigned lfe = 0; lfe < 2; ++lfe) {
            SCOPED_TRACE(testing::Message() << "acmod " << acmod << ", lfeon " << lfe);
            const unsigned other = lfe == 0 ? 3 : 0;
            bit_writer b;
            b.put(0x0B77, 16).put(0xFFFF, 16).put(1, 2).put(21, 6).put(8, 5).put(7, 3).put(acmod, 3);
            if ((acmod & 1) != 0 && acmod != 1) b.put(other, 2);  // cmixlev: three front channels
            if ((acmod & 4) != 0) b.put(other, 2);                // surmixlev: a surround channel
            if (acmod == 2) b.put(other, 2);                      // dsurmod: 2/0
            b.put(lfe, 1);
            const unsigned dialnorm = 17 + acmod + 8 * lfe;  // 17 to 32: 32 is 0, the reserved value
            b.put(dialnorm, 5);
            const codec_params params = probe(psinspect::probe_ac3, b.filled(other & 1, 16), probe_verdict::yes);
            EXPECT_EQ(params.kind, codec_kind::ac3);
            EXPECT_EQ(params.sample_rate, 44100U);
            EXPECT_EQ(params.bit_rate, 192000U);
            EXPECT_EQ(params.lfe, lfe == 1);
            EXPECT_EQ(params.channels, CHANNELS[acmod] + lfe);
            EXPECT_EQ(params.acmod, acmod);
            EXPECT_EQ(params.dsurmod, acmod == 2 ? other : 0U);
            EXPECT_EQ(params.dialnorm, dialnorm & 31);
        }
    }
}

TEST(CodecProbe, Ac3HeadersThatAreNoneOrIncomplete) {
    const std::vector<std::uint8_t> valid = {0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0x40, 0x00};
    probe(psinspect::probe_ac3, {0x0B}, probe_verdict::more);
    probe(psinspect::probe_ac3, {0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0x40}, probe_verdict::more);
    probe(psinspect::probe_ac3, {0x0B, 0x78}, probe_verdict::no);
    std::vector<std::uint8_t> bad = valid;
    bad[4] = 0xD4;  // fscod 3
    probe(psinspect::probe_ac3, bad, probe_verdict::no);
    bad = valid;
    bad[4] = 0x26;  // frmsizecod 38
    probe(psinspect::probe_ac3, bad, probe_verdict::no);
    bad = valid;
    bad[5] = 0x58;  // bsid 11
    probe(psinspect::probe_ac3, bad, probe_verdict::no);
    EXPECT_EQ(probe(psinspect::probe_ac3, valid, probe_verdict::yes).sample_rate, 48000U);
}

// SYNC FTYPE SHORT CPF NBLKS FSIZE AMODE SFREQ RATE MIX DYNF TIMEF AUXF HDCD
// EXT_AUDIO_ID EXT_AUDIO ASPF LFF, the flags before LFF all set.
TEST(CodecProbe, DtsEveryLfeFieldAndChannelArrangement) {
    constexpr unsigned CHANNELS[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
    for (unsigned amode = 0; amode < 64; amode += amode < 16 ? 1 : 47) {
        for (unsigned lff = 0; lff < 4; ++lff) {
            SCOPED_TRACE(testing::Message() << "amode " << amode << ", lff " << lff);
            bit_writer b;
            b.put(0x7FFE8001, 32).put(1, 1).put(31, 5).put(1, 1).put(15, 7).put(1000, 14);
            b.put(amode, 6).put(13, 4).put(31, 5).put(31, 5).put(7, 3).put(1, 1).put(1, 1).put(lff, 2);
            const codec_params params = probe(psinspect::probe_dts, b.filled(1, 12), probe_verdict::yes);
            const bool lfe = lff == 1 || lff == 2;  // 128 or 64 times interpolated; 3 is invalid
            EXPECT_EQ(params.kind, codec_kind::dts);
            EXPECT_EQ(params.sample_rate, 48000U);
            EXPECT_EQ(params.lfe, lfe);
            EXPECT_EQ(params.channels, amode < 16 ? CHANNELS[amode] + (lfe ? 1U : 0U) : 0U);
            EXPECT_EQ(params.amode, amode);
            EXPECT_EQ(params.bit_rate, 0U) << "RATE 31 is lossless: no bit rate";
        }
    }
    // RATE, between SFREQ and the flags that are all set.
    const std::vector<std::pair<unsigned, std::uint64_t>> rates = {
        {0, 32000}, {8, 256000}, {15, 768000}, {22, 1411200}, {24, 1536000}, {28, 3840000}, {29, 0}, {30, 0}};
    for (const auto& [rate, bit_rate] : rates) {
        bit_writer b;
        b.put(0x7FFE8001, 32).put(1, 1).put(31, 5).put(1, 1).put(15, 7).put(1000, 14);
        b.put(9, 6).put(13, 4).put(rate, 5).put(31, 5).put(7, 3).put(1, 1).put(1, 1).put(1, 2);
        EXPECT_EQ(probe(psinspect::probe_dts, b.filled(1, 12), probe_verdict::yes).bit_rate, bit_rate)
            << "RATE " << rate;
    }
    bit_writer unknown_rate;
    unknown_rate.put(0x7FFE8001, 32).put(0, 28).put(0, 6).put(4, 4);  // SFREQ 4 is not defined
    probe(psinspect::probe_dts, unknown_rate.filled(0, 12), probe_verdict::no);
    probe(psinspect::probe_dts, {0x7F, 0xFE, 0x80, 0x01, 0x00}, probe_verdict::more);
}

// Two MPEG-1 Layer II frames of 384 bytes (48 kHz, 128 kbit/s) with the same header,
// as the probe wants the second header where the first one's length says.
std::vector<std::uint8_t> two_frames(std::uint32_t header) {
    std::vector<std::uint8_t> frames(384 + 4, 0x55);
    for (const std::size_t at : {std::size_t{0}, std::size_t{384}}) {
        for (std::size_t i = 0; i < 4; ++i) {
            frames[at + i] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
        }
    }
    return frames;
}

// The flags of an MPEG audio header: protection_bit (0: a CRC follows), copyright,
// original and emphasis, each on its own; emphasis 2 is reserved.
TEST(CodecProbe, MpegAudioFlags) {
    struct flag_case {
        std::uint32_t header;
        bool crc, copyright, original;
        unsigned emphasis;
    };
    const std::vector<flag_case> cases = {
        {0xFFFD8400, false, false, false, 0}, {0xFFFC8400, true, false, false, 0},  {0xFFFD8408, false, true, false, 0},
        {0xFFFD8404, false, false, true, 0},  {0xFFFD8401, false, false, false, 1}, {0xFFFC840F, true, true, true, 3},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.header);
        const codec_params params = probe(psinspect::probe_mpeg_audio, two_frames(c.header), probe_verdict::yes);
        EXPECT_EQ(params.crc, c.crc);
        EXPECT_EQ(params.copyright, c.copyright);
        EXPECT_EQ(params.original, c.original);
        EXPECT_EQ(params.emphasis, c.emphasis);
    }
    probe(psinspect::probe_mpeg_audio, two_frames(0xFFFD8402), probe_verdict::no);
}

}  // namespace

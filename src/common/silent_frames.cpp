#include "common/silent_frames.h"

#include <utility>

#include "common/syntax.h"

namespace psinspect {

namespace {

constexpr std::uint16_t AC3_CRC_POLYNOMIAL = 0x8005;
constexpr int AC3_BLOCKS = 6;
constexpr unsigned AC3_SILENT_BSID = 8;
constexpr unsigned AC3_QUIETEST_DIALNORM = 31;
constexpr unsigned AC3_D45 = 3;               // exponent strategy: one exponent per 4 bins, 12 a group
constexpr unsigned AC3_REUSE = 0;             // the previous block's exponents
constexpr unsigned AC3_FLOOR_EXPONENT = 15;   // the smallest scale a mantissa can have (2^-15)
constexpr unsigned AC3_NO_CHANGE_GROUP = 62;  // three differential exponents of 0: 25*2 + 5*2 + 2
constexpr int AC3_BANDWIDTH_GROUPS = 6;       // chbwcod 0: 73 bins, (73 - 1 + 9) / 12 D45 groups
constexpr int AC3_LFE_GROUPS = 2;             // 7 LFE bins at D15, (7 - 1) / 3 groups
constexpr int AC3_REMATRIX_BANDS = 4;         // without coupling
constexpr int AC3_CRC2_TAIL = 2;

// Writes fields of up to 32 bits, most significant bit first, into zeroed bytes; a
// field that would pass the end is not written and sets `overrun`.
struct bit_writer {
    std::uint8_t* data = nullptr;
    int size = 0;
    int bit_pos = 0;
    bool overrun = false;

    void put(int bits, std::uint32_t value) {
        if (bit_pos + bits > size * 8) {
            overrun = true;
            return;
        }
        for (int i = bits - 1; i >= 0; --i, ++bit_pos) {
            if (((value >> i) & 1) != 0) {
                data[bit_pos >> 3] = static_cast<std::uint8_t>(data[bit_pos >> 3] | (0x80 >> (bit_pos & 7)));
            }
        }
    }
    void flag(bool value) { put(1, value ? 1 : 0); }
};

std::uint16_t crc_step(std::uint16_t crc, std::uint8_t byte) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
        crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ AC3_CRC_POLYNOMIAL : crc << 1);
    }
    return crc;
}

// crc1 stands first in the part it protects, the first 5/8 of the frame after the sync
// word: the value that makes the CRC of that part 0. The CRC is linear in its input,
// so crc1 solves M c = CRC(0, 0, rest), M's columns being the CRC of each single bit
// of c followed by the rest as zeros; M is invertible, as x does not divide the
// polynomial.
std::uint16_t leading_crc(const std::uint8_t* part, int count) {
    std::uint16_t target = crc_step(crc_step(0, 0), 0);
    for (int i = 2; i < count; ++i) {
        target = crc_step(target, part[i]);
    }
    std::array<std::uint16_t, 16> column{};
    for (int bit = 0; bit < 16; ++bit) {
        std::uint16_t crc = crc_step(crc_step(0, static_cast<std::uint8_t>((1u << bit) >> 8)),
                                     static_cast<std::uint8_t>((1u << bit) & 0xFF));
        for (int i = 2; i < count; ++i) {
            crc = crc_step(crc, 0);
        }
        column[static_cast<std::size_t>(bit)] = crc;
    }
    // Gauss-Jordan over GF(2): rows are the 16 CRC bits, each with its target bit.
    std::array<std::uint32_t, 16> rows{};
    for (int row = 0; row < 16; ++row) {
        std::uint32_t value = (target >> row) & 1u;
        for (int bit = 0; bit < 16; ++bit) {
            value |= ((column[static_cast<std::size_t>(bit)] >> row) & 1u) << (bit + 1);
        }
        rows[static_cast<std::size_t>(row)] = value;
    }
    for (int bit = 0; bit < 16; ++bit) {
        const std::uint32_t mask = 1u << (bit + 1);
        int pivot = bit;
        while (pivot < 16 && (rows[static_cast<std::size_t>(pivot)] & mask) == 0) {
            ++pivot;
        }
        if (pivot == 16) {
            continue;
        }
        std::swap(rows[static_cast<std::size_t>(bit)], rows[static_cast<std::size_t>(pivot)]);
        for (int row = 0; row < 16; ++row) {
            if (row != bit && (rows[static_cast<std::size_t>(row)] & mask) != 0) {
                rows[static_cast<std::size_t>(row)] ^= rows[static_cast<std::size_t>(bit)];
            }
        }
    }
    std::uint16_t crc = 0;
    for (int bit = 0; bit < 16; ++bit) {
        crc = static_cast<std::uint16_t>(crc | ((rows[static_cast<std::size_t>(bit)] & 1u) << bit));
    }
    return crc;
}

// header: syncword (11) version (2) layer (2) protection_bit (1) bitrate_index (4)
// sampling_frequency (2) padding_bit (1) private_bit (1) mode (2) mode_extension (2)
// copyright (1) original (1) emphasis (2). protection_bit 1: no CRC follows; padding 0.
silent_frame silent_mpeg_audio_frame(const byte_view& header) {
    silent_frame frame;
    if (!header.has(0, MPEG_AUDIO_HEADER_SIZE)) {
        return frame;
    }
    const std::uint32_t value = (be32(header.data) | 0x00010000u) & ~0x00000300u;
    const mpeg_audio_header fields = read_mpeg_audio_header(value);
    if (!fields.valid || fields.length <= MPEG_AUDIO_HEADER_SIZE) {
        return frame;
    }
    for (int i = 0; i < MPEG_AUDIO_HEADER_SIZE; ++i) {
        frame.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
    frame.length = fields.length;
    frame.built = true;
    return frame;
}

void write_ac3_bsi(bit_writer& out, unsigned acmod, bool lfe) {
    out.put(5, AC3_SILENT_BSID);
    out.put(3, 0);  // bsmod: main audio service
    out.put(3, acmod);
    if ((acmod & 1) != 0 && acmod != 1) {
        out.put(2, 0);  // cmixlev
    }
    if ((acmod & 4) != 0) {
        out.put(2, 0);  // surmixlev
    }
    if (acmod == 2) {
        out.put(2, 0);  // dsurmod
    }
    out.flag(lfe);
    // dialnorm, compre, langcode, audprodie; again for the second channel of 1+1.
    for (int program = 0; program < (acmod == 0 ? 2 : 1); ++program) {
        out.put(5, AC3_QUIETEST_DIALNORM);
        out.put(3, 0);
    }
    out.put(2, 1);  // copyrightb 0, origbs 1
    out.put(3, 0);  // timecod1e, timecod2e, addbsie
}

// audblk, without coupling: blksw and dithflag per channel, dynrnge, the strategies,
// the exponents of the first block, the bit allocation parameters, the snr offsets,
// deltbaie, skiple; no mantissa, as every bit allocation pointer is 0.
void write_ac3_block(bit_writer& out, int block, unsigned acmod, bool lfe) {
    const int channels = static_cast<int>(AC3_CHANNELS[acmod]);
    const bool first = block == 0;
    out.put(channels, 0);            // blksw
    out.put(channels, 0);            // dithflag: a zero mantissa stays zero
    out.put(acmod == 0 ? 2 : 1, 0);  // dynrnge (dynrng2e)
    out.flag(first);                 // cplstre, then cplinu 0
    if (first) {
        out.flag(false);
    }
    if (acmod == 2) {
        out.flag(first);  // rematstr, then the flags of no rematrixing
        if (first) {
            out.put(AC3_REMATRIX_BANDS, 0);
        }
    }
    const unsigned strategy = first ? AC3_D45 : AC3_REUSE;
    for (int ch = 0; ch < channels; ++ch) {
        out.put(2, strategy);
    }
    if (lfe) {
        out.flag(first);  // lfeexpstr: D15
    }
    if (first) {
        for (int ch = 0; ch < channels; ++ch) {
            out.put(6, 0);  // chbwcod
        }
        for (int ch = 0; ch < channels; ++ch) {
            out.put(4, AC3_FLOOR_EXPONENT);
            for (int group = 0; group < AC3_BANDWIDTH_GROUPS; ++group) {
                out.put(7, AC3_NO_CHANGE_GROUP);
            }
            out.put(2, 0);  // gainrng
        }
        if (lfe) {
            out.put(4, AC3_FLOOR_EXPONENT);
            for (int group = 0; group < AC3_LFE_GROUPS; ++group) {
                out.put(7, AC3_NO_CHANGE_GROUP);
            }
        }
    }
    out.flag(first);  // baie: sdcycod, fdcycod, sgaincod, dbpbcod, floorcod
    if (first) {
        out.put(2, 2);
        out.put(2, 1);
        out.put(2, 1);
        out.put(2, 2);
        out.put(3, 7);
    }
    out.flag(first);  // snroffste: csnroffst 0 and every fsnroffst 0
    if (first) {
        out.put(6, 0);
        for (int ch = 0; ch < channels + (lfe ? 1 : 0); ++ch) {
            out.put(4, 0);  // fsnroffst
            out.put(3, 4);  // fgaincod
        }
    }
    out.put(2, 0);  // deltbaie, skiple
}

// syncinfo: syncword (16) crc1 (16) fscod (2) frmsizecod (6); bsi; six audblk; auxdata
// (zero bits), auxdatae 0, crcrsv 0, crc2 (16).
silent_frame silent_ac3_frame(const byte_view& header) {
    silent_frame frame;
    const ac3_header fields = read_ac3_header(header);
    if (!fields.valid || fields.length > AC3_LONGEST_FRAME) {
        return frame;
    }
    std::uint8_t* const bytes = frame.bytes.data();
    bit_writer out{bytes, fields.length};
    out.put(16, AC3_SYNC);
    out.put(16, 0);
    out.put(2, fields.fscod);
    out.put(6, fields.frmsizecod);
    const bool lfe = fields.lfe;
    write_ac3_bsi(out, fields.acmod, lfe);
    for (int block = 0; block < AC3_BLOCKS; ++block) {
        write_ac3_block(out, block, fields.acmod, lfe);
    }
    if (out.overrun || out.bit_pos > (fields.length - AC3_CRC2_TAIL) * 8 - 2) {
        return frame;
    }
    const int words = fields.length / 2;
    const int five_eighths = ((words >> 1) + (words >> 3)) * 2;
    const std::uint16_t crc1 = leading_crc(bytes + 2, five_eighths - 2);
    bytes[2] = static_cast<std::uint8_t>(crc1 >> 8);
    bytes[3] = static_cast<std::uint8_t>(crc1 & 0xFF);
    const std::uint16_t crc2 = ac3_crc(bytes + 2, fields.length - 2 - AC3_CRC2_TAIL);
    bytes[fields.length - 2] = static_cast<std::uint8_t>(crc2 >> 8);
    bytes[fields.length - 1] = static_cast<std::uint8_t>(crc2 & 0xFF);
    frame.length = fields.length;
    frame.built = true;
    return frame;
}

}  // namespace

std::uint16_t ac3_crc(const std::uint8_t* bytes, int count) {
    std::uint16_t crc = 0;
    for (int i = 0; i < count; ++i) {
        crc = crc_step(crc, bytes[i]);
    }
    return crc;
}

silent_frame build_silent_frame(audio_codec codec, const byte_view& header) {
    switch (codec) {
        case audio_codec::mpeg_audio: return silent_mpeg_audio_frame(header);
        case audio_codec::ac3: return silent_ac3_frame(header);
        case audio_codec::dts: return silent_frame{};
    }
    return silent_frame{};
}

}  // namespace psinspect

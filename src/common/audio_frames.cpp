/*
 * Turns the first bytes of an MPEG audio, AC-3 or DTS frame into a validity verdict, a frame
 * length, a sample rate and a key that neighbouring frames share. The per-codec readers decode the
 * packed fields, read_frame_header brings their results into one shape, and judge_frame_start
 * follows the length to the next header to confirm the first. Free-format MPEG audio gives no
 * length, so there the next header is searched for instead. No state is kept between calls;
 * results depend only on the bytes passed in.
 */
#include "common/audio_frames.h"

#include "common/syntax.h"

namespace psinspect {

namespace {

// kbit/s by bitrate_index, for MPEG-1 layers I to III and MPEG-2/2.5 layer I and II/III.
constexpr unsigned AUDIO_BIT_RATES[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr unsigned MPEG1_SAMPLE_RATES[3] = {44100, 48000, 32000};

// kbit/s by frmsizecod / 2.
constexpr unsigned AC3_BIT_RATES[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                        192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr unsigned AC3_SAMPLE_RATES[3] = {48000, 44100, 32000};
constexpr unsigned AC3_LAST_BSID = 10;
constexpr int AC3_SYNCINFO_AND_BSID = 6;
constexpr int AC3_SAMPLES_PER_FRAME = 1536;

constexpr int DTS_LENGTH_FIELDS = 10;  // up to SFREQ
constexpr unsigned DTS_SAMPLE_RATES[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                           44100, 0,    0,     12000, 24000, 48000, 0,     0};
// bit/s by RATE; 1411.2 kbit/s is the rate of a CD's samples.
constexpr std::uint64_t DTS_BIT_RATES[32] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                                             256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                                             960000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                                             1536000, 1920000, 2048000, 3072000, 3840000, 0,       0,       0};
constexpr unsigned DTS_FEWEST_BLOCKS = 5;  // NBLKS + 1 is at least 6
// FSIZE holds the length less one, so 95 stands for a 96-byte frame.
constexpr unsigned DTS_SHORTEST_FSIZE = 95;

// Does no bounds check: pos must lie within the view, which callers establish with has() first.
byte_view from(const byte_view& bytes, int pos) { return byte_view{bytes.data + pos, bytes.size - pos}; }

// A free-format frame says nothing of its length, but every frame of its stream is
// free format too: it is confirmed by the next free-format header of the same stream
// key within the longest frame, as a stray sync pattern seldom has one there.
frame_start free_format_next(const byte_view& bytes, unsigned stream_key) {
    for (int pos = MPEG_AUDIO_HEADER_SIZE; pos <= MPEG_AUDIO_LONGEST_FRAME; ++pos) {
        // Running out of bytes before a match is undecided, not a refusal, so a definite no needs
        // a view of at least 2885 bytes: the last position tried, 2881, plus a 4-byte header.
        if (!bytes.has(pos, MPEG_AUDIO_HEADER_SIZE)) {
            return frame_start::more;
        }
        const frame_header next = read_frame_header(audio_codec::mpeg_audio, from(bytes, pos));
        // Length 0 alone does not mean free format, since an invalid header has it too; valid must
        // be tested with it.
        if (next.valid && next.length == 0 && next.stream_key == stream_key) {
            return frame_start::yes;
        }
    }
    return frame_start::no;
}

}  // namespace

mpeg_audio_header read_mpeg_audio_header(std::uint32_t header) {
    mpeg_audio_header frame;
    const unsigned version_bits = (header >> 19) & 3;
    const unsigned layer_bits = (header >> 17) & 3;
    const unsigned rate_index = (header >> 12) & 15;
    const unsigned sample_index = (header >> 10) & 3;
    // These tests also guard the table lookups below: rate index 15 and sample index 3 would read
    // past the ends of their rows.
    if ((header & AUDIO_SYNC_MASK) != AUDIO_SYNC_MASK || version_bits == 1 || layer_bits == 0 || rate_index == 15 ||
        sample_index == 3 || (header & 3) == 2) {
        return frame;
    }
    frame.valid = true;
    frame.version_bits = version_bits;
    frame.layer = 4 - layer_bits;
    // The lower versions halve or quarter the MPEG-1 rates: 44100 becomes 22050 for MPEG-2 and
    // 11025 for MPEG-2.5.
    const unsigned divisor = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 4;
    frame.sample_rate = MPEG1_SAMPLE_RATES[sample_index] / divisor;
    const int table = version_bits == 3 ? static_cast<int>(frame.layer) - 1 : frame.layer == 1 ? 3 : 4;
    frame.bit_rate_kbps = AUDIO_BIT_RATES[table][rate_index];
    frame.mode = (header >> 6) & 3;
    frame.crc = ((header >> 16) & 1) == 0;
    frame.copyright = ((header >> 3) & 1) != 0;
    frame.original = ((header >> 2) & 1) != 0;
    frame.emphasis = header & 3;
    const unsigned padding = (header >> 9) & 1;
    const unsigned bits = frame.bit_rate_kbps * 1000;
    if (bits == 0) {
        frame.length = 0;
    } else if (frame.layer == 1) {
        frame.length = static_cast<int>((12 * bits / frame.sample_rate + padding) * 4);
    } else {
        // The factor is the samples per frame divided by 8, 576 or 1152. At 128 kbit/s and 44100
        // Hz, 144 * 128000 / 44100 truncates to 417 bytes, 418 with padding.
        const unsigned factor = frame.layer == 3 && version_bits != 3 ? 72 : 144;
        frame.length = static_cast<int>(factor * bits / frame.sample_rate + padding);
    }
    return frame;
}

ac3_header read_ac3_header(const byte_view& bytes) {
    ac3_header header;
    // Seven bytes are enough for everything up to lfe: 19 bits through acmod, at most 4 of mix
    // levels and 1 for lfe fill bytes 4 to 6 exactly. Bits of dialnorm that fall in a missing
    // eighth byte read as 0.
    if (!bytes.has(0, AC3_SYNCINFO_AND_BSID + 1) || be16(bytes.data) != AC3_SYNC) {
        return header;
    }
    bit_reader bits{from(bytes, 4)};
    header.fscod = bits.read(2);
    header.frmsizecod = bits.read(6);
    header.bsid = bits.read(5);
    header.bsmod = bits.read(3);
    header.acmod = bits.read(3);
    // The mix level fields are present only for some channel layouts, so they must be skipped
    // exactly when coded or lfe and dialnorm are read from the wrong bits. Odd acmod values other
    // than 1 have a centre beside left and right.
    if ((header.acmod & 1) != 0 && header.acmod != 1) {
        bits.skip(2);
    }
    if ((header.acmod & 4) != 0) {
        bits.skip(2);
    }
    if (header.acmod == 2) {
        header.dsurmod = bits.read(2);
    }
    header.lfe = bits.read_flag();
    header.dialnorm = bits.read(5);
    // Checked before the tables are indexed. A header refused here keeps the fields already read,
    // but valid stays false and the length 0.
    if (header.fscod == 3 || header.frmsizecod >= 2 * 19 || header.bsid > AC3_LAST_BSID) {
        return header;
    }
    header.valid = true;
    header.sample_rate = AC3_SAMPLE_RATES[header.fscod];
    header.bit_rate_kbps = AC3_BIT_RATES[header.frmsizecod / 2];
    // Frames are 1536 samples; at 44.1 kHz the odd codes add the word that rounding
    // left out.
    const unsigned bytes_per_frame = header.bit_rate_kbps * 1000 * AC3_SAMPLES_PER_FRAME / 8 / header.sample_rate;
    // At 128 kbit/s and 44100 Hz the truncated size is 557 bytes, so 278 words; the odd code makes
    // it 279, a frame of 558 bytes.
    const unsigned words = bytes_per_frame / 2 + (header.fscod == 1 ? (header.frmsizecod & 1) : 0);
    header.length = static_cast<int>(words * 2);
    return header;
}

int dts_frame_length(const byte_view& bytes) {
    if (!bytes.has(0, DTS_LENGTH_FIELDS) || be32(bytes.data) != DTS_SYNC) {
        return 0;
    }
    bit_reader bits{from(bytes, 4)};
    bits.skip(1 + 5 + 1);
    const unsigned blocks = bits.read(7);
    const unsigned fsize = bits.read(14);
    bits.skip(6);
    const unsigned sfreq = bits.read(4);
    // Refusing codes without a rate means a nonzero length implies a nonzero sample rate.
    if (DTS_SAMPLE_RATES[sfreq] == 0 || blocks < DTS_FEWEST_BLOCKS || fsize < DTS_SHORTEST_FSIZE) {
        return 0;
    }
    return static_cast<int>(fsize) + 1;
}

unsigned dts_frame_samples(const byte_view& bytes) {
    bit_reader bits{from(bytes, 4)};
    bits.skip(1 + 5 + 1);
    // NBLKS is stored less one, and a block is 32 samples: 15 gives 512.
    return (bits.read(7) + 1) * 32;
}

unsigned dts_sample_rate_of(unsigned sfreq) { return DTS_SAMPLE_RATES[sfreq & 15]; }

std::uint64_t dts_bit_rate_of(unsigned rate) { return DTS_BIT_RATES[rate & 31]; }

unsigned dts_sample_rate(const byte_view& bytes) {
    bit_reader bits{from(bytes, 4)};
    bits.skip(1 + 5 + 1 + 7 + 14 + 6);
    return dts_sample_rate_of(bits.read(4));
}

int frame_header_size(audio_codec codec) {
    switch (codec) {
        case audio_codec::mpeg_audio: return MPEG_AUDIO_HEADER_SIZE;
        case audio_codec::ac3: return AC3_SYNCINFO_AND_BSID + 1;
        case audio_codec::dts: return DTS_LENGTH_FIELDS;
    }
    return DTS_LENGTH_FIELDS;
}

frame_header read_frame_header(audio_codec codec, const byte_view& bytes) {
    frame_header header;
    if (!bytes.has(0, frame_header_size(codec))) {
        return header;
    }
    switch (codec) {
        case audio_codec::mpeg_audio: {
            const mpeg_audio_header frame = read_mpeg_audio_header(be32(bytes.data));
            header.valid = frame.valid;
            header.length = frame.length;
            // The sample rate is at most 48000 and fits below bit 20, so the three parts never
            // overlap. Bit rate and padding are left out because they may change from frame to
            // frame.
            header.stream_key = (frame.version_bits << 24) | (frame.layer << 20) | frame.sample_rate;
            header.samples = frame.layer == 1 ? 384 : frame.layer == 3 && frame.version_bits != 3 ? 576 : 1152;
            header.sample_rate = frame.sample_rate;
            break;
        }
        case audio_codec::ac3: {
            const ac3_header frame = read_ac3_header(bytes);
            header.valid = frame.valid;
            header.length = frame.length;
            header.stream_key = frame.fscod;
            header.samples = AC3_SAMPLES_PER_FRAME;
            header.sample_rate = frame.sample_rate;
            break;
        }
        case audio_codec::dts:
            header.length = dts_frame_length(bytes);
            // stream_key stays 0 for DTS, so a following frame is matched by its validity alone.
            header.valid = header.length > 0;
            // The two readers below do not check the header themselves, so they run only once the
            // length has proved it.
            if (header.valid) {
                header.samples = dts_frame_samples(bytes);
                header.sample_rate = dts_sample_rate(bytes);
            }
            break;
    }
    return header;
}

judged_frame_start judge_frame_start(audio_codec codec, const byte_view& bytes) {
    judged_frame_start judged;
    const int size = frame_header_size(codec);
    // The default verdict is more, which this return and a next header beyond the view both leave
    // in place.
    if (!bytes.has(0, size)) {
        return judged;
    }
    const frame_header& frame = judged.frame = read_frame_header(codec, bytes);
    if (!frame.valid) {
        judged.start = frame_start::no;
    } else if (frame.length == 0) {
        // Must come before the length step: with length 0 the frame would be compared with itself
        // and confirmed.
        judged.start = free_format_next(bytes, frame.stream_key);
    } else if (bytes.has(frame.length, size)) {
        // A 417-byte MPEG audio frame needs 421 bytes in view to get here. The last frame of a
        // stream has no successor and stays at more.
        const frame_header next = read_frame_header(codec, from(bytes, frame.length));
        judged.start = next.valid && next.stream_key == frame.stream_key ? frame_start::yes : frame_start::no;
    }
    return judged;
}

frame_start confirmed_frame_start(audio_codec codec, const byte_view& bytes) {
    return judge_frame_start(codec, bytes).start;
}

}  // namespace psinspect

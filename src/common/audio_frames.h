// The frame headers of the audio elementary streams (MPEG audio, AC-3, DTS): whether
// the bytes at a position are a header a decoder takes, how long its frame is, and
// whether the next frame begins where it says. The start gate of -s and the codec
// probe both decide by these; nothing here touches the run state.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace psinspect {

constexpr int MPEG_AUDIO_HEADER_SIZE = 4;
constexpr int AC3_HEADER_SIZE = 8;  // sync word, crc1, fscod/frmsizecod, bsid/bsmod, acmod...
constexpr int DTS_HEADER_SIZE = 11;

// The fields of one MPEG audio frame header.
struct mpeg_audio_header {
    bool valid = false;
    unsigned version_bits = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 0;         // 1 to 3
    unsigned sample_rate = 0;
    unsigned bit_rate_kbps = 0;  // 0 for free format
    unsigned mode = 0;
    bool crc = false;  // protection_bit 0: a CRC follows the header
    bool copyright = false;
    bool original = false;
    unsigned emphasis = 0;  // 0 none, 1 50/15 us, 3 CCITT J.17
    int length = 0;         // bytes, 0 for free format
};

// syncword (11) version (2) layer (2) protection (1) bitrate_index (4)
// sampling_frequency (2) padding (1) private (1) mode (2) mode_extension (2)
// copyright (1) original (1) emphasis (2). Invalid for a reserved version, layer,
// bit rate index 15, sample rate index 3 or the reserved emphasis.
mpeg_audio_header read_mpeg_audio_header(std::uint32_t header);

// The fields of an AC-3 syncinfo and the start of its bsi.
struct ac3_header {
    bool valid = false;
    unsigned fscod = 0;
    unsigned frmsizecod = 0;
    unsigned bsid = 0;
    unsigned bsmod = 0;
    unsigned acmod = 0;
    unsigned dsurmod = 0;   // 2/0 only: 0 not indicated, 1 not surround encoded, 2 surround encoded
    bool lfe = false;       // lfeon
    unsigned dialnorm = 0;  // 1 to 31: the dialogue level is -dialnorm dB; 0 is reserved (and without byte 8)
    unsigned sample_rate = 0;
    unsigned bit_rate_kbps = 0;
    int length = 0;  // bytes
};

// syncword 0x0B77 (16) crc1 (16) fscod (2) frmsizecod (6) bsid (5) bsmod (3) acmod (3),
// cmixlev (2) with three front channels, surmixlev (2) with surround, dsurmod (2) for
// 2/0, lfeon (1), dialnorm (5): needs the first 7 bytes (8 for dialnorm); invalid for
// fscod 3, frmsizecod above 37 or bsid above 10.
ac3_header read_ac3_header(const byte_view& bytes);

// Full-bandwidth channels by acmod: 1+1, 1/0, 2/0, 3/0, 2/1, 3/1, 2/2, 3/2.
constexpr unsigned AC3_CHANNELS[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// SYNC 0x7FFE8001 (32) FTYPE (1) SHORT (5) CPF (1) NBLKS (7) FSIZE (14) AMODE (6)
// SFREQ (4): the frame's length (FSIZE + 1), or 0 when the bytes are no DTS header
// (a sample rate code of no rate, fewer than 6 blocks or a frame under 96 bytes).
int dts_frame_length(const byte_view& bytes);
// Samples per channel of the DTS frame whose header the bytes hold ((NBLKS + 1) * 32)
// and its sample rate; the header must have been found valid.
unsigned dts_frame_samples(const byte_view& bytes);
unsigned dts_sample_rate(const byte_view& bytes);
// The sample rate an SFREQ code names; 0 for the codes of none.
unsigned dts_sample_rate_of(unsigned sfreq);
// The bit rate a RATE code names, in bit/s; 0 for open (29), variable (30) and
// lossless (31).
std::uint64_t dts_bit_rate_of(unsigned rate);

enum class audio_codec : std::uint8_t { mpeg_audio, ac3, dts };

// Bytes a header of the codec needs to be read: 4, 7 or 10.
int frame_header_size(audio_codec codec);

// One frame header of any of the codecs: valid or not, the frame's length (0 for
// free-format MPEG audio, which has none) and what the next frame's header must
// share with it (version, layer and sample rate; the sample rate code).
struct frame_header {
    bool valid = false;
    int length = 0;
    unsigned stream_key = 0;
    unsigned samples = 0;  // per channel: how long the frame plays, with the rate
    unsigned sample_rate = 0;
};
// From the first frame_header_size(codec) bytes of the view; fewer are not valid.
frame_header read_frame_header(audio_codec codec, const byte_view& bytes);

// Whether a frame that a decoder can start at begins at the first byte of the bytes:
// a valid header, and at its frame length the valid header of the next frame of the
// same stream key (for a free-format MPEG audio frame, which has no length, the next
// free-format header of that key within the longest frame). `more` when the bytes
// end before that can be told.
enum class frame_start : std::uint8_t { no, more, yes };
frame_start confirmed_frame_start(audio_codec codec, const byte_view& bytes);
// The same verdict with the header it read at the first byte (default where the bytes
// are too few to hold one), for a walk that goes on by that frame's length.
struct judged_frame_start {
    frame_start start = frame_start::more;
    frame_header frame{};
};
judged_frame_start judge_frame_start(audio_codec codec, const byte_view& bytes);

// The bytes a confirmation may need: the longest frame of a codec and the next header.
constexpr int MPEG_AUDIO_LONGEST_FRAME = 2881;  // layer III, MPEG-2.5 at 8 kHz, 160 kbit/s
constexpr int AC3_LONGEST_FRAME = 3840;         // 640 kbit/s at 32 kHz
constexpr int DTS_LONGEST_FRAME = 16384;

}  // namespace psinspect

#include "report/codec_probe.h"

#include <array>
#include <cstring>

#include "common/audio_frames.h"
#include "common/run_state.h"
#include "common/syntax.h"
#include "describe/video_headers.h"

namespace psinspect {

namespace {

// The bytes themselves are not run state: probe_fill of each record says how many
// of them are defined.
std::array<std::array<std::uint8_t, PROBE_BUFFER_SIZE>, STREAM_INDEX_COUNT> probe_buffers;

// Bytes from a position on, as a view of their own.
byte_view from(const byte_view& bytes, int pos) { return byte_view{bytes.data + pos, bytes.size - pos}; }

bool has_start_code(const byte_view& bytes, int pos, std::uint32_t code) {
    return bytes.has(pos, START_CODE_SIZE) && be32(bytes.data + pos) == code;
}

constexpr int SEQUENCE_EXTENSION_SIZE = 6;

}  // namespace

// The sequence header, its quantiser matrices, and the next start code: a sequence
// extension there makes the stream MPEG-2.
probe_verdict probe_mpeg_video(const byte_view& bytes, codec_params& params) {
    if (!bytes.has(0, START_CODE_SIZE)) {
        return probe_verdict::more;
    }
    if (!has_start_code(bytes, 0, SEQUENCE_HEADER_CODE)) {
        return probe_verdict::no;
    }
    int next = START_CODE_SIZE + SEQUENCE_HEADER_SIZE;
    if (!bytes.has(0, next)) {
        return probe_verdict::more;
    }
    const sequence_header_fields header = decode_sequence_header(from(bytes, START_CODE_SIZE));
    if (header.horizontal_size == 0 || header.vertical_size == 0 || header.frame_rate_code == 0) {
        return probe_verdict::no;
    }
    bool non_intra = header.load_non_intra_matrix;
    if (header.load_intra_matrix) {
        if (!bytes.has(next, QUANTISER_MATRIX_SIZE)) {
            return probe_verdict::more;
        }
        non_intra = load_non_intra_after_intra(from(bytes, next));
        next += QUANTISER_MATRIX_SIZE;
    }
    if (non_intra) {
        next += QUANTISER_MATRIX_SIZE;
    }
    if (!bytes.has(next, START_CODE_SIZE)) {
        return probe_verdict::more;
    }
    const bool extension = has_start_code(bytes, next, EXTENSION_START_CODE);
    if (extension && !bytes.has(next + START_CODE_SIZE, SEQUENCE_EXTENSION_SIZE)) {
        return probe_verdict::more;
    }
    sequence_params sequence = sequence_params_of(header);
    if (extension) {
        add_sequence_extension(sequence, decode_extension(from(bytes, next + START_CODE_SIZE)));
    }
    params = codec_of_sequence(sequence);
    return probe_verdict::yes;
}

codec_params codec_of_sequence(const sequence_params& params) {
    codec_params codec;
    codec.kind = codec_kind::mpeg_video;
    codec.mpeg2 = params.mpeg2;
    codec.width = params.width;
    codec.height = params.height;
    codec.aspect_code = params.aspect_code;
    codec.frame_rate_code = params.frame_rate_code;
    // The all-ones value marks a variable bit rate in MPEG-1, and encoders write it
    // (without an extension) for one in MPEG-2 too.
    codec.bit_rate = params.bit_rate_value == VARIABLE_BIT_RATE_VALUE ? 0 : std::uint64_t{params.bit_rate_value} * 400;
    return codec;
}

// A frame header is taken once the frame after it begins with a header of the same
// version, layer and sample rate, so that a stray sync pattern inside audio data
// does not pass; a free-format frame, by the next free-format header of its stream.
probe_verdict probe_mpeg_audio(const byte_view& bytes, codec_params& params) {
    const frame_start start = confirmed_frame_start(audio_codec::mpeg_audio, bytes);
    if (start != frame_start::yes) {
        return start == frame_start::more ? probe_verdict::more : probe_verdict::no;
    }
    params = mpeg_audio_params(read_mpeg_audio_header(be32(bytes.data)));
    return probe_verdict::yes;
}

codec_params mpeg_audio_params(const mpeg_audio_header& frame) {
    codec_params params;
    params.kind = codec_kind::mpeg_audio;
    params.mpeg_version = frame.version_bits == 3 ? 1 : frame.version_bits == 2 ? 2 : 25;
    params.layer = frame.layer;
    params.sample_rate = frame.sample_rate;
    params.bit_rate = std::uint64_t{frame.bit_rate_kbps} * 1000;
    params.mode = frame.mode;
    params.channels = frame.mode == 3 ? 1 : 2;
    params.crc = frame.crc;
    params.copyright = frame.copyright;
    params.original = frame.original;
    params.emphasis = frame.emphasis;
    return params;
}

// syncword 0x0B77 (16) crc1 (16) fscod (2) frmsizecod (6) bsid (5) bsmod (3) acmod (3)
// [cmixlev (2)] [surmixlev (2)] [dsurmod (2)] lfeon (1) dialnorm (5)
probe_verdict probe_ac3(const byte_view& bytes, codec_params& params) {
    if (!bytes.has(0, 2)) {
        return probe_verdict::more;
    }
    if (be16(bytes.data) != AC3_SYNC) {
        return probe_verdict::no;
    }
    if (!bytes.has(0, AC3_HEADER_SIZE)) {
        return probe_verdict::more;
    }
    const ac3_header header = read_ac3_header(bytes);
    if (!header.valid) {
        return probe_verdict::no;
    }
    params = codec_params{};
    params.kind = codec_kind::ac3;
    params.sample_rate = header.sample_rate;
    params.bit_rate = std::uint64_t{header.bit_rate_kbps} * 1000;
    params.lfe = header.lfe;
    params.acmod = header.acmod;
    params.dsurmod = header.dsurmod;
    params.dialnorm = header.dialnorm;
    params.channels = AC3_CHANNELS[header.acmod] + (params.lfe ? 1 : 0);
    return probe_verdict::yes;
}

namespace {

// Channels by AMODE 0 to 15.
constexpr unsigned DTS_CHANNELS[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};

}  // namespace

// SYNC 0x7FFE8001 (32) FTYPE (1) SHORT (5) CPF (1) NBLKS (7) FSIZE (14) AMODE (6)
// SFREQ (4) RATE (5) MIX DYNF TIMEF AUXF HDCD (5) EXT_AUDIO_ID (3) EXT_AUDIO (1)
// ASPF (1) LFF (2)
probe_verdict probe_dts(const byte_view& bytes, codec_params& params) {
    if (!bytes.has(0, START_CODE_SIZE)) {
        return probe_verdict::more;
    }
    if (be32(bytes.data) != DTS_SYNC) {
        return probe_verdict::no;
    }
    if (!bytes.has(0, DTS_HEADER_SIZE)) {
        return probe_verdict::more;
    }
    bit_reader bits{from(bytes, 4)};
    bits.skip(1 + 5 + 1 + 7 + 14);
    const unsigned amode = bits.read(6);
    const unsigned sfreq = bits.read(4);
    const unsigned rate = bits.read(5);
    bits.skip(5 + 3 + 1 + 1);
    const unsigned lff = bits.read(2);
    if (dts_sample_rate_of(sfreq) == 0) {
        return probe_verdict::no;
    }
    params = codec_params{};
    params.kind = codec_kind::dts;
    params.sample_rate = dts_sample_rate_of(sfreq);
    params.lfe = lff == 1 || lff == 2;
    params.amode = amode;
    params.bit_rate = dts_bit_rate_of(rate);
    // AMODE above 15 is user defined: its channel count is not known.
    params.channels = amode < 16 ? DTS_CHANNELS[amode] + (params.lfe ? 1 : 0) : 0;
    return probe_verdict::yes;
}

codec_kind expected_codec(stream_kind kind) {
    switch (kind) {
        case stream_kind::mpeg_video: return codec_kind::mpeg_video;
        case stream_kind::mpeg_audio: return codec_kind::mpeg_audio;
        case stream_kind::ac3: return codec_kind::ac3;
        case stream_kind::dts: return codec_kind::dts;
        case stream_kind::lpcm: return codec_kind::lpcm;
        case stream_kind::subpicture: return codec_kind::subpicture;
        default: return codec_kind::unknown;
    }
}

// Format byte: quantization_word_length (2) sampling_frequency (2) reserved (1)
// number_of_audio_channels - 1 (3)
bool read_lpcm_header(const byte_view& substream_header, codec_params& params) {
    if (!substream_header.has(5, 1)) {
        return false;
    }
    const std::uint32_t format = substream_header.at(5);
    constexpr unsigned BITS[4] = {16, 20, 24, 0};
    constexpr unsigned RATES[4] = {48000, 96000, 44100, 32000};
    params = codec_params{};
    params.kind = codec_kind::lpcm;
    params.bits_per_sample = BITS[format >> 6];
    params.sample_rate = RATES[(format >> 4) & 3];
    params.channels = (format & 7) + 1;
    params.bit_rate = std::uint64_t{params.bits_per_sample} * params.sample_rate * params.channels;
    return true;
}

void probe_payload(int record, const std::uint8_t* bytes, int count) {
    stream_record& stream = stats.streams[static_cast<std::size_t>(record)];
    std::uint8_t* buffer = probe_buffers[static_cast<std::size_t>(record)].data();
    const codec_kind kind = expected_codec(identify_index(record).kind);
    probe_verdict (*probe)(const byte_view&, codec_params&) = nullptr;
    switch (kind) {
        case codec_kind::mpeg_video: probe = probe_mpeg_video; break;
        case codec_kind::mpeg_audio: probe = probe_mpeg_audio; break;
        case codec_kind::ac3: probe = probe_ac3; break;
        case codec_kind::dts: probe = probe_dts; break;
        default:
            // Nothing to look for: the kind is all there is to know.
            stream.codec.kind = kind;
            stream.probe_done = true;
            return;
    }
    while (count > 0 && !stream.probe_done) {
        const int room = PROBE_BUFFER_SIZE - stream.probe_fill;
        const int taken = count < room ? count : room;
        std::memcpy(buffer + stream.probe_fill, bytes, static_cast<std::size_t>(taken));
        stream.probe_fill += taken;
        stream.probe_scanned += static_cast<std::uint64_t>(taken);
        bytes += taken;
        count -= taken;
        // Every position up to the first that needs more bytes is looked at; the
        // bytes from that one on are kept for the next call.
        const byte_view held{buffer, stream.probe_fill};
        int pos = 0;
        for (; pos < held.size; ++pos) {
            const probe_verdict verdict = probe(from(held, pos), stream.codec);
            if (verdict == probe_verdict::yes) {
                stream.probe_done = true;
                return;
            }
            if (verdict == probe_verdict::more) {
                break;
            }
        }
        // A header that needs more than the whole buffer cannot be completed.
        if (pos == 0 && stream.probe_fill == PROBE_BUFFER_SIZE) {
            pos = 1;
        }
        stream.probe_fill -= pos;
        std::memmove(buffer, buffer + pos, static_cast<std::size_t>(stream.probe_fill));
        if (stream.probe_scanned >= PROBE_GIVE_UP) {
            stream.codec = codec_params{};
            stream.probe_done = true;
        }
    }
}

}  // namespace psinspect

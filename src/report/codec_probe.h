// Finding the first codec header in a stream's payload and reading its parameters:
// MPEG video sequence headers, MPEG audio frame headers, AC-3 and DTS frames, and
// the LPCM header of private stream 1. The probe holds a small bounded buffer per
// stream and looks at payload bytes only until it has found a header.
#pragma once

#include <cstdint>

#include "common/audio_frames.h"
#include "common/bytes.h"
#include "common/stream_records.h"
#include "describe/video_headers.h"

namespace psinspect {

// Bytes held per stream while a header may still be completed by the next bytes.
constexpr int PROBE_BUFFER_SIZE = 2048;
// Payload bytes looked at before a stream's codec is given up as unknown.
constexpr std::uint64_t PROBE_GIVE_UP = 1 << 20;

// bit_rate_value of a sequence header with a variable bit rate.
constexpr unsigned VARIABLE_BIT_RATE_VALUE = 0x3FFFF;

// The parameters of a sequence (its header with its extensions) as the codec line gives them.
codec_params codec_of_sequence(const sequence_params& params);

// The parameters of an MPEG audio frame header (valid).
codec_params mpeg_audio_params(const mpeg_audio_header& frame);

// The codec a stream of the kind carries.
codec_kind expected_codec(stream_kind kind);

// The LPCM header lies in the substream's own header: 7 bytes from the substream
// byte on. False when fewer bytes are given.
bool read_lpcm_header(const byte_view& substream_header, codec_params& params);

// Appends payload bytes to the probe of record `record` (an index of
// stats.streams) and looks for the header; sets the record's codec and probe_done
// once found or given up.
void probe_payload(int record, const std::uint8_t* bytes, int count);

// One header at the start of `bytes`, for the decoders' tests and for the probe.
enum class probe_verdict : std::uint8_t { no, more, yes };
probe_verdict probe_mpeg_video(const byte_view& bytes, codec_params& params);
probe_verdict probe_mpeg_audio(const byte_view& bytes, codec_params& params);
probe_verdict probe_ac3(const byte_view& bytes, codec_params& params);
probe_verdict probe_dts(const byte_view& bytes, codec_params& params);

}  // namespace psinspect

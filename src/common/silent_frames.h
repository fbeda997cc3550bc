// Audio frames that decode to silence, built from the parameters of a stream's own
// frame header so that they can stand between its frames: MPEG audio frames with
// every allocation zero, AC-3 frames with zero exponents' floor and no mantissa bits,
// LPCM zero samples. DTS has none (its frames are repeated instead). Nothing here
// touches the run state.
#pragma once

#include <array>
#include <cstdint>

#include "common/audio_frames.h"
#include "common/bytes.h"

namespace psinspect {

// Bytes of a header that a silent frame is built from: an MPEG audio header, or an
// AC-3 syncinfo and the bsi up to lfeon (7 bytes).
constexpr int SILENT_FRAME_HEADER_SIZE = AC3_HEADER_SIZE;

struct silent_frame {
    bool built = false;  // false: no silent frame of this stream can be made
    int length = 0;      // bytes, as the stream's frames of the same rate without padding
    std::array<std::uint8_t, AC3_LONGEST_FRAME> bytes{};
};

// A frame that plays as long as the stream's frames and decodes to silence:
// - MPEG audio (layers I to III): the header with the stream's version, layer, bit
//   rate, sample rate, mode and mode extension, no CRC and no padding; every bit after
//   it is zero (layers I and II: each allocation 0, so no scale factor or sample
//   follows; layer III: side information of empty granules, main_data_begin 0).
//   Free format has no length and gets none.
// - AC-3: the stream's fscod, frmsizecod, acmod and lfeon; six audio blocks, the first
//   with new exponents (all at the floor, D45 strategy) and snr offsets of zero, which
//   make every bit allocation pointer 0, dither off, the others reusing them; both CRCs
//   right.
// - DTS: none.
silent_frame build_silent_frame(audio_codec codec, const byte_view& header);

// The CRC of AC-3 (x^16 + x^15 + x^2 + 1, from 0, most significant bit first) of the bytes.
std::uint16_t ac3_crc(const std::uint8_t* bytes, int count);

}  // namespace psinspect

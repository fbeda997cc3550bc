// Streams of many packets for the fault tests, with the payload each output should
// receive. Every packet's payload differs from its neighbours', so that a lost,
// doubled or reordered piece shows in a byte-for-byte comparison.
#pragma once

#include <cstddef>
#include <cstdint>

#include "builders.h"

namespace psinspect::test {

struct made_stream {
    bytes input;
    bytes video;  // payload of stream 0xE0
    bytes audio;  // payload of stream 0xC0
};

// `count` MPEG-2 video packets of `payload_size` bytes with a PTS each, then (when
// `with_audio`) as many audio packets, interleaved one for one.
made_stream interleaved_stream(std::size_t count, std::size_t payload_size, bool with_audio,
                               std::uint64_t first_pts = 90000);

// Appends one packet of stream `stream_id` whose payload is pattern number `index`.
void append_packet(made_stream& stream, std::uint8_t stream_id, std::size_t index, std::size_t payload_size,
                   std::uint64_t pts);

}  // namespace psinspect::test

// A program stream of several MiB made for extraction tests: packs, system headers,
// padding and a little garbage between interleaved audio, video and private stream 1
// packets of every length from 0 to 65535, in both PES syntaxes. Beside the input
// it keeps, packet by packet, the bytes that each packet hands to its stream's
// output, so that a test can tell what every output must receive for given -s and
// -d settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "builders.h"

namespace output_test {

using psinspect::test::bytes;

// The streams the generator writes packets for.
constexpr int AUDIO_0 = 0xC0;
constexpr int AUDIO_1 = 0xC1;
constexpr int AUDIO_2 = 0xC2;  // never selected by the tests; still counted by -d
constexpr int VIDEO_0 = 0xE0;
constexpr int VIDEO_1 = 0xE1;
constexpr int PRIVATE_1 = 0xBD;
constexpr int PADDING = 0xBE;

struct routed_packet {
    int stream_id;
    bytes routed;  // what the packet hands to the output of its stream
};

struct muxed_stream {
    bytes input;
    std::vector<routed_packet> packets;  // every packet of the input, in order

    // What an output of stream_id receives with -d drop_count, and with -s when
    // skip_to_valid.
    bytes expected(int stream_id, int drop_count = 0, bool skip_to_valid = false) const;
};

// At least target_size bytes of input; the same seed gives the same stream.
muxed_stream make_muxed_stream(std::size_t target_size, std::uint32_t seed = 1);

// What the start gate of -s lets through of the bytes routed to stream_id: all from
// the first MPEG audio frame header followed by another at its frame length (ids 0xC0
// to 0xDF) or sequence header start code (0xE0 up) on; nothing for the other ids or
// when no such header comes.
bytes gate_cut(int stream_id, const bytes& routed);

}  // namespace output_test

/*
 * Builds a test stream and, beside it, the payload each output should receive; append_packet adds
 * each packet to both, and interleaved_stream calls it in stream order.
 */
#include "stream_makers.h"

namespace psinspect::test {

void append_packet(made_stream& stream, std::uint8_t stream_id, std::size_t index, std::size_t payload_size,
                   std::uint64_t pts) {
    bytes payload(payload_size);
    // Packet 0 begins 1, 14, 27 and packet 1 begins 8, 21, 34, wrapping at 256.
    for (std::size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<std::uint8_t>(index * 7 + i * 13 + 1);
    const bytes packet_bytes = pes_mpeg2({.stream_id = stream_id, .pts = pts, .payload = payload});
    stream.input.insert(stream.input.end(), packet_bytes.begin(), packet_bytes.end());
    bytes& output = stream_id >= 0xE0 ? stream.video : stream.audio;
    output.insert(output.end(), payload.begin(), payload.end());
}

made_stream interleaved_stream(std::size_t count, std::size_t payload_size, bool with_audio, std::uint64_t first_pts) {
    made_stream stream;
    for (std::size_t k = 0; k < count; ++k) {
        // Video takes even pattern numbers, audio odd ones.
        append_packet(stream, 0xE0, 2 * k, payload_size, first_pts + 3600 * k);
        if (with_audio) append_packet(stream, 0xC0, 2 * k + 1, payload_size, first_pts + 3600 * k);
    }
    return stream;
}

}  // namespace psinspect::test

#include "muxed_stream.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

namespace output_test {

namespace {

using namespace psinspect::test;

constexpr std::size_t WINDOW_SIZE = 200;  // the first bytes of a packet, read and decoded in one piece
constexpr unsigned MAX_PACKET_LENGTH = 65535;

const bytes SEQUENCE_HEADER_CODE{0x00, 0x00, 0x01, 0xB3};
const bytes AUDIO_FRAME_SYNC{0xFF, 0xFD, 0x14, 0xC4};  // layer II, 32 kbit/s, 48 kHz, mono
constexpr std::size_t AUDIO_FRAME_LENGTH = 96;

bool is_mpeg_audio(int stream_id) { return stream_id >= 0xC0 && stream_id <= 0xDF; }

// What a packet body hands to its stream's output: every byte from payload_pos on
// (0 without a PES header), however far past the window the header reaches.
bytes routed_part(const bytes& body, std::size_t payload_pos) {
    const std::size_t first = std::min(body.size(), payload_pos);
    return bytes(body.begin() + static_cast<std::ptrdiff_t>(first), body.end());
}

void put(bytes& to, std::size_t pos, const bytes& what) {
    if (pos + what.size() <= to.size()) {
        std::copy(what.begin(), what.end(), to.begin() + static_cast<std::ptrdiff_t>(pos));
    }
}

class generator {
public:
    explicit generator(std::uint32_t seed) : rng_(seed) {}

    muxed_stream run(std::size_t target_size) {
        // A fixed opening, so that the first audio packets and the first headers
        // that the start gate looks for lie where the tests need them.
        add_raw(pack_header_mpeg2(clock_));
        add_packet(0xBB, system_header(), {});
        pes_packet(AUDIO_0, 400, true);
        pes_packet(AUDIO_2, 300, false);
        pes_packet(VIDEO_0, 5000, false);
        pes_packet(AUDIO_1, 250, true);
        pes_packet(VIDEO_1, 3000, true);
        pes_packet(PRIVATE_1, 500, true);
        padding(600);
        pes_packet(VIDEO_0, 60000, true);
        pes_packet(VIDEO_0, 201, false);
        pes_packet(AUDIO_1, 1000, false);
        pes_packet(VIDEO_0, 65535, true);
        pes_packet(AUDIO_0, 0, true);
        while (out_.input.size() < target_size) next_element();
        add_raw(program_end());
        return std::move(out_);
    }

private:
    unsigned pick(unsigned low, unsigned high) { return low + static_cast<unsigned>(rng_() % (high - low + 1)); }
    bool chance(unsigned percent) { return rng_() % 100 < percent; }

    void add_raw(const bytes& b) { out_.input.insert(out_.input.end(), b.begin(), b.end()); }
    void add_packet(int stream_id, const bytes& packet_bytes, bytes routed) {
        add_raw(packet_bytes);
        out_.packets.push_back({stream_id, std::move(routed)});
    }

    void next_element() {
        const unsigned roll = pick(0, 999);
        if (roll < 60) {
            clock_ += 3600;
            const unsigned extension = pick(0, 299);
            const unsigned stuffing = pick(0, 7);
            add_raw(chance(50) ? pack_header_mpeg2(clock_, extension, stuffing) : pack_header_mpeg1(clock_));
        } else if (roll < 75) {
            add_packet(0xBB, system_header(), {});
        } else if (roll < 120) {
            padding(pick(0, 3000));
        } else if (roll < 130) {
            add_raw(garbage(pick(1, 40), static_cast<std::uint32_t>(rng_())));
        } else if (roll < 132) {
            add_raw(program_end());
        } else {
            static constexpr int STREAMS[] = {VIDEO_0, VIDEO_0, VIDEO_0, VIDEO_1, AUDIO_0,
                                              AUDIO_0, AUDIO_1, AUDIO_1, AUDIO_2, PRIVATE_1};
            const int stream_id = STREAMS[pick(0, std::size(STREAMS) - 1)];
            const unsigned length = packet_length(stream_id);
            pes_packet(stream_id, length, stream_id == PRIVATE_1 || chance(60));
        }
    }

    unsigned packet_length(int stream_id) {
        const unsigned roll = pick(0, 99);
        if (roll < 3) return pick(0, 12);
        if (roll < 13) return pick(13, 200);
        if (roll < 15) return pick(199, 202);
        if (stream_id == VIDEO_0 || stream_id == VIDEO_1) {
            if (roll < 20) return MAX_PACKET_LENGTH;
            return roll < 60 ? pick(2000, 20000) : pick(20000, MAX_PACKET_LENGTH);
        }
        return pick(201, 4000);
    }

    void padding(unsigned length) { add_packet(PADDING, padding_packet(length), routed_part(repeat(0xFF, length), 0)); }

    // A PES packet of the given length. Its header is built first; when the length
    // leaves room for a payload after it, the payload fills the rest, else the
    // packet ends inside its header.
    void pes_packet(int stream_id, unsigned length, bool mpeg2) {
        clock_ += 1800;
        bytes header;
        std::size_t payload_pos = 0;
        bool header_as_announced = true;
        if (mpeg2) {
            pes2_fields f{.stream_id = static_cast<std::uint8_t>(stream_id)};
            if (chance(80)) f.pts = clock_;
            if (f.pts && chance(30)) f.dts = clock_ - 900;
            f.header_stuffing = chance(30) ? pick(0, 12) : 0;
            if (stream_id == VIDEO_1 && chance(5)) {
                // A header length beyond the window: the window gives nothing, and
                // the header's bytes after it are skipped too.
                f.header_length = pick(190, 255);
                header_as_announced = false;
            }
            header = pes_mpeg2_body(f);
            payload_pos = 3 + header[2];
        } else {
            pes1_fields f{.stream_id = static_cast<std::uint8_t>(stream_id)};
            f.stuffing = chance(30) ? pick(0, 16) : 0;
            f.std_field = chance(50);
            f.std_scale_1024 = chance(50);
            f.std_size = pick(0, 8191);
            if (chance(70)) f.pts = clock_;
            if (f.pts && chance(30)) f.dts = clock_ - 900;
            header = pes_mpeg1_body(f);
            payload_pos = header.size();
        }

        bytes body = header;
        if (length >= header.size()) {
            bytes payload = filler(stream_id, length - header.size());
            if (header_as_announced) shape_payload(stream_id, payload);
            body.insert(body.end(), payload.begin(), payload.end());
            bytes routed = routed_part(body, payload_pos);
            if (header_as_announced && routed != payload) {
                throw std::logic_error("the payload of a built packet does not begin where its header says");
            }
            add_packet(stream_id, packet(static_cast<std::uint8_t>(stream_id), body), std::move(routed));
        } else {
            body.resize(length);
            add_packet(stream_id, packet(static_cast<std::uint8_t>(stream_id), body), routed_part(body, payload_pos));
        }
    }

    // Payload bytes. MPEG audio payload holds no 0xFF, so that its only frame syncs
    // are those placed by shape_payload.
    bytes filler(int stream_id, std::size_t size) {
        bytes payload(size);
        for (std::uint8_t& b : payload) {
            b = static_cast<std::uint8_t>(rng_());
            if (is_mpeg_audio(stream_id) && b == 0xFF) b = 0x7F;
        }
        return payload;
    }

    // Places the headers that -s looks for: inside payloads, split over two packets
    // of a stream, and after near misses.
    void shape_payload(int stream_id, bytes& payload) {
        const int n = shaped_[stream_id]++;
        bytes& carry = carry_[stream_id];
        if (!carry.empty() && payload.size() >= carry.size()) {
            put(payload, 0, carry);
            carry.clear();
        }
        if (payload.size() < 8) return;
        const std::size_t anywhere = pick(0, static_cast<unsigned>(payload.size() - 4));
        if (stream_id == VIDEO_0 || stream_id == VIDEO_1) {
            if (stream_id == VIDEO_0 && n == 0) {
                put(payload, 10, {0x00, 0x00, 0x01, 0xB8});  // a GOP header and a picture
                put(payload, 30, {0x00, 0x00, 0x01, 0x00});  // header: not where -s starts
            } else if (stream_id == VIDEO_0 && n == 2) {
                put(payload, payload.size() - 2, {0x00, 0x00});
                carry = {0x01, 0xB3};
            } else if (stream_id == VIDEO_1 && n == 1) {
                put(payload, 77, SEQUENCE_HEADER_CODE);
            } else if (n >= 3 && chance(10)) {
                put(payload, anywhere, SEQUENCE_HEADER_CODE);
            }
        } else if (is_mpeg_audio(stream_id)) {
            // A header passes the gate only with the next one a frame length on.
            if (stream_id == AUDIO_0 && n == 0) {
                put(payload, 0, {0xFF, 0xDF, 0xFF, 0xC0});  // no frame sync
                put(payload, 50, AUDIO_FRAME_SYNC);         // a header alone
                put(payload, 200, AUDIO_FRAME_SYNC);
                put(payload, 200 + AUDIO_FRAME_LENGTH, AUDIO_FRAME_SYNC);
            } else if (stream_id == AUDIO_1 && n == 0) {
                payload.back() = 0xFF;
                carry = cat({{0xFD, 0x14, 0xC4}, repeat(0x00, AUDIO_FRAME_LENGTH - 4), AUDIO_FRAME_SYNC});
            } else if (n >= 1 && chance(15)) {
                put(payload, anywhere, AUDIO_FRAME_SYNC);
                if (chance(50)) put(payload, anywhere + AUDIO_FRAME_LENGTH, AUDIO_FRAME_SYNC);
            }
        }
    }

    std::mt19937 rng_;
    muxed_stream out_;
    std::uint64_t clock_ = 90000;
    std::map<int, int> shaped_;   // payloads shaped so far, per stream
    std::map<int, bytes> carry_;  // the rest of a header split at the end of the last payload
};

}  // namespace

bytes muxed_stream::expected(int stream_id, int drop_count, bool skip_to_valid) const {
    bytes out;
    for (const routed_packet& p : packets) {
        if (is_mpeg_audio(p.stream_id) && drop_count != 0) {
            --drop_count;
            continue;
        }
        if (p.stream_id == stream_id) out.insert(out.end(), p.routed.begin(), p.routed.end());
    }
    return skip_to_valid ? gate_cut(stream_id, out) : out;
}

muxed_stream make_muxed_stream(std::size_t target_size, std::uint32_t seed) { return generator(seed).run(target_size); }

bytes gate_cut(int stream_id, const bytes& routed) {
    const auto holds = [&routed](std::size_t pos, const bytes& what) {
        return pos + what.size() <= routed.size() &&
               std::equal(what.begin(), what.end(), routed.begin() + static_cast<std::ptrdiff_t>(pos));
    };
    for (std::size_t pos = 0; pos + 4 <= routed.size(); ++pos) {
        // The only frame headers are those placed; at the end of the input a frame
        // that reaches it needs no next one.
        const bool passes = is_mpeg_audio(stream_id)
                                ? holds(pos, AUDIO_FRAME_SYNC) && (holds(pos + AUDIO_FRAME_LENGTH, AUDIO_FRAME_SYNC) ||
                                                                   routed.size() - pos <= AUDIO_FRAME_LENGTH)
                                : stream_id >= 0xE0 && holds(pos, SEQUENCE_HEADER_CODE);
        if (passes) return bytes(routed.begin() + static_cast<std::ptrdiff_t>(pos), routed.end());
    }
    return {};
}

}  // namespace output_test

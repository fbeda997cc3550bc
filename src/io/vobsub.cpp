#include "io/vobsub.h"

#include <array>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/run_state.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "io/chunk_chain.h"

namespace psinspect {

namespace {

constexpr int PACK_HEADER_SIZE = START_CODE_SIZE + MPEG2_PACK_SIZE;
constexpr int PES_FIXED_SIZE = START_CODE_SIZE + PACKET_LENGTH_SIZE + 3;  // to PES_header_data_length
constexpr int PADDING_HEAD = START_CODE_SIZE + PACKET_LENGTH_SIZE;
// Payload bytes a pack takes: what its sector holds after the pack header, the PES
// header with a PTS and the substream byte.
constexpr int PACK_PAYLOAD = VOBSUB_PACK_SIZE - PACK_HEADER_SIZE - PES_FIXED_SIZE - TIMESTAMP_SIZE - 1;
// A DVD's mux rate, 10.08 Mbit/s, in units of 50 bytes/s.
constexpr std::uint32_t DVD_MUX_RATE = 25200;

// Appends fields most significant bit first.
struct bit_packer {
    std::uint8_t* out = nullptr;
    int bit = 0;
    void put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i, ++bit) {
            const auto mask = static_cast<std::uint8_t>(0x80 >> (bit & 7));
            if (((value >> i) & 1) != 0) {
                out[bit >> 3] |= mask;
            } else {
                out[bit >> 3] &= static_cast<std::uint8_t>(~mask);
            }
        }
    }
    // A 33-bit clock in three parts, each closed by a marker bit.
    void put_clock(std::uint64_t value) {
        put(value >> 30, 3);
        put(1, 1);
        put(value >> 15, 15);
        put(1, 1);
        put(value, 15);
        put(1, 1);
    }
};

void put_start_code(std::uint8_t* p, int stream_id) {
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = static_cast<std::uint8_t>(stream_id);
}

void put_length(std::uint8_t* p, int length) {
    p[0] = static_cast<std::uint8_t>(length >> 8);
    p[1] = static_cast<std::uint8_t>(length);
}

// pack_start_code, '01', system_clock_reference_base (33 with markers),
// system_clock_reference_extension (9), marker, program_mux_rate (22), two markers,
// reserved (5), pack_stuffing_length (3)
void put_pack_header(std::uint8_t* p, std::uint64_t scr_base) {
    put_start_code(p, PACK_START_CODE & 0xFF);
    bit_packer bits{p + START_CODE_SIZE};
    bits.put(0b01, 2);
    bits.put_clock(scr_base % PTS_WRAP);
    bits.put(0, 9);
    bits.put(1, 1);
    bits.put(DVD_MUX_RATE, 22);
    bits.put(0b11, 2);
    bits.put(0x1F, 5);
    bits.put(0, 3);
}

// One sector: the pack header, the PES packet with `stuffing` bytes of header stuffing
// where the room left is too small for a padding packet, then that padding packet.
void queue_pack(int number, bool has_pts, std::uint64_t pts, const std::uint8_t* bytes, int count) {
    std::array<std::uint8_t, VOBSUB_PACK_SIZE> sector{};
    vobsub_output& vobsub = outputs.vobsub[static_cast<std::size_t>(number)];
    const std::uint64_t scr = vobsub.units.empty() ? 0 : vobsub.units.back().pts;
    put_pack_header(sector.data(), scr);
    std::uint8_t* pes = sector.data() + PACK_HEADER_SIZE;
    const int stamp = has_pts ? TIMESTAMP_SIZE : 0;
    int room = VOBSUB_PACK_SIZE - PACK_HEADER_SIZE - PES_FIXED_SIZE - stamp - 1 - count;
    const int stuffing = room < PADDING_HEAD ? room : 0;
    room -= stuffing;
    put_start_code(pes, PRIVATE_STREAM_1_ID);
    put_length(pes + START_CODE_SIZE, 3 + stamp + stuffing + 1 + count);
    pes[6] = 0x81;  // '10', original
    pes[7] = has_pts ? 0x80 : 0x00;
    pes[8] = static_cast<std::uint8_t>(stamp + stuffing);
    std::uint8_t* p = pes + PES_FIXED_SIZE;
    if (has_pts) {
        bit_packer bits{p};
        bits.put(0b0010, 4);
        bits.put_clock(pts % PTS_WRAP);
        p += TIMESTAMP_SIZE;
    }
    std::memset(p, 0xFF, static_cast<std::size_t>(stuffing));
    p += stuffing;
    *p++ = static_cast<std::uint8_t>(SUBPICTURE_BASE + number);
    std::memcpy(p, bytes, static_cast<std::size_t>(count));
    p += count;
    if (room > 0) {
        put_start_code(p, PADDING_STREAM_ID);
        put_length(p + START_CODE_SIZE, room - PADDING_HEAD);
        std::memset(p + PADDING_HEAD, 0xFF, static_cast<std::size_t>(room - PADDING_HEAD));
    }
    append_to_slot(substream_index(SUBPICTURE_BASE + number), sector.data(), VOBSUB_PACK_SIZE);
    vobsub.written += VOBSUB_PACK_SIZE;
}

}  // namespace

bool names_vobsub(int slot_index, const char* file_name) {
    const std::size_t length = file_name != nullptr ? std::strlen(file_name) : 0;
    return identify_index(slot_index).kind == stream_kind::subpicture && is_substream_index(slot_index) && length > 4 &&
           std::strcmp(file_name + length - 4, ".sub") == 0;
}

void set_up_vobsub(int slot_index) {
    vobsub_output& vobsub = outputs.vobsub[static_cast<std::size_t>(substream_at(slot_index) - SUBPICTURE_BASE)];
    const std::string sub_name = slot_of(slot_index).file_name;
    vobsub.on = true;
    vobsub.index_name = sub_name.substr(0, sub_name.size() - 3) + "idx";
}

// A packet longer than a sector holds (none on a DVD) takes several, the PTS in the first.
void queue_vobsub_packet(int number, bool has_pts, std::uint64_t pts, const std::uint8_t* bytes, int count) {
    vobsub_output& vobsub = outputs.vobsub[static_cast<std::size_t>(number)];
    if (has_pts) {
        vobsub.units.push_back({pts, vobsub.written});
    }
    do {
        const int piece = count < PACK_PAYLOAD ? count : PACK_PAYLOAD;
        queue_pack(number, has_pts, pts, bytes, piece);
        has_pts = false;
        bytes += piece;
        count -= piece;
    } while (count > 0);
}

}  // namespace psinspect

/*
 * Decodes the navigation packets of DVD program streams and writes their fields as listing text.
 * decode_navigation() tells the kind by the first byte and checks once that the body reaches the
 * last field wanted, which lets the decoders below it read fixed positions without further checks.
 * find_pack_dsi() walks the packets after a pack header and uses the same decoder to find a
 * complete DSI. vobu_angle() then works from such a DSI, with its running state held by the
 * caller.
 */
#include "describe/navigation.h"

#include "common/clock.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "describe/line_text.h"

namespace psinspect {

namespace {

// Positions within the packet's body: the substream byte is at 0, the data after it.
constexpr int DATA = 1;
// The hexadecimal parts count from the byte after the substream id, so DATA shifts each by one:
// PCI_VOBU_S_PTM is 1 + 0x0C, byte 13 of the body.
constexpr int PCI_NV_PCK_LBN = DATA + 0x00;
constexpr int PCI_VOBU_S_PTM = DATA + 0x0C;
constexpr int PCI_VOBU_E_PTM = DATA + 0x10;
constexpr int PCI_VOBU_SE_E_PTM = DATA + 0x14;
constexpr int PCI_C_ELTM = DATA + 0x18;
constexpr int PCI_NSML_AGLI = DATA + 0x3C;  // 9 destinations of 4 bytes
// One past the last byte decoded: 1 + 60 + 9 * 4 = 97. A field added beyond it must raise this
// bound, or it would be read unchecked.
constexpr int PCI_DECODED_END = PCI_NSML_AGLI + ANGLE_LIMIT * 4;

constexpr int DSI_NV_PCK_SCR = DATA + 0x00;
constexpr int DSI_NV_PCK_LBN = DATA + 0x04;
constexpr int DSI_VOBU_EA = DATA + 0x08;
constexpr int DSI_VOBU_VOB_IDN = DATA + 0x18;
constexpr int DSI_VOBU_C_IDN = DATA + 0x1B;
constexpr int DSI_C_ELTM = DATA + 0x1C;
constexpr int DSI_VOBU_SML_CAT = DATA + 0x20;
constexpr int DSI_ILVU_EA = DATA + 0x22;
constexpr int DSI_NXT_ILVU_SA = DATA + 0x26;
constexpr int DSI_VOB_V_S_PTM = DATA + 0x2C;
constexpr int DSI_VOB_V_E_PTM = DATA + 0x30;
constexpr int DSI_VOB_A_GAPS = DATA + 0x34;  // 8 streams of 16 bytes
constexpr int DSI_SML_AGLI = DATA + 0xB4;    // 9 angles of 6 bytes
// The same bound for the DSI: 1 + 180 + 9 * 6 = 235.
constexpr int DSI_DECODED_END = DSI_SML_AGLI + ANGLE_LIMIT * 6;

// VOBU_SML_CAT's flags.
constexpr std::uint32_t SML_PREU = 0x8000;
constexpr std::uint32_t SML_ILVU = 0x4000;
constexpr std::uint32_t SML_UNIT_START = 0x2000;
constexpr std::uint32_t SML_UNIT_END = 0x1000;

// Neither reader checks bounds; the caller must have made sure that the body holds the field.
std::uint32_t field32(const byte_view& body, int pos) { return be32(body.data + pos); }
std::uint32_t field16(const byte_view& body, int pos) { return be16(body.data + pos); }

// The destinations of the angle table that are not 0, `step` bytes apart.
int named_angles(const byte_view& body, int table, int step) {
    // Only the first four bytes of an entry are tested, so the last two of a 6-byte DSI entry do
    // not count. The result is a count and not a position: entries 1 and 3 alone give 2.
    int count = 0;
    for (int angle = 0; angle < ANGLE_LIMIT; ++angle) {
        count += field32(body, table + angle * step) != 0 ? 1 : 0;
    }
    return count;
}

// The body must hold at least PCI_DECODED_END bytes, as decode_navigation() checks before the
// call.
pci_fields decode_pci(const byte_view& body) {
    pci_fields pci;
    pci.nv_pck_lbn = field32(body, PCI_NV_PCK_LBN);
    pci.vobu_s_ptm = field32(body, PCI_VOBU_S_PTM);
    pci.vobu_e_ptm = field32(body, PCI_VOBU_E_PTM);
    pci.vobu_se_e_ptm = field32(body, PCI_VOBU_SE_E_PTM);
    pci.c_eltm = field32(body, PCI_C_ELTM);
    pci.angles = named_angles(body, PCI_NSML_AGLI, 4);
    return pci;
}

// The body must hold at least DSI_DECODED_END bytes.
dsi_fields decode_dsi(const byte_view& body) {
    dsi_fields dsi;
    dsi.nv_pck_scr = field32(body, DSI_NV_PCK_SCR);
    dsi.nv_pck_lbn = field32(body, DSI_NV_PCK_LBN);
    dsi.vobu_ea = field32(body, DSI_VOBU_EA);
    dsi.vob_idn = field16(body, DSI_VOBU_VOB_IDN);
    dsi.c_idn = body.at(DSI_VOBU_C_IDN);
    dsi.c_eltm = field32(body, DSI_C_ELTM);
    // One 16-bit word carries the four flags in its top bits: 0x6000 sets ilvu and unit_start and
    // leaves preu and unit_end false.
    const std::uint32_t category = field16(body, DSI_VOBU_SML_CAT);
    dsi.preu = (category & SML_PREU) != 0;
    dsi.ilvu = (category & SML_ILVU) != 0;
    dsi.unit_start = (category & SML_UNIT_START) != 0;
    dsi.unit_end = (category & SML_UNIT_END) != 0;
    dsi.ilvu_ea = field32(body, DSI_ILVU_EA);
    dsi.nxt_ilvu_sa = field32(body, DSI_NXT_ILVU_SA);
    dsi.vob_v_s_ptm = field32(body, DSI_VOB_V_S_PTM);
    dsi.vob_v_e_ptm = field32(body, DSI_VOB_V_E_PTM);
    for (int stream = 0; stream < NAVIGATION_AUDIO_STREAMS; ++stream) {
        audio_gap_fields& gaps = dsi.audio_gaps[static_cast<std::size_t>(stream)];
        // Each stream has two stop times followed by two lengths, paired by index. Stream 2 starts
        // at 53 + 32 = 85, so its stop times are at 85 and 89 and their lengths at 93 and 97.
        const int at = DSI_VOB_A_GAPS + stream * 16;
        gaps.stop_ptm = {field32(body, at), field32(body, at + 4)};
        gaps.gap_length = {field32(body, at + 8), field32(body, at + 12)};
    }
    dsi.angles = named_angles(body, DSI_SML_AGLI, 6);
    return dsi;
}

// The separator comes first, so a field can follow any text already on the line.
template <std::size_t N>
char* put_field(char* p, const char (&name)[N], unsigned long long value) {
    p = put_literal(p, "; ");
    p = put_literal(p, name);
    p = put_char(p, '=');
    return put_decimal(p, value);
}

template <std::size_t N>
char* put_flag(char* p, bool set, const char (&name)[N]) {
    return set ? put_literal(put_literal(p, "; "), name) : p;
}

}  // namespace

navigation_fields decode_navigation(const byte_view& body) {
    navigation_fields navigation;
    // An empty body has no substream byte to read, so the result stays as default-constructed.
    if (!body.has(0, 1)) {
        return navigation;
    }
    navigation.substream = static_cast<int>(body.at(0));
    switch (identify_navigation(navigation.substream).kind) {
        case stream_kind::pci:
            navigation.kind = navigation_kind::pci;
            // A body that is too short still reports its kind; only the fields stay undecoded, and
            // complete tells callers not to use them.
            navigation.complete = body.has(0, PCI_DECODED_END);
            if (navigation.complete) {
                navigation.pci = decode_pci(body);
            }
            break;
        case stream_kind::dsi:
            navigation.kind = navigation_kind::dsi;
            navigation.complete = body.has(0, DSI_DECODED_END);
            if (navigation.complete) {
                navigation.dsi = decode_dsi(body);
            }
            break;
        default: navigation.kind = navigation_kind::other; break;
    }
    return navigation;
}

// The output argument is written only when the result is true.
bool find_pack_dsi(const byte_view& after_pack_header, dsi_fields& dsi) {
    const byte_view& bytes = after_pack_header;
    int pos = 0;
    while (bytes.has(pos, 1) && bytes.at(pos) == 0xFF) {
        ++pos;  // pack_stuffing_byte
    }
    constexpr int PACKET_HEAD = START_CODE_SIZE + PACKET_LENGTH_SIZE;
    // The shift drops the stream id, so just the 00 00 01 prefix is compared.
    while (bytes.has(pos, PACKET_HEAD) && be32(bytes.data + pos) >> 8 == 0x000001) {
        const int stream_id = static_cast<int>(bytes.at(pos + 3));
        // Only system headers and private stream 2 packets are stepped over. Any other packet ends
        // the search, so a pack of ordinary data is given up at once.
        if (stream_id != SYSTEM_HEADER_ID && stream_id != PRIVATE_STREAM_2_ID) {
            return false;
        }
        const int body = pos + PACKET_HEAD;
        const int length = static_cast<int>(be16(bytes.data + pos + START_CODE_SIZE));
        if (stream_id == PRIVATE_STREAM_2_ID) {
            // The stated length may run past the bytes at hand, so the body is cut to what is
            // there: a length of 1018 with 500 bytes present gives 500, still enough for the 235
            // of a DSI.
            const int present = bytes.size - body < length ? bytes.size - body : length;
            const navigation_fields navigation = decode_navigation(byte_view{bytes.data + body, present});
            if (navigation.kind == navigation_kind::dsi && navigation.complete) {
                dsi = navigation.dsi;
                return true;
            }
        }
        // A PCI or an incomplete DSI leads on to the next packet. Even a length of 0 moves on by
        // the 6 header bytes, so the loop cannot stand still.
        pos = body + length;
    }
    return false;
}

// The caller keeps first_cell between calls and starts it negative; it holds the lowest cell
// number met in the current interleaved stretch.
int vobu_angle(const dsi_fields& dsi, int& first_cell) {
    // Outside interleaved units there is no angle, and the lowest cell is forgotten so that the
    // next stretch starts afresh.
    if (!dsi.ilvu) {
        first_cell = -1;
        return 0;
    }
    const int cell = static_cast<int>(dsi.c_idn);
    // A lower cell moves the base down, but numbers already returned stay as they were: cells 4,
    // 5, 3, 4 give angles 1, 2, 1, 2.
    if (first_cell < 0 || cell < first_cell) {
        first_cell = cell;
    }
    return cell - first_cell + 1;
}

char* print_navigation_fields(char* p, const navigation_fields& navigation) {
    // An incomplete packet adds nothing to the line.
    if (!navigation.complete) {
        return p;
    }
    if (navigation.kind == navigation_kind::pci) {
        const pci_fields& pci = navigation.pci;
        p = put_field(p, "lbn", pci.nv_pck_lbn);
        p = put_seconds(put_literal(p, "; vobu "), pci.vobu_s_ptm, PTS_HZ);
        p = put_seconds(put_literal(p, " to "), pci.vobu_e_ptm, PTS_HZ);
        // The angle count is left out when it is 0.
        return pci.angles != 0 ? put_field(p, "angles", static_cast<unsigned>(pci.angles)) : p;
    }
    if (navigation.kind != navigation_kind::dsi) {
        return p;
    }
    const dsi_fields& dsi = navigation.dsi;
    p = put_field(p, "lbn", dsi.nv_pck_lbn);
    p = put_field(p, "vob", dsi.vob_idn);
    p = put_field(p, "cell", dsi.c_idn);
    p = put_flag(p, dsi.preu, "preu");
    p = put_flag(p, dsi.ilvu, "ilvu");
    p = put_flag(p, dsi.unit_start, "unit start");
    p = put_flag(p, dsi.unit_end, "unit end");
    if (dsi.angles != 0) {
        p = put_field(p, "angles", static_cast<unsigned>(dsi.angles));
    }
    for (int audio = 0; audio < NAVIGATION_AUDIO_STREAMS; ++audio) {
        const audio_gap_fields& gaps = dsi.audio_gaps[static_cast<std::size_t>(audio)];
        for (std::size_t i = 0; i < gaps.stop_ptm.size(); ++i) {
            // Slots with length 0 are skipped. A gap of 2880 ticks at 180000 in stream 1 reads ";
            // gap audio 1 at 2.000 sec for 0.032 sec".
            if (gaps.gap_length[i] != 0) {
                p = put_decimal(put_literal(p, "; gap audio "), static_cast<unsigned>(audio));
                p = put_seconds(put_literal(p, " at "), gaps.stop_ptm[i], PTS_HZ);
                p = put_seconds(put_literal(p, " for "), gaps.gap_length[i], PTS_HZ);
            }
        }
    }
    return p;
}

}  // namespace psinspect

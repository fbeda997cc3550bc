// The navigation packets of a DVD: the private stream 2 packets at the start of every
// VOBU, the PCI (presentation control, substream 0x00) and the DSI (data search,
// substream 0x01), decoded into their fields, and their part of the packet's line.
// Reads only the packet's own bytes; touches no run state.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"

namespace psinspect {

// A navigation pack fills one DVD sector.
constexpr int NAVIGATION_PACK_SIZE = 2048;
// Bytes of each packet after its substream byte, as a navigation pack holds them.
constexpr int PCI_DATA_SIZE = 979;
constexpr int DSI_DATA_SIZE = 1017;
// Angles a title may have, and audio streams whose gaps a DSI announces.
constexpr int ANGLE_LIMIT = 9;
constexpr int NAVIGATION_AUDIO_STREAMS = 8;

// PCI_GI, after the substream byte:
//   NV_PCK_LBN (32), VOBU_CAT (16), reserved (16), VOBU_UOP_CTL (32),
//   VOBU_S_PTM (32), VOBU_E_PTM (32), VOBU_SE_E_PTM (32), C_ELTM (32), VOBU_ISRC (256)
// then NSML_AGLI: NSML_AGL_C1_DSTA .. NSML_AGL_C9_DSTA (32 each), where a non-seamless
// angle change goes; 0 for an angle the title does not have.
struct pci_fields {
    std::uint32_t nv_pck_lbn = 0;
    std::uint32_t vobu_s_ptm = 0;  // 90 kHz, the first picture of the VOBU
    std::uint32_t vobu_e_ptm = 0;  // 90 kHz, just after its last picture
    std::uint32_t vobu_se_e_ptm = 0;
    std::uint32_t c_eltm = 0;  // the cell's elapsed time, BCD hours, minutes, seconds, frames
    int angles = 0;            // NSML_AGL_Cn_DSTA that are not 0
};

// One audio stream's gaps in a VOB: VOB_A_STP_PTM1, VOB_A_STP_PTM2 (where audio stops),
// VOB_A_GAP_LEN1, VOB_A_GAP_LEN2 (for how long), each 32 bits of 90 kHz; 0 for none.
struct audio_gap_fields {
    std::array<std::uint32_t, 2> stop_ptm{};
    std::array<std::uint32_t, 2> gap_length{};
};

// DSI_GI, after the substream byte:
//   NV_PCK_SCR (32), NV_PCK_LBN (32), VOBU_EA (32), VOBU_1STREF_EA, VOBU_2NDREF_EA,
//   VOBU_3RDREF_EA (32 each), VOBU_VOB_IDN (16), reserved (8), VOBU_C_IDN (8), C_ELTM (32)
// SML_PBI: VOBU_SML_CAT (16: PREU, ILVU, unit start, unit end in its top bits),
//   ILVU_EA (32), NXT_ILVU_SA (32), NXT_ILVU_SZ (16), VOB_V_S_PTM (32), VOB_V_E_PTM (32),
//   then per audio stream 0 to 7 the gaps of audio_gap_fields
// SML_AGLI: per angle 1 to 9 SML_AGL_Cn_DSTA (32), SML_AGL_Cn_SZ (16)
struct dsi_fields {
    std::uint32_t nv_pck_scr = 0;
    std::uint32_t nv_pck_lbn = 0;
    std::uint32_t vobu_ea = 0;
    unsigned vob_idn = 0;
    unsigned c_idn = 0;
    std::uint32_t c_eltm = 0;
    bool preu = false;        // the VOBU is in the unit before an interleaved block
    bool ilvu = false;        // the VOBU is in an interleaved unit (of one angle)
    bool unit_start = false;  // first VOBU of its interleaved unit
    bool unit_end = false;    // last VOBU of its interleaved unit
    std::uint32_t ilvu_ea = 0;
    std::uint32_t nxt_ilvu_sa = 0;
    std::uint32_t vob_v_s_ptm = 0;  // 90 kHz, the first and last video of the VOB
    std::uint32_t vob_v_e_ptm = 0;
    std::array<audio_gap_fields, NAVIGATION_AUDIO_STREAMS> audio_gaps{};
    int angles = 0;  // SML_AGL_Cn_DSTA that are not 0
};

enum class navigation_kind : std::uint8_t {
    none,  // not a navigation packet, or no byte at all
    pci,
    dsi,
    other,  // a first byte of neither kind
};

struct navigation_fields {
    navigation_kind kind = navigation_kind::none;
    int substream = -1;     // the first byte
    bool complete = false;  // every field above lies in the packet: the struct of the kind is filled
    pci_fields pci{};
    dsi_fields dsi{};
};

// The body of a private stream 2 packet (the bytes after its length), as far as read.
navigation_fields decode_navigation(const byte_view& body);

// The DSI of a navigation pack, from the bytes after its pack header (a look ahead:
// the system header and the PCI come first): false when the packets there hold no
// complete DSI, as in every pack but a navigation pack.
bool find_pack_dsi(const byte_view& after_pack_header, dsi_fields& dsi);

// The angle of the VOBU that a DSI begins: 0 outside an interleaved block, where the
// VOBU is played whatever the angle; within one, the place of its cell among the
// cells of the block, counted from 1 at the block's first cell. first_cell keeps
// that cell from one VOBU to the next (-1 outside a block).
int vobu_angle(const dsi_fields& dsi, int& first_cell);

// The fields of a complete PCI or DSI in a packet's line, after its kind, written at
// p: "; lbn=N; vobu S.MMM sec to S.MMM sec" (PCI) or "; lbn=N; vob=V; cell=C" and the
// interleaving flags (DSI), "; angles=N" when the packet names any angle, and for
// a DSI "; gap audio N at S.MMM sec for S.MMM sec" for each audio gap it announces.
char* print_navigation_fields(char* p, const navigation_fields& navigation);

}  // namespace psinspect

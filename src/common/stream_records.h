// The bookkeeping of a run: what it learns about each stream and about the pack
// layer as the input goes by (counts, time stamps, the codec parameters of the
// first header in a stream's payload). Plain data, one record per stream index
// (common/stream_names.h), filled by report/bookkeeping and read by the reports
// made at the end of the input.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/stream_names.h"

namespace psinspect {

enum class codec_kind : std::uint8_t { unknown, mpeg_video, mpeg_audio, ac3, dts, lpcm, subpicture };

// The parameters of the first codec header found; which fields mean something
// depends on kind.
struct codec_params {
    codec_kind kind = codec_kind::unknown;
    // MPEG video: the sequence header, and whether a sequence extension follows it.
    bool mpeg2 = false;
    unsigned width = 0;
    unsigned height = 0;
    unsigned aspect_code = 0;      // aspect_ratio_information
    unsigned frame_rate_code = 0;  // 1 to 8 are defined
    // Audio: MPEG version 1, 2 or 25 (for 2.5), layer 1 to 3, mode 0 stereo,
    // 1 joint stereo, 2 dual channel, 3 single channel.
    unsigned mpeg_version = 0;
    unsigned layer = 0;
    unsigned mode = 0;
    unsigned sample_rate = 0;  // Hz
    unsigned channels = 0;     // including the LFE channel
    bool lfe = false;
    unsigned bits_per_sample = 0;  // LPCM
    // bit/s; 0 when the header gives none (free format, variable)
    std::uint64_t bit_rate = 0;
    // MPEG audio: the header's flags.
    bool crc = false;
    bool copyright = false;
    bool original = false;
    unsigned emphasis = 0;  // 0 none, 1 50/15 us, 3 CCITT J.17
    // AC-3: the channel layout and the bsi fields; DTS: its AMODE.
    unsigned acmod = 0;
    unsigned dsurmod = 0;
    unsigned dialnorm = 0;
    unsigned amode = 0;
};

// Time stamps of one stream in 90 kHz ticks. The decode-order stamp is a packet's
// DTS when its header has one, else its PTS: in that order the stamps of a stream
// with reordered pictures never go back, so gaps and backward jumps are measured on
// it rather than on the PTS.
// The stamps lie on one line through the wrap (common/clock.h): each stamp's place is
// the previous one's plus the step between them.
struct timestamp_track {
    bool seen = false;        // a PTS
    std::uint64_t first = 0;  // as read
    std::uint64_t last = 0;
    std::int64_t place = 0;   // of the last PTS, in ticks from the first
    std::int64_t lowest = 0;  // the lowest and highest places
    std::int64_t highest = 0;
    std::uint64_t last_decode = 0;
    std::uint64_t largest_gap = 0;
    std::uint64_t backward_jumps = 0;
};

// The unit of a subpicture stream being read, for the counts of the summary: its size
// (SPDSZ) and control offset (SP_DCSQTA) once known, and its bytes from that offset on.
constexpr int SUBPICTURE_CONTROL_ROOM = 4096;
struct subpicture_assembly {
    bool in_unit = false;
    int got = 0;  // bytes of the unit so far
    int size = 0;
    int control_offset = 0;
    std::array<std::uint8_t, 4> head{};
    int control_fill = 0;
    std::array<std::uint8_t, SUBPICTURE_CONTROL_ROOM> control{};
};

// The units of one timeline track that lie in a cell: the first presented and the end
// of the one presented last (90 kHz, 33 bits).
constexpr int CELL_TRACKS = 16;  // the timeline's tracks
struct cell_track_time {
    bool seen = false;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// The VOBUs of one VOB id and cell, as their DSIs say, from the pack header of the
// first one's navigation pack to the end of the last one (the next navigation pack,
// or the end of the input); interleaved cells overlap.
struct cell_stretch {
    unsigned vob = 0;
    unsigned cell = 0;
    int angle = 0;  // 0 outside an interleaved block
    std::uint64_t first_byte = 0;
    std::uint64_t end_byte = 0;  // one past the last
    std::uint64_t vobus = 0;
    std::array<cell_track_time, CELL_TRACKS> times{};  // by timeline track
};

// Where a VOBU begins (its navigation pack's pack header) and its cell's place in
// dvd_record::stretches: by these the units of the timeline find their cell.
struct vobu_start {
    std::uint64_t position = 0;
    std::size_t stretch = 0;
};

// An audio gap that a DSI announces: the audio stream, where its audio stops and for
// how long (90 kHz), and where the DSI's navigation pack is.
struct announced_gap {
    unsigned audio = 0;
    std::uint32_t stop = 0;
    std::uint32_t length = 0;
    std::uint64_t byte = 0;
};

// The DVD structure of the input, from its navigation packs: its cells in the order
// in which each first appears.
struct dvd_record {
    std::vector<cell_stretch> stretches{};
    std::size_t current = 0;  // the cell of the VOBU in hand
    std::vector<vobu_start> vobus{};
    int angles = 0;  // the highest angle met, or the most that an angle table names
    std::uint64_t interleaved_vobus = 0;
    std::vector<announced_gap> gaps{};
};

struct stream_record {
    std::uint64_t packets = 0;
    std::uint64_t first_offset = 0;   // input offset of the first packet's start code
    std::uint64_t payload_bytes = 0;  // after the PES header (and a substream's own header)
    std::uint64_t scrambled_packets = 0;
    timestamp_track pts{};
    codec_params codec{};
    // The codec probe: done once the first header is found or the probe gives up.
    bool probe_done = false;
    int probe_fill = 0;               // bytes held in the stream's probe buffer
    std::uint64_t probe_scanned = 0;  // payload bytes looked at so far
    // Subpicture streams: whole units read, and those of them shown forced.
    std::uint64_t subpicture_units = 0;
    std::uint64_t forced_units = 0;
};

struct pack_record {
    std::uint64_t packs = 0;
    std::uint64_t mpeg1_packs = 0;
    std::uint64_t mpeg2_packs = 0;
    std::uint32_t mux_rate_first = 0;  // units of 50 bytes/s
    std::uint32_t mux_rate_min = 0;
    std::uint32_t mux_rate_max = 0;
    std::uint64_t scr_first = 0;  // 27 MHz
    std::uint64_t scr_last = 0;
    std::uint64_t scr_backward_jumps = 0;
    std::uint64_t scr_leaps = 0;  // forward by more than SCR_JUMP_LIMIT
    std::uint64_t system_headers = 0;
    std::uint64_t program_ends = 0;
    std::uint64_t skipped_bytes = 0;  // passed over while looking for a start code
    // The last packet, when the end of the input cut it short: where it begins (its
    // start code), its stream id and substream (-1: none), and the bytes of its
    // length that were not there.
    bool cut_packet = false;
    std::uint64_t cut_packet_position = 0;
    int cut_packet_stream = 0;
    int cut_packet_substream = -1;
    std::uint64_t cut_packet_missing = 0;
    // Where the last pack header begins, and the size every pack before it had (0
    // while fewer than two packs, or once two sizes differ): a last pack shorter than
    // that was cut by the end of the input.
    std::uint64_t last_pack_position = 0;
    std::uint64_t pack_size = 0;
    bool pack_sizes_differ = false;
    // Video headers met outside packets: a video elementary stream.
    std::uint64_t sequence_headers = 0;
    std::uint64_t pictures = 0;
    std::uint64_t picture_data_bytes = 0;  // the bytes slid over between the headers
    codec_params elementary_video{};
};

struct run_stats {
    std::array<stream_record, STREAM_INDEX_COUNT> streams{};
    // Packets of each stream id and selected substream, in every mode, for the warning
    // about a selected stream never seen: stream ids are counted by the packet
    // handler, substreams by the routing, which finds their byte wherever the PES
    // header ends.
    std::array<std::uint64_t, STREAM_INDEX_COUNT> packets_seen{};
    pack_record packs{};
    std::array<subpicture_assembly, SUBSTREAM_NUMBERS> subpictures{};  // by subpicture number
    dvd_record dvd{};
    std::uint64_t input_bytes = 0;  // consumed, as input_offset without its wrap (count_input)
};

}  // namespace psinspect

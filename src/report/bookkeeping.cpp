/*
 * Turns headers that are already parsed into the run's counts, most of them kept in the shared
 * `stats`. For a packet, note_packet runs first; its packet_note then tells which record the later
 * pieces feed and how much payload note_cut_packet may take back. Navigation packs build two
 * linked lists, the cell stretches and the VOBU starts that point into them, and note_cell_unit
 * searches the second by input position. Packs and navigation packs must therefore come in input
 * order, since sizes and ends are measured from one to the next.
 */
#include "report/bookkeeping.h"

#include <algorithm>
#include <limits>

#include "common/clock.h"
#include "common/run_state.h"
#include "common/syntax.h"
#include "report/codec_probe.h"

namespace psinspect {

// note_cell_unit indexes a cell's times by the timeline's track number and drops numbers from
// CELL_TRACKS up, so a smaller array would lose tracks without a word.
static_assert(CELL_TRACKS == TRACK_LIMIT, "a cell keeps the times of every track");

namespace {

// The place is a running sum of signed steps from the first PTS, so the span from lowest to
// highest survives a wrap of the clock. PTS 1000, 4600, 2800 move it by +3600, then -1800.
void note_timestamps(timestamp_track& track, const pes_stamps& stamps) {
    if (!stamps.has_pts) {
        return;
    }
    const std::uint64_t pts = stamps.pts;
    // Order and gaps are judged by decode time, because the PTS of reordered pictures steps back
    // in a sound stream. A packet without a DTS decodes at its PTS.
    const std::uint64_t decode = stamps.has_dts ? stamps.dts : pts;
    if (!track.seen) {
        track = timestamp_track{};
        track.seen = true;
        track.first = pts;
    } else {
        if (pts_before(decode, track.last_decode)) {
            ++track.backward_jumps;
        } else {
            track.largest_gap =
                std::max(track.largest_gap, static_cast<std::uint64_t>(pts_step(decode, track.last_decode)));
        }
        // Steps of nearly half the wrap, all one way, would carry the place past the
        // 64-bit range after 2^31 packets: it stops at the end instead.
        if (__builtin_add_overflow(track.place, pts_step(pts, track.last), &track.place)) {
            // The builtin has already stored the wrapped sum in place, so it must be overwritten;
            // the sign of the step tells which end was passed.
            track.place = pts_step(pts, track.last) > 0 ? std::numeric_limits<std::int64_t>::max()
                                                        : std::numeric_limits<std::int64_t>::min();
        }
        track.lowest = std::min(track.lowest, track.place);
        track.highest = std::max(track.highest, track.place);
    }
    track.last = pts;
    track.last_decode = decode;
}

}  // namespace

void note_pack(const pack_header_fields& pack) {
    pack_record& packs = stats.packs;
    // Gives the pack's first byte only while input_bytes stands just past the start code.
    const std::uint64_t position = stats.input_bytes - START_CODE_SIZE;
    if (packs.packs != 0) {
        const std::uint64_t size = position - packs.last_pack_position;
        // A pack's size is known when the next one starts. Starts at 0, 2048, 4096 and 6000 give
        // 2048, 2048 and 1904: the third size sets the flag, which then stays set.
        packs.pack_sizes_differ = packs.pack_sizes_differ || (packs.pack_size != 0 && size != packs.pack_size);
        packs.pack_size = size;
    }
    packs.last_pack_position = position;
    if (pack.version == pack_version::mpeg1) {
        ++packs.mpeg1_packs;
    } else if (pack.version == pack_version::mpeg2) {
        ++packs.mpeg2_packs;
    }
    if (pack.version == pack_version::unknown) {
        ++packs.packs;
        return;
    }
    // The counter for this pack is already raised, so a sum of 1 means the first pack of a known
    // version. packs.packs would not do, as it counts unknown versions too.
    const bool first = packs.mpeg1_packs + packs.mpeg2_packs == 1;
    if (first) {
        packs.mux_rate_first = pack.program_mux_rate;
        packs.mux_rate_min = pack.program_mux_rate;
        packs.mux_rate_max = pack.program_mux_rate;
        packs.scr_first = pack.scr_ticks;
    } else {
        packs.mux_rate_min = pack.program_mux_rate < packs.mux_rate_min ? pack.program_mux_rate : packs.mux_rate_min;
        packs.mux_rate_max = pack.program_mux_rate > packs.mux_rate_max ? pack.program_mux_rate : packs.mux_rate_max;
        const std::int64_t step = scr_step(pack.scr_ticks, packs.scr_last);
        if (step < 0) {
            ++packs.scr_backward_jumps;
        } else if (step > SCR_JUMP_LIMIT) {
            ++packs.scr_leaps;
        }
    }
    packs.scr_last = pack.scr_ticks;
    ++packs.packs;
}

packet_note note_packet(int stream_id, int substream, int packet_length, const byte_view& window,
                        const pes_header& header, const pes_stamps& stamps) {
    ++record_at(stream_id).packets;
    if (stream_id == SYSTEM_HEADER_ID) {
        ++stats.packs.system_headers;
        return {};
    }
    // Without a PES header the whole packet is payload, with no stamps to note and nothing to
    // probe.
    if (!has_pes_header(stream_id)) {
        const auto bytes = static_cast<std::uint64_t>(packet_length);
        record_at(stream_id).payload_bytes += bytes;
        return {stream_id, bytes, -1};
    }
    const int record = packet_stream_index(stream_id, substream);
    stream_record& stream = record_at(record);
    // When both indexes are the same, the packet was counted at the top and must not count twice.
    if (record != stream_id) {
        ++stream.packets;
    }
    if (header.syntax == pes_syntax::mpeg2 && header.scrambling != 0) {
        ++stream.scrambled_packets;
    }
    note_timestamps(stream.pts, stamps);
    packet_note note{record, 0, -1};
    if (!header.length_known) {
        return note;
    }
    // With payload_pos 14, a substream header of 4 and packet_length 2028, the data starts at 18
    // and 2010 bytes count.
    const int data_pos = header.payload_pos + (substream >= 0 ? substream_header_size(substream) : 0);
    if (data_pos < packet_length) {
        note.payload_bytes = static_cast<std::uint64_t>(packet_length - data_pos);
        stream.payload_bytes += note.payload_bytes;
    }
    if (stream.probe_done) {
        return note;
    }
    // LPCM parameters are read from the substream header itself, so the view starts at
    // payload_pos, ahead of data_pos. A failed read leaves probe_done false and the next packet
    // tries again.
    if (identify_index(record).kind == stream_kind::lpcm) {
        stream.probe_done = read_lpcm_header(
            byte_view{window.data + header.payload_pos, window.size - header.payload_pos}, stream.codec);
        return note;
    }
    if (data_pos < window.size) {
        probe_payload(record, window.data + data_pos, window.size - data_pos);
    }
    // The rest of the packet's payload goes to the probe too, unless the header
    // itself goes on past the window (the probe then waits for the next packet).
    const bool wants_rest = !stream.probe_done && packet_length > window.size && data_pos <= window.size;
    // A header that ends exactly at the window's end still asks for the rest: nothing was probed
    // here, but the next piece begins with payload.
    note.probe_record = wants_rest ? record : -1;
    return note;
}

void note_stream_offset(int record, std::uint64_t offset) {
    // note_packet must have counted the packet already, which makes the first one read 1 here.
    if (record >= 0 && record_at(record).packets == 1) {
        record_at(record).first_offset = offset;
    }
}

void note_cut_packet(packet_note& note, int stream_id, int substream, std::uint64_t input_position, int missing) {
    pack_record& packs = stats.packs;
    packs.cut_packet = true;
    packs.cut_packet_position = input_position;
    packs.cut_packet_stream = stream_id;
    packs.cut_packet_substream = substream;
    packs.cut_packet_missing = static_cast<std::uint64_t>(missing);
    // The missing bytes are the last of the packet, all of them payload unless the
    // header itself runs on past them.
    const std::uint64_t payload_missing = std::min(note.payload_bytes, packs.cut_packet_missing);
    // Of 2010 payload bytes, 500 missing leave 1510; 2020 missing reach into the header and leave
    // 0.
    note.payload_bytes -= payload_missing;
    if (note.record >= 0) {
        record_at(note.record).payload_bytes -= payload_missing;
    }
}

// A VOBU runs to the next navigation pack: each one closes the VOBU before it.
void note_navigation(const dsi_fields& dsi, std::uint64_t pack_position, int angle) {
    dvd_record& dvd = stats.dvd;
    // The open stretch must be closed before dvd.current moves to another cell.
    if (!dvd.stretches.empty()) {
        dvd.stretches[dvd.current].end_byte = pack_position;
    }
    const auto same_cell = [&dsi](const cell_stretch& stretch) {
        return stretch.vob == dsi.vob_idn && stretch.cell == dsi.c_idn;
    };
    // A cell that returns after another reuses its stretch. With A at 0, B at 1000, A at 3000 and
    // B at 5000, A ends at 1000 and then at 5000, so its range spans B's bytes in between.
    const auto found = std::find_if(dvd.stretches.begin(), dvd.stretches.end(), same_cell);
    // When nothing is found this equals the old size, the very index push_back fills next.
    dvd.current = static_cast<std::size_t>(found - dvd.stretches.begin());
    if (found == dvd.stretches.end()) {
        dvd.stretches.push_back({dsi.vob_idn, dsi.c_idn, angle, pack_position, pack_position, 0});
    }
    ++dvd.stretches[dvd.current].vobus;
    dvd.vobus.push_back({pack_position, dvd.current});
    dvd.angles = angle > dvd.angles ? angle : dsi.angles > dvd.angles ? dsi.angles : dvd.angles;
    dvd.interleaved_vobus += dsi.ilvu ? 1 : 0;
    for (unsigned audio = 0; audio < NAVIGATION_AUDIO_STREAMS; ++audio) {
        const audio_gap_fields& gaps = dsi.audio_gaps[audio];
        for (std::size_t i = 0; i < gaps.stop_ptm.size(); ++i) {
            const bool known = std::any_of(dvd.gaps.begin(), dvd.gaps.end(), [&](const announced_gap& gap) {
                return gap.audio == audio && gap.stop == gaps.stop_ptm[i] && gap.length == gaps.gap_length[i];
            });
            // A gap may be announced by several VOBUs; it is kept once, with the position of the
            // first. Length 0 announces none.
            if (gaps.gap_length[i] != 0 && !known) {
                dvd.gaps.push_back({audio, gaps.stop_ptm[i], gaps.gap_length[i], pack_position});
            }
        }
    }
}

void note_cell_unit(int track, const timeline_unit& unit) {
    dvd_record& dvd = stats.dvd;
    // Finds the first VOBU that starts beyond the unit; the one before holds it. With starts 0,
    // 1000 and 3000, positions 1000 to 2999 all fall to the second.
    const auto after =
        std::upper_bound(dvd.vobus.begin(), dvd.vobus.end(), unit.input_position,
                         [](std::uint64_t position, const vobu_start& vobu) { return position < vobu.position; });
    if (after == dvd.vobus.begin() || track < 0 || track >= CELL_TRACKS) {
        return;  // before the first navigation pack
    }
    cell_track_time& time = dvd.stretches[(after - 1)->stretch].times[static_cast<std::size_t>(track)];
    const std::uint64_t end = pts_advanced(unit.pts, unit.duration);
    if (!time.seen) {
        time = {true, unit.pts, end};
        return;
    }
    // Units may come out of playing order, so both ends only widen: 7200 to 10800 followed by 3600
    // to 7200 gives 3600 to 10800.
    time.first = pts_before(unit.pts, time.first) ? unit.pts : time.first;
    time.end = pts_before(time.end, end) ? end : time.end;
}

void note_structure_end(std::uint64_t input_end) {
    // No navigation pack follows to close the last stretch.
    if (!stats.dvd.stretches.empty()) {
        stats.dvd.stretches[stats.dvd.current].end_byte = input_end;
    }
}

void note_payload_piece(int record, const std::uint8_t* bytes, int count) {
    // An earlier piece of the same packet may have finished the probe.
    if (!record_at(record).probe_done) {
        probe_payload(record, bytes, count);
    }
}

void note_top_level_sequence(const sequence_header_fields& header) {
    pack_record& packs = stats.packs;
    // Tests the count before raising it: the first header sets the codec, later ones are only
    // counted.
    if (packs.sequence_headers++ != 0) {
        return;
    }
    packs.elementary_video = codec_of_sequence(sequence_params_of(header));
}

// A sequence extension after the first sequence header, before any picture, makes the
// elementary stream MPEG-2; its size and bit rate extensions are left out.
void note_top_level_extension(const extension_fields& extension) {
    if (stats.packs.sequence_headers == 1 && stats.packs.pictures == 0 &&
        extension.identifier == SEQUENCE_EXTENSION_ID) {
        stats.packs.elementary_video.mpeg2 = true;
    }
}

void note_top_level_picture() {
    if (stats.packs.sequence_headers != 0) {
        ++stats.packs.pictures;
    }
}

}  // namespace psinspect

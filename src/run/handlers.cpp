#include "run/handlers.h"

#include "common/listing.h"
#include "common/pes_header.h"
#include "common/run_state.h"
#include "common/syntax.h"
#include "describe/json_lines.h"
#include "describe/navigation.h"
#include "describe/pack_header.h"
#include "describe/packet.h"
#include "describe/video_headers.h"
#include "io/input_reader.h"
#include "io/routing.h"
#include "plot/plot_file.h"
#include "report/bookkeeping.h"
#include "report/keep_sync.h"
#include "report/mplex_offset.h"
#include "report/subpicture_units.h"
#include "report/timeline.h"
#include "report/video_structure.h"

namespace psinspect {

namespace {

// Under --vob, --cell and --angle what lies outside the chosen VOBUs is passed over
// as if it were not there: not described, counted, drawn or routed.
bool describing() { return settings.describing && progress.in_chosen_vobu; }
bool keeping_stats() { return settings.keep_stats && progress.in_chosen_vobu; }

// A navigation pack's DSI, looked at from its pack header before anything of the pack
// is described, decides whether the VOBU it begins is one of those chosen. Other
// packs stay in the VOBU in hand.
void choose_vobu() {
    dsi_fields dsi;
    if (!find_pack_dsi(peek_input(NAVIGATION_PACK_SIZE - START_CODE_SIZE - MPEG2_PACK_SIZE), dsi)) {
        return;
    }
    const int angle = vobu_angle(dsi, progress.interleaved_first_cell);
    progress.in_chosen_vobu = (settings.vob_id < 0 || static_cast<int>(dsi.vob_idn) == settings.vob_id) &&
                              (settings.cell_id < 0 || static_cast<int>(dsi.c_idn) == settings.cell_id) &&
                              (settings.angle < 0 || angle == 0 || angle == settings.angle);
    if (progress.in_chosen_vobu) {
        ++progress.chosen_vobus;
    }
}

// A packet outside the chosen VOBUs: its bytes are read past.
void pass_packet() {
    const int length = static_cast<int>(be16(read_header(0, PACKET_LENGTH_SIZE).data));
    if (read_packet_body(length).count < length) {
        end_of_input(position.read_error);
    }
}

// Where the header being handled begins, as a 64-bit byte count.
std::uint64_t header_position() { return stats.input_bytes - START_CODE_SIZE; }

const navigation_fields no_navigation{};

// What the steps of one packet share, read and decoded once: its length, the bytes
// of its body that are there, the window (its first PACKET_WINDOW_SIZE bytes at
// most), for a PES packet the header's parse, time stamps and substream byte, and for
// a video packet whose headers are followed the start codes of its payload.
struct packet_in_hand {
    int stream_id = 0;
    int length = 0;
    body_span body{};
    byte_view window{};
    bool with_header = false;
    bool selected = false;  // some output takes bytes of it
    pes_header header{};
    pes_stamps stamps{};
    int substream = -1;  // private stream 1: the first payload byte when in the window
    // Private stream 2: the PCI or DSI it holds; none for the others, which are the
    // many and need not fill a struct of that size each.
    const navigation_fields* navigation = &no_navigation;
    const payload_start_codes* video_codes = nullptr;
};

// The input ends inside a packet's first bytes, which are not described or counted;
// the summary says where: inside the system header, or inside the packet, with the
// bytes it misses.
[[noreturn]] void end_inside_window(const packet_in_hand& packet) {
    if (packet.stream_id == SYSTEM_HEADER_ID) {
        position.header_cut = true;
    } else if (keeping_stats()) {
        const byte_view there{packet.body.bytes, packet.body.count};
        const int substream =
            packet.stream_id == PRIVATE_STREAM_1_ID ? first_payload_byte(there, parse_pes_header(there)) : -1;
        packet_note none{};
        note_cut_packet(none, packet.stream_id, substream, header_position(), packet.length - packet.body.count);
    }
    end_of_input(position.read_error);
}

// The start codes of a video packet's payload, for the walk of its headers and the
// timeline, both of which follow the payloads under the bookkeeping and -m.
const payload_start_codes* find_video_codes(const packet_in_hand& packet) {
    static payload_start_codes found;
    const int payload_pos = packet.header.payload_pos;
    if (packet.stream_id < VIDEO_STREAM_BASE || packet.stream_id > LAST_VIDEO_ID ||
        !(settings.keep_stats || progress.offset_pending) || !packet.header.length_known ||
        payload_pos >= packet.body.count) {
        return nullptr;
    }
    find_start_codes(described.video_carry[static_cast<std::size_t>(packet.stream_id - VIDEO_STREAM_BASE)],
                     packet.body.bytes + payload_pos, packet.body.count - payload_pos, found);
    return &found;
}

// Packet, after the start code: packet_length (16), then packet_length bytes: for
// PES packets the PES header and the payload, for the others data not decoded here.
// A body cut short by the end of the input inside the window is not described.
packet_in_hand read_packet(int stream_id) {
    packet_in_hand packet;
    packet.stream_id = stream_id;
    packet.length = static_cast<int>(be16(read_header(0, PACKET_LENGTH_SIZE).data));
    packet.body = read_packet_body(packet.length);
    const int window_size = packet.length > PACKET_WINDOW_SIZE ? PACKET_WINDOW_SIZE : packet.length;
    if (packet.body.count < window_size || (stream_id == SYSTEM_HEADER_ID && packet.body.count < packet.length)) {
        end_inside_window(packet);
    }
    packet.window = byte_view{packet.body.bytes, window_size};
    packet.with_header = has_pes_header(stream_id);
    const bool private1 = stream_id == PRIVATE_STREAM_1_ID;
    packet.selected = slot_of(stream_id).fd != FD_UNUSED || (private1 && settings.substreams_selected);
    // Streams nobody selects or looks at are not worth parsing.
    if (packet.with_header &&
        (settings.describing || progress.offset_pending || packet.selected || settings.keep_stats)) {
        packet.header = parse_pes_header(packet.window);
        packet.stamps = read_pes_stamps(packet.window, packet.header);
        packet.substream = private1 ? first_payload_byte(packet.window, packet.header) : -1;
        packet.video_codes = find_video_codes(packet);
    }
    if (stream_id == PRIVATE_STREAM_2_ID && (settings.describing || settings.keep_stats)) {
        static navigation_fields navigation;
        navigation = decode_navigation(byte_view{packet.body.bytes, packet.body.count});
        packet.navigation = &navigation;
    }
    return packet;
}

void describe_packet(const packet_in_hand& packet) {
    if (packet.with_header && packet.header.syntax != pes_syntax::none) {
        described.mpeg2_syntax = packet.header.syntax == pes_syntax::mpeg2;
    }
    if (settings.json) {
        json_packet(listing, position.header_offset, packet.stream_id, packet.length, packet.window, packet.header,
                    packet.stamps, *packet.navigation);
    } else {
        print_packet_fields(listing, packet.stream_id, packet.length, packet.window, packet.header, packet.stamps,
                            *packet.navigation);
    }
}

// The elementary stream bytes of a packet of video 0 or an audio stream to its track
// on the timeline: those after the PES header and, for a substream, after the
// substream header. -m reports once the packet has timed its streams' first units.
void follow_units(const packet_in_hand& packet) {
    const int substream = packet.substream;
    if (packet.stream_id == PRIVATE_STREAM_1_ID && substream < 0) {
        return;
    }
    const int slot_index = substream < 0 ? packet.stream_id : substream_index(substream);
    if (progress.offset_pending) {
        // Substreams are counted by the routing when some are selected; -m names the
        // audio streams it saw when the one it measures has no stamp.
        if (substream >= 0 && !settings.substreams_selected) {
            ++stats.packets_seen[static_cast<std::size_t>(slot_index)];
        }
        note_mplex_stamps(slot_index, packet.stamps);
    }
    const int track = timeline_track(slot_index);
    if (track < 0) {
        return;
    }
    timeline_packet unit_packet;
    unit_packet.input_position = header_position();
    unit_packet.has_pts = packet.stamps.has_pts;
    unit_packet.pts = packet.stamps.pts;
    unit_packet.has_dts = packet.stamps.has_dts;
    unit_packet.dts = packet.stamps.dts;
    if (substream >= 0 && packet.header.payload_pos < packet.window.size) {
        unit_packet.substream_header =
            byte_view{packet.window.data + packet.header.payload_pos, packet.window.size - packet.header.payload_pos};
    }
    timeline_packet_begins(track, unit_packet);
    const int es_start = packet.header.payload_pos + (substream >= 0 ? substream_header_size(substream) : 0);
    if (packet.header.length_known && es_start < packet.body.count) {
        timeline_payload(track, packet.body.bytes + es_start, packet.body.count - es_start, packet.video_codes);
    }
    timeline_packet_ends(track);
    if (progress.offset_pending && (slot_index == VIDEO_STREAM_BASE || slot_index == settings.mplex_audio_slot)) {
        report_mplex_offset_when_known();
    }
}

// The elementary stream bytes of a video packet to the walk of its headers.
void walk_video_headers(const packet_in_hand& packet) {
    const int structure = video_structure_index(packet.stream_id);
    const int es_start = packet.header.payload_pos;
    if (structure < 0 || packet.video_codes == nullptr) {
        return;
    }
    const std::uint64_t body_offset = header_position() + START_CODE_SIZE + PACKET_LENGTH_SIZE;
    walk_video_payload(structure, packet.body.bytes + es_start, packet.body.count - es_start,
                       body_offset + static_cast<std::uint64_t>(es_start), *packet.video_codes);
}

// The bookkeeping, the picture and the mplex offset. The bytes counted are those
// present: all of them but for a packet that the end of the input cuts short.
packet_note account_packet(const packet_in_hand& packet) {
    ++stats.packets_seen[static_cast<std::size_t>(packet.stream_id)];
    packet_note note{};
    if (settings.keep_stats) {
        note =
            note_packet(packet.stream_id, packet.substream, packet.length, packet.window, packet.header, packet.stamps);
        note_stream_offset(note.record, header_position());
        if (packet.body.count < packet.length) {
            note_cut_packet(note, packet.stream_id, packet.substream, header_position(),
                            packet.length - packet.body.count);
        }
        walk_video_headers(packet);
    }
    if (settings.plot_file_name != nullptr) {
        plot_packet(header_position(), note.record, note.payload_bytes, packet.stamps);
    }
    // The sync decides on units whose bytes the routing has queued: it follows them
    // once the packet is routed.
    if (packet.with_header && (settings.keep_stats || progress.offset_pending) && !settings.keep_sync) {
        follow_units(packet);
    }
    const navigation_fields& navigation = *packet.navigation;
    if (settings.keep_stats && navigation.kind == navigation_kind::dsi && navigation.complete) {
        note_navigation(navigation.dsi, described.pack_position,
                        vobu_angle(navigation.dsi, progress.interleaved_first_cell));
    }
    const int es_start = packet.header.payload_pos + 1;
    if (settings.keep_stats && packet.substream >= 0 && packet.header.length_known &&
        identify_substream(packet.substream).kind == stream_kind::subpicture && es_start < packet.body.count) {
        note_subpicture_payload(packet.substream - SUBPICTURE_BASE, packet.stamps.has_pts, packet.body.bytes + es_start,
                                packet.body.count - es_start);
    }
    return note;
}

// The body to the outputs, and what lies past the window to the codec probe, which
// has had the window from the bookkeeping.
void route_packet(const packet_in_hand& packet, bool routed, int probe_record) {
    if (routed) {
        packet_route route = begin_route(packet.stream_id, packet.with_header, packet.window, packet.header);
        route_body(route, packet.body.bytes, packet.body.count);
    }
    const int rest_count = packet.body.count - packet.window.size;
    if (probe_record >= 0 && rest_count > 0) {
        note_payload_piece(probe_record, packet.body.bytes + packet.window.size, rest_count);
    }
}

// The picture takes each unit of the timeline: its bytes at its time, its faults.
void plot_timeline_unit(int track, const timeline_unit& unit) {
    const unit_mark mark = unit.outlier    ? unit_mark::outlier
                           : !unit.fault   ? unit_mark::none
                           : unit.step > 0 ? unit_mark::gap
                                           : unit_mark::back;
    plot_unit(timeline_figures(track).slot_index, unit.input_position, unit.dts, unit.pts, unit.length, unit.drift,
              unit.epoch, mark, unit.step);
}

}  // namespace

void set_up_timeline() {
    reset_timeline(settings.keep_stats);
    if (settings.keep_stats) {
        timeline_add_consumer(note_cell_unit);
    }
    if (settings.plot_file_name != nullptr) {
        timeline_add_consumer(plot_timeline_unit);
    }
}

void describe_pack_header() {
    byte_view bytes = read_header(0, MPEG1_PACK_SIZE);
    const pack_version version = read_pack_version(bytes.at(0));
    if (version == pack_version::mpeg2) {
        bytes = read_header(MPEG1_PACK_SIZE, MPEG2_PACK_SIZE - MPEG1_PACK_SIZE);
    }
    const pack_header_fields pack = decode_pack_header(bytes);
    described.pack_position = header_position();
    if (structure_selected(settings)) {
        choose_vobu();
        if (!progress.in_chosen_vobu) {
            return;
        }
    }
    if (version != pack_version::unknown) {
        described.mpeg2_syntax = version == pack_version::mpeg2;
    }
    if (settings.keep_stats) {
        note_pack(pack);
        if (version != pack_version::unknown) {
            timeline_pack(pack.scr_ticks);
        }
    }
    if (settings.plot_file_name != nullptr) {
        plot_pack(header_position(), pack);
    }
    if (settings.describing) {
        (settings.json ? json_pack_header : print_pack_header)(listing, position.header_offset, pack,
                                                               described.mpeg2_syntax);
    }
}

void describe_program_end() {
    if (!progress.in_chosen_vobu) {
        return;
    }
    ++stats.packs.program_ends;
    if (settings.describing) {
        (settings.json ? json_program_end : print_program_end)(listing, position.header_offset);
    }
}

// In four steps: read the window (and the rest of the body), describe, account,
// route. The line's start is printed before anything of the packet is read, so that
// a packet cut short still shows where it began; a JSON object is written whole.
void handle_packet(int stream_id) {
    if (!progress.in_chosen_vobu) {
        pass_packet();
        return;
    }
    const bool describing = settings.describing;
    if (describing && !settings.json) {
        print_packet_kind(listing, position.header_offset, stream_id);
    }
    const bool kept_by_drop_rule = !is_mpeg_audio(stream_id) || apply_drop_rule();
    const packet_in_hand packet = read_packet(stream_id);
    if (describing) {
        describe_packet(packet);
    }
    const packet_note note = account_packet(packet);
    // The routing only queues; the input reader runs the pump, at its next read.
    route_packet(packet, kept_by_drop_rule && packet.selected, note.probe_record);
    if (settings.keep_sync && packet.with_header) {
        follow_units(packet);
        follow_sync();
    }
    if (packet.body.count < packet.length) {
        end_of_input(position.read_error);
    }
}

void describe_sequence_header() {
    const sequence_header_fields header = decode_sequence_header(read_header(0, SEQUENCE_HEADER_SIZE));
    // The line comes before the matrices are read.
    if (keeping_stats()) {
        note_top_level_sequence(header);
        video_sequence_header(ELEMENTARY_VIDEO, header, header_position(), header_position());
    }
    if (describing()) {
        (settings.json ? json_sequence_header : print_sequence_header)(listing, position.header_offset, header);
    }
    bool load_non_intra = header.load_non_intra_matrix;
    if (header.load_intra_matrix) {
        load_non_intra = load_non_intra_after_intra(read_header(0, QUANTISER_MATRIX_SIZE));
    }
    if (load_non_intra) {
        read_header(0, QUANTISER_MATRIX_SIZE);
    }
}

void describe_extension() {
    extension_fields extension = decode_extension(read_header(0, 1));
    const bool line_first = extension_line_first(extension.identifier);
    if (line_first && describing()) {
        (settings.json ? json_extension : print_extension)(listing, position.header_offset, extension);
    }
    if (const int body = extension_body_size(extension); body > 0) {
        extension = decode_extension(read_header(1, body));
        if (extension.composite_display) {
            read_header(1 + body, 2);
        }
    }
    if (!line_first && describing()) {
        (settings.json ? json_extension : print_extension)(listing, position.header_offset, extension);
    }
    if (keeping_stats()) {
        note_top_level_extension(extension);
        video_extension(ELEMENTARY_VIDEO, extension);
    }
}

void describe_sequence_end() {
    if (describing()) {
        (settings.json ? json_sequence_end : print_sequence_end)(listing, position.header_offset);
    }
}

void describe_gop() {
    const gop_fields gop = decode_gop(read_header(0, GOP_HEADER_SIZE));
    if (settings.keep_stats) {
        video_gop(ELEMENTARY_VIDEO, gop, header_position(), header_position());
    }
    if (describing()) {
        (settings.json ? json_gop : print_gop)(listing, position.header_offset, gop);
    }
}

void describe_picture() {
    const picture_fields picture = decode_picture(read_header(0, PICTURE_HEADER_SIZE));
    if (keeping_stats()) {
        note_top_level_picture();
        video_picture(ELEMENTARY_VIDEO, picture, header_position(), header_position());
    }
    if (describing()) {
        (settings.json ? json_picture : print_picture)(listing, position.header_offset, picture);
    }
}

}  // namespace psinspect

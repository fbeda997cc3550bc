#include "run/handlers.h"

#include "common/listing.h"
#include "common/pes_header.h"
#include "common/run_state.h"
#include "common/syntax.h"
#include "describe/json_lines.h"
#include "describe/mplex_offset.h"
#include "describe/pack_header.h"
#include "describe/packet.h"
#include "describe/video_headers.h"
#include "io/input_reader.h"
#include "io/routing.h"
#include "plot/plot_file.h"
#include "report/bookkeeping.h"

namespace psinspect {

namespace {

// Where the header being handled begins, as a 64-bit byte count.
std::uint64_t header_position() { return stats.input_bytes - START_CODE_SIZE; }

}  // namespace

void describe_pack_header() {
    byte_view bytes = read_header(0, MPEG1_PACK_SIZE);
    const pack_version version = read_pack_version(bytes.at(0));
    if (version == pack_version::mpeg2) {
        bytes = read_header(MPEG1_PACK_SIZE, MPEG2_PACK_SIZE - MPEG1_PACK_SIZE);
    }
    const pack_header_fields pack = decode_pack_header(bytes);
    if (version != pack_version::unknown) {
        described.mpeg2_syntax = version == pack_version::mpeg2;
    }
    if (settings.keep_stats) {
        note_pack(pack);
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
    ++stats.packs.program_ends;
    if (settings.describing) {
        (settings.json ? json_program_end : print_program_end)(listing, position.header_offset);
    }
}

// Packet, after the start code: packet_length (16), then packet_length bytes: for
// PES packets the PES header and the payload, for the others data not decoded here.
// The first PACKET_WINDOW_SIZE bytes at most (the window) are described, shown to
// the mplex offset and routed; the rest follows in pieces.
void handle_packet(int stream_id) {
    bool routed = true;
    const bool describing = settings.describing;
    // A JSON object is written whole, once the window is read.
    if (describing && !settings.json) {
        print_packet_kind(listing, position.header_offset, stream_id);
    }
    if (is_mpeg_audio(stream_id)) {
        routed = apply_drop_rule();
    }
    const int packet_length = static_cast<int>(be16(read_header(0, PACKET_LENGTH_SIZE).data));
    const int window_size = packet_length > PACKET_WINDOW_SIZE ? PACKET_WINDOW_SIZE : packet_length;
    const byte_view packet_window{read_header(PACKET_LENGTH_SIZE, window_size).data + PACKET_LENGTH_SIZE, window_size};
    int remaining_length = packet_length - window_size;

    const bool with_header = has_pes_header(stream_id);
    const bool private1 = stream_id == PRIVATE_STREAM_1_ID;
    const bool selected = slot_of(stream_id).fd != FD_UNUSED || (private1 && settings.substreams_selected);
    // Streams nobody selects or looks at are not worth parsing.
    const pes_header header = with_header && (describing || settings.mplex_mode || selected || settings.keep_stats)
                                  ? parse_pes_header(packet_window)
                                  : pes_header{};
    if (describing) {
        if (with_header && header.syntax != pes_syntax::none) {
            described.mpeg2_syntax = header.syntax == pes_syntax::mpeg2;
        }
        if (settings.json) {
            json_packet(listing, position.header_offset, stream_id, packet_length, packet_window, header);
        } else {
            print_packet_fields(listing, stream_id, packet_length, packet_window, header);
        }
    }
    ++stats.packets_seen[static_cast<std::size_t>(stream_id)];
    // The substream byte and the time stamps, read once for the bookkeeping, the
    // picture and the mplex offset.
    const bool looked_into = with_header && (settings.keep_stats || settings.mplex_mode);
    const int substream = looked_into && private1 ? first_payload_byte(packet_window, header) : -1;
    const pes_stamps stamps = looked_into ? read_pes_stamps(packet_window, header) : pes_stamps{};
    const packet_note note = settings.keep_stats
                                 ? note_packet(stream_id, substream, packet_length, packet_window, header, stamps)
                                 : packet_note{};
    if (settings.plot_file_name != nullptr) {
        plot_packet(header_position(), note.record, note.payload_bytes, stamps);
    }
    const int probe_record = note.probe_record;
    if (settings.mplex_mode && with_header) {
        track_mplex_offset(substream < 0 ? stream_id : substream_slot(substream), stamps);
    }
    routed = routed && selected;
    packet_route route = routed ? begin_route(stream_id, with_header, packet_window, header) : packet_route{};
    if (routed) {
        route_window(route, packet_window);
    }
    while (remaining_length != 0) {
        const piece_span pieces = read_pieces(remaining_length);
        if (routed) {
            route_piece(route, pieces.bytes, pieces.count);
        }
        if (probe_record >= 0) {
            note_payload_piece(probe_record, pieces.bytes, pieces.count);
        }
        remaining_length -= pieces.count;
    }
}

void describe_sequence_header() {
    const sequence_header_fields header = decode_sequence_header(read_header(0, SEQUENCE_HEADER_SIZE));
    // The line comes before the matrices are read.
    if (settings.keep_stats) {
        note_top_level_sequence(header);
    }
    if (settings.describing) {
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
    if (line_first && settings.describing) {
        (settings.json ? json_extension : print_extension)(listing, position.header_offset, extension);
    }
    if (const int body = extension_body_size(extension); body > 0) {
        extension = decode_extension(read_header(1, body));
        if (extension.composite_display) {
            read_header(1 + body, 2);
        }
    }
    if (!line_first && settings.describing) {
        (settings.json ? json_extension : print_extension)(listing, position.header_offset, extension);
    }
    if (settings.keep_stats) {
        note_top_level_extension(extension);
    }
}

void describe_sequence_end() {
    if (settings.describing) {
        (settings.json ? json_sequence_end : print_sequence_end)(listing, position.header_offset);
    }
}

void describe_gop() {
    const gop_fields gop = decode_gop(read_header(0, GOP_HEADER_SIZE));
    if (settings.describing) {
        (settings.json ? json_gop : print_gop)(listing, position.header_offset, gop);
    }
}

void describe_picture() {
    const picture_fields picture = decode_picture(read_header(0, PICTURE_HEADER_SIZE));
    if (settings.keep_stats) {
        note_top_level_picture();
    }
    if (settings.describing) {
        (settings.json ? json_picture : print_picture)(listing, position.header_offset, picture);
    }
}

}  // namespace psinspect

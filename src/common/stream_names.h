// The one identity of every stream: what a stream id, a substream id of private
// stream 1 or one of private stream 2 (the halves of a DVD navigation pack) holds
// (its kind), and the one table of every spelling the program gives it: the
// listing's words, the form of messages and of -p, the name of the summary
// and the picture, and the JSON kind shared by JSON Lines and the summary's JSON.
// Every output and every kind test takes its words and ranges from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/syntax.h"

namespace psinspect {

enum class stream_kind : std::uint8_t {
    mpeg_video,
    mpeg_audio,
    ac3,
    dts,
    unassigned_audio,  // audio substreams 16 to 31 of a DVD: named as audio, no codec assigned
    lpcm,
    subpicture,
    private1_other,  // private stream 1 itself, or a substream of no kind above
    private2,
    pci,  // substreams of private stream 2: the two halves of a navigation pack
    dsi,
    private2_other,  // a substream of private stream 2 of neither kind
    padding,
    system_header,
    program_stream_map,
    program_stream_directory,
    other,
};

// How a spelling ends: with nothing, with the number of the stream within its kind
// (the id minus the row's number_base, in decimal), or with the id byte itself as
// two lowercase hexadecimal digits (after the spelling's "0x").
enum class number_form : std::uint8_t { none, decimal, hex };

struct stream_spelling {
    const char* text;
    number_form form;
};

// One row of the table: the stream ids (or substream ids) first to last, and how
// they are spelt.
// What the ids of a row number: stream ids, or the substream ids of private stream 1
// or of private stream 2 (the first byte of their payload).
enum class stream_scope : std::uint8_t { stream, private1, private2 };

struct stream_identity {
    stream_kind kind;
    stream_scope scope;
    int first;
    int last;
    int number_base;
    stream_spelling listing;  // a substream's words follow "pes private1"
    stream_spelling message;  // "Warning: no packet of audio 0 in the input"
    const char* option;       // the prefix -p takes before the number; none: the id itself
    stream_spelling report;   // the summary's and the picture's name of the stream
    const char* json;         // "kind" in JSON Lines and the summary's JSON: what it carries
                              // (the summary's codec object says which codec)
    bool pes_header;          // packets of the stream begin with a PES header
    int substream_header;     // bytes of a substream's own header, its id included
};

constexpr stream_spelling words(const char* text) { return {text, number_form::none}; }
constexpr stream_spelling numbered(const char* text) { return {text, number_form::decimal}; }
constexpr stream_spelling with_id(const char* text) { return {text, number_form::hex}; }

// Within each scope a row covers the ids of the broader rows before it: the first
// row of each scope takes every id no later row names.
inline constexpr stream_identity STREAM_IDENTITIES[] = {
    // Stream ids: the last byte of a packet start code.
    {stream_kind::other, stream_scope::stream, 0x00, 0xFF, 0, with_id("pes stream 0x"), with_id("stream 0x"), nullptr,
     with_id("stream 0x"), "other", false, 0},
    {stream_kind::system_header, stream_scope::stream, SYSTEM_HEADER_ID, SYSTEM_HEADER_ID, 0, words("system header"),
     with_id("stream 0x"), nullptr, words("system header"), "system_header", false, 0},
    {stream_kind::program_stream_map, stream_scope::stream, PROGRAM_STREAM_MAP_ID, PROGRAM_STREAM_MAP_ID, 0,
     words("program stream map"), words("the program stream map"), nullptr, words("program stream map"),
     "program_stream_map", false, 0},
    {stream_kind::private1_other, stream_scope::stream, PRIVATE_STREAM_1_ID, PRIVATE_STREAM_1_ID, 0,
     words("pes private1"), words("private stream 1"), nullptr, words("private1"), "private1", true, 0},
    {stream_kind::padding, stream_scope::stream, PADDING_STREAM_ID, PADDING_STREAM_ID, 0, words("pes padding"),
     words("the padding stream"), nullptr, words("padding"), "padding", false, 0},
    {stream_kind::private2, stream_scope::stream, PRIVATE_STREAM_2_ID, PRIVATE_STREAM_2_ID, 0, words("pes private2"),
     words("private stream 2"), nullptr, words("private2"), "private2", false, 0},
    {stream_kind::mpeg_audio, stream_scope::stream, AUDIO_STREAM_BASE, LAST_AUDIO_ID, AUDIO_STREAM_BASE,
     numbered("pes audio "), numbered("audio "), nullptr, numbered("audio "), "audio", true, 0},
    {stream_kind::mpeg_video, stream_scope::stream, VIDEO_STREAM_BASE, LAST_VIDEO_ID, VIDEO_STREAM_BASE,
     numbered("pes video "), numbered("video "), nullptr, numbered("video "), "video", true, 0},
    {stream_kind::program_stream_directory, stream_scope::stream, PROGRAM_STREAM_DIRECTORY_ID,
     PROGRAM_STREAM_DIRECTORY_ID, 0, words("program stream directory"), words("the program stream directory"), nullptr,
     words("program stream directory"), "program_stream_directory", false, 0},
    // Substream ids of private stream 1, numbered as on DVDs: the first payload byte.
    {stream_kind::private1_other, stream_scope::private1, 0x00, 0xFF, 0, with_id(", substream id 0x"),
     with_id("substream 0x"), nullptr, with_id("private1, substream id 0x"), "private1", true, 1},
    {stream_kind::subpicture, stream_scope::private1, SUBPICTURE_BASE, SUBPICTURE_BASE + SUBSTREAM_NUMBERS - 1,
     SUBPICTURE_BASE, numbered(", subpicture "), numbered("substream subpicture:"),
     "subpicture:", numbered("private1, subpicture "), "subpicture", true, 1},
    {stream_kind::ac3, stream_scope::private1, AC3_BASE, DTS_BASE - 1, AC3_BASE, numbered(", audio "),
     numbered("substream audio:"), "audio:", numbered("private1, audio "), "audio", true, AUDIO_SUBSTREAM_HEADER_SIZE},
    {stream_kind::dts, stream_scope::private1, DTS_BASE, DTS_END - 1, AC3_BASE, numbered(", audio "),
     numbered("substream audio:"), "audio:", numbered("private1, audio "), "audio", true, AUDIO_SUBSTREAM_HEADER_SIZE},
    {stream_kind::unassigned_audio, stream_scope::private1, DTS_END, AC3_BASE + SUBSTREAM_NUMBERS - 1, AC3_BASE,
     numbered(", audio "), numbered("substream audio:"), "audio:", numbered("private1, audio "), "audio", true,
     AUDIO_SUBSTREAM_HEADER_SIZE},
    {stream_kind::lpcm, stream_scope::private1, LPCM_BASE, LPCM_BASE + SUBSTREAM_NUMBERS - 1, LPCM_BASE,
     numbered(", lpcm "), numbered("substream lpcm:"), "lpcm:", numbered("private1, lpcm "), "audio", true,
     LPCM_SUBSTREAM_HEADER_SIZE},
    // Substream ids of private stream 2, as DVDs number their navigation packets: the
    // first byte. The listing's words follow "pes private2; length=N; ".
    {stream_kind::private2_other, stream_scope::private2, 0x00, 0xFF, 0, with_id("substream 0x"),
     with_id("navigation substream 0x"), nullptr, with_id("private2, substream id 0x"), "other", false, 1},
    {stream_kind::pci, stream_scope::private2, PCI_SUBSTREAM, PCI_SUBSTREAM, 0, words("pci"), words("the PCI packets"),
     nullptr, words("private2, pci"), "pci", false, 1},
    {stream_kind::dsi, stream_scope::private2, DSI_SUBSTREAM, DSI_SUBSTREAM, 0, words("dsi"), words("the DSI packets"),
     nullptr, words("private2, dsi"), "dsi", false, 1},
};

namespace identity_detail {
// The row of each id of one scope, made from the table at compile time.
constexpr std::array<std::uint8_t, 256> rows_of_scope(stream_scope scope) {
    std::array<std::uint8_t, 256> rows{};
    for (std::size_t r = 0; r < std::size(STREAM_IDENTITIES); ++r) {
        const stream_identity& row = STREAM_IDENTITIES[r];
        if (row.scope == scope) {
            for (int id = row.first; id <= row.last; ++id) {
                rows[static_cast<std::size_t>(id)] = static_cast<std::uint8_t>(r);
            }
        }
    }
    return rows;
}
inline constexpr std::array<std::uint8_t, 256> STREAM_ROWS = rows_of_scope(stream_scope::stream);
inline constexpr std::array<std::uint8_t, 256> SUBSTREAM_ROWS = rows_of_scope(stream_scope::private1);
inline constexpr std::array<std::uint8_t, 256> NAVIGATION_ROWS = rows_of_scope(stream_scope::private2);
}  // namespace identity_detail

// The row of a stream id (0 to 255), of a substream id of private stream 1 (0 to
// 255), and of a packet: its substream's when it is of private stream 1 and its
// substream id is known (substream >= 0), else its stream id's.
constexpr const stream_identity& identify_stream(int stream_id) {
    return STREAM_IDENTITIES[identity_detail::STREAM_ROWS[static_cast<std::size_t>(stream_id & 0xFF)]];
}
constexpr const stream_identity& identify_substream(int substream) {
    return STREAM_IDENTITIES[identity_detail::SUBSTREAM_ROWS[static_cast<std::size_t>(substream & 0xFF)]];
}
// The row of a substream id of private stream 2 (its first byte).
constexpr const stream_identity& identify_navigation(int substream) {
    return STREAM_IDENTITIES[identity_detail::NAVIGATION_ROWS[static_cast<std::size_t>(substream & 0xFF)]];
}
constexpr const stream_identity& identify_packet(int stream_id, int substream) {
    return stream_id == PRIVATE_STREAM_1_ID && substream >= 0 ? identify_substream(substream)
                                                              : identify_stream(stream_id);
}

// The number a spelling of the row ends with, for the id (stream or substream) it names.
constexpr int spelled_number(const stream_identity& row, const stream_spelling& spelling, int id) {
    return spelling.form == number_form::decimal ? id - row.number_base : id;
}

// Every stream and substream has one index, by which its output slot, its
// bookkeeping record, its first PTS and its series in the picture are kept: 0 to 255
// are the stream ids, SUBSTREAM_INDEX_BASE + n is substream n of private stream 1.
constexpr int STREAM_ID_COUNT = 256;
constexpr int SUBSTREAM_INDEX_BASE = STREAM_ID_COUNT;
constexpr int STREAM_INDEX_COUNT = SUBSTREAM_INDEX_BASE + 256;
constexpr bool is_substream_index(int index) { return index >= SUBSTREAM_INDEX_BASE; }
constexpr int substream_index(int substream) { return SUBSTREAM_INDEX_BASE + substream; }
// The index of a packet's stream: its substream's (0 to 255, -1 for none), else its stream id's.
constexpr int packet_stream_index(int stream_id, int substream) {
    return substream < 0 ? stream_id : substream_index(substream);
}
constexpr int stream_id_at(int index) { return is_substream_index(index) ? PRIVATE_STREAM_1_ID : index; }
constexpr int substream_at(int index) { return is_substream_index(index) ? index - SUBSTREAM_INDEX_BASE : -1; }
constexpr const stream_identity& identify_index(int index) {
    return is_substream_index(index) ? identify_substream(index - SUBSTREAM_INDEX_BASE) : identify_stream(index);
}

// The kind tests every layer shares.
constexpr bool is_mpeg_audio(int stream_id) { return identify_stream(stream_id).kind == stream_kind::mpeg_audio; }
constexpr bool is_mpeg_video(int stream_id) { return identify_stream(stream_id).kind == stream_kind::mpeg_video; }
// Private stream 1, MPEG audio and video packets begin with a PES header; the system
// header, padding and private stream 2 do not.
constexpr bool has_pes_header(int stream_id) { return identify_stream(stream_id).pes_header; }
// Audio that -m can measure and the summary gives an mplex offset: MPEG audio, and
// the audio and LPCM substreams.
constexpr bool is_audio_kind(stream_kind kind) {
    return kind == stream_kind::mpeg_audio || kind == stream_kind::ac3 || kind == stream_kind::dts ||
           kind == stream_kind::unassigned_audio || kind == stream_kind::lpcm;
}
// What precedes the elementary stream in each packet of the substream.
constexpr int substream_header_size(int substream) { return identify_substream(substream).substream_header; }

// A spelling with its number, as one string.
std::string spell(const stream_identity& row, const stream_spelling& spelling, int id);

// Writes the message name of a stream index to out: "audio 0", "substream audio:0",
// "the padding stream", "stream 0x5c"...
void print_message_name(std::FILE* out, int index);

// "video 0", "audio 3", "private1, lpcm 0", "padding", "stream 0x5c"... as the
// summary and the picture name a stream; substream is -1 for a packet or stream
// without one.
std::string stream_name(int stream_id, int substream);

}  // namespace psinspect

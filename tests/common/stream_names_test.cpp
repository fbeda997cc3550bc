// The stream identity table: every stream id and substream id at the edges of its
// kind, with each spelling the program gives it and the kind tests that follow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/stream_names.h"

namespace {

using psinspect::stream_kind;

// One row of expectations for a packet, given by its stream id and substream id. The same identity
// has three spellings, each from its own source: report from stream_name, message from
// print_message_name and json from the table row itself.
struct identity_case {
    const char* report;
    const char* message;
    const char* json;
    int stream_id;
    // None has to be -1 because 0x00 is a substream id too: 0xBD with -1 is "private stream 1" in
    // messages, while 0xBD with 0x00 is "substream 0x00".
    int substream;         // -1: none
    // Rows without a substream hold 0 here, which is not compared.
    int substream_header;  // for substreams
    stream_kind kind;
    // True for unassigned_audio as well, so 0x90 to 0x9F count as audio although their kind names
    // no codec.
    bool audio;
};

// Captures what print_message_name writes to a stdio stream, so that it can be compared as a
// string.
std::string message_name(int index) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    psinspect::print_message_name(out, index);
    // open_memstream settles text and size only on a flush or close, so the close must come before
    // they are read. The buffer then belongs to the caller and is freed once copied.
    std::fclose(out);
    std::string name(text, size);
    std::free(text);
    return name;
}

TEST(StreamIdentity, EachIdAtTheEdgesOfItsKindWithEverySpelling) {
    // Numbers in the audio names count from 0x80 across three kinds, not from the first id of each
    // kind: 0x88 is the first dts id, yet reads audio 8 (0x88 - 0x80), and 0x90 reads audio 16.
    // Neighbouring rows such as 0x87 and 0x88 pin the border between two kinds.
    const identity_case cases[] = {
        {"audio 0", "audio 0", "audio", 0xC0, -1, 0, stream_kind::mpeg_audio, true},
        {"audio 31", "audio 31", "audio", 0xDF, -1, 0, stream_kind::mpeg_audio, true},
        {"video 0", "video 0", "video", 0xE0, -1, 0, stream_kind::mpeg_video, false},
        {"video 15", "video 15", "video", 0xEF, -1, 0, stream_kind::mpeg_video, false},
        {"private1", "private stream 1", "private1", 0xBD, -1, 0, stream_kind::private1_other, false},
        {"padding", "the padding stream", "padding", 0xBE, -1, 0, stream_kind::padding, false},
        {"private2", "private stream 2", "private2", 0xBF, -1, 0, stream_kind::private2, false},
        {"system header", "stream 0xbb", "system_header", 0xBB, -1, 0, stream_kind::system_header, false},
        {"program stream map", "the program stream map", "program_stream_map", 0xBC, -1, 0,
         stream_kind::program_stream_map, false},
        {"program stream directory", "the program stream directory", "program_stream_directory", 0xFF, -1, 0,
         stream_kind::program_stream_directory, false},
        {"stream 0xf0", "stream 0xf0", "other", 0xF0, -1, 0, stream_kind::other, false},
        {"stream 0x5c", "stream 0x5c", "other", 0x5C, -1, 0, stream_kind::other, false},
        {"private1, substream id 0x00", "substream 0x00", "private1", 0xBD, 0x00, 1, stream_kind::private1_other,
         false},
        {"private1, substream id 0x1f", "substream 0x1f", "private1", 0xBD, 0x1F, 1, stream_kind::private1_other,
         false},
        {"private1, subpicture 0", "substream subpicture:0", "subpicture", 0xBD, 0x20, 1, stream_kind::subpicture,
         false},
        {"private1, subpicture 31", "substream subpicture:31", "subpicture", 0xBD, 0x3F, 1, stream_kind::subpicture,
         false},
        {"private1, substream id 0x40", "substream 0x40", "private1", 0xBD, 0x40, 1, stream_kind::private1_other,
         false},
        {"private1, substream id 0x7f", "substream 0x7f", "private1", 0xBD, 0x7F, 1, stream_kind::private1_other,
         false},
        {"private1, audio 0", "substream audio:0", "audio", 0xBD, 0x80, 4, stream_kind::ac3, true},
        {"private1, audio 7", "substream audio:7", "audio", 0xBD, 0x87, 4, stream_kind::ac3, true},
        {"private1, audio 8", "substream audio:8", "audio", 0xBD, 0x88, 4, stream_kind::dts, true},
        {"private1, audio 15", "substream audio:15", "audio", 0xBD, 0x8F, 4, stream_kind::dts, true},
        {"private1, audio 16", "substream audio:16", "audio", 0xBD, 0x90, 4, stream_kind::unassigned_audio, true},
        {"private1, audio 31", "substream audio:31", "audio", 0xBD, 0x9F, 4, stream_kind::unassigned_audio, true},
        {"private1, lpcm 0", "substream lpcm:0", "audio", 0xBD, 0xA0, 7, stream_kind::lpcm, true},
        {"private1, lpcm 31", "substream lpcm:31", "audio", 0xBD, 0xBF, 7, stream_kind::lpcm, true},
        {"private1, substream id 0xc0", "substream 0xc0", "private1", 0xBD, 0xC0, 1, stream_kind::private1_other,
         false},
        {"private1, substream id 0xff", "substream 0xff", "private1", 0xBD, 0xFF, 1, stream_kind::private1_other,
         false},
    };
    for (const identity_case& c : cases) {
        SCOPED_TRACE(c.report);
        const psinspect::stream_identity& row = psinspect::identify_packet(c.stream_id, c.substream);
        // One number stands for either a stream or a substream, and the lookups by index below
        // must work from it alone.
        const int index = psinspect::packet_stream_index(c.stream_id, c.substream);
        EXPECT_EQ(row.kind, c.kind);
        // Compares addresses: both lookups must return a reference to the same table row, not just
        // to equal contents.
        EXPECT_EQ(&psinspect::identify_index(index), &row);
        EXPECT_EQ(psinspect::stream_name(c.stream_id, c.substream), c.report);
        EXPECT_EQ(message_name(index), c.message);
        // Both sides are C strings, so the text has to be compared rather than the pointers.
        EXPECT_STREQ(row.json, c.json);
        EXPECT_EQ(psinspect::is_audio_kind(row.kind), c.audio);
        if (c.substream >= 0) {
            EXPECT_EQ(psinspect::substream_header_size(c.substream), c.substream_header);
        }
    }
}

// Goes through all 256 values of the id byte instead of the edges, so an id wrongly taken into a
// range shows up wherever it lies.
TEST(StreamIdentity, PesHeadersAndMpegKindsByStreamId) {
    for (int id = 0; id < 256; ++id) {
        SCOPED_TRACE(id);
        const bool audio = id >= 0xC0 && id <= 0xDF;
        const bool video = id >= 0xE0 && id <= 0xEF;
        EXPECT_EQ(psinspect::is_mpeg_audio(id), audio);
        EXPECT_EQ(psinspect::is_mpeg_video(id), video);
        // Of the ids outside the MPEG audio and video ranges, 0xBD alone is expected to have a PES
        // header; padding (0xBE) and private stream 2 (0xBF) on either side of the audio range's
        // lower neighbours are not.
        EXPECT_EQ(psinspect::has_pes_header(id), audio || video || id == 0xBD);
    }
}

}  // namespace

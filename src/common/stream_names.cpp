#include "common/stream_names.h"

#include <cstdio>

#include "common/run_state.h"
#include "common/syntax.h"

namespace psinspect {

namespace {

void print_substream_name(std::FILE* out, int substream) {
    struct kind {
        int base;
        const char* name;
    };
    static constexpr kind KINDS[] = {{AC3_BASE, "audio"}, {LPCM_BASE, "lpcm"}, {SUBPICTURE_BASE, "subpicture"}};
    for (const kind& k : KINDS) {
        if (in_substream_kind(substream, k.base)) {
            std::fprintf(out, "substream %s:%d", k.name, substream - k.base);
            return;
        }
    }
    std::fprintf(out, "substream 0x%02x", static_cast<unsigned>(substream));
}

}  // namespace

void print_slot_name(std::FILE* out, int slot_index) {
    if (is_substream_slot(slot_index)) {
        print_substream_name(out, slot_index - SUBSTREAM_SLOT_BASE);
    } else if (is_mpeg_audio(slot_index)) {
        std::fprintf(out, "audio %d", slot_index - AUDIO_STREAM_BASE);
    } else if (is_mpeg_video(slot_index)) {
        std::fprintf(out, "video %d", slot_index - VIDEO_STREAM_BASE);
    } else if (slot_index == PRIVATE_STREAM_1_ID) {
        std::fputs("private stream 1", out);
    } else if (slot_index == PRIVATE_STREAM_2_ID) {
        std::fputs("private stream 2", out);
    } else if (slot_index == PADDING_STREAM_ID) {
        std::fputs("the padding stream", out);
    } else if (slot_index == PROGRAM_STREAM_MAP_ID) {
        std::fputs("the program stream map", out);
    } else if (slot_index == PROGRAM_STREAM_DIRECTORY_ID) {
        std::fputs("the program stream directory", out);
    } else {
        std::fprintf(out, "stream 0x%02x", static_cast<unsigned>(slot_index));
    }
}

std::string stream_name(int stream_id, int substream) {
    char text[48];
    if (stream_id == PRIVATE_STREAM_1_ID && substream >= 0) {
        const int number = substream & 0x1F;
        switch (substream & 0xE0) {
            case 0x20: std::snprintf(text, sizeof text, "private1, subpicture %d", number); break;
            case 0x80: std::snprintf(text, sizeof text, "private1, audio %d", number); break;
            case 0xA0: std::snprintf(text, sizeof text, "private1, lpcm %d", number); break;
            default: std::snprintf(text, sizeof text, "private1, substream id 0x%02x", substream); break;
        }
    } else if (is_mpeg_audio(stream_id)) {
        std::snprintf(text, sizeof text, "audio %d", stream_id - AUDIO_STREAM_BASE);
    } else if (is_mpeg_video(stream_id)) {
        std::snprintf(text, sizeof text, "video %d", stream_id - VIDEO_STREAM_BASE);
    } else if (stream_id == PRIVATE_STREAM_1_ID) {
        return "private1";
    } else if (stream_id == PADDING_STREAM_ID) {
        return "padding";
    } else if (stream_id == PRIVATE_STREAM_2_ID) {
        return "private2";
    } else if (stream_id == PROGRAM_STREAM_MAP_ID) {
        return "program stream map";
    } else if (stream_id == PROGRAM_STREAM_DIRECTORY_ID) {
        return "program stream directory";
    } else {
        std::snprintf(text, sizeof text, "stream 0x%02x", stream_id);
    }
    return text;
}

}  // namespace psinspect

// The silent frames, each given to ffmpeg's decoder as a stream of its own: it must
// decode every frame without an error (CRC and bitstream checked) and give as many
// samples as the stream's frames play, every one of them 0; AC-3's first CRC, which
// the decoder does not check, is checked here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/silent_frames.h"

namespace {

using psinspect::audio_codec;

constexpr int FRAMES = 20;

struct decoded {
    std::string errors;
    std::int64_t samples = 0;  // per channel, the decoder mixing to one
    int peak = 0;
};

// ffmpeg -err_detect: a frame whose CRC or syntax is wrong is an error, and -xerror
// makes the first one end the decode.
decoded decode(const std::vector<std::uint8_t>& stream, const char* format) {
    char dir[] = "/tmp/silent_frames_XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string input = std::string(dir) + "/in";
    const std::string errors = std::string(dir) + "/errors";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const std::string command = std::string("ffmpeg -nostdin -hide_banner -loglevel error -xerror ") +
                                "-err_detect crccheck+bitstream+buffer -f " + format + " -i " + input +
                                " -ac 1 -f s16le - 2>" + errors;
    decoded result;
    std::FILE* const pcm = popen(command.c_str(), "r");
    EXPECT_NE(pcm, nullptr);
    std::array<std::int16_t, 4096> samples{};
    for (std::size_t n = 0; (n = std::fread(samples.data(), 2, samples.size(), pcm)) > 0;) {
        for (std::size_t i = 0; i < n; ++i) {
            result.peak = std::max(result.peak, std::abs(static_cast<int>(samples[i])));
        }
        result.samples += static_cast<std::int64_t>(n);
    }
    const int status = pclose(pcm);
    std::ifstream error_file(errors);
    result.errors.assign(std::istreambuf_iterator<char>(error_file), std::istreambuf_iterator<char>());
    if (status != 0) {
        result.errors += "ffmpeg exit status " + std::to_string(status);
    }
    std::remove(input.c_str());
    std::remove(errors.c_str());
    rmdir(dir);
    return result;
}

struct silence_case {
    const char* name;
    audio_codec codec;
    std::array<std::uint8_t, 8> header;  // the stream's frame header
    int length;                          // of each silent frame
    int samples;                         // each frame plays
};

TEST(SilentFrames, DecodeToSilenceAtTheStreamsOwnParameters) {
    const silence_case cases[] = {
        // MPEG audio: the stream's header with CRC (protection_bit 0) and padding.
        {"layer II 48 kHz stereo 192 kbit/s, CRC", audio_codec::mpeg_audio, {0xFF, 0xFC, 0xA4, 0x00}, 576, 1152},
        {"layer II 44.1 kHz joint stereo 224 kbit/s, padded",
         audio_codec::mpeg_audio,
         {0xFF, 0xFD, 0xB2, 0x60},
         731,
         1152},
        {"layer II 32 kHz mono 64 kbit/s", audio_codec::mpeg_audio, {0xFF, 0xFD, 0x48, 0xC0}, 288, 1152},
        {"layer I 48 kHz stereo 384 kbit/s", audio_codec::mpeg_audio, {0xFF, 0xFF, 0xC4, 0x00}, 384, 384},
        {"MPEG-2 layer II 24 kHz mono 64 kbit/s", audio_codec::mpeg_audio, {0xFF, 0xF5, 0x84, 0xC0}, 384, 1152},
        {"layer III 44.1 kHz stereo 128 kbit/s", audio_codec::mpeg_audio, {0xFF, 0xFB, 0x90, 0x00}, 417, 1152},
        // AC-3: 0B 77, crc1, fscod/frmsizecod, bsid/bsmod, acmod ... lfeon.
        {"AC-3 48 kHz 192 kbit/s 2/0", audio_codec::ac3, {0x0B, 0x77, 0, 0, 0x14, 0x40, 0x40, 0}, 768, 1536},
        {"AC-3 48 kHz 448 kbit/s 3/2 and LFE", audio_codec::ac3, {0x0B, 0x77, 0, 0, 0x1E, 0x40, 0xE1, 0}, 1792, 1536},
        {"AC-3 44.1 kHz 96 kbit/s (odd code) 1/0",
         audio_codec::ac3,
         {0x0B, 0x77, 0, 0, 0x4D, 0x40, 0x20, 0},
         418,
         1536},
        {"AC-3 32 kHz 32 kbit/s 1/0", audio_codec::ac3, {0x0B, 0x77, 0, 0, 0x80, 0x40, 0x20, 0}, 192, 1536},
        {"AC-3 48 kHz 128 kbit/s 1+1", audio_codec::ac3, {0x0B, 0x77, 0, 0, 0x10, 0x40, 0x00, 0}, 512, 1536},
        {"AC-3 48 kHz 256 kbit/s 2/1 and LFE", audio_codec::ac3, {0x0B, 0x77, 0, 0, 0x18, 0x40, 0x84, 0}, 1024, 1536},
        {"AC-3 44.1 kHz 192 kbit/s 3/0", audio_codec::ac3, {0x0B, 0x77, 0, 0, 0x54, 0x40, 0x60, 0}, 834, 1536},
    };
    for (const silence_case& c : cases) {
        SCOPED_TRACE(c.name);
        const psinspect::silent_frame frame =
            psinspect::build_silent_frame(c.codec, psinspect::byte_view{c.header.data(), 8});
        ASSERT_TRUE(frame.built);
        EXPECT_EQ(frame.length, c.length);
        if (c.codec == audio_codec::ac3) {
            // The decoder checks the CRC of the whole frame only; crc1 makes that of
            // its first 5/8 (in words) 0 as well.
            const int words = frame.length / 2;
            const int five_eighths = ((words >> 1) + (words >> 3)) * 2;
            EXPECT_EQ(psinspect::ac3_crc(frame.bytes.data() + 2, five_eighths - 2), 0);
            EXPECT_EQ(psinspect::ac3_crc(frame.bytes.data() + 2, frame.length - 2), 0);
        }
        std::vector<std::uint8_t> stream;
        for (int i = 0; i < FRAMES; ++i) {
            stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.begin() + frame.length);
        }
        const decoded out = decode(stream, c.codec == audio_codec::ac3 ? "ac3" : "mp3");
        EXPECT_EQ(out.errors, "");
        EXPECT_EQ(out.samples, std::int64_t{FRAMES} * c.samples);
        EXPECT_EQ(out.peak, 0);
    }
}

TEST(SilentFrames, NoneWhereTheStreamGivesNoLengthOrIsDts) {
    const std::array<std::uint8_t, 11> free_format{0xFF, 0xFD, 0x04, 0x00};
    const std::array<std::uint8_t, 11> dts{0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x7F, 0xC4, 0x0D, 0x00, 0x00};
    const std::array<std::uint8_t, 11> reserved_fscod{0x0B, 0x77, 0, 0, 0xC0, 0x40, 0x40, 0};
    EXPECT_FALSE(psinspect::build_silent_frame(audio_codec::mpeg_audio, {free_format.data(), 4}).built);
    EXPECT_FALSE(psinspect::build_silent_frame(audio_codec::dts, {dts.data(), 11}).built);
    EXPECT_FALSE(psinspect::build_silent_frame(audio_codec::ac3, {reserved_fscod.data(), 8}).built);
    EXPECT_FALSE(psinspect::build_silent_frame(audio_codec::ac3, {reserved_fscod.data(), 4}).built);
}

}  // namespace

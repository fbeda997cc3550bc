// The vocabulary of the stream syntax that every layer shares: start codes, stream id
// ranges and field sizes of MPEG-1 and MPEG-2 program streams and video elementary
// streams (the clocks are common/clock.h's). Names follow the standards' own.
#pragma once

#include <cstdint>

namespace psinspect {

// Start codes: the prefix 00 00 01 and the byte after it, as one big-endian value.
constexpr std::uint32_t PICTURE_START_CODE = 0x00000100;
constexpr std::uint32_t SEQUENCE_HEADER_CODE = 0x000001B3;
constexpr std::uint32_t EXTENSION_START_CODE = 0x000001B5;
constexpr std::uint32_t SEQUENCE_END_CODE = 0x000001B7;
constexpr std::uint32_t GROUP_START_CODE = 0x000001B8;
constexpr std::uint32_t PROGRAM_END_CODE = 0x000001B9;
constexpr std::uint32_t PACK_START_CODE = 0x000001BA;
constexpr std::uint32_t SYSTEM_HEADER_CODE = 0x000001BB;
// Packets: a 16-bit length after the start code. The program stream map comes
// before private stream 1; after video stream 15 the ids of ISO/IEC 13818-1's other
// streams (0xF0 to 0xFE) and the program stream directory.
constexpr std::uint32_t FIRST_PACKET_CODE = 0x000001BC;  // program stream map
constexpr std::uint32_t LAST_PACKET_CODE = 0x000001FF;   // program stream directory

// Stream ids: the last byte of a packet start code.
constexpr int SYSTEM_HEADER_ID = 0xBB;
constexpr int PROGRAM_STREAM_MAP_ID = 0xBC;
constexpr int PRIVATE_STREAM_1_ID = 0xBD;
constexpr int PADDING_STREAM_ID = 0xBE;
constexpr int PRIVATE_STREAM_2_ID = 0xBF;
constexpr int AUDIO_STREAM_BASE = 0xC0;  // audio stream N is 0xC0 + N
constexpr int LAST_AUDIO_ID = 0xDF;
constexpr int VIDEO_STREAM_BASE = 0xE0;  // video stream N is 0xE0 + N
constexpr int LAST_VIDEO_ID = 0xEF;
constexpr int PROGRAM_STREAM_DIRECTORY_ID = 0xFF;

// Field sizes.
constexpr int START_CODE_SIZE = 4;
constexpr int PACKET_LENGTH_SIZE = 2;
constexpr int TIMESTAMP_SIZE = 5;  // a PTS, a DTS, or the MPEG-1 system clock reference
constexpr int MPEG1_PACK_SIZE = 8;
constexpr int MPEG2_PACK_SIZE = 10;

// The first four bytes of an MPEG audio frame: the top 11 bits are the frame sync.
constexpr std::uint32_t AUDIO_SYNC_MASK = 0xFFE00000;

// Substreams of private stream 1: the first payload byte of each packet is the
// substream id, numbered as on DVDs. Each kind has 32 numbers.
constexpr int SUBSTREAM_NUMBERS = 32;
constexpr int SUBPICTURE_BASE = 0x20;  // subpicture N is 0x20 + N
constexpr int AC3_BASE = 0x80;         // audio N is 0x80 + N: AC-3 for N 0 to 7,
constexpr int DTS_BASE = 0x88;         // DTS for N 8 to 15 (16 to 31 are not used)
constexpr int DTS_END = 0x90;
constexpr int LPCM_BASE = 0xA0;  // lpcm N is 0xA0 + N

// What precedes the elementary stream in each packet's payload: the id, for audio
// the count of frames that begin in the packet and the 16-bit pointer to the first,
// for LPCM then three bytes of frame number and sample format.
constexpr int AUDIO_SUBSTREAM_HEADER_SIZE = 4;
constexpr int LPCM_SUBSTREAM_HEADER_SIZE = 7;

// Private stream 2 on DVDs: each navigation pack holds two packets, the presentation
// control information (PCI) and then the data search information (DSI), told apart
// by their first byte.
constexpr int PCI_SUBSTREAM = 0x00;
constexpr int DSI_SUBSTREAM = 0x01;

// The first bytes of an AC-3 frame and of a DTS frame.
constexpr std::uint32_t AC3_SYNC = 0x0B77;
constexpr std::uint32_t DTS_SYNC = 0x7FFE8001;

}  // namespace psinspect

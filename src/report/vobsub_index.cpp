/*
 * Supplies what a VobSub index needs and writes it. read_title_set_file runs before the input and
 * has decode_title_set put the palette and languages into the shared settings. At the end of the
 * input write_vobsub_indexes goes through the outputs that are on and has vobsub_index_text join
 * those settings with the size and start time of video 0 and the units the output kept. When no
 * IFO file was given, greys and a "--" language take their place.
 */
#include "report/vobsub_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/message.h"
#include "common/run_end.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "report/timeline.h"

namespace psinspect {

namespace {

// VTSI_MAT: VTS_IDENTIFIER (12 bytes) at 0, VTS_PGCI_SA (the sector of VTS_PGCIT) at
// 0xCC, VTS_SPST_Ns (16) at 0x254, then VTS_SPST_ATRT: 32 attributes of 6 bytes, each
// with the language type in the low two bits of its first byte (1: a code follows)
// and the ISO 639 code in bytes 2 and 3.
constexpr char VTS_IDENTIFIER[] = "DVDVIDEO-VTS";
constexpr int VTS_PGCI_SA = 0xCC;
constexpr int VTS_SPST_NS = 0x254;
constexpr int VTS_SPST_ATRT = 0x256;
constexpr int SPST_ATTRIBUTE_SIZE = 6;
constexpr int SECTOR_SIZE = 2048;
// VTS_PGCIT: VTS_PGCI_SRP_Ns (16), reserved (16), end address (32), then search
// pointers of 8 bytes: category (32), the PGC's offset from the table's start (32).
constexpr int PGCIT_FIRST_SRP = 8;
// PGC: the colour table PGC_SP_PLT at 0xA4, 16 entries of reserved (8), Y, Cr, Cb (8 each).
constexpr int PGC_SP_PLT = 0xA4;
constexpr int PALETTE_ENTRIES = 16;
// IFO files are a few hundred kilobytes at most.
constexpr std::size_t IFO_LIMIT = 16 << 20;

// The colour conversion can leave the range of a byte on either side, and a plain cast would wrap
// a bright colour round to a dark one.
std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Y, Cr, Cb to R, G, B (ITU-R BT.601, in thousandths).
std::uint32_t rgb_of(int y, int cr, int cb) {
    // Chroma is stored around 128, so 128 means no colour: Y, Cr and Cb all at 128 give the grey
    // 0x808080. At the other end, Y 255 with Cr 255 makes red 255 + 178 = 433, which is clamped to
    // 255.
    cr -= 128;
    cb -= 128;
    const int r = y + (1402 * cr) / 1000;
    const int g = y - (344 * cb + 714 * cr) / 1000;
    const int b = y + (1772 * cb) / 1000;
    return std::uint32_t{clamp_byte(r)} << 16 | std::uint32_t{clamp_byte(g)} << 8 | clamp_byte(b);
}

// hh:mm:ss:mmm of ticks at 90 kHz, truncated to the millisecond.
void put_idx_time(std::string& text, std::uint64_t ticks) {
    // A millisecond is 90 ticks. For 5400090 ticks this gives 60001 ms, printed as 00:01:00:001.
    // The hours are not reduced, so a long time widens that field instead of starting again.
    const std::uint64_t ms = ticks / (PTS_HZ / 1000);
    char time[40];
    std::snprintf(time, sizeof time, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ":%03" PRIu64, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    text += time;
}

}  // namespace

// Multiplying by 0x11 repeats the hex digit: 1 gives 0x111111 and 15 gives 0xFFFFFF. The index
// must lie from 0 to 15, or the grey would spill into the neighbouring byte.
std::uint32_t default_palette_entry(int index) {
    const auto grey = static_cast<std::uint32_t>(index * 0x11);
    return grey << 16 | grey << 8 | grey;
}

// Every check that can fail comes before the first write to info, so a refused file leaves it as
// it was.
bool decode_title_set(const byte_view& ifo, title_set_info& info) {
    // The size of the array counts the ending zero, which the file does not have.
    const int id_size = static_cast<int>(sizeof VTS_IDENTIFIER) - 1;
    // The size test must come first, as it covers the comparison, the fixed offsets and the whole
    // attribute table read further down.
    if (!ifo.has(0, VTS_SPST_ATRT + SUBSTREAM_NUMBERS * SPST_ATTRIBUTE_SIZE) ||
        std::memcmp(ifo.data, VTS_IDENTIFIER, static_cast<std::size_t>(id_size)) != 0) {
        return false;
    }
    // A 32-bit sector number times 2048 can pass 32 bits, so the product is made in 64.
    const std::uint64_t pgcit = std::uint64_t{be32(ifo.data + VTS_PGCI_SA)} * SECTOR_SIZE;
    // Comparing with the size in 64 bits first makes the cast to int harmless; a huge offset could
    // otherwise turn into a small or negative one. The length covers the table's header and its
    // first search pointer.
    if (pgcit > static_cast<std::uint64_t>(ifo.size) || !ifo.has(static_cast<int>(pgcit), PGCIT_FIRST_SRP + 8)) {
        return false;
    }
    const int table = static_cast<int>(pgcit);
    // The pointer counts from the start of the table, not of the file. Only the first one is
    // followed, so the palette is that of the first program chain.
    const std::uint64_t pgc = pgcit + be32(ifo.data + table + PGCIT_FIRST_SRP + 4);
    if (pgc > static_cast<std::uint64_t>(ifo.size) ||
        !ifo.has(static_cast<int>(pgc) + PGC_SP_PLT, PALETTE_ENTRIES * 4)) {
        return false;
    }
    const int palette = static_cast<int>(pgc) + PGC_SP_PLT;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        // Byte 0 of an entry is reserved, so the colour starts at byte 1.
        const std::uint8_t* entry = ifo.data + palette + std::ptrdiff_t{4} * i;
        info.palette[static_cast<std::size_t>(i)] = rgb_of(entry[1], entry[2], entry[3]);
    }
    const int streams = static_cast<int>(be16(ifo.data + VTS_SPST_NS));
    // The count comes from the file, so it is also held to the number of attributes whose bytes
    // were checked above.
    for (int i = 0; i < streams && i < SUBSTREAM_NUMBERS; ++i) {
        const std::uint8_t* attribute = ifo.data + VTS_SPST_ATRT + std::ptrdiff_t{SPST_ATTRIBUTE_SIZE} * i;
        // A code is taken only when it is marked as present and both bytes are lower-case letters.
        // Otherwise the language is left alone, and an empty one is later written as "--".
        const bool coded = (attribute[0] & 3) == 1 && attribute[2] >= 'a' && attribute[2] <= 'z' &&
                           attribute[3] >= 'a' && attribute[3] <= 'z';
        if (coded) {
            info.languages[static_cast<std::size_t>(i)] = {static_cast<char>(attribute[2]),
                                                           static_cast<char>(attribute[3]), '\0'};
        }
    }
    info.known = true;
    return true;
}

void read_title_set_file() {
    const char* name = settings.ifo_file_name;
    if (name == nullptr) {
        return;
    }
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        report("Cannot open %s: %s\n", name, std::strerror(errno));
        end_run(1);
    }
    std::vector<std::uint8_t> bytes(IFO_LIMIT);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // Only the bytes actually read are handed over, at most 16 MiB, so the size fits an int and a
    // file cut short fails the bounds checks.
    if (!decode_title_set(byte_view{bytes.data(), static_cast<int>(got)}, settings.title_set)) {
        report("%s is not the IFO file of a title set (VTS_nn_0.IFO)\n", name);
        end_run(1);
    }
}

std::string vobsub_index_text(int number, const vobsub_output& vobsub) {
    const title_set_info& title_set = settings.title_set;
    const codec_params& video = record_at(VIDEO_STREAM_BASE).codec;
    const timestamp_track& video_pts = record_at(VIDEO_STREAM_BASE).pts;
    std::uint64_t start = 0;
    // The first shown picture becomes time zero of the index. When no picture was timed, the units
    // keep their own time stamps, and the comment line in the file tells which of the two applies.
    const bool video_timed = first_written_time(VIDEO_STREAM_BASE, video_pts.seen, video_pts.first, start, true);
    std::string text = "# VobSub index file, v7 (do not modify this line!)\n";
    char line[200];
    if (video_timed) {
        std::snprintf(line, sizeof line,
                      "# Times: each unit's PTS less %" PRIu64 ", when the first picture of video 0 is shown\n", start);
    } else {
        std::snprintf(line, sizeof line, "# Times: each unit's PTS (no picture of video 0 was timed)\n");
    }
    text += line;
    if (!title_set.known) {
        text += "# Palette: sixteen greys (no --ifo)\n";
    }
    // The index needs a size in any case, so 720x576 stands in when video 0 gave none.
    const bool sized = video.kind == codec_kind::mpeg_video && video.width != 0 && video.height != 0;
    std::snprintf(line, sizeof line, "size: %ux%u\n", sized ? video.width : 720, sized ? video.height : 576);
    text += line;
    text +=
        "org: 0, 0\nscale: 100%, 100%\nalpha: 100%\nsmooth: OFF\nfadein/out: 0, 0\nalign: OFF at LEFT TOP\n"
        "time offset: 0\nforced subs: OFF\npalette: ";
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        const std::uint32_t rgb =
            title_set.known ? title_set.palette[static_cast<std::size_t>(i)] : default_palette_entry(i);
        std::snprintf(line, sizeof line, "%s%06" PRIx32, i == 0 ? "" : ", ", rgb);
        text += line;
    }
    text += "\ncustom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\nlangidx: 0\n\n";
    const char* language = title_set.languages[static_cast<std::size_t>(number)].data();
    std::snprintf(line, sizeof line, "id: %s, index: %d\n", *language != '\0' ? language : "--", number);
    text += line;
    for (const vobsub_unit& unit : vobsub.units) {
        // The step is signed because a subpicture may come before the first picture. Such a unit
        // is written at time zero, as the format used here has no sign.
        const std::int64_t after_start = video_timed ? pts_step(unit.pts, start) : static_cast<std::int64_t>(unit.pts);
        text += "timestamp: ";
        put_idx_time(text, after_start > 0 ? static_cast<std::uint64_t>(after_start) : 0);
        std::snprintf(line, sizeof line, ", filepos: %09" PRIx64 "\n", unit.file_position);
        text += line;
    }
    return text;
}

void write_vobsub_indexes() {
    for (int number = 0; number < SUBSTREAM_NUMBERS; ++number) {
        const vobsub_output& vobsub = outputs.vobsub[static_cast<std::size_t>(number)];
        if (!vobsub.on) {
            continue;
        }
        const std::string& name = vobsub.index_name;
        const std::string text = vobsub_index_text(number, vobsub);
        std::FILE* file = std::fopen(name.c_str(), "w");
        // errno is saved before the file is closed, since closing could replace it. The close is
        // checked too, because buffered text may only reach the disk then, and its error counts
        // only if nothing failed earlier.
        bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        int error = written ? 0 : errno;
        if (file != nullptr && std::fclose(file) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            report("Cannot write %s: %s\n", name.c_str(), std::strerror(error));
            // The loop goes on after a failure, so the remaining indexes are still written.
            progress.end_write_failed = true;
        }
    }
}

}  // namespace psinspect

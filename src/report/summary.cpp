/*
 * Turns the records gathered while the input was read into the summary, once as indented text and
 * once as a JSON object. Both forms walk the same list of streams through for_each_listed and take
 * their derived figures from the same helpers (timed_units, duration_of, mean_bit_rate,
 * input_end_of), so a rule changed in a helper changes both. The fields themselves are written out
 * twice, in a print function and in its JSON counterpart, and have to be kept in step by hand. The
 * figures are those of the end of the input, and the start times behind the mplex offset are asked
 * for as such. Figures that may be missing come with a "known" test, which decides between a
 * number and a left-out line or a JSON null. The warnings about selected streams that never
 * appeared are separate and go to the message stream.
 */
#include "report/summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/message.h"
#include "common/run_state.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "io/input_reader.h"
#include "report/audio_changes.h"
#include "report/keep_sync.h"
#include "report/mplex_offset.h"
#include "report/timeline.h"
#include "report/video_structure.h"
#include "report/video_summary.h"

namespace psinspect {

namespace {

using json = nlohmann::ordered_json;

// Kept as a fraction so that the JSON can give the exact rate, such as "30000/1001", while the
// text form divides it down to thousandths.
struct frame_rate {
    unsigned numerator;
    unsigned denominator;
};
// By frame_rate_code; 0 and 9 to 15 are not defined.
constexpr frame_rate FRAME_RATES[9] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                       {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
// The display aspect ratio of MPEG-2 and the pel aspect ratio of MPEG-1, by code.
constexpr const char* MPEG2_ASPECTS[16] = {nullptr, "1:1", "4:3", "16:9", "2.21:1"};
// Code 15 has no initialiser and is therefore null like code 0, and so are codes 5 to 15 of the
// MPEG-2 table. A null entry is what tells the callers that the code stands for no ratio.
constexpr const char* MPEG1_ASPECTS[16] = {nullptr,  "1.0000", "0.6735", "0.7031", "0.7615",
                                           "0.8055", "0.8437", "0.8935", "0.9157", "0.9815",
                                           "1.0255", "1.0695", "1.0950", "1.1575", "1.2015"};
constexpr const char* AUDIO_MODES[4] = {"stereo", "joint stereo", "dual channel", "single channel"};

constexpr const char* EMPHASES[4] = {"none", "50/15 us", "reserved", "CCITT J.17"};
// AC-3 audio coding modes: front channels / surround channels; 1+1 is two
// independent channels (dual mono).
constexpr const char* AC3_LAYOUTS[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
// By dsurmod, and shown only for acmod 2: the field tells whether a two-channel mix carries
// matrixed surround, so it has no meaning for the other layouts.
constexpr const char* AC3_SURROUND_MODES[4] = {"not indicated", "not surround encoded", "surround encoded", "reserved"};

}  // namespace

// Returns null for a code without a ratio, so the result must be tested before it is printed:
// codec_text then writes "code N" and codec_json writes null. The mask keeps the index inside the
// 16 entries.
const char* aspect_text(const codec_params& codec) {
    const char* const* table = codec.mpeg2 ? MPEG2_ASPECTS : MPEG1_ASPECTS;
    return table[codec.aspect_code & 15];
}

// Seconds of ticks counted at hz, to the microsecond, truncated.
std::string seconds_text(std::uint64_t ticks, std::uint64_t hz) {
    // Only the remainder below one second is multiplied by 1000000, so the product stays small
    // however large the tick count is. At 90000 Hz, 135045 ticks give 1 whole second and a
    // remainder of 45045, and 45045 * 1000000 / 90000 = 500500, hence "1.500500". The longest
    // result, 20 digits, a point and 6 digits, fits the buffer.
    char text[40];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, ticks / hz, (ticks % hz) * 1000000 / hz);
    return text;
}

namespace {

// "1 channel", "6 channels".
std::string channels_text(unsigned channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// "3/2.1": the layout of acmod, and .1 for the LFE channel.
std::string ac3_layout(const codec_params& codec) {
    return std::string(AC3_LAYOUTS[codec.acmod & 7]) + (codec.lfe ? ".1" : "");
}

// dialnorm 1 to 31 is a dialogue level of -1 to -31 dB; 0 is reserved and taken as -31.
int dialogue_level(const codec_params& codec) { return codec.dialnorm == 0 ? -31 : -static_cast<int>(codec.dialnorm); }

// Guards the index into FRAME_RATES, which has 9 entries and is read without a mask. Ask this
// before frame_rate_text or any direct look-up: a code from 9 on would read past the table.
bool frame_rate_known(const codec_params& codec) { return codec.frame_rate_code >= 1 && codec.frame_rate_code <= 8; }

// "29.970" from 30000/1001, to the thousandth, truncated.
std::string frame_rate_text(const codec_params& codec) {
    // The code must have passed frame_rate_known.
    const frame_rate rate = FRAME_RATES[codec.frame_rate_code];
    // Whole-number arithmetic makes this truncate where a floating-point format would round. For
    // 60000/1001, 60000000 / 1001 = 59940, which is split into 59 and 940 and printed as "59.940".
    const std::uint64_t thousandths = std::uint64_t{rate.numerator} * 1000 / rate.denominator;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, thousandths / 1000, thousandths % 1000);
    return text;
}

// For the JSON numbers, which keep the precision of a double. The text form goes through
// seconds_text and is cut to the microsecond, so the two may differ in the digits after that.
double seconds_of(std::uint64_t ticks, std::uint64_t hz) {
    return static_cast<double>(ticks) / static_cast<double>(hz);
}

bool is_audio_record(int record) { return is_audio_kind(identify_index(record).kind); }

// Packets of private stream 1 whose substream byte did not lie in the window stay
// in the record of 0xBD itself; the others are counted there and in their substream.
std::uint64_t packets_of(int record) {
    // Only the record of private stream 1 needs correcting. A substream's record, or that of
    // another stream id, already holds its own packets and nothing else.
    if (record != PRIVATE_STREAM_1_ID) {
        return record_at(record).packets;
    }
    std::uint64_t in_substreams = 0;
    for (int r = SUBSTREAM_INDEX_BASE; r < STREAM_INDEX_COUNT; ++r) {
        in_substreams += record_at(r).packets;
    }
    // With 100 packets counted under 0xBD and 60 and 38 in two substreams, 2 are left for the
    // record itself. The subtraction is unsigned and relies on a substream's packets being counted
    // in both places; a packet counted in its substream alone would make it wrap to a huge number.
    return record_at(record).packets - in_substreams;
}

// The records listed: every stream id with packets (the system header is part of the
// pack layer), in id order, private stream 1 followed by its substreams.
template <typename visit>
void for_each_listed(visit&& listed) {
    for (int id = 0; id < SUBSTREAM_INDEX_BASE; ++id) {
        // packets_of and not the raw count: private stream 1 gets an entry of its own only when
        // some of its packets could not be put to a substream.
        if (id != SYSTEM_HEADER_ID && packets_of(id) != 0) {
            listed(id);
        }
        // Stands outside the test above on purpose of order: the substreams are visited here even
        // when private stream 1 itself was not listed, which is the case when all its packets
        // belong to substreams.
        if (id == PRIVATE_STREAM_1_ID) {
            for (int r = SUBSTREAM_INDEX_BASE; r < STREAM_INDEX_COUNT; ++r) {
                if (record_at(r).packets != 0) {
                    listed(r);
                }
            }
        }
    }
}

// When the first picture -s writes of video 0 is shown less when the first frame -s
// writes of the audio stream plays, over the low 32 bits: what -m prints.
bool mplex_offset(int record, std::int32_t& offset) {
    // The first PTS of each stream goes along with the request, to stand for a stream whose
    // payload holds no picture or frame to find.
    const timestamp_track& video_pts = record_at(VIDEO_STREAM_BASE).pts;
    const timestamp_track& audio_pts = record_at(record).pts;
    std::uint64_t video = 0;
    std::uint64_t audio = 0;
    // The summary is made at the end of the input.
    if (!first_written_time(VIDEO_STREAM_BASE, video_pts.seen, video_pts.first, video, true) ||
        !first_written_time(record, audio_pts.seen, audio_pts.first, audio, true)) {
        // offset is left as the caller set it, so it may be used only after a true result.
        return false;
    }
    // Written only once both times are known. The order of the arguments sets the sign: a picture
    // shown 3600 ticks after the audio frame plays gives 3600, the opposite order -3600.
    offset = mplex_offset_of(video, audio);
    return true;
}

// Seconds of a signed count of 90 kHz ticks, to the microsecond, truncated.
std::string signed_seconds_text(std::int64_t ticks) {
    // The magnitude is built without negating ticks directly, because the lowest int64_t has no
    // positive counterpart. For -90000: ticks + 1 is -89999, negated 89999, and the 1 is added
    // back in unsigned arithmetic to give 90000.
    const std::uint64_t size =
        ticks < 0 ? static_cast<std::uint64_t>(-(ticks + 1)) + 1 : static_cast<std::uint64_t>(ticks);
    std::string text = seconds_text(size, PTS_HZ);
    // The sign comes from ticks and not from the whole seconds, which are 0 for a short step: -45
    // ticks have to read "-0.000500".
    if (ticks < 0) {
        text.insert(text.begin(), '-');
    }
    return text;
}

// The timeline's figures of a stream whose units it timed; null for the others.
const track_figures* timed_units(int record) {
    // A negative track number means that the timeline has no track for this record.
    const int track = timeline_track_of(record);
    if (track < 0) {
        return nullptr;
    }
    const track_figures& figures = timeline_figures(track);
    // A track on which no unit was timed is treated like no track at all, so that the callers fall
    // back on the PTS or leave the timeline part out instead of showing empty figures.
    return figures.units != 0 ? &figures : nullptr;
}

// From the first presented unit to the end of the last, over the segments, for a
// stream the timeline timed; the span of the PTS for the others, in unsigned
// arithmetic (the places may lie further apart than int64_t holds).
std::uint64_t duration_of(int record) {
    // The two sources measure differently: the timeline's figure runs to the end of the last unit,
    // while the PTS span below stops at the highest stamp and leaves out the playing time of what
    // that stamp belongs to.
    if (const track_figures* units = timed_units(record)) {
        return units->duration;
    }
    const timestamp_track& pts = record_at(record).pts;
    // Means something only for a stream with a PTS, so callers go by duration_known and not by the
    // value.
    return static_cast<std::uint64_t>(pts.highest) - static_cast<std::uint64_t>(pts.lowest);
}

// Has to follow the same choice of sources as duration_of. A third source added to one of them
// must be added to the other.
bool duration_known(int record) { return timed_units(record) != nullptr || record_at(record).pts.seen; }

// payload bytes x 8 over the duration; 0 when there is none.
std::uint64_t mean_bit_rate(int record) {
    const stream_record& stream = record_at(record);
    const std::uint64_t duration = duration_of(record);
    // A stream with a single PTS has highest equal to lowest and so a known duration of 0; it must
    // not reach the division below.
    if (!duration_known(record) || duration == 0) {
        return 0;
    }
    // Worked in doubles, as the product of bytes, 8 and ticks per second is far larger than the
    // result. 24000 payload bytes over 90000 ticks, one second, give 192000 bit/s. A result of 0
    // is read by the callers as "no rate".
    return static_cast<std::uint64_t>(static_cast<double>(stream.payload_bytes) * 8.0 * static_cast<double>(PTS_HZ) /
                                      static_cast<double>(duration));
}

}  // namespace

// Gives the one-line form used for a stream, for each change of an audio stream's parameters and
// for a bare video stream. A bit rate of 0 in the parameters is never printed as a number for
// video, MPEG audio or DTS; each of them has its own words for it.
std::string codec_text(const codec_params& codec) {
    char text[160];
    switch (codec.kind) {
        case codec_kind::mpeg_video: {
            const char* aspect = aspect_text(codec);
            // Assembled as a string, not in the fixed buffer, since several parts have an
            // alternative: where the aspect or frame rate code has no entry in its table, the code
            // itself is printed so that the information is not lost.
            std::string line = std::string(codec.mpeg2 ? "MPEG-2" : "MPEG-1") + " video, " +
                               std::to_string(codec.width) + "x" + std::to_string(codec.height) + ", aspect " +
                               (aspect != nullptr ? aspect : "code " + std::to_string(codec.aspect_code)) + ", " +
                               (frame_rate_known(codec) ? frame_rate_text(codec) + " frames/s"
                                                        : "frame rate code " + std::to_string(codec.frame_rate_code));
            return line + ", " +
                   (codec.bit_rate != 0 ? std::to_string(codec.bit_rate) + " bit/s" : "variable bit rate");
        }
        case codec_kind::mpeg_audio:
            // The c_str() pointers belong to temporary strings. They last until the end of this
            // whole statement, so they are valid for snprintf, but must not be stored in a
            // variable before the call.
            std::snprintf(text, sizeof text, "MPEG-%s audio layer %s, %u Hz, %s, %s",
                          codec.mpeg_version == 25  ? "2.5"
                          : codec.mpeg_version == 2 ? "2"
                                                    : "1",
                          codec.layer == 1   ? "I"
                          : codec.layer == 2 ? "II"
                                             : "III",
                          codec.sample_rate,
                          codec.bit_rate != 0 ? (std::to_string(codec.bit_rate) + " bit/s").c_str() : "free format",
                          AUDIO_MODES[codec.mode & 3]);
            return text;
        case codec_kind::ac3:
            std::snprintf(text, sizeof text, "AC-3, %u Hz, %" PRIu64 " bit/s, %s, %s", codec.sample_rate,
                          codec.bit_rate, ac3_layout(codec).c_str(), channels_text(codec.channels).c_str());
            return text;
        case codec_kind::dts:
            std::snprintf(text, sizeof text, "DTS, %u Hz, %s, %s%s", codec.sample_rate,
                          codec.bit_rate != 0 ? (std::to_string(codec.bit_rate) + " bit/s").c_str()
                                              : "open, variable or lossless bit rate",
                          channels_text(codec.channels).c_str(), codec.lfe ? " (with LFE)" : "");
            return text;
        case codec_kind::lpcm:
            // The part in brackets repeats the three numbers in the form of an mplex option, for
            // instance 48000:2:16 for 48000 Hz, 2 channels and 16 bits. codec_json writes the same
            // text as mplex_lpcm.
            std::snprintf(text, sizeof text, "LPCM, %u Hz, %s, %u bits (mplex -L %u:%u:%u)", codec.sample_rate,
                          channels_text(codec.channels).c_str(), codec.bits_per_sample, codec.sample_rate,
                          codec.channels, codec.bits_per_sample);
            return text;
        case codec_kind::subpicture: return "subpicture";
        // The switch has no default, so a compiler that checks switches over enumerations can
        // report a codec kind added without a case here. Unknown leaves the switch and shares the
        // return below it.
        case codec_kind::unknown: break;
    }
    return "unknown";
}

namespace {

const char* yes_no(bool flag) { return flag ? "yes" : "no"; }

// A stream whose first unit is shown more than this after the earliest stream's starts late.
constexpr std::int64_t LATE_START = static_cast<std::int64_t>(PTS_HZ);

// The first shown time of the stream that starts first, along the clock's wrap.
bool earliest_start(std::uint64_t& earliest) {
    // found is tested before the comparison in the loop, because earliest holds only the caller's
    // initial value until a first timed stream has replaced it. pts_before is used and not a plain
    // "<": with a stream starting shortly before the clock wraps and one shortly after, the
    // smaller number is the later time.
    bool found = false;
    for_each_listed([&](int record) {
        if (const track_figures* figures = timed_units(record);
            figures != nullptr && (!found || pts_before(figures->first_presented, earliest))) {
            earliest = figures->first_presented;
            found = true;
        }
    });
    return found;
}

// How long the stream that is shown longest lasts on the timeline; 0 without one.
std::uint64_t overall_duration() {
    // Only streams timed on the timeline take part. A stream known by its PTS alone can show a
    // duration of its own that is longer than this one, and an input with no timed stream gets no
    // overall figures.
    std::uint64_t longest = 0;
    for_each_listed([&](int record) {
        if (const track_figures* figures = timed_units(record); figures != nullptr) {
            longest = std::max(longest, figures->duration);
        }
    });
    return longest;
}

std::uint64_t overall_bit_rate(std::uint64_t duration) {
    // Divides the bytes of the input, not the payload of the streams, so the pack layer and the
    // packet headers are included and the result lies above the sum of what the streams carry over
    // the same time.
    return duration != 0 ? static_cast<std::uint64_t>(static_cast<double>(stats.input_bytes) * 8.0 *
                                                      static_cast<double>(PTS_HZ) / static_cast<double>(duration))
                         : 0;
}

// How much later than the earliest stream the record's first unit is shown; false
// without a time.
bool start_after_earliest(int record, std::int64_t& after) {
    // The record's own figures are tested first. after is set only when the result is true, and is
    // 0 for the stream that is itself the earliest.
    const track_figures* figures = timed_units(record);
    std::uint64_t earliest = 0;
    if (figures == nullptr || !earliest_start(earliest)) {
        return false;
    }
    // A signed step along the clock and not a subtraction of the numbers, so that a stream
    // starting beyond the wrap still comes out as a little later.
    after = pts_step(figures->first_presented, earliest);
    return true;
}

// "starts late: 3.000000 s after the first stream", when it is more than LATE_START.
void print_late_start(std::FILE* out, int record) {
    std::int64_t after = 0;
    // Exactly one second is not yet late: with 90000 ticks a second, 90000 prints nothing and
    // 90001 prints the line. Being above the limit, after is also positive, which makes the cast
    // to unsigned below harmless.
    if (start_after_earliest(record, after) && after > LATE_START) {
        std::fprintf(out, "  starts late: %s s after the first stream\n",
                     seconds_text(static_cast<std::uint64_t>(after), PTS_HZ).c_str());
    }
}

// Each change of an audio stream's parameters mid-stream, after its first header's fields.
void print_audio_changes(std::FILE* out, int record) {
    const audio_changes& changes = audio_changes_of(record);
    // count goes on past the number of entries kept, so it must be limited before it serves as a
    // bound for the array.
    const std::uint64_t kept = std::min<std::uint64_t>(changes.count, AUDIO_CHANGES_KEPT);
    for (std::uint64_t i = 0; i < kept; ++i) {
        const audio_change& change = changes.kept[static_cast<std::size_t>(i)];
        // The number left out is printed ahead of the last kept entry and not after it, which puts
        // the hole in the list between the last two lines shown. Were 16 kept of 20, the note "not
        // shown: 4" would stand between the 15th and the 16th.
        if (i + 1 == kept && changes.count > kept) {
            std::fprintf(out, "  codec changes not shown: %" PRIu64 "\n", changes.count - kept);
        }
        std::fprintf(out, "  codec change at byte %" PRIu64 " (%s s): %s\n", change.offset,
                     seconds_text(change.pts, PTS_HZ).c_str(), codec_text(change.codec).c_str());
    }
}

// Holds the kept entries only, without a mark for those left out. stream_json adds the full number
// as codec_change_count, and a reader finds out from the difference that the list is incomplete.
json audio_changes_json(int record) {
    const audio_changes& changes = audio_changes_of(record);
    json list = json::array();
    const std::uint64_t kept = std::min<std::uint64_t>(changes.count, AUDIO_CHANGES_KEPT);
    for (std::uint64_t i = 0; i < kept; ++i) {
        const audio_change& change = changes.kept[static_cast<std::size_t>(i)];
        list.push_back({{"offset", change.offset}, {"pts", change.pts}, {"codec", codec_json(change.codec)}});
    }
    return list;
}

// The fields of the first audio header that its codec line leaves out.
void print_audio_fields(std::FILE* out, const codec_params& codec) {
    // Kinds other than MPEG audio and AC-3 print nothing here. The codec of a video stream passes
    // through as well, since print_stream does not sort the streams beforehand.
    if (codec.kind == codec_kind::mpeg_audio) {
        std::fprintf(out, "  crc: %s\n  copyright: %s\n  original: %s\n  emphasis: %s\n", yes_no(codec.crc),
                     yes_no(codec.copyright), yes_no(codec.original), EMPHASES[codec.emphasis & 3]);
    } else if (codec.kind == codec_kind::ac3) {
        if (codec.acmod == 2) {
            std::fprintf(out, "  surround mode: %s\n", AC3_SURROUND_MODES[codec.dsurmod & 3]);
        }
        std::fprintf(out, "  dialogue normalisation: %d dB\n", dialogue_level(codec));
    }
}

// The order of the tests matters: the mixed case must be caught first, as the last line looks at
// one count at a time. "none" means that no pack header was read, which packs_json expresses as
// null.
const char* pack_syntax(const pack_record& packs) {
    if (packs.mpeg1_packs != 0 && packs.mpeg2_packs != 0) {
        return "MPEG-1 and MPEG-2";
    }
    return packs.mpeg2_packs != 0 ? "MPEG-2" : packs.mpeg1_packs != 0 ? "MPEG-1" : "none";
}

// How the input ends: between two headers (or in bytes passed over); inside a
// packet (its length runs past the end); inside a header whose fixed fields the end
// cut, named by its start code; inside a pack, when every pack before the last had
// one size and the last is shorter; or at a read error, which breaks the stream off
// wherever it was. With the bytes there of the cut header (from its start code) or
// pack.
enum class input_end_kind : std::uint8_t { complete, packet, header, pack, read_error };
// Indexed by input_end_kind, so the names must stay in the order of its values. Only the three
// middle names can reach the JSON: "inside" is null for a complete input, and a read error has an
// object of its own.
constexpr const char* INPUT_END_NAMES[5] = {"complete", "packet", "header", "pack", "read_error"};

// The header that a start code begins, as the summary names a cut one, with its
// article; a packet's header is its start code and packet_length, what follows them
// is the packet's.
struct header_name {
    const char* article;
    const char* name;
};

// Which members count depends on kind: header for a cut header, bytes_there for a header or a
// pack, size for a pack, offset for a read error. The others keep their defaults and should not be
// shown.
struct input_end_fields {
    input_end_kind kind = input_end_kind::complete;
    header_name header{};  // of a cut header
    std::uint64_t bytes_there = 0;
    std::uint64_t size = 0;    // of a pack
    std::uint64_t offset = 0;  // of a read error: the bytes read before it
};

// Falls back on "packet header" for a code not listed, which covers the many stream ids without
// naming them. The article travels with the name because one of them needs "an".
header_name header_named_by(std::uint32_t code) {
    switch (code) {
        case PACK_START_CODE: return {"a", "pack header"};
        case SYSTEM_HEADER_CODE: return {"a", "system header"};
        case SEQUENCE_HEADER_CODE: return {"a", "sequence header"};
        case EXTENSION_START_CODE: return {"an", "extension header"};
        case GROUP_START_CODE: return {"a", "GOP header"};
        case PICTURE_START_CODE: return {"a", "picture header"};
        default: return {"a", "packet header"};
    }
}

// One to three bytes that may begin 00 00 01: a start code cut short, rather than
// bytes passed over.
bool start_code_prefix(const byte_view& bytes) {
    // 00, 00 00 and 00 00 01 pass, 00 00 02 does not. In input_end_of the view is shorter than a
    // start code by the time this is asked, because a longer rest has been taken as a cut header
    // before.
    for (int i = 0; i < bytes.size; ++i) {
        if (bytes.at(i) != (i == 2 ? 0x01U : 0x00U)) {
            return false;
        }
    }
    // An empty view passes the loop without a mismatch and must not count as the beginning of a
    // start code.
    return bytes.size != 0;
}

// The order of the tests is the order of precedence. A read error comes first, since it can strike
// in the middle of anything, then a cut packet, a cut header, a cut start code, and last a short
// pack, which would be true of most of the others as well.
input_end_fields input_end_of() {
    count_input();
    const pack_record& packs = stats.packs;
    const byte_view unread = unread_input();
    // The true end of the input: bytes still unread are not in stats.input_bytes and are added
    // here, or a few bytes at the tail would be missing from the offsets and sizes below.
    const std::uint64_t end = stats.input_bytes + static_cast<std::uint64_t>(unread.size);
    if (position.read_error != 0) {
        return {.kind = input_end_kind::read_error, .offset = end};
    }
    if (packs.cut_packet) {
        return {.kind = input_end_kind::packet};
    }
    // The header's bytes from its start code: those handed out, and those read after.
    const std::uint64_t header_bytes =
        std::uint32_t{position.input_offset - position.header_offset} + static_cast<std::uint64_t>(unread.size);
    // A whole start code has to be there before start_code_bytes can name the header. The distance
    // above is taken in 32 bits and widened afterwards, so it stays right when the 32-bit input
    // offset has wrapped between the header's beginning and the end.
    if (position.header_cut && header_bytes >= START_CODE_SIZE) {
        return {.kind = input_end_kind::header,
                .header = header_named_by(be32(position.start_code_bytes.data())),
                .bytes_there = header_bytes};
    }
    if (position.header_cut && start_code_prefix(unread)) {
        return {.kind = input_end_kind::header, .header = {"a", "start code"}, .bytes_there = header_bytes};
    }
    // With the last pack at byte 6144, an end at 7168 and packs of 2048 bytes, 1024 of 2048 bytes
    // are there and the pack is reported as cut.
    const std::uint64_t last = end - packs.last_pack_position;
    // A size can be expected only from at least two packs that agree with each other. After a
    // program end code the last pack may rightly be shorter, so nothing is reported then.
    if (packs.packs >= 2 && !packs.pack_sizes_differ && last < packs.pack_size && packs.program_ends == 0) {
        return {.kind = input_end_kind::pack, .bytes_there = last, .size = packs.pack_size};
    }
    return {};
}

// "read error at byte 4096 (b.mpg: Is a directory)", the file named when there is one.
std::string read_error_text(const input_end_fields& end) {
    // Null when the input has no file name to give; the text then holds only the system's reason.
    const char* file = input_file_name();
    return "read error at byte " + std::to_string(end.offset) + " (" +
           (file != nullptr ? std::string(file) + ": " : "") + std::strerror(position.read_error) + ")";
}

void print_input_end(std::FILE* out) {
    const input_end_fields end = input_end_of();
    switch (end.kind) {
        case input_end_kind::complete: std::fputs("  end of input: complete\n", out); break;
        case input_end_kind::packet: std::fputs("  end of input: inside a packet\n", out); break;
        case input_end_kind::header:
            std::fprintf(out, "  end of input: inside %s %s, %" PRIu64 " byte%s of it there\n", end.header.article,
                         end.header.name, end.bytes_there, plural_s(end.bytes_there));
            break;
        case input_end_kind::pack:
            std::fprintf(out, "  end of input: inside a pack, %" PRIu64 " of its %" PRIu64 " bytes there\n",
                         end.bytes_there, end.size);
            break;
        case input_end_kind::read_error: std::fprintf(out, "  end of input: %s\n", read_error_text(end).c_str()); break;
    }
}

void print_pack_layer(std::FILE* out) {
    const pack_record& packs = stats.packs;
    std::fprintf(out, "pack layer\n  syntax: %s\n  packs: %" PRIu64 "\n", pack_syntax(packs), packs.packs);
    // The mux rate and SCR fields are filled from pack headers. Without one they would show zeros
    // that look like measured values, so the three lines are left out; packs_json writes null for
    // rates and clock values in that case.
    if (packs.mpeg1_packs + packs.mpeg2_packs != 0) {
        // The header field counts in units of 50 bytes/s: a stored 25200 is printed as 1260000
        // bytes/s. Each value is widened to 64 bits before it is multiplied, which the PRIu64
        // format needs as well.
        std::fprintf(out, "  mux rate: first %" PRIu64 ", min %" PRIu64 ", max %" PRIu64 " bytes/s\n",
                     std::uint64_t{packs.mux_rate_first} * 50, std::uint64_t{packs.mux_rate_min} * 50,
                     std::uint64_t{packs.mux_rate_max} * 50);
        // The SCR is counted on the system clock, not in PTS ticks, so it is converted with
        // SYSTEM_CLOCK_HZ. With PTS_HZ the seconds would come out far too large.
        std::fprintf(out, "  scr: first %" PRIu64 " (%s s), last %" PRIu64 " (%s s)\n", packs.scr_first,
                     seconds_text(packs.scr_first, SYSTEM_CLOCK_HZ).c_str(), packs.scr_last,
                     seconds_text(packs.scr_last, SYSTEM_CLOCK_HZ).c_str());
        std::fprintf(out, "  scr jumps: %" PRIu64 " backward, %" PRIu64 " over %g s\n", packs.scr_backward_jumps,
                     packs.scr_leaps, system_clock_seconds(SCR_JUMP_LIMIT));
    }
    // The program stream map arrives as a packet with a stream id of its own, so its count is
    // found among the stream records and not in the pack record.
    const std::uint64_t maps = record_at(PROGRAM_STREAM_MAP_ID).packets;
    std::fprintf(out,
                 "  system headers: %" PRIu64
                 "\n  program stream map: %s\n  program end code: %s\n"
                 "  unrecognised bytes skipped: %" PRIu64 "\n",
                 packs.system_headers,
                 maps != 0 ? (std::to_string(maps) + (maps == 1 ? " time" : " times")).c_str() : "not seen",
                 packs.program_ends != 0 ? "seen" : "not seen", packs.skipped_bytes);
    if (const std::uint64_t duration = overall_duration(); duration != 0) {
        std::fprintf(out, "  overall duration: %" PRIu64 " tick%s (%s s), the longest stream\n", duration,
                     plural_s(duration), seconds_text(duration, PTS_HZ).c_str());
        std::fprintf(out, "  overall bit rate: %" PRIu64 " bit/s\n", overall_bit_rate(duration));
    }
    print_input_end(out);
    // Tested apart from the end of input above: when a read error broke off a packet,
    // print_input_end names only the error, and this is the line that tells about the packet.
    if (packs.cut_packet) {
        std::fprintf(out, "  last packet cut short: %s at byte %" PRIu64 ", %" PRIu64 " byte%s missing\n",
                     stream_name(packs.cut_packet_stream, packs.cut_packet_substream).c_str(),
                     packs.cut_packet_position, packs.cut_packet_missing, plural_s(packs.cut_packet_missing));
    }
    // For video whose sequence headers were counted in the pack record and not under a stream id.
    // Its structure is kept under the special index ELEMENTARY_VIDEO, where other video uses the
    // index of its stream.
    if (packs.sequence_headers != 0) {
        std::fprintf(out,
                     "video elementary stream\n  codec: %s\n  sequence headers: %" PRIu64 "\n  pictures: %" PRIu64
                     "\n  picture data bytes: %" PRIu64 "\n",
                     codec_text(packs.elementary_video).c_str(), packs.sequence_headers, packs.pictures,
                     packs.picture_data_bytes);
        print_video_structure(out, ELEMENTARY_VIDEO);
    }
}

// What --keep-sync did to an audio output: the frames it put in and took out, in how
// many changes, and where its first frame plays against its place.
void print_sync_counts(std::FILE* out, int record) {
    // followed is false for an output that was not edited, and the whole line is then left out, so
    // a line with zeros means that the output was followed and needed no change.
    const sync_counts counts = sync_counts_of(record);
    if (!counts.followed) {
        return;
    }
    const std::uint64_t inserted = counts.silent_frames + counts.repeated_frames;
    // Counts changes, not frames: one gap filled with 10 silent frames adds 10 to the inserted
    // frames and 1 here.
    const std::uint64_t changes = counts.silences + counts.drops;
    std::fprintf(out,
                 "  keep sync: %" PRIu64 " frame%s inserted (%.3f s; %" PRIu64 " silent, %" PRIu64
                 " repeated), %" PRIu64 " frame%s dropped (%.3f s), %" PRIu64 " change%s",
                 inserted, plural_s(inserted), counts.inserted_seconds, counts.silent_frames, counts.repeated_frames,
                 counts.dropped_frames, plural_s(counts.dropped_frames), counts.dropped_seconds, changes,
                 plural_s(changes));
    // A positive value means that the first frame plays later than its own stamp asks for, a
    // negative one earlier. Without a decided start there is nothing to compare.
    if (counts.start_known) {
        std::fprintf(out, ", first frame %.3f s from its place", counts.residual_seconds);
    }
    std::fprintf(out, "%s\n", counts.given_up ? ", then written as it is" : "");
}

json sync_counts_json(int record) {
    const sync_counts counts = sync_counts_of(record);
    if (!counts.followed) {
        return nullptr;
    }
    // inserted_frames and dropped_frames count frames, while insertions and drops count the
    // changes that made them. The start residual is null, not 0, when no start was decided, as 0
    // would claim an exact fit.
    return json{{"inserted_frames", counts.silent_frames + counts.repeated_frames},
                {"silent_frames", counts.silent_frames},
                {"repeated_frames", counts.repeated_frames},
                {"inserted_seconds", counts.inserted_seconds},
                {"insertions", counts.silences},
                {"dropped_frames", counts.dropped_frames},
                {"dropped_seconds", counts.dropped_seconds},
                {"drops", counts.drops},
                {"start_residual_seconds", counts.start_known ? json(counts.residual_seconds) : json(nullptr)},
                {"given_up", counts.given_up}};
}

// Indexed by the numeric value of a segment's kind, for both the text and the JSON. The order must
// follow that enumeration.
constexpr const char* SEGMENT_KINDS[4] = {"start", "join", "gap", "back"};
// Indexed by a fault's kind; the three totals in fault_counts are read in the same order, outlier,
// gap, backward step. The names are also written to the JSON, so changing one changes what its
// readers see.
constexpr const char* FAULT_KINDS[UNIT_FAULT_KINDS] = {"outlier", "gap", "backward step"};

// An audio segment against video 0: the difference of the two tracks' drifts (the
// time their stamps ran ahead of their own units) in video 0's segment of the same
// join, or its latest before. 0 for a stream in sync; negative when the audio's
// elementary stream, started with the video's, plays early there.
bool delay_against_video(const timeline_segment& segment, std::int64_t& delay) {
    const track_figures* video = timed_units(VIDEO_STREAM_BASE);
    if (video == nullptr) {
        return false;
    }
    // The first video segment is the match of last resort, used even when its epoch is later than
    // that of the audio segment, so that a timed video 0 always yields a delay.
    const timeline_segment* match = &video->segments[0];
    // segment_count can exceed the entries kept, hence the limit. Leaving the loop at the first
    // later epoch relies on the segments being stored in the order of their epochs.
    for (int i = 1; i < std::min(video->segment_count, SEGMENTS_KEPT); ++i) {
        const timeline_segment& candidate = video->segments[static_cast<std::size_t>(i)];
        if (candidate.epoch > segment.epoch) {
            break;
        }
        // Strictly greater, so of several video segments with the same epoch the first stays the
        // match; a gap or step back within the same join does not replace it.
        if (candidate.epoch > match->epoch) {
            match = &candidate;
        }
    }
    // With a video drift of 900 ticks and an audio drift of 2700 the result is -1800: the audio's
    // stamps moved 1800 ticks further ahead of its frames than the video's did, so its bare stream
    // plays 0.02 s early there.
    delay = match->drift - segment.drift;
    return true;
}

void print_units(std::FILE* out, int record, const track_figures& units) {
    if (units.kind == track_kind::video) {
        std::fprintf(out, "  pictures: %" PRIu64 " (I %" PRIu64 ", P %" PRIu64 ", B %" PRIu64 ", D %" PRIu64 ")\n",
                     units.units, units.pictures[0], units.pictures[1], units.pictures[2], units.pictures[3]);
    } else {
        std::fprintf(out, "  audio frames: %" PRIu64 "\n", units.units);
    }
    std::fprintf(out, "  presented: from %" PRIu64 " (%s s) to %" PRIu64 " (%s s)\n", units.first_presented,
                 seconds_text(units.first_presented, PTS_HZ).c_str(), units.end,
                 seconds_text(units.end, PTS_HZ).c_str());
    // The full number of segments, while the list below ends at SEGMENTS_KEPT. A number above the
    // count of lines that follow shows that some were not kept.
    std::fprintf(out, "  segments: %d\n", units.segment_count);
    for (int i = 0; i < std::min(units.segment_count, SEGMENTS_KEPT); ++i) {
        const timeline_segment& segment = units.segments[static_cast<std::size_t>(i)];
        std::fprintf(out, "    %s at byte %" PRIu64 ": pts %" PRIu64 " (%s s), jump %" PRId64 " tick%s (%s s)",
                     SEGMENT_KINDS[static_cast<std::size_t>(segment.kind)], segment.input_position, segment.pts,
                     seconds_text(segment.pts, PTS_HZ).c_str(), segment.jump, plural_s(segment.jump),
                     signed_seconds_text(segment.jump).c_str());
        std::int64_t delay = 0;
        // Only audio has a delay against video 0, and only when video 0 was timed. Otherwise the
        // line simply ends after the jump.
        if (is_audio_record(record) && delay_against_video(segment, delay)) {
            std::fprintf(out, ", delay against video 0: %" PRId64 " tick%s (%s s)", delay, plural_s(delay),
                         signed_seconds_text(delay).c_str());
        }
        std::fputc('\n', out);
    }
    const auto& faults = units.fault_counts;
    std::fprintf(out, "  faults: %" PRIu64 " outlier%s, %" PRIu64 " gap%s, %" PRIu64 " backward step%s\n", faults[0],
                 plural_s(faults[0]), faults[1], plural_s(faults[1]), faults[2], plural_s(faults[2]));
    // The totals above include faults that were not kept; only the kept ones have a place and a
    // step to print.
    for (int i = 0; i < units.faults_kept; ++i) {
        const timeline_fault& fault = units.faults[static_cast<std::size_t>(i)];
        std::fprintf(out, "    %s at byte %" PRIu64 ": %" PRId64 " tick%s (%s s) off\n",
                     FAULT_KINDS[static_cast<std::size_t>(fault.kind)], fault.input_position, fault.step,
                     plural_s(fault.step), signed_seconds_text(fault.step).c_str());
    }
    if (units.untimed_units != 0) {
        std::fprintf(out, "  untimed units: %" PRIu64 "\n", units.untimed_units);
    }
    if (units.sync_losses != 0) {
        std::fprintf(out, "  frame sync lost: %" PRIu64 " time%s\n", units.sync_losses, plural_s(units.sync_losses));
    }
}

void print_stream(std::FILE* out, int record) {
    const stream_record& stream = record_at(record);
    const int substream = substream_at(record);
    std::fprintf(out, "%s (stream 0x%02x", stream_name(stream_id_at(record), substream).c_str(), stream_id_at(record));
    if (substream >= 0) {
        std::fprintf(out, ", substream 0x%02x", substream);
    }
    std::fprintf(out, ")\n");
    // Streams without a PES header carry no codec or stamps to describe. They get the packet
    // counts below and then leave the function early.
    if (has_pes_header(stream_id_at(record))) {
        std::fprintf(out, "  codec: %s\n", codec_text(stream.codec).c_str());
        print_audio_fields(out, stream.codec);
        print_audio_changes(out, record);
        // A negative index means that the record has no video structure; the index is not the
        // record number and must come from video_structure_index.
        if (const int video = video_structure_index(record); video >= 0) {
            print_video_structure(out, video);
        }
    }
    std::fprintf(out, "  packets: %" PRIu64 "\n  payload bytes: %" PRIu64 "\n  first packet: byte %" PRIu64 "\n",
                 packets_of(record), stream.payload_bytes, stream.first_offset);
    print_late_start(out, record);
    if (!has_pes_header(stream_id_at(record))) {
        return;
    }
    const timestamp_track& pts = stream.pts;
    if (pts.seen) {
        std::fprintf(out, "  pts: first %" PRIu64 " (%s s), last %" PRIu64 " (%s s)\n", pts.first,
                     seconds_text(pts.first, PTS_HZ).c_str(), pts.last, seconds_text(pts.last, PTS_HZ).c_str());
    }
    // Separate from the test on pts.seen, because a stream timed on the timeline has a duration by
    // way of its units. The mean bit rate needs the duration and is therefore nested here.
    if (duration_known(record)) {
        std::fprintf(out, "  duration: %" PRIu64 " tick%s (%s s)\n", duration_of(record), plural_s(duration_of(record)),
                     seconds_text(duration_of(record), PTS_HZ).c_str());
        if (const std::uint64_t rate = mean_bit_rate(record); rate != 0) {
            std::fprintf(out, "  mean bit rate: %" PRIu64 " bit/s\n", rate);
        }
    }
    if (const track_figures* units = timed_units(record)) {
        print_units(out, record, *units);
    }
    // The second look at pts.seen puts the gap and jump figures after the timeline's, and gives a
    // stream without stamps its one line "pts: none" in their place.
    if (pts.seen) {
        std::fprintf(out, "  largest pts gap: %" PRIu64 " tick%s (%s s)\n  backward pts jumps: %" PRIu64 "\n",
                     pts.largest_gap, plural_s(pts.largest_gap), seconds_text(pts.largest_gap, PTS_HZ).c_str(),
                     pts.backward_jumps);
    } else {
        std::fprintf(out, "  pts: none\n");
    }
    std::fprintf(out, "  scrambled packets: %" PRIu64 "\n", stream.scrambled_packets);
    if (identify_index(record).kind == stream_kind::subpicture) {
        std::fprintf(out, "  units: %" PRIu64 ", forced: %" PRIu64 "\n", stream.subpicture_units, stream.forced_units);
    }
    if (is_audio_record(record)) {
        std::int32_t offset = 0;
        if (mplex_offset(record, offset)) {
            // The same number twice: as ticks to read, and in the form in which it can be handed
            // to mplex.
            std::fprintf(out, "  mplex offset: %" PRId32 " tick%s (-O %" PRId32 "mpt)\n", offset, plural_s(offset),
                         offset);
        } else {
            std::fprintf(
                out, "  mplex offset: unknown (no pts on %s)\n",
                record_at(VIDEO_STREAM_BASE).pts.seen ? "this stream" : stream_name(VIDEO_STREAM_BASE, -1).c_str());
        }
        print_sync_counts(out, record);
    }
}

// What the timeline says of a cell: the times of video 0's pictures in it, and per
// audio track the delay of its first frame there against video 0's first picture
// (as -m counts it: the picture's time less the frame's).
struct cell_timing {
    // first and end count only when this is true; the text then prints "unknown" and the JSON null
    // instead of their zeros.
    bool video_seen = false;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    // known repeats for each track whether video 0 had a picture in the cell. When it is false,
    // delay was worked out against a time of 0 and must not be shown.
    struct audio_delay {
        int slot_index;
        bool known;
        std::int64_t delay;
    };
    std::vector<audio_delay> delays{};
};

cell_timing timing_of(const cell_stretch& stretch) {
    cell_timing timing;
    const int video_track = timeline_track_of(VIDEO_STREAM_BASE);
    // The negative track number is tested first, as it would otherwise become a huge index into
    // times.
    if (video_track >= 0 && stretch.times[static_cast<std::size_t>(video_track)].seen) {
        const cell_track_time& video = stretch.times[static_cast<std::size_t>(video_track)];
        timing = {true, video.first, video.end, {}};
    }
    // Goes through the tracks by number, since a cell's times are stored under the track and not
    // under the stream. Unused tracks, video and audio without a frame in this cell are skipped.
    for (int track = 0; track < TRACK_LIMIT; ++track) {
        const track_figures& figures = timeline_figures(track);
        const cell_track_time& audio = stretch.times[static_cast<std::size_t>(track)];
        if (figures.kind == track_kind::none || figures.kind == track_kind::video || !audio.seen) {
            continue;
        }
        // A first picture at 93600 and a first frame at 90000 give 3600: positive when the audio
        // begins before the picture. The text leaves out a delay that is not known, while the JSON
        // lists the track with null.
        timing.delays.push_back({figures.slot_index, timing.video_seen, pts_step(timing.first, audio.first)});
    }
    return timing;
}

std::string index_name(int slot_index) { return stream_name(stream_id_at(slot_index), substream_at(slot_index)); }

// The cells in the order in which each first appears, the angles and the audio gaps
// that the navigation packs announce; nothing for an input without a DSI.
void print_dvd_structure(std::FILE* out) {
    const dvd_record& dvd = stats.dvd;
    // An input without navigation data has no cells, and the heading is left out too, so that a
    // plain program stream shows no empty DVD section.
    if (dvd.stretches.empty()) {
        return;
    }
    std::fprintf(out, "dvd structure\n");
    for (const cell_stretch& stretch : dvd.stretches) {
        std::fprintf(out, "  vob %u, cell %u", stretch.vob, stretch.cell);
        if (stretch.angle != 0) {
            std::fprintf(out, " (angle %d)", stretch.angle);
        }
        // end_byte is one past the cell, and the printed range includes both ends: a cell over the
        // first 4096 bytes reads "0 to 4095". dvd_json subtracts the 1 as well.
        std::fprintf(out, ": bytes %" PRIu64 " to %" PRIu64 ", %" PRIu64 " VOBU%s\n", stretch.first_byte,
                     stretch.end_byte - 1, stretch.vobus, plural_s(stretch.vobus));
        const cell_timing timing = timing_of(stretch);
        if (timing.video_seen) {
            std::fprintf(out, "    time: %s s to %s s\n", seconds_text(timing.first, PTS_HZ).c_str(),
                         seconds_text(timing.end, PTS_HZ).c_str());
        } else {
            std::fprintf(out, "    time: unknown (no picture of video 0)\n");
        }
        for (const cell_timing::audio_delay& delay : timing.delays) {
            if (delay.known) {
                std::fprintf(out, "    %s: %" PRId64 " tick%s against video 0\n", index_name(delay.slot_index).c_str(),
                             delay.delay, plural_s(delay.delay));
            }
        }
    }
    if (dvd.angles != 0) {
        std::fprintf(out, "  angles: %d (%" PRIu64 " interleaved VOBU%s)\n", dvd.angles, dvd.interleaved_vobus,
                     plural_s(dvd.interleaved_vobus));
    } else {
        std::fprintf(out, "  angles: none\n");
    }
    if (dvd.gaps.empty()) {
        std::fprintf(out, "  audio gaps announced: none\n");
    }
    for (const announced_gap& gap : dvd.gaps) {
        std::fprintf(out, "  audio gap announced: audio %u at %s s for %s s (navigation pack at byte %" PRIu64 ")\n",
                     gap.audio, seconds_text(gap.stop, PTS_HZ).c_str(), seconds_text(gap.length, PTS_HZ).c_str(),
                     gap.byte);
    }
}

}  // namespace

// Fields that do not apply to a kind are absent, while those that apply but have no value are
// null, so a reader can tell the two apart. The video and audio kinds each return from their own
// case; unknown alone falls through to the end.
json codec_json(const codec_params& codec) {
    json object;
    switch (codec.kind) {
        case codec_kind::mpeg_video: {
            object["type"] = codec.mpeg2 ? "mpeg2_video" : "mpeg1_video";
            object["width"] = codec.width;
            object["height"] = codec.height;
            object["aspect_ratio_code"] = codec.aspect_code;
            const char* aspect = aspect_text(codec);
            // Both branches are wrapped in json because the two sides of a conditional need a
            // common type, and a null pointer passed on as text would be read as a string.
            object["aspect_ratio"] = aspect != nullptr ? json(aspect) : json(nullptr);
            object["frame_rate_code"] = codec.frame_rate_code;
            // The same guard as in codec_text. The rate is written as the exact fraction,
            // "24000/1001" for code 1, where the text shows 23.976.
            if (frame_rate_known(codec)) {
                const frame_rate rate = FRAME_RATES[codec.frame_rate_code];
                object["frame_rate"] = std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
            } else {
                object["frame_rate"] = nullptr;
            }
            // A rate of 0 means variable here, and becomes null so that it is not taken for a
            // measured 0; the audio kinds do the same for their free or open rates.
            object["bit_rate"] = codec.bit_rate != 0 ? json(codec.bit_rate) : json(nullptr);
            return object;
        }
        case codec_kind::mpeg_audio:
            object["type"] = "mpeg_audio";
            object["version"] = codec.mpeg_version == 25 ? "2.5" : codec.mpeg_version == 2 ? "2" : "1";
            object["layer"] = codec.layer;
            object["sample_rate"] = codec.sample_rate;
            object["bit_rate"] = codec.bit_rate != 0 ? json(codec.bit_rate) : json(nullptr);
            object["mode"] = AUDIO_MODES[codec.mode & 3];
            object["channels"] = codec.channels;
            object["crc"] = codec.crc;
            object["copyright"] = codec.copyright;
            object["original"] = codec.original;
            object["emphasis"] = EMPHASES[codec.emphasis & 3];
            return object;
        case codec_kind::ac3:
        case codec_kind::dts:
            object["type"] = codec.kind == codec_kind::ac3 ? "ac3" : "dts";
            object["sample_rate"] = codec.sample_rate;
            object["bit_rate"] = codec.bit_rate != 0 ? json(codec.bit_rate) : json(nullptr);
            object["channels"] = codec.channels;
            object["lfe"] = codec.lfe;
            // acmod and amode number the channel layouts of two different formats, so each has its
            // own key. Only AC-3 has a table here to turn the number into a layout.
            if (codec.kind == codec_kind::ac3) {
                object["layout"] = ac3_layout(codec);
                object["acmod"] = codec.acmod;
                object["surround_mode"] =
                    codec.acmod == 2 ? json(AC3_SURROUND_MODES[codec.dsurmod & 3]) : json(nullptr);
                object["dialogue_level"] = dialogue_level(codec);
            } else {
                object["amode"] = codec.amode;
            }
            return object;
        case codec_kind::lpcm:
            object["type"] = "lpcm";
            object["sample_rate"] = codec.sample_rate;
            object["channels"] = codec.channels;
            object["bits_per_sample"] = codec.bits_per_sample;
            object["mplex_lpcm"] = std::to_string(codec.sample_rate) + ":" + std::to_string(codec.channels) + ":" +
                                   std::to_string(codec.bits_per_sample);
            return object;
        case codec_kind::subpicture: object["type"] = "subpicture"; return object;
        case codec_kind::unknown: break;
    }
    object["type"] = "unknown";
    return object;
}

namespace {

// Null for an unknown time, because 0 is a valid place on the clock.
json ticks_json(bool known, std::uint64_t ticks) { return known ? json(ticks) : json(nullptr); }
json seconds_json(bool known, std::uint64_t ticks, std::uint64_t hz) {
    return known ? json(seconds_of(ticks, hz)) : json(nullptr);
}

// A substream id, or null for a stream that has none.
json substream_json(int substream) { return substream >= 0 ? json(substream) : json(nullptr); }

json units_json(int record, const track_figures& units) {
    json object;
    object["units"] = units.units;
    object["bytes"] = units.unit_bytes;
    if (units.kind == track_kind::video) {
        object["pictures"] = {
            {"I", units.pictures[0]}, {"P", units.pictures[1]}, {"B", units.pictures[2]}, {"D", units.pictures[3]}};
    }
    object["first_presented"] = units.first_presented;
    object["first_presented_seconds"] = seconds_of(units.first_presented, PTS_HZ);
    object["end"] = units.end;
    object["end_seconds"] = seconds_of(units.end, PTS_HZ);
    json segments = json::array();
    // Limited like the text list. segment_count below gives the full number, which may be larger
    // than the length of this array.
    for (int i = 0; i < std::min(units.segment_count, SEGMENTS_KEPT); ++i) {
        const timeline_segment& segment = units.segments[static_cast<std::size_t>(i)];
        json entry;
        entry["kind"] = SEGMENT_KINDS[static_cast<std::size_t>(segment.kind)];
        entry["offset"] = segment.input_position;
        entry["pts"] = segment.pts;
        entry["pts_seconds"] = seconds_of(segment.pts, PTS_HZ);
        entry["jump"] = segment.jump;
        entry["jump_seconds"] = static_cast<double>(segment.jump) / static_cast<double>(PTS_HZ);
        // The length of the single segment, which the text form does not print.
        entry["duration"] = segment.span;
        if (is_audio_record(record)) {
            std::int64_t delay = 0;
            // The call fills delay before the chosen branch reads it, since the condition of a
            // conditional is evaluated first. The key stays with null when video 0 was not timed,
            // and is absent for a video track.
            entry["delay"] = delay_against_video(segment, delay) ? json(delay) : json(nullptr);
        }
        segments.push_back(std::move(entry));
    }
    object["segments"] = std::move(segments);
    object["segment_count"] = units.segment_count;
    json faults;
    faults["outliers"] = units.fault_counts[0];
    faults["gaps"] = units.fault_counts[1];
    faults["backward_steps"] = units.fault_counts[2];
    // The kept faults only; the three totals beside it may add up to more.
    json first = json::array();
    for (int i = 0; i < units.faults_kept; ++i) {
        const timeline_fault& fault = units.faults[static_cast<std::size_t>(i)];
        first.push_back({{"kind", FAULT_KINDS[static_cast<std::size_t>(fault.kind)]},
                         {"offset", fault.input_position},
                         {"step", fault.step}});
    }
    faults["first"] = std::move(first);
    object["faults"] = std::move(faults);
    object["untimed_units"] = units.untimed_units;
    object["sync_losses"] = units.sync_losses;
    return object;
}

json stream_json(int record) {
    const stream_record& stream = record_at(record);
    const timestamp_track& pts = stream.pts;
    const int substream = substream_at(record);
    json object;
    object["id"] = stream_id_at(record);
    object["substream"] = substream_json(substream);
    object["name"] = stream_name(stream_id_at(record), substream);
    object["kind"] = identify_index(record).json;
    object["packets"] = packets_of(record);
    object["bytes"] = stream.payload_bytes;
    // The same tests as in print_stream decide between value and null, but here the key is written
    // in either case, so that the streams share one shape.
    object["first_pts"] = ticks_json(pts.seen, pts.first);
    object["first_pts_seconds"] = seconds_json(pts.seen, pts.first, PTS_HZ);
    object["last_pts"] = ticks_json(pts.seen, pts.last);
    object["last_pts_seconds"] = seconds_json(pts.seen, pts.last, PTS_HZ);
    object["duration"] = ticks_json(duration_known(record), duration_of(record));
    object["duration_seconds"] = seconds_json(duration_known(record), duration_of(record), PTS_HZ);
    const std::uint64_t rate = mean_bit_rate(record);
    object["mean_bit_rate"] = rate != 0 ? json(rate) : json(nullptr);
    object["largest_pts_gap"] = ticks_json(pts.seen, pts.largest_gap);
    object["backward_pts_jumps"] = pts.backward_jumps;
    object["scrambled_packets"] = stream.scrambled_packets;
    object["first_offset"] = stream.first_offset;
    std::int64_t after = 0;
    const bool timed = start_after_earliest(record, after);
    // Null both for a stream without a time and for one that starts within a second of the
    // earliest. The order in the condition keeps after from being used when it was not set.
    object["late_by"] = timed && after > LATE_START ? json(after) : json(nullptr);
    object["codec"] = has_pes_header(stream_id_at(record)) ? codec_json(stream.codec) : json(nullptr);
    if (const int video = video_structure_index(record); video >= 0) {
        object["video"] = video_structure_json(video);
    }
    if (identify_index(record).kind == stream_kind::subpicture) {
        object["subpicture_units"] = stream.subpicture_units;
        object["forced_units"] = stream.forced_units;
    }
    const track_figures* units = timed_units(record);
    // Null for a stream whose units were not timed, although its PTS fields above may still have
    // values.
    object["timeline"] = units != nullptr ? units_json(record, *units) : json(nullptr);
    if (is_audio_record(record)) {
        object["codec_changes"] = audio_changes_json(record);
        object["codec_change_count"] = audio_changes_of(record).count;
        std::int32_t offset = 0;
        object["mplex_offset"] = mplex_offset(record, offset) ? json(offset) : json(nullptr);
        // The key exists only in a run with --keep-sync. Within such a run, null marks an audio
        // stream whose output was not edited.
        if (settings.keep_sync) {
            object["keep_sync"] = sync_counts_json(record);
        }
    }
    return object;
}

json dvd_json() {
    const dvd_record& dvd = stats.dvd;
    // The same test as for the text; null stands for the section that is left out there.
    if (dvd.stretches.empty()) {
        return nullptr;
    }
    json cells = json::array();
    for (const cell_stretch& stretch : dvd.stretches) {
        const cell_timing timing = timing_of(stretch);
        json delays = json::array();
        for (const cell_timing::audio_delay& delay : timing.delays) {
            delays.push_back({{"stream", index_name(delay.slot_index)},
                              {"id", stream_id_at(delay.slot_index)},
                              {"substream", substream_json(substream_at(delay.slot_index))},
                              {"delay", delay.known ? json(delay.delay) : json(nullptr)}});
        }
        cells.push_back({{"vob", stretch.vob},
                         {"cell", stretch.cell},
                         {"angle", stretch.angle != 0 ? json(stretch.angle) : json(nullptr)},
                         {"first_byte", stretch.first_byte},
                         {"last_byte", stretch.end_byte - 1},
                         {"vobus", stretch.vobus},
                         {"first_time", ticks_json(timing.video_seen, timing.first)},
                         {"end_time", ticks_json(timing.video_seen, timing.end)},
                         {"audio_delays", std::move(delays)}});
    }
    json gaps = json::array();
    for (const announced_gap& gap : dvd.gaps) {
        gaps.push_back({{"audio", gap.audio}, {"stop", gap.stop}, {"length", gap.length}, {"byte", gap.byte}});
    }
    json object;
    object["cells"] = std::move(cells);
    object["angles"] = dvd.angles;
    object["interleaved_vobus"] = dvd.interleaved_vobus;
    object["audio_gaps"] = std::move(gaps);
    return object;
}

json packs_json() {
    const pack_record& packs = stats.packs;
    // Pack headers of either syntax fill the mux rate and the SCR, so one test serves them both.
    const bool any = packs.mpeg1_packs + packs.mpeg2_packs != 0;
    json object;
    object["syntax"] = packs.mpeg2_packs != 0 && packs.mpeg1_packs == 0   ? json("mpeg2")
                       : packs.mpeg1_packs != 0 && packs.mpeg2_packs == 0 ? json("mpeg1")
                       : any                                              ? json("mixed")
                                                                          : json(nullptr);
    object["count"] = packs.packs;
    object["mux_rate_first"] = any ? json(std::uint64_t{packs.mux_rate_first} * 50) : json(nullptr);
    object["mux_rate_min"] = any ? json(std::uint64_t{packs.mux_rate_min} * 50) : json(nullptr);
    object["mux_rate_max"] = any ? json(std::uint64_t{packs.mux_rate_max} * 50) : json(nullptr);
    object["scr_first"] = ticks_json(any, packs.scr_first);
    object["scr_first_seconds"] = seconds_json(any, packs.scr_first, SYSTEM_CLOCK_HZ);
    object["scr_last"] = ticks_json(any, packs.scr_last);
    object["scr_last_seconds"] = seconds_json(any, packs.scr_last, SYSTEM_CLOCK_HZ);
    object["scr_backward_jumps"] = packs.scr_backward_jumps;
    object["scr_leaps"] = packs.scr_leaps;
    object["system_headers"] = packs.system_headers;
    object["program_stream_maps"] = record_at(PROGRAM_STREAM_MAP_ID).packets;
    const std::uint64_t duration = overall_duration();
    object["overall_duration"] = duration != 0 ? json(duration) : json(nullptr);
    object["overall_bit_rate"] = duration != 0 ? json(overall_bit_rate(duration)) : json(nullptr);
    object["program_end"] = packs.program_ends != 0;
    object["skipped_bytes"] = packs.skipped_bytes;
    const input_end_fields end = input_end_of();
    // A read error does not count as an end inside something, even if a packet was open: it is
    // reported under its own key, and the packet under cut_packet.
    const bool inside = end.kind != input_end_kind::complete && end.kind != input_end_kind::read_error;
    // Only for a cut header or pack is the number of bytes there worked out. For a cut packet the
    // number missing is given instead, under cut_packet.
    const bool cut_bytes = end.kind == input_end_kind::header || end.kind == input_end_kind::pack;
    const char* file = input_file_name();
    object["end_of_input"] = {
        {"inside", inside ? json(INPUT_END_NAMES[static_cast<std::size_t>(end.kind)]) : json(nullptr)},
        {"header", end.kind == input_end_kind::header ? json(end.header.name) : json(nullptr)},
        {"bytes_there", cut_bytes ? json(end.bytes_there) : json(nullptr)},
        {"pack_size", end.kind == input_end_kind::pack ? json(end.size) : json(nullptr)},
        {"read_error", end.kind == input_end_kind::read_error
                           ? json{{"offset", end.offset},
                                  {"file", file != nullptr ? json(file) : json(nullptr)},
                                  {"reason", std::strerror(position.read_error)}}
                           : json(nullptr)}};
    // Unlike the entries above, this key is absent when no packet was cut, so a reader has to test
    // whether it exists.
    if (packs.cut_packet) {
        object["cut_packet"] = {{"offset", packs.cut_packet_position},
                                {"stream_id", packs.cut_packet_stream},
                                {"substream", substream_json(packs.cut_packet_substream)},
                                {"missing_bytes", packs.cut_packet_missing}};
    }
    return object;
}

}  // namespace

void warn_unseen_streams() {
    // Asked only when a VOB, cell or angle was chosen; otherwise a count of 0 chosen units is the
    // normal state and no reason for a warning.
    if (structure_selected(settings) && progress.chosen_vobus == 0) {
        std::fputs("Warning: no VOBU of the chosen VOB, cell or angle in the input\n", message_stream());
    }
    // Goes through the active outputs, not the streams found, since a stream that never appeared
    // has no entry in the summary that could point it out. Both warnings may come in one run.
    for (int i = 0; i < outputs.active_count; ++i) {
        const int id = outputs.active_slots[static_cast<std::size_t>(i)];
        if (stats.packets_seen[static_cast<std::size_t>(id)] == 0) {
            std::FILE* const messages = message_stream();
            std::fputs("Warning: no packet of ", messages);
            print_message_name(messages, id);
            std::fputs(" in the input\n", messages);
        }
    }
}

// The streams come between the pack layer and the DVD structure, in the order set by
// for_each_listed.
void print_summary(std::FILE* out) {
    print_pack_layer(out);
    for_each_listed([out](int record) { print_stream(out, record); });
    print_dvd_structure(out);
}

void print_summary_json(std::FILE* out) {
    // An ordered object: the keys are written in the order in which they are assigned, so moving
    // an assignment moves the key in the output.
    json summary;
    summary["packs"] = packs_json();
    json streams = json::array();
    for_each_listed([&streams](int record) { streams.push_back(stream_json(record)); });
    summary["streams"] = std::move(streams);
    const pack_record& packs = stats.packs;
    // The key is written in either case, with null for an input without such video. packs_json has
    // no counterpart of this section, which the text prints within the pack layer.
    if (packs.sequence_headers != 0) {
        json video;
        video["sequence_headers"] = packs.sequence_headers;
        video["pictures"] = packs.pictures;
        video["picture_data_bytes"] = packs.picture_data_bytes;
        video["codec"] = codec_json(packs.elementary_video);
        video["video"] = video_structure_json(ELEMENTARY_VIDEO);
        summary["video_elementary_stream"] = std::move(video);
    } else {
        summary["video_elementary_stream"] = nullptr;
    }
    summary["dvd"] = dvd_json();
    // The whole object is turned into text with an indent of two spaces before the first byte is
    // written. A closing newline is added because dump does not end with one.
    const std::string text = summary.dump(2) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace psinspect

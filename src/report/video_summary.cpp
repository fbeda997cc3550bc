/*
 * Turns the findings about one video stream into words, as indented text lines or as a somewhat
 * fuller JSON object. print_video_structure and video_structure_json both take a structure number,
 * fetch its record with video_structure_of and stop early when no sequence header was seen. They
 * then share the small helpers for names, ratios and derived flags, so that text and JSON use the
 * same wording. The buffer model comes last, fetched with the same number and rendered by
 * print_buffer or buffer_json. Nothing is stored here between calls.
 */
#include "report/video_summary.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "common/clock.h"
#include "common/message.h"
#include "report/codec_probe.h"
#include "report/video_buffer.h"

namespace psinspect {

namespace {

using json = nlohmann::ordered_json;

// MPEG-2 aspect_ratio_information: 1 is square samples, the others the display's ratio.
constexpr unsigned SQUARE_SAMPLES = 1;
// Indexed by aspect_code, in step with the values below. Codes 0 and 1 have no fixed ratio and
// hold null, so a reader must test the entry before making a string of it.
constexpr const char* MPEG2_DISPLAY_ASPECTS[5] = {nullptr, nullptr, "4:3", "16:9", "2.21:1"};
// A 0 here means that the code alone gives no ratio, which is also how display_aspect_value
// reports an unknown one.
constexpr double MPEG2_DISPLAY_VALUES[5] = {0, 0, 4.0 / 3.0, 16.0 / 9.0, 2.21};

// Indexed by a two-bit code; callers mask with 3, so a lookup stays inside the table.
constexpr const char* CHROMA_FORMATS[4] = {"reserved", "4:2:0", "4:2:2", "4:4:4"};
constexpr const char* VIDEO_FORMATS[8] = {"component", "PAL",         "NTSC",     "SECAM",
                                          "MAC",       "unspecified", "reserved", "reserved"};

// profile_and_level_indication: escape bit, profile (3), level (4); with the escape bit
// the whole byte names a profile and level of its own.
const char* profile_name(unsigned indication) {
    // Null marks the profile codes that have no name; profile_and_level_text then falls back to
    // its reserved text.
    constexpr const char* PROFILES[8] = {nullptr, "High", "Spatially Scalable", "SNR Scalable", "Main", "Simple",
                                         nullptr, nullptr};
    return PROFILES[(indication >> 4) & 7];
}

// The level codes are sparse, hence a switch and not a table. The mask drops the profile and
// escape bits, so the whole byte can be passed in.
const char* level_name(unsigned indication) {
    switch (indication & 15) {
        case 4: return "High";
        case 6: return "High 1440";
        case 8: return "Main";
        case 10: return "Low";
        default: return nullptr;
    }
}

std::string profile_and_level_text(unsigned indication) {
    // The escape bit has to be tested first, since profile_name masks it away and would read an
    // escaped byte as an ordinary profile. Without it, 0x48 splits into profile 4 and level 8 and
    // gives "Main@Main".
    if ((indication & 0x80) != 0) {
        switch (indication) {
            case 0x82: return "4:2:2@High";
            case 0x85: return "4:2:2@Main";
            case 0x8A: return "Multi-view@High";
            case 0x8B: return "Multi-view@High 1440";
            case 0x8D: return "Multi-view@Main";
            case 0x8E: return "Multi-view@Low";
            default: break;
        }
    } else if (profile_name(indication) != nullptr && level_name(indication) != nullptr) {
        return std::string(profile_name(indication)) + "@" + level_name(indication);
    }
    // Reached by an unlisted escaped byte and by a plain one whose profile or level has no name.
    // The raw value is kept in the text, for example "reserved (0xff)".
    char text[40];
    std::snprintf(text, sizeof text, "reserved (0x%02x)", indication);
    return text;
}

// The display aspect ratio as a number, 0 when the code gives none.
double display_aspect_value(const sequence_params& params) {
    // A zero height would divide by zero, and a zero width would give a meaningless ratio.
    if (params.width == 0 || params.height == 0) {
        return 0;
    }
    const double sizes = static_cast<double>(params.width) / static_cast<double>(params.height);
    if (params.mpeg2) {
        if (params.aspect_code == SQUARE_SAMPLES) {
            return sizes;
        }
        // The bound matters because the table ends at code 4; higher codes count as unknown.
        return params.aspect_code < 5 ? MPEG2_DISPLAY_VALUES[params.aspect_code] : 0;
    }
    // MPEG-1 gives the pel aspect ratio, a pel's height over its width.
    const char* pel = aspect_text(codec_of_sequence(params));
    // The pel ratio is parsed back from the text that aspect_text gives, so that text has to begin
    // with the number. Null or text without a leading number gives 0, which the next line keeps
    // from being a divisor. With 352x288 and a pel ratio of 1, the result is 352 / 288, about
    // 1.222.
    const double ratio = pel != nullptr ? std::strtod(pel, nullptr) : 0;
    return ratio != 0 ? sizes / ratio : 0;
}

// A scan of an interlaced sequence whose pictures are all progressive frames is the
// film case; repeat_first_field on about half of them (3 fields, then 2) is 3:2 pulldown.
bool three_two_pulldown(const video_structure& video) {
    // The share of repeats must lie between two fifths and three fifths, tested by multiplying so
    // that no fraction is rounded. For 24 pictures with 12 repeats, 60 lies between 48 and 72 and
    // passes; 6 repeats give 30 and fail. With no pictures both comparisons would hold as 0
    // against 0, hence the separate test.
    const std::uint64_t pictures = video.coding_extensions;
    return !video.first.progressive_sequence && pictures != 0 && video.repeat_first_fields * 5 >= pictures * 2 &&
           video.repeat_first_fields * 5 <= pictures * 3;
}

const char* scan_text(const video_structure& video) {
    if (video.first.progressive_sequence) {
        return "progressive";
    }
    // The count must not be zero, or 0 equal to 0 would claim progressive frames where no picture
    // coding extension was seen. A single picture that is not a progressive frame sends the answer
    // on to the field order below.
    if (video.coding_extensions != 0 && video.progressive_frames == video.coding_extensions) {
        return "progressive frames in an interlaced sequence";
    }
    return video.top_field_first ? "interlaced, top field first" : "interlaced, bottom field first";
}

std::uint64_t vbv_buffer_bits(const sequence_params& params) {
    // The header value counts units of 16384 bits; 112 gives 1835008 bits. Widening to 64 bits
    // before the multiplication keeps a large value from wrapping.
    return std::uint64_t{params.vbv_buffer_size_value} * 16384;
}

// Calls length(n, count) in rising order of n for the lengths that occur, so the text and the JSON
// skip the same empty entries. The last index, GOP_LENGTHS - 1, also stands for longer GOPs.
template <typename visit>
void for_each_gop_length(const video_structure& video, visit&& length) {
    for (int n = 0; n < GOP_LENGTHS; ++n) {
        if (video.gop_lengths[static_cast<std::size_t>(n)] != 0) {
            length(n, video.gop_lengths[static_cast<std::size_t>(n)]);
        }
    }
}

const char* fault_name(buffer_fault_kind kind) {
    return kind == buffer_fault_kind::underflow ? "underflow" : "overflow";
}

// "vbv model: constant 9800000 bit/s into 1835008 bits: level 123 to 1835008 bits, 0 underflows, 0 overflows"
void print_buffer(std::FILE* out, const video_buffer& b) {
    // Without a model the rates and levels mean nothing, so one line says so in place of zeros;
    // buffer_json gives null in the same case.
    if (!b.modelled) {
        std::fprintf(out, "  vbv model: none (no bit rate, buffer size or timed picture)\n");
        return;
    }
    std::fprintf(out,
                 "  vbv model: %s %.0f bit/s into %.0f bits, level %.0f to %.0f bits, %" PRIu64 " underflow%s, %" PRIu64
                 " overflow%s\n",
                 b.constant ? "constant" : "variable", b.rate, b.size, b.lowest, b.highest, b.underflows,
                 plural_s(b.underflows), b.overflows, plural_s(b.overflows));
    // Detail lines run to faults_kept, while the totals above come from their own counters; the
    // two need not be equal.
    for (int i = 0; i < b.faults_kept; ++i) {
        const buffer_fault& fault = b.faults[static_cast<std::size_t>(i)];
        std::fprintf(out, "  vbv %s at byte %" PRIu64 " (%s s): %" PRId64 " bits\n", fault_name(fault.kind),
                     fault.offset, seconds_text(fault.dts, PTS_HZ).c_str(), fault.level);
    }
}

json buffer_json(const video_buffer& b) {
    if (!b.modelled) {
        return nullptr;
    }
    json faults = json::array();
    for (int i = 0; i < b.faults_kept; ++i) {
        const buffer_fault& fault = b.faults[static_cast<std::size_t>(i)];
        faults.push_back(
            {{"kind", fault_name(fault.kind)}, {"offset", fault.offset}, {"dts", fault.dts}, {"level", fault.level}});
    }
    // The model works in doubles. Rounding to integers keeps fractions and exponents out of the
    // JSON, much as %.0f does in the text.
    const auto bits = [](double value) { return std::llround(value); };
    return {{"constant_bit_rate", b.constant}, {"bit_rate", bits(b.rate)},   {"size", bits(b.size)},
            {"lowest", bits(b.lowest)},        {"highest", bits(b.highest)}, {"pictures", b.pictures},
            {"underflows", b.underflows},      {"overflows", b.overflows},   {"faults", std::move(faults)}};
}

}  // namespace

std::string display_aspect_text(const sequence_params& params) {
    // The sample shape is square, so the picture size itself is the ratio, reduced by the greatest
    // common divisor: 720x576 divides by 144 to "5:4". Sizes of zero are kept out because gcd(0,
    // 0) is 0 and would be a divisor.
    if (params.mpeg2 && params.aspect_code == SQUARE_SAMPLES && params.width != 0 && params.height != 0) {
        const unsigned divisor = std::gcd(params.width, params.height);
        return std::to_string(params.width / divisor) + ":" + std::to_string(params.height / divisor);
    }
    if (params.mpeg2 && params.aspect_code < 5 && MPEG2_DISPLAY_ASPECTS[params.aspect_code] != nullptr) {
        return MPEG2_DISPLAY_ASPECTS[params.aspect_code];
    }
    // MPEG-2 with a usable code has returned by now, so a nonzero value here comes from MPEG-1.
    // What is left of MPEG-2, such as a reserved code, gives 0 and becomes "unknown".
    const double value = display_aspect_value(params);
    if (value == 0) {
        return "unknown";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f:1", value);
    return text;
}

// Prints nothing at all for a structure without a sequence header, as the rest of the lines
// describe parameters from the first one.
void print_video_structure(std::FILE* out, int structure) {
    const video_structure& video = video_structure_of(structure);
    if (!video.sequence_seen) {
        return;
    }
    const sequence_params& first = video.first;
    if (video.pictures_before_sequence != 0) {
        std::fprintf(out, "  pictures before the first sequence header: %" PRIu64 ", left out of the counts\n",
                     video.pictures_before_sequence);
    }
    std::fprintf(out, "  display aspect ratio: %s%s\n", display_aspect_text(first).c_str(),
                 first.mpeg2 && first.aspect_code == SQUARE_SAMPLES ? " (square samples)" : "");
    if (first.mpeg2) {
        std::fprintf(out, "  profile and level: %s\n  chroma format: %s\n",
                     profile_and_level_text(first.profile_and_level).c_str(), CHROMA_FORMATS[first.chroma_format & 3]);
    }
    std::fprintf(out, "  scan: %s\n", scan_text(video));
    if (first.mpeg2) {
        std::fprintf(out, "  3:2 pulldown: %s (repeat_first_field on %" PRIu64 " of %" PRIu64 " picture%s)\n",
                     three_two_pulldown(video) ? "yes" : "no", video.repeat_first_fields, video.coding_extensions,
                     plural_s(video.coding_extensions));
    }
    std::fprintf(out, "  vbv buffer size: %" PRIu64 " bits (%" PRIu64 " bytes)\n", vbv_buffer_bits(first),
                 vbv_buffer_bits(first) / 8);
    if (first.display_extension) {
        std::fprintf(out, "  display size: %ux%u, %s\n", first.display_width, first.display_height,
                     VIDEO_FORMATS[first.video_format & 7]);
    }
    // The open count is derived by unsigned subtraction, which relies on closed_gops not exceeding
    // gops.
    std::fprintf(out, "  gops: %" PRIu64 " (%" PRIu64 " closed, %" PRIu64 " open, %" PRIu64 " with a broken link)\n",
                 video.gops, video.closed_gops, video.gops - video.closed_gops, video.broken_links);
    if (video.gops != 0) {
        std::fprintf(out, "  gop lengths:");
        const char* separator = " ";
        for_each_gop_length(video, [&](int n, std::uint64_t count) {
            std::fprintf(out, "%s%d%s picture%s x %" PRIu64, separator, n, n == GOP_LENGTHS - 1 ? " or more" : "",
                         plural_s(n), count);
            // The lambda holds separator by reference, so this change lasts into the next call: a
            // space before the first length, a comma before later ones.
            separator = ", ";
        });
        std::fprintf(out, "\n  cut points: %" PRIu64 " clean, %" PRIu64 " once leading B-pictures are dropped\n",
                     video.clean_cuts, video.cuts_after_dropping);
    }
    // The change counter can run past the list, so the cap keeps the index within change_list.
    const std::uint64_t kept = video.changes < CHANGES_KEPT ? video.changes : CHANGES_KEPT;
    for (std::uint64_t i = 0; i < kept; ++i) {
        const sequence_change& change = video.change_list[static_cast<std::size_t>(i)];
        if (i + 1 == kept && video.changes > kept) {
            std::fprintf(out, "  codec changes not shown: %" PRIu64 "\n", video.changes - kept);
        }
        std::fprintf(out, "  codec change at byte %" PRIu64 ": %s\n", change.offset,
                     codec_text(codec_of_sequence(change.params)).c_str());
    }
    print_buffer(out, video_buffer_of(structure));
}

json video_structure_json(int structure) {
    const video_structure& video = video_structure_of(structure);
    if (!video.sequence_seen) {
        return nullptr;
    }
    const sequence_params& first = video.first;
    // An ordered_json keeps its keys in the order of insertion, so the order of the assignments
    // below is the order of the output.
    json object;
    object["pictures_before_sequence_header"] = video.pictures_before_sequence;
    object["display_aspect_ratio"] = display_aspect_text(first);
    const double value = display_aspect_value(first);
    // Both arms are wrapped in json because the conditional operator needs one common type; an
    // unknown ratio becomes null and not 0.
    object["display_aspect_ratio_value"] = value != 0 ? json(value) : json(nullptr);
    object["profile_and_level"] = first.mpeg2 ? json(profile_and_level_text(first.profile_and_level)) : json(nullptr);
    object["chroma_format"] = CHROMA_FORMATS[first.chroma_format & 3];
    object["progressive_sequence"] = first.progressive_sequence;
    object["scan"] = scan_text(video);
    object["top_field_first"] = first.progressive_sequence ? json(nullptr) : json(video.top_field_first);
    object["pulldown"] = three_two_pulldown(video);
    object["repeat_first_field_pictures"] = video.repeat_first_fields;
    object["progressive_frames"] = video.progressive_frames;
    object["field_pictures"] = video.field_pictures;
    object["vbv_buffer_size"] = vbv_buffer_bits(first);
    object["low_delay"] = first.low_delay;
    if (first.display_extension) {
        object["display_size"] = {{"width", first.display_width},
                                  {"height", first.display_height},
                                  {"video_format", VIDEO_FORMATS[first.video_format & 7]}};
        object["colour"] = first.colour_description ? json{{"primaries", first.colour_primaries},
                                                           {"transfer", first.transfer_characteristics},
                                                           {"matrix", first.matrix_coefficients}}
                                                    : json(nullptr);
    } else {
        // The keys stay in the object with null values, so a reader finds the same set of keys for
        // either kind of stream.
        object["display_size"] = nullptr;
        object["colour"] = nullptr;
    }
    json lengths = json::object();
    // Keys are the lengths as decimal strings. The highest one carries no "or more" mark here,
    // unlike in the text.
    for_each_gop_length(video, [&](int n, std::uint64_t count) { lengths[std::to_string(n)] = count; });
    object["gops"] = {{"count", video.gops},
                      {"closed", video.closed_gops},
                      {"open", video.gops - video.closed_gops},
                      {"broken_link", video.broken_links},
                      {"clean_cuts", video.clean_cuts},
                      {"cuts_after_dropping_leading_b", video.cuts_after_dropping},
                      {"lengths", std::move(lengths)}};
    json changes = json::array();
    const std::uint64_t kept = video.changes < CHANGES_KEPT ? video.changes : CHANGES_KEPT;
    for (std::uint64_t i = 0; i < kept; ++i) {
        const sequence_change& change = video.change_list[static_cast<std::size_t>(i)];
        changes.push_back({{"offset", change.offset}, {"codec", codec_json(codec_of_sequence(change.params))}});
    }
    object["codec_changes"] = std::move(changes);
    // The full count, which can be larger than the array before it.
    object["codec_change_count"] = video.changes;
    object["buffer"] = buffer_json(video_buffer_of(structure));
    return object;
}

const char* gop_cut_name(gop_cut cut) {
    switch (cut) {
        case gop_cut::clean: return "clean";
        case gop_cut::drop_leading_b: return "drop_leading_b";
        // There is no default label, so a compiler that checks switches over enums can point out a
        // new enumerator. Any value not named above ends as "none".
        case gop_cut::none: break;
    }
    return "none";
}

}  // namespace psinspect

/*
 * Joins two flows that reach it at different times: GOP records finished by the video structure
 * code, and picture times from the timeline, matched by byte position in the elementary stream.
 * Each video structure has its own queue, where a finished GOP gathers times until a picture
 * beyond its last byte arrives, the queue fills up or the input is flushed. It then goes to the
 * registered handlers, the text or JSON printer among them. Handlers have to be added after a
 * reset, since a reset drops them all.
 */
#include "report/gop_lines.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "common/clock.h"
#include "common/listing.h"
#include "common/stream_names.h"
#include "common/syntax.h"
#include "report/video_structure.h"
#include "report/video_summary.h"

namespace psinspect {

namespace {

constexpr int GOPS_WAITING = 32;

// A ring: the oldest GOP is at `first`, and the next free place is (first + count) % GOPS_WAITING.
// With first 30 and count 5, the waiting GOPs lie at 30, 31, 0, 1 and 2.
struct gop_queue {
    std::array<timed_gop, GOPS_WAITING> waiting{};
    int first = 0;
    int count = 0;
    timed_gop open{};  // pictures past the last finished GOP: the GOP in hand
};

std::array<gop_queue, VIDEO_STRUCTURES> queues;
std::array<timed_gop_handler, TIMED_GOP_HANDLERS> handlers{};
int handler_count = 0;
bool json_lines = false;

std::string structure_name(int structure) {
    return structure == ELEMENTARY_VIDEO ? "video elementary stream" : stream_name(VIDEO_STREAM_BASE + structure, -1);
}

// The decode order as kept, and "..." for the pictures past it.
std::string types_text(const gop_record& gop) {
    return std::string(gop.types.data()) + (gop.pictures > GOP_TYPES_KEPT ? "..." : "");
}

std::string cut_words(const gop_record& gop) {
    switch (gop.cut) {
        case gop_cut::clean: return "clean";
        case gop_cut::drop_leading_b: return "after dropping " + std::to_string(gop.leading_b) + " leading B";
        case gop_cut::none: break;
    }
    return "none";
}

// Multiplies before dividing, so that only the final result is truncated: 61440 bytes over 45000
// ticks (half a second) give 983040 bit/s. A GOP with no timed picture has duration 0 and yields
// 0, which the printers take as no rate.
std::uint64_t bit_rate_of(const timed_gop& w) { return w.duration != 0 ? w.gop.bytes * 8 * PTS_HZ / w.duration : 0; }

// "0001a000: video 0 gop: 12 pictures IBBPBBPBBPBB, open, 61440 bytes, shown at 1.520000 s,
// 983040 bit/s, cut after dropping 2 leading B"
void print_gop_line(int structure, const timed_gop& w) {
    const gop_record& gop = w.gop;
    const std::string time = w.timed ? "shown at " + seconds_text(w.first_shown, PTS_HZ) + " s" : "time unknown";
    const std::string rate = bit_rate_of(w) != 0 ? ", " + std::to_string(bit_rate_of(w)) + " bit/s" : "";
    std::fprintf(listing_stream(), "%08" PRIx64 ": %s gop: %d %s %s, %s%s, %" PRIu64 " bytes, %s%s, cut %s\n",
                 gop.offset, structure_name(structure).c_str(), gop.pictures,
                 gop.pictures == 1 ? "picture" : "pictures", types_text(gop).c_str(), gop.closed ? "closed" : "open",
                 gop.broken_link ? ", broken link" : "", gop.bytes, time.c_str(), rate.c_str(), cut_words(gop).c_str());
}

void print_gop_object(int structure, const timed_gop& w) {
    const gop_record& gop = w.gop;
    // An untimed GOP gets JSON null rather than 0, because 0 is a valid PTS.
    const std::string time = w.timed ? std::to_string(w.first_shown) : "null";
    const std::string seconds = w.timed ? seconds_text(w.first_shown, PTS_HZ) : "null";
    const std::string duration = w.timed ? std::to_string(w.duration) : "null";
    const std::string rate = bit_rate_of(w) != 0 ? std::to_string(bit_rate_of(w)) : "null";
    std::fprintf(listing_stream(),
                 "{\"offset\":%" PRIu64
                 ",\"stream\":\"%s\",\"has_gop_header\":%s,\"time\":%s,\"time_seconds\":%s,"
                 "\"duration\":%s,\"pictures\":%d,\"types\":\"%s\",\"closed\":%s,\"broken_link\":%s,\"bytes\":%" PRIu64
                 ",\"bit_rate\":%s,\"cut\":\"%s\",\"leading_b\":%d}\n",
                 gop.offset, structure_name(structure).c_str(), gop.has_header ? "true" : "false", time.c_str(),
                 seconds.c_str(), duration.c_str(), gop.pictures, types_text(gop).c_str(),
                 gop.closed ? "true" : "false", gop.broken_link ? "true" : "false", gop.bytes, rate.c_str(),
                 gop_cut_name(gop.cut), gop.leading_b);
}

void print_gop(int structure, const timed_gop& w) { (json_lines ? print_gop_object : print_gop_line)(structure, w); }

// The caller makes sure that count is above 0. The GOP leaves the ring only after the last handler
// returns, as `w` refers to its slot.
void hand_first(int structure, gop_queue& q) {
    const timed_gop& w = q.waiting[static_cast<std::size_t>(q.first)];
    for (int i = 0; i < handler_count; ++i) {
        handlers[static_cast<std::size_t>(i)](structure, w);
    }
    q.first = (q.first + 1) % GOPS_WAITING;
    --q.count;
}

void gop_finished(int structure, const gop_record& gop) {
    gop_queue& q = queues[static_cast<std::size_t>(structure)];
    // A full ring gives up its oldest GOP with whatever times it has so far, possibly none, so
    // memory stays bounded and no GOP is lost.
    if (q.count == GOPS_WAITING) {
        hand_first(structure, q);
    }
    timed_gop& w = q.waiting[static_cast<std::size_t>((q.first + q.count) % GOPS_WAITING)];
    // Pictures may have been timed before their GOP was finished; what they added up in `open`
    // moves along with the record.
    w = q.open;
    w.gop = gop;
    ++q.count;
    q.open = timed_gop{};
}

void add_picture(timed_gop& w, std::uint64_t pts, std::uint32_t duration) {
    // Decode order is not display order: an I-picture at PTS 9000 followed by a leading B-picture
    // at 3000 leaves first_shown at 3000.
    if (!w.timed || pts_before(pts, w.first_shown)) {
        w.first_shown = pts;
    }
    w.timed = true;
    w.duration += duration;
}

}  // namespace

void reset_timed_gops() {
    for (gop_queue& q : queues) {
        q = gop_queue{};
    }
    handlers.fill(nullptr);
    handler_count = 0;
    set_gop_handler(nullptr);
}

void add_timed_gop_handler(timed_gop_handler handler) {
    if (handler_count < TIMED_GOP_HANDLERS) {
        handlers[static_cast<std::size_t>(handler_count++)] = handler;
    }
    set_gop_handler(gop_finished);
}

void set_up_gop_lines(bool json) {
    json_lines = json;
    add_timed_gop_handler(print_gop);
}

// Pictures come in decode order, so one past a waiting GOP's end means the GOP is whole.
void gop_picture_timed(int structure, std::uint64_t es_position, std::uint64_t pts, std::uint32_t duration) {
    gop_queue& q = queues[static_cast<std::size_t>(structure)];
    while (q.count > 0) {
        const gop_record& gop = q.waiting[static_cast<std::size_t>(q.first)].gop;
        // The end is exclusive: a GOP at position 0 with 1000 bytes keeps waiting for a picture at
        // 999, and is handed on by one at 1000.
        if (es_position < gop.es_position + gop.bytes) {
            break;
        }
        hand_first(structure, q);
    }
    for (int i = 0; i < q.count; ++i) {
        timed_gop& w = q.waiting[static_cast<std::size_t>((q.first + i) % GOPS_WAITING)];
        if (es_position >= w.gop.es_position && es_position < w.gop.es_position + w.gop.bytes) {
            add_picture(w, pts, duration);
            return;
        }
    }
    add_picture(q.open, pts, duration);
}

// Leaves `open` alone, since only gop_finished gives its times a GOP record.
void flush_timed_gops() {
    for (int structure = 0; structure < VIDEO_STRUCTURES; ++structure) {
        gop_queue& q = queues[static_cast<std::size_t>(structure)];
        while (q.count > 0) {
            hand_first(structure, q);
        }
    }
}

}  // namespace psinspect

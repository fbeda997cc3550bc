/*
 * Matches two streams that arrive at their own pace, the bytes routed to an edited slot and the
 * decisions about them, and queues the outcome through append_to_slot. Bytes enter by route_edited
 * and wait in held when no decision covers them; decisions enter through push_action and wait in a
 * ring when their bytes are still to come. Both ways lead to take_bytes, which works the oldest
 * decision against the bytes at the processed position. A slot therefore never rests with both
 * decisions waiting and bytes held. edit_output must come first: for other slots decisions are
 * refused and bytes are queued unchanged.
 */
#include "io/sync_edits.h"

#include <array>
#include <cstring>
#include <vector>

#include "common/run_state.h"
#include "io/chunk_chain.h"

namespace psinspect {

namespace {

// Decisions waiting for their bytes: those of the units that began in the packet
// just read, which the routing queues next; neighbours of one kind are merged.
constexpr int ACTIONS_KEPT = 256;

enum class action_kind : std::uint8_t { keep, drop, insert, repeat };

struct edit_action {
    action_kind kind = action_kind::keep;
    // Exclusive, and counted from the first byte routed after edit_output. No start is stored,
    // since each range begins where processed stands when its turn comes.
    std::uint64_t end = 0;       // keep, drop: the stream position up to which
    std::int64_t frame_at = -1;  // keep: where the frame that repeat copies begins
    std::int64_t count = 0;      // insert, repeat: frames
};

// Positions keep processed <= routed and processed <= decided. The undecided bytes number routed -
// processed, which is also held.size() - held_start; copy_held relies on that.
struct edited_output {
    int slot_index = -1;
    std::uint64_t routed = 0;     // bytes the routing has given
    std::uint64_t processed = 0;  // of them, those kept into the queue or dropped
    std::uint64_t decided = 0;    // the end of the last keep or drop
    bool pass_through = false;    // what no decision covers is kept
    std::array<edit_action, ACTIONS_KEPT> actions{};
    // The actions form a ring: the oldest is at first_action, and the index wraps at ACTIONS_KEPT.
    int first_action = 0;
    int action_count = 0;
    // Bytes [processed, routed) when no decision covers them, from held_start on.
    std::vector<std::uint8_t> held;
    std::size_t held_start = 0;
    std::array<std::uint8_t, INSERTED_FRAME_LIMIT> frame{};  // of insert_frames
    int frame_length = 0;
    std::array<std::uint8_t, INSERTED_FRAME_LIMIT> last_frame{};  // of the last keep with a frame_at
    int last_length = 0;
};

std::array<edited_output, EDITED_OUTPUT_LIMIT> edited;
int edited_count = 0;

edited_output* find_output(int slot_index) {
    for (int i = 0; i < edited_count; ++i) {
        if (edited[static_cast<std::size_t>(i)].slot_index == slot_index) {
            return &edited[static_cast<std::size_t>(i)];
        }
    }
    return nullptr;
}

edit_action& action_at(edited_output& out, int i) {
    return out.actions[static_cast<std::size_t>((out.first_action + i) % ACTIONS_KEPT)];
}

void pop_action(edited_output& out) {
    out.first_action = (out.first_action + 1) % ACTIONS_KEPT;
    --out.action_count;
}

void append_frames(int slot_index, const std::uint8_t* frame, int length, std::int64_t count) {
    for (std::int64_t i = 0; i < count && length > 0; ++i) {
        append_to_slot(slot_index, frame, length);
    }
}

// The kept bytes of [frame_at, end) that a later repeat copies.
void note_kept_frame(edited_output& out, const edit_action& keep, const std::uint8_t* bytes, int count) {
    if (keep.frame_at < 0 ||
        out.processed + static_cast<std::uint64_t>(count) <= static_cast<std::uint64_t>(keep.frame_at)) {
        return;
    }
    const auto frame_start = static_cast<std::uint64_t>(keep.frame_at);
    const int skip = out.processed < frame_start ? static_cast<int>(frame_start - out.processed) : 0;
    const auto offset = static_cast<std::int64_t>(out.processed + static_cast<std::uint64_t>(skip) - frame_start);
    // The first byte of a new frame discards the old copy; later pieces of the same frame only
    // extend it.
    if (offset == 0) {
        out.last_length = 0;
    }
    const std::int64_t room = INSERTED_FRAME_LIMIT - offset;
    if (room <= 0) {
        return;  // longer than any frame: what is kept of it is its start
    }
    const int taken = static_cast<int>(room < count - skip ? room : count - skip);
    std::memcpy(out.last_frame.data() + offset, bytes + skip, static_cast<std::size_t>(taken));
    out.last_length = static_cast<int>(offset) + taken;
}

// Takes bytes that begin at the processed position through the decisions, in order;
// returns how many it took (all, unless decisions ran out).
int take_bytes(edited_output& out, const std::uint8_t* bytes, int count) {
    int used = 0;
    // Insertions and finished ranges are dealt with before the test for used-up bytes, so frames
    // due right after a range go out with its last byte instead of waiting for the next packet.
    while (out.action_count > 0) {
        edit_action& action = action_at(out, 0);
        if (action.kind == action_kind::insert || action.kind == action_kind::repeat) {
            const bool repeat = action.kind == action_kind::repeat;
            append_frames(out.slot_index, repeat ? out.last_frame.data() : out.frame.data(),
                          repeat ? out.last_length : out.frame_length, action.count);
            pop_action(out);
            continue;
        }
        if (out.processed >= action.end) {
            pop_action(out);
            continue;
        }
        if (used == count) {
            return used;
        }
        const std::uint64_t left = action.end - out.processed;
        // Compared in 64 bits before narrowing, because a decision may reach further ahead than an
        // int can count.
        const int n = left < static_cast<std::uint64_t>(count - used) ? static_cast<int>(left) : count - used;
        if (action.kind == action_kind::keep) {
            append_to_slot(out.slot_index, bytes + used, n);
            note_kept_frame(out, action, bytes + used, n);
        }
        out.processed += static_cast<std::uint64_t>(n);
        used += n;
    }
    // Reached only once the ring is empty, so waiting decisions still apply before the rest
    // passes. Moving decided along makes a later decision about these bytes count as covered
    // already.
    if (out.pass_through && used < count) {
        append_to_slot(out.slot_index, bytes + used, count - used);
        out.processed += static_cast<std::uint64_t>(count - used);
        out.decided = out.processed;
        used = count;
    }
    return used;
}

// The held bytes that decisions now cover.
void take_held(edited_output& out) {
    const auto size = static_cast<int>(out.held.size() - out.held_start);
    if (size == 0) {
        // The null pointer is never read: with a count of 0 the loop returns before it touches a
        // byte.
        take_bytes(out, nullptr, 0);  // frames inserted where nothing is held
        return;
    }
    out.held_start += static_cast<std::size_t>(take_bytes(out, out.held.data() + out.held_start, size));
    if (out.held_start == out.held.size()) {
        out.held.clear();
        out.held_start = 0;
    } else if (out.held_start > out.held.size() / 2) {
        out.held.erase(out.held.begin(), out.held.begin() + static_cast<std::ptrdiff_t>(out.held_start));
        out.held_start = 0;
    }
}

// Merging needs no take_held: an action still in the ring means that nothing is held. It also
// comes before the check for a full ring, so a range can still be extended then.
bool push_action(edited_output& out, const edit_action& action) {
    if (out.action_count > 0) {
        edit_action& last = action_at(out, out.action_count - 1);
        if (last.kind == action.kind && (action.kind == action_kind::drop || action.kind == action_kind::keep)) {
            last.end = action.end;
            // A repeat copies only the latest frame, so the newer start replaces the older one; a
            // keep without a frame leaves it alone.
            last.frame_at = action.frame_at >= 0 ? action.frame_at : last.frame_at;
            return true;
        }
        if (last.kind == action.kind && action.kind == action_kind::repeat) {
            last.count += action.count;
            return true;
        }
    }
    if (out.action_count == ACTIONS_KEPT) {
        return false;
    }
    action_at(out, out.action_count++) = action;
    take_held(out);
    return true;
}

bool decide_to(int slot_index, action_kind kind, std::uint64_t end, std::int64_t frame_at) {
    edited_output* const out = find_output(slot_index);
    if (out == nullptr) {
        return false;
    }
    if (end <= out->decided) {
        return true;  // covered already: by pass_through, or a decision that reached past it
    }
    out->decided = end;
    return push_action(*out, edit_action{kind, end, frame_at, 0});
}

}  // namespace

void reset_sync_edits() {
    for (int i = 0; i < edited_count; ++i) {
        edited[static_cast<std::size_t>(i)].held = std::vector<std::uint8_t>{};
        edited[static_cast<std::size_t>(i)] = edited_output{};
    }
    edited_count = 0;
}

// A slot already edited keeps its positions, decisions and held bytes.
bool edit_output(int slot_index) {
    if (find_output(slot_index) != nullptr) {
        return true;
    }
    if (edited_count == EDITED_OUTPUT_LIMIT) {
        return false;
    }
    edited_output& out = edited[static_cast<std::size_t>(edited_count++)];
    out = edited_output{};
    out.slot_index = slot_index;
    return true;
}

bool is_edited(int slot_index) { return find_output(slot_index) != nullptr; }

std::uint64_t routed_position(int slot_index) {
    const edited_output* const out = find_output(slot_index);
    return out == nullptr ? 0 : out->routed;
}

// May lie beyond routed_position when decisions run ahead of the bytes.
std::uint64_t decided_position(int slot_index) {
    const edited_output* const out = find_output(slot_index);
    return out == nullptr ? 0 : out->decided;
}

int held_bytes(int slot_index) {
    const edited_output* const out = find_output(slot_index);
    return out == nullptr ? 0 : static_cast<int>(out->held.size() - out->held_start);
}

bool copy_held(int slot_index, std::uint64_t at, int length, std::uint8_t* out) {
    const edited_output* const found = find_output(slot_index);
    if (found == nullptr || at < found->processed || length < 0 ||
        at + static_cast<std::uint64_t>(length) > found->routed) {
        return false;
    }
    // held[held_start] is the stream byte at processed. With processed 1000 and held_start 50,
    // position 1010 is found at index 60.
    const std::size_t from = found->held_start + static_cast<std::size_t>(at - found->processed);
    std::memcpy(out, found->held.data() + from, static_cast<std::size_t>(length));
    return true;
}

bool keep_to(int slot_index, std::uint64_t end, std::int64_t frame_at) {
    return decide_to(slot_index, action_kind::keep, end, frame_at);
}

bool drop_to(int slot_index, std::uint64_t end) { return decide_to(slot_index, action_kind::drop, end, -1); }

bool insert_frames(int slot_index, const std::uint8_t* frame, int length, std::int64_t count) {
    edited_output* const out = find_output(slot_index);
    if (out == nullptr || length <= 0 || length > INSERTED_FRAME_LIMIT) {
        return false;
    }
    // Waiting insertions share the one frame buffer, so it may be overwritten only when none is
    // left in the ring. Otherwise this call adds its count of the earlier frame.
    bool waiting = false;
    for (int i = 0; i < out->action_count; ++i) {
        waiting = waiting || action_at(*out, i).kind == action_kind::insert;
    }
    if (!waiting) {
        std::memcpy(out->frame.data(), frame, static_cast<std::size_t>(length));
        out->frame_length = length;
    }
    return push_action(*out, edit_action{action_kind::insert, 0, -1, count});
}

// The frame is looked up when the repeat's turn comes, not here, so a keep still waiting ahead of
// it fills last_frame first.
bool repeat_frame(int slot_index, std::int64_t count) {
    edited_output* const out = find_output(slot_index);
    return out != nullptr && push_action(*out, edit_action{action_kind::repeat, 0, -1, count});
}

void pass_rest_through(int slot_index) {
    edited_output* const out = find_output(slot_index);
    if (out != nullptr) {
        out->pass_through = true;
        take_held(*out);
    }
}

void route_edited(int slot_index, const std::uint8_t* bytes, int count) {
    edited_output* const out = find_output(slot_index);
    if (out == nullptr) {
        append_to_slot(slot_index, bytes, count);
        return;
    }
    out->routed += static_cast<std::uint64_t>(count);
    // With nothing held, bytes go straight through the decisions and only the uncovered tail is
    // stored. Otherwise they must join behind the held ones to stay in stream order.
    if (out->held.size() == out->held_start) {
        const int used = take_bytes(*out, bytes, count);
        out->held.insert(out->held.end(), bytes + used, bytes + count);
    } else {
        out->held.insert(out->held.end(), bytes, bytes + count);
        take_held(*out);
    }
    // Held beyond the limit: the frames waited for never came to a decision, and the
    // bytes go out as they are.
    if (out->held.size() - out->held_start > static_cast<std::size_t>(SYNC_HOLD_LIMIT)) {
        // Stays set until reset_sync_edits; later decisions still work on bytes that have not
        // passed yet.
        out->pass_through = true;
        take_held(*out);
    }
}

bool passes_through(int slot_index) {
    const edited_output* const out = find_output(slot_index);
    return out != nullptr && out->pass_through;
}

}  // namespace psinspect

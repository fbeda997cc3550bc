// The edits of --keep-sync on a slot's way into its queue: ranges kept and dropped,
// frames inserted and repeated between two bytes, whichever comes first of a decision
// and its bytes, and the hold that gives up at its limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/sync_edits.h"
#include "slot_fixture.h"

namespace {

constexpr int AUDIO = 0xC0;
constexpr int OPEN_FD = 7;  // never written in these tests

std::string queued_text(const psinspect::stream_slot& s) {
    std::string text;
    for (const psinspect::buffer_chunk* c = s.first_chunk; c != nullptr; c = c->next) {
        text.append(reinterpret_cast<const char*>(c->data + c->read_pos),
                    static_cast<std::size_t>(c->write_pos - c->read_pos));
    }
    return text;
}

// The stream routed: "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ".
const std::string STREAM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// One step: route the next `count` bytes of STREAM, or a decision.
struct step {
    char what;  // r route, k keep_to, f keep_to with the frame from `at`, d drop_to, i insert "##", p repeat
    int value;  // bytes to route, the end of a range, or frames
    int at = -1;
};

class SyncEditsTest : public SlotTest {
protected:
    void SetUp() override {
        SlotTest::SetUp();
        psinspect::reset_sync_edits();
        select_streams({{AUDIO, OPEN_FD}});
        ASSERT_TRUE(psinspect::edit_output(AUDIO));
    }
    void TearDown() override {
        psinspect::reset_sync_edits();
        SlotTest::TearDown();
    }

    int routed = 0;
    void run_steps(const std::vector<step>& steps) {
        for (const step& s : steps) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(STREAM.data());
            const std::uint8_t frame[] = {'#', '#'};
            switch (s.what) {
                case 'r':
                    psinspect::route_edited(AUDIO, bytes + routed, s.value);
                    routed += s.value;
                    break;
                case 'k': ASSERT_TRUE(psinspect::keep_to(AUDIO, static_cast<std::uint64_t>(s.value))); break;
                case 'f': ASSERT_TRUE(psinspect::keep_to(AUDIO, static_cast<std::uint64_t>(s.value), s.at)); break;
                case 'd': ASSERT_TRUE(psinspect::drop_to(AUDIO, static_cast<std::uint64_t>(s.value))); break;
                case 'i': ASSERT_TRUE(psinspect::insert_frames(AUDIO, frame, 2, s.value)); break;
                case 'p': ASSERT_TRUE(psinspect::repeat_frame(AUDIO, s.value)); break;
                default: FAIL() << s.what;
            }
        }
    }
};

TEST_F(SyncEditsTest, DecisionsApplyAtTheirPositionsWhicheverComesFirst) {
    struct edit_case {
        const char* name;
        std::vector<step> steps;
        std::string queued;  // after the steps
        int held;            // bytes routed and not decided
    };
    const edit_case cases[] = {
        {"bytes first: held until decided", {{'r', 12}, {'k', 5}}, "abcde", 7},
        {"decisions first: applied as the bytes come, in pieces",
         {{'k', 4}, {'d', 10}, {'i', 2}, {'k', 14}, {'r', 3}, {'r', 5}, {'r', 9}},
         "abcd####klmn",
         3},
        {"a start decided late: the frames before dropped, silence first",
         {{'r', 9}, {'r', 9}, {'d', 6}, {'i', 3}, {'k', 18}},
         "######ghijklmnopqr",
         0},
        {"a frame repeated where one is missing: the last kept with its start",
         {{'r', 20}, {'f', 8, 4}, {'p', 2}, {'k', 12}},
         "abcdefghefghefghijkl",
         8},
        {"a frame repeated, its bytes come in pieces after the decision",
         {{'f', 6, 2}, {'r', 3}, {'r', 3}, {'p', 1}, {'k', 8}, {'r', 4}},
         "abcdefcdefgh",
         2},
        {"a range decided twice counts once", {{'r', 10}, {'k', 6}, {'d', 4}, {'d', 8}}, "abcdef", 2},
        {"frames inserted where nothing is held yet", {{'i', 1}, {'k', 2}, {'r', 1}}, "##a", 0},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        routed = 0;
        run_steps(c.steps);
        EXPECT_EQ(queued_text(slot(AUDIO)), c.queued);
        EXPECT_EQ(psinspect::held_bytes(AUDIO), c.held);
        EXPECT_EQ(psinspect::routed_position(AUDIO), static_cast<std::uint64_t>(routed));
    }
}

TEST_F(SyncEditsTest, PassingThroughKeepsTheHeldBytesFirstAndEveryByteAfter) {
    run_steps({{'r', 6}, {'d', 2}});
    psinspect::pass_rest_through(AUDIO);
    run_steps({{'r', 3}});
    EXPECT_EQ(queued_text(slot(AUDIO)), "cdefghi");
    EXPECT_TRUE(psinspect::passes_through(AUDIO));
}

TEST_F(SyncEditsTest, AHoldAboveItsLimitGivesUpWithNoByteLost) {
    const std::vector<std::uint8_t> block(std::size_t{64} * 1024, 0x5A);
    int blocks = 0;
    while (!psinspect::passes_through(AUDIO)) {
        psinspect::route_edited(AUDIO, block.data(), static_cast<int>(block.size()));
        ASSERT_LE(++blocks * static_cast<int>(block.size()),
                  psinspect::SYNC_HOLD_LIMIT + static_cast<int>(block.size()));
    }
    EXPECT_EQ(psinspect::held_bytes(AUDIO), 0);
    EXPECT_EQ(slot(AUDIO).buffered, static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(block.size()));
}

}  // namespace

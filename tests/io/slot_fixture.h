// Puts the run state back to program start before each test and selects streams
// the way the run setup does, so that the chunk chains and the pump can be driven
// directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/run_state.h"
#include "io/chunk_chain.h"
#include "run/options.h"

class SlotTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() { psinspect::reset_run(); }

    // Each pair is a stream id and the fd its slot gets; setup_run does the rest.
    static void select_streams(std::initializer_list<std::pair<int, int>> streams, bool skip_to_valid = false) {
        for (const auto& [id, fd] : streams) {
            psinspect::slot_of(id).fd = fd;
        }
        psinspect::settings.describing = false;  // leaves the test program's stdout alone
        psinspect::settings.skip_to_valid = skip_to_valid;
        psinspect::setup_run();
    }

    static psinspect::stream_slot& slot(int id) { return psinspect::slot_of(id); }

    static void append(int id, const std::vector<std::uint8_t>& bytes) {
        psinspect::append_to_slot(id, bytes.data(), static_cast<int>(bytes.size()));
    }

    static void append_filler(int id, int count, std::uint8_t value = 0x55) {
        append(id, std::vector<std::uint8_t>(static_cast<std::size_t>(count), value));
    }
};

// Helpers shared by the description tests: the expected form of a description
// line, and one run of psinspect in a fresh directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace psinspect::test {

// "%08x: text\n", the form of every description line.
inline std::string line(std::uint32_t offset, const std::string& text) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08x: ", static_cast<unsigned>(offset));
    return prefix + text + "\n";
}

inline run_result run_once(const bytes& input, const std::vector<std::string>& args = {}) {
    work_dir dir;
    return dir.run({.args = args, .input = input});
}

// The normal end of every run: the whole input was read.
inline void expect_input_end(const run_result& r) {
    EXPECT_EQ(r.err, "Could not read\n");
    EXPECT_TRUE(r.exited) << r.summary();
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace psinspect::test

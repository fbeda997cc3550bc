// The start code search against the plain definition, on buffers of every length up
// to a few lanes with prefixes (and near misses) planted at every position, so that a
// prefix across two lanes, in the last bytes, or right at the start is found.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/start_codes.h"

namespace {

const std::uint8_t* plain_search(const std::uint8_t* from, const std::uint8_t* end) {
    for (const std::uint8_t* p = from; p < end; ++p) {
        if (p[0] == 1 && p[-1] == 0 && p[-2] == 0) {
            return p;
        }
    }
    return nullptr;
}

// Every prefix the search finds, walking on from one past each, as offsets.
template <typename Search>
std::vector<long> all_found(Search search, const std::vector<std::uint8_t>& bytes) {
    std::vector<long> found;
    const std::uint8_t* end = bytes.data() + bytes.size();
    for (const std::uint8_t* p = bytes.data() + 2; p < end; ++p) {
        p = search(p, end);
        if (p == nullptr) {
            break;
        }
        found.push_back(p - bytes.data());
    }
    return found;
}

TEST(StartCodeSearch, FindsWhatThePlainSearchFindsAtEveryPosition) {
    // Fillers: no zeros at all, zero stuffing, and 01 bytes that follow one zero only.
    const std::vector<std::vector<std::uint8_t>> fillers = {{0xFF}, {0x00}, {0x01}, {0x00, 0x01}, {0x47, 0x00}};
    const std::vector<std::vector<std::uint8_t>> planted = {{0, 0, 1}, {0, 0, 0, 1}, {0, 1}, {0, 0, 1, 0, 0, 1}};
    int cases = 0;
    for (const auto& filler : fillers) {
        for (const auto& plant : planted) {
            for (std::size_t length = 2; length <= 50; ++length) {
                for (std::size_t at = 0; at + plant.size() <= length; ++at) {
                    std::vector<std::uint8_t> bytes(length);
                    for (std::size_t i = 0; i < length; ++i) {
                        bytes[i] = filler[i % filler.size()];
                    }
                    std::copy(plant.begin(), plant.end(), bytes.begin() + static_cast<long>(at));
                    ASSERT_EQ(all_found(psinspect::find_start_code_prefix, bytes), all_found(plain_search, bytes))
                        << "length " << length << " planted at " << at;
                    ++cases;
                }
            }
        }
    }
    EXPECT_GT(cases, 10000);
}

}  // namespace

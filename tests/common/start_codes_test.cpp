// The start code search against the plain definition, on buffers of every length up
// to a few lanes with prefixes (and near misses) planted at every position, so that a
// prefix across two lanes, in the last bytes, or right at the start is found. Then the
// start codes of a stream cut into payloads: at every cut, and in pieces of one byte,
// the same code bytes as in the stream whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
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

// The stream positions of the code bytes that find_start_codes gives for the stream
// cut into payloads at `cuts`, and whether the last payload ends inside a start code.
std::pair<std::vector<long>, bool> codes_in_pieces(const std::vector<std::uint8_t>& stream,
                                                   const std::vector<std::size_t>& cuts) {
    psinspect::start_code_carry carry;
    psinspect::payload_start_codes found;
    std::vector<long> positions;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        psinspect::find_start_codes(carry, stream.data() + from, static_cast<int>(to - from), found);
        for (int k = 0; k < found.count; ++k) {
            positions.push_back(static_cast<long>(from) + found.code_at[static_cast<std::size_t>(k)]);
        }
        from = to;
    }
    return {positions, found.ends_in_start_code};
}

TEST(StartCodesOfPayloads, AStartCodeCutBetweenPayloadsIsFoundOnce) {
    // Overlapping prefixes (a code byte 00 that begins the next), zero stuffing, and a
    // stream that ends inside a prefix.
    struct stream_case {
        std::vector<std::uint8_t> stream;
        bool ends_in_start_code;
    };
    const std::vector<stream_case> cases = {
        {{0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x48}, false},
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x22, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x00}, true},
        {{0x47, 0x00, 0x00, 0x01}, true},
    };
    for (const auto& [stream, ends_in_start_code] : cases) {
        // Whole: the code bytes are those after each prefix that the plain search finds.
        std::vector<long> whole;
        for (const long prefix_end : all_found(plain_search, stream)) {
            if (prefix_end + 1 < static_cast<long>(stream.size())) {
                whole.push_back(prefix_end + 1);
            }
        }
        const auto [once, open_at_end] = codes_in_pieces(stream, {});
        EXPECT_EQ(once, whole);
        EXPECT_EQ(open_at_end, ends_in_start_code);
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            EXPECT_EQ(codes_in_pieces(stream, {cut}), codes_in_pieces(stream, {})) << "cut at " << cut;
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            every_byte.push_back(cut);
        }
        EXPECT_EQ(codes_in_pieces(stream, every_byte), codes_in_pieces(stream, {}));
    }
}

}  // namespace

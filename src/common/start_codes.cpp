#include "common/start_codes.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace psinspect {

namespace {

constexpr int LANES = 16;
constexpr std::ptrdiff_t STEP = std::ptrdiff_t{2} * LANES;  // bytes sifted a step
using lanes = std::uint8_t __attribute__((vector_size(LANES)));

lanes load(const std::uint8_t* p) {
    lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool is_prefix_end(const std::uint8_t* p) { return p[0] == 1 && p[-1] == 0 && p[-2] == 0; }

// Bytes of a word read from memory, counted in memory order: the first that is not
// zero, and the mask of one.
constexpr bool LITTLE_ENDIAN_WORDS = std::endian::native == std::endian::little;
int first_set_byte(std::uint64_t word) {
    return (LITTLE_ENDIAN_WORDS ? std::countr_zero(word) : std::countl_zero(word)) / 8;
}
std::uint64_t byte_mask(int index) { return std::uint64_t{0xFF} << (LITTLE_ENDIAN_WORDS ? 8 * index : 56 - 8 * index); }

}  // namespace

// Two lanes a step, each sifted for a 01 byte after a zero. A byte of the sifted lanes
// is all ones at such a pair: read as four words, the pairs are taken one by one from
// the first set byte of each, and only they are told apart from a prefix.
const std::uint8_t* find_start_code_prefix(const std::uint8_t* from, const std::uint8_t* end) {
    const std::uint8_t* p = from;
    while (end - p >= STEP) {
        const lanes first = (load(p) == 1) & (load(p - 1) == 0);
        const lanes second = (load(p + LANES) == 1) & (load(p + LANES - 1) == 0);
        std::array<std::uint64_t, 4> words{};
        std::memcpy(words.data(), &first, sizeof first);
        std::memcpy(words.data() + 2, &second, sizeof second);
        if ((words[0] | words[1] | words[2] | words[3]) != 0) {
            for (std::size_t w = 0; w < words.size(); ++w) {
                for (std::uint64_t pairs = words[w]; pairs != 0;) {
                    const int index = first_set_byte(pairs);
                    const std::uint8_t* at = p + 8 * static_cast<std::ptrdiff_t>(w) + index;
                    if (at[-2] == 0) {
                        return at;
                    }
                    pairs &= ~byte_mask(index);
                }
            }
        }
        p += STEP;
    }
    for (; p < end; ++p) {
        if (is_prefix_end(p)) {
            return p;
        }
    }
    return nullptr;
}

void find_start_codes(start_code_carry& carry, const std::uint8_t* bytes, int count, payload_start_codes& found) {
    found.count = 0;
    if (count <= 0) {
        found.ends_in_start_code = carry.zeros > 0 || carry.code_byte_next;
        return;
    }
    const auto add = [&found](int code_index) {
        found.code_at[static_cast<std::size_t>(found.count++)] = static_cast<std::uint16_t>(code_index);
    };
    const auto prefix_ends_at = [&](int index) {
        if (index + 1 < count) {
            add(index + 1);
        } else {
            carry.code_byte_next = true;
        }
    };
    const bool code_byte_first = carry.code_byte_next;
    carry.code_byte_next = false;
    if (code_byte_first) {
        add(0);
    } else if (carry.zeros >= 2 && bytes[0] == 1) {
        // Prefixes whose zeros ended the payloads before.
        prefix_ends_at(0);
    } else if (carry.zeros >= 1 && count >= 2 && bytes[0] == 0 && bytes[1] == 1) {
        prefix_ends_at(1);
    }
    if (count > 2) {
        const std::uint8_t* const end = bytes + count;
        for (const std::uint8_t* p = bytes + 2; p < end; ++p) {
            p = find_start_code_prefix(p, end);
            if (p == nullptr) {
                break;
            }
            prefix_ends_at(static_cast<int>(p - bytes));
        }
    }
    int zeros = 0;
    for (int i = count - 1; i >= 0 && zeros < 2 && bytes[i] == 0; --i) {
        ++zeros;
    }
    carry.zeros = zeros == count ? (carry.zeros + zeros < 2 ? carry.zeros + zeros : 2) : zeros;
    found.ends_in_start_code = carry.zeros > 0 || carry.code_byte_next;
}

}  // namespace psinspect

#include "common/start_codes.h"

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

}  // namespace

// Two lanes a step, each sifted for a 01 byte after a zero; the few such pairs that
// are no prefix are told apart byte by byte.
const std::uint8_t* find_start_code_prefix(const std::uint8_t* from, const std::uint8_t* end) {
    const std::uint8_t* p = from;
    while (end - p >= STEP) {
        const auto pairs =
            ((load(p) == 1) & (load(p - 1) == 0)) | ((load(p + LANES) == 1) & (load(p + LANES - 1) == 0));
        std::uint64_t halves[2];
        std::memcpy(halves, &pairs, sizeof halves);
        if ((halves[0] | halves[1]) != 0) {
            for (int i = 0; i < STEP; ++i) {
                if (is_prefix_end(p + i)) {
                    return p + i;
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

}  // namespace psinspect

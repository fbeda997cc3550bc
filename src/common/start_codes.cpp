#include "common/start_codes.h"

#include <cstring>

namespace psinspect {

namespace {

constexpr int LANES = 16;
using lanes = std::uint8_t __attribute__((vector_size(LANES)));

lanes load(const std::uint8_t* p) {
    lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool is_prefix_end(const std::uint8_t* p) { return p[0] == 1 && p[-1] == 0 && p[-2] == 0; }

}  // namespace

const std::uint8_t* find_start_code_prefix(const std::uint8_t* from, const std::uint8_t* end) {
    const std::uint8_t* p = from;
    while (end - p >= LANES) {
        const auto hit = (load(p) == 1) & (load(p - 1) == 0) & (load(p - 2) == 0);
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        if ((halves[0] | halves[1]) != 0) {
            for (int i = 0; i < LANES; ++i) {
                if (is_prefix_end(p + i)) {
                    return p + i;
                }
            }
        }
        p += LANES;
    }
    for (; p < end; ++p) {
        if (is_prefix_end(p)) {
            return p;
        }
    }
    return nullptr;
}

}  // namespace psinspect

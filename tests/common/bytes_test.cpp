// The bit reader against the plain definition of an MSB-first bit field: every field
// width at every bit position, fields that run past the end of the view included.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "common/bytes.h"

namespace {

using psinspect::bit_reader;
using psinspect::byte_view;

// Bit n of the view, counted from the most significant bit of byte 0; 0 past the end.
std::uint32_t bit_at(const byte_view& view, int n) {
    return n / 8 < view.size ? (view.data[n / 8] >> (7 - n % 8)) & 1U : 0U;
}

TEST(BitReader, EveryWidthAtEveryPositionReadsTheBitsOfTheField) {
    const std::array<std::uint8_t, 7> bytes{0xA5, 0x3C, 0xFF, 0x01, 0x80, 0x7E, 0xD2};
    for (int size = 0; size <= static_cast<int>(bytes.size()); ++size) {
        const byte_view view{bytes.data(), size};
        for (int start = 0; start <= 8 * size + 8; ++start) {
            for (int width = 0; width <= 32; ++width) {
                bit_reader bits{view};
                bits.skip(start);
                std::uint32_t expected = 0;
                for (int n = start; n < start + width; ++n) {
                    expected = (expected << 1) | bit_at(view, n);
                }
                const std::uint32_t value = bits.read(width);
                ASSERT_EQ(value, expected) << "view of " << size << " bytes, " << width << " bits at " << start;
                ASSERT_EQ(bits.bit_pos, start + width);
                ASSERT_EQ(bits.overrun, width > 0 && start + width > 8 * size)
                    << "view of " << size << " bytes, " << width << " bits at " << start;
            }
        }
    }
}

}  // namespace

// Finding start code prefixes (00 00 01) in elementary stream bytes, sixteen bytes
// at a time: video payload holds long runs of zero stuffing and many 01 bytes, so a
// search for the 01 byte alone stops far more often than a prefix is there.
#pragma once

#include <cstdint>

namespace psinspect {

// The first p in [from, end) with p[-2] == 0, p[-1] == 0 and p[0] == 1, or nullptr.
// The two bytes before `from` must be readable.
const std::uint8_t* find_start_code_prefix(const std::uint8_t* from, const std::uint8_t* end);

}  // namespace psinspect

// Messages on standard error. Standard output (the listing's buffer and stdio's) is
// flushed first, so that when both go to one place (2>&1) the lines come in the
// order in which things happened.
#pragma once

#include <cstdio>
#include <type_traits>

namespace psinspect {

// As fprintf(stderr, format, ...), after flushing standard output.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...);

// The ending of a count's noun: "1 byte", "-1 tick", "2 bytes", "0 bytes".
template <typename Count>
constexpr const char* plural_s(Count count) {
    if constexpr (std::is_signed_v<Count>) {
        return count == 1 || count == -1 ? "" : "s";
    } else {
        return count == 1 ? "" : "s";
    }
}

// For a message written in several pieces: flushes standard output and returns the
// stream to write the pieces to.
std::FILE* message_stream();

}  // namespace psinspect

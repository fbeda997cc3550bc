// Messages on standard error. Standard output (the listing's buffer and stdio's) is
// flushed first, so that when both go to one place (2>&1) the lines come in the
// order in which things happened.
#pragma once

#include <cstdio>

namespace psinspect {

// As fprintf(stderr, format, ...), after flushing standard output.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...);

// For a message written in several pieces: flushes standard output and returns the
// stream to write the pieces to.
std::FILE* message_stream();

}  // namespace psinspect

#include "common/message.h"

#include <cstdarg>
#include <cstdio>

#include "common/listing.h"

namespace psinspect {

std::FILE* message_stream() {
    // A failed write is kept (in listing.error, or stdout's error flag), for the
    // checks of standard output's writes.
    flush_listing(listing);
    std::fflush(stdout);
    return stderr;
}

void report(const char* format, ...) {
    flush_listing(listing);
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

}  // namespace psinspect

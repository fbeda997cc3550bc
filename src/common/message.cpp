#include "common/message.h"

#include <cstdarg>
#include <cstdio>

namespace psinspect {

std::FILE* message_stream() {
    // A failed flush leaves the error flag of stdout set, for the checks of its writes.
    std::fflush(stdout);
    return stderr;
}

void report(const char* format, ...) {
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

}  // namespace psinspect

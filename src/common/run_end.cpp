#include "common/run_end.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/listing.h"
#include "common/run_state.h"

namespace psinspect {

namespace {
run_end_hook end_hook = nullptr;
}

void set_run_end_hook(run_end_hook hook) { end_hook = hook; }

// The listing keeps the errno of its first failed write. A stdio write that failed
// while its buffer was being filled has set the stream's error flag and errno, and
// stdio has dropped what it held; nothing since has failed, so errno still tells why.
bool standard_output_failed() { return listing.error != 0 || std::ferror(stdout) != 0; }

bool flush_standard_output() {
    const int earlier_error = errno;
    int error = 0;
    flush_listing(listing);
    if (listing.error != 0) {
        error = listing.error;
        listing.error = 0;
    } else if (std::fflush(stdout) != 0) {
        error = errno;
    } else if (std::ferror(stdout) != 0) {
        error = earlier_error;
    } else {
        return true;
    }
    std::fprintf(stderr, "Error writing to standard output: %s\n", std::strerror(error));
    std::clearerr(stdout);
    return false;
}

void end_run(int status) {
    if (settings.end_write_failed) {
        status = 1;
    }
    if (end_hook != nullptr) {
        end_hook(status);
    }
    // The description lines still buffered for standard output.
    if (!flush_standard_output()) {
        status = 1;
    }
    std::exit(status);
}

}  // namespace psinspect

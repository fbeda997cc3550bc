#include "common/listing.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace psinspect {

namespace {

// Page-aligned, as the kernel copies aligned memory fastest.
alignas(4096) char listing_text[LISTING_BUFFER_SIZE];

}  // namespace

listing_buffer listing{listing_text, LISTING_BUFFER_SIZE, 0, STDOUT_FILENO};

void flush_listing(listing_buffer& out) {
    if (out.fd < 0) {
        // Only a buffer read back in memory has none: it is made large enough.
        if (out.capacity - out.used < LINE_ROOM) {
            std::abort();
        }
        return;
    }
    int done = 0;
    while (done < out.used) {
        const ssize_t written = write(out.fd, out.text + done, static_cast<std::size_t>(out.used - done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Standard output may come non-blocking from the caller (its flags belong
            // to the caller's file description): a full pipe is waited for, as a
            // blocking one would be, and no line is lost.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd room{out.fd, POLLOUT, 0};
                if (poll(&room, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            if (out.error == 0) {
                out.error = errno;
            }
            break;
        }
        done += static_cast<int>(written);
    }
    out.used = 0;
}

void reset_listing() {
    listing.used = 0;
    listing.error = 0;
    listing.line_by_line = false;
}

}  // namespace psinspect

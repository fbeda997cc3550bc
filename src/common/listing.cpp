#include "common/listing.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

namespace {

ssize_t write_into_listing(void*, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (listing.used == listing.capacity) {
            flush_listing(listing);
        }
        const std::size_t room = static_cast<std::size_t>(listing.capacity - listing.used);
        const std::size_t part = count - done < room ? count - done : room;
        std::memcpy(listing.text + listing.used, bytes + done, part);
        listing.used += static_cast<int>(part);
        done += part;
    }
    if (listing.line_by_line) {
        flush_listing(listing);
    }
    // A failed write is kept in the listing and reported with its lines'.
    return static_cast<ssize_t>(count);
}

}  // namespace

std::FILE* listing_stream() {
    static std::FILE* const stream = [] {
        std::FILE* made =
            fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, write_into_listing, nullptr, nullptr});
        if (made == nullptr) {
            return stdout;
        }
        // Each call's bytes reach the listing at once: nothing waits in stdio that a
        // message or a write of the listing could overtake.
        std::setvbuf(made, nullptr, _IONBF, 0);
        return made;
    }();
    return stream;
}

void reset_listing() {
    listing.used = 0;
    listing.error = 0;
    listing.line_by_line = false;
}

}  // namespace psinspect

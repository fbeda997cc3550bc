// The listing's buffer: the description lines (text and JSON Lines) are formatted
// straight into memory of the program's own and leave by write() on standard output
// when the buffer is full, before every message (so that with 2>&1 each message comes
// after the lines printed before it), and at the end of the run. A failed write is
// kept, with its errno, until the run reports it; the bytes it held are dropped. The
// reports printed with stdio (the summary, the GOP lines, the -m offset) go through
// the same buffer by a stream of its own, so that they too wait for a non-blocking
// standard output instead of losing what stdio held.
#pragma once

#include <cstdio>

namespace psinspect {

constexpr int LISTING_BUFFER_SIZE = 1 << 20;
// Room a printer may fill without counting: more than the longest line or object it
// writes in one go (a DSI's JSON object with every audio gap it can announce, the
// largest, stays under 900 bytes).
constexpr int LINE_ROOM = 1024;

struct listing_buffer {
    char* text = nullptr;  // capacity bytes
    int capacity = 0;
    int used = 0;               // bytes [0, used) of text are waiting to be written
    int fd = -1;                // where they go; -1 for a buffer only read back in memory
    int error = 0;              // errno of a failed write not yet reported, or 0
    bool line_by_line = false;  // every line written at once (a person is watching)
};

// The run's listing, to standard output.
extern listing_buffer listing;

// Writes what is waiting, whole, and empties the buffer; a failure sets error (the
// first one is kept) and drops the bytes. Nothing happens for a buffer without fd.
void flush_listing(listing_buffer& out);

// Where the next line goes, with LINE_ROOM bytes of room.
inline char* line_room(listing_buffer& out) {
    if (out.capacity - out.used < LINE_ROOM) {
        flush_listing(out);
    }
    return out.text + out.used;
}

// The line (or the first part of one) written up to end is complete.
inline void line_done(listing_buffer& out, const char* end) {
    out.used = static_cast<int>(end - out.text);
    if (out.line_by_line) {
        flush_listing(out);
    }
}

// A stdio stream whose bytes go into the run's listing, in order with its lines.
std::FILE* listing_stream();

// Back to program start: nothing waiting, no failure kept, written in blocks.
void reset_listing();

}  // namespace psinspect

// The start-code scanner, the driver of every run: reads the input as a sequence of
// 32-bit start codes, dispatches each to the handler of its header kind, reads the
// next start code when the handler returns, and slides byte by byte over values it
// does not recognise until the next 00 00 01 prefix.
#pragma once

namespace psinspect {

// Never returns: every run ends inside a read or a handler.
[[noreturn]] void scan_stream();

// Entered with an unrecognised value in the window; returns with a window that
// begins with 00 00 01.
void resync_scan();

}  // namespace psinspect

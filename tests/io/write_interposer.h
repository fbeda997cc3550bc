// A write() that fails on request: this test program defines write itself, so every
// call the pump makes reaches it before the C library's. Unarmed, and for every
// other descriptor, it writes as the system call does.
#pragma once

#include <initializer_list>

namespace write_interposer {

// The next writes to `fd` fail, one per error number in `errors`, taking nothing.
void fail_next_writes(int fd, std::initializer_list<int> errors);
// Failures armed but not yet delivered.
int failures_left();
// Calls to write on the armed descriptor so far, failed or not.
int calls_on_armed();

}  // namespace write_interposer

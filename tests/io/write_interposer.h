// A write() and writev() that fail on request: this test program defines them itself,
// so every call the pump makes reaches them before the C library's. Unarmed, and for
// every other descriptor, they write as the system calls do. Its ftruncate() counts
// the calls on each descriptor and truncates as the system call does.
#pragma once

#include <initializer_list>

namespace write_interposer {

// The next writes to `fd` fail, one per error number in `errors`, taking nothing.
void fail_next_writes(int fd, std::initializer_list<int> errors);
// Failures armed but not yet delivered.
int failures_left();
// Calls to write or writev on the armed descriptor so far, failed or not.
int calls_on_armed();
// Counts a call on fd; true (with errno set) when it is to fail.
bool fails_now(int fd);

// Calls to ftruncate on fd since the last forget_truncations().
int truncations(int fd);
void forget_truncations();
void count_truncation(int fd);

}  // namespace write_interposer

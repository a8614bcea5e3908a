// A malloc for test programs that fails the Nth allocation counted from
// the moment it is armed (malloc, calloc, realloc and operator new alike),
// the way SQLite's malloc tests fail one allocation at a time. Linked into
// the test program, it stands before the C library's allocator (or the
// sanitizer's) and hands every other request on to it.
#pragma once

namespace wto::test::alloc {

// From now on, the nth allocation fails (n >= 1); the others succeed.
void FailNth(long n);
// Stops failing; true when the armed failure happened.
bool Disarm();

}  // namespace wto::test::alloc

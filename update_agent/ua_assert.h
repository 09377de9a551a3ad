// Checks of the invariants the firmware's code relies on: what a comment
// says always holds, or never happens, where no input can change it (bad
// input gets a status, never an assertion). They are on where UA_ASSERTIONS
// is defined: the host builds, which run the tests, the fuzzers and the
// benchmarks (the CMake option UA_ASSERTIONS, on by default there). They
// are compiled out of the ARM image and of a host build configured with
// -DUA_ASSERTIONS=OFF. A failed check prints the condition and its place
// and aborts, so a test stops at the first broken invariant, not at a wrong
// byte found later.
//
// The condition is not evaluated when the checks are off (it is still
// compiled, so its names stay checked): it must have no side effect.
#ifndef UA_ASSERT_H
#define UA_ASSERT_H

#ifdef UA_ASSERTIONS

#include <stdio.h>
#include <stdlib.h>

static inline void ua_assert_failed(const char *condition, const char *file, int line) {
  fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  abort();
}

#define UA_ASSERT(condition) ((condition) ? (void)0 : ua_assert_failed(#condition, __FILE__, __LINE__))

#else

#define UA_ASSERT(condition) ((void)sizeof(!(condition)))

#endif

#endif

/* The check of the plain C99 test programs: a failed condition is printed
 * with its place and counted in `failures`, and the program goes on. */
#ifndef ZELKA_TESTS_CAPI_CHECK_H
#define ZELKA_TESTS_CAPI_CHECK_H

#include <stdio.h>

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

#endif /* ZELKA_TESTS_CAPI_CHECK_H */

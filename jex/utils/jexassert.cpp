// Assertion report.
#include "jex/utils/jexassert.h"

#include <stdio.h>
#include <stdlib.h>

// Reports a failed check, leaving out the function name when null or empty, then aborts.
void JexAssertFail(const char* expression, const char* function, const char* file, int line) {
  if (function == nullptr || function[0] == '\0')
    fprintf(stderr, "Assertion failed: (%s), file %s, line %d.\n", expression, file, line);
  else
    fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression,
            function, file, line);
  // abort() need not flush streams, so a buffered report could be lost.
  fflush(stderr);
  abort();
}

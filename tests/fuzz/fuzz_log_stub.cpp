// The fuzz targets link the crypto primitives alone; the crypto module logs
// only when its load-time self-test fails, which these stand-ins print.
#include <stdarg.h>
#include <stdio.h>

#include "jex/os/jexlog.h"

JexLogCategory JexLogRegisterCategory(const char*, const char*) { return 0; }

void JexLogPrintf(JexLogLevel, JexLogCategory, const char* file, int line, const char*,
                  const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "%s:%d: ", file, line);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

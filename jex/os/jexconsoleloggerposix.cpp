// POSIX half of the console log sink: terminals are found with isatty().
#include <unistd.h>

#include "jex/os/jexconsolelogger_impl.h"

bool JexConsoleLoggerIsTerminal_(FILE* stream) {
  if (stream == nullptr) return false;
  int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

// Name and version of the operating system from uname.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include "jex/os/jexos_impl.h"
#include "jex/os/jextypes.h"

// Reports a fixed system name and cuts the release text from uname into up to three leading
// numbers.
const char* JexOsGetPlatformName_(void) { return "Linux"; }

// The kernel release, e.g. "6.1.0-18-amd64": major 6, minor 1, build 0.
bool JexOsReadPlatformVersion_(char* text, JexSizeT size, uint32_t* major, uint32_t* minor,
                               uint32_t* build) {
  struct utsname name;
  if (uname(&name) != 0) return false;
  int n = snprintf(text, size, "%s", name.release);
  // snprintf returns the untruncated length, so a release that does not fit fails here.
  if (n < 0 || (JexSizeT)n >= size) return false;
  const char* p = text;
  char* end = nullptr;
  unsigned long numbers[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    // Numbers not reached stay 0: "5.15-rc1" gives 5, 15 and 0.
    if (*p < '0' || *p > '9') break;
    numbers[i] = strtoul(p, &end, 10);
    p = end;
    if (*p != '.') break;
    ++p;
  }
  // Major 0 is refused because the cache in jexosversion.cpp reads it as not yet known.
  if (numbers[0] == 0 || numbers[0] > UINT32_MAX) return false;
  *major = (uint32_t)numbers[0];
  *minor = numbers[1] > UINT32_MAX ? 0 : (uint32_t)numbers[1];
  *build = numbers[2] > UINT32_MAX ? 0 : (uint32_t)numbers[2];
  return true;
}

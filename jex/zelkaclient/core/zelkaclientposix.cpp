// The process environment of the library's start-up and options.
#include <stdlib.h>

#include "jex/zelkaclient/core/zelkaclient.h"

bool ZelkaClientSetEnvironment_(const char* name, const char* value, bool replace) {
  if (name == nullptr || value == nullptr) return false;
  return setenv(name, value, replace ? 1 : 0) == 0;
}

bool ZelkaClientHasEnvironment_(const char* name) {
  return name != nullptr && getenv(name) != nullptr;
}

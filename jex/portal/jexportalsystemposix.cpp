#include <sys/utsname.h>

#include "jex/portal/jexportalsystem.h"

bool JexPortalGetSystemName(JexString* out) {
  struct utsname name;
  if (out == nullptr || uname(&name) != 0) return false;
  return JexStringAssignFormatted(out, "%s %s", name.sysname, name.release) != nullptr;
}

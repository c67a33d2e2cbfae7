// What the membership uses of the portal service.
#ifndef JEX_PORTAL_JEXPORTALMEMBERSHIP_SERVICE_H
#define JEX_PORTAL_JEXPORTALMEMBERSHIP_SERVICE_H

#include "jex/portal/jexportalmembership.h"

#include "jex/portal/jexportalservice.h"

// A call of a function that may be declared weak (#pragma weak) by the
// file that uses it: skipped when the function is not linked in.
#define JEX_PM_PRESENT(f) (&(f) != nullptr)
#define JEX_PM_CALL(f, ...)                \
  do {                                     \
    if (JEX_PM_PRESENT(f)) f(__VA_ARGS__); \
  } while (0)

#endif  // JEX_PORTAL_JEXPORTALMEMBERSHIP_SERVICE_H

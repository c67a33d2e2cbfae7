// The platform half of the clocks.
#ifndef JEX_OS_JEXTIME_IMPL_H
#define JEX_OS_JEXTIME_IMPL_H

#include "jex/os/jextime.h"

JexTime JexTimeGetSystemMonotonicTime_(void);
bool JexTimeCheckSystemClock_(void);

#endif

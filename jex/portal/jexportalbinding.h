// What the generated portal service bindings share: their log category.
#ifndef JEX_PORTAL_JEXPORTALBINDING_H
#define JEX_PORTAL_JEXPORTALBINDING_H

#include "jex/os/jexlog.h"

// The category where the portal bindings log (unknown enumeration texts).
JexLogCategory JexPortalBindingGetLogCategory(void);

#endif  // JEX_PORTAL_JEXPORTALBINDING_H

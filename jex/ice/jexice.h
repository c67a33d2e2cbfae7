// The JexIce module: brings up the layers ICE needs and registers the
// "JexIce" log category. Counted: each Initialize needs its Uninitialize.
#ifndef JEX_ICE_JEXICE_H
#define JEX_ICE_JEXICE_H

#include "jex/os/jexlog.h"

bool JexIceInitialize(void);
void JexIceUninitialize(void);

// The "JexIce" category, registered on first use.
JexLogCategory JexIceGetLogCategory(void);

#endif

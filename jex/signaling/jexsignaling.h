// The signalling module: the log category "JexSignaling" that the
// signalling records and the SCIP plug-in log in, and its start and stop.
#ifndef JEX_SIGNALING_JEXSIGNALING_H
#define JEX_SIGNALING_JEXSIGNALING_H

#include "jex/os/jexlog.h"

// Counted module table {JexUtils, JexOs, JexTransport, JexMediaTransport,
// JexSignaling}: only the first start and the last stop do the work.
bool JexSignalingInitialize(void);
void JexSignalingUninitialize(void);

// "JexSignaling" ("Signaling"), registered on first use or by the module.
JexLogCategory JexSignalingGetLogCategory(void);

#endif

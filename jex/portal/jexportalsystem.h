// The operating system this endpoint runs on, as the portal is told it.
#ifndef JEX_PORTAL_JEXPORTALSYSTEM_H
#define JEX_PORTAL_JEXPORTALSYSTEM_H

#include "jex/utils/jexstring.h"

// Assigns the system's name and release ("Linux 6.1.0"); false with out
// unchanged when the system does not say or the text cannot be stored.
bool JexPortalGetSystemName(JexString* out);

#endif  // JEX_PORTAL_JEXPORTALSYSTEM_H

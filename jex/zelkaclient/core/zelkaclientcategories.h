// The log categories that several sources of the client register under the
// same name and description: one getter each, so that the sources share it.
// A getter registers its category at each call; a registration after the
// first only reads the category table.
#ifndef JEX_ZELKACLIENT_CORE_ZELKACLIENTCATEGORIES_H
#define JEX_ZELKACLIENT_CORE_ZELKACLIENTCATEGORIES_H

#include "jex/os/jexlog.h"

// "ZelkaClient", the application client library.
JexLogCategory ZelkaClientLibraryLogCategory_(void);
// "ZelkaEndpoint", the endpoint object.
JexLogCategory ZelkaEndpointObjectLogCategory_(void);
// "ZelkaPlugin", the plug-ins.
JexLogCategory ZelkaPluginLogCategory_(void);

#endif  // JEX_ZELKACLIENT_CORE_ZELKACLIENTCATEGORIES_H

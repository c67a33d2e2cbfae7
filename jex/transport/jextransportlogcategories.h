// The log categories of the transport layer, registered on first use and
// again after the log was restarted, so that every unit logs correctly
// whether or not the transport module has started.
#ifndef JEX_TRANSPORT_JEXTRANSPORTLOGCATEGORIES_H
#define JEX_TRANSPORT_JEXTRANSPORTLOGCATEGORIES_H

#include "jex/os/jexlog.h"

// "JexTransport": networking and transport of data.
JexLogCategory JexTransportGetLogCategory(void);
// "JexNetworkInterface": local network addresses and interfaces.
JexLogCategory JexNetworkInterfaceGetLogCategory(void);

#endif

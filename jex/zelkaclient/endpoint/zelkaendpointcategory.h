// The log categories the endpoint's sources log to, registered on first use
// (registering again only finds the category), defined with the endpoint.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTCATEGORY_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTCATEGORY_H

#include "jex/os/jexlog.h"

// "ZelkaEndpoint": the endpoint object.
JexLogCategory ZelkaEndpointLogCategory_(void);
// "ZelkaClient": the library, for the low-bandwidth mode and the
// reconnection.
JexLogCategory ZelkaEndpointClientLogCategory_(void);

#endif  // JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTCATEGORY_H

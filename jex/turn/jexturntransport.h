// TURN transports: relays of a TURN server presented as transport
// plug-ins over a lower plug-in that reaches the server.
#ifndef JEX_TURN_JEXTURNTRANSPORT_H
#define JEX_TURN_JEXTURNTRANSPORT_H

#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

// The lower local address a TURN socket binds when none was given: over a
// datagram plug-in the wildcard address of the server's family (port 0),
// over a stream plug-in that plug-in's default address, connecting
// actively. Null (nothing to destruct) with a logged reason otherwise.
JexTransportAddress* JexTransportAddressConstructTurnDefaultLocalAddr(
    JexTransportAddress* address, JexTransportPlugIn** lower,
    const JexTransportAddress* serverAddress);

#endif

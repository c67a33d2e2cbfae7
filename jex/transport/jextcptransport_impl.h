// Private: the connect call of the TCP transport, replaceable so that tests
// can make a connect complete at once.
#ifndef JEX_TRANSPORT_JEXTCPTRANSPORT_IMPL_H
#define JEX_TRANSPORT_JEXTCPTRANSPORT_IMPL_H

#include "jex/transport/jexsocket.h"

typedef JexSocketStatus (*JexTcpTransportConnectFunc)(JexSocket* socket,
                                                      const JexSocketAddress* address);
// Null restores JexSocketConnect.
void JexTcpTransportSetConnectFunction_(JexTcpTransportConnectFunc function);

#endif

// The transport stack of the session's signalling connection to a router:
// through a web proxy, the ZelkaProxy and TLS as the router route says,
// registered under "PROXY-SIG"; or the plain "TCP" transport when the route
// is direct. Every proxy hop checks its peer's certificate against the
// portal's trust settings.
#ifndef JEX_PORTAL_JEXPORTALSERVERTRANSPORT_H
#define JEX_PORTAL_JEXPORTALSERVERTRANSPORT_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/webproxy/jexcswebproxytransport.h"
#include "jex/transport/zelkaproxy/jexcszelkaproxytcptransport.h"
#include "jex/os/jexmutex.h"

struct JexPortalSessionImpl;

#define JEX_PORTAL_SERVER_TRANSPORT_NAME "PROXY-SIG"

struct JexPortalServerTransport {
  JexCriticalSection lock;  // around create and destroy
  bool created;
  JexTransportPlugIn** top;  // what the signalling uses
  bool webProxyUsed;
  JexCsWebProxyTransport webProxy;
  bool proxyUsed;
  JexCsZelkaProxyTcpTransport proxy;
  bool tlsUsed;
  JexCsTlsTransport tls;
};

JexPortalServerTransport* JexPortalServerTransportConstruct(JexPortalServerTransport* transport);
void JexPortalServerTransportDestruct(JexPortalServerTransport* transport);
// Under the lock: builds and registers the stack for the router route
// (nothing for a direct one). False (logged) with nothing left built.
bool JexPortalServerTransportCreateTransport(JexPortalSessionImpl* session);
bool JexPortalServerTransportCreateSignalingTransport(JexPortalSessionImpl* session);
// Under the lock: unregisters and destructs what create built.
void JexPortalServerTransportDestroyTransport(JexPortalSessionImpl* session);

#endif  // JEX_PORTAL_JEXPORTALSERVERTRANSPORT_H

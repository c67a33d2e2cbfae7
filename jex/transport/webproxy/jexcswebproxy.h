// The web-proxy client module, JexCsWebProxy: brings up the runtime core,
// the transport layer and the conference-server utilities, and owns the
// "JexCsWebProxy" log category shared by the web-proxy transport and its
// NTLM and Negotiate helpers.
#ifndef JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXY_H
#define JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXY_H

#include "jex/os/jexlog.h"

extern "C" {

// Counted start and stop of the module and what it needs, dependencies
// first. False (nothing left started) when one of them fails.
bool JexCsWebProxyInitialize(void);
void JexCsWebProxyUninitialize(void);

// The module's log category, registered on first use.
JexLogCategory JexCsWebProxyGetLogCategory(void);
}

#endif

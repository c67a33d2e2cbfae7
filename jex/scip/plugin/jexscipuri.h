// SCIP URIs: "scip:" [user "@"] host [":" port] [";transport=" name], kept
// both as a generic JexUri and as their four parts, so that a caller can
// read the parts, change one and regenerate the text; and the transport
// address that reaches the peer a SCIP URI names.
//
// A plain value: no reference count, no lock. After a successful construct
// or JexScipUriUpdate the URI and the parts describe the same URI.
#ifndef JEX_SCIP_PLUGIN_JEXSCIPURI_H
#define JEX_SCIP_PLUGIN_JEXSCIPURI_H

#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexuri.h"

struct JexScipUri {
  JexAllocator* allocator;
  JexUri uri;      // the whole URI
  JexString user;  // empty when absent
  JexString host;
  uint32_t port;        // 0: no port (never written into the text)
  JexString transport;  // the "transport" parameter; empty when absent
};

// From parts (user and transport may be null); the text is regenerated.
// Null, with nothing left to free, on failure.
JexScipUri* JexScipUriConstruct(JexScipUri* u, const char* user, const char* host, uint32_t port,
                                const char* transport, JexAllocator* allocator);
// From a text; null when it is no SCIP URI.
JexScipUri* JexScipUriConstructStr(JexScipUri* u, const JexString* text, JexAllocator* allocator);
JexScipUri* JexScipUriConstructCopy(JexScipUri* u, const JexScipUri* other);
JexScipUri* JexScipUriAssign(JexScipUri* u, const JexScipUri* other);
void JexScipUriDestruct(JexScipUri* u);
// Fills the parts from the URI: false when its scheme is not exactly "scip",
// it has no first path segment or its port is above 65535 (the parts may
// then be partly updated).
bool JexScipUriParse(JexScipUri* u);
// Regenerates the URI from the parts; false (the URI unchanged) on failure.
bool JexScipUriUpdate(JexScipUri* u);

// The transport and the address that reach the peer of a SCIP URI: the
// plug-in is set as soon as the transport is found, the address is
// constructed only on success. Null, logged in "JexSignaling", when the URI
// is no SCIP URI, names no transport or an unregistered one, or its host
// and port do not make an address.
JexTransportAddress* BuildAddressFromUri(JexTransportAddress* address, const JexUri* uri,
                                         JexTransportPlugIn*** transport, JexAllocator* allocator);

#endif

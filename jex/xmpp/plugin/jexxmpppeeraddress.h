// The "xmpp:" address of a peer: "xmpp:[user@]host[:port][resource]", the
// URI with its parts. The service registers the signalling stack's
// listeners under one such address, and the stream protocol names its side
// of a stream with the host of the remote entity's address.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPPEERADDRESS_H
#define JEX_XMPP_PLUGIN_JEXXMPPPEERADDRESS_H

#include "jex/utils/jexuri.h"

#define JEX_XMPPPEERADDRESS_DEFAULT_PORT 5222u

struct JexXmppPeerAddress {
  JexUri uri;
  JexString user;  // empty when absent
  JexString host;
  uint32_t port;       // 5222 when the text names none
  JexString resource;  // the text after the authority, leading slash included
};

extern "C" {

// From parts: user and resource may be null or empty, port 0 writes none
// (the resource is written as given). Null, nothing left built, when the
// URI cannot be made.
JexXmppPeerAddress* JexXmppPeerAddressConstruct(JexXmppPeerAddress* a, const char* user,
                                                const char* host, uint32_t port,
                                                const char* resource, JexAllocator* allocator);
// Reads an "xmpp:" text. Null, nothing left built, for another scheme, an
// empty host, a port that is not a decimal number up to 65535, or no
// memory.
JexXmppPeerAddress* JexXmppPeerAddressConstructFromText(JexXmppPeerAddress* a, const char* text,
                                                        JexAllocator* allocator);
void JexXmppPeerAddressDestruct(JexXmppPeerAddress* a);

}  // extern "C"

#endif

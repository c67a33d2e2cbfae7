// An XMPP server address as an "xmpp:" URI: xmpp:[user@]host[:port][/resource],
// split into its parts. The port is 5222 when the text names none.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSERVERURI_H
#define JEX_XMPP_PLUGIN_JEXXMPPSERVERURI_H

#include "jex/utils/jexstring.h"
#include "jex/utils/jexuri.h"

#define JEX_XMPP_DEFAULT_PORT 5222u

struct JexXmppServerUri {
  JexAllocator* allocator;
  JexUri uri;
  JexString user;  // empty when none
  JexString host;
  uint32_t port;       // 5222 when the text gives none
  JexString resource;  // the path after the first segment, with query and fragment
};

// Builds "xmpp:" [user "@"] host [":" port] [resource] and parses it. Null
// (nothing left built) when host or allocator is missing or the text does
// not parse.
JexXmppServerUri* JexXmppServerUriConstruct(JexXmppServerUri* uri, const char* user,
                                            const char* host, uint32_t port, const char* resource,
                                            JexAllocator* allocator);
// Parses text; null (nothing left built) when it is not an "xmpp" URI.
JexXmppServerUri* JexXmppServerUriConstructStr(JexXmppServerUri* uri, const char* text,
                                               JexAllocator* allocator);
// Splits the URI into user, host, port and resource. False when the scheme
// is not exactly "xmpp", the first path segment is missing, the port is not
// a decimal number up to 65535 or memory runs out.
bool JexXmppServerUriParse(JexXmppServerUri* uri);
void JexXmppServerUriDestruct(JexXmppServerUri* uri);

#endif

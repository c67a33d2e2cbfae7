// What a login reads from its arguments before it touches the user: the
// account a token names, and the service path a scheme, host and port
// select. Pure functions over outside input; each refuses what it cannot
// read with false and leaves its output empty.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERTOKEN_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERTOKEN_H

#include "jex/os/jextypes.h"
#include "jex/utils/jexstring.h"

// The account of a token: the token decodes (standard base64) to at least
// two NUL-terminated texts, read within the decoded length; the second is
// the account. False when the token does not decode, decodes to nothing or
// holds fewer than two terminated texts.
bool ZelkaUserTokenGetAccount(const char* token, JexString* account);

// The XMPP user name of a tenant token for host: its account node@domain
// with the last "@" turned into "_", then "@" and the host
// ("node_domain@host"). False as above, and for an account without "@".
bool ZelkaUserTenantTokenUserName(const char* token, const char* host, JexString* userName);

// The service path of a login.
enum ZelkaUserLoginPath : int32_t {
  ZELKA_USERLOGINPATH_None = 0,      // a scheme no path serves
  ZELKA_USERLOGINPATH_XmppWss,       // XMPP over a secure WebSocket (the default)
  ZELKA_USERLOGINPATH_XmppWs,        // XMPP over a plain WebSocket
  ZELKA_USERLOGINPATH_Xmpp,          // XMPP over TLS
  ZELKA_USERLOGINPATH_Portal,        // the portal service ("v")
  ZELKA_USERLOGINPATH_XmppHostMeta,  // XMPP over the secure WebSocket the host's host-meta names
};

struct ZelkaUserLoginTarget {
  ZelkaUserLoginPath path;
  uint32_t port;         // the port to use: 443, 5280 or 5222 for 0; the portal's as given
  JexString uri;         // the XMPP agent's URI ("wss://host:443/ws-xmpp"); empty for the portal;
                         // on the "https" path the host-meta document's URI
  JexString latencyUrl;  // "https://host:port/static/poolreflectors.json" on the "wss" path
};

void ZelkaUserLoginTargetConstruct(ZelkaUserLoginTarget* target, JexAllocator* allocator);
void ZelkaUserLoginTargetDestruct(ZelkaUserLoginTarget* target);

// Chooses the path by scheme (case-insensitive; null or empty is "wss";
// "ws", "xmpp", "v", "https") and builds its URI for host and port. False, with the
// target's path None, for any other scheme, a port above 65535, an empty
// host, a host holding characters that would change the URI (blanks,
// "/", "?", "#", "@", controls), or when a text cannot be built.
bool ZelkaUserLoginTargetBuild(ZelkaUserLoginTarget* target, const char* scheme, const char* host,
                               uint32_t port);

#endif

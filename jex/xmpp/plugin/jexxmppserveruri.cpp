/*
 * Turns an "xmpp" URI into user, host, port and resource, or joins those parts into such a URI
 * first and then splits it the same way. JexXmppServerUriConstruct only builds the text and hands
 * it to JexXmppServerUriConstructStr, which parses the general URI, sets up empty parts and has
 * JexXmppServerUriParse fill them. Parsing therefore needs an object whose URI and parts are
 * already built, and an object that was built has to go through JexXmppServerUriDestruct once.
 */
#include "jex/xmpp/plugin/jexxmppserveruri.h"

#include <string.h>

namespace {

// The parts start empty; the URI is constructed by the caller.
bool PartsConstruct_(JexXmppServerUri* u, JexAllocator* allocator) {
  u->allocator = allocator;
  u->port = JEX_XMPP_DEFAULT_PORT;
  JexStringConstructDefault(&u->user, allocator);
  JexStringConstructDefault(&u->host, allocator);
  JexStringConstructDefault(&u->resource, allocator);
  return true;
}

void PartsDestruct_(JexXmppServerUri* u) {
  JexStringDestruct(&u->resource);
  JexStringDestruct(&u->host);
  JexStringDestruct(&u->user);
}

}  // namespace

JexXmppServerUri* JexXmppServerUriConstruct(JexXmppServerUri* u, const char* user, const char* host,
                                            uint32_t port, const char* resource,
                                            JexAllocator* allocator) {
  if (u == nullptr || host == nullptr || allocator == nullptr) return nullptr;
  JexString text;
  if (JexStringConstructCStr(&text, "xmpp:", allocator) == nullptr) return nullptr;
  bool ok = true;
  if (user != nullptr && user[0] != 0)
    ok = JexStringAppendCStr(&text, user) && JexStringAppendChar(&text, '@');
  ok = ok && JexStringAppendCStr(&text, host);
  // Port 0 is left out of the text, so the parser then supplies 5222. A port above 65535 is
  // written out and makes the parse fail.
  if (ok && port != 0) ok = JexStringAppendFormatted(&text, ":%d", (int)port) != nullptr;
  // The resource is joined on as it stands, so it has to bring its own leading slash: host "h"
  // with resource "/r" gives "xmpp:h/r".
  if (ok && resource != nullptr) ok = JexStringAppendCStr(&text, resource) != nullptr;
  JexXmppServerUri* result = ok ? JexXmppServerUriConstructStr(u, text.text, allocator) : nullptr;
  JexStringDestruct(&text);
  return result;
}

JexXmppServerUri* JexXmppServerUriConstructStr(JexXmppServerUri* u, const char* text,
                                               JexAllocator* allocator) {
  if (u == nullptr || text == nullptr || allocator == nullptr) return nullptr;
  if (JexUriConstructStr(&u->uri, text, allocator) == nullptr) return nullptr;
  PartsConstruct_(u, allocator);
  if (!JexXmppServerUriParse(u)) {
    PartsDestruct_(u);
    JexUriDestruct(&u->uri);
    return nullptr;
  }
  return u;
}

bool JexXmppServerUriParse(JexXmppServerUri* u) {
  if (u == nullptr || strcmp(u->uri.scheme.text, "xmpp") != 0) return false;
  const char* first = JexUriGetPathSegmentCount(&u->uri) > 0 ? JexUriGetPathSegmentCStr(&u->uri, 0)
                                                             : nullptr;
  if (first == nullptr || first[0] == 0) return false;
  const char* at = strchr(first, '@');
  const char* rest = first;
  bool ok = true;
  if (at != nullptr) {
    ok = JexStringAssignCStrLen(&u->user, first, (JexSizeT)(at - first)) != nullptr;
    rest = at + 1;
  } else {
    ok = JexStringAssignCStr(&u->user, "") != nullptr;
  }
  const char* colon = strchr(rest, ':');
  uint32_t port = JEX_XMPP_DEFAULT_PORT;
  if (colon != nullptr) {
    const char* p = colon + 1;
    if (*p == 0) return false;
    port = 0;
    // Checking the range after every digit keeps the product from overflowing: for "70000" the
    // value goes 7, 70, 700, 7000, 70000 and the parse fails there.
    for (; *p != 0; ++p) {
      if (*p < '0' || *p > '9') return false;
      port = port * 10 + (uint32_t)(*p - '0');
      if (port > 65535) return false;
    }
  }
  ok = ok && JexStringAssignCStrLen(&u->host, rest,
                                    colon != nullptr ? (JexSizeT)(colon - rest) : strlen(rest));
  if (!ok || u->host.length == 0) return false;
  u->port = port;
  JexString resource;
  JexStringConstructDefault(&resource, u->allocator);
  ok = JexUriAppendPathAndQuery(&u->uri, 1, &resource, false) &&
       JexStringAssign(&u->resource, &resource) != nullptr;
  JexStringDestruct(&resource);
  return ok;
}

void JexXmppServerUriDestruct(JexXmppServerUri* u) {
  if (u == nullptr) return;
  PartsDestruct_(u);
  JexUriDestruct(&u->uri);
}

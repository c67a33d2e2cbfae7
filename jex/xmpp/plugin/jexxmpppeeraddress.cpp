/*
 * Makes a peer address either from its parts or by reading an "xmpp:" text. Both ways end in
 * Build_, which copies the parts and parses the whole text as a URI, so the record holds the same
 * address twice: whole and in pieces. Build_ undoes its own work in reverse order on failure, so
 * callers free only their temporaries.
 */
#include "jex/xmpp/plugin/jexxmpppeeraddress.h"

#include <string.h>

namespace {

// The array's size counts the terminator, hence the "- 1" wherever the prefix is measured.
const char kScheme[] = "xmpp:";

// Builds the strings and the URI of the text; false leaves nothing built.
bool Build_(JexXmppPeerAddress* a, const char* user, JexSizeT userLength, const char* host,
            JexSizeT hostLength, uint32_t port, const char* resource, const char* text,
            JexAllocator* allocator) {
  if (JexStringConstructCStrLen(&a->user, user, userLength, allocator) == nullptr) return false;
  if (JexStringConstructCStrLen(&a->host, host, hostLength, allocator) == nullptr) goto noHost;
  if (JexStringConstructCStr(&a->resource, resource, allocator) == nullptr) goto noResource;
  if (JexUriConstructStr(&a->uri, text, allocator) == nullptr) goto noUri;
  a->port = port;
  return true;
noUri:
  JexStringDestruct(&a->resource);
noResource:
  JexStringDestruct(&a->host);
noHost:
  JexStringDestruct(&a->user);
  return false;
}

}  // namespace

JexXmppPeerAddress* JexXmppPeerAddressConstruct(JexXmppPeerAddress* a, const char* user,
                                                const char* host, uint32_t port,
                                                const char* resource, JexAllocator* allocator) {
  if (a == nullptr || host == nullptr) return nullptr;
  user = user != nullptr ? user : "";
  resource = resource != nullptr ? resource : "";
  JexString text;
  JexStringConstructDefault(&text, allocator);
  // Each step runs only while ok holds. User "a", host "h", port 5222 and resource "/r" give
  // "xmpp:a@h:5222/r".
  bool ok = JexStringAppendCStr(&text, kScheme) != nullptr;
  if (ok && user[0] != '\0') ok = JexStringAppendFormatted(&text, "%s@", user) != nullptr;
  ok = ok && JexStringAppendCStr(&text, host) != nullptr;
  if (ok && port != 0) ok = JexStringAppendFormatted(&text, ":%d", (int)port) != nullptr;
  ok = ok && JexStringAppendCStr(&text, resource) != nullptr;
  ok = ok && Build_(a, user, strlen(user), host, strlen(host), port, resource,
                    JexStringGetCStr(&text), allocator);
  JexStringDestruct(&text);
  return ok ? a : nullptr;
}

JexXmppPeerAddress* JexXmppPeerAddressConstructFromText(JexXmppPeerAddress* a, const char* text,
                                                        JexAllocator* allocator) {
  if (a == nullptr || text == nullptr || strncmp(text, kScheme, sizeof kScheme - 1) != 0)
    return nullptr;
  const char* authority = text + sizeof kScheme - 1;
  if (strncmp(authority, "//", 2) == 0) authority += 2;
  // The authority stops at the first of these characters or at the end of the text, and what
  // follows becomes the resource.
  const char* end = authority + strcspn(authority, "/?#");
  const char* at = (const char*)memchr(authority, '@', (JexSizeT)(end - authority));
  const char* host = at != nullptr ? at + 1 : authority;
  // The search starts after the "@", so a colon inside the user part is not taken for the port's.
  const char* colon = (const char*)memchr(host, ':', (JexSizeT)(end - host));
  const char* hostEnd = colon != nullptr ? colon : end;
  if (hostEnd == host) return nullptr;
  uint32_t port = JEX_XMPPPEERADDRESS_DEFAULT_PORT;
  if (colon != nullptr) {
    port = 0;
    if (colon + 1 == end) return nullptr;
    for (const char* p = colon + 1; p < end; ++p) {
      if (*p < '0' || *p > '9') return nullptr;
      port = port * 10 + (uint32_t)(*p - '0');
      // Testing after each digit also keeps the sum from overflowing, however many digits follow.
      if (port > JEX_URI_PORT_MAX) return nullptr;
    }
  }
  return Build_(a, authority, at != nullptr ? (JexSizeT)(at - authority) : 0, host,
                (JexSizeT)(hostEnd - host), port, end, text, allocator)
             ? a
             : nullptr;
}

void JexXmppPeerAddressDestruct(JexXmppPeerAddress* a) {
  JexUriDestruct(&a->uri);
  JexStringDestruct(&a->resource);
  JexStringDestruct(&a->host);
  JexStringDestruct(&a->user);
}

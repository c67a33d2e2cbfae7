/*
 * Keeps a SCIP address in two forms, a generic parsed URI and the separate user, host, port and
 * transport, and converts between them. Parsing fills the parts from the URI's first path segment
 * and its transport parameter; updating composes text from the parts and parses that into a new
 * URI. Code that changes a part has to run the update before the URI shows it. The last function
 * uses the same parsing to turn a generic URI into a transport address.
 */
#include "jex/scip/plugin/jexscipuri.h"

#include <stdio.h>
#include <string.h>

#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jextransportmanager.h"

namespace {

// The canonical text of the parts.
bool Compose_(const JexScipUri* u, JexString* text) {
  if (JexStringAssignCStr(text, "scip:") == nullptr) return false;
  if (!JexStringIsEmpty(&u->user) &&
      JexStringAppendFormatted(text, "%s@", JexStringGetCStr(&u->user)) == nullptr)
    return false;
  if (JexStringAppend(text, &u->host) == nullptr) return false;
  if (u->port != 0 && JexStringAppendFormatted(text, ":%d", (int)u->port) == nullptr) return false;
  if (!JexStringIsEmpty(&u->transport) &&
      JexStringAppendFormatted(text, ";transport=%s", JexStringGetCStr(&u->transport)) == nullptr)
    return false;
  return true;
}

// Null arguments become empty strings, so on success all three parts are constructed and can be
// assigned or destructed. On failure the labels undo just those already built, in reverse order,
// and the caller still has to destruct the URI.
bool ConstructParts_(JexScipUri* u, const char* user, const char* host, const char* transport,
                     JexAllocator* a) {
  if (JexStringConstructCStr(&u->user, user != nullptr ? user : "", a) == nullptr) return false;
  if (JexStringConstructCStr(&u->host, host != nullptr ? host : "", a) == nullptr) goto undoUser;
  if (JexStringConstructCStr(&u->transport, transport != nullptr ? transport : "", a) == nullptr)
    goto undoHost;
  return true;
undoHost:
  JexStringDestruct(&u->host);
undoUser:
  JexStringDestruct(&u->user);
  return false;
}

void DestructParts_(JexScipUri* u) {
  JexStringDestruct(&u->transport);
  JexStringDestruct(&u->host);
  JexStringDestruct(&u->user);
}

}  // namespace

JexScipUri* JexScipUriConstruct(JexScipUri* u, const char* user, const char* host, uint32_t port,
                                const char* transport, JexAllocator* allocator) {
  u->allocator = allocator;
  u->port = port;
  // A bare scheme gives the URI a constructed value that the update below can assign over.
  if (JexUriConstructStr(&u->uri, "scip:", allocator) == nullptr) return nullptr;
  if (!ConstructParts_(u, user, host, transport, allocator)) {
    JexUriDestruct(&u->uri);
    return nullptr;
  }
  // By now every member is constructed, so a failure can go through the full destructor.
  if (!JexScipUriUpdate(u)) {
    JexScipUriDestruct(u);
    return nullptr;
  }
  return u;
}

JexScipUri* JexScipUriConstructStr(JexScipUri* u, const JexString* text, JexAllocator* allocator) {
  u->allocator = allocator;
  u->port = 0;
  if (JexUriConstructStr(&u->uri, JexStringGetCStr(text), allocator) == nullptr) return nullptr;
  if (!ConstructParts_(u, nullptr, nullptr, nullptr, allocator)) {
    JexUriDestruct(&u->uri);
    return nullptr;
  }
  if (!JexScipUriParse(u)) {
    JexScipUriDestruct(u);
    return nullptr;
  }
  return u;
}

JexScipUri* JexScipUriConstructCopy(JexScipUri* u, const JexScipUri* other) {
  u->allocator = other->allocator;
  u->port = other->port;
  // The parts are copied as they stand, without parsing again, and the copy uses the source's
  // allocator.
  if (JexUriConstructCopy(&u->uri, &other->uri) == nullptr) return nullptr;
  if (!ConstructParts_(u, JexStringGetCStr(&other->user), JexStringGetCStr(&other->host),
                       JexStringGetCStr(&other->transport), other->allocator)) {
    JexUriDestruct(&u->uri);
    return nullptr;
  }
  return u;
}

JexScipUri* JexScipUriAssign(JexScipUri* u, const JexScipUri* other) {
  if (u == other) return u;
  if (JexUriAssign(&u->uri, &other->uri) == nullptr ||
      JexStringAssign(&u->user, &other->user) == nullptr ||
      JexStringAssign(&u->host, &other->host) == nullptr ||
      JexStringAssign(&u->transport, &other->transport) == nullptr)
    return nullptr;
  u->port = other->port;
  u->allocator = other->allocator;
  return u;
}

void JexScipUriDestruct(JexScipUri* u) {
  DestructParts_(u);
  JexUriDestruct(&u->uri);
}

bool JexScipUriParse(JexScipUri* u) {
  // The length test comes first, so memcmp reads exactly four bytes and a longer scheme with the
  // same start is refused.
  if (JexStringGetLength(&u->uri.scheme) != 4 ||
      memcmp(JexStringGetCStr(&u->uri.scheme), "scip", 4) != 0)
    return false;
  const JexString* segment = JexUriGetPathSegment(&u->uri, 0);
  if (segment == nullptr) return false;
  const char* text = JexStringGetCStr(segment);
  JexSizeT length = JexStringGetLength(segment);
  const char* at = static_cast<const char*>(memchr(text, '@', length));
  const char* rest = text;
  JexSizeT restLength = length;
  if (at != nullptr) {
    if (JexStringAssignCStrLen(&u->user, text, (JexSizeT)(at - text)) == nullptr) return false;
    rest = at + 1;
    restLength = length - (JexSizeT)(rest - text);
  }
  // The search starts after the '@', so a colon in the user part is not taken for the port
  // separator. In "bob@example:5060" the rest is 12 characters long and the colon is at offset 7,
  // which makes the host "example".
  const char* colon = static_cast<const char*>(memchr(rest, ':', restLength));
  if (colon != nullptr) {
    if (JexStringAssignCStrLen(&u->host, rest, (JexSizeT)(colon - rest)) == nullptr) return false;
    // A port past 65535 is no port: read on, it would wrap into another.
    uint32_t port = 0;
    // Reading stops at the first character that is not a digit, and a colon with no digits after
    // it gives port 0. Checking after each digit also keeps the multiplication from overflowing.
    for (const char* p = colon + 1; p < rest + restLength && *p >= '0' && *p <= '9'; ++p) {
      port = port * 10 + (uint32_t)(*p - '0');
      if (port > JEX_URI_PORT_MAX) return false;
    }
    u->port = port;
  } else {
    if (JexStringAssignCStrLen(&u->host, rest, restLength) == nullptr) return false;
    u->port = 0;
  }
  const JexString* transport = JexUriGetPathSegmentParameter(&u->uri, 0, "transport");
  if (transport != nullptr) return JexStringAssign(&u->transport, transport) != nullptr;
  // Clears a transport left from an earlier parse.
  return JexStringAssignCStr(&u->transport, "") != nullptr;
}

bool JexScipUriUpdate(JexScipUri* u) {
  JexString text;
  if (JexStringConstructDefault(&text, u->allocator) == nullptr) return false;
  bool ok = Compose_(u, &text);
  if (ok) {
    JexUri parsed;
    // Parsing into a temporary leaves the current URI untouched when composing or parsing fails.
    ok = JexUriConstructStr(&parsed, JexStringGetCStr(&text), u->allocator) != nullptr;
    if (ok) {
      ok = JexUriAssign(&u->uri, &parsed) != nullptr;
      JexUriDestruct(&parsed);
    }
  }
  JexStringDestruct(&text);
  return ok;
}

JexTransportAddress* BuildAddressFromUri(JexTransportAddress* address, const JexUri* uri,
                                         JexTransportPlugIn*** transport, JexAllocator* allocator) {
  JexLogCategory log = JexSignalingGetLogCategory();
  JexScipUri u;
  u.allocator = allocator;
  u.port = 0;
  // The parts start empty and are filled by the parse below; the caller's URI is only read.
  if (JexUriConstructCopy(&u.uri, uri) == nullptr) {
    JEX_LOG_ERROR(log, "Not a valid SCIP URI.");
    return nullptr;
  }
  if (!ConstructParts_(&u, nullptr, nullptr, nullptr, allocator)) {
    JexUriDestruct(&u.uri);
    JEX_LOG_ERROR(log, "Not a valid SCIP URI.");
    return nullptr;
  }
  JexTransportAddress* result = nullptr;
  if (!JexScipUriParse(&u)) {
    JEX_LOG_ERROR(log, "Not a valid SCIP URI.");
  } else if (JexStringIsEmpty(&u.transport)) {
    JEX_LOG_ERROR(log, "SCIP URI does not specify a transport.");
  } else {
    JexTransportPlugIn** plugIn = JexTransportManagerGetTransport(JexTransportManagerGetDefault(),
                                                                  JexStringGetCStr(&u.transport));
    if (plugIn == nullptr) {
      JEX_LOG_ERROR(log, "Transport %s not registered.", JexStringGetCStr(&u.transport));
    } else {
      *transport = plugIn;
      char text[300];
      int n = snprintf(text, sizeof text, "%s:%u", JexStringGetCStr(&u.host), u.port);
      // snprintf returns the length the full text needs, so a host too long for the buffer yields
      // null instead of an address built from a cut-off name.
      if (n > 0 && (size_t)n < sizeof text)
        result = JexTransportAddressConstructFromName(address, plugIn, text, (JexSizeT)n);
    }
  }
  JexScipUriDestruct(&u);
  return result;
}

// What a login answer says of the way to the conference manager: the
// manager address with its user part and TLS parameters, the ZelkaProxy
// address and port, and the location tag; and the application's product
// information and tenant capabilities.
#include <stdlib.h>
#include <string.h>

#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

constexpr size_t kMaxAddress = 255;

// The value after the equals sign of one "name=value" item, or null.
const char* ValueOf(char* item) {
  char* equals = strchr(item, '=');
  return equals != nullptr ? equals + 1 : nullptr;
}

}  // namespace

bool JexPortalSessionTakeZmAddress_(JexPortalSessionImpl* s, const char* text,
                                    bool zelkaProxyTlsToo) {
  if (text == nullptr) return true;
  char copy[kMaxAddress + 1];
  strncpy(copy, text, kMaxAddress);
  copy[kMaxAddress] = '\0';
  char* at = strchr(copy, '@');
  char* address = at != nullptr ? at + 1 : copy;
  if (at != nullptr) *at = '\0';
  char* parameters = strchr(address, ';');
  if (parameters != nullptr) *parameters++ = '\0';
  if (address[0] == '\0' && at != nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "No manager address follows the user part");
    return false;
  }
  if (JexStringAssignCStr(&s->zmAddress, address) == nullptr) return false;
  if (parameters != nullptr) {
    char* second = strchr(parameters, '&');
    if (second != nullptr) *second++ = '\0';
    const char* secure = ValueOf(parameters);
    if (secure != nullptr) {
      s->zmSecure = strcmp(secure, "TLS") == 0;
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   s->zmSecure ? "Network is secure" : "Network is non-secure");
    }
    if (zelkaProxyTlsToo) {
      if (second == nullptr) {
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "No TLS information in login response. TLS disabled towards ZelkaProxy");
        s->zelkaProxyTls = false;
      } else if (const char* tls = ValueOf(second)) {
        s->zelkaProxyTls = strcmp(tls, "true") == 0;
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     s->zelkaProxyTls ? "TLS Enabled towards ZelkaProxy"
                                      : "TLS disabled towards ZelkaProxy");
      } else {
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "Unknown TLS information in login response. TLS disabled towards ZelkaProxy");
        s->zelkaProxyTls = false;
      }
    }
  }
  s->noZmAddressPrefix = at == nullptr;
  return JexStringAssignCStr(&s->zmUserPart, at != nullptr ? copy : "") != nullptr;
}

bool JexPortalSessionSetZelkaProxyAddress_(JexPortalSessionImpl* s, const char* host,
                                           const char* port) {
  if (JexStringAssignCStr(&s->proxyAddress, host != nullptr ? host : "") == nullptr) return false;
  if (port != nullptr) {
    const unsigned long value = strtoul(port, nullptr, 10);
    s->zelkaProxyPort = value == 0 || value > 65535 ? 443 : (uint16_t)value;
  }
  return true;
}

bool JexPortalSessionTakeZelkaProxyAddress_(JexPortalSessionImpl* s, const char* text) {
  if (text == nullptr) return true;
  char copy[kMaxAddress + 1];
  strncpy(copy, text, kMaxAddress);
  copy[kMaxAddress] = '\0';
  char* colon = strchr(copy, ':');
  const char* port = nullptr;
  if (colon != nullptr) {
    *colon = '\0';
    port = colon + 1;
    char* semicolon = strchr(colon + 1, ';');
    if (semicolon != nullptr) *semicolon = '\0';
  }
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "ZelkaProxy in login response is %s:%s", copy,
               port != nullptr ? port : "");
  return JexPortalSessionSetZelkaProxyAddress_(s, colon != nullptr ? copy : "", port);
}

bool JexPortalSessionSetLocationTag(JexPortalSessionImpl* s, const char* tag, bool override) {
  if (s == nullptr || tag == nullptr) return false;
  JexCriticalSectionEnter(&s->sessionLock);
  bool ok;
  if (s->locationTag.length != 0 && override) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Portal location tag %s overridden to %s",
                    s->locationTag.text, tag);
    s->locationTagOverride = true;
    ok = JexStringAssignCStr(&s->locationTag, tag) != nullptr;
  } else if (s->locationTag.length != 0) {
    if (s->locationTagOverride) {
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Portal location tag %s overridden to %s",
                      tag, s->locationTag.text);
      ok = false;
    } else {
      ok = JexStringAssignCStr(&s->locationTag, tag) != nullptr;
    }
  } else if (override) {
    s->locationTagOverride = true;
    ok = JexStringAssignCStr(&s->locationTag, tag) != nullptr;
  } else {
    ok = !s->locationTagOverride && JexStringAssignCStr(&s->locationTag, tag) != nullptr;
  }
  JexCriticalSectionLeave(&s->sessionLock);
  return ok;
}

bool JexPortalSessionSetProductInfo(JexPortalSessionImpl* s,
                                    const JexVector<JexStringPair>* applicationInfo,
                                    const JexVector<JexStringPair>* endpointFeatures) {
  // The application may change them while the session runs: under the
  // session lock.
  JexCriticalSectionEnter(&s->sessionLock);
  JexVectorStringPairClear(&s->applicationProperties);
  JexVectorStringPairClear(&s->endpointProperties);
  bool ok = true;
  for (const JexVector<JexStringPair>* from : {applicationInfo, endpointFeatures}) {
    if (from == nullptr) continue;
    JexVector<JexStringPair>* to =
        from == applicationInfo ? &s->applicationProperties : &s->endpointProperties;
    for (const JexStringPair* p = from->begin; ok && p != from->end; ++p)
      ok = JexVectorStringPairPushBack(to, p);
  }
  JexCriticalSectionLeave(&s->sessionLock);
  return ok;
}

void JexPortalSessionUpdateTenantCapabilities(JexPortalSessionImpl* s, const char* name,
                                              const char* value) {
  if (!JexPortalSessionSetTenantCapability_(s, name, value))
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Tenant capability %s could not be set",
                  name != nullptr ? name : "");
}

// --- usable addresses ---------------------------------------------------------------------

namespace {

bool LinkLocal(const JexSocketAddress* a) {
  if (a->family == JEX_SOCKETADDRESS_FAMILY_IPV4) return a->address[0] == 169 && a->address[1] == 254;
  return a->family == JEX_SOCKETADDRESS_FAMILY_IPV6 && a->address[0] == 0xFE &&
         (a->address[1] & 0xC0) == 0x80;
}

}  // namespace

void JexPortalSessionPrintValidinterfaceAddresses(const JexSocketAddress* addresses,
                                                  JexSizeT count, JexAllocator* allocator) {
  JexString text;
  if (JexStringConstructDefault(&text, allocator) == nullptr) return;
  bool ok = true;
  for (JexSizeT i = 0; ok && i < count; ++i)
    ok = (i == 0 || JexStringAppendCStr(&text, ",") != nullptr) &&
         JexSocketAddressAppendHostToString(&text, &addresses[i]);
  if (ok)
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                 "Valid network interface addresses of machine are: %s", text.text);
  JexStringDestruct(&text);
}

bool JexPortalSessionGetAllValidNetworkInferfaceAddresses(
    JexAllocator* allocator, const JexVector<JexNetworkInterface>* interfaces,
    JexSocketAddress* addresses, JexSizeT capacity, JexSizeT* count) {
  if (allocator == nullptr || count == nullptr) return false;
  *count = 0;
  if (interfaces == nullptr || interfaces->begin == interfaces->end) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "No valid interfaces!");
    return false;
  }
  for (const JexNetworkInterface* i = interfaces->begin; i != interfaces->end; ++i) {
    char text[64];
    JexSocketAddressHostToString(&i->address, text, sizeof(text));
    const char* name = i->name.text != nullptr ? i->name.text : "";
    if (i->type == JEX_NETWORKINTERFACETYPE_LOOPBACK) {
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                    "Skipping loopback network interface %s with IP address %s", name, text);
    } else if ((i->up & JEX_NETWORKINTERFACE_UP) == 0) {
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                    "Skipping inactive network interface %s with IP address %s", name, text);
    } else if (LinkLocal(&i->address)) {
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                    "Skipping network interface %s with IP V6 link local IP address %s", name,
                    text);
    } else {
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                    "Valid network interface %s with IP address %s", name, text);
      if (addresses != nullptr && *count < capacity) addresses[(*count)++] = i->address;
    }
  }
  if (*count == 0) return false;
  JexPortalSessionPrintValidinterfaceAddresses(addresses, *count, allocator);
  return true;
}

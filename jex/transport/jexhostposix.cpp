// The system side of host-name resolution: getaddrinfo and address parsing.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "jex/transport/jexhost.h"
#include "jex/utils/jexstr.h"

namespace {

// Codes not listed here, such as EAI_MEMORY and EAI_SYSTEM, end as OTHERFAILURE. EAI_NODATA is an
// extension that some platforms lack, hence the guard; where it exists it means the same to
// callers as an unknown name.
JexHostResult MapError_(int error) {
  switch (error) {
    case EAI_AGAIN:
      return JEX_HOSTRESULT_SERVERTEMPFAIL;
    case EAI_FAIL:
      return JEX_HOSTRESULT_SERVERFAIL;
    case EAI_FAMILY:
      return JEX_HOSTRESULT_BADFAMILY;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return JEX_HOSTRESULT_UNKNOWNHOST;
    default:
      return JEX_HOSTRESULT_OTHERFAILURE;
  }
}

// The failure value is -1 because AF_UNSPEC is 0, so the caller can tell "any family" from an
// unsupported one by testing for a negative number.
int SystemFamily_(int32_t family) {
  if (family == JEX_HOSTFAMILY_IPV4) return AF_INET;
  if (family == JEX_HOSTFAMILY_IPV6) return AF_INET6;
  if (family == JEX_HOSTFAMILY_ANY) return AF_UNSPEC;
  return -1;
}

}  // namespace

JexHostResult JexHostSystemResolve(const char* hostText, uint16_t port, int32_t family,
                                   JexHost* host, char* errorText, JexSizeT errorSize) {
  int systemFamily = SystemFamily_(family);
  if (systemFamily < 0) {
    JexStrCopyBounded(errorText, gai_strerror(EAI_FAMILY), errorSize);
    return JEX_HOSTRESULT_BADFAMILY;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // With any family, AI_ADDRCONFIG leaves out families for which this machine has no configured
  // address. A caller that names a family gets its addresses regardless.
  hints.ai_flags = family == JEX_HOSTFAMILY_ANY ? AI_ADDRCONFIG : 0;
  hints.ai_family = systemFamily;
  // One entry per address instead of one per socket type.
  hints.ai_socktype = SOCK_RAW;
  struct addrinfo* list = nullptr;
  // No service is passed, so the returned socket addresses carry no useful port; the caller's port
  // is stored in each entry below.
  int error = getaddrinfo(hostText, nullptr, &hints, &list);
  if (error != 0) {
    JexStrCopyBounded(errorText, gai_strerror(error), errorSize);
    return MapError_(error);
  }
  JexHostResult result = JEX_HOSTRESULT_OK;
  for (struct addrinfo* p = list; p != nullptr; p = p->ai_next) {
    JexSocketAddress address;
    // Zeroing leaves scopeId 0 and the last 12 address bytes clear for an IPv4 entry, which fills
    // only the first 4.
    memset(&address, 0, sizeof(address));
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(struct sockaddr_in)) {
      const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(p->ai_addr);
      address.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
      memcpy(address.address, &in->sin_addr, 4);
    } else if (p->ai_family == AF_INET6 && p->ai_addrlen >= sizeof(struct sockaddr_in6)) {
      const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(p->ai_addr);
      address.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
      memcpy(address.address, &in6->sin6_addr, 16);
      address.scopeId = in6->sin6_scope_id;
    } else {
      continue;
    }
    address.port = port;
    if (!JexHostPushBack(host, &address)) {
      JexStrCopyBounded(errorText, "out of memory", errorSize);
      result = JEX_HOSTRESULT_BADRESULT;
      // Breaks instead of returning, so that the list is still freed below.
      break;
    }
  }
  freeaddrinfo(list);
  return result;
}

// Tries IPv4 first, then IPv6. inet_pton must accept the whole text, so a bracketed literal, one
// followed by a port, or a short form like "127.1" gives false. The output is written only on
// success, and the zeroing supplies the port and scope of 0.
bool JexHostParseAddressLiteral(const char* text, JexSocketAddress* address) {
  if (text == nullptr) return false;
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text, bytes) == 1) {
    memset(address, 0, sizeof(*address));
    address->family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    memcpy(address->address, bytes, 4);
    return true;
  }
  if (inet_pton(AF_INET6, text, bytes) == 1) {
    memset(address, 0, sizeof(*address));
    address->family = JEX_SOCKETADDRESS_FAMILY_IPV6;
    memcpy(address->address, bytes, 16);
    return true;
  }
  return false;
}

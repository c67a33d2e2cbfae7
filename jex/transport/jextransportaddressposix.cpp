// The socket-address conversions to and from the system's sockaddr records.
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "jex/transport/jextransportaddress.h"

// The header spells the family numbers as literals, so a platform that numbers them differently
// stops the build here instead of mislabelling addresses at run time.
static_assert(JEX_SOCKETADDRESS_FAMILY_IPV4 == AF_INET, "IPv4 family number");
static_assert(JEX_SOCKETADDRESS_FAMILY_IPV6 == AF_INET6, "IPv6 family number");
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr_in6) == 28, "sockaddr sizes");

// No length is passed, so the caller must supply a record as long as its family implies: 16 bytes
// for IPv4, 28 for IPv6.
JexSocketAddress* JexSocketAddressConstructFromSockaddr(JexSocketAddress* address,
                                                        const struct sockaddr* sockaddr) {
  if (address == nullptr || sockaddr == nullptr) return nullptr;
  if (sockaddr->sa_family == AF_INET) {
    sockaddr_in in;
    // Copying into a local record avoids relying on the alignment of the caller's pointer.
    memcpy(&in, sockaddr, sizeof(in));
    // Clears the 12 address bytes and the scope id that IPv4 leaves unused.
    memset(address, 0, sizeof(*address));
    address->family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    memcpy(address->address, &in.sin_addr, 4);
    address->port = ntohs(in.sin_port);
    return address;
  }
  if (sockaddr->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    memcpy(&in6, sockaddr, sizeof(in6));
    memset(address, 0, sizeof(*address));
    address->family = JEX_SOCKETADDRESS_FAMILY_IPV6;
    memcpy(address->address, &in6.sin6_addr, 16);
    address->port = ntohs(in6.sin6_port);
    address->scopeId = in6.sin6_scope_id;
    return address;
  }
  return nullptr;
}

// On entry *length is the buffer's capacity, on success the bytes written: 28 becomes 16 for an
// IPv4 address. On null it keeps its value.
void* JexSocketAddressToSockaddr(const JexSocketAddress* address, void* buffer, uint32_t* length) {
  if (address == nullptr || buffer == nullptr || length == nullptr) return nullptr;
  if (address->family == JEX_SOCKETADDRESS_FAMILY_IPV4) {
    if (*length < sizeof(sockaddr_in)) return nullptr;
    sockaddr_in in;
    memset(&in, 0, sizeof(in));
    in.sin_family = AF_INET;
    // The port must already be within 0..65535, as the cast keeps only the low 16 bits.
    in.sin_port = htons((uint16_t)address->port);
    memcpy(&in.sin_addr, address->address, 4);
    memcpy(buffer, &in, sizeof(in));
    *length = sizeof(in);
    return buffer;
  }
  if (address->family == JEX_SOCKETADDRESS_FAMILY_IPV6) {
    if (*length < sizeof(sockaddr_in6)) return nullptr;
    sockaddr_in6 in6;
    memset(&in6, 0, sizeof(in6));
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons((uint16_t)address->port);
    memcpy(&in6.sin6_addr, address->address, 16);
    in6.sin6_scope_id = address->scopeId;
    memcpy(buffer, &in6, sizeof(in6));
    *length = sizeof(in6);
    return buffer;
  }
  return nullptr;
}

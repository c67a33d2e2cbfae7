// Socket addresses (an IP address with port) and transport addresses (the
// address of one transport plug-in, with the ICE attributes of a
// candidate), their vectors, text forms and parsers.
//
// Both are values without locks: an address may be read on several threads
// at once. A transport address owns its host text and its plug-in data; the
// plug-in data is copied and freed only through the plug-in's address
// operations, which must be safe to call from any thread. Every constructor
// returns the address, or null with nothing left to destruct.
#ifndef JEX_TRANSPORT_JEXTRANSPORTADDRESS_H
#define JEX_TRANSPORT_JEXTRANSPORTADDRESS_H

#include "jex/os/jextypes.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct sockaddr;

// The system's address-family numbers (AF_INET, AF_INET6); the socket code
// checks them against the system headers.
#define JEX_SOCKETADDRESS_FAMILY_IPV4 2
#define JEX_SOCKETADDRESS_FAMILY_IPV6 10

// A plain value, copied by assignment.
struct JexSocketAddress {
  int32_t family;       // JEX_SOCKETADDRESS_FAMILY_*; any other value is invalid
  uint8_t address[16];  // network byte order; IPv4 uses the first 4 bytes
  uint32_t port;        // host byte order, 0..65535
  uint32_t scopeId;     // IPv6 zone index; 0 for IPv4
};

// An IP address without port (TURN permissions).
struct JexIpAddress {
  int32_t family;
  uint8_t address[16];
};

// A NAT64 prefix found by discovery: laid out as a socket address whose
// port member holds the prefix length in bits.
struct JexHostNat64Prefix {
  int32_t family;
  uint8_t address[16];
  uint32_t prefixLength;  // 32, 40, 48, 56, 64 or 96
  uint32_t reserved;      // 0
};

// Presence flags of a transport address.
#define JEX_TRANSPORTADDRESS_SOCKETADDRESS 0x1u
#define JEX_TRANSPORTADDRESS_CONNECTIONMODE 0x2u
#define JEX_TRANSPORTADDRESS_HOST 0x4u  // for ICE candidates: the foundation
#define JEX_TRANSPORTADDRESS_PRIORITY 0x8u
#define JEX_TRANSPORTADDRESS_TYPE 0x10u
#define JEX_TRANSPORTADDRESS_RELATED 0x20u
#define JEX_TRANSPORTADDRESS_PLUGINDATA 0x40u
#define JEX_TRANSPORTADDRESS_PORTLOW 0x80u
#define JEX_TRANSPORTADDRESS_PORTHIGH 0x100u
#define JEX_TRANSPORTADDRESS_DEFAULT 0x200u  // a mark, no member

// Connection modes, candidate types and states.
#define JEX_TRANSPORTCONNECTIONMODE_ACTIVE 1
#define JEX_TRANSPORTCONNECTIONMODE_PASSIVE 2
#define JEX_TRANSPORTCONNECTIONMODE_SO 3  // both ends connect at once
#define JEX_TRANSPORTADDRESSTYPE_HOST 1
#define JEX_TRANSPORTADDRESSTYPE_SRFLX 2
#define JEX_TRANSPORTADDRESSTYPE_PRFLX 3
#define JEX_TRANSPORTADDRESSTYPE_RELAY 4
#define JEX_TRANSPORTADDRESSSTATE_VALID 1
#define JEX_TRANSPORTADDRESSSTATE_PENDING 2
#define JEX_TRANSPORTADDRESSSTATE_INVALID 3
#define JEX_TRANSPORTADDRESSSTATE_DUPLICATE 4

// Every member but plugIn, state and flags is valid only when its flag is
// set. A fresh address has flags PORTLOW | PORTHIGH (0..65535) and state
// valid. An address with PLUGINDATA set always has a plug-in whose table
// has the copy and free operations.
struct JexTransportAddress {
  JexTransportPlugIn** plugIn;  // not owned
  JexSocketAddress socketAddress;
  int32_t connectionMode;
  JexString host;  // owned
  uint32_t priority;
  int32_t type;
  JexSocketAddress related;
  void* plugInData;  // owned through the plug-in's address operations
  int32_t state;
  uint16_t portLow;
  uint16_t portHigh;
  uint32_t flags;
};

// ---------------------------------------------------------------------------
// Transport addresses

// The fresh address, completed by the plug-in's default-address operation
// when it has one; null when that fails.
JexTransportAddress* JexTransportAddressConstructDefault(JexTransportAddress* address,
                                                         JexTransportPlugIn** plugIn);
// The fresh address of the plug-in alone, with no socket address, completed
// by the plug-in's default-address operation when it has one (a TLS address
// gets its TLS data there); null when that fails.
JexTransportAddress* JexTransportAddressConstruct(JexTransportAddress* address,
                                                  JexTransportPlugIn** plugIn);
// The fresh address filled by the plug-in's from-socket-address operation,
// or, without one, holding a copy of the socket address.
JexTransportAddress* JexTransportAddressConstructFromSocketAddress(
    JexTransportAddress* address, JexTransportPlugIn** plugIn,
    const JexSocketAddress* socketAddress);
// The fresh address filled by the plug-in's from-string operation, or,
// without one, from a numeric "host:port" text that must parse as a whole
// (an empty text gives the fresh address). Null on a parse failure.
JexTransportAddress* JexTransportAddressConstructFromName(JexTransportAddress* address,
                                                          JexTransportPlugIn** plugIn,
                                                          const char* text, JexSizeT length);
// An independent copy; null (logged when the plug-in data copy fails) with
// nothing to destruct.
JexTransportAddress* JexTransportAddressConstructCopy(JexTransportAddress* destination,
                                                      const JexTransportAddress* source);
void JexTransportAddressDestruct(JexTransportAddress* address);
// True for the same object, or when both plug-ins give the same address
// type name (an empty name for an address without plug-in or without one).
bool JexTransportAddressIsSameKind(const JexTransportAddress* a, const JexTransportAddress* b);

// Setters store the member and set its flag; getters give the member, or
// null when its flag is clear.
inline void JexTransportAddressSetSocketAddress(JexTransportAddress* a, const JexSocketAddress* s) {
  a->socketAddress = *s;
  a->flags |= JEX_TRANSPORTADDRESS_SOCKETADDRESS;
}
inline void JexTransportAddressSetConnectionMode(JexTransportAddress* a, int32_t mode) {
  a->connectionMode = mode;
  a->flags |= JEX_TRANSPORTADDRESS_CONNECTIONMODE;
}
inline void JexTransportAddressSetPriority(JexTransportAddress* a, uint32_t priority) {
  a->priority = priority;
  a->flags |= JEX_TRANSPORTADDRESS_PRIORITY;
}
inline void JexTransportAddressSetType(JexTransportAddress* a, int32_t type) {
  a->type = type;
  a->flags |= JEX_TRANSPORTADDRESS_TYPE;
}
inline void JexTransportAddressSetRelated(JexTransportAddress* a, const JexSocketAddress* s) {
  a->related = *s;
  a->flags |= JEX_TRANSPORTADDRESS_RELATED;
}
inline void JexTransportAddressSetPortRange(JexTransportAddress* a, uint16_t low, uint16_t high) {
  a->portLow = low;
  a->portHigh = high;
  a->flags |= JEX_TRANSPORTADDRESS_PORTLOW | JEX_TRANSPORTADDRESS_PORTHIGH;
}
// False (the address unchanged) when the text cannot be copied.
bool JexTransportAddressSetHostCStr(JexTransportAddress* address, const char* host);

inline const JexSocketAddress* JexTransportAddressGetSocketAddress(const JexTransportAddress* a) {
  return (a->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0 ? &a->socketAddress : nullptr;
}
inline const int32_t* JexTransportAddressGetConnectionMode(const JexTransportAddress* a) {
  return (a->flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0 ? &a->connectionMode : nullptr;
}
inline const JexString* JexTransportAddressGetHost(const JexTransportAddress* a) {
  return (a->flags & JEX_TRANSPORTADDRESS_HOST) != 0 ? &a->host : nullptr;
}
inline const uint32_t* JexTransportAddressGetPriority(const JexTransportAddress* a) {
  return (a->flags & JEX_TRANSPORTADDRESS_PRIORITY) != 0 ? &a->priority : nullptr;
}
inline const int32_t* JexTransportAddressGetType(const JexTransportAddress* a) {
  return (a->flags & JEX_TRANSPORTADDRESS_TYPE) != 0 ? &a->type : nullptr;
}
inline const JexSocketAddress* JexTransportAddressGetRelated(const JexTransportAddress* a) {
  return (a->flags & JEX_TRANSPORTADDRESS_RELATED) != 0 ? &a->related : nullptr;
}

// "active", "passive", "so"; "xxx-invalid-transport-connection-mode" otherwise.
const char* JexTransportConnectionModeToString(int32_t mode);
// "valid", "pending", "invalid", "duplicate"; "xxx-invalid-transport-address-state" otherwise.
const char* JexTransportAddressStateToString(int32_t state);
// "host", "srflx", "prflx", "relay"; "xxx-invalid-transport-address-type" otherwise.
const char* JexTransportAddressTypeToString(int32_t type);
// The four type names in any ASCII case give 1..4; false for anything else.
bool JexTransportAddressTypeFromString(const char* text, int32_t* type);

// ---------------------------------------------------------------------------
// Vectors of transport addresses. Elements are copied only with
// JexTransportAddressConstructCopy and released only with
// JexTransportAddressDestruct. A failure leaves the destination unchanged.

JexVector<JexTransportAddress>* JexTransportAddressVectorConstructDefault(
    JexVector<JexTransportAddress>* vector, JexAllocator* allocator);
JexVector<JexTransportAddress>* JexTransportAddressVectorConstructCopy(
    JexVector<JexTransportAddress>* vector, const JexVector<JexTransportAddress>* other);
JexVector<JexTransportAddress>* JexTransportAddressVectorAssign(
    JexVector<JexTransportAddress>* vector, const JexVector<JexTransportAddress>* other);
bool JexTransportAddressVectorReserve(JexVector<JexTransportAddress>* vector, JexSizeT count);
// Appends a copy, growing to twice the count (2 when empty).
bool JexTransportAddressVectorPushBack(JexVector<JexTransportAddress>* vector,
                                       const JexTransportAddress* address);
void JexTransportAddressVectorClear(JexVector<JexTransportAddress>* vector);
void JexTransportAddressVectorDestruct(JexVector<JexTransportAddress>* vector);
// Appends one address of the plug-in per interface entry that is up and not
// loopback, in list order (built as JexTransportAddressConstructFromSocketAddress
// does). On any failure (logged) the whole vector is emptied, the addresses
// it held before included, and the result is false.
struct JexNetworkInterface;
bool JexTransportAddressBuildVectorFromNetworkInterfaces(
    JexVector<JexTransportAddress>* vector, const JexVector<JexNetworkInterface>* interfaces,
    JexTransportPlugIn** plugIn);
// Exchanges the contents; with different allocators each side gets copies
// in storage of its own allocator (false, both unchanged, when that fails).
bool JexTransportAddressVectorSwap(JexVector<JexTransportAddress>* a,
                                   JexVector<JexTransportAddress>* b);

// Vectors of socket addresses, IP addresses and NAT64 prefixes: plain
// values, with the same rules.
JexVector<JexSocketAddress>* JexSocketAddressVectorConstructCopy(
    JexVector<JexSocketAddress>* vector, const JexVector<JexSocketAddress>* other);
bool JexSocketAddressVectorReserve(JexVector<JexSocketAddress>* vector, JexSizeT count);
bool JexSocketAddressVectorPushBack(JexVector<JexSocketAddress>* vector,
                                    const JexSocketAddress* address);
void JexSocketAddressVectorClear(JexVector<JexSocketAddress>* vector);
void JexSocketAddressVectorDestruct(JexVector<JexSocketAddress>* vector);
JexVector<JexIpAddress>* JexIpAddressVectorConstructCopy(JexVector<JexIpAddress>* vector,
                                                         const JexVector<JexIpAddress>* other);
bool JexIpAddressVectorReserve(JexVector<JexIpAddress>* vector, JexSizeT count);
bool JexIpAddressVectorPushBack(JexVector<JexIpAddress>* vector, const JexIpAddress* address);
void JexIpAddressVectorClear(JexVector<JexIpAddress>* vector);
void JexIpAddressVectorDestruct(JexVector<JexIpAddress>* vector);
JexVector<JexHostNat64Prefix>* JexHostNat64PrefixVectorConstructCopy(
    JexVector<JexHostNat64Prefix>* vector, const JexVector<JexHostNat64Prefix>* other);
bool JexHostNat64PrefixVectorReserve(JexVector<JexHostNat64Prefix>* vector, JexSizeT count);
bool JexHostNat64PrefixVectorPushBack(JexVector<JexHostNat64Prefix>* vector,
                                      const JexHostNat64Prefix* prefix);
void JexHostNat64PrefixVectorClear(JexVector<JexHostNat64Prefix>* vector);
void JexHostNat64PrefixVectorDestruct(JexVector<JexHostNat64Prefix>* vector);

// ---------------------------------------------------------------------------
// Socket addresses (no logging, no allocation)

// Parses "host:port" or "host port": a numeric IPv4 or IPv6 host, bracketed
// or not ("[fe80::1%3]:5060" gives scope id 3; a zone text is at most 31
// characters), and a decimal port up to 65535. Nothing may follow the port.
JexSocketAddress* JexSocketAddressConstructFromString(JexSocketAddress* address, const char* text);
// The same over exactly length characters, all of which must be consumed.
JexSocketAddress* JexSocketAddressConstructFromStringN(JexSocketAddress* address, const char* text,
                                                       JexSizeT length);
// A bare numeric host (IPv4, else IPv6) ending the string; sets the family
// and the address only.
JexSocketAddress* JexSocketAddressConstructFromHostString(JexSocketAddress* address,
                                                          const char* text);

// The dotted IPv4 address or the bracketed IPv6 address, ":" and the port
// (the scope id is not written), cut to size (NUL-terminated when size > 0);
// returns the length of the whole text (0 for an invalid family).
JexSizeT JexSocketAddressToString(const JexSocketAddress* address, char* buffer, JexSizeT size);
// The host part alone (IPv6 without brackets), as JexSocketAddressToString.
JexSizeT JexSocketAddressHostToString(const JexSocketAddress* address, char* buffer, JexSizeT size);
// Append those texts; false (the string as it was) when it cannot grow or
// the family is invalid.
bool JexSocketAddressAppendHostToString(JexString* string, const JexSocketAddress* address);
bool JexSocketAddressAppendToString(JexString* string, const JexSocketAddress* address);

// From a system sockaddr_in or sockaddr_in6; null for other families.
JexSocketAddress* JexSocketAddressConstructFromSockaddr(JexSocketAddress* address,
                                                        const struct sockaddr* sockaddr);
// Writes a zero-filled sockaddr_in (16 bytes) or sockaddr_in6 (28 bytes)
// and sets *length to the size written; null when the buffer is smaller or
// the family invalid.
void* JexSocketAddressToSockaddr(const JexSocketAddress* address, void* buffer, uint32_t* length);

// 0.0.0.0 or ::.
bool JexSocketAddressIsUnspecified(const JexSocketAddress* address);
// 127.x.x.x or exactly ::1.
bool JexSocketAddressIsLoopback(const JexSocketAddress* address);
// The family OR-ed with each address byte i shifted left by 8 * (i % 8).
uint64_t JexSocketAddressHash(const JexSocketAddress* address);
// Same family, address bytes (4 or 16), port and scope id.
bool JexSocketAddressEqual(const JexSocketAddress* a, const JexSocketAddress* b);
// The IPv4-embedded IPv6 address (RFC 6052) of an IPv4 address under a
// prefix given as an IPv6 socket address whose port holds the prefix length
// (32, 40, 48, 56, 64 or 96); null when the prefix is not usable.
JexSocketAddress* JexSocketAddressConstructNat64(JexSocketAddress* result,
                                                 const JexSocketAddress* ipv4,
                                                 const JexSocketAddress* prefix);

#endif

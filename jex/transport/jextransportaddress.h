// Socket addresses (an IP address with port) and transport addresses (the
// address of one transport plug-in, with the ICE attributes of a candidate).
//
// For now this holds the records, their construct, copy and destruct, the
// socket-address text form and the candidate-type names; the rest of the
// address functions and the plug-in interface join them with the transport
// layer.
#ifndef JEX_TRANSPORT_JEXTRANSPORTADDRESS_H
#define JEX_TRANSPORT_JEXTRANSPORTADDRESS_H

#include "jex/os/jextypes.h"
#include "jex/utils/jexstring.h"

#define JEX_SOCKETADDRESS_FAMILY_IPV4 2
#define JEX_SOCKETADDRESS_FAMILY_IPV6 23

// A plain value, copied by assignment.
struct JexSocketAddress {
  int32_t family;       // JEX_SOCKETADDRESS_FAMILY_*; any other value is invalid
  uint8_t address[16];  // network byte order; IPv4 uses the first 4 bytes
  uint32_t port;        // host byte order, 0..65535
  uint32_t scopeId;     // IPv6 zone index; 0 for IPv4
};

struct JexTransportAddress;
struct JexTransportPlugIn;

// The operation table of a transport plug-in, in slot order. A plug-in is an
// object whose first member points to its table; an empty slot means the
// operation is not supported. Only the address slots are typed here; the
// socket slots belong to the transport interface.
typedef JexTransportAddress* (*JexTransportConstructDefaultAddressFunc)(JexTransportPlugIn** plugIn,
                                                                        JexTransportAddress* address);
typedef JexTransportAddress* (*JexTransportConstructAddressFromSocketAddressFunc)(
    JexTransportPlugIn** plugIn, JexTransportAddress* address, const JexSocketAddress* socketAddress);
typedef JexTransportAddress* (*JexTransportConstructAddressFromStringFunc)(JexTransportPlugIn** plugIn,
                                                                           JexTransportAddress* address,
                                                                           const char* text, JexSizeT length);
typedef bool (*JexTransportCopyAddressPlugInDataFunc)(JexTransportPlugIn** plugIn, JexTransportAddress* destination,
                                                      const JexTransportAddress* source, const void* data);
typedef void (*JexTransportDestructAddressPlugInDataFunc)(JexTransportPlugIn** plugIn, JexTransportAddress* address,
                                                          void* data);
// Writes the address text (cut to size, NUL-terminated) and returns the
// length of the whole text.
typedef JexSizeT (*JexTransportAddressToStringFunc)(JexTransportPlugIn** plugIn, const JexTransportAddress* address,
                                                    char* buffer, JexSizeT size);
typedef const char* (*JexTransportGetTextFunc)(JexTransportPlugIn** plugIn);
typedef bool (*JexTransportQueryFunc)(JexTransportPlugIn** plugIn);

struct JexTransportPlugIn {
  void* createSocket;      // slot 0
  void* createSocketPair;  // slot 1
  void* destroySocket;     // slot 2
  JexTransportConstructDefaultAddressFunc constructDefaultAddress;
  JexTransportConstructAddressFromSocketAddressFunc constructAddressFromSocketAddress;
  JexTransportConstructAddressFromStringFunc constructAddressFromString;
  JexTransportCopyAddressPlugInDataFunc copyAddressPlugInData;
  JexTransportDestructAddressPlugInDataFunc destructAddressPlugInData;
  JexTransportAddressToStringFunc addressToString;
  JexTransportGetTextFunc getAddressType;  // "TCP", "UDP", "TLS", ...
  JexTransportGetTextFunc getName;
  JexTransportQueryFunc isReliable;
  JexTransportQueryFunc isDatagram;
  JexTransportQueryFunc isMessageOriented;
  JexTransportQueryFunc isRelayed;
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
#define JEX_TRANSPORTCONNECTIONMODE_SO 3
#define JEX_TRANSPORTADDRESSTYPE_HOST 1
#define JEX_TRANSPORTADDRESSTYPE_SRFLX 2
#define JEX_TRANSPORTADDRESSTYPE_PRFLX 3
#define JEX_TRANSPORTADDRESSTYPE_RELAY 4
#define JEX_TRANSPORTADDRESSSTATE_VALID 1

// Every member but plugIn, state and flags is valid only when its flag is set.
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

// The fresh address (port range 0..65535 present, state valid, nothing
// else), completed by the plug-in's default-address operation when it has
// one; null (nothing to destruct) when that fails.
JexTransportAddress* JexTransportAddressConstructDefault(JexTransportAddress* address, JexTransportPlugIn** plugIn);
// Null, with nothing to destruct, when the host text or the plug-in data
// cannot be copied.
JexTransportAddress* JexTransportAddressConstructCopy(JexTransportAddress* destination,
                                                      const JexTransportAddress* source);
void JexTransportAddressDestruct(JexTransportAddress* address);

// "host", "srflx", "prflx", "relay"; "xxx-invalid-transport-address-type" otherwise.
const char* JexTransportAddressTypeToString(int32_t type);

// The dotted IPv4 address or the bracketed IPv6 address, ":" and the port,
// cut to size (NUL-terminated when size > 0); returns the length of the
// whole text (0 for an invalid family).
JexSizeT JexSocketAddressToString(const JexSocketAddress* address, char* buffer, JexSizeT size);

#endif

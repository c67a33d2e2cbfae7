// TURN transports: relays of a TURN server presented as transport
// plug-ins over a lower plug-in that reaches the server.
#ifndef JEX_TURN_JEXTURNTRANSPORT_H
#define JEX_TURN_JEXTURNTRANSPORT_H

#include "jex/os/jexmutex.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/turn/jexturnclient.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexTimerManager;

// A TURN server's UDP relays presented as a transport plug-in over a lower
// plug-in (UDP, TCP or TLS) that reaches the server. Owned by whoever built
// it; must outlive its sockets.
struct JexTurnUdpTransport {
  JexTransportPlugIn* plugIn;  // the TURN-UDP table (or the TURN-TCP table)
  JexTransportPlugIn** lower;
  JexString name;                           // "TURN UDP/" and the lower plug-in's name
  JexTransportAddress defaultLocalAddress;  // lower address bound when a TURN address sets none
  JexTurnDestination destination;           // the server, shared by the sockets
  JexTimerManager* timerManager;            // runs every TURN timer
  JexAllocator* allocator;
  uint8_t relayedTransport;  // 17: UDP relays (channels); 6: TCP relays (relay connections)
};

// A TURN server's TCP relays (RFC 6062): the same record over the TURN-TCP
// tables; its sockets are TCP allocations and its connections relay
// connections to peers.
typedef JexTurnUdpTransport JexTurnTcpTransport;

// The plug-in data of a TURN transport address.
struct JexTurnAddressData {
  JexTransportAddress localAddress;  // lower local address
  JexTurnDestination* destination;   // shared, not owned
  JexString username;
  JexString password;
  JexVector<JexIpAddress> permissions;  // installed when a socket opens on the address
  uint8_t localAddressPresent;
  uint8_t destinationPresent;
  uint8_t usernamePresent;
  uint8_t passwordPresent;
  uint8_t localAddressSet;  // also when set to none
  JexAllocator* allocator;
};

struct JexTurnTransportConnection;

// One socket of a TURN transport: one allocation with its own TURN client
// over its own lower socket. The allocation reaches the socket through the
// listener member.
//
// Lifecycle: CreateSocket builds lower socket, client and allocation;
// StartAsync starts client and allocation and answers pending; the
// allocation's outcome becomes StartComplete (or the synchronous start's
// hand-off). Stop deallocates; from then on only connection events reach
// the receiver. DestroySocket ends the allocation at once, frees the
// connections the owner left and everything built. Connections (channels
// or relay connections) are listed with the socket; several connections
// to one peer share its channel, and each of them hears its own
// ConnectComplete.
struct JexTurnSocket {
  JexTransportSocket base;
  JexTurnAllocationListenerPlugIn* listener;
  JexTransportSocket* lowerSocket;
  JexTurnClient* client;
  JexTurnDestination* destination;
  JexTurnAllocation* allocation;
  JexCriticalSection lock;  // serialises start, stop and listener hand-off
  bool started;
  bool failedBeforeStart;
  uint8_t family;  // 1 IPv4, 2 IPv6: the family of the TURN address it was opened on
  JexTransportReceiver receiver;
  JexTurnUdpTransport* plugIn;
  bool starting;  // StartAsync accepted, the allocation's outcome not yet known
  bool stopped;   // Stop ran: no further socket-level receiver events
  bool ownsDestination;
  JexTurnDestination ownDestination;        // when the address data carried its own credentials
  JexTurnTransportConnection* connections;  // guarded by lock
};

// Allocation listener operations of TURN-UDP sockets. Data from a peer
// (ChannelData or a Data indication) goes to the receiver as a packet from
// the peer's address on this transport; an address that cannot be built
// drops the packet with a logged reason. Permission outcomes are logged.
void JexTurnUdpAllocationListenerDataReceived(JexTurnAllocationListener listener,
                                              JexTurnAllocation* allocation, const uint8_t* bytes,
                                              JexSizeT length, JexTurnChannel* channel,
                                              const JexSocketAddress* peer,
                                              const JexSocketPacketInfo* packetInfo);
void JexTurnUdpAllocationListenerPermissionCreated(JexTurnAllocationListener listener,
                                                   JexTurnAllocation* allocation,
                                                   const JexVector<JexIpAddress>* addresses,
                                                   bool success);

// Allocation listener operations of TURN-TCP sockets (logged only).
void JexTurnTcpAllocationListenerPermissionCreated(JexTurnAllocationListener listener,
                                                   JexTurnAllocation* allocation,
                                                   const JexVector<JexIpAddress>* addresses,
                                                   bool success);

// Null (nothing to destruct) with a logged reason when a part cannot be
// built. User name and password are stored only when both are given.
extern "C" JexTurnUdpTransport* JexTurnUdpTransportConstruct(
    JexTurnUdpTransport* transport, JexTransportPlugIn** lower,
    const JexTransportAddress* lowerLocalAddress, const JexTransportAddress* serverAddress,
    const char* username, const char* password, JexTimerManager* timerManager,
    JexAllocator* allocator);
extern "C" void JexTurnUdpTransportDestruct(JexTurnUdpTransport* transport);
// The same over the TURN-TCP tables, named "TURN TCP/" and the lower
// plug-in's name.
extern "C" JexTurnTcpTransport* JexTurnTcpTransportConstruct(
    JexTurnTcpTransport* transport, JexTransportPlugIn** lower,
    const JexTransportAddress* lowerLocalAddress, const JexTransportAddress* serverAddress,
    const char* username, const char* password, JexTimerManager* timerManager,
    JexAllocator* allocator);
extern "C" void JexTurnTcpTransportDestruct(JexTurnTcpTransport* transport);
// Resolves the text at once (the first address is taken) into an address
// of the transport with empty TURN data. Null with a logged reason.
JexTransportAddress* JexTurnUdpTransportConstructAddressFromString(JexTransportPlugIn** plugIn,
                                                                   JexTransportAddress* address,
                                                                   const char* text,
                                                                   JexSizeT length);
JexTransportAddress* JexTurnTcpTransportConstructAddressFromString(JexTransportPlugIn** plugIn,
                                                                   JexTransportAddress* address,
                                                                   const char* text,
                                                                   JexSizeT length);

// Module entries: each fills the static operation tables of its plug-in
// (transport, socket, connection, allocation listener); the tables are
// also complete before these run. JexTurnTransportPlugIns runs both.
bool JexTurnUdpTransportPlugIn(void);
bool JexTurnTcpTransportPlugIn(void);
bool JexTurnTransportPlugIns(void);
void JexTurnTransportPlugInsUndo(void);

// An empty address data record (nothing present, nothing set).
JexTurnAddressData* JexTurnAddressDataConstruct(JexTurnAddressData* data, JexAllocator* allocator);
// Deep copy; null (nothing to destruct) when a part cannot be copied.
JexTurnAddressData* JexTurnAddressDataConstructCopy(JexTurnAddressData* data,
                                                    const JexTurnAddressData* other);
void JexTurnAddressDataDestruct(JexTurnAddressData* data);
// Replaces the lower local address by a copy of address (null drops it) and
// marks it set. False, the data unchanged, when the copy fails.
extern "C" bool JexTurnAddressDataSetLocalAddress(JexTurnAddressData* data,
                                                  const JexTransportAddress* address);

// The lower local address a TURN socket binds when none was given: over a
// datagram plug-in the wildcard address of the server's family (port 0),
// over a stream plug-in that plug-in's default address, connecting
// actively. Null (nothing to destruct) with a logged reason otherwise.
JexTransportAddress* JexTransportAddressConstructTurnDefaultLocalAddr(
    JexTransportAddress* address, JexTransportPlugIn** lower,
    const JexTransportAddress* serverAddress);

#endif

// The TURN client: relayed addresses allocated on a TURN server and kept
// alive, with long-term credentials that answer the server's 401 and 438.
//
// Lifecycle. A destination (one TURN server with its credentials) is
// shared by the allocations made on it. A client is a STUN endpoint on a
// socket of the lower transport; each allocation opens its own server
// connection from that socket. Order: construct the destination, the
// client and the allocation; start the client and the allocation (either
// order: an allocation started first waits for its client); the listener
// hears AllocateComplete exactly once per start, then AllocationClosed when
// an established allocation ends. End with JexTurnAllocationStop (orderly,
// with deallocation) or JexTurnAllocationStopNow (no further listener call
// once it returns), then JexTurnClientStop, then destruct the allocations,
// the client and the destination, in this order. Every object here is
// owned by its creator; the client and the destination only list the
// allocations that use them, and an allocation leaves those lists when it
// ends.
//
// Threads. Endpoint callbacks arrive on the lower socket's loop thread,
// refresh timers on the client's timer manager, owner calls on any thread.
// Listener operations run with no allocation lock held; every handler
// enters the allocation's gate with a non-blocking read lock and does
// nothing once StopNow has write-locked it for good.
//
// Lock order: allocation lock before destination lock; the client lock and
// the destination lock are never held while an allocation lock is taken
// (their lists are copied and walked afterwards). No lock of this module is
// held while an endpoint operation that calls back, a timer stop or a
// listener operation runs.
#ifndef JEX_TURN_JEXTURNCLIENT_H
#define JEX_TURN_JEXTURNCLIENT_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexrwlock.h"
#include "jex/os/jextimer.h"
#include "jex/stun/jexstunendpoint.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/turn/jexturnstreamframer.h"
#include "jex/utils/jexstring.h"

struct JexTurnAllocation;
struct JexTurnChannel;
struct JexTurnConnection;
struct JexTurnDestination;
struct JexSocketPacketInfo;

// Allocation states.
#define JEX_TURNALLOCATION_STATE_NEW 0
#define JEX_TURNALLOCATION_STATE_WAITCLIENT 1
#define JEX_TURNALLOCATION_STATE_WAITPAIR 2
#define JEX_TURNALLOCATION_STATE_ALLOCATING 3
#define JEX_TURNALLOCATION_STATE_WAITCREDENTIALS 4
#define JEX_TURNALLOCATION_STATE_ALLOCATED 5
#define JEX_TURNALLOCATION_STATE_STOPPING 6
#define JEX_TURNALLOCATION_STATE_ENDED 7

// Client states.
#define JEX_TURNCLIENT_STATE_NEW 0
#define JEX_TURNCLIENT_STATE_STARTING 1
#define JEX_TURNCLIENT_STATE_STARTED 2
#define JEX_TURNCLIENT_STATE_STOPPED 3

// Credential kinds.
#define JEX_TURNCREDENTIALS_NONE 0
#define JEX_TURNCREDENTIALS_SHORTTERM 1
#define JEX_TURNCREDENTIALS_LONGTERM 2

#define JEX_TURN_TRANSPORT_UDP 17
#define JEX_TURN_TRANSPORT_TCP 6

// Listener operations, in slot order. A listener object's first member
// points to this table. Slots 3-10 serve permissions, channels and relay
// connections.
typedef struct JexTurnAllocationListenerPlugIn** JexTurnAllocationListener;
struct JexTurnAllocationListenerPlugIn {
  void (*allocateComplete)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                           bool success, int32_t status);
  void (*credentialsRequired)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                              JexTurnDestination* destination, const char* realm);
  void (*allocationClosed)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                           int32_t status);
  // The addresses of one CreatePermission outcome.
  void (*permissionCreated)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                            const JexVector<JexIpAddress>* addresses, bool success);
  void (*channelBindComplete)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                              JexTurnChannel* channel, bool success, int32_t status);
  void (*channelClosed)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                        JexTurnChannel* channel, int32_t status);
  // channel null: a Data indication from a peer with a permission entry.
  void (*dataReceived)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                       const uint8_t* bytes, JexSizeT length, JexTurnChannel* channel,
                       const JexSocketAddress* peer, const JexSocketPacketInfo* packetInfo);
  // A peer connected to the relayed address and its connection is bound:
  // the user reference to keep with it (the listener then owns one
  // reference to the relay connection, released with
  // JexTurnConnectionRelease), or null to refuse it (it is closed).
  void* (*newRelayConnection)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                              JexTurnConnection* connection);
  // The outcome of an outgoing relay connection, once.
  void (*relayConnectComplete)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                               JexTurnConnection* connection, bool success, int32_t status);
  // An established relay connection ended.
  void (*relayConnectionClosed)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                                JexTurnConnection* connection, int32_t status);
  // Bytes of the peer's stream, valid during the call.
  void (*relayConnectionData)(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                              JexTurnConnection* connection, const uint8_t* bytes, JexSizeT length);
};

// One TURN server and its credentials.
struct JexTurnDestination {
  JexCriticalSection lock;  // guards every field below
  JexTransportAddress serverAddress;
  int32_t credentialKind;  // JEX_TURNCREDENTIALS_*
  JexString username;
  JexString password;
  JexString realm;
  JexDataBuffer key;  // the current MESSAGE-INTEGRITY key
  bool credentialsSet;
  bool realmKnown;
  uint64_t generation;              // raised by every change of credentials, realm or kind
  JexTurnAllocation** allocations;  // allocations using this destination
  JexSizeT allocationCount;
  JexSizeT allocationCapacity;
  JexAllocator* allocator;
};

// The record of one outstanding request: the transaction's user data.
struct JexTurnRequestInfo {
  uint16_t method;  // 0xFFFF: nothing outstanding
  uint8_t transactionId[JEX_STUN_TRANSACTION_HEADER_SIZE];
  uint64_t generation;  // credential generation the request was signed with
  bool deallocate;
  bool retriedAfter401;  // a Refresh already retried once after 401
  // 438 answers this request has had: servers rotate their nonce now and
  // then, so a few fresh nonces in a row end the request as failed.
  uint8_t staleNonceRetries;
  // Retries this request has had for any cause (a 401 with a new realm or
  // nonce, a 438): a server that challenges every retry afresh would
  // otherwise keep it going for ever. Only an answer that ends the run
  // (success, another error, a time-out) clears both counts.
  uint8_t retries;
  JexTurnAllocation* owner;
  JexTurnChannel* channel;   // the channel of a ChannelBind
  JexTurnConnection* relay;  // the relay connection of a Connect or ConnectionBind
};

// Permission entry states.
#define JEX_TURNPERMISSION_STATE_PENDING 0
#define JEX_TURNPERMISSION_STATE_REQUESTED 1
#define JEX_TURNPERMISSION_STATE_CHANNELPENDING 2
#define JEX_TURNPERMISSION_STATE_INSTALLED 3
#define JEX_TURNPERMISSION_STATE_CHANNELONLY 4

struct JexTurnPermission {
  JexIpAddress address;
  int32_t state;  // JEX_TURNPERMISSION_STATE_*
  uint64_t permissionReferences;
  uint64_t channelReferences;
};

// Channel states.
#define JEX_TURNCHANNEL_STATE_WAITING 0
#define JEX_TURNCHANNEL_STATE_BINDING 1
#define JEX_TURNCHANNEL_STATE_BOUND 2
#define JEX_TURNCHANNEL_STATE_STOPPED 3

// One peer (IP and port) bound to a channel number. Shared: every
// JexTurnChannelConstruct that returns it gives one reference, released
// with JexTurnChannelRelease. All fields are guarded by the allocation
// lock.
struct JexTurnChannel {
  int32_t state;  // JEX_TURNCHANNEL_STATE_*
  JexTurnAllocation* allocation;
  uint16_t number;  // 0 once removed from the channel index
  JexSocketAddress peer;
  JexTimer refreshTimer;
  JexTurnRequestInfo request;
  uint64_t references;
  void* userData;
  bool holdsPermission;  // a channel reference on the peer's permission entry
  // ChannelBind transactions whose answer or failure the STUN endpoint has
  // yet to deliver: the endpoint hands the request record to its callbacks
  // after letting go of the transaction, so the last release leaves the
  // freeing to the delivery that brings this to 0 (freeWhenLanded).
  uint32_t inFlight;
  bool freeWhenLanded;
  JexAllocator* allocator;
};

// The most relay connections one TCP allocation keeps over its life.
#define JEX_TURN_MAX_RELAY_CONNECTIONS 1024

// Relay connection states.
#define JEX_TURNCONNECTION_STATE_WAITING 0     // created before the allocation was established
#define JEX_TURNCONNECTION_STATE_CONNECTING 1  // Connect outstanding
#define JEX_TURNCONNECTION_STATE_OPENING 2     // data connection opening
#define JEX_TURNCONNECTION_STATE_BINDING 3     // ConnectionBind outstanding
#define JEX_TURNCONNECTION_STATE_CONNECTED 4
#define JEX_TURNCONNECTION_STATE_ENDED 5

// One TCP connection between the relayed address and a peer (RFC 6062),
// with its own data connection to the server that, once bound, carries
// the peer's byte stream unchanged. Fields are guarded by the allocation
// lock. The record stays listed with its allocation until the allocation
// is destructed (endpoint callbacks of its data connection may still
// name it); its users hold references that only decide when it is closed.
struct JexTurnConnection {
  int32_t state;  // JEX_TURNCONNECTION_STATE_*
  JexTurnAllocation* allocation;
  uint32_t connectionId;  // 0xFFFFFFFF until known
  JexSocketAddress peer;
  JexTurnStreamFramer framer;
  JexStunConnection* dataConnection;  // null until opened and once taken out
  uint8_t connectionKind;  // 1: a relay data connection (user data of the STUN connection)
  JexTurnRequestInfo connectRequest;
  JexTurnRequestInfo bindRequest;
  bool incoming;        // announced by a ConnectionAttempt
  bool pending;         // incoming and its ConnectionBind not yet ended
  bool reported;        // the outcome (or the new connection) has been raised
  uint64_t references;  // the users' references
  void* userData;       // the user reference
  JexAllocator* allocator;
};

struct JexTurnRetiredChannel {
  JexSocketAddress peer;
  uint16_t number;
};

#define JEX_TURNREQUEST_ALLOCATE 0
#define JEX_TURNREQUEST_REFRESH 1
#define JEX_TURNREQUEST_DEALLOCATE 2
#define JEX_TURNREQUEST_CREATEPERMISSION 3

// The endpoint is the first member: endpoint callbacks reach the client.
struct JexTurnClient {
  JexStunEndpoint endpoint;
  JexTransportPlugIn** lower;
  JexTimerManager* timerManager;
  JexAllocator* allocator;
  int32_t state;  // JEX_TURNCLIENT_STATE_*
  JexTurnAllocation** allocations;
  JexSizeT allocationCount;
  JexSizeT allocationCapacity;
  JexCriticalSection lock;  // guards state and list
};

struct JexTurnAllocation {
  int32_t state;  // JEX_TURNALLOCATION_STATE_*
  JexTurnDestination* destination;
  uint8_t relayedTransport;  // 17 or 6
  JexTurnClient* client;
  JexTimer refreshTimer;
  JexTime grantedLifetime;  // INT64_MAX until an Allocate succeeds
  JexTime expiry;           // absolute end of the granted lifetime
  JexSocketAddress mappedAddress;
  JexSocketAddress relayedAddress;
  bool mappedKnown;
  bool relayedKnown;
  JexDataBuffer nonce;
  bool nonceKnown;
  // A Refresh answered by 401 waits for credentials; the refresh timer then
  // runs to the lifetime's end and reports the loss instead of letting the
  // relay lapse unnoticed.
  bool refreshWaitsForCredentials;
  JexTurnRequestInfo requests[4];
  // An RTP/RTCP pair of relays on an even and the next port: the even
  // allocation asks for EVEN-PORT with the next port reserved, the odd one
  // allocates with the even one's RESERVATION-TOKEN once the even one is
  // established. The link between them and the token are guarded by one
  // process-wide pair lock (innermost), and the link is cleared when
  // either is destructed.
  bool portPair;
  bool even;
  JexTurnAllocation* other;
  uint64_t reservationToken;
  bool reservationTokenKnown;
  JexTurnStreamFramer framer;
  JexStunConnection* serverConnection;
  uint8_t connectionKind;  // 0: a server connection (user data of the STUN connection)
  // Over a datagram transport: the server's address as the socket sees
  // it. Relay traffic (Data indications, ChannelData) is taken only from
  // there; datagrams from any other source are dropped and counted.
  JexSocketAddress serverSource;
  bool serverSourceKnown;
  uint64_t foreignDropped;
  // Relay data from the server that the allocation cannot take (Data
  // indications from peers without a permission; ChannelData that is cut
  // short or names no live channel): the first of each kind is logged,
  // the rest only counted.
  uint64_t unpermittedDropped;
  uint64_t channelDataDropped;
  JexTurnAllocationListener listener;
  // Permissions (linear tables: an allocation serves a handful of peers).
  JexTurnPermission* permissions;
  JexSizeT permissionCount;
  JexSizeT permissionCapacity;
  JexSizeT pendingPermissions;
  JexSizeT requestedPermissions;
  JexSizeT installedPermissions;
  JexTimer permissionTimer;
  JexTime permissionRefreshInterval;  // 240 s
  // After a failed CreatePermission the installed entries are refreshed
  // again this soon, well inside the server's 300 s permission lifetime.
  JexTime permissionRetryInterval;  // 30 s
  JexTime channelRefreshInterval;   // 240 s
  // Channels, indexed by number and peer (weak: the channel's own
  // references keep it).
  JexTurnChannel** channels;
  JexSizeT channelCount;
  JexSizeT channelCapacity;
  uint16_t nextChannelNumber;  // 0x4000 first
  // Numbers of ended channels with their peers: the server keeps a number
  // bound to its peer for a while, so a new channel to the same peer takes
  // the same number again instead of using up a fresh one.
  JexTurnRetiredChannel* retired;
  JexSizeT retiredCount;
  JexSizeT retiredCapacity;
  // Relay connections of a TCP allocation (owned; freed with it).
  JexTurnConnection** relays;
  JexSizeT relayCount;
  JexSizeT relayCapacity;
  JexCriticalSection lock;
  JexRwLock gate;
  bool gateClosed;
  JexAllocator* allocator;
};

// Destination.
// Null (nothing to destruct) when a copy or allocation fails.
JexTurnDestination* JexTurnDestinationConstruct(JexTurnDestination* destination,
                                                const JexTransportAddress* serverAddress,
                                                JexAllocator* allocator);
void JexTurnDestinationDestruct(JexTurnDestination* destination);
// Stores the pair and restarts allocations waiting for credentials. Equal
// to the stored pair: true, nothing changes. False (credentials cleared)
// when the pair or key cannot be stored.
bool JexTurnDestinationSetCredentials(JexTurnDestination* destination, const char* username,
                                      const char* password);

// Client.
JexTurnClient* JexTurnClientConstruct(JexTurnClient* client, JexTransportPlugIn** lower,
                                      JexTransportSocket* lowerSocket,
                                      JexTimerManager* timerManager, JexAllocator* allocator);
void JexTurnClientDestruct(JexTurnClient* client);
bool JexTurnClientStart(JexTurnClient* client, int32_t* status);
void JexTurnClientStop(JexTurnClient* client);

// Allocation: UDP relays (17, channels) or TCP relays (6, relay
// connections). A TCP allocation needs listener slots 7-10, a UDP one
// slots 4-6.
JexTurnAllocation* JexTurnAllocationConstruct(JexTurnAllocation* allocation, JexTurnClient* client,
                                              uint8_t transport, JexTurnDestination* destination,
                                              JexTurnAllocationListener listener,
                                              JexAllocator* allocator);
// The same for one allocation of a port pair (UDP only): with portPair and
// no other allocation this is the even allocation; with the even one as
// other this is the odd one, started once the even one is established.
// Null (logged) for an other allocation without portPair, or one that is
// not an even pair allocation or already paired.
JexTurnAllocation* JexTurnAllocationConstructPair(JexTurnAllocation* allocation,
                                                  JexTurnClient* client, uint8_t transport,
                                                  bool portPair, JexTurnAllocation* other,
                                                  JexTurnDestination* destination,
                                                  JexTurnAllocationListener listener,
                                                  JexAllocator* allocator);
// Requires the allocation ended (stopped now, or state 7 or never started).
void JexTurnAllocationDestruct(JexTurnAllocation* allocation);
bool JexTurnAllocationStart(JexTurnAllocation* allocation, int32_t* status);
void JexTurnAllocationStop(JexTurnAllocation* allocation);
void JexTurnAllocationStopNow(JexTurnAllocation* allocation);
bool JexTurnAllocationGetRelayedAddress(JexTurnAllocation* allocation, JexSocketAddress* address);
bool JexTurnAllocationGetMappedAddress(JexTurnAllocation* allocation, JexSocketAddress* address);

// Permissions and channels.
// Takes a permission reference on each IP address and installs them with
// CreatePermission (at once when the allocation is established).
bool JexTurnAllocationAddPermissions(JexTurnAllocation* allocation,
                                     const JexVector<JexIpAddress>* addresses);
// A reference to the allocation's channel for the peer (an existing live
// one as it is, else a new one, bound when the allocation is established);
// null on failure. *channel receives the result too.
// The client's STUN endpoint callback for a request that ended without an
// answer (time-out, send failure, stop); the endpoint has let go of the
// transaction when it calls this with the request record.
void JexTurnClientStunRequestFailed(JexStunEndpoint* endpoint, int32_t reason,
                                    void* transactionUserData);

JexTurnChannel* JexTurnChannelConstruct(JexTurnChannel** channel, JexTurnAllocation* allocation,
                                        const JexSocketAddress* peer, void* userData);
// Sends the buffers as one ChannelData message (at most 65535 bytes).
bool JexTurnChannelSendMsg(JexTurnChannel* channel, const JexSocketBuffer* buffers, JexSizeT count);
// Stops the channel without a listener call; true.
bool JexTurnChannelStop(JexTurnChannel* channel);
// Drops one reference; the last frees the channel (stopped first). The
// last reference must go before the allocation is destructed.
void JexTurnChannelRelease(JexTurnChannel* channel);
// A ChannelData message of a received datagram: false when shorter than
// its header or its declared length.
bool JexTurnParseChannelData(const uint8_t* bytes, JexSizeT length, uint16_t* number,
                             const uint8_t** payload, JexSizeT* payloadLength);

// TCP relay connections (TCP allocations only).
// A new record for the peer, listed with the allocation; *sendNow is true
// when the allocation is established (the record is then in state 1 and
// the caller sends its Connect), false when it waits. False with a logged
// reason on a UDP allocation, a stopping one or a failure to list it.
bool JexTurnConnectionConstruct_(JexTurnConnection** connection, JexTurnAllocation* allocation,
                                 const JexSocketAddress* peer, bool* sendNow);
// Connects to the peer through the relay: the record with one reference
// for the caller and userData as its user reference, its Connect sent
// when the allocation is established; RelayConnectComplete follows. Null
// with a logged reason.
JexTurnConnection* JexTurnConnectionOpen(JexTurnAllocation* allocation,
                                         const JexSocketAddress* peer, void* userData);
// Sends the buffers on the bound data connection; false (logged) in any
// other state.
bool JexTurnConnectionSendMsg(JexTurnConnection* connection, const JexSocketBuffer* buffers,
                              JexSizeT count);
// Ends the connection without a listener call: state 5, requests stopped,
// data connection closed. True.
bool JexTurnConnectionClose(JexTurnConnection* connection);
void JexTurnConnectionAddRef(JexTurnConnection* connection);
// Drops one reference; the last closes the connection.
void JexTurnConnectionRelease(JexTurnConnection* connection);
int32_t JexTurnConnectionGetState(JexTurnConnection* connection);
bool JexTurnConnectionGetPeer(JexTurnConnection* connection, JexSocketAddress* peer);

// The "JexTurn" log category, registered on first use; forgotten when the
// module stops, so that a start after the log restarted registers it again.
JexLogCategory JexTurnGetLogCategory(void);
void JexTurnForgetLogCategory(void);

#endif

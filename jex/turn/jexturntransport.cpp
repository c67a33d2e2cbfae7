// TURN transports: default lower local addresses.
#include "jex/turn/jexturntransport.h"

#include <stddef.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/transport/jexhost.h"
#include "jex/turn/jexturnclient.h"

namespace {

// Text for log lines and transport names. A lower transport without a table or without getName
// gives an empty string, so the %s formats do not get a null from a missing slot.
const char* LowerName_(JexTransportPlugIn** lower) {
  return lower != nullptr && *lower != nullptr && (*lower)->getName != nullptr
             ? (*lower)->getName(lower)
             : "";
}

}  // namespace

// Builds the local address for the lower socket that talks to the server. A stream transport gets
// its default address in active mode, as this side opens the connection. A datagram transport gets
// a wildcard of the server's address family, so there the server address must carry an IPv4 or
// IPv6 socket address. Failures are logged and give null.
JexTransportAddress* JexTransportAddressConstructTurnDefaultLocalAddr(
    JexTransportAddress* address, JexTransportPlugIn** lower,
    const JexTransportAddress* serverAddress) {
  // A null lower plug-in, or one without isDatagram, counts as a stream transport and takes the
  // first branch.
  bool datagram = lower != nullptr && *lower != nullptr && (*lower)->isDatagram != nullptr &&
                  (*lower)->isDatagram(lower);
  if (!datagram) {
    if (JexTransportAddressConstructDefault(address, lower) == nullptr) {
      JEX_LOG_ERROR(JexTurnGetLogCategory(),
                    "Unable to construct TURN default local address for transport %s",
                    LowerName_(lower));
      return nullptr;
    }
    JexTransportAddressSetConnectionMode(address, JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
    return address;
  }
  const JexSocketAddress* server = JexTransportAddressGetSocketAddress(serverAddress);
  if (server == nullptr) {
    JEX_LOG_ERROR(
        JexTurnGetLogCategory(),
        "Unable to construct TURN default local address for connectionless transport %s: dest address does "
        "not have socket address",
        LowerName_(lower));
    return nullptr;
  }
  // The family decides which kind of lower socket is opened, so a value other than the two known
  // ones is refused here instead of being passed down.
  if (server->family != JEX_SOCKETADDRESS_FAMILY_IPV4 &&
      server->family != JEX_SOCKETADDRESS_FAMILY_IPV6) {
    JEX_LOG_ERROR(
        JexTurnGetLogCategory(),
        "Unable to construct TURN default local address for connectionless transport %s: dest address's "
        "socket address has unknown address family %d",
        LowerName_(lower), (int)server->family);
    return nullptr;
  }
  JexSocketAddress wildcard;
  // The zeroed record is the wildcard address; only the family is filled in. An IPv6 server thus
  // gives an IPv6 wildcard, from which the lower socket can reach it.
  memset(&wildcard, 0, sizeof wildcard);
  wildcard.family = server->family;
  if (JexTransportAddressConstructFromSocketAddress(address, lower, &wildcard) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(),
                  "Unable to construct TURN default local address for transport %s",
                  LowerName_(lower));
    return nullptr;
  }
  return address;
}

// ---------------------------------------------------------------------------
// The TURN-UDP plug-in object.

namespace {

// The handle points at the transport's plugIn field, so the cast holds only while that field is
// the first member. The TCP functions use it too, because ConstructTransport_ builds both kinds on
// the same record type.
JexTurnUdpTransport* UdpTransport_(JexTransportPlugIn** plugIn) {
  return reinterpret_cast<JexTurnUdpTransport*>(plugIn);
}

const char* UdpGetType_(JexTransportPlugIn**) { return "UDP"; }
const char* TcpGetType_(JexTransportPlugIn**) { return "TCP"; }
// Serves both tables: the name is stored per transport at construction, so it already says whether
// UDP or TCP is relayed. The text belongs to the transport.
const char* UdpGetName_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&UdpTransport_(plugIn)->name);
}
bool No_(JexTransportPlugIn**) { return false; }
bool Yes_(JexTransportPlugIn**) { return true; }

// Attaches an empty data record to a fresh address of this transport.
JexTransportAddress* AttachData_(JexTransportPlugIn** plugIn, JexTransportAddress* address) {
  // The record comes from the transport's allocator and also remembers it, so that
  // DestructAddressPlugInData_ can free it without asking the transport.
  JexAllocator* allocator = UdpTransport_(plugIn)->allocator;
  JexTurnAddressData* data =
      (JexTurnAddressData*)JexAllocatorAllocate(allocator, sizeof(JexTurnAddressData));
  if (data == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to allocate TURN address data");
    return nullptr;
  }
  JexTurnAddressDataConstruct(data, allocator);
  address->plugInData = data;
  // DataOf_ reads plugInData only when this flag is set, so the pointer and the flag are written
  // together.
  address->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return address;
}

JexTransportAddress* ConstructDefaultAddress_(JexTransportPlugIn** plugIn,
                                              JexTransportAddress* address) {
  return AttachData_(plugIn, address);
}

JexTransportAddress* ConstructAddressFromSocketAddress_(JexTransportPlugIn** plugIn,
                                                        JexTransportAddress* address,
                                                        const JexSocketAddress* socketAddress) {
  // The socket address goes in first and the empty record second; when the record cannot be
  // allocated, the result is null.
  JexTransportAddressSetSocketAddress(address, socketAddress);
  return AttachData_(plugIn, address);
}

// Gives the destination address a record of its own. Without source data it gets an empty one, so
// after either successful path the address has a record; false means that nothing was attached.
bool CopyAddressPlugInData_(JexTransportPlugIn** plugIn, JexTransportAddress* destination,
                            const JexTransportAddress*, const void* data) {
  if (data == nullptr) return AttachData_(plugIn, destination) != nullptr;
  JexAllocator* allocator = UdpTransport_(plugIn)->allocator;
  JexTurnAddressData* copy =
      (JexTurnAddressData*)JexAllocatorAllocate(allocator, sizeof(JexTurnAddressData));
  if (copy == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to allocate TURN address data");
    return false;
  }
  if (JexTurnAddressDataConstructCopy(copy, (const JexTurnAddressData*)data) == nullptr) {
    // A failed copy has already destructed its contents, so only the memory is left to give back.
    JexAllocatorDeallocate(allocator, copy, sizeof(JexTurnAddressData));
    return false;
  }
  // The copy took over the source record's allocator, but its memory came from this transport's.
  // DestructAddressPlugInData_ frees through this field, so it must name the allocator that
  // supplied the record.
  copy->allocator = allocator;
  destination->plugInData = copy;
  destination->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return true;
}

void DestructAddressPlugInData_(JexTransportPlugIn**, JexTransportAddress* address, void* data) {
  JexTurnAddressData* d = (JexTurnAddressData*)data;
  if (d != nullptr) {
    // Read before the destruct and the free, because the record itself holds the allocator that is
    // needed to free it.
    JexAllocator* allocator = d->allocator;
    JexTurnAddressDataDestruct(d);
    JexAllocatorDeallocate(allocator, d, sizeof(JexTurnAddressData));
  }
  address->plugInData = nullptr;
}

// The plug-in tables, filled once by the module entries (and on first
// construction of a transport, for users that do not run the module).
JexTransportPlugIn g_udpTransportTable;
JexTransportPlugIn g_tcpTransportTable;
JexTransportSocketPlugIn g_socketTable;
JexTransportConnectionPlugIn g_channelConnectionTable;
JexTransportConnectionPlugIn g_relayConnectionTable;
JexTurnAllocationListenerPlugIn g_udpListenerTable;
JexTurnAllocationListenerPlugIn g_tcpListenerTable;

// Declared ahead because ConstructTransport_ needs filled tables, while the functions the tables
// point to are defined further down.
void FillTables_();

}  // namespace

namespace {

// Resolves the text at once and takes the first address. False with the
// text (for the caller's log line) and the reason when that fails.
bool ResolveServer_(JexTransportPlugIn** plugIn, JexTransportAddress* address, const char* text,
                    JexSizeT length, JexString* shown, JexHostResult* reason) {
  JexAllocator* allocator = UdpTransport_(plugIn)->allocator;
  *reason = JEX_HOSTRESULT_OTHERFAILURE;
  // A null text is taken as empty, and its length is ignored.
  if (JexStringConstructCStrLen(shown, text != nullptr ? text : "", text != nullptr ? length : 0,
                                allocator) == nullptr) {
    // The callers log and destruct shown on failure too, so it has to be a constructed string even
    // when the copy could not be made.
    JexStringConstructDefault(shown, allocator);
    return false;
  }
  JexHost host;
  JexHostResult result = JEX_HOSTRESULT_OTHERFAILURE;
  bool resolved = JexHostConstructFromAddressString(&host, JexStringGetCStr(shown), allocator,
                                                    &result) != nullptr;
  // Two failures meet here: the lookup itself failed and has its own reason, or it worked and gave
  // no address. The host is destructed only in the second case, because in the first it was not
  // constructed.
  if (!resolved || JexVectorIsEmpty(&host.addresses)) {
    *reason = resolved ? JEX_HOSTRESULT_NOADDRESSES : result;
    if (resolved) JexHostDestruct(&host);
    return false;
  }
  JexTransportAddressSetSocketAddress(address, &host.addresses.begin[0]);
  JexHostDestruct(&host);
  // When the record cannot be attached, the reason is still the general one set at the start of
  // the function.
  return AttachData_(plugIn, address) != nullptr;
}

}  // namespace

// Address-from-text slot of the UDP table. ResolveServer_ fills in the address and leaves the text
// and the reason for the log line; shown is destructed on success and failure alike, after that
// line has printed it.
JexTransportAddress* JexTurnUdpTransportConstructAddressFromString(JexTransportPlugIn** plugIn,
                                                                   JexTransportAddress* address,
                                                                   const char* text,
                                                                   JexSizeT length) {
  JexString shown;
  JexHostResult reason;
  bool ok = ResolveServer_(plugIn, address, text, length, &shown, &reason);
  if (!ok)
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Error resolving TURN server address %s: %s",
                  JexStringGetCStr(&shown), JexHostResultGetName(reason));
  JexStringDestruct(&shown);
  return ok ? address : nullptr;
}

// Address-from-text slot of the TCP table. It attaches the same kind of record as the UDP slot,
// and null reports failure.
JexTransportAddress* JexTurnTcpTransportConstructAddressFromString(JexTransportPlugIn** plugIn,
                                                                   JexTransportAddress* address,
                                                                   const char* text,
                                                                   JexSizeT length) {
  JexString shown;
  JexHostResult reason;
  bool ok = ResolveServer_(plugIn, address, text, length, &shown, &reason);
  if (!ok)
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Error resolving TURN server address %s: %s",
                  JexStringGetCStr(&shown), JexHostResultGetName(reason));
  JexStringDestruct(&shown);
  return ok ? address : nullptr;
}

namespace {

// Common constructor of both transports. The stored relayedTransport tells them apart later, for
// instance when a socket picks its listener table or opens a connection. On failure it destructs
// what it has built, in reverse order, and returns null, so the caller must not destruct the
// record. The pointers lower, timerManager and allocator are kept as they are and must outlive the
// transport and its sockets.
JexTurnUdpTransport* ConstructTransport_(JexTurnUdpTransport* transport, uint8_t relayed,
                                         JexTransportPlugIn** lower,
                                         const JexTransportAddress* lowerLocalAddress,
                                         const JexTransportAddress* serverAddress,
                                         const char* username, const char* password,
                                         JexTimerManager* timerManager, JexAllocator* allocator) {
  // Must come before the transport is handed out, because its plugIn points at a table that is not
  // usable until filled.
  FillTables_();
  JexTurnUdpTransport* t = transport;
  t->relayedTransport = relayed;
  t->plugIn = relayed == JEX_TURN_TRANSPORT_TCP ? &g_tcpTransportTable : &g_udpTransportTable;
  t->lower = lower;
  t->timerManager = timerManager;
  t->allocator = allocator;
  // Built first, because the error lines further down print it. A lower transport named "TLS"
  // gives "TURN UDP/TLS" when UDP is relayed.
  if (JexStringConstructFormatted(&t->name, allocator, "TURN %s/%s",
                                  relayed == JEX_TURN_TRANSPORT_TCP ? "TCP" : "UDP",
                                  LowerName_(lower)) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to construct the name of a TURN transport");
    return nullptr;
  }
  // An explicit lower local address is copied; without one, the default is worked out from the
  // kind of lower transport and the server's address.
  JexTransportAddress* local =
      lowerLocalAddress != nullptr
          ? JexTransportAddressConstructCopy(&t->defaultLocalAddress, lowerLocalAddress)
          : JexTransportAddressConstructTurnDefaultLocalAddr(&t->defaultLocalAddress, lower,
                                                             serverAddress);
  if (local == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(),
                  "Unable to construct the default local address of transport %s",
                  JexStringGetCStr(&t->name));
    JexStringDestruct(&t->name);
    return nullptr;
  }
  // Sockets whose address brings no credentials or destination of its own point straight at this
  // member, so the transport must outlive them.
  if (JexTurnDestinationConstruct(&t->destination, serverAddress, allocator) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(),
                  "Unable to construct the TURN destination of transport %s",
                  JexStringGetCStr(&t->name));
    JexTransportAddressDestruct(&t->defaultLocalAddress);
    JexStringDestruct(&t->name);
    return nullptr;
  }
  // Credentials count only as a pair: with either one null, none are stored and construction still
  // succeeds.
  if (username != nullptr && password != nullptr &&
      !JexTurnDestinationSetCredentials(&t->destination, username, password)) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to store the TURN credentials of transport %s",
                  JexStringGetCStr(&t->name));
    JexTurnDestinationDestruct(&t->destination);
    JexTransportAddressDestruct(&t->defaultLocalAddress);
    JexStringDestruct(&t->name);
    return nullptr;
  }
  return t;
}

}  // namespace

JexTurnUdpTransport* JexTurnUdpTransportConstruct(JexTurnUdpTransport* transport,
                                                  JexTransportPlugIn** lower,
                                                  const JexTransportAddress* lowerLocalAddress,
                                                  const JexTransportAddress* serverAddress,
                                                  const char* username, const char* password,
                                                  JexTimerManager* timerManager,
                                                  JexAllocator* allocator) {
  return ConstructTransport_(transport, JEX_TURN_TRANSPORT_UDP, lower, lowerLocalAddress,
                             serverAddress, username, password, timerManager, allocator);
}

JexTurnTcpTransport* JexTurnTcpTransportConstruct(JexTurnTcpTransport* transport,
                                                  JexTransportPlugIn** lower,
                                                  const JexTransportAddress* lowerLocalAddress,
                                                  const JexTransportAddress* serverAddress,
                                                  const char* username, const char* password,
                                                  JexTimerManager* timerManager,
                                                  JexAllocator* allocator) {
  return ConstructTransport_(transport, JEX_TURN_TRANSPORT_TCP, lower, lowerLocalAddress,
                             serverAddress, username, password, timerManager, allocator);
}

// Both kinds share one record type and one constructor, so one destructor serves both.
void JexTurnTcpTransportDestruct(JexTurnTcpTransport* transport) {
  JexTurnUdpTransportDestruct(transport);
}

// Undoes the construction in reverse order. Sockets keep a pointer to the transport and use its
// allocator, and possibly its destination, while they are being destroyed, so they have to go
// first.
void JexTurnUdpTransportDestruct(JexTurnUdpTransport* transport) {
  JexTurnDestinationDestruct(&transport->destination);
  JexTransportAddressDestruct(&transport->defaultLocalAddress);
  JexStringDestruct(&transport->name);
}

// ---------------------------------------------------------------------------
// Address data.

JexTurnAddressData* JexTurnAddressDataConstruct(JexTurnAddressData* data, JexAllocator* allocator) {
  // Zero means absent for the present flags and gives an empty permissions vector. The vector
  // still needs its allocator before entries can be added or freed.
  memset(static_cast<void*>(data), 0, sizeof *data);
  data->allocator = allocator;
  data->permissions.allocator = allocator;
  JexStringConstructDefault(&data->username, allocator);
  JexStringConstructDefault(&data->password, allocator);
  return data;
}

// Copies the strings, the local address and the permissions, but shares destination by pointer.
// The destructor leaves that pointer alone, so whoever owns the destination must keep it alive for
// both records. On failure the new record has already been destructed and the result is null.
JexTurnAddressData* JexTurnAddressDataConstructCopy(JexTurnAddressData* data,
                                                    const JexTurnAddressData* other) {
  JexTurnAddressDataConstruct(data, other->allocator);
  data->destination = other->destination;
  data->destinationPresent = other->destinationPresent;
  data->localAddressSet = other->localAddressSet;
  if (other->localAddressPresent) {
    if (JexTransportAddressConstructCopy(&data->localAddress, &other->localAddress) == nullptr)
      goto failed;
    // Set only after the copy has succeeded, since the destructor goes by this flag to decide
    // whether there is an address to destruct.
    data->localAddressPresent = 1;
  }
  if (other->usernamePresent) {
    JexStringDestruct(&data->username);
    if (JexStringConstructCopy(&data->username, &other->username) == nullptr) goto failed;
    data->usernamePresent = 1;
  }
  if (other->passwordPresent) {
    JexStringDestruct(&data->password);
    if (JexStringConstructCopy(&data->password, &other->password) == nullptr) goto failed;
    data->passwordPresent = 1;
  }
  if (JexIpAddressVectorConstructCopy(&data->permissions, &other->permissions) == nullptr) {
    // The failed path destructs the vector too, so it is first put back to a valid empty one.
    data->permissions = JexVector<JexIpAddress>{other->allocator, nullptr, nullptr, nullptr};
    goto failed;
  }
  return data;
failed:
  JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to copy TURN address data");
  JexTurnAddressDataDestruct(data);
  return nullptr;
}

void JexTurnAddressDataDestruct(JexTurnAddressData* data) {
  JexIpAddressVectorDestruct(&data->permissions);
  // The password text is overwritten with zeros while the record still owns it, before the string
  // gives up its memory.
  if (data->passwordPresent) memset(data->password.text, 0, data->password.length);
  JexStringDestruct(&data->password);
  JexStringDestruct(&data->username);
  if (data->localAddressPresent) JexTransportAddressDestruct(&data->localAddress);
  // Keeps the flag from claiming an address that has just been destructed.
  data->localAddressPresent = 0;
}

// Two flags carry three cases for socket creation. Not set: the transport's default local address
// is used. Set with null: a default is derived from the socket's destination. Set with an address:
// a copy of that address is used.
bool JexTurnAddressDataSetLocalAddress(JexTurnAddressData* data,
                                       const JexTransportAddress* address) {
  // Copying first leaves the record unchanged on failure. It also allows address to point at the
  // record's own localAddress, which is destructed only after the copy exists.
  JexTransportAddress copy;
  if (address != nullptr && JexTransportAddressConstructCopy(&copy, address) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to set the local address of TURN address data");
    return false;
  }
  if (data->localAddressPresent) JexTransportAddressDestruct(&data->localAddress);
  data->localAddressPresent = address != nullptr ? 1 : 0;
  // The assignment hands the contents of the copy over to the record, so the local is not
  // destructed here.
  if (address != nullptr) data->localAddress = copy;
  data->localAddressSet = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Allocation listener of TURN-UDP sockets.

namespace {

// The allocation is given a pointer to the listener field inside the socket, so stepping back by
// the field's offset finds the socket. Only a handle that points into a JexTurnSocket may be
// passed.
JexTurnSocket* SocketOf_(JexTurnAllocationListener listener) {
  return reinterpret_cast<JexTurnSocket*>(reinterpret_cast<char*>(listener) -
                                          offsetof(JexTurnSocket, listener));
}

}  // namespace

// Hands a relayed packet to the receiver as if it came from the peer, with the peer written as an
// address of this TURN transport. The source address is destructed right after the call, so a
// receiver that needs it longer has to copy it.
void JexTurnUdpAllocationListenerDataReceived(JexTurnAllocationListener listener,
                                              JexTurnAllocation*, const uint8_t* bytes,
                                              JexSizeT length, JexTurnChannel*,
                                              const JexSocketAddress* peer,
                                              const JexSocketPacketInfo* packetInfo) {
  JexTurnSocket* s = SocketOf_(listener);
  JexTransportPlugIn** plugIn = &s->plugIn->plugIn;
  JexTransportAddress source;
  if (peer == nullptr ||
      JexTransportAddressConstructFromSocketAddress(&source, plugIn, peer) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(),
                  "Unable to construct transport address for received packet");
    return;
  }
  // The receiver and the stopped flag are read together under the lock, but the call is made after
  // leaving it, so the receiver does not run with the socket locked. After Stop_ the packet is
  // dropped.
  JexCriticalSectionEnter(&s->lock);
  JexTransportReceiver receiver = s->stopped ? nullptr : s->receiver;
  JexCriticalSectionLeave(&s->lock);
  if (receiver != nullptr && (*receiver)->processPacket != nullptr)
    (*receiver)->processPacket(receiver, &s->base, bytes, length, plugIn, &source, packetInfo);
  JexTransportAddressDestruct(&source);
}

namespace {

// The addresses as text joined by ", " (a note instead when memory is
// short); the caller destructs text.
const char* PermissionText_(JexTurnAllocationListener listener,
                            const JexVector<JexIpAddress>* addresses, JexString* text) {
  // Constructed before anything can fail, so the caller can destruct it whichever text is
  // returned.
  JexStringConstructDefault(text, SocketOf_(listener)->plugIn->allocator);
  bool complete = true;
  for (const JexIpAddress* ip = addresses != nullptr ? addresses->begin : nullptr;
       ip != nullptr && ip != addresses->end; ++ip) {
    // The formatter takes a socket address, so the bare IP address is wrapped in one for which
    // only family and address are filled in.
    JexSocketAddress sa;
    memset(&sa, 0, sizeof sa);
    sa.family = ip->family;
    memcpy(sa.address, ip->address, sizeof sa.address);
    // The separator goes before each address except the first. A failed append does not end the
    // loop but clears complete, and the partial text is then replaced by the note.
    if ((ip != addresses->begin && JexStringAppendCStr(text, ", ") == nullptr) ||
        !JexSocketAddressAppendHostToString(text, &sa))
      complete = false;
  }
  return complete ? JexStringGetCStr(text) : "(addresses not shown: out of memory)";
}

}  // namespace

// The outcome is only logged. No connection or socket state changes here, so a refused permission
// does not by itself fail a pending start or connect.
void JexTurnTcpAllocationListenerPermissionCreated(JexTurnAllocationListener listener,
                                                   JexTurnAllocation*,
                                                   const JexVector<JexIpAddress>* addresses,
                                                   bool success) {
  JexString text;
  const char* shown = PermissionText_(listener, addresses, &text);
  if (success)
    JEX_LOG_INFO(JexTurnGetLogCategory(), "Permissions created for destinations %s", shown);
  else
    JEX_LOG_WARNING(JexTurnGetLogCategory(), "Permissions failed for destinations %s", shown);
  JexStringDestruct(&text);
}

// Does for the UDP table what its TCP counterpart does. The text is destructed after the log line,
// since shown may point into it.
void JexTurnUdpAllocationListenerPermissionCreated(JexTurnAllocationListener listener,
                                                   JexTurnAllocation*,
                                                   const JexVector<JexIpAddress>* addresses,
                                                   bool success) {
  JexString text;
  const char* shown = PermissionText_(listener, addresses, &text);
  if (success)
    JEX_LOG_INFO(JexTurnGetLogCategory(), "Permissions created for destinations %s", shown);
  else
    JEX_LOG_WARNING(JexTurnGetLogCategory(), "Permissions failed for destinations %s", shown);
  JexStringDestruct(&text);
}

// ---------------------------------------------------------------------------
// Sockets and connections.

// One connection handed out by a TURN socket: a channel to one peer
// (TURN-UDP) or one relay connection (TURN-TCP). Listed with its socket;
// a listener call that reports on it holds a reference, so the owner's
// DestroyConnection never frees it under a running callback.
struct JexTurnTransportConnection {
  JexTransportConnectionPlugIn* table;  // must stay first
  // One of channel and relay is set once the object is listed. It decides which table serves the
  // handle and what has to be released when the connection goes.
  JexTurnChannel* channel;
  JexTurnConnection* relay;
  // Not counted as a reference: DestroyTurnSocket_ takes down the connections still listed before
  // it frees the socket.
  JexTurnSocket* socket;
  // The owner's value, handed back with the events. CreateConnection_ takes it as an argument; for
  // an incoming relay connection it is what newConnection returned.
  void* userData;
  uint32_t references;  // the owner's (until destroyed) and running callbacks'
  bool completed;       // its connect outcome is known to the owner
  // Set under the socket lock when the connection is given up. Collect_ then passes the object
  // over, even while a running callback still holds a reference.
  bool destroyed;
  // Link of the socket's list; read and changed under the socket lock.
  JexTurnTransportConnection* next;
};

namespace {

JexTurnSocket* Sock_(JexTransportSocket* socket) {
  return reinterpret_cast<JexTurnSocket*>(socket);
}
JexTurnTransportConnection* Conn_(JexTransportConnection connection) {
  return reinterpret_cast<JexTurnTransportConnection*>(connection);
}
// The handle is the address of the table field, and Conn_ casts it back to the whole object, which
// is why table has to stay first.
JexTransportConnection Handle_(JexTurnTransportConnection* c) { return &c->table; }
JexTransportPlugIn** PlugInOf_(JexTurnSocket* s) { return &s->plugIn->plugIn; }

// Holds the socket lock until the end of the enclosing block. The listener functions end that
// block before they call the receiver, so moving such a call inside would run foreign code with
// the socket locked.
struct SocketLocked {
  JexTurnSocket* s;
  explicit SocketLocked(JexTurnSocket* socket) : s(socket) { JexCriticalSectionEnter(&s->lock); }
  ~SocketLocked() { JexCriticalSectionLeave(&s->lock); }
};

// Socket lock held.
void Unlink_(JexTurnSocket* s, JexTurnTransportConnection* c) {
  // Walks the links instead of the objects, so removing the head needs no special case. An object
  // that is not in the list is left as it is.
  for (JexTurnTransportConnection** p = &s->connections; *p != nullptr; p = &(*p)->next) {
    if (*p == c) {
      *p = c->next;
      c->next = nullptr;
      return;
    }
  }
}

// Drops one reference; the last frees the object (its channel or relay
// reference has gone with the owner's DestroyConnection).
void Release_(JexTurnSocket* s, JexTurnTransportConnection* c) {
  // The answer is kept in a local, because once the lock is left another thread may drop the last
  // reference and free c. With a count of 2, the first release sees 1 and leaves the object alone,
  // the second sees 0 and frees it.
  bool last;
  {
    SocketLocked lock(s);
    last = --c->references == 0;
  }
  if (last) JexAllocatorDeallocate(s->plugIn->allocator, c, sizeof *c);
}

// The live connection objects on a channel or relay connection (null
// matches nothing), each with a reference taken; pending: only those whose
// connect outcome is still owed, marked completed.
struct Targets {
  // The first 8 targets need no allocation; a ninth moves the list to allocated memory for 16, a
  // seventeenth to 32.
  JexTurnTransportConnection* onStack[8];
  JexTurnTransportConnection** items = onStack;
  JexSizeT count = 0;
  JexSizeT capacity = 8;
  JexAllocator* allocator = nullptr;
  ~Targets() {
    // The allocator wants the size back, and capacity holds the size of the latest allocation.
    if (items != onStack) JexAllocatorDeallocate(allocator, items, capacity * sizeof *items);
  }
  bool Add(JexTurnTransportConnection* c) {
    if (count == capacity) {
      auto* fresh = static_cast<JexTurnTransportConnection**>(
          JexAllocatorAllocateArray(allocator, capacity * 2, sizeof *items));
      // On failure the present list and count stay valid, so the targets collected so far still
      // get their event.
      if (fresh == nullptr) return false;
      memcpy(fresh, items, count * sizeof *items);
      if (items != onStack) JexAllocatorDeallocate(allocator, items, capacity * sizeof *items);
      items = fresh;
      capacity *= 2;
    }
    items[count++] = c;
    return true;
  }
};

// Takes a snapshot under the lock for the listener functions, which then call the receiver without
// it. Each collected object carries a reference that the caller has to give back with Release_
// once its callback is done; without it, a callback that destroys its own connection would free
// the object still in use.
void Collect_(JexTurnSocket* s, JexTurnChannel* channel, JexTurnConnection* relay, bool pending,
              Targets* out) {
  out->allocator = s->plugIn->allocator;
  SocketLocked lock(s);
  for (JexTurnTransportConnection* c = s->connections; c != nullptr; c = c->next) {
    // With a channel given and relay null, only the channel test counts: a connection on another
    // channel is skipped and one on this channel goes on.
    if (c->destroyed || (channel != nullptr && c->channel != channel) ||
        (relay != nullptr && c->relay != relay) || (channel == nullptr && relay == nullptr))
      continue;
    if (pending && c->completed) continue;
    // At this point neither completed nor references has changed, so an object that did not fit is
    // not marked as told and holds no stray reference.
    if (!out->Add(c)) {
      JEX_LOG_ERROR(JexTurnGetLogCategory(), "Could not report an event of TURN connection %p",
                    (void*)c);
      continue;
    }
    // Set under the same lock as the test above, so two outcomes arriving together cannot both be
    // reported to one connection.
    if (pending) c->completed = true;
    ++c->references;
  }
}

// Does not look at stopped, so events of existing connections still reach the receiver after
// Stop_. Incoming UDP packets and new relay connections, in contrast, are checked against it.
JexTransportReceiver Receiver_(JexTurnSocket* s) {
  SocketLocked lock(s);
  return s->receiver;
}

// Allocation listener, both plug-ins.

void ListenerAllocateComplete_(JexTurnAllocationListener listener, JexTurnAllocation*, bool success,
                               int32_t status) {
  JexTurnSocket* s = SocketOf_(listener);
  JexTransportReceiver receiver;
  {
    SocketLocked lock(s);
    if (!s->starting) {
      // A failure that comes before StartAsync_ is remembered, so that a later start is refused
      // instead of waiting for an outcome that has already passed.
      if (!success) s->failedBeforeStart = true;
      return;
    }
    // Cleared before the outcome is passed on, so one start gets one completion; a further report
    // ends in the branch above.
    s->starting = false;
    s->started = success;
    receiver = s->receiver;
    // The synchronous start only stores and signals, under the lock.
    if (JexTransportSocketCompleteStart(&s->base, success, status)) return;
  }
  // This was an asynchronous start: the receiver was copied under the lock and is called after
  // leaving it. Both the receiver and its slot may be null.
  if (receiver != nullptr && (*receiver)->startComplete != nullptr)
    (*receiver)->startComplete(receiver, &s->base, success, status);
}

// The socket asks nobody for credentials: they come with the transport
// or the address data, so a challenge they cannot answer ends the
// allocation.
void ListenerCredentialsRequired_(JexTurnAllocationListener listener, JexTurnAllocation* allocation,
                                  JexTurnDestination*, const char*) {
  (void)listener;
  JexTurnAllocationStop(allocation);
}

void ListenerAllocationClosed_(JexTurnAllocationListener listener, JexTurnAllocation*,
                               int32_t status) {
  JexTurnSocket* s = SocketOf_(listener);
  JexTransportReceiver receiver;
  {
    SocketLocked lock(s);
    // Only a socket that had started reports its closing. Stop_ clears started before it stops the
    // allocation, so a stop asked for by the owner gives no socketClosed, and a failed start is
    // left to startComplete.
    if (!s->started) return;
    s->started = false;
    receiver = s->stopped ? nullptr : s->receiver;
  }
  if (receiver != nullptr && (*receiver)->socketClosed != nullptr)
    (*receiver)->socketClosed(receiver, &s->base, status);
}

// Every connection waiting on the channel hears the outcome, also those
// that found the channel already made for their peer.
void ListenerChannelBindComplete_(JexTurnAllocationListener listener, JexTurnAllocation*,
                                  JexTurnChannel* channel, bool success, int32_t status) {
  JexTurnSocket* s = SocketOf_(listener);
  Targets targets;
  // Passing true for pending leaves out connections that were told "connected" on creation and
  // marks the others, so the outcome is not repeated to them later.
  Collect_(s, channel, nullptr, true, &targets);
  JexTransportReceiver receiver = Receiver_(s);
  for (JexSizeT i = 0; i < targets.count; ++i) {
    JexTurnTransportConnection* c = targets.items[i];
    if (receiver != nullptr && (*receiver)->connectComplete != nullptr)
      (*receiver)->connectComplete(receiver, Handle_(c), c->userData, success, status);
    // The callback may have destroyed the connection, in which case this is the last reference and
    // frees it. c must not be used after this line.
    Release_(s, c);
  }
}

void ListenerChannelClosed_(JexTurnAllocationListener listener, JexTurnAllocation*,
                            JexTurnChannel* channel, int32_t status) {
  JexTurnSocket* s = SocketOf_(listener);
  Targets targets;
  // Passing false for pending means that live connections on the channel hear of the closing
  // whether or not their connect outcome was reported.
  Collect_(s, channel, nullptr, false, &targets);
  JexTransportReceiver receiver = Receiver_(s);
  for (JexSizeT i = 0; i < targets.count; ++i) {
    JexTurnTransportConnection* c = targets.items[i];
    if (receiver != nullptr && (*receiver)->connectionClosed != nullptr)
      (*receiver)->connectionClosed(receiver, Handle_(c), c->userData, status);
    Release_(s, c);
  }
}

// Transport table.

JexTurnAddressData* DataOf_(JexTransportPlugIn** plugIn, const JexTransportAddress* address) {
  // An address of another transport may carry plug-in data of a different type, so the cast is
  // made only for an address of this same plugIn. The null given otherwise makes socket creation
  // fall back to the transport's own settings.
  if (address == nullptr || address->plugIn != plugIn ||
      (address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) == 0)
    return nullptr;
  return static_cast<JexTurnAddressData*>(address->plugInData);
}

// Last step of both regular destruction and failed creation. The allocator is read first, since it
// is reached through the socket. The allocation, client and lower socket must already be gone, as
// they are not looked at here.
void FreeSocket_(JexTurnSocket* s) {
  JexAllocator* allocator = s->plugIn->allocator;
  JexCriticalSectionDestruct(&s->lock);
  JexTransportSocketDestructBase(&s->base);
  JexAllocatorDeallocate(allocator, s, sizeof *s);
}

// Builds the socket from the bottom up: destination, lower address, lower socket, client,
// allocation, permissions. Each failure jumps to the label that undoes what exists so far, and the
// labels fall through in reverse order, so a new step needs its undo at the matching place. The
// last two arguments matter only for port pairs. status may be null.
JexTransportSocket* CreateTurnSocketImpl_(JexTransportPlugIn** plugIn,
                                          const JexTransportAddress* localAddress,
                                          JexSocketStatus* status, bool portPair,
                                          JexTurnAllocation* other) {
  JexSocketStatus ignored;
  if (status == nullptr) status = &ignored;
  *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  JexTurnUdpTransport* t = UdpTransport_(plugIn);
  JexAllocator* allocator = t->allocator;
  const JexTurnAddressData* data = DataOf_(plugIn, localAddress);
  auto* s = static_cast<JexTurnSocket*>(JexAllocatorAllocate(allocator, sizeof(JexTurnSocket)));
  if (s == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Could not allocate TURN socket");
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // Zero stands for not started, no connections and no destination of its own. The cleanup below
  // depends on ownsDestination staying false until a private destination exists.
  memset(static_cast<void*>(s), 0, sizeof *s);
  s->plugIn = t;
  s->listener = t->relayedTransport == JEX_TURN_TRANSPORT_TCP ? &g_tcpListenerTable
                                                              : &g_udpListenerTable;
  JexTransportAddress lowerAddress;
  bool lowerAddressBuilt = false;
  // FreeSocket_ destructs both the base and the lock, so until both exist a failure has to free by
  // hand.
  if (JexTransportSocketConstructBase(&s->base, &g_socketTable) == nullptr) {
    JexAllocatorDeallocate(allocator, s, sizeof *s);
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) {
    JexTransportSocketDestructBase(&s->base);
    JexAllocatorDeallocate(allocator, s, sizeof *s);
    return nullptr;
  }
  // 2. The destination.
  if (data != nullptr && data->destinationPresent && data->destination != nullptr) {
    // A destination named by the address is shared, not copied, and the address's credentials are
    // stored in that shared object. GetLocalAddress_ hands out such addresses, so a second socket
    // can work with the first one's destination.
    s->destination = data->destination;
    if (data->usernamePresent && data->passwordPresent &&
        !JexTurnDestinationSetCredentials(s->destination, JexStringGetCStr(&data->username),
                                          JexStringGetCStr(&data->password))) {
      JEX_LOG_ERROR(JexTurnGetLogCategory(), "Could not set the credentials of TURN socket %p",
                    (void*)s);
      goto noDestination;
    }
  } else if (data == nullptr || !data->usernamePresent || !data->passwordPresent) {
    // Without a complete pair of credentials in the address, the socket uses the transport's
    // destination, together with the credentials stored there.
    s->destination = &t->destination;
  } else {
    // The address brings credentials but no destination, so the socket gets a private one for the
    // same server. Storing them in the transport's destination would change it for the other
    // sockets as well.
    if (JexTurnDestinationConstruct(&s->ownDestination, &t->destination.serverAddress, allocator) ==
        nullptr)
      goto noDestination;
    // Set only after the construct has succeeded: a failed construct jumps past the destruct,
    // while failures from here on go through it.
    s->ownsDestination = true;
    s->destination = &s->ownDestination;
    if (!JexTurnDestinationSetCredentials(s->destination, JexStringGetCStr(&data->username),
                                          JexStringGetCStr(&data->password)))
      goto noLowerAddress;
  }
  // 3. The lower local address.
  if (data != nullptr && data->localAddressSet) {
    // With localAddressSet but no address present, the default is worked out from this socket's
    // own destination, whose server may have another address family than the transport's.
    lowerAddressBuilt =
        data->localAddressPresent
            ? JexTransportAddressConstructCopy(&lowerAddress, &data->localAddress) != nullptr
            : JexTransportAddressConstructTurnDefaultLocalAddr(
                  &lowerAddress, t->lower, &s->destination->serverAddress) != nullptr;
  } else {
    // No choice was made in the address, so the default stored when the transport was constructed
    // applies.
    lowerAddressBuilt = JexTransportAddressConstructCopy(&lowerAddress, &t->defaultLocalAddress) !=
                        nullptr;
  }
  if (!lowerAddressBuilt) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(),
                  "Could not build the lower local address of TURN socket %p", (void*)s);
    goto noLowerAddress;
  }
  // 4. The lower socket.
  if (t->lower == nullptr || *t->lower == nullptr || (*t->lower)->createSocket == nullptr ||
      (s->lowerSocket = (*t->lower)->createSocket(t->lower, &lowerAddress, status)) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Could not open the lower socket of TURN socket %p",
                  (void*)s);
    goto noLowerSocket;
  }
  // 5. The client.
  s->client = static_cast<JexTurnClient*>(JexAllocatorAllocate(allocator, sizeof(JexTurnClient)));
  // createSocket was given status and may have written its own result there, so the failures from
  // here on set it again before they leave.
  if (s->client == nullptr) {
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    goto noClientMemory;
  }
  if (JexTurnClientConstruct(s->client, t->lower, s->lowerSocket, t->timerManager, allocator) ==
      nullptr) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    goto noClient;
  }
  // 6. The family peers must have.
  {
    // The extra block ends the scope of sa before the labels: C++ rejects a goto that jumps past
    // an initialised variable into its scope.
    const JexSocketAddress* sa = JexTransportAddressGetSocketAddress(localAddress);
    // 2 stands for IPv6 and 1 for the rest, including a local address that is null or has no
    // socket address. CanConnectTo_ compares peers against this value.
    s->family = sa != nullptr && sa->family == JEX_SOCKETADDRESS_FAMILY_IPV6 ? 2 : 1;
  }
  // 7. The allocation.
  s->allocation =
      static_cast<JexTurnAllocation*>(JexAllocatorAllocate(allocator, sizeof(JexTurnAllocation)));
  if (s->allocation == nullptr) {
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    goto noAllocationMemory;
  }
  // The allocation gets the address of s->listener, from which SocketOf_ computes the socket, so
  // the socket must not move while the allocation exists.
  if (JexTurnAllocationConstructPair(s->allocation, s->client, t->relayedTransport, portPair, other,
                                     s->destination, &s->listener, allocator) == nullptr) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    goto noAllocation;
  }
  // 8. The permissions the address asks for.
  if (data != nullptr && !JexVectorIsEmpty(&data->permissions) &&
      !JexTurnAllocationAddPermissions(s->allocation, &data->permissions)) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    goto noPermissions;
  }
  // The lower address served only to open the lower socket, so it is destructed on success as
  // well.
  JexTransportAddressDestruct(&lowerAddress);
  *status = JEX_SOCKETSTATUS_OK;
  return &s->base;

noPermissions:
  // The allocation is stopped before it is destructed, in the same order as in DestroyTurnSocket_.
  JexTurnAllocationStopNow(s->allocation);
  JexTurnAllocationDestruct(s->allocation);
noAllocation:
  JexAllocatorDeallocate(allocator, s->allocation, sizeof(JexTurnAllocation));
noAllocationMemory:
  JexTurnClientDestruct(s->client);
noClient:
  JexAllocatorDeallocate(allocator, s->client, sizeof(JexTurnClient));
noClientMemory:
  (*t->lower)->destroySocket(t->lower, s->lowerSocket);
noLowerSocket:
  JexTransportAddressDestruct(&lowerAddress);
noLowerAddress:
  // This label is also reached when a shared destination is in use; the flag keeps that one from
  // being destructed.
  if (s->ownsDestination) JexTurnDestinationDestruct(&s->ownDestination);
noDestination:
  FreeSocket_(s);
  return nullptr;
}

JexTransportSocket* CreateTurnSocket_(JexTransportPlugIn** plugIn,
                                      const JexTransportAddress* localAddress,
                                      JexSocketStatus* status) {
  // A single socket asks for no port pair and has no partner allocation.
  return CreateTurnSocketImpl_(plugIn, localAddress, status, false, nullptr);
}

void DestroyTurnSocket_(JexTransportPlugIn** plugIn, JexTransportSocket* socket);

// An RTP/RTCP pair: the first socket's allocation asks for an even port
// with the next one reserved, the second allocates that next port.
bool CreateTurnSocketPair_(JexTransportPlugIn** plugIn, const JexTransportAddress* address1,
                           const JexTransportAddress* address2, JexTransportSocket** socket1,
                           JexTransportSocket** socket2, JexSocketStatus* status1,
                           JexSocketStatus* status2) {
  JexSocketStatus ignored1, ignored2;
  if (status1 == nullptr) status1 = &ignored1;
  if (status2 == nullptr) status2 = &ignored2;
  *socket1 = *socket2 = nullptr;
  *status2 = JEX_SOCKETSTATUS_MISCELLANEOUS;
  JexTransportSocket* first = CreateTurnSocketImpl_(plugIn, address1, status1, true, nullptr);
  if (first == nullptr) return false;
  JexTransportSocket* second =
      CreateTurnSocketImpl_(plugIn, address2, status2, true, Sock_(first)->allocation);
  if (second == nullptr) {
    // The output pointers are still null at this point, so the caller has nothing to destroy when
    // only the first socket could be made.
    DestroyTurnSocket_(plugIn, first);
    return false;
  }
  *socket1 = first;
  *socket2 = second;
  return true;
}

// Takes down what CreateTurnSocketImpl_ built, from the top: allocation and client are stopped
// first, then leftover connections are dropped, and the lower socket goes after the client that
// was constructed on it. Connection handles of this socket must not be used afterwards, because
// the objects still listed are freed here. A null socket is accepted.
void DestroyTurnSocket_(JexTransportPlugIn** plugIn, JexTransportSocket* socket) {
  if (socket == nullptr) return;
  JexTurnSocket* s = Sock_(socket);
  JexTurnUdpTransport* t = UdpTransport_(plugIn);
  JexAllocator* allocator = t->allocator;
  JexTurnAllocationStopNow(s->allocation);
  JexTurnClientStop(s->client);
  // Connections the owner left: their channels and relay connections go
  // before the allocation.
  for (;;) {
    JexTurnTransportConnection* c;
    {
      // Each round detaches one object under the lock and ends the inner block, so its channel or
      // relay is released with the socket unlocked.
      SocketLocked lock(s);
      c = s->connections;
      if (c == nullptr) break;
      s->connections = c->next;
      c->destroyed = true;
    }
    if (c->channel != nullptr) JexTurnChannelRelease(c->channel);
    if (c->relay != nullptr) JexTurnConnectionRelease(c->relay);
    JexAllocatorDeallocate(allocator, c, sizeof *c);
  }
  JexTurnAllocationDestruct(s->allocation);
  JexAllocatorDeallocate(allocator, s->allocation, sizeof(JexTurnAllocation));
  JexTurnClientDestruct(s->client);
  JexAllocatorDeallocate(allocator, s->client, sizeof(JexTurnClient));
  (*t->lower)->destroySocket(t->lower, s->lowerSocket);
  if (s->ownsDestination) JexTurnDestinationDestruct(&s->ownDestination);
  FreeSocket_(s);
}

// Socket table.

bool StartAsync_(JexTransportSocket* socket, JexTransportReceiver receiver, int32_t* state,
                 JexSocketStatus* status) {
  JexTurnSocket* s = Sock_(socket);
  JexSocketStatus ignored;
  int32_t ignoredState;
  if (status == nullptr) status = &ignored;
  if (state == nullptr) state = &ignoredState;
  *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  {
    SocketLocked lock(s);
    // A start is refused while another is running or has succeeded. failedBeforeStart stays set,
    // so a socket whose allocation failed early refuses later starts too.
    if (s->failedBeforeStart || s->started || s->starting) {
      JEX_LOG_INFO(JexTurnGetLogCategory(), "Not starting TURN socket %p: %s", (void*)s,
                   s->failedBeforeStart ? "its allocation has already failed" : "already started");
      return false;
    }
    // Receiver and flags are in place before anything is started, because the outcome may arrive
    // through the listener before this function returns.
    s->receiver = receiver;
    s->stopped = false;
    s->starting = true;
  }
  // Started without the socket lock: a failure the allocation reports at
  // once comes back through the listener, which takes it.
  int32_t startStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
  // The client has to run before the allocation; if it cannot start, the && leaves the allocation
  // unstarted and startStatus is the client's.
  bool ok = JexTurnClientStart(s->client, &startStatus) &&
            JexTurnAllocationStart(s->allocation, &startStatus);
  SocketLocked lock(s);
  // Success here means only that the start is under way, so the state is pending and startComplete
  // brings the result.
  if (ok && !s->failedBeforeStart) {
    *state = JEX_TRANSPORT_STARTSTATE_PENDING;
    *status = JEX_SOCKETSTATUS_OK;
    return true;
  }
  // Cleared so that a late report is not delivered as the completion of a start this call already
  // reports as failed. A startStatus that still says OK is replaced, so that a false result does
  // not come with a good status.
  s->starting = false;
  *status = startStatus != JEX_SOCKETSTATUS_OK ? startStatus : JEX_SOCKETSTATUS_MISCELLANEOUS;
  return false;
}

void Stop_(JexTransportSocket* socket) {
  JexTurnSocket* s = Sock_(socket);
  {
    SocketLocked lock(s);
    // With started cleared first, ListenerAllocationClosed_ returns early and the owner gets no
    // socketClosed for its own stop. starting is left alone, so a start that is still pending can
    // get its startComplete.
    s->started = false;
    s->stopped = true;
  }
  // Called after the lock is left, because the listener functions that a stop may lead to take the
  // socket lock themselves.
  JexTurnAllocationStop(s->allocation);
  if (s->lowerSocket != nullptr && s->lowerSocket->plugIn->stop != nullptr)
    s->lowerSocket->plugIn->stop(s->lowerSocket);
}

JexTransportConnection CreateConnection_(JexTransportSocket* socket,
                                         const JexTransportAddress* remoteAddress, void* userData,
                                         int32_t* connectState, JexSocketStatus* status) {
  JexTurnSocket* s = Sock_(socket);
  JexSocketStatus ignored;
  int32_t ignoredState;
  // Callers may pass null for either output; pointing them at locals lets the assignments below go
  // without checks.
  if (status == nullptr) status = &ignored;
  if (connectState == nullptr) connectState = &ignoredState;
  *connectState = 0;
  *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  const JexSocketAddress* peer =
      remoteAddress != nullptr ? JexTransportAddressGetSocketAddress(remoteAddress) : nullptr;
  // The channel or relay connection is opened to this peer, so a remote address without a socket
  // address cannot be used.
  if (peer == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(),
                  "Cannot connect TURN socket %p: the remote address has no socket address",
                  (void*)s);
    return nullptr;
  }
  JexAllocator* allocator = s->plugIn->allocator;
  auto* c = static_cast<JexTurnTransportConnection*>(
      JexAllocatorAllocate(allocator, sizeof(JexTurnTransportConnection)));
  if (c == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Could not allocate TURN connection");
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // Zeroing also leaves channel and relay null, which is how a failed open is recognised below.
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->socket = s;
  c->userData = userData;
  c->references = 1;
  // The socket lock is held until the object is listed, so an outcome
  // reported meanwhile on the loop thread finds it.
  SocketLocked lock(s);
  bool connected = false;
  if (s->plugIn->relayedTransport == JEX_TURN_TRANSPORT_TCP) {
    c->table = &g_relayConnectionTable;
    c->relay = JexTurnConnectionOpen(s->allocation, peer, c);
  } else {
    c->table = &g_channelConnectionTable;
    if (JexTurnChannelConstruct(&c->channel, s->allocation, peer, c) != nullptr) {
      // A peer that already has a channel shares it: connected at once
      // when it is bound, else this connection waits for the same outcome.
      JexCriticalSectionEnter(&s->allocation->lock);
      // The channel's state is guarded by the allocation lock, taken here inside the socket lock.
      // Code holding the allocation lock must therefore not wait for the socket lock, or the two
      // could block each other.
      connected = c->channel->state == JEX_TURNCHANNEL_STATE_BOUND;
      JexCriticalSectionLeave(&s->allocation->lock);
    }
  }
  // The object is not listed yet and its handle has not been given out, so it is freed directly
  // without going through Release_.
  if (c->channel == nullptr && c->relay == nullptr) {
    JexAllocatorDeallocate(allocator, c, sizeof *c);
    return nullptr;
  }
  // A connection that is connected at once has its outcome in connectState. Marking it completed
  // keeps Collect_ from reporting that outcome a second time through connectComplete.
  c->completed = connected;
  c->next = s->connections;
  s->connections = c;
  *connectState = connected ? JEX_TRANSPORT_CONNECTSTATE_CONNECTED
                            : JEX_TRANSPORT_CONNECTSTATE_CONNECTING;
  *status = JEX_SOCKETSTATUS_OK;
  return Handle_(c);
}

// Gives up the owner's side of a connection. It leaves the list under the lock, so later events do
// not find it, and its channel or relay is released after the lock is left. A callback still
// running on the object holds its own reference, so the memory stays until that callback's
// Release_.
void DestroyConnection_(JexTransportSocket* socket, JexTransportConnection connection) {
  if (connection == nullptr) return;
  JexTurnSocket* s = Sock_(socket);
  JexTurnTransportConnection* c = Conn_(connection);
  JexTurnChannel* channel;
  JexTurnConnection* relay;
  {
    SocketLocked lock(s);
    if (c->destroyed) return;
    c->destroyed = true;
    Unlink_(s, c);
    channel = c->channel;
    relay = c->relay;
  }
  if (relay != nullptr) {
    JexTurnConnectionClose(relay);
    JexTurnConnectionRelease(relay);
  }
  if (channel != nullptr) JexTurnChannelRelease(channel);
  Release_(s, c);
}

// The local address of a TURN socket is the relayed address, so the call fails until the
// allocation has one. The mapped address is added as the related address when it is known, and its
// absence is not an error.
bool GetLocalAddress_(JexTransportSocket* socket, JexTransportAddress* address) {
  JexTurnSocket* s = Sock_(socket);
  JexSocketAddress relayed, mapped;
  if (!JexTurnAllocationGetRelayedAddress(s->allocation, &relayed)) return false;
  if (JexTransportAddressConstructFromSocketAddress(address, PlugInOf_(s), &relayed) == nullptr)
    return false;
  if (JexTurnAllocationGetMappedAddress(s->allocation, &mapped))
    JexTransportAddressSetRelated(address, &mapped);
  JexTurnAddressData* data = DataOf_(PlugInOf_(s), address);
  if (data != nullptr) {
    // The destination is lent, not copied, so a socket created from this address works with the
    // same one. When this socket owns its destination, the pointer is good only as long as the
    // socket exists.
    data->destination = s->destination;
    data->destinationPresent = 1;
  }
  return true;
}

// Runs op on the transport connection of a STUN connection of the
// allocation (its server connection, or a relay's data connection) under
// the allocation lock, which keeps that connection open meanwhile; false
// without one. Transport connection queries never call back.
template <typename Op>
bool OnTransportConnection_(JexTurnAllocation* a, JexStunConnection* const* connection, Op op) {
  // The parameter points at the allocation's or relay's field instead of carrying its value,
  // because the field may change until the lock is held; it is read only after entering.
  JexCriticalSectionEnter(&a->lock);
  JexTransportConnection tc = *connection != nullptr ? (*connection)->connection : nullptr;
  bool ok = tc != nullptr && *tc != nullptr && op(tc);
  JexCriticalSectionLeave(&a->lock);
  return ok;
}

// Calls a slot of a transport connection's table; false when the table
// has no such slot.
template <auto Slot, typename... A>
bool CallConnectionSlot_(JexTransportConnection tc, A... args) {
  // Slot is a member pointer fixed at compile time, so one template serves getters and setters of
  // different types. The handle goes in as the first argument, as the table functions expect.
  auto f = (*tc)->*Slot;
  return f != nullptr && f(tc, args...);
}

// Queries go to the lower socket and, when it cannot answer (a stream
// socket that only connects), to the allocation's server connection;
// settings go to both and succeed when either takes them.
template <auto SocketSlot, auto ConnectionSlot, typename T>
bool SocketQuery_(JexTransportSocket* socket, T* value) {
  JexTurnSocket* s = Sock_(socket);
  JexTransportSocket* lower = s->lowerSocket;
  auto f = lower->plugIn->*SocketSlot;
  // A lower socket that has the slot but answers false is treated like one without it: the
  // question goes on to the server connection.
  if (f != nullptr && f(lower, value)) return true;
  return OnTransportConnection_(
      s->allocation, &s->allocation->serverConnection,
      [&](JexTransportConnection tc) { return CallConnectionSlot_<ConnectionSlot>(tc, value); });
}
template <auto SocketSlot, auto ConnectionSlot, typename T>
bool SocketSetting_(JexTransportSocket* socket, T value) {
  JexTurnSocket* s = Sock_(socket);
  JexTransportSocket* lower = s->lowerSocket;
  auto f = lower->plugIn->*SocketSlot;
  // Both calls are made before their results are combined; a single || over the calls would skip
  // the connection as soon as the socket had accepted.
  bool a = f != nullptr && f(lower, value);
  bool b = OnTransportConnection_(
      s->allocation, &s->allocation->serverConnection,
      [&](JexTransportConnection tc) { return CallConnectionSlot_<ConnectionSlot>(tc, value); });
  return a || b;
}
// This and the five functions after it only pair a socket slot with the connection slot of the
// same name; the order of asking lies in the two templates above.
bool GetSendBufferSize_(JexTransportSocket* socket, uint32_t* size) {
  return SocketQuery_<&JexTransportSocketPlugIn::getSendBufferSize,
                      &JexTransportConnectionPlugIn::getSendBufferSize>(socket, size);
}
bool SetSendBufferSize_(JexTransportSocket* socket, uint32_t size) {
  return SocketSetting_<&JexTransportSocketPlugIn::setSendBufferSize,
                        &JexTransportConnectionPlugIn::setSendBufferSize>(socket, size);
}
bool GetReceiveBufferSize_(JexTransportSocket* socket, uint32_t* size) {
  return SocketQuery_<&JexTransportSocketPlugIn::getReceiveBufferSize,
                      &JexTransportConnectionPlugIn::getReceiveBufferSize>(socket, size);
}
bool SetReceiveBufferSize_(JexTransportSocket* socket, uint32_t size) {
  return SocketSetting_<&JexTransportSocketPlugIn::setReceiveBufferSize,
                        &JexTransportConnectionPlugIn::setReceiveBufferSize>(socket, size);
}
bool GetPrecedence_(JexTransportSocket* socket, int32_t* value) {
  return SocketQuery_<&JexTransportSocketPlugIn::getPrecedence,
                      &JexTransportConnectionPlugIn::getPrecedence>(socket, value);
}
bool SetPrecedence_(JexTransportSocket* socket, int32_t dscpClass) {
  return SocketSetting_<&JexTransportSocketPlugIn::setPrecedence,
                        &JexTransportConnectionPlugIn::setPrecedence>(socket, dscpClass);
}

// Tells whether a peer address can be reached through the relay. Its transport must have the plain
// name "UDP" or "TCP", matching what is relayed, and its family must be the one fixed at creation.
// An address of a TURN transport, whose name reads like "TURN UDP/TLS", does not match.
bool CanConnectTo_(JexTransportSocket* socket, const JexTransportAddress* remote) {
  JexTurnSocket* s = Sock_(socket);
  if (remote == nullptr || remote->plugIn == nullptr || *remote->plugIn == nullptr ||
      (*remote->plugIn)->getName == nullptr)
    return false;
  const char* wanted = s->plugIn->relayedTransport == JEX_TURN_TRANSPORT_TCP ? "TCP" : "UDP";
  const char* name = (*remote->plugIn)->getName(remote->plugIn);
  if (name == nullptr || strcmp(name, wanted) != 0) return false;
  const JexSocketAddress* sa = JexTransportAddressGetSocketAddress(remote);
  if (sa == nullptr) return false;
  // Translates the socket's own coding, 2 for IPv6 and otherwise IPv4, to the socket address
  // constants.
  int32_t family = s->family == 2 ? JEX_SOCKETADDRESS_FAMILY_IPV6 : JEX_SOCKETADDRESS_FAMILY_IPV4;
  return sa->family == family;
}

// Connection tables.

int32_t ChannelGetState_(JexTransportConnection connection) {
  JexTurnChannel* channel = Conn_(connection)->channel;
  JexCriticalSectionEnter(&channel->allocation->lock);
  // Read under the allocation lock and translated after it. States other than bound and stopped
  // count as connecting.
  int32_t state = channel->state;
  JexCriticalSectionLeave(&channel->allocation->lock);
  if (state == JEX_TURNCHANNEL_STATE_BOUND) return JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
  if (state == JEX_TURNCHANNEL_STATE_STOPPED) return JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  return JEX_TRANSPORTCONNECTIONSTATE_CONNECTING;
}

// Stops the channel but keeps the connection object and its channel reference, so the handle stays
// usable until DestroyConnection_.
void ChannelShutDown_(JexTransportConnection connection) {
  JexTurnChannelStop(Conn_(connection)->channel);
}

bool ChannelSendMsg_(JexTransportConnection connection, const JexSocketBuffer* buffers,
                     JexSizeT count) {
  return JexTurnChannelSendMsg(Conn_(connection)->channel, buffers, count);
}

// Wraps the bytes in one buffer, so that both send slots take the same path.
bool ChannelSend_(JexTransportConnection connection, const void* bytes, JexSizeT length) {
  JexSocketBuffer buffer = {bytes, length};
  return ChannelSendMsg_(connection, &buffer, 1);
}

// Serves both kinds of connection. A channel's peer is copied under the allocation lock; a relay
// connection is asked for its peer and may have none to give, which makes the result false.
bool PeerOf_(JexTurnTransportConnection* c, JexSocketAddress* peer) {
  if (c->channel != nullptr) {
    JexCriticalSectionEnter(&c->channel->allocation->lock);
    *peer = c->channel->peer;
    JexCriticalSectionLeave(&c->channel->allocation->lock);
    return true;
  }
  return c->relay != nullptr && JexTurnConnectionGetPeer(c->relay, peer);
}

// Connections of one socket share its relayed address as their local address. Unlike
// GetLocalAddress_, this adds neither the mapped address nor the destination. It is false while
// there is no relayed address.
bool ConnectionGetLocalAddress_(JexTransportConnection connection, JexTransportAddress* address) {
  JexTurnSocket* s = Conn_(connection)->socket;
  JexSocketAddress relayed;
  if (!JexTurnAllocationGetRelayedAddress(s->allocation, &relayed)) return false;
  return JexTransportAddressConstructFromSocketAddress(address, PlugInOf_(s), &relayed) != nullptr;
}

bool ConnectionGetRemoteAddress_(JexTransportConnection connection, JexTransportAddress* address) {
  JexTurnTransportConnection* c = Conn_(connection);
  JexSocketAddress peer;
  if (!PeerOf_(c, &peer)) return false;
  // The peer is given as an address of this TURN transport, the same form in which received
  // packets name their source.
  return JexTransportAddressConstructFromSocketAddress(address, PlugInOf_(c->socket), &peer) !=
         nullptr;
}

JexSizeT ConnectionGetRemoteAddressText_(JexTransportConnection connection, char* buffer,
                                         JexSizeT size) {
  JexSocketAddress peer;
  if (!PeerOf_(Conn_(connection), &peer)) {
    // Without a peer the text becomes empty, provided there is room for the terminator, so a
    // caller that ignores the 0 can still print the buffer.
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
    return 0;
  }
  return JexSocketAddressToString(&peer, buffer, size);
}

}  // namespace

// ---------------------------------------------------------------------------
// TURN-TCP: relay connections as transport connections.

namespace {

// Wraps a relay connection opened from the peer's side and offers it to the receiver. The result
// is the new object when it is accepted; null means refused, which is also the answer after Stop_,
// without a newConnection slot, or when memory is short.
void* ListenerNewRelayConnection_(JexTurnAllocationListener listener, JexTurnAllocation*,
                                  JexTurnConnection* relay) {
  JexTurnSocket* s = SocketOf_(listener);
  JexAllocator* allocator = s->plugIn->allocator;
  auto* c = static_cast<JexTurnTransportConnection*>(
      JexAllocatorAllocate(allocator, sizeof(JexTurnTransportConnection)));
  if (c == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Could not allocate TURN connection");
    return nullptr;
  }
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->table = &g_relayConnectionTable;
  c->socket = s;
  c->relay = relay;
  // An incoming connection has no connect outcome to wait for, so a pending search in Collect_ has
  // to pass it over.
  c->completed = true;
  c->references = 2;  // the owner's and this call's
  JexTransportReceiver receiver;
  {
    SocketLocked lock(s);
    receiver = s->stopped ? nullptr : s->receiver;
    // Listed before the receiver is asked, because the receiver gets the handle and may destroy
    // the connection from inside newConnection, which unlinks it.
    c->next = s->connections;
    s->connections = c;
  }
  void* userData = receiver != nullptr && (*receiver)->newConnection != nullptr
                       ? (*receiver)->newConnection(receiver, &s->base, Handle_(c), PlugInOf_(s))
                       : nullptr;
  bool keep;
  {
    SocketLocked lock(s);
    // A null userData is the receiver's refusal. A connection destroyed during the call is not
    // kept either, even if the receiver returned a value for it.
    keep = userData != nullptr && !c->destroyed;
    if (keep) c->userData = userData;
    // The count starts at 2. Accepted: the release below leaves 1. Refused: 1 here and 0 below,
    // which frees it. Destroyed during the call: DestroyConnection_ already made it 1, so this
    // block is skipped and the release below frees it.
    if (!keep && !c->destroyed) {
      c->destroyed = true;
      Unlink_(s, c);
      --c->references;  // the owner's: refused
    }
  }
  Release_(s, c);
  // Accepted: the relay connection's reference now belongs to the object.
  return keep ? static_cast<void*>(c) : nullptr;
}

// Relay counterpart of ListenerChannelBindComplete_: it tells the connections that
// CreateConnection_ left waiting and marks them, so the outcome is reported to them once.
void ListenerRelayConnectComplete_(JexTurnAllocationListener listener, JexTurnAllocation*,
                                   JexTurnConnection* relay, bool success, int32_t status) {
  JexTurnSocket* s = SocketOf_(listener);
  Targets targets;
  Collect_(s, nullptr, relay, true, &targets);
  JexTransportReceiver receiver = Receiver_(s);
  for (JexSizeT i = 0; i < targets.count; ++i) {
    JexTurnTransportConnection* c = targets.items[i];
    if (receiver != nullptr && (*receiver)->connectComplete != nullptr)
      (*receiver)->connectComplete(receiver, Handle_(c), c->userData, success, status);
    Release_(s, c);
  }
}

// Tells live connections on the relay of the closing, including those whose connect was still
// open. An object already given up by DestroyConnection_ is skipped, so an owner that closes its
// connection is not called for it.
void ListenerRelayConnectionClosed_(JexTurnAllocationListener listener, JexTurnAllocation*,
                                    JexTurnConnection* relay, int32_t status) {
  JexTurnSocket* s = SocketOf_(listener);
  Targets targets;
  Collect_(s, nullptr, relay, false, &targets);
  JexTransportReceiver receiver = Receiver_(s);
  for (JexSizeT i = 0; i < targets.count; ++i) {
    JexTurnTransportConnection* c = targets.items[i];
    if (receiver != nullptr && (*receiver)->connectionClosed != nullptr)
      (*receiver)->connectionClosed(receiver, Handle_(c), c->userData, status);
    Release_(s, c);
  }
}

// Passes stream data from the peer to the receiver under the connection's own handle and userData.
// The reference from Collect_ keeps the object in memory when the receiver destroys the connection
// from inside processData.
void ListenerRelayConnectionData_(JexTurnAllocationListener listener, JexTurnAllocation*,
                                  JexTurnConnection* relay, const uint8_t* bytes, JexSizeT length) {
  JexTurnSocket* s = SocketOf_(listener);
  Targets targets;
  Collect_(s, nullptr, relay, false, &targets);
  JexTransportReceiver receiver = Receiver_(s);
  for (JexSizeT i = 0; i < targets.count; ++i) {
    JexTurnTransportConnection* c = targets.items[i];
    if (receiver != nullptr && (*receiver)->processData != nullptr)
      (*receiver)->processData(receiver, Handle_(c), c->userData, bytes, length, false, nullptr);
    Release_(s, c);
  }
}

// Slots 7-14 of a relay connection: those of its data connection.
template <auto Slot, typename T>
bool RelayForward_(JexTransportConnection connection, T value) {
  JexTurnConnection* r = Conn_(connection)->relay;
  // Takes the same locked path as the socket queries, but on the relay's data connection. The
  // result is false when there is no such connection or its table lacks the slot.
  return OnTransportConnection_(r->allocation, &r->dataConnection, [&](JexTransportConnection tc) {
    return CallConnectionSlot_<Slot>(tc, value);
  });
}
// Shortens the member pointers in the wrappers below, each of which ties one slot of the relay
// table to the same slot of the data connection.
typedef JexTransportConnectionPlugIn Slots_;
bool RelayGetSendBufferSize_(JexTransportConnection c, uint32_t* size) {
  return RelayForward_<&Slots_::getSendBufferSize>(c, size);
}
bool RelaySetSendBufferSize_(JexTransportConnection c, uint32_t size) {
  return RelayForward_<&Slots_::setSendBufferSize>(c, size);
}
bool RelayGetReceiveBufferSize_(JexTransportConnection c, uint32_t* size) {
  return RelayForward_<&Slots_::getReceiveBufferSize>(c, size);
}
bool RelaySetReceiveBufferSize_(JexTransportConnection c, uint32_t size) {
  return RelayForward_<&Slots_::setReceiveBufferSize>(c, size);
}
bool RelayGetPrecedence_(JexTransportConnection c, int32_t* value) {
  return RelayForward_<&Slots_::getPrecedence>(c, value);
}
bool RelaySetPrecedence_(JexTransportConnection c, int32_t dscpClass) {
  return RelayForward_<&Slots_::setPrecedence>(c, dscpClass);
}
bool RelayGetCloseOnExec_(JexTransportConnection c, bool* value) {
  return RelayForward_<&Slots_::getCloseOnExec>(c, value);
}
bool RelaySetCloseOnExec_(JexTransportConnection c, bool value) {
  return RelayForward_<&Slots_::setCloseOnExec>(c, value);
}

// States other than connected and ended count as connecting, so the steps in between are not
// visible to the caller.
int32_t RelayGetState_(JexTransportConnection connection) {
  int32_t state = JexTurnConnectionGetState(Conn_(connection)->relay);
  if (state == JEX_TURNCONNECTION_STATE_CONNECTED) return JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
  if (state == JEX_TURNCONNECTION_STATE_ENDED) return JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  return JEX_TRANSPORTCONNECTIONSTATE_CONNECTING;
}

// Closes the relay but keeps the object's reference to it, so the handle stays usable until
// DestroyConnection_.
void RelayShutDown_(JexTransportConnection connection) {
  JexTurnConnectionClose(Conn_(connection)->relay);
}

bool RelaySendMsg_(JexTransportConnection connection, const JexSocketBuffer* buffers,
                   JexSizeT count) {
  return JexTurnConnectionSendMsg(Conn_(connection)->relay, buffers, count);
}

// Goes through the message form with a single buffer, as the channel's send does.
bool RelaySend_(JexTransportConnection connection, const void* bytes, JexSizeT length) {
  JexSocketBuffer buffer = {bytes, length};
  return RelaySendMsg_(connection, &buffer, 1);
}

// The constructor arguments are positional, so their order has to match the slots of each table.
// The TCP transport gets no pair function. The channel table leaves the buffer size, precedence
// and close-on-exec slots null, as a channel has no data connection to forward them to.
// UdpGetName_ fits both transport tables because it reads the stored name.
void Fill_() {
  JexTransportPlugInConstruct(
      &g_udpTransportTable, &CreateTurnSocket_, &CreateTurnSocketPair_, &DestroyTurnSocket_,
      &ConstructDefaultAddress_, &ConstructAddressFromSocketAddress_,
      &JexTurnUdpTransportConstructAddressFromString, &CopyAddressPlugInData_,
      &DestructAddressPlugInData_, nullptr, &UdpGetType_, &UdpGetName_, &No_, &Yes_, &Yes_, &Yes_);
  JexTransportPlugInConstruct(
      &g_tcpTransportTable, &CreateTurnSocket_, nullptr, &DestroyTurnSocket_,
      &ConstructDefaultAddress_, &ConstructAddressFromSocketAddress_,
      &JexTurnTcpTransportConstructAddressFromString, &CopyAddressPlugInData_,
      &DestructAddressPlugInData_, nullptr, &TcpGetType_, &UdpGetName_, &No_, &Yes_, &Yes_, &Yes_);
  JexTransportSocketPlugInConstruct(
      &g_socketTable, nullptr, &StartAsync_, &Stop_, &CreateConnection_, &DestroyConnection_,
      &GetLocalAddress_, &GetSendBufferSize_, &SetSendBufferSize_, &GetReceiveBufferSize_,
      &SetReceiveBufferSize_, &GetPrecedence_, &SetPrecedence_, &CanConnectTo_);
  JexTransportConnectionPlugInConstruct(
      &g_channelConnectionTable, &ChannelGetState_, &ChannelShutDown_, &ChannelSend_,
      &ChannelSendMsg_, &ConnectionGetLocalAddress_, &ConnectionGetRemoteAddress_,
      &ConnectionGetRemoteAddressText_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr);
  JexTransportConnectionPlugInConstruct(
      &g_relayConnectionTable, &RelayGetState_, &RelayShutDown_, &RelaySend_, &RelaySendMsg_,
      &ConnectionGetLocalAddress_, &ConnectionGetRemoteAddress_, &ConnectionGetRemoteAddressText_,
      &RelayGetSendBufferSize_, &RelaySetSendBufferSize_, &RelayGetReceiveBufferSize_,
      &RelaySetReceiveBufferSize_, &RelayGetPrecedence_, &RelaySetPrecedence_,
      &RelayGetCloseOnExec_, &RelaySetCloseOnExec_, nullptr, nullptr);
  // Starting from an empty record leaves the relay slots null in the UDP table; in the TCP table
  // below, the channel and dataReceived slots stay null in the same way.
  JexTurnAllocationListenerPlugIn udp = {};
  udp.allocateComplete = &ListenerAllocateComplete_;
  udp.credentialsRequired = &ListenerCredentialsRequired_;
  udp.allocationClosed = &ListenerAllocationClosed_;
  udp.permissionCreated = &JexTurnUdpAllocationListenerPermissionCreated;
  udp.channelBindComplete = &ListenerChannelBindComplete_;
  udp.channelClosed = &ListenerChannelClosed_;
  udp.dataReceived = &JexTurnUdpAllocationListenerDataReceived;
  g_udpListenerTable = udp;
  JexTurnAllocationListenerPlugIn tcp = {};
  tcp.allocateComplete = &ListenerAllocateComplete_;
  tcp.credentialsRequired = &ListenerCredentialsRequired_;
  tcp.allocationClosed = &ListenerAllocationClosed_;
  tcp.permissionCreated = &JexTurnTcpAllocationListenerPermissionCreated;
  tcp.newRelayConnection = &ListenerNewRelayConnection_;
  tcp.relayConnectComplete = &ListenerRelayConnectComplete_;
  tcp.relayConnectionClosed = &ListenerRelayConnectionClosed_;
  tcp.relayConnectionData = &ListenerRelayConnectionData_;
  g_tcpListenerTable = tcp;
}

// Filled once per process (a function-local static starts once, also
// when several threads arrive together).
void FillTables_() {
  // The comma expression runs Fill_ and then yields true as the initialiser; the value itself
  // carries no information.
  static const bool filled = (Fill_(), true);
  (void)filled;
}

}  // namespace

// Fills the tables ahead of the first transport. One call fills those of both transports, so the
// TCP entry finds nothing left to do afterwards.
bool JexTurnUdpTransportPlugIn(void) {
  FillTables_();
  return true;
}

bool JexTurnTcpTransportPlugIn(void) {
  FillTables_();
  return true;
}

bool JexTurnTransportPlugIns(void) {
  return JexTurnUdpTransportPlugIn() && JexTurnTcpTransportPlugIn();
}

// Leaves the tables as they are. FillTables_ runs Fill_ once per process, so tables cleared here
// would stay empty when the module is started again.
void JexTurnTransportPlugInsUndo(void) {}

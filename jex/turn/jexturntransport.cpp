// TURN transports: default lower local addresses.
#include "jex/turn/jexturntransport.h"

#include <stddef.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/transport/jexhost.h"
#include "jex/turn/jexturnclient.h"

namespace {

const char* LowerName_(JexTransportPlugIn** lower) {
  return lower != nullptr && *lower != nullptr && (*lower)->getName != nullptr
             ? (*lower)->getName(lower)
             : "";
}

}  // namespace

JexTransportAddress* JexTransportAddressConstructTurnDefaultLocalAddr(
    JexTransportAddress* address, JexTransportPlugIn** lower,
    const JexTransportAddress* serverAddress) {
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

JexTurnUdpTransport* UdpTransport_(JexTransportPlugIn** plugIn) {
  return reinterpret_cast<JexTurnUdpTransport*>(plugIn);
}

const char* UdpGetType_(JexTransportPlugIn**) { return "UDP"; }
const char* UdpGetName_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&UdpTransport_(plugIn)->name);
}
bool No_(JexTransportPlugIn**) { return false; }
bool Yes_(JexTransportPlugIn**) { return true; }

// Attaches an empty data record to a fresh address of this transport.
JexTransportAddress* AttachData_(JexTransportPlugIn** plugIn, JexTransportAddress* address) {
  JexAllocator* allocator = UdpTransport_(plugIn)->allocator;
  JexTurnAddressData* data =
      (JexTurnAddressData*)JexAllocatorAllocate(allocator, sizeof(JexTurnAddressData));
  if (data == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to allocate TURN address data");
    return nullptr;
  }
  JexTurnAddressDataConstruct(data, allocator);
  address->plugInData = data;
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
  JexTransportAddressSetSocketAddress(address, socketAddress);
  return AttachData_(plugIn, address);
}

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
    JexAllocatorDeallocate(allocator, copy, sizeof(JexTurnAddressData));
    return false;
  }
  copy->allocator = allocator;
  destination->plugInData = copy;
  destination->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return true;
}

void DestructAddressPlugInData_(JexTransportPlugIn**, JexTransportAddress* address, void* data) {
  JexTurnAddressData* d = (JexTurnAddressData*)data;
  if (d != nullptr) {
    JexAllocator* allocator = d->allocator;
    JexTurnAddressDataDestruct(d);
    JexAllocatorDeallocate(allocator, d, sizeof(JexTurnAddressData));
  }
  address->plugInData = nullptr;
}

// Sockets and connections come with the socket layer; until then the table
// answers addresses and the plug-in's identity and nature.
JexTransportPlugIn g_udpTransportTable = {
    nullptr,
    nullptr,
    nullptr,
    &ConstructDefaultAddress_,
    &ConstructAddressFromSocketAddress_,
    &JexTurnUdpTransportConstructAddressFromString,
    &CopyAddressPlugInData_,
    &DestructAddressPlugInData_,
    nullptr,
    &UdpGetType_,
    &UdpGetName_,
    &No_,
    &Yes_,
    &Yes_,
    &Yes_,
};

}  // namespace

JexTransportAddress* JexTurnUdpTransportConstructAddressFromString(JexTransportPlugIn** plugIn,
                                                                   JexTransportAddress* address,
                                                                   const char* text,
                                                                   JexSizeT length) {
  JexAllocator* allocator = UdpTransport_(plugIn)->allocator;
  JexString copy;
  if (JexStringConstructCStrLen(&copy, text != nullptr ? text : "", text != nullptr ? length : 0,
                                allocator) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Error resolving TURN server address %.*s: %s",
                  (int)length, text != nullptr ? text : "",
                  JexHostResultGetName(JEX_HOSTRESULT_OTHERFAILURE));
    return nullptr;
  }
  JexHost host;
  JexHostResult result = JEX_HOSTRESULT_OTHERFAILURE;
  bool resolved = JexHostConstructFromAddressString(&host, JexStringGetCStr(&copy), allocator,
                                                    &result) != nullptr;
  if (!resolved || JexVectorIsEmpty(&host.addresses)) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Error resolving TURN server address %s: %s",
                  JexStringGetCStr(&copy),
                  JexHostResultGetName(resolved ? JEX_HOSTRESULT_NOADDRESSES : result));
    if (resolved) JexHostDestruct(&host);
    JexStringDestruct(&copy);
    return nullptr;
  }
  JexTransportAddressSetSocketAddress(address, &host.addresses.begin[0]);
  JexHostDestruct(&host);
  JexStringDestruct(&copy);
  return AttachData_(plugIn, address);
}

JexTurnUdpTransport* JexTurnUdpTransportConstruct(JexTurnUdpTransport* transport,
                                                  JexTransportPlugIn** lower,
                                                  const JexTransportAddress* lowerLocalAddress,
                                                  const JexTransportAddress* serverAddress,
                                                  const char* username, const char* password,
                                                  JexTimerManager* timerManager,
                                                  JexAllocator* allocator) {
  JexTurnUdpTransport* t = transport;
  t->plugIn = &g_udpTransportTable;
  t->lower = lower;
  t->timerManager = timerManager;
  t->allocator = allocator;
  if (JexStringConstructFormatted(&t->name, allocator, "TURN UDP/%s", LowerName_(lower)) ==
      nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to construct the name of a TURN UDP transport");
    return nullptr;
  }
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
  if (JexTurnDestinationConstruct(&t->destination, serverAddress, allocator) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(),
                  "Unable to construct the TURN destination of transport %s",
                  JexStringGetCStr(&t->name));
    JexTransportAddressDestruct(&t->defaultLocalAddress);
    JexStringDestruct(&t->name);
    return nullptr;
  }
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

void JexTurnUdpTransportDestruct(JexTurnUdpTransport* transport) {
  JexTurnDestinationDestruct(&transport->destination);
  JexTransportAddressDestruct(&transport->defaultLocalAddress);
  JexStringDestruct(&transport->name);
}

// ---------------------------------------------------------------------------
// Address data.

JexTurnAddressData* JexTurnAddressDataConstruct(JexTurnAddressData* data, JexAllocator* allocator) {
  memset(static_cast<void*>(data), 0, sizeof *data);
  data->allocator = allocator;
  data->permissions.allocator = allocator;
  JexStringConstructDefault(&data->username, allocator);
  JexStringConstructDefault(&data->password, allocator);
  return data;
}

JexTurnAddressData* JexTurnAddressDataConstructCopy(JexTurnAddressData* data,
                                                    const JexTurnAddressData* other) {
  JexTurnAddressDataConstruct(data, other->allocator);
  data->destination = other->destination;
  data->destinationPresent = other->destinationPresent;
  data->localAddressSet = other->localAddressSet;
  if (other->localAddressPresent) {
    if (JexTransportAddressConstructCopy(&data->localAddress, &other->localAddress) == nullptr)
      goto failed;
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
  if (data->passwordPresent) memset(data->password.text, 0, data->password.length);
  JexStringDestruct(&data->password);
  JexStringDestruct(&data->username);
  if (data->localAddressPresent) JexTransportAddressDestruct(&data->localAddress);
  data->localAddressPresent = 0;
}

bool JexTurnAddressDataSetLocalAddress(JexTurnAddressData* data,
                                       const JexTransportAddress* address) {
  JexTransportAddress copy;
  if (address != nullptr && JexTransportAddressConstructCopy(&copy, address) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(), "Unable to set the local address of TURN address data");
    return false;
  }
  if (data->localAddressPresent) JexTransportAddressDestruct(&data->localAddress);
  data->localAddressPresent = address != nullptr ? 1 : 0;
  if (address != nullptr) data->localAddress = copy;
  data->localAddressSet = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Allocation listener of TURN-UDP sockets.

namespace {

JexTurnSocket* SocketOf_(JexTurnAllocationListener listener) {
  return reinterpret_cast<JexTurnSocket*>(reinterpret_cast<char*>(listener) -
                                          offsetof(JexTurnSocket, listener));
}

}  // namespace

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
  JexCriticalSectionEnter(&s->lock);
  JexTransportReceiver receiver = s->receiver;
  JexCriticalSectionLeave(&s->lock);
  if (receiver != nullptr && (*receiver)->processPacket != nullptr)
    (*receiver)->processPacket(receiver, &s->base, bytes, length, plugIn, &source, packetInfo);
  JexTransportAddressDestruct(&source);
}

void JexTurnUdpAllocationListenerPermissionCreated(JexTurnAllocationListener listener,
                                                   JexTurnAllocation*,
                                                   const JexVector<JexIpAddress>* addresses,
                                                   bool success) {
  JexString text;
  JexStringConstructDefault(&text, SocketOf_(listener)->plugIn->allocator);
  bool complete = true;
  for (const JexIpAddress* ip = addresses != nullptr ? addresses->begin : nullptr;
       ip != nullptr && ip != addresses->end; ++ip) {
    JexSocketAddress sa;
    memset(&sa, 0, sizeof sa);
    sa.family = ip->family;
    memcpy(sa.address, ip->address, sizeof sa.address);
    if ((ip != addresses->begin && JexStringAppendCStr(&text, ", ") == nullptr) ||
        !JexSocketAddressAppendHostToString(&text, &sa))
      complete = false;
  }
  const char* shown = complete ? JexStringGetCStr(&text) : "(addresses not shown: out of memory)";
  if (success)
    JEX_LOG_INFO(JexTurnGetLogCategory(), "Permissions created for destinations %s", shown);
  else
    JEX_LOG_WARNING(JexTurnGetLogCategory(), "Permissions failed for destinations %s", shown);
  JexStringDestruct(&text);
}

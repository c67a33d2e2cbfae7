// The room's media following the machine's network interfaces: while media
// is enabled the room watches the interface manager (which rescans on the
// system's change notices and at its poll interval). When the owner asked
// for it and the usable addresses change (an interface goes down while
// another stays up, or an address is replaced), every media connection
// moves to the addresses left: within its ICE generation when it can (a
// pair on an address left is checked and nominated, nothing is signalled),
// else its ICE restarts on them, and once the new generation has gathered
// the new transports go to the media peer as after a lost path. A change
// that leaves no usable address moves nothing, and neither does one that
// leaves every path standing (an interface that comes back).
#include "jex/client/jexclientroom_impl.h"

#include "jex/os/jexlog.h"
#include "jex/utils/jexstr.h"

#define CAT JexClient

namespace {

using namespace jexroom;

// FNV-1a over the addresses' text, in order: equal lists, equal values.
uint64_t Signature(const JexVector<JexTransportAddress>* addresses) {
  uint64_t h = JEX_STR_FNV1A_BASIS;
  for (const JexTransportAddress* a = addresses->begin; a != addresses->end; ++a) {
    char text[80];
    JexSocketAddressToString(&a->socketAddress, text, sizeof text);
    h = JexStrHashFnv1a("|", JexStrHashFnv1a(text, h));
  }
  return h;
}

void OnReport(JexNetworkInterfaceManagerClient*, const JexVector<JexNetworkInterface>* interfaces,
              void* data) {
  JexRoomOnInterfacesChanged(static_cast<JexRoomImpl*>(data), interfaces);
}

}  // namespace

void JexRoomStartInterfaceWatch(JexRoomImpl* room) {
  if (room->interfaceWatchMade) return;
  if (JexNetworkInterfaceManagerClientConstruct(&room->interfaceWatch, room->allocator) == nullptr) {
    JEX_LOG_WARNING(CAT, "Room %p does not watch the network interfaces", (void*)room);
    return;
  }
  {
    Lock lock(room);
    room->interfaceSignature = 0;  // the first report sets it
  }
  room->interfaceWatchMade = true;
  if (!JexNetworkInterfaceManagerClientStart(&room->interfaceWatch, &OnReport, room)) {
    JEX_LOG_WARNING(CAT, "Room %p does not watch the network interfaces", (void*)room);
    JexNetworkInterfaceManagerClientDestruct(&room->interfaceWatch);
    room->interfaceWatchMade = false;
  }
}

void JexRoomStopInterfaceWatch(JexRoomImpl* room) {
  if (!room->interfaceWatchMade) return;
  room->interfaceWatchMade = false;
  JexNetworkInterfaceManagerClientStop(&room->interfaceWatch);
  JexNetworkInterfaceManagerClientDestruct(&room->interfaceWatch);
}

void JexRoomOnInterfacesChanged(JexRoomImpl* room,
                                const JexVector<JexNetworkInterface>* interfaces) {
  JexVector<JexTransportAddress> addresses;
  JexTransportAddressVectorConstructDefault(&addresses, room->allocator);
  if (!JexUserLocalAddressesOf(interfaces, &addresses)) {
    JexTransportAddressVectorDestruct(&addresses);
    return;
  }
  const uint64_t signature = Signature(&addresses);
  bool move = false;
  {
    Lock lock(room);
    const bool enabled = room->mediaState == JEX_ROOMMEDIASTATE_Enabled;
    if (room->interfaceSignature == 0 || !enabled) {
      room->interfaceSignature = signature;  // what media started on
    } else if (signature != room->interfaceSignature && !JexVectorIsEmpty(&addresses)) {
      room->interfaceSignature = signature;
      move = room->followInterfaces.load();
      if (!move)
        JEX_LOG_INFO(CAT, "Network interfaces changed under room %p: media left as it is",
                     (void*)room);
    }
  }
  if (move) {
    JEX_LOG_INFO(CAT, "Network interfaces changed under room %p: media moves to %zu addresses",
                 (void*)room, (size_t)JexVectorGetSize(&addresses));
    (void)JexClientMediaSessionFollowLocalAddresses(room->mediaSession, &addresses);
  }
  JexTransportAddressVectorDestruct(&addresses);
}

bool JexRoomSetFollowInterfaces(const JexSharedPtr* handle, bool on) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  room->followInterfaces.store(on);
  return true;
}

#undef CAT

// Rooms arriving at the endpoint and leaving it. The user tells the
// endpoint about each room it adds or removes; the endpoint holds no room
// strongly: it keeps weak references (under the endpoint lock) so that a
// device selected later reaches every room. On arrival it pushes its
// current room settings (message classes, drop-whiteboard flag, bit-rate
// limits, low-bandwidth monitor) and announces its local devices to the
// room, on removal it announces them as removed.
//
// The room operations are registered by the room module and the device
// announcement by the device module; either may be missing (the step is
// then skipped). Every call goes out with a strong reference to a live
// room and outside the endpoint lock.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTROOMS_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTROOMS_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkaoptions.h"

struct ZelkaEndpoint;

struct ZelkaEndpointRoomOps {
  void (*setMessageClasses)(const JexSharedVoidPtr* room, const JexVector<JexString>* classes,
                            bool rawMessages);
  void (*setDropWhiteboardMessages)(const JexSharedVoidPtr* room, bool drop);
  void (*setMaxSendBitRate)(const JexSharedVoidPtr* room, uint32_t bitsPerSecond);
  void (*setMaxReceiveBitRate)(const JexSharedVoidPtr* room, uint32_t bitsPerSecond);
  // Only while low-bandwidth video disabling is on.
  void (*startLowBandwidthMonitor)(const JexSharedVoidPtr* room, ZelkaEndpoint* endpoint,
                                   const ZelkaLowBandwidthValues* values);
};
void ZelkaEndpointSetRoomOps(const ZelkaEndpointRoomOps* ops);

// Hands every local device (and the selected renderer) to the room as added
// or removed; registered by the device module.
typedef void (*ZelkaEndpointAnnounceDevices)(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* room,
                                             bool added);
void ZelkaEndpointSetDeviceAnnouncer(ZelkaEndpointAnnounceDevices announce);

// Attaches a local device (a device handle) to a room, or detaches it when
// remove is set; registered by the room module. Called outside every
// endpoint lock with strong references.
typedef void (*ZelkaEndpointRoomDeviceHandler)(const JexSharedVoidPtr* room,
                                               const JexSharedVoidPtr* device, bool remove);
void ZelkaEndpointSetRoomDeviceHandler(ZelkaEndpointRoomDeviceHandler handler);
// Hands a (un)selected device to every room still alive (copied under the
// endpoint lock, called outside it), then to every call of every user
// (ZelkaEndpointAnnounceLocalDeviceToUsers_); and to one room.
void ZelkaEndpointAnnounceLocalDevice(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* device,
                                      bool unselected);
void ZelkaEndpointAnnounceLocalDeviceToRoom_(const JexSharedVoidPtr* room,
                                             const JexSharedVoidPtr* device, bool unselected);
// Calls visit for every registered room still alive, outside the endpoint
// lock, with the room operations (null when none are registered).
void ZelkaEndpointForEachRoom_(ZelkaEndpoint* endpoint,
                               void (*visit)(const JexSharedVoidPtr* room,
                                             const ZelkaEndpointRoomOps* ops, void* context),
                               void* context);
// The rooms still alive; tests.
JexSizeT ZelkaEndpointGetRoomCount_(ZelkaEndpoint* endpoint);

// Construction step and its undo: the room registry.
bool ZelkaEndpointRoomsBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointRoomsUndo(ZelkaEndpoint* endpoint);

// room: the room's weak reference; nothing happens once the room is gone.
void ZelkaEndpointOnRoomAdded(ZelkaEndpoint* endpoint, const JexWeakVoidPtr* room);
void ZelkaEndpointOnRoomRemoved(ZelkaEndpoint* endpoint, const JexWeakVoidPtr* room);

#endif

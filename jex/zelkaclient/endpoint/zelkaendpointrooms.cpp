// Rooms arriving at the endpoint and leaving it.
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"

namespace {

// The three hooks are shared by all endpoints in the process. The setters store only the pointer,
// so an ops table must outlive its use. A null hook means its step is skipped.
std::atomic<const ZelkaEndpointRoomOps*> g_roomOps{nullptr};
std::atomic<ZelkaEndpointAnnounceDevices> g_announce{nullptr};
std::atomic<ZelkaEndpointRoomDeviceHandler> g_roomDevice{nullptr};

typedef JexListNode<JexWeakPtr> RoomNode;
// The casts between link and node rely on the link being at the start of the node. The list is
// circular: an empty one has its sentinel pointing at itself, and the sentinel has no element, so
// test RoomAtEnd before reading one.
RoomNode* FirstRoom(JexList* list) { return reinterpret_cast<RoomNode*>(list->sentinel.next); }
bool RoomAtEnd(JexList* list, RoomNode* node) {
  return reinterpret_cast<JexListLink*>(node) == &list->sentinel;
}
RoomNode* NextRoom(RoomNode* node) { return reinterpret_cast<RoomNode*>(node->link.next); }

struct RoomsHold {
  explicit RoomsHold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~RoomsHold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

// The room settings, copied under the endpoint lock.
struct RoomSettings {
  JexVector<JexString> classes;
  bool raw;
  bool dropWhiteboard;
  int32_t maxSend;
  int32_t maxReceive;
  bool lowBandwidth;
  ZelkaLowBandwidthValues values;
};

// On false, classes was not constructed and the other fields are unset, so the caller must not
// destruct or read them. On true the caller owns classes and destructs it.
bool CopySettings(ZelkaEndpoint* e, RoomSettings* s) {
  RoomsHold hold(&e->lock);
  if (JexVectorStringConstructCopy(&s->classes, &e->messageClasses) == nullptr) return false;
  s->raw = e->rawMessages;
  s->dropWhiteboard = e->dropWhiteboardMessages;
  s->maxSend = e->maxSendBitRate;
  s->maxReceive = e->maxReceiveBitRate;
  s->lowBandwidth = e->disableVideoOnLowBandwidth;
  // The initializer goes by field position, not by array index: element 3 is passed before element
  // 2.
  s->values = {e->disableVideoOnLowBandwidth,
               e->lowBandwidth[0],
               e->lowBandwidth[1],
               e->lowBandwidth[3],
               e->lowBandwidth[2],
               e->lowBandwidth[4]};
  return true;
}

// Strong references to the registered rooms still alive, taken under the
// endpoint lock; rooms gone meanwhile leave the registry.
struct RoomCopy {
  JexSharedVoidPtr* rooms = nullptr;
  JexSizeT count = 0;
  JexAllocator* allocator = nullptr;
  // Runs in the caller's scope, after CopyRooms has left the endpoint lock, so dropping what may
  // be a room's last reference does not happen under that lock.
  ~RoomCopy() {
    for (JexSizeT i = 0; i < count; ++i) JexSharedVoidPtrDestruct(&rooms[i]);
    if (rooms != nullptr) JexAllocatorDeallocateArray(allocator, rooms, count, sizeof(*rooms));
  }
};

// Counts, allocates and fills under a single hold of the lock, so the count still fits when the
// slots are filled. With no rooms or a failed allocation the copy stays empty and callers loop
// zero times. With three entries of which the middle one is gone, slots 0 and 1 hold rooms, slot 2
// is an empty pointer and count is 3, so users of the copy must skip null slots.
void CopyRooms(ZelkaEndpoint* e, RoomCopy* copy) {
  RoomsHold hold(&e->lock);
  JexSizeT n = 0;
  for (RoomNode* r = FirstRoom(&e->rooms); !RoomAtEnd(&e->rooms, r); r = NextRoom(r)) ++n;
  if (n == 0) return;
  copy->rooms = static_cast<JexSharedVoidPtr*>(
      JexAllocatorAllocateArray(e->allocator, n, sizeof(JexSharedVoidPtr)));
  if (copy->rooms == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the room registry");
    return;
  }
  copy->allocator = e->allocator;
  JexSizeT alive = 0;
  for (RoomNode* r = FirstRoom(&e->rooms); !RoomAtEnd(&e->rooms, r);) {
    // Read before the erase, which takes the node out of the list.
    RoomNode* next = NextRoom(r);
    if (JexSharedVoidPtrConstructFromWeakPtr(&copy->rooms[alive], &r->element) != nullptr)
      ++alive;
    else
      JexListWeakVoidPtrErase(&e->rooms, r);  // gone
    r = next;
  }
  // The block is freed with the size it was allocated with.
  for (JexSizeT i = alive; i < n; ++i) JexSharedVoidPtrConstructDefault(&copy->rooms[i]);
  // Set last, once all n slots are constructed, because the destructor destructs that many.
  copy->count = n;
}

}  // namespace

bool ZelkaEndpointRoomsBuild(ZelkaEndpoint* e) {
  JexListWeakVoidPtrConstructDefault(&e->rooms, e->allocator);
  return true;
}

// Takes no lock, so no other thread may still be using the registry.
void ZelkaEndpointRoomsUndo(ZelkaEndpoint* e) { JexListWeakVoidPtrDestruct(&e->rooms); }

void ZelkaEndpointSetRoomDeviceHandler(ZelkaEndpointRoomDeviceHandler handler) {
  g_roomDevice = handler;
}

void ZelkaEndpointAnnounceLocalDeviceToRoom_(const JexSharedVoidPtr* room,
                                             const JexSharedVoidPtr* device, bool unselected) {
  // Loaded once, so that a handler cleared meanwhile cannot turn null between the test and the
  // call.
  ZelkaEndpointRoomDeviceHandler handler = g_roomDevice.load();
  if (handler != nullptr && room != nullptr && !JexSharedPtrIsNull(room) && device != nullptr)
    handler(room, device, unselected);
}

// The hook check only saves copying the registry; the users' calls are told even when no room
// handler is set.
void ZelkaEndpointAnnounceLocalDevice(ZelkaEndpoint* e, const JexSharedVoidPtr* device,
                                      bool unselected) {
  // Rooms first, then every call of every user.
  if (g_roomDevice.load() != nullptr) {
    RoomCopy copy;
    CopyRooms(e, &copy);
    for (JexSizeT i = 0; i < copy.count; ++i)
      ZelkaEndpointAnnounceLocalDeviceToRoom_(&copy.rooms[i], device, unselected);
  }
  ZelkaEndpointAnnounceLocalDeviceToUsers_(e, device, unselected);
}

// Visits run on a snapshot without the endpoint lock. A room removed meanwhile is still visited,
// kept alive by the copy, and one added meanwhile is missed. ops may be null, so visit has to
// check it.
void ZelkaEndpointForEachRoom_(ZelkaEndpoint* e,
                               void (*visit)(const JexSharedVoidPtr* room,
                                             const ZelkaEndpointRoomOps* ops, void* context),
                               void* context) {
  RoomCopy copy;
  CopyRooms(e, &copy);
  const ZelkaEndpointRoomOps* ops = g_roomOps.load();
  for (JexSizeT i = 0; i < copy.count; ++i)
    if (!JexSharedPtrIsNull(&copy.rooms[i])) visit(&copy.rooms[i], ops, context);
}

// Also drops dead entries from the registry through CopyRooms. A failed allocation gives 0.
JexSizeT ZelkaEndpointGetRoomCount_(ZelkaEndpoint* e) {
  RoomCopy copy;
  CopyRooms(e, &copy);
  JexSizeT alive = 0;
  for (JexSizeT i = 0; i < copy.count; ++i) alive += JexSharedPtrIsNull(&copy.rooms[i]) ? 0 : 1;
  return alive;
}

void ZelkaEndpointSetRoomOps(const ZelkaEndpointRoomOps* ops) { g_roomOps = ops; }

void ZelkaEndpointSetDeviceAnnouncer(ZelkaEndpointAnnounceDevices announce) {
  g_announce = announce;
}

// Lists the room first, then announces devices and virtual sources, then applies the settings, all
// hooks being called outside the lock. Settings are copied after listing, so a change stored
// before the copy is included. If listing fails, the room still gets all this but is not reached
// by later walks over the registry. Duplicates are not checked for: a room added twice is listed
// twice.
void ZelkaEndpointOnRoomAdded(ZelkaEndpoint* e, const JexWeakVoidPtr* room) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "ZelkaEndpointOnRoomAdded");
  JexSharedVoidPtr strong;
  if (room == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&strong, room) == nullptr) return;
  if (JexSharedPtrIsNull(&strong)) return;
  {
    RoomsHold hold(&e->lock);
    if (!JexListWeakVoidPtrPushBack(&e->rooms, room))
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to register the room");
  }
  ZelkaEndpointAnnounceDevices announce = g_announce.load();
  if (announce != nullptr) announce(e, &strong, true);
  ZelkaEndpointAnnounceVirtualSources_(e, &strong, true);
  const ZelkaEndpointRoomOps* ops = g_roomOps.load();
  RoomSettings s;
  if (ops != nullptr && CopySettings(e, &s)) {
    if (ops->setDropWhiteboardMessages != nullptr)
      ops->setDropWhiteboardMessages(&strong, s.dropWhiteboard);
    if (ops->setMessageClasses != nullptr) ops->setMessageClasses(&strong, &s.classes, s.raw);
    // -1 leaves the room's own limit alone, while 0 is passed on as a value.
    if (s.maxSend != -1 && ops->setMaxSendBitRate != nullptr)
      ops->setMaxSendBitRate(&strong, (uint32_t)s.maxSend);
    if (s.maxReceive != -1 && ops->setMaxReceiveBitRate != nullptr)
      ops->setMaxReceiveBitRate(&strong, (uint32_t)s.maxReceive);
    if (s.lowBandwidth && ops->startLowBandwidthMonitor != nullptr)
      ops->startLowBandwidthMonitor(&strong, e, &s.values);
    // Belongs inside this branch, since classes exists only after CopySettings succeeded.
    JexVectorStringDestruct(&s.classes);
  }
  JexSharedVoidPtrDestruct(&strong);
}

// Takes the room off the list before withdrawing its devices, so a registry walk starting during
// the withdrawal no longer reaches it.
void ZelkaEndpointOnRoomRemoved(ZelkaEndpoint* e, const JexWeakVoidPtr* room) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "ZelkaEndpointOnRoomRemoved");
  JexSharedVoidPtr strong;
  if (room == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&strong, room) == nullptr) return;
  {
    RoomsHold hold(&e->lock);
    for (RoomNode* r = FirstRoom(&e->rooms); !RoomAtEnd(&e->rooms, r);) {
      RoomNode* next = NextRoom(r);
      // Entries match by reference count block, not by object address. The loop goes on after a
      // match, so duplicate entries of the room leave too.
      if (r->element.refCount == room->refCount) JexListWeakVoidPtrErase(&e->rooms, r);
      r = next;
    }
  }
  ZelkaEndpointAnnounceDevices announce = g_announce.load();
  if (!JexSharedPtrIsNull(&strong) && announce != nullptr) announce(e, &strong, false);
  if (!JexSharedPtrIsNull(&strong)) ZelkaEndpointAnnounceVirtualSources_(e, &strong, false);
  JexSharedVoidPtrDestruct(&strong);
}

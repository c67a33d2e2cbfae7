// Rooms arriving at the endpoint and leaving it.
#include "jex/zelkaclient/zelkaendpointrooms.h"

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/zelkaclient/zelkaendpoint.h"

namespace {

JexLogCategory Category() { return JexLogRegisterCategory("ZelkaEndpoint", "The endpoint object"); }

std::atomic<const ZelkaEndpointRoomOps*> g_roomOps{nullptr};
std::atomic<ZelkaEndpointAnnounceDevices> g_announce{nullptr};

struct Hold {
  explicit Hold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~Hold() { JexCriticalSectionLeave(lock_); }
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

bool CopySettings(ZelkaEndpoint* e, RoomSettings* s) {
  Hold hold(&e->lock);
  if (JexVectorStringConstructCopy(&s->classes, &e->messageClasses) == nullptr) return false;
  s->raw = e->rawMessages;
  s->dropWhiteboard = e->dropWhiteboardMessages;
  s->maxSend = e->maxSendBitRate;
  s->maxReceive = e->maxReceiveBitRate;
  s->lowBandwidth = e->disableVideoOnLowBandwidth;
  s->values = {e->disableVideoOnLowBandwidth,
               e->lowBandwidth[0],
               e->lowBandwidth[1],
               e->lowBandwidth[3],
               e->lowBandwidth[2],
               e->lowBandwidth[4]};
  return true;
}

}  // namespace

void ZelkaEndpointSetRoomOps(const ZelkaEndpointRoomOps* ops) { g_roomOps = ops; }

void ZelkaEndpointSetDeviceAnnouncer(ZelkaEndpointAnnounceDevices announce) {
  g_announce = announce;
}

void ZelkaEndpointOnRoomAdded(ZelkaEndpoint* e, const JexWeakVoidPtr* room) {
  JEX_LOG_INFO(Category(), "ZelkaEndpointOnRoomAdded");
  JexSharedVoidPtr strong;
  if (room == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&strong, room) == nullptr) return;
  if (JexSharedPtrIsNull(&strong)) return;
  ZelkaEndpointAnnounceDevices announce = g_announce.load();
  if (announce != nullptr) announce(e, &strong, true);
  const ZelkaEndpointRoomOps* ops = g_roomOps.load();
  RoomSettings s;
  if (ops != nullptr && CopySettings(e, &s)) {
    if (ops->setDropWhiteboardMessages != nullptr)
      ops->setDropWhiteboardMessages(&strong, s.dropWhiteboard);
    if (ops->setMessageClasses != nullptr) ops->setMessageClasses(&strong, &s.classes, s.raw);
    if (s.maxSend != -1 && ops->setMaxSendBitRate != nullptr)
      ops->setMaxSendBitRate(&strong, (uint32_t)s.maxSend);
    if (s.maxReceive != -1 && ops->setMaxReceiveBitRate != nullptr)
      ops->setMaxReceiveBitRate(&strong, (uint32_t)s.maxReceive);
    if (s.lowBandwidth && ops->startLowBandwidthMonitor != nullptr)
      ops->startLowBandwidthMonitor(&strong, e, &s.values);
    JexVectorStringDestruct(&s.classes);
  }
  JexSharedVoidPtrDestruct(&strong);
}

void ZelkaEndpointOnRoomRemoved(ZelkaEndpoint* e, const JexWeakVoidPtr* room) {
  JEX_LOG_INFO(Category(), "ZelkaEndpointOnRoomRemoved");
  JexSharedVoidPtr strong;
  if (room == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&strong, room) == nullptr) return;
  ZelkaEndpointAnnounceDevices announce = g_announce.load();
  if (!JexSharedPtrIsNull(&strong) && announce != nullptr) announce(e, &strong, false);
  JexSharedVoidPtrDestruct(&strong);
}

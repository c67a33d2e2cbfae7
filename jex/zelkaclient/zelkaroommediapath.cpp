// The room's media path, told to the application: a media connection whose
// path is lost restarts its ICE inside the media session, and the
// application hears it through the reconnection listener it registered on
// the endpoint (OnReconnecting with attempt 1, no wait and
// MediaConnectionLost), then OnReconnected once media flows again on every
// connection. While the endpoint's automatic reconnection is taking this
// room through a new media route, that reconnection alone speaks: the path
// reports are dropped, so that the application never hears two
// reconnections of one loss. The reports go on the endpoint's
// application-event worker, in the order the room noticed them.
#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/zelkaclient/zelkaapi.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointlisteners.h"
#include "jex/zelkaclient/zelkaroom.h"
#include "jex/zelkaclient/zelkaroom_impl.h"

namespace {

JexLogCategory Category() { return ZelkaRoomGetLogCategory(); }

// The endpoint of the room a report job names, with the room; false when
// either is gone or the endpoint's own reconnection has taken the room.
struct ReportScope {
  explicit ReportScope(JexProperties* properties) {
    JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
    room = handle != nullptr ? ZelkaRoomGetImpl_(handle) : nullptr;
    if (room == nullptr) return;
    held = JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) != nullptr;
    e = held ? ZelkaEndpointGet(&endpoint, "ZelkaRoom") : nullptr;
  }
  ~ReportScope() {
    if (held) JexSharedVoidPtrDestruct(&endpoint);
  }
  bool Deliver() const { return e != nullptr && !ZelkaRoomIsReconnecting_(room); }
  ZelkaRoomImpl* room = nullptr;
  JexSharedVoidPtr endpoint{};
  ZelkaEndpoint* e = nullptr;
  bool held = false;
};

void ReportLost(JexProperties* properties) {
  ReportScope scope(properties);
  if (!scope.Deliver()) return;
  JEX_LOG_INFO(Category(), "Media path of room %p lost: reporting reconnecting", (void*)scope.room);
  ZelkaEndpointRaiseReconnecting_(scope.e, 1, 0, ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost);
}

void ReportRestored(JexProperties* properties) {
  ReportScope scope(properties);
  if (!scope.Deliver()) return;
  JEX_LOG_INFO(Category(), "Media path of room %p restored: reporting reconnected",
               (void*)scope.room);
  ZelkaEndpointRaiseReconnected_(scope.e);
}

// The framework room's path event (its user data is the room's weak self).
void OnMediaPath(void* context, bool lost) {
  ZelkaRoomPromoted r(context);
  if (r.room == nullptr) return;
  (void)ZelkaRoomReportMediaPath_(&r.handle, lost);
}

}  // namespace

void ZelkaRoomWatchMediaPath_(ZelkaRoomImpl* room) {
  room->mediaPathLost.store(false);
  JexRoomSetMediaPathCallback(&room->jexRoom, &OnMediaPath);
}

bool ZelkaRoomReportMediaPath_(const JexSharedVoidPtr* handle, bool lost) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  if (ZelkaRoomIsReconnecting_(room)) {
    // The new media route the reconnection builds brings its own paths.
    room->mediaPathLost.store(false);
    return false;
  }
  if (room->mediaPathLost.exchange(lost) == lost) return false;
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) return false;
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoom");
  bool posted = false;
  JexProperties set;
  if (e != nullptr && JexPropertiesConstruct(&set, room->allocator) != nullptr) {
    JexPropertyValue pointer;
    if (JexPropertyValueConstructSharedVoidPtr(&pointer, handle, false) != nullptr) {
      posted = JexPropertiesAddValue(&set, "pointer", &pointer) &&
               ZelkaEndpointExecuteAsync(e, lost ? &ReportLost : &ReportRestored, &set);
      JexPropertyValueDestruct(&pointer);
    }
    JexPropertiesDestruct(&set);
  }
  JexSharedVoidPtrDestruct(&endpoint);
  if (!posted)
    JEX_LOG_WARNING(Category(), "Media path %s of room %p not reported: no event worker",
                    lost ? "loss" : "return", (void*)room);
  return posted;
}

// The room's media path, told to the application: a media connection whose
// path is lost restarts its ICE inside the media session, and the
// application hears it through the reconnection listener it registered on
// the endpoint (OnReconnecting with attempt 1, no wait and
// MediaConnectionLost), then OnReconnected once media flows again on every
// connection. The endpoint's reconnection record makes the reports, in one
// queue with its own: while it takes this room through a new media route,
// that reconnection alone speaks, so that the application never hears two
// reconnections of one loss. A room whose host went away (or came back
// without it) is entered again by its membership as soon as the service
// answers: a reconnection waiting out its back-off then tries at once.
#include "jex/client/jexclientroom_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"

namespace {

// The framework room's path event (its user data is the room's weak self).
void OnMediaPath(void* context, bool lost) {
  ZelkaRoomPromoted r(context);
  if (r.room == nullptr) return;
  (void)ZelkaRoomReportMediaPath_(&r.handle, lost);
}

// The framework room was entered again (its user data as above).
void OnEnteredAgain(void* context) {
  ZelkaRoomPromoted r(context);
  if (r.room == nullptr || !ZelkaRoomIsReconnecting_(r.room)) return;
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &r.room->endpoint) == nullptr) return;
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoom");
  // Waiting out its back-off: the new media route is asked for now.
  if (e != nullptr && ZelkaReconnectGetState_(&e->reconnect) == ZELKA_RECONNECTSTATE_WaitReconnect)
    (void)ZelkaReconnectTryNowOnReturn(&e->reconnect);
  JexSharedVoidPtrDestruct(&endpoint);
}

}  // namespace

void ZelkaRoomWatchMediaPath_(ZelkaRoomImpl* room) {
  room->mediaPathLost.store(false);
  JexRoomSetMediaPathCallback(&room->jexRoom, &OnMediaPath);
  JexRoomSetEnteredAgainCallback(&room->jexRoom, &OnEnteredAgain);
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
  bool told = e != nullptr && ZelkaReconnectMediaPath(&e->reconnect, lost);
  JexSharedVoidPtrDestruct(&endpoint);
  return told;
}

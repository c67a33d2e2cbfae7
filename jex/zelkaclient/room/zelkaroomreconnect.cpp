// The room's side of the endpoint's automatic reconnection: a loss in
// MediaEnabled is offered to it, the application's media callbacks wait
// while it runs, and its end restores them or reports the conference lost.
#include <atomic>

#include "jex/client/jexclientroom_impl.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// The endpoint, promoted for a scope; held false when it is gone.
struct ReconnectEndpoint {
  explicit ReconnectEndpoint(ZelkaRoomImpl* room) {
    held = JexSharedVoidPtrConstructFromWeakPtr(&handle, &room->endpoint) != nullptr;
  }
  ~ReconnectEndpoint() {
    if (held) JexSharedVoidPtrDestruct(&handle);
  }
  JexSharedVoidPtr handle{};
  bool held = false;
};

}  // namespace

const ZelkaReconnectRoomOps ZelkaRoomReconnectTargets_ = {
    .acquireMediaRoute = &ZelkaRoomAcquireMediaRoute,
    .enableMedia = &ZelkaRoomEnableMedia,
    .restoreMediaDisabledCallback = &ZelkaRoomRestoreMediaDisabledCallback_,
    .reportConferenceLost = &ZelkaRoomReportConferenceLost_,
    .getEndpoint = &ZelkaRoomGetEndpoint_};

// Set while the program's statics are made, so that a reconnection finds the
// table from its first call on. Every program that links the API asks for
// it by name (CMakeLists.txt), so that it is linked even where nothing
// else of this source is.
extern "C" const bool ZelkaReconnectDefaultRoomOpsFilled_;
const bool ZelkaReconnectDefaultRoomOpsFilled_ =
    (ZelkaReconnectSetDefaultRoomOps_(&ZelkaRoomReconnectTargets_), true);

bool ZelkaRoomIsReconnecting_(ZelkaRoomImpl* room) {
  const ZelkaRoomReconnectOps* ops = ZelkaRoomGetReconnectOps_();
  if (room == nullptr || ops == nullptr || ops->isReconnecting == nullptr) return false;
  ReconnectEndpoint endpoint(room);
  const void* reconnecting = nullptr;
  return endpoint.held && ops->isReconnecting(&endpoint.handle, &reconnecting) &&
         reconnecting == room;
}

bool ZelkaRoomCancelOwnReconnection_(ZelkaRoomImpl* room) {
  const ZelkaRoomReconnectOps* ops = ZelkaRoomGetReconnectOps_();
  if (ops == nullptr) return false;
  ReconnectEndpoint endpoint(room);
  if (!endpoint.held) return false;
  if (ops->isTerminating != nullptr && ops->isTerminating(&endpoint.handle)) return true;
  // Only this room's reconnection is this room's to cancel: another room
  // reconnecting goes on, and this room's media is disabled as usual.
  if (!ZelkaRoomIsReconnecting_(room)) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Disable media cancels the reconnection of room %p",
               (void*)room);
  if (ops->cancel != nullptr) ops->cancel(&endpoint.handle);
  return true;
}

bool ZelkaRoomTryReconnect_(const JexSharedVoidPtr* handle, int32_t disableReason) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  const ZelkaRoomReconnectOps* ops = ZelkaRoomGetReconnectOps_();
  if (room == nullptr || ops == nullptr || ops->reconnect == nullptr) return false;
  ReconnectEndpoint endpoint(room);
  if (!endpoint.held || !ops->reconnect(&endpoint.handle, handle, disableReason)) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "JoinConferenceReconnectRequests, room : %p",
               (void*)room);
  ZelkaRoomStateLock lock(room);
  room->savedOnMediaDisabled = room->onMediaDisabled;
  room->savedDisableReason = disableReason;
  room->onMediaRouteAcquired = nullptr;
  room->onMediaRouteAcquireFailed = nullptr;
  room->onMediaEnabled = nullptr;
  room->onMediaFailed = nullptr;
  room->onMediaDisabled = nullptr;
  return true;
}

void ZelkaRoomRestoreMediaDisabledCallback_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  ZelkaRoomStateLock lock(room);
  room->onMediaDisabled = room->savedOnMediaDisabled;
  room->savedOnMediaDisabled = nullptr;
}

void ZelkaRoomReportConferenceLost_(const JexSharedVoidPtr* handle, int32_t reconnectReason) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  ZelkaRoomOnMediaDisabled disabled;
  int32_t reason;
  {
    ZelkaRoomStateLock lock(room);
    room->onMediaDisabled = room->savedOnMediaDisabled;
    room->savedOnMediaDisabled = nullptr;
    ZelkaRoomDetachLocalDevices_(room);
    if (reconnectReason == 0) {
      ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_MediaDisabled);
      JexStringAssignCStr(&room->mediaSessionId, "");
      room->savedDisableReason = 0;
    }
    disabled = room->onMediaDisabled;
    reason = room->savedDisableReason;
  }
  ZelkaRoomAnnounceRemoteSinks_(room, false);
  ZelkaRoomResetRemoteSinksPause_(room);
  ZelkaRoomEndStatistics_(room);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Conference lost, room : %p, reconnect reason : %d",
               (void*)room, reconnectReason);
  if (reconnectReason == 0) JexRoomStopMedia(&room->jexRoom);
  if (disabled != nullptr) zelkaapi::CallApp(disabled, handle, reason);
}

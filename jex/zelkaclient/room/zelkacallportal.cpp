// The portal form of a call. On the portal road a call between two users
// is a conference of two that the portal sets up: the caller asks the
// portal to ring the callee (directCall), the callee's conference manager
// rings it, and the ring's room (the direct call's room, a portal
// membership under the framework room) is what the callee accepts, rejects
// or leaves. The call object keeps the API of the other form: the same
// callbacks (onPeerJoined when the other party is in the room, onEnded once
// per call, outside lock), the user's registry, and the same operations;
// the room carries the media, with the local devices the endpoint selected
// attached by the room itself.
//
// Threads: the dial's answer arrives on the portal session's command
// worker, the room's events on the framework's threads, the operations on
// the application's. The room's events find their call through the call
// table (weakly), keyed by the room's record.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jex/client/jexclientuser.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalservice.h"
#include "jex/portal/jexportalsession.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace zelkacallportal {

const char* PortalText(const JexString* s) {
  return s != nullptr && s->text != nullptr ? s->text : "";
}

struct PortalHold {
  explicit PortalHold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~PortalHold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

// An id as log lines may show it.
struct Hashed {
  explicit Hashed(const char* text) {
    JexStringConstructDefault(&value, JexAllocatorGetDefault());
    JexLogHashString(text != nullptr ? text : "", &value);
  }
  ~Hashed() { JexStringDestruct(&value); }
  const char* c_str() const { return PortalText(&value); }
  JexString value;
};

// A strong handle for a scope.
struct Owned {
  Owned() { JexSharedVoidPtrConstructDefault(&handle); }
  ~Owned() { JexSharedVoidPtrDestruct(&handle); }
  ZelkaCallImpl* Impl() { return static_cast<ZelkaCallImpl*>(JexSharedVoidPtrGet(&handle)); }
  JexSharedVoidPtr handle;
};

// The caller's dials waiting for the portal's answer: a token (the
// request's user data) to the weak call, so that an answer after the call
// went finds nothing.
// The dials the portal rings, by user, wait for the callee's side: an
// answer (the conference), or its end unanswered. A user's registry keeps
// one call per callee id, so a second dial to the same callee is found
// here only.
struct Dials {
  std::mutex mutex;
  uint32_t next = 0;
  std::unordered_map<uint32_t, JexWeakVoidPtr> pending;
  std::vector<std::pair<const ZelkaUser*, JexWeakVoidPtr>> ringing;
};
Dials& DialTable() {
  static Dials* dials = new Dials;  // outlives every static destructor
  return *dials;
}

uint32_t DialAdd(const JexSharedVoidPtr* call) {
  Dials& d = DialTable();
  std::lock_guard<std::mutex> hold(d.mutex);
  uint32_t token = ++d.next;
  if (token == 0) token = ++d.next;
  JexWeakVoidPtr weak;
  JexWeakVoidPtrConstructFromShared(&weak, call);
  d.pending.emplace(token, weak);
  return token;
}

// Takes the dial's entry; true with the call promoted into out.
bool DialTake(uint32_t token, JexSharedVoidPtr* out) {
  JexWeakVoidPtr weak;
  {
    Dials& d = DialTable();
    std::lock_guard<std::mutex> hold(d.mutex);
    auto it = d.pending.find(token);
    if (it == d.pending.end()) return false;
    weak = it->second;
    d.pending.erase(it);
  }
  JexSharedVoidPtrDestruct(out);
  bool alive = JexSharedVoidPtrConstructFromWeakPtr(out, &weak) != nullptr;
  if (!alive) JexSharedVoidPtrConstructDefault(out);
  JexWeakVoidPtrDestruct(&weak);
  return alive && !JexSharedPtrIsNull(out);
}

ZelkaCallImpl* PortalImplOf(const JexSharedVoidPtr* handle) {
  return static_cast<ZelkaCallImpl*>(JexSharedVoidPtrGet(handle));
}

void RingAdd(const ZelkaUser* u, const JexSharedVoidPtr* call) {
  Dials& d = DialTable();
  std::lock_guard<std::mutex> hold(d.mutex);
  JexWeakVoidPtr weak;
  JexWeakVoidPtrConstructFromShared(&weak, call);
  d.ringing.emplace_back(u, weak);
}

// Takes the user's oldest dial still ringing without a room into out (a
// strong handle); false for none. Entries of calls gone or past ringing
// are dropped on the way.
bool RingingDial(const ZelkaUser* u, JexSharedVoidPtr* out) {
  Dials& d = DialTable();
  std::vector<JexWeakVoidPtr> dropped;
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    for (auto it = d.ringing.begin(); it != d.ringing.end();) {
      if (it->first != u) {
        ++it;
        continue;
      }
      JexSharedVoidPtr call;
      const bool alive = JexSharedVoidPtrConstructFromWeakPtr(&call, &it->second) != nullptr &&
                         !JexSharedPtrIsNull(&call);
      if (!alive) JexSharedVoidPtrConstructDefault(&call);
      ZelkaCallImpl* c = alive ? PortalImplOf(&call) : nullptr;
      bool ringing = false;
      if (c != nullptr && c->portalStage.load() == ZELKA_CALLPORTAL_Ringing) {
        PortalHold lock(&c->lock);
        ringing = JexSharedPtrIsNull(&c->room);
      }
      dropped.push_back(it->second);
      it = d.ringing.erase(it);
      if (ringing) {
        JexSharedVoidPtrDestruct(out);
        JexSharedVoidPtrConstructCopy(out, &call);
        found = true;
      }
      JexSharedVoidPtrDestruct(&call);
      if (found) break;
    }
  }
  for (JexWeakVoidPtr& w : dropped) JexWeakVoidPtrDestruct(&w);
  return found;
}

// The call's room, copied under lock (a caller's dial gets its room when
// the callee answers, on the portal session's thread). Null for none.
struct RoomOfCall {
  explicit RoomOfCall(ZelkaCallImpl* c) {
    PortalHold hold(&c->lock);
    JexSharedVoidPtrConstructCopy(&handle, &c->room);
  }
  ~RoomOfCall() { JexSharedVoidPtrDestruct(&handle); }
  bool Null() const { return JexSharedPtrIsNull(&handle); }
  JexSharedVoidPtr handle;
};

// The call of a room's event; false when none or gone.
bool CallOfRoom(const JexSharedVoidPtr* room, Owned* out) {
  return room != nullptr && ZelkaCallTablePromote_(JexSharedVoidPtrGet(room), &out->handle);
}

// The portal service of the user with a reference, or null.
JexUserService* TakePortal(ZelkaUser* u) {
  JexUserService* service = nullptr;
  JexCriticalSectionEnter(&u->loginLock);
  service = u->portalService;
  if (service != nullptr) JexRefCountAddRef(service->refCount);
  JexCriticalSectionLeave(&u->loginLock);
  return service;
}

// The portal's entity number of a callee: a listed contact's, else the
// number of a "User_" id.
std::string EntityOf(JexPortalService* portal, const char* callee) {
  JexPortalEntity entity;
  if (JexPortalContactManagementFindEntity(&portal->contacts, callee, &entity) != nullptr) {
    std::string id = PortalText(&entity.entityId);
    JexPortalEntityDestruct(&entity);
    if (!id.empty()) return id;
  }
  const char* digits = strncmp(callee, "User_", 5) == 0 ? callee + 5 : "";
  if (digits[0] == '\0' || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 19)
    return std::string();
  return digits;
}

// The end reason of a refused dial: the callee's lines are taken, or the
// call could not be placed.
int32_t DialEndReason(uint32_t result) {
  return result == JEX_PORTALRESULT_CalledPartyBusy || result == 1039u
             ? ZELKA_CALLENDREASON_ParticipantBusy
             : ZELKA_CALLENDREASON_ConnectionFailed;
}

// The caller's session stops waiting for the manager's join of a dial.
void CancelDialWait(ZelkaCallImpl* c) {
  ZelkaUser* u = ZelkaUserGet(&c->user, "ZelkaCallHangUp");
  if (u == nullptr) return;
  JexUserService* service = TakePortal(u);
  if (service == nullptr) return;
  if (JexPortalService* portal = JexPortalServiceFromInterface(service)) {
    JexPortalSession session = portal->connection.session;
    JexPortalSessionCancelDirectCallWait(&session);
  }
  JexRefCountRelease(service->refCount);
}

// Ends a portal call: onEnded once (outside lock), state Ended, and, when
// leave is set and this is the first end, the room left (entered) or
// refused (still ringing).
void End(const JexSharedVoidPtr* call, ZelkaCallImpl* c, int32_t reason, bool leave) {
  const int32_t was = c->portalStage.exchange(ZELKA_CALLPORTAL_Ended);
  // An end before the application gave onEnded waits for it.
  int32_t none = -1;
  c->pendingEnd.compare_exchange_strong(none, reason);
  if (c->onEnded.load() != nullptr) ZelkaCallReportEnd_(call, c, c->pendingEnd.load());
  ZelkaCallSetState_(call, ZELKA_CALL_Ended);
  if (!leave || was == ZELKA_CALLPORTAL_Ended) return;
  RoomOfCall room(c);
  if (room.Null()) {
    // A dial still ringing: the manager's join, should the callee answer
    // after all, is no longer this call's (the portal has no request that
    // withdraws a direct call).
    if (was == ZELKA_CALLPORTAL_Ringing) CancelDialWait(c);
    return;
  }
  if (was == ZELKA_CALLPORTAL_Accepted && ZelkaRoomIsInConference_(&room.handle))
    ZelkaRoomLeave(&room.handle);
  else if (was == ZELKA_CALLPORTAL_Ringing)
    ZelkaRoomRejectIncoming(&room.handle);
}

// ---- The portal's answer to the caller's dial (command worker)

void OnDialAnswered(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t result,
                    void* userData) {
  Owned call;
  if (!DialTake((uint32_t)(uintptr_t)userData, &call.handle)) return;
  ZelkaCallImpl* c = call.Impl();
  {
    PortalHold hold(&c->lock);
    c->dialToken = 0;
  }
  Hashed id(PortalText(&c->id));
  if (result == JEX_PORTALRESULT_OK) {
    if (ZelkaUser* u = ZelkaUserGet(&c->user, "ZelkaUserCreateCall")) RingAdd(u, &call.handle);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "The portal rings %s for call %p", id.c_str(),
                 (void*)c);
    return;
  }
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "The portal did not ring %s for call %p: %s",
               id.c_str(), (void*)c, JexPortalSessionResultCodeGetName(result));
  End(&call.handle, c, DialEndReason(result), false);
}

// ---- The direct call's room (framework threads)

void OnRoomMediaEnabled(const JexSharedVoidPtr* room) {
  Owned call;
  if (!CallOfRoom(room, &call)) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Media of call %p enabled", (void*)call.Impl());
}

void OnRoomMediaFailed(const JexSharedVoidPtr* room, int32_t reason) {
  Owned call;
  if (!CallOfRoom(room, &call)) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Media of call %p failed: %s", (void*)call.Impl(),
               ZelkaRoomMediaFailReasonToString(reason));
  End(&call.handle, call.Impl(), ZELKA_CALLENDREASON_ConnectionFailed, true);
}

// The conference of two ended under the call: the other party hung up, or
// the router ended it.
void OnRoomMediaDisabled(const JexSharedVoidPtr* room, int32_t reason) {
  Owned call;
  if (!CallOfRoom(room, &call)) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Media of call %p disabled: %s", (void*)call.Impl(),
               ZelkaRoomMediaDisableReasonToString(reason));
  End(&call.handle, call.Impl(), ZELKA_CALLENDREASON_ParticipantEnded, true);
}

void OnRoomRouteAcquired(const JexSharedVoidPtr* room) {
  Owned call;
  if (!CallOfRoom(room, &call)) return;
  if (call.Impl()->portalStage.load() != ZELKA_CALLPORTAL_Accepted) return;
  if (!ZelkaRoomEnableMedia(room, &OnRoomMediaEnabled, &OnRoomMediaFailed, &OnRoomMediaDisabled))
    End(&call.handle, call.Impl(), ZELKA_CALLENDREASON_ConnectionFailed, true);
}

void OnRoomEntered(const JexSharedVoidPtr* room, int32_t result) {
  Owned call;
  if (!CallOfRoom(room, &call)) return;
  ZelkaCallImpl* c = call.Impl();
  if (result != ZELKA_ROOMENTERRESULT_OK) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Call %p could not join its conference: %s", (void*)c,
                 ZelkaRoomEnterResultToString(result));
    End(&call.handle, c, ZELKA_CALLENDREASON_ConnectionFailed, false);
    return;
  }
  if (c->portalStage.load() != ZELKA_CALLPORTAL_Accepted) {
    // Hung up while the room entered.
    ZelkaRoomLeave(room);
    return;
  }
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Callback initiated: %p", (void*)c);
  ZelkaCallSetState_(&call.handle, ZELKA_CALL_Entered);
  // The conference's media: its route (the portal's join), then the media.
  if (!ZelkaRoomAcquireMediaRoute(room, &OnRoomRouteAcquired, &OnRoomMediaFailed))
    End(&call.handle, c, ZELKA_CALLENDREASON_ConnectionFailed, true);
}

void OnRoomExited(const JexSharedVoidPtr* room, int32_t reason) {
  Owned call;
  if (!CallOfRoom(room, &call)) return;
  End(&call.handle, call.Impl(),
      reason == ZELKA_ROOMEXITREASON_Left ? ZELKA_CALLENDREASON_Ended
                                          : ZELKA_CALLENDREASON_ConnectionLost,
      false);
}

void OnRoomParticipantJoined(const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant) {
  Owned call;
  if (!CallOfRoom(room, &call) || participant == nullptr) return;
  ZelkaCallImpl* c = call.Impl();
  if (c->portalStage.load() == ZELKA_CALLPORTAL_Ended) return;
  JexSharedVoidPtr peer;
  {
    PortalHold hold(&c->lock);
    if (c->hasPeer) return;  // a call has one other party
    JexSharedVoidPtrAssign(&c->peer, participant);
    c->hasPeer = true;
    JexSharedVoidPtrConstructCopy(&peer, participant);
  }
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Peer created callback %p", (void*)c);
  if (ZelkaCallOnPeerJoined joined = c->onPeerJoined.load()) zelkaapi::CallApp(joined, &call.handle, 0, &peer);
  JexSharedVoidPtrDestruct(&peer);
}

// The other party left: the call is over for this side too.
void OnRoomParticipantLeft(const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant) {
  Owned call;
  if (!CallOfRoom(room, &call) || participant == nullptr) return;
  ZelkaCallImpl* c = call.Impl();
  JexSharedVoidPtr gone;
  JexSharedVoidPtrConstructDefault(&gone);
  {
    PortalHold hold(&c->lock);
    if (c->hasPeer && JexSharedVoidPtrGet(&c->peer) == JexSharedVoidPtrGet(participant)) {
      JexSharedVoidPtrAssign(&gone, &c->peer);
      JexSharedVoidPtrDestruct(&c->peer);
      JexSharedVoidPtrConstructDefault(&c->peer);
      c->hasPeer = false;
    }
  }
  const bool peerLeft = !JexSharedPtrIsNull(&gone);
  JexSharedVoidPtrDestruct(&gone);
  if (!peerLeft) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Peer destroyed callback %p", (void*)c);
  End(&call.handle, c, ZELKA_CALLENDREASON_ParticipantEnded, true);
}

// The end of a dial the callee's side ended unanswered.
int32_t UnansweredEndReason(int32_t reason) {
  switch (reason) {
    case 102: return ZELKA_CALLENDREASON_ParticipantRejected;
    case 103: return ZELKA_CALLENDREASON_ParticipantBusy;
    case 101: return ZELKA_CALLENDREASON_ParticipantEnded;  // not answered
    default: return ZELKA_CALLENDREASON_MiscError;
  }
}

}  // namespace zelkacallportal

namespace zcp = zelkacallportal;

bool ZelkaUserIsOnPortal_(ZelkaUser* u) {
  JexCriticalSectionEnter(&u->loginLock);
  const bool on = u->portalService != nullptr;
  JexCriticalSectionLeave(&u->loginLock);
  return on;
}

JexSharedVoidPtr* ZelkaCallConstructAroundRoom_(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* user,
                                                const JexSharedVoidPtr* room, const char* id,
                                                const char* createToken, JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaCallConstruct");
  if (u == nullptr || id == nullptr || id[0] == '\0') return nullptr;
  JexSharedVoidPtrDestruct(handle);
  ZelkaCallImpl* c = ZelkaCallAllocate_(handle, allocator);
  if (c == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  ZelkaApiObjectStoreSelf_(&c->head, handle);
  c->allocator = allocator;
  c->head.userData = nullptr;
  JexStringConstructCStr(&c->id, id, allocator);
  ZelkaCallConstructFields_(c, user, u, nullptr, createToken, allocator);
  c->portal = true;
  c->head.constructed = 1;
  if (room != nullptr && !JexSharedPtrIsNull(room)) {
    JexSharedVoidPtrAssign(&c->room, room);
    if (!ZelkaCallTableAdd_(JexSharedVoidPtrGet(room), handle)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "The room %p has a call already",
                    JexSharedVoidPtrGet(room));
      JexSharedVoidPtrDestruct(handle);
      JexSharedVoidPtrConstructDefault(handle);
      return nullptr;
    }
    ZelkaRoomRegisterParticipantEventListener(room, &zcp::OnRoomParticipantJoined,
                                              &zcp::OnRoomParticipantLeft, nullptr, nullptr);
  }
  if (ZelkaUserOnCallAdded(u, handle, &c->id)) ZelkaCallTakeSelectedDevices_(handle);
  zcp::Hashed hashed(id);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "ZelkaCallConstruct %p %s", (void*)c, hashed.c_str());
  return handle;
}

void ZelkaCallPortalDestruct_(ZelkaCallImpl* c) {
  uint32_t token;
  {
    zcp::PortalHold hold(&c->lock);
    token = c->dialToken;
    c->dialToken = 0;
  }
  if (token != 0) {
    zcp::Dials& d = zcp::DialTable();
    JexWeakVoidPtr weak;
    bool found = false;
    {
      std::lock_guard<std::mutex> hold(d.mutex);
      auto it = d.pending.find(token);
      if (it != d.pending.end()) {
        weak = it->second;
        d.pending.erase(it);
        found = true;
      }
    }
    if (found) JexWeakVoidPtrDestruct(&weak);
  }
  if (JexSharedPtrIsNull(&c->room)) return;
  ZelkaCallTableRemove_(JexSharedVoidPtrGet(&c->room));
  ZelkaRoomUnregisterParticipantEventListener(&c->room);
  // A call released while its room is in the conference leaves it.
  const int32_t stage = c->portalStage.exchange(ZELKA_CALLPORTAL_Ended);
  if (stage == ZELKA_CALLPORTAL_Accepted && ZelkaRoomIsInConference_(&c->room))
    ZelkaRoomLeave(&c->room);
  else if (stage == ZELKA_CALLPORTAL_Ringing)
    ZelkaRoomRejectIncoming(&c->room);
}

bool ZelkaUserCreatePortalCall_(const JexSharedVoidPtr* user, const char* calleeId,
                                const char* createToken, ZelkaUserOnCallCreated onCallCreated) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserCreateCall");
  if (u == nullptr) return false;
  JexUserService* service = zcp::TakePortal(u);
  std::string entity;
  const bool signedIn = service != nullptr && JexUserGetState(&u->clientUser) == JEX_USERSTATE_LoggedIn;
  JexPortalService* portal = service != nullptr ? JexPortalServiceFromInterface(service) : nullptr;
  if (signedIn && portal != nullptr && calleeId[0] != '\0') entity = zcp::EntityOf(portal, calleeId);
  JexSharedVoidPtr call;
  JexSharedVoidPtrConstructDefault(&call);
  bool ok = !entity.empty();
  if (!ok && signedIn) {
    zcp::Hashed hashed(calleeId);
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "No portal member %s to call", hashed.c_str());
  }
  if (ok) {
    JexSharedVoidPtrDestruct(&call);
    ok = ZelkaCallConstructAroundRoom_(&call, user, nullptr, calleeId, createToken,
                                       u->allocator) != nullptr;
  }
  if (ok) {
    ZelkaCallImpl* c = zcp::PortalImplOf(&call);
    const uint32_t token = zcp::DialAdd(&call);
    {
      zcp::PortalHold hold(&c->lock);
      c->dialToken = token;
    }
    JexPortalSession session = portal->connection.session;
    ok = JexPortalSessionCallDirect(&session, entity.c_str(), &zcp::OnDialAnswered,
                                    (void*)(uintptr_t)token);
  }
  if (service != nullptr) JexRefCountRelease(service->refCount);
  if (!ok) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Failed to create call");
    JexSharedVoidPtrDestruct(&call);
    return false;
  }
  ZelkaCallImpl* c = zcp::PortalImplOf(&call);
  u->onCallCreated.store(onCallCreated);
  if (ZelkaUserOnCallCreated created = u->onCallCreated.load()) {
    JexSharedVoidPtr userCopy;
    JexSharedVoidPtrConstructCopy(&userCopy, user);
    zelkaapi::CallApp(created, &userCopy, &call, 0, &c->createToken);
    JexSharedVoidPtrDestruct(&userCopy);
  }
  JexSharedVoidPtrDestruct(&call);
  return true;
}

void ZelkaCallPortalCallbacksStored_(const JexSharedVoidPtr* call, ZelkaCallImpl* c) {
  const int32_t reason = c->pendingEnd.load();
  if (reason >= 0) ZelkaCallReportEnd_(call, c, reason);
}

bool ZelkaCallPortalAccept_(const JexSharedVoidPtr* call, ZelkaCallImpl* c) {
  ZelkaCallPortalCallbacksStored_(call, c);  // a withdrawn ring is told now
  int32_t ringing = ZELKA_CALLPORTAL_Ringing;
  if (JexSharedPtrIsNull(&c->room) ||
      !c->portalStage.compare_exchange_strong(ringing, ZELKA_CALLPORTAL_Accepted)) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "Call %p has no ring to accept", (void*)c);
    return false;
  }
  if (ZelkaRoomAcceptIncoming(&c->room, &zcp::OnRoomEntered, &zcp::OnRoomExited)) return true;
  zcp::End(call, c, ZELKA_CALLENDREASON_ConnectionFailed, false);
  return false;
}

bool ZelkaCallPortalHangUp_(const JexSharedVoidPtr* call, ZelkaCallImpl* c, bool reject) {
  // A ring is refused, an answered call left; either ends the call once.
  if (c->portalStage.load() == ZELKA_CALLPORTAL_Ended) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Call %p ended already (%s)", (void*)c,
                 reject ? "reject" : "hang up");
    return false;
  }
  zcp::End(call, c, ZELKA_CALLENDREASON_Ended, true);
  return true;
}

bool ZelkaUserOfferPortalCall_(ZelkaUser* u, const JexSharedVoidPtr* user,
                               const JexSharedVoidPtr* room) {
  // Without a call listener the ring stays a room invitation.
  bool listening = false;
  ZelkaListenerFamilyRelay(&u->callListener, [&](const ZelkaUserCallCallbacks& cb) {
    listening = cb.onCallInvited != nullptr;
  });
  if (!listening) return false;
  // A user in a call is busy: the ring is refused, and the portal tells
  // the caller.
  JexVector<JexSharedPtr> calls;
  JexVectorSharedVoidPtrConstructDefault(&calls, u->allocator);
  ZelkaUserGetCalls_(u, &calls);
  bool busy = false;
  for (JexSharedPtr* it = calls.begin; it != calls.end; ++it) {
    ZelkaCallImpl* c = zcp::PortalImplOf(it);
    if (!c->portal || c->portalStage.load() != ZELKA_CALLPORTAL_Accepted) continue;
    zcp::RoomOfCall own(c);
    busy = busy || JexSharedVoidPtrGet(&own.handle) != JexSharedVoidPtrGet(room);
  }
  JexVectorSharedVoidPtrDestruct(&calls);
  if (busy) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p is in a call: a second call is refused",
                 (void*)u);
    ZelkaRoomRejectIncoming(room);
    return true;
  }
  const JexString* roomId = ZelkaRoomGetId(room);
  JexSharedVoidPtr call;
  if (ZelkaCallConstructAroundRoom_(&call, user, room, zcp::PortalText(roomId), "", u->allocator) ==
      nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the ring could not become a call",
                  (void*)u);
    return false;
  }
  ZelkaContact caller;
  if (ZelkaContactConstructDefault(&caller, u->allocator) != nullptr) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p invited to a call", (void*)u);
    ZelkaListenerFamilyRelay(&u->callListener, [&](const ZelkaUserCallCallbacks& cb) {
      if (cb.onCallInvited != nullptr) zelkaapi::CallApp(cb.onCallInvited, const_cast<JexSharedVoidPtr*>(user),
                                                         &call, &caller);
    });
    ZelkaContactDestruct(&caller);
  }
  JexSharedVoidPtrDestruct(&call);  // the application keeps it, or the ring is refused
  return true;
}

bool ZelkaUserCancelPortalCalls_(ZelkaUser* u) {
  JexVector<JexSharedPtr> calls;
  JexVectorSharedVoidPtrConstructDefault(&calls, u->allocator);
  ZelkaUserGetCalls_(u, &calls);
  bool ended = false;
  for (JexSharedPtr* it = calls.begin; it != calls.end; ++it) {
    ZelkaCallImpl* c = zcp::PortalImplOf(it);
    if (!c->portal || zcp::RoomOfCall(c).Null()) continue;  // a dial of ours
    int32_t ringing = ZELKA_CALLPORTAL_Ringing;
    if (!c->portalStage.compare_exchange_strong(ringing, ZELKA_CALLPORTAL_Ended)) continue;
    int32_t none = -1;
    c->pendingEnd.compare_exchange_strong(none, ZELKA_CALLENDREASON_ParticipantEnded);
    if (c->onEnded.load() != nullptr) ZelkaCallReportEnd_(it, c, c->pendingEnd.load());
    ZelkaCallSetState_(it, ZELKA_CALL_Ended);
    ended = true;
  }
  JexVectorSharedVoidPtrDestruct(&calls);
  return ended;
}

void ZelkaUserPlacedPortalCallAnswered_(ZelkaUser* u, const JexSharedPtr* jexRoom) {
  JexSharedVoidPtr user;
  if (u == nullptr || !ZelkaApiObjectPromote_(&u->head, &user)) return;
  JexSharedVoidPtr room;
  if (ZelkaRoomImplConstructFromJexRoom(&room, jexRoom, &user, nullptr, u->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "User %p: the answered call's room could not be built", (void*)u);
    JexSharedVoidPtrDestruct(&user);
    return;
  }
  zcp::Owned found;
  JexSharedVoidPtr* dial = zcp::RingingDial(u, &found.handle) ? &found.handle : nullptr;
  bool taken = false;
  if (dial != nullptr) {
    ZelkaCallImpl* c = zcp::PortalImplOf(dial);
    if (ZelkaCallTableAdd_(JexSharedVoidPtrGet(&room), dial)) {
      {
        zcp::PortalHold hold(&c->lock);
        JexSharedVoidPtrAssign(&c->room, &room);
      }
      ZelkaRoomRegisterParticipantEventListener(&room, &zcp::OnRoomParticipantJoined,
                                                &zcp::OnRoomParticipantLeft, nullptr, nullptr);
      int32_t ringing = ZELKA_CALLPORTAL_Ringing;
      taken = c->portalStage.compare_exchange_strong(ringing, ZELKA_CALLPORTAL_Accepted);
    }
    if (taken) {
      JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Call %p answered: its conference enters",
                   (void*)c);
      if (!ZelkaRoomAcceptIncoming(&room, &zcp::OnRoomEntered, &zcp::OnRoomExited))
        zcp::End(dial, c, ZELKA_CALLENDREASON_ConnectionFailed, false);
    }
  }
  if (!taken) {
    // Hung up meanwhile, or no dial of this user: the join is refused.
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p has no dial for the answered call",
                 (void*)u);
    ZelkaRoomRejectIncoming(&room);
  }
  JexSharedVoidPtrDestruct(&room);
  JexSharedVoidPtrDestruct(&user);
}

void ZelkaUserPlacedPortalCallEnded_(ZelkaUser* u, int32_t reason) {
  if (u == nullptr) return;
  zcp::Owned dial;
  if (zcp::RingingDial(u, &dial.handle)) {
    ZelkaCallImpl* c = dial.Impl();
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Call %p ended unanswered (%d)", (void*)c,
                 (int)reason);
    zcp::End(&dial.handle, c, zcp::UnansweredEndReason(reason), false);
  } else {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p: no dial for the unanswered end (%d)",
                 (void*)u, (int)reason);
  }
}

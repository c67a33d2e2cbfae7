// The session's endpoint client: started on the decided manager route,
// rebuilt on a restart, closed with the exit handshake; its commands and
// control messages become session events or answers. Nothing here waits
// on a full queue: a command the session cannot queue is refused.
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "jex/os/jexthread.h"
#include "jex/transport/jexhost.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsessionutils.h"
#include "jex/portal/jexqrsp.h"

namespace {

// The callbacks get the session back as the opaque owner that was given to JexCsEpClientConstruct,
// so what is passed there must be a JexPortalSessionImpl.
JexPortalSessionImpl* Of(void* owner) { return (JexPortalSessionImpl*)owner; }

// Together with kExitAckPolls this bounds the wait for the exit acknowledgement: 10 polls of 25
// ms, about 250 ms on the closing thread.
constexpr JexTime kExitAckPoll = 25 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
constexpr int kExitAckPolls = 10;

// Takes ownership of e. Once queued, the event belongs to the queue and must not be touched; when
// it is refused, it is destroyed here. A null e counts as a refusal, so callers can pass on the
// result of a failed creation.
bool PostOrDrop(JexPortalSessionImpl* s, JexPortalSessionEvent* e) {
  if (e == nullptr) return false;
  if (JexPortalSessionPostEvent_(s, e)) return true;
  JexPortalSessionEventDestroy_(e);
  return false;
}

// Null and empty sources succeed without touching the target, which may leave a text of a new
// event null. The dispatchers therefore test these texts for null before they use them. False is
// left for a copy that failed.
bool CopyText(JexString* to, const JexString* from) {
  return from == nullptr || from->length == 0 ||
         JexStringAssignCStrLen(to, from->text, from->length) != nullptr;
}

// --- the endpoint client's callbacks (its threads) -----------------------------------

void OnStartUpdates(JexCsEpClient*, void* owner) {
  // The log-in watch ends here, its count starts again from zero, and the wait for the manager's
  // bind request begins. Unless that monitor is stopped within 30 s,
  // JexPortalSessionBindQrspMonitor reports the user as logged out.
  JexPortalSessionImpl* s = Of(owner);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "EP client is registered with ZM and starts its updates");
  JexTimerStop(&s->epClientLoginTimer);
  s->epClientCheckCount = 0;
  JexPortalSessionArmBindQrspMonitor_(s);
  JexPortalServerRouteResetFailureCount(s);
  JexCriticalSectionEnter(&s->routeLock);
  // The test and the reset of directTestState share one critical section, so the route type cannot
  // change between them. The connectivity check starts after the lock is released.
  const bool recheck = s->zmRoute.recheckDirect &&
                       s->zmRoute.type == JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy;
  if (recheck) s->zmRoute.directTestState = JEX_PORTAL_SERVER_ROUTE_TEST_None;
  JexCriticalSectionLeave(&s->routeLock);
  // A ZelkaProxy route taken after a timed-out direct test tries direct again.
  if (recheck) JexPortalServerRouteCheckDirectZmConnectivity(s);
}

// The application data of a join or ring as text (it carries no NUL).
std::string AppDataText(const JexString* data) {
  // The length decides, not a terminator. A null handle or a null text gives an empty string.
  return data == nullptr || data->text == nullptr ? std::string()
                                                  : std::string(data->text, data->length);
}

void OnJoinConf(JexCsEpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                const JexString* conferenceId, const JexString* displayName, bool,
                const JexString* routerId, const JexString* routerAddress, const JexString*,
                const JexString* appData) {
  // The answer to the manager tells whether the Join event could be queued, not how the join ends:
  // JexPortalSessionDispatchJoinEvent_ processes the event later. The room's key and the tenant
  // capabilities are set before the post, so they are in place when the dispatcher runs.
  JexPortalSessionImpl* s = Of(owner);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "Received join Conference callback, request from ZM with conf : %.*s, routerId : "
               "%.*s, routerUri : %.*s",
               conferenceId ? (int)conferenceId->length : 0, conferenceId ? conferenceId->text : "",
               routerId ? (int)routerId->length : 0, routerId ? routerId->text : "",
               routerAddress ? (int)routerAddress->length : 0,
               routerAddress ? routerAddress->text : "");
  JexPortalSessionJoinParameters params;
  const std::string app = AppDataText(appData);
  JexPortalSessionParseJoinParameters_(app.empty() ? nullptr : app.c_str(), &params);
  // The room being joined takes the conference's number as its key (or a
  // pending legacy call's), by which its membership is found.
  JexPortalSessionUpdateJoinEntityForJoinConf_(s, AppDataText(conferenceId).c_str(),
                                               params.conferenceId);
  // The conference's media ports and router-proxy rule become tenant
  // capabilities for the media that follows.
  JexPortalSessionUpdateTenantCapabilities(s, "MinMediaPort",
                                           std::to_string(params.minMediaPort).c_str());
  JexPortalSessionUpdateTenantCapabilities(s, "MaxMediaPort",
                                           std::to_string(params.maxMediaPort).c_str());
  JexPortalSessionUpdateTenantCapabilities(s, "ZelkaRouterProxyConfig",
                                           params.zrProxyAlways ? "ALWAYS" : "AUTO");
  JexPortalSessionEvent* e =
      JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_Join, s->allocator);
  // The slots are read by index in JexPortalSessionDispatchJoinEvent_, so both sides must change
  // together. Texts 0 to 3 are conference id, router id, router address and display name. Values 0
  // to 3 are the lowest and highest media port, the router proxy rule as 1 or 0, and the
  // conference number, which is 0 for a guest.
  bool ok = e != nullptr && CopyText(&e->data.join.texts[0], conferenceId) &&
            CopyText(&e->data.join.texts[1], routerId) &&
            CopyText(&e->data.join.texts[2], routerAddress) &&
            CopyText(&e->data.join.texts[3], displayName);
  if (ok) {
    e->data.join.values[0] = params.minMediaPort;
    e->data.join.values[1] = params.maxMediaPort;
    e->data.join.values[2] = params.zrProxyAlways ? 1 : 0;
    e->data.join.values[3] = s->guest ? 0 : params.conferenceId;
  } else {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSessionEventCreate_ failed. Will clear call request");
    JexPortalSessionEventDestroy_(e);
    e = nullptr;
  }
  // After a successful post the event belongs to the queue, and the code below no longer reads it.
  if (ok && !JexPortalSessionPostEvent_(s, e)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "PostPortalEvent_ failed for joinConf request");
    JexPortalSessionEventDestroy_(e);
    ok = false;
  }
  // The command is answered whether or not the event was queued, so the manager hears of a refusal
  // as well.
  if (!JexCsEpClientJoinConfResponse(client, handle, ok)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to send JoinConf_ response");
    ok = false;
  } else if (ok) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "JoinConf_ response is send to ZM");
  }
  if (!ok) {
    // A join the session cannot take is reported and left; the event (when
    // queued) is still processed.
    JexPortalSessionReportMediaEnableFailed(s, 18);
    if (JexPortalSessionGetState(&s->self) != JEX_PORTALSESSION_STATE_Dead)
      JexPortalSessionDoLeave_(s);
  }
  // Media controls that came while the ring was pending apply to this
  // conference, in the order they came; those that arrive during the
  // replay wait for the next one.
  // The ring this join answers is over: controls that come now apply at
  // once.
  JexCriticalSectionEnter(&s->sessionLock);
  s->ringing = false;
  // The flag is cleared and the list copied and emptied in one critical section, so a thread that
  // takes sessionLock sees the ring with its list or neither of them. Setting end back to begin
  // keeps the buffer for the next ring.
  std::vector<JexPortalSessionMediaControlPair> pending(s->pendingMediaControls.begin,
                                                        s->pendingMediaControls.end);
  s->pendingMediaControls.end = s->pendingMediaControls.begin;
  JexCriticalSectionLeave(&s->sessionLock);
  // The owner's callback works on the copy with sessionLock released, so it may call session
  // functions that take this lock.
  for (const JexPortalSessionMediaControlPair& c : pending)
    if (s->callbacks.mediaControlCallback != nullptr)
      s->callbacks.mediaControlCallback(&s->self, c.command, c.mediaType, s->userData);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "Completed join Conference callback");
}

// The manager takes the endpoint out of its conference: the owner leaves
// it, and the session goes back to waiting for calls.
void OnLeaveConf(JexCsEpClient*, void* owner) {
  JexPortalSessionImpl* s = Of(owner);
  const JexPortalSessionState state = JexPortalSessionGetState(&s->self);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Received leave conference callback, state : %s",
                JexPortalSessionStateGetName(state));
  // The owner is told before the session leaves. Its reason is 100, while
  // JexPortalSessionDispatchStopAlertEvent_ passes 101, 102, 103 or 106 to the same callback, so
  // the owner can tell the two sources apart.
  if (s->callbacks.leaveRequestCallback != nullptr)
    s->callbacks.leaveRequestCallback(&s->self, 100, s->userData);
  if (state != JEX_PORTALSESSION_STATE_Dead) JexPortalSessionDoLeave_(s);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "Completed leave Conference callback ");
}

void OnStartRing(JexCsEpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                 const JexString* source, uint32_t duration, const JexString* appData) {
  // The order is: test the state, record the invite, queue a Ring event, answer the manager, start
  // the timer. Each way out sends one StartRingResponse: false when the session is not ready or
  // the event cannot be created or queued, true once it is queued.
  JexPortalSessionImpl* s = Of(owner);
  const std::string from = AppDataText(source);
  JexCriticalSectionEnter(&s->sessionLock);
  const JexPortalSessionState state = s->state;
  // A ring that comes during a conference is accepted too, as InConference is among the ready
  // states. The state is tested and ringing set under one lock, so the state cannot change between
  // the two.
  const bool ready = state == JEX_PORTALSESSION_STATE_Active ||
                     state == JEX_PORTALSESSION_STATE_RingAccepted ||
                     state == JEX_PORTALSESSION_STATE_InConference ||
                     state == JEX_PORTALSESSION_STATE_WaitJoinResponse;
  if (ready) s->ringing = true;
  JexCriticalSectionLeave(&s->sessionLock);
  if (!ready) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                    "The session is not ready to receive any call state (%s), rejected call with "
                    "sourceId : %s, duration : %u",
                    JexPortalSessionStateGetName(state), from.c_str(), duration);
    JexCsEpClientStartRingResponse(client, handle, false);
    return;
  }
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "Received start ring callback with sourceId : %s, duration : %u", from.c_str(),
               duration);
  JexPortalSessionJoinParameters params;
  const std::string app = AppDataText(appData);
  JexPortalSessionParseJoinParameters_(app.empty() ? nullptr : app.c_str(), &params);
  // The invite being rung: the conference and the inviter as decimal text.
  JexCriticalSectionEnter(&s->sessionLock);
  JexPortalSessionPendingCallClear_(&s->pendingInvite);
  // The invite is recorded whole or not marked present: when the inviter cannot be stored, the
  // conference id is cleared again. This costs a warning and the ring goes on, since the event
  // carries both numbers itself.
  if (JexStringAssignCStr(&s->pendingInvite.conferenceId,
                          std::to_string(params.conferenceId).c_str()) == nullptr) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Failed to construct ringInfo conferenceId");
  } else if (JexStringAssignCStr(&s->pendingInvite.inviter,
                                 std::to_string(params.inviterEntityId).c_str()) == nullptr) {
    JexStringClear(&s->pendingInvite.conferenceId);
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Failed to construct ringInfo inviterEntityId");
  } else {
    s->pendingInvite.present = true;
  }
  JexCriticalSectionLeave(&s->sessionLock);
  JexPortalSessionEvent* e =
      JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_Ring, s->allocator);
  // A failed copy turns the event into null, so the branch below answers the manager for a failed
  // copy and a failed creation alike.
  if (e != nullptr && !CopyText(&e->data.ring.sourceId, source)) {
    JexPortalSessionEventDestroy_(e);
    e = nullptr;
  }
  if (e == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "JexPortalSessionEventCreate_ Failed");
    JexCsEpClientStartRingResponse(client, handle, false);
    return;
  }
  // JexPortalSessionDispatchRingEvent_ reads these by index: 0 duration, 1 conference, 2
  // recurring, 3 inviter. They are filled before the post, because afterwards the event belongs to
  // the queue and may be processed at once.
  e->data.ring.values[0] = duration;
  e->data.ring.values[1] = params.conferenceId;
  e->data.ring.values[2] = params.recurring;
  e->data.ring.values[3] = params.inviterEntityId;
  if (!JexPortalSessionPostEvent_(s, e)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "PostPortalEvent_ Failed");
    JexPortalSessionEventDestroy_(e);
    JexCsEpClientStartRingResponse(client, handle, false);
    return;
  }
  JexCsEpClientStartRingResponse(client, handle, true);
  // A ring stays pending at most a minute.
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Ring timer started");
  JexTimerStart(&s->ringTimer, 60 * JEX_TIME_NANOSECONDS_PER_SECOND);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "Completed start ring callback ");
}

void OnStopRing(JexCsEpClient* client, void* owner) {
  JexPortalSessionImpl* s = Of(owner);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "Received stop ring callback");
  // The manager hears the ring ended from the client that reported it (the
  // session's client lock is not taken on the client's own thread).
  JexCsEpClientSendEndpointChanged(client, nullptr, nullptr, nullptr, false, 0, false, 1);
  JexCsEpClientSendEndpointChanged(client, nullptr, nullptr, nullptr, false, 0, false, 0);
  // The flag is cleared before the owner's callback runs, so by then OnEndpointStatus no longer
  // reports this ring.
  JexCriticalSectionEnter(&s->sessionLock);
  s->ringing = false;
  JexCriticalSectionLeave(&s->sessionLock);
  JexTimerStop(&s->ringTimer);
  if (s->callbacks.cancelRingCallback != nullptr)
    s->callbacks.cancelRingCallback(&s->self, s->userData);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "Completed stop ring callback");
}

void OnStartAlert(JexCsEpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                  const JexString* target, const JexString*) {
  // The answer to the manager is the outcome of the post: PostOrDrop runs first, as an argument,
  // and gives false for a null or refused event.
  JexPortalSessionImpl* s = Of(owner);
  JexPortalSessionEvent* e =
      JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_StartAlert, s->allocator);
  if (e != nullptr && !CopyText(&e->data.startAlert.target, target)) {
    JexPortalSessionEventDestroy_(e);
    e = nullptr;
  }
  JexCsEpClientStartAlertResponse(client, handle, PostOrDrop(s, e));
}

void OnStopAlert(JexCsEpClient*, void* owner, uint32_t reasonCode) {
  // The stop carries no command handle, so no answer is sent and the result of PostOrDrop goes
  // unused. The reason stays the manager's number until JexPortalSessionDispatchStopAlertEvent_
  // translates it.
  JexPortalSessionImpl* s = Of(owner);
  JexPortalSessionEvent* e =
      JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_StopAlert, s->allocator);
  if (e != nullptr) e->data.stopReason = reasonCode;
  PostOrDrop(s, e);
}

void OnEndpointStatus(JexCsEpClient*, void* owner, JexString* conferenceId, JexString*,
                      bool* ringing, uint32_t* lastRing, bool* alerting, uint32_t* lastAlert) {
  JexPortalSessionImpl* s = Of(owner);
  // The ring flag and the conference id are read under one lock, so they belong to the same
  // moment. Without a pending id the caller's conferenceId is left as it came in.
  JexCriticalSectionEnter(&s->sessionLock);
  *ringing = s->ringing;
  if (s->pendingInvite.conferenceId.length != 0)
    JexStringAssign(conferenceId, &s->pendingInvite.conferenceId);
  JexCriticalSectionLeave(&s->sessionLock);
  *lastRing = 0;
  *alerting = false;
  *lastAlert = 0;
}

// The message handles are two levels deep: the handle's object is itself a shared pointer, and the
// object of that one is the content record. This function tests the first level; callers test the
// second.
const JexSharedPtr* ContentOf(const JexSharedPtr* handle) {
  if (handle == nullptr || handle->object == nullptr) return nullptr;
  return (const JexSharedPtr*)handle->object;
}

// A control message of the manager: the request it carries run, its
// answer (if any) in reply. False for anything that is no request.
bool RunQrsp(JexPortalSessionImpl* s, JexCsEpClient* client, const JexDataBuffer* message,
             JexDataBuffer* reply) {
  // The code below walks from message to content, choice, request and request choice, and a null
  // on the way ends in false. The handlers get pointers into m, which is deleted at the end, so
  // they must not keep them.
  QRSP20Message* m =
      QRSP20MessageCreateFromXml((const char*)message->data, message->length, s->allocator);
  if (m == nullptr) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "AppMsg of %lu bytes is no control message",
                    (unsigned long)message->length);
    return false;
  }
  bool handled = false;
  const JexSharedPtr* record = ContentOf(m);
  auto* content = record != nullptr ? (const QRSP20MessageContent*)record->object : nullptr;
  auto* choice = content != nullptr ? (const QRSP20MessageChoiceRecord*)content->Choice.object
                                    : nullptr;
  if (choice != nullptr && choice->kind == QRSP20MESSAGECHOICEKIND_Request) {
    const JexSharedPtr* r = ContentOf(&choice->Request);
    auto* request = r != nullptr ? (const QRSP20RequestMessageContent*)r->object : nullptr;
    auto* which = request != nullptr ? (const QRSP20RequestChoiceRecord*)request->Request.object
                                     : nullptr;
    if (which != nullptr) {
      // Set before the switch and withdrawn in the default case, so a request of an unknown kind
      // is answered as not handled. A new case needs just its call and a break.
      handled = true;
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Control request kind %u (id %u) from ZM",
                   which->kind, request->RequestID);
      switch (which->kind) {
        case QRSP20REQUESTCHOICEKIND_BindUser:
          ProcessQrspBindUserRequest_(s, client, &which->BindUser, request->RequestID, reply);
          break;
        case QRSP20REQUESTCHOICEKIND_BindUserAck:
          ProcessQrspBindUserAckRequest_(s, client, &which->BindUserAck, request->RequestID,
                                         reply);
          break;
        case QRSP20REQUESTCHOICEKIND_UnbindUser:
          ProcessQrspUnbindUserRequest_(s, client, &which->UnbindUser, request->RequestID, reply);
          break;
        // This handler gets neither the request id nor the reply buffer. The buffer stays empty,
        // and OnAppMsg acknowledges the message without a payload.
        case QRSP20REQUESTCHOICEKIND_LectureMode:
          ProcessQrspLectureModeRequest_(s, client, &which->LectureMode);
          break;
        default:
          handled = false;
          break;
      }
    }
  }
  QRSP20MessageDelete(m);
  return handled;
}

void OnAppMsg(JexCsEpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
              const JexDataBuffer* message) {
  // One response goes out for each message, with handled as its verdict. A payload goes along if a
  // handler wrote one; an empty buffer is passed as null. The buffer has to live until the
  // response call has returned.
  JexPortalSessionImpl* s = Of(owner);
  JexDataBuffer reply;
  JexDataBufferConstructDefault(&reply);
  const bool handled = RunQrsp(s, client, message, &reply);
  JexCsEpClientAppMsgResponse(client, handle, handled, reply.length != 0 ? &reply : nullptr);
  JexDataBufferDestruct(&reply);
}

void OnEndpointChangedAck(JexCsEpClient*, void*, void*, bool acknowledged) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "EndpointChanged acknowledged=%d",
                (int)acknowledged);
}

void OnAppEventAck(JexCsEpClient*, void*, void*, bool acknowledged, bool accepted) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "AppEvent acknowledged=%d accepted=%d",
                (int)acknowledged, (int)accepted);
}

// Runs with the client's mutex held: only flags and queued events here.
void OnStatusChanged(JexCsEpClient*, void* owner, JexCsEpClientStatus status,
                     JexCsEpClientState state) {
  JexPortalSessionImpl* s = Of(owner);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "EP client status %s in state %s",
               JexCsEpClientStatusGetName(status), JexCsEpClientStateGetName(state));
  switch (status) {
    case JEXCSEPCLIENT_Status_ContactLost:
    case JEXCSEPCLIENT_Status_NoComms:
    case JEXCSEPCLIENT_Status_BadComms:
      // The order of the tests matters: in a conference the && stops before
      // JexPortalServerRouteCountFailure, so contact lost during a call is neither counted nor a
      // cause for a restart here.
      if (JexPortalSessionGetState(&s->self) != JEX_PORTALSESSION_STATE_InConference &&
          JexPortalServerRouteCountFailure(s)) {
        JexCriticalSectionEnter(&s->routeLock);
        JexPortalWebProxyDataResetManagerAndProxy(&s->webProxyData);
        JexCriticalSectionLeave(&s->routeLock);
        // The restart is queued because it ends in DropClient, which stops and frees the client.
        // That cannot be done from inside the client's own callback while its mutex is held.
        JexPortalSessionCreateRestartEpClientEvent(
            s, JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication);
      }
      break;
    default:
      break;
  }
}

// The table holds no session state: a callback that needs its session finds it through owner, so
// one constant table serves any number of clients.
const JexCsEpClientCallbacks kEpClientCallbacks = {.startUpdates = &OnStartUpdates,
                                                   .joinConf = &OnJoinConf,
                                                   .leaveConf = &OnLeaveConf,
                                                   .startRing = &OnStartRing,
                                                   .stopRing = &OnStopRing,
                                                   .startAlert = &OnStartAlert,
                                                   .stopAlert = &OnStopAlert,
                                                   .endpointStatus = &OnEndpointStatus,
                                                   .appMsg = &OnAppMsg,
                                                   .endpointChangedAck = &OnEndpointChangedAck,
                                                   .appEventAck = &OnAppEventAck,
                                                   .statusChanged = &OnStatusChanged};

// Stops, destructs and frees a client taken out of the session, and drops
// the session reference it held.
void DropClient(JexPortalSessionImpl* s, JexCsEpClient* client) {
  // The client must already be out of s->epClient, so that no other thread can still reach it
  // there. The session reference goes last: s->allocator is needed for the deallocation, and the
  // release may end the session.
  JexCsEpClientStop(client);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "EPClient stopped");
  JexCsEpClientDestruct(client);
  JexAllocatorDeallocate(s->allocator, client, sizeof(JexCsEpClient));
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "EPClient destructed");
  JexPortalSessionRelease_(s);
}

}  // namespace

const JexCsEpClientCallbacks* JexPortalSessionEpClientCallbacks_(void) {
  return &kEpClientCallbacks;
}

uint32_t JexPortalSessionStartEpClient(JexPortalSessionImpl* s) {
  // Builds, addresses and starts a client. On success s->epClient holds it along with one session
  // reference, which DropClient gives back. The old value of s->epClient is overwritten unseen, so
  // the caller must have emptied it; JexPortalSessionContinueManagerRoute_ tests this first. Each
  // failure frees the client again and returns EMCPClientStartFailure.
  s->restartAfterCall = false;
  auto* client = (JexCsEpClient*)JexAllocatorAllocate(s->allocator, sizeof(JexCsEpClient));
  if (client == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "EP Client allocation failed");
    return JEX_PORTALRESULT_EMCPClientStartFailure;
  }
  JexPortalServerRoutePath path;
  const JexPortalServerRouteType type = JexPortalServerRouteGetZmPath(s, &path);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Path to be tried to connect to ZM is : %s",
               JexPortalServerRouteTypeName(type));
  JexCsProxyInfo proxy;
  memset(&proxy, 0, sizeof(proxy));
  // Proxy data are used for a route that is neither Direct nor Unknown and whose path has at least
  // one flag set; otherwise the constructor gets a null proxy.
  const bool useProxy = type != JEX_PORTAL_SERVER_ROUTE_TYPE_Direct &&
                        type != JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown && path.flags != 0;
  // The ZelkaProxy and WebProxy flags are tested independently, so a path that has both fills both
  // groups of fields. The authentication flag counts only together with WebProxy.
  if (useProxy) {
    if ((path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_ZelkaProxy) != 0) {
      proxy.zelkaProxyAddress = &path.proxyAddress;
      proxy.zelkaProxyPort = path.proxyPort;
      proxy.zelkaProxyUseTls = path.proxyTls;
      proxy.zelkaProxyTls12Only = path.proxyTls12Only;
      // The proxy's certificate is checked against the portal's trust.
      if (s->httpClient.authorityList.length != 0)
        proxy.zelkaProxyCaList = &s->httpClient.authorityList;
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                   "Using ZelkaProxy %s:%d (Tls = %d, Tls12 = %d) to connect to ZM",
                   path.proxyAddress.text, (int)path.proxyPort, (int)path.proxyTls,
                   (int)path.proxyTls12Only);
    }
    if ((path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_WebProxy) != 0) {
      proxy.webProxyAddress = &path.webProxyHost;
      proxy.webProxyPort = path.webProxyPort;
      proxy.webProxyUseTls = path.webProxyTls;
      proxy.webProxyTls12Only = path.webProxyTls12;
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                   "Using WebProxy %s:%d (Tls = %d, Tls12 = %d) to connect to ZM",
                   path.webProxyHost.text, (int)path.webProxyPort, (int)path.webProxyTls,
                   (int)path.webProxyTls12);
      if ((path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_WebProxyAuth) != 0) {
        proxy.webProxyAuthInfo = &path.webProxyAuth;
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "Using WebProxyAuth Info to connect to ZM");
      }
    }
  }
  const bool built =
      JexCsEpClientConstruct(client, nullptr, &s->endpointId, &s->userName, &s->locationTag,
                             &s->externalAddress, nullptr, 0, useProxy ? &proxy : nullptr, -1,
                             true, &kEpClientCallbacks, s) != nullptr;
  // The proxy structure holds pointers into path, so path may be destructed only now, after the
  // constructor has returned.
  JexPortalServerRoutePathDestruct(&path);
  if (!built) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                  "Could not construct the EP client %s [userName=%s, epId=%s]", s->requestUrl.text,
                  s->userName.text, s->endpointId.text);
    // The construction failed, so the memory is given back without a destruct call. The later
    // failure branch has a constructed client and needs both.
    JexAllocatorDeallocate(s->allocator, client, sizeof(JexCsEpClient));
    return JEX_PORTALRESULT_EMCPClientStartFailure;
  }
  // The manager's id is the address's user part (empty when it has none).
  const JexString* user = &s->zmUserPart;
  // An empty authority list or PEM text is passed as null. Both matter for a secure manager
  // address alone; the plain call takes neither.
  const JexString* caList = s->httpClient.authorityList.length != 0 ? &s->httpClient.authorityList
                                                                     : nullptr;
  const JexString* caPem = s->httpClient.caPem.length != 0 ? &s->httpClient.caPem : nullptr;
  bool ok = s->zmSecure ? JexCsEpClientChangeZmAddressSecure(client, user, &s->zmAddress, caList,
                                                             caPem, nullptr, nullptr, nullptr,
                                                             true)
                        : JexCsEpClientChangeZmAddress(client, user, &s->zmAddress);
  if (ok) {
    // The reference is taken before the client is published and started, because its callbacks use
    // s as their owner from then on. Publishing comes before the start, so a timer or event that
    // looks into s->epClient finds the client as soon as it runs.
    JexPortalSessionAddRef_(s);  // the client's reference
    JexCriticalSectionEnter(&s->epClientLock);
    s->epClient = client;
    JexCriticalSectionLeave(&s->epClientLock);
    ok = JexCsEpClientStart(client);
    // A failed start is undone in reverse order: the pointer is cleared under the lock, then the
    // reference is released. The client itself is destructed in the branch below, which a failed
    // address change shares.
    if (!ok) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "ERROR!!EP client did not start");
      JexCriticalSectionEnter(&s->epClientLock);
      s->epClient = nullptr;
      JexCriticalSectionLeave(&s->epClientLock);
      JexPortalSessionRelease_(s);
    }
  }
  if (!ok) {
    JexCsEpClientDestruct(client);
    JexAllocatorDeallocate(s->allocator, client, sizeof(JexCsEpClient));
    return JEX_PORTALRESULT_EMCPClientStartFailure;
  }
  JexPortalServerRouteResetFailureCount(s);
  return JEX_PORTALRESULT_OK;
}

uint32_t JexPortalSessionStartZmConnectionLogin(JexPortalSessionImpl* s) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Path to Zelka Manager is finalized, attempting to connect");
  const uint32_t result = JexPortalSessionStartEpClient(s);
  // OK means that the client was started, not that the log-in is complete, so no result is
  // reported yet. GetEpClientStateDuringLogin looks at the client 10 s later and goes on from
  // there.
  if (result == JEX_PORTALRESULT_OK) {
    s->epClientCheckCount = 0;
    // Allows one ZmConnectionFailure report for this log-in; GetEpClientStateDuringLogin sets the
    // flag again when it makes that report.
    s->zmFailureReported = false;
    JexTimerStart(&s->epClientLoginTimer, 10 * JEX_TIME_NANOSECONDS_PER_SECOND);
    JexCriticalSectionEnter(&s->sessionLock);
    UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Connecting);
    s->loginConnection = true;
    JexCriticalSectionLeave(&s->sessionLock);
  } else {
    // Without a client no watch timer is started here, so the owner has to hear of the failure at
    // once.
    if (s->callbacks.loginResultCallback != nullptr)
      s->callbacks.loginResultCallback(&s->self, result, nullptr, s->userData);
  }
  return result;
}

uint32_t JexPortalSessionStartZmConnectionRestart(JexPortalSessionImpl* s) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Path to Zelka Manager is finalized, attempting to connect");
  // Differs from the log-in variant in what it reports: the session state is left alone, and a
  // failed start reaches the owner as a log-out with EpClientStartFailure, unless the session is
  // Dead.
  const uint32_t result = JexPortalSessionStartEpClient(s);
  if (result == JEX_PORTALRESULT_OK)
    JexTimerStart(&s->epClientLoginTimer, 10 * JEX_TIME_NANOSECONDS_PER_SECOND);
  if (result != JEX_PORTALRESULT_OK) {
    if (s->callbacks.loggedOutCallback != nullptr &&
        JexPortalSessionGetState(&s->self) != JEX_PORTALSESSION_STATE_Dead)
      s->callbacks.loggedOutCallback(&s->self, JEX_PORTALSESSION_ERRORREASON_EpClientStartFailure,
                                     s->userData);
  }
  return result;
}

uint32_t JexPortalSessionStartManagerRoute_(JexPortalSessionImpl* s, int32_t startedBy) {
  // The starter is stored before the route is determined, because the decision may stay open. A
  // later call of JexPortalSessionContinueManagerRoute_ then still finds out whether a log-in or a
  // restart is waiting for it.
  JexCriticalSectionEnter(&s->routeLock);
  s->zmRoute.startedBy = startedBy;
  JexCriticalSectionLeave(&s->routeLock);
  return JexPortalSessionContinueManagerRoute_(s, JexPortalServerRouteDetermineZelkaManagerRouteAll(s));
}

uint32_t JexPortalSessionContinueManagerRoute_(JexPortalSessionImpl* s,
                                               JexPortalServerRouteState state) {
  // An open decision is no error: OK is returned, and startedBy stays stored for the call that
  // brings Finalized.
  if (state != JEX_PORTAL_SERVER_ROUTE_STATE_Finalized) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                 "Path to Zelka Manager is not finalized yet, state : %s",
                 JexPortalServerRouteStateName(state));
    return JEX_PORTALRESULT_OK;
  }
  JexCriticalSectionEnter(&s->routeLock);
  // Read and reset in one critical section, so one starter is used for one connection attempt.
  // Whatever is not Login, None included, leads to the restart variant below, provided that no
  // client is running.
  const int32_t startedBy = s->zmRoute.startedBy;
  s->zmRoute.startedBy = JEX_PORTAL_SERVER_ROUTE_STARTEDBY_None;
  JexCriticalSectionLeave(&s->routeLock);
  JexCriticalSectionEnter(&s->epClientLock);
  const bool running = s->epClient != nullptr;
  JexCriticalSectionLeave(&s->epClientLock);
  if (running) return JEX_PORTALRESULT_OK;  // a finished decision of a route in use
  return startedBy == JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Login
             ? JexPortalSessionStartZmConnectionLogin(s)
             : JexPortalSessionStartZmConnectionRestart(s);
}

namespace {

// The waits after each failed resolution but the last, in units of
// gResolveWaitUnit (a second): 16 s in all.
constexpr int kResolveWaits[] = {1, 1, 2, 2, 2, 3, 3, 2};
// One more than there are waits: nine attempts with eight waits between them. The waits are
// indexed by the attempt, so table and constant must change together.
constexpr int kResolveAttempts = 9;
// Atomic, because JexPortalSessionSetResolveWaitUnit_ may write it while a job on the resolver
// pool reads it.
std::atomic<JexTime> gResolveWaitUnit{JEX_TIME_NANOSECONDS_PER_SECOND};

bool SessionDead(JexPortalSessionImpl* s) {
  return JexPortalSessionGetState(&s->self) == JEX_PORTALSESSION_STATE_Dead;
}

// The flag is written under epClientLock, so code that reads it from another thread has to take
// that lock as well.
void SetLookupInProgress(JexPortalSessionImpl* s, bool on) {
  JexCriticalSectionEnter(&s->epClientLock);
  s->dnsLookupInProgress = on;
  JexCriticalSectionLeave(&s->epClientLock);
}

// Returns OK although the manager is out of reach: the outcome goes to the owner through
// loggedOutCallback, and a Dead session gets no call.
uint32_t ReportManagerUnreachable(JexPortalSessionImpl* s, const char* address) {
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Report LOGOUT since we cannot reach ZM (%s)",
                address);
  if (!SessionDead(s) && s->callbacks.loggedOutCallback != nullptr)
    s->callbacks.loggedOutCallback(&s->self, JEX_PORTALSESSION_ERRORREASON_NetworkInterfaceChanged,
                                   s->userData);
  return JEX_PORTALRESULT_OK;
}

// The resolution job on the resolver pool: it holds a session reference
// and a copy of the address, and hands the answer to the event worker.
struct ResolveJob {
  JexPortalSessionImpl* session;
  std::string address;
};

// Owns the job and the session reference that JexPortalSessionRestartEpClient took for it. The
// answer travels as the event's value, 1 or 0; a session that died meanwhile gets no event. The
// reference is released last, because s may not outlive it.
void RunResolveJob(void* argument) {
  ResolveJob* job = (ResolveJob*)argument;
  JexPortalSessionImpl* s = job->session;
  const bool resolved = JexPortalSessionCanResovleAddress(s, job->address.c_str());
  if (!SessionDead(s)) {
    JexPortalSessionEvent* e = JexPortalSessionEventCreate_(
        JEX_PORTALSESSION_EVENTTYPE_ManagerAddressResolved, s->allocator);
    if (e != nullptr) e->data.value = resolved ? 1 : 0;
    if (!PostOrDrop(s, e))
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "The manager address answer could not be queued");
  }
  delete job;
  JexPortalSessionRelease_(s);
}

}  // namespace

// A unit of 0 restores one second. With a unit of 1 ms the waits become 1, 1, 2, 2, 2, 3, 3 and 2
// ms, 16 ms in all. A wait already computed is not changed.
void JexPortalSessionSetResolveWaitUnit_(JexTime unit) {
  gResolveWaitUnit = unit != 0 ? unit : JEX_TIME_NANOSECONDS_PER_SECOND;
}

// Blocks for up to 16 wait units plus the time of nine lookups, so it belongs on a thread that may
// wait. Constructing a JexHost is the test, and the host is dropped at once. A session that dies
// during the waits ends the loop with false.
bool JexPortalSessionCanResovleAddress(JexPortalSessionImpl* s, const char* address) {
  bool resolved = false;
  for (int attempt = 0; attempt < kResolveAttempts && !resolved && !SessionDead(s); ++attempt) {
    JexHost host;
    JexHostResult result = JEX_HOSTRESULT_OK;
    if (JexHostConstructFromAddressString(&host, address, s->allocator, &result) != nullptr) {
      JexHostDestruct(&host);
      resolved = true;
      break;
    }
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Error resolving address %s: %s", address,
                  JexHostResultGetName(result));
    // No wait follows the last failure. The break also keeps index 8 away from the table, which
    // has entries 0 to 7.
    if (attempt + 1 == kResolveAttempts) break;
    // Set after a first failure, so a name that resolves at once is not shown as a lookup in
    // progress. Every way out of the loop passes the reset below it.
    SetLookupInProgress(s, true);
    // Slept in slices, so that a session stopped meanwhile ends the job.
    const JexTime wait = (JexTime)kResolveWaits[attempt] * gResolveWaitUnit.load();
    const JexTime slice = 50 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
    // A wait of 1 s makes 20 slices of 50 ms, and the session's state is tested before each. A
    // wait shorter than a slice, say 20 ms, is slept in one piece of 20 ms; slept then becomes 50
    // ms and ends the loop.
    for (JexTime slept = 0; slept < wait && !SessionDead(s); slept += slice)
      JexThreadSleep(wait - slept < slice ? wait - slept : slice);
  }
  SetLookupInProgress(s, false);
  return resolved;
}

uint32_t JexPortalSessionRestartEpClient(JexPortalSessionImpl* s) {
  // An empty address needs no lookup and is reported as unreachable at once.
  if (s->zmAddress.length == 0) return ReportManagerUnreachable(s, "");
  // The resolution, with its waits, runs on the resolver pool: the event
  // worker goes on with later events meanwhile.
  JexHostService* hosts = JexHostServiceGetDefault();
  ResolveJob* job = new (std::nothrow) ResolveJob;
  bool queued = false;
  if (job != nullptr && hosts != nullptr) {
    try {
      // The copy may throw bad_alloc and comes before the reference is taken, so the handler has
      // no reference to give back. The reference must exist before the job is queued, since the
      // pool thread may finish and release it before this thread goes on.
      job->address.assign(s->zmAddress.text, s->zmAddress.length);
      job->session = s;
      JexPortalSessionAddRef_(s);
      queued = JexThreadPoolTryExecute(&hosts->pool, &RunResolveJob, job);
      if (!queued) JexPortalSessionRelease_(s);
    } catch (const std::bad_alloc&) {
    }
  }
  // A queued job belongs to the pool thread and may be gone already, so it is not touched again. A
  // job that was not queued is still owned here, and delete accepts the null of a failed
  // allocation.
  if (queued) return JEX_PORTALRESULT_OK;
  delete job;
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                "The manager address cannot be resolved on the resolver pool; restarting anyway");
  // Passing true goes past the address check, so the client's own attempt to connect decides
  // whether the manager can be reached.
  return JexPortalSessionContinueRestartEpClient_(s, true);
}

uint32_t JexPortalSessionContinueRestartEpClient_(JexPortalSessionImpl* s, bool resolved) {
  // Second half of the restart: it refreshes the user's entity, drops the old client and decides
  // the route anew. The session may have died while the address was being resolved, hence this
  // first test.
  if (SessionDead(s)) return JEX_PORTALRESULT_OK;
  if (!resolved) {
    std::string address(s->zmAddress.text != nullptr ? s->zmAddress.text : "",
                        s->zmAddress.length);
    return ReportManagerUnreachable(s, address.c_str());
  }
  // The user's own entity again (a guest has none): a password changed
  // meanwhile ends the session here.
  JexCriticalSectionEnter(&s->sessionLock);
  // The copy is made under sessionLock, since another thread may replace selfEntity; the request
  // to the portal then works on the copy with the lock released. The local fresh is constructed
  // only if built is true, which also guards its destruct call.
  const bool refetch = !s->guest && s->selfEntity != nullptr;
  JexPortalEntity fresh;
  bool built = refetch && JexPortalEntityConstructCopy(&fresh, s->selfEntity) != nullptr;
  JexCriticalSectionLeave(&s->sessionLock);
  if (built) {
    // IncorrectUserNamePassword is the one result that stops the restart. After another failed
    // fetch, or when no copy could be made, the old entity stays and the restart goes on.
    const uint32_t r = JexPortalSessionDoGetEntity_(s, &fresh);
    if (r == JEX_PORTALRESULT_OK) {
      JexCriticalSectionEnter(&s->sessionLock);
      CreatePortalEntityAsSelf_(s, &fresh);
      JexCriticalSectionLeave(&s->sessionLock);
    }
    JexPortalEntityDestruct(&fresh);
    if (r == JEX_PORTALRESULT_IncorrectUserNamePassword) {
      if (s->callbacks.loggedOutCallback != nullptr)
        s->callbacks.loggedOutCallback(&s->self, JEX_PORTALSESSION_ERRORREASON_InvalidPassword,
                                       s->userData);
      return r;
    }
  }
  // The old client has to be gone before the route is continued:
  // JexPortalSessionContinueManagerRoute_ starts nothing while s->epClient is set. The pointer is
  // taken out under the lock and the client dropped after it, so the lock is not held while the
  // client stops.
  JexCriticalSectionEnter(&s->epClientLock);
  JexCsEpClient* old = s->epClient;
  s->epClient = nullptr;
  JexCriticalSectionLeave(&s->epClientLock);
  if (old != nullptr) DropClient(s, old);
  JexCriticalSectionEnter(&s->routeLock);
  s->zmRoute.startedBy = JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Restart;
  JexCriticalSectionLeave(&s->routeLock);
  const JexPortalServerRouteState state = JexPortalServerRouteDetermineZelkaManagerRouteAll(s);
  if (state == JEX_PORTAL_SERVER_ROUTE_STATE_Finalized)
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Path to Zelka Manager is finalized and will attempt to connect");
  return JexPortalSessionContinueManagerRoute_(s, state);
}

// A state other than WaitExitAck ends the wait with true, even if the client was not in that state
// at all. False means that the polls ran out; JexPortalSessionCloseZMConnection stops the client
// either way.
bool JexPortalSessionWaitEpClientExitAck(JexCsEpClient* client) {
  for (int i = 0; i < kExitAckPolls; ++i) {
    JexCsEpClientState state = JEXCSEPCLIENT_State_NotStarted;
    JexCsEpClientGetStatus(client, &state);
    if (state != JEXCSEPCLIENT_State_WaitExitAck) return true;
    JexThreadSleep(kExitAckPoll);
  }
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to receive EpClient Exit Ack.");
  return false;
}

// Taking the pointer out under the lock makes one caller the owner of the client; a second call
// finds null and returns. The acknowledgement is waited for if JexCsEpClientExit returned true,
// and the client is dropped whether or not it came.
void JexPortalSessionCloseZMConnection(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->epClientLock);
  JexCsEpClient* client = s->epClient;
  s->epClient = nullptr;
  JexCriticalSectionLeave(&s->epClientLock);
  if (client == nullptr) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "No EP client. So no need to exit and stop EP client to close ZM connection");
    return;
  }
  if (JexCsEpClientExit(client)) JexPortalSessionWaitEpClientExitAck(client);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Exit and stop EP client to close ZM connection");
  DropClient(s, client);
}

// --- the login and bind watches (timer threads) ---------------------------------------

namespace {

constexpr JexTime kEpClientCheck = 10 * JEX_TIME_NANOSECONDS_PER_SECOND;
constexpr JexTime kBindWait = 30 * JEX_TIME_NANOSECONDS_PER_SECOND;
// Counted in checks 10 s apart: 30 checks make about 300 s until the client is rebuilt, and the 4
// checks below about 40 s until a pending log-in is reported as failed.
constexpr uint32_t kChecksBeforeRestart = 30;
constexpr uint32_t kChecksBeforeFailure = 4;

void CallEpClientLoginResult(JexPortalSessionImpl* s, uint32_t result) {
  if (s->callbacks.loginResultCallback != nullptr)
    s->callbacks.loginResultCallback(&s->self, result, nullptr, s->userData);
}

// Like CallEpClientLoginResult above, this runs the owner's code, so it is called with sessionLock
// and epClientLock released.
void CallLoggedOut(JexPortalSessionImpl* s, uint32_t reason) {
  if (s->callbacks.loggedOutCallback != nullptr)
    s->callbacks.loggedOutCallback(&s->self, reason, s->userData);
}

bool LoginPending(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  const bool pending = s->loginPending;
  JexCriticalSectionLeave(&s->sessionLock);
  return pending;
}

}  // namespace

void GetEpClientStateDuringLogin(JexTimer*, void* data) {
  auto* s = (JexPortalSessionImpl*)data;
  if (s == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to construct session from impl.");
    return;
  }
  // The function holds its own session reference while it runs. Each return from here on gives it
  // back, and a new one must do the same.
  JexPortalSessionAddRef_(s);
  // The lock is held across JexCsEpClientGetStatus, so the client cannot be taken out and freed
  // during the call. Without a client the check ends and the timer is not started again.
  JexCriticalSectionEnter(&s->epClientLock);
  if (s->epClient == nullptr) {
    JexCriticalSectionLeave(&s->epClientLock);
    JexPortalSessionRelease_(s);
    return;
  }
  JexCsEpClientState state = JEXCSEPCLIENT_State_NotStarted;
  const JexCsEpClientStatus status = JexCsEpClientGetStatus(s->epClient, &state);
  // A running client ends the watch. The state is moved to Connected after the lock is released,
  // and an Active session is left alone, as it would otherwise be set back.
  if (state == JEXCSEPCLIENT_State_Running) {
    s->epClientRunning = true;
    JexCriticalSectionLeave(&s->epClientLock);
    if (JexPortalSessionGetState(&s->self) != JEX_PORTALSESSION_STATE_Active)
      JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Connected,
                                  JEX_PORTALSESSION_STATUS_LoggedIn);
    JexTimerStop(&s->epClientLoginTimer);
    JexPortalSessionRelease_(s);
    return;
  }
  // LoginPending takes sessionLock while epClientLock is held. Code that holds sessionLock must
  // not take epClientLock in turn, or two threads can block each other for good.
  const bool pending = LoginPending(s);
  const bool connecting = state == JEXCSEPCLIENT_State_WaitConnect ||
                          state == JEXCSEPCLIENT_State_Joining ||
                          state == JEXCSEPCLIENT_State_WaitStartUpdating;
  JexCriticalSectionLeave(&s->epClientLock);
  // A bad status fails the log-in at once unless the client is in one of the three connecting
  // states. During those the check merely counts on, so a slow connection gets its further checks.
  if (pending && status != JEXCSEPCLIENT_Status_OK && !connecting) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                  "DoLogin_ failed in JexCsEpClientStart: status=%s",
                  JexCsEpClientStateGetName(state));
    JexCriticalSectionEnter(&s->sessionLock);
    UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Idle);
    // Cleared together with the state change, so a later check or an expired bind timer does not
    // take this log-in for a pending one.
    s->loginPending = false;
    JexCriticalSectionLeave(&s->sessionLock);
    CallEpClientLoginResult(s, JEX_PORTALRESULT_EMCPClientStartFailure);
    JexTimerStop(&s->epClientLoginTimer);
    JexPortalSessionRelease_(s);
    return;
  }
  // Traced for a stalled log-in outside a conference: counts 1 to 3 restart the timer, 4 reports
  // ZmConnectionFailure, 5 to 29 find the report made, and 30 resets the count and asks for a
  // restart. With no log-in pending the count goes back to 0 at 4, so it runs from 1 to 4 again
  // and again.
  const uint32_t count = ++s->epClientCheckCount;
  if (JexPortalSessionGetState(&s->self) != JEX_PORTALSESSION_STATE_InConference &&
      count >= kChecksBeforeRestart) {
    // Reset first, so the test against kChecksBeforeFailure below sees 0 and adds no report. The
    // timer is stopped here because JexPortalSessionStartZmConnectionRestart starts it again with
    // the new client.
    s->epClientCheckCount = 0;
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "PortalSession will restart epclient. Too much time to connect to ZelkaManager");
    JexCriticalSectionEnter(&s->routeLock);
    JexPortalWebProxyDataResetManagerAndProxy(&s->webProxyData);
    JexCriticalSectionLeave(&s->routeLock);
    JexTimerStop(&s->epClientLoginTimer);
    JexPortalSessionCreateRestartEpClientEvent(
        s, JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication);
  } else {
    JexTimerStart(&s->epClientLoginTimer, kEpClientCheck);
  }
  if (s->epClientCheckCount >= kChecksBeforeFailure) {
    if (pending) {
      // Reported once per login: later checks of the same stall stay quiet.
      if (!s->zmFailureReported.exchange(true)) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "Exceeded number of connection attempts to ZelkaManager during login, thus "
                      "send a login failure.");
        CallEpClientLoginResult(s, JEX_PORTALRESULT_ZmConnectionFailure);
      }
    } else {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "Exceeded number of connection attempts to ZelkaManager, user is logged in "
                    "thus reset counter as epclient can recover.");
      s->epClientCheckCount = 0;
    }
  }
  JexPortalSessionRelease_(s);
}

void JexPortalSessionBindCheckTimerExpired(JexTimer*, void* data) {
  auto* s = (JexPortalSessionImpl*)data;
  if (s == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to construct session from impl.");
    return;
  }
  JexPortalSessionAddRef_(s);
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                "Bind user ack timer has expired.User Login will fail or user will be logged out.");
  // The state is changed before the owner is called, so the callback does not find the state from
  // before the failure. One callback is made: the login result while a log-in is pending, the
  // log-out otherwise.
  JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Idle, JEX_PORTALSESSION_STATUS_BindFailed);
  if (LoginPending(s))
    CallEpClientLoginResult(s, JEX_PORTALRESULT_EndpointNotBoundFault);
  else
    CallLoggedOut(s, JEX_PORTALSESSION_ERRORREASON_EndpointNotBound);
  JexPortalSessionRelease_(s);
}

void JexPortalSessionBindQrspMonitor(JexTimer*, void* data) {
  auto* s = (JexPortalSessionImpl*)data;
  if (s == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to construct session from impl.");
    return;
  }
  JexPortalSessionAddRef_(s);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Bind request not Received. Timer expired!. We will logout the user");
  // The timer has fired, so the flag is cleared; otherwise JexPortalSessionArmBindQrspMonitor_
  // could not start the timer for the next client.
  s->bindMonitorArmed = false;
  if (JexPortalSessionGetState(&s->self) != JEX_PORTALSESSION_STATE_Dead) {
    CallLoggedOut(s, JEX_PORTALSESSION_ERRORREASON_EndpointNotBound);
    // The reset is queued as a command and not run on the timer thread. PostPortalCmd_ takes the
    // command over when it succeeds; after a refusal it still belongs to this function, which
    // destroys it.
    JexPortalSessionCommand* c =
        JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_Reset, s->allocator);
    if (c == nullptr || !PostPortalCmd_(s, c)) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
                    JexPortalSessionCommandTypeGetName(JEX_PORTALSESSION_COMMANDTYPE_Reset));
      JexPortalSessionCommandDestroy_(c);
    }
  }
  JexPortalSessionRelease_(s);
}

void JexPortalSessionArmBindQrspMonitor_(JexPortalSessionImpl* s) {
  // The exchange lets just the first caller start the timer, so a repeated startUpdates callback
  // does not prolong a 30 s wait that is already running.
  if (!s->bindMonitorArmed.exchange(true)) JexTimerStart(&s->bindMonitorTimer, kBindWait);
}

void JexPortalSessionStopBindQrspMonitorTimer(JexPortalSessionImpl* s) {
  if (s == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to construct session from impl.");
    return;
  }
  JexPortalSessionAddRef_(s);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Stopping the bind request monitor timer.");
  // The timer is stopped before the flag is cleared. The other way round, an arming in between
  // would start the timer and have it stopped here, leaving the flag set with no timer running.
  if (s->watchTimersBuilt) JexTimerStop(&s->bindMonitorTimer);
  s->bindMonitorArmed = false;
  JexPortalSessionRelease_(s);
}

void JexPortalSessionStartBindCheck_(JexPortalSessionImpl* s) {
  // The flag keeps this function and the stop functions away from timers that have not been built
  // yet.
  if (s->watchTimersBuilt) JexTimerStart(&s->bindCheckTimer, kBindWait);
}

// With loginWatchToo false the log-in watch stays on, and GetEpClientStateDuringLogin goes on with
// its checks.
void JexPortalSessionStopBindCheck_(JexPortalSessionImpl* s, bool loginWatchToo) {
  if (!s->watchTimersBuilt) return;
  JexTimerStop(&s->bindCheckTimer);
  if (loginWatchToo) JexTimerStop(&s->epClientLoginTimer);
}

// --- the manager's calls on the event thread ------------------------------------------

namespace {

// Active is not among these states: a join that finds the session Active is refused, unless
// JexPortalSessionTakeDirectCallJoin_ has moved it to WaitJoinResponse first.
bool InCallState(JexPortalSessionState state) {
  return state == JEX_PORTALSESSION_STATE_RingAccepted ||
         state == JEX_PORTALSESSION_STATE_InConference ||
         state == JEX_PORTALSESSION_STATE_WaitJoinResponse;
}

// The endpoint's own URI towards the router: its participant id with the
// router URI's transport; false (logged) when it cannot be had.
bool BuildParticipantUri(JexPortalSessionImpl* s, const JexScipUri* router, std::string* out) {
  // A participant id ab and a transport tls give scip:ab;transport=tls. The id is destructed only
  // where JexCsEpClientGetParticipantId succeeded and so constructed it. The lock keeps the client
  // from being taken out and freed during the call.
  JexString id;
  JexCriticalSectionEnter(&s->epClientLock);
  bool have = s->epClient != nullptr && JexCsEpClientGetParticipantId(s->epClient, &id) != nullptr;
  JexCriticalSectionLeave(&s->epClientLock);
  // An empty id counts as none, but it was constructed, so it has to be destructed here before the
  // common error branch.
  if (have && id.length == 0) {
    JexStringDestruct(&id);
    have = false;
  }
  if (!have) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Could not get participant id");
    return false;
  }
  *out = "scip:" + std::string(id.text, id.length) + ";transport=" +
         std::string(router->transport.text != nullptr ? router->transport.text : "",
                     router->transport.length);
  JexStringDestruct(&id);
  return true;
}

}  // namespace

void JexPortalSessionDispatchRingEvent_(JexPortalSessionImpl* s, JexPortalSessionEvent* e) {
  const char* source = e->data.ring.sourceId.text != nullptr ? e->data.ring.sourceId.text : "";
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                "Dispatch ring event, state : %s, autoAnswer : %s, source : %s, duration : %u, "
                "conferenceId : %u, inviterEntityId : %u, recurring : %u",
                JexPortalSessionStateGetName(JexPortalSessionGetState(&s->self)),
                s->autoAnswer ? "TRUE" : "FALSE", source, e->data.ring.values[0],
                e->data.ring.values[1], e->data.ring.values[3], e->data.ring.values[2]);
  // With auto-answer the call is accepted at once and ringCallback is not called, whatever the
  // source's prefix is.
  if (s->autoAnswer) {
    JexPortalSessionAcceptCall(&s->self);
    return;
  }
  if (s->callbacks.ringCallback == nullptr) return;
  // "Call: " rings a direct call, "Conf: " invites to a conference; a
  // source with neither prefix is not offered to the owner.
  bool direct = false;
  // The match ignores case, and both prefixes are 6 characters long, so source + 6 is the rest of
  // the text: "Conf: Weekly" reaches the owner as Weekly with direct false.
  if (strncasecmp(source, "Call: ", 6) == 0) {
    direct = true;
  } else if (strncasecmp(source, "Conf: ", 6) != 0) {
    return;
  }
  // Both numbers go to the owner as decimal text. The strings end with this function, so an owner
  // that needs them longer has to copy them.
  const std::string conference = std::to_string(e->data.ring.values[1]);
  const std::string inviter = std::to_string(e->data.ring.values[3]);
  s->callbacks.ringCallback(&s->self, source + 6, e->data.ring.values[0], conference.c_str(),
                            e->data.ring.values[2] != 0, inviter.c_str(), direct, s->userData);
}

bool JexPortalSessionTakeDirectCallJoin_(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  // Test and change share one critical section, so one join can claim the pending call and a
  // second finds the flag cleared. A concurrent JexPortalSessionCancelDirectCallWait comes wholly
  // before or wholly after it.
  const bool take = s->directCallPending && s->state == JEX_PORTALSESSION_STATE_Active;
  if (take) {
    // Within the active states: no state-change report, as a join's own.
    s->directCallPending = false;
    s->state = JEX_PORTALSESSION_STATE_WaitJoinResponse;
    // Parked before the owner hears of it: the call's membership may ask
    // for the conference from another thread at once.
    s->directCallJoinParked = true;
  }
  JexCriticalSectionLeave(&s->sessionLock);
  return take;
}

void JexPortalSessionEndDirectCallWait_(JexPortalSessionImpl* s) {
  // Clears the wait for the callee and the parked join together, unlike
  // JexPortalSessionCancelDirectCallWait, which ends the wait alone.
  JexCriticalSectionEnter(&s->sessionLock);
  s->directCallPending = false;
  s->directCallJoinParked = false;
  JexCriticalSectionLeave(&s->sessionLock);
}

void JexPortalSessionDispatchJoinEvent_(JexPortalSessionImpl* s, JexPortalSessionEvent* e) {
  // Turns the queued join into s->routerJoinData by way of the state test, the router URI and the
  // participant URI, and then has the route decided. A step runs only if those before it
  // succeeded, and a failure ends in JexPortalSessionDoLeave_.
  JexString* t = e->data.join.texts;
  auto text = [](const JexString& x) { return x.text != nullptr ? x.text : ""; };
  JexPortalSessionState state = JexPortalSessionGetState(&s->self);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                "Received join event, state : %s, conferenceId : %s, displayName : %s, routerId : "
                "%s, routerAddressUri : %s",
                JexPortalSessionStateGetName(state), text(t[0]), text(t[3]), text(t[1]),
                text(t[2]));
  bool taken = true;  // a join of this endpoint's own room, or the call's taken
  bool directCall = false;
  // The state was sampled earlier and may be out of date. JexPortalSessionTakeDirectCallJoin_
  // tests it again under sessionLock, and that test decides.
  if (state == JEX_PORTALSESSION_STATE_Active && JexPortalSessionTakeDirectCallJoin_(s)) {
    directCall = true;
    // The callee answered the direct call placed here: this join is the
    // call's conference, its number already the current room id.
    JexString room;
    JexStringConstructDefault(&room, s->allocator);
    JexPortalSessionGetCurrentRoomId(&s->self, &room);
    const std::string conference = room.text != nullptr ? room.text : "";
    JexStringDestruct(&room);
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                 "Join request for the direct call placed, conference : %s", conference.c_str());
    taken = s->callbacks.directCallJoinedCallback != nullptr &&
            s->callbacks.directCallJoinedCallback(&s->self, conference.c_str(), s->userData);
    if (!taken)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                    "Nobody takes the conference %s of the direct call placed", conference.c_str());
    // Read again, because the take moved the session to WaitJoinResponse and the callback may have
    // changed it since. With the old value, Active, InCallState would refuse the call's own join.
    state = JexPortalSessionGetState(&s->self);
  }
  const bool stateOk = InCallState(state);
  bool ok = stateOk && taken;
  if (!stateOk) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                  "Join request received from ZelkaManager, but state is %s",
                  JexPortalSessionStateGetName(state));
  }
  JexScipUri router;
  bool routerBuilt = false;
  if (ok) {
    routerBuilt = JexScipUriConstructStr(&router, &t[2], s->allocator) != nullptr;
    if (!routerBuilt)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Could not construct Router Uri");
    ok = routerBuilt;
  }
  std::string participant;
  if (ok) ok = BuildParticipantUri(s, &router, &participant);
  if (ok) {
    // The values are not passed in the event's order: 2, 0, 1, 3 give the proxy rule, the lowest
    // port, the highest port and the conference number. An event with 9000, 9010, 0 and 77 is
    // passed as 0, 9000, 9010, 77.
    ok = JexPortalSessionJoinConfDataConstruct(
             &s->routerJoinData, text(t[2]), text(t[0]), participant.c_str(), text(t[3]),
             (int32_t)e->data.join.values[2], (int32_t)e->data.join.values[0],
             (int32_t)e->data.join.values[1], (int32_t)e->data.join.values[3],
             s->allocator) != nullptr;
    if (!ok)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Could not construct participant Uri");
  }
  // The router URI was needed for its transport alone. The flag makes sure that it is destructed
  // exactly when its construction succeeded, also on the failure paths.
  if (routerBuilt) JexScipUriDestruct(&router);
  if (ok && directCall) {
    // The route waits for the call's membership: decided when it asks for
    // the conference (JexPortalSessionJoinEntityAsync posts it behind this
    // event), so that the membership is ready for the report.
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "The direct call's join waits for its membership");
    return;
  }
  if (ok) {
    JexPortalSessionDecideJoinRoute_(s);
    return;
  }
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                "Join Conference request is failed - cleaning up");
  // The media failure is reported only in one of the call states, whereas the leave below runs in
  // either case.
  if (stateOk)
    JexPortalSessionReportMediaEnableFailed(s, 18);
  else
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Media enable failed will not be reported because of incorrect state.");
  JexPortalSessionDoLeave_(s);
}

void JexPortalSessionDecideJoinRoute_(JexPortalSessionImpl* s) {
  // A normal join comes here straight from its dispatch, a direct call's join later, when the call
  // may have ended already. State and join data are therefore tested again before they are used.
  if (!InCallState(JexPortalSessionGetState(&s->self)) || !s->routerJoinData.present) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "The join's route is not decided in state %s",
                    JexPortalSessionStateGetName(JexPortalSessionGetState(&s->self)));
    return;
  }
  bool ok = true;
  JexCriticalSectionEnter(&s->routeLock);
  // Type and state go back to their initial values, so that the route decided for an earlier
  // conference is not taken for this one.
  s->zrRoute.type = JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown;
  s->zrRoute.state = JEX_PORTAL_SERVER_ROUTE_STATE_None;
  JexCriticalSectionLeave(&s->routeLock);
  // A route that is still open is no failure: ok stays true and the function returns. Just a
  // finalized route whose result cannot be reported leads to the cleanup at the end.
  const JexPortalServerRouteState route = JexPortalServerRouteDetermineZelkaRouterRouteAll(s);
  if (route == JEX_PORTAL_SERVER_ROUTE_STATE_Finalized) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Path to Zelka Router is finalized and will wait for start media request");
    ok = JexPortalSessionReportZelkaRouterDiscoveryResult(s);
    if (!ok)
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                      "JexPortalSessionReportZelkaRouterDiscoveryResult Failed");
  } else {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                 "Path to Zelka Router is not finalized yet. State = %s",
                 JexPortalServerRouteStateName(route));
  }
  if (ok) return;
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                "Join Conference request is failed - cleaning up");
  JexPortalSessionReportMediaEnableFailed(s, 18);
  JexPortalSessionDoLeave_(s);
}

void JexPortalSessionCancelDirectCallWait(JexPortalSession* session) {
  // A null pointer and an empty session handle are both accepted and do nothing.
  if (session == nullptr || *session == nullptr) return;
  JexPortalSessionImpl* s = *session;
  JexCriticalSectionEnter(&s->sessionLock);
  // A join already taken is not disturbed: JexPortalSessionTakeDirectCallJoin_ has cleared
  // directCallPending by then, and directCallJoinParked is left as it is. The old value serves the
  // log alone.
  const bool waited = s->directCallPending;
  s->directCallPending = false;
  JexCriticalSectionLeave(&s->sessionLock);
  if (waited)
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "The direct call placed is no longer waited for");
}

void JexPortalSessionDispatchStartAlertEvent_(JexPortalSessionImpl* s, JexPortalSessionEvent* e) {
  // OnStartAlert may have left the text null for an absent or empty target; the owner then gets an
  // empty string.
  const char* target = e->data.startAlert.target.text != nullptr ? e->data.startAlert.target.text
                                                                 : "";
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Received start alert event, target : %s,",
                target);
  if (s->callbacks.startAlertCallback != nullptr)
    s->callbacks.startAlertCallback(&s->self, target, s->userData);
  else
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Start alert callback is not registered");
}

void JexPortalSessionDispatchStopAlertEvent_(JexPortalSessionImpl* s, JexPortalSessionEvent* e) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "Received stop alert event");
  JexCriticalSectionEnter(&s->sessionLock);
  // Read before JexPortalSessionEndDirectCallWait_, which clears the flag; after that call a
  // dialled call could no longer be told from another alert.
  const bool dialled = s->directCallPending;  // a call placed here, still ringing
  JexCriticalSectionLeave(&s->sessionLock);
  JexPortalSessionEndDirectCallWait_(s);  // the callee did not answer
  // Not answered 101, busy 103, rejected 102, anything else 106.
  const uint32_t reason = e->data.stopReason == 1   ? 101
                          : e->data.stopReason == 2 ? 103
                          : e->data.stopReason == 3 ? 102
                                                    : 106;
  // The alert of a call placed here ends that call, not a conference the
  // endpoint may be in meanwhile.
  if (dialled && s->callbacks.directCallEndedCallback != nullptr) {
    // The return keeps leaveRequestCallback from running as well. Without a
    // directCallEndedCallback a dialled call takes that path with the same reason: a stopReason of
    // 2 arrives as 103, a 0 or a 7 as 106.
    s->callbacks.directCallEndedCallback(&s->self, reason, s->userData);
    return;
  }
  if (s->callbacks.leaveRequestCallback != nullptr)
    s->callbacks.leaveRequestCallback(&s->self, reason, s->userData);
  else
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Stop alert callback is not registered");
}

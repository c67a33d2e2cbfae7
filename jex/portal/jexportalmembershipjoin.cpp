// The portal membership's road from being in the room to media flowing and
// back: the portal session's join answer, router discovery, the conference
// manager's join and leave requests, the join timer, lost connections and
// logout, and the conference client that rides on the CMCP member.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalmembership_service.h"
#include "jex/scip/plugin/jexscipuri.h"
#include "jex/signaling/jexreflectorcontext.h"

namespace {

JexLogCategory JoinLog_() { return JexPortalMembershipGetLogCategory(); }

const char* StateName_(uint32_t state) { return JexPortalMembershipStateGetName(state); }

// Whether the router's URI asks for TLS: its transport parameter "TLS" or
// "TCP" (either case) decides; a URI naming neither, or no SCIP URI, keeps
// the manager's own security.
bool RouterSpeaksTls_(const char* routerUri, bool managerSecure) {
  // With no URI there is no transport to read, so the manager's own flag decides. The same answer
  // serves below when the text cannot be built or does not parse.
  if (routerUri == nullptr) return managerSecure;
  JexString text;
  if (JexStringConstructCStr(&text, routerUri, JexMemoryGetAllocator()) == nullptr)
    return managerSecure;
  JexScipUri uri;
  const bool parsed = JexScipUriConstructStr(&uri, &text, JexMemoryGetAllocator()) != nullptr;
  JexStringDestruct(&text);
  if (!parsed) return managerSecure;
  // `transport` points into `uri`, so both comparisons have to be made before JexScipUriDestruct.
  const char* transport = JexStringGetCStr(&uri.transport);
  const bool tls = strcasecmp(transport, "TLS") == 0;
  const bool tcp = strcasecmp(transport, "TCP") == 0;
  JexScipUriDestruct(&uri);
  // Worked through: "tls" with managerSecure false gives true. "TCP" with managerSecure true gives
  // false, because `tcp` blocks the second half. An empty transport leaves both flags false, so
  // the result is managerSecure itself.
  return tls || (!tcp && managerSecure);
}

// The membership of the portal session's conference, with a reference, or
// null. The portal session runs one conference at a time: the membership on
// its way to media or in it, else one in its room without media.
JexPortalMembership* FindCurrent_(JexPortalService* service) {
  // A non-null result carries a reference that the caller must release. Its state can move on once
  // this returns, which is why the join, discovery and leave handlers read m->state again under
  // the membership's lock before they act on it.
  if (service == nullptr) return nullptr;
  JexVector<JexVoidPtr> all;
  if (JexVectorVoidPtrConstructDefault(&all, JexMemoryGetAllocator()) == nullptr) return nullptr;
  JexPortalMembership* found = nullptr;
  int rank = 0;
  // The snapshot hands over one reference per entry: the loop either keeps it in `found` or gives
  // it back, so no path through the body may skip both.
  if (JexPortalServiceSnapshotMemberships(service, &all)) {
    for (JexVoidPtr* it = all.begin; it != all.end; ++it) {
      JexPortalMembership* m = static_cast<JexPortalMembership*>(*it);
      const uint32_t state = JexPortalMembershipGetState(m);
      // The range test for rank 2 rests on the numeric order of the state constants. A state
      // inserted between SETTINGUP_MEDIA_ROUTER and DISABLING_MEDIA counts as a conference with
      // media under way and wins over a room without media.
      const int r = state >= JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER &&
                            state <= JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA
                        ? 2
                        : state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA ||
                                  state == JEX_PORTALMEMBERSHIPSTATE_JOINED_ROOM
                              ? 1
                              : 0;
      // The comparison is strict, so the first of equals stays. For the states JOINED_ROOM,
      // SETTINGUP_MEDIA_ROUTER, NO_MEDIA the ranks are 1, 2, 1: the first is kept, then released
      // in favour of the second, and the third is released at once. A rank of 0 is not greater
      // than the starting rank, so an idle membership is not chosen.
      if (r > rank) {
        if (found != nullptr) JexPortalMembershipRelease(found);
        found = m;
        rank = r;
      } else {
        JexPortalMembershipRelease(m);
      }
    }
  }
  // The vector holds plain pointers, and destroying it leaves the kept reference in `found` alone.
  JexVectorVoidPtrDestruct(&all);
  return found;
}

JexPortalSession* Session_(JexPortalMembership* m) { return JexPortalServiceGetSession(m->service); }

// Takes `session` and `membership` out under the caller's lock.
void TakeMedia_(JexPortalMembership* m, JexScipSession** session, JexCmcpMember** member) {
  *session = m->session;
  // Clearing the field moves its reference to the caller. When a leave from the portal and a
  // logout overlap, the one that comes second under the lock finds null here, so the session is
  // not stopped and released twice.
  m->session = nullptr;
  *member = m->membership;
  m->membership = nullptr;
}

// Ends what TakeMedia_ took (lock not held).
void EndMedia_(JexScipSession* session, JexCmcpMember* member) {
  // Either argument may be null, since media can end before a member or even a session exists. The
  // member is closed first, while the session is still running.
  if (member != nullptr) {
    JexCmcpMemberClose(member);
    JexCmcpMemberRelease(member);
  }
  if (session != nullptr) {
    JexScipSessionStop(session);
    JexScipSessionRelease(session);
  }
}

void ReportAllLeft_(JexPortalMembership* m) { JexPortalMembershipReportAllLeft(m); }

// Conference-client callbacks that belong to the participant, camera and
// invitation files.
void ParticipantList_(JexCsConfClient* c, void* u, bool full, const JexVector<JexSharedPtr>* items) {
  // `u` is the membership that was given to JexCsConfClientConstruct as user data. This adapter
  // and those after it, up to Camera2Stop_, pass it on with their arguments unchanged.
  JexPortalMembershipParticipantListChanged_(c, u, full, items);
}
void RecorderList_(JexCsConfClient* c, void* u, bool full, const JexVector<JexSharedPtr>* items) {
  JexPortalMembershipRecorderListChanged_(c, u, full, items);
}
void CameraList_(JexCsConfClient* c, void* u, bool full, const JexVector<JexSharedPtr>* items) {
  JexPortalMembershipCameraListReceived(c, u, full, items);
}
void Text_(JexCsConfClient* c, void* u, const char* sender, const JexString* text, bool broadcast) {
  JexPortalMembershipConfClientRecvdText(c, u, sender, text, broadcast);
}
void CameraStart_(JexCsConfClient* c, void* u, const char* sender, const JexString* camera,
                  const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                  const uint32_t* focus, uint32_t timeout) {
  JexPortalMembershipCameraDefaultControlStart_(c, u, sender, camera, pan, tilt, zoom,
              focus, timeout);
}
void Camera2Nudge_(JexCsConfClient* c, void* u, const char* sender, const JexString* camera,
                   const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                   const uint32_t* focus) {
  JexPortalMembershipCamera2DefaultControlNudge_(c, u, sender, camera, pan, tilt,
              zoom, focus);
}
void Camera2Start_(JexCsConfClient* c, void* u, const char* sender, const JexString* camera,
                   const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                   const uint32_t* focus, uint32_t timeout) {
  JexPortalMembershipCamera2DefaultControlStart_(c, u, sender, camera, pan, tilt,
              zoom, focus, timeout);
}
void Camera2Stop_(JexCsConfClient* c, void* u, const char* sender, const JexString* camera) {
  JexPortalMembershipCamera2DefaultControlStop_(c, u, sender, camera);
}

// Generic data that is neither conference data nor a conference message:
// an application message, checked for its sender by the moderation.
void GenericData_(JexCsConfClient*, void* u, const char* sender, const char*, const char* payload,
                  void*, void*) {
  // The length is taken with strlen, which needs a real string, so a null payload ends here.
  if (payload == nullptr) return;
  JexPortalMembershipRelayAppMessage_(static_cast<JexPortalMembership*>(u), sender,
              payload, (JexSizeT)strlen(payload));
}

JexCsConfClientCallbacks ConfClientCallbacks_() {
  // The empty initializer leaves a callback that is not set below as null.
  JexCsConfClientCallbacks cb = {};
  // This is the outward direction: what the conference client wants to send leaves through the
  // CMCP member. The other entries bring in what the room sent.
  cb.sendGenericData = &JexPortalMembershipConfClientSend_;
  cb.genericDataReceived = &GenericData_;
  cb.cameraListChanged = &CameraList_;
  cb.cameraDefaultControlStart = &CameraStart_;
  cb.camera2DefaultControlNudge = &Camera2Nudge_;
  cb.camera2DefaultControlStart = &Camera2Start_;
  cb.camera2DefaultControlStop = &Camera2Stop_;
  cb.recorderListChanged = &RecorderList_;
  cb.textMessageRecvd = &Text_;
  cb.participantListChanged = &ParticipantList_;
  return cb;
}

// The join answer of the portal for m.
void SoapResponse_(JexPortalMembership* m, uint32_t result) {
  JEX_LOG_INFO(JoinLog_(), "Joining conference %s [%s] SOAP response recieved. State = %s",
               JexStringGetCStr(&m->roomEntity.displayName),
               JexStringGetCStr(&m->roomEntity.entityId), StateName_(JexPortalMembershipGetState(m)));
  bool startTimer = false;
  bool failed = false;
  uint32_t newState = 0;
  JexCriticalSectionEnter(&m->lock);
  if (result == JEX_PORTALMEMBERSHIP_RESULT_OK) {
    // Router discovery may have come first and already moved the state to SETUP_COMPLETED. Then an
    // OK answer changes nothing, and the join timer keeps the ROUTE_PERIOD that discovery gave it
    // instead of being set back to JOIN_PERIOD.
    if (m->state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER) {
      JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED);
      startTimer = true;
    }
  } else if (m->state != JEX_PORTALMEMBERSHIPSTATE_IDLE &&
             m->state != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS &&
             m->state != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED) {
    // A refused join is acted on unless the membership is idle, is already negotiating or has
    // media; in those three states a late refusal is ignored. A wrong PIN goes back to IDLE, other
    // refusals keep the user in the room without media.
    JexPortalMembershipPutState_(m, result == JEX_PORTALMEMBERSHIP_RESULT_WRONGPIN
                   ? JEX_PORTALMEMBERSHIPSTATE_IDLE
                   : JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    newState = m->state;
    failed = true;
  }
  JexCriticalSectionLeave(&m->lock);
  if (startTimer) {
    // The timer is handled after the lock is left: joinRoomTimerExpired_ takes this lock, and a
    // stop waits for a running callback.
    JexTimerStop(&m->joinTimer);
    JexTimerStart(&m->joinTimer, JEX_PORTALMEMBERSHIP_JOIN_PERIOD);
  }
  if (!failed) return;
  JEX_LOG_INFO(JoinLog_(), "Joining conference SOAP response recieved in state = %s. Clearing the call",
               StateName_(newState));
  // The portal session is left and the listeners are told with the lock free. Just the
  // capabilities need it, hence the short second section.
  JexPortalSessionLeave(Session_(m));
  JexCriticalSectionEnter(&m->lock);
  JexPortalMembershipDropCapabilities(m);
  JexCriticalSectionLeave(&m->lock);
  JexPortalMembershipTellMediaEnableFailed(m, JexPortalMembershipJoinFaultReason(result), false);
}

}  // namespace

extern "C" {

// Turns the portal's numeric answer into the reason given to the room. 1041 becomes RoomFull and
// 1016 ConferenceLocked, while a number that is not listed, such as 1020, becomes Timeout. A new
// portal code therefore reads as a time-out until it gets its own case.
int32_t JexPortalMembershipJoinFaultReason(uint32_t portalResult) {
  switch (portalResult) {
    case 1006: return JEX_PORTALMEDIAFAILED_IncorrectUserNamePassword;
    case 1015: return JEX_PORTALMEDIAFAILED_WrongPin;
    case 1041: return JEX_PORTALMEDIAFAILED_RoomFull;
    case 1045: return JEX_PORTALMEDIAFAILED_InvalidRoomKey;
    case 1034: return JEX_PORTALMEDIAFAILED_RoomDisabled;
    case 1039: return JEX_PORTALMEDIAFAILED_AllLinesInUse;
    case 1044: return JEX_PORTALMEDIAFAILED_ConnectionError;
    case 1042: return JEX_PORTALMEDIAFAILED_InvalidRoom;
    case 1016: return JEX_PORTALMEDIAFAILED_ConferenceLocked;
    case 1013: return JEX_PORTALMEDIAFAILED_FaultNone;
    default: return JEX_PORTALMEDIAFAILED_Timeout;
  }
}

// Called when the conference manager has accepted the endpoint and names a router. It stores the
// conference's addresses, prepares the conference client, starts the SCIP service and initiates a
// session to the router. The result is true once initiation succeeded; media itself comes later,
// through the session listener. Failures from step 3 on end in IN_ROOM_NO_MEDIA with a JoinFailed
// report, while the two early returns send no such report.
bool JexPortalMembershipJoinRequestFromPortal_(JexPortalSession* session, const char* routerUri,
                                               const char* conferenceId,
                                               const char* participantUri,
                                               const char* displayName, bool secure, bool proxy,
                                               void* userData) {
  JexPortalService* service = static_cast<JexPortalService*>(userData);
  // 1. The membership of the current conference.
  JexPortalMembership* m = FindCurrent_(service);
  if (m == nullptr) {
    JEX_LOG_ERROR(JoinLog_(), "%s", "Failed to find portal service membership");
    return false;
  }
  JEX_LOG_INFO(JoinLog_(), "Initiating SCIP connection%s.", proxy ? " using proxy" : "");
  JexAllocator* a = m->allocator;
  // 2. Only while media is being set up.
  JexCriticalSectionEnter(&m->lock);
  // The state is read again here because FindCurrent_ looked at it without holding this lock. A
  // leave or a time-out may have ended the attempt in between.
  const uint32_t state = m->state;
  if (state == JEX_PORTALMEMBERSHIPSTATE_IDLE || state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA) {
    JexCriticalSectionLeave(&m->lock);
    // The portal session believes the join is going on, so it is told to leave; the membership's
    // own state stays as it was.
    JexPortalSessionLeave(session);
    JEX_LOG_ERROR(JoinLog_(), "Invalid portal membership state: %s", StateName_(state));
    JexPortalMembershipRelease(m);
    return false;
  }
  // 3. The join's data.
  JexUri router, participant;
  // Null arguments become empty strings, so the URI parser and the assignments below get real
  // text. An address the parser rejects ends the join.
  bool ok = JexUriConstructStr(&router, routerUri != nullptr ? routerUri : "", a) != nullptr;
  if (ok) {
    ok = JexUriConstructStr(&participant, participantUri != nullptr ? participantUri : "", a) !=
         nullptr;
    if (!ok) JexUriDestruct(&router);
  }
  if (ok) {
    // These fields are replaced together under the lock. The chain stops at its first failure, and
    // `ok` then keeps the steps below from running on a half-written set.
    ok = JexUriAssign(&m->routerUri, &router) != nullptr &&
         JexStringAssignCStr(&m->conferenceAddress, conferenceId != nullptr ? conferenceId : "") !=
             nullptr &&
         JexUriToString(&participant, &m->localParticipantUri, false) != nullptr &&
         JexStringAssignCStr(&m->displayName, displayName != nullptr ? displayName : "") != nullptr;
    // The moderator URL belongs to the previous join and is cleared before the clearance is worked
    // out anew.
    JexStringAssignCStr(&m->roomProperties.moderatorUrl, "");
    JexPortalMembershipUpdateRoomClearance(m);
  }
  JexCriticalSectionLeave(&m->lock);
  if (!ok) {
    JEX_LOG_ERROR(JoinLog_(), "Join request with unusable addresses: router %s, participant %s",
                  routerUri != nullptr ? routerUri : "(none)",
                  participantUri != nullptr ? participantUri : "(none)");
  }
  bool initiated = false;
  if (ok) {
    do {
      // 4. The conference client: reset for this conference, or built once.
      if (m->confClientBuilt) {
        // The client is built once and then kept across joins, with `m` as its user data. A later
        // join clears what the last conference left in it, so old participants and cameras do not
        // show up in the new one.
        JexCsConfClientClearConfData(&m->confClient);
      } else {
        const JexCsConfClientCallbacks callbacks = ConfClientCallbacks_();
        if (JexCsConfClientConstruct(&m->confClient, &m->localParticipantUri, &callbacks, m) ==
            nullptr) {
          JEX_LOG_ERROR(JoinLog_(), "%s", "Failed to prepare conference client.");
          break;
        }
        // Set after a successful construction and not before: with a failed one the next join
        // tries to build the client again.
        m->confClientBuilt = true;
      }
      // 5. The SCIP service for the endpoint's URI in the conference.
      //    Its listeners speak the transport the router's URI names, since
      //    the session to the router can only leave through one of them: a
      //    manager reached over plain TCP may still hand out a TLS router.
      if (!JexPortalServiceCreateAndStartScipService(
              service, &participant, RouterSpeaksTls_(routerUri, secure), proxy)) {
        JEX_LOG_ERROR(JoinLog_(), "%s", "Failed to create and start scip service.");
        break;
      }
      JEX_LOG_DEBUG(JoinLog_(), "%s", "SCIP service started");
      // 6. The session to the router, made outside the lock (the service
      //    takes its own, which a ring holds while it reaches the
      //    membership's).
      JexUri routerCopy;
      JexCriticalSectionEnter(&m->lock);
      // The router URI is copied under the lock, so the service can work on the copy while another
      // thread changes the field.
      const bool copied = JexUriConstructCopy(&routerCopy, &m->routerUri) != nullptr;
      JexCriticalSectionLeave(&m->lock);
      JexScipSession* made = copied ? JexPortalServiceCreateScipSession(service, &routerCopy) : nullptr;
      if (copied) JexUriDestruct(&routerCopy);
      JexCriticalSectionEnter(&m->lock);
      JexScipSession* old = m->session;
      m->session = made;
      JexScipSession* s = m->session;
      // From here the session has two references: the one held by m->session and this local one.
      // The local one keeps `s` usable through initiate, even if a leave takes m->session away and
      // releases it meanwhile.
      if (s != nullptr) JexScipSessionAddReference(s);
      JexCriticalSectionLeave(&m->lock);
      // A session left over from an earlier attempt, for instance one made before a retry, was
      // replaced under the lock and is ended here outside it. This happens even when the new
      // session could not be made.
      if (old != nullptr) {
        JexScipSessionStop(old);
        JexScipSessionRelease(old);
      }
      if (s == nullptr) {
        JEX_LOG_ERROR(JoinLog_(), "%s", "Failed to create session.");
        // The service was started just above for this attempt, so a failure from this point on
        // stops it again.
        JexPortalServiceStopScipService(service);
        break;
      }
      JEX_LOG_DEBUG(JoinLog_(), "%s", "SCIP session created");
      // 7. Negotiation.
      JexPortalMembershipSeState(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS);
      JexCriticalSectionEnter(&m->lock);
      s->ops->setDisplayText(s, JexStringGetCStr(&m->displayName));
      // Capabilities are handed over just when the application has set some; otherwise the session
      // keeps its own defaults.
      if (m->hasLocalCapabilities) s->ops->setLocalCapabilities(s, &m->localCapabilities);
      JexCriticalSectionLeave(&m->lock);
      // Initiation runs with the lock free, so callbacks into the membership can take it from
      // other threads.
      initiated = s->ops->initiate(s, &m->sessionListener);
      if (initiated) {
        // 8. Accepted: the room restarts its time-out.
        JexScipSessionRelease(s);
        JexPortalMembershipRestartTimeout(m);
        JEX_LOG_INFO(JoinLog_(), "%s", "SCIP session initiated");
        break;
      }
      JEX_LOG_ERROR(JoinLog_(), "%s", "Failed to initiate session.");
      JexCriticalSectionEnter(&m->lock);
      // If the field still holds `s`, its reference is taken back and released here. If it is null
      // or holds another session, somebody else took that reference along with the duty to release
      // it, and just the local one is given up.
      JexScipSession* taken = m->session == s ? s : nullptr;
      if (taken != nullptr) m->session = nullptr;
      JexCriticalSectionLeave(&m->lock);
      JexScipSessionStop(s);
      if (taken != nullptr) JexScipSessionRelease(taken);
      JexScipSessionRelease(s);
      JexPortalServiceStopScipService(service);
    } while (false);
    JexUriDestruct(&participant);
    JexUriDestruct(&router);
  }
  if (!initiated) {
    // 9. Every failure ends without media.
    JexPortalMembershipSeState(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    // The state is already IN_ROOM_NO_MEDIA when the listeners hear of the failure, so a listener
    // that asks for the state or tries again does not see the failed negotiation.
    JexPortalMembershipTellMediaEnableFailed(m, JEX_PORTALMEDIAFAILED_JoinFailed, false);
  }
  JexPortalMembershipRelease(m);
  return initiated;
}

// Discovery and the portal's join answer may arrive in either order. Whichever comes first moves
// SETTINGUP_MEDIA_ROUTER to SETUP_COMPLETED. Discovery is accepted in both states, gives the timer
// its route period and may put the membership under another room number. In other states it is
// refused and reported as UnexpectedState.
bool JexPortalMembershipRouterDiscoveryCompleted(JexPortalService* service, uint32_t roomNumber,
                                                 const void* routerData) {
  (void)routerData;  // the media route stays with the portal session
  JexPortalMembership* m = FindCurrent_(service);
  if (m == nullptr) {
    JEX_LOG_ERROR(JoinLog_(), "%s", "Joining conference ZelkaRouter Discovery Completed, PMS is null");
    JEX_LOG_ERROR(JoinLog_(), "%s", "Joining conference ZelkaRouter Discovery Complete is rejected");
    return false;
  }
  JEX_LOG_INFO(JoinLog_(), "Joining conference ZelkaRouter Discovery Completed, current state = %s",
               StateName_(JexPortalMembershipGetState(m)));
  JexCriticalSectionEnter(&m->lock);
  const uint32_t state = m->state;
  const bool accepted = state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER ||
                        state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED;
  if (state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER) {
    JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED);
    JEX_LOG_INFO(JoinLog_(),
                 "ZelkaRouter Discovery Completed before soap response was recieved, current state now at %s",
                 StateName_(m->state));
  }
  JexCriticalSectionLeave(&m->lock);
  if (!accepted) {
    JexPortalMembershipTellMediaEnableFailed(m, JEX_PORTALMEDIAFAILED_UnexpectedState, false);
    JEX_LOG_ERROR(JoinLog_(), "%s", "Joining conference ZelkaRouter Discovery Complete is rejected");
    JexPortalMembershipRelease(m);
    return false;
  }
  JexTimerStop(&m->joinTimer);
  // The timer starts afresh with ROUTE_PERIOD, which now bounds the wait for the manager's join
  // request and the negotiation after it.
  JexTimerStart(&m->joinTimer, JEX_PORTALMEMBERSHIP_ROUTE_PERIOD);
  JexPortalMembershipTell(m, false, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->ReflectorAcquired != nullptr) (*l)->ReflectorAcquired(l, (int32_t)roomNumber);
  });
  // Zero means that no room number came along, and the membership keeps its id.
  if (roomNumber != 0) {
    // The largest 32-bit number, 4294967295, has 10 digits, so 16 bytes hold it with its
    // terminator.
    char number[16];
    snprintf(number, sizeof number, "%u", roomNumber);
    JexCriticalSectionEnter(&m->lock);
    const bool rekey = JexStringCompareCStr(&m->roomEntity.entityId, number) != 0;
    JexCriticalSectionLeave(&m->lock);
    if (rekey) {
      JEX_LOG_INFO(JoinLog_(), "Joining conference - changing portal room id from %s to %s",
                   JexStringGetCStr(&m->roomEntity.entityId), number);
      // The order matters: the membership leaves the service while entityId still has the old
      // number, then the ids change, then it is added under the new one. Changing the id first
      // would leave the service looking for an entry it does not have. The service is called with
      // the membership's lock free, because it takes its own lock and the order is service first.
      // The reference from FindCurrent_ keeps `m` alive between the two calls.
      JexPortalServiceRemoveMembership(service, m);
      JexCriticalSectionEnter(&m->lock);
      JexStringAssignCStr(&m->roomEntity.entityId, number);
      JexStringAssignCStr(&m->roomId, number);
      JexCriticalSectionLeave(&m->lock);
      JexPortalServiceAddMembership_(service, m);
    }
  }
  JexPortalMembershipRelease(m);
  return true;
}

void ZelkaRouterDiscoveryCompleted_(JexPortalSession*, uint32_t result, const void* routerData,
                                    void* userData) {
  // The second argument of the portal's callback is passed on as the room number, and the user
  // data is the service.
  JexPortalMembershipRouterDiscoveryCompleted(static_cast<JexPortalService*>(userData), result,
                                              routerData);
}

void joinRoomSoapResponseRecieved_(JexPortalService* service, const char* roomId, uint32_t result) {
  JexPortalMembership* m =
      service != nullptr && roomId != nullptr ? JexPortalServiceGetMembership(service, roomId) : nullptr;
  if (m == nullptr) {
    JEX_LOG_WARNING(JoinLog_(), "Did not find pms with room ID %s, retry with %s",
                    roomId != nullptr ? roomId : "", "the current conference");
    // The id in the answer is the one the join was sent with. It can stop matching when discovery
    // has given the membership another room number, so the current conference stands in for it.
    m = FindCurrent_(service);
    if (m == nullptr) return;
  }
  SoapResponse_(m, result);
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipJoinAsyncDone_(JexPortalSessionImpl*, const JexPortalSessionCommand*,
                                       uint32_t result, void* userData) {
  // The user data carries a reference on the membership, taken for the time the request was under
  // way. It is given up here once the answer is handled.
  JexPortalMembership* m = static_cast<JexPortalMembership*>(userData);
  if (m == nullptr) return;
  SoapResponse_(m, result);
  JexPortalMembershipRelease(m);
}

void ReportMediaEnableFailed_(JexPortalSession*, uint32_t reason, void* userData) {
  JexPortalMembership* m = FindCurrent_(static_cast<JexPortalService*>(userData));
  if (m == nullptr) {
    JEX_LOG_ERROR(JoinLog_(), "%s", "Joining conference ReportMediaEnableFailed is rejected");
    return;
  }
  JEX_LOG_WARNING(JoinLog_(), "Joining conference ReportMediaEnableFailed, current state = %s reason=%d",
                  StateName_(JexPortalMembershipGetState(m)), (int)reason);
  // The attempt is over, so the timer must not report a second failure as a time-out. The state is
  // left as it is.
  JexTimerStop(&m->joinTimer);
  JexPortalMembershipTellMediaEnableFailed(m, (int32_t)reason, false);
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipLeaveRequestFromPortal_(JexPortalSession*, uint32_t, void* userData) {
  JEX_LOG_INFO(JoinLog_(), "%s", "ZelkaManager LeaveRequest recieved");
  JexPortalMembership* m = FindCurrent_(static_cast<JexPortalService*>(userData));
  if (m == nullptr) return;
  JexScipSession* session;
  JexCmcpMember* member;
  JexCriticalSectionEnter(&m->lock);
  const uint32_t state = m->state;
  // An idle membership has nothing to report and keeps its state, but a session or member it may
  // still hold is taken and ended all the same.
  const bool report = state != JEX_PORTALMEMBERSHIPSTATE_IDLE;
  // This is decided from the state before the change and chooses the report: media that ran or was
  // stopping ends as MediaDisabled with Removed, an attempt still under way as MediaEnableFailed
  // with UnexpectedState.
  const bool mediaRan = state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED ||
                        state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA;
  if (report) {
    JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    if (!mediaRan)
      JEX_LOG_INFO(JoinLog_(),
                   "ZelkaManager LeaveRequest recieved when media is not yet started and it is not "
                   "stopping. Current state is %s",
                   StateName_(state));
  }
  JexPortalMembershipDropCapabilities(m);
  TakeMedia_(m, &session, &member);
  JexCriticalSectionLeave(&m->lock);
  // The session and member end before the listeners hear about it, and outside the lock, since
  // ending them may call back into the membership.
  EndMedia_(session, member);
  if (report) {
    ReportAllLeft_(m);
    if (mediaRan)
      JexPortalMembershipTellMediaDisabled(m, JEX_PORTALMEDIADISABLED_Removed, false);
    else
      JexPortalMembershipTellMediaEnableFailed(m, JEX_PORTALMEDIAFAILED_UnexpectedState, false);
  }
  JexPortalMembershipRelease(m);
}

void joinRoomTimerExpired_(JexTimer*, void* membership) {
  JexPortalMembership* m = static_cast<JexPortalMembership*>(membership);
  // The timer runs while the membership lives (its destruct ends the timer
  // first); the reference keeps it through this call.
  if (!JexPortalMembershipTryAddRef(m)) return;
  JexPortalSession* portal = Session_(m);
  // JexPortalSession is itself a pointer to the implementation, so the handle is dereferenced
  // once, after a check for null.
  JexPortalSessionImpl* ps = portal != nullptr ? *portal : nullptr;
  JEX_LOG_INFO(JoinLog_(), "Joining conference timer expired, current state = %s",
               StateName_(JexPortalMembershipGetState(m)));
  bool retry = false;
  JexScipSession* taken = nullptr;
  JexCriticalSectionEnter(&m->lock);
  const uint32_t state = m->state;
  if (state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER ||
      state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED ||
      state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS) {
    // One retry over the proxy is offered per join. With `retried` still false the session is
    // taken out, the state stays as it is, and the portal session is asked to start again. With
    // `retried` set, the next expiry skips this and clears the call.
    const bool proxyUnused = ps != nullptr && !ps->routerJoinData.retried;
    JEX_LOG_INFO(JoinLog_(), "Joining conference timer expired in state = %s%s", StateName_(state),
                 proxyUnused ? ", will retry with ZelkaProxy" : "");
    if (proxyUnused) {
      taken = m->session;
      m->session = nullptr;
      retry = true;
    }
  }
  JexCriticalSectionLeave(&m->lock);
  // The room's own time-out is restarted before the old session is stopped, so that the room does
  // not give up while the second attempt is being set up.
  if (retry) JexPortalMembershipRestartTimeout(m);
  if (taken != nullptr) {
    JEX_LOG_INFO(JoinLog_(), "%s", "Stop current SCIP session");
    JexScipSessionStop(taken);
    JexScipSessionRelease(taken);
  }
  // When the portal session takes up the retry, this expiry is finished. When it refuses, the code
  // falls through and the join ends as a time-out, as it does without a retry.
  if (retry && JexPortalSessionTerminate(portal, 1)) {
    JexPortalMembershipRelease(m);
    return;
  }
  JexCriticalSectionEnter(&m->lock);
  JEX_LOG_INFO(JoinLog_(), "Joining conference timer expired in state = %s, clearing the call",
               StateName_(m->state));
  JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  JexCriticalSectionLeave(&m->lock);
  JexPortalSessionLeave(portal);
  JexPortalMembershipTellMediaEnableFailed(m, JEX_PORTALMEDIAFAILED_Timeout, false);
  JexPortalMembershipRelease(m);
}

void reportConnectionLostOnNetworkFailure(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  // JexPortalMembershipNetworkLost looked at the state without the lock, so it is checked again
  // here. If a leave came first, media is already being taken down and has its own report.
  const uint32_t state = m->state;
  JEX_LOG_INFO(JoinLog_(), "state = %s, membership = 0x%p, session = 0x%p", StateName_(state),
               (void*)m->membership, (void*)m->session);
  if (state != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED) {
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_WARNING(JoinLog_(), "Unexpected state %s", StateName_(state));
    return;
  }
  JexScipSession* session;
  JexCmcpMember* member;
  JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  TakeMedia_(m, &session, &member);
  JexCriticalSectionLeave(&m->lock);
  EndMedia_(session, member);
  ReportAllLeft_(m);
  JexPortalMembershipAddRef(m);
  JexPortalMembershipTellMediaDisabled(m, JEX_PORTALMEDIADISABLED_ConnectionLost, false);
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipNetworkLost(JexPortalMembership* m) {
  // During negotiation the loss is just reported as a time-out; the state and the session are left
  // alone. In the states before it the join timer is still running and ends the attempt.
  const uint32_t state = JexPortalMembershipGetState(m);
  if (state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED)
    reportConnectionLostOnNetworkFailure(m);
  else if (state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS)
    JexPortalMembershipTellMediaEnableFailed(m, JEX_PORTALMEDIAFAILED_Timeout, false);
}

void JexPortalMembershipReportLogout(JexPortalMembership* m) {
  // The SCIP stack stops after this: the session to the router and its
  // member end first, so that nothing outlives the stack it runs on.
  JexScipSession* session;
  JexCmcpMember* member;
  JexCriticalSectionEnter(&m->lock);
  // Logout reads the state to choose its report but does not change it. The media is taken in the
  // same section, so the report fits what was ended.
  const uint32_t state = m->state;
  TakeMedia_(m, &session, &member);
  JexCriticalSectionLeave(&m->lock);
  EndMedia_(session, member);
  if (state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED) {
    ReportAllLeft_(m);
    JexPortalMembershipTellMediaDisabled(m, JEX_PORTALMEDIADISABLED_ConnectionLost, false);
  } else if (state >= JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER &&
             state <= JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS) {
    JexPortalMembershipTellMediaEnableFailed(m, JEX_PORTALMEDIAFAILED_NoSignaling, false);
  }
  // Stopped last and without the lock, as the expiry callback needs the lock to finish.
  JexTimerStop(&m->joinTimer);
}

void JexPortalMembershipMarkDead(JexPortalMembership* m) {
  // A dead membership keeps no session or member: the SCIP stack they run
  // on stops after this.
  JexScipSession* session;
  JexCmcpMember* member;
  JexCriticalSectionEnter(&m->lock);
  // The state turns DEAD in the same section that empties the media fields, so no thread sees a
  // dead membership that still holds a session. No listener is told here.
  JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_DEAD);
  TakeMedia_(m, &session, &member);
  JexCriticalSectionLeave(&m->lock);
  EndMedia_(session, member);
  JexTimerStop(&m->joinTimer);
}

void JexPortalMembershipReportRemoteCapabilities(JexPortalMembership* m, JexScipSession* session) {
  if (session == nullptr) return;
  JexSessionCapabilities remote;
  if (JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, m->allocator) == nullptr)
    return;
  // `remote` lives on this stack. The listener gets a pointer that is good for the length of the
  // call and must copy what it wants to keep. When the session has no capabilities to give, nobody
  // is told.
  if (session->ops->getRemoteCapabilities(session, &remote)) {
    JexPortalMembershipTell(m, true, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->RemoteCapabilities != nullptr) (*l)->RemoteCapabilities(l, &remote);
    });
  }
  JexSessionCapabilitiesDestruct(&remote);
}

// Tells the room's listener that the membership is still alive. A successful initiation and the
// retry over the proxy both use it, as each begins another wait.
void JexPortalMembershipRestartTimeout(JexPortalMembership* m) {
  JexPortalMembershipTell(m, true, [](JexRoomMembershipListenerPtr* l) {
    if ((*l)->MembershipAlive != nullptr) (*l)->MembershipAlive(l);
  });
}

bool JexPortalMembershipConfClientSend_(JexCsConfClient*, void* userData, const char* destination,
                                        const char* messageId, const char* document) {
  JexPortalMembership* m = static_cast<JexPortalMembership*>(userData);
  JexCriticalSectionEnter(&m->lock);
  JexCmcpMember* member = m->membership;
  // The reference is taken under the lock because TakeMedia_ may run right after it. It keeps the
  // member valid during the send, which happens outside the lock.
  if (member != nullptr) JexCmcpMemberAddRef(member);
  JexCriticalSectionLeave(&m->lock);
  // Without a member there is no way into the conference yet, or no longer; false tells the
  // conference client that nothing was sent.
  if (member == nullptr) return false;
  // The local participant URI is written once per join, before the
  // conference client can send.
  const bool ok = JexCmcpMemberSendGenericData(member, JexStringGetCStr(&m->localParticipantUri),
                                               destination, messageId, document);
  JexCmcpMemberRelease(member);
  return ok;
}

}  // extern "C"

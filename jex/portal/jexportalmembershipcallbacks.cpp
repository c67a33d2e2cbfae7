// The portal membership as listener of its SCIP session with the media
// router and of the CMCP member inside that session.
#include <stddef.h>
#include <stdint.h>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalmembership_service.h"

namespace {

// Receives the events of the session and of the conference member, moves the membership's state to
// match and tells the room's listener. Two constant tables hold the callbacks, and each callback
// gets a bare listener pointer from which it steps back to the membership around it. An accepted
// session opens the member and asks to join, a successful join starts media, and the end of either
// takes the stored pointers out before reporting that everybody left and media ended. State and
// pointers are read and changed under the membership's lock, while the room's listener and the
// portal session are called after it is released.
JexLogCategory CbLog_() { return JexPortalMembershipGetLogCategory(); }

const char* CbStateName_(uint32_t state) { return JexPortalMembershipStateGetName(state); }

// Works only for the sessionListener embedded in a membership, since it subtracts that field's
// offset. Were the field 64 bytes in, a listener at 0x1040 would give the membership at 0x1000.
JexPortalMembership* FromSessionListener_(JexScipSessionListener* l) {
  return reinterpret_cast<JexPortalMembership*>(reinterpret_cast<char*>(l) -
                                                offsetof(JexPortalMembership, sessionListener));
}

// The same step back, by the offset of memberListener. The two helpers are not interchangeable:
// each subtracts the distance of its own field.
JexPortalMembership* FromMemberListener_(JexCmcpMemberListener* l) {
  return reinterpret_cast<JexPortalMembership*>(reinterpret_cast<char*>(l) -
                                                offsetof(JexPortalMembership, memberListener));
}

void AllLeft_(JexPortalMembership* m) { JexPortalMembershipReportAllLeft(m); }

// Runs body inside the callback guard holding a reference (released last,
// which may destroy the membership); nothing when the guard is closed.
template <typename Body>
void GuardedHeld_(JexPortalMembership* m, Body body) {
  // A closed guard drops the callback whole, so whatever cleanup the body holds does not run
  // either.
  if (!JexCallbackGuardEnter(&m->guard)) return;
  JexPortalMembershipAddRef(m);
  // A return inside a body leaves just the lambda, so the guard is still left and the reference
  // still released below.
  body();
  // The guard lives inside the membership, so it must be left before the release that may free it.
  JexCallbackGuardLeave(&m->guard);
  JexPortalMembershipRelease(m);
}

// False in two states, while media is being disabled and once there is none. Idle and dead count
// as true here.
bool ReportsCapabilities_(JexPortalMembership* m) {
  // One read serves both comparisons, so a state change in between cannot give a mixed answer.
  const uint32_t state = JexPortalMembershipGetState(m);
  return state != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA &&
         state != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA;
}

// The router updated the session (offer: it wants this side's capabilities).
void SessionUpdated_(JexScipSessionListener* l, JexScipSession* session, bool offer) {
  JexPortalMembership* m = FromSessionListener_(l);
  if (!ReportsCapabilities_(m)) return;
  JexPortalMembershipReportRemoteCapabilities(m, session);
  if (!offer) return;
  // The listener is asked for its capabilities before the update is accepted below, so it has the
  // chance to supply them first.
  JexPortalMembershipTell(m, true, [](JexRoomMembershipListenerPtr* r) {
    if ((*r)->CapabilitiesWanted != nullptr) (*r)->CapabilitiesWanted(r);
  });
  JexScipSessionAcceptUpdate(session, true);
}

// Reports the capabilities as SessionUpdated_ does, but a completed update has nothing left to
// accept, so the listener is not asked for its own.
void SessionUpdateCompleted_(JexScipSessionListener* l, JexScipSession* session, bool) {
  JexPortalMembership* m = FromSessionListener_(l);
  if (ReportsCapabilities_(m)) JexPortalMembershipReportRemoteCapabilities(m, session);
}

void SessionShowSource_(JexScipSessionListener* l, JexScipSession*, const char* sourceId,
                        const JexShowParameters* params) {
  JexPortalMembership* m = FromSessionListener_(l);
  JexString id;
  // A null source id becomes an empty string. When construction fails there is no string to
  // destroy, hence the plain return.
  if (JexStringConstructCStr(&id, sourceId != nullptr ? sourceId : "", m->allocator) == nullptr)
    return;
  // The lambda borrows the local id, which is destroyed right after, so the listener must copy the
  // id if it wants to keep it.
  JexPortalMembershipTell(m, true, [&](JexRoomMembershipListenerPtr* r) {
    if ((*r)->ShowLocalSource != nullptr) (*r)->ShowLocalSource(r, &id, params);
  });
  JexStringDestruct(&id);
}

void SessionHideSource_(JexScipSessionListener* l, JexScipSession*, const char* sourceId) {
  JexPortalMembership* m = FromSessionListener_(l);
  JexString id;
  // As in SessionShowSource_, a null id is passed on as an empty one and a failed construction
  // ends the call without telling the listener.
  if (JexStringConstructCStr(&id, sourceId != nullptr ? sourceId : "", m->allocator) == nullptr)
    return;
  JexPortalMembershipTell(m, true, [&](JexRoomMembershipListenerPtr* r) {
    if ((*r)->HideLocalSource != nullptr) (*r)->HideLocalSource(r, &id);
  });
  JexStringDestruct(&id);
}

// A generic command of the router over this membership's own session: an
// application message whose sender is the router.
void SessionGenericCommand_(JexScipSessionListener* l, JexScipSession*, const char*,
                            const char* content, JexSizeT length) {
  JexPortalMembership* m = FromSessionListener_(l);
  if (content == nullptr) return;
  JexString router;
  JexStringConstructDefault(&router, m->allocator);
  // The router's uri is turned into text under the lock. The relay below then works on this
  // private copy with the lock released.
  JexCriticalSectionEnter(&m->lock);
  JexUriToString(&m->routerUri, &router, false);
  JexCriticalSectionLeave(&m->lock);
  // With the guard closed the message is dropped, but the router string is destroyed on either
  // path.
  if (JexCallbackGuardEnter(&m->guard)) {
    JexPortalMembershipRelayAppMessage_(m, JexStringGetCStr(&router), content, length);
    JexCallbackGuardLeave(&m->guard);
  }
  JexStringDestruct(&router);
}

void SessionPeerAlive_(JexScipSessionListener* l, JexScipSession*) {
  JexPortalMembershipRestartTimeout(FromSessionListener_(l));
}

int64_t SessionInterval_(JexScipSessionListener* l, JexScipSession*) {
  JexPortalMembership* m = FromSessionListener_(l);
  // The answer when there is no listener, or one without SessionPeriod: the largest period there
  // is. The lambda overwrites it by reference, so it has to run before the return.
  int64_t period = INT64_MAX;
  JexPortalMembershipTell(m, true, [&](JexRoomMembershipListenerPtr* r) {
    if ((*r)->SessionPeriod != nullptr) period = (*r)->SessionPeriod(r);
  });
  return period;
}

// Entries not named here are null. The table is constant and static, so a pointer to it stays
// valid for as long as the program runs.
const JexScipSessionListenerOps kPortalSessionListenerOps = {
    .accepted = &JexPortalMembershipSessionAccepted,
    .terminated = &JexPortalMembershipSessionTerminated,
    .terminateCompleted = &JexPortalMembershipSessionTerminateCompleted,
    .remoteUpdated = &SessionUpdated_,
    .updateCompleted = &SessionUpdateCompleted_,
    .showSource = &SessionShowSource_,
    .hideSource = &SessionHideSource_,
    .genericCommand = &SessionGenericCommand_,
    .peerAlive = &SessionPeerAlive_,
    .getSessionInterval = &SessionInterval_,
};

// Roster changes and the router's selection belong to the participants.
void MemberRosterChange_(JexCmcpMemberListener* l, JexCmcpMember* member,
                         const JexVector<JexRosterMember>* added,
                         const JexVector<JexRosterMember>* changed,
                         const JexVector<JexRosterMember>* removed) {
  JexPortalMembershipMemberModifyRoster(l, member, added, changed, removed);
}
void MemberSelected_(JexCmcpMemberListener* l, JexCmcpMember* member, const JexString* ids,
                     JexSizeT count) {
  JexPortalMembershipMemberSelectedParticipantsChanged(l, member, ids, count);
}

const JexCmcpMemberListenerOps kPortalMemberListenerOps = {
    .onJoinResult = &JexPortalMembershipMemberJoinCompleted,
    .onLeft = &JexPortalMembershipMemberLeaveCompleted,
    .onEnded = &JexPortalMembershipMemberTerminated,
    .onRoster = &JexPortalMembershipMemberSetRoster,
    .onRosterChange = &MemberRosterChange_,
    .onSelectedParticipants = &MemberSelected_,
    .onGenericData = &JexPortalMembershipMemberGenericData,
};

// The CMCP member of the router's conference inside the session, through
// the service (which keeps the session's CMCP owner); one reference, or null.
JexCmcpMember* OpenMember_(JexPortalMembership* m, JexScipSession* session) {
  JexString router, conference;
  JexStringConstructDefault(&router, m->allocator);
  JexStringConstructDefault(&conference, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  // Both strings are copied under one lock, so router and conference belong to the same moment.
  // The conference is not copied once the uri has failed, and then no member is created.
  const bool ok = JexUriToString(&m->routerUri, &router, false) != nullptr &&
                  JexStringAssign(&conference, &m->conferenceAddress) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  // Called without the lock, on the local copies. These are destroyed only after the service has
  // returned.
  JexCmcpMember* member =
      ok ? JexPortalServiceCreateCmcpMember(m->service, session, JexStringGetCStr(&router),
                                            JexStringGetCStr(&conference))
         : nullptr;
  JexStringDestruct(&conference);
  JexStringDestruct(&router);
  return member;
}

}  // namespace

extern "C" {

const JexScipSessionListenerOps* JexPortalMembershipGetSessionListenerOps(void) {
  return &kPortalSessionListenerOps;
}

const JexCmcpMemberListenerOps* JexPortalMembershipGetMemberListenerOps(void) {
  return &kPortalMemberListenerOps;
}

// Groups the session's end reasons into the values reported with MediaDisabled. Reason 3 gives 2
// and reason 6 gives 7; of the unlisted ones, 8 gives 1 and 12 gives 3, because only those above
// 10 take the other default.
int32_t JexPortalMembershipSessionEndToDisabled(int32_t reason) {
  switch (reason) {
    case 2:
    case 3: return 2;
    case 4:
    case 6:
    case 10: return 7;
    case 5: return 3;
    case 9: return 6;
    default: return reason > 10 ? 3 : 1;
  }
}

// Maps a failed join to the value reported with MediaEnableFailed: 2 gives 17, while an unlisted 7
// gives 19. Zero also falls to 19, so callers must sort out success first, as
// JexPortalMembershipMemberJoinCompleted does.
int32_t JexPortalMembershipMemberJoinToFailed(uint32_t result) {
  switch (result) {
    case 1: return 14;
    case 2: return 17;
    case 3: return 1;
    case 4: return 13;
    case 5: return 3;
    case 9: return 18;
    default: return 19;
  }
}

int32_t JexPortalMembershipMemberEndToDisabled(uint32_t reason) {
  if (reason == 0) return 1;
  // Reasons 1 to 6 pass unchanged and larger ones collapse to 7, so 4 stays 4 and 9 becomes 7. The
  // comparison is unsigned and comes before the cast, so a huge value cannot turn negative.
  return reason <= 6 ? (int32_t)reason : 7;
}

void JexPortalMembershipSessionAccepted(JexScipSessionListener* l, JexScipSession* session) {
  JexPortalMembership* m = FromSessionListener_(l);
  JEX_LOG_DEBUG(CbLog_(), "%s", "Session accepted");
  JexCriticalSectionEnter(&m->lock);
  // One member per membership: a second accept leaves the existing one untouched and opens
  // nothing.
  const bool exists = m->membership != nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (exists) {
    JEX_LOG_WARNING(CbLog_(), "%s", "membership already created");
    return;
  }
  JexCmcpMember* member = OpenMember_(m, session);
  if (member == nullptr) {
    // Without a member no conference can be joined: media ends here.
    JEX_LOG_ERROR(CbLog_(), "%s", "Failed to open the conference membership");
    JexCriticalSectionEnter(&m->lock);
    // The stored session is taken only when it is the one that was accepted. Clearing the field
    // moves its reference to this function, which releases it below.
    JexScipSession* taken = m->session == session ? session : nullptr;
    if (taken != nullptr) m->session = nullptr;
    // Dead is final here: a failed opening must not bring such a membership back into a room
    // state.
    if (m->state != JEX_PORTALMEMBERSHIPSTATE_DEAD) JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    JexCriticalSectionLeave(&m->lock);
    JexTimerStop(&m->joinTimer);
    if (taken != nullptr) {
      // Told to the router, then ended here: no callback of it reaches
      // this membership any more.
      JexScipSessionTerminate_(taken);
      JexScipSessionStop(taken);
      JexScipSessionRelease(taken);
    }
    JexPortalMembershipTellMediaEnableFailed(m, JEX_PORTALMEDIAFAILED_JoinFailed, false);
    return;
  }
  JexCriticalSectionEnter(&m->lock);
  m->membership = member;
  // OpenMember_ gave one reference, which the field now holds. This second one keeps the member
  // alive through the calls below even if an ending callback clears the field and releases its own
  // meanwhile.
  JexCmcpMemberAddRef(member);
  const uint32_t parameter = m->memberParameter;
  // The display name is copied under the lock because the calls using it run after the lock is
  // released.
  JexString name;
  JexStringConstructCopy(&name, &m->displayName);
  JexCriticalSectionLeave(&m->lock);
  JexPortalMembershipReportRemoteCapabilities(m, session);
  // Name and self-view policy are set before the join is asked for, so they are in place when it
  // goes out.
  JexCmcpMemberSetDisplayText(member, JexStringGetCStr(&name));
  JexCmcpMemberSetSelfViewPolicy(member, parameter);
  JexStringDestruct(&name);
  if (!JexCmcpMemberJoin(member, &m->memberListener))
    JEX_LOG_ERROR(CbLog_(), "%s", "The conference membership could not ask to join");
  JexCmcpMemberRelease(member);
}

void JexPortalMembershipSessionTerminated(JexScipSessionListener* l, JexScipSession* session,
                                          JexSessionDialogEndReason reason) {
  JexPortalMembership* m = FromSessionListener_(l);
  JEX_LOG_INFO(CbLog_(), "Session terminated reason=%d, current state = %s", (int)reason,
               CbStateName_(JexPortalMembershipGetState(m)));
  GuardedHeld_(m, [&] {
    // 1. Without media unless another path is tried; both objects out.
    JexCriticalSectionEnter(&m->lock);
    const uint32_t state = m->state;
    bool wasStarted = false;
    // Reason 1 leaves the state as it was, since another path may still be tried. It also leaves
    // wasStarted false, so if no path is left the listener hears MediaEnableFailed.
    if (state != JEX_PORTALMEMBERSHIPSTATE_IDLE && state != JEX_PORTALMEMBERSHIPSTATE_DEAD &&
        reason != 1) {
      wasStarted = state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED;
      JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    }
    // Both pointers are taken out under the lock and released outside it, so another callback
    // finds null instead of an object that is going away.
    JexCmcpMember* member = m->membership;
    m->membership = nullptr;
    JexScipSession* own = m->session == session ? session : nullptr;
    if (own != nullptr) m->session = nullptr;
    JexCriticalSectionLeave(&m->lock);
    if (member != nullptr) {
      // Closed too: its listener is this membership, which may go before
      // the member does.
      JexCmcpMemberClose(member);
      JexCmcpMemberRelease(member);
    }
    if (own != nullptr) JexScipSessionRelease(own);
    // 2. The portal session may try another path to the router.
    if (state != JEX_PORTALMEMBERSHIPSTATE_DEAD) {
      // True means the portal session goes on with another path. The listener is then told
      // nothing, neither that everybody left nor that media failed.
      if (JexPortalSessionTerminate(JexPortalServiceGetSession(m->service), reason == 1 ? 1 : 0)) {
        JEX_LOG_INFO(CbLog_(), "%s", "Session may be retried using different path to ZelkaRouter");
        return;
      }
      if (reason == 1)
        JEX_LOG_WARNING(CbLog_(), "%s",
                        "Session terminated and no alternate path to retry connection to ZelkaRouter");
      JexCriticalSectionEnter(&m->lock);
      JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
      JexCriticalSectionLeave(&m->lock);
    }
    // 3. and 4. Everybody left; media ended or never came.
    AllLeft_(m);
    // Picks one of two reports: media that had been running is disabled, with the reason mapped,
    // and media that never ran failed to start, as a connection error.
    if (wasStarted) {
      JEX_LOG_DEBUG(CbLog_(), "%s", "Report MediaDisabled");
      JexPortalMembershipTellMediaDisabled(m, JexPortalMembershipSessionEndToDisabled(reason), false);
    } else {
      JEX_LOG_DEBUG(CbLog_(), "%s", "Report MediaEnableFailed");
      JexPortalMembershipTellMediaEnableFailed(m, JEX_PORTALMEDIAFAILED_ConnectionError, false);
    }
  });
}

void JexPortalMembershipSessionTerminateCompleted(JexScipSessionListener* l,
                                                  JexScipSession* session) {
  JexPortalMembership* m = FromSessionListener_(l);
  JEX_LOG_INFO(CbLog_(), "Session terminate completed, pms: %p", (void*)m);
  GuardedHeld_(m, [&] {
    JexCriticalSectionEnter(&m->lock);
    // The session is compared first because a newer one may be stored by now; that one keeps its
    // place and its reference.
    JexScipSession* own = m->session == session ? session : nullptr;
    if (own != nullptr) m->session = nullptr;
    // The capabilities are dropped with the lock held, here and in both member endings.
    JexPortalMembershipDropCapabilities(m);
    JexCriticalSectionLeave(&m->lock);
    if (own != nullptr) JexScipSessionRelease(own);
  });
}

void JexPortalMembershipMemberJoinCompleted(JexCmcpMemberListener* l, JexCmcpMember*,
                                            uint32_t result) {
  JexPortalMembership* m = FromMemberListener_(l);
  JEX_LOG_INFO(CbLog_(), "Join conference completed, result=%d", (int)result);
  // The answer has come, whether good or bad, so the join timer has nothing left to wait for.
  JexTimerStop(&m->joinTimer);
  if (result != 0) {
    JexCriticalSectionEnter(&m->lock);
    JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    JexCriticalSectionLeave(&m->lock);
    JexPortalMembershipTellMediaEnableFailed(m, JexPortalMembershipMemberJoinToFailed(result), false);
    return;
  }
  JexCriticalSectionEnter(&m->lock);
  // An idle membership ignores a late success: it does not move to started and the listener hears
  // no MediaStarted.
  const bool idle = m->state == JEX_PORTALMEMBERSHIPSTATE_IDLE;
  if (!idle) JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED);
  JexCriticalSectionLeave(&m->lock);
  if (idle) return;
  JexPortalMembershipTell(m, false, [](JexRoomMembershipListenerPtr* r) {
    if ((*r)->MediaStarted != nullptr) (*r)->MediaStarted(r);
  });
  // The member's settings once media runs.
  JexCriticalSectionEnter(&m->lock);
  // The state is read again because the listener just called, or another thread, may have ended
  // the media. The reference keeps the member valid once the lock is released.
  JexCmcpMember* member =
      m->state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED ? m->membership : nullptr;
  if (member != nullptr) JexCmcpMemberAddRef(member);
  const uint32_t audio = m->deferredMemberValue;
  JexCriticalSectionLeave(&m->lock);
  if (member == nullptr) return;
  JexCmcpMemberSetDynamicViewPolicy(member, true);
  JexCmcpMemberSetGhostMode(member, 0);
  // Zero means no audio choice was stored, so the member is not asked for one.
  if (audio != 0) JexCmcpMemberShowSelectedAudio(member, audio);
  JexCmcpMemberRelease(member);
}

void JexPortalMembershipMemberLeaveCompleted(JexCmcpMemberListener* l, JexCmcpMember* member,
                                             bool acknowledged) {
  JexPortalMembership* m = FromMemberListener_(l);
  JEX_LOG_INFO(CbLog_(), "Leave conference completed, acked=%d", acknowledged ? 1 : 0);
  GuardedHeld_(m, [&] {
    JexCriticalSectionEnter(&m->lock);
    const uint32_t state = m->state;
    const bool report =
        state != JEX_PORTALMEMBERSHIPSTATE_IDLE && state != JEX_PORTALMEMBERSHIPSTATE_DEAD;
    if (report)
      JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    else
      JEX_LOG_INFO(CbLog_(), "skipping report on state: %s", CbStateName_(state));
    JexCmcpMember* own = m->membership == member ? member : nullptr;
    if (own != nullptr) m->membership = nullptr;
    JexPortalMembershipDropCapabilities(m);
    JexCriticalSectionLeave(&m->lock);
    // Closed before the listener hears of the end but released after it, so the member stays valid
    // throughout the reports.
    if (own != nullptr) JexCmcpMemberClose(own);
    if (report) {
      AllLeft_(m);
      JexPortalMembershipTellMediaDisabled(m, JEX_PORTALMEDIADISABLED_Requested, false);
    }
    if (own != nullptr) JexCmcpMemberRelease(own);
  });
}

void JexPortalMembershipMemberTerminated(JexCmcpMemberListener* l, JexCmcpMember* member,
                                         uint32_t reason) {
  JexPortalMembership* m = FromMemberListener_(l);
  const int32_t mapped = JexPortalMembershipMemberEndToDisabled(reason);
  JEX_LOG_INFO(CbLog_(), "Conference terminated, reason=%d:%d", (int)reason, (int)mapped);
  JexCriticalSectionEnter(&m->lock);
  const bool listening = m->listener != nullptr;
  JexCriticalSectionLeave(&m->lock);
  // Without a listener nothing is done here at all; the member stays stored.
  if (!listening) return;
  // Held to the end of the function, as the listener may drop its own reference to the membership
  // while being told.
  JexPortalMembershipAddRef(m);
  JexPortalSessionLeave(JexPortalServiceGetSession(m->service));
  JexCriticalSectionEnter(&m->lock);
  const bool report = m->state != JEX_PORTALMEMBERSHIPSTATE_IDLE;
  if (report) JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  JexPortalMembershipDropCapabilities(m);
  JexCmcpMember* own = m->membership == member ? member : nullptr;
  if (own != nullptr) m->membership = nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (report) {
    AllLeft_(m);
    JexPortalMembershipTellMediaDisabled(m, mapped, false);
  }
  if (own != nullptr) {
    JexCmcpMemberClose(own);
    JexCmcpMemberRelease(own);
  }
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipMemberSetRoster(JexCmcpMemberListener* l, JexCmcpMember*,
                                        const JexVector<JexRosterMember>* roster) {
  JexPortalMembership* m = FromMemberListener_(l);
  // A roster counts only while media runs, a state the successful join sets. One that comes
  // earlier or after the end is ignored.
  if (roster == nullptr || JexPortalMembershipGetState(m) != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED)
    return;
  // The participants' merge (by uri) reports the roster.
  JexPortalMembershipApplyFullRoster(m, roster);
}

void JexPortalMembershipMemberGenericData(JexCmcpMemberListener* l, JexCmcpMember*,
                                          const char* source, const char*, const char* protocol,
                                          const char* content) {
  JexPortalMembership* m = FromMemberListener_(l);
  // confClient may be used only once confClientBuilt is set; until then generic data is dropped,
  // as it is without protocol or content.
  if (protocol == nullptr || content == nullptr || !m->confClientBuilt) return;
  JexCsConfClientGenericDataReceived(&m->confClient, &m->localParticipantUri, source, protocol,
                                     content, m);
}

}  // extern "C"

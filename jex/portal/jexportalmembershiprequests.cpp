// The portal membership's requests that move it through a conference: the
// listener, creating the room, join, leave and terminate, the media route
// (get reflector), start and stop of media, room and private chat, the
// room data pairs, the room-properties query, application messages and the
// small pass-throughs of the table (invitations, delete, presenter,
// recorder prefix).
//
// Every request checks the state first and refuses a DEAD membership. The
// state, the SCIP session and CMCP member pointers and the pending
// completions change under the membership lock; a session or member taken
// out is stopped and released after the lock is left.
#include <inttypes.h>
#include <stddef.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalservice.h"
#include "jex/portal/jexportalmembershipext.h"
#include "jex/portal/jexportalsessionroomrequests.h"
#include "jex/web/jexjson.h"


// Whether the session rings for the room of roomKey (a ring pending whose
// conference is that room); false when it does not ring.
bool JexPortalSessionIsRingingFor(JexPortalSession* session, const char* roomKey);

namespace {

JexLogCategory ReqLog_() { return JexPortalMembershipGetLogCategory(); }

// A text that a special private message starts with: the participant id
// follows it, then ":messageBody:" and the text.
const char kPrivatePrefix[] = "SpecialMessage::msgClass:MSGCLASS_TORVEN:msgType:MSGTYPE_PRIVATE:msgExtraData:";
// The minus 1 leaves out the terminating zero, which sizeof counts for a char array.
const JexSizeT kPrivatePrefixLength = sizeof kPrivatePrefix - 1;  // 78
// The second form, sent as it is whatever its length.
const char kPrivatePrefix2[] = "SpecialMessage::msgClass:MSGCLASS_TORVEN;msgType:MSGTYPE_PRIVATE;";
const JexSizeT kPrivatePrefix2Length = sizeof kPrivatePrefix2 - 1;  // 65
const char kMessageBody[] = ":messageBody:";
// Compared with the count from JexPortalMembershipMessageLength and not with the length of the
// string; the texts with a special prefix are let through before this limit is looked at.
const JexSizeT kMaxMessageCharacters = 1024;

JexPortalMembership* ReqOf_(JexRoomMembershipHandle* h) { return JexPortalMembershipFromHandle(h); }

// The portal session's handle, or null without a service.
JexPortalSession* ReqSession_(JexPortalMembership* m) {
  // The handle is a pointer to the implementation pointer, so both levels are tested; callers can
  // then use *s after one null check.
  JexPortalSession* s = JexPortalServiceGetSession(m->service);
  return s != nullptr && *s != nullptr ? s : nullptr;
}

// A snapshot: the state can change as soon as the lock is left. Steps that depend on it staying
// put, such as the end of Leave or the body of StopMedia, read m->state again under the lock.
uint32_t ReqState_(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  const uint32_t s = m->state;
  JexCriticalSectionLeave(&m->lock);
  return s;
}
bool ReqDead_(JexPortalMembership* m) { return ReqState_(m) == JEX_PORTALMEMBERSHIPSTATE_DEAD; }
void ReqSetState_(JexPortalMembership* m, uint32_t state) {
  JexCriticalSectionEnter(&m->lock);
  JexPortalMembershipPutState_(m, state);
  JexCriticalSectionLeave(&m->lock);
}

// Reads the pointer under the same lock that SetListener and Terminate write it under. The lock is
// left before the listener is called, so a listener may call back into the membership.
JexRoomMembershipListenerPtr* ReqListener_(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  JexRoomMembershipListenerPtr* l = m->listener;
  JexCriticalSectionLeave(&m->lock);
  return l;
}

// Listener calls; guarded ones are skipped once the guard is closed.
template <typename F>
void ReqTell_(JexPortalMembership* m, bool guarded, F f) {
  // A successful enter is paired with the leave below. Unguarded calls skip both, so they reach
  // the listener even when the guard is closed.
  if (guarded && !JexCallbackGuardEnter(&m->guard)) return;
  JexRoomMembershipListenerPtr* l = ReqListener_(m);
  if (l != nullptr) f(l);
  if (guarded) JexCallbackGuardLeave(&m->guard);
}
// Leave passes guarded as false because it reports on the caller's own request; the failures of
// the route and of the start of media pass true where they also clear the call.
void ReqMediaEnableFailed_(JexPortalMembership* m, int32_t reason, bool guarded) {
  ReqTell_(m, guarded, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->MediaEnableFailed != nullptr) (*l)->MediaEnableFailed(l, reason);
  });
}
void ReqMediaDisabled_(JexPortalMembership* m, int32_t reason) {
  ReqTell_(m, false, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->MediaStopped != nullptr) (*l)->MediaStopped(l, reason);
  });
}

// A missing session counts as no valid interface, which lets callers test the session and the
// network in one step.
bool ReqHasValidInterface_(JexPortalSession* s) {
  if (s == nullptr) return false;
  JexPortalSessionImpl* impl = *s;
  // Until the lock has been constructed it cannot be entered, so the flag is read directly.
  if (!impl->interfaceLockBuilt) return impl->hasValidInterfaces;
  JexCriticalSectionEnter(&impl->interfaceLock);
  const bool valid = impl->hasValidInterfaces;
  JexCriticalSectionLeave(&impl->interfaceLock);
  return valid;
}

// The text of the room key, copied under the lock.
bool ReqCopy_(JexPortalMembership* m, const JexString* from, JexString* out) {
  // out must be unconstructed storage. It is constructed before the copy is tried, so the caller
  // has to destroy it even when the result is false.
  JexStringConstructDefault(out, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  const bool ok = JexStringAssign(out, from) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

// The length is compared first, which keeps memcmp from reading past the end of a shorter text.
bool StartsWith_(const JexString* s, const char* prefix, JexSizeT n) {
  return JexStringGetLength(s) >= n && memcmp(JexStringGetCStr(s), prefix, n) == 0;
}

// The conference address of a participant (under the lock), into out.
bool ParticipantAddress_(JexPortalMembership* m, const JexString* id, JexString* out) {
  auto* node = JexUnorderedMapStringFind(&m->participants, id);
  // False covers an unknown participant and a failed copy. A known participant whose address is
  // empty gives true with an empty out, so callers that need an address test that too.
  if (node == JexUnorderedMapStringEnd(&m->participants)) return false;
  return JexStringAssign(out, &static_cast<JexPortalParticipant*>(node->value)->uri) != nullptr;
}

// The message checks common to room and private messages.
bool MessageAllowed_(JexPortalMembership* m, const JexString* text, const char* name) {
  JexCriticalSectionEnter(&m->lock);
  // Both are needed: the CMCP member shows that the conference was joined, the built client is
  // what the text is sent through.
  const bool member = m->membership != nullptr && m->confClientBuilt;
  JexCriticalSectionLeave(&m->lock);
  if (!member) return false;
  JexPortalSession* s = ReqSession_(m);
  if (s == nullptr) {
    JEX_LOG_ERROR(ReqLog_(), "JexPortalMembershipRoomMembership%s Session is invalid", name);
    return false;
  }
  // The membership's own state is not asked here; the portal session must be in conference for a
  // message to go out.
  const JexPortalSessionState state = JexPortalSessionGetState(s);
  if (state != JEX_PORTALSESSION_STATE_InConference) {
    JEX_LOG_WARNING(ReqLog_(),
                    "JexPortalMembershipRoomMembership%s May not send message in current session "
                    "state: (%d)",
                    name, (int)state);
    return false;
  }
  if (text == nullptr) return false;
  const JexSizeT length = JexStringGetLength(text);
  // The first form needs something after the 78 characters of the prefix, as the participant id
  // starts there. A text that is the bare prefix falls through and is measured like ordinary text.
  if (length > kPrivatePrefixLength && StartsWith_(text, kPrivatePrefix, kPrivatePrefixLength))
    return true;
  if (StartsWith_(text, kPrivatePrefix2, kPrivatePrefix2Length)) return true;
  const JexSizeT characters = JexPortalMembershipMessageLength(JexStringGetCStr(text), length);
  // A text of 1024 characters still goes, one of 1025 is refused and logged with both numbers.
  if (characters <= kMaxMessageCharacters) return true;
  JEX_LOG_ERROR(ReqLog_(),
                "JexPortalMembershipRoomMembership%s The message is too long, actual: %zu, "
                "supported: %zu",
                name, (size_t)characters, (size_t)kMaxMessageCharacters);
  return false;
}

// The single way out for both kinds of message. A null or empty destination is passed on as null,
// which addresses the whole conference, so a caller that must not reach everybody has to check the
// address itself.
bool ReqSendText_(JexPortalMembership* m, const JexString* destination, const JexString* text) {
  JexCriticalSectionEnter(&m->lock);
  const bool built = m->confClientBuilt;
  JexCriticalSectionLeave(&m->lock);
  if (!built) return false;
  return JexCsConfClientTextMessageSend(
      &m->confClient,
      destination != nullptr && !JexStringIsEmpty(destination) ? JexStringGetCStr(destination)
                                                                : nullptr,
      text);
}

// Guest and direct-call rooms: the properties are answered at once.
void AnswerPropertiesNow_(JexPortalMembership* m, const char* name) {
  JexPortalSession* s = ReqSession_(m);
  bool secure = false;
  JexString roomName;
  // Left empty when there is neither a given name nor a session to take one from.
  JexStringConstructDefault(&roomName, m->allocator);
  if (s != nullptr) {
    JexPortalSessionImpl* impl = *s;
    // TLS to the portal is what an https portal address means here.
    secure = JexStringEqualCStr(&impl->portalScheme, "https");
    // A null name asks for the session's display name of the room, as in guest mode; a direct call
    // passes its fixed name instead.
    if (name == nullptr) JexStringAssign(&roomName, &impl->roomDisplayName);
  }
  if (name != nullptr) JexStringAssignCStr(&roomName, name);
  JexCriticalSectionEnter(&m->lock);
  m->roomProperties.isSecure = secure;
  // The mask bits go in with the values, under the same lock, so the report below counts the two
  // fields as known.
  JexBitSetInsert(&m->roomProperties.changeMask, JEX_ROOMPROPERTIES_SECURE);
  JexStringAssign(&m->roomProperties.name, &roomName);
  JexBitSetInsert(&m->roomProperties.changeMask, JEX_ROOMPROPERTIES_NAME);
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&roomName);
  // Called outside the lock with result 0; the get-properties request is over without a query to
  // the portal.
  JexPortalMembershipReportProperties(m, 0);
}

}  // namespace

bool JexPortalSessionIsRingingFor(JexPortalSession* session, const char* roomKey) {
  return session != nullptr && roomKey != nullptr && JexPortalSessionIsRinging(session) &&
         JexPortalSessionIsPendingInvite(session, roomKey);
}

extern "C" {

void JexPortalMembershipRoomMembershipSetListener(JexRoomMembershipHandle* h,
                                                  JexRoomMembershipListenerPtr* room) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  // Null is accepted and switches the notifications off, since ReqTell_ skips a missing listener.
  m->listener = room;
  JexCriticalSectionLeave(&m->lock);
}

// The table entry has no result, so a creation that could not be posted is not visible to its
// caller; JexPortalMembershipCreateRoom returns it.
void JexPortalMembershipRoomMembershipCreate(JexRoomMembershipHandle* h,
                                             const JexRoomProperties* properties) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || properties == nullptr) return;
  JexPortalMembershipCreateRoom(m, properties);
}

// Records the wanted properties, gives the room its id, registers the membership and posts the
// request that fits the room type. True means that the request was posted; whether the room exists
// is told later by the callback chosen here.
bool JexPortalMembershipCreateRoom(JexPortalMembership* m, const JexRoomProperties* properties) {
  if (m == nullptr || properties == nullptr || ReqDead_(m)) return false;
  JexCriticalSectionEnter(&m->lock);
  // Merged before the type is looked at, so the membership keeps the wanted properties even if the
  // request fails afterwards.
  JexRoomPropertiesUpdate(&m->roomProperties, properties);
  const bool scheduled = properties->type == JEX_ROOMTYPE_SCHEDULED;
  const bool testCall = properties->type == JEX_ROOMTYPE_TESTCALL;
  if (scheduled || testCall) {
    // "Scheduled_" and the low 32 bits of the time in nanoseconds.
    const uint32_t low = (uint32_t)(uint64_t)JexTimeGetCurrentSystemTime();
    // Replaces the room id the membership had. The number is not padded: a low word of 0x00001A2B
    // gives "Scheduled__1A2B". Test-call rooms get an id of the same shape.
    JexStringAssignFormatted(&m->roomId, "Scheduled__%" PRIX32, low);
  }
  JexCriticalSectionLeave(&m->lock);
  // Registered after the id is final and before the request is posted, so an answer that comes at
  // once can already find the membership by its key. The service is called with the membership
  // lock left.
  if (m->service != nullptr) JexPortalServiceAddMembership_(m->service, m);
  JexCriticalSectionEnter(&m->lock);
  // The entity must be complete before it is marked valid; one failed copy leaves entityValid
  // false and no request is sent.
  bool ok = JexStringAssign(&m->roomEntity.entityId, &m->roomId) != nullptr &&
            JexStringAssign(&m->roomEntity.displayName, &properties->name) != nullptr &&
            JexStringAssignCStr(&m->roomEntity.extension, "0") != nullptr;
  m->roomEntity.entityType = 1;
  m->entityValid = ok;
  // Taken under the lock for the scheduled request, which is filled after the lock is left.
  const bool entityHasPin = m->roomEntity.hasPin;
  JexCriticalSectionLeave(&m->lock);
  JexString key, name;
  // Private copies, because the request is built outside the lock. Both are constructed on the
  // failure path as well, which is why they are destroyed without a condition at the end.
  ReqCopy_(m, &m->roomId, &key);
  ReqCopy_(m, &properties->name, &name);
  if (ok) JexPortalMembershipUpdateRoomClearance(m);
  // The answers find the membership by the room key in request.roomId.
  bool posted = false;
  JexPortalSessionCommand* c = nullptr;
  JexPortalSessionCommandDone done = nullptr;
  if (ok) {
    if (scheduled) {
      c = JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom);
      done = &JexPortalMembershipScheduledRoomCreatedCallback_;
      if (c != nullptr) {
        c->request.setPin = entityHasPin;
        // A scheduled room whose properties have a moderator PIN is sent with recurrence 0, one
        // without with 1.
        c->request.recurrence = properties->hasModeratorPin ? 0 : 1;
      }
    } else if (testCall) {
      c = JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_CreateTestCallRoom);
      done = &JexPortalMembershipTestCallRoomCreatedCallback_;
    } else {
      c = JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_CreateRoom);
      done = &JexPortalMembershipRoomCreatedCallback_;
      // Only an ordinary room sends its display name. If the copy fails, the command is destroyed
      // and c set to null, so the posting step below is passed over.
      if (c != nullptr && JexStringAssign(&c->request.displayName, &name) == nullptr) {
        JexPortalSessionCommandDestroy_(c);
        c = nullptr;
      }
    }
  }
  if (c != nullptr) {
    // The key travels in the request because the answer is matched by it. A command that lacks it
    // is destroyed here instead of being posted.
    if (JexStringAssign(&c->request.roomId, &key) != nullptr)
      posted = JexPortalMembershipPostCommand_(m, c, done) == JEX_PORTALMEMBERSHIP_RESULT_OK;
    else
      JexPortalSessionCommandDestroy_(c);
  }
  JexStringDestruct(&name);
  JexStringDestruct(&key);
  return posted;
}

// Accepts the ring, if there is one to accept, and puts the membership in the room without media.
// The media follow through separate calls: GetReflector for the route, then StartMedia. It
// succeeds without a portal session too, and the listener then still gets its JoinResult.
bool JexPortalMembershipRoomMembershipJoin(JexRoomMembershipHandle* h, const void* argument) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr) return false;
  JEX_LOG_INFO(ReqLog_(), "Received join conference request");
  const uint32_t state = ReqState_(m);
  if (state == JEX_PORTALMEMBERSHIPSTATE_DEAD) return false;
  // An unexpected state is logged and the join goes on; DEAD is the one state that refuses it.
  if (state != JEX_PORTALMEMBERSHIPSTATE_IDLE)
    JEX_LOG_ERROR(ReqLog_(),
                  "expect pms->state to be JEX_PORTALMEMBERSHIPSTATE_IDLE, however it is set to %s",
                  JexPortalMembershipStateGetName(state));
  JexString key;
  JexCriticalSectionEnter(&m->lock);
  JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_JOINED_ROOM);
  // The argument is the room PIN. It is kept here and sent later by GetReflector; a null argument
  // leaves a PIN given earlier in place.
  if (argument != nullptr) JexStringAssign(&m->roomPin, static_cast<const JexString*>(argument));
  JexCriticalSectionLeave(&m->lock);
  ReqCopy_(m, &m->roomId, &key);
  JexCriticalSectionEnter(&m->lock);
  const bool placed = m->placedCall;  // no ring to accept
  JexCriticalSectionLeave(&m->lock);
  JexPortalSession* s = ReqSession_(m);
  if (s != nullptr && !placed) {
    // A ring for a different room has to be turned down first, or the accept below would answer
    // that call instead of this room's.
    if (JexPortalSessionIsRinging(s) && !JexPortalSessionIsRingingFor(s, JexStringGetCStr(&key))) {
      JEX_LOG_ERROR(ReqLog_(), "Portal session is in ringing state, reject it first");
      JexPortalSessionRejectCall(s);
    }
    JexPortalSessionAcceptCall(s);
  }
  JexStringDestruct(&key);
  ReqSetState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  // Result 0 reports the room, not the media. It is told after the state is set, so a listener
  // that asks for the route from within the call finds the membership in IN_ROOM_NO_MEDIA.
  ReqTell_(m, true, [](JexRoomMembershipListenerPtr* l) {
    if ((*l)->JoinResult != nullptr) (*l)->JoinResult(l, 0, nullptr);
  });
  return true;
}

// Works in three steps: the listener hears how the media ended, the portal session and the
// conference member are left, and the membership goes back to IDLE. Both switches use the state
// read at the start, so the second decides on the same state as the first even if a listener call
// changed it in between.
bool JexPortalMembershipRoomMembershipLeave(JexRoomMembershipHandle* h) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr) return false;
  uint32_t state = ReqState_(m);
  JEX_LOG_INFO(ReqLog_(), "Disconnect received for conference %s",
               JexPortalMembershipStateGetName(state));
  // Stopped first, so that a join still being timed does not run out while the room is being left.
  JexTimerStop(&m->joinTimer);
  // A start of media that was still under way is reported as failed, a stop under way as done. In
  // the other states there is no open media request to answer.
  switch (state) {
    case JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER:
    case JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED:
    case JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS:
      ReqMediaEnableFailed_(m, JEX_PORTALMEDIAFAILED_Left, false);
      break;
    case JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA:
      ReqMediaDisabled_(m, JEX_PORTALMEDIADISABLED_Requested);
      break;
    default: break;
  }
  JexPortalSession* s = ReqSession_(m);
  switch (state) {
    case JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS:
    case JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED: {
      if (s != nullptr) JexPortalSessionLeave(s);
      JexCriticalSectionEnter(&m->lock);
      JexCmcpMember* member = m->membership;
      // The reference is taken under the lock so that the member stays alive during the leave
      // outside it, even if another thread takes it out of the membership meanwhile.
      if (member != nullptr) JexCmcpMemberAddRef(member);
      JexCriticalSectionLeave(&m->lock);
      if (member != nullptr) {
        JexCmcpMemberLeave(member);
        JexCmcpMemberRelease(member);
      }
      ReqSetState_(m, JEX_PORTALMEMBERSHIPSTATE_LEAVING_ROOM);
      break;
    }
    // No conference member is left here: without running media, leaving the portal session is
    // enough.
    case JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA:
    case JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA:
      if (s != nullptr) JexPortalSessionLeave(s);
      ReqSetState_(m, JEX_PORTALMEMBERSHIPSTATE_LEAVING_ROOM);
      break;
    // States such as IDLE have nothing to leave, yet the rest still runs: the listener is told
    // Left and the membership is reset.
    default:
      JEX_LOG_INFO(ReqLog_(), "IGNORING ExitRoom as state = %s", JexPortalMembershipStateGetName(state));
      break;
  }
  ReqTell_(m, false, [](JexRoomMembershipListenerPtr* l) {
    if ((*l)->Left != nullptr) (*l)->Left(l);
  });
  JexCriticalSectionEnter(&m->lock);
  // Read again because the lock was open during the calls above. A membership that died meanwhile
  // must stay DEAD and not be put back to IDLE.
  if (m->state == JEX_PORTALMEMBERSHIPSTATE_DEAD) {
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IDLE);
  JexScipSession* session = m->session;
  // Not expected at this point, hence the error in the log. The pointer is taken out here and the
  // session stopped after the lock is left.
  if (session != nullptr) {
    JEX_LOG_ERROR(ReqLog_(), "Session is active at the time of leaving");
    m->session = nullptr;
  }
  // The capabilities and the moderator role belong to the conference that was left; clearing them
  // keeps them out of the next join.
  JexPortalMembershipDropCapabilities(m);
  m->selfIsModerator = false;
  JexCriticalSectionLeave(&m->lock);
  if (session != nullptr) {
    JexScipSessionStop(session);
    JexScipSessionRelease(session);
  }
  return true;
}

// Cuts the membership off from its user: a ring is rejected, the listener and both property
// completions are dropped without being called, and the last holder also closes the conference
// member and ends the SCIP session.
void JexPortalMembershipRoomMembershipTerminate(JexRoomMembershipHandle* h) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr) return;
  JEX_LOG_INFO(ReqLog_(), "JexPortalMembershipRoomMembershipTerminate %p", (void*)m);
  JexPortalSession* s = ReqSession_(m);
  if (s != nullptr && JexPortalSessionIsRinging(s)) {
    JEX_LOG_INFO(ReqLog_(), "Detected portal session in ringing state, reject the call");
    JexPortalSessionRejectCall(s);
  }
  JexCmcpMember* member = nullptr;
  JexScipSession* session = nullptr;
  JexCriticalSectionEnter(&m->lock);
  // From here ReqTell_ finds no listener, so later answers and state changes stay silent.
  m->listener = nullptr;
  m->getPropertiesCompletion = {};
  m->setPropertiesCompletion = {};
  // With a count of 1 no one else holds the membership, so the media side can be closed down. With
  // more holders the member and the session are left to them.
  if (JexPortalMembershipGetRefCount(m) == 1) {
    member = m->membership;
    m->membership = nullptr;
    session = m->session;
    // Unlike the member, the session stays in m->session. The extra reference carries it over the
    // call outside the lock and is released after it.
    if (session != nullptr) JexScipSessionAddReference(session);
  }
  JexCriticalSectionLeave(&m->lock);
  if (member != nullptr) {
    JexCmcpMemberClose(member);
    JexCmcpMemberRelease(member);
  }
  if (session != nullptr) {
    JexScipSessionTerminate_(session);
    JexScipSessionRelease(session);
  }
}

// Returns the address of the field itself and not a copy: it is valid as long as the membership
// is, and shows later changes such as the id CreateRoom generates.
void* JexPortalMembershipRoomMembershipGetObject(JexRoomMembershipHandle* h) {
  JexPortalMembership* m = ReqOf_(h);
  return m == nullptr ? nullptr : &m->roomId;
}

// Also a pointer into the membership, to be neither freed nor kept beyond it.
const JexPortalEntity* JexPortalMembershipRoomMembershipGetEntity(JexRoomMembershipHandle* h) {
  JexPortalMembership* m = ReqOf_(h);
  return m == nullptr ? nullptr : &m->roomEntity;
}

bool JexPortalMembershipRoomMembershipInvite(JexRoomMembershipHandle* h, const JexString* invitee,
                                             const JexString*) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || invitee == nullptr || ReqDead_(m) || m->service == nullptr) return false;
  JexString room, pin;
  // The id and the moderator PIN are copied one after the other under the lock, as the service is
  // called without it. True means the service took the request; its outcome goes to the callback.
  ReqCopy_(m, &m->roomEntity.entityId, &room);
  ReqCopy_(m, &m->moderatorPin, &pin);
  const bool ok = JexPortalServiceInviteToConference(m->service, JexStringGetCStr(&room),
                                                     JexStringGetCStr(invitee),
                                                     JexStringGetCStr(&pin),
                                                     &JexPortalMembershipInviteCallback_, m);
  JexStringDestruct(&pin);
  JexStringDestruct(&room);
  return ok;
}

bool JexPortalMembershipRoomMembershipInviteN(JexRoomMembershipHandle* h, const void* first,
                                              const void*) {
  const auto* ids = static_cast<const JexVector<JexString>*>(first);
  // Nobody to invite counts as success, and is decided before the handle is looked at.
  if (ids == nullptr || JexVectorIsEmpty(ids)) return true;
  return JexPortalMembershipRoomMembershipInvite(h, ids->begin, nullptr);
}

bool JexPortalMembershipRoomMembershipRejectIncoming(JexRoomMembershipHandle* h) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || ReqDead_(m)) return false;
  JexCriticalSectionEnter(&m->lock);
  // Tells an outgoing call from an incoming one, since the two are refused in different ways
  // below.
  const bool placed = m->placedCall;
  JexCriticalSectionLeave(&m->lock);
  JexPortalSession* s = ReqSession_(m);
  // Without a portal session there is no call to refuse, so the request counts as done.
  if (s == nullptr) return true;
  // The answered call placed here was not rung: refusing it leaves the
  // manager's join.
  if (placed)
    JexPortalSessionLeave(s);
  else
    JexPortalSessionRejectCall(s);
  return true;
}

bool JexPortalMembershipRoomMembershipCancelInvite(JexRoomMembershipHandle* h,
                                                   const JexString* invitee) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || invitee == nullptr) return false;
  if (ReqDead_(m)) {
    JEX_LOG_ERROR(ReqLog_(),
                  "JexPortalMembershipRoomMembershipCancelInvite failed as membership state is DEAD");
    return false;
  }
  if (m->service == nullptr) return false;
  JexString room, pin;
  ReqCopy_(m, &m->roomEntity.entityId, &room);
  ReqCopy_(m, &m->moderatorPin, &pin);
  // The conference, the invitee and the moderator PIN are passed as for the invitation. The result
  // comes straight from the service, with no callback.
  const bool ok = JexPortalServiceCancelOutboundCall(m->service, JexStringGetCStr(&room),
                                                     JexStringGetCStr(invitee), JexStringGetCStr(&pin));
  JexStringDestruct(&pin);
  JexStringDestruct(&room);
  return ok;
}

bool JexPortalMembershipRoomMembershipSendMessage(JexRoomMembershipHandle* h, const JexString* text) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || !MessageAllowed_(m, text, "SendMessage")) return false;
  const JexSizeT length = JexStringGetLength(text);
  // The same test as in MessageAllowed_. Everything that does not match, including the second
  // private form, goes to the whole room unchanged.
  if (!(length > kPrivatePrefixLength && StartsWith_(text, kPrivatePrefix, kPrivatePrefixLength)))
    return ReqSendText_(m, nullptr, text);
  // A private message inside a room message: the participant id up to the
  // next ':', then the body.
  const char* s = JexStringGetCStr(text);
  const char* idStart = s + kPrivatePrefixLength;
  // The search starts behind the prefix, so the colons inside the prefix are not found. The text
  // is longer than the prefix here, which leaves at least one character to look at.
  const char* colon = static_cast<const char*>(memchr(idStart, ':', (JexSizeT)(s + length - idStart)));
  // Without a further colon the whole remainder is the id and the body stays empty.
  const char* idEnd = colon != nullptr ? colon : s + length;
  JexAllocator* a = m->allocator;
  JexString id, destination, body;
  JexStringConstructCStrLen(&id, idStart, (JexSizeT)(idEnd - idStart), a);
  JexStringConstructDefault(&destination, a);
  JexStringConstructDefault(&body, a);
  const char* rest = idEnd;
  JexSizeT restLength = (JexSizeT)(s + length - rest);
  // The marker is 13 characters long. After the prefix, "42:messageBody:hi" gives the id "42" and
  // the body "hi"; with "42:hi" the marker is missing and the body is ":hi", colon included.
  if (restLength >= sizeof kMessageBody - 1 && memcmp(rest, kMessageBody, sizeof kMessageBody - 1) == 0) {
    rest += sizeof kMessageBody - 1;
    restLength -= sizeof kMessageBody - 1;
  }
  JexStringAssignCStrLen(&body, rest, restLength);
  JexCriticalSectionEnter(&m->lock);
  // The lookup reads the participants map and so needs the lock; the send below is made without
  // it.
  if (!ParticipantAddress_(m, &id, &destination)) JexStringClear(&destination);
  JexCriticalSectionLeave(&m->lock);
  // An unknown participant: an empty destination, which the conference
  // client sends to the whole conference.
  const bool ok = ReqSendText_(m, &destination, &body);
  JexStringDestruct(&body);
  JexStringDestruct(&destination);
  JexStringDestruct(&id);
  return ok;
}

// The recipient is a participant id, which is turned into that participant's conference address.
// Unlike the private form inside SendMessage, a recipient who cannot be resolved makes the call
// fail, and nothing goes to the room.
bool JexPortalMembershipRoomMembershipSendPrivateMessage(JexRoomMembershipHandle* h,
                                                         const JexString* recipient,
                                                         const JexString* text) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || recipient == nullptr || !MessageAllowed_(m, text, "SendPrivateMessage"))
    return false;
  JexString destination;
  JexStringConstructDefault(&destination, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  const bool known = ParticipantAddress_(m, recipient, &destination);
  JexCriticalSectionLeave(&m->lock);
  // A known participant without a router address has nowhere to go.
  const bool ok = known && !JexStringIsEmpty(&destination) && ReqSendText_(m, &destination, text);
  JexStringDestruct(&destination);
  return ok;
}

// Asks the portal session to join the room's conference, which decides the media route. True means
// that JexPortalMembershipJoinAsyncDone_ will bring the outcome; on false the failure has been
// told to the listener already, unless the membership is dead or the handle is not valid.
bool JexPortalMembershipRoomMembershipGetReflector(JexRoomMembershipHandle* h,
                                                   const JexVector<JexNetworkInterface>*, void*) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr) return false;
  const uint32_t state = ReqState_(m);
  JEX_LOG_INFO(ReqLog_(), "Room membership get reflector requested for session=0x%p, state = %s",
               (void*)m, JexPortalMembershipStateGetName(state));
  if (state == JEX_PORTALMEMBERSHIPSTATE_DEAD) {
    JEX_LOG_ERROR(ReqLog_(), "Room membership get reflector requested when state is dead");
    return false;
  }
  JexPortalSession* s = ReqSession_(m);
  // Also true for a missing session, which is why s is tested again before the leave below. Past
  // this block s is not null.
  if (!ReqHasValidInterface_(s)) {
    JEX_LOG_INFO(ReqLog_(),
                 "There is no valid network interface, report EnableMedialFailed and clear the call");
    // The guard is left before the listener is told, as ReqMediaEnableFailed_ enters it again on
    // its own.
    if (JexCallbackGuardEnter(&m->guard)) {
      if (s != nullptr) JexPortalSessionLeave(s);
      JexCallbackGuardLeave(&m->guard);
    }
    ReqMediaEnableFailed_(m, JEX_PORTALMEDIAFAILED_ConnectionError, true);
    return false;
  }
  // A session from an earlier conference must not be taken for the new one. It is detached under
  // the lock and stopped outside it.
  JexCriticalSectionEnter(&m->lock);
  JexScipSession* old = m->session;
  m->session = nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (old != nullptr) {
    JEX_LOG_ERROR(ReqLog_(), "expect pms->session to be NULL, however it is not, stop it now");
    JexScipSessionStop(old);
    JexScipSessionRelease(old);
  }
  // A wrong state is only logged; the join is tried all the same and the state set below replaces
  // it.
  if (state != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA)
    JEX_LOG_ERROR(ReqLog_(),
                  "expect pms->state to be JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA, however it is "
                  "set to %s",
                  JexPortalMembershipStateGetName(state));
  // The room's whole entity becomes the session's join entity (a scheduled
  // room's extension is what the manager's join is checked against).
  JexPortalEntity room;
  JexCriticalSectionEnter(&m->lock);
  // The room type is read under the same lock as the entity, so both describe the room at one
  // moment.
  const int32_t kind = (int32_t)m->roomProperties.type;
  const bool copied = JexPortalEntityConstructCopy(&room, &m->roomEntity) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (!copied) {
    JEX_LOG_ERROR(ReqLog_(), "The room's entity cannot be copied for the join");
    ReqSetState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    ReqMediaEnableFailed_(m, JEX_PORTALMEDIAFAILED_JoinFailed, false);
    return false;
  }
  JexString pin;
  ReqCopy_(m, &m->roomPin, &pin);
  JEX_LOG_INFO(ReqLog_(), "Joining conference %s [%s]", JexStringGetCStr(&room.entityId),
               JexStringGetCStr(&room.displayName));
  // Setting up before the session is asked: its answer may come on its own
  // thread before the request returns (a fault then moves the state back to
  // no media, which a state set afterwards would overwrite), and the
  // answered call placed here has its route decided once the session is
  // asked.
  ReqSetState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER);
  JexPortalMembershipAddRef(m);  // the completion's
  // A result other than OK means the callback will not run. The reference taken for it is
  // therefore given back below, and the state and the listener are corrected here instead.
  const uint32_t result = JexPortalSessionJoinEntityAsync(s, &room, JexStringGetCStr(&pin), kind,
                                                          &JexPortalMembershipJoinAsyncDone_, m);
  JexPortalEntityDestruct(&room);
  JexStringDestruct(&pin);
  if (result == JEX_PORTALMEMBERSHIP_RESULT_OK) return true;
  JexPortalMembershipRelease(m);  // no completion follows
  JEX_LOG_ERROR(ReqLog_(), "JexPortalSessionJoinEntityAsync failed");
  ReqSetState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  ReqMediaEnableFailed_(m, JEX_PORTALMEDIAFAILED_JoinFailed, false);
  return false;
}

// Stores the local capabilities and starts the signaling connection; the rest of the setup follows
// from the session's events. On failure the capabilities are dropped, the portal session is left
// and the listener is told NoSignaling.
bool JexPortalMembershipRoomMembershipStartMedia(JexRoomMembershipHandle* h,
                                                 const JexSessionCapabilities* local,
                                                 const JexReflectorContext*) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr) return false;
  const uint32_t state = ReqState_(m);
  JEX_LOG_INFO(ReqLog_(), "Room membership start media requested for session=0x%p, state = %s",
               (void*)m, JexPortalMembershipStateGetName(state));
  if (state == JEX_PORTALMEMBERSHIPSTATE_DEAD) {
    JEX_LOG_ERROR(ReqLog_(), "Start media requested when state is dead");
    return false;
  }
  // Stopped and started again, so a repeated request gets a full period of its own.
  JexTimerStop(&m->joinTimer);
  JexTimerStart(&m->joinTimer, JEX_PORTALMEMBERSHIP_JOIN_PERIOD);
  JexPortalSession* s = ReqSession_(m);
  bool ok = false;
  JexCriticalSectionEnter(&m->lock);
  if (!ReqHasValidInterface_(s)) {
    JEX_LOG_INFO(ReqLog_(), "There is no valid network interface");
  } else if (local == nullptr || !JexPortalMembershipSetCapabilities(m, local)) {
    JEX_LOG_ERROR(ReqLog_(), "JexPortalMembershipCapabilitiesAssign Failed");
  } else {
    ok = JexPortalSessionStartSignalingConnection(s);
  }
  if (!ok) {
    JEX_LOG_ERROR(ReqLog_(), "Start signaing connection failed - clearing the call");
    // Keeps a failed start from leaving capabilities behind for the next one.
    JexPortalMembershipDropCapabilities(m);
  }
  JexCriticalSectionLeave(&m->lock);
  if (ok) return true;
  if (JexCallbackGuardEnter(&m->guard)) {
    if (s != nullptr) JexPortalSessionLeave(s);
    JexCallbackGuardLeave(&m->guard);
  }
  ReqMediaEnableFailed_(m, JEX_PORTALMEDIAFAILED_NoSignaling, true);
  return false;
}

// Ends the media and stays in the room. If the member and the session both accept their leave, the
// state remains DISABLING_MEDIA and the end is reported later; if one refuses, no later event can
// be counted on, so it is detached and the end is reported from here.
void JexPortalMembershipRoomMembershipStopMedia(JexRoomMembershipHandle* h) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr) return;
  const uint32_t state = ReqState_(m);
  JEX_LOG_INFO(ReqLog_(), "Room membership stop media requested for session=0x%p, state = %s",
               (void*)m, JexPortalMembershipStateGetName(state));
  if (state == JEX_PORTALMEMBERSHIPSTATE_DEAD) {
    JEX_LOG_ERROR(ReqLog_(), "Stop media requested when state is dead");
    return;
  }
  JexTimerStop(&m->joinTimer);
  JexPortalSession* s = ReqSession_(m);
  // What is taken out under the lock is collected in these locals, to be closed after the lock is
  // left.
  JexCmcpMember* detachedMember = nullptr;
  JexScipSession* detachedSession = nullptr;
  JexScipSession* idleSession = nullptr;
  bool toNoMedia = false;
  JexCriticalSectionEnter(&m->lock);
  if (s != nullptr) JexPortalSessionLeave(s);
  JexPortalMembershipDropCapabilities(m);
  // Tests m->state and not the state read at the top, since that one may be out of date by now.
  if (m->state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED) {
    JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA);
    // A refused leave means the member has to be closed by hand. The state then goes to NO_MEDIA
    // and the listener is told below.
    if (m->membership != nullptr && !JexCmcpMemberLeave(m->membership)) {
      JEX_LOG_DEBUG(ReqLog_(), "Fail to leave.");
      detachedMember = m->membership;
      m->membership = nullptr;
      JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
      toNoMedia = true;
    }
    // Tried independently of the member: either refusal alone is enough to report the end of the
    // media now.
    if (m->session != nullptr && !JexScipSessionTerminate_(m->session)) {
      JEX_LOG_DEBUG(ReqLog_(), "Fail to terminate session");
      detachedSession = m->session;
      m->session = nullptr;
      JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
      toNoMedia = true;
    }
  } else if (m->state != JEX_PORTALMEMBERSHIPSTATE_IDLE) {
    JexPortalMembershipPutState_(m, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    toNoMedia = true;
  } else if (m->session != nullptr) {
    idleSession = m->session;
    m->session = nullptr;
  }
  JexCriticalSectionLeave(&m->lock);
  if (idleSession != nullptr) {
    JexScipSessionTerminate_(idleSession);
    JexScipSessionRelease(idleSession);
  }
  if (toNoMedia) {
    // The participants are reported as gone before the media are reported as stopped, both without
    // the lock.
    JexPortalMembershipReportAllLeft(m);
    ReqMediaDisabled_(m, JEX_PORTALMEDIADISABLED_Requested);
  }
  if (detachedMember != nullptr) {
    JexCmcpMemberClose(detachedMember);
    JexCmcpMemberRelease(detachedMember);
  }
  if (detachedSession != nullptr) {
    JexScipSessionStop(detachedSession);
    JexScipSessionRelease(detachedSession);
  }
}

bool JexPortalMembershipRoomMembershipGetSessionPairs(JexRoomMembershipHandle* h,
                                                      JexVector<JexNameValue>*) {
  // The SCIP session keeps no name/value pairs of its own to copy.
  return ReqOf_(h) != nullptr;
}

// Adds to extraData and does not replace it: two calls with two pairs leave four. A pair that
// cannot be stored is logged and the following ones are still tried.
void JexPortalMembershipRoomMembershipSetLocalFeatures(JexRoomMembershipHandle* h,
                                                       const JexVector<JexNameValue>* features) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || features == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  for (const JexNameValue* p = features->begin; p != features->end; ++p)
    if (!JexVectorNameValuePushBack(&m->extraData, p)) JEX_LOG_ERROR(ReqLog_(), "Failed to push.");
  JexCriticalSectionLeave(&m->lock);
}

// Stores the completion first and then finds the answer: at once for guest sessions and direct
// calls, otherwise through a query to the portal. True promises an answer through the completion;
// false means that none will come from this request.
bool JexPortalMembershipRoomMembershipGetProperties(JexRoomMembershipHandle* h,
                                                    JexRoomPropertiesReadResult result,
                                                    const JexWeakPtr* room) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || ReqDead_(m)) return false;
  JexCriticalSectionEnter(&m->lock);
  // There is room for one completion, so a second request is refused while the first is open and
  // the waiting caller keeps its answer.
  if (m->getPropertiesCompletion.callback != nullptr) {
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_WARNING(ReqLog_(),
                    "Received another get properties request while previous getRoomProperties has "
                    "not completed");
    return false;
  }
  m->getPropertiesCompletion.callback = result;
  m->getPropertiesCompletion.room = room;
  // Looks for the text anywhere in the id; the value -1, converted to the size type, is the "not
  // found" result.
  const bool direct = JexStringFindCStr(&m->roomEntity.entityId, "LegacyDirectCall_") != (JexSizeT)-1;
  JexCriticalSectionLeave(&m->lock);
  JexPortalSession* s = ReqSession_(m);
  if (s != nullptr && (*s)->guest) {
    JEX_LOG_INFO(ReqLog_(), "in guest mode");
    AnswerPropertiesNow_(m, nullptr);
    return true;
  }
  if (direct) {
    JEX_LOG_INFO(ReqLog_(), "LegacyDirectCall");
    AnswerPropertiesNow_(m, "LegacyDirectCall");
    return true;
  }
  bool posted = false;
  if (s != nullptr) {
    JexPortalEntity entity;
    JexPortalEntityConstructDefault(&entity, m->allocator);
    JexCriticalSectionEnter(&m->lock);
    // The entity is copied so that the query runs without the lock. The callback gets no user
    // data.
    const bool copied = JexPortalEntityAssign(&entity, &m->roomEntity) != nullptr;
    JexCriticalSectionLeave(&m->lock);
    if (copied)
      posted = JexPortalSessionGetEntity(s, &entity, 1,
                                         &JexPortalMembershipGetPropertiesGetEntityCompletedCallback_,
                                         nullptr);
    JexPortalEntityDestruct(&entity);
  }
  if (posted) return true;
  JEX_LOG_WARNING(ReqLog_(), "JexPortalSessionGetEntity failed");
  JexCriticalSectionEnter(&m->lock);
  // Without this the failed request would stay registered, and later ones would be refused as
  // still running.
  m->getPropertiesCompletion = {};
  JexCriticalSectionLeave(&m->lock);
  return false;
}

bool JexPortalMembershipRoomMembershipDeleteRoom(JexRoomMembershipHandle* h) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || ReqDead_(m)) return false;
  JexString room;
  ReqCopy_(m, &m->roomEntity.entityId, &room);
  JexPortalSessionCommand* c = JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_DestroyRoom);
  // This value stays when the command cannot be made or filled, and the comparison at the end then
  // gives false.
  uint32_t r = 1010u;
  if (c != nullptr) {
    if (JexStringAssign(&c->request.roomId, &room) != nullptr)
      r = JexPortalMembershipPostCommand_(m, c, &JexPortalMembershipRoomDeletedCallback_);
    else
      JexPortalSessionCommandDestroy_(c);
  }
  JexStringDestruct(&room);
  return r == JEX_PORTALMEMBERSHIP_RESULT_OK;
}

// Takes a JSON object with a text "category" and a "body". The category "moderation" goes to its
// own parser, "moderationAuthorization" sets or removes the moderator PIN, and another category
// returns false without a log entry. The target argument serves as the sender's name in the
// request and in the log.
bool JexPortalMembershipRoomMembershipSendAppMessage(JexRoomMembershipHandle* h,
                                                     const JexString* target,
                                                     const JexString* payload) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr || payload == nullptr || ReqDead_(m)) return false;
  const char* sender = target != nullptr ? JexStringGetCStr(target) : "";
  JexJson json;
  if (JexJsonConstruct(&json, JexStringGetCStr(payload), m->allocator) == nullptr) return false;
  bool ok = false;
  // The type is checked before the lookup, so a payload that is an array or a plain value ends in
  // the same error as one with a missing field.
  JexJson* category = JexJsonIsObject(&json) ? JexJsonObjectGet(&json, "category") : nullptr;
  JexJson* body = JexJsonIsObject(&json) ? JexJsonObjectGet(&json, "body") : nullptr;
  if (category == nullptr || body == nullptr || !JexJsonIsString(category)) {
    // The text is not logged: a moderation message carries the moderator PIN.
    JEX_LOG_ERROR(ReqLog_(), "Misformed app message (missing category/body): %s, %s", sender,
                  "<message dropped from the log>");
    JexJsonDestruct(&json);
    return false;
  }
  const JexString* kind = JexJsonGetString(category);
  if (JexStringEqualCStr(kind, "moderation")) {
    ok = parseAndSendModerationAppMessage_(m, sender, body);
    if (!ok) JEX_LOG_ERROR(ReqLog_(), "parseAndSendModerationAppMessage_ failed: %s, %s", sender, "<dropped>");
  } else if (JexStringEqualCStr(kind, "moderationAuthorization")) {
    // Gives null for a missing field or one that is no string. The texts point into the JSON, so
    // they are valid until it is destroyed at the end and are copied into the command before that.
    auto text = [&](const char* name) -> const char* {
      JexJson* v = JexJsonIsObject(body) ? JexJsonObjectGet(body, name) : nullptr;
      return v != nullptr && JexJsonIsString(v) ? JexStringGetCStr(JexJsonGetString(v)) : nullptr;
    };
    const char* role = text("role");
    const char* action = text("action");
    const char* type = text("authorizationType");
    const char* value = text("authorizationValue");
    JexCriticalSectionEnter(&m->lock);
    // The user's clearance in this room, read under the lock. Of the levels, owner, admin and
    // operator may change the moderator PIN.
    const uint32_t own = m->ownClearance;
    JexCriticalSectionLeave(&m->lock);
    const bool privileged = own == JEX_PORTALCLEARANCE_Owner || own == JEX_PORTALCLEARANCE_Admin ||
                            own == JEX_PORTALCLEARANCE_Operator;
    JexPortalSession* s = ReqSession_(m);
    if (privileged && s != nullptr && role != nullptr && strcmp(role, "moderator") == 0 &&
        action != nullptr) {
      JexString room;
      ReqCopy_(m, &m->roomEntity.entityId, &room);
      // The answer names the action and the sender to the room.
      const bool set = strcmp(action, "SetModeratorPin") == 0 && type != nullptr &&
                       strcmp(type, "passCode") == 0 && value != nullptr && value[0] != '\0';
      // An action other than these two leaves both flags false, so no command is made and the
      // failure is logged below. Setting also needs the type "passCode" and a value that is not
      // empty.
      const bool remove = strcmp(action, "RemoveModeratorPin") == 0;
      JexPortalSessionCommand* c =
          set || remove ? JexPortalMembershipNewCommand_(
                              m, set ? JEX_PORTALSESSION_COMMANDTYPE_CreateModeratorPinRequest
                                     : JEX_PORTALSESSION_COMMANDTYPE_RemoveModeratorPinRequest)
                        : nullptr;
      if (c != nullptr) {
        // The PIN is copied for setting alone. The action travels in endpointId and the sender in
        // displayName, which is how the callback gets them back with the answer.
        const bool filled = JexStringAssign(&c->request.roomId, &room) != nullptr &&
                            JexStringAssign(&c->request.conferenceId, &room) != nullptr &&
                            JexStringAssignCStr(&c->request.endpointId, action) != nullptr &&
                            JexStringAssignCStr(&c->request.displayName, sender) != nullptr &&
                            (!set || JexStringAssignCStr(&c->request.pin, value) != nullptr);
        if (filled)
          ok = JexPortalMembershipPostCommand_(m, c, &JexPortalMembershipModerationResultNoParticipant_) ==
               JEX_PORTALMEMBERSHIP_RESULT_OK;
        else
          JexPortalSessionCommandDestroy_(c);
      }
      JexStringDestruct(&room);
    }
    if (!ok)
      JEX_LOG_ERROR(ReqLog_(), "parseAndSendModerationAuthorizationAppMessage_ failed: %s, %s",
                    sender, "<dropped>");
  }
  // Comes after the last use of action, value and the other texts taken from the JSON.
  JexJsonDestruct(&json);
  return ok;
}

// The address of the field inside the room's properties, not a copy, so it shows a later change of
// presenter.
void* JexPortalMembershipRoomMembershipGetPresenter(JexRoomMembershipHandle* h) {
  JexPortalMembership* m = ReqOf_(h);
  return m == nullptr ? nullptr : &m->roomProperties.designatedPresenter;
}

// Hands the profile to the session as the recorder prefix; a null profile is passed on as null.
// The request that starts a recording is a separate one, sent as a pending room property change.
bool JexPortalMembershipRoomMembershipStartRecording(JexRoomMembershipHandle* h,
                                                     const JexString* profile) {
  JexPortalMembership* m = ReqOf_(h);
  if (m == nullptr) return false;
  JexPortalSession* s = ReqSession_(m);
  return s != nullptr &&
         JexPortalSessionSetRecorderPrefix(s, profile != nullptr ? JexStringGetCStr(profile) : nullptr);
}

}  // extern "C"

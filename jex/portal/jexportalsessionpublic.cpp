// The session's public operations that post a command for the command
// worker (calls, contacts, rooms, invitations, the join) and those that
// act at once on the caller's thread (accepting or rejecting a ring,
// leaving, ending the router connection, the recorder prefix).
#include <string.h>

#include <initializer_list>
#include <utility>

#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"

namespace {

// The endpoint's ring state told to the manager (no conference); false
// without an endpoint client or when it cannot be sent.
bool TellManagerRing(JexPortalSessionImpl* s, uint32_t lastRing) {
  // The lock covers both the null check and the send, so the client that was tested is the one
  // that is used. The callers in this code release sessionLock before they come here, which keeps
  // the two locks from nesting; keep it so when adding a call.
  JexCriticalSectionEnter(&s->epClientLock);
  const bool sent = s->epClient != nullptr &&
                    JexCsEpClientSendEndpointChanged(s->epClient, nullptr, nullptr, nullptr, false,
                                                     lastRing, false, 0);
  JexCriticalSectionLeave(&s->epClientLock);
  return sent;
}

// A command of kind with the texts given (null: empty) posted with its
// completion: 200, or 1010 when it cannot be built or is refused.
uint32_t Post(JexPortalSessionImpl* s, JexPortalSessionCommandType kind,
              JexPortalSessionCommandDone done, void* userData,
              std::initializer_list<std::pair<JexString JexPortalSessionRequestArguments::*,
                                              const char*>> texts,
              void (*fill)(JexPortalSessionCommand*, const void*) = nullptr,
              const void* fillData = nullptr) {
  // From here on ok carries the first failure past the remaining steps, so there is one way out
  // for success and one for failure.
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(kind, s->allocator);
  bool ok = c != nullptr;
  // Each text goes to the request field its member pointer names. A null text is stored as an
  // empty one, so a worker cannot tell "not given" from "given empty".
  for (const auto& t : texts) {
    if (!ok) break;
    ok = JexStringAssignCStr(&(c->request.*t.first), t.second != nullptr ? t.second : "") !=
         nullptr;
  }
  // fill runs after the texts are in place and before Post returns. Callers rely on both: they
  // pass the address of a local as fillData, and the join's fill reads the pin stored by the loop
  // above.
  if (ok && fill != nullptr) fill(c, fillData);
  // The command is handed over here and must not be touched afterwards by this function.
  if (ok) return JexPortalSessionPostFilledRequest_(s, c, done, userData);
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
                JexPortalSessionCommandTypeGetName(kind));
  // Reached only with a command that was never handed over. done is not called on this path, so
  // the caller learns of the failure from the return value alone.
  JexPortalSessionCommandDestroy_(c);
  return JEX_PORTALRESULT_MiscellaneousError;
}

// The handle is a pointer to the session pointer, and both levels are checked. No reference is
// taken, so the caller has to keep the session alive for the length of the call.
bool Valid(JexPortalSession* session) { return session != nullptr && *session != nullptr; }

}  // namespace

// True means that the command was accepted for posting, not that the call was placed; the outcome
// arrives through done.
bool JexPortalSessionCallDirect(JexPortalSession* session, const char* entityId,
                                JexPortalSessionCommandDone done, void* userData) {
  if (!Valid(session)) return false;
  JexPortalSessionImpl* s = *session;
  // The result is ignored on purpose of the flow here: the call is posted even when the manager
  // could not be told, whereas an ordinary join gives up in that case.
  TellManagerRing(s, 0);  // the endpoint is idle before it calls
  return Post(s, JEX_PORTALSESSION_COMMANDTYPE_CallDirect, done, userData,
              {{&JexPortalSessionRequestArguments::entityId, entityId}}) == JEX_PORTALRESULT_OK;
}

// Works in two ways, chosen by done: without it the search blocks the caller and fills entities
// and total, with it the search is posted and the answer arrives through the completion.
uint32_t JexPortalSessionGetContacts(JexPortalSession* session, const char* query, int32_t filter,
                                     int64_t start, int64_t limit,
                                     JexVector<JexPortalEntity>* entities, int64_t* total,
                                     JexPortalSessionCommandDone done, void* userData) {
  if (!Valid(session)) return JEX_PORTALRESULT_MiscellaneousError;
  JexPortalSessionImpl* s = *session;
  if (done == nullptr) {
    // No completion: the search runs now, on the caller's thread.
    if (entities == nullptr || total == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
    // requestLock is held for the whole search, so another thread that needs it waits until the
    // search has ended.
    JexCriticalSectionEnter(&s->requestLock);
    const uint32_t result = JexPortalSessionDoSearchMyContacts_(s, query, filter, (int32_t)start,
                                                                (int32_t)limit, entities, total);
    JexCriticalSectionLeave(&s->requestLock);
    return result;
  }
  // Only the query and these three numbers travel with the posted command. The caller's entities
  // and total are not passed on, so they stay untouched in this mode and may be null.
  struct Numbers {
    int32_t filter;
    int64_t start, limit;
  } numbers = {filter, start, limit};
  return Post(s, JEX_PORTALSESSION_COMMANDTYPE_GetContacts, done, userData,
              {{&JexPortalSessionRequestArguments::query, query}},
              [](JexPortalSessionCommand* c, const void* d) {
                const auto* n = (const Numbers*)d;
                // The filter shares the searchKind field with the type of a search and the room
                // type of a join; the command's kind tells which meaning applies.
                c->request.searchKind = n->filter;
                c->request.start = n->start;
                c->request.limit = n->limit;
              },
              &numbers);
}

bool JexPortalSessionSearch(JexPortalSession* session, const char* query, int32_t type,
                            int32_t target, int64_t start, int64_t limit,
                            JexVector<JexPortalEntity>* entities, int64_t* total,
                            JexPortalSessionCommandDone done, void* userData) {
  (void)entities;  // the posted command carries its own answer block
  (void)total;
  // target picks the command: 0 searches members, 1 searches rooms. Another value, such as 2, is
  // refused before anything is posted, so done is not called for it.
  if (!Valid(session) || (target != 0 && target != 1)) return false;
  struct Numbers {
    int32_t type;
    int64_t start, limit;
  } numbers = {type, start, limit};
  return Post(*session,
              target == 0 ? JEX_PORTALSESSION_COMMANDTYPE_SearchMembers
                          : JEX_PORTALSESSION_COMMANDTYPE_SearchRooms,
              done, userData, {{&JexPortalSessionRequestArguments::query, query}},
              [](JexPortalSessionCommand* c, const void* d) {
                const auto* n = (const Numbers*)d;
                c->request.searchKind = n->type;
                c->request.start = n->start;
                c->request.limit = n->limit;
              },
              &numbers) == JEX_PORTALRESULT_OK;
}

bool JexPortalSessionCreateRoom(JexPortalSession* session, const char* name, const char* extension,
                                JexPortalSessionCommandDone done, void* userData) {
  if (!Valid(session)) return false;
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Create room, name : %s, extension : %s",
                name ? name : "", extension ? extension : "");
  // The extension travels in the request's roomId field and the name in displayName; code that
  // reads this command has to look for them there.
  return Post(*session, JEX_PORTALSESSION_COMMANDTYPE_CreateRoom, done, userData,
              {{&JexPortalSessionRequestArguments::displayName, name},
               {&JexPortalSessionRequestArguments::roomId, extension}}) == JEX_PORTALRESULT_OK;
}

bool JexPortalSessionCreateScheduledRoom(JexPortalSession* session, bool setPin, int32_t recurring,
                                         JexPortalSessionCommandDone done, void* userData) {
  if (!Valid(session)) return false;
  // A local struct is enough to carry both values, because Post copies them into the command
  // through the fill function before it returns.
  struct Flags {
    bool setPin;
    int32_t recurring;
  } flags = {setPin, recurring};
  return Post(*session, JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom, done, userData, {},
              [](JexPortalSessionCommand* c, const void* d) {
                c->request.setPin = ((const Flags*)d)->setPin;
                c->request.recurrence = ((const Flags*)d)->recurring;
              },
              &flags) == JEX_PORTALRESULT_OK;
}

bool JexPortalSessionCreateTestCallRoom(JexPortalSession* session,
                                        JexPortalSessionCommandDone done, void* userData) {
  if (!Valid(session)) return false;
  // The command needs neither texts nor a fill function: its kind is the whole request.
  return Post(*session, JEX_PORTALSESSION_COMMANDTYPE_CreateTestCallRoom, done, userData, {}) ==
         JEX_PORTALRESULT_OK;
}

namespace {

// Adding and removing share one command kind and differ only in a flag. Unlike the other posted
// operations here, this one insists on a completion and returns false without it, before a command
// is created.
bool PostContact(JexPortalSession* session, const char* entityId, bool add,
                 JexPortalSessionCommandDone done, void* userData) {
  if (!Valid(session) || done == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "A contact change needs a session and a callback");
    return false;
  }
  return Post(*session, JEX_PORTALSESSION_COMMANDTYPE_AddOrRemoveContact, done, userData,
              {{&JexPortalSessionRequestArguments::entityId, entityId}},
              [](JexPortalSessionCommand* c, const void* d) {
                // d points at the add parameter of PostContact, which is still alive while Post
                // runs. The flag lies in the command's arguments, not in its request block as the
                // other values do.
                c->arguments.contact.add = *(const bool*)d ? 1 : 0;
              },
              &add) == JEX_PORTALRESULT_OK;
}

}  // namespace

bool JexPortalSessionAddContact(JexPortalSession* session, const char* entityId,
                                JexPortalSessionCommandDone done, void* userData) {
  return PostContact(session, entityId, true, done, userData);
}

bool JexPortalSessionRemoveContact(JexPortalSession* session, const char* entityId,
                                   JexPortalSessionCommandDone done, void* userData) {
  return PostContact(session, entityId, false, done, userData);
}

// Returns the result code itself instead of a bool. An invalid session and a command that could
// not be built give the same code, so the caller cannot tell these two apart.
uint32_t JexPortalSessionInviteToConference(JexPortalSession* session, const char* conferenceId,
                                            const char* invitee, const char* moderatorPin,
                                            JexPortalSessionCommandDone done, void* userData) {
  if (!Valid(session)) return JEX_PORTALRESULT_MiscellaneousError;
  return Post(*session, JEX_PORTALSESSION_COMMANDTYPE_InviteToConference, done, userData,
              {{&JexPortalSessionRequestArguments::conferenceId, conferenceId},
               {&JexPortalSessionRequestArguments::invitee, invitee},
               {&JexPortalSessionRequestArguments::moderatorPin, moderatorPin}});
}

uint32_t JexPortalSessionJoinAsync(JexPortalSession* session, const char* dial, const char* pin,
                                   int32_t roomType, JexPortalSessionCommandDone done,
                                   void* userData) {
  if (!Valid(session)) return JEX_PORTALRESULT_MiscellaneousError;
  // A temporary room built from the dial text lets both forms of join share one path.
  JexPortalEntity room;
  if (JexPortalEntityConstruct(&room, dial, JEX_PORTALENTITY_TYPE_ROOM, nullptr, nullptr,
                               (*session)->allocator) == nullptr)
    return JEX_PORTALRESULT_MiscConstructFailure;
  const uint32_t result = JexPortalSessionJoinEntityAsync(session, &room, pin, roomType, done,
                                                          userData);
  // The temporary goes away as soon as the call returns, even though the join may still be
  // pending. JoinEntityAsync must therefore not hold on to the room pointer or its dial text after
  // returning.
  JexPortalEntityDestruct(&room);
  return result;
}

// Takes one of three routes: a parked direct call and an accepted ring are completed at once, with
// done called on this thread before the return; otherwise a join command is posted. The error
// returns written out in this function do not call done, so a caller must release its completion
// data itself there.
uint32_t JexPortalSessionJoinEntityAsync(JexPortalSession* session, const JexPortalEntity* room,
                                         const char* pin, int32_t roomType,
                                         JexPortalSessionCommandDone done, void* userData) {
  if (!Valid(session) || room == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
  JexPortalSessionImpl* s = *session;
  // The dial text is read from the caller's entity: the session's copy may
  // be rewritten by the manager meanwhile.
  const char* dial = room->entityId.text;
  // The state is read, the parked call claimed and the room stored in a single locked step, so
  // another thread cannot change the state between the test and the update.
  JexCriticalSectionEnter(&s->sessionLock);
  // The direct call placed here, answered: the manager's join is parked,
  // waiting for this request of the call's membership.
  const bool directCall =
      s->state == JEX_PORTALSESSION_STATE_WaitJoinResponse && s->directCallJoinParked;
  // Cleared under the same lock that read it, so of two simultaneous joins only one can claim the
  // parked call.
  if (directCall) s->directCallJoinParked = false;
  if (s->state == JEX_PORTALSESSION_STATE_Active || directCall) {
    // A parked direct call is already in WaitJoinResponse, so only Active has to move. An Active
    // session thus leaves this block in WaitJoinResponse.
    if (s->state == JEX_PORTALSESSION_STATE_Active) s->state = JEX_PORTALSESSION_STATE_WaitJoinResponse;
    if (JexPortalEntityAssign(&s->joinEntity, room) == nullptr)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "The room being joined cannot be kept");
  }
  // The decisions below use this copy, since the shared state may change once the lock is
  // released. In RingAccepted the block above did nothing, so the copy still shows RingAccepted.
  const JexPortalSessionState state = s->state;
  JexCriticalSectionLeave(&s->sessionLock);
  if (directCall) {
    // No request: the portal placed the call, the manager joined it. The
    // route is decided on the event worker, after this request's caller
    // has moved on to wait for it.
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "The direct call's conference %s is joined",
                 dial != nullptr ? dial : "");
    JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_InConference,
                                JEX_PORTALSESSION_STATUS_LoggedIn);
    // The event belongs to this function until the post succeeds; a refused one is destroyed here.
    JexPortalSessionEvent* e =
        JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_DirectCallRoute, s->allocator);
    if (e == nullptr || !JexPortalSessionPostEvent_(s, e)) {
      if (e != nullptr) JexPortalSessionEventDestroy_(e);
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "The direct call's route cannot be asked for");
      return JEX_PORTALRESULT_MiscellaneousError;  // no completion follows
    }
    // No command runs for it: the completion comes here, once.
    if (done != nullptr) done(s, nullptr, JEX_PORTALRESULT_OK, userData);
    return JEX_PORTALRESULT_OK;
  }
  // AcceptCall puts the session into this state. The join that follows it is what tells the
  // manager of the acceptance.
  if (state == JEX_PORTALSESSION_STATE_RingAccepted) {
    // The ring the user accepted is the conference: no request.
    JexCriticalSectionEnter(&s->sessionLock);
    s->ringing = false;
    JexCriticalSectionLeave(&s->sessionLock);
    // 1 reports the ring as accepted. On failure the function leaves before the room is stored or
    // the state changed, so this code leaves the session in RingAccepted.
    if (!TellManagerRing(s, 1)) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexCsEpClientSendEndpointChanged to accept a Ring/Invite has failed!!");
      return JEX_PORTALRESULT_ConnectionError;
    }
    // The room is kept only after the acceptance was sent, and before the state turns to
    // InConference, so whoever reacts to the new state finds the right room.
    JexCriticalSectionEnter(&s->sessionLock);
    if (JexPortalEntityAssign(&s->joinEntity, room) == nullptr)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "The room being joined cannot be kept");
    JexCriticalSectionLeave(&s->sessionLock);
    JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_InConference,
                                JEX_PORTALSESSION_STATUS_LoggedIn);
    // No command runs for it, so the completion comes here, once: the
    // caller holds what it needs until then.
    if (done != nullptr) done(s, nullptr, JEX_PORTALRESULT_OK, userData);
    return JEX_PORTALRESULT_OK;
  }
  // On the ordinary route the idle report has to go out before the join is posted; without it the
  // join is abandoned.
  if (!TellManagerRing(s, 0)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexCsEpClientSendEndpointChanged before join failed!!");
    JexCriticalSectionEnter(&s->sessionLock);
    // The lock was free during the send, so the state is tested again: only WaitJoinResponse goes
    // back to Active, and a different state set meanwhile by another thread is kept. The stored
    // room is not undone.
    if (s->state == JEX_PORTALSESSION_STATE_WaitJoinResponse)
      s->state = JEX_PORTALSESSION_STATE_Active;
    JexCriticalSectionLeave(&s->sessionLock);
    return JEX_PORTALRESULT_ConnectionError;
  }
  struct Kind {
    int32_t roomType;
  } kind = {roomType};
  return Post(s, JEX_PORTALSESSION_COMMANDTYPE_Join, done, userData,
              {{&JexPortalSessionRequestArguments::entityId, dial},
               {&JexPortalSessionRequestArguments::pin, pin}},
              [](JexPortalSessionCommand* c, const void* d) {
                c->request.searchKind = ((const Kind*)d)->roomType;
                // Derived from the stored pin, which is why the texts must be filled first: "1234"
                // has length 4 and gives true, while a null or empty pin gives false.
                c->request.setPin = c->request.pin.length != 0;
              },
              &kind);
}

// Succeeds only with a live connection and a ring in progress. It does not send the acceptance to
// the manager; it moves the session to RingAccepted, and JoinEntityAsync sends it from there.
bool JexPortalSessionAcceptCall(JexPortalSession* session) {
  if (!Valid(session)) return false;
  JexPortalSessionImpl* s = *session;
  const bool active = IsConnectionStatusActive(s);
  JexCriticalSectionEnter(&s->sessionLock);
  // Copied under the lock and used after it, so that the state update below runs without
  // sessionLock held.
  const bool ringing = s->ringing;
  JexCriticalSectionLeave(&s->sessionLock);
  if (active && ringing) {
    JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_RingAccepted,
                                JEX_PORTALSESSION_STATUS_LoggedIn);
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Ring timer stopped as ring has been accepted.");
    JexTimerStop(&s->ringTimer);
    JexCriticalSectionEnter(&s->sessionLock);
    // The invite is dropped unless its conference id contains the marker, anywhere in the text:
    // "LegacyDirectCall_42" is kept, "room42" is cleared.
    if (s->pendingInvite.present &&
        strstr(s->pendingInvite.conferenceId.text, "LegacyDirectCall_") == nullptr)
      JexPortalSessionPendingCallClear_(&s->pendingInvite);
    JexCriticalSectionLeave(&s->sessionLock);
    return true;
  }
  // Only the lost connection is logged; a call with nothing ringing fails silently. In both cases
  // the endpoint is reported idle, as far as that can be sent.
  if (!active)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "PortalSession rejected call accept command as we have lost connectivity to the "
                  "backend");
  TellManagerRing(s, 0);
  return false;
}

// Without a connection only the message to the manager is skipped: the timer, the ringing flag and
// the pending invite are still reset, so the local ring ends either way.
void JexPortalSessionRejectCall(JexPortalSession* session) {
  if (!Valid(session)) return;
  JexPortalSessionImpl* s = *session;
  if (IsConnectionStatusActive(s)) {
    // Two reports in this order: 4 for the rejection, then 0 to return to idle. The second is sent
    // only if the first went out.
    if (TellManagerRing(s, 4)) TellManagerRing(s, 0);
  } else {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "PortalSession rejected call reject command as we have lost connectivity to the "
                  "backend");
  }
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Ring timer stopped as ring has been rejected.");
  JexTimerStop(&s->ringTimer);
  // Unlike accepting, rejecting clears the pending invite whatever its conference id is, together
  // with the ringing flag in one locked step.
  JexCriticalSectionEnter(&s->sessionLock);
  s->ringing = false;
  JexPortalSessionPendingCallClear_(&s->pendingInvite);
  JexCriticalSectionLeave(&s->sessionLock);
}

bool JexPortalSessionLeave(JexPortalSession* session) {
  if (!Valid(session)) return false;
  // The connection is tested once, up front. It can still be lost during the leave, so DoLeave_'s
  // own result is what the caller gets.
  if (!IsConnectionStatusActive(*session)) {
    JEX_LOG_ERROR(
        JexPortalSessionGetLogCategory(), "%s",
        "PortalSession rejected leave command as we have lost connectivity to the backend");
    return false;
  }
  return JexPortalSessionDoLeave_(*session);
}

bool JexPortalSessionTerminate(JexPortalSession* session, uint8_t retry) {
  if (!Valid(session)) return false;
  if (!IsConnectionStatusActive(*session)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "PortalSession rejected terminate command as we have lost connectivity to the "
                  "backend");
    return false;
  }
  // Any non-zero retry counts as true: 1 and 255 ask for the same thing.
  return JexPortalSessionDoTerminate_(*session, retry != 0);
}

// A null prefix clears the stored one and reports success. An empty text also ends in an empty
// profile, but by way of an assignment, whose failure would be returned as false.
bool JexPortalSessionSetRecorderPrefix(JexPortalSession* session, const char* prefix) {
  if (!Valid(session)) return false;
  JexPortalSessionImpl* s = *session;
  JexCriticalSectionEnter(&s->sessionLock);
  bool ok = true;
  if (prefix == nullptr) JexStringClear(&s->recordingProfile);
  else ok = JexStringAssignCStr(&s->recordingProfile, prefix) != nullptr;
  JexCriticalSectionLeave(&s->sessionLock);
  return ok;
}

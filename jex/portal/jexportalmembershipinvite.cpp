// What the portal membership learns of its room from the portal: rings
// (an invitation, possibly a direct call of a legacy endpoint) and their
// cancellation, the answers of the room creation and lookup requests, the
// chain of portal queries that answers GetProperties (room entity,
// moderator URL, invitation texts, participants) and ends in one properties
// report, and the recording and webcast state the conference data reports.
//
// Answers find their membership again by the room id the command carries;
// the inviter's details, which carry the inviter's id, hold the ringing
// membership's reference in their user data (released by the answer, or at
// once when the request is refused).
#include <stdio.h>
#include <string.h>

#include "jex/os/jextime.h"
#include "jex/portal/jexportalcontacts.h"
#include "jex/portal/jexportalmembership_service.h"
#include "jex/portal/jexportalmembershipext.h"
#include "jex/portal/jexportalresult.h"
#include "jex/signaling/jexcontact.h"
#include "jex/utils/jexcontainers_gen.h"

#pragma weak dumpMembers

namespace {

JexLogCategory InvCategory() { return JexPortalMembershipExtLogCategory(); }

// Turns a null string record or null text into "", so results can go straight to strcmp, strstr or
// a log format.
const char* InvText(const JexString* s) {
  return s != nullptr && s->text != nullptr ? s->text : "";
}

// A value in the properties counts as set once its bit is in changeMask;
// JexPortalMembershipReportProperties tests these bits before it copies some fields, so a write
// without its mark can be missed. The web link has no mark of its own here and goes under
// JEX_ROOMPROPERTIES_ID.
void InvMark(JexRoomProperties* p, int bit) { JexBitSetInsert(&p->changeMask, (JexSizeT)bit); }

JexPortalService* InvServiceOf(JexPortalSessionImpl* session) {
  return session != nullptr ? (JexPortalService*)session->userData : nullptr;
}

// Null, "" and "0" all mean that there is no id. The test compares text, not a number, so "00"
// counts as an id.
bool IsZero(const char* number) { return number == nullptr || number[0] == '\0' || strcmp(number, "0") == 0; }

// "LegacyDirectCall_" and the low 32 bits of the time in nanoseconds in
// upper-case hexadecimal.
void LegacyRoomId(char* out, size_t size) {
  // The number is not padded: low bits 0x0000ABCD give "LegacyDirectCall_ABCD". The longest result
  // is 17 characters of prefix, 8 digits and the terminator, 26 bytes, which fits the caller's 48.
  const uint32_t low = (uint32_t)(uint64_t)JexTimeGetCurrentSystemTime();
  snprintf(out, size, "LegacyDirectCall_%lX", (unsigned long)low);
}

// Runs call with the room's listener if there is one, inside the callback guard when guarded. data
// usually points at the caller's stack, so call has to finish with it before it returns.
void Tell(JexPortalMembership* m, bool guarded, void (*call)(JexRoomMembershipListenerPtr*, void*),
          void* data) {
  if (guarded && !JexCallbackGuardEnter(&m->guard)) return;
  JexRoomMembershipListenerPtr* l = JexPortalMembershipListener_(m);
  if (l != nullptr) call(l, data);
  if (guarded) JexCallbackGuardLeave(&m->guard);
}

void TellCreated(JexPortalMembership* m, int32_t code) {
  // The lambda captures nothing so that it converts to the plain function pointer Tell takes; the
  // code travels through the data pointer instead.
  Tell(m, true, [](JexRoomMembershipListenerPtr* l, void* d) {
    if ((*l)->RoomCreated != nullptr) (*l)->RoomCreated(l, *(int32_t*)d);
  }, &code);
}

// Turns a portal result into the number RoomCreated reports. Results without a case of their own
// become 4, so 1006 gives 2 while 1008 gives 4.
int32_t CreatedResult(uint32_t result) {
  switch (result) {
    case 200: return 0;
    case 1006: return 2;
    case 1007: return 5;
    case 1048: return 6;
    default: return 4;
  }
}

// The room key of a room URL: after "key=", else after the last "/".
void RoomKeyOf(const char* url, JexString* key) {
  // "join?key=ab12&lang=en" gives "ab12", and so does "rooms/ab12#top" through the last slash.
  // Text with neither marker is taken as the key itself, so a bare "ab12" also works.
  const char* k = strstr(url, "key=");
  if (k != nullptr) {
    k += 4;
  } else {
    const char* slash = strrchr(url, '/');
    k = slash != nullptr ? slash + 1 : url;
  }
  const char* end = k + strcspn(k, "&#");
  JexStringAssignCStrLen(key, k, (JexSizeT)(end - k));
}

// The properties chain: asks for the invitation texts (once), then the
// participants; a refused request reports 3.
void ChainInviteContent(JexPortalMembership* m);
void ChainParticipants(JexPortalMembership* m, int64_t start);

// Second step of the properties chain. A failed answer does not stop the chain: the URL is left
// out and the invitation texts are asked next.
void ModeratorUrlAnswered(JexPortalSessionImpl* session, const JexPortalSessionCommand* c,
                          uint32_t result, void*) {
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, InvText(&c->request.roomId));
  if (m == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  // The copy is part of the condition, so a URL that could not be stored counts as a failed
  // answer. State 2 therefore means that moderatorUrl really holds the answer.
  if (result == JEX_PORTALRESULT_OK &&
      JexStringAssign(&m->roomProperties.moderatorUrl, &c->arguments.text.result) != nullptr) {
    InvMark(&m->roomProperties, JEX_ROOMPROPERTIES_MODERATORURL);
    m->moderatorUrlState = 2;
  } else {
    m->moderatorUrlState = 0;
  }
  JexCriticalSectionLeave(&m->lock);
  // The chain continues after the lock is left, because it posts commands and may end in the
  // completion of whoever asked for the properties.
  ChainInviteContent(m);
  JexPortalMembershipRelease(m);
}

// Third step of the chain. The three result texts come in a fixed order: plain body, subject, HTML
// body. A failure leaves the old texts and marks alone, and the participants are asked for in
// either case.
void InviteContentAnswered(JexPortalSessionImpl* session, const JexPortalSessionCommand* c,
                           uint32_t result, void*) {
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, InvText(&c->request.roomId));
  if (m == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  if (result == JEX_PORTALRESULT_OK) {
    JexRoomProperties* p = &m->roomProperties;
    JexStringAssign(&p->calendarInviteBody, &c->arguments.tokens.results[0]);
    JexStringAssign(&p->calendarInviteSubject, &c->arguments.tokens.results[1]);
    JexStringAssign(&p->calendarInviteHTMLBody, &c->arguments.tokens.results[2]);
    InvMark(p, JEX_ROOMPROPERTIES_CALENDARINVITE);
  }
  // Set after a failure too, so a later run that finds this state goes straight to the
  // participants and does not ask for the texts again.
  m->inviteContentState = 2;
  JexCriticalSectionLeave(&m->lock);
  ChainParticipants(m, 0);
  JexPortalMembershipRelease(m);
}

// inviteContentState is 0 before the texts are asked for, 1 while the request is out and 2 once it
// is answered. Testing and setting it under one lock keeps two runs of the chain from both
// posting. A run that finds 1 does not wait for the texts but moves on to the participants.
void ChainInviteContent(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  const bool asked = m->inviteContentState != 0;
  if (!asked) m->inviteContentState = 1;
  const uint32_t urlState = m->moderatorUrlState;
  JexCriticalSectionLeave(&m->lock);
  if (asked) {
    ChainParticipants(m, 0);
    return;
  }
  JexPortalSessionCommand* c =
      JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_GetInviteContent);
  bool ok = c != nullptr;
  if (ok) {
    c->request.htmlContent = true;
    JexCriticalSectionEnter(&m->lock);
    // The id is copied under the lock because an entity answer can replace roomEntity. It also
    // serves as the way back: InviteContentAnswered finds the membership by this request.roomId.
    ok = JexStringAssign(&c->request.roomId, &m->roomEntity.entityId) != nullptr;
    JexCriticalSectionLeave(&m->lock);
    if (!ok) JexPortalSessionCommandDestroy_(c);
  }
  // Nothing is left to destroy here: a command whose room id could not be stored was destroyed
  // above, and the post consumes a command it refuses. The report with 3 ends the chain so that
  // the caller still gets an answer.
  if (!ok || JexPortalMembershipPostCommand_(m, c, &InviteContentAnswered) != JEX_PORTALRESULT_OK) {
    JexPortalMembershipReportProperties(m, 3);
    return;
  }
  JEX_LOG_DEBUG(InvCategory(), "pms->moderatorUrlState: %u", (unsigned)urlState);
}

// start is the number of entries already received, 0 for the first page. The answer comes back to
// JexPortalMembershipPropertiesParticipantsPage_, which calls this again for the next page.
void ChainParticipants(JexPortalMembership* m, int64_t start) {
  if (!JexPortalMembershipAskLectureModeParticipants_(m, JEX_PORTALMEMBERSHIP_PAGES_PROPERTIES,
                                                      start, false))
    JexPortalMembershipReportProperties(m, 3);
}

// Any one of four grounds is enough: owning the room, admin clearance, moderator clearance in the
// room properties, or an operator or admin account. It reads the entity, the properties and
// ownClearance without locking, so the caller must hold m->lock.
bool IsPrivileged(JexPortalMembership* m, const JexString* self, const JexString* userId) {
  JexPortalSessionImpl* s = JexPortalMembershipGetPortal_()->session(m);
  // An empty user id is ruled out first, since it would otherwise equal the empty ownerId of a
  // room without an owner.
  const bool owner = userId->length != 0 && JexStringEqual(userId, &m->roomEntity.ownerId);
  const bool moderator =
      JexRoomPropertiesGetClearance(&m->roomProperties, self) == JEX_ROOMCLEARANCE_MODERATOR;
  const bool account = s != nullptr && (s->userAccountType == JEX_PORTALSESSION_USERACCOUNTTYPE_OPERATOR ||
                                        s->userAccountType == JEX_PORTALSESSION_USERACCOUNTTYPE_ADMIN);
  return owner || m->ownClearance == JEX_PORTALCLEARANCE_Admin || moderator || account;
}

void RoomCreatedAnswered(JexPortalSessionImpl* session, const JexPortalSessionCommand* c,
                         uint32_t result, void*) {
  JexPortalService* service = InvServiceOf(session);
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, InvText(&c->request.roomId));
  if (m == nullptr) return;
  // The membership leaves the service before its room id changes and is added back under the new
  // id below. The reference from the lookup keeps it alive in between. After a failed creation it
  // is not added back.
  if (service != nullptr) JexPortalServiceRemoveMembership(service, m);
  if (result == JEX_PORTALRESULT_OK) {
    const auto& room = c->arguments.room;
    JexCriticalSectionEnter(&m->lock);
    JexPortalEntity* e = &m->roomEntity;
    // An answer without a room id keeps the id the membership already has, while the other entity
    // fields are overwritten.
    if (room.roomId.length != 0) JexStringAssign(&e->entityId, &room.roomId);
    JexStringAssign(&e->extension, &room.extension);
    JexStringAssign(&e->roomUrl, &room.roomUrl);
    e->hasRoomUrl = room.roomUrl.length != 0;
    e->isLocked = room.locked;
    e->hasPin = room.hasPin;
    e->entityType = 1;  // room
    m->entityValid = true;
    // roomId and roomEntity.entityId have to stay equal, so the id is copied across in the same
    // locked section.
    JexStringAssign(&m->roomId, &e->entityId);
    JexCriticalSectionLeave(&m->lock);
    JEX_PM_CALL(JexPortalMembershipUpdateRoomClearance, m);
    if (service != nullptr) JexPortalServiceAddMembership_(service, m);
  }
  // The listener is told last, when the membership is registered under its new id again, so it can
  // use the room from inside the callback.
  TellCreated(m, CreatedResult(result));
  JexPortalMembershipRelease(m);
}

}  // namespace

extern "C" {

// ---- Rings ---------------------------------------------------------------------

void JexPortalMembershipRingFromPortal_(JexPortalSession* session, const char* source,
                                        uint32_t duration, const char* conferenceId,
                                        bool recurring, const char* inviterId, bool direct,
                                        void* userData) {
  (void)duration;
  (void)recurring;
  // A ring first settles on a room id, records it as the current room and pending invite, then
  // finds or makes the membership. It ends either in a request for the inviter's details or in a
  // gateway ring raised at once.
  if (session == nullptr || *session == nullptr) return;
  JexPortalSessionImpl* s = *session;
  auto* service = (JexPortalService*)userData;
  const JexPortalMembershipPortal* portal = JexPortalMembershipGetPortal_();
  char legacy[48];
  // A direct call, or a ring with no usable conference id, gets an invented room id. With
  // conferenceId "0" the room becomes "LegacyDirectCall_" plus the time digits; with "5012" and
  // direct false the room is "5012".
  const bool legacyCall = direct || IsZero(conferenceId);
  if (legacyCall) LegacyRoomId(legacy, sizeof legacy);
  const char* roomId = legacyCall ? legacy : conferenceId;
  // A missing inviter becomes "0", which IsZero later recognises, so such a ring takes the gateway
  // path.
  const char* inviter = inviterId != nullptr ? inviterId : "0";
  // The room being rung for is the session's current room.
  if (service != nullptr) JexPortalServiceSetCurrentRoomId(service, roomId);
  JexCriticalSectionEnter(&s->sessionLock);
  // present is set only when both texts were stored, so a reader that tests it under sessionLock
  // does not find a half-written invite.
  if (JexStringAssignCStr(&s->pendingInvite.conferenceId, roomId) != nullptr &&
      JexStringAssignCStr(&s->pendingInvite.inviter, inviter) != nullptr)
    s->pendingInvite.present = true;
  JexCriticalSectionLeave(&s->sessionLock);

  JexPortalMembership* m = portal->find(s, roomId);
  // A membership that already exists is used as it is, with its entity and properties untouched.
  // Either way m carries one reference from here on, from the lookup or from the creation.
  if (m == nullptr && service != nullptr) {
    JexRoomProperties props;
    if (JexRoomPropertiesConstructDefault(&props, s->allocator) == nullptr) return;
    JexStringAssignCStr(&props.id, roomId);
    JexStringAssignCStr(&props.webLink, roomId);
    JexStringAssignCStr(&props.name, roomId);
    InvMark(&props, JEX_ROOMPROPERTIES_ID);
    InvMark(&props, JEX_ROOMPROPERTIES_NAME);
    if (legacyCall) {
      // The flag is set with its mark because the properties report copies it only when the mark
      // is there.
      props.isPeertoPeerCallWithLegacy = true;
      InvMark(&props, JEX_ROOMPROPERTIES_PEERTOPEERWITHLEGACY);
    }
    m = JexPortalMembershipCreate(&props, service, s->allocator);
    JexRoomPropertiesDestruct(&props);
    if (m == nullptr) {
      JEX_LOG_ERROR(InvCategory(), "%s", "JexPortalMembershipConstruct failed for a ring");
      return;
    }
    // The entity is filled before the membership is added to the service, so a lookup by room id
    // cannot return one without its entity.
    JexPortalEntity* e = &m->roomEntity;
    JexStringAssignCStr(&e->entityId, roomId);
    e->entityType = 1;  // room
    JexStringClear(&e->extension);
    JexStringClear(&e->displayName);
    if (legacyCall) {
      // A legacy call has no room behind it, so the inviter's id stands in as both the room's
      // extension and its owner.
      JexStringAssignCStr(&e->extension, inviter);
      JexStringAssignCStr(&e->ownerId, inviter);
      JexStringAssignCStr(&e->displayName, roomId);
    }
    m->entityValid = true;
    JexPortalServiceAddMembership_(service, m);
    JEX_PM_CALL(JexPortalMembershipUpdateRoomClearance, m);
  }
  if (m == nullptr) return;
  // An inviter with an id is looked up first, so that the ring can show a real contact. Without
  // one, the ring is built from the source text alone.
  if (!IsZero(inviter)) {
    JEX_LOG_INFO(InvCategory(), "%s", "Get inviter entity detail");
    JexPortalSessionCommand* c = JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_GetEntity);
    // The inviter's id is put into the contact record as well as the request, so the record names
    // the inviter before any answer fills it.
    bool ok = c != nullptr && JexStringAssignCStr(&c->arguments.contact.contact.entityId, inviter) &&
              JexStringAssignCStr(&c->request.entityId, inviter) != nullptr &&
              JexStringAssignCStr(&c->request.roomId, roomId) != nullptr;
    if (c != nullptr) c->arguments.contact.contact.entityType = 0;  // a member
    if (!ok) {
      JexPortalSessionCommandDestroy_(c);
    } else {
      // The membership's reference goes with the request; the answer
      // releases it.
      c->request.userData = m;
      JexPortalSessionImpl* target = portal->session(m);
      // Once the post succeeds the reference belongs to the completion, hence the return that
      // skips the release at the end. Releasing here too would drop it twice.
      if (target != nullptr &&
          portal->post(target, c, &JexPortalMembershipGetInviterEntityDetailsCompletedCallback_, m) ==
              JEX_PORTALRESULT_OK)
        return;
      // A refused post has already destroyed the command, so only a command that was never posted
      // is destroyed here.
      if (target == nullptr) JexPortalSessionCommandDestroy_(c);
    }
    JEX_LOG_ERROR(InvCategory(), "%s", "The inviter's details could not be asked");
  } else {
    JexString dial;
    JexStringConstructCStr(&dial, source != nullptr ? source : "", m->allocator);
    JexPortalMembershipGWCallInviteToMeeting(m, &dial);
    JexStringDestruct(&dial);
  }
  // Reached when the reference was not handed to a request: after a gateway ring, or when the
  // details could not be asked for.
  JexPortalMembershipRelease(m);
}

// Gives true only when the service reports that someone took the call. On the other paths the
// result is false and no membership is left registered by this function.
bool JexPortalMembershipDirectCallJoinedFromPortal_(JexPortalSession* session,
                                                    const char* conferenceId, void* userData) {
  if (session == nullptr || *session == nullptr || conferenceId == nullptr ||
      conferenceId[0] == '\0')
    return false;
  JexPortalSessionImpl* s = *session;
  auto* service = (JexPortalService*)userData;
  if (service == nullptr) return false;
  // The conference of two that the portal made for the call: a room of its
  // number, entered on the caller's side without a ring.
  JexPortalMembership* m = JexPortalMembershipGetPortal_()->find(s, conferenceId);
  // A conference that already has a membership is refused rather than shared, and the reference
  // from the lookup is given back first.
  if (m != nullptr) {
    JEX_LOG_ERROR(InvCategory(), "The direct call's conference %s has a membership already",
                  conferenceId);
    JexPortalMembershipRelease(m);
    return false;
  }
  JexRoomProperties props;
  if (JexRoomPropertiesConstructDefault(&props, s->allocator) == nullptr) return false;
  JexStringAssignCStr(&props.id, conferenceId);
  JexStringAssignCStr(&props.webLink, conferenceId);
  JexStringAssignCStr(&props.name, conferenceId);
  InvMark(&props, JEX_ROOMPROPERTIES_ID);
  InvMark(&props, JEX_ROOMPROPERTIES_NAME);
  m = JexPortalMembershipCreate(&props, service, s->allocator);
  JexRoomPropertiesDestruct(&props);
  if (m == nullptr) {
    JEX_LOG_ERROR(InvCategory(), "%s", "JexPortalMembershipConstruct failed for a direct call");
    return false;
  }
  JexCriticalSectionEnter(&m->lock);
  JexPortalEntity* e = &m->roomEntity;
  JexStringAssignCStr(&e->entityId, conferenceId);
  e->entityType = 1;  // room
  JexStringClear(&e->extension);
  JexStringAssignCStr(&e->displayName, conferenceId);
  m->entityValid = true;
  m->placedCall = true;
  JexCriticalSectionLeave(&m->lock);
  // Registration and the current room id come before the announcement, so a listener told of the
  // answered call can already find the room by id or as the current one.
  JexPortalServiceAddMembership_(service, m);
  JexPortalServiceSetCurrentRoomId(service, conferenceId);
  JEX_PM_CALL(JexPortalMembershipUpdateRoomClearance, m);
  JEX_LOG_INFO(InvCategory(), "The direct call placed is answered: conference %s", conferenceId);
  const bool told = JexPortalServiceRaisePlacedCallAnswered(service, &m->handle);
  // With nobody to take the call the registration is undone. The reference from the creation is
  // still held here and is released just below.
  if (!told) {
    JEX_LOG_ERROR(InvCategory(), "%s", "Nobody listens for the direct call placed");
    JexPortalServiceRemoveMembership(service, m);
  }
  JexPortalMembershipRelease(m);
  return told;
}

void JexPortalMembershipDirectCallEndedFromPortal_(JexPortalSession*, uint32_t reason,
                                                   void* userData) {
  auto* service = (JexPortalService*)userData;
  JEX_LOG_INFO(InvCategory(), "The direct call placed ended unanswered (%u)", (unsigned)reason);
  if (service != nullptr) JexPortalServiceRaisePlacedCallEnded(service, reason);
}

// The dial text serves as both the contact's id and its name, since there is no portal entity to
// take a name from. A dial text of "1001" gives the invitation text "Invited to conference by
// 1001".
bool JexPortalMembershipGWCallInviteToMeeting(JexPortalMembership* m, const JexString* dial) {
  JEX_LOG_INFO(InvCategory(), "%s", "GW invite for a call");
  JexContact contact;
  if (JexContactConstruct(&contact, dial, m->allocator) == nullptr) {
    JEX_LOG_ERROR(InvCategory(), "%s", "JexContactConstruct failed");
    return false;
  }
  JexStringAssign(&contact.name, dial);
  JexString text;
  if (JexStringConstructCStr(&text, "Invited to conference by ", m->allocator) == nullptr ||
      JexStringAppend(&text, dial) == nullptr) {
    JEX_LOG_ERROR(InvCategory(), "%s", "JexStringConstructCStr failed");
    JexContactDestruct(&contact);
    return false;
  }
  // The contact and the text are destroyed right after the relay returns, so they are lent for the
  // length of the call.
  JexPortalMembershipGetPortal_()->incomingCall(m, &contact, InvText(&text));
  JexStringDestruct(&text);
  JexContactDestruct(&contact);
  return true;
}

void JexPortalMembershipGetInviterEntityDetailsCompletedCallback_(
    JexPortalSessionImpl* session, const JexPortalSessionCommand* command, uint32_t result,
    void* userData) {
  // The membership comes from userData instead of a lookup, because the ring gave its reference to
  // this request. That reference is released at the end whatever the result was.
  auto* m = (JexPortalMembership*)userData;
  if (m == nullptr) {
    JEX_LOG_ERROR(InvCategory(), "%s", "Failed to find pms after entitity details");
    return;
  }
  // An unknown entity still rings. The contact is then built from what the command's record holds,
  // into which the ring wrote the inviter's id before posting. Other failures are logged and no
  // ring is raised.
  if (result == JEX_PORTALRESULT_OK || result == JEX_PORTALRESULT_NoSuchEntity) {
    const JexPortalEntity* inviter = &command->arguments.contact.contact;
    JexContact contact;
    if (JexPortalContactConstructFromEntity(&contact, inviter, m->allocator) != nullptr) {
      contact.presence.state = 1;
      JEX_LOG_INFO(InvCategory(), "%s", "Invited to a join a room");
      JexPortalMembershipGetPortal_()->incomingCall(m, &contact, "invited to conference by");
      JexContactDestruct(&contact);
      JexPortalService* service = InvServiceOf(session);
      // The inviter is cached after the ring has been raised, and not at all when the session has
      // no service.
      if (service != nullptr) JexPortalContactManagementCacheEntity(&service->contacts, inviter);
    }
  } else {
    JEX_LOG_WARNING(InvCategory(), "Inviters entitity details returned status %d", (int)result);
  }
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipCancelRingFromPortal_(JexPortalSession* session, void* userData) {
  (void)userData;
  if (session == nullptr || *session == nullptr) return;
  JexPortalSessionImpl* s = *session;
  JexString roomId;
  JexStringConstructDefault(&roomId, s->allocator);
  // The current room is looked up before the pending invite is cleared, because the default lookup
  // falls back on that invite. In the other order a ring known just by its invite could no longer
  // be matched to its membership.
  JexPortalMembership* m = JexPortalMembershipGetPortal_()->current(s, &roomId);
  JexCriticalSectionEnter(&s->sessionLock);
  if (s->pendingInvite.present) JexPortalSessionPendingCallClear_(&s->pendingInvite);
  JexCriticalSectionLeave(&s->sessionLock);
  if (m != nullptr) {
    JexCriticalSectionEnter(&m->lock);
    JexStringAssign(&m->roomProperties.id, &roomId);
    JexStringAssign(&m->roomProperties.webLink, &roomId);
    InvMark(&m->roomProperties, JEX_ROOMPROPERTIES_ID);
    // The copy, with the room id just written into it, is taken under the lock and passed on after
    // the lock is left, so the cancellation can be handled without holding it.
    JexRoomProperties copy;
    const bool copied = JexRoomPropertiesConstructCopy(&copy, &m->roomProperties) != nullptr;
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_INFO(InvCategory(), "%s", "Recieved cancellation of a room invite");
    if (copied) {
      JexPortalMembershipGetPortal_()->callCancelled(
          m, &copy, "Invitation to the conference has been cancelled");
      JexRoomPropertiesDestruct(&copy);
    }
    JexPortalMembershipRelease(m);
  }
  JexStringDestruct(&roomId);
}

// ---- Room creation and lookup answers ----------------------------------------

void JexPortalMembershipRoomCreatedCallback_(JexPortalSessionImpl* session,
                                             const JexPortalSessionCommand* command,
                                             uint32_t result, void* userData) {
  RoomCreatedAnswered(session, command, result, userData);
}

void JexPortalMembershipRoomByKeyCallback_(JexPortalSessionImpl* session,
                                           const JexPortalSessionCommand* command,
                                           uint32_t result, void* userData) {
  (void)userData;
  JexPortalService* service = InvServiceOf(session);
  // This answer carries no room id, so the membership is found by the key in its room URL. An
  // empty key is refused before the search.
  const char* key = InvText(&command->arguments.roomKey.roomKey);
  JexPortalMembership* m = service != nullptr && key[0] != '\0'
                               ? JexPortalServiceFindMembershipByRoomUrl(service, key)
                               : nullptr;
  if (m == nullptr) return;
  const JexVector<JexPortalEntity>* found = &command->arguments.roomKey.entities;
  // Success without an entity is not enough. When several entities come back, the first one is
  // taken as the room.
  if (result == JEX_PORTALRESULT_OK && found->begin != found->end) {
    // Taken out before the entity and the room id are replaced and added again afterwards, the
    // same order as in RoomCreatedAnswered.
    JexPortalServiceRemoveMembership(service, m);
    JexCriticalSectionEnter(&m->lock);
    JexPortalEntityAssign(&m->roomEntity, found->begin);
    m->entityValid = true;
    JexStringAssign(&m->roomId, &m->roomEntity.entityId);
    m->roomProperties.isMembersOnly = false;
    InvMark(&m->roomProperties, JEX_ROOMPROPERTIES_MEMBERSONLY);
    JexCriticalSectionLeave(&m->lock);
    JEX_PM_CALL(JexPortalMembershipUpdateRoomClearance, m);
    JexPortalServiceAddMembership_(service, m);
    TellCreated(m, 0);
  } else {
    // An OK answer with an empty list is passed on as 1008, which CreatedResult turns into 4;
    // passing 200 would have reported a room that was not found as created.
    TellCreated(m, CreatedResult(result == JEX_PORTALRESULT_OK ? 1008 : result));
  }
  JexPortalMembershipRelease(m);
}

namespace {

// A room just created is looked up by its key; a lookup that cannot be
// asked reports the creation failed.
void LookUpCreatedRoom_(JexPortalMembership* m, const JexString* key) {
  JexPortalSessionCommand* c =
      JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey);
  // Setting c to null after destroying it lets one test below cover three failures: no command, a
  // key that could not be stored, and a refused post.
  if (c != nullptr && JexStringAssign(&c->arguments.roomKey.roomKey, key) == nullptr) {
    JexPortalSessionCommandDestroy_(c);
    c = nullptr;
  }
  if (c == nullptr ||
      JexPortalMembershipPostCommand_(m, c, &JexPortalMembershipRoomByKeyCallback_) !=
          JEX_PORTALRESULT_OK)
    TellCreated(m, 4);
}

}  // namespace

void JexPortalMembershipScheduledRoomCreatedCallback_(JexPortalSessionImpl* session,
                                                      const JexPortalSessionCommand* command,
                                                      uint32_t result, void* userData) {
  (void)userData;
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, InvText(&command->request.roomId));
  if (m == nullptr) return;
  const auto& room = command->arguments.room;
  // A failure is reported at once. After success RoomCreated is not reported yet: that waits for
  // the key lookup, which brings the real entity.
  if (result != JEX_PORTALRESULT_OK) {
    TellCreated(m, CreatedResult(result));
    JexPortalMembershipRelease(m);
    return;
  }
  JexCriticalSectionEnter(&m->lock);
  JexRoomProperties* p = &m->roomProperties;
  JexStringAssign(&p->webLink, &room.roomUrl);
  InvMark(p, JEX_ROOMPROPERTIES_ID);
  JexStringAssign(&p->calendarInviteBody, &room.inviteContent);
  JexStringAssign(&p->calendarInviteSubject, &room.inviteSubject);
  JexStringAssign(&p->calendarInviteHTMLBody, &room.htmlContent);
  InvMark(p, JEX_ROOMPROPERTIES_CALENDARINVITE);
  // The creation answer already brought the invitation texts, so state 2 makes the properties
  // chain skip its own request for them.
  m->inviteContentState = 2;
  // The URL must be stored before the lookup is posted, since the lookup's answer finds this
  // membership through the key in it.
  JexStringAssign(&m->roomEntity.roomUrl, &room.roomUrl);
  m->roomEntity.hasRoomUrl = true;
  JexCriticalSectionLeave(&m->lock);
  JexString key;
  JexStringConstructDefault(&key, m->allocator);
  RoomKeyOf(InvText(&room.roomUrl), &key);
  LookUpCreatedRoom_(m, &key);
  JexStringDestruct(&key);
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipTestCallRoomCreatedCallback_(JexPortalSessionImpl* session,
                                                     const JexPortalSessionCommand* command,
                                                     uint32_t result, void* userData) {
  (void)userData;
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, InvText(&command->request.roomId));
  if (m == nullptr) return;
  // As with a scheduled room, a failure is told now and a success only after the lookup by key has
  // been answered.
  if (result != JEX_PORTALRESULT_OK) {
    TellCreated(m, CreatedResult(result));
    JexPortalMembershipRelease(m);
    return;
  }
  // The answer is the room key: the room is looked up by it.
  JexString key;
  JexStringConstructDefault(&key, m->allocator);
  RoomKeyOf(InvText(&command->arguments.text.result), &key);
  JexCriticalSectionEnter(&m->lock);
  JexStringAssign(&m->roomProperties.webLink, &command->arguments.text.result);
  InvMark(&m->roomProperties, JEX_ROOMPROPERTIES_ID);
  // The answer text is stored as the room URL whether it is a full URL or a bare key; the key
  // taken from it then matches when the lookup's answer searches by URL.
  JexStringAssign(&m->roomEntity.roomUrl, &command->arguments.text.result);
  m->roomEntity.hasRoomUrl = true;
  JexCriticalSectionLeave(&m->lock);
  LookUpCreatedRoom_(m, &key);
  JexStringDestruct(&key);
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipRoomDeletedCallback_(JexPortalSessionImpl* session,
                                             const JexPortalSessionCommand* command,
                                             uint32_t result, void* userData) {
  (void)userData;
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, InvText(&command->request.roomId));
  if (m == nullptr) return;
  // 200 gives 0, 1006 gives 2 and anything else gives 4.
  int32_t code = result == JEX_PORTALRESULT_OK ? 0 : result == 1006 ? 2 : 4;
  JexPortalService* service = InvServiceOf(session);
  // The membership is out of the service before DeleteResult is called; the reference from the
  // lookup keeps it and its listener usable until the release below.
  if (service != nullptr) JexPortalServiceRemoveMembership(service, m);
  Tell(m, true, [](JexRoomMembershipListenerPtr* l, void* d) {
    if ((*l)->DeleteResult != nullptr) (*l)->DeleteResult(l, *(int32_t*)d);
  }, &code);
  JexPortalMembershipRelease(m);
}

// Turns a portal result into the number InviteResult reports. 1006 and 1021 share the number 2, so
// a listener cannot tell them apart, and unlisted results give 4.
int32_t JexPortalMembershipInviteResultNumber(uint32_t result) {
  switch (result) {
    case 200: return 0;
    case 1006:
    case 1021: return 2;
    case 1041: return 7;
    case 1053: return 6;
    case 1054: return 5;
    default: return 4;
  }
}

void JexPortalMembershipInviteCallback_(JexPortalSessionImpl* session,
                                        const JexPortalSessionCommand* command, uint32_t result,
                                        void* userData) {
  (void)userData;
  // An invitation names its room in conferenceId, unlike the room requests, which use roomId.
  JexPortalMembership* m =
      JexPortalMembershipOfAnswer_(session, InvText(&command->request.conferenceId));
  if (m == nullptr) return;
  // Two values have to pass through one data pointer, so they are bundled in a local struct whose
  // type the lambda names with decltype. The handle points into the command and is good only
  // during the callback.
  struct {
    const JexString* handle;
    int32_t code;
  } answer = {&command->request.invitee, JexPortalMembershipInviteResultNumber(result)};
  Tell(m, true, [](JexRoomMembershipListenerPtr* l, void* d) {
    auto* a = (decltype(answer)*)d;
    if ((*l)->InviteResult != nullptr) (*l)->InviteResult(l, a->handle, a->code);
  }, &answer);
  // Result 1021 also takes away the membership's own moderator standing, after the listener has
  // heard the invite result.
  if (result == 1021) setSelfAsModerator(m, false);
  JexPortalMembershipRelease(m);
}

// ---- The properties chain ----------------------------------------------------------

void JexPortalMembershipGetPropertiesGetEntityCompletedCallback_(
    JexPortalSessionImpl* session, const JexPortalSessionCommand* command, uint32_t result,
    void* userData) {
  (void)userData;
  // First step of the properties chain. It stores the room entity, works out the owner and the
  // user's standing, then either reports at once or goes on to the moderator URL, the invitation
  // texts and the participants. Each way out ends in a report or in a posted request.
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, InvText(&command->request.entityId));
  if (m == nullptr) return;
  if (result != JEX_PORTALRESULT_OK) {
    JexPortalMembershipReportProperties(m, 3);
    JexPortalMembershipRelease(m);
    return;
  }
  JexString self, userId, owner;
  JexStringConstructDefault(&self, m->allocator);
  JexStringConstructDefault(&userId, m->allocator);
  JexStringConstructDefault(&owner, m->allocator);
  JexPortalMembershipSelfId_(m, &self);
  if (m->service != nullptr) JexPortalServiceGetUserId(m->service, &userId);
  JexCriticalSectionEnter(&m->lock);
  JexPortalEntityAssign(&m->roomEntity, &command->arguments.contact.contact);
  m->entityValid = true;
  // The lock is left while the clearance is brought up to date from the new entity, then taken
  // again for the owner.
  JexCriticalSectionLeave(&m->lock);
  JEX_PM_CALL(JexPortalMembershipUpdateRoomClearance, m);
  JexCriticalSectionEnter(&m->lock);
  const bool hasOwner = m->roomEntity.ownerId.length != 0;
  if (hasOwner) {
    // Participant ids carry a prefix that entity ids lack: owner "42" becomes "User_42", which can
    // then be compared with the user's own participant id.
    JexStringAssignCStr(&owner, "User_");
    JexStringAppend(&owner, &m->roomEntity.ownerId);
    JexRoomPropertiesSetClearance(&m->roomProperties, &owner, JEX_ROOMCLEARANCE_OWNER);
    if (JexStringEqual(&owner, &self)) m->ownClearance = JEX_PORTALCLEARANCE_Owner;
  }
  JexCriticalSectionLeave(&m->lock);
  if (hasOwner) {
    // The owner's id is a local string lent to the listener, so the string is destroyed only
    // further down. hasOwner was read under the lock and is used here without it.
    Tell(m, false, [](JexRoomMembershipListenerPtr* l, void* d) {
      if ((*l)->OwnerIdReceived != nullptr) (*l)->OwnerIdReceived(l, (const JexString*)d);
    }, &owner);
  } else {
    JEX_LOG_INFO(InvCategory(), "%s", "ownerId is null or empty");
  }
  JexCriticalSectionEnter(&m->lock);
  const bool privileged = IsPrivileged(m, &self, &userId);
  // The URL is asked for only while the room's media is running. State 1 means a request is
  // already out, so no second one is posted and the chain goes on without it. State 2 does not
  // stop a new request, which refreshes the URL.
  bool askUrl = false;
  if (privileged) {
    if (m->state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED) {
      if (m->moderatorUrlState != 1) {
        m->moderatorUrlState = 1;
        askUrl = true;
      }
    } else {
      // Outside the media state the URL counts as not fetched, so the report's own copy step for
      // it, which needs state 2, is skipped.
      m->moderatorUrlState = 0;
    }
  }
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&owner);
  JexStringDestruct(&userId);
  JexStringDestruct(&self);
  // Users without special standing get the report right away, with result 0; the invitation texts
  // and the participant list are not fetched for them.
  if (!privileged) {
    JexPortalMembershipReportProperties(m, 0);
  } else if (askUrl) {
    JEX_LOG_DEBUG(InvCategory(), "%s", "about to call JexPortalSessionGetModeratorUrlWithToken");
    JexPortalSessionCommand* c =
        JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_GetModeratorUrlWithToken);
    bool ok = c != nullptr;
    if (ok) {
      JexCriticalSectionEnter(&m->lock);
      // ModeratorUrlAnswered finds the membership again by this id, so a command without it is
      // destroyed and not posted.
      ok = JexStringAssign(&c->request.roomId, &m->roomEntity.entityId) != nullptr;
      JexCriticalSectionLeave(&m->lock);
      if (!ok) JexPortalSessionCommandDestroy_(c);
    }
    if (!ok || JexPortalMembershipPostCommand_(m, c, &ModeratorUrlAnswered) != JEX_PORTALRESULT_OK)
      JexPortalMembershipReportProperties(m, 3);
  } else {
    ChainInviteContent(m);
  }
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipPropertiesParticipantsPage_(JexPortalMembership* m,
                                                    const JexPortalSessionCommand* command,
                                                    uint32_t result) {
  if (result != JEX_PORTALRESULT_OK) {
    JexPortalMembershipReportProperties(m, 3);
    return;
  }
  const JexVector<JexPortalEntity>* page = &command->arguments.search.entities;
  JexSizeT added = 0;
  JexString key;
  JexStringConstructDefault(&key, m->allocator);
  // The lock is held over the whole page because JexPortalMembershipFindParticipant_ needs it and
  // because the test for a known id and the insertion must not be separated.
  JexCriticalSectionEnter(&m->lock);
  for (const JexPortalEntity* e = page->begin; e != page->end; ++e) {
    // Entity id "0" marks a guest, who is told apart by participant id. An entry with entity id
    // "0" and participant id "77" becomes "Guest_77"; entity id "42" becomes "User_42".
    const bool guest = JexStringEqualCStr(&e->entityId, "0");
    if (JexStringAssignCStr(&key, guest ? "Guest_" : "User_") == nullptr ||
        JexStringAppend(&key, guest ? &e->participantId : &e->entityId) == nullptr)
      continue;
    // Someone already in the map keeps the existing record, and the entry does not count as added.
    if (JexPortalMembershipFindParticipant_(m, &key) != nullptr) continue;
    JexPortalParticipant* p = JexPortalParticipantCreate(m, InvText(&key));
    if (p == nullptr) continue;
    JexStringAssign(&p->name, &e->displayName);
    JexStringAssign(&p->participantId, &e->participantId);
    JexVoidPtr value = p;
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted = {};
    // The map takes over the record only when the insertion succeeds; otherwise it is destroyed
    // here, as nothing else would own it.
    if (JexUnorderedMapStringInsert(&inserted, &m->participants, &p->id, &value) == nullptr ||
        !inserted.inserted) {
      JexPortalParticipantDestroy(m, p);
      continue;
    }
    ++added;
  }
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&key);
  // dumpMembers is declared weak, so the program links whether or not something defines it.
  JEX_PM_CALL(dumpMembers, m);
  // The offset moves on by the entries received, not by those added. With a total of 45 and pages
  // of 20, the starts are 0, 20 and 40; the last page brings 5 entries, next becomes 45 and the
  // chain ends.
  const int64_t next = command->request.start + (int64_t)(page->end - page->begin);
  // A page that adds nobody also ends the chain. This matters for an empty page, where next equals
  // the old start and the same page would be asked for without end.
  if (added == 0 || next >= command->arguments.search.total) {
    JexPortalMembershipReportProperties(m, 0);
    return;
  }
  ChainParticipants(m, next);
}

const char* JexPortalMembershipLanguageCode(uint32_t language) {
  static const char* const kCodes[] = {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_CN"};
  // The language number is used directly as the index, so slot 0 is only a filler: 1 gives "de", 8
  // gives "zh_CN", and 0 or 9 gives "en".
  return language >= 1 && language <= 8 ? kCodes[language] : "en";
}

// Ends the properties chain. A fresh record is layered in a fixed order: values from the entity,
// then the membership's own properties over them, then fields that must win over both. The outcome
// is merged back into the membership and handed to the waiting completion. Moving a step changes
// which source wins.
void JexPortalMembershipReportProperties(JexPortalMembership* m, int32_t result) {
  JexRoomProperties r;
  if (JexRoomPropertiesConstructDefault(&r, m->allocator) == nullptr) return;
  JexPortalSessionImpl* s = JexPortalMembershipGetPortal_()->session(m);
  JexCriticalSectionEnter(&m->lock);
  const JexPortalEntity* e = &m->roomEntity;
  const bool scheduled = m->roomProperties.type == JEX_ROOMTYPE_SCHEDULED;
  // 1. What the entity says of the room.
  JexStringAssignCStr(&r.language, JexPortalMembershipLanguageCode(e->language));
  InvMark(&r, JEX_ROOMPROPERTIES_LANGUAGE);
  // A scheduled room gives 3 whatever its entity type; otherwise entity type 0 gives 5 and the
  // rest give 2.
  r.type = (JexRoomType)(scheduled ? 3 : e->entityType == 0 ? 5 : 2);
  InvMark(&r, JEX_ROOMPROPERTIES_TYPE);
  if (scheduled) {
    r.isMembersOnly = false;
    InvMark(&r, JEX_ROOMPROPERTIES_MEMBERSONLY);
  }
  r.isPublic = !scheduled;
  InvMark(&r, JEX_ROOMPROPERTIES_PUBLIC);
  r.maxHistoryFetch = 0;
  InvMark(&r, JEX_ROOMPROPERTIES_MAXHISTORYFETCH);
  JexStringAssign(&r.name, &e->displayName);
  InvMark(&r, JEX_ROOMPROPERTIES_NAME);
  // 2. The membership's properties, the moderator URL and the invitation.
  JexRoomPropertiesUpdate(&r, &m->roomProperties);
  // The state is tested along with the mark because the mark stays set after a later run has put
  // the state back to 0.
  if (m->moderatorUrlState == 2 &&
      JexRoomPropertiesHasChange(&m->roomProperties, JEX_ROOMPROPERTIES_MODERATORURL)) {
    JexStringAssign(&r.moderatorUrl, &m->roomProperties.moderatorUrl);
    InvMark(&r, JEX_ROOMPROPERTIES_MODERATORURL);
  }
  // 3. Recording, webcast, texts and flags.
  r.isLoggingSupported = e->canRecordMeeting;
  InvMark(&r, JEX_ROOMPROPERTIES_LOGGINGSUPPORTED);
  r.isLoggingEnabled = m->roomProperties.isLoggingEnabled;
  InvMark(&r, JEX_ROOMPROPERTIES_LOGGINGENABLED);
  r.isLoggingPaused = m->roomProperties.isLoggingPaused;
  InvMark(&r, JEX_ROOMPROPERTIES_LOGGINGPAUSED);
  // Without a session the location keeps what the earlier steps left in it, but it is marked as
  // set all the same.
  if (s != nullptr) JexStringAssign(&r.loggingLocation, &s->replayLibraryUrl);
  InvMark(&r, JEX_ROOMPROPERTIES_LOGGINGLOCATION);
  r.isBroadcastingEnabled = m->roomProperties.isBroadcastingEnabled;
  InvMark(&r, JEX_ROOMPROPERTIES_BROADCASTINGENABLED);
  JexStringAssign(&r.description, &e->description);
  InvMark(&r, JEX_ROOMPROPERTIES_DESCRIPTION);
  r.isPasswordProtected = e->hasPin;
  InvMark(&r, JEX_ROOMPROPERTIES_PASSWORDPROTECTED);
  r.isRoleChangeAllowed = e->hasModeratorPin;
  InvMark(&r, JEX_ROOMPROPERTIES_ROLECHANGEALLOWED);
  r.isSecure = s != nullptr && s->zmSecure;
  InvMark(&r, JEX_ROOMPROPERTIES_SECURE);
  r.isPublic = true;
  // 4. Lock and the join tri-state.
  if (!scheduled) {
    r.isMembersOnly = e->isLocked;
    InvMark(&r, JEX_ROOMPROPERTIES_MEMBERSONLY);
  }
  // Three cases share one number: 0 when the room cannot be joined, 1 when it can be joined but
  // roomStatus is 1, and otherwise the largest 32-bit value, 4294967295. The join test comes
  // first, so roomStatus does not matter for a closed room.
  r.maxParticipants = !e->canJoinMeeting ? 0u : e->roomStatus == 1 ? 1u : (uint32_t)-1;
  InvMark(&r, JEX_ROOMPROPERTIES_MAXPARTICIPANTS);
  // 5. The flags the membership holds.
  if (JexRoomPropertiesHasChange(&m->roomProperties, JEX_ROOMPROPERTIES_PEERTOPEERWITHLEGACY)) {
    r.isPeertoPeerCallWithLegacy = m->roomProperties.isPeertoPeerCallWithLegacy;
    InvMark(&r, JEX_ROOMPROPERTIES_PEERTOPEERWITHLEGACY);
  }
  // The waiting-room flag is copied under the moderator PIN's mark, so it is carried over only
  // when that mark is set.
  if (JexRoomPropertiesHasChange(&m->roomProperties, JEX_ROOMPROPERTIES_MODERATORPIN))
    r.isWaitingRoomEnabled = m->roomProperties.isWaitingRoomEnabled;
  if (JexRoomPropertiesHasChange(&m->roomProperties, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER)) {
    JexStringAssign(&r.designatedPresenter, &m->roomProperties.designatedPresenter);
    InvMark(&r, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER);
  }
  // 6. Profiles, the web link, the moderator PIN flag.
  JexRoomParticipantProfilesAssign(&r.participantProfiles, &m->roomProperties.participantProfiles);
  InvMark(&r, JEX_ROOMPROPERTIES_PARTICIPANTPROFILES);
  // An entity without a URL does not wipe the link that came from the membership's properties.
  if (e->roomUrl.length != 0) JexStringAssign(&r.webLink, &e->roomUrl);
  InvMark(&r, JEX_ROOMPROPERTIES_ID);
  r.hasModeratorPin = e->hasModeratorPin;
  InvMark(&r, JEX_ROOMPROPERTIES_MODERATORPIN);
  // 7. Into the membership's properties; the pending answer once.
  JexRoomPropertiesUpdate(&m->roomProperties, &r);
  // These two flags are copied by hand as well, so the membership's values match the reported
  // record whatever the update above did with them.
  m->roomProperties.isPeertoPeerCallWithLegacy = r.isPeertoPeerCallWithLegacy;
  m->roomProperties.isWaitingRoomEnabled = r.isWaitingRoomEnabled;
  // The completion is taken and cleared under the lock, so when two runs of the chain finish, just
  // one of them answers it. It is called after the lock is left, with a record that is destroyed
  // right after the call.
  JexPortalMembershipReadCompletion done = m->getPropertiesCompletion;
  m->getPropertiesCompletion = {};
  JexCriticalSectionLeave(&m->lock);
  if (done.callback != nullptr) done.callback(&r, result, done.room);
  JexRoomPropertiesDestruct(&r);
}

// ---- Recording and webcast ---------------------------------------------------------

void JexPortalMembershipRecorderListChanged_(JexCsConfClient* client, void* membership, bool full,
                                             const JexVector<JexSharedPtr>* items) {
  (void)full;
  auto* m = (JexPortalMembership*)membership;
  if (m == nullptr || client == nullptr) return;
  bool recording = false, webcast = false;
  // Recording and webcast come from the client's overall state; the list items contribute nothing
  // but the paused flag.
  JexCsConfClientGetRecordingState(client, &recording, &webcast);
  JEX_LOG_INFO(InvCategory(), "recording: %u, webcast: %u", (unsigned)recording, (unsigned)webcast);
  bool paused = false;
  // Only the first recorder in the list is looked at. With an empty list, or one whose first item
  // cannot be read, paused stays false.
  if (items != nullptr && items->begin != items->end) {
    JexCsConfDataParserItemType type;
    const JexString *altId = nullptr, *recorderId = nullptr, *name = nullptr, *kind = nullptr,
                    *source = nullptr, *participant = nullptr;
    bool hasControl = false, hasStatus = false;
    uint32_t control = 0, status = 0;
    if (JexCsConfClientRecorderListGetInfo(items, 0, &type, &altId, &recorderId, &name, &kind,
                                           &hasControl, &control, &source, &hasStatus, &status,
                                           &participant)) {
      // Passing a null string to %s is undefined, so missing fields are logged as "NULL"; a field
      // that is present but has no text is logged as empty.
      auto text = [](const JexString* s) { return s != nullptr ? InvText(s) : "NULL"; };
      JEX_LOG_INFO(InvCategory(),
                   "type=%d, altId=%s, recorderId=%s, recorderName=%s, recorderType=%s, "
                   "hasRecorderContorl=%s, recorderContorl=%d, recorderSource=%s, "
                   "hasRecorderStatus=%s, recorderStatus=%d, participantId=%s",
                   (int)type, text(altId), text(recorderId), text(name), text(kind),
                   hasControl ? "TRUE" : "FALSE", (int)control, text(source),
                   hasStatus ? "TRUE" : "FALSE", (int)status, text(participant));
      // Paused is the bit with value 8 in the status: a status of 9 means paused, a status of 7
      // does not.
      paused = (status & 0x8u) != 0;
    }
  }
  setRecordingAndWebcastingInfoInProperties(m, recording, webcast, paused);
}

void setRecordingAndWebcastingInfoInProperties(JexPortalMembership* m, bool recording,
                                               bool webcast, bool paused) {
  JEX_LOG_INFO(InvCategory(), "%s", "updating room properties");
  // The session is fetched before the membership's lock is taken and may be null, so the session's
  // fields are read behind a test.
  JexPortalSessionImpl* s = JexPortalMembershipGetPortal_()->session(m);
  JexCriticalSectionEnter(&m->lock);
  JexRoomProperties* p = &m->roomProperties;
  p->isLoggingEnabled = recording;
  InvMark(p, JEX_ROOMPROPERTIES_LOGGINGENABLED);
  p->isLoggingPaused = paused;
  InvMark(p, JEX_ROOMPROPERTIES_LOGGINGPAUSED);
  if (s != nullptr) JexStringAssign(&p->loggingLocation, &s->replayLibraryUrl);
  InvMark(p, JEX_ROOMPROPERTIES_LOGGINGLOCATION);
  p->isBroadcastingEnabled = webcast;
  InvMark(p, JEX_ROOMPROPERTIES_BROADCASTINGENABLED);
  // Without a session the room is shown as not secure.
  p->isSecure = s != nullptr && s->zmSecure;
  InvMark(p, JEX_ROOMPROPERTIES_SECURE);
  // A guest's session supplies the room name itself; for other users, or without a session, the
  // name comes from the room entity.
  if (s != nullptr && s->guest) {
    JexStringAssign(&p->name, &s->roomDisplayName);
  } else {
    JexStringAssign(&p->name, &m->roomEntity.displayName);
    // The entity's URL only fills a gap: a web link already marked through the ID bit, for example
    // by a ring or a room creation, is left as it is.
    if (!JexRoomPropertiesHasChange(p, JEX_ROOMPROPERTIES_ID)) {
      JexStringAssign(&p->webLink, &m->roomEntity.roomUrl);
      InvMark(p, JEX_ROOMPROPERTIES_ID);
    }
  }
  InvMark(p, JEX_ROOMPROPERTIES_NAME);
  JexCriticalSectionLeave(&m->lock);
  // Called after the lock is left, because it takes the lock itself to copy the properties just
  // written. It runs outside the callback guard.
  JexPortalMembershipTellPropertiesChanged_(m, false);
}

}  // extern "C"

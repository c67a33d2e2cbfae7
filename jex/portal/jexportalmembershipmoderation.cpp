// Moderation in a portal conference: "moderation" app messages of the
// application become portal requests and their answers "moderationResult"
// messages; the portal's own moderation (media control, lecture mode, a
// dismissed hand) reaches the room as "moderation" messages from
// "placeholder"; the local user's moderator standing and the raised-hand
// poll of a moderated lecture.
//
// A "moderation" message tells the room to mute the local user or to leave:
// one that arrives over the room's signalling from anybody but the
// conference server or the media router is dropped here, before the room
// sees it. Bodies are never logged (a moderation message may carry the
// moderator PIN).
#include <string.h>

#include "jex/portal/jexportalmembershipext.h"
#include "jex/portal/jexportalresult.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

JexLogCategory ModCategory() { return JexPortalMembershipExtLogCategory(); }

// A missing string reads as "", so the results can go straight into strcmp, strstr and %s.
const char* ModText(const JexString* s) { return s != nullptr && s->text != nullptr ? s->text : ""; }

// A member's text, or null when absent or not a text.
const JexString* Member(JexJson* object, const char* name) {
  // A member of another type, such as a number where a text is expected, reads as absent. The
  // returned string belongs to the JSON object and is good for as long as that object lives.
  if (object == nullptr || !JexJsonIsObject(object)) return nullptr;
  JexJson* member = JexJsonObjectGet(object, name);
  return member != nullptr && JexJsonIsString(member) ? JexJsonGetString(member) : nullptr;
}

bool Is(const JexString* text, const char* word) {
  // The match is exact and minds the case, and a null text matches no word.
  return text != nullptr && strcmp(ModText(text), word) == 0;
}

// {"category": category, "body": body} as text.
bool Wrap(const char* category, const JexJson* body, JexString* out, JexAllocator* a) {
  JexJson message;
  if (JexJsonConstructObject(&message, a) == nullptr) return false;
  // With category "moderationResult" and a body holding action and status, `out` becomes
  // {"category": "moderationResult", "body": {"action": ..., "status": ...}}. The first failing
  // step ends the chain and gives false.
  const bool ok = JexJsonObjectAddString(&message, "category", category) &&
                  JexJsonObjectAdd(&message, "body", body) && JexJsonSerialize(&message, out);
  JexJsonDestruct(&message);
  return ok;
}

// The portal request of a moderation message. Kinds 30 and 34 read the
// can-unmute flag; the all-participant server mutes the state.
struct ModerationRequest {
  JexPortalSessionCommandType kind;
  // Chooses the answer callback, and with it whether the result message names a participant.
  bool withParticipant;
  // 1 mutes, 0 unmutes; -1 leaves the field of the request as the command was created.
  int32_t muteState;  // -1: none
};

bool ChooseRequest(const JexString* entity, const JexString* action, bool participant,
                   bool canUnmute, ModerationRequest* out) {
  // Works from the message's words alone, without touching the membership. False means that the
  // portal has no request for the combination.
  out->withParticipant = participant;
  out->muteState = -1;
  const bool mute = Is(action, "mute");
  const bool unmute = Is(action, "unmute");
  if (Is(entity, "microphone") || Is(entity, "camera")) {
    const bool audio = Is(entity, "microphone");
    if (!mute && !unmute) return false;
    // With a participant the request concerns one person: camera and mute give StopVideoRequest,
    // microphone and unmute give UnmuteAudioRequest. canUnmute does not change the kind here; the
    // caller puts it into the arguments.
    if (participant) {
      out->kind = audio ? (mute ? JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest
                                : JEX_PORTALSESSION_COMMANDTYPE_UnmuteAudioRequest)
                        : (mute ? JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest
                                : JEX_PORTALSESSION_COMMANDTYPE_StartVideoRequest);
      return true;
    }
    // For the whole room a mute that people may undo goes to the client-all request and needs no
    // mute state. An unmute takes the server-all request below even with canUnmute set, since
    // there is nothing to undo.
    if (mute && canUnmute) {
      out->kind = audio ? JEX_PORTALSESSION_COMMANDTYPE_MuteAudioClientAllRequest
                        : JEX_PORTALSESSION_COMMANDTYPE_MuteVideoClientAllRequest;
      return true;
    }
    out->kind = audio ? JEX_PORTALSESSION_COMMANDTYPE_MuteAudioServerAllRequest
                      : JEX_PORTALSESSION_COMMANDTYPE_MuteVideoServerAllRequest;
    // The server-all request serves both directions: microphone and mute gives 1, microphone and
    // unmute gives 0.
    out->muteState = mute ? 1 : 0;
    return true;
  }
  if (!Is(entity, "LectureMode")) return false;
  static const struct {
    const char* action;
    JexPortalSessionCommandType kind;
    bool participant;
  } kLecture[] = {
      {"StartLecture", JEX_PORTALSESSION_COMMANDTYPE_StartLectureMode, false},
      {"StopLecture", JEX_PORTALSESSION_COMMANDTYPE_StopLectureMode, false},
      {"SetPresenter", JEX_PORTALSESSION_COMMANDTYPE_SetPresenter, true},
      {"RemovePresenter", JEX_PORTALSESSION_COMMANDTYPE_RemovePresenter, true},
      {"RaiseHand", JEX_PORTALSESSION_COMMANDTYPE_RaiseHandRequest, true},
      {"UnraiseHand", JEX_PORTALSESSION_COMMANDTYPE_UnraiseHandRequest, true},
      {"DismissRaisedHand", JEX_PORTALSESSION_COMMANDTYPE_DismissRaisedHandRequest, true},
      {"DismissAllRaisedHands", JEX_PORTALSESSION_COMMANDTYPE_DismissAllRaisedHandsRequest, true},
  };
  for (const auto& row : kLecture) {
    // The presence of a participant must fit the row as well as the action. SetPresenter without a
    // participant finds its name but not its flag, so the loop runs out and the message is
    // refused; so does StartLecture with one.
    if (!Is(action, row.action) || row.participant != participant) continue;
    out->kind = row.kind;
    return true;
  }
  return false;
}

// The portal participant id for the participant named in a request: the
// record's, else (a presenter being known) that of the first record whose
// uri contains the presenter id. False when neither exists.
bool PortalParticipantId(JexPortalMembership* m, const JexString* id, JexString* out) {
  bool found = false;
  JexCriticalSectionEnter(&m->lock);
  JexPortalParticipant* p = JexPortalMembershipFindParticipant_(m, id);
  if (p != nullptr) {
    // The id is copied while the lock is held, because the record may go away as soon as it is
    // left.
    found = JexStringAssign(out, &p->participantId) != nullptr;
  } else if (JexRoomPropertiesHasChange(&m->roomProperties,
                                        JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER) &&
             m->roomProperties.designatedPresenter.length != 0) {
    // The presenter id is known not to be empty here, which matters: strstr finds an empty string
    // in every text, and the first record would be taken for the presenter.
    const char* presenter = ModText(&m->roomProperties.designatedPresenter);
    for (auto* n = JexUnorderedMapBeginNode(&m->participants);
         n != JexUnorderedMapEndNode(&m->participants); n = JexUnorderedMapNextNode(n)) {
      auto* record = (JexPortalParticipant*)n->value;
      if (record == nullptr || strstr(ModText(&record->uri), presenter) == nullptr) continue;
      found = JexStringAssign(out, &record->participantId) != nullptr;
      break;
    }
  }
  JexCriticalSectionLeave(&m->lock);
  return found;
}

// The id of the last participant record whose portal participant id
// contains portalId; empty when none does.
void ParticipantOfPortalId(JexPortalMembership* m, const JexString* portalId, JexString* out) {
  // This is the way back from PortalParticipantId: the portal's answer names its own id, while the
  // room knows the participant by the record's id. The result is cleared first, so an empty `out`
  // means not found.
  JexStringClear(out);
  // An empty portal id would be contained in every record's id and name a random participant,
  // hence the early return.
  if (portalId == nullptr || portalId->length == 0) return;
  JexCriticalSectionEnter(&m->lock);
  for (auto* n = JexUnorderedMapBeginNode(&m->participants);
       n != JexUnorderedMapEndNode(&m->participants); n = JexUnorderedMapNextNode(n)) {
    auto* record = (JexPortalParticipant*)n->value;
    // There is no break, so with several matches the last in the map's order stays. A record whose
    // participantId is "p-77" answers for the portal id "77".
    if (record != nullptr && strstr(ModText(&record->participantId), ModText(portalId)) != nullptr)
      JexStringAssign(out, &record->id);
  }
  JexCriticalSectionLeave(&m->lock);
}

// The answer of a moderation request as a "moderationResult" message to the
// room (sender: the request's).
void ReportResult(JexPortalSessionImpl* session, const JexPortalSessionCommand* command,
                  uint32_t result, const char* action, bool disconnect, bool withParticipant) {
  // The answer is tied to its membership by the conference id in the request, so each request that
  // ends here must have filled that field. The lookup gives a reference, released at the end.
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, ModText(&command->request.conferenceId));
  if (m == nullptr) {
    JEX_LOG_WARNING(ModCategory(), "No membership for the answer of %s (room %s)",
                    JexPortalSessionCommandTypeGetName(command->kind),
                    ModText(&command->request.conferenceId));
    return;
  }
  const char* status = JexPortalMembershipModerationStatus(result, disconnect);
  JexJson body;
  JexString participant, text;
  bool ok = JexJsonConstructObject(&body, m->allocator) != nullptr;
  // Both strings are constructed whether or not the body was, so they can be destroyed at the end
  // on every path.
  JexStringConstructDefault(&participant, m->allocator);
  JexStringConstructDefault(&text, m->allocator);
  ok = ok && JexJsonObjectAddString(&body, "action", action) &&
       JexJsonObjectAddString(&body, "status", status);
  if (ok && withParticipant) {
    ParticipantOfPortalId(m, &command->request.participantId, &participant);
    // A participant who has left since the request no longer has a record. The result is then
    // still sent, without the "participant" member, so the application does learn the outcome.
    if (participant.length != 0)
      ok = JexJsonObjectAddString(&body, "participant", ModText(&participant));
    else
      JEX_LOG_WARNING(ModCategory(), "%s", "The answered participant is not in the room any more");
  }
  ok = ok && Wrap("moderationResult", &body, &text, m->allocator);
  JexJsonDestruct(&body);
  // When the portal denies the right to moderate, the local user loses the moderator standing: the
  // raised-hand poll stops and, unless a higher clearance applies, the room's properties change.
  // This happens before the result message goes out.
  if (strcmp(status, "unauthorized") == 0) setSelfAsModerator(m, false);
  if (ok) {
    // The request's displayName field holds the sender of the original message, put there by
    // parseAndSendModerationAppMessage_, so the answer appears under that name.
    JexPortalMembershipTellAppMessage_(m, ModText(&command->request.displayName), &text, true);
  } else {
    JEX_LOG_ERROR(ModCategory(), "%s", "Failed to build the moderation result");
  }
  JexStringDestruct(&text);
  JexStringDestruct(&participant);
  JexPortalMembershipRelease(m);
}

// A moderation report from the portal: {"category": "moderation", "body":
// body} from "placeholder".
void ReportModeration(JexPortalMembership* m, JexJson* body) {
  // `body` stays the caller's, who destroys it afterwards. The message goes straight to the room
  // and not through JexPortalMembershipRelayAppMessage_, whose sender check is for what arrives
  // over signalling.
  JexString text;
  JexStringConstructDefault(&text, m->allocator);
  if (Wrap("moderation", body, &text, m->allocator))
    JexPortalMembershipTellAppMessage_(m, "placeholder", &text, true);
  else
    JEX_LOG_ERROR(ModCategory(), "%s", "Failed to build the moderation report");
  JexStringDestruct(&text);
}

bool HasHigherClearance(JexPortalMembership* m) {
  // The caller holds the membership's lock here. Three things can give the higher standing: the
  // user's own clearance, an operator or admin account, or owning the room.
  if (m->ownClearance == JEX_PORTALCLEARANCE_Owner || m->ownClearance == JEX_PORTALCLEARANCE_Admin)
    return true;
  JexPortalSessionImpl* s = JexPortalMembershipGetPortal_()->session(m);
  if (s == nullptr) return false;
  if (s->userAccountType == JEX_PORTALSESSION_USERACCOUNTTYPE_OPERATOR ||
      s->userAccountType == JEX_PORTALSESSION_USERACCOUNTTYPE_ADMIN)
    return true;
  bool owner = false;
  // The session lock is taken inside the membership's lock. Code that needs both has to keep this
  // order; JexPortalMembershipMediaControlFromPortal_ leaves the session lock before it enters the
  // other.
  JexCriticalSectionEnter(&s->sessionLock);
  // Both sides need a value: without the length check an unknown owner could equal an entity whose
  // id is empty too.
  if (s->selfEntity != nullptr && m->roomEntity.ownerId.length != 0)
    owner = JexStringEqual(&s->selfEntity->entityId, &m->roomEntity.ownerId);
  JexCriticalSectionLeave(&s->sessionLock);
  return owner;
}

bool AskParticipants(JexPortalMembership* m, int32_t chain, int64_t start, bool withPin) {
  JexPortalSessionCommand* c =
      JexPortalMembershipNewCommand_(m, JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants);
  if (c == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  // The conference id is what finds the membership again when the answer comes. Both texts are
  // copied under the lock because they can change at run time.
  bool ok = JexStringAssign(&c->request.conferenceId, &m->roomEntity.entityId) != nullptr &&
            (!withPin || JexStringAssign(&c->request.moderatorPin, &m->moderatorPin) != nullptr);
  JexCriticalSectionLeave(&m->lock);
  c->request.start = start;
  c->request.limit = 20;
  // `chain` travels with the command and returns in the answer, where
  // JexPortalMembershipLectureModeParticipantsResult_ uses it to choose the handler. A value it
  // does not list counts as a page of the room's properties.
  c->request.searchKind = chain;
  if (!ok) {
    // Until it is posted the command belongs to this function, which destroys it on failure. After
    // JexPortalMembershipPostCommand_ it is not touched again here.
    JexPortalSessionCommandDestroy_(c);
    return false;
  }
  return JexPortalMembershipPostCommand_(m, c, &JexPortalMembershipLectureModeParticipantsResult_) ==
         JEX_PORTALRESULT_OK;
}

// "Guest_" + participant id for an entity id "0", else "User_" + entity id.
bool ParticipantKey(const JexPortalEntity* e, JexString* out) {
  // Guests share the entity id "0", so they are told apart by participant id: entity "0" with
  // participant "17" gives "Guest_17", entity "42" gives "User_42". The assignment replaces the
  // old content, which lets the caller reuse one string for a whole list.
  const bool guest = JexStringEqualCStr(&e->entityId, "0");
  return JexStringAssignCStr(out, guest ? "Guest_" : "User_") != nullptr &&
         JexStringAppend(out, guest ? &e->participantId : &e->entityId) != nullptr;
}

void HandsAnswered(JexPortalMembership* m, const JexPortalSessionCommand* c, uint32_t result) {
  // An answer that arrives after media has ended is dropped, as is a failed one; the room then
  // keeps the hands it last heard of.
  if (result != JEX_PORTALRESULT_OK ||
      JexPortalMembershipGetState(m) != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED)
    return;
  JexVector<JexString> hands;
  JexVectorStringConstructDefault(&hands, m->allocator);
  JexString key;
  JexStringConstructDefault(&key, m->allocator);
  for (const JexPortalEntity* e = c->arguments.search.entities.begin;
       e != c->arguments.search.entities.end; ++e) {
    // From entity 5 with a raised hand, guest 9 with a raised hand and entity 8 without one, the
    // list becomes User_5, Guest_9.
    if (e->handRaised && ParticipantKey(e, &key)) JexVectorStringPushBack(&hands, &key);
  }
  JexStringDestruct(&key);
  // The listener is called just when the guard lets the call in, and the guard is left right after
  // it. The list is told even when it is empty, because it is the full set from the answer and not
  // a change to the last one.
  if (JexCallbackGuardEnter(&m->guard)) {
    JexRoomMembershipListenerPtr* l = JexPortalMembershipListener_(m);
    if (l != nullptr && (*l)->RaisedHands != nullptr) (*l)->RaisedHands(l, &hands);
    JexCallbackGuardLeave(&m->guard);
  }
  JexVectorStringDestruct(&hands);
}

void ClearanceAnswered(JexPortalMembership* m, uint32_t result) {
  // This answer shows whether the portal accepts the user as moderator. The standing is updated
  // before the completion runs, so whoever waits for it finds the new state.
  setSelfAsModerator(m, result == JEX_PORTALRESULT_OK);
  JexCriticalSectionEnter(&m->lock);
  // The completion is moved out and cleared under the lock, so a second answer cannot run it
  // again, and it is called after the lock is left.
  JexPortalMembershipRoleCompletion done = m->setClearancesCompletion;
  m->setClearancesCompletion = {};
  JexCriticalSectionLeave(&m->lock);
  // No completion is waiting when nobody asked for one or an earlier answer has used it.
  if (done.relay == nullptr) return;
  if (JexCallbackGuardEnter(&m->guard)) {
    done.relay(done.record, JexPortalMembershipSetPropertiesResult(result));
    JexCallbackGuardLeave(&m->guard);
  }
}

}  // namespace

extern "C" {

bool JexPortalMembershipAskLectureModeParticipants_(JexPortalMembership* m, int32_t chain,
                                                   int64_t start, bool withPin) {
  return AskParticipants(m, chain, start, withPin);
}

// The number is the position in the table, so the order of the entries must stay and new actions
// go to the end, with 12 adjusted. "mute" gives 0, "StartLecture" 2, "RemoveModeratorPin" 11; null
// and unknown words give 12.
int32_t JexPortalMembershipModerationActionNumber(const char* action) {
  static const char* const kActions[] = {
      "mute",         "unmute",      "StartLecture",      "StopLecture",
      "SetPresenter", "RemovePresenter", "RaiseHand",     "UnraiseHand",
      "DismissRaisedHand", "DismissAllRaisedHands", "SetModeratorPin", "RemoveModeratorPin"};
  if (action == nullptr) return 12;
  for (int32_t i = 0; i < 12; ++i) {
    if (strcmp(action, kActions[i]) == 0) return i;
  }
  return 12;
}

// The property has to be the plain string "canUnmute". An object, a list or a text with more in it
// reads as no permission.
bool JexPortalMembershipHasCanUnmute(JexJson* properties) {
  return properties != nullptr && JexJsonIsString(properties) &&
         Is(JexJsonGetString(properties), "canUnmute");
}

// Reduces a portal result to the word the application gets. Code 1020 depends on the request: for
// a mute it means "invalidInput", for a disconnect "miscServerError". Of these words,
// "unauthorized" has a further effect in ReportResult, so adding a code to that group also takes
// the moderator standing away.
const char* JexPortalMembershipModerationStatus(uint32_t result, bool disconnect) {
  switch (result) {
    case JEX_PORTALRESULT_OK:
      return "ok";
    case 1006:
    case 1009:
    case 1021:
      return "unauthorized";
    case 1020:
      return disconnect ? "miscServerError" : "invalidInput";
    default:
      return "miscServerError";
  }
}

// Turns an application's moderation body into a portal request. True means that the request was
// posted, or that the entity is one the portal has nothing to do for; the outcome follows later as
// a "moderationResult" message. False means that nothing was asked.
bool parseAndSendModerationAppMessage_(JexPortalMembership* m, const char* sender,
                                       JexJson* body) {
  if (m == nullptr || body == nullptr || !JexJsonIsObject(body)) return false;
  const JexString* participant = Member(body, "participant");
  const JexString* entity = Member(body, "entity");
  const JexString* action = Member(body, "action");
  const bool canUnmute = JexPortalMembershipHasCanUnmute(JexJsonObjectGet(body, "properties"));
  if (entity == nullptr || action == nullptr) {
    JEX_LOG_ERROR(ModCategory(), "%s", "Moderation message without entity or action");
    return false;
  }
  ModerationRequest request;
  if (!ChooseRequest(entity, action, participant != nullptr, canUnmute, &request)) {
    // An entity outside the three known ones, with no participant named, is accepted without a
    // request. A known entity with an action that does not fit, such as microphone with
    // StartLecture, is an error, and so is an unknown entity that names a participant.
    if (participant == nullptr && !Is(entity, "microphone") && !Is(entity, "camera") &&
        !Is(entity, "LectureMode"))
      return true;  // nothing the portal does for this entity
    JEX_LOG_ERROR(ModCategory(), "No portal request for entity %s, action %s", ModText(entity),
                  ModText(action));
    return false;
  }
  JexPortalSessionCommand* c = JexPortalMembershipNewCommand_(m, request.kind);
  if (c == nullptr) return false;
  bool ok = true;
  if (participant != nullptr && !PortalParticipantId(m, participant, &c->request.participantId)) {
    // No portal participant id can be named for it: nothing is asked.
    JEX_LOG_ERROR(ModCategory(), "Moderation request for unknown participant %s refused",
                  ModText(participant));
    ok = false;
  }
  JexCriticalSectionEnter(&m->lock);
  // The room id and PIN are read under the lock so that they belong together. The room id is also
  // the key by which the answer finds this membership.
  ok = ok && JexStringAssign(&c->request.conferenceId, &m->roomEntity.entityId) != nullptr &&
       JexStringAssign(&c->request.moderatorPin, &m->moderatorPin) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  // The request's endpointId carries the action and its displayName the sender. Neither describes
  // an endpoint here: ReportResult reads them back from the command to build the answer.
  ok = ok && JexStringAssign(&c->request.endpointId, action) != nullptr &&
       JexStringAssignCStr(&c->request.displayName, sender != nullptr ? sender : "") != nullptr;
  if (request.kind == JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest ||
      request.kind == JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest)
    c->arguments.mute.remoteCanOverride = canUnmute ? 1 : 0;
  // -1 leaves the field alone; 0 and 1 become false and true.
  if (request.muteState >= 0) c->request.muteState = request.muteState != 0;
  if (!ok) {
    JexPortalSessionCommandDestroy_(c);
    return false;
  }
  // The callback follows the kind of request, so that the answer to a request for the whole room
  // does not look for a participant id that was not set.
  return JexPortalMembershipPostCommand_(
             m, c,
             request.withParticipant ? &JexPortalMembershipModerationResult_
                                     : &JexPortalMembershipModerationResultNoParticipant_) ==
         JEX_PORTALRESULT_OK;
}

void JexPortalMembershipModerationResult_(JexPortalSessionImpl* session,
                                          const JexPortalSessionCommand* command,
                                          uint32_t result, void* userData) {
  (void)userData;
  // The action comes back out of endpointId, where the request put it.
  ReportResult(session, command, result, ModText(&command->request.endpointId), false, true);
}

void JexPortalMembershipModerationResultNoParticipant_(JexPortalSessionImpl* session,
                                                       const JexPortalSessionCommand* command,
                                                       uint32_t result, void* userData) {
  (void)userData;
  ReportResult(session, command, result, ModText(&command->request.endpointId), false, false);
}

void JexPortalMembershipDisconnectAllResult_(JexPortalSessionImpl* session,
                                             const JexPortalSessionCommand* command,
                                             uint32_t result, void* userData) {
  (void)userData;
  // The action is a fixed word here and not read from the command. The `disconnect` flag turns
  // result 1020 into "miscServerError".
  ReportResult(session, command, result, "DisconnectAll", true, false);
}

void JexPortalMembershipDisconnectOneResult_(JexPortalSessionImpl* session,
                                             const JexPortalSessionCommand* command,
                                             uint32_t result, void* userData) {
  (void)userData;
  ReportResult(session, command, result, "DisconnectOne", true, false);
}

JexPortalMembershipSender JexPortalMembershipClassifySender_(JexPortalMembership* m,
                                                            const char* sender) {
  // A message without a sender counts as coming from the conference server, so it is settled
  // before the lock is taken.
  if (sender == nullptr || sender[0] == '\0') return JEX_PORTALMEMBERSHIPSENDER_SERVER;
  JexPortalMembershipSender kind = JEX_PORTALMEMBERSHIPSENDER_UNKNOWN;
  JexString router;
  JexStringConstructDefault(&router, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  bool isRouter = false;
  // The router's URI can be written in two ways, and the sender may use either, so both are
  // compared. The second is skipped once the first has matched.
  for (bool stored : {true, false}) {
    if (!isRouter && JexUriToString(&m->routerUri, &router, stored) != nullptr &&
        router.length != 0 && strcmp(ModText(&router), sender) == 0)
      isRouter = true;
  }
  if (isRouter) {
    kind = JEX_PORTALMEMBERSHIPSENDER_ROUTER;
  } else {
    for (auto* n = JexUnorderedMapBeginNode(&m->participants);
         n != JexUnorderedMapEndNode(&m->participants); n = JexUnorderedMapNextNode(n)) {
      auto* p = (JexPortalParticipant*)n->value;
      // A participant may be named by uri or by id. A sender that fits neither stays UNKNOWN,
      // which the relay treats like a participant when it comes to moderation.
      if (p != nullptr && (strcmp(ModText(&p->uri), sender) == 0 || strcmp(ModText(&p->id), sender) == 0)) {
        kind = JEX_PORTALMEMBERSHIPSENDER_PARTICIPANT;
        break;
      }
    }
  }
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&router);
  return kind;
}

void JexPortalMembershipRelayAppMessage_(JexPortalMembership* pms, const char* sender,
                                         const char* text, JexSizeT length) {
  if (pms == nullptr || text == nullptr) return;
  // `text` comes with its own length, so it is copied into a string of exactly that length, which
  // the parser and the listener can then use.
  JexString copy;
  if (JexStringConstructCStrLen(&copy, text, length, pms->allocator) == nullptr) return;
  // Only the category is read; a text that is no JSON object passes as it
  // is (the room reads no moderation from it).
  JexJson message;
  char category[32] = "";
  if (JexJsonConstruct(&message, ModText(&copy), pms->allocator) != nullptr) {
    const JexString* c = Member(&message, "category");
    // The buffer cuts a category at 31 characters. The longest word looked for,
    // "moderationResult", has 16, so a category that was cut cannot match by accident.
    if (c != nullptr) snprintf(category, sizeof category, "%s", ModText(c));
    JexJsonDestruct(&message);
  }
  const bool moderation = strcmp(category, "moderation") == 0 ||
                          strcmp(category, "moderationResult") == 0;
  const JexPortalMembershipSender from = JexPortalMembershipClassifySender_(pms, sender);
  // Both categories are held back, the results too, since a forged "moderationResult" would tell
  // the application of an outcome the portal did not give. Messages of other categories pass from
  // whatever sender.
  if (moderation && from != JEX_PORTALMEMBERSHIPSENDER_SERVER &&
      from != JEX_PORTALMEMBERSHIPSENDER_ROUTER) {
    JEX_LOG_WARNING(ModCategory(),
                    "Dropped a %s app message of %zu bytes from %s: only the conference server "
                    "or the router may moderate",
                    category, (size_t)length,
                    from == JEX_PORTALMEMBERSHIPSENDER_PARTICIPANT ? "a participant"
                                                                  : "an unknown sender");
  } else {
    JEX_LOG_DEBUG(ModCategory(), "App message of %zu bytes, category %s", (size_t)length,
                  category[0] != '\0' ? category : "none");
    JexPortalMembershipTellAppMessage_(pms, sender != nullptr ? sender : "", &copy, true);
  }
  JexStringDestruct(&copy);
}

void reportMuteThroughAppMsg(JexPortalMembership* m, int32_t mediaType, bool mute,
                             bool canUnmute) {
  // Media types 1 and 2 have a name in the room's messages; others are logged and ignored.
  const char* entity = mediaType == 1 ? "microphone" : mediaType == 2 ? "camera" : nullptr;
  if (entity == nullptr) {
    JEX_LOG_WARNING(ModCategory(), "Media type %d is not supported, ignore", (int)mediaType);
    return;
  }
  JexJson body;
  if (JexJsonConstructObject(&body, m->allocator) == nullptr) return;
  // Type 1, mute true and canUnmute true give {"entity": "microphone", "action": "mute",
  // "properties": "canUnmute"}. Without canUnmute the "properties" member is left out, which
  // JexPortalMembershipHasCanUnmute reads as false.
  if (JexJsonObjectAddString(&body, "entity", entity) &&
      JexJsonObjectAddString(&body, "action", mute ? "mute" : "unmute") &&
      (!canUnmute || JexJsonObjectAddString(&body, "properties", "canUnmute")))
    ReportModeration(m, &body);
  JexJsonDestruct(&body);
}

void JexPortalMembershipUpdateMuteProfile(JexPortalMembership* m, int32_t mediaType,
                                          bool blocked) {
  JexString self;
  JexStringConstructDefault(&self, m->allocator);
  // The profile is kept per participant id, so without the local user's id there is nothing to
  // update.
  if (!JexPortalMembershipSelfId_(m, &self)) {
    JexStringDestruct(&self);
    return;
  }
  // The portal handlers below call this while they hold the same lock, so it has to allow a second
  // entry by its owner. They also tell the listeners of the change, which this method leaves to
  // them.
  JexCriticalSectionEnter(&m->lock);
  JexRoomParticipantProfiles copy;
  // The change is made on a copy and assigned back whole. If one of the steps fails, the stored
  // profiles stay as they were and the change mask is not marked.
  if (JexRoomParticipantProfilesConstructCopy(&copy, &m->roomProperties.participantProfiles) !=
      nullptr) {
    const int index = mediaType == 1 ? 0 : 2;
    if (JexRoomParticipantProfilesSetSource(&copy, &self, index,
                                            blocked ? JEX_PARTICIPANTPROFILE_DISABLED
                                                    : JEX_PARTICIPANTPROFILE_ENABLED) &&
        JexRoomParticipantProfilesAssign(&m->roomProperties.participantProfiles, &copy) != nullptr)
      JexBitSetInsert(&m->roomProperties.changeMask, JEX_ROOMPROPERTIES_PARTICIPANTPROFILES);
    JexRoomParticipantProfilesDestruct(&copy);
  }
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&self);
}

void setSelfAsModerator(JexPortalMembership* m, bool moderator) {
  // The poll's callback takes the lock, and a stop waits for a running
  // callback: the timer is started and stopped outside the lock.
  if (moderator)
    JexTimerStart(&m->handRaiseTimer, JEX_PORTALMEMBERSHIP_HANDRAISE_PERIOD);
  else
    JexTimerStop(&m->handRaiseTimer);
  JexCriticalSectionEnter(&m->lock);
  // Recorded before the clearance check, so it follows the portal's answer even for an owner or
  // admin.
  m->selfIsModerator = moderator;
  if (HasHigherClearance(m)) {
    // Owners, operators and admins keep their clearance: neither it nor moderatorPinGiven is
    // changed, and no property change is told. The raised-hand poll has been started or stopped
    // for them too.
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_DEBUG(ModCategory(), "%s", "Ignore since already have higher clearance");
    return;
  }
  JexString self;
  JexStringConstructDefault(&self, m->allocator);
  if (JexPortalMembershipSelfId_(m, &self))
    JexRoomPropertiesSetClearance(&m->roomProperties, &self,
                                  moderator ? JEX_ROOMCLEARANCE_MODERATOR
                                            : JEX_ROOMCLEARANCE_NONMEMBER);
  JexStringDestruct(&self);
  m->moderatorPinGiven = moderator;
  JexCriticalSectionLeave(&m->lock);
  // Told after the lock is left, so that a listener can read the new properties.
  JexPortalMembershipTellPropertiesChanged_(m, true);
}

void JexPortalMembershipLectureModeStatusFromPortal_(JexPortalSession* session, bool enabled,
                                                     const char* presenter, uint32_t muteAudio,
                                                     void* userData) {
  (void)userData;
  if (session == nullptr) return;
  // Gives the membership with a reference, released on the last line.
  JexPortalMembership* m = JexPortalMembershipCurrent_(*session);
  if (m == nullptr) {
    JEX_LOG_WARNING(ModCategory(), "%s", "Lecture mode status without a conference");
    return;
  }
  const char* who = presenter != nullptr ? presenter : "";
  JexCriticalSectionEnter(&m->lock);
  JexRoomProperties* p = &m->roomProperties;
  const bool hadPresenter = JexRoomPropertiesHasChange(p, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER);
  // The first status counts as a change even with an empty presenter, because no presenter was
  // marked as known before. A second status with the same text does not.
  const bool changed = !hadPresenter || strcmp(ModText(&p->designatedPresenter), who) != 0;
  JexStringAssignCStr(&p->designatedPresenter, who);
  JexBitSetInsert(&p->changeMask, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER);
  if (changed) {
    JexRoomMembershipListenerPtr* l = JexPortalMembershipListener_(m);
    if (l != nullptr && (*l)->PresenterChanged != nullptr) (*l)->PresenterChanged(l);
  }
  p->isWaitingRoomEnabled = enabled;
  JexBitSetInsert(&p->changeMask, JEX_ROOMPROPERTIES_MODERATORPIN);
  // While the lecture is on, each status repeats the mute state. Its end undoes the mute once: a
  // status with enabled false and muteAudio 1 changes nothing and leaves lectureModeOn set, a
  // following one with muteAudio 0 unmutes and clears it, and later ones do nothing more.
  if (enabled) {
    reportMuteThroughAppMsg(m, 1, muteAudio != 0, false);
    JexPortalMembershipUpdateMuteProfile(m, 1, muteAudio != 0);
    m->lectureModeOn = true;
  } else if (m->lectureModeOn && muteAudio == 0) {
    reportMuteThroughAppMsg(m, 1, false, false);
    JexPortalMembershipUpdateMuteProfile(m, 1, false);
    m->lectureModeOn = false;
  }
  JexCriticalSectionLeave(&m->lock);
  JEX_LOG_INFO(ModCategory(), "updating room properties: status=%s, presenter=%s, muteAudio=%s",
               enabled ? "TRUE" : "FALSE", who, muteAudio != 0 ? "TRUE" : "FALSE");
  JexPortalMembershipTellPropertiesChanged_(m, false);
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipMediaControlFromPortal_(JexPortalSession* session, int32_t command,
                                                int32_t mediaType, void* userData) {
  (void)userData;
  if (session == nullptr || *session == nullptr) return;
  JexPortalSessionImpl* s = *session;
  JEX_LOG_INFO(ModCategory(), "Recieved QRSP message, command : %s, mediaType : %s",
               JexPortalSessionMediaControlActionGetName(command),
               JexPortalSessionMediaTypeGetName(mediaType));
  JexCriticalSectionEnter(&s->sessionLock);
  const bool ringing = s->ringing;
  // While the session is still ringing there is no conference to control yet, so the command is
  // put on the session's pending list and not carried out here.
  if (ringing && !JexPortalSessionMediaControlListAppend(&s->pendingMediaControls, command,
                                                         mediaType))
    JEX_LOG_WARNING(ModCategory(), "%s", "Failed to push.");
  JexCriticalSectionLeave(&s->sessionLock);
  if (ringing) return;
  JexPortalMembership* m = JexPortalMembershipCurrent_(s);
  if (m == nullptr) return;
  bool changed = false;
  JexCriticalSectionEnter(&m->lock);
  switch (command) {
    // The message tells the room to act, the profile records that the source is disabled. Both
    // change under one lock, and the properties are told once it is left.
    case 1:  // Mute
      reportMuteThroughAppMsg(m, mediaType, true, false);
      JexPortalMembershipUpdateMuteProfile(m, mediaType, true);
      changed = true;
      break;
    case 2:  // Unmute
      reportMuteThroughAppMsg(m, mediaType, false, false);
      JexPortalMembershipUpdateMuteProfile(m, mediaType, false);
      changed = true;
      break;
    // The message carries canUnmute, and the profile stays enabled because the user may switch the
    // source back on. With no property changed, `changed` remains false.
    case 3:  // Silence: muted, and the user may unmute
      reportMuteThroughAppMsg(m, mediaType, true, true);
      break;
    default:
      break;
  }
  JexCriticalSectionLeave(&m->lock);
  if (changed) {
    JEX_LOG_INFO(ModCategory(), "%s", "Updating room properties after QRSP message recieved.");
    JexPortalMembershipTellPropertiesChanged_(m, true);
  }
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipHandDismissedFromPortal(JexPortalSession* session, void* userData) {
  (void)userData;
  if (session == nullptr || *session == nullptr) return;
  JexPortalMembership* m = JexPortalMembershipCurrent_(*session);
  if (m == nullptr) return;
  JexJson body;
  if (JexJsonConstructObject(&body, m->allocator) != nullptr) {
    // The word starts with a small d. It is not the "DismissRaisedHand" that ChooseRequest accepts
    // from the application, and the comparisons there mind the case.
    if (JexJsonObjectAddString(&body, "action", "dismissRaisedHand") &&
        JexJsonObjectAddString(&body, "entity", "LectureMode"))
      ReportModeration(m, &body);
    JexJsonDestruct(&body);
  }
  JexPortalMembershipRelease(m);
}

void LectureModeHandRaisedParticipantsTimeOut_(JexTimer* timer, void* membership) {
  auto* m = (JexPortalMembership*)membership;
  const uint32_t state = JexPortalMembershipGetState(m);
  JEX_LOG_DEBUG(ModCategory(), "LectureModeHandRaisedParticipants timed out at state %s",
                JexPortalMembershipStateGetName(state));
  // Outside running media nothing is asked, but the timer is still started again below, so the
  // poll picks up by itself once media runs.
  if (state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED)
    JexPortalMembershipAskLectureModeParticipants_(m, JEX_PORTALMEMBERSHIP_PAGES_HANDS, 0, true);
  // The next round is counted from here and not from the answer. The poll goes on until
  // setSelfAsModerator stops the timer.
  JexTimerStart(timer, JEX_PORTALMEMBERSHIP_HANDRAISE_PERIOD);
}

void JexPortalMembershipLectureModeParticipantsResult_(JexPortalSessionImpl* session,
                                                       const JexPortalSessionCommand* command,
                                                       uint32_t result, void* userData) {
  (void)userData;
  JexPortalMembership* m =
      JexPortalMembershipOfAnswer_(session, ModText(&command->request.conferenceId));
  if (m == nullptr) return;
  // One portal request serves three purposes, told apart by the chain number AskParticipants put
  // into the command: the raised-hand poll, the check of the moderator PIN, and the pages of the
  // room's properties.
  switch (command->request.searchKind) {
    case JEX_PORTALMEMBERSHIP_PAGES_HANDS:
      HandsAnswered(m, command, result);
      break;
    case JEX_PORTALMEMBERSHIP_PAGES_CLEARANCE:
      ClearanceAnswered(m, result);
      break;
    default:
      JexPortalMembershipPropertiesParticipantsPage_(m, command, result);
      break;
  }
  JexPortalMembershipRelease(m);
}

void JexPortalMembershipFavoriteResult_(JexPortalSessionImpl* session,
                                        const JexPortalSessionCommand* command, uint32_t result,
                                        void* userData) {
  (void)userData;
  // This request names its room in entityId, unlike the moderation requests, which use
  // conferenceId.
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, ModText(&command->request.entityId));
  if (m == nullptr) return;
  JexRoomMembershipListenerPtr* l = JexPortalMembershipListener_(m);
  // The listener learns whether the room was being added (1) or removed (0), together with the
  // result in the same form that ClearanceAnswered gives its completion.
  if (l != nullptr && (*l)->FavoriteResult != nullptr)
    (*l)->FavoriteResult(l, command->arguments.contact.add != 0 ? 1 : 0,
                         JexPortalMembershipSetPropertiesResult(result));
  JexPortalMembershipRelease(m);
}

}  // extern "C"

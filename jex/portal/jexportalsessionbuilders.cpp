// The request builders with answers of their own (search, participants,
// one entity, rooms, the test-call room, join, the room-key lookup) and the
// session's event creators.
#include <string.h>

#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexqrsp20_gen.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// One exchange of a built element: 200 with the answer in *response (the
// caller destructs it), the transport's result, the fault's code (logged
// with failText and the status), or buildFailure when the request cannot
// be made (logged with buildText; nothing sent, nothing to destruct).
struct Exchange {
  // Both start out unset. Run constructs them together, and only then may the destructor touch
  // them.
  JexHttpRequest request;
  JexHttpResponse response;
  // Set once request and response are both constructed. If it stays false, the destructor leaves
  // two unconstructed members alone, so an Exchange that was never run, or whose construction
  // failed, can still go out of scope.
  bool made = false;
  ~Exchange() {
    if (made) {
      JexHttpResponseDestruct(&response);
      JexHttpRequestDestruct(&request);
    }
  }
  // Callers pass a null element when their own build failed, so that every failure to build is
  // logged and returned from one place. The exchange is constructed before element is looked at,
  // so a construction error wins over buildFailure when both happen. Call Run once per Exchange: a
  // second call would construct over members that still hold data.
  uint32_t Run(JexPortalSessionImpl* s, uint32_t selector, const JexXsdHandle* element,
               const char* action, bool credentials, const char* buildText, uint32_t buildFailure,
               const char* failText) {
    const uint32_t constructed = JexPortalSessionConstructExchange_(s, &request, &response);
    if (constructed != JEX_PORTALRESULT_OK) return constructed;
    made = true;
    // The element is written into the request body here, before anything is sent. The caller may
    // therefore destruct it as soon as Run returns, whatever the result.
    if (element == nullptr ||
        !JexPortalGenerateAndSetHttpRequestBody(&request, selector, element)) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", buildText);
      return buildFailure;
    }
    // Credentials go along only when the caller asks for them and the client is on a secure
    // transport. With credentials true and secure false the request is still sent, but without
    // them.
    JexPortalHttpRequestSetHeaders_(&request, s, action,
                                    JexPortalSessionGetApplicationName(&s->applicationProperties),
                                    credentials && s->httpClient.secure);
    // A result other than OK here means that there is no HTTP status to judge, so it is returned
    // before response.status is read.
    const uint32_t result = JexPortalHttpClientSendRequestSync(s, &request, &response);
    if (result != JEX_PORTALRESULT_OK) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                    "JexPortalHttpClientSendRequestSync returned error, code : %s",
                    JexPortalSessionResultCodeGetName(result));
      return result;
    }
    // Only an exact 200 counts as success. Any other status, another 2xx included, is logged and
    // handed to the fault parser, whose code becomes the result.
    if (response.status == 200) return JEX_PORTALRESULT_OK;
    // failText is itself the format string, so it must take a string and then an unsigned number,
    // in that order. With "%s failed, result code %u", a search answered by 500 logs "search
    // failed, result code 500".
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), failText, action, response.status);
    return JexPortalSessionParseFaultResponse_(&response, response.status, s->allocator);
  }
  // Points into the response body, so it is valid only while this Exchange lives. Use it together
  // with Length(), as the callers here do, and do not count on a terminating zero.
  const char* Text() const { return (const char*)response.body.data; }
  JexSizeT Length() const { return response.body.length; }
};

// A filter of query, start and limit, with the entity type of kind (0
// member, 1 room, 2 legacy; none for another kind).
JexXsdHandle* MakeFilter(JexXsdHandle* filter, const char* query, int32_t kind, int32_t start,
                         int32_t limit, JexAllocator* a) {
  // Nothing was constructed when this fails, so there is nothing to destruct. The later failures
  // destruct the filter themselves, which gives callers one rule: destruct the filter only if the
  // returned pointer is not null.
  if (JexPortalUserProtocolFilterConstructDefault(filter, a) == nullptr) return nullptr;
  // A null query is sent as an empty one. The chain stops at the first setter that fails.
  bool ok = JexPortalUserProtocolFilterSetQuery(filter, query != nullptr ? query : "") != nullptr &&
            JexPortalUserProtocolFilterSetStart(filter, start) != nullptr &&
            JexPortalUserProtocolFilterSetLimit(filter, limit) != nullptr;
  // A kind outside 0 to 2 is not an error. GenerateSearchMyContactsRequest passes -1 on purpose to
  // get a filter without an entity type.
  if (ok && kind >= 0 && kind <= 2)
    ok = JexPortalUserProtocolFilterSetEntityType(filter, (JexPortalUserProtocolEntityType)kind) !=
         nullptr;
  if (ok) return filter;
  // Releases the half-filled filter, because the caller takes null to mean that it owns nothing.
  JexPortalUserProtocolFilterDestruct(filter);
  return nullptr;
}

// The answer's element through getter, or null; *envelope to delete.
const JexXsdHandle* AnswerElement(const Exchange& x, JexAllocator* a,
                                  const JexXsdHandle* (*getter)(const JexPortalSoapBodyType*),
                                  JexPortalSoapEnvelopeType** envelope) {
  return JexPortalSessionAnswer_(&x.response, a, getter, envelope);
}

// Lets optional answer fields and unset session strings go to functions that take a C string. A
// missing string and an empty one look the same afterwards. The result borrows the string's
// storage.
const char* TextOf(const JexString* s) { return s != nullptr && s->text != nullptr ? s->text : ""; }

// The application's extData and its type (decimal) set on a join, each
// from its non-empty property, a later one replacing an earlier. False
// when a setter fails.
bool SetJoinExtData(JexPortalSessionImpl* s, JexXsdHandle* element,
                    JexString* (*setText)(JexXsdHandle*, const char*),
                    int32_t* (*setType)(JexXsdHandle*, int32_t)) {
  // The setters are passed in because the user join and the guest join are different element types
  // with the same two fields. Names must match exactly, and pairs with other names are skipped.
  for (const JexStringPair* p = s->applicationProperties.begin; p != s->applicationProperties.end;
       ++p) {
    // An empty value neither sets the field nor clears one set by an earlier pair.
    if (p->second.length == 0) continue;
    if (JexStringEqualCStr(&p->first, "extData")) {
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Set extData to %s", p->second.text);
      if (setText(element, p->second.text) == nullptr) return false;
    } else if (JexStringEqualCStr(&p->first, "extDataType")) {
      // strtol reads the leading decimal digits and ignores what follows, so "12abc" gives 12.
      // Text without leading digits gives 0, and that 0 is still set on the element.
      const int32_t type = (int32_t)strtol(p->second.text, nullptr, 10);
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Set extDataType to %d", (int)type);
      if (setType(element, type) == nullptr) return false;
    }
  }
  // Also reached when neither property is present, so a join without extData is a normal success.
  return true;
}

// Takes over the event in both outcomes: a posted event belongs to the session's queue, and a
// refused one is destroyed here. Callers must fill in the event's data before the call and must
// not touch the event afterwards.
bool PostEvent(JexPortalSessionImpl* s, JexPortalSessionEvent* event) {
  if (JexPortalSessionPostEvent_(s, event)) return true;
  // The type name is read for the log before the event is destroyed.
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, event : %s",
                JexPortalSessionEventTypeGetName(event->type));
  JexPortalSessionEventDestroy_(event);
  return false;
}

}  // namespace

// Builds a filter, wraps it in a search request, exchanges it and parses the raw body into
// entities and total. The two outputs are handed to the parser only after a 200.
uint32_t JexPortalSessionDoSearch_(JexPortalSessionImpl* s, const char* query, int32_t kind,
                                   int32_t start, int32_t limit,
                                   JexVector<JexPortalEntity>* entities, int64_t* total) {
  JexXsdHandle filter, element;
  // built first tells whether the filter exists and then, after the block below, whether the
  // element exists. From there on it decides both what Run gets and whether the element has to be
  // destructed.
  bool built = MakeFilter(&filter, query, kind, start, limit, s->allocator) != nullptr;
  if (built) {
    built = JexPortalUserProtocolSearchRequestConstruct(&element, &filter, s->allocator) != nullptr;
    // The local filter handle is released whether or not the request could be constructed from it,
    // since in both cases this function still owns it.
    JexPortalUserProtocolFilterDestruct(&filter);
  }
  Exchange x;
  uint32_t result = x.Run(s, JEX_PORTALSOAPBODYTYPE_SEARCHREQUEST, built ? &element : nullptr,
                          "search", true, "GenerateSearchRequestHC() returned error!",
                          JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  // Depends on built and not on result, because an element that was built must be released even
  // when the exchange failed.
  if (built) JexPortalUserProtocolSearchRequestDestruct(&element);
  // The exchange has to be OK before parsing: after a failure x may hold no constructed response,
  // and its Text() must not be read.
  if (result == JEX_PORTALRESULT_OK &&
      !ParseSearchResponse_(x.Text(), x.Length(), entities, total, s->allocator)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "ParseSearchResponse_() returned error!");
    result = JEX_PORTALRESULT_ParseFailureForResponse;
  }
  return result;
}

// Appends one entity per participant in the answer. Unlike the search, it reads the answer through
// the parsed envelope and converts each element itself.
uint32_t JexPortalSessionDoGetRoomParticipants_(JexPortalSessionImpl* s, const char* conferenceId,
                                                JexVector<JexPortalEntity>* entities) {
  JexXsdHandle element;
  const bool built = JexPortalUserProtocolGetParticipantsRequestConstruct(
                         &element, conferenceId != nullptr ? conferenceId : "", s->allocator) !=
                     nullptr;
  Exchange x;
  uint32_t result = x.Run(s, JEX_PORTALSOAPBODYTYPE_GETPARTICIPANTSREQUEST,
                          built ? &element : nullptr, "getParticipants", true,
                          "GenerateGetParticipantsRequest() returned error!",
                          JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  if (built) JexPortalUserProtocolGetParticipantsRequestDestruct(&element);
  if (result != JEX_PORTALRESULT_OK) return result;
  // The answer and the list found in it live inside the envelope, so the envelope must outlast the
  // walk below.
  JexPortalSoapEnvelopeType* envelope = nullptr;
  const JexXsdHandle* answer = AnswerElement(
      x, s->allocator, JexPortalSoapBodyTypeGetGetParticipantsResponseConst, &envelope);
  // An answer without a list is not a failure: the result stays OK and nothing is appended. Only a
  // missing answer element counts as a parse failure.
  const JexVector<JexSharedPtr>* list =
      answer != nullptr ? JexPortalUserProtocolGetParticipantsResponseGetEntity(answer) : nullptr;
  if (answer == nullptr) {
    result = JEX_PORTALRESULT_ParseFailureForResponse;
  } else if (list != nullptr) {
    // A conversion failure stops the walk; the entities before it stay.
    for (const JexSharedPtr* e = list->begin; e != list->end; ++e) {
      JexPortalEntity entity;
      if (JexPortalEntityConstructFromEntity(&entity, e, s->allocator) == nullptr) {
        result = JEX_PORTALRESULT_ParseFailureForResponse;
        break;
      }
      // A successful append moves the entity into the vector, so it must not be destructed here as
      // well. Only after a failed append does this function still own it.
      if (!JexPortalEntityVectorAppendMove_(entities, &entity)) {
        JexPortalEntityDestruct(&entity);
        result = JEX_PORTALRESULT_ParseFailureForResponse;
        break;
      }
    }
  }
  if (result != JEX_PORTALRESULT_OK)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "ParseGetParticipantsResponse_() returned error!");
  // Every path past the exchange comes through here, including both breaks out of the walk, so the
  // envelope is released once.
  JexPortalSoapEnvelopeDelete(envelope);
  return result;
}

// The entity is both input and output: its entityId selects what to ask for, and the full record
// replaces it on success. On any result but OK from the lookup or the count check, the caller
// still has what it passed in.
uint32_t JexPortalSessionDoGetEntity_(JexPortalSessionImpl* s, JexPortalEntity* entity) {
  JexVector<JexString> ids;
  JexVectorStringConstructDefault(&ids, s->allocator);
  JexXsdHandle element;
  // The request takes a list of ids, so the single id is wrapped in a vector of one. If the push
  // fails, the && keeps the element from being constructed, and built is false.
  const bool built = JexVectorStringPushBack(&ids, &entity->entityId) &&
                     JexPortalUserProtocolGetEntityByEntityIDRequestConstruct(
                         &element, &ids, s->allocator) != nullptr;
  // The list is needed only while the request is constructed, so it goes before the exchange and
  // no later return has to care about it.
  JexVectorStringDestruct(&ids);
  Exchange x;
  uint32_t result = x.Run(s, JEX_PORTALSOAPBODYTYPE_GETENTITYBYENTITYIDREQUEST,
                          built ? &element : nullptr, "getEntityByEntityId", true,
                          "GenerateGetEntityByEntityIdRequest() returned error!",
                          JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  if (built) JexPortalUserProtocolGetEntityByEntityIDRequestDestruct(&element);
  if (result != JEX_PORTALRESULT_OK) return result;
  // Constructed only after the exchange has succeeded, so the early return above leaves nothing
  // behind.
  JexVector<JexPortalEntity> found;
  JexVectorPortalEntityConstruct(&found, s->allocator);
  int64_t total = 0;
  if (!ParseGetEntityByEntityIdResponse(x.Text(), x.Length(), &found, &total, s->allocator)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "ParseGetEntityByEntityIdResponse returned error!");
    result = JEX_PORTALRESULT_ParseFailureForResponse;
  } else if (found.end - found.begin != 1) {
    // None or several: the caller's entity stays as it was.
    result = JEX_PORTALRESULT_NoSuchEntity;
  } else if (JexPortalEntityAssign(entity, found.begin) == nullptr) {
    result = JEX_PORTALRESULT_MiscConstructFailure;
  }
  // The assignment above has to come first, since found.begin points into this vector.
  JexVectorPortalEntityDestruct(&found);
  return result;
}

// Finds rooms in one of two ways. With noZmAddressPrefix set, it looks up the one entity by id
// through JexPortalSessionDoGetEntity_; otherwise it sends searchByEntityID, which may append
// several. The caller gets only true or false, so a missing room and a transport error look alike.
bool JexPortalSessionDoGetRooms_(JexPortalSessionImpl* s, const JexPortalEntity* room,
                                 JexVector<JexPortalEntity>* entities) {
  if (s->noZmAddressPrefix) {
    // The lookup overwrites its argument, so it works on a copy and leaves the const room
    // untouched.
    JexPortalEntity copy;
    if (JexPortalEntityConstructCopy(&copy, room) == nullptr) return false;
    if (JexPortalSessionDoGetEntity_(s, &copy) == JEX_PORTALRESULT_OK) {
      // The lookup replaced the whole record, its type included, so the type is set to room again
      // before the entity is handed out.
      copy.entityType = JEX_PORTALENTITY_TYPE_ROOM;
      // On success the vector has taken over the contents of copy, which is why this return skips
      // the destruct below. A failed lookup and a failed append both fall through to it.
      if (JexPortalEntityVectorAppendMove_(entities, &copy)) return true;
    }
    JexPortalEntityDestruct(&copy);
    return false;
  }
  JexXsdHandle element;
  const bool built = JexPortalUserProtocolSearchByEntityIDRequestConstruct(
                         &element, TextOf(&room->entityId), s->allocator) != nullptr;
  Exchange x;
  const uint32_t result = x.Run(s, JEX_PORTALSOAPBODYTYPE_SEARCHBYENTITYIDREQUEST,
                                built ? &element : nullptr, "searchByEntityID", true,
                                "GenerateSearchRoomsByIdRequestHC() returned error!",
                                JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  if (built) JexPortalUserProtocolSearchByEntityIDRequestDestruct(&element);
  if (result != JEX_PORTALRESULT_OK) return false;
  // The parser needs somewhere to put the total. It is not passed on, because this function has no
  // output for it.
  int64_t total = 0;
  return ParseSearchByEntityIdResponse_(x.Text(), x.Length(), entities, &total, s->allocator);
}

// Asks the portal for a test-call room and copies its key to roomKey. s->guest selects the body
// selector, the constructor, the answer's getter and the key's getter. These four belong together:
// when one is changed, the same branch of the others has to follow, or the answer will not be
// found.
uint32_t JexPortalSessionGetTestCallRoomKey(JexPortalSessionImpl* s, JexString* roomKey) {
  JexXsdHandle element;
  const uint32_t selector =
      s->guest ? JEX_PORTALSOAPBODYTYPE_JEXPORTALGUESTPROTOCOLCREATETESTCALLROOMREQUEST
               : JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLCREATETESTCALLROOMREQUEST;
  const bool built = (s->guest ? JexPortalGuestProtocolCreateTestcallRoomRequestConstructDefault(
                                     &element, s->allocator)
                               : JexPortalUserProtocolCreateTestcallRoomRequestConstructDefault(
                                     &element, s->allocator)) != nullptr;
  Exchange x;
  // Sent without credentials for a user session as well as for a guest.
  uint32_t result = x.Run(s, selector, built ? &element : nullptr, "createTestCallRoom", false,
                          "GenerateCreateTestCallRoomRequest() returned error!",
                          JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  // The element is one of two types here, so it is released through the shared handle and not
  // through a destructor of its own type.
  if (built) JexSharedPtrDestruct(&element);
  if (result != JEX_PORTALRESULT_OK) return result;
  JexPortalSoapEnvelopeType* envelope = nullptr;
  const JexXsdHandle* answer =
      s->guest ? AnswerElement(
                     x, s->allocator,
                     JexPortalSoapBodyTypeGetJexPortalGuestProtocolCreateTestcallRoomResponseConst,
                     &envelope)
               : AnswerElement(
                     x, s->allocator,
                     JexPortalSoapBodyTypeGetJexPortalUserProtocolCreateTestcallRoomResponseConst,
                     &envelope);
  const JexString* key = answer == nullptr ? nullptr
                         : s->guest
                             ? JexPortalGuestProtocolCreateTestcallRoomResponseGetRoomKey(answer)
                             : JexPortalUserProtocolCreateTestcallRoomResponseGetRoomKey(answer);
  // An unreadable answer, a missing key, an empty key and a failed copy all end in the same
  // RejectedByPortal, so the caller cannot tell them apart.
  if (key == nullptr || key->length == 0 || JexStringAssign(roomKey, key) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                  "ParseCreateTestCallRoomResponse() returned error for %s!", "createTestCallRoom");
    result = JEX_PORTALRESULT_RejectedByPortal;
  }
  // key points into the envelope, so the copy into roomKey has to be made before this.
  JexPortalSoapEnvelopeDelete(envelope);
  return result;
}

// Sends the join and then settles the session state: a success moves it to InConference, and a
// failure while still waiting for the join response moves it back to Active. The wait ends on
// build and transport failures too, because the code after the exchange runs for every result.
uint32_t JexPortalSessionDoJoinConference_(JexPortalSessionImpl* s, const char* dial,
                                           const char* pin) {
  JexXsdHandle choice, element;
  bool built = JexPortalUserProtocolJoinConferenceRequestChoiceConstructConferenceID(
                   &choice, dial != nullptr ? dial : "", s->allocator) != nullptr;
  if (built) {
    built = JexPortalUserProtocolJoinConferenceRequestConstruct(&element, &choice, s->allocator) !=
            nullptr;
    // choice was used only to construct the request. It is released on both outcomes, and from
    // here on built speaks for the element alone.
    JexSharedPtrDestruct(&choice);
  }
  // Two flags are needed from here. built says that the element exists and must be destructed,
  // while ok says that it is complete and may be sent. If setting the PIN fails, built stays true
  // and ok turns false: nothing is sent, but the element is still released.
  bool ok = built;
  // A null or empty PIN leaves the field out of the request altogether. The guest join differs: it
  // sends an empty one.
  if (ok && pin != nullptr && pin[0] != '\0')
    ok = JexPortalUserProtocolJoinConferenceRequestSetPIN(&element, pin) != nullptr;
  // The application's extData is added only when the portal supports it. Without that support the
  // join goes ahead without these fields.
  if (ok && s->portalSupportsExtData)
    ok = SetJoinExtData(s, &element, &JexPortalUserProtocolJoinConferenceRequestSetExtData,
                        &JexPortalUserProtocolJoinConferenceRequestSetExtDataType);
  Exchange x;
  uint32_t result = x.Run(s, JEX_PORTALSOAPBODYTYPE_JOINCONFERENCEREQUEST, ok ? &element : nullptr,
                          "joinConference", true, "GenerateMakeCallRequest() returned error!",
                          JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  if (built) JexPortalUserProtocolJoinConferenceRequestDestruct(&element);
  if (result == JEX_PORTALRESULT_OK) {
    JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "JoinConference response: %.*s",
                  (int)x.Length(), x.Text());
    // Must come before the check of the wait below. Otherwise a successful join would still be
    // seen as waiting and be set to Active.
    UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_InConference);
  }
  // A join that did not end in the conference leaves the wait.
  JexCriticalSectionEnter(&s->sessionLock);
  // The state is read under the lock, but the update is called after the lock has been left. A
  // state other than WaitJoinResponse is left alone.
  const bool waiting = s->state == JEX_PORTALSESSION_STATE_WaitJoinResponse;
  JexCriticalSectionLeave(&s->sessionLock);
  if (waiting) UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Active);
  return result;
}

// Describes a room to somebody who holds only its key. The entity is put together in a local
// variable and assigned to room at the end, so a failure while it is being built leaves the
// caller's entity unchanged.
uint32_t JexPortalSessionDoGetEntityDetailsByRoomKey_(JexPortalSessionImpl* s, const char* roomKey,
                                                      JexPortalEntity* room) {
  // The guest version request has to succeed first. If it fails, its result is returned and the
  // room is never asked for.
  uint32_t result = JexPortalSessionDoGetPortalVersionGuest_(s);
  if (result != JEX_PORTALRESULT_OK) return result;
  JexXsdHandle element;
  const bool built = JexPortalGuestProtocolGetRoomDetailsByRoomKeyRequestConstruct(
                         &element, roomKey != nullptr ? roomKey : "", s->allocator) != nullptr;
  Exchange x;
  result = x.Run(s, JEX_PORTALSOAPBODYTYPE_GETROOMDETAILSBYROOMKEYREQUEST,
                 built ? &element : nullptr, "getEntityDetailsByRoomKey", false,
                 "GenerateGetRoomDetailsByRoomKeyRequest() returned error!",
                 JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  if (built) JexPortalGuestProtocolGetRoomDetailsByRoomKeyRequestDestruct(&element);
  if (result != JEX_PORTALRESULT_OK) return result;
  JexPortalSoapEnvelopeType* envelope = nullptr;
  const JexXsdHandle* a = AnswerElement(
      x, s->allocator, JexPortalSoapBodyTypeGetGetRoomDetailsByRoomKeyResponseConst, &envelope);
  if (a == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "getEntityDetailsByRoomKey: the answer does not read");
    result = JEX_PORTALRESULT_ParseFailureForResponse;
  } else {
    const JexString* id = JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseGetEntityID(a);
    // These getters return pointers because the fields may be absent. A null pointer is read as
    // false below, so a room whose answer does not mention a lock or a PIN is reported as having
    // none.
    const bool* pinned = JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseGetPinned(a);
    const bool* locked = JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseGetLocked(a);
    JexPortalEntity entity;
    // Absent texts become empty strings through TextOf, so a sparse answer still gives an entity.
    // Only a failed construction ends in MiscConstructFailure.
    if (JexPortalEntityConstruct(
            &entity, TextOf(id), JEX_PORTALENTITY_TYPE_ROOM,
            TextOf(JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseGetExtension(a)),
            TextOf(JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseGetName(a)),
            s->allocator) == nullptr) {
      result = JEX_PORTALRESULT_MiscConstructFailure;
    } else {
      // The setters run as one chain that stops at the first failure. The result is checked
      // together with the final assignment, so the entity is destructed in one place either way.
      const bool ok =
          JexStringAssignCStr(&entity.ownerId, TextOf(id)) != nullptr &&
          JexStringAssignCStr(
              &entity.displayName,
              TextOf(JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseGetDisplayName(a))) !=
              nullptr &&
          JexStringAssignCStr(
              &entity.roomType,
              TextOf(JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseGetType(a))) != nullptr &&
          JexStringAssignCStr(
              &entity.description,
              TextOf(JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseGetDescription(a))) !=
              nullptr;
      entity.isLocked = locked != nullptr && *locked;
      entity.hasPin = pinned != nullptr && *pinned;
      if (!ok || JexPortalEntityAssign(room, &entity) == nullptr)
        result = JEX_PORTALRESULT_MiscConstructFailure;
      JexPortalEntityDestruct(&entity);
    }
  }
  // id, pinned, locked and the texts all point into the envelope, so it is deleted only after the
  // entity has been built from them.
  JexPortalSoapEnvelopeDelete(envelope);
  return result;
}

// --- event creators ------------------------------------------------------------------

bool JexPortalSessionCreateRestartEpClientEvent(JexPortalSessionImpl* s,
                                                JexPortalSessionEpClientRestartReason reason) {
  // Logged before the event is created, so the request shows in the log even if creating or
  // posting then fails. True means that the event was posted, not that the restart has happened.
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Received restart EpClient event, reason : %s",
                JexPortalSessionEpClientRestartReasonGetName(reason));
  JexPortalSessionEvent* e =
      JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_RestartEpClient, s->allocator);
  if (e == nullptr) return false;
  // The reason must be stored before posting, because PostEvent gives the event away.
  e->data.restartReason = reason;
  return PostEvent(s, e);
}

// Carries the outcome of a connection check to the session as an event. The check pointer travels
// as given: this function neither reads nor frees it. The caller is not told whether the post
// succeeded.
void JexPortalSessionCreateAndSendZmConnectionCheckCompletedEvent(JexPortalSessionImpl* s,
                                                                  bool startZmConnection,
                                                                  void* check) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                "Received ZM connection check complete event, startZmConnection : %d",
                (int)startZmConnection);
  JexPortalSessionEvent* e = JexPortalSessionEventCreate_(
      JEX_PORTALSESSION_EVENTTYPE_ZmConnectionCheckCompleted, s->allocator);
  if (e == nullptr) return;
  // Stores the flag as exactly 1 or 0.
  e->data.connectionCheck.startConnection = startZmConnection ? 1 : 0;
  e->data.connectionCheck.check = check;
  PostEvent(s, e);
}

void JexPortalSessionCreateZmConnectivityResultCompletedEvent(JexPortalSessionImpl* s) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s",
                "Received create ZM connectivity result complete event");
  JexPortalSessionEvent* e = JexPortalSessionEventCreate_(
      JEX_PORTALSESSION_EVENTTYPE_ZmConnectivityResultCompleted, s->allocator);
  // The event's type is the whole message, so no data is filled in.
  if (e != nullptr) PostEvent(s, e);
}

void JexPortalSessionCreateZmConnectivityResultTimedoutEvent(JexPortalSessionImpl* s) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s",
                "Received create zm connectivity result timeout event");
  JexPortalSessionEvent* e = JexPortalSessionEventCreate_(
      JEX_PORTALSESSION_EVENTTYPE_ZmConnectivityResultTimedout, s->allocator);
  if (e != nullptr) PostEvent(s, e);
}

// Turns the end of a discovery into an event that names the destination it was for. The timeout
// variant below carries the same data and differs in the event type.
void JexPortalSessionCreateWebProxyDiscoveryCompletedEvent(JexPortalSessionImpl* s,
                                                           JexPortalDestination destination) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                "Received WebProxy discovery completed event, currentDiscoveryType : %s",
                JexPortalDestinationGetName(destination));
  JexPortalSessionEvent* e = JexPortalSessionEventCreate_(
      JEX_PORTALSESSION_EVENTTYPE_WebProxyDiscoveryCompleted, s->allocator);
  if (e == nullptr) return;
  // The destination travels as a plain number in the shared value field, so whoever handles the
  // event has to convert it back to JexPortalDestination.
  e->data.value = (uint32_t)destination;
  PostEvent(s, e);
}

void JexPortalSessionCreateWebProxyDiscoveryTimedoutEvent(JexPortalSessionImpl* s,
                                                          JexPortalDestination destination) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                "Received WebProxy discovery timeout event, currentDiscoveryType : %s",
                JexPortalDestinationGetName(destination));
  JexPortalSessionEvent* e = JexPortalSessionEventCreate_(
      JEX_PORTALSESSION_EVENTTYPE_WebProxyDiscoveryTimedout, s->allocator);
  if (e == nullptr) return;
  // Stored in the same field as for a completed discovery, so both events can be read in the same
  // way.
  e->data.value = (uint32_t)destination;
  PostEvent(s, e);
}

// --- guest operations -------------------------------------------------------------------

namespace {

// The answer holds the element getter finds, with its OK value; else
// logged and false.
bool GuestOk(const Exchange& x, JexPortalSessionImpl* s, const char* action,
             const JexXsdHandle* (*getter)(const JexPortalSoapBodyType*),
             const void* (*ok)(const JexXsdHandle*)) {
  // A 200 alone does not prove that a guest request was accepted; the body must also hold the
  // expected response with its OK value. getter finds the response element and ok looks inside it.
  JexPortalSoapEnvelopeType* envelope = nullptr;
  const JexXsdHandle* a = AnswerElement(x, s->allocator, getter, &envelope);
  // ok is called only on an element that was found. Its pointer leads into the envelope, so just
  // the fact that it is not null is kept, and the envelope can then be deleted.
  const bool good = a != nullptr && ok(a) != nullptr;
  if (!good)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "ParseSoapResponse() returned error for %s!",
                  action);
  JexPortalSoapEnvelopeDelete(envelope);
  return good;
}

// This wrapper and the two below give the OK getters of different response types one common
// signature returning const void*, which is what GuestOk needs to take any of them as a function
// pointer.
const void* SetEndpointDetailsOk(const JexXsdHandle* a) {
  return JexPortalGuestProtocolSetEndpointDetailsResponseGetOK(a);
}
const void* RaiseHandOk(const JexXsdHandle* a) {
  return JexPortalGuestProtocolRaiseHandResponseGetOK(a);
}
const void* UnraiseHandOk(const JexXsdHandle* a) {
  return JexPortalGuestProtocolUnraiseHandResponseGetOK(a);
}

}  // namespace

// The guest counterpart of JexPortalSessionDoJoinConference_: the guest is identified by guestId
// in the request, no credentials are sent, and no conference id is passed, so the request holds
// only the guest, the PIN and any extData.
uint32_t JexPortalSessionDoGuestJoinConference_(JexPortalSessionImpl* s, const char* pin) {
  JexXsdHandle element;
  const bool built = JexPortalGuestProtocolGuestJoinConferenceRequestConstruct(
                         &element, s->guestId, s->allocator) != nullptr;
  // The PIN is set in every case, as an empty string when there is none. ok and built part ways
  // here as in the user join: a failed setter stops the sending but not the destruct.
  bool ok = built && JexPortalGuestProtocolGuestJoinConferenceRequestSetPin(
                         &element, pin != nullptr ? pin : "") != nullptr;
  if (ok && s->portalSupportsExtData)
    ok = SetJoinExtData(s, &element, &JexPortalGuestProtocolGuestJoinConferenceRequestSetExtData,
                        &JexPortalGuestProtocolGuestJoinConferenceRequestSetExtDataType);
  Exchange x;
  const uint32_t result = x.Run(s, JEX_PORTALSOAPBODYTYPE_GUESTJOINCONFERENCEREQUEST,
                                ok ? &element : nullptr, "guestJoinConference", false,
                                "GenerateMakeCallRequest() returned error!",
                                JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  if (built) JexPortalGuestProtocolGuestJoinConferenceRequestDestruct(&element);
  if (result == JEX_PORTALRESULT_OK) {
    JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "JoinConference response: %.*s",
                  (int)x.Length(), x.Text());
    UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_InConference);
  }
  JexCriticalSectionEnter(&s->sessionLock);
  // The test and the change happen under one hold of the lock, so no other holder can change the
  // state between them. After a success the state has already been updated above, so this applies
  // to a join that failed while waiting.
  if (s->state == JEX_PORTALSESSION_STATE_WaitJoinResponse)
    s->state = JEX_PORTALSESSION_STATE_Active;
  JexCriticalSectionLeave(&s->sessionLock);
  return result;
}

// Tells the portal about the guest's endpoint: its features, the application's fields and the
// device. action may be null, and then the default name below is used.
uint32_t JexPortalSessionDoGuestSetEndpointDetailsRequest_(JexPortalSessionImpl* s,
                                                           const char* action) {
  JexVector<JexSharedPtr> features;
  JexVectorSharedVoidPtrConstructDefault(&features, s->allocator);
  JexXsdHandle element;
  const bool built = JexPortalGuestProtocolSetEndpointDetailsRequestConstruct(
                         &element, s->guestId, TextOf(&s->endpointId), s->allocator) != nullptr;
  // This table lets JexPortalSessionSetApplicationFields_ fill in this type of request without
  // knowing it. The entries are matched by member name, so a setter put under the wrong name could
  // compile and still fill the wrong field.
  static const JexPortalSessionApplicationSetters kSetters = {
      .name = &JexPortalGuestProtocolSetEndpointDetailsRequestSetApplicationName,
      .version = &JexPortalGuestProtocolSetEndpointDetailsRequestSetApplicationVersion,
      .os = &JexPortalGuestProtocolSetEndpointDetailsRequestSetApplicationOs,
      .device = &JexPortalGuestProtocolSetEndpointDetailsRequestSetDeviceModel,
      .extData = &JexPortalGuestProtocolSetEndpointDetailsRequestSetExtData,
      .extDataType = &JexPortalGuestProtocolSetEndpointDetailsRequestSetExtDataType};
  // The order matters: the element must exist before anything is set on it, and the features must
  // be built before they are attached. The first failure skips the rest, and Run then gets a null
  // element.
  const bool ok =
      built &&
      JexPortalSessionBuildEndpointFeatures_(s, &JexPortalGuestProtocolEndpointFeatureConstruct,
                                             &features) &&
      JexPortalGuestProtocolSetEndpointDetailsRequestSetEndpointFeature(&element, &features) !=
          nullptr &&
      JexPortalSessionSetApplicationFields_(s, &element, &kSetters, s->portalSupportsExtData);
  // Released on every path, since the vector was constructed before any step that could fail.
  JexVectorSharedVoidPtrDestruct(&features);
  // Used both as the action of the request and as the name in the logs, so the two agree.
  const char* word = action != nullptr ? action : "setEndpointDetails";
  Exchange x;
  uint32_t result = x.Run(s, JEX_PORTALSOAPBODYTYPE_JEXPORTALGUESTPROTOCOLSETENDPOINTDETAILSREQUEST,
                          ok ? &element : nullptr, word, false,
                          "GenerateAndSetHttpRequest returned error!",
                          JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  if (built) JexPortalGuestProtocolSetEndpointDetailsRequestDestruct(&element);
  // Here the exchange went well but the body lacks the OK value. This is reported as
  // RejectedByPortal, which keeps it apart from the faults that Run returns.
  if (result == JEX_PORTALRESULT_OK &&
      !GuestOk(x, s, word,
               JexPortalSoapBodyTypeGetJexPortalGuestProtocolSetEndpointDetailsResponseConst,
               &SetEndpointDetailsOk))
    result = JEX_PORTALRESULT_RejectedByPortal;
  // Only this fault marks the details as failed. The flag is set in addition to the returned
  // result, so the caller still sees the error, and nothing in this function clears the flag after
  // a later success.
  if (result == JEX_PORTALRESULT_EndpointNotBoundFault) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "SetEndpointDetails failed with EndPointNotBound fault, we will attempt to "
                  "resend this request on the next bind.");
    s->endpointDetailsFailed = true;
  }
  return result;
}

// Serves raise hand and unraise hand, which differ only in their types. The action is mapped to a
// command type first, and any other action is refused before an element or an exchange is made.
uint32_t JexPortalSessionGuestDoSoapRequest_(JexPortalSessionImpl* s, const char* action) {
  const JexPortalSessionCommandType kind = JexPortalSessionCommandTypeFromSoapAction(action);
  // From here on this one flag picks the constructor, the selector, the response getter and the OK
  // check. All of them must take the same side, or a good answer would be reported as rejected.
  const bool raise = kind == JEX_PORTALSESSION_COMMANDTYPE_RaiseHandRequest;
  if (!raise && kind != JEX_PORTALSESSION_COMMANDTYPE_UnraiseHandRequest) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "unsupported SOAP request %s",
                  action != nullptr ? action : "");
    return JEX_PORTALRESULT_MiscellaneousError;
  }
  JexXsdHandle element;
  const bool built = (raise ? JexPortalGuestProtocolRaiseHandRequestConstruct(
                                  &element, s->guestId, TextOf(&s->userName), s->allocator)
                            : JexPortalGuestProtocolUnraiseHandRequestConstruct(
                                  &element, s->guestId, TextOf(&s->userName), s->allocator)) !=
                     nullptr;
  Exchange x;
  uint32_t result = x.Run(s,
                          raise ? JEX_PORTALSOAPBODYTYPE_JEXPORTALGUESTPROTOCOLRAISEHANDREQUEST
                                : JEX_PORTALSOAPBODYTYPE_JEXPORTALGUESTPROTOCOLUNRAISEHANDREQUEST,
                          built ? &element : nullptr, action, false,
                          "GenerateAndSetHttpRequest returned error!",
                          JEX_PORTALRESULT_MiscellaneousError, "%s failed, result code %u");
  // One release through the shared handle fits both request types.
  if (built) JexSharedPtrDestruct(&element);
  if (result == JEX_PORTALRESULT_OK &&
      !GuestOk(x, s, action,
               raise ? JexPortalSoapBodyTypeGetJexPortalGuestProtocolRaiseHandResponseConst
                     : JexPortalSoapBodyTypeGetJexPortalGuestProtocolUnraiseHandResponseConst,
               raise ? &RaiseHandOk : &UnraiseHandOk))
    result = JEX_PORTALRESULT_RejectedByPortal;
  return result;
}

// Answers a guest's room search from what the session already holds, without sending a request.
// The result is reported twice, through done and as the return value.
uint32_t JexPortalSessionGetGuestEntity_(JexPortalSessionImpl* s, const char* roomKey,
                                         JexPortalSessionGuestEntityDone done) {
  JexVector<JexPortalEntity> entities;
  // The one path on which done is not called, because there is no vector to give it. The caller
  // learns of it from the return value alone.
  if (JexVectorPortalEntityConstruct(&entities, s->allocator) == nullptr)
    return JEX_PORTALRESULT_MiscConstructFailure;
  uint32_t result = JEX_PORTALRESULT_OK;
  // A guest may ask only about the room whose key is stored in the session. A null key or any
  // other key gives IncorrectUserNamePassword, and done then gets an empty list.
  if (roomKey == nullptr || !JexStringEqualCStr(&s->roomKey, roomKey)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Invalid key.User is trying to search a room key that does not match roomkey "
                  "used to login as guest.");
    result = JEX_PORTALRESULT_IncorrectUserNamePassword;
  } else {
    JexPortalEntity room;
    // The room's extension is left empty; name, display name, lock and PIN flags come from the
    // session's fields.
    if (JexPortalEntityConstruct(&room, TextOf(&s->roomName), JEX_PORTALENTITY_TYPE_ROOM, "",
                                 TextOf(&s->roomDisplayName), s->allocator) == nullptr) {
      result = JEX_PORTALRESULT_MiscConstructFailure;
    } else {
      room.isLocked = s->roomIsLocked;
      room.hasPin = s->roomHasPin;
      if (!JexPortalEntityVectorAppendMove_(&entities, &room)) {
        // A failed append leaves the room with this function, while a successful one has moved it
        // into the vector.
        JexPortalEntityDestruct(&room);
        result = JEX_PORTALRESULT_MiscConstructFailure;
      }
    }
  }
  // Runs before this function returns, with a null key passed as an empty string. The entities are
  // destructed right after it, so done must copy whatever it wants to keep.
  if (done != nullptr) done(s, roomKey != nullptr ? roomKey : "", &entities, result, s->userData);
  JexVectorPortalEntityDestruct(&entities);
  return result;
}

// --- owner requests ---------------------------------------------------------------------

const JexVector<JexStringPair>* JexPortalSessionGetTenantCapabilities(JexPortalSession* session) {
  // The public handle points to a pointer to the implementation, hence the single dereference.
  JexPortalSessionImpl* s = *session;
  for (const JexStringPair* p = s->tenantCapabilities.begin; p != s->tenantCapabilities.end; ++p)
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Tenant capability %s: %s", p->first.text,
                 p->second.text);
  // Returns the session's own vector and not a copy. The caller must not free it, and may use it
  // only as long as the session keeps it.
  return &s->tenantCapabilities;
}

bool JexPortalSessionGetRecordingServiceProfiles(JexPortalSession* session,
                                                 JexPortalSessionCommandDone done, void* userData) {
  // Only posts the command. True means that the request was accepted, and the profiles themselves
  // are not available when this returns; done and userData go along with the command.
  return JexPortalSessionPostRequest_(*session, JEX_PORTALSESSION_COMMANDTYPE_GetRecordingProfiles,
                                      nullptr, done, userData) == JEX_PORTALRESULT_OK;
}

// Walks from the bind request through the user profile and its limit set to the entry whose media
// source is keyOne and whose media type is keyTwo. Null means that a step is absent or that there
// is no usable match. The result points into bind's data, so it is valid only while that data
// lives.
const uint32_t* JexPortalSessionFindBandwidthLimit(const QRSP20BindUserRequest* bind,
                                                   uint32_t keyOne, uint32_t keyTwo) {
  // A handle leads to its record in two hops: its object is itself a shared pointer, and the
  // object of that one is the content. A null handle or an empty one ends the walk with null.
  auto content = [](const JexSharedPtr* h) -> const void* {
    if (h == nullptr || h->object == nullptr) return nullptr;
    return ((const JexSharedPtr*)h->object)->object;  // the element's content record
  };
  auto* request = (const QRSP20BindUserRequestContent*)content(bind);
  // An optional field may be read only if its presence bit is set, so the bit is tested before
  // UserProfile is used. The same holds for BitrateLimits and Bitrate further down.
  if (request == nullptr || (request->presence & QRSP20BINDUSERREQUESTCONTENT_USERPROFILE) == 0)
    return nullptr;
  auto* profile = (const QRSP20UserProfileTypeContent*)content(&request->UserProfile);
  if (profile == nullptr || (profile->presence & QRSP20USERPROFILETYPECONTENT_BITRATELIMITS) == 0)
    return nullptr;
  auto* limits = (const QRSP20BirrateLimitSetContent*)content(&profile->BitrateLimits);
  if (limits == nullptr) return nullptr;
  for (const JexSharedPtr* e = limits->BitrateLimit.begin; e != limits->BitrateLimit.end; ++e) {
    auto* limit = (const QRSP20BitrateLimitTypeContent*)content(e);
    auto* channel = limit != nullptr
                        ? (const QRSP20MediaChannelTypeContent*)content(&limit->MediaChannel)
                        : nullptr;
    // An entry without a media channel cannot match either key, so it is passed over and the
    // search goes on.
    if (channel == nullptr) continue;
    // The first matching entry decides. If it carries no bitrate the answer is null, even when a
    // later entry with the same two keys has one.
    if (channel->MediaSource == keyOne && channel->MediaType == keyTwo)
      return (limit->presence & QRSP20BITRATELIMITTYPECONTENT_BITRATE) != 0 ? &limit->Bitrate
                                                                            : nullptr;
  }
  return nullptr;
}

// Builds the body of a contacts search into a request that the caller has already constructed. On
// false the request stays with the caller, who destructs it either way.
bool GenerateSearchMyContactsRequest(JexPortalSessionImpl* s, JexHttpRequest* request,
                                     const char* query, int32_t kind, int32_t start,
                                     int32_t limit) {
  int32_t type = kind;
  if (kind == 1) {
    for (const JexStringPair* p = s->tenantCapabilities.begin; p != s->tenantCapabilities.end; ++p)
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Tenant capability %s: %s", p->first.text,
                   p->second.text);
    // Personal rooms are contacts too when the tenant has them.
    const char* personal = JexPortalSessionGetTenantCapability_(s, "PersonalRoom");
    // -1 is outside the range MakeFilter accepts, so the filter gets no entity type. Kind 1 with
    // "PersonalRoom" set to "enabled" thus searches without a type, kind 1 without it searches
    // rooms only, and kind 0 always keeps members. The value must match "enabled" exactly, case
    // included.
    if (personal != nullptr && strcmp(personal, "enabled") == 0) type = -1;
  }
  JexXsdHandle filter, element;
  if (MakeFilter(&filter, query, type, start, limit, s->allocator) == nullptr) return false;
  bool ok = JexPortalUserProtocolSearchMyContactsRequestConstructDefault(&element, s->allocator) !=
            nullptr;
  // Remembers that the element exists before ok can turn false in the steps below, so that the
  // destruct at the end depends on the construction alone.
  const bool built = ok;
  ok = ok && JexPortalUserProtocolSearchMyContactsRequestSetFilter(&element, &filter) != nullptr;
  // The filter exists whenever this line is reached, because MakeFilter's failure has already
  // returned.
  JexPortalUserProtocolFilterDestruct(&filter);
  // The element is written into the request here, which is why it can be destructed before the
  // request is sent.
  ok = ok && JexPortalGenerateAndSetHttpRequestBody(
                 request, JEX_PORTALSOAPBODYTYPE_SEARCHMYCONTACTSREQUEST, &element);
  if (built) JexPortalUserProtocolSearchMyContactsRequestDestruct(&element);
  return ok;
}

// Does by hand what Exchange does for the others, since here the body is generated by a function
// that fills the request itself. After the first return, every path must reach the two destructs
// at the end.
uint32_t JexPortalSessionDoSearchMyContacts_(JexPortalSessionImpl* s, const char* query,
                                             int32_t kind, int32_t start, int32_t limit,
                                             JexVector<JexPortalEntity>* entities, int64_t* total) {
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = JexPortalSessionConstructExchange_(s, &request, &response);
  // Nothing is destructed after a failed construction, the same rule that Exchange keeps with its
  // made flag.
  if (result != JEX_PORTALRESULT_OK) return result;
  if (!GenerateSearchMyContactsRequest(s, &request, query, kind, start, limit)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateSearchRequestHC() returned error!");
    result = JEX_PORTALRESULT_MiscellaneousError;
  } else {
    result = JexPortalSessionExchange_(s, &request, &response, "searchMyContacts", true);
    // The body is parsed while response still exists. A failed exchange skips the parser and keeps
    // its own result.
    if (result == JEX_PORTALRESULT_OK &&
        !ParseSearchMyContactsResponse_((const char*)response.body.data, response.body.length,
                                        entities, total, s->allocator)) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "ParseSearchMyContactsResponse_() returned error!");
      result = JEX_PORTALRESULT_ParseFailureForResponse;
    }
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

// Asks the portal to call one entity directly. The answer's body is not read, so a 200 is the
// whole success, and the session state is not changed here.
uint32_t JexPortalSessionDoMakeCall_(JexPortalSessionImpl* s, const char* entityId) {
  JexXsdHandle choice, element;
  bool built = JexPortalUserProtocolDirectCallRequestChoiceConstructEntityID(
                   &choice, entityId != nullptr ? entityId : "", s->allocator) != nullptr;
  // Follows the same pattern as the user join: choice is released once the request has been tried,
  // and built then stands for the element.
  if (built) {
    built = JexPortalUserProtocolDirectCallRequestConstruct(&element, &choice, s->allocator) !=
            nullptr;
    JexSharedPtrDestruct(&choice);
  }
  Exchange x;
  const uint32_t result =
      x.Run(s, JEX_PORTALSOAPBODYTYPE_DIRECTCALLREQUEST, built ? &element : nullptr, "directCall",
            true, "GenerateMakeCallRequestHC() returned error!", JEX_PORTALRESULT_MiscellaneousError,
            "%s failed, result code %u");
  if (built) JexPortalUserProtocolDirectCallRequestDestruct(&element);
  return result;
}

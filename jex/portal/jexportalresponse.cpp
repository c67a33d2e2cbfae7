/*
 * Turns the text of a portal SOAP answer into results on the command that asked for it, or into a
 * result code when the portal reported a fault. Both paths build an envelope, walk down to its
 * body, read through pointers into that tree and delete the envelope last, so values must be taken
 * out before the delete. The action name gives the command kind, and the kind selects how to read:
 * a row of the command table, a case of one switch, or a search reader that takes the raw text.
 * The recording profiles answer alone also changes the session state.
 */
#include "jex/portal/jexportalresponse.h"

#include <string.h>
#include <strings.h>

#include "jex/portal/jexportalcommandtable.h"
#include "jex/portal/jexportalresult.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Shared signature of the body getters, which lets table rows and switch cases hand the expected
// element to Expect as a plain function pointer.
typedef const JexXsdHandle* (*BodyGetter)(const JexPortalSoapBodyType*);

// Steps through two nested records, the envelope's and its content's, and gives null when either
// is unset. The envelope itself is dereferenced without a test, so callers check it first. The
// result points into the envelope's content and must not be used after the envelope is deleted.
const JexPortalSoapBodyType* BodyOf(const JexPortalSoapEnvelopeType* envelope) {
  auto* record = (const JexPortalSoapEnvelopeTypeRecord*)envelope->object;
  if (record == nullptr || record->content.object == nullptr) return nullptr;
  return &((const JexPortalSoapEnvelopeTypeContentRecord*)record->content.object)->Body;
}

// The body's element of one getter, or null when the body holds another.
const JexXsdHandle* Element(const JexPortalSoapBodyType* body, BodyGetter get) {
  if (body == nullptr || body->object == nullptr) return nullptr;
  const JexXsdHandle* element = get(body);
  // A handle can be there with no object behind it. That counts as absent, so a non-null result
  // has an object to read.
  return element != nullptr && element->object != nullptr ? element : nullptr;
}

// The element of getter, or null with message logged.
const JexXsdHandle* Expect(const JexPortalSoapBodyType* body, BodyGetter get, const char* message) {
  // A null body, which BodyOf gives for an envelope without content, ends like a wrong element:
  // one logged error and null.
  const JexXsdHandle* element = Element(body, get);
  if (element == nullptr)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "JexPortalSessionParseSoapResponseBody: %s",
                  message);
  return element;
}

// An absent element (null) and an element with no text count the same.
bool Present(const JexString* s) { return s != nullptr && s->length > 0; }

// text when it is present and not empty; else null with message logged
// under routine.
const JexString* Required(const JexString* text, const char* routine, const char* message) {
  if (Present(text)) return text;
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s: %s", routine, message);
  return nullptr;
}

// Checks the answer in three stages: rows that need only the presence of an element, then rows
// whose expected element depends on a flag of the command, then the switch for answers that carry
// values. Element pointers and strings obtained here belong to the caller's envelope. On a false
// return, results already written stay in the command.
bool ReadCommand(JexPortalSessionResponseState* state, JexPortalSessionCommand* command,
                 JexPortalSessionCommandType kind, const JexPortalSoapBodyType* body,
                 const char* action) {
  // A kind whose answer needs only its element is checked from its row.
  const JexPortalSessionCommandRow* row = JexPortalSessionCommandRowFor(kind);
  // Nothing is read from or written to the command on this path, which is why it may come before
  // the kind check below.
  if (row != nullptr && row->reply.get != nullptr && row->flagReply.get == nullptr)
    return Expect(body, row->reply.get, row->reply.message) != nullptr;
  // The flag and the readers below read the command's argument block: it
  // must be the block of the action's kind.
  if (kind != JEX_PORTALSESSION_COMMANDTYPE_None && command->kind != kind) {
    // Writing through the wrong block would put, say, a room's strings where another kind keeps
    // its own results, so a mismatch ends here before any write. Kind None is let through because
    // it has no case in the switch and ends in the default branch there.
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                    "SOAP request %s does not answer a %s command", action,
                    JexPortalSessionCommandTypeGetName(command->kind));
    return false;
  }
  if (row != nullptr && row->flagReply.get != nullptr) {
    // The same action can be answered by two different elements. The command's flag tells which
    // one was asked for, and the other is then an error.
    const JexPortalSessionCommandReply& reply =
        JexPortalSessionCommandFlag(command) ? row->flagReply : row->reply;
    return Expect(body, reply.get, reply.message) != nullptr;
  }
  switch (kind) {
    case JEX_PORTALSESSION_COMMANDTYPE_GetConferenceIDRequest: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetConferenceIDResponseConst,
                       "ParseGetConferenceIDResponse_: "
                       "JexPortalSoapBodyTypeGetGetConferenceIDResponse() returned error!");
      if (e == nullptr) return false;
      // The conference ID is mandatory: an answer with the right element but an empty ID still
      // fails the command.
      const JexString* id =
          Required(JexPortalUserProtocolGetConferenceIDResponseGetConferenceID(e),
                   "ParseGetConferenceIDResponse_",
                   "JexPortalUserProtocolGetConferenceIDResponseGetConferenceID() returned empty "
                   "string!");
      return id != nullptr && JexStringAssign(&command->arguments.text.result, id) != nullptr;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetJexPortalUserProtocolGenerateAuthTokenResponseConst,
                       "ParseGenerateAuthTokenResponse: "
                       "JexPortalSoapBodyTypeGetGenerateAuthTokenResponse() returned error!");
      if (e == nullptr) return false;
      JexString* results = command->arguments.tokens.results;
      // The order fixes the meaning of the result slots: 0 is the auth token, 1 the JWT, 2 the
      // refresh token.
      const JexString* values[3] = {JexPortalUserProtocolGenerateAuthTokenResponseGetAuthToken(e),
                                    JexPortalUserProtocolGenerateAuthTokenResponseGetJwtToken(e),
                                    JexPortalUserProtocolGenerateAuthTokenResponseGetRefreshToken(e)};
      for (int i = 0; i < 3; ++i) {
        // A token missing from the answer is no error and leaves its slot as it was. With only an
        // auth token present, slot 0 is written and slots 1 and 2 keep their earlier contents.
        if (values[i] != nullptr && JexStringAssign(&results[i], values[i]) == nullptr) return false;
      }
      return true;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetEntityByRoomKeyResponseConst,
                       "ParseGetEntityByRoomKeyResponse: "
                       "JexPortalSoapBodyTypeGetGetEntityByRoomKeyResponse() returned error!");
      if (e == nullptr) return false;
      const JexPortalUserProtocolEntity* soap =
          JexPortalUserProtocolGetEntityByRoomKeyResponseGetEntity(e);
      // The room is the whole point of this answer, so a response element without an entity is a
      // failure, unlike an empty page in the participants case below.
      if (soap == nullptr || soap->object == nullptr) return false;
      JexPortalEntity entity;
      // The entity is built with the command's allocator, since it goes into a list that the
      // command holds. When construction fails there is nothing to destruct.
      if (JexPortalEntityConstructFromEntity(&entity, soap, command->allocator) == nullptr)
        return false;
      // A room that could not be kept is a failed lookup, not a success
      // with nothing in the list.
      bool appended = JexPortalEntityVectorAppend(&command->arguments.roomKey.entities, &entity);
      // The local entity is destructed whether or not the append worked, so the outcome is held in
      // a flag until after this.
      JexPortalEntityDestruct(&entity);
      if (!appended)
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "ParseGetEntityByRoomKeyResponse: %s",
                      "JexPortalEntityVectorAppend() returned error!");
      return appended;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GetModeratorUrlWithToken: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetModeratorURLWithTokenResponseConst,
                       "ParseGetModeratorUrlWithTokenResponse_: "
                       "JexPortalSoapBodyTypeGetModeratorUrlWithTokenResponse() returned error!");
      if (e == nullptr) return false;
      // The URL goes to the same text result that the conference ID and the password page use. The
      // kind check above ensures the command is of the matching kind.
      const JexString* url =
          Required(JexPortalUserProtocolGetModeratorURLWithTokenResponseGetModeratorURL(e),
                   "ParseGetModeratorUrlWithTokenResponse_",
                   "JexPortalSoapBodyTypeGetModeratorUrlWithTOkenResponse() returned empty "
                   "string!");
      return url != nullptr && JexStringAssign(&command->arguments.text.result, url) != nullptr;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_ChangePasswordUrl: {
      // The tenant's password-reset page, with the user's token in it.
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetChangePasswordHtmlUrlWithTokenResponseConst,
                       "JexPortalSoapBodyTypeGetChangePasswordHtmlUrlWithTokenResponse() returned "
                       "error!");
      if (e == nullptr) return false;
      const JexString* url = Required(
          JexPortalUserProtocolGetChangePasswordHtmlUrlWithTokenResponseGetChangePasswordHtmlUrlWithToken(e),
          "ParseGetChangePasswordHtmlUrlWithTokenResponse_", "the answer names no URL");
      return url != nullptr && JexStringAssign(&command->arguments.text.result, url) != nullptr;
    }
    // Both kinds fill the same room block but from different response elements, so the values are
    // first gathered into one array and then stored by a shared loop.
    case JEX_PORTALSESSION_COMMANDTYPE_CreateRoom:
    case JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom: {
      const bool scheduled = kind == JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom;
      auto* e = scheduled
                    ? Expect(body, JexPortalSoapBodyTypeGetCreateScheduledRoomResponseConst,
                             "JexPortalSoapBodyTypeGetCreateScheduledRoomResponse() returned error!")
                    : Expect(body, JexPortalSoapBodyTypeGetCreatePublicRoomResponseConst,
                             "JexPortalSoapBodyTypeGetCreatePublicRoomResponse() returned error!");
      if (e == nullptr) return false;
      auto& room = command->arguments.room;
      // Entries start as null, and a null entry means "leave the target alone". Index i here
      // belongs to index i of the target list below, so the two orders must stay in step.
      const JexString* texts[7] = {};
      JexString* to[7] = {&room.roomId,        &room.extension,     &room.roomUrl,
                          &room.pin,           &room.inviteContent, &room.inviteSubject,
                          &room.htmlContent};
      // A scheduled room's answer supplies entries 1 to 6. Entry 0 stays null, so roomId keeps its
      // value, as do the locked and hasPin flags.
      if (scheduled) {
        texts[1] = JexPortalUserProtocolCreateScheduledRoomResponseGetExtension(e);
        texts[2] = JexPortalUserProtocolCreateScheduledRoomResponseGetRoomURL(e);
        texts[3] = JexPortalUserProtocolCreateScheduledRoomResponseGetPin(e);
        texts[4] = JexPortalUserProtocolCreateScheduledRoomResponseGetInviteContent(e);
        texts[5] = JexPortalUserProtocolCreateScheduledRoomResponseGetInviteSubject(e);
        texts[6] = JexPortalUserProtocolCreateScheduledRoomResponseGetHtmlContent(e);
      } else {
        // A public room's answer supplies entries 0 to 2 and the two flags. The PIN and the three
        // invite texts are not touched; hasPin only says whether there is a PIN.
        texts[0] = JexPortalUserProtocolCreatePublicRoomResponseGetRoomID(e);
        texts[1] = JexPortalUserProtocolCreatePublicRoomResponseGetExtension(e);
        texts[2] = JexPortalUserProtocolCreatePublicRoomResponseGetRoomURL(e);
        const bool* locked = JexPortalUserProtocolCreatePublicRoomResponseGetLocked(e);
        const bool* hasPin = JexPortalUserProtocolCreatePublicRoomResponseGetHasPIN(e);
        // A flag missing from the answer reads as false, so these two are overwritten on each
        // public room answer, unlike the texts.
        room.locked = locked != nullptr && *locked;
        room.hasPin = hasPin != nullptr && *hasPin;
      }
      for (int i = 0; i < 7; ++i) {
        if (texts[i] != nullptr && JexStringAssign(to[i], texts[i]) == nullptr) return false;
      }
      return true;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GetInviteContent: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetInviteContentResponseConst,
                       "ParseGetInviteContentResponse_: "
                       "JexPortalSoapBodyTypeGetGetInviteContentResponse() returned error!");
      if (e == nullptr) return false;
      // Content, subject and HTML content, each empty when absent.
      const JexString* texts[3] = {JexPortalUserProtocolGetInviteContentResponseGetContent(e),
                                   JexPortalUserProtocolGetInviteContentResponseGetSubject(e),
                                   JexPortalUserProtocolGetInviteContentResponseGetHtmlContent(e)};
      for (int i = 0; i < 3; ++i) {
        JexString* to = &command->arguments.tokens.results[i];
        // Absent texts clear their slots here, where the token case leaves them alone. An answer
        // with content but no subject therefore cannot show a subject left from before.
        if (texts[i] == nullptr) JexStringClear(to);
        else if (JexStringAssign(to, texts[i]) == nullptr) return false;
      }
      return true;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetLectureModeParticipantsResponseConst,
                       "ParseGetLectureModeParticipantsResponse_: "
                       "JexPortalSoapBodyTypeGetGetLectureModeParticipantsResponse() returned "
                       "error!");
      if (e == nullptr) return false;
      const int32_t* total = JexPortalUserProtocolGetLectureModeParticipantsResponseGetTotal(e);
      // An absent or negative total becomes 0: -3 gives 0 and 40 stays 40. The total is the
      // portal's own number and is not compared with the entries that follow, so 40 may come with
      // a page of 10.
      command->arguments.search.total = total != nullptr && *total > 0 ? *total : 0;
      const JexVector<JexSharedPtr>* page =
          JexPortalUserProtocolGetLectureModeParticipantsResponseGetLectureModeParticipant(e);
      // No participant list is a valid empty answer; the total stored above still stands.
      if (page == nullptr) return true;
      // Entries are appended to what the list already holds. An entry without an object is
      // skipped, but one that cannot be converted or kept stops the loop, and the entities
      // appended before it remain.
      for (const JexSharedPtr* p = page->begin; p != page->end; ++p) {
        if (p->object == nullptr) continue;
        JexPortalEntity entity;
        if (JexPortalEntityConstructFromLectureModeParticipant(&entity, p, command->allocator) ==
            nullptr)
          return false;
        const bool appended =
            JexPortalEntityVectorAppend(&command->arguments.search.entities, &entity);
        JexPortalEntityDestruct(&entity);
        if (!appended) return false;
      }
      return true;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GetRecordingProfiles: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetRecordingProfilesResponseConst,
                       "JexPortalSoapBodyTypeGetGetRecordingProfilesResponse() returned error!");
      if (e == nullptr) return false;
      const int32_t* total = JexPortalUserProtocolGetRecordingProfilesResponseGetTotal(e);
      const JexVector<JexSharedPtr>* recorders =
          JexPortalUserProtocolGetRecordingProfilesResponseGetRecorder(e);
      // This return comes before the lists are cleared, so an answer without a positive total or
      // without recorders succeeds and leaves the earlier prefixes and descriptions in place.
      if (total == nullptr || *total <= 0 || recorders == nullptr) return true;
      JexVectorStringClear(&command->arguments.profiles.prefixes);
      JexVectorStringClear(&command->arguments.profiles.descriptions);
      JexSizeT count = JexVectorGetSize(recorders);
      // The smaller of the two numbers bounds the loop: a total of 3 with 5 recorders reads 3, and
      // a total of 9 with 5 recorders reads 5, never past the end. The cast is sound because the
      // total is known to be positive.
      if ((JexSizeT)*total < count) count = (JexSizeT)*total;
      // Stands in for a missing prefix or description so that both lists get an entry per recorder
      // and the same index names the same recorder in each.
      const JexString empty = {};
      for (JexSizeT i = 0; i < count; ++i) {
        const JexPortalUserProtocolRecorder* r = &recorders->begin[i];
        const JexString* prefix = JexPortalUserProtocolRecorderGetRecorderPrefix(r);
        const JexString* description = JexPortalUserProtocolRecorderGetDescription(r);
        JexVectorStringAppend(&command->arguments.profiles.prefixes,
                              prefix != nullptr ? prefix : &empty);
        JexVectorStringAppend(&command->arguments.profiles.descriptions,
                              description != nullptr ? description : &empty);
        // Choosing the session's prefix needs a state and a prefix; the two lists were already
        // extended above. Once state has been set to null below, later turns end here.
        if (state == nullptr || prefix == nullptr) continue;
        // The first recorder's prefix is the default and a later "999" replaces it: "10", "20",
        // "999" ends as "999", while "10", "20" ends as "10". If the first recorder has no prefix,
        // only a "999" further on changes the stored one.
        if (i == 0) {
          JexStringAssign(&state->recorderPrefix, prefix);
        } else if (JexStringEqualCStr(prefix, "999")) {
          JexStringAssignCStr(&state->recorderPrefix, "999");
          state = nullptr;  // the first "999" wins; later recorders change nothing
        }
      }
      return true;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetUserAccountTypeResponseConst,
                       "ParseGetUserAccountTypeResponse_: "
                       "JexPortalSoapBodyTypeGetGetUserAccountTypeResponse() returned error!");
      if (e == nullptr) return false;
      const JexString* type =
          Required(JexPortalUserProtocolGetUserAccountTypeResponseGetUserAccountType(e),
                   "ParseGetUserAccountTypeResponse_",
                   "JexPortalUserProtocolGetUserAccountTypeResponseGetUserType() returned empty "
                   "string!");
      if (type == nullptr) return false;
      // Case is ignored, so "ADMIN" and "admin" are both administrators. A type other than the two
      // names tested counts as a normal user, not as an error; only an empty one fails.
      JexPortalSessionUserAccountType value = JEX_PORTALSESSION_USERACCOUNTTYPE_NORMAL;
      if (strcasecmp(type->text, "Admin") == 0) value = JEX_PORTALSESSION_USERACCOUNTTYPE_ADMIN;
      else if (strcasecmp(type->text, "Operator") == 0)
        value = JEX_PORTALSESSION_USERACCOUNTTYPE_OPERATOR;
      command->arguments.account.type = value;
      return true;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary: {
      auto* e = Expect(body, JexPortalSoapBodyTypeGetGetZelkaReplayLibraryResponseConst,
                       "ParseGetZelkaReplayLibraryResponse_: "
                       "JexPortalSoapBodyTypeGetGetZelkaReplayLibraryResponse() returned error!");
      if (e == nullptr) return false;
      const JexString* token =
          Required(JexPortalUserProtocolGetZelkaReplayLibraryResponseGetAuthToken(e),
                   "ParseGetZelkaReplayLibraryResponse_",
                   "JexPortalUserProtocolGetZelkaReplayLibraryResponseGetAuthToken() returned "
                   "empty string!");
      if (token == nullptr) return false;
      // The token is mandatory and is stored before the address is looked at, so it is in slot 0
      // even when the URL turns out to be missing.
      if (JexStringAssign(&command->arguments.tokens.results[0], token) == nullptr) return false;
      const JexString* url =
          Required(JexPortalUserProtocolGetZelkaReplayLibraryResponseGetZelkaReplayLibraryUrl(e),
                   "ParseGetZelkaReplayLibraryResponse_",
                   "JexPortalUserProtocolGetZelkaReplayLibraryResponseGetZelkaReplayLibraryUrl() "
                   "returned empty string!");
      // Clearing slot 1 keeps an address from an earlier answer from being paired with the new
      // token. Required has still logged the missing URL.
      if (url == nullptr) {  // a library without its address is still an answer
        JexStringClear(&command->arguments.tokens.results[1]);
        return true;
      }
      return JexStringAssign(&command->arguments.tokens.results[1], url) != nullptr;
    }
    // Reached by actions that map to no kind and by kinds with neither a table reply nor a case
    // above.
    default:
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                      "Parsing of response unsupported for the SOAP request : %s", action);
      return false;
  }
}

}  // namespace

JexPortalSoapEnvelopeType* JexPortalSessionParseResponse_(const char* text, JexSizeT length,
                                                          JexAllocator* allocator) {
  if (text == nullptr || length == 0 || allocator == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "no data to parse!");
    return nullptr;
  }
  // Tested before the copy so that an oversized answer costs no allocation. Exactly 8 MiB (8388608
  // bytes) is accepted, one byte more is not.
  if (length > JEX_PORTALRESPONSE_MAX_SIZE) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "response of %zu bytes is over the limit",
                  (size_t)length);
    return nullptr;
  }
  // The XML reader takes a string object, while callers have a pointer and a length. The copy is
  // needed for the parse alone and is destructed before the outcome is examined, so both outcomes
  // release it.
  JexString copy;
  if (JexStringConstructCStrLen(&copy, text, length, allocator) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to construct responseStr");
    return nullptr;
  }
  JexPortalSoapEnvelopeType* envelope = JexPortalSoapEnvelopeCreateFromXml(&copy, 0, allocator);
  JexStringDestruct(&copy);
  if (envelope == nullptr)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSoapEnvelopeConstructFromXml() returned error!");
  return envelope;
}

uint32_t JexPortalSessionParseFaultResponse_(const JexHttpResponse* response, uint32_t status,
                                             JexAllocator* allocator) {
  // Status 401 decides the code by itself, so the body is not parsed and may be missing.
  if (status == 401) return JEX_PORTALRESULT_IncorrectUserNamePassword;
  // The fallback for the failures below: no body, a body that does not parse, or one without a
  // fault.
  uint32_t code = JEX_PORTALRESULT_RejectedByPortal;
  if (response == nullptr || response->body.length == 0) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "JexPortalSessionParseFaultResponse_: %s",
                  "no data to parse!");
    return code;
  }
  JexPortalSoapEnvelopeType* envelope = JexPortalSessionParseResponse_(
      (const char*)response->body.data, response->body.length, allocator);
  if (envelope == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "JexPortalSessionParseFaultResponse_: %s",
                  "JexPortalSoapEnvelopeCreateFromXml() returned error!");
    return code;
  }
  const JexPortalSoapBodyType* body = BodyOf(envelope);
  // Element is used here rather than Expect because an answer without a fault is not logged as an
  // error; it just keeps the fallback code.
  const JexXsdHandle* fault =
      body != nullptr ? Element(body, JexPortalSoapBodyTypeGetFaultConst) : nullptr;
  // The code goes in as well as out: a fault without content leaves the fallback standing. The
  // fault lies inside the envelope, so it must be read before the delete below.
  if (fault != nullptr) JexPortalSessionGetErrorCodeFromFault_(fault, &code);
  JexPortalSoapEnvelopeDelete(envelope);
  return code;
}

bool JexPortalSessionParseSoapResponseBody(JexPortalSessionResponseState* state,
                                           JexPortalSessionCommand* command, const char* action,
                                           const char* text, JexSizeT length,
                                           JexAllocator* allocator) {
  const char* name = action != nullptr ? action : "";
  if (command == nullptr) return false;
  // The kind comes from the action that was sent, not from the command, which is what lets the two
  // be compared before results are written.
  JexPortalSessionCommandType kind = JexPortalSessionCommandTypeFromSoapAction(name);
  if (kind == JEX_PORTALSESSION_COMMANDTYPE_SearchMembers ||
      kind == JEX_PORTALSESSION_COMMANDTYPE_SearchRooms) {
    // The search readers read these answers into the command's search block,
    // which only a search command has.
    if (command->kind != kind) {
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                      "SOAP request %s does not answer a %s command", name,
                      JexPortalSessionCommandTypeGetName(command->kind));
      return false;
    }
    // The search readers take the raw text and parse it themselves, so this branch returns before
    // an envelope is built here.
    auto* read = kind == JEX_PORTALSESSION_COMMANDTYPE_SearchMembers ? ParseSearchMembersResponse_
                                                                     : ParseSearchRoomsResponse_;
    return read(text, length, &command->arguments.search.entities,
                &command->arguments.search.total, allocator);
  }
  JexPortalSoapEnvelopeType* envelope = JexPortalSessionParseResponse_(text, length, allocator);
  if (envelope == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                  "Parsing of response for the SOAP request : %s failed", name);
    return false;
  }
  // The outcome is kept in a variable because the body passed in belongs to the envelope, which
  // can be deleted only once the reading is over. A null body needs no test here, since Expect
  // reports it as a missing element.
  bool ok = ReadCommand(state, command, kind, BodyOf(envelope), name);
  JexPortalSoapEnvelopeDelete(envelope);
  return ok;
}

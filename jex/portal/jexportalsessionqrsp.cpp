// The conference manager's bind, bind acknowledgement and unbind requests
// to the portal session, with the challenge answer that proves the login
// key.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexqrsp.h"
#include "jex/security/jexhash.h"

namespace {

// The content record of a binding element handle, or null.
const void* ContentRecordOf(const JexSharedPtr* h) {
  // Follows two pointers: from the handle to its element, and from the element's leading shared
  // pointer to the content record. The caller's cast has to match the element's type. The result
  // is borrowed, stays valid only as long as the handle keeps the element, and may itself be null.
  if (h == nullptr || h->object == nullptr) return nullptr;
  return ((const JexSharedPtr*)h->object)->object;
}

// Writes a response with requestId, "OK", the optional empty ReasonCode
// and the choice made by choose, and copies its text into reply. Failures
// are logged under routine; what was built is still written.
template <class Choose>
void Answer(JexPortalSessionImpl* s, uint32_t requestId, bool reasonCode, Choose choose,
            JexDataBuffer* reply, const char* routine) {
  // Builds from the inside out: response, choice, message, text. Each object is destructed only
  // inside the branch where its construction succeeded, so a failure at one level releases just
  // what exists.
  JexAllocator* a = s->allocator;
  QRSP20ResponseMessage response;
  if (QRSP20ResponseMessageConstructCStr(&response, requestId, QRSP20RESPONSECODETYPE_OK, a) ==
      nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s: the response cannot be built", routine);
    return;
  }
  if (reasonCode) QRSP20ResponseMessageSetReasonCodeCStr(&response, "");
  QRSP20ResponseChoice choice;
  // choose must return true only with a constructed choice, which is destructed below, and must
  // leave nothing to release when it returns false.
  if (choose(&choice)) {
    if (QRSP20ResponseMessageSetResponse(&response, &choice) == nullptr)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s: Failed to set selection", routine);
    QRSP20ResponseChoiceDestruct(&choice);
  } else {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s: Failed to construct selection", routine);
  }
  QRSP20MessageChoice messageChoice;
  QRSP20Message message;
  JexString text;
  if (QRSP20MessageChoiceConstructResponse(&messageChoice, &response, a) != nullptr) {
    if (QRSP20MessageConstructDefault(&message, a) != nullptr) {
      if (QRSP20MessageSetChoice(&message, &messageChoice) != nullptr &&
          JexStringConstructDefault(&text, a) != nullptr) {
        // The length is set last, after the text was written and room reserved, and the copy has
        // no terminating zero. The bind handler takes a non-zero length as the sign that an answer
        // exists.
        if (QRSP20MessageWriteXml(&message, 0, &text) &&
            JexDataBufferReserveDiscard(reply, text.length, a)) {
          memcpy(reply->data, text.text, text.length);
          reply->length = text.length;
        }
        JexStringDestruct(&text);
      }
      QRSP20MessageDestruct(&message);
    }
    QRSP20MessageChoiceDestruct(&messageChoice);
  }
  QRSP20ResponseMessageDestruct(&response);
}

// The bind acknowledgement and the unbind have the same empty payload and differ only in the
// function that wraps it, so that function is passed in.
bool EmptyChoice(QRSP20ResponseChoice* choice, JexAllocator* a,
                 QRSP20ResponseChoice* (*construct)(QRSP20ResponseChoice*, const JexSharedPtr*,
                                                    JexAllocator*)) {
  QRSP20EmptyResponse empty;
  if (QRSP20EmptyResponseConstructDefault(&empty, a) == nullptr) return false;
  const bool ok = construct(choice, &empty, a) != nullptr;
  QRSP20EmptyResponseDestruct(&empty);
  return ok;
}

}  // namespace

// Cuts the text, or lengthens it by repeating it from the start: "abc" resized to 8 becomes
// "abcabc" and then "abcabcab". An empty text can only be resized to 0. If an append fails, the
// text keeps what was added before it.
bool JexStringResizeRepeating(JexString* string, JexSizeT length) {
  if (string->length == length) return true;
  if (string->length > length) {
    string->length = length;
    string->text[length] = '\0';
    return true;
  }
  if (string->length == 0) return false;  // nothing to repeat
  // The original length is fixed before the loop. The front of the text does not change while it
  // grows, so each round copies the same pattern, and the last round takes only what is missing.
  const JexSizeT unit = string->length;
  while (string->length < length) {
    const JexSizeT take = length - string->length < unit ? length - string->length : unit;
    if (JexStringAppendCStrLen(string, string->text, take) == nullptr) return false;
  }
  return true;
}

// Gives two lowercase hex digits for each challenge byte, so the answer's length follows the
// challenge's. A 16-byte challenge gives 32 digits, all from block 0; a 40-byte one gives 80, with
// bytes 32 to 39 taken from the start of block 1.
bool JexPortalSessionChallengeAnswer(const void* key, JexSizeT keyLength, const void* challenge,
                                     JexSizeT challengeLength, JexString* answer) {
  // A refusal here leaves answer as it was. A failure further down can leave part of the digits in
  // it, so the caller may use the text only after true.
  if (challengeLength == 0 || challengeLength > JEX_PORTALSESSION_MAX_CHALLENGE || keyLength == 0)
    return false;
  JexStringClear(answer);
  uint8_t block[32];
  for (JexSizeT i = 0; i < challengeLength; ++i) {
    if (i % sizeof(block) == 0) {
      // Block n: HMAC-SHA-256 under the key of the challenge and n (4 bytes,
      // big-endian).
      const uint32_t n = (uint32_t)(i / sizeof(block));
      const uint8_t counter[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8),
                                  (uint8_t)n};
      JexHmacSha256 mac;
      if (JexHmacSha256Construct(&mac, key, keyLength) == nullptr) return false;
      const bool ok = JexHmacSha256Update(&mac, challenge, challengeLength) &&
                      JexHmacSha256Update(&mac, counter, sizeof(counter)) &&
                      JexHmacSha256Final(&mac, block, sizeof(block));
      // Destructed before ok is looked at, so that a failed update or final does not leave the MAC
      // object behind.
      JexHmacSha256Destruct(&mac);
      if (!ok) return false;
    }
    if (JexStringAppendFormatted(answer, "%02x", block[i % sizeof(block)]) == nullptr) {
      memset(block, 0, sizeof(block));
      return false;
    }
  }
  memset(block, 0, sizeof(block));
  return true;
}

void SetTenantCapabilitiesFromBindRequest(JexPortalSessionImpl* s,
                                          const QRSP20BindUserRequest* bind) {
  auto* request = (const QRSP20BindUserRequestContent*)ContentRecordOf(bind);
  auto* profile = request != nullptr &&
                          (request->presence & QRSP20BINDUSERREQUESTCONTENT_USERPROFILE) != 0
                      ? (const QRSP20UserProfileTypeContent*)ContentRecordOf(&request->UserProfile)
                      : nullptr;
  // Without the DSCP values the function ends here, so the bandwidth limits are not read either
  // and the capabilities keep their earlier values.
  if (profile == nullptr || (profile->presence & QRSP20USERPROFILETYPECONTENT_DSCPVALUES) == 0) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Unalbe to get mavSendBW,maxRecvBW and DSCP values");
    return;
  }
  // One buffer serves all the values in turn. 16 bytes hold the longest int, "-2147483648", with
  // its terminator.
  char text[16];
  auto set = [&](const char* name, uint32_t value) {
    snprintf(text, sizeof(text), "%d", (int)value);
    JexPortalSessionSetTenantCapability_(s, name, text);
  };
  auto* dscp = (const QRSP20DSCPValueSetContent*)ContentRecordOf(&profile->DSCPValues);
  // A missing record costs only the four DSCP values; the bandwidth limits below are still looked
  // up.
  if (dscp == nullptr) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "Unalbe to get DSCP signaling value");
  } else {
    set("DSCPSignaling", dscp->Signaling);
    set("mediaAudio", dscp->MediaAudio);
    set("mediaVideo", dscp->MediaVideo);
    set("mediaData", dscp->MediaData);
  }
  // Local as the source is the sending direction and Remote, below, the receiving one. Null means
  // that no such limit was found: a warning is logged and the capability is not set.
  const uint32_t* send =
      JexPortalSessionFindBandwidthLimit(bind, QRSP20MEDIASOURCETYPE_Local, QRSP20MEDIATYPE_None);
  if (send != nullptr)
    set("maxSendBandWidth", *send);
  else
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "Unalbe to get maxSendBW value");
  const uint32_t* receive =
      JexPortalSessionFindBandwidthLimit(bind, QRSP20MEDIASOURCETYPE_Remote, QRSP20MEDIATYPE_None);
  if (receive != nullptr)
    set("maxRecvBandWidth", *receive);
  else
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "Unalbe to get maxRecvBW value");
}

void ProcessQrspBindUserRequest_(JexPortalSessionImpl* s, void*,
                                 const QRSP20BindUserRequest* bind, uint32_t requestId,
                                 JexDataBuffer* reply) {
  // The reference keeps the session in place while the request is handled. The function has no
  // early return, so each path reaches the release at its end; keep that when adding a branch.
  JexPortalSessionAddRef_(s);
  // Stopped as soon as a bind arrives, before its challenge is looked at, so it stays stopped even
  // when the request gets no answer.
  JexPortalSessionStopBindQrspMonitorTimer(s);
  auto* request = (const QRSP20BindUserRequestContent*)ContentRecordOf(bind);
  const JexString* challenge =
      request != nullptr && (request->presence & QRSP20BINDUSERREQUESTCONTENT_CHALLENGE) != 0
          ? &request->Challenge
          : nullptr;
  // The length chooses the key: exactly 16 bytes are answered with pak, any other length with
  // pak2. Without a challenge first is false as well, but the null test below comes before the key
  // is used.
  const bool first = challenge != nullptr && challenge->length == 16;
  const JexString* key = first ? &s->pak : &s->pak2;
  JexString answer;
  if (challenge == nullptr || key->length == 0) {
    // No answer: the manager's and the session's timers decide.
  } else if (challenge->length > JEX_PORTALSESSION_MAX_CHALLENGE) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "BindUser challenge of %ld bytes refused",
                  (long)challenge->length);
  } else if (JexStringConstructDefault(&answer, s->allocator) != nullptr) {
    // Done before the answer is computed, so the capabilities from the request remain set even if
    // no answer can be made.
    SetTenantCapabilitiesFromBindRequest(s, bind);
    if (JexPortalSessionChallengeAnswer(key->text, key->length, challenge->text, challenge->length,
                                        &answer)) {
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Challenge response generated from %s",
                    first ? "pak" : "pak2");
      Answer(
          s, requestId, true,
          [&](QRSP20ResponseChoice* choice) {
            QRSP20BindUserResponse response;
            if (QRSP20BindUserResponseConstructDefault(&response, s->allocator) == nullptr) {
              JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                            "Failed to construct BindUser response");
              return false;
            }
            if (QRSP20BindUserResponseSetChallengeResponseCStr(&response, answer.text) == nullptr)
              JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                            "Could not set challenge response");
            const bool ok =
                QRSP20ResponseChoiceConstructBindUser(choice, &response, s->allocator) != nullptr;
            QRSP20BindUserResponseDestruct(&response);
            return ok;
          },
          reply, "QrspSetBindUserChallengeResponse_");
      // The check waits only for a bind that was really answered. It is stopped by the bind
      // acknowledgement or by an unbind request.
      if (reply->length != 0) JexPortalSessionStartBindCheck_(s);
    }
    if (answer.length != 0) memset(answer.text, 0, answer.length);
    JexStringDestruct(&answer);
  }
  JexPortalSessionRelease_(s);
}

void ProcessQrspBindUserAckRequest_(JexPortalSessionImpl* s, void*,
                                    const QRSP20BindUserAckRequest* ack, uint32_t requestId,
                                    JexDataBuffer* reply) {
  JexPortalSessionAddRef_(s);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "BindUserAck request received from EP Client");
  JexPortalSessionStopBindCheck_(s, false);
  auto* content = (const QRSP20BindUserAckRequestContent*)ContentRecordOf(ack);
  // An acknowledgement without content ends the bind check but causes neither an event nor a
  // response.
  if (content != nullptr) {
    // The outcome of the bind is handed on as an event instead of being acted on here. The
    // response below is written even when the event cannot be created or posted.
    JexPortalSessionEvent* event =
        JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_BindUserAck, s->allocator);
    if (event != nullptr) {
      event->data.bindUserAck = content->bindSuccess ? 1 : 0;
      if (!JexPortalSessionPostEvent_(s, event)) JexPortalSessionEventDestroy_(event);
    }
    Answer(
        s, requestId, false,
        [&](QRSP20ResponseChoice* c) {
          return EmptyChoice(c, s->allocator, &QRSP20ResponseChoiceConstructBindUserAck);
        },
        reply, "QrspSetBindUserAckResponse_");
  }
  JexPortalSessionRelease_(s);
}

void ProcessQrspUnbindUserRequest_(JexPortalSessionImpl* s, void*, const QRSP20UnbindUserRequest*,
                                   uint32_t requestId, JexDataBuffer* reply) {
  JexPortalSessionAddRef_(s);
  JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                  "Unbind request received from EP Client. Logging out...");
  JexPortalSessionStopBindCheck_(s, true);
  JexCriticalSectionEnter(&s->sessionLock);
  // The state is copied so that the application's callback runs without sessionLock held, and both
  // tests below see the same value.
  const JexPortalSessionState state = s->state;
  JexCriticalSectionLeave(&s->sessionLock);
  // An idle session has nothing to log out and only answers. A dead one is reset without the
  // callback. In the other states the callback comes first, on this thread, so it delays both the
  // reset and the response.
  if (state != JEX_PORTALSESSION_STATE_Idle) {
    if (s->callbacks.loggedOutCallback != nullptr && state != JEX_PORTALSESSION_STATE_Dead)
      s->callbacks.loggedOutCallback(&s->self, JEX_PORTALSESSION_ERRORREASON_LoggedInElsewhere,
                                     s->userData);
    JexPortalSessionCommand* reset =
        JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_Reset, s->allocator);
    // A refused command still belongs to this function and is destroyed here; a queued one must
    // not be touched again.
    if (reset != nullptr && !PostPortalCmd_(s, reset)) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
                    JexPortalSessionCommandTypeGetName(JEX_PORTALSESSION_COMMANDTYPE_Reset));
      JexPortalSessionCommandDestroy_(reset);
    }
  }
  Answer(
      s, requestId, true,
      [&](QRSP20ResponseChoice* c) {
        return EmptyChoice(c, s->allocator, &QRSP20ResponseChoiceConstructUnbindUser);
      },
      reply, "QrspSetUnbindUserResponse_");
  JexPortalSessionRelease_(s);
}

// A notification without a response: there is no reply buffer, and what the request says goes
// straight to the application's callbacks on this thread. Kinds other than the two handled here
// are ignored.
void ProcessQrspLectureModeRequest_(JexPortalSessionImpl* s, void*, const JexSharedPtr* request) {
  auto* content = (const QRSP20LectureModeRequestContent*)ContentRecordOf(request);
  auto* choice = content != nullptr ? (const QRSP20LectureChoiceRecord*)content->Lecture.object
                                    : nullptr;
  if (choice == nullptr) return;
  if (choice->kind == QRSP20LECTURECHOICEKIND_LectureStatusUpdate) {
    // The update has two parts: the content holds the lecture flag and the presenter, the
    // element's attributes hold muteAudio. Either part may be missing without affecting the other.
    const JexSharedPtr* update = &choice->LectureStatusUpdate;
    auto* fields = (const QRSP20LectureStatusUpdateTypeContent*)ContentRecordOf(update);
    auto* element = update->object != nullptr
                        ? (const QRSP20LectureStatusUpdateTypeElement*)update->object
                        : nullptr;
    auto* attributes =
        element != nullptr
            ? (const QRSP20LectureStatusUpdateTypeAttributes*)element->attributes.object
            : nullptr;
    // A field counts only when its presence bit is set, so an absent lecture flag is reported as
    // false, just as a present false is.
    const bool lecture = fields != nullptr &&
                         (fields->presence & QRSP20LECTURESTATUSUPDATETYPECONTENT_LECTURE) != 0 &&
                         fields->Lecture;
    // Points into the request's own content, or at an empty literal when there is no presenter.
    const char* presenter =
        fields != nullptr && (fields->presence &
                              QRSP20LECTURESTATUSUPDATETYPECONTENT_PRESENTERPARTICIPANTID) != 0
            ? fields->PresenterParticipantId.text
            : "";
    const bool mute = attributes != nullptr &&
                      (attributes->presence & QRSP20LECTURESTATUSUPDATETYPEATTRIBUTES_MUTEAUDIO) !=
                          0 &&
                      attributes->muteAudio;
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                 "lecture mode status=%s, presenter=%s muteAudio=%s", lecture ? "true" : "false",
                 presenter, mute ? "true" : "false");
    if (s->callbacks.lectureModeStatusCallback != nullptr)
      s->callbacks.lectureModeStatusCallback(&s->self, lecture, presenter, mute ? 1 : 0,
                                             s->userData);
  } else if (choice->kind == QRSP20LECTURECHOICEKIND_UserStatusUpdate) {
    auto* fields =
        (const QRSP20UserStatusUpdateTypeContent*)ContentRecordOf(&choice->UserStatusUpdate);
    // The presence of the notification is the whole message; no value is read from it. Other user
    // status updates end here without a callback.
    if (fields == nullptr ||
        (fields->presence & QRSP20USERSTATUSUPDATETYPECONTENT_HANDDISMISSEDNOTIFICATION) == 0)
      return;
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "User Status Update, dismissHand = true");
    if (s->callbacks.handDismissedCallback != nullptr)
      s->callbacks.handDismissedCallback(&s->self, s->userData);
  }
}

// In-call events: the media layers' transport errors, encoder pauses and
// DTLS errors, and the first use of some codecs in the conference, each
// handed to the application's listener as one ZelkaRoomInCallEvent.
#include <atomic>
#include <cstring>

#include "jex/client/jexclientroom_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// Analytics actions of the codecs.
constexpr int32_t kActionH264 = 27;
constexpr int32_t kActionH264Svc = 28;
constexpr int32_t kActionSpeexRed = 29;
constexpr int32_t kActionNone = 31;

const char* const kClassNames[] = {"ZELKA_ROOMINCALLEVENTCLASS_MediaTransport",
                                   "ZELKA_ROOMINCALLEVENTCLASS_InCallCodec",
                                   "ZELKA_ROOMINCALLEVENTCLASS_Dtls"};
const char* const kCodeNames[] = {"ZELKA_ROOMINCALLEVENTCODE_RTCPSendError",
                                  "ZELKA_ROOMINCALLEVENTCODE_RTCPReceiveError",
                                  "ZELKA_ROOMINCALLEVENTCODE_RTPSendError",
                                  "ZELKA_ROOMINCALLEVENTCODE_RTPReceiveError",
                                  "ZELKA_ROOMINCALLEVENTCODE_EncoderPausedOnLowBW",
                                  "ZELKA_ROOMINCALLEVENTCODE_EncoderResumed",
                                  "ZELKA_ROOMINCALLEVENTCODE_InCallCodecVideoH264",
                                  "ZELKA_ROOMINCALLEVENTCODE_InCallCodecVideoH264SVC",
                                  "ZELKA_ROOMINCALLEVENTCODE_InCallCodecAudioSPEEXRED",
                                  "ZELKA_ROOMINCALLEVENTCODE_DtlsError"};

void OnTransportError(void* context, bool rtcp, bool sending, const char* description) {
  ZelkaRoomPromoted r(context);
  if (r.room == nullptr) return;
  int32_t code = rtcp ? (sending ? ZELKA_ROOMINCALLEVENTCODE_RTCPSendError
                                 : ZELKA_ROOMINCALLEVENTCODE_RTCPReceiveError)
                      : (sending ? ZELKA_ROOMINCALLEVENTCODE_RTPSendError
                                 : ZELKA_ROOMINCALLEVENTCODE_RTPReceiveError);
  ZelkaRoomReportInCallEvent_(&r.handle, ZELKA_ROOMINCALLEVENTCLASS_MediaTransport, code,
                              description);
}

void OnEncoderPaused(void* context, bool paused) {
  ZelkaRoomPromoted r(context);
  if (r.room == nullptr) return;
  ZelkaRoomReportInCallEvent_(&r.handle, ZELKA_ROOMINCALLEVENTCLASS_MediaTransport,
                              paused ? ZELKA_ROOMINCALLEVENTCODE_EncoderPausedOnLowBW
                                     : ZELKA_ROOMINCALLEVENTCODE_EncoderResumed,
                              nullptr);
}

void OnDtlsError(void* context, const char* description) {
  ZelkaRoomPromoted r(context);
  if (r.room == nullptr) return;
  ZelkaRoomReportInCallEvent_(&r.handle, ZELKA_ROOMINCALLEVENTCLASS_Dtls,
                              ZELKA_ROOMINCALLEVENTCODE_DtlsError, description);
}

// Sends the action and raises the event unless it was the last one of its
// kind.
void FirstUse(const JexSharedVoidPtr* handle, ZelkaEndpoint* endpoint, std::atomic<int32_t>* last,
              int32_t action, int32_t code, const char* text) {
  if (last->exchange(action) == action) return;
  ZelkaEndpointGoogleAnalyticsSendAction(endpoint, action);
  ZelkaRoomReportInCallEvent_(handle, ZELKA_ROOMINCALLEVENTCLASS_InCallCodec, code, text);
}

}  // namespace

const char* ZelkaRoomInCallEventClassToString(int32_t type) {
  return type >= 0 && type < (int32_t)(sizeof kClassNames / sizeof *kClassNames)
             ? kClassNames[type]
             : "ZELKA_ROOMINCALLEVENTCLASS_UnKnown";
}

const char* ZelkaRoomInCallEventCodeToString(int32_t code) {
  return code >= 0 && code < (int32_t)(sizeof kCodeNames / sizeof *kCodeNames)
             ? kCodeNames[code]
             : "ZELKA_ROOMINCALLEVENTCODE_UnKnown";
}

bool ZelkaRoomRegisterInCallEventListener(const JexSharedVoidPtr* handle,
                                          ZelkaRoomOnInCallEvent onInCallEvent) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  if (onInCallEvent == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Register called with null");
    return false;
  }
  room->onInCallEvent.store(onInCallEvent);
  JexRoomSetMediaTransportErrorCallback(&room->jexRoom, &OnTransportError);
  JexRoomSetEncoderPausedCallback(&room->jexRoom, &OnEncoderPaused);
  JexRoomSetDtlsErrorCallback(&room->jexRoom, &OnDtlsError);
  return true;
}

bool ZelkaRoomUnregisterInCallEventListener(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  room->onInCallEvent.store(nullptr);
  JexRoomClearDtlsErrorCallback(&room->jexRoom);
  JexRoomClearEncoderPausedCallback(&room->jexRoom);
  JexRoomClearMediaTransportErrorCallback(&room->jexRoom);
  return true;
}

bool ZelkaRoomReportInCallEvent_(const JexSharedVoidPtr* handle, int32_t type, int32_t code,
                                 const char* description) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaRoomOnInCallEvent listener = room != nullptr ? room->onInCallEvent.load() : nullptr;
  if (listener == nullptr) return false;
  JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(),
                "Received in call event, type : %s, code : %s, description : %s",
                ZelkaRoomInCallEventClassToString(type), ZelkaRoomInCallEventCodeToString(code),
                description != nullptr ? description : "NULL");
  ZelkaRoomInCallEvent event;
  if (ZelkaRoomInCallEventConstructDefault(&event, room->allocator) == nullptr) return false;
  event.type = type;
  event.code = code;
  bool ok = description == nullptr ||
            JexStringAssignCStr(&event.details, description) != nullptr;
  if (ok) zelkaapi::CallApp(listener, handle, &event);
  ZelkaRoomInCallEventDestruct(&event);
  return ok;
}

void ZelkaRoomReportCodecUse_(const JexSharedVoidPtr* handle, int32_t kind, const char* codecName) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || codecName == nullptr) return;
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) return;
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoom");
  if (e != nullptr && kind == 1) {
    if (strstr(codecName, "H264-SVC") != nullptr) {
      FirstUse(handle, e, &room->lastVideoCodecAction, kActionH264Svc,
               ZELKA_ROOMINCALLEVENTCODE_InCallCodecVideoH264SVC,
               "H264-SVC video codec is used in a conference");
    } else if (strstr(codecName, "H264") != nullptr) {
      FirstUse(handle, e, &room->lastVideoCodecAction, kActionH264,
               ZELKA_ROOMINCALLEVENTCODE_InCallCodecVideoH264,
               "H264 video codec is used in a conference");
    }
  } else if (e != nullptr && kind == 0 && strstr(codecName, "SPEEX RED") != nullptr) {
    FirstUse(handle, e, &room->lastAudioCodecAction, kActionSpeexRed,
             ZELKA_ROOMINCALLEVENTCODE_InCallCodecAudioSPEEXRED,
             "SPEEX RED audio codec is used in a conference");
  }
  JexSharedVoidPtrDestruct(&endpoint);
}

void ZelkaRoomResetCodecActions_(ZelkaRoomImpl* room) {
  room->lastVideoCodecAction.store(kActionNone);
  room->lastAudioCodecAction.store(kActionNone);
}

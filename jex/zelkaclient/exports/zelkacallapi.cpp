// The call's exports: thin checks in front of the call object.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "zelkaapi_usercall.h"

extern "C" {

ZELKA_EXPORT bool ZelkaUserCreateCallNative(JexSharedVoidPtr* user, const char* calleeId,
                                            const char* createToken,
                                            ZelkaUserOnCallCreated onCallCreated) {
  ZELKA_API_HANDLES(false, &user);
  if (!ZelkaApiCheckArgument_(calleeId, __func__, "callee id") ||
      !ZelkaApiCheckArgument_(createToken, __func__, "create token"))
    return false;
  return ZelkaUserCreateCall(user, calleeId, createToken, onCallCreated);
}

ZELKA_EXPORT JexSharedVoidPtr* ZelkaCallConstructCopyNative(const JexSharedVoidPtr* call) {
  ZELKA_API_HANDLES(nullptr, &call);
  if (ZelkaCallGet_(call, __func__) == nullptr) return nullptr;
  return ZelkaApiHandleConstructCopy_(call, __func__);
}

ZELKA_EXPORT void ZelkaCallDestructNative(JexSharedVoidPtr* call) {
  zelkaapi::DestructExport(call, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return ZelkaCallGet_(block, api) != nullptr;
  });
}

ZELKA_EXPORT bool ZelkaCallInitiateNative(JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                                          ZelkaCallOnEnded onEnded) {
  ZELKA_API_HANDLES(false, &call);
  return ZelkaCallInitiate(call, onPeerJoined, onEnded);
}

ZELKA_EXPORT bool ZelkaCallAcceptNative(JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                                        ZelkaCallOnEnded onEnded) {
  ZELKA_API_HANDLES(false, &call);
  return ZelkaCallAccept(call, onPeerJoined, onEnded);
}

ZELKA_EXPORT bool ZelkaCallRejectNative(JexSharedVoidPtr* call) {
  ZELKA_API_HANDLES(false, &call);
  return ZelkaCallReject(call);
}

ZELKA_EXPORT bool ZelkaCallHangUpNative(JexSharedVoidPtr* call) {
  ZELKA_API_HANDLES(false, &call);
  return ZelkaCallHangUp(call);
}

ZELKA_EXPORT const char* ZelkaCallGetIdNative(const JexSharedVoidPtr* call) {
  ZELKA_API_HANDLES("", &call);
  return ZelkaCallGetId(call);
}

ZELKA_EXPORT const JexSharedVoidPtr* ZelkaCallGetUserNative(const JexSharedVoidPtr* call) {
  ZELKA_API_HANDLES(nullptr, &call);
  return ZelkaCallGetUser(call);
}

ZELKA_EXPORT void* ZelkaCallGetUserDataNative(const JexSharedVoidPtr* call) {
  ZELKA_API_HANDLES(nullptr, &call);
  return ZelkaCallGetUserData(call);
}

ZELKA_EXPORT void ZelkaCallSetUserDataNative(JexSharedVoidPtr* call, void* userData) {
  ZELKA_API_HANDLES(, &call);
  ZelkaCallSetUserData(call, userData);
}

ZELKA_EXPORT const char* ZelkaCallGetSubjectNative(const JexSharedVoidPtr* call) {
  ZELKA_API_HANDLES("", &call);
  return ZelkaCallGetSubject(call);
}

ZELKA_EXPORT bool ZelkaCallSetSubjectNative(JexSharedVoidPtr* call, const char* subject) {
  ZELKA_API_HANDLES(false, &call);
  if (!ZelkaApiCheckArgument_(subject, __func__, "subject")) return false;
  return ZelkaCallSetSubject(call, subject);
}

ZELKA_EXPORT bool ZelkaCallSendMessageNative(JexSharedVoidPtr* call, const char* message) {
  ZELKA_API_HANDLES(false, &call);
  if (!ZelkaApiCheckArgument_(message, __func__, "message")) return false;
  return ZelkaCallSendMessage(call, message);
}

ZELKA_EXPORT bool ZelkaCallRegisterSubjectEventListenerNative(
    JexSharedVoidPtr* call, ZelkaCallOnSubjectChanged onSubjectChanged) {
  ZELKA_API_HANDLES(false, &call);
  return ZelkaCallRegisterSubjectEventListener(call, onSubjectChanged);
}

ZELKA_EXPORT bool ZelkaCallRegisterMessageEventListenerNative(
    JexSharedVoidPtr* call, ZelkaCallOnMessage onMessageReceived,
    ZelkaCallOnMessage onMessageAcknowledged, ZelkaCallOnMessage onMessageRead,
    ZelkaCallOnMessage onMessageTyping) {
  ZELKA_API_HANDLES(false, &call);
  return ZelkaCallRegisterMessageEventListener(call, onMessageReceived, onMessageAcknowledged,
                                               onMessageRead, onMessageTyping);
}

}  // extern "C"

// The call's exports: thin checks in front of the call object.
#include "jex/zelkaclient/zelkaapi_impl.h"
#include "jex/zelkaclient/zelkacall.h"
#include "zelkaapi_usercall.h"

extern "C" {

// Only the two texts are checked here; the user handle and the callback go on to
// ZelkaUserCreateCall as given.
ZELKA_EXPORT bool ZelkaUserCreateCallNative(JexSharedVoidPtr* user, const char* calleeId,
                                            const char* createToken,
                                            ZelkaUserOnCallCreated onCallCreated) {
  // The test stops at the first null text, so when both are null only the callee id is logged.
  if (!ZelkaApiCheckArgument_(calleeId, __func__, "callee id") ||
      !ZelkaApiCheckArgument_(createToken, __func__, "create token"))
    return false;
  return ZelkaUserCreateCall(user, calleeId, createToken, onCallCreated);
}

// The copy is a further strong reference in its own block, to be given back through
// ZelkaCallDestructNative. The original and the copy are released separately.
ZELKA_EXPORT JexSharedVoidPtr* ZelkaCallConstructCopyNative(const JexSharedVoidPtr* call) {
  // ZelkaApiHandleConstructCopy_ takes no kind argument and would copy an empty source to an empty
  // block, so the call's own getter has to accept the handle first.
  if (ZelkaCallGet_(call, __func__) == nullptr) return nullptr;
  return ZelkaApiHandleConstructCopy_(call, __func__);
}

// Unlike the copy, this does not go through ZelkaCallGet_. The block is freed along with its
// reference, so the pointer must not be used afterwards, even if other handles keep the call
// alive.
ZELKA_EXPORT void ZelkaCallDestructNative(JexSharedVoidPtr* call) {
  ZelkaApiHandleDestruct_(call, __func__);
}

ZELKA_EXPORT bool ZelkaCallInitiateNative(JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                                          ZelkaCallOnEnded onEnded) {
  return ZelkaCallInitiate(call, onPeerJoined, onEnded);
}

ZELKA_EXPORT bool ZelkaCallAcceptNative(JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                                        ZelkaCallOnEnded onEnded) {
  return ZelkaCallAccept(call, onPeerJoined, onEnded);
}

ZELKA_EXPORT bool ZelkaCallRejectNative(JexSharedVoidPtr* call) { return ZelkaCallReject(call); }

ZELKA_EXPORT bool ZelkaCallHangUpNative(JexSharedVoidPtr* call) { return ZelkaCallHangUp(call); }

ZELKA_EXPORT const char* ZelkaCallGetIdNative(const JexSharedVoidPtr* call) {
  return ZelkaCallGetId(call);
}

// No new reference is made here: the pointer from ZelkaCallGetUser is handed on as it is, unlike
// the result of ZelkaCallConstructCopyNative.
ZELKA_EXPORT const JexSharedVoidPtr* ZelkaCallGetUserNative(const JexSharedVoidPtr* call) {
  return ZelkaCallGetUser(call);
}

ZELKA_EXPORT void* ZelkaCallGetUserDataNative(const JexSharedVoidPtr* call) {
  return ZelkaCallGetUserData(call);
}

// Returns nothing, so the application cannot tell from this export whether the word was stored.
ZELKA_EXPORT void ZelkaCallSetUserDataNative(JexSharedVoidPtr* call, void* userData) {
  ZelkaCallSetUserData(call, userData);
}

ZELKA_EXPORT const char* ZelkaCallGetSubjectNative(const JexSharedVoidPtr* call) {
  return ZelkaCallGetSubject(call);
}

ZELKA_EXPORT bool ZelkaCallSetSubjectNative(JexSharedVoidPtr* call, const char* subject) {
  // Only a null subject is refused here; an empty one is a valid pointer and reaches
  // ZelkaCallSetSubject.
  if (!ZelkaApiCheckArgument_(subject, __func__, "subject")) return false;
  return ZelkaCallSetSubject(call, subject);
}

ZELKA_EXPORT bool ZelkaCallSendMessageNative(JexSharedVoidPtr* call, const char* message) {
  if (!ZelkaApiCheckArgument_(message, __func__, "message")) return false;
  return ZelkaCallSendMessage(call, message);
}

ZELKA_EXPORT bool ZelkaCallRegisterSubjectEventListenerNative(
    JexSharedVoidPtr* call, ZelkaCallOnSubjectChanged onSubjectChanged) {
  return ZelkaCallRegisterSubjectEventListener(call, onSubjectChanged);
}

// All four callbacks have the same type, so the compiler cannot catch two of them swapped; the
// order received, acknowledged, read, typing must match in the declaration and the forwarded call.
ZELKA_EXPORT bool ZelkaCallRegisterMessageEventListenerNative(
    JexSharedVoidPtr* call, ZelkaCallOnMessage onMessageReceived,
    ZelkaCallOnMessage onMessageAcknowledged, ZelkaCallOnMessage onMessageRead,
    ZelkaCallOnMessage onMessageTyping) {
  return ZelkaCallRegisterMessageEventListener(call, onMessageReceived, onMessageAcknowledged,
                                               onMessageRead, onMessageTyping);
}

}  // extern "C"

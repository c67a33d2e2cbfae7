/* Point-to-point calls of the signed-in user: the call object, its end
 * reasons and callbacks, and the exports. Included by ZelkaClient.h;
 * compiles as C99 and as C++.
 *
 * Handles. A call is an API object: ZelkaUserCreateCallNative's
 * onCallCreated and the call listener of zelkaapi_userobject.h hand out a
 * handle borrowed for the callback (copy it with ZelkaCallConstructCopyNative
 * to keep the call; release each copy with ZelkaCallDestructNative). The
 * call lives while a handle or its user holds it. ZelkaCallGetUserNative's
 * handle is borrowed: valid while the call lives.
 *
 * Threads. onCallCreated runs inside ZelkaUserCreateCallNative, on the
 * caller's thread. onPeerJoined and onEnded run on framework threads (the
 * signalling session's), with no lock of the call held: they may hang up
 * or release the call. onEnded is called once per call. Arguments are
 * borrowed for the call; a null text is refused (false, logged). */
#ifndef ZELKA_ZELKAAPI_USERCALL_H
#define ZELKA_ZELKAAPI_USERCALL_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"

/* Why a call ended. */
typedef int32_t ZelkaCallEndReason;
#define ZELKA_CALLENDREASON_Ended 0
#define ZELKA_CALLENDREASON_ConnectionFailed 1
#define ZELKA_CALLENDREASON_ConnectionLost 2
#define ZELKA_CALLENDREASON_ParticipantBusy 3
#define ZELKA_CALLENDREASON_ParticipantRejected 4
#define ZELKA_CALLENDREASON_ParticipantEnded 5
#define ZELKA_CALLENDREASON_MiscError 6

/* Inside ZelkaUserCreateCallNative: result 0, the call and the token it was
 * made with (read it with ZelkaUserOnCallCreatedGetcreateTokenCStr). */
typedef void (*ZelkaUserOnCallCreated)(JexSharedVoidPtr* user, JexSharedVoidPtr* call,
                                       int32_t result, const JexString* createToken);
/* The other party is connected; reserved is always 0. */
typedef void (*ZelkaCallOnPeerJoined)(JexSharedVoidPtr* call, int32_t reserved,
                                      JexSharedVoidPtr* participant);
/* The call ended; participant is the other party while connected, else
 * null. */
typedef void (*ZelkaCallOnEnded)(JexSharedVoidPtr* call, JexSharedVoidPtr* participant,
                                 ZelkaCallEndReason reason);
/* Calls carry no subject and no messages: these callbacks are stored and
 * never called. */
typedef void (*ZelkaCallOnSubjectChanged)(JexSharedVoidPtr* call, const JexString* subject);
typedef void (*ZelkaCallOnMessage)(JexSharedVoidPtr* call, const ZelkaChatMessage* message);

ZELKA_EXTERN_C_BEGIN

/* Places a call to calleeId (a contact's id); true when the call was made
 * and handed to onCallCreated (may be null). False (no callback) when the
 * user is not logged in or the call cannot be made. */
ZELKA_EXPORT bool ZelkaUserCreateCallNative(JexSharedVoidPtr* user, const char* calleeId,
                                            const char* createToken,
                                            ZelkaUserOnCallCreated onCallCreated);

ZELKA_EXPORT JexSharedVoidPtr* ZelkaCallConstructCopyNative(const JexSharedVoidPtr* call);
ZELKA_EXPORT void ZelkaCallDestructNative(JexSharedVoidPtr* call);
/* An outgoing call: stores the callbacks and sends the local sources once
 * the other party answers. */
ZELKA_EXPORT bool ZelkaCallInitiateNative(JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                                          ZelkaCallOnEnded onEnded);
/* An incoming call: stores the callbacks and answers. */
ZELKA_EXPORT bool ZelkaCallAcceptNative(JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                                        ZelkaCallOnEnded onEnded);
ZELKA_EXPORT bool ZelkaCallRejectNative(JexSharedVoidPtr* call);
ZELKA_EXPORT bool ZelkaCallHangUpNative(JexSharedVoidPtr* call);
/* The other party's id ("" for a null handle). */
ZELKA_EXPORT const char* ZelkaCallGetIdNative(const JexSharedVoidPtr* call);
ZELKA_EXPORT const JexSharedVoidPtr* ZelkaCallGetUserNative(const JexSharedVoidPtr* call);
ZELKA_EXPORT void* ZelkaCallGetUserDataNative(const JexSharedVoidPtr* call);
ZELKA_EXPORT void ZelkaCallSetUserDataNative(JexSharedVoidPtr* call, void* userData);
/* Always "": calls have no subject; SetSubject is false. */
ZELKA_EXPORT const char* ZelkaCallGetSubjectNative(const JexSharedVoidPtr* call);
ZELKA_EXPORT bool ZelkaCallSetSubjectNative(JexSharedVoidPtr* call, const char* subject);
/* False: calls carry no messages. */
ZELKA_EXPORT bool ZelkaCallSendMessageNative(JexSharedVoidPtr* call, const char* message);
ZELKA_EXPORT bool ZelkaCallRegisterSubjectEventListenerNative(
    JexSharedVoidPtr* call, ZelkaCallOnSubjectChanged onSubjectChanged);
ZELKA_EXPORT bool ZelkaCallRegisterMessageEventListenerNative(
    JexSharedVoidPtr* call, ZelkaCallOnMessage onMessageReceived,
    ZelkaCallOnMessage onMessageAcknowledged, ZelkaCallOnMessage onMessageRead,
    ZelkaCallOnMessage onMessageTyping);

ZELKA_EXTERN_C_END

#endif

// The user's login state: the ZELKA_USERSTATE value, the application's
// callbacks of the login in progress and the login time-out, kept so that
// threads racing on them cannot report a login twice or overwrite another
// login's callbacks.
//
// Model. A login claims the user (Idle to LoggingIn) before it touches
// anything; a second login, or an authentication-types query, while the
// user is not Idle is refused and leaves the first alone. The claim stores
// the login's callbacks and marks a completion pending. The completion
// (the service's answer, the time-out on the timer lane, or a login that
// could not be handed to the service) takes the pending mark with one
// exchange: exactly one of them completes the login, stops the timer and
// takes onLoginComplete; the others find nothing to do. Connection-status
// events move LoggedIn and Reconnecting into each other; a logout's
// completion returns to Idle from any state and clears the callbacks.
//
// Every field is atomic: the application's thread, the socket loop, the
// "ZelkaUserTimer" lane and the endpoint's worker read and write them
// without a lock, and no lock is held while a callback runs.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERLOGIN_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERLOGIN_H

#include <atomic>

#include "ZelkaClient.h"
#include "jex/os/jextimer.h"
#include "jex/zelkaclient/core/zelkalisteners.h"

// The five callbacks a login stores.
struct ZelkaUserLoginCallbacks {
  ZelkaUserOnLoginComplete onLoginComplete;
  ZelkaUserOnLoggedOut onLoggedOut;
  ZelkaUserOnConnectionStatusChanged onConnectionStatusChanged;
  ZelkaUserOnTokenReceived onTokenReceived;
  ZelkaUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest;
};

// Runs the completion of a login that timed out (on the timer's lane):
// ZelkaUserLoginComplete's caller with ConnectionTimeout.
typedef void (*ZelkaUserLoginTimeoutFunc)(void* owner);

struct ZelkaUserLogin {
  std::atomic<int32_t> state;            // ZelkaUserState
  std::atomic<bool> completionPending;   // a login awaits its one completion
  ZelkaListenerSlot<ZelkaUserOnLoginComplete> onLoginComplete;
  ZelkaListenerSlot<ZelkaUserOnLoggedOut> onLoggedOut;
  ZelkaListenerSlot<ZelkaUserOnConnectionStatusChanged> onConnectionStatusChanged;
  ZelkaListenerSlot<ZelkaUserOnTokenReceived> onTokenReceived;
  ZelkaListenerSlot<ZelkaUserOnWebProxyCredentialsRequest> onWebProxyCredentialsRequest;
  JexTimer timer;        // the login time-out, on the user's timer lane
  JexTime timeout;       // 45 s
  ZelkaUserLoginTimeoutFunc onTimeout;
  void* owner;
};

// Idle, no callbacks, the time-out timer on the manager. Null when the
// timer cannot be built.
ZelkaUserLogin* ZelkaUserLoginConstruct(ZelkaUserLogin* login, JexTimerManager* timerManager,
                                        ZelkaUserLoginTimeoutFunc onTimeout, void* owner);
// Stops the timer (waiting for a time-out running on another thread).
void ZelkaUserLoginDestruct(ZelkaUserLogin* login);

int32_t ZelkaUserLoginGetState(const ZelkaUserLogin* login);

// Claims the user for a login: Idle to LoggingIn, then stores the
// callbacks and marks the completion pending. False, nothing changed, when
// the user is not Idle.
bool ZelkaUserLoginBegin(ZelkaUserLogin* login, const ZelkaUserLoginCallbacks* callbacks);
// The login was claimed but could not be handed to the service (nothing
// was reported): back to Idle, callbacks cleared, nothing pending.
void ZelkaUserLoginAbandon(ZelkaUserLogin* login);
// The login went to the service: the time-out starts. False when the
// timer cannot start (the login then waits for the service alone).
bool ZelkaUserLoginArmTimeout(ZelkaUserLogin* login);

// The one completion of the login in progress. False when there is none
// (already completed, timed out, logged out, or never begun): the caller
// reports nothing. True: the timer is stopped, the state is LoggedIn for
// OK and Idle otherwise (then the other callbacks are cleared), and
// *onComplete holds the application's callback (may be null), taken out
// of its slot.
bool ZelkaUserLoginComplete(ZelkaUserLogin* login, ZelkaUserLoginResult result,
                            ZelkaUserOnLoginComplete* onComplete);

// A connection-status event (the service's status, 0 meaning OK): a
// non-OK status moves LoggedIn to Reconnecting, OK moves Reconnecting to
// LoggedIn. True when the move back to LoggedIn happened (reconnection
// should try now). *changed (may be null) tells whether the state moved.
bool ZelkaUserLoginOnConnectionStatus(ZelkaUserLogin* login, int32_t status, bool* changed);

// The logout completed: Idle from any state, the pending completion
// dropped, the callbacks cleared. Returns the logged-out callback that was
// stored (may be null) for the caller to call.
ZelkaUserOnLoggedOut ZelkaUserLoginLoggedOut(ZelkaUserLogin* login);

// The authentication-types query: Idle to GettingAuthTypes (false,
// nothing changed, otherwise) and back to Idle.
bool ZelkaUserLoginBeginAuthTypes(ZelkaUserLogin* login);
void ZelkaUserLoginEndAuthTypes(ZelkaUserLogin* login);

#endif

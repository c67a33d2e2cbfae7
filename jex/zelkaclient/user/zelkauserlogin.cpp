// The user's login state, callbacks and time-out.
#include "jex/zelkaclient/user/zelkauserlogin.h"

// The record is named "struct ZelkaUserLogin" throughout: the user's login call of the same
// name (zelkauser.h) hides the plain type name wherever it is declared before this file, as in
// a unity batch.

namespace {

// JexTime counts nanoseconds, so 45 s is 45 times 1,000,000,000.
constexpr JexTime kLoginTimeout = 45000000000LL;  // 45 s

// Changes no state itself. The owner's function has to go through ZelkaUserLoginComplete, which
// decides whether a login is still waiting.
void OnTimer(JexTimer*, void* data) {
  struct ZelkaUserLogin* login = static_cast<struct ZelkaUserLogin*>(data);
  login->onTimeout(login->owner);
}

// onLoginComplete is left out because ZelkaUserLoginComplete takes it out of its slot separately,
// while these four stay stored for the whole session after a successful login.
void ClearSessionCallbacks(struct ZelkaUserLogin* login) {
  login->onLoggedOut.Store(nullptr);
  login->onConnectionStatusChanged.Store(nullptr);
  login->onTokenReceived.Store(nullptr);
  login->onWebProxyCredentialsRequest.Store(nullptr);
}

}  // namespace

struct ZelkaUserLogin* ZelkaUserLoginConstruct(struct ZelkaUserLogin* login,
                                               JexTimerManager* timerManager,
                                               ZelkaUserLoginTimeoutFunc onTimeout, void* owner) {
  login->state.store(ZELKA_USERSTATE_Idle);
  login->completionPending.store(false);
  login->onLoginComplete.Store(nullptr);
  ClearSessionCallbacks(login);
  login->timeout = kLoginTimeout;
  // Stored before the timer is built, since OnTimer reads onTimeout and owner through the login
  // pointer the timer is given.
  login->onTimeout = onTimeout;
  login->owner = owner;
  if (JexTimerConstruct(&login->timer, &OnTimer, login, timerManager) == nullptr) return nullptr;
  return login;
}

void ZelkaUserLoginDestruct(struct ZelkaUserLogin* login) { JexTimerDestruct(&login->timer); }

int32_t ZelkaUserLoginGetState(const struct ZelkaUserLogin* login) { return login->state.load(); }

bool ZelkaUserLoginBegin(struct ZelkaUserLogin* login, const ZelkaUserLoginCallbacks* callbacks) {
  int32_t idle = ZELKA_USERSTATE_Idle;
  // On failure the exchange writes the state it found into idle, which is why a local copy is
  // passed.
  if (!login->state.compare_exchange_strong(idle, ZELKA_USERSTATE_LoggingIn)) return false;
  login->onLoginComplete.Store(callbacks->onLoginComplete);
  login->onLoggedOut.Store(callbacks->onLoggedOut);
  login->onConnectionStatusChanged.Store(callbacks->onConnectionStatusChanged);
  login->onTokenReceived.Store(callbacks->onTokenReceived);
  login->onWebProxyCredentialsRequest.Store(callbacks->onWebProxyCredentialsRequest);
  // Set last, so whoever takes the mark finds the callbacks in place. Set earlier, a completion
  // could take a null onLoginComplete and report nothing.
  login->completionPending.store(true);
  return true;
}

void ZelkaUserLoginAbandon(struct ZelkaUserLogin* login) {
  if (!login->completionPending.exchange(false)) return;
  login->onLoginComplete.Store(nullptr);
  ClearSessionCallbacks(login);
  // Idle comes last: until then no new login can claim the user, so the clearing above cannot wipe
  // a newer login's callbacks.
  login->state.store(ZELKA_USERSTATE_Idle);
}

bool ZelkaUserLoginArmTimeout(struct ZelkaUserLogin* login) {
  return JexTimerStart(&login->timer, login->timeout);
}

bool ZelkaUserLoginComplete(struct ZelkaUserLogin* login, ZelkaUserLoginResult result,
                            ZelkaUserOnLoginComplete* onComplete) {
  *onComplete = nullptr;
  // If the service answers just as the 45 s run out, the first exchange gets true and goes on; the
  // second gets false and leaves with *onComplete null.
  if (!login->completionPending.exchange(false)) return false;
  // From the time-out's own callback this only marks the timer stopped.
  JexTimerStop(&login->timer);
  *onComplete = login->onLoginComplete.function.exchange(nullptr);
  if (result == ZELKA_USERLOGINRESULT_OK) {
    int32_t loggingIn = ZELKA_USERSTATE_LoggingIn;
    // An exchange rather than a plain store: if a logout has already moved the state to Idle, a
    // late OK does not turn it back to LoggedIn.
    login->state.compare_exchange_strong(loggingIn, ZELKA_USERSTATE_LoggedIn);
  } else {
    ClearSessionCallbacks(login);
    login->state.store(ZELKA_USERSTATE_Idle);
  }
  return true;
}

// From LoggedIn, the statuses 5, 5, 0, 0 set *changed to true, false, true, false, and only the
// third call returns true. During LoggingIn neither exchange matches, so the event moves nothing.
bool ZelkaUserLoginOnConnectionStatus(struct ZelkaUserLogin* login, int32_t status, bool* changed) {
  bool moved;
  bool tryNow = false;
  if (status != 0) {
    int32_t loggedIn = ZELKA_USERSTATE_LoggedIn;
    moved = login->state.compare_exchange_strong(loggedIn, ZELKA_USERSTATE_Reconnecting);
  } else {
    int32_t reconnecting = ZELKA_USERSTATE_Reconnecting;
    moved = login->state.compare_exchange_strong(reconnecting, ZELKA_USERSTATE_LoggedIn);
    tryNow = moved;
  }
  if (changed != nullptr) *changed = moved;
  return tryNow;
}

ZelkaUserOnLoggedOut ZelkaUserLoginLoggedOut(struct ZelkaUserLogin* login) {
  login->completionPending.store(false);
  JexTimerStop(&login->timer);
  login->state.store(ZELKA_USERSTATE_Idle);
  // Taken out before ClearSessionCallbacks empties the slot; of two logouts racing here, only one
  // gets the callback.
  ZelkaUserOnLoggedOut onLoggedOut = login->onLoggedOut.function.exchange(nullptr);
  login->onLoginComplete.Store(nullptr);
  ClearSessionCallbacks(login);
  return onLoggedOut;
}

bool ZelkaUserLoginBeginAuthTypes(struct ZelkaUserLogin* login) {
  int32_t idle = ZELKA_USERSTATE_Idle;
  return login->state.compare_exchange_strong(idle, ZELKA_USERSTATE_GettingAuthTypes);
}

void ZelkaUserLoginEndAuthTypes(struct ZelkaUserLogin* login) {
  int32_t querying = ZELKA_USERSTATE_GettingAuthTypes;
  // Goes back to Idle only from GettingAuthTypes, so a late end of the query cannot reset a login
  // that has claimed the user since.
  login->state.compare_exchange_strong(querying, ZELKA_USERSTATE_Idle);
}

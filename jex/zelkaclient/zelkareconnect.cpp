/*
 * Keeps the automatic reconnection settings that live inside the endpoint's record.
 * ZelkaEndpointReconnectBuild must have made the lock before any setter or getter runs, and
 * ZelkaEndpointReconnectUndo ends its life. The endpoint operations forward to the ZelkaReconnect
 * functions, which reach the fields through Read and Write, one lock hold per field. The combined
 * getter takes the lock itself, because it needs all three values from one moment.
 */
#include "jex/zelkaclient/zelkareconnect.h"
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/zelkaapi.h"
#include "jex/zelkaclient/zelkaendpoint.h"

namespace {

JexLogCategory Category() { return JexLogRegisterCategory("ZelkaClient", "Application Client library"); }

// Enters the section for the lifetime of the object, so every return path of the enclosing scope
// leaves it.
struct Hold {
  explicit Hold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~Hold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// The pointer to member picks the field. The returned copy is made before hold is destroyed, so it
// is still read under the lock.
template <typename T>
T Read(ZelkaReconnect* r, T ZelkaReconnect::*member) {
  Hold hold(&r->settingsLock);
  return r->*member;
}

template <typename T>
void Write(ZelkaReconnect* r, T ZelkaReconnect::*member, T value) {
  Hold hold(&r->settingsLock);
  r->*member = value;
}

}  // namespace

// The lock comes first because it is the only step that can fail; on false no setting has been
// written.
bool ZelkaEndpointReconnectBuild(ZelkaEndpoint* e) {
  ZelkaReconnect* r = &e->reconnect;
  if (JexCriticalSectionConstruct(&r->settingsLock) == nullptr) return false;
  r->autoReconnect = false;
  r->maxAttempts = 3;
  r->backOff = 5;
  JEX_LOG_INFO(Category(), "Construct zelka reconnect.");
  return true;
}

void ZelkaEndpointReconnectUndo(ZelkaEndpoint* e) { JexCriticalSectionDestruct(&e->reconnect.settingsLock); }

bool ZelkaReconnectSetAutoReconnect(ZelkaReconnect* r, bool enable) {
  JEX_LOG_DEBUG(Category(), "%s auto-reconnect.", enable ? "Enable" : "Disable");
  Write(r, &ZelkaReconnect::autoReconnect, enable);
  return true;
}

bool ZelkaReconnectSetMaxAttempts(ZelkaReconnect* r, uint32_t maxAttempts) {
  JEX_LOG_DEBUG(Category(), "Set max attempts to %u.", maxAttempts);
  Write(r, &ZelkaReconnect::maxAttempts, maxAttempts);
  return true;
}

bool ZelkaReconnectSetAttemptBackOff(ZelkaReconnect* r, uint32_t seconds) {
  JEX_LOG_DEBUG(Category(), "Set back off time to %u sec.", seconds);
  Write(r, &ZelkaReconnect::backOff, seconds);
  return true;
}

bool ZelkaReconnectGetAutoReconnect(ZelkaReconnect* r) { return Read(r, &ZelkaReconnect::autoReconnect); }
uint32_t ZelkaReconnectGetMaxAttempts(ZelkaReconnect* r) { return Read(r, &ZelkaReconnect::maxAttempts); }
uint32_t ZelkaReconnectGetAttemptBackOff(ZelkaReconnect* r) { return Read(r, &ZelkaReconnect::backOff); }

bool ZelkaEndpointSetAutoReconnect(ZelkaEndpoint* e, bool enable) {
  return ZelkaReconnectSetAutoReconnect(&e->reconnect, enable);
}
bool ZelkaEndpointSetAutoReconnectMaxAttempts(ZelkaEndpoint* e, uint32_t maxAttempts) {
  return ZelkaReconnectSetMaxAttempts(&e->reconnect, maxAttempts);
}
bool ZelkaEndpointSetAutoReconnectAttemptBackOff(ZelkaEndpoint* e, uint32_t seconds) {
  return ZelkaReconnectSetAttemptBackOff(&e->reconnect, seconds);
}
bool ZelkaEndpointGetAutoReconnect(ZelkaEndpoint* e) { return ZelkaReconnectGetAutoReconnect(&e->reconnect); }
uint32_t ZelkaEndpointGetAutoReconnectMaxAttempts(ZelkaEndpoint* e) {
  return ZelkaReconnectGetMaxAttempts(&e->reconnect);
}
uint32_t ZelkaEndpointGetAutoReconnectAttemptBackOff(ZelkaEndpoint* e) {
  return ZelkaReconnectGetAttemptBackOff(&e->reconnect);
}

bool ZelkaEndpointGetAutoReconnectSetting(ZelkaEndpoint* e,
                                          ZelkaEndpointOnGetAutoReconnectSetting onComplete) {
  // Without a callback there is nothing to deliver, so the endpoint is not even promoted.
  if (onComplete == nullptr) return true;
  JexSharedVoidPtr strong;
  // The strong handle keeps the endpoint alive through the callback and is the handle passed to
  // it; it is released right after.
  if (!ZelkaApiObjectPromote_(&e->head, &strong)) return false;
  bool enabled;
  uint32_t backOff;
  uint32_t maxAttempts;
  {
    // One hold covers all three reads. With three separate getter calls, a setter running in
    // between could yield a mix of old and new values.
    Hold hold(&e->reconnect.settingsLock);
    enabled = e->reconnect.autoReconnect;
    backOff = e->reconnect.backOff;
    maxAttempts = e->reconnect.maxAttempts;
  }
  // Back-off goes before the attempt count, so an untouched record reports false, 5, 3. Both are
  // uint32_t, so a swap would compile unnoticed.
  onComplete(&strong, enabled, backOff, maxAttempts);
  JexSharedVoidPtrDestruct(&strong);
  return true;
}

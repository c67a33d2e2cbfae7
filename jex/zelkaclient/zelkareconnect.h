// Automatic reconnection of the endpoint's rooms: its settings.
//
// The endpoint keeps one reconnection record. Its three settings (enabled,
// maximum attempts, back-off in seconds) are guarded by the record's own
// settings lock, which is never held while anything is called: setters and
// getters may run on any thread, also inside application callbacks.
// Automatic reconnection is off until the application turns it on; no value
// of a setting is refused.
#ifndef JEX_ZELKACLIENT_ZELKARECONNECT_H
#define JEX_ZELKACLIENT_ZELKARECONNECT_H

#include <stdint.h>
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"

struct ZelkaEndpoint;

struct ZelkaReconnect {
  JexCriticalSection settingsLock;
  bool autoReconnect;    // false at start
  uint32_t maxAttempts;  // 3 at start
  uint32_t backOff;      // seconds, 5 at start
};

// Construction step of the endpoint and its undo.
bool ZelkaEndpointReconnectBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointReconnectUndo(ZelkaEndpoint* endpoint);

// The settings; each setter logs the value and returns true.
bool ZelkaReconnectSetAutoReconnect(ZelkaReconnect* reconnect, bool enable);
bool ZelkaReconnectSetMaxAttempts(ZelkaReconnect* reconnect, uint32_t maxAttempts);
bool ZelkaReconnectSetAttemptBackOff(ZelkaReconnect* reconnect, uint32_t seconds);
bool ZelkaReconnectGetAutoReconnect(ZelkaReconnect* reconnect);
uint32_t ZelkaReconnectGetMaxAttempts(ZelkaReconnect* reconnect);
uint32_t ZelkaReconnectGetAttemptBackOff(ZelkaReconnect* reconnect);

// The endpoint's operations over its record.
bool ZelkaEndpointSetAutoReconnect(ZelkaEndpoint* endpoint, bool enable);
bool ZelkaEndpointSetAutoReconnectMaxAttempts(ZelkaEndpoint* endpoint, uint32_t maxAttempts);
bool ZelkaEndpointSetAutoReconnectAttemptBackOff(ZelkaEndpoint* endpoint, uint32_t seconds);
bool ZelkaEndpointGetAutoReconnect(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetAutoReconnectMaxAttempts(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetAutoReconnectAttemptBackOff(ZelkaEndpoint* endpoint);
// Calls onComplete at once, on the calling thread and outside every lock,
// with the three settings read together; true also without onComplete.
// False (onComplete not called) once the endpoint is going away.
typedef void (*ZelkaEndpointOnGetAutoReconnectSetting)(const JexSharedVoidPtr* endpoint,
                                                       bool enabled, uint32_t backOff,
                                                       uint32_t maxAttempts);
bool ZelkaEndpointGetAutoReconnectSetting(ZelkaEndpoint* endpoint,
                                          ZelkaEndpointOnGetAutoReconnectSetting onComplete);

#endif

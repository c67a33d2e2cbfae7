/* A plain C99 application of the endpoint's reconnection and low-bandwidth
 * settings: defaults, every value set and read back, the settings callback,
 * the two listeners registered and cleared, and a null endpoint refused.
 * Run under AddressSanitizer: any leak or overread fails it. */
#include <stdio.h>

#include "ZelkaClient.h"
#include "capi_check.h"

/* What OnSetting last received and how often it ran, for main to compare with the values it set. */
static int settingCalls;
static bool settingEnabled;
static uint32_t settingBackOff, settingAttempts;

/* Main reads these variables right after the getter returns, without a lock or a wait, so the test
   relies on the callback having run inside that call. */
static void OnSetting(const JexSharedVoidPtr* endpoint, bool enabled, uint32_t backOff,
                      uint32_t maxAttempts) {
  (void)endpoint;
  ++settingCalls;
  settingEnabled = enabled;
  settingBackOff = backOff;
  settingAttempts = maxAttempts;
}
/* This and the three callbacks after it do nothing: the test registers and clears them but brings
   about no reconnection and no low bandwidth. */
static void OnReconnecting(const JexSharedVoidPtr* endpoint, uint32_t attempt, uint32_t timeout,
                           int32_t reason) {
  (void)endpoint;
  (void)attempt;
  (void)timeout;
  (void)reason;
}
static void OnReconnected(const JexSharedVoidPtr* endpoint) { (void)endpoint; }
static void OnConferenceLost(const JexSharedVoidPtr* endpoint, int32_t reason) {
  (void)endpoint;
  (void)reason;
}
static void OnLowBw(const JexSharedVoidPtr* endpoint) { (void)endpoint; }

/* The seven numeric settings share these two signatures, which lets one table and one loop cover
   them all. */
typedef bool (*SetNumber)(JexSharedVoidPtr*, uint32_t);
typedef uint32_t (*GetNumber)(JexSharedVoidPtr*);

int main(void) {
  JexSharedVoidPtr* endpoint;
  size_t i;
  /* Each row pairs a setter with its getter and the value a new endpoint must report. A setter put
     beside the wrong getter would fail the read-back, as 4000000000 would not come back. */
  const struct {
    SetNumber set;
    GetNumber get;
    uint32_t initial;
  } rows[] = {{ZelkaEndpointSetAutoReconnectMaxAttemptsNative,
               ZelkaEndpointGetAutoReconnectMaxAttemptsNative, 3},
              {ZelkaEndpointSetAutoReconnectAttemptBackOffNative,
               ZelkaEndpointGetAutoReconnectAttemptBackOffNative, 5},
              {ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTimeNative,
               ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTimeNative, 30},
              {ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTimeNative,
               ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTimeNative, 5},
              {ZelkaEndpointSetDisableVideoOnLowBandwidthThresholdNative,
               ZelkaEndpointGetDisableVideoOnLowBandwidthThresholdNative, 200},
              {ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTimeNative,
               ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTimeNative, 0},
              {ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreamsNative,
               ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreamsNative, 3}};

  endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  CHECK(endpoint != NULL);
  /* Without an endpoint these checks are skipped, but the null-endpoint checks at the end still
     run. */
  if (endpoint != NULL) {
    CHECK(!ZelkaEndpointGetAutoReconnectNative(endpoint));
    CHECK(!ZelkaEndpointGetDisableVideoOnLowBandwidthNative(endpoint));
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      CHECK(rows[i].get(endpoint) == rows[i].initial);
      /* 4000000000 is above 2147483647, the largest int32_t, and must come back unchanged: a
         setter that capped or refused large values would fail here. */
      CHECK(rows[i].set(endpoint, 4000000000u));
      CHECK(rows[i].get(endpoint) == 4000000000u);
      /* Puts the first value back, because the settings callback below expects a back-off of 5 and
         3 attempts; left at 4000000000, both comparisons would fail. */
      CHECK(rows[i].set(endpoint, rows[i].initial));
    }
    /* Stays on, unlike the low-bandwidth switch below, since the settings callback must report
       enabled as true. */
    CHECK(ZelkaEndpointSetAutoReconnectNative(endpoint, true));
    CHECK(ZelkaEndpointGetAutoReconnectNative(endpoint));
    CHECK(ZelkaEndpointSetDisableVideoOnLowBandwidthNative(endpoint, true));
    CHECK(ZelkaEndpointGetDisableVideoOnLowBandwidthNative(endpoint));
    CHECK(ZelkaEndpointSetDisableVideoOnLowBandwidthNative(endpoint, false));
    CHECK(ZelkaEndpointGetAutoReconnectSettingNative(endpoint, OnSetting));
    CHECK(settingCalls == 1 && settingEnabled && settingBackOff == 5 && settingAttempts == 3);
    /* A null callback is no error: the call still answers true and has nobody to tell, so the
       count stays at 1. */
    CHECK(ZelkaEndpointGetAutoReconnectSettingNative(endpoint, NULL));
    CHECK(settingCalls == 1);
    CHECK(ZelkaEndpointRegisterReconnectEventListenerNative(endpoint, OnReconnecting, OnReconnected,
                                                            OnConferenceLost));
    CHECK(ZelkaEndpointUnregisterReconnectEventListenerNative(endpoint));
    /* One function serves both low-bandwidth events, as their callbacks have the same signature. */
    CHECK(ZelkaEndpointRegisterDisableVideoOnLowBwEventListenerNative(endpoint, OnLowBw, OnLowBw));
    CHECK(ZelkaEndpointUnregisterDisableVideoOnLowBwEventListenerNative(endpoint));
    ZelkaEndpointDestructNative(endpoint);
  }
  CHECK(!ZelkaEndpointSetAutoReconnectNative(NULL, true));
  /* The numeric getters have no separate failure value: a null endpoint reads as 0. A new endpoint
     would give 3 here and 200 for the threshold, so 0 cannot be one of those defaults. */
  CHECK(ZelkaEndpointGetAutoReconnectMaxAttemptsNative(NULL) == 0);
  /* The callback is valid here, so the refusal comes from the null endpoint; with an endpoint, the
     same call succeeded above. */
  CHECK(!ZelkaEndpointGetAutoReconnectSettingNative(NULL, OnSetting));
  CHECK(ZelkaEndpointGetDisableVideoOnLowBandwidthThresholdNative(NULL) == 0);
  if (failures == 0) printf("capi reconnect: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

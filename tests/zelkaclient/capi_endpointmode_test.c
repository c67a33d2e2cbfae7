/* A plain C99 application of the endpoint mode: an endpoint going to the
 * background and back, an unknown mode refused, the NGR listener's
 * registration and the action values it receives. */
#include <stdio.h>

#include "ZelkaClient.h"

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static void OnNgrResult(const JexSharedVoidPtr* endpoint, ZelkaEndpointNgrAction action,
                        bool success, const char* errorText) {
  (void)endpoint;
  (void)action;
  (void)success;
  (void)errorText;
}

int main(void) {
  JexSharedVoidPtr* endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  ZelkaEndpointMode mode = ZELKA_ENDPOINTMODE_Background;
  CHECK(endpoint != NULL);
  if (endpoint == NULL) return 1;
  /* No user signed in: nothing refuses. */
  CHECK(ZelkaEndpointSetModeNative(endpoint, mode));
  CHECK(ZelkaEndpointSetModeNative(endpoint, ZELKA_ENDPOINTMODE_Foreground));
  CHECK(ZelkaEndpointSetModeNative(endpoint, ZELKA_ENDPOINTMODE_Default));
  CHECK(!ZelkaEndpointSetModeNative(endpoint, 7));
  CHECK(!ZelkaEndpointSetModeNative(NULL, ZELKA_ENDPOINTMODE_Default));
  CHECK(ZelkaEndpointRegisterNGRResultEventListenerNative(endpoint, OnNgrResult));
  CHECK(ZelkaEndpointUnregisterNGRResultEventListenerNative(endpoint));
  CHECK(ZELKA_ENDPOINTNGRACTION_ShowAudioTiles == 9 && ZELKA_ENDPOINTNGRACTION_Invalid == 10);
  ZelkaEndpointDestructNative(endpoint);
  if (failures == 0) printf("capi_endpointmode: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

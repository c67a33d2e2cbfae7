/* The application object's exports from a plain C99 program: construction
 * for an endpoint, the application word, the listener, a start refused
 * without a server, a start and stop, and the release of both objects
 * while the worker is busy. Run under AddressSanitizer. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static void OnCompleted(const JexSharedVoidPtr* application, const JexString* version,
                        const JexString* file) {
  (void)application;
  printf("downloaded %s to %s\n", ZelkaApplicationDownloadCompletedCallbackGetversionCStr(version),
         ZelkaApplicationDownloadCompletedCallbackGetdownloadedFileCStr(file));
}

static void OnFailed(const JexSharedVoidPtr* application, uint32_t reason) {
  (void)application;
  printf("update check failed: %u\n", (unsigned)reason);
}

int main(void) {
  JexSharedVoidPtr* endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  JexSharedVoidPtr* application;
  JexSharedVoidPtr* copy;
  int word = 7;
  CHECK(endpoint != NULL);
  if (endpoint == NULL) return 1;
  CHECK(ZelkaApplicationConstructNative(NULL) == NULL);
  application = ZelkaApplicationConstructNative(endpoint);
  CHECK(application != NULL);
  if (application == NULL) return 1;
  copy = ZelkaApplicationConstructCopyNative(application);
  CHECK(copy != NULL);
  CHECK(ZelkaApplicationGetUserDataNative(application) == NULL);
  ZelkaApplicationSetUserDataNative(copy, &word);
  CHECK(ZelkaApplicationGetUserDataNative(application) == &word);
  CHECK(ZelkaApplicationRegisterUpdaterEventListenerNative(application, OnCompleted, OnFailed));
  CHECK(!ZelkaApplicationRegisterUpdaterEventListenerNative(NULL, OnCompleted, OnFailed));
  CHECK(!ZelkaApplicationStartUpdateServiceNative(application, "1.0", "/tmp", "", NULL, NULL,
                                                  NULL));
  CHECK(ZelkaApplicationStartUpdateServiceNative(application, "1.0", "/tmp", "127.0.0.1:1", NULL,
                                                 NULL, NULL));
  ZelkaApplicationSetWebProxyCredentialsNative(application, "user", "password");
  ZelkaApplicationStopUpdateServiceNative(application);
  ZelkaApplicationDestructNative(copy);
  ZelkaApplicationDestructNative(application);
  ZelkaEndpointDestructNative(endpoint);
  if (failures == 0) printf("capi_application: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

/* A careless C99 application of the handles: it keeps calling exports on a
 * connector handle it has destructed (after another connector may have
 * taken its place), destructs it twice, and passes a camera source's handle
 * where a connector is expected. Every such call answers what the call
 * answers for no handle at all, the destructed handle is logged once
 * however often it comes back, and the live handles keep working. Run
 * under AddressSanitizer: any read of freed memory fails it. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <string.h>
#include <time.h>

#include "ZelkaClient.h"
#include "capi_check.h"

/* What the log listener has seen, written on the library's thread. */
static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t logChanged = PTHREAD_COND_INITIALIZER;
static int staleLines, foreignLines, markerLines;

static void OnLog(const JexSharedVoidPtr* endpoint, const ZelkaLogRecord* record) {
  const char* message = ZelkaLogRecordGetmessageNative(record);
  (void)endpoint;
  pthread_mutex_lock(&logLock);
  if (strstr(message, "the handle is stale") != NULL) ++staleLines;
  if (strstr(message, "the handle is not a connector") != NULL) ++foreignLines;
  if (strstr(message, "ZelkaConnectorGetUserDataNative: the connector is null") != NULL)
    ++markerLines;
  pthread_cond_broadcast(&logChanged);
  pthread_mutex_unlock(&logLock);
}

/* Log records may arrive on another thread: wait (at most ten seconds)
 * for the marker line, logged after everything the test counts. */
static int WaitForMarker(void) {
  struct timespec end;
  int seen;
  clock_gettime(CLOCK_REALTIME, &end);
  end.tv_sec += 10;
  pthread_mutex_lock(&logLock);
  while (markerLines == 0 && pthread_cond_timedwait(&logChanged, &logLock, &end) == 0) {
  }
  seen = markerLines;
  pthread_mutex_unlock(&logLock);
  return seen;
}

static int callbacks;
static void OnSuccess(const JexSharedVoidPtr* connector) {
  (void)connector;
  ++callbacks;
}
static void OnFailure(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  (void)reason;
  ++callbacks;
}
static void OnMessage(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant,
                      const struct ZelkaChatMessage* message) {
  (void)connector;
  (void)participant;
  (void)message;
  ++callbacks;
}

/* The connector exports a careless application calls, each with what it
 * answers for no handle. */
static void CallsAnswerAsForNoHandle(JexSharedVoidPtr* connector) {
  CHECK(ZelkaConnectorGetStateNative(connector) == ZelkaConnectorGetStateNative(NULL));
  CHECK(ZelkaConnectorGetUserDataNative(connector) == 0);
  CHECK(!ZelkaConnectorSetCameraPrivacyNative(connector, true));
  CHECK(!ZelkaConnectorSelectLocalCameraNative(connector, NULL));
  CHECK(!ZelkaConnectorRegisterMessageEventListenerNative(connector, OnMessage));
  CHECK(!ZelkaConnectorConnectToRoomAsGuestNative(connector, "127.0.0.1:9", "C99", "key", NULL,
                                                  OnSuccess, OnFailure, NULL));
  CHECK(ZelkaConnectorGetNuvarisServiceUrlNative(connector) ==
        ZelkaConnectorGetNuvarisServiceUrlNative(NULL));
  CHECK(!ZelkaConnectorDisableNative(connector));
  CHECK(ZelkaConnectorConstructCopyNative(connector) == NULL);
  ZelkaConnectorDestructNative(connector);
}

int main(void) {
  JexSharedVoidPtr* logger = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  JexSharedVoidPtr* connector;
  JexSharedVoidPtr* copy;
  JexSharedVoidPtr* later;
  JexSharedVoidPtr* camera;
  CHECK(logger != NULL);
  if (logger == NULL) return 1;
  CHECK(ZelkaEndpointRegisterLogEventListenerNative(logger, OnLog, "error@ZelkaApi"));

  /* A destructed handle, while a copy keeps its connector alive and a new
   * connector may reuse its place. */
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 5);
  CHECK(connector != NULL);
  copy = ZelkaConnectorConstructCopyNative(connector);
  CHECK(copy != NULL);
  ZelkaConnectorDestructNative(connector);
  later = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 9);
  CHECK(later != NULL);
  CallsAnswerAsForNoHandle(connector);
  ZelkaConnectorDestructNative(connector);
  CHECK(ZelkaConnectorGetUserDataNative(copy) == 5);
  CHECK(ZelkaConnectorGetUserDataNative(later) == 9);
  CHECK(ZelkaConnectorGetStateNative(copy) == ZELKA_CONNECTORSTATE_Ready);

  /* A camera source's handle where a connector is expected, and a
   * connector's where a camera source is expected. */
  camera = ZelkaVirtualVideoSourceConstructNative(logger, 1, "cam", "Camera");
  CHECK(camera != NULL);
  CHECK(ZelkaConnectorGetStateNative(camera) == ZelkaConnectorGetStateNative(NULL));
  CHECK(!ZelkaConnectorDisableNative(camera));
  CHECK(ZelkaConnectorConstructCopyNative(camera) == NULL);
  ZelkaConnectorDestructNative(camera);
  CHECK(strcmp(ZelkaVirtualVideoSourceGetNameNative(camera), "Camera") == 0);
  CHECK(ZelkaVirtualVideoSourceConstructCopyNative(copy) == NULL);
  ZelkaVirtualVideoSourceDestructNative(copy);
  CHECK(ZelkaConnectorGetUserDataNative(copy) == 5);

  CHECK(ZelkaConnectorGetUserDataNative(NULL) == 0); /* the marker */
  CHECK(WaitForMarker() == 1);
  pthread_mutex_lock(&logLock);
  CHECK(staleLines == 1);
  CHECK(foreignLines == 4);
  pthread_mutex_unlock(&logLock);
  CHECK(callbacks == 0);

  ZelkaVirtualVideoSourceDestructNative(camera);
  ZelkaConnectorDestructNative(later);
  ZelkaConnectorDestructNative(copy);
  CHECK(ZelkaEndpointUnregisterLogEventListenerNative(logger));
  ZelkaEndpointDestructNative(logger);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("capi_handles_test: all checks passed\n");
  return 0;
}

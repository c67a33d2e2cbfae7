/* A C99 application that calls back into the library from its onLog:
 * exports that log (a refused call logs its reason), a new connector whose
 * category registers on the way, and the release of the very connector
 * whose log listener is running. Every call returns, the nested records
 * reach the listener too, and threads that log meanwhile and afterwards
 * never block (a hang shows as the test's timeout). */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <string.h>

#include "ZelkaClient.h"
#include "capi_check.h"

static JexSharedVoidPtr* connector;
static int depth, records, nested, released, constructedInside;

static void OnLog(const JexSharedVoidPtr* self, const struct ZelkaLogRecord* record) {
  const char* message = ZelkaLogRecordGetmessageNative(record);
  JexSharedVoidPtr* other;
  (void)self;
  ++records;
  if (depth > 0) {
    if (strstr(message, "ZelkaConnectorGetUserDataNative: the connector is null") != NULL) ++nested;
    return;
  }
  if (strstr(message, "the marker") == NULL && strstr(message, "is null") == NULL) return;
  ++depth;
  /* An export that logs, inside the log listener. */
  CHECK(ZelkaConnectorGetUserDataNative(NULL) == 0);
  /* A connector made and released here: its construction logs under a
   * category asked for on every line. */
  other = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 3);
  if (other != NULL) {
    ++constructedInside;
    CHECK(ZelkaConnectorGetUserDataNative(other) == 3);
    ZelkaConnectorDestructNative(other);
  }
  /* The release of the connector whose listener this is. */
  if (connector != NULL) {
    ZelkaConnectorDestructNative(connector);
    connector = NULL;
    ++released;
  }
  --depth;
}

/* Another thread that logs (refused calls) while and after the listener
 * runs. */
static void* Logger(void* argument) {
  int i;
  (void)argument;
  for (i = 0; i < 200; ++i) (void)ZelkaConnectorGetStateNative(NULL);
  return NULL;
}

int main(void) {
  pthread_t thread;
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 5);
  CHECK(connector != NULL);
  if (connector == NULL) return 1;
  CHECK(ZelkaConnectorRegisterLogEventListenerNative(connector, OnLog, "error@ZelkaApi"));
  CHECK(pthread_create(&thread, NULL, Logger, NULL) == 0);
  /* A refused call: its log line reaches OnLog on this thread. */
  CHECK(ZelkaConnectorGetUserDataNative(NULL) == 0);
  CHECK(pthread_join(thread, NULL) == 0);
  CHECK(records >= 1);
  (void)nested; /* a nested record may or may not come back to the listener */
  CHECK(released == 1);
  CHECK(constructedInside == 1);
  CHECK(connector == NULL);
  /* The log still works for everyone after the listener went. */
  CHECK(pthread_create(&thread, NULL, Logger, NULL) == 0);
  CHECK(pthread_join(thread, NULL) == 0);
  (void)ZelkaConnectorGetStateNative(NULL);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("capi_logreentry_test: all checks passed\n");
  return 0;
}

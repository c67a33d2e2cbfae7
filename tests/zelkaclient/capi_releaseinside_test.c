/* A plain C99 application that releases its only connector handle inside a
 * participant-added callback, while a room of a (hostile) service fills:
 * the connector, its room and every remote participant and their event
 * tokens go, so the leak checker of the sanitizer build finds nothing at
 * exit (a participant and its token held each other before). The
 * service is hostilexmppserver.py in its "occupants-N" mode on a loopback
 * port it reads back. ZELKA_TEST_LOG=1 prints the library's log. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZelkaClient.h"
#include "capi_check.h"
#include "capi_hostileservice.h"

/* "t\0node@domain\0" "7\0": a tenant token of any account. */
static const char kToken[] = "dABub2RlQGRvbWFpbgA3AA==";

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static JexSharedVoidPtr* releaseMe; /* the application's only connector handle */
static int joined, released;

static void OnSuccess(const JexSharedVoidPtr* connector) { (void)connector; }
static void OnFailure(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  (void)reason;
}
static void OnDisconnected(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  (void)reason;
}

static void OnJoined(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant) {
  JexSharedVoidPtr* handle;
  (void)connector;
  (void)participant;
  pthread_mutex_lock(&lock);
  ++joined;
  handle = joined == 2 ? releaseMe : NULL;
  if (handle != NULL) releaseMe = NULL;
  pthread_mutex_unlock(&lock);
  if (handle == NULL) return;
  ZelkaConnectorDestructNative(handle); /* inside the callback */
  pthread_mutex_lock(&lock);
  released = 1;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static void OnLeft(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)participant;
}

static void OnLog(const JexSharedVoidPtr* connector, const ZelkaLogRecord* record) {
  const char* message = ZelkaLogRecordGetmessageNative(record);
  (void)connector;
  fprintf(stderr, "log %s: %s\n", ZelkaLogRecordGetnameNative(record),
          message != NULL ? message : "");
}

int main(void) {
  struct Service service = {-1, NULL, "", ""};
  char base[200], host[64], seen[4096] = "";
  JexSharedVoidPtr* connector;
  int port;
  signal(SIGPIPE, SIG_IGN);
  if (!ServiceCanRun()) return 77;
  if (!MakeBase(base, sizeof base, "capi_releaseinside")) return 1;
  /* A start of the application's own: its last stop, at the end, waits for
   * the releases that went to a clean-up thread. */
  CHECK(ZelkaClientInitializeNative(NULL));
  port = StartService(&service, base, "occupants-6");
  CHECK(port > 0);
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  CHECK(connector != NULL);
  if (port > 0 && connector != NULL) {
    if (getenv("ZELKA_TEST_LOG") != NULL)
      CHECK(ZelkaConnectorRegisterLogEventListenerNative(connector, OnLog, "debug"));
    CHECK(ZelkaConnectorRegisterParticipantEventListenerNative(connector, OnJoined, OnLeft));
    releaseMe = connector;
    snprintf(host, sizeof host, "localhost:%d", port);
    CHECK(ZelkaConnectorSetCertificateAuthorityListNative(connector, service.authority));
    CHECK(ZelkaConnectorConnectNative(connector, host, kToken, "Alice", "demo", OnSuccess,
                                      OnFailure, OnDisconnected));
    CHECK(ServiceSaid(&service, "acted occupants", seen, sizeof seen));
    {
      struct timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += 60;
      pthread_mutex_lock(&lock);
      while (!released && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
      }
      CHECK(released);
      if (!released) fprintf(stderr, "%d participants joined, none released the connector\n", joined);
      pthread_mutex_unlock(&lock);
    }
  }
  /* The release went to a clean-up thread; the library's last stop waits
   * for it, and what the connector held goes with it. */
  if (connector != NULL && !released) ZelkaConnectorDestructNative(connector);
  ZelkaClientUninitializeNative();
  StopService(&service);
  RemoveBase(base);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("capi_releaseinside_test: all checks passed\n");
  return 0;
}

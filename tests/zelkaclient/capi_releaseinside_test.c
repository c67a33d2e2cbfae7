/* A plain C99 application that lets go of its only connector handle while
 * one of its callbacks runs on a library thread, against a (hostile)
 * service whose room fills, one case after another:
 *   participant-added: inside participant-added;
 *   log-inside: inside onLog, on the authentication's success that the
 *     XMPP reader logs as it reads it;
 *   log-thread: from the main thread while that onLog runs.
 * The connector, its room and user, every remote participant and their
 * event tokens go, so the leak checker of the sanitizer build finds
 * nothing at exit and nothing is read after it was freed (a participant
 * and its token held each other before; the reader went on with its
 * stream after the log relay's hold had ended the connector and its user
 * on the reader's own thread). The service is hostilexmppserver.py in its
 * "occupants-N" mode on a loopback port it reads back. ZELKA_TEST_LOG=1
 * prints the library's log; a case's name as the argument runs that case
 * alone. */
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

enum Where { kParticipantAdded, kLogInside, kLogThread };

static const struct Case {
  const char* name;
  enum Where where;
  const char* line; /* the received text whose log line is the callback */
  const char* step; /* the service's report that the case got that far */
} kCases[] = {
    {"participant-added", kParticipantAdded, NULL, "acted occupants"},
    {"log-inside", kLogInside, "<success", "auth"},
    {"log-thread", kLogThread, "<success", "auth"},
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static pthread_t mainThread;
/* Under lock. */
static const struct Case* current;
static JexSharedVoidPtr* releaseMe; /* the application's only connector handle */
static int joined, calling, releasing, released;

static void Deadline(struct timespec* until, int seconds) {
  clock_gettime(CLOCK_REALTIME, until);
  until->tv_sec += seconds;
}

/* Whether a callback's connector is the current case's: a connector of an
 * earlier case may still report while a clean-up thread ends it. Its user
 * data is its case's number. Under lock. */
static int Current(const JexSharedVoidPtr* connector) {
  return ZelkaConnectorGetUserDataNative((JexSharedVoidPtr*)connector) ==
         (uint64_t)(current - kCases) + 1;
}

/* The callback's release: here, or by the main thread, whose release the
 * callback waits for (10 s at most) and returns while it runs. */
static void Release(const JexSharedVoidPtr* connector, int inside) {
  JexSharedVoidPtr* handle;
  pthread_mutex_lock(&lock);
  handle = releaseMe;
  if (handle == NULL || !Current(connector)) {
    pthread_mutex_unlock(&lock);
    return;
  }
  if (inside) {
    releaseMe = NULL;
    pthread_mutex_unlock(&lock);
    ZelkaConnectorDestructNative(handle); /* inside the callback */
    pthread_mutex_lock(&lock);
  } else {
    struct timespec until, overlap = {0, 20000000};
    calling = 1;
    pthread_cond_broadcast(&changed);
    Deadline(&until, 10);
    while (!releasing && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
    }
    pthread_mutex_unlock(&lock);
    nanosleep(&overlap, NULL);
    pthread_mutex_lock(&lock);
  }
  released = 1;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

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
  int second;
  (void)participant;
  pthread_mutex_lock(&lock);
  second = Current(connector) && ++joined == 2 && current->where == kParticipantAdded;
  pthread_mutex_unlock(&lock);
  if (second) Release(connector, 1);
}

static void OnLeft(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)participant;
}

static void OnLog(const JexSharedVoidPtr* connector, const ZelkaLogRecord* record) {
  const char* message = ZelkaLogRecordGetmessageNative(record);
  const struct Case* c;
  if (getenv("ZELKA_TEST_LOG") != NULL)
    fprintf(stderr, "log %s: %s\n", ZelkaLogRecordGetnameNative(record),
            message != NULL ? message : "");
  pthread_mutex_lock(&lock);
  c = current;
  pthread_mutex_unlock(&lock);
  /* The received text, logged by the XMPP reader as it reads it. */
  if (c->line == NULL || pthread_equal(pthread_self(), mainThread) || message == NULL ||
      strstr(message, c->line) == NULL)
    return;
  Release(connector, c->where == kLogInside);
}

/* One case against a service of its own; false when it could not run. */
static int Run(const struct Case* c) {
  struct Service service = {-1, NULL, "", ""};
  char base[200], host[64], seen[4096] = "";
  JexSharedVoidPtr* connector;
  int port;
  fprintf(stderr, "case %s\n", c->name);
  pthread_mutex_lock(&lock);
  current = c;
  joined = calling = releasing = released = 0;
  pthread_mutex_unlock(&lock);
  if (!MakeBase(base, sizeof base, "capi_releaseinside")) return 0;
  port = StartService(&service, base, "occupants-6");
  CHECK(port > 0);
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "",
                                            (uint64_t)(c - kCases) + 1);
  CHECK(connector != NULL);
  if (port > 0 && connector != NULL) {
    struct timespec until;
    if (c->where != kParticipantAdded || getenv("ZELKA_TEST_LOG") != NULL)
      CHECK(ZelkaConnectorRegisterLogEventListenerNative(
          connector, OnLog, c->where != kParticipantAdded ? "received" : "debug"));
    CHECK(ZelkaConnectorRegisterParticipantEventListenerNative(connector, OnJoined, OnLeft));
    pthread_mutex_lock(&lock);
    releaseMe = connector;
    pthread_mutex_unlock(&lock);
    snprintf(host, sizeof host, "localhost:%d", port);
    CHECK(ZelkaConnectorSetCertificateAuthorityListNative(connector, service.authority));
    CHECK(ZelkaConnectorConnectNative(connector, host, kToken, "Alice", "demo", OnSuccess,
                                      OnFailure, OnDisconnected));
    CHECK(ServiceSaid(&service, c->step, seen, sizeof seen));
    Deadline(&until, 60);
    pthread_mutex_lock(&lock);
    while (!released) {
      if (calling && releaseMe != NULL) {
        /* The callback waits: the main thread lets go meanwhile. */
        JexSharedVoidPtr* handle = releaseMe;
        releaseMe = NULL;
        releasing = 1;
        pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&lock);
        ZelkaConnectorDestructNative(handle);
        pthread_mutex_lock(&lock);
        released = 1;
        pthread_cond_broadcast(&changed);
        break;
      }
      if (pthread_cond_timedwait(&changed, &lock, &until) != 0) break;
    }
    CHECK(released);
    if (!released)
      fprintf(stderr, "%s: %d participants joined, none released the connector\n", c->name, joined);
    /* A connector no callback released goes now. */
    connector = releaseMe;
    releaseMe = NULL;
    pthread_mutex_unlock(&lock);
  }
  /* The release went to a clean-up thread; the library's last stop waits
   * for it, and what the connector held goes with it. */
  if (connector != NULL) ZelkaConnectorDestructNative(connector);
  StopService(&service);
  RemoveBase(base);
  return 1;
}

int main(int argc, char** argv) {
  size_t i;
  signal(SIGPIPE, SIG_IGN);
  if (!ServiceCanRun()) return 77;
  mainThread = pthread_self();
  /* A start of the application's own: its last stop, at the end, waits for
   * the releases that went to a clean-up thread. */
  CHECK(ZelkaClientInitializeNative(NULL));
  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i)
    if (argc < 2 || strcmp(argv[1], kCases[i].name) == 0) CHECK(Run(&kCases[i]));
  ZelkaClientUninitializeNative();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("capi_releaseinside_test: all checks passed\n");
  return 0;
}

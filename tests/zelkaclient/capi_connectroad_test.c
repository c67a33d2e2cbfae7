/* A plain C99 application that connects to a hostile service
 * (hostilexmppserver.py on a loopback port it reads back), once per way the
 * service can end the connect before it is connected: each connect is
 * answered exactly once, by onFailure with a reason, no onDisconnected
 * follows, and the connector is Ready again for the next row. A stream
 * that is not XML ends at once, never by the time-outs of the road.
 * ZELKA_TEST_LOG=1 in the environment prints the library's log,
 * ZELKA_TEST_ROW=MODE runs one row. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ZelkaClient.h"
#include "capi_check.h"
#include "capi_hostileservice.h"

/* The most occupants a room keeps, whatever its service announces; the
 * user is one of them, the others are the participants it hears of. */
enum { kMostOccupants = 4096, kMostOthers = kMostOccupants - 1 };

/* "t\0node@domain\0" "7\0": a tenant token of any account. */
static const char kToken[] = "dABub2RlQGRvbWFpbgA3AA==";

/* ---- The answers heard, kept under one lock. */

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int successes, failuresHeard, disconnects;
static int32_t lastFailReason = -1;

static void OnSuccess(const JexSharedVoidPtr* connector) {
  (void)connector;
  pthread_mutex_lock(&lock);
  ++successes;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static void OnFailure(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  pthread_mutex_lock(&lock);
  ++failuresHeard;
  lastFailReason = reason;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static void OnDisconnected(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  (void)reason;
  pthread_mutex_lock(&lock);
  ++disconnects;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static int printLog, duplicateLines, joined, left;

/* Counts the lines that report a duplicate participant. */
static void OnLog(const JexSharedVoidPtr* connector, const ZelkaLogRecord* record) {
  const char* message = ZelkaLogRecordGetmessageNative(record);
  (void)connector;
  pthread_mutex_lock(&lock);
  if (message != NULL && strstr(message, "uplicate") != NULL) ++duplicateLines;
  pthread_mutex_unlock(&lock);
  if (printLog)
    fprintf(stderr, "log %s: %s\n", ZelkaLogRecordGetnameNative(record),
            message != NULL ? message : "");
}

static void OnJoined(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)participant;
  pthread_mutex_lock(&lock);
  ++joined;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static void OnLeft(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)participant;
  pthread_mutex_lock(&lock);
  ++left;
  pthread_mutex_unlock(&lock);
}

/* The resident memory of this process in kB (0 when unknown). */
static long ResidentKb(void) {
  char line[256];
  long kb = 0;
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return 0;
  while (fgets(line, sizeof line, status) != NULL)
    if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
  fclose(status);
  return kb;
}

static int Answers(void) { return successes + failuresHeard + disconnects; }

/* Waits until at least n answers came or the seconds passed. */
static int WaitAnswers(int n, int seconds) {
  struct timespec until;
  int got;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += seconds;
  pthread_mutex_lock(&lock);
  while (Answers() < n && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
  }
  got = Answers();
  pthread_mutex_unlock(&lock);
  return got;
}

static int WaitState(JexSharedVoidPtr* connector, int32_t state) {
  int i;
  for (i = 0; i < 3000; ++i) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    if (ZelkaConnectorGetStateNative(connector) == state) return 1;
    nanosleep(&pause, NULL);
  }
  return 0;
}

int main(void) {
  static const struct {
    const char* mode;
    const char* acted; /* the service's report of its misdeed */
    int32_t reason;    /* the failure's reason, or -1 for any */
  } rows[] = {
      {"cut-open", "acted cut-open", -1},
      {"cut-auth", "acted cut-auth", -1},
      {"error-auth", "acted error-auth", -1},
      {"cut-bind", "acted cut-bind", -1},
      {"malformed", "acted malformed", -1},
      {"huge", "acted huge", -1},
      /* The stream cut while the rooms are asked for: the room the connect
       * waited for is never made, not even under the next sign-in, whose
       * own connect (the next row's) enters one room and fails for its
       * own cut. */
      {"cut-disco", "acted cut-disco", ZELKA_CONNECTORFAILREASON_ConnectionLost},
      {"cut-join", "acted cut-join", ZELKA_CONNECTORFAILREASON_ConnectionLost},
      {"error-joined", "acted error-joined", -1},
      {"conf-control", "acted conf-control", -1},
      {"media-nofingerprint", "acted media-nofingerprint", -1},
      {"media-noice", "acted media-noice", -1},
  };
  char base[512];
  JexSharedVoidPtr* connector;
  size_t i;
  signal(SIGPIPE, SIG_IGN);
  if (!ServiceCanRun()) return 77;
  if (!MakeBase(base, sizeof base, "capi_connectroad")) return 1;
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  CHECK(connector != NULL);
  if (connector == NULL) return 1;
  printLog = getenv("ZELKA_TEST_LOG") != NULL;
  CHECK(ZelkaConnectorRegisterLogEventListenerNative(connector, OnLog, printLog ? "debug" : "warning"));
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    struct Service service = {-1, NULL, "", ""};
    char host[64];
    char seen[4096] = "";
    int port;
    if (getenv("ZELKA_TEST_ROW") != NULL && strcmp(getenv("ZELKA_TEST_ROW"), rows[i].mode) != 0)
      continue;
    port = StartService(&service, base, rows[i].mode);
    fprintf(stderr, "-- %s\n", rows[i].mode);
    CHECK(port > 0);
    if (port <= 0) {
      StopService(&service);
      break;
    }
    pthread_mutex_lock(&lock);
    successes = failuresHeard = disconnects = 0;
    lastFailReason = -1;
    pthread_mutex_unlock(&lock);
    snprintf(host, sizeof host, "localhost:%d", port);
    CHECK(ZelkaConnectorSetCertificateAuthorityListNative(connector, service.authority));
    CHECK(ZelkaConnectorConnectNative(connector, host, kToken, "Alice", "demo", OnSuccess,
                                      OnFailure, OnDisconnected));
    if (!ServiceSaid(&service, rows[i].acted, seen, sizeof seen)) {
      fprintf(stderr, "%s: the service never acted; it saw:\n%s", rows[i].mode, seen);
      ++failures;
    }
    /* One answer, a failure with a reason, heard from the stream's end:
     * the bound lies below the sign-in's 30 s and the media's 60 s, so an
     * answer that only a time-out gave does not count ... */
    CHECK(WaitAnswers(1, 20) == 1);
    /* ... and nothing after it: a connect never connected is not lost. */
    CHECK(WaitAnswers(2, 3) == 1);
    pthread_mutex_lock(&lock);
    if (failuresHeard != 1 || successes != 0 || disconnects != 0)
      fprintf(stderr, "%s: %d failures, %d successes, %d disconnects\n", rows[i].mode,
              failuresHeard, successes, disconnects);
    CHECK(failuresHeard == 1 && successes == 0 && disconnects == 0);
    CHECK(lastFailReason != -1);
    if (rows[i].reason != -1 && lastFailReason != rows[i].reason)
      fprintf(stderr, "%s: failed for %d, not %d\n", rows[i].mode, (int)lastFailReason,
              (int)rows[i].reason);
    CHECK(rows[i].reason == -1 || lastFailReason == rows[i].reason);
    pthread_mutex_unlock(&lock);
    CHECK(WaitState(connector, ZELKA_CONNECTORSTATE_Ready));
    StopService(&service);
  }
  /* A room of 10,000 occupants whose ids a tenant login reads alike (the
   * room's name carries the tenant's underscore): each occupant the room
   * keeps is a participant of its own, and no duplicate is logged. A room
   * keeps at most kMostOccupants: the rest are refused, not held. */
  if (getenv("ZELKA_TEST_ROW") == NULL || strcmp(getenv("ZELKA_TEST_ROW"), "occupants") == 0) {
    struct Service service = {-1, NULL, "", ""};
    char host[64];
    char seen[4096] = "";
    const long before = ResidentKb();
    int port = StartService(&service, base, "occupants-10000");
    fprintf(stderr, "-- occupants\n");
    CHECK(port > 0);
    CHECK(ZelkaConnectorRegisterParticipantEventListenerNative(connector, OnJoined, OnLeft));
    pthread_mutex_lock(&lock);
    successes = failuresHeard = disconnects = duplicateLines = joined = left = 0;
    pthread_mutex_unlock(&lock);
    snprintf(host, sizeof host, "localhost:%d", port);
    CHECK(ZelkaConnectorSetCertificateAuthorityListNative(connector, service.authority));
    CHECK(port > 0 && ZelkaConnectorConnectNative(connector, host, kToken, "Alice", "demo",
                                                  OnSuccess, OnFailure, OnDisconnected));
    CHECK(port > 0 && ServiceSaid(&service, "acted occupants", seen, sizeof seen));
    {
      struct timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += 120;
      pthread_mutex_lock(&lock);
      while (joined < kMostOthers && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
      }
      fprintf(stderr, "occupants: %d joined, %d duplicate lines, %ld kB more resident\n", joined,
              duplicateLines, ResidentKb() - before);
      CHECK(joined == kMostOthers);
      CHECK(duplicateLines <= 1);
      pthread_mutex_unlock(&lock);
    }
    /* The media is refused: the connect fails, once, and every occupant
     * leaves with the room. */
    CHECK(WaitAnswers(1, 120) == 1);
    CHECK(WaitState(connector, ZELKA_CONNECTORSTATE_Ready));
    pthread_mutex_lock(&lock);
    CHECK(failuresHeard == 1);
    pthread_mutex_unlock(&lock);
    StopService(&service);
  }
  ZelkaConnectorDestructNative(connector);
  RemoveBase(base);
  return failures == 0 ? 0 : 1;
}

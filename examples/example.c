/* The helpers of example.h. */
#define _POSIX_C_SOURCE 200809L
#include "example.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The connector's answers, written on library threads and read by the
 * main thread, always under the lock. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* Nothing here sets these flags back to 0, so the helpers serve one connection per process: a
   second connect would see the first one's answers. */
static int joined, failed, left;
/* Each reason is stored in the same locked section as its flag, so whoever has seen the flag set
   also finds its reason. */
static int failReason, leaveReason;

static void OnSuccess(const JexSharedVoidPtr* connector) {
  (void)connector;
  pthread_mutex_lock(&lock);
  joined = 1;
  pthread_mutex_unlock(&lock);
}
static void OnFailure(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  pthread_mutex_lock(&lock);
  failed = 1;
  failReason = reason;
  pthread_mutex_unlock(&lock);
}
static void OnDisconnected(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  pthread_mutex_lock(&lock);
  /* Set whether or not the leave was asked for; only leaveReason tells the two apart. */
  left = 1;
  leaveReason = reason;
  pthread_mutex_unlock(&lock);
}

/* Reads one of the answers under the lock. */
static int Get(const int* value) {
  /* The copy is taken while the lock is held. The lock is not recursive, so a caller must not hold
     it already. */
  int v;
  pthread_mutex_lock(&lock);
  v = *value;
  pthread_mutex_unlock(&lock);
  return v;
}

double ExampleNowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void ExampleSleepMs(double ms) {
  struct timespec t;
  /* A negative pause is normal: send_video passes the time left until its next picture, and when
     it is late the loop goes straight on to catch up. */
  if (ms <= 0) return;
  t.tv_sec = (time_t)(ms / 1000);
  /* The part below a second, in nanoseconds: 1500.25 ms gives tv_sec 1 and tv_nsec 500250000. */
  t.tv_nsec = (long)((ms - t.tv_sec * 1000.0) * 1e6);
  /* A signal can end the pause early and the rest is not slept; the wait loops below check the
     clock again anyway. */
  nanosleep(&t, NULL);
}

bool ExampleParse(int argc, char** argv, const char* usage, ExampleArgs* args) {
  FILE* file;
  size_t n;
  /* Each line comes out as it is printed, also into a file or a pipe. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc < 5) {
    fprintf(stderr, "usage: %s SERVER TOKEN_FILE ROOM CA_FILE%s\n", argv[0], usage);
    return false;
  }
  /* These three point into argv, while the token is copied into args' own buffer. */
  args->server = argv[1];
  args->room = argv[3];
  args->caFile = argv[4];
  file = fopen(argv[2], "r");
  if (file == NULL || fgets(args->token, sizeof args->token, file) == NULL) {
    fprintf(stderr, "%s: no token can be read from %s\n", argv[0], argv[2]);
    if (file != NULL) fclose(file);
    return false;
  }
  fclose(file);
  n = strlen(args->token);
  /* Handles both line endings: "abc\r\n" shrinks from 5 characters to 3. The n > 0 test stops a
     blank line from being read before its start. */
  while (n > 0 && (args->token[n - 1] == '\n' || args->token[n - 1] == '\r'))
    args->token[--n] = '\0';
  if (n == 0) {
    fprintf(stderr, "%s: the first line of %s is empty\n", argv[0], argv[2]);
    return false;
  }
  return true;
}

bool ExampleNumber(int argc, char** argv, int index, const char* name, int low, int high,
                   int* value) {
  char* end;
  long v;
  /* An absent argument leaves the caller's preset as the default, such as the 3 seconds of
     join_leave. */
  if (index >= argc) return true;
  /* strtol sets errno on overflow but does not clear it on success. */
  errno = 0;
  v = strtol(argv[index], &end, 10);
  /* Text without digits leaves end at the start, and "10s" leaves it at the "s"; both are refused.
     The range is checked as a long, so the cast to int loses nothing. */
  if (errno != 0 || end == argv[index] || *end != '\0' || v < low || v > high) {
    fprintf(stderr, "%s: %s must be a whole number from %d to %d\n", argv[0], name, low, high);
    return false;
  }
  *value = (int)v;
  return true;
}

JexSharedVoidPtr* ExampleConnector(const ExampleArgs* args) {
  /* No view (the application draws, if at all, itself), up to 4 remote
   * participants, the default log filter, 0 as the user data word. */
  JexSharedVoidPtr* connector =
      ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  if (connector == NULL) {
    fprintf(stderr, "the library made no connector\n");
    return NULL;
  }
  if (!ZelkaConnectorSetCertificateAuthorityFileNative(connector, args->caFile)) {
    fprintf(stderr, "the certificate authority %s was refused\n", args->caFile);
    /* The caller gets only null here, so the connector must be released now; a returned one is the
       caller's to destruct. */
    ZelkaConnectorDestructNative(connector);
    return NULL;
  }
  return connector;
}

bool ExampleConnect(JexSharedVoidPtr* connector, const ExampleArgs* args, const char* displayName) {
  const double until = ExampleNowMs() + 60000;
  /* A connect the library takes is answered once, later: onSuccess or
   * onFailure (and after a success, onDisconnected when it ends). */
  if (!ZelkaConnectorConnectNative(connector, args->server, args->token, displayName, args->room,
                                   OnSuccess, OnFailure, OnDisconnected)) {
    fprintf(stderr, "the connect to %s was refused\n", args->server);
    return false;
  }
  while (!Get(&joined) && !Get(&failed) && ExampleNowMs() < until) ExampleSleepMs(10);
  if (Get(&joined)) return true;
  if (Get(&failed))
    fprintf(stderr, "the connect to %s failed (reason %d)\n", args->server, Get(&failReason));
  else
    fprintf(stderr, "the connect to %s was not answered within a minute\n", args->server);
  return false;
}

bool ExampleDisconnect(JexSharedVoidPtr* connector) {
  const double until = ExampleNowMs() + 20000;
  if (Get(&failed)) {
    fprintf(stderr, "the connection failed (reason %d)\n", Get(&failReason));
    return false;
  }
  /* When the connection has already ended, no disconnect is sent and the wait is skipped; the
     reason check below then decides the result. */
  if (!Get(&left) && !ZelkaConnectorDisconnectNative(connector)) {
    fprintf(stderr, "the disconnect was refused\n");
    return false;
  }
  while (!Get(&left) && ExampleNowMs() < until) ExampleSleepMs(10);
  if (!Get(&left)) {
    fprintf(stderr, "the disconnect was not answered within 20 s\n");
    return false;
  }
  if (Get(&leaveReason) != ZELKA_CONNECTORDISCONNECTREASON_Disconnected) {
    fprintf(stderr, "the connection ended otherwise (reason %d)\n", Get(&leaveReason));
    return false;
  }
  return true;
}

/* Ask this before ExampleDisconnect, as send_video does, because a requested leave sets left too. */
bool ExampleConnectionLost(void) { return Get(&left) != 0 || Get(&failed) != 0; }

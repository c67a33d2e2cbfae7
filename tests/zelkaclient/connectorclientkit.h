/* What the C99 connector clients (connectorclient.c, reconnectclient.c)
 * share: the results channel, the counted connect callbacks, the token
 * argument and a bounded wait. Included by one translation unit each. */
#ifndef TESTS_ZELKACLIENT_CONNECTORCLIENTKIT_H_
#define TESTS_ZELKACLIENT_CONNECTORCLIENTKIT_H_

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "ZelkaClient.h"

static FILE* results;
/* Written by library threads, read by the main thread, under reportLock. */
static pthread_mutex_t reportLock = PTHREAD_MUTEX_INITIALIZER;
static int successes, failures, disconnects;
static int failReason = -1, disconnectReason = -1;

static void Count(int* counter, int* reasonOut, int reason) {
  pthread_mutex_lock(&reportLock);
  if (reasonOut != NULL) *reasonOut = reason;
  ++*counter;
  pthread_mutex_unlock(&reportLock);
}
static int Read(const int* value) {
  int v;
  pthread_mutex_lock(&reportLock);
  v = *value;
  pthread_mutex_unlock(&reportLock);
  return v;
}

static void OnSuccess(const JexSharedVoidPtr* connector) {
  (void)connector;
  Count(&successes, NULL, 0);
}
static void OnFailure(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  Count(&failures, &failReason, reason);
}
static void OnDisconnected(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  Count(&disconnects, &disconnectReason, reason);
}

/* The token itself, or the first line of the file "@FILE" names, in
 * buffer; null when that file cannot be read or the line does not fit. */
static const char* Token(const char* argument, char* buffer, size_t size) {
  FILE* file;
  size_t n;
  if (argument[0] != '@') return argument;
  file = fopen(argument + 1, "r");
  if (file == NULL) return NULL;
  if (fgets(buffer, (int)size, file) == NULL) buffer[0] = '\0';
  fclose(file);
  n = strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  return n > 0 && n + 1 < size ? buffer : NULL;
}

/* Waits until *counter is non-zero, at most seconds; false on time-out. */
static int WaitFor(const int* counter, int seconds) {
  struct timespec pause = {0, 10000000};
  int i;
  for (i = 0; i < seconds * 100 && Read(counter) == 0; ++i) nanosleep(&pause, NULL);
  return Read(counter) != 0;
}

#endif /* TESTS_ZELKACLIENT_CONNECTORCLIENTKIT_H_ */

/* A careless C99 application of the connector's exports: it joins a room
 * in which another endpoint sends a camera and a microphone, and lets go of
 * its only connector handle while a media callback runs, on the library's
 * thread inside the callback or from its main thread while the callback
 * runs.
 *
 *   releaseclient CASE HOST[:PORT] TOKEN RESOURCE AUTHORITY
 *
 * CASE is the callback, then where the release happens: camera-inside,
 * camera-thread (remote camera added), microphone-inside,
 * microphone-thread (remote microphone added), renderer-inside,
 * renderer-thread (a remote stream added to a virtual renderer the
 * connector draws through). A TOKEN of "@FILE" is read from that file.
 *
 * Results go to descriptor 3, one line each: "registered", "success" (or
 * "failure N", "timeout connect"), "released" (or "timeout release"),
 * "done". The library is started and stopped by the program itself, so
 * that its last stop waits for whatever went to a clean-up thread; a leak
 * or a use after free shows in the sanitizer build as a report and a
 * status other than 0. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>

#include "connectorclientkit.h"

enum Callback { kCamera, kMicrophone, kRenderer };

static const struct Case {
  const char* name;
  enum Callback callback;
  int inside; /* 1: released inside the callback; 0: by the main thread */
} kCases[] = {
    {"camera-inside", kCamera, 1},         {"camera-thread", kCamera, 0},
    {"microphone-inside", kMicrophone, 1}, {"microphone-thread", kMicrophone, 0},
    {"renderer-inside", kRenderer, 1},     {"renderer-thread", kRenderer, 0},
};

static const struct Case* chosen;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
/* Under reportLock. */
static JexSharedVoidPtr* connector; /* the only handle, until released */
static int calling;                 /* a callback waits for the main thread */
static int releasing;               /* the main thread lets go now */
static int released;

static void Report(const char* line) {
  pthread_mutex_lock(&reportLock);
  fprintf(results, "%s\n", line);
  fflush(results);
  pthread_mutex_unlock(&reportLock);
}

static void Deadline(struct timespec* until, int seconds) {
  clock_gettime(CLOCK_REALTIME, until);
  until->tv_sec += seconds;
}

/* The callback of the case: the first one releases the connector here, or
 * has the main thread release it: it waits (10 s at most) until that
 * release begins and returns while it runs (a release that waits for the
 * callback, as the renderer's does, then ends once it returned). */
static void Release(void) {
  JexSharedVoidPtr* handle;
  struct timespec until;
  pthread_mutex_lock(&reportLock);
  handle = connector;
  connector = NULL;
  if (handle == NULL) {
    pthread_mutex_unlock(&reportLock);
    return;
  }
  if (chosen->inside) {
    pthread_mutex_unlock(&reportLock);
    ZelkaConnectorDestructNative(handle); /* inside the callback */
    pthread_mutex_lock(&reportLock);
  } else {
    struct timespec overlap = {0, 20000000};
    connector = handle;
    calling = 1;
    pthread_cond_broadcast(&changed);
    Deadline(&until, 10);
    while (!releasing && pthread_cond_timedwait(&changed, &reportLock, &until) == 0) {
    }
    pthread_mutex_unlock(&reportLock);
    nanosleep(&overlap, NULL);
    pthread_mutex_lock(&reportLock);
  }
  released = 1;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&reportLock);
}

static void OnRemoteAdded(const JexSharedVoidPtr* self, const JexSharedVoidPtr* device,
                          const JexSharedVoidPtr* participant) {
  (void)self;
  (void)device;
  (void)participant;
  Release();
}
static void OnRemoteRemoved(const JexSharedVoidPtr* self, const JexSharedVoidPtr* device,
                            const JexSharedVoidPtr* participant) {
  (void)self;
  (void)device;
  (void)participant;
}
static void OnRemoteState(const JexSharedVoidPtr* self, const JexSharedVoidPtr* device,
                          const JexSharedVoidPtr* participant, int32_t state) {
  (void)self;
  (void)device;
  (void)participant;
  (void)state;
}

static void OnStreamAdded(const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* stream,
                          void* context) {
  (void)renderer;
  (void)context;
  if (!ZelkaVirtualRendererStreamIsLocalNative(stream)) Release();
}
static void OnStreamRemoved(const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* stream,
                            void* context) {
  (void)renderer;
  (void)stream;
  (void)context;
}
static void OnStreamFrame(const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* stream,
                          const JexSharedVoidPtr* frame, void* context) {
  (void)renderer;
  (void)stream;
  (void)frame;
  (void)context;
}

static int Listen(JexSharedVoidPtr* c, JexSharedVoidPtr** renderer) {
  switch (chosen->callback) {
    case kCamera:
      return ZelkaConnectorRegisterRemoteCameraEventListenerNative(
          c, &OnRemoteAdded, &OnRemoteRemoved, &OnRemoteState);
    case kMicrophone:
      return ZelkaConnectorRegisterRemoteMicrophoneEventListenerNative(
          c, &OnRemoteAdded, &OnRemoteRemoved, &OnRemoteState);
    case kRenderer:
      *renderer = ZelkaVirtualRendererConstructNative("release-renderer", "Release renderer");
      return *renderer != NULL &&
             ZelkaVirtualRendererRegisterStreamsEventListenerNative(
                 *renderer, NULL, &OnStreamAdded, &OnStreamRemoved, &OnStreamFrame) != 0 &&
             ZelkaConnectorSelectVirtualRendererNative(c, *renderer);
  }
  return 0;
}

int main(int argc, char** argv) {
  static char tokenText[4096];
  const char* token;
  JexSharedVoidPtr *c, *renderer = NULL;
  struct timespec until;
  size_t i;
  int ok;
  results = fdopen(3, "w");
  if (results == NULL || argc != 6) return 2;
  setvbuf(results, NULL, _IOLBF, 0);
  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i)
    if (strcmp(argv[1], kCases[i].name) == 0) chosen = &kCases[i];
  token = Token(argv[3], tokenText, sizeof tokenText);
  if (chosen == NULL || token == NULL) return 2;
  if (!ZelkaClientInitializeNative(NULL)) return 1;
  c = ZelkaConnectorConstructNative(
      NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4,
      getenv("RELEASE_LOG_FILTER") != NULL ? getenv("RELEASE_LOG_FILTER") : "", 0);
  ok = c != NULL && ZelkaConnectorSetCertificateAuthorityFileNative(c, argv[5]) &&
       Listen(c, &renderer);
  if (ok) Report("registered");
  pthread_mutex_lock(&reportLock);
  connector = c;
  pthread_mutex_unlock(&reportLock);
  ok = ok && ZelkaConnectorConnectNative(c, argv[2], token, "Careless", argv[4], &OnSuccess,
                                         &OnFailure, &OnDisconnected);
  /* From here the connector is the callback's to release: c is not used. */
  if (ok) {
    char line[32];
    WaitFor(&successes, 60);
    snprintf(line, sizeof line, "failure %d", Read(&failReason));
    Report(Read(&successes) != 0 ? "success" : Read(&failures) != 0 ? line : "timeout connect");
    ok = Read(&successes) != 0;
  }
  pthread_mutex_lock(&reportLock);
  Deadline(&until, 60);
  while (ok && !released) {
    if (calling && connector != NULL) {
      /* The callback waits: the main thread lets go meanwhile. */
      JexSharedVoidPtr* handle = connector;
      connector = NULL;
      releasing = 1;
      pthread_cond_broadcast(&changed);
      pthread_mutex_unlock(&reportLock);
      ZelkaConnectorDestructNative(handle);
      pthread_mutex_lock(&reportLock);
      released = 1;
      pthread_cond_broadcast(&changed);
      break;
    }
    if (pthread_cond_timedwait(&changed, &reportLock, &until) != 0) break;
  }
  /* Whatever was not released (no callback came) goes now. */
  c = connector;
  connector = NULL;
  ok = ok && released;
  pthread_mutex_unlock(&reportLock);
  Report(ok ? "released" : "timeout release");
  if (c != NULL) ZelkaConnectorDestructNative(c);
  if (renderer != NULL) ZelkaVirtualRendererDestructNative(renderer);
  /* The last stop waits for the releases handed to a clean-up thread. */
  ZelkaClientUninitializeNative();
  Report("done");
  return ok ? 0 : 1;
}

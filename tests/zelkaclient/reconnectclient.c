/* A conference client in plain C99 over the connector's exports that
 * rides out a link outage: it turns automatic reconnection on (back-off
 * 5 s, 4 attempts: waits of 5, 10, 20 and 40 s), registers the reconnect
 * listener, connects with a tenant token and waits for the outcome.
 *
 *   reconnectclient HOST[:PORT] TOKEN RESOURCE AUTHORITY_FILE [OPTIONS]
 *
 * A TOKEN of "@FILE" is read from that file (its first line). OPTIONS,
 * letters in any order: "c" selects a virtual camera of the application's
 * before the connect (destroyed after the disconnect), "m" leaves
 * automatic reconnection off.
 *
 * Results go to descriptor 3, one line each: "success" (or "failure N",
 * "timeout"), then "reconnecting ATTEMPT WAIT REASON" for each attempt,
 * "reconnected" and/or "lost REASON" (or "timeout" when nothing came
 * within 180 s), "disconnected REASON" once the connection ended (after a
 * disconnect of our own when the connector was still connected), and
 * "done" at the end. Exit status 0 when the library started
 * and stopped, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include "connectorclientkit.h"

static int reconnected, lost, lostReason = -1;
static JexSharedVoidPtr* camera;
static void OnCameraAdded(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source) {
  (void)connector;
  pthread_mutex_lock(&reportLock);
  if (camera == NULL) camera = ZelkaVirtualVideoSourceConstructCopyNative(source);
  pthread_mutex_unlock(&reportLock);
}
/* The camera of option "c": made, then selected; false when refused. */
static int SelectCamera(JexSharedVoidPtr* connector) {
  JexSharedVoidPtr* made;
  if (!ZelkaConnectorRegisterVirtualVideoSourceEventListenerNative(connector, OnCameraAdded, NULL,
                                                                   NULL, NULL) ||
      !ZelkaConnectorCreateVirtualVideoSourceNative(connector, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                    "reconnect-camera", "Camera"))
    return 0;
  pthread_mutex_lock(&reportLock);
  made = camera;
  pthread_mutex_unlock(&reportLock);
  return made != NULL && ZelkaConnectorSelectVirtualCameraNative(connector, made);
}
static void OnReconnecting(const JexSharedVoidPtr* connector, uint32_t attempt, uint32_t timeout,
                           int32_t reason) {
  (void)connector;
  pthread_mutex_lock(&reportLock);
  fprintf(results, "reconnecting %u %u %d\n", (unsigned)attempt, (unsigned)timeout, (int)reason);
  pthread_mutex_unlock(&reportLock);
}
static void OnReconnected(const JexSharedVoidPtr* connector) {
  (void)connector;
  Count(&reconnected, NULL, 0);
}
static void OnConferenceLost(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  Count(&lost, &lostReason, reason);
}

int main(int argc, char** argv) {
  JexSharedVoidPtr* connector;
  static char tokenText[4096];
  const char* token;
  const char* options = argc > 5 ? argv[5] : "";
  results = fdopen(3, "w");
  if (results == NULL || argc < 5 || argc > 6) return 2;
  token = Token(argv[2], tokenText, sizeof tokenText);
  if (token == NULL) return 2;
  setvbuf(results, NULL, _IOLBF, 0);
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  if (connector == NULL) return 1;
  if (!ZelkaConnectorSetCertificateAuthorityFileNative(connector, argv[4]) ||
      !ZelkaConnectorSetAutoReconnectNative(connector, strchr(options, 'm') == NULL) ||
      !ZelkaConnectorSetAutoReconnectMaxAttemptsNative(connector, 4) ||
      !ZelkaConnectorSetAutoReconnectAttemptBackOffNative(connector, 5) ||
      !ZelkaConnectorRegisterReconnectEventListenerNative(connector, OnReconnecting, OnReconnected,
                                                          OnConferenceLost) ||
      (strchr(options, 'c') != NULL && !SelectCamera(connector)))
    fprintf(results, "refused\n");
  else if (ZelkaConnectorConnectNative(connector, argv[1], token, "C99 client", argv[3], OnSuccess,
                                       OnFailure, OnDisconnected)) {
    int i;
    for (i = 0; i < 3000 && Read(&successes) + Read(&failures) == 0; ++i) {
      struct timespec pause = {0, 10000000};
      nanosleep(&pause, NULL);
    }
    if (Read(&successes) > 0) {
      fprintf(results, "success\n");
      for (i = 0; i < 18000 && Read(&reconnected) + Read(&lost) + Read(&disconnects) == 0; ++i) {
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
      }
      /* A lost conference ends the connection as well; a reconnected one
       * is left through a disconnect of our own. */
      if (Read(&lost) > 0 || Read(&disconnects) > 0) {
        (void)WaitFor(&disconnects, 15);
        (void)WaitFor(&lost, 1);
      } else if (Read(&reconnected) > 0) {
        struct timespec settle = {2, 0};
        nanosleep(&settle, NULL);
      }
      pthread_mutex_lock(&reportLock);
      if (reconnected > 0) fprintf(results, "reconnected\n");
      if (lost > 0) fprintf(results, "lost %d\n", lostReason);
      if (reconnected + lost + disconnects == 0) fprintf(results, "timeout\n");
      pthread_mutex_unlock(&reportLock);
      if (Read(&disconnects) == 0) {
        ZelkaConnectorDisconnectNative(connector);
        (void)WaitFor(&disconnects, 15);
      }
      pthread_mutex_lock(&reportLock);
      if (disconnects > 0) fprintf(results, "disconnected %d\n", disconnectReason);
      pthread_mutex_unlock(&reportLock);
    } else if (Read(&failures) > 0) {
      fprintf(results, "failure %d\n", Read(&failReason));
    } else {
      fprintf(results, "timeout\n");
    }
  } else {
    fprintf(results, "refused\n");
  }
  if (camera != NULL) {
    (void)ZelkaConnectorSelectVirtualCameraNative(connector, NULL);
    (void)ZelkaConnectorDestroyVirtualVideoSourceNative(connector, camera);
    ZelkaVirtualVideoSourceDestructNative(camera);
  }
  ZelkaConnectorDisableNative(connector);
  ZelkaConnectorDestructNative(connector);
  fprintf(results, "done\n");
  return 0;
}

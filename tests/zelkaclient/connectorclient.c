/* A conference client in plain C99 that uses only the connector's exports:
 * it builds a connector without a view, trusts the authority file it is
 * given, registers the participant, message, energy and recorder listeners,
 * connects with a tenant token and reports what the connector tells it.
 * After onSuccess it sends a chat line and disconnects.
 *
 *   connectorclient HOST[:PORT] TOKEN RESOURCE AUTHORITY_FILE
 *
 * Results go to descriptor 3, one line each: "registered", then
 * "success", "failure N" or "timeout", and after a success "disconnected N"
 * or "timeout"; "done" at the end. Exit status 0 when the library started
 * and stopped, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <time.h>

#include "ZelkaClient.h"

static FILE* results;
/* Written by library threads, read by the main thread. */
static volatile int successes, failures, disconnects;
static volatile int failReason = -1, disconnectReason = -1;

static void OnSuccess(const JexSharedVoidPtr* connector) {
  (void)connector;
  successes++;
}
static void OnFailure(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  failReason = reason;
  failures++;
}
static void OnDisconnected(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  disconnectReason = reason;
  disconnects++;
}
static void OnParticipant(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)participant;
}
static void OnMessage(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant,
                      const struct ZelkaChatMessage* message) {
  (void)connector;
  (void)participant;
  (void)message;
}
static void OnEnergy(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* microphone,
                     int32_t energy) {
  (void)connector;
  (void)microphone;
  (void)energy;
}
static void OnRecorder(const JexSharedVoidPtr* connector, bool hasRecorder, bool isPaused) {
  (void)connector;
  (void)hasRecorder;
  (void)isPaused;
}

/* Waits until *counter is non-zero, at most seconds; false on time-out. */
static int WaitFor(volatile int* counter, int seconds) {
  struct timespec pause = {0, 10000000};
  int i;
  for (i = 0; i < seconds * 100 && *counter == 0; ++i) nanosleep(&pause, NULL);
  return *counter != 0;
}

int main(int argc, char** argv) {
  JexSharedVoidPtr* connector;
  results = fdopen(3, "w");
  if (results == NULL || argc != 5) return 2;
  setvbuf(results, NULL, _IOLBF, 0);
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  if (connector == NULL) return 1;
  if (ZelkaConnectorSetCertificateAuthorityFileNative(connector, argv[4]) &&
      ZelkaConnectorRegisterParticipantEventListenerNative(connector, OnParticipant,
                                                           OnParticipant) &&
      ZelkaConnectorRegisterMessageEventListenerNative(connector, OnMessage) &&
      ZelkaConnectorRegisterLocalMicrophoneEnergyListenerNative(connector, OnEnergy) &&
      ZelkaConnectorRegisterRecorderInCallEventListenerNative(connector, OnRecorder))
    fprintf(results, "registered\n");
  if (ZelkaConnectorConnectNative(connector, argv[1], argv[2], "C99 client", argv[3], OnSuccess,
                                  OnFailure, OnDisconnected)) {
    volatile int reported = 0;
    int i;
    for (i = 0; i < 3000 && !reported; ++i) {
      struct timespec pause = {0, 10000000};
      reported = successes + failures;
      if (!reported) nanosleep(&pause, NULL);
    }
    if (successes > 0) {
      fprintf(results, "success\n");
      ZelkaConnectorSendChatMessageNative(connector, "hello from C99");
      if (ZelkaConnectorDisconnectNative(connector) && WaitFor(&disconnects, 30))
        fprintf(results, "disconnected %d\n", (int)disconnectReason);
      else
        fprintf(results, "timeout\n");
    } else if (failures > 0) {
      fprintf(results, "failure %d\n", (int)failReason);
    } else {
      fprintf(results, "timeout\n");
    }
  } else {
    fprintf(results, "refused\n");
  }
  ZelkaConnectorDisableNative(connector);
  ZelkaConnectorDestructNative(connector);
  fprintf(results, "done\n");
  return 0;
}

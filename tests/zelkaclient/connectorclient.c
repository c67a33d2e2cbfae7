/* A conference client in plain C99 that uses only the connector's exports:
 * it builds a connector without a view, trusts the authority file it is
 * given, registers the participant, message, energy and recorder listeners,
 * connects with a tenant token and reports what the connector tells it.
 * After onSuccess it sends a chat line and disconnects.
 *
 *   connectorclient HOST[:PORT] TOKEN RESOURCE AUTHORITY_FILE
 *
 * A TOKEN of "@FILE" is read from that file (its first line), so that a
 * secret token need not appear on a command line.
 *
 * Results go to descriptor 3, one line each: "registered", then
 * "success", "failure N" or "timeout", and after a success "disconnected N"
 * or "timeout"; "done" at the end. Exit status 0 when the library started
 * and stopped, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include "connectorclientkit.h"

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

int main(int argc, char** argv) {
  JexSharedVoidPtr* connector;
  static char tokenText[4096];
  const char* token;
  results = fdopen(3, "w");
  if (results == NULL || argc != 5) return 2;
  token = Token(argv[2], tokenText, sizeof tokenText);
  if (token == NULL) return 2;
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
  if (ZelkaConnectorConnectNative(connector, argv[1], token, "C99 client", argv[3], OnSuccess,
                                  OnFailure, OnDisconnected)) {
    int i;
    for (i = 0; i < 3000 && Read(&successes) + Read(&failures) == 0; ++i) {
      struct timespec pause = {0, 10000000};
      nanosleep(&pause, NULL);
    }
    if (Read(&successes) > 0) {
      fprintf(results, "success\n");
      ZelkaConnectorSendChatMessageNative(connector, "hello from C99");
      if (ZelkaConnectorDisconnectNative(connector) && WaitFor(&disconnects, 30))
        fprintf(results, "disconnected %d\n", Read(&disconnectReason));
      else
        fprintf(results, "timeout\n");
    } else if (Read(&failures) > 0) {
      fprintf(results, "failure %d\n", Read(&failReason));
      /* The failed connect unwinds (room left, user logged out) to Ready. */
      for (i = 0; i < 3000 && ZelkaConnectorGetStateNative(connector) != ZELKA_CONNECTORSTATE_Ready;
           ++i) {
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
      }
      if (ZelkaConnectorGetStateNative(connector) != ZELKA_CONNECTORSTATE_Ready)
        fprintf(results, "timeout\n");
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

/* join_leave: the smallest conference client. It makes a connector,
 * joins a room, stays a few seconds and leaves.
 *
 *   join_leave SERVER TOKEN_FILE ROOM CA_FILE [SECONDS]
 *
 * It prints what it does and exits 0 once it joined and left cleanly,
 * 1 (with the reason) otherwise, 2 for a bad command line. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>

#include "ZelkaClient.h"
#include "example.h"

int main(int argc, char** argv) {
  ExampleArgs args;
  JexSharedVoidPtr* connector;
  int seconds = 3;
  bool ok;

  /* 1. The command line. */
  if (!ExampleParse(argc, argv, " [SECONDS]", &args) ||
      !ExampleNumber(argc, argv, 5, "SECONDS", 0, 3600, &seconds))
    return 2;

  /* 2. A connector: the object that signs in, joins the room and carries
   * its media. This one has no view, no camera and no microphone. */
  connector = ExampleConnector(&args);
  if (connector == NULL) return 1;

  /* 3. Join the room, stay, and leave. */
  ok = ExampleConnect(connector, &args, "join_leave example");
  if (ok) {
    printf("joined room %s\n", args.room);
    ExampleSleepMs(seconds * 1000.0);
    ok = ExampleDisconnect(connector);
    if (ok) printf("left room %s\n", args.room);
  }

  /* 4. Tear down: disabling first stops everything the connector still
   * runs, so that no callback comes once it is destructed. */
  ZelkaConnectorDisableNative(connector);
  ZelkaConnectorDestructNative(connector);
  return ok ? 0 : 1;
}

/* What the three examples share: reading the command line, and a connect
 * and a disconnect that wait (bounded) for the connector's answer.
 *
 * Every example takes the same four arguments first:
 *
 *   SERVER      the service's host and port, e.g. conference.example:443
 *   TOKEN_FILE  a file whose first line is the user's access token (a
 *               token is a secret: it never goes on a command line)
 *   ROOM        the room to join (made by its first participant)
 *   CA_FILE     the certificate authority the server's certificate is
 *               checked against
 *
 * The library answers on threads of its own, through the callbacks the
 * application registers; example.c keeps those answers under a lock and
 * the examples' main threads wait for them. */
#ifndef EXAMPLES_EXAMPLE_H
#define EXAMPLES_EXAMPLE_H

#include <stdbool.h>

#include "ZelkaClient.h"

typedef struct ExampleArgs {
  const char* server;
  char token[4096];
  const char* room;
  const char* caFile;
} ExampleArgs;

/* Reads the four common arguments of argv[1..4] into args; false (with a
 * message naming usage, the rest of the command line) when they are
 * missing or the token cannot be read. */
bool ExampleParse(int argc, char** argv, const char* usage, ExampleArgs* args);

/* The optional whole number argv[index] (left as it is when argc does not
 * reach it) in low..high; false (with a message naming it) otherwise. */
bool ExampleNumber(int argc, char** argv, int index, const char* name, int low, int high,
                   int* value);

/* A connector without a view of its own, trusting args' authority; null
 * (with a message) when the library refuses. */
JexSharedVoidPtr* ExampleConnector(const ExampleArgs* args);

/* Joins args' room as displayName and waits up to a minute for the
 * answer; true once joined, false (with a message) otherwise. */
bool ExampleConnect(JexSharedVoidPtr* connector, const ExampleArgs* args, const char* displayName);

/* Leaves the room and waits up to 20 s for the answer; true once the
 * connector says it left because it was asked to. */
bool ExampleDisconnect(JexSharedVoidPtr* connector);

/* True once the connection ended by itself (the server or the network). */
bool ExampleConnectionLost(void);

/* Milliseconds of a monotonic clock, and a pause of some of them. */
double ExampleNowMs(void);
void ExampleSleepMs(double ms);

#endif /* EXAMPLES_EXAMPLE_H */

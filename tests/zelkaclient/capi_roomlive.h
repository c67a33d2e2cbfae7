/* A C99 application of a live room's exported face (capi_roomlive.c),
 * handed a room and one of its participants by a C++ test. */
#ifndef TESTS_ZELKACLIENT_CAPI_ROOMLIVE_H
#define TESTS_ZELKACLIENT_CAPI_ROOMLIVE_H

#include "ZelkaClient.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the C side heard and did, for the test to check. */
typedef struct ZelkaCapiRoomLiveReport {
  /* Set by the test: answers the room's pending property requests, called
   * after each request the C side makes. */
  void (*settle)(void* context);
  void* context;
  int failures;        /* checks that failed (each printed) */
  int deleteResult;    /* the result the delete callback heard, -1 none */
  int favoriteResult;  /* the set-favourite result, -1 none */
  int connectionPropertiesHeard;
} ZelkaCapiRoomLiveReport;

/* Drives the room: handle copies, user data, every listener family,
 * vectors and arrays (the participant dismissed through a vector, three
 * invitee ids, two profiles sent), every record default, the PIN, pass
 * code and password operations, and the refusals. */
void ZelkaCapiRoomLive(JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
                       ZelkaCapiRoomLiveReport* report);

/* The texts the test looks for in the log: none may appear. */
#define ZELKA_CAPI_ROOMLIVE_PIN "271828"
#define ZELKA_CAPI_ROOMLIVE_PASSCODE "314159"
#define ZELKA_CAPI_ROOMLIVE_PASSWORD "hunter2-secret"

#ifdef __cplusplus
}
#endif

#endif

/* A plain C99 application of the room's exported face: the role
 * authorization's and the connection properties' defaults, copies and
 * frees, and the room exports refusing what is not a room. Run under
 * AddressSanitizer: any leak, double free or overread fails it. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

/* Exercises the exported C functions of two small records, then calls the room exports with a null
   room. A failed CHECK prints its place, adds one to a shared counter and lets the run go on, so
   one run can report several failures. main runs the three drivers in turn and makes the exit
   status from that counter. Each driver releases the records it builds. */
static int failures;

/* The do/while(0) shell makes the macro a single statement, so it takes a semicolon and can stand
   under an unbraced if. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static void TestRoleAuthorization(void) {
  ZelkaRoleAuthorization* a = ZelkaRoleAuthorizationConstructDefaultNative();
  ZelkaRoleAuthorization* b;
  CHECK(a != NULL);
  CHECK(!ZelkaRoleAuthorizationGethasPassCodeNative(a));
  CHECK(strcmp(ZelkaRoleAuthorizationGetpassCodeNative(a), "") == 0);
  ZelkaRoleAuthorizationSethasPassCodeNative(a, true);
  ZelkaRoleAuthorizationSetpassCodeNative(a, "2468");
  b = ZelkaRoleAuthorizationConstructCopyNative(a);
  /* The original goes before the copy is read: a copy that still pointed at the original's text
     would be a use after free here, which AddressSanitizer reports. */
  ZelkaRoleAuthorizationDestructNative(a);
  CHECK(b != NULL);
  CHECK(ZelkaRoleAuthorizationGethasPassCodeNative(b));
  CHECK(strcmp(ZelkaRoleAuthorizationGetpassCodeNative(b), "2468") == 0);
  ZelkaRoleAuthorizationDestructNative(b);
}

static void TestConnectionPropertiesDefaults(void) {
  ZelkaRoomConnectionProperties* p = ZelkaRoomConnectionPropertiesConstructDefaultNative();
  CHECK(p != NULL);
  CHECK(strcmp(ZelkaRoomConnectionPropertiesGetroomNameNative(p), "") == 0);
  CHECK(ZelkaRoomConnectionPropertiesGetrecordingStateNative(p) == 0);
  CHECK(!ZelkaRoomConnectionPropertiesGetisRoomLockedNative(p));
  /* 4294967295 is 2^32 - 1, the largest value a uint32_t holds, so both limits start at the top of
     their range and not at 0. */
  CHECK(ZelkaRoomConnectionPropertiesGetmaxSendBandWidthNative(p) == 4294967295u);
  CHECK(ZelkaRoomConnectionPropertiesGetmaxReceiveBandWidthNative(p) == 4294967295u);
  ZelkaRoomConnectionPropertiesDestructNative(p);
}

static int heard;
static void OnDelete(const JexSharedVoidPtr* room, int32_t result) {
  (void)room;
  (void)result;
  ++heard;
}

static void TestExportsRefuseWhatIsNoRoom(void) {
  CHECK(!ZelkaRoomRaiseHandNative(NULL, NULL, "r"));
  CHECK(!ZelkaRoomStartLectureModeNative(NULL, NULL));
  CHECK(!ZelkaRoomSetRoomPINNative(NULL, "1234", NULL));
  CHECK(!ZelkaRoomLockRoomNative(NULL, NULL));
  CHECK(!ZelkaRoomStartRecordingNative(NULL, NULL, NULL));
  CHECK(!ZelkaRoomInviteNative(NULL, "bob", "hi", NULL));
  ZelkaRoomDeleteNative(NULL, &OnDelete);
  /* The delete export returns nothing, so this counter is the only sign that the refusal did not
     call the listener. */
  CHECK(heard == 0);
  /* Enumerator values are compiled into callers as plain numbers, so a member inserted ahead of
     one of these would silently change its meaning for them. */
  CHECK(ZELKA_ROOMMODERATIONACTION_Unknown == 14);
  CHECK(ZELKA_ROOMMODERATIONRESULT_Failed == 5);
  CHECK(ZELKA_ROOMHANDSTATE_Dismissed == 3);
  CHECK(ZELKA_ROOMSETPROPERTIESRESULT_MiscRemoteError == 8);
  CHECK(ZELKA_ROOMINVITERESULT_RoomFull == 7);
  CHECK(ZELKA_ROOMSETFAVORITERESULT_MiscRemoteError == 7);
  CHECK(ZELKA_ROOMDELETERESULT_MiscError == 4);
}

int main(void) {
  TestRoleAuthorization();
  TestConnectionPropertiesDefaults();
  TestExportsRefuseWhatIsNoRoom();
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  /* The count itself is no exit status: POSIX keeps its low eight bits, so 256 failures would read
     as success. */
  return failures == 0 ? 0 : 1;
}

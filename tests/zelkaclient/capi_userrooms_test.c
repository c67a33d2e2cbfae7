/* Room creation from a plain C99 application: the members' vector filled
 * and read back, every way of asking for a room refused before a login
 * (no callback follows a refusal), null texts refused, every handle
 * released. Run under AddressSanitizer: any leak or overread fails it. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

/* Checks room creation through the C interface in two steps: the members' vector is filled and
   read back, then each way of asking for a room is tried on a user that never logged in. Refusals
   are checked by return value, and the callback keeps a separate count that must still be zero at
   the end. Main owns the endpoint and returns 1 if any check failed. */
static int failures;
static int created;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* Only counts its calls. It raises no failure itself; the check of the counter at the end of
   TestBeforeLogin does. */
static void OnCreated(const JexSharedVoidPtr* user, const JexSharedVoidPtr* room, int32_t result,
                      const char* createToken) {
  (void)user;
  (void)room;
  (void)result;
  (void)createToken;
  ++created;
}

static void TestMembers(void) {
  static const char* const ids[] = {"bob@example.test", "carol@example.test"};
  ZELKA_VECTOR(JexString)* v = ZelkaUserVectorJexStringAllocateNative();
  /* Starts at 99 so that the 0 expected from the empty vector must have been written by the
     getter. */
  JexSizeT count = 99;
  const char** texts;
  CHECK(v != NULL);
  if (v == NULL) return;
  /* An empty vector reads as NULL with count 0. The && guarantees that the getter has run before
     count is looked at. */
  CHECK(ZelkaUserGetConversationRoomGetuserIdsArrayNative(v, &count) == NULL && count == 0);
  ZelkaUserGetConversationRoomSetuserIdsArrayNative(v, ids, 2);
  texts = ZelkaUserGetConversationRoomGetuserIdsArrayNative(v, &count);
  CHECK(texts != NULL && count == 2);
  /* CHECK does not stop the function, so this guard keeps the element reads away from a missing or
     short array. */
  if (texts != NULL && count == 2) {
    /* The ids come back in the order they were set. */
    CHECK(strcmp(texts[0], ids[0]) == 0);
    CHECK(strcmp(texts[1], ids[1]) == 0);
  }
  /* Takes the count from the last read, 2 here, cast to the signed type the function expects. */
  ZelkaUserGetConversationRoomFreeuserIdsArrayNative(texts, (int32_t)count);
  ZelkaUserVectorJexStringDeallocateNative(v);
}

static void TestBeforeLogin(const JexSharedVoidPtr* endpoint) {
  JexSharedVoidPtr* user = ZelkaUserConstructNative(endpoint);
  ZELKA_VECTOR(JexString)* members = ZelkaUserVectorJexStringAllocateNative();
  static const char* const bob[] = {"bob@example.test"};
  ZelkaEventSchedule* schedule = ZelkaEventScheduleConstructDefaultNative();
  CHECK(user != NULL && members != NULL && schedule != NULL);
  if (user == NULL || members == NULL || schedule == NULL) return;
  /* Gives the conversation request below a real member, so that it is not refused for an empty
     list. */
  ZelkaUserGetConversationRoomSetuserIdsArrayNative(members, bob, 1);
  CHECK(!ZelkaUserCreateRoomWithIdNative(user, "team_1", NULL, &OnCreated));
  /* From here on, calls with a null id, key, schedule or member vector alternate with filled-in
     ones; all must return false. */
  CHECK(!ZelkaUserCreateRoomWithIdNative(user, NULL, "t", &OnCreated));
  CHECK(!ZelkaUserCreateRoomFromIdNative(user, "team_1@muc.example.test", "t", &OnCreated));
  CHECK(!ZelkaUserCreateRoomFromIdNative(user, NULL, "t", &OnCreated));
  CHECK(!ZelkaUserCreateRoomFromKeyNative(user, "k3y", "t", &OnCreated));
  CHECK(!ZelkaUserCreateRoomFromKeyNative(user, NULL, "t", &OnCreated));
  CHECK(!ZelkaUserCreateScheduledRoomNative(user, schedule, "t", &OnCreated));
  CHECK(!ZelkaUserCreateScheduledRoomNative(user, NULL, NULL, &OnCreated));
  CHECK(!ZelkaUserCreateTestCallRoomNative(user, NULL, &OnCreated));
  CHECK(!ZelkaUserCreateTopicRoomNative(user, "name", "subject", "t", &OnCreated));
  CHECK(!ZelkaUserGetConversationRoomNative(user, members, "t", &OnCreated));
  CHECK(!ZelkaUserGetConversationRoomNative(user, NULL, "t", &OnCreated));
  /* No user behind the handle: refused. */
  CHECK(!ZelkaUserCreateTestCallRoomNative(NULL, NULL, &OnCreated));
  /* One check covers every request above, since they share the callback; it runs before the
     handles are released. */
  CHECK(created == 0);
  ZelkaEventScheduleDestructNative(schedule);
  ZelkaUserVectorJexStringDeallocateNative(members);
  /* The user goes before main destructs the endpoint it was built on. */
  ZelkaUserDestructNative(user);
}

int main(void) {
  JexSharedVoidPtr* endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  CHECK(endpoint != NULL);
  if (endpoint == NULL) return 1;
  TestMembers();
  TestBeforeLogin(endpoint);
  ZelkaEndpointDestructNative(endpoint);
  if (failures == 0) printf("capi_userrooms: all checks passed\n");
  /* Any failed check in either test makes the exit code 1. */
  return failures == 0 ? 0 : 1;
}

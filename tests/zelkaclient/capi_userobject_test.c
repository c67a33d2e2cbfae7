/* A plain C99 application of the user object, as a new user writes one: an
 * endpoint and its user, the advanced-search vectors filled and read, the
 * queries and the profiles request refused before a login, the listeners
 * registered and removed, every handle released. Run under
 * AddressSanitizer: any leak, double free or overread fails it. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

/* Exercises the C interface of the user object from main, which makes one endpoint, passes it to
   three of the four test functions and destructs it last. A failed CHECK prints its place and
   raises this counter, and so do the callbacks that must not run after a refusal. CHECK never
   stops a function, so one run can report several failures. Main turns any nonzero count into exit
   code 1. */
static int failures;

/* The do/while wrapper makes the macro one statement, and the condition is evaluated once, so
   calls with side effects may stand inside it. Execution goes on after a failure; code that cannot
   continue needs its own return. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static void OnRooms(JexSharedVoidPtr* user, const JexString* requestText,
                    ZelkaUserSearchResult result, const ZELKA_VECTOR(ZelkaRoomInfo) * rooms,
                    JexSizeT numRecords) {
  (void)user;
  (void)requestText;
  (void)result;
  (void)rooms;
  (void)numRecords;
  ++failures; /* no answer comes without a login */
}

static void OnUsers(JexSharedVoidPtr* user, const JexString* requestText,
                    ZelkaUserSearchResult result, const ZELKA_VECTOR(ZelkaContactInfo) * contacts,
                    JexSizeT numRecords) {
  (void)user;
  (void)requestText;
  (void)result;
  (void)contacts;
  (void)numRecords;
  /* A refused user search must return false and also stay silent; this covers the second half for
     both the plain and the advanced search. */
  ++failures;
}

static void OnProfiles(JexSharedVoidPtr* user, const ZELKA_VECTOR(JexString) * profiles,
                       const ZELKA_VECTOR(JexString) * prefixes, int32_t result) {
  (void)user;
  (void)profiles;
  (void)prefixes;
  (void)result;
  ++failures;
}

/* Unlike the other callbacks this one counts no failure: it only gives the room listener
   registration a non-null function to take. */
static void OnCancelled(JexSharedVoidPtr* user, const ZelkaRoomInfo* info, int32_t value) {
  (void)user;
  (void)info;
  (void)value;
}

/* Needs neither endpoint nor user: the three vectors are filled from C arrays, read back and freed
   on their own. */
static void TestSearchVectors(void) {
  /* The 0 in the middle is an ordinary element: the count read back must be 3, so it must not end
     the list. */
  static const int32_t fields[] = {5, 0, 6};
  static const int32_t relations[] = {1, 0};
  static const char* const values[] = {"name", "owner", "subject"};
  ZELKA_VECTOR(int32_t)* set = ZelkaUserVectorZelkaRoomSearchFieldAllocateNative();
  ZELKA_VECTOR(int32_t)* joins = ZelkaUserVectorZelkaRoomSearchFieldRelationAllocateNative();
  ZELKA_VECTOR(JexString)* texts = ZelkaUserVectorJexStringAllocateNative();
  JexSizeT count = 0;
  /* The getter hands out an array of pointers to the codes, not the codes themselves, hence the
     double dereference in the checks. */
  const int32_t** codes;
  const char** read;
  CHECK(set != NULL && joins != NULL && texts != NULL);
  /* The arrays carry no terminator, so the length is passed along and must match the initializer. */
  ZelkaUserAdvancedSearchRoomsSetfieldSetArrayNative(set, fields, 3);
  ZelkaUserAdvancedSearchRoomsSetfieldRelationsArrayNative(joins, relations, 2);
  ZelkaUserAdvancedSearchRoomsSetfieldValuesArrayNative(texts, values, 3);
  codes = ZelkaUserAdvancedSearchRoomsGetfieldSetArrayNative(set, &count);
  /* The count and the null test come first, so the && chain stops before an element that is not
     there is read. */
  CHECK(count == 3 && codes != NULL && *codes[0] == 5 && *codes[2] == 6);
  /* Must run before the next getter: both use the same count, which goes from 3 to 2 there, and
     this free needs the 3. */
  ZelkaUserAdvancedSearchRoomsFreefieldSetArrayNative(codes, (int32_t)count);
  codes = ZelkaUserAdvancedSearchRoomsGetfieldRelationsArrayNative(joins, &count);
  CHECK(count == 2 && codes != NULL && *codes[0] == 1);
  ZelkaUserAdvancedSearchRoomsFreefieldRelationsArrayNative(codes, (int32_t)count);
  read = ZelkaUserAdvancedSearchRoomsGetfieldValuesArrayNative(texts, &count);
  CHECK(count == 3 && read != NULL && strcmp(read[1], "owner") == 0);
  ZelkaUserAdvancedSearchRoomsFreefieldValuesArrayNative(read, (int32_t)count);
  /* The vectors go last, after the arrays read from them were freed, each through the deallocator
     matching its allocator. */
  ZelkaUserVectorJexStringDeallocateNative(texts);
  ZelkaUserVectorZelkaRoomSearchFieldRelationDeallocateNative(joins);
  ZelkaUserVectorZelkaRoomSearchFieldDeallocateNative(set);
}

static void TestUserBeforeLogin(JexSharedVoidPtr* endpoint) {
  JexSharedVoidPtr* user = ZelkaUserConstructNative(endpoint);
  JexSharedVoidPtr* copy;
  ZELKA_VECTOR(int32_t)* set = ZelkaUserVectorZelkaUserSearchFieldAllocateNative();
  ZELKA_VECTOR(JexString)* values = ZelkaUserVectorJexStringAllocateNative();
  static const int32_t mail[] = {1};
  static const char* const address[] = {"someone@example.invalid"};
  int marker = 0;
  CHECK(user != NULL);
  if (user == NULL) return;
  /* A second handle, not a second user: data set through one is read through the other below. */
  copy = ZelkaUserConstructCopyNative(user);
  CHECK(copy != NULL);
  /* Only the address of the marker is compared. The local outlives both handles, which are
     destructed before the function returns. */
  ZelkaUserSetUserDataNative(user, &marker);
  CHECK(ZelkaUserGetUserDataNative(copy) == &marker);
  CHECK(ZelkaUserGetEndpointNative(user) != NULL);
  /* The id has to be readable text even before a login, since strcmp cannot take NULL. */
  CHECK(strcmp(ZelkaUserGetIdNative(user), "") == 0);
  /* Not logged in: every query is refused and no callback follows. */
  CHECK(!ZelkaUserSearchRoomsNative(user, "room", 0, 10, OnRooms));
  CHECK(!ZelkaUserSearchRoomsNative(user, NULL, 0, 10, OnRooms));
  CHECK(!ZelkaUserSearchTopicRoomsNative(user, "room", 0, 10, OnRooms));
  CHECK(!ZelkaUserSearchUsersNative(user, "someone", 0, 10, OnUsers));
  /* One field and one value, so both vectors have the same length when the search is asked. */
  ZelkaUserAdvancedSearchUsersSetfieldSetArrayNative(set, mail, 1);
  ZelkaUserAdvancedSearchUsersSetfieldValuesArrayNative(values, address, 1);
  CHECK(!ZelkaUserAdvancedSearchUsersNative(user, set, values, "request", 0, 10, OnUsers));
  CHECK(!ZelkaUserAdvancedSearchUsersNative(user, set, values, NULL, 0, 10, OnUsers));
  CHECK(!ZelkaUserGetRecordingServiceProfilesNative(user, OnProfiles));
  /* With its second argument NULL the login is refused in the call itself, by its return value. */
  CHECK(!ZelkaUserLoginNative(user, NULL, "secret", "host.invalid", 0, "wss", NULL, NULL, NULL,
                              NULL, NULL));
  /* Listeners do not depend on a login: registering succeeds here, with one of the two callbacks
     left NULL. */
  CHECK(ZelkaUserRegisterRoomEventListenerNative(user, NULL, OnCancelled));
  CHECK(ZelkaUserUnregisterRoomEventListenerNative(user));
  /* A NULL listener is accepted too, and the unregister after it still returns true. */
  CHECK(ZelkaUserRegisterCallEventListenerNative(user, NULL));
  CHECK(ZelkaUserUnregisterCallEventListenerNative(user));
  /* A null user handle yields false like any other refusal. */
  CHECK(!ZelkaUserSearchRoomsNative(NULL, "room", 0, 10, OnRooms));
  ZelkaUserVectorJexStringDeallocateNative(values);
  ZelkaUserVectorZelkaUserSearchFieldDeallocateNative(set);
  /* Each handle needs its own destruct, although both lead to the same user. */
  ZelkaUserDestructNative(copy);
  ZelkaUserDestructNative(user);
}

static void OnCallCreated(JexSharedVoidPtr* user, JexSharedVoidPtr* call, int32_t result,
                          const JexString* createToken) {
  (void)user;
  (void)call;
  (void)result;
  (void)createToken;
  ++failures; /* no call is made without a login */
}

/* Calls: refused before a login, null texts refused, and a null call
 * handle read safely. */
static void TestCallsBeforeLogin(JexSharedVoidPtr* endpoint) {
  /* A fresh user, so nothing set or registered by the previous test carries over. */
  JexSharedVoidPtr* user = ZelkaUserConstructNative(endpoint);
  CHECK(user != NULL);
  if (user == NULL) return;
  CHECK(!ZelkaUserCreateCallNative(user, "someone@example.invalid", "token", OnCallCreated));
  CHECK(!ZelkaUserCreateCallNative(user, NULL, "token", OnCallCreated));
  CHECK(!ZelkaUserCreateCallNative(user, "someone@example.invalid", NULL, OnCallCreated));
  /* The text getters answer a null call with text rather than NULL, so the result can go straight
     to strcmp. */
  CHECK(strcmp(ZelkaCallGetIdNative(NULL), "") == 0);
  CHECK(strcmp(ZelkaCallGetSubjectNative(NULL), "") == 0);
  /* Copying a null handle gives NULL, which leaves nothing to destruct. */
  CHECK(ZelkaCallConstructCopyNative(NULL) == NULL);
  CHECK(!ZelkaCallHangUpNative(NULL));
  CHECK(!ZelkaCallSendMessageNative(NULL, "text"));
  /* Pins two numeric values: an enumerator inserted or moved ahead of them would shift the numbers
     and fail here. */
  CHECK(ZELKA_CALLENDREASON_ConnectionFailed == 1 && ZELKA_CALLENDREASON_MiscError == 6);
  ZelkaUserDestructNative(user);
}

/* A generation diff holding the endpoint's handle as its participant: the
   copy takes a reference of its own, the setter with NULL lets it go. */
static void TestGenerationDiff(JexSharedVoidPtr* endpoint) {
  ZelkaGenerationDiff* diff = ZelkaGenerationDiffConstructDefaultNative();
  ZelkaGenerationDiff* copy;
  CHECK(diff != NULL);
  if (diff == NULL) return;
  /* Even a default diff returns a non-null participant handle. */
  CHECK(ZelkaGenerationDiffGetparticipantNative(diff) != NULL);
  ZelkaGenerationDiffSetparticipantNative(diff, endpoint);
  /* The two indices differ, 2 and 5, so a copy that swapped them would be caught. */
  ZelkaGenerationDiffSetnewIndexNative(diff, 2);
  ZelkaGenerationDiffSetoldIndexNative(diff, 5);
  copy = ZelkaGenerationDiffConstructCopyNative(diff);
  CHECK(copy != NULL);
  CHECK(ZelkaGenerationDiffGetnewIndexNative(copy) == 2);
  CHECK(ZelkaGenerationDiffGetoldIndexNative(copy) == 5);
  /* Clearing comes after the copy was made, so the copy still holds its reference until its own
     destruct. */
  ZelkaGenerationDiffSetparticipantNative(diff, NULL);
  ZelkaGenerationDiffDestructNative(copy);
  ZelkaGenerationDiffDestructNative(diff);
}

int main(void) {
  JexSharedVoidPtr* endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  CHECK(endpoint != NULL);
  /* Three of the tests need the endpoint, so without it none is run. */
  if (endpoint == NULL) return 1;
  TestSearchVectors();
  TestUserBeforeLogin(endpoint);
  TestCallsBeforeLogin(endpoint);
  TestGenerationDiff(endpoint);
  /* Comes after the tests have released their users and diffs, which were built on this endpoint. */
  ZelkaEndpointDestructNative(endpoint);
  if (failures == 0) printf("capi_userobject: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

/* A plain C99 application of a live room (see capi_roomlive.h). Built as
 * C99 with -pedantic and run under AddressSanitizer inside its C++ test:
 * a leaked array, vector or record, a double release or an overread fails
 * the test. */
#include "capi_roomlive.h"

#include <stdio.h>
#include <string.h>

/* Drives a live room through its exported C functions for a caller that supplies the room, a
   participant and a report to fill in. ZelkaCapiRoomLive resets the report's counters, points this
   file-wide pointer at it, runs the six drivers in order and clears the pointer again. The pointer
   is needed because the C listeners are given no context of their own: they and CHECK both write
   through it. The drivers that take the room share it, so what one leaves behind is seen by the
   next. A failed check is counted and the run goes on. */
static ZelkaCapiRoomLiveReport* report;

/* Writes through the report pointer, so it may be used only while ZelkaCapiRoomLive is running,
   and that includes listeners such as OnCameras. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++report->failures;                                                           \
    }                                                                               \
  } while (0)

/* A null first argument counts as a mismatch and never reaches strcmp. The second is not tested,
   so the value under test goes first and the expected text second. */
static int Same(const char* a, const char* b) { return a != NULL && strcmp(a, b) == 0; }

/* Hands control to the caller with the caller's own context, after the calls that set profiles,
   the PIN and the room properties. A report without a settle function skips the step. */
static void Settle(void) {
  if (report->settle != NULL) report->settle(report->context);
}

/* ---- Handle and application data */

static void DriveHandle(JexSharedVoidPtr* room) {
  /* Only the address matters: it is stored as the user data and compared, and the 7 is never read. */
  int word = 7;
  JexSharedVoidPtr* copy;
  /* Precondition of the whole run: the room arrives with no user data attached. */
  CHECK(ZelkaRoomGetUserDataNative(room) == NULL);
  ZelkaRoomSetUserDataNative(room, &word);
  copy = ZelkaRoomConstructCopyNative(room);
  /* The copy is a second handle, not a second room. The pointers differ, yet the checks below
     expect the same user data, user and type through either one. */
  CHECK(copy != NULL && copy != room);
  if (copy == NULL) return;
  CHECK(ZelkaRoomGetUserDataNative(copy) == &word);
  CHECK(ZelkaRoomGetUserNative(copy) != NULL);
  CHECK(ZelkaRoomGetUserNative(copy) == ZelkaRoomGetUserNative(room));
  CHECK(ZelkaRoomGetIdNative(copy) != NULL);
  CHECK(ZelkaRoomGetTypeNative(copy) == ZelkaRoomGetTypeNative(room));
  ZelkaRoomDestructNative(copy);
  /* The room outlives the released copy. */
  CHECK(ZelkaRoomGetUserDataNative(room) == &word);
  /* word lives in this function's frame, so its address must not stay in the room once the
     function returns. */
  ZelkaRoomSetUserDataNative(room, NULL);
}

/* ---- Listeners: every family registers and unregisters through its
 * export; the connection-properties family hears the room at once. */

static void OnJoined(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p) { (void)r; (void)p; }
/* Apart from OnConnection, the listeners down to OnUnprocessed have empty bodies. They supply the
   exact signature each registration takes, and the void casts keep unused parameters from raising
   warnings. */
static void OnLeft(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p) { (void)r; (void)p; }
static void OnDynamic(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p, int32_t n) {
  (void)r; (void)p; (void)n;
}
static void OnLoudest(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p, bool a, bool s) {
  (void)r; (void)p; (void)a; (void)s;
}
static void OnBot(const JexSharedVoidPtr* r, const ZelkaRoomBotInfo* b) { (void)r; (void)b; }
static void OnHost(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p, bool l) {
  (void)r; (void)p; (void)l;
}
static void OnMode(const JexSharedVoidPtr* r, int32_t m) { (void)r; (void)m; }
/* Counts only calls that bring a record, so the check in DriveListeners shows both that the
   listener ran and that its properties were not null. */
static void OnConnection(const JexSharedVoidPtr* r, const ZelkaRoomConnectionProperties* p) {
  (void)r;
  if (p != NULL) ++report->connectionPropertiesHeard;
}
static void OnProperties(const JexSharedVoidPtr* r, const ZelkaRoomProperties* p) {
  (void)r; (void)p;
}
static void OnSubject(const JexSharedVoidPtr* r, const char* s) { (void)r; (void)s; }
static void OnPresenter(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p) { (void)r; (void)p; }
static void OnHands(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p, int32_t n) {
  (void)r; (void)p; (void)n;
}
static void OnCommand(const JexSharedVoidPtr* r, int32_t d, bool h, bool m) {
  (void)r; (void)d; (void)h; (void)m;
}
static void OnResult(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p, int32_t res,
                     int32_t a, const char* id) {
  (void)r; (void)p; (void)res; (void)a; (void)id;
}
static void OnResources(const JexSharedVoidPtr* r, uint32_t a, uint32_t b, uint32_t c, int32_t d) {
  (void)r; (void)a; (void)b; (void)c; (void)d;
}
static void OnMaxSources(const JexSharedVoidPtr* r, uint32_t n) { (void)r; (void)n; }
static void OnRecorder(const JexSharedVoidPtr* r, bool a, bool b) { (void)r; (void)a; (void)b; }
static void OnInCall(const JexSharedVoidPtr* r, const ZelkaRoomInCallEvent* e) { (void)r; (void)e; }
static void OnMessage(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p,
                      const ZelkaChatMessage* m) {
  (void)r; (void)p; (void)m;
}
static void OnSecond(const JexSharedVoidPtr* r, const ZelkaChatMessage* m) { (void)r; (void)m; }
static void OnAck(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p, const char* id) {
  (void)r; (void)p; (void)id;
}
static void OnChatState(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p, int32_t s) {
  (void)r; (void)p; (void)s;
}
static void OnPip(const JexSharedVoidPtr* r, bool a) { (void)r; (void)a; }
static void OnPipOther(const JexSharedVoidPtr* r, bool a) { (void)r; (void)a; }
static void OnUnprocessed(const JexSharedVoidPtr* r, bool a) { (void)r; (void)a; }

/* Registers every family first and unregisters them afterwards in the same order, so many are in
   place side by side. None may be left at the end, because OnConnection writes through the report
   pointer, which is null after the run. */
static void DriveListeners(JexSharedVoidPtr* room) {
  CHECK(ZelkaRoomRegisterParticipantEventListenerNative(room, &OnJoined, &OnLeft, &OnDynamic,
                                                        &OnLoudest));
  /* One function fills both slots, which is enough here as its calls are not counted. The
     unprocessed audio registration does the same. */
  CHECK(ZelkaRoomRegisterBotEventListenerNative(room, &OnBot, &OnBot));
  CHECK(ZelkaRoomRegisterHostEventListenerNative(room, &OnHost));
  CHECK(ZelkaRoomRegisterConferenceModeEventListenerNative(room, &OnMode));
  CHECK(ZelkaRoomRegisterConnectionPropertiesEventListenerNative(room, &OnConnection));
  CHECK(ZelkaRoomRegisterRoomPropertiesEventListenerNative(room, &OnProperties));
  CHECK(ZelkaRoomRegisterSubjectEventListenerNative(room, &OnSubject));
  CHECK(ZelkaRoomRegisterLectureModeEventListenerNative(room, &OnPresenter, &OnHands));
  CHECK(ZelkaRoomRegisterModerationCommandEventListenerNative(room, &OnCommand));
  CHECK(ZelkaRoomRegisterModerationResultEventListenerNative(room, &OnResult));
  CHECK(ZelkaRoomRegisterResourceManagerEventListenerNative(room, &OnResources, &OnMaxSources));
  CHECK(ZelkaRoomRegisterRecorderInCallEventListenerNative(room, &OnRecorder));
  CHECK(ZelkaRoomRegisterInCallEventListenerNative(room, &OnInCall));
  CHECK(ZelkaRoomRegisterMessageEventListenerNative(room, &OnMessage, &OnSecond, &OnAck,
                                                    &OnChatState));
  /* A second picture-in-picture listener replaces the first, still true. */
  CHECK(ZelkaRoomRegisterPipEventListenerNative(room, &OnPip));
  CHECK(ZelkaRoomRegisterPipEventListenerNative(room, &OnPipOther));
  CHECK(ZelkaRoomRegisterUnprocessedAudioEventListenerNative(room, &OnUnprocessed,
                                                             &OnUnprocessed));
  /* Exactly one call is expected, made by now without any Settle. A missing call leaves 0 and a
     repeated one gives 2, and both fail. */
  CHECK(report->connectionPropertiesHeard == 1);

  CHECK(ZelkaRoomUnregisterParticipantEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterBotEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterHostEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterConferenceModeEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterConnectionPropertiesEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterRoomPropertiesEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterSubjectEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterLectureModeEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterModerationCommandEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterModerationResultEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterResourceManagerEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterRecorderInCallEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterInCallEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterMessageEventListenerNative(room));
  /* One call answers for two registrations: the second listener took the place of the first, so
     there is a single one to remove. */
  CHECK(ZelkaRoomUnregisterPipEventListenerNative(room));
  CHECK(ZelkaRoomUnregisterUnprocessedAudioEventListenerNative(room));
  /* A null in-call listener is refused. */
  CHECK(!ZelkaRoomRegisterInCallEventListenerNative(room, NULL));
}

/* ---- Vectors and arrays */

static int camerasHeard = -1;
/* Receives a vector and must turn it into a plain array to look inside. That array is released
   here, while the vector itself is only read. */
static void OnCameras(const JexSharedVoidPtr* r, const ZELKA_VECTOR(JexSharedVoidPtr) * cameras) {
  /* 99 is a marker: if the getter left the count untouched, camerasHeard would become 99 and the
     check for 0 in DriveVectors would fail. */
  JexSizeT count = 99;
  const JexSharedVoidPtr** array =
      ZelkaRoomOnGetSelectedLocalCamerasCompleteGetcamerasArrayNative(cameras, &count);
  (void)r;
  camerasHeard = (int)count;
  /* Ties the pointer to the count both ways: no cameras must give a null array, not an empty one,
     and at least one camera must give a real array. */
  CHECK(count == 0 ? array == NULL : array != NULL);
  ZelkaRoomOnGetSelectedLocalCamerasCompleteFreecamerasArrayNative(array, (int32_t)count);
}

/* Participants, texts and profiles take the same path: allocate a vector, fill it from a C array
   and a count, read it back as an array, free that array, then deallocate the vector. Array and
   vector are two separate releases, and leaving out either one is a leak. */
static void DriveVectors(JexSharedVoidPtr* room, const JexSharedVoidPtr* participant) {
  ZELKA_VECTOR(JexSharedVoidPtr) * participants;
  ZELKA_VECTOR(JexString) * ids;
  ZELKA_VECTOR(ZelkaRoomParticipantProfile) * profiles;
  const JexSharedVoidPtr* const one[1] = {participant};
  const char* const texts[3] = {"carol", "dave", "erin"};
  ZelkaRoomParticipantProfile* made[2];
  JexSizeT count = 0;

  /* Participants: each appended element is a reference of its own. */
  participants = ZelkaRoomVectorZelkaParticipantAllocateNative();
  CHECK(participants != NULL);
  /* An empty vector reads as a null array with count 0, so there is no array to free after this
     call. */
  CHECK(ZelkaRoomDismissRaisedHandGetparticipantsArrayNative(participants, &count) == NULL);
  CHECK(count == 0);
  ZelkaRoomDismissRaisedHandSetparticipantsArrayNative(participants, one, 1);
  {
    const JexSharedVoidPtr** array =
        ZelkaRoomDismissRaisedHandGetparticipantsArrayNative(participants, &count);
    /* The element is read only once the count and the pointer have passed, through the short
       circuit of &&. It must differ from the handle passed in, which shows the array does not
       simply lend out the caller's pointer. */
    CHECK(count == 1 && array != NULL && array[0] != participant);
    ZelkaRoomDismissRaisedHandFreeparticipantsArrayNative(array, (int32_t)count);
  }
  /* The vector still belongs to this function after the call: it is used again for the refusal
     below and released after that. */
  CHECK(ZelkaRoomDismissRaisedHandNative(room, participants, "capi-dismiss"));
  /* A null text is refused where a text is converted. */
  CHECK(!ZelkaRoomDismissRaisedHandNative(room, participants, NULL));
  ZelkaRoomVectorZelkaParticipantDeallocateNative(participants);

  /* Texts, in order. */
  ids = ZelkaRoomVectorJexStringAllocateNative();
  CHECK(ids != NULL);
  ZelkaRoomInviteNSetuserIdsArrayNative(ids, texts, 3);
  {
    /* count still holds 1 from the participants, so a 3 can only have been written by this call. */
    const char** array = ZelkaRoomInviteNGetuserIdsArrayNative(ids, &count);
    CHECK(count == 3 && array != NULL);
    /* Repeats the condition because CHECK does not stop the run: without the guard, a short or
       null array would be indexed out of bounds. */
    if (count == 3 && array != NULL) {
      CHECK(Same(array[0], "carol") && Same(array[1], "dave") && Same(array[2], "erin"));
    }
    /* Stands outside the guard so that an array of the wrong length is released too. The count
       goes along because a C pointer carries no length. */
    ZelkaRoomInviteNFreeuserIdsArrayNative(array, (int32_t)count);
  }
  ZelkaRoomVectorJexStringDeallocateNative(ids);

  /* Profiles: deep copies, so the originals go at once. */
  profiles = ZelkaRoomVectorZelkaRoomParticipantProfileAllocateNative();
  made[0] = ZelkaRoomParticipantProfileConstructDefaultNative();
  made[1] = ZelkaRoomParticipantProfileConstructDefaultNative();
  CHECK(profiles != NULL && made[0] != NULL && made[1] != NULL);
  ZelkaRoomParticipantProfileSetuserIdNative(made[0], "bob");
  /* 0 here and the 1 set for chat below both differ from the default of 2, so the values read back
     cannot be mistaken for untouched ones. */
  ZelkaRoomParticipantProfileSetmicrophoneNative(made[0], 0);
  ZelkaRoomParticipantProfileSetuserIdNative(made[1], "carol");
  ZelkaRoomParticipantProfileSetchatNative(made[1], 1);
  /* The cast is needed in C, which does not add const below the first pointer level by itself. */
  ZelkaRoomSetParticipantProfilesSetprofilesArrayNative(
      profiles, (const ZelkaRoomParticipantProfile* const*)made, 2);
  ZelkaRoomParticipantProfileDestructNative(made[0]);
  ZelkaRoomParticipantProfileDestructNative(made[1]);
  {
    const ZelkaRoomParticipantProfile** array =
        ZelkaRoomSetParticipantProfilesGetprofilesArrayNative(profiles, &count);
    CHECK(count == 2 && array != NULL);
    if (count == 2 && array != NULL) {
      CHECK(Same(ZelkaRoomParticipantProfileGetuserIdNative(array[0]), "bob"));
      CHECK(ZelkaRoomParticipantProfileGetmicrophoneNative(array[0]) == 0);
      /* Never set on this profile, so the default 2 must have survived the copy. A mix-up with the
         microphone would show 0. */
      CHECK(ZelkaRoomParticipantProfileGetcameraNative(array[0]) == 2);
      CHECK(Same(ZelkaRoomParticipantProfileGetuserIdNative(array[1]), "carol"));
      CHECK(ZelkaRoomParticipantProfileGetchatNative(array[1]) == 1);
    }
    ZelkaRoomSetParticipantProfilesFreeprofilesArrayNative(array, (int32_t)count);
  }
  /* A null last argument is accepted here, unlike in the dismiss call above. */
  CHECK(ZelkaRoomSetParticipantProfilesNative(room, profiles, NULL));
  /* The caller gets its turn before the vector handed to the room is deallocated. */
  Settle();
  ZelkaRoomVectorZelkaRoomParticipantProfileDeallocateNative(profiles);

  /* The selected cameras: none listed, so an empty vector. */
  CHECK(ZelkaRoomGetSelectedLocalCamerasNative(room, &OnCameras));
  /* camerasHeard starts at -1, so 0 means the listener ran, and did so before the call returned.
     Had it not been called, -1 would still stand. */
  CHECK(camerasHeard == 0);

  /* Releasing null vectors is refused, not a crash. */
  ZelkaRoomVectorJexStringDeallocateNative(NULL);
  ZelkaRoomDismissRaisedHandFreeparticipantsArrayNative(NULL, 0);
}

/* ---- Record defaults, copies and the array setters */

static void CheckPropertiesDefault(const ZelkaRoomProperties* p) {
  /* Starts away from 0 so that a count of 0 proves the getter wrote it, which the null array alone
     would not show. */
  JexSizeT n = 7;
  const ZelkaRoomParticipantProfile* d = ZelkaRoomPropertiesGetdefaultProfileNative(p);
  /* Same fails on null, so these checks ask for an empty text and not for a missing one. */
  CHECK(Same(ZelkaRoomPropertiesGetnameNative(p), ""));
  CHECK(Same(ZelkaRoomPropertiesGetdescriptionNative(p), ""));
  CHECK(Same(ZelkaRoomPropertiesGetlanguageNative(p), ""));
  CHECK(Same(ZelkaRoomPropertiesGetmoderatorUrlNative(p), ""));
  CHECK(ZelkaRoomPropertiesGetownersArrayNative(ZelkaRoomPropertiesGetownersNative(p), &n) == NULL &&
        n == 0);
  /* Set again before each list, because the read before has just left 0 in it and a getter that
     never wrote the count would then pass. */
  n = 7;
  CHECK(ZelkaRoomPropertiesGetadministratorsArrayNative(
            ZelkaRoomPropertiesGetadministratorsNative(p), &n) == NULL && n == 0);
  n = 7;
  CHECK(ZelkaRoomPropertiesGetmoderatorsArrayNative(ZelkaRoomPropertiesGetmoderatorsNative(p),
                                                    &n) == NULL && n == 0);
  n = 7;
  CHECK(ZelkaRoomPropertiesGetmembersArrayNative(ZelkaRoomPropertiesGetmembersNative(p), &n) ==
            NULL && n == 0);
  n = 7;
  CHECK(ZelkaRoomPropertiesGetoutcastsArrayNative(ZelkaRoomPropertiesGetoutcastsNative(p), &n) ==
            NULL && n == 0);
  CHECK(!ZelkaRoomPropertiesGetisPublicNative(p));
  CHECK(!ZelkaRoomPropertiesGetisMembersOnlyNative(p));
  CHECK(!ZelkaRoomPropertiesGetisModeratedNative(p));
  CHECK(!ZelkaRoomPropertiesGethasModeratorPinNative(p));
  CHECK(!ZelkaRoomPropertiesGetisLoggingSupportedNative(p));
  CHECK(!ZelkaRoomPropertiesGetisLoggingEnabledNative(p));
  CHECK(!ZelkaRoomPropertiesGetisLoggingPausedNative(p));
  CHECK(Same(ZelkaRoomPropertiesGetloggingLocationNative(p), ""));
  CHECK(!ZelkaRoomPropertiesGetisBroadcastingEnabledNative(p));
  CHECK(!ZelkaRoomPropertiesGetisPasswordProtectedNative(p));
  CHECK(!ZelkaRoomPropertiesGetisRoleChangeAllowedNative(p));
  CHECK(!ZelkaRoomPropertiesGetisSecureNative(p));
  CHECK(!ZelkaRoomPropertiesGetisPeertoPeerCallWithLegacyNative(p));
  CHECK(!ZelkaRoomPropertiesGethasPasswordNative(p));
  CHECK(Same(ZelkaRoomPropertiesGetpasswordNative(p), ""));
  CHECK(ZelkaRoomPropertiesGetmaxParticipantsNative(p) == 0);
  /* The schedule is reached without a null test of its own: a fresh record is expected to hold one
     already, with an empty event id. */
  CHECK(Same(ZelkaEventScheduleGeteventIdNative(ZelkaRoomPropertiesGetscheduleNative(p)), ""));
  CHECK(d != NULL && Same(ZelkaRoomParticipantProfileGetuserIdNative(d), ""));
  /* The four settings read here all start at 2, the same default DriveVectors relies on for a
     camera it never sets. */
  CHECK(ZelkaRoomParticipantProfileGetmicrophoneNative(d) == 2);
  CHECK(ZelkaRoomParticipantProfileGetcameraNative(d) == 2);
  CHECK(ZelkaRoomParticipantProfileGetwindowShareNative(d) == 2);
  CHECK(ZelkaRoomParticipantProfileGetchatNative(d) == 2);
  n = 7;
  /* The list is separate from the default profile: a fresh record has the one and still no entries
     in the other. */
  CHECK(ZelkaRoomPropertiesGetparticipantProfilesArrayNative(
            ZelkaRoomPropertiesGetparticipantProfilesNative(p), &n) == NULL && n == 0);
  CHECK(ZelkaRoomPropertiesGetcreationTimeNative(p) == 0);
  CHECK(Same(ZelkaRoomPropertiesGetwebLinkNative(p), ""));
  CHECK(!ZelkaRoomPropertiesGethasCalendarInviteTextNative(p));
  CHECK(Same(ZelkaRoomPropertiesGetcalendarInviteBodyNative(p), ""));
  CHECK(Same(ZelkaRoomPropertiesGetcalendarInviteSubjectNative(p), ""));
  CHECK(Same(ZelkaRoomPropertiesGetcalendarInviteHTMLBodyNative(p), ""));
  CHECK(!ZelkaRoomPropertiesGetisWaitingRoomEnabledNative(p));
  CHECK(Same(ZelkaRoomPropertiesGetdesignatedPresenterNative(p), ""));
}

/* Fills a record with texts, lists and nested records, copies it, destroys the original and reads
   everything back from the copy. The steps depend on each other: defaults are checked before the
   first setter and the copy is made after the last one. */
static void DriveProperties(void) {
  ZelkaRoomProperties* p = ZelkaRoomPropertiesConstructDefaultNative();
  ZelkaRoomProperties* copy;
  ZelkaEventSchedule* first = ZelkaEventScheduleConstructDefaultNative();
  ZelkaEventSchedule* second = ZelkaEventScheduleConstructDefaultNative();
  ZelkaRoomParticipantProfile* profile = ZelkaRoomParticipantProfileConstructDefaultNative();
  const char* const owners[3] = {"ann", "ben", "cat"};
  /* Holds the pointer and no snapshot, so the user id and camera set on the profile further down
     are part of what the list setter receives. */
  const ZelkaRoomParticipantProfile* const profiles[1] = {profile};
  JexSizeT n = 0;
  const char** array;
  CHECK(p != NULL && first != NULL && second != NULL && profile != NULL);
  if (p == NULL || first == NULL || second == NULL || profile == NULL) return;
  CheckPropertiesDefault(p);

  /* Owners: three in order, then count 0 empties them. */
  ZelkaRoomPropertiesSetownersNative(p, owners, 3);
  array = ZelkaRoomPropertiesGetownersArrayNative(ZelkaRoomPropertiesGetownersNative(p), &n);
  CHECK(n == 3 && array != NULL);
  if (n == 3 && array != NULL) {
    CHECK(Same(array[0], "ann") && Same(array[1], "ben") && Same(array[2], "cat"));
  }
  ZelkaRoomPropertiesFreeownersArrayNative(array, (int32_t)n);

  /* A schedule set twice leaves the second. */
  ZelkaEventScheduleSeteventIdNative(first, "first-event");
  ZelkaEventScheduleSeteventIdNative(second, "second-event");
  ZelkaRoomPropertiesSetscheduleNative(p, first);
  ZelkaRoomPropertiesSetscheduleNative(p, second);
  CHECK(Same(ZelkaEventScheduleGeteventIdNative(ZelkaRoomPropertiesGetscheduleNative(p)),
             "second-event"));

  ZelkaRoomParticipantProfileSetuserIdNative(profile, "dan");
  /* 1 is not the default of 2, so finding 1 in the copy shows the value travelled from here
     through two steps, the setter and the copy. */
  ZelkaRoomParticipantProfileSetcameraNative(profile, 1);
  ZelkaRoomPropertiesSetdefaultProfileNative(p, profile);
  ZelkaRoomPropertiesSetparticipantProfilesNative(p, profiles, 1);
  ZelkaRoomPropertiesSetpasswordNative(p, ZELKA_CAPI_ROOMLIVE_PASSWORD);
  ZelkaRoomPropertiesSethasPasswordNative(p, true);
  ZelkaRoomPropertiesSetmaxParticipantsNative(p, 250);

  /* A copy is whole and outlives the original. */
  copy = ZelkaRoomPropertiesConstructCopyNative(p);
  ZelkaRoomPropertiesDestructNative(p);
  CHECK(copy != NULL);
  if (copy != NULL) {
    /* n still holds 3 from the original's owners. Without the reset, the check for 3 could pass on
       a count that was never written. */
    n = 0;
    array = ZelkaRoomPropertiesGetownersArrayNative(ZelkaRoomPropertiesGetownersNative(copy), &n);
    CHECK(n == 3);
    ZelkaRoomPropertiesFreeownersArrayNative(array, (int32_t)n);
    CHECK(Same(ZelkaEventScheduleGeteventIdNative(ZelkaRoomPropertiesGetscheduleNative(copy)),
               "second-event"));
    CHECK(Same(ZelkaRoomParticipantProfileGetuserIdNative(
                   ZelkaRoomPropertiesGetdefaultProfileNative(copy)),
               "dan"));
    CHECK(ZelkaRoomParticipantProfileGetcameraNative(
              ZelkaRoomPropertiesGetdefaultProfileNative(copy)) == 1);
    CHECK(ZelkaRoomPropertiesGetmaxParticipantsNative(copy) == 250);
    CHECK(Same(ZelkaRoomPropertiesGetpasswordNative(copy), ZELKA_CAPI_ROOMLIVE_PASSWORD));
    /* A null array is accepted together with a count of 0. The copy had three owners, so reading
       null and 0 afterwards shows that setting replaces the list and does not add to it. */
    ZelkaRoomPropertiesSetownersNative(copy, NULL, 0);
    n = 7;
    CHECK(ZelkaRoomPropertiesGetownersArrayNative(ZelkaRoomPropertiesGetownersNative(copy), &n) ==
              NULL && n == 0);
    ZelkaRoomPropertiesDestructNative(copy);
  }
  /* The setters did not take these three over: this function still owns them and releases each
     once, after both records that were given them are gone. */
  ZelkaEventScheduleDestructNative(first);
  ZelkaEventScheduleDestructNative(second);
  ZelkaRoomParticipantProfileDestructNative(profile);
}

/* Checks the defaults of four records, then changes three of them, copies those and destroys the
   originals before reading the copies. The role authorization is only checked for its defaults
   here and has no copy. */
static void DriveSmallRecords(void) {
  ZelkaRoleAuthorization* a = ZelkaRoleAuthorizationConstructDefaultNative();
  ZelkaRoomBotInfo* b = ZelkaRoomBotInfoConstructDefaultNative();
  ZelkaRoomConnectionProperties* c = ZelkaRoomConnectionPropertiesConstructDefaultNative();
  ZelkaRoomInCallEvent* e = ZelkaRoomInCallEventConstructDefaultNative();
  ZelkaRoomBotInfo* b2;
  ZelkaRoomConnectionProperties* c2;
  ZelkaRoomInCallEvent* e2;
  CHECK(a != NULL && b != NULL && c != NULL && e != NULL);
  if (a == NULL || b == NULL || c == NULL || e == NULL) return;
  CHECK(!ZelkaRoleAuthorizationGethasPassCodeNative(a));
  CHECK(Same(ZelkaRoleAuthorizationGetpassCodeNative(a), ""));
  CHECK(Same(ZelkaRoomBotInfoGetnameNative(b), ""));
  CHECK(Same(ZelkaRoomBotInfoGetidNative(b), ""));
  CHECK(Same(ZelkaRoomBotInfoGetdataNative(b), ""));
  CHECK(Same(ZelkaRoomConnectionPropertiesGetroomNameNative(c), ""));
  CHECK(ZelkaRoomConnectionPropertiesGetrecordingStateNative(c) == 0);
  CHECK(ZelkaRoomConnectionPropertiesGetwebcastingStateNative(c) == 0);
  CHECK(!ZelkaRoomConnectionPropertiesGetisRoomLockedNative(c));
  CHECK(!ZelkaRoomConnectionPropertiesGethasModeratorPinNative(c));
  CHECK(!ZelkaRoomConnectionPropertiesGethasRoomPinNative(c));
  CHECK(!ZelkaRoomConnectionPropertiesGetisVp9EnabledNative(c));
  CHECK(ZelkaRoomConnectionPropertiesGetminimumRoomPinLengthNative(c) == 0);
  CHECK(ZelkaRoomConnectionPropertiesGetmaximumRoomPinLengthNative(c) == 0);
  CHECK(ZelkaRoomConnectionPropertiesGetmaxSendBandWidthNative(c) == 4294967295u);
  CHECK(ZelkaRoomConnectionPropertiesGetmaxReceiveBandWidthNative(c) == 4294967295u);
  CHECK(ZelkaRoomInCallEventGettypeNative(e) == 0);
  /* The room's own in-call record starts at code 5 (encoder resumed), not
   * 0: the event's record keeps the default its room part gives it. */
  CHECK(ZelkaRoomInCallEventGetcodeNative(e) == 5);
  CHECK(Same(ZelkaRoomInCallEventGetdetailsNative(e), ""));

  ZelkaRoomBotInfoSetnameNative(b, "recorder");
  ZelkaRoomBotInfoSetdataNative(b, "{}");
  ZelkaRoomConnectionPropertiesSetroomNameNative(c, "Standup");
  ZelkaRoomConnectionPropertiesSetmaximumRoomPinLengthNative(c, 10);
  ZelkaRoomInCallEventSetdetailsNative(e, "lost");
  /* 9 differs from the default 5, so the copy's code cannot pass by being freshly constructed. */
  ZelkaRoomInCallEventSetcodeNative(e, 9);
  b2 = ZelkaRoomBotInfoConstructCopyNative(b);
  c2 = ZelkaRoomConnectionPropertiesConstructCopyNative(c);
  e2 = ZelkaRoomInCallEventConstructCopyNative(e);
  ZelkaRoleAuthorizationDestructNative(a);
  ZelkaRoomBotInfoDestructNative(b);
  ZelkaRoomConnectionPropertiesDestructNative(c);
  ZelkaRoomInCallEventDestructNative(e);
  /* Each check tests the copy again, since a failed CHECK goes on to the next line. The && keeps a
     null copy away from the getter. */
  CHECK(b2 != NULL && Same(ZelkaRoomBotInfoGetnameNative(b2), "recorder"));
  CHECK(b2 != NULL && Same(ZelkaRoomBotInfoGetdataNative(b2), "{}"));
  CHECK(c2 != NULL && Same(ZelkaRoomConnectionPropertiesGetroomNameNative(c2), "Standup"));
  CHECK(c2 != NULL && ZelkaRoomConnectionPropertiesGetmaximumRoomPinLengthNative(c2) == 10);
  CHECK(e2 != NULL && Same(ZelkaRoomInCallEventGetdetailsNative(e2), "lost"));
  CHECK(e2 != NULL && ZelkaRoomInCallEventGetcodeNative(e2) == 9);
  ZelkaRoomBotInfoDestructNative(b2);
  ZelkaRoomConnectionPropertiesDestructNative(c2);
  ZelkaRoomInCallEventDestructNative(e2);
}

/* ---- Secrets, the operations carrying their whole effect, refusals */

static void OnDelete(const JexSharedVoidPtr* r, int32_t result) {
  (void)r;
  report->deleteResult = result;
}
/* Keeps only the result code for the caller, so the favorite flag that comes back is not verified. */
static void OnFavorite(const JexSharedVoidPtr* r, bool favorite, int32_t result) {
  (void)r; (void)favorite;
  report->favoriteResult = result;
}
/* Serves both the PIN and the room properties calls, which take the same listener signature. Its
   answer is ignored, as only the immediate return values are checked. */
static void OnPin(const JexSharedVoidPtr* r, int32_t result) { (void)r; (void)result; }

/* Sends the secrets through the room first, then tries refused arguments, then the calls answered
   locally and the throttle. code and p are passed to several calls, so they are released only at
   the end. */
static void DriveOperations(JexSharedVoidPtr* room) {
  ZelkaRoleAuthorization* code = ZelkaRoleAuthorizationConstructDefaultNative();
  ZelkaRoomProperties* p = ZelkaRoomPropertiesConstructDefaultNative();
  CHECK(code != NULL && p != NULL);
  if (code == NULL || p == NULL) return;
  ZelkaRoleAuthorizationSethasPassCodeNative(code, true);
  ZelkaRoleAuthorizationSetpassCodeNative(code, ZELKA_CAPI_ROOMLIVE_PASSCODE);
  ZelkaRoomPropertiesSetpasswordNative(p, ZELKA_CAPI_ROOMLIVE_PASSWORD);
  ZelkaRoomPropertiesSethasPasswordNative(p, true);

  /* What the room does with secrets (the test reads the log). */
  CHECK(ZelkaRoomSetRoomPINNative(room, ZELKA_CAPI_ROOMLIVE_PIN, &OnPin));
  Settle();
  /* This call must be accepted, while the role request after it may answer either way: its result
     is cast to void. */
  CHECK(ZelkaRoomSetRoleChangeAuthorizationNative(room, 0, code, "capi-auth"));
  (void)ZelkaRoomRequestRoleChangeNative(room, 0, code, NULL, "capi-role");
  CHECK(ZelkaRoomSetRoomPropertiesNative(room, p, &OnPin));
  /* The caller gets its turn before the room is entered. The enter call's result is dropped too,
     so a refusal there does not fail the run. */
  Settle();
  (void)ZelkaRoomEnterNative(room, ZELKA_CAPI_ROOMLIVE_PASSWORD, NULL, NULL);

  /* Enumerations and texts are checked. */
  CHECK(!ZelkaRoomRequestRoleChangeNative(room, 7, code, NULL, "capi-role"));
  /* Role 0 was accepted above, so 7 tries a value beyond the range and -1 one below it. A check
     with an upper bound alone would let -1 through. */
  CHECK(!ZelkaRoomRemoveRoleChangeAuthorizationNative(room, -1, "capi-auth"));
  /* The throttle getter further down expects 2, so a refused 3 must also leave the stored value as
     it was. */
  CHECK(!ZelkaRoomSetShowThrottleNative(room, 3));
  CHECK(!ZelkaRoomStartLectureModeNative(room, NULL));
  /* Room and listener are both valid here, which leaves the null PIN as the reason for the
     refusal. */
  CHECK(!ZelkaRoomSetRoomPINNative(room, NULL, &OnPin));

  /* Without a service taking them, Delete and SetFavorite are answered at
   * once with the local error. */
  ZelkaRoomDeleteNative(room, &OnDelete);
  /* Both answers go into the report and are not judged here: the caller compares them. They must
     come while the report pointer is still set. */
  ZelkaRoomSetFavoriteNative(room, true, &OnFavorite);

  /* The statistics window is not shown: the resize changes nothing. */
  ZelkaRoomResizeStatisticsDialogNative(room, 640, 480);

  /* The show throttle's getters through their exports. */
  CHECK(ZelkaRoomGetShowThrottleNative(room) == 2);
  CHECK(ZelkaRoomSetShowThrottleTimerIntervalNative(room, 2));
  CHECK(ZelkaRoomGetShowThrottleTimerIntervalNative(room) == 2);
  /* A null room reads as 0, which differs from the 2 the live room has just given. */
  CHECK(ZelkaRoomGetShowThrottleNative(NULL) == 0);

  ZelkaRoleAuthorizationDestructNative(code);
  ZelkaRoomPropertiesDestructNative(p);
}

/* The caller keeps ownership of all three arguments. out must not be null, and its settle and
   context have to be filled in beforehand, since they are used but not reset here. Only one run at
   a time is possible, because the report pointer is shared by the whole file. */
void ZelkaCapiRoomLive(JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
                       ZelkaCapiRoomLiveReport* out) {
  report = out;
  report->failures = 0;
  /* -1 stands until a listener writes a result, so the caller can tell a missing answer from a
     result of 0. */
  report->deleteResult = -1;
  report->favoriteResult = -1;
  /* DriveListeners expects exactly 1, so a report used before must not bring its old count along. */
  report->connectionPropertiesHeard = 0;
  DriveHandle(room);
  DriveListeners(room);
  DriveVectors(room, participant);
  DriveProperties();
  DriveSmallRecords();
  DriveOperations(room);
  /* From here on a late OnConnection, OnDelete or OnFavorite would write through null, so
     listeners have to be unregistered or answered before this point. */
  report = NULL;
}

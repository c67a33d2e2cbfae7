/* A plain C99 application of libZelkaClient: includes only the public
 * header and drives the value-record exports the way an application does.
 * Run under AddressSanitizer: any leak, double free or overread fails it. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "ZelkaClient.h"
#include "capi_signal.h"

/* Checks the library's C exports in one process: plain value records first, then the client,
   endpoint, virtual device, renderer and connector handles. Each test builds its objects,
   exercises them and destructs them itself, and a failed check is counted here and printed while
   the run goes on. Callbacks leave what they saw in file-level counters that the tests read
   afterwards; the connect result comes from a library thread and goes through a signal with a
   mutex instead. Main runs the tests in a fixed order and turns the count into the exit status.
   Some counters carry over from step to step, so steps inside a test cannot be freely reordered. */
static int failures;

/* The condition is evaluated exactly once and in every build, unlike assert under NDEBUG, so calls
   with side effects may stand inside it. A failure does not leave the function, so a pointer that
   must not be null needs its own if or return after the check. The do/while(0) makes the macro one
   statement, so it can follow an unbraced if. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* Uses two records to show that a copy is independent: the source is changed and destructed before
   the copy is read, so a copy that shared the source's text would show the later value or read
   freed memory. */
static void TestPropertyRecord(void) {
  ZelkaProperty* p = ZelkaPropertyConstructDefaultNative();
  ZelkaProperty* q;
  CHECK(p != NULL);
  CHECK(strcmp(ZelkaPropertyGetnameNative(p), "") == 0);
  CHECK(strcmp(ZelkaPropertyGetvalueNative(p), "") == 0);
  ZelkaPropertySetnameNative(p, "ApplicationName");
  ZelkaPropertySetvalueNative(p, "Capi Test");
  q = ZelkaPropertyConstructCopyNative(p);
  /* Changed between the copy and the checks on purpose: q must still answer "Capi Test", not this
     text. */
  ZelkaPropertySetvalueNative(p, "changed after the copy");
  ZelkaPropertyDestructNative(p);
  CHECK(strcmp(ZelkaPropertyGetnameNative(q), "ApplicationName") == 0);
  CHECK(strcmp(ZelkaPropertyGetvalueNative(q), "Capi Test") == 0);
  ZelkaPropertyDestructNative(q);
}

/* The caller owns the returned record and must destruct it, also after handing it to a setter,
   since the setters copy. */
static ZelkaLocalRendererStreamStats* MakeStream(const char* name, uint64_t width) {
  ZelkaLocalRendererStreamStats* s = ZelkaLocalRendererStreamStatsConstructDefaultNative();
  ZelkaLocalRendererStreamStatsSetnameNative(s, name);
  ZelkaLocalRendererStreamStatsSetwidthNative(s, width);
  return s;
}

/* Builds a three-level tree from the inside out (streams and effect into a camera, the camera into
   an endpoint), destructing each part as soon as its parent has taken it. The tree is then read
   back only through a copy whose source is gone, so each level must have been copied in full,
   twice. */
static void TestNestedArraysAndCopies(void) {
  ZelkaEndpointStats* endpoint = ZelkaEndpointStatsConstructDefaultNative();
  ZelkaLocalVideoSourceStats* camera = ZelkaLocalVideoSourceStatsConstructDefaultNative();
  ZelkaCameraEffectStats* effect = ZelkaCameraEffectStatsConstructDefaultNative();
  ZelkaLocalRendererStreamStats* a = MakeStream("first", 640);
  ZelkaLocalRendererStreamStats* b = MakeStream("second", 1280);
  const ZelkaLocalRendererStreamStats* streams[2];
  const ZelkaLocalVideoSourceStats* cameras[1];
  const ZelkaLocalVideoSourceStats** cameraArray;
  const ZelkaLocalRendererStreamStats** streamArray;
  ZelkaEndpointStats* copy;
  /* Starts at a value that no check expects, so a getter that left it unwritten would fail the
     count check. */
  JexSizeT count = 99;

  CHECK(endpoint != NULL && camera != NULL && effect != NULL);
  /* The format of a camera record that has not been set yet. */
  CHECK(ZelkaLocalVideoSourceStatsGetformatNative(camera) == ZELKA_MEDIAFORMAT_NULL);

  /* Set copies the given records: destructing them afterwards is fine. */
  streams[0] = a;
  streams[1] = b;
  ZelkaLocalVideoSourceStatsSetlocalRendererStreamsNative(camera, streams, 2);
  ZelkaLocalRendererStreamStatsDestructNative(a);
  ZelkaLocalRendererStreamStatsDestructNative(b);

  ZelkaCameraEffectStatsSetmaxFrameProcessingTimeNative(effect, 12.5);
  ZelkaCameraEffectStatsSetframesDroppedNative(effect, 3);
  ZelkaLocalVideoSourceStatsSetcameraEffectNative(camera, effect);
  ZelkaCameraEffectStatsDestructNative(effect);
  ZelkaLocalVideoSourceStatsSetnameNative(camera, "Front camera");

  cameras[0] = camera;
  ZelkaEndpointStatsSetlocalCameraStatsNative(endpoint, cameras, 1);
  ZelkaLocalVideoSourceStatsDestructNative(camera);
  ZelkaEndpointStatsSetosNameNative(endpoint, "Linux");
  /* Larger than 32 bits can hold (123456789012 against a maximum of 4294967295), so a figure
     narrowed anywhere between the setter, the copy and the getter fails the later comparison. */
  ZelkaEndpointStatsSetbytesSentTcpNative(endpoint, 123456789012ULL);

  /* A deep copy outlives its source. */
  copy = ZelkaEndpointStatsConstructCopyNative(endpoint);
  ZelkaEndpointStatsDestructNative(endpoint);
  CHECK(strcmp(ZelkaEndpointStatsGetosNameNative(copy), "Linux") == 0);
  CHECK(ZelkaEndpointStatsGetbytesSentTcpNative(copy) == 123456789012ULL);

  /* Reading a list takes two steps: one getter gives the vector inside the record, the next makes
     a C array from it and writes its length. The array is a separate allocation that the caller
     gives back through the matching Free function. */
  cameraArray = ZelkaEndpointStatsGetlocalCameraStatsArrayNative(
      ZelkaEndpointStatsGetlocalCameraStatsNative(copy), &count);
  CHECK(count == 1);
  if (count == 1) {
    const ZelkaLocalVideoSourceStats* c = cameraArray[0];
    const ZelkaCameraEffectStats* e = ZelkaLocalVideoSourceStatsGetcameraEffectNative(c);
    CHECK(strcmp(ZelkaLocalVideoSourceStatsGetnameNative(c), "Front camera") == 0);
    /* 12.5 has an exact binary form, so comparing the double with == is sound here. */
    CHECK(ZelkaCameraEffectStatsGetmaxFrameProcessingTimeNative(e) == 12.5);
    CHECK(ZelkaCameraEffectStatsGetframesDroppedNative(e) == 3);
    /* Reuses count, which goes from 1 camera to 2 streams here. The length of the outer array is
       therefore no longer in count afterwards. */
    streamArray = ZelkaLocalVideoSourceStatsGetlocalRendererStreamsArrayNative(
        ZelkaLocalVideoSourceStatsGetlocalRendererStreamsNative(c), &count);
    CHECK(count == 2);
    if (count == 2) {
      CHECK(strcmp(ZelkaLocalRendererStreamStatsGetnameNative(streamArray[0]), "first") == 0);
      CHECK(ZelkaLocalRendererStreamStatsGetwidthNative(streamArray[1]) == 1280);
    }
    /* The inner array is given back with its own length while the camera it was taken from is
       still there. */
    ZelkaLocalVideoSourceStatsFreelocalRendererStreamsArrayNative(streamArray, (int32_t)count);
  }
  /* The length is written out as 1 because count now holds the 2 streams, not the number of
     cameras. */
  ZelkaEndpointStatsFreelocalCameraStatsArrayNative(cameraArray, 1);
  ZelkaEndpointStatsDestructNative(copy);
}

/* Takes one list through its states: empty by default, one entry, the same entry set again, then
   cleared. After each step the list is read anew, as an array taken earlier says nothing about a
   later set. */
static void TestEmptyArraysAndClearing(void) {
  ZelkaRoomStats* room = ZelkaRoomStatsConstructDefaultNative();
  ZelkaParticipantStats* participant = ZelkaParticipantStatsConstructDefaultNative();
  const ZelkaParticipantStats* list[1];
  const ZelkaParticipantStats** array;
  JexSizeT count = 7;

  array = ZelkaRoomStatsGetparticipantStatsArrayNative(
      ZelkaRoomStatsGetparticipantStatsNative(room), &count);
  CHECK(count == 0);
  /* The answer for an empty list also goes to the Free function, with length 0. */
  ZelkaRoomStatsFreeparticipantStatsArrayNative(array, 0);

  ZelkaParticipantStatsSetnameNative(participant, "Ada");
  list[0] = participant;
  ZelkaRoomStatsSetparticipantStatsNative(room, list, 1);
  /* Two calls with one entry each must leave 1 entry; a setter that appended would leave 2. */
  ZelkaRoomStatsSetparticipantStatsNative(room, list, 1); /* replaces, does not append */
  array = ZelkaRoomStatsGetparticipantStatsArrayNative(
      ZelkaRoomStatsGetparticipantStatsNative(room), &count);
  CHECK(count == 1);
  ZelkaRoomStatsFreeparticipantStatsArrayNative(array, (int32_t)count);

  /* A null list is accepted together with count 0. It empties what the record held, while the
     participant stays the test's own and is destructed below. */
  ZelkaRoomStatsSetparticipantStatsNative(room, NULL, 0); /* count 0 only clears */
  array = ZelkaRoomStatsGetparticipantStatsArrayNative(
      ZelkaRoomStatsGetparticipantStatsNative(room), &count);
  CHECK(count == 0);
  ZelkaRoomStatsFreeparticipantStatsArrayNative(array, 0);

  ZelkaParticipantStatsDestructNative(participant);
  ZelkaRoomStatsDestructNative(room);
}

/* Covers figures that a wrong integer type would spoil: negative values must come back negative,
   and the figures for "nothing measured yet" must be the large default rather than 0. */
static void TestSignedAndDefaultFigures(void) {
  ZelkaRemoteVideoSourceStats* video = ZelkaRemoteVideoSourceStatsConstructDefaultNative();
  ZelkaLatencyTestDataStats* latency = ZelkaLatencyTestDataStatsConstructDefaultNative();
  ZelkaLocalSpeakerStreamStats* speaker = ZelkaLocalSpeakerStreamStatsConstructDefaultNative();
  /* Before a frame is recorded the age reads as 999999999, so an application cannot mistake a new
     record for one whose last frame came 0 ms ago. */
  CHECK(ZelkaRemoteVideoSourceStatsGetlastFrameMsNative(video) == 999999999);
  ZelkaRemoteVideoSourceStatsSetvideoDeltaFromAudioMsNative(video, -40);
  /* A delta may be negative. Passed through an unsigned 32-bit field and widened, -40 would come
     back as 4294967256. */
  CHECK(ZelkaRemoteVideoSourceStatsGetvideoDeltaFromAudioMsNative(video) == -40);
  CHECK(ZelkaLatencyTestDataStatsGetlatencyMsNative(latency) == 999999999u);
  CHECK(ZelkaLatencyTestDataStatsGetresponseReceivedNative(latency) == false);
  ZelkaLocalSpeakerStreamStatsSetlastEnergyNative(speaker, -96);
  CHECK(ZelkaLocalSpeakerStreamStatsGetlastEnergyNative(speaker) == -96);
  ZelkaRemoteVideoSourceStatsDestructNative(video);
  ZelkaLatencyTestDataStatsDestructNative(latency);
  ZelkaLocalSpeakerStreamStatsDestructNative(speaker);
}

/* Pins down the answer for each kind of bad argument: text getters give "", number getters 0,
   copies and vectors NULL, and setters and destructors do nothing. Applications may rely on these
   answers, so a change to one of them is a change to the interface. */
static void TestBadInputIsRefused(void) {
  ZelkaLogDataStats* log = ZelkaLogDataStatsConstructDefaultNative();
  JexSizeT count = 5;
  /* Null records, texts and vectors give failure values, never a crash. */
  CHECK(strcmp(ZelkaEndpointStatsGetosNameNative(NULL), "") == 0);
  CHECK(ZelkaEndpointStatsGetmaxBitRateNative(NULL) == 0);
  CHECK(ZelkaEndpointStatsConstructCopyNative(NULL) == NULL);
  CHECK(ZelkaEndpointStatsGetuserStatsNative(NULL) == NULL);
  CHECK(ZelkaEndpointStatsGetuserStatsArrayNative(NULL, &count) == NULL);
  /* The count began at 5, so the array getter must write 0 even when it refuses; a caller that
     loops to count then does nothing. */
  CHECK(count == 0);
  ZelkaEndpointStatsSetmaxBitRateNative(NULL, 5);
  ZelkaEndpointStatsDestructNative(NULL);
  ZelkaLogDataStatsSetnameNative(log, NULL);
  CHECK(strcmp(ZelkaLogDataStatsGetnameNative(log), "") == 0);
  /* A null array is ignored even with a negative length. */
  ZelkaLogStatsFreelogErrorDataStatsArrayNative(NULL, -1);
  {
    /* A format outside the enumeration leaves the field as it was. */
    ZelkaLocalMicrophoneStats* mic = ZelkaLocalMicrophoneStatsConstructDefaultNative();
    /* Set to a valid format first, so that the two refused values after it have something to leave
       unchanged. Both sides of the range are tried: a code that the enumeration lacks, and a
       negative one. */
    ZelkaLocalMicrophoneStatsSetformatNative(mic, ZELKA_MEDIAFORMAT_FL32);
    ZelkaLocalMicrophoneStatsSetformatNative(mic, (ZelkaMediaFormat)32);
    ZelkaLocalMicrophoneStatsSetformatNative(mic, (ZelkaMediaFormat)-1);
    CHECK(ZelkaLocalMicrophoneStatsGetformatNative(mic) == ZELKA_MEDIAFORMAT_FL32);
    ZelkaLocalMicrophoneStatsDestructNative(mic);
  }
  /* The record still works after the refused null name: an ordinary set and get follows on the
     same object. */
  ZelkaLogDataStatsSetoccurancesNative(log, 4);
  CHECK(ZelkaLogDataStatsGetoccurancesNative(log) == 4);
  ZelkaLogDataStatsDestructNative(log);
}

static void TestLogRecordAndNetworkInterface(void) {
  /* The log record refers to its texts: a copy shares them. */
  static const char kMessage[] = "connected";
  ZelkaLogRecord* record = ZelkaLogRecordConstructDefaultNative();
  ZelkaLogRecord* copy;
  CHECK(record != NULL);
  CHECK(ZelkaLogRecordGetlevelNative(record) == 0);
  /* An unset message is NULL, not "" as in the statistics records, so a caller must test it before
     using it as a text. */
  CHECK(ZelkaLogRecordGetmessageNative(record) == NULL);
  ZelkaLogRecordSetlevelNative(record, 3);
  ZelkaLogRecordSetmessageNative(record, kMessage);
  ZelkaLogRecordSeteventTimeNative(record, 1700000000000000000ULL);
  copy = ZelkaLogRecordConstructCopyNative(record);
  ZelkaLogRecordDestructNative(record);
  CHECK(ZelkaLogRecordGetlevelNative(copy) == 3);
  /* Compares the pointers rather than the characters: the copy must hold the very address given to
     the setter, even though the first record has been destructed. */
  CHECK(ZelkaLogRecordGetmessageNative(copy) == kMessage);
  CHECK(ZelkaLogRecordGeteventTimeNative(copy) == 1700000000000000000ULL);
  ZelkaLogRecordDestructNative(copy);
  /* A null interface handle reads as empty values. */
  CHECK(strcmp(ZelkaNetworkInterfaceGetNameNative(NULL), "") == 0);
  CHECK(ZelkaNetworkInterfaceGetStateNative(NULL) == ZELKA_NETWORKINTERFACE_STATE_UNKNOWN);
  CHECK(ZelkaNetworkInterfaceGetUserDataNative(NULL) == NULL);
}

/* Checks the defaults of three endpoint records, and for two of them that a copy carries what was
   set. The effect's source is destructed before its copy is read; the event entry and its copy
   live side by side and are destructed one by one. */
static void TestEndpointRecords(void) {
  ZelkaEndpointGoogleAnalyticsEventTable* t = ZelkaEndpointGoogleAnalyticsEventTableConstructDefaultNative();
  ZelkaEndpointGoogleAnalyticsEventTable* u;
  ZelkaEndpointCameraEffectInfo* e = ZelkaEndpointCameraEffectInfoConstructDefaultNative();
  ZelkaEndpointCameraEffectInfo* f;
  ZelkaEndpointShareOptions* s = ZelkaEndpointShareOptionsConstructDefaultNative();
  CHECK(t != NULL && e != NULL && s != NULL);
  CHECK(ZelkaEndpointGoogleAnalyticsEventTableGeteventCategoryNative(t) == 5);
  CHECK(ZelkaEndpointGoogleAnalyticsEventTableGeteventActionNative(t) == 31);
  CHECK(!ZelkaEndpointGoogleAnalyticsEventTableGetenableNative(t));
  /* The default is off, so the copy can only answer true if the value set here was carried over. */
  ZelkaEndpointGoogleAnalyticsEventTableSetenableNative(t, true);
  u = ZelkaEndpointGoogleAnalyticsEventTableConstructCopyNative(t);
  CHECK(ZelkaEndpointGoogleAnalyticsEventTableGetenableNative(u));
  CHECK(ZelkaEndpointCameraEffectInfoGeteffectTypeNative(e) == ZELKA_ENDPOINTCAMERAEFFECTTYPE_None);
  CHECK(ZelkaEndpointCameraEffectInfoGetblurIntensityNative(e) == 0);
  CHECK(strcmp(ZelkaEndpointCameraEffectInfoGetpathToEffectNative(e), "") == 0);
  ZelkaEndpointCameraEffectInfoSetvirtualBackgroundPictureNative(e, "/pictures/beach.png");
  ZelkaEndpointCameraEffectInfoSeteffectTypeNative(e, ZELKA_ENDPOINTCAMERAEFFECTTYPE_VirtualBackground);
  f = ZelkaEndpointCameraEffectInfoConstructCopyNative(e);
  ZelkaEndpointCameraEffectInfoDestructNative(e);
  /* Read after the source has gone, so the path must be the copy's own text. */
  CHECK(strcmp(ZelkaEndpointCameraEffectInfoGetvirtualBackgroundPictureNative(f), "/pictures/beach.png") == 0);
  CHECK(ZelkaEndpointShareOptionsGetenableAudioNative(s) == false);
  ZelkaEndpointShareOptionsDestructNative(s);
  ZelkaEndpointCameraEffectInfoDestructNative(f);
  ZelkaEndpointGoogleAnalyticsEventTableDestructNative(u);
  ZelkaEndpointGoogleAnalyticsEventTableDestructNative(t);
}

/* Checks that starting and stopping are counted: the version is "" before the first start, stays
   readable after one of two stops, and is "" again at the end. The first check needs a client that
   is not yet started, so a test that starts one and leaves it running must not come before this. */
static void TestStartAndVersions(void) {
  CHECK(strcmp(ZelkaClientGetVersionNative(), "") == 0);
  /* Options are accepted before the client is started. */
  CHECK(ZelkaClientSetExperimentalOptionsNative("{\"enableMemoryTracker\":false}"));
  CHECK(ZelkaClientInitializeNative(NULL));
  /* A second start also succeeds and must be matched by its own stop. */
  CHECK(ZelkaClientInitializeNative(NULL));
  CHECK(strcmp(ZelkaClientGetVersionNative(), "26.1.3.2") == 0);
  CHECK(strcmp(ZelkaClientGetVersionWithoutBuildNumberNative(), "26.1.3") == 0);
  CHECK(ZelkaClientGetBuildTagNative()[0] != 0);
  CHECK(ZelkaClientSetExperimentalOptionsNative("{\"PTZ\":true}"));
  /* The value's type matters: true was accepted for this key just above, the number 1 is refused.
     Text that is not JSON is refused as well. */
  CHECK(!ZelkaClientSetExperimentalOptionsNative("{\"PTZ\":1}"));
  CHECK(!ZelkaClientSetExperimentalOptionsNative("not json"));
  ZelkaClientUninitializeNative();
  /* Two starts and one stop leave one start open, so the version is still answered. */
  CHECK(strcmp(ZelkaClientGetVersionNative(), "26.1.3.2") == 0);
  ZelkaClientUninitializeNative();
  /* One stop more than there were starts. It must do no harm and leave the client stopped. */
  ZelkaClientUninitializeNative();
  CHECK(strcmp(ZelkaClientGetVersionNative(), "") == 0);
}

static int tableEntries = 0;
/* Runs inside the call that asks for the table, on the entries handed to it. It keeps only their
   number, as nothing here shows that the entries outlast the callback. */
static void OnEventTable(const JexSharedVoidPtr* endpoint,
                         const ZelkaEndpointGoogleAnalyticsEventTable* const* entries,
                         JexSizeT count) {
  /* The endpoint handed to a callback is good for the exports while it runs. */
  CHECK(strcmp(ZelkaEndpointGetIdNative((JexSharedVoidPtr*)endpoint), "") != 0);
  tableEntries = (int)count;
  /* The first entry may be read only when there is one. */
  if (count > 0) CHECK(ZelkaEndpointGoogleAnalyticsEventTableGeteventActionNative(entries[0]) >= 0);
}

static int errors = 0;
static void OnError(const JexSharedVoidPtr* endpoint, int32_t error, const char* operation) {
  (void)endpoint;
  (void)error;
  (void)operation;
  ++errors;
}

static void OnLog(const JexSharedVoidPtr* endpoint, const ZelkaLogRecord* record) {
  (void)endpoint;
  (void)record;
}

static int interfacesAdded = 0;
static void OnInterfaceAdded(const JexSharedVoidPtr* endpoint,
                             const JexSharedVoidPtr* networkInterface) {
  /* An empty id would mean that the handle cannot be used during the callback. */
  CHECK(strcmp(ZelkaEndpointGetIdNative((JexSharedVoidPtr*)endpoint), "") != 0);
  (void)networkInterface;
  ++interfacesAdded;
}

static int activeCalls = 0;
static void OnActive(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* media,
                     const JexSharedVoidPtr* signaling) {
  (void)endpoint;
  (void)media;
  (void)signaling;
  ++activeCalls;
}

/* Walks through the endpoint's services and listeners on a live endpoint owned by the caller.
   Every service or listener started here is stopped or unregistered again, except the analytics
   service, which is left running. The order matters, as several checks depend on the state left by
   the call before. */
static void TestEndpointServices(JexSharedVoidPtr* endpoint) {
  const char* params[2];
  ZelkaEndpointGoogleAnalyticsOptions* options = ZelkaEndpointGoogleAnalyticsOptionsConstructDefaultNative();
  params[0] = "p1";
  params[1] = "p2";
  CHECK(ZelkaEndpointIsGoogleAnalyticsServiceEnabledNative(endpoint));
  /* Analytics is on from the beginning, so it is stopped first; the start below then begins from a
     stopped service. */
  CHECK(ZelkaEndpointStopGoogleAnalyticsServiceNative(endpoint));
  ZelkaEndpointGoogleAnalyticsOptionsSetidNative(options, "G-ABCDEF1234");
  ZelkaEndpointGoogleAnalyticsOptionsSetkeyNative(options, "key");
  CHECK(ZelkaEndpointStartGoogleAnalyticsServiceNative(endpoint, options));
  /* The options are destructed right after the start, so the service must not need the record any
     longer. */
  ZelkaEndpointGoogleAnalyticsOptionsDestructNative(options);
  /* A null callback is accepted here: the request succeeds and there is nobody to tell. */
  CHECK(ZelkaEndpointGetGoogleAnalyticsOptionsNative(endpoint, NULL));
  CHECK(ZelkaEndpointGetGoogleAnalyticsEventTableNative(endpoint, OnEventTable));
  /* Read straight after the request without any wait, so the callback must have run before the
     request returned. An answer delivered later from another thread would fail here. */
  CHECK(tableEntries > 0);
  CHECK(ZelkaEndpointGoogleAnalyticsControlEventActionNative(endpoint, 0, 30, false));
  /* Starting without options is refused, so the next two checks see a service that is off and has
     no address. Notifying and stopping still succeed in that state; only a null event name is
     refused. */
  CHECK(!ZelkaEndpointStartNuvarisServiceNative(endpoint, NULL));
  CHECK(!ZelkaEndpointIsNuvarisServiceEnabledNative(endpoint));
  CHECK(strcmp(ZelkaEndpointGetNuvarisServiceUrlNative(endpoint), "") == 0);
  CHECK(ZelkaEndpointNuvarisNotifyApplicationEventNative(endpoint, "Started", params, 2));
  CHECK(!ZelkaEndpointNuvarisNotifyApplicationEventNative(endpoint, NULL, params, 2));
  CHECK(ZelkaEndpointStopNuvarisServiceNative(endpoint));
  CHECK(!ZelkaEndpointGoogleAnalyticsSendActionNative(NULL, 0));
  CHECK(ZelkaEndpointRegisterErrorEventListenerNative(endpoint, OnError));
  CHECK(ZelkaEndpointUnregisterErrorEventListenerNative(endpoint));
  CHECK(ZelkaEndpointRegisterLogEventListenerNative(endpoint, OnLog, "error@all"));
  CHECK(ZelkaEndpointUnregisterLogEventListenerNative(endpoint));
  CHECK(!ZelkaEndpointRegisterLogEventListenerNative(NULL, OnLog, NULL));
  /* One callback out of four is enough to register; the null ones stand for events the application
     does not want. */
  CHECK(ZelkaEndpointRegisterNetworkInterfaceEventListenerNative(endpoint, OnInterfaceAdded, NULL,
                                                                 NULL, NULL));
  CHECK(ZelkaEndpointSelectDefaultNetworkInterfaceForMediaNative(endpoint));
  CHECK(ZelkaEndpointSelectDefaultNetworkInterfaceForSignalingNative(endpoint));
  /* Choosing the default interface has a call of its own; a null interface does not mean the
     default and is refused. */
  CHECK(!ZelkaEndpointSelectNetworkInterfaceForMediaNative(endpoint, NULL));
  CHECK(ZelkaEndpointGetActiveNetworkInterfaceNative(endpoint, OnActive));
  /* Exactly one call, and before the request returned, as there is no wait between the two lines. */
  CHECK(activeCalls == 1);
  CHECK(ZelkaEndpointUnregisterNetworkInterfaceEventListenerNative(endpoint));
}

/* Covers an endpoint handle from construction to destruction. Unlike a record's copy, a copied
   handle refers to the same endpoint, and each handle must still be destructed once. The middle
   part mixes accepted settings with refused ones, to show that a refusal leaves the endpoint
   usable. */
static void TestEndpointObject(void) {
  JexSharedVoidPtr* endpoint;
  JexSharedVoidPtr* copy;
  const char* json;
  int word = 0;
  /* The same call with 0 in place of 3 succeeds on the next line, so it is the second argument
     that is refused. */
  CHECK(ZelkaEndpointConstructNative(NULL, 3, 8, NULL) == NULL);
  endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  CHECK(endpoint != NULL);
  if (endpoint == NULL) return;
  copy = ZelkaEndpointConstructCopyNative(endpoint);
  CHECK(copy != NULL);
  ZelkaEndpointSetUserDataNative(endpoint, &word);
  /* Set through one handle and read through the other: the same address comes back because both
     name one endpoint. The library only carries the pointer, so word must outlive its use. */
  CHECK(ZelkaEndpointGetUserDataNative(copy) == &word);
  CHECK(ZelkaEndpointGetIdNative(endpoint) != NULL);
  /* An unset conference number is NULL rather than "", so it must be tested before strcmp. */
  CHECK(ZelkaEndpointGetConferenceNumberNative(endpoint) == NULL);
  ZelkaEndpointSetConferenceNumberNative(endpoint, "42");
  CHECK(strcmp(ZelkaEndpointGetConferenceNumberNative(endpoint), "42") == 0);
  CHECK(ZelkaEndpointSetApplicationTagNative(endpoint, "capi"));
  CHECK(ZelkaEndpointSetPoolNative(endpoint, "pool"));
  CHECK(ZelkaEndpointSetLocationNative(endpoint, 48.1, 11.5));
  CHECK(ZelkaEndpointSetTURNAddressCredentialsNative(endpoint, "127.0.0.1", 3478, "u", "p", 2));
  CHECK(!ZelkaEndpointSetTURNAddressCredentialsNative(endpoint, NULL, 3478, "u", "p", 2));
  CHECK(ZelkaEndpointSetTURNServerCertificateRequiredNative(endpoint, true));
  CHECK(ZelkaEndpointAddMessageClassNative(endpoint, "MSGCLASS_C"));
  /* Adding a class that is already there is refused, although the identical first call succeeded. */
  CHECK(!ZelkaEndpointAddMessageClassNative(endpoint, "MSGCLASS_C"));
  CHECK(ZelkaEndpointSetReceiveRawMessageNative(endpoint, true));
  ZelkaEndpointSetConnectStartTimeNative(endpoint, 1700000000000000000LL);
  json = ZelkaEndpointGetStatsJsonNative(endpoint);
  /* Looks for the tag set above as it appears in the JSON text, which shows that the setting
     reaches the statistics. The NULL test comes first because strstr must not be given a null
     pointer. */
  CHECK(json != NULL && strstr(json, "\"applicationTag\":\"capi\"") != NULL);
  /* The rate belongs to no single endpoint, as neither call takes a handle. 15 is refused and the
     rate stays at 10 instead of being rounded or clamped to the request. */
  CHECK(!ZelkaEndpointSetStatisticRateNative(15));
  CHECK(ZelkaEndpointGetStatisticRateNative() == 10);
  TestEndpointServices(endpoint);
  CHECK(ZelkaEndpointSetOptionsNative(endpoint, "{\"AudioPacketInterval\": 20}"));
  CHECK(ZelkaEndpointGetAudioPacketIntervalNative(endpoint) == 20);
  /* Valid JSON, but an array: options must be an object. */
  CHECK(!ZelkaEndpointSetOptionsNative(endpoint, "[1]"));
  CHECK(strstr(ZelkaEndpointGetOptionsNative(endpoint), "{") != NULL);
  CHECK(ZelkaEndpointSetPreferredAudioCodecNative(endpoint, 1));
  CHECK(ZelkaEndpointGetPreferredAudioCodecNative(endpoint) == 1);
  CHECK(!ZelkaEndpointSetAudioModeNative(endpoint, 7));
  CHECK(ZelkaEndpointGetMinMicrophoneVolumeNative(endpoint) == 50);
  /* A getter without an endpoint answers a fixed value, not an error. */
  CHECK(ZelkaEndpointGetAudioModeNative(NULL) == 3);
  /* The virtual managers: the manager handle is not used; a window share
   * event is refused, a media failure with no room is fine. */
  CHECK(ZelkaVirtualDeviceManagerMediaFailedEventNative(NULL, endpoint));
  CHECK(ZelkaVirtualShareManagerMediaFailedEventNative(NULL, endpoint));
  CHECK(!ZelkaVirtualShareManagerLocalWindowShareEventNative(NULL, endpoint, NULL, 0));
  /* Without an endpoint even the failure event is refused; only the manager handle may be null. */
  CHECK(!ZelkaVirtualDeviceManagerMediaFailedEventNative(NULL, NULL));
  CHECK(!ZelkaEndpointDisableNative(endpoint));
  CHECK(ZelkaEndpointGetStatsJsonNative(NULL) == NULL);
  /* The two handles are destructed separately. The copy goes first and the endpoint's own handle
     is still valid for the next line. */
  ZelkaEndpointDestructNative(copy);
  ZelkaEndpointDestructNative(endpoint);
}

/* The virtual renderer, both virtual sources over application buffers and
 * the frame and plane getters, as an application drives them. */
static int releasedBuffers = 0;
/* Added to by the three release callbacks below, together with the buffer count. Neither is ever
   reset, so the checks in the virtual object test compare running totals. */
static JexSizeT releasedBytes = 0;

static void OnAudioBufferReleased(const JexSharedVoidPtr* source, void* buffer, JexSizeT size) {
  (void)source;
  (void)buffer;
  releasedBuffers++;
  releasedBytes += size;
}

static void OnVideoBufferReleased(const JexSharedVoidPtr* source, void* buffer, JexSizeT size) {
  (void)source;
  (void)buffer;
  releasedBuffers++;
  releasedBytes += size;
}

static void OnFrameBufferReleased(void* buffer, JexSizeT size, void* data) {
  (void)buffer;
  (void)data;
  releasedBuffers++;
  releasedBytes += size;
}

static void OnParticipantAdded(const JexSharedVoidPtr* r, const JexSharedVoidPtr* p, void* c) {
  (void)r;
  (void)p;
  (void)c;
}

static void OnStreamAdded(const JexSharedVoidPtr* r, const JexSharedVoidPtr* s, void* c) {
  (void)r;
  (void)s;
  (void)c;
}

/* Drives a renderer, an audio source, a video source, a frame and a plane in turn, and follows who
   holds the application's buffers. The running total of released buffers must read 1 after audio,
   2 after video and 3 after the frame, so a step added or moved here shifts the numbers that
   follow. */
static void TestVirtualObjects(void) {
  JexSharedVoidPtr* endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  JexSharedVoidPtr* renderer = ZelkaVirtualRendererConstructNative("vr-capi", "Capi renderer");
  JexSharedVoidPtr* audio;
  JexSharedVoidPtr* video;
  JexSharedVoidPtr* frame;
  ZelkaVideoPlane* plane;
  ZelkaVideoPlane* planeCopy;
  /* Static, so both buffers stay valid for any release that comes late, and no one may free them. */
  static int16_t samples[960];
  /* The size of one 64 by 48 I420 picture: 3072 bytes of luma plus two chroma planes of 32 by 24,
     768 bytes each, give 4608. */
  static uint8_t pixels[64 * 48 * 3 / 2];
  int context = 0;
  uint64_t participants, streams;
  CHECK(endpoint != NULL && renderer != NULL);
  if (endpoint == NULL || renderer == NULL) return;

  CHECK(strcmp(ZelkaVirtualRendererGetNameNative(renderer), "Capi renderer") == 0);
  participants = ZelkaVirtualRendererRegisterParticipantsEventListenerNative(
      renderer, &context, OnParticipantAdded, NULL, NULL, NULL, NULL);
  streams = ZelkaVirtualRendererRegisterStreamsEventListenerNative(renderer, &context,
                                                                   OnStreamAdded, NULL, NULL);
  /* Ids must be nonzero and differ, as both listener families share one unregister call that has
     only the id to go by. */
  CHECK(participants != 0 && streams != 0 && participants != streams);
  CHECK(ZelkaVirtualRendererUnregisterEventListenerNative(renderer, streams) == &context);
  /* Unregistering gives back the context of that registration, so an application can free it then.
     The second time the id is unknown and the answer is NULL, which protects against freeing the
     context twice. */
  CHECK(ZelkaVirtualRendererUnregisterEventListenerNative(renderer, streams) == NULL);
  /* Removing the streams listener has left the participants listener in place. */
  CHECK(ZelkaVirtualRendererUnregisterEventListenerNative(renderer, participants) == &context);

  /* A refused configuration builds nothing. */
  CHECK(ZelkaVirtualAudioSourceConstructNative(endpoint, "Mix", "mix", "{\"sampleRate\":0}") ==
        NULL);
  audio = ZelkaVirtualAudioSourceConstructNative(endpoint, "Mix", "mix",
                                                 "{\"format\":\"in16\",\"sampleRate\":48000}");
  CHECK(audio != NULL);
  if (audio != NULL) {
    CHECK(strstr(ZelkaVirtualAudioSourceGetConfigurationNative(audio), "\"in16\"") != NULL);
    /* A refused change of configuration leaves the source usable for the calls that follow. */
    CHECK(!ZelkaVirtualAudioSourceSetConfigurationNative(audio, "{\"numberOfChannels\":0}"));
    CHECK(ZelkaVirtualAudioSourceRegisterEventListenerNative(audio, NULL, NULL, NULL,
                                                             OnAudioBufferReleased));
    /* Stopped: refused, and the buffer comes back at once. */
    CHECK(!ZelkaVirtualAudioSourceSendFrameWithExternalDataNative(audio, samples, 960, 0));
    /* 960 samples of 2 bytes each make 1920. The false result does not mean that the caller still
       holds the buffer: the callback has already handed it back, so releasing it on failure as
       well would do it twice. */
    CHECK(releasedBuffers == 1 && releasedBytes == 1920);
    CHECK(!ZelkaVirtualAudioSourceSetFilePlaybackNative(audio, "not-a-wave.txt"));
    ZelkaVirtualAudioSourceDestructNative(audio);
  }

  video = ZelkaVirtualVideoSourceConstructNative(endpoint, 1, "cam", "Camera");
  CHECK(video != NULL);
  if (video != NULL) {
    CHECK(ZelkaVirtualVideoSourceGetMediaTypeNative(video) == ZELKA_MEDIAFORMAT_I420);
    CHECK(strcmp(ZelkaVirtualVideoSourceGetPreviewLabelNative(video), "Preview") == 0);
    CHECK(ZelkaVirtualVideoSourceRegisterEventListenerNative(video, NULL, NULL, NULL,
                                                             OnVideoBufferReleased));
    CHECK(ZelkaVirtualVideoSourceSendFrameWithExternalDataNative(
        video, ZELKA_MEDIAFORMAT_I420, pixels, sizeof pixels, 64, 48));
    /* The frame was accepted, and its buffer too is back by the time the call returns. */
    CHECK(releasedBuffers == 2);
    /* A null buffer is refused. The total of 3 after the frame below also shows that no release
       was reported for it. */
    CHECK(!ZelkaVirtualVideoSourceSendFrameWithExternalDataNative(video, ZELKA_MEDIAFORMAT_I420,
                                                                  NULL, 0, 64, 48));
    ZelkaVirtualVideoSourceDestructNative(video);
  }

  frame = ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
      ZELKA_MEDIAFORMAT_I420, pixels, sizeof pixels, OnFrameBufferReleased, 64, 48);
  CHECK(frame != NULL);
  if (frame != NULL) {
    CHECK(ZelkaVideoFrameGetWidthNative(frame) == 64 && ZelkaVideoFrameGetHeightNative(frame) == 48);
    /* The same address shows that the frame refers to the application's memory instead of copying
       it, so the pixels must stay valid and unchanged until the release callback. */
    CHECK(ZelkaVideoFrameGetDataNative(frame) == pixels &&
          ZelkaVideoFrameGetSizeNative(frame) == sizeof pixels);
    CHECK(ZelkaVideoFrameSetTimePropertiesNative(frame, 5, 7));
    CHECK(ZelkaVideoFrameGetElapsedTimeNative(frame) == 5 &&
          ZelkaVideoFrameGetTimestampNative(frame) == 7);
    /* Either answer passes. */
    CHECK(strcmp(ZelkaVideoFrameGetFormatNative(frame), "I420") == 0 ||
          strcmp(ZelkaVideoFrameGetFormatNative(frame), "") == 0);
    ZelkaVideoFrameDestructNative(frame);
    /* Destructing the frame is what gives the buffer back; this is the third and last release. */
    CHECK(releasedBuffers == 3);
  }

  plane = ZelkaVideoPlaneConstructDefaultNative();
  CHECK(plane != NULL);
  if (plane != NULL) {
    ZelkaVideoPlaneSetpitchNative(plane, 64);
    ZelkaVideoPlaneSetbufferNative(plane, pixels);
    planeCopy = ZelkaVideoPlaneConstructCopyNative(plane);
    /* The copied plane holds the same buffer address: only the pointer is copied, not the picture.
       Neither destruct may free it, as it points into a static array. */
    CHECK(planeCopy != NULL && ZelkaVideoPlaneGetpitchNative(planeCopy) == 64 &&
          ZelkaVideoPlaneGetbufferNative(planeCopy) == pixels);
    ZelkaVideoPlaneDestructNative(planeCopy);
    ZelkaVideoPlaneDestructNative(plane);
  }
  ZelkaVirtualRendererDestructNative(renderer);
  ZelkaEndpointDestructNative(endpoint);
}

/* Written by a library thread, read here: the report of a connect. */
static CapiSignal connectFailures = CAPI_SIGNAL_INITIALIZER;
/* Plain int, made visible to the main thread by the signal. It must be written before the raise
   and read only after the wait has returned a count; -1 means that no failure has been reported. */
static int connectFailReason = -1;

static void OnConnectSuccess(const JexSharedVoidPtr* connector) { (void)connector; }
/* The order is essential: the reason is stored first, then the raise takes the mutex and wakes the
   waiter. The other way round, the waiter could read the old -1. */
static void OnConnectFailure(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  connectFailReason = reason;
  CapiSignalRaise(&connectFailures, 1);
}
static void OnConnectDisconnected(const JexSharedVoidPtr* connector, int32_t reason) {
  (void)connector;
  (void)reason;
}

static void OnChat(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant,
                   const struct ZelkaChatMessage* message) {
  (void)connector;
  (void)participant;
  (void)message;
}
static void OnMicrophoneEnergy(const JexSharedVoidPtr* connector,
                               const JexSharedVoidPtr* microphone, int32_t energy) {
  (void)connector;
  (void)microphone;
  (void)energy;
}
static void OnParticipantEnergy(const JexSharedVoidPtr* connector,
                                const JexSharedVoidPtr* microphone,
                                const JexSharedVoidPtr* participant, int32_t energy) {
  (void)connector;
  (void)microphone;
  (void)participant;
  (void)energy;
}
static void OnRemoteDevice(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* device,
                           const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)device;
  (void)participant;
}
static void OnRemoteDeviceState(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* device,
                                const JexSharedVoidPtr* participant, int32_t state) {
  (void)connector;
  (void)device;
  (void)participant;
  (void)state;
}

static void OnConferenceMode(const JexSharedVoidPtr* connector, int32_t mode) {
  (void)connector;
  (void)mode;
}
static void OnHost(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* host, bool joined) {
  (void)connector;
  (void)host;
  (void)joined;
}
static void OnInCall(const JexSharedVoidPtr* connector, const ZelkaConnectorInCallEvent* event) {
  (void)connector;
  (void)event;
}
static void OnReconnecting(const JexSharedVoidPtr* connector, uint32_t attempt, uint32_t timeout,
                           int32_t reason) {
  (void)connector;
  (void)attempt;
  (void)timeout;
  (void)reason;
}
static void OnConnectorError(const JexSharedVoidPtr* connector, int32_t error,
                             const JexString* api) {
  (void)connector;
  (void)error;
  /* The name arrives as a library string, and the accessor turns it into C text. */
  CHECK(ZelkaConnectorOnErrorGetapiNameCStr(api) != NULL);
}
static void OnAvailable(const JexSharedVoidPtr* connector, uint32_t cpuEncode, uint32_t cpuDecode,
                        uint32_t bandwidthSend, uint32_t bandwidthReceive) {
  (void)connector;
  (void)cpuEncode;
  (void)cpuDecode;
  (void)bandwidthSend;
  (void)bandwidthReceive;
}
static void OnProxy(const JexSharedVoidPtr* connector, const JexString* address) {
  (void)connector;
  (void)address;
}

/* The listener families a conference application registers before it
 * connects: kept while Ready, refused once the connector is dead. */
static void RegisterConferenceListeners(JexSharedVoidPtr* connector, int expected) {
  CHECK(ZelkaConnectorRegisterMessageEventListenerNative(connector, OnChat) == expected);
  CHECK(ZelkaConnectorRegisterLocalMicrophoneEnergyListenerNative(connector, OnMicrophoneEnergy) ==
        expected);
  CHECK(ZelkaConnectorRegisterRemoteMicrophoneEnergyListenerNative(connector,
                                                                   OnParticipantEnergy) == expected);
  CHECK(ZelkaConnectorRegisterRemoteCameraEventListenerNative(
            connector, OnRemoteDevice, OnRemoteDevice, OnRemoteDeviceState) == expected);
  CHECK(ZelkaConnectorRegisterRemoteMicrophoneEventListenerNative(
            connector, OnRemoteDevice, OnRemoteDevice, OnRemoteDeviceState) == expected);
  CHECK(ZelkaConnectorRegisterConferenceModeEventListenerNative(connector, OnConferenceMode) ==
        expected);
  CHECK(ZelkaConnectorRegisterHostEventListenerNative(connector, OnHost) == expected);
  CHECK(ZelkaConnectorRegisterInCallEventListenerNative(connector, OnInCall) == expected);
  /* A family with a single callback refuses null in both states, so this line does not use
     expected. */
  CHECK(!ZelkaConnectorRegisterInCallEventListenerNative(connector, NULL));
  /* Here some callbacks may be missing, and for the remote speakers below even all three, and the
     registration still counts. */
  CHECK(ZelkaConnectorRegisterReconnectEventListenerNative(connector, OnReconnecting, NULL, NULL) ==
        expected);
  CHECK(ZelkaConnectorRegisterErrorEventListenerNative(connector, OnConnectorError) == expected);
  CHECK(ZelkaConnectorRegisterResourceManagerEventListenerNative(connector, OnAvailable, NULL) ==
        expected);
  CHECK(ZelkaConnectorRegisterWebProxyEventListenerNative(connector, OnProxy) == expected);
  CHECK(ZelkaConnectorRegisterRemoteSpeakerEventListenerNative(connector, NULL, NULL, NULL) ==
        expected);
  /* Not served by the endpoint yet: refused in every state. */
  CHECK(ZelkaConnectorRegisterPluginNative(connector, NULL) == NULL);
  CHECK(!ZelkaConnectorRegisterLocalMicrophoneFrameListenerNative(connector, NULL, NULL));
}

/* A room's information: a default record, a copy that outlives its
 * source, and the owner list as C texts. */
static void TestRoomInfo(void) {
  ZelkaRoomInfo* info = ZelkaRoomInfoConstructDefaultNative();
  const char* owners[2] = {"alice", "bob"};
  const char** array;
  JexSizeT count = 0;
  ZelkaRoomInfo* copy;
  CHECK(info != NULL);
  if (info == NULL) return;
  CHECK(ZelkaRoomInfoGettypeNative(info) == 1);
  ZelkaRoomInfoSetnameNative(info, "Board");
  ZelkaRoomInfoSetownerListNative(info, owners, 2);
  copy = ZelkaRoomInfoConstructCopyNative(info);
  ZelkaRoomInfoDestructNative(info);
  CHECK(copy != NULL);
  if (copy == NULL) return;
  CHECK(strcmp(ZelkaRoomInfoGetnameNative(copy), "Board") == 0);
  array = ZelkaRoomInfoGetownerListArrayNative(ZelkaRoomInfoGetownerListNative(copy), &count);
  /* Tests the length and the array before reading the second entry, and relies on the owners
     keeping their order. */
  CHECK(count == 2 && array != NULL && strcmp(array[1], "bob") == 0);
  /* The array from the getter is released separately from the record, and before it. */
  ZelkaRoomInfoFreeownerListArrayNative(array, (int32_t)count);
  ZelkaRoomInfoDestructNative(copy);
}

/* Settings and devices through the connector's exports: the endpoint
 * keeps the bit-rate limits and the whitelist, the effect record
 * round-trips, and what the endpoint cannot do yet is refused. */
static void TestConnectorDevicesAndSettings(JexSharedVoidPtr* connector) {
  ZelkaConnectorCameraEffectInfo* effect = ZelkaConnectorCameraEffectInfoConstructDefaultNative();
  ZelkaConnectorCameraEffectInfo* copy;
  /* -1 is the answer as long as no limit has been set; after the set the getter gives the exact
     figure back. */
  CHECK(ZelkaConnectorGetMaxSendBitRateNative(connector) == -1);
  CHECK(ZelkaConnectorSetMaxSendBitRateNative(connector, 256000));
  CHECK(ZelkaConnectorGetMaxSendBitRateNative(connector) == 256000);
  CHECK(ZelkaConnectorAddAudioDeviceToWhitelistNative(connector, "C99 Speakerphone"));
  CHECK(ZelkaConnectorRemoveAudioDeviceFromWhitelistNative(connector, "C99 Speakerphone"));
  /* A view that shows nothing: nothing to take away. */
  CHECK(ZelkaConnectorHideViewNative(connector, NULL));
  CHECK(strcmp(ZelkaConnectorGetRendererOptionsForViewIdNative(connector, NULL), "") == 0);
  /* Taking a view away accepts null, assigning one does not. */
  CHECK(!ZelkaConnectorAssignViewToCompositeRendererNative(connector, NULL,
                                                           ZELKA_CONNECTORVIEWSTYLE_NgrSpeaker, 4));
  CHECK(effect != NULL);
  if (effect == NULL) return;
  ZelkaConnectorCameraEffectInfoSeteffectTypeNative(effect, 2);
  ZelkaConnectorCameraEffectInfoSetvirtualBackgroundPictureNative(effect, "beach.png");
  copy = ZelkaConnectorCameraEffectInfoConstructCopyNative(effect);
  CHECK(copy != NULL);
  if (copy != NULL) {
    CHECK(ZelkaConnectorCameraEffectInfoGeteffectTypeNative(copy) == 2);
    CHECK(strcmp(ZelkaConnectorCameraEffectInfoGetvirtualBackgroundPictureNative(copy),
                 "beach.png") == 0);
    ZelkaConnectorCameraEffectInfoDestructNative(copy);
  }
  /* No effect folders: the endpoint's effect refuses the configuration. */
  CHECK(!ZelkaConnectorSetCameraBackgroundEffectNative(connector, effect));
  ZelkaConnectorCameraEffectInfoDestructNative(effect);
}

static void OnModerationDone(const JexSharedVoidPtr* connector, int32_t result) {
  (void)connector;
  (void)result;
}
static void OnInviteDone(const JexSharedVoidPtr* connector, const JexString* invitee,
                         int32_t result) {
  (void)connector;
  (void)invitee;
  (void)result;
}
/* Shows how a callback reads a list of texts: take an array from the vector, use it, and give it
   back with the length that the getter wrote, all before returning. n starts at 0, so it has a
   defined value in any case. */
static void OnProfilesDone(const JexSharedVoidPtr* connector,
                           const ZELKA_VECTOR(JexString) * profiles,
                           const ZELKA_VECTOR(JexString) * prefixes, int32_t result) {
  JexSizeT n = 0;
  const char** names = ZelkaConnectorOnGetRecordingServiceProfilesGetprofilesArrayNative(profiles, &n);
  (void)connector;
  (void)prefixes;
  (void)result;
  ZelkaConnectorOnGetRecordingServiceProfilesFreeprofilesArrayNative(names, (int32_t)n);
}
static void OnSearchDone(const JexSharedVoidPtr* connector, const char* text, uint32_t start,
                         int32_t result, const ZelkaContactInfo* const* contacts, uint32_t count,
                         uint32_t numRecords) {
  (void)connector;
  (void)text;
  (void)start;
  (void)result;
  (void)contacts;
  (void)count;
  (void)numRecords;
}

/* Moderation outside a conference: every operation is refused; the
 * participant vector of a dismissal holds its own references. */
static void TestConnectorModerationWhileReady(JexSharedVoidPtr* connector) {
  ZELKA_VECTOR(JexSharedVoidPtr) * participants = ZelkaConnectorVectorZelkaParticipantAllocateNative();
  const JexSharedVoidPtr* items[2];
  const JexSharedVoidPtr** array;
  JexSizeT count = 0;
  ZelkaContactInfo* contact = ZelkaContactInfoConstructDefaultNative();
  ZelkaConnectorShareOptions* options = ZelkaConnectorShareOptionsConstructDefaultNative();
  CHECK(participants != NULL && contact != NULL && options != NULL);
  if (participants == NULL || contact == NULL || options == NULL) return;
  items[0] = connector;
  /* The same handle twice, and a connector at that: what counts here is how the vector keeps
     handles, and the check for 2 shows that equal entries are not merged. */
  items[1] = connector;
  ZelkaConnectorDismissRaisedHandSetparticipantsArrayNative(participants, items, 2);
  array = ZelkaConnectorDismissRaisedHandGetparticipantsArrayNative(participants, &count);
  CHECK(count == 2 && array != NULL);
  /* Gives back only the array; the vector keeps its entries for the dismissal on the next line. */
  ZelkaConnectorDismissRaisedHandFreeparticipantsArrayNative(array, (int32_t)count);
  /* A refused dismissal leaves the vector with the test, which deallocates it at the end. */
  CHECK(!ZelkaConnectorDismissRaisedHandNative(connector, participants, "r1"));
  CHECK(!ZelkaConnectorDismissAllRaisedHandsNative(connector, NULL));
  CHECK(!ZelkaConnectorDisableAudioForAllNative(connector, true, "r2"));
  CHECK(!ZelkaConnectorDisableVideoSilenceForParticipantNative(connector, NULL, "r3"));
  CHECK(!ZelkaConnectorStartLectureModeNative(connector, NULL));
  CHECK(!ZelkaConnectorDropAllParticipantsNative(connector, "bye"));
  CHECK(!ZelkaConnectorSetModeratorPINNative(connector, "4711", NULL));
  /* Refused at once through the return value. These calls carry a callback, but the result an
     application can count on here is the false. */
  CHECK(!ZelkaConnectorRequestModeratorRoleNative(connector, "4711", OnModerationDone));
  CHECK(!ZelkaConnectorRemoveModeratorRoleNative(connector, OnModerationDone));
  CHECK(!ZelkaConnectorInviteParticipantNative(connector, contact, "join", OnInviteDone));
  CHECK(!ZelkaConnectorCancelInviteParticipantNative(connector, contact));
  CHECK(!ZelkaConnectorGetRecordingServiceProfilesNative(connector, OnProfilesDone));
  CHECK(!ZelkaConnectorSearchUsersNative(connector, "ann", 0, 10, OnSearchDone));
  CHECK(!ZelkaConnectorPinParticipantNative(connector, NULL, true));
  /* Ending shares that are not there, with and without options. */
  CHECK(ZelkaConnectorSelectLocalMonitorAdvancedNative(connector, NULL, options));
  CHECK(ZelkaConnectorSelectLocalWindowShareAdvancedNative(connector, NULL, NULL));
  ZelkaConnectorShareOptionsDestructNative(options);
  ZelkaContactInfoDestructNative(contact);
  /* Comes after the last use of the vector and drops the references that its two entries hold. */
  ZelkaConnectorVectorZelkaParticipantDeallocateNative(participants);
}

/* Follows one connector from Ready through a failed connect to Dead, using two handles to it.
   Steps that need Ready come first, since disabling is final for the rest of the test and turns
   the same registrations into refusals. */
static void TestConnectorWithoutView(void) {
  JexSharedVoidPtr* connector;
  JexSharedVoidPtr* copy;
  /* Without a view this style is refused, while the default style on the next line is accepted. */
  CHECK(ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_NgrGrid, 4, NULL, 0) == NULL);
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 77);
  CHECK(connector != NULL);
  if (connector == NULL) return;
  CHECK(ZelkaConnectorGetStateNative(connector) == ZELKA_CONNECTORSTATE_Ready);
  /* The user data is the last argument of the constructor, a number here rather than a pointer. */
  CHECK(ZelkaConnectorGetUserDataNative(connector) == 77);
  CHECK(strcmp(ZelkaConnectorGetVersionNative(), "26.1.3.2") == 0);
  copy = ZelkaConnectorConstructCopyNative(connector);
  CHECK(copy != NULL);
  /* There is nothing to disconnect while the connector is only Ready. */
  CHECK(!ZelkaConnectorDisconnectNative(connector));
  RegisterConferenceListeners(connector, 1);
  CHECK(ZelkaConnectorUnregisterRemoteMicrophoneEventListenerNative(connector));
  CHECK(!ZelkaConnectorIsNuvarisServiceEnabledNative(connector));
  CHECK(ZelkaConnectorGetNuvarisServiceUrlNative(connector) != NULL);
  TestConnectorDevicesAndSettings(connector);
  TestConnectorModerationWhileReady(connector);
  /* The same call as the accepted one below except for the missing third callback, so it is the
     null callback that is refused. */
  CHECK(!ZelkaConnectorConnectToRoomAsGuestNative(connector, "127.0.0.1:9", "C99", "key", NULL,
                                                  OnConnectSuccess, OnConnectFailure, NULL));
  /* Nothing answers on TCP 9 (discard) at 127.0.0.1 (and a library
   * built without a user module refuses the login): ConnectionFailed. */
  CHECK(ZelkaConnectorConnectToRoomAsGuestNative(connector, "127.0.0.1:9", "C99", "key", NULL,
                                                 OnConnectSuccess, OnConnectFailure,
                                                 OnConnectDisconnected));
  /* Waits up to 30 seconds for the library thread; a timeout gives 0 and fails the check. This
     must stay before the reason is read, as the wait is what makes that read sound. */
  CHECK(CapiSignalWait(&connectFailures, 30) == 1);
  CHECK(connectFailReason == ZELKA_CONNECTORFAILREASON_ConnectionFailed);
  /* Disabled through the copy, then seen as Dead through the first handle: both name one
     connector, so disabling one handle ends it for all. */
  CHECK(ZelkaConnectorDisableNative(copy));
  CHECK(ZelkaConnectorGetStateNative(connector) == ZELKA_CONNECTORSTATE_Dead);
  RegisterConferenceListeners(connector, 0);
  /* While Ready, unregistering succeeded; on a dead connector it is refused like the
     registrations. */
  CHECK(!ZelkaConnectorUnregisterMessageEventListenerNative(connector));
  /* A refused text answer is "", never NULL. */
  CHECK(strcmp(ZelkaConnectorGetNuvarisServiceUrlNative(connector), "") == 0);
  ZelkaConnectorDestructNative(copy);
  /* A dead connector's handles still have to be destructed, each once. */
  ZelkaConnectorDestructNative(connector);
  CHECK(!ZelkaConnectorDisableNative(NULL));
}

/* What a camera can capture: the defaults, arrays that replace the whole
 * list (records and plain format codes), deep copies, all freed. */
static void TestVideoCapabilityRecords(void) {
  ZelkaTimeRange* time = ZelkaTimeRangeConstructDefaultNative();
  ZelkaVideoFrameIntervalRange* range = ZelkaVideoFrameIntervalRangeConstructDefaultNative();
  ZelkaVideoCapability* capability = ZelkaVideoCapabilityConstructDefaultNative();
  ZelkaVideoFrameIntervalRange* second;
  ZelkaVideoCapability* copy;
  const ZelkaVideoFrameIntervalRange* items[2];
  const ZelkaVideoFrameIntervalRange** ranges;
  const uint32_t** codes;
  const uint32_t formats[3] = {0x30323449u /* I420 */, 0x41524742u /* BGRA */,
                               0x47504a4du /* MJPG */};
  const uint32_t one[1] = {0x4c4c554eu /* NULL */};
  JexSizeT count = 99;

  CHECK(time != NULL && range != NULL && capability != NULL);
  /* A time range made on its own starts at the largest value at both ends, whereas the one inside
     a new interval range starts at 0, as the checks below show. */
  CHECK(ZelkaTimeRangeGetbeginNative(time) == INT64_MAX);
  CHECK(ZelkaTimeRangeGetendNative(time) == INT64_MAX);
  CHECK(ZelkaTimeRangeGetbeginNative(ZelkaVideoFrameIntervalRangeGetrangeNative(range)) == 0);
  CHECK(ZelkaTimeRangeGetendNative(ZelkaVideoFrameIntervalRangeGetrangeNative(range)) == 0);
  CHECK(ZelkaVideoFrameIntervalRangeGetstepNative(range) == 1);
  codes = ZelkaVideoFrameIntervalRangeGetformatsArrayNative(
      ZelkaVideoFrameIntervalRangeGetformatsNative(range), &count);
  /* An empty list gives a null array as well as length 0, so there is nothing to free. */
  CHECK(codes == NULL && count == 0);
  CHECK(ZelkaVideoCapabilityGetwidthNative(capability) == 0);
  CHECK(ZelkaVideoCapabilityGetheightNative(capability) == 0);
  /* Set back to a wrong value, because the 0 from the call before would hide a getter that does
     not write it. */
  count = 99;
  ranges = ZelkaVideoCapabilityGetrangesArrayNative(ZelkaVideoCapabilityGetrangesNative(capability),
                                                    &count);
  CHECK(ranges == NULL && count == 0);

  /* 33.3 ms to 1 s, negative values kept as given. */
  ZelkaTimeRangeSetbeginNative(time, 33333333);
  ZelkaTimeRangeSetendNative(time, -1000000000);
  ZelkaVideoFrameIntervalRangeSetrangeNative(range, time);
  /* The interval range has taken the values, so the source can go; they are read back at the end
     from a copy of the capability. */
  ZelkaTimeRangeDestructNative(time);
  ZelkaVideoFrameIntervalRangeSetstepNative(range, 33333333);
  ZelkaVideoFrameIntervalRangeSetformatsNative(range, one, 1);
  ZelkaVideoFrameIntervalRangeSetformatsNative(range, formats, 3); /* replaces */
  second = ZelkaVideoFrameIntervalRangeConstructCopyNative(range);
  /* Emptying the copy must not touch the original: later the first range still has 3 formats and
     the second none, while both keep the same step. */
  ZelkaVideoFrameIntervalRangeSetformatsNative(second, NULL, 0); /* empties */

  ZelkaVideoCapabilitySetwidthNative(capability, 1920);
  ZelkaVideoCapabilitySetheightNative(capability, 1080);
  items[0] = second;
  ZelkaVideoCapabilitySetrangesNative(capability, items, 1);
  /* The array is reused with a new order: the first set stored only the second range, this one
     stores both, so the list must end with 2 entries and not 3. */
  items[0] = range;
  items[1] = second;
  ZelkaVideoCapabilitySetrangesNative(capability, items, 2); /* replaces */
  ZelkaVideoFrameIntervalRangeDestructNative(second);
  ZelkaVideoFrameIntervalRangeDestructNative(range);

  copy = ZelkaVideoCapabilityConstructCopyNative(capability);
  ZelkaVideoCapabilityDestructNative(capability);
  CHECK(copy != NULL);
  CHECK(ZelkaVideoCapabilityGetwidthNative(copy) == 1920);
  CHECK(ZelkaVideoCapabilityGetheightNative(copy) == 1080);
  ranges = ZelkaVideoCapabilityGetrangesArrayNative(ZelkaVideoCapabilityGetrangesNative(copy),
                                                    &count);
  CHECK(count == 2 && ranges != NULL);
  if (count == 2 && ranges != NULL) {
    const ZelkaTimeRange* t = ZelkaVideoFrameIntervalRangeGetrangeNative(ranges[0]);
    JexSizeT n = 0;
    CHECK(ZelkaTimeRangeGetbeginNative(t) == 33333333);
    CHECK(ZelkaTimeRangeGetendNative(t) == -1000000000);
    CHECK(ZelkaVideoFrameIntervalRangeGetstepNative(ranges[0]) == 33333333);
    codes = ZelkaVideoFrameIntervalRangeGetformatsArrayNative(
        ZelkaVideoFrameIntervalRangeGetformatsNative(ranges[0]), &n);
    CHECK(n == 3 && codes != NULL);
    if (n == 3 && codes != NULL) {
      /* The array holds pointers to the codes rather than the codes themselves, hence the
         dereference. */
      CHECK(*codes[0] == formats[0] && *codes[1] == formats[1] && *codes[2] == formats[2]);
    }
    /* Freed before codes and n are overwritten by the next getter; afterwards neither the pointer
       nor its length would be known. */
    ZelkaVideoFrameIntervalRangeFreeformatsArrayNative(codes, (int32_t)n);
    codes = ZelkaVideoFrameIntervalRangeGetformatsArrayNative(
        ZelkaVideoFrameIntervalRangeGetformatsNative(ranges[1]), &n);
    CHECK(n == 0 && codes == NULL);
    CHECK(ZelkaVideoFrameIntervalRangeGetstepNative(ranges[1]) == 33333333);
  }
  /* Outside the if, so the array is given back even when a check on its length failed. */
  ZelkaVideoCapabilityFreerangesArrayNative(ranges, (int32_t)count);

  /* count 0 leaves the list empty. */
  ZelkaVideoCapabilitySetrangesNative(copy, NULL, 0);
  ranges = ZelkaVideoCapabilityGetrangesArrayNative(ZelkaVideoCapabilityGetrangesNative(copy),
                                                    &count);
  CHECK(ranges == NULL && count == 0);
  ZelkaVideoCapabilityDestructNative(copy);
}

/* Room chat: the message record's defaults and a copy, and the room's
   enumerations as an application sees them. */
static void TestRoomChatRecords(void) {
  ZelkaChatMessage* m = ZelkaChatMessageConstructDefaultNative();
  ZelkaChatMessage* copy;
  CHECK(m != NULL);
  if (m == NULL) return;
  CHECK(strcmp(ZelkaChatMessageGetbodyNative(m), "") == 0);
  CHECK(ZelkaChatMessageGetidNative(m) == 0);
  /* An unset timestamp is the largest 64-bit value, not 0, so it must not be shown as a time. */
  CHECK(ZelkaChatMessageGettimestampNative(m) == INT64_MAX);
  CHECK(ZelkaChatMessageGetsenderTypeNative(m) == ZELKA_CHATMESSAGESENDERTYPE_User);
  ZelkaChatMessageSetbodyNative(m, "hello");
  /* The largest unsigned 64-bit number, 2^64 - 1. An id kept in a signed or narrower type would
     not compare equal after the round trip. */
  ZelkaChatMessageSetidNative(m, 18446744073709551615ULL);
  copy = ZelkaChatMessageConstructCopyNative(m);
  CHECK(copy != NULL);
  if (copy != NULL) {
    CHECK(strcmp(ZelkaChatMessageGetbodyNative(copy), "hello") == 0);
    CHECK(ZelkaChatMessageGetidNative(copy) == 18446744073709551615ULL);
    ZelkaChatMessageDestructNative(copy);
  }
  ZelkaChatMessageDestructNative(m);
  /* Enumeration values are built into applications as plain numbers, so inserting or reordering an
     entry would break programs already compiled. Checking a late entry also catches a shift among
     those before it. */
  CHECK(ZELKA_ROOMSTATE_Exited == 11);
  CHECK(ZELKA_ROOMENTERRESULT_MiscRemoteError == 10);
  CHECK(ZELKA_ROOMSEARCHRESULT_MiscRemoteError == 5);
  CHECK(ZELKA_CHATMESSAGETYPE_PrivateChat == 3);
}

/* The room's in-call event, connection properties and bot info records:
   their defaults and a copy. */
static void TestRoomEventRecords(void) {
  ZelkaRoomInCallEvent* e = ZelkaRoomInCallEventConstructDefaultNative();
  ZelkaRoomConnectionProperties* p = ZelkaRoomConnectionPropertiesConstructDefaultNative();
  ZelkaRoomBotInfo* b = ZelkaRoomBotInfoConstructDefaultNative();
  ZelkaRoomBotInfo* copy;
  CHECK(e != NULL && p != NULL && b != NULL);
  if (e == NULL || p == NULL || b == NULL) return;
  CHECK(ZelkaRoomInCallEventGettypeNative(e) == ZELKA_ROOMINCALLEVENTCLASS_MediaTransport);
  CHECK(ZelkaRoomInCallEventGetcodeNative(e) == ZELKA_ROOMINCALLEVENTCODE_EncoderResumed);
  CHECK(strcmp(ZelkaRoomInCallEventGetdetailsNative(e), "") == 0);
  /* 4294967295 is the largest 32-bit value, so an unset limit reads as the maximum and not as 0,
     which would look like no bandwidth at all. */
  CHECK(ZelkaRoomConnectionPropertiesGetmaxSendBandWidthNative(p) == 4294967295u);
  CHECK(ZelkaRoomConnectionPropertiesGetmaxReceiveBandWidthNative(p) == 4294967295u);
  CHECK(!ZelkaRoomConnectionPropertiesGetisRoomLockedNative(p));
  CHECK(strcmp(ZelkaRoomConnectionPropertiesGetroomNameNative(p), "") == 0);
  /* Only the data is set, so the copy must carry this text and also answer "" for the name that
     was left alone. */
  ZelkaRoomBotInfoSetdataNative(b, "{}");
  copy = ZelkaRoomBotInfoConstructCopyNative(b);
  CHECK(copy != NULL);
  if (copy != NULL) {
    CHECK(strcmp(ZelkaRoomBotInfoGetdataNative(copy), "{}") == 0);
    CHECK(strcmp(ZelkaRoomBotInfoGetnameNative(copy), "") == 0);
    ZelkaRoomBotInfoDestructNative(copy);
  }
  CHECK(ZELKA_ROOMINCALLEVENTCODE_DtlsError == 9);
  CHECK(ZELKA_ROOMCONFERENCEMODE_Group == 2);
  ZelkaRoomBotInfoDestructNative(b);
  ZelkaRoomConnectionPropertiesDestructNative(p);
  ZelkaRoomInCallEventDestructNative(e);
}

/* Record tests come first, then the start and stop of the client, then the objects with handles.
   The client start test expects a client not yet started, so it stays ahead of the tests that
   construct endpoints and connectors. */
int main(void) {
  TestPropertyRecord();
  TestNestedArraysAndCopies();
  TestEmptyArraysAndClearing();
  TestSignedAndDefaultFigures();
  TestBadInputIsRefused();
  TestLogRecordAndNetworkInterface();
  TestStartAndVersions();
  TestEndpointRecords();
  TestEndpointObject();
  TestVirtualObjects();
  TestConnectorWithoutView();
  TestRoomInfo();
  TestVideoCapabilityRecords();
  TestRoomChatRecords();
  TestRoomEventRecords();
  /* Each failed check has already printed its own line; only the total is added here. The nonzero
     status is what tells a test runner about the failure. */
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("capi_test: all checks passed\n");
  return 0;
}

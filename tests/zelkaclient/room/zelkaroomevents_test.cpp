// The room's events and services: in-call events, codecs, connection
// properties, bots, the conference mode, reconnection, statistics, history,
// the designated presenter and message search.
#include "zelkaclient/room/zelkaroomfixture.h"

namespace zelkaroom_test {

namespace {

// Registration is seen from the framework's side: the room fills the media entries of the
// framework room's callback table while an in-call listener is set and empties them again on
// unregister. The test then calls those entries itself, in the framework's place.
TEST_F(ZelkaRoomTest, InCallEventsComeFromTheFrameworkRoomOnlyWhileAListenerIsRegistered) {
  Build();
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  // A null listener is refused before anything is installed, so the framework's callback entries
  // are still null afterwards.
  EXPECT_FALSE(ZelkaRoomRegisterInCallEventListener(&room_, nullptr));
  EXPECT_EQ(framework->callbacks.MediaTransportError, nullptr);
  EXPECT_EQ(framework->callbacks.DtlsError, nullptr);
  ASSERT_TRUE(ZelkaRoomRegisterInCallEventListener(&room_, &OnInCall));
  ASSERT_NE(framework->callbacks.MediaTransportError, nullptr);
  // Each framework callback takes this pointer as its first argument; it is how a plain function
  // finds its room again, so the calls below have to pass it on unchanged.
  void* context = framework->userData;
  struct Row {
    bool rtcp, sending;
    const char* description;
    const char* expected;
  };
  // The two flags choose the code: RTP (rtcp false) adds 2 and receiving (sending false) adds 1.
  // So rtcp true with sending false gives 0 + 1 = 1, and both false give 2 + 1 = 3. The last row
  // also shows that a null description arrives as an empty text, not as a null pointer.
  const Row rows[] = {{true, true, "a", "incall 0 0 'a'"},
                      {true, false, "b", "incall 0 1 'b'"},
                      {false, true, "c", "incall 0 2 'c'"},
                      {false, false, nullptr, "incall 0 3 ''"}};
  Events expected;
  for (const Row& r : rows) {
    framework->callbacks.MediaTransportError(context, r.rtcp, r.sending, r.description);
    expected.push_back(r.expected);
  }
  // The one framework callback becomes two codes, 4 for paused and 5 for resumed, both in class 0
  // with empty details. The DTLS error is the one event of class 2 here, and its text passes
  // through unchanged.
  framework->callbacks.EncoderPaused(context, true);
  framework->callbacks.EncoderPaused(context, false);
  framework->callbacks.DtlsError(context, "handshake");
  expected.insert(expected.end(), {"incall 0 4 ''", "incall 0 5 ''", "incall 2 9 'handshake'"});
  EXPECT_EQ(Seen(), expected);
  EXPECT_STREQ(ZelkaRoomInCallEventCodeToString(9), "ZELKA_ROOMINCALLEVENTCODE_DtlsError");
  // Code 10 lies just past the DTLS error and class -1 below the first class; the names have to
  // answer such values with the UnKnown text and not read outside their table.
  EXPECT_STREQ(ZelkaRoomInCallEventCodeToString(10), "ZELKA_ROOMINCALLEVENTCODE_UnKnown");
  EXPECT_STREQ(ZelkaRoomInCallEventClassToString(-1), "ZELKA_ROOMINCALLEVENTCLASS_UnKnown");
  ASSERT_TRUE(ZelkaRoomUnregisterInCallEventListener(&room_));
  EXPECT_EQ(framework->callbacks.MediaTransportError, nullptr);
  EXPECT_EQ(framework->callbacks.EncoderPaused, nullptr);
  EXPECT_EQ(framework->callbacks.DtlsError, nullptr);
  // With the listener gone a direct report returns false, so a caller can tell that nobody was
  // told.
  EXPECT_FALSE(ZelkaRoomReportInCallEvent_(&room_, 0, 0, "x"));
  // A default event is a resumed encoder.
  ZelkaRoomInCallEvent e;
  ASSERT_NE(ZelkaRoomInCallEventConstructDefault(&e, Heap()), nullptr);
  EXPECT_EQ(e.type, 0);
  EXPECT_EQ(e.code, ZELKA_ROOMINCALLEVENTCODE_EncoderResumed);
  ZelkaRoomInCallEventDestruct(&e);
}

// A media connection's keys that fail reach the application as the in-call
// DTLS error, its details the reason's kind and text.
TEST_F(ZelkaRoomTest, FailedMediaKeysAreAnInCallDtlsErrorWithTheirReason) {
  // The failure starts in the media session, below the framework room, and has to climb through
  // both rooms. The test calls the session's own hook to cover that whole path.
  Build();
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  JexClientMediaSession* session = framework->mediaSession;
  ASSERT_NE(session->onKeysFailed, nullptr);
  JexCryptoFailure failure;
  // The text is a printf format, so the details are the formatted result behind the kind's name
  // and a colon. The number 48 and the connection's name "alice conn 1" do not show up in what the
  // application gets.
  JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_PeerAlert, 48, "the peer sent the alert \"%s\"",
                      "unknown CA");
  // No listener: nothing raised.
  session->onKeysFailed(session, "alice conn 1", &failure, session->userData);
  EXPECT_TRUE(Seen().empty());
  ASSERT_TRUE(ZelkaRoomRegisterInCallEventListener(&room_, &OnInCall));
  // The same failure as before registration, now heard. The earlier one is not kept for a later
  // listener: the expected list holds one peer alert, not two.
  session->onKeysFailed(session, "alice conn 1", &failure, session->userData);
  JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_HandshakeTimeout, 0,
                      "not complete 30000 ms after its start");
  session->onKeysFailed(session, "alice conn 2", &failure, session->userData);
  EXPECT_EQ(Seen(), (Events{"incall 2 9 'peer-alert: the peer sent the alert \"unknown CA\"'",
                            "incall 2 9 'handshake-timeout: not complete 30000 ms after its start'"}));
  ASSERT_TRUE(ZelkaRoomUnregisterInCallEventListener(&room_));
}

// A codec use is compared with the last one remembered for its medium, and an event is raised when
// it differs. Video and audio are remembered in separate fields, so a change in one does not make
// the other speak again.
TEST_F(ZelkaRoomTest, ACodecFirstUsedInARowIsRaisedOnceAndRememberedWithoutAListener) {
  Build();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // No listener: nothing raised, the use remembered.
  ZelkaRoomReportCodecUse_(&room_, 1, "H264");
  // The remembered value is read directly because no event can show it yet: 27 stands here after
  // an H264 use, and 31 is what both fields hold once they are forgotten.
  EXPECT_EQ(impl->lastVideoCodecAction.load(), 27);
  EXPECT_TRUE(Seen().empty());
  ASSERT_TRUE(ZelkaRoomRegisterInCallEventListener(&room_, &OnInCall));
  const std::pair<int32_t, const char*> uses[] = {
      {1, "H264-SVC"}, {1, "H264-SVC"}, {1, "H264"}, {1, "H264-SVC"}, {1, "VP9"},
      {0, "SPEEX RED"}, {0, "SPEEX RED"}, {0, "opus"}, {2, "H264"}};
  // Followed through the table: H264-SVC is raised, its repeat is silent, H264 is raised, and
  // H264-SVC is raised again because H264 came between. VP9 and opus raise nothing, SPEEX RED is
  // raised for the first of its two uses, and the last row's medium 2 is neither audio nor video
  // and is ignored.
  for (const auto& u : uses) ZelkaRoomReportCodecUse_(&room_, u.first, u.second);
  EXPECT_EQ(Seen(), (Events{"incall 1 7 'H264-SVC video codec is used in a conference'",
                            "incall 1 6 'H264 video codec is used in a conference'",
                            "incall 1 7 'H264-SVC video codec is used in a conference'",
                            "incall 1 8 'SPEEX RED audio codec is used in a conference'"}));
  // Entering again forgets them.
  ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
  EXPECT_EQ(impl->lastVideoCodecAction.load(), 31);
  EXPECT_EQ(impl->lastAudioCodecAction.load(), 31);
}

// ---- Listener families

void OnConnection(const JexSharedVoidPtr*, const ZelkaRoomConnectionProperties* p) {
  // The name's text can be null before the room has one, and building a std::string from null is
  // undefined, so it is printed as empty. That is why the expected line below has two blanks in a
  // row.
  Add("connection " + std::string(p->roomName.text != nullptr ? p->roomName.text : "") + " " +
      std::to_string(p->maxSendBandWidth));
}
// One function serves both bot callbacks, so a bot that comes and a bot that goes print the same
// line; the tests tell them apart by the number of events.
void OnBot(const JexSharedVoidPtr*, const ZelkaRoomBotInfo* bot) {
  Add(std::string("bot ") + bot->name.text + " " + bot->id.text + " " + bot->data.text);
}
void OnMode(const JexSharedVoidPtr*, int32_t mode) { Add("mode " + std::to_string(mode)); }
void OnSubject(const JexSharedVoidPtr*, const char* subject) { Add(std::string("subject ") + subject); }

// A listener registered late must not wait for the next change, so the registration itself reports
// the properties as they stand: no name yet, and a send bandwidth of 4294967295, the largest
// uint32_t.
TEST_F(ZelkaRoomTest, TheConnectionPropertiesFamilyHearsTheCurrentPropertiesAtOnce) {
  Build();
  ASSERT_TRUE(ZelkaRoomRegisterConnectionPropertiesEventListener(&room_, &OnConnection));
  EXPECT_EQ(Seen(), (Events{"connection  4294967295"}));
  // Every unregister is true, also for a family never registered.
  using Unregister = bool (*)(const JexSharedVoidPtr*);
  // These functions share one signature, which lets a single loop cover them. Most were never
  // registered in this test, and true shows that unregistering is harmless to repeat.
  for (Unregister f : {&ZelkaRoomUnregisterConnectionPropertiesEventListener,
                       &ZelkaRoomUnregisterBotEventListener, &ZelkaRoomUnregisterHostEventListener,
                       &ZelkaRoomUnregisterConferenceModeEventListener,
                       &ZelkaRoomUnregisterRoomPropertiesEventListener,
                       &ZelkaRoomUnregisterSubjectEventListener,
                       &ZelkaRoomUnregisterLectureModeEventListener,
                       &ZelkaRoomUnregisterModerationCommandEventListener,
                       &ZelkaRoomUnregisterModerationResultEventListener,
                       &ZelkaRoomUnregisterResourceManagerEventListener}) {
    EXPECT_TRUE(f(&room_));
  }
  // A zeroed handle holds no room, so the registration has to refuse it and not look for a
  // listener list.
  JexSharedVoidPtr none{};
  EXPECT_FALSE(ZelkaRoomRegisterSubjectEventListener(&none, &OnSubject));
}

// A participant counts as a bot by its application type, not by its name. The test turns "helper"
// into one after it has joined and leaves "alice" an ordinary member, who must not show up in the
// bot family.
TEST_F(ZelkaRoomTest, BotsAreReportedThroughTheirOwnFamilyAlsoAtRegistration) {
  Build();
  Enter();
  membership_.AddMembers({"helper", "alice"});
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, Heap());
  ASSERT_TRUE(ZelkaRoomGetParticipants_(&room_, &all));
  for (JexSharedPtr* p = all.begin; p != all.end; ++p) {
    const JexSharedPtr* framework = &ZelkaParticipantGetImpl_(p)->participant;
    if (std::string(ZelkaParticipantGetId(p)) != "helper") continue;
    // The framework's type 4 reads back as 3 on the client side, so the two numberings must not be
    // mixed. With that type the participant also stops counting as a media participant.
    JexRemoteParticipantSetApplicationType(framework, 4);
    JexString data;
    JexStringConstructCStr(&data, "{\"k\":1}", Heap());
    JexRemoteParticipantSetBotInfo(framework, &data);
    JexStringDestruct(&data);
    EXPECT_EQ(ZelkaParticipantGetApplicationType(p), 3);
    EXPECT_FALSE(ZelkaParticipantIsMediaParticipant_(p));
  }
  // The vector holds references to the participants. It is released before the bot leaves, so the
  // test's own references do not keep it alive.
  JexVectorSharedVoidPtrDestruct(&all);
  // Registering reports the bots already present: "helper" comes out at once, although it joined
  // before anyone listened, and "alice" does not.
  ASSERT_TRUE(ZelkaRoomRegisterBotEventListener(&room_, &OnBot, &OnBot));
  EXPECT_EQ(Seen(), (Events{"entered 0", "bot helper helper {\"k\":1}"}));
  // A bot leaving without a participant family is reported as a bot.
  membership_.RemoveMembers({"helper"});
  EXPECT_EQ(Seen().back(), "bot helper helper {\"k\":1}");
  // Three events in all: entered, the bot at registration and the bot at leaving. The count is
  // needed because the last two lines have the same text.
  EXPECT_EQ(Seen().size(), 3u);
}

// The second Lobby report equals the mode already held and is dropped, so three reports give two
// events, 0 and 2. The subject goes through a listener of its own, and "gone" comes after that
// listener was removed and is not heard.
TEST_F(ZelkaRoomTest, TheConferenceModeIsReportedOnlyWhenItChanges) {
  Build();
  ASSERT_TRUE(ZelkaRoomRegisterConferenceModeEventListener(&room_, &OnMode));
  ASSERT_TRUE(ZelkaRoomRegisterSubjectEventListener(&room_, &OnSubject));
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Lobby);
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Lobby);
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Group);
  ZelkaRoomReportSubject_(&room_, "plans");
  ASSERT_TRUE(ZelkaRoomUnregisterSubjectEventListener(&room_));
  ZelkaRoomReportSubject_(&room_, "gone");
  EXPECT_EQ(Seen(), (Events{"mode 0", "mode 2", "subject plans"}));
}

// ---- Automatic reconnection

// The endpoint's reconnection as a fake: which room reconnects, whether a
// loss starts one, and what was asked.
const void* reconnectingRoom = nullptr;
// What the fake's reconnect answers. True tells the room that its loss is being taken care of, so
// the room holds the media-disabled report back.
bool startReconnection = false;
// The functions in the table capture nothing, since they are plain function pointers; their state
// therefore lives in the two globals above, and each test has to start with those reset.
const ZelkaRoomReconnectOps kReconnect = {
    .isReconnecting =
        [](const JexSharedVoidPtr*, const void** room) {
          *room = reconnectingRoom;
          // The answer and the room come back together: true says that some room reconnects, and
          // the out value says which, so a room can tell its own reconnection from another's.
          return reconnectingRoom != nullptr;
        },
    .isTerminating = [](const JexSharedVoidPtr*) { return false; },
    .cancel =
        [](const JexSharedVoidPtr*) {
          // Clearing the room matters as much as the record: after a cancel, isReconnecting
          // answers false, as it would once a reconnection has really ended.
          Add("cancel");
          reconnectingRoom = nullptr;
        },
    .reconnect =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* room, int32_t reason) {
          // The request is recorded before the answer is chosen, so a declined offer is seen as
          // well as an accepted one.
          Add("reconnect " + std::to_string(reason));
          if (startReconnection) reconnectingRoom = JexSharedVoidPtrGet(room);
          return startReconnection;
        }};

class ZelkaRoomReconnectTest : public ZelkaRoomTest {
 protected:
  // Brings the room to MediaEnabled without a real start: the callbacks that an enable would have
  // stored are set by hand, and the state is set both in this room and in the framework room below
  // it, since disabling media looks at both.
  void SetUp() override {
    ZelkaRoomTest::SetUp();
    reconnectingRoom = nullptr;
    startReconnection = false;
    ZelkaRoomSetReconnectOps_(&kReconnect);
    Build();
    Enter();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    impl->onMediaDisabled = &OnMediaDisabled;
    impl->onMediaEnabled = &OnMediaEnabled;
    Force(ZELKA_ROOMSTATE_MediaEnabled);
    JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
    // Entering the room has already recorded events. They are dropped last, so the tests can
    // compare the whole list; the lock is needed because callbacks may record from other threads.
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  // The fake is taken out before the base fixture ends the room, so the end of the room is not
  // offered to it.
  void TearDown() override {
    ZelkaRoomSetReconnectOps_(nullptr);
    reconnectingRoom = nullptr;
    ZelkaRoomTest::TearDown();
  }
};

TEST_F(ZelkaRoomReconnectTest, DisablingAnotherRoomLeavesThisRoomsReconnectionAlone) {
  JexSharedVoidPtr other;
  ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&other, &user_, "room2", "token2", Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomSetState_(&other, ZELKA_ROOMSTATE_MediaEnabled));
  JexRoomImplOf(ZelkaRoomGetJexRoom_(&other))->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  reconnectingRoom = ZelkaRoomGetImpl_(&room_);
  // Both rooms stop their media through the same fake membership, so the count covers both. The
  // checks compare against this starting value: one more stop for room B, none for room A.
  int stops = membership_.Count("StopMedia");
  // Room B disables its own media; room A's reconnection goes on.
  ASSERT_TRUE(ZelkaRoomDisableMedia(&other));
  EXPECT_EQ(ZelkaRoomGetState_(&other), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_EQ(membership_.Count("StopMedia"), stops + 1);
  EXPECT_EQ(reconnectingRoom, ZelkaRoomGetImpl_(&room_));
  // Room A's disable cancels its reconnection and leaves the room as it is.
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  // The disable returned true, yet the room is still in MediaEnabled and no stop was sent: with a
  // reconnection running, the cancel is all that the call does. A caller must not take true to
  // mean that media is stopping.
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_EQ(membership_.Count("StopMedia"), stops + 1);
  EXPECT_EQ(Seen(), (Events{"cancel"}));
  JexSharedVoidPtrDestruct(&other);
}

TEST_F(ZelkaRoomReconnectTest, ALossInMediaEnabledIsOfferedToTheReconnectionFirst) {
  struct Row {
    bool starts;
    Events expected;
  };
  // The order of the rows matters. An accepted offer parks the room's media callbacks, so with the
  // accepting row first the declining row would have no callback left to report "media disabled
  // 2".
  const Row rows[] = {{false, {"reconnect 2", "media disabled 2"}}, {true, {"reconnect 2"}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.starts);
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    startReconnection = r.starts;
    Force(ZELKA_ROOMSTATE_MediaEnabled);
    Events_()->MediaDisabled(Framework(), 2, nullptr);
    // The state moves to MediaDisabled whether or not a reconnection starts; the difference lies
    // in who tells the application.
    EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
    EXPECT_EQ(Seen(), r.expected);
  }
  // Parked while reconnecting; given back once reconnected.
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  EXPECT_EQ(impl->onMediaDisabled, nullptr);
  EXPECT_EQ(impl->onMediaEnabled, nullptr);
  // The media-disabled callback is handed back through this call, which is what the endpoint's
  // reconnection relies on once media is up again.
  ZelkaRoomRestoreMediaDisabledCallback_(&room_);
  EXPECT_EQ(impl->onMediaDisabled, &OnMediaDisabled);
}

// Covers the end of a reconnection that was accepted and then failed. The room's callback is
// parked at that point, but the application must still hear once that media is over.
TEST_F(ZelkaRoomReconnectTest, AConferenceLostEndsMediaAndReportsTheSavedReason) {
  startReconnection = true;
  Events_()->WatchdogExpired(Framework(), 1, nullptr);  // media connection lost
  EXPECT_EQ(Seen(), (Events{"reconnect 2"}));
  Force(ZELKA_ROOMSTATE_MediaEnabled);  // the reconnection got media back, then lost it
  // State and report are both settled here: media ends and "media disabled 0" is raised. No second
  // "reconnect" is recorded, because a conference already given up must not be offered for
  // reconnection again.
  ZelkaRoomReportConferenceLost_(&room_, 0);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
  EXPECT_EQ(Seen(), (Events{"reconnect 2", "media disabled 0"}));
}

// The endpoint's own reconnection over real rooms, on a driven timer lane
// and the virtual clock.
void OnReconnectingReport(const JexSharedVoidPtr*, uint32_t attempt, uint32_t timeout, int32_t reason) {
  // Prints the attempt, the wait in seconds and the reason, so "reconnecting 2 10 4" is the second
  // attempt, made after 10 seconds, for reason 4.
  Add("reconnecting " + std::to_string(attempt) + " " + std::to_string(timeout) + " " +
      std::to_string(reason));
}
void OnReconnectedReport(const JexSharedVoidPtr*) { Add("reconnected"); }
void OnConferenceLostReport(const JexSharedVoidPtr*, int32_t reason) {
  Add("lost " + std::to_string(reason));
}

// Drives the endpoint's real reconnection without waiting: time stands still until a test advances
// it, and the reconnection's timers run when the test executes them.
class ZelkaRoomAutoReconnectTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    // The timer manager and the test clock have to be in place before the base fixture builds the
    // endpoint, so that no part of the reconnection picks up real timers or real time.
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, Heap()), nullptr);
    ZelkaReconnectSetTimerManager_(&timers_);
    JexTimeTestClockStart(1000LL * kSecond);
    ZelkaRoomTest::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ZelkaEndpointSetAutoReconnect(e_, true);
    const ZelkaEndpointReconnectCallbacks callbacks = {.onReconnecting = &OnReconnectingReport,
                                                       .onReconnected = &OnReconnectedReport,
                                                       .onConferenceLost = &OnConferenceLostReport};
    ASSERT_TRUE(ZelkaEndpointRegisterReconnectEventListener(e_, &callbacks));
    Build();
    Enter();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    impl->onMediaDisabled = &OnMediaDisabled;
    impl->onMediaEnabled = &OnMediaEnabled;
    Force(ZELKA_ROOMSTATE_MediaEnabled);
    JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  // The reverse of the set-up: room and endpoint go first, while the timer manager they may still
  // hold timers in exists. Then the manager is taken out of use and destroyed, and the clock is
  // stopped last.
  void TearDown() override {
    ZelkaRoomTest::TearDown();
    ZelkaReconnectSetTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }
  // What the framework's own media and reflector states are after a loss or
  // a failed route (the events are injected here without them).
  // Under the framework room's lock: its media session's gathering may
  // still be moving those states on its own thread.
  static void FrameworkIdle(const JexSharedPtr* framework) {
    JexRoomImpl* room = JexRoomImplOf(framework);
    // Both states change under one hold of the lock, so the session's thread cannot see media
    // disabled with the reflector still busy.
    JexCriticalSectionEnter(&room->lock);
    room->mediaState = JEX_ROOMMEDIASTATE_Disabled;
    room->reflectorState = JEX_ROOMREFLECTORSTATE_Idle;
    JexCriticalSectionLeave(&room->lock);
  }
  // The framework's states are set before the event, so whatever the room starts while handling
  // the loss already finds the framework idle and ready for a new route.
  void Lose(int32_t code) {
    FrameworkIdle(Framework());
    Events_()->MediaDisabled(Framework(), code, nullptr);
  }
  // The clock moves first, then the timers that became due run on the calling thread. Without the
  // second step a wait would have passed on the clock but no attempt would start.
  void Advance(int64_t nanoseconds) {
    JexTimeTestClockAdvance(nanoseconds);
    JexTimerManagerExecute(&timers_, 0);
  }
  // The test clock counts in nanoseconds, so this is one second and 5 * kSecond is the first wait.
  static constexpr int64_t kSecond = 1000000000;
  JexTimerManager timers_;
  ZelkaEndpoint* e_ = nullptr;
};

// Walks one full recovery: loss, a wait of 5 seconds, a new route, media started again, and then a
// second loss that the application cancels while the wait is still running.
TEST_F(ZelkaRoomAutoReconnectTest, ALostConnectionIsReconnectedAndTheRoomGetsItsCallbackBack) {
  Lose(2);  // media connection lost
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 5 3"}));  // the application's callback waits
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  EXPECT_TRUE(ZelkaRoomIsReconnecting_(impl));
  // Passing the announced 5 seconds fires the timer, and the attempt begins where any enable does,
  // by acquiring a media route. The membership's two events below then carry it to MediaEnabled.
  Advance(5 * kSecond);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquiring);
  membership_.ReflectorAcquired();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabling);
  membership_.MediaStarted();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 5 3", "reconnected"}));
  EXPECT_FALSE(ZelkaRoomIsReconnecting_(impl));
  // The application's callback was parked during the reconnection. Had it not come back, the next
  // loss that could not be repaired would end in silence.
  EXPECT_EQ(impl->onMediaDisabled, &OnMediaDisabled);
  // The next loss starts over at attempt 1.
  Lose(1);
  Drain();
  // Framework loss 1 is reported as reason 2, where the earlier loss 2 was reported as 3: the
  // listener has its own numbering. The attempt is 1 and the wait 5 again, so a success clears the
  // count of the run before.
  EXPECT_EQ(Seen().back(), "reconnecting 1 5 2");
  // DisableMedia while waiting cancels: the application hears the loss with
  // reason 0 through both the listener and its media-disabled callback.
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 5 3", "reconnected", "reconnecting 1 5 2", "lost 0",
                            "media disabled 0"}));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
}

// A media path the media session lost and restarted: the application hears
// reconnecting (attempt 1, no wait, MediaConnectionLost) at the first loss
// and reconnected once media flows again, each once in a row; while the
// endpoint's own reconnection has the room, only that one speaks.
TEST_F(ZelkaRoomAutoReconnectTest, ALostMediaPathIsReportedAsReconnectingThenReconnected) {
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  // The flag is true when a media path is lost and false when it is back. The test calls the entry
  // directly, in the place of the media session.
  void (*path)(void*, bool) = framework->callbacks.MediaPath;
  ASSERT_NE(path, nullptr);
  void* data = framework->userData;
  path(data, true);
  path(data, true);  // a second connection's loss
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 0 3"}));
  path(data, false);
  path(data, false);
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 0 3", "reconnected"}));
  // A lost path is repaired inside the media session, so the room stays in MediaEnabled
  // throughout; the application gets the two reports but sees no change of state.
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  // Lost again, and then the whole media route is lost: the endpoint's
  // reconnection takes over and the path's return is not reported beside it.
  path(data, true);
  Drain();
  // From here the endpoint's reconnection owns the room. The path's return and its next loss add
  // no line, and the list ends with "reconnecting 1 5 3", which carries the real wait of 5 seconds
  // in place of 0.
  Lose(2);
  path(data, false);
  path(data, true);
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 0 3", "reconnected", "reconnecting 1 0 3",
                            "reconnecting 1 5 3"}));
  // Cancels the waiting reconnection, and the drain lets its last reports finish before the
  // fixture is taken down.
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  Drain();
}

TEST_F(ZelkaRoomAutoReconnectTest, AnotherRoomsDisableMediaLeavesTheReconnectionAlone) {
  JexSharedVoidPtr other;
  ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&other, &user_, "room2", "token2", Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomSetState_(&other, ZELKA_ROOMSTATE_MediaEnabled));
  JexRoomImplOf(ZelkaRoomGetJexRoom_(&other))->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  // Only room 1 loses its connection. The other room then disables its media, moves to
  // MediaDisabling by itself and is not seen as reconnecting.
  Lose(1);  // room 1 reconnects
  ASSERT_TRUE(ZelkaRoomDisableMedia(&other));
  EXPECT_EQ(ZelkaRoomGetState_(&other), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_TRUE(ZelkaRoomIsReconnecting_(ZelkaRoomGetImpl_(&room_)));
  EXPECT_FALSE(ZelkaRoomIsReconnecting_(ZelkaRoomGetImpl_(&other)));
  // Three failed routes: 5, 10 and 20 seconds, then the conference is lost.
  const int64_t waits[] = {5, 10, 20};
  // Each round lets one wait pass, sees the attempt begin and makes its route fail. The wait
  // doubles each time, 5, 10 and 20 seconds, and there is no fourth attempt.
  for (int64_t wait : waits) {
    Advance(wait * kSecond);
    ASSERT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquiring);
    // The failure is injected from outside, so the framework still believes that it is acquiring a
    // route. Unless it is made idle, the next attempt could not start one.
    FrameworkIdle(Framework());
    Events_()->MediaEnableFailed(Framework(), 16, nullptr);  // framework 16: no response
  }
  Drain();
  // The first report carries the reason of the loss, 2; the next two carry 4 for the route that
  // got no response. At the end the listener hears "lost 4", while the media-disabled callback
  // gets 1, the code the loss came with.
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 5 2", "reconnecting 2 10 4", "reconnecting 3 20 4",
                            "lost 4", "media disabled 1"}));
  EXPECT_FALSE(ZelkaRoomIsReconnecting_(ZelkaRoomGetImpl_(&room_)));
  JexSharedVoidPtrDestruct(&other);
}

// ---- Statistics

void OnResources(const JexSharedVoidPtr*, uint32_t encode, uint32_t decode, uint32_t send,
                 int32_t receive) {
  // The real loads differ from machine to machine, so comparisons are printed in place of figures:
  // "resources 1 1 1" means equal encode and decode shares and both bandwidth shares at most 100.
  Add("resources " + std::to_string(encode == decode) + " " + std::to_string(send <= 100) + " " +
      std::to_string(receive <= 100));
}

TEST_F(ZelkaRoomTest, TheStatisticsIntervalTakesOnlyItsFiveValues) {
  // The interval belongs to no single room, as the calls take none, so it is put back at the end
  // for the tests that follow.
  uint32_t before = ZelkaRoomGetStatisticRate_();
  const std::pair<uint32_t, bool> rows[] = {{2, true},  {5, true},  {10, true}, {20, true},
                                            {30, true}, {0, false}, {3, false}, {31, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first);
    // Every row starts from 20, so a refused value shows that it left the interval alone: after 3
    // the interval is still 20, after 5 it is 5.
    ASSERT_TRUE(ZelkaRoomSetStatisticRate_(20));
    EXPECT_EQ(ZelkaRoomSetStatisticRate_(r.first), r.second);
    EXPECT_EQ(ZelkaRoomGetStatisticRate_(), r.second ? r.first : 20u);
    EXPECT_EQ(ZelkaEndpointGetStatisticRate(), ZelkaRoomGetStatisticRate_());  // one interval
  }
  ZelkaRoomSetStatisticRate_(before);
}

// The framework room runs its resource manager, so that a local source's
// configuration (its operating mode among it) reaches the source's encoder.
TEST_F(ZelkaRoomTest, TheFrameworkRoomRunsItsResourceManager) {
  Build();
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  ASSERT_NE(framework, nullptr);
  ASSERT_NE(framework->resourceManager, nullptr);
  EXPECT_TRUE(framework->resourceManager->enabled);
  // The media session has to point at the very same manager. With another one, or none, the room's
  // settings would not reach the streams that the session runs.
  EXPECT_EQ(framework->mediaSession->resourceManager, framework->resourceManager);
}

TEST_F(ZelkaRoomTest, TheCpuMonitorReachesTheResourceManagerOnlyWhenThereIsOne) {
  Build();
  JexSharedVoidPtr none{};
  EXPECT_FALSE(ZelkaRoomSetCpuUtilizationObject_(&none, nullptr));
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  // The expected value is worked out from the framework itself, so the check holds with and
  // without a resource manager. The null test comes first and keeps the call from being made on a
  // missing manager.
  EXPECT_EQ(ZelkaRoomSetCpuUtilizationObject_(&room_, nullptr),
            framework->resourceManager != nullptr &&
                JexResourceManagerSetCpuUtilizationObject(framework->resourceManager, nullptr));
}

// The caller owns the statistics object and the room fills it. Before MediaEnabled the call
// returns false and writes nothing; in MediaEnabled it also raises the resources event for the
// registered listener.
TEST_F(ZelkaRoomTest, TheRoomsStatisticsAreFilledOnlyInMediaEnabled) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomRegisterResourceManagerEventListener(&room_, &OnResources, nullptr));
  ZelkaRoomStats stats;
  ASSERT_NE(ZelkaRoomStatsConstructDefault(&stats, Heap()), nullptr);
  EXPECT_FALSE(ZelkaRoomCalculateAvailableResourcesChanged(&room_, &stats));
  EXPECT_EQ(stats.maxEncodePixelRate, 0u);  // untouched
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // Two figures are planted in the room's own fields, 4 and 1, so the checks below can prove that
  // they are copied from there and are not defaults.
  impl->maxVideoSourcesConstrained.store(4);
  impl->staticVideoStreams.store(1);
  ASSERT_TRUE(ZelkaRoomCalculateAvailableResourcesChanged(&room_, &stats));
  EXPECT_STREQ(stats.id.text, ZelkaRoomGetId(&room_)->text);
  EXPECT_EQ(stats.maxEncodePixelRate, 100u);
  EXPECT_EQ(stats.maxVideoSources, 4u);
  EXPECT_EQ(stats.staticSources, 1u);
  EXPECT_EQ(Seen().back(), "resources 1 1 1");
  EXPECT_EQ(JexVectorGetSize(&stats.participantStats), 0u);
  // The filled object owns strings and entries. It is released and built anew, so the next call
  // starts from an empty participant list and the count of one is certain.
  ZelkaRoomStatsDestruct(&stats);
  // Each participant present adds its entry.
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  ASSERT_NE(ZelkaRoomStatsConstructDefault(&stats, Heap()), nullptr);
  ASSERT_TRUE(ZelkaRoomCalculateAvailableResourcesChanged(&room_, &stats));
  ASSERT_EQ(JexVectorGetSize(&stats.participantStats), 1u);
  EXPECT_STREQ(stats.participantStats.begin[0].id.text, "bob");
  ZelkaRoomStatsDestruct(&stats);
  // The room is told to let go of bob while his handle is still valid; the local object goes away
  // at the end of this scope.
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

// ---- History

void OnHistory(const JexSharedVoidPtr*, const ZelkaChatMessage* messages, int32_t count,
               int64_t passThrough, int32_t result) {
  // One line per answer: the result, the pass-through value, then each message as user:text:id, so
  // a single comparison covers the count, the order and the contents.
  std::string e = "history " + std::to_string(result) + " " + std::to_string(passThrough);
  for (int32_t i = 0; i < count; ++i) {
    e += std::string(" ") + messages[i].userId.text + ":" + messages[i].body.text + ":" +
         std::to_string(messages[i].id);
  }
  Add(e);
}

TEST_F(ZelkaRoomTest, HistoryIsAskedAtItsAnchorAndAnsweredAsChatMessages) {
  Build();
  Enter();
  // A conference without history makes the request fail at once with false; no answer follows, and
  // the callback is not kept.
  membership_.historySupported = false;
  EXPECT_FALSE(ZelkaRoomGetHistory(&room_, 5, &OnHistory));
  membership_.historySupported = true;
  ASSERT_TRUE(ZelkaRoomGetHistory(&room_, 5, &OnHistory));
  ASSERT_TRUE(ZelkaRoomGetHistoryById(&room_, 42, 2, 3, &OnHistory));
  ASSERT_TRUE(ZelkaRoomGetHistoryByTime(&room_, 1000, 1, 0, &OnHistory));
  // The first number tells the kind of anchor: 1 for the latest messages and for a time, 0 for a
  // message id. The other two are the counts asked for, so the request by id 42 with 2 and 3 is
  // recorded as (0,2,3).
  EXPECT_EQ(membership_.Count("GetHistory(1,5,0)"), 1);
  EXPECT_EQ(membership_.Count("GetHistory(0,2,3)"), 1);
  EXPECT_EQ(membership_.Count("GetHistory(1,1,0)"), 1);
  JexSharedPtr response;
  ASSERT_NE(JexHistoryResponseConstruct(&response, Heap()), nullptr);
  auto* r = static_cast<JexHistoryResponse*>(JexSharedPtrGet(&response));
  r->value64 = 7;
  for (const char* who : {"bob", "carol"}) {
    JexSharedPtr m;
    int64_t t = 5;
    ASSERT_NE(JexChatMessageSharedPtrConstruct(&m, who, false, who, nullptr, 0, "hi", 0, &t, Heap()),
              nullptr);
    static_cast<JexChatMessage*>(JexSharedPtrGet(&m))->id = 9;
    JexVectorSharedVoidPtrPushBack(&r->items, &m);
    JexSharedPtrDestruct(&m);
  }
  // One answer serves all three open requests. Each has its own callback entry, hence three equal
  // lines in the comparison below, with 7 as the pass-through value taken from value64.
  membership_.AnswerHistory(r, 0);
  Events history = Seen();
  history.erase(history.begin());  // entered
  EXPECT_EQ(history, (Events(3, "history 0 7 bob:hi:9 carol:hi:9")));
  JexSharedPtrDestruct(&response);
  // Framework and client number their results differently: 0 stays 0, 1 to 4 move up by one, and
  // the unknown -1 ends at 5 together with 4.
  const std::pair<int32_t, int32_t> statuses[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {-1, 5}};
  for (const auto& st : statuses) EXPECT_EQ(ZelkaRoomHistoryResultFromFramework_(st.first), st.second);
  EXPECT_STREQ(ZelkaRoomSearchResultToString(1), "ZELKA_ROOMSEARCHRESULT_MiscRemoteError");
}

// ---- Presenter

void OnPresenter(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant) {
  // A null participant is a valid report: the presenter named by the conference is not among the
  // room's participants.
  Add(std::string("presenter ") +
      (participant != nullptr ? ZelkaParticipantGetId(participant) : "none"));
}

TEST_F(ZelkaRoomTest, TheLocalSidePresentsAsTheDesignatedPresenterAndOnlyThenMayShare) {
  Build();
  Enter();
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_TRUE(ZelkaRoomRegisterLectureModeEventListener(&room_, &OnPresenter, nullptr));
  membership_.scipPrefix = "scip-";
  // The local participant joins while it is the designated presenter.
  membership_.presenter = "alice";
  membership_.AddMembers({"alice"}, true);
  membership_.AddMembers({"bob"});
  EXPECT_TRUE(impl->localIsPresenter.load());
  // Outside MediaEnabled a presenter change is ignored.
  membership_.presenter = "bob";
  membership_.L()->PresenterChanged(membership_.listener);
  // Still true although the conference now names bob: the notice came outside MediaEnabled and was
  // dropped, so the value from alice's arrival stands.
  EXPECT_TRUE(impl->localIsPresenter.load());
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  struct Row {
    const char* presenter;
    const char* heard;
    bool local, mayShare;
  } rows[] = {{"bob", "presenter bob", false, false},
              {"alice", "presenter alice", true, true},
              {"carol", "presenter none", false, true}};  // nobody found: the endpoint unchanged
  // The rows build on each other. For bob sharing is refused, for alice it is allowed. Carol is
  // not in the room, so the listener hears "none" and the local side stops being the presenter,
  // but the endpoint keeps the permission that alice's row left behind.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.presenter);
    membership_.presenter = r.presenter;
    membership_.L()->PresenterChanged(membership_.listener);
    EXPECT_EQ(Seen().back(), r.heard);
    EXPECT_EQ(impl->localIsPresenter.load(), r.local);
    EXPECT_EQ(ZelkaEndpointCheckSharingAllowed_(e, "test"), r.mayShare);
  }
  // In Group mode everybody presents.
  membership_.presenter = "bob";
  membership_.L()->PresenterChanged(membership_.listener);
  // Sharing is brought back to refused first, so the permission seen after the change to Group
  // mode cannot be a leftover of the rows above.
  EXPECT_FALSE(ZelkaEndpointCheckSharingAllowed_(e, "test"));
  impl->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Group);
  // Storing the mode alone changes nothing at the endpoint; this call works the permission out
  // again from the mode and the presenter.
  ZelkaRoomUpdateLocalPresenting_(&room_);
  EXPECT_TRUE(ZelkaEndpointCheckSharingAllowed_(e, "test"));
  membership_.presenter.clear();
}

// ---- Message search

TEST(ZelkaRoomMessageSearchFind, OneClauseOrOneClausePerWord) {
  // What decides is whether a blank stands before the last character. "hello " has its blank at
  // the very end and stays one clause with the blank kept. "a b  " has an earlier one, so it is
  // split, and then its trailing blanks are dropped. A leading blank gives an empty first word.
  const std::pair<const char*, const char*> cases[] = {
      {"hello", "message=hello"},
      {"hello ", "message=hello "},  // the only blank is the last character
      {" ", "message= "},
      {"a b", "and(message=a, message=b)"},
      {"a  b", "and(message=a, message=, message=b)"},  // two blanks: an empty word
      {"a b  ", "and(message=a, message=b)"},           // trailing blanks dropped
      {" a", "and(message=, message=a)"},
  };
  for (const auto& c : cases) {
    ZelkaUserFind f;
    ASSERT_TRUE(ZelkaRoomMessageSearchFind_(c.first, &f)) << c.first;
    EXPECT_EQ(ZelkaUserFindToText(f), c.second) << "[" << c.first << "]";
  }
  ZelkaUserFind f;
  // An empty and a null text give no search at all: false comes back, and the caller must not use
  // the find.
  EXPECT_FALSE(ZelkaRoomMessageSearchFind_("", &f));
  EXPECT_FALSE(ZelkaRoomMessageSearchFind_(nullptr, &f));
  // The numbers do not run in step: 2 becomes 4, 3 becomes 5 and 4 becomes 2. The unknown 9 falls
  // to 4, the same result as for 2.
  const std::pair<int32_t, int32_t> statuses[] = {{0, 0}, {1, 1}, {2, 4}, {3, 5}, {4, 2}, {9, 4}};
  for (const auto& st : statuses)
    EXPECT_EQ(ZelkaRoomMessageSearchResultFromFramework_(st.first), st.second) << st.first;
}

// A search record: (field, value) pairs as the service's data item.
JexSharedPtr RoomSearchRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, Heap());
  for (const auto& f : fields) {
    JexSharedPtr h;
    JexXmppDataFieldConstructDefault(&h, Heap());
    JexXmppDataFieldSetVarCStr(&h, f.first.c_str());
    JexVector<JexString> values;
    JexVectorStringConstructDefault(&values, Heap());
    JexVectorStringAddCStr(&values, f.second.c_str(), false);
    JexXmppDataFieldSetValues(&h, &values);
    JexVectorStringDestruct(&values);
    JexVectorSharedVoidPtrPushBack(&list, &h);
    // The local handle is released in each round once the list has the field; without that every
    // field would keep one reference too many.
    JexSharedPtrDestruct(&h);
  }
  JexSharedPtr item;
  JexXmppDataItemConstruct(&item, &list, Heap());
  JexVectorSharedVoidPtrDestruct(&list);
  return item;
}

void OnMessageSearch(const JexSharedVoidPtr*, const char* text,
                     const ZELKA_VECTOR(ZelkaChatMessage) * messages, int32_t result) {
  std::string e = std::string("search ") + text + " " + std::to_string(result);
  // INT64_MAX is printed as "max" to make it readable: it is the time a message has when its
  // record's time could not be read.
  for (const ZelkaChatMessage* m = messages->begin; m != messages->end; ++m) {
    e += std::string(" ") + m->userId.text + "/" + m->userName.text + ":" + m->body.text + ":" +
         std::to_string(m->id) + ":" + std::to_string(m->type) + ":" +
         (m->timestamp == INT64_MAX ? std::string("max") : std::to_string(m->timestamp));
  }
  Add(e);
}

TEST_F(ZelkaRoomTest, AMessageSearchAsksTheRoomsArchiveAndCarriesFieldsOverBetweenRecords) {
  // The requests are kept by address and completed later by the test, which decides when each
  // answer comes and whether the room still exists at that moment.
  std::vector<JexAdvancedSearchRequest*> asked;
  std::vector<std::pair<int32_t, int32_t>> pages;
  service_.onSearch = [&](const JexAdvancedSearchRequest* r, int32_t first, int32_t second) {
    asked.push_back(const_cast<JexAdvancedSearchRequest*>(r));
    pages.emplace_back(first, second);
  };
  Build();
  // These refusals come before anything is sent: the service has seen exactly three requests when
  // they are counted below.
  EXPECT_FALSE(ZelkaRoomMessageSearch(&room_, "", 0, 10, &OnMessageSearch));
  EXPECT_FALSE(ZelkaRoomMessageSearch(&room_, nullptr, 0, 10, &OnMessageSearch));
  // Without a room address the framework room has nowhere to ask.
  EXPECT_FALSE(ZelkaRoomMessageSearch(&room_, "hi", 0, 10, &OnMessageSearch));
  membership_.address = "room1@muc.test";
  // Each of the three searches has its own ending: the first gets records, the second a failure
  // status, and the third is answered after the room is gone.
  ASSERT_TRUE(ZelkaRoomMessageSearch(&room_, "hi", 3, 20, &OnMessageSearch));
  ASSERT_TRUE(ZelkaRoomMessageSearch(&room_, "hi there", 0, 5, &OnMessageSearch));
  ASSERT_TRUE(ZelkaRoomMessageSearch(&room_, "gone", 0, 5, &OnMessageSearch));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_STREQ(JexStringGetCStr(&asked[0]->service), "room1@muc.test");
  EXPECT_TRUE(asked[0]->hasService);
  EXPECT_EQ(asked[0]->searchType, 2);
  EXPECT_EQ(pages[0], std::make_pair(3, 20));
  EXPECT_EQ(JexVectorGetSize(&asked[0]->forms), 7u);  // the requested fields
  JexSearchResult result;
  JexSearchResultConstruct(&result, Heap());
  // Followed through the code: the second record brings only an id and a text, so user, name, type
  // 2 and time come from the first. The third has an empty text and is left out. The fourth cannot
  // use type 7 or the time "soon", and is reported with type 2 and the time "max".
  const std::vector<std::vector<std::pair<std::string, std::string>>> records = {
      {{"messageId", "1"}, {"userId", "bob"}, {"userName", "Bob"}, {"message", "hi"},
       {"type", "2"}, {"time", "2026-01-01T00:00:00Z"}, {"occupantId", "o"}},
      {{"messageId", "2"}, {"message", "hi again"}},  // the rest carried over
      {{"messageId", "3"}, {"message", ""}},          // no text: no message
      {{"messageId", "4"}, {"message", "x"}, {"type", "7"}, {"time", "soon"}},
  };
  for (const auto& r : records) {
    JexSharedPtr item = RoomSearchRecord(r);
    JexVectorSharedVoidPtrPushBack(&result.items, &item);
    JexSharedPtrDestruct(&item);
  }
  result.result = 0;
  // The completion is called with the request's own user data, as the service would do it; that
  // pointer leads back to the room and the callback.
  asked[0]->completion(asked[0]->userData, &result);
  // Not OK: the status alone; no result set: a local failure, still told.
  result.result = 4;
  // The four records are still in the result, yet the line has no messages: with a status other
  // than 0 the records are not read. Framework status 4 arrives as 2, as in the table of the test
  // above.
  asked[1]->completion(asked[1]->userData, &result);
  // The record's time in seconds since 1970, times 10^9, since message times are kept in
  // nanoseconds.
  const std::string jan1 = std::to_string(1767225600LL * 1000000000LL);
  EXPECT_EQ(Seen(), (Events{"search hi 0 bob/Bob:hi:1:2:" + jan1 + " bob/Bob:hi again:2:2:" + jan1 +
                                " bob/Bob:x:4:2:max",
                            "search hi there 2"}));
  // The room gone before its answer: dropped, nothing leaks.
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  // The request outlives the room, so its completion has to notice that the room is gone. A null
  // result at the same time must not be touched either; the number of events stays at two.
  asked[2]->completion(asked[2]->userData, nullptr);
  EXPECT_EQ(Seen().size(), 2u);
  JexSearchResultDestruct(&result);
  // A refused search frees what it built and says so.
  Build();
  service_.requestResult = false;
  EXPECT_FALSE(ZelkaRoomMessageSearch(&room_, "hi", 0, 5, &OnMessageSearch));
  service_.requestResult = true;
  ASSERT_TRUE(ZelkaRoomMessageSearch(&room_, "hi", 0, 5, &OnMessageSearch));
  ASSERT_EQ(asked.size(), 4u);
  // The same null result, this time with the room alive: the application hears status 4 with an
  // empty list, so an accepted search is not left without an answer.
  asked[3]->completion(asked[3]->userData, nullptr);
  EXPECT_EQ(Seen().back(), "search hi 4");
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  membership_.address.clear();
}

// ---- Statistics runs

TEST_F(ZelkaRoomTest, TheStatisticsReportLabelsTheLocalParticipantOnlyHashed) {
  Build();
  Enter();
  membership_.AddMembers({"me"}, true);
  Drain();  // the first run, posted as the local participant came in, skipped
  JexJson stats;
  ASSERT_NE(JexJsonConstruct(&stats, "{\"a\":1}", Heap()), nullptr);
  JexString report;
  JexStringConstructDefault(&report, Heap());
  ASSERT_NE(ZelkaRoomBuildStatisticsReport(&room_, &report, &stats, nullptr, nullptr), nullptr);
  JexJson parsed;
  ASSERT_NE(JexJsonConstruct(&parsed, report.text, Heap()), nullptr);
  // The report is a list of streams, each with its labels and its values. A value is a pair whose
  // second element is the log line, and that line is JSON held as text, so it needs a parse of its
  // own below.
  JexJson* stream = JexJsonArrayGetElement(JexJsonObjectGet(&parsed, "streams"), 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_STREQ(JexJsonGetString(JexJsonObjectGet(JexJsonObjectGet(stream, "stream"), "app"))->text,
               "zelka_client");
  JexJson* pair = JexJsonArrayGetElement(JexJsonObjectGet(stream, "values"), 0);
  JexJson line;
  ASSERT_NE(JexJsonConstruct(&line, JexJsonGetString(JexJsonArrayGetElement(pair, 1))->text, Heap()),
            nullptr);
  JexJson* labels = JexJsonObjectGet(&line, "labels");
  EXPECT_STREQ(JexJsonGetString(JexJsonObjectGet(labels, "EventType"))->text, "BinaryClientStats");
  const JexString* id = JexJsonGetString(JexJsonObjectGet(labels, "ClientParticipantId"));
  ASSERT_NE(id, nullptr);
  // The label must exist and must differ from the plain id; the hash itself is not compared.
  EXPECT_STRNE(id->text, "me");
  EXPECT_EQ(std::string(report.text).find("\"me\""), std::string::npos);
  // The pointers read above lead into these documents, so they are released only after the last
  // check.
  JexJsonDestruct(&line);
  JexJsonDestruct(&parsed);
  JexStringDestruct(&report);
  JexJsonDestruct(&stats);
  // Outside MediaEnabled a run is skipped.
  EXPECT_FALSE(ZelkaRoomStatisticsAsyncRun(ZelkaRoomGetSelf_(&room_)));
}

TEST_F(ZelkaRoomTest, AStatisticsRunSendsTheSnapshotCompressedToTheConference) {
  Build();
  Enter();
  membership_.AddMembers({"me"}, true);
  const std::string head = "SendStatistics(client_stats_compressed,";
  // The fake membership records each call as text. This picks the calls that begin with the head
  // and cuts off the head and the closing bracket, which leaves the payload.
  const auto sent = [&] {
    std::vector<std::string> payloads;
    for (const std::string& c : membership_.calls)
      if (c.rfind(head, 0) == 0) payloads.push_back(c.substr(head.size(), c.size() - head.size() - 1));
    return payloads;
  };
  Drain();  // the run posted as the local participant came in: outside MediaEnabled
  EXPECT_TRUE(sent().empty());
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRoomStatisticsAsyncRun(ZelkaRoomGetSelf_(&room_));
  ASSERT_EQ(sent().size(), 1u) << "one statistics message a run";
  const std::string payload = sent()[0];
  // zlib, then standard base64 of the JSON text with its NUL: python3
  // reads it back into the endpoint's snapshot.
  const std::string file = temp_ / "stats.b64";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the script reads it.
  std::ofstream(file) << payload;
  const std::string check = temp_ / "check.py";
  std::ofstream(check) << "import base64, json, sys, zlib\n"
                          "raw = zlib.decompress(base64.b64decode(open(sys.argv[1]).read(), validate=True))\n"
                          "assert raw.endswith(b'\\0'), raw[-8:]\n"
                          "doc = json.loads(raw[:-1].decode())\n"
                          "assert isinstance(doc, dict) and doc, doc\n";
  // The script ends with a status other than 0 if decoding, decompressing, parsing or one of its
  // asserts fails, so this one check covers the whole chain.
  EXPECT_EQ(system(("/usr/bin/python3 " + check + " " + file).c_str()), 0);
  // No user, no session: nothing sent.
  JexSharedVoidPtr none;
  JexSharedVoidPtrConstructDefault(&none);
  EXPECT_FALSE(ZelkaUserSendStatistics_(&none, &room_, "client_stats", "{}"));
  EXPECT_EQ(ZelkaUserGetActiveSession_(&none), nullptr);
  EXPECT_EQ(ZelkaUserGetTransport_(&none), nullptr);
  EXPECT_EQ(ZelkaUserGetTransport_(&user_), ZelkaClientGetSharedTransport());
  // Signed in: the session, with a reference for the caller.
  JexUserService* session = ZelkaUserGetActiveSession_(&user_);
  ASSERT_NE(session, nullptr);
  // The call added a reference for its caller, which has to be given back here; otherwise the
  // session would outlive the client.
  JexRefCountRelease(session->refCount);
}

TEST_F(ZelkaRoomTest, TheStatisticsTimerAndWindowLiveFromMediaEnabledToItsEnd) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // The timer exists from before media but is not running yet; it is started with MediaEnabled and
  // stopped with its end.
  ASSERT_NE(impl->statisticsTimer, nullptr);
  ZelkaRoomShowStatisticsDialog(&room_);  // no window yet
  EXPECT_EQ(impl->statisticsWindow.load(), ZELKA_ROOMSTATISTICSWINDOW_None);
  // Media is brought up through the membership's event and not by setting the state, since the
  // room's handling of that event is what starts the timer and prepares the window.
  membership_.MediaStarted();
  EXPECT_TRUE(JexTimerIsPending(impl->statisticsTimer));
  ZelkaRoomShowStatisticsDialog(&room_);
  EXPECT_EQ(impl->statisticsWindow.load(), ZELKA_ROOMSTATISTICSWINDOW_Shown);
  ZelkaRoomHideStatisticsDialog(&room_);
  EXPECT_EQ(impl->statisticsWindow.load(), ZELKA_ROOMSTATISTICSWINDOW_Hidden);
  Events_()->MediaDisabled(Framework(), 0, nullptr);
  EXPECT_FALSE(JexTimerIsPending(impl->statisticsTimer));
  // The window was Hidden just before, and now it is None: hidden still means that a window exists
  // and can be shown, None that there is nothing to show.
  EXPECT_EQ(impl->statisticsWindow.load(), ZELKA_ROOMSTATISTICSWINDOW_None);
}

// The statistics window: its model is built hidden when media is enabled,
// bound to the framework room; shown, it opens in a render window of its
// own titled "Client Statistics" that draws the model (where a window can
// be drawn); a resize moves the window to the new size; hidden, the window
// closes; media off frees the model.
TEST_F(ZelkaRoomTest, TheStatisticsWindowOpensInAWindowOfItsOwnWhileShown) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  EXPECT_EQ(ZelkaRoomGetStatisticsDialog_(impl), nullptr);
  membership_.MediaStarted();
  // The model belongs to the room and is freed when media ends, so this pointer must not be used
  // after the media-disabled event below.
  JexStatisticsDialog* dialog = ZelkaRoomGetStatisticsDialog_(impl);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->shown);
  EXPECT_EQ(ZelkaRoomGetStatisticsWindow_(impl), nullptr);
  ZelkaRoomShowStatisticsDialog(&room_);
  EXPECT_TRUE(dialog->shown);
  JexDialogWindow* window = ZelkaRoomGetStatisticsWindow_(impl);
  // Without a drawing context there is no window, but the model still follows show and hide. The
  // checks on drawing stand in this block, and those on the model outside it.
  if (window != nullptr) {
    EXPECT_STREQ(JexStringGetCStr(&window->title), "Client Statistics");
    EXPECT_TRUE(JexWindowVirtualIsShown(&window->window));
    // The refresh fills the bandwidth figures from the room's media
    // session; the window draws them.
    auto refreshes = [&] {
      JexCriticalSectionEnter(&dialog->lock);
      const uint32_t n = dialog->refreshes;
      JexCriticalSectionLeave(&dialog->lock);
      return n;
    };
    // Waits at most 500 times 10 ms, 5 seconds, for one refresh and three drawn frames, and ends
    // as soon as both are there.
    for (int i = 0; i < 500 && (refreshes() == 0 || window->presented.load() < 3); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(refreshes(), 0u);
    EXPECT_GE(window->presented.load(), 3u);
    // The send bandwidth available: the media session's local estimate.
    char available[16];
    snprintf(available, sizeof(available), "%i",
             (int32_t)(JexRoomGetLocalAbaRate(&impl->jexRoom) / 1000));
    // A figure of 0 could also be an untouched control, so the estimate has to be above zero
    // before the comparison with control 208 proves anything.
    EXPECT_STRNE(available, "0");
    JexCriticalSectionEnter(&dialog->lock);
    const std::string shown = JexStatisticsDialogFindControl_(dialog, 208)->text;
    JexCriticalSectionLeave(&dialog->lock);
    EXPECT_EQ(shown, available);
    uint8_t pixel[4];
    EXPECT_TRUE(JexDialogWindowGetPixel_(window, 2, 2, pixel));
    EXPECT_EQ(pixel[0], 240);
    ZelkaRoomResizeStatisticsDialog(&room_, 700, 520);
    // The window is asked for again after the resize and the earlier pointer is not reused, as the
    // resize may have put another one in its place.
    window = ZelkaRoomGetStatisticsWindow_(impl);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->window.clientRect.right, 700);
    EXPECT_EQ(window->window.clientRect.bottom, 520);
    EXPECT_EQ(window->view.width, 700);
  }
  ZelkaRoomHideStatisticsDialog(&room_);
  EXPECT_FALSE(dialog->shown);
  EXPECT_EQ(ZelkaRoomGetStatisticsWindow_(impl), nullptr);
  ZelkaRoomShowStatisticsDialog(&room_);
  EXPECT_TRUE(dialog->shown);
  Events_()->MediaDisabled(Framework(), 0, nullptr);
  EXPECT_EQ(ZelkaRoomGetStatisticsDialog_(impl), nullptr);
  // By now the window is closed, and the pointer serves as a mere sign whether there was one. The
  // skip comes last, so a machine that cannot draw still runs every check on the model.
  if (window == nullptr) GTEST_SKIP() << "no window can be drawn here (no EGL context)";
}

// Per-stream records as a sending and a receiving engine would give them
// (a sender and receivers need media connections this room does not have).
bool ScriptedSentStreams(const JexSharedPtr*, std::vector<JexClientSenderStats>* out) {
  JexClientSenderStats r{};
  r.frameWidth = 1280, r.frameHeight = 720, r.inputFrameRate = 30;
  r.runnel.frameRate = 30, r.runnel.bitRate = 900000, r.runnel.lastRtt = INT64_MAX;
  r.stream.ssrc = 77;
  out->push_back(r);
  r.frameWidth = 640, r.frameHeight = 360, r.runnel.bitRate = 300000, r.stream.ssrc = 78;
  out->push_back(r);
  return true;
}
// False means that no codec is known, which leaves the codec column of the encoder rows empty.
bool ScriptedSentCodec(const JexSharedPtr*, JexSharedPtr*) { return false; }
// The same record is given for each remote source, video or audio; the rows below therefore share
// the bit rate of 250, while the audio row has no column for the frame size.
bool ScriptedReceivedStreams(const JexSharedPtr*, std::vector<JexClientStreamStats>* out) {
  JexClientStreamStats r{};
  JexSharedPtrConstructDefault(&r.codec);
  JexSourceStreamConstruct(&r.stream, 99, Heap());
  r.frameWidth = 320, r.frameHeight = 180, r.frameRate = 15, r.decodedRate = 15;
  r.mediaRate = 14, r.bitRate = 250000, r.roundTripTime = INT64_MAX;
  out->push_back(r);
  return true;
}
const ZelkaRoomStatisticsReaders kScriptedReaders = {.sentStreams = ScriptedSentStreams,
                                                     .sentCodec = ScriptedSentCodec,
                                                     .receivedStreams = ScriptedReceivedStreams};

// The window's stream rows come from the framework room's sources on each
// refresh: one row per stream of each local source, one per received
// stream of each remote participant's sources; a participant that leaves
// takes its rows with it at the next refresh.
TEST_F(ZelkaRoomTest, TheStatisticsWindowsRowsFollowTheRoomsSources) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  membership_.MediaStarted();
  JexStatisticsDialog* dialog = ZelkaRoomGetStatisticsDialog_(impl);
  ASSERT_NE(dialog, nullptr);
  // Set before the window is shown, so that the first refresh already reads the scripted streams.
  // The setting takes no room, so it is undone at the end of the test.
  ZelkaRoomSetStatisticsReaders_(&kScriptedReaders);
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  JexSharedPtr camera;
  ASSERT_NE(JexRoomConstructLocalSource(Framework(), &camera, JEX_SOURCETYPE_InteractiveVideo,
                                        nullptr, "Camera", nullptr, Heap()),
            nullptr);
  JexCriticalSectionEnter(&framework->lock);  // as a started source is listed
  // The result is kept and checked after the lock is released: a failing ASSERT returns from the
  // test at once and would leave the framework room locked.
  const bool pushed = JexVectorSharedVoidPtrPushBack(&framework->localSources, &camera);
  JexCriticalSectionLeave(&framework->lock);
  ASSERT_TRUE(pushed);
  // Bob with a camera and a microphone, listed as the framework lists a
  // participant that joined.
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio});
  {
    JexCriticalSectionEnter(&framework->lock);
    // The participants map holds a pointer to a handle on the heap, not the handle itself. The
    // slot comes from the framework's own allocator because whoever removes the entry gives it
    // back there with the same size.
    auto* slot = static_cast<JexSharedPtr*>(
        JexAllocatorAllocate(framework->allocator, sizeof(JexSharedPtr)));
    JexSharedPtrConstructCopy(slot, &bob.handle);
    JexVoidPtr value = slot;
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted;
    JexUnorderedMapStringInsert(&inserted, &framework->participants,
                                JexRemoteParticipantGetId(&bob.handle), &value);
    JexCriticalSectionLeave(&framework->lock);
    ASSERT_TRUE(inserted.inserted);
  }
  // Waits up to 10 seconds for a refresh with a number above the given one and returns that
  // number. A timeout returns 0, which fails the comparison at the caller.
  auto refreshed = [&](uint32_t after) {
    for (int i = 0; i < 1000; i++) {
      JexCriticalSectionEnter(&dialog->lock);
      const uint32_t n = dialog->refreshes;
      JexCriticalSectionLeave(&dialog->lock);
      if (n > after) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0u;
  };
  // Copies the cells out under the dialog's lock, so the comparisons work on one whole refresh
  // while the next one may already be changing the lists.
  auto rows = [&](uint32_t list) {
    std::vector<std::vector<std::string>> out;
    JexCriticalSectionEnter(&dialog->lock);
    const JexStatisticsDialogList& l = dialog->lists[list];
    for (uint32_t r = 0; r < l.rowCount; r++) {
      std::vector<std::string> cells;
      for (uint32_t c = 0; c < l.columnCount; c++) cells.push_back(l.rows[r].cells[c]);
      out.push_back(cells);
    }
    JexCriticalSectionLeave(&dialog->lock);
    return out;
  };
  JexCriticalSectionEnter(&dialog->lock);
  const uint32_t before = dialog->refreshes;
  JexCriticalSectionLeave(&dialog->lock);
  ZelkaRoomShowStatisticsDialog(&room_);  // refreshes at once
  const uint32_t first = refreshed(before);
  ASSERT_GT(first, before);
  typedef std::vector<std::vector<std::string>> Rows;
  // One row per scripted stream: the name with the ssrc, the size, the frame rates, and 900000
  // bits per second shown as 900. The camera is the one local source, so the audio encoder list
  // stays empty.
  EXPECT_EQ(rows(JEX_STATISTICSDIALOG_VIDEO_ENCODERS),
            (Rows{{"Camera (77)", "", "1280 x 720", "30/30", "0/0", "0", "0", "900", "0/0"},
                  {"Camera (78)", "", "640 x 360", "30/30", "0/0", "0", "0", "300", "0/0"}}));
  EXPECT_TRUE(rows(JEX_STATISTICSDIALOG_AUDIO_ENCODERS).empty());
  EXPECT_EQ(rows(JEX_STATISTICSDIALOG_VIDEO_DECODERS),
            (Rows{{"name of bob", "source 0 (99)", "", "320 x 180", "15/15/14", "0/0", "0.0/0",
                   "0", "250", "0"}}));
  EXPECT_EQ(rows(JEX_STATISTICSDIALOG_AUDIO_DECODERS),
            (Rows{{"name of bob", "source 1", "", "", "0.0/0", "0", "250"}}));
  // Bob leaves and the camera stops: the next refresh deletes their rows.
  JexCriticalSectionEnter(&framework->lock);
  auto* node = JexUnorderedMapStringFind(&framework->participants,
                                         JexRemoteParticipantGetId(&bob.handle));
  // A missing key can come back as null or as the end node, so both are ruled out before the
  // node's value is used.
  const bool listed = node != nullptr && node != JexUnorderedMapStringEnd(&framework->participants);
  if (listed) {
    // The order matters: the handle is read from the node, released, and its memory given back,
    // and only then is the node erased, since the node holds the one pointer to the slot.
    auto* slot = static_cast<JexSharedPtr*>(node->value);
    JexSharedPtrDestruct(slot);
    JexAllocatorDeallocate(framework->allocator, slot, sizeof(JexSharedPtr));
    JexUnorderedMapStringEraseNode(&framework->participants, node);
  }
  for (JexSharedPtr* p = framework->localSources.begin; p != framework->localSources.end; ++p) {
    if (JexSharedPtrGet(p) == JexSharedPtrGet(&camera)) {
      // Erasing moves the later handles down and makes the loop's pointer and end stale, so the
      // loop is left right after it.
      JexVectorSharedVoidPtrErase(&framework->localSources, p);
      break;
    }
  }
  JexCriticalSectionLeave(&framework->lock);
  EXPECT_TRUE(listed);
  JexCriticalSectionEnter(&dialog->lock);
  // With 5 refreshes at this point, number 6 may have been under way during the change and could
  // still show the old rows. The wait below therefore asks for more than 6, and number 7 began
  // after the change.
  const uint32_t atChange = dialog->refreshes;
  JexCriticalSectionLeave(&dialog->lock);
  EXPECT_GT(refreshed(atChange + 1), atChange + 1);  // one that began after the change
  EXPECT_TRUE(rows(JEX_STATISTICSDIALOG_VIDEO_ENCODERS).empty());
  EXPECT_TRUE(rows(JEX_STATISTICSDIALOG_VIDEO_DECODERS).empty());
  EXPECT_TRUE(rows(JEX_STATISTICSDIALOG_AUDIO_DECODERS).empty());
  ZelkaRoomHideStatisticsDialog(&room_);
  ZelkaRoomSetStatisticsReaders_(nullptr);
  // The test's own reference to the camera; the framework's list gave its reference up when the
  // source was erased above.
  JexSharedPtrDestruct(&camera);
}


}  // namespace
}  // namespace zelkaroom_test

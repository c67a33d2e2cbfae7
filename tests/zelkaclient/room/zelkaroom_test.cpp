// The room object over a logged-in user (scripted service) and a scripted
// membership: construction and release, the state machine with its
// refusals, the result and reason tables, entering and leaving, the media
// route and media, and a room released inside its own event.
#include "zelkaclient/room/zelkaroomfixture.h"
#include "tests/common/lentblocks.h"

namespace zelkaroom_test {

namespace {

TEST_F(ZelkaRoomTest, ConstructionEndsInCreatingAndReleaseTerminatesTheFrameworkRoom) {
  Build();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Creating);
  EXPECT_STREQ(ZelkaRoomGetCreateToken_(&room_)->text, "token1");
  EXPECT_EQ(ZelkaRoomGetUser(&room_)->object, user_.object);
  EXPECT_EQ(ZelkaRoomGetUserSelf_(&room_)->object, user_.object);
  // The order matters: the listener is attached before the properties go out, so an answer to them
  // finds someone listening.
  EXPECT_EQ(membership_.calls, (Events{"AttachListener", "SetInitialProperties"}));
  int sentinel = 0;
  ZelkaRoomSetUserData(&room_, &sentinel);
  EXPECT_EQ(ZelkaRoomGetUserData(&room_), &sentinel);
  EXPECT_FALSE(ZelkaRoomIsInConference_(&room_));
  JexSharedVoidPtrDestruct(&room_);
  // The fixture's handle outlives this test body, so it is put back to empty and not left pointing
  // at a released room.
  JexSharedVoidPtrConstructDefault(&room_);
  // Terminated (and again by the framework room's own destruction).
  EXPECT_GE(membership_.terminated, 1);
  // With one reference left, neither the room nor its framework room still holds on to the
  // membership.
  EXPECT_EQ(membership_.References(), 1);
}

// A room's or an endpoint's handle given where a user belongs is refused
// with its reason, never read as a user; the user's own handle still works.
TEST_F(ZelkaRoomTest, AHandleOfAnotherObjectIsNoUser) {
  Build();
  const JexSharedVoidPtr* others[] = {&room_, &endpoint_};
  for (const JexSharedVoidPtr* other : others) {
    // A fresh capture for each handle keeps the counts apart. The four user exports below each
    // answer with their own failure value (null, an empty string or false) and each log the
    // refusal once, which makes four.
    JexTestLogCapture log("error");
    EXPECT_EQ(ZelkaUserGetEndpointNative(other), nullptr);
    EXPECT_STREQ(ZelkaUserGetIdNative(other), "");
    EXPECT_EQ(ZelkaUserConstructCopyNative(other), nullptr);
    EXPECT_FALSE(ZelkaUserLoginWithAccessTokenNative(const_cast<JexSharedVoidPtr*>(other), "token",
                                                     "host.test", 443, "wss", nullptr, nullptr,
                                                     nullptr, nullptr, nullptr));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not a user"), 4) << log.Dump();
  }
  {
    JexTestLogCapture log("error");
    EXPECT_EQ(ZelkaEndpointGet(&user_, "test"), nullptr);
    EXPECT_EQ(ZelkaEndpointGet(&room_, "test"), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not an endpoint"), 2) << log.Dump();
    EXPECT_EQ(ZelkaLocalMicrophoneGet(&user_, "test"), nullptr);
    EXPECT_EQ(ZelkaLocalCameraGet(&room_, "test"), nullptr);
    EXPECT_EQ(ZelkaVirtualAudioSourceGet(&endpoint_, "test"), nullptr);
    EXPECT_EQ(ZelkaVirtualVideoSourceGet(&user_, "test"), nullptr);
    // The space at the end of the pattern matters: "the handle is not an endpoint" does not match
    // it, so the two endpoint refusals above are not counted again and the total is four, not six.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not a "), 4) << log.Dump();
  }
  // The counterpart to the refusals: the user's own handle leads to its endpoint, and the handle
  // obtained that way passes the endpoint check.
  const JexSharedVoidPtr* endpoint = ZelkaUserGetEndpointNative(&user_);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(endpoint->object, endpoint_.object);
  EXPECT_NE(ZelkaEndpointGet(endpoint, "test"), nullptr);
}

TEST_F(ZelkaRoomTest, ConstructionBeforeLoginFailsWithNothingLeft) {
  JexSharedVoidPtr other;
  JexTestLent lentOther_{&other};  // handed to exports as a callback would
  JexSharedVoidPtr endpointLess;
  JexTestLent lentEndpointLess_{&endpointLess};  // handed to exports as a callback would
  JexSharedVoidPtrConstructDefault(&endpointLess);
  // An empty handle stands where the user belongs here; the second attempt has a proper user but a
  // null room id. A failed construction returns null and must leave no reference count in the
  // output handle, or a caller would try to release a room that does not exist.
  EXPECT_EQ(ZelkaRoomImplConstructWithIdAfterSharedPtr(&other, &endpointLess, "r", "", Heap()),
            nullptr);
  EXPECT_EQ(other.refCount, nullptr);
  EXPECT_EQ(ZelkaRoomImplConstructWithIdAfterSharedPtr(&other, &user_, nullptr, "", Heap()),
            nullptr);
}

TEST_F(ZelkaRoomTest, EveryVariantBuildsItsFrameworkRoom) {
  const char* members[] = {"bob", "carol"};
  // One handle serves three constructions in turn. Each room is destructed before the next is
  // built, because a construction writes over whatever the handle held.
  JexSharedVoidPtr h;
  JexTestLent lentH_{&h};  // handed to exports as a callback would
  ASSERT_NE(ZelkaRoomImplConstructConversationAfterSharedPtr(&h, &user_, members, 2, "t", Heap()),
            nullptr);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&h);
  ASSERT_EQ(impl->invitees.end - impl->invitees.begin, 2);
  EXPECT_STREQ(impl->invitees.begin[1].text, "carol");
  EXPECT_EQ(impl->type, ZELKA_ROOMTYPE_Conversation);
  JexSharedVoidPtrDestruct(&h);
  ASSERT_NE(ZelkaRoomImplConstructTopicAfterSharedPtr(&h, &user_, "name", "subject", "t", Heap()),
            nullptr);
  EXPECT_EQ(ZelkaRoomGetImpl_(&h)->type, ZELKA_ROOMTYPE_Topic);
  JexSharedVoidPtrDestruct(&h);
  ASSERT_NE(ZelkaRoomImplConstructTestCallAfterSharedPtr(&h, &user_, nullptr, Heap()), nullptr);
  EXPECT_EQ(ZelkaRoomGetImpl_(&h)->type, ZELKA_ROOM_TYPE_TestCall);
  // The null token given above is stored as an empty text, so readers of the token need no null
  // check.
  EXPECT_STREQ(ZelkaRoomGetCreateToken_(&h)->text, "");
  JexSharedVoidPtrDestruct(&h);
  // Three rooms were released, one termination each at the least. The count may be higher, since a
  // framework room's own destruction can terminate the membership again.
  EXPECT_GE(membership_.terminated, 3);
}

// ---- Tables

TEST_F(ZelkaRoomTest, FrameworkCodesMapToTheRoomsNumbering) {
  // A framework code and the number each of the four mapping functions must make of it.
  struct Row {
    int32_t code, enter, exit, fail, disable;
  };
  // Framework code 3, for example, enters as 4, exits as 6, fails media as 7 and disables it as 3.
  // Unknown codes such as -1 and 99 fall to 10, 9, 17 and 8. The fail column cannot be replaced by
  // an offset: 9 gives 13, but 13 gives 1 and 16 gives 4.
  const Row rows[] = {{0, 1, 0, 0, 0},    {1, 2, 4, 5, 1},    {2, 3, 5, 6, 2},
                      {3, 4, 6, 7, 3},    {4, 5, 7, 8, 4},    {5, 10, 8, 9, 5},
                      {6, 7, 9, 10, 6},   {7, 8, 9, 11, 7},   {8, 9, 9, 12, 8},
                      {9, 10, 9, 13, 8},  {10, 10, 9, 17, 8}, {13, 10, 9, 1, 8},
                      {16, 10, 9, 4, 8},  {17, 10, 9, 16, 8}, {18, 10, 9, 18, 8},
                      {19, 10, 9, 19, 8}, {-1, 10, 9, 17, 8}, {99, 10, 9, 17, 8}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(ZelkaRoomEnterResultFromFramework(r.code), r.enter);
    EXPECT_EQ(ZelkaRoomExitReasonFromFramework(r.code), r.exit);
    EXPECT_EQ(ZelkaRoomMediaFailReasonFromFramework(r.code), r.fail);
    EXPECT_EQ(ZelkaRoomMediaDisableReasonFromFramework(r.code), r.disable);
  }
  EXPECT_STREQ(ZelkaRoomStateToString(12), "ZELKA_ROOMSTATE_UnKnown");
  EXPECT_STREQ(ZelkaRoomExitReasonToString(6), "ZELKA_ROOMEXITREASON_Booted");
  EXPECT_STREQ(ZelkaRoomEnterResultToString(6), "ZELKA_ROOMENTERRESULT_MiscRemoteError");
  EXPECT_STREQ(ZelkaRoomMediaFailReasonToString(14), "ZELKA_ROOMMEDIAFAILREASON_MiscRemoteError");
  EXPECT_STREQ(ZelkaRoomMediaDisableReasonToString(9), "ZELKA_ROOMMEDIADISABLEREASON_Disabled");
  // The analytics names take the room's numbers, after the mapping, not the framework's. Fail
  // reason 6 here is what framework code 2 became in the table above.
  EXPECT_STREQ(ZelkaRoomMediaFailAnalyticsAction(6), "JoinConferenceFailedWrongPin");
  EXPECT_STREQ(ZelkaRoomMediaFailAnalyticsAction(17), "JoinConferenceFailedUnknownError");
  EXPECT_STREQ(ZelkaRoomMediaDisableAnalyticsAction(3), "ConferenceEndBooted");
  EXPECT_STREQ(ZelkaRoomMediaDisableAnalyticsAction(6), "ConferenceEndUnknownError");
}

// ---- Entering and leaving

TEST_F(ZelkaRoomTest, EnterEnteredAndASecondEnterIsRefused) {
  Build();
  ASSERT_TRUE(ZelkaRoomEnter(&room_, "secret", &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entering);
  // The refused call passes null callbacks on purpose for the check below: had it stored them, the
  // join report would reach nobody and "entered 0" would be missing.
  EXPECT_FALSE(ZelkaRoomEnter(&room_, nullptr, nullptr, nullptr));
  membership_.Joined();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  EXPECT_FALSE(ZelkaRoomEnter(&room_, nullptr, nullptr, nullptr));
  // Neither refused enter got as far as the membership, whether it came while Entering or once
  // Entered.
  EXPECT_EQ(membership_.Count("Join"), 1);
  EXPECT_EQ(Seen(), (Events{"entered 0"}));  // the refused enter stored nothing
  EXPECT_TRUE(ZelkaRoomIsInConference_(&room_));
}

TEST_F(ZelkaRoomTest, AFrameworkRefusingTheEnterRestoresTheStateAndReturnsFalse) {
  Build();
  membership_.joinResult = false;
  EXPECT_FALSE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
  // Going back to Creating is what allows another try. Left in Entering, the room would refuse the
  // second enter below.
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Creating);
  membership_.joinResult = true;
  EXPECT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
}

TEST_F(ZelkaRoomTest, AFailedEnterStaysEnteringWithTheMappedResult) {
  // Pairs of framework code and reported result. Code 0 arriving as a failure is reported as 1, so
  // it cannot be mistaken for the 0 of a real entry; 42 is unknown and gives 10.
  const int32_t codes[][2] = {{0, 1}, {2, 3}, {5, 10}, {6, 7}, {42, 10}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c[0]);
    {
      // The callbacks write to the same list, so it is cleared under its mutex. Without the
      // clearing, the lines of the previous round would fail the exact comparison.
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    Build();
    ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
    Events_()->EnterFailed(Framework(), c[0], nullptr);
    EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entering);
    EXPECT_EQ(Seen(), (Events{"entered " + std::to_string(c[1])}));
    JexSharedVoidPtrDestruct(&room_);
  }
  // Each round builds a new room into the handle the last one released. After the final round
  // nothing refills it, so it is emptied here.
  JexSharedVoidPtrConstructDefault(&room_);
}

TEST_F(ZelkaRoomTest, LeaveExitsWithTheMappedReason) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomLeave(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Exiting);
  // A leave is refused while one is under way and also once it has finished, so the exit callback
  // runs once.
  EXPECT_FALSE(ZelkaRoomLeave(&room_));
  // Framework code 3 is exit reason 6 in the table, hence "exited 6" below.
  Events_()->RoomExited(Framework(), 3, nullptr);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Exited);
  EXPECT_FALSE(ZelkaRoomLeave(&room_));
  EXPECT_EQ(Seen(), (Events{"entered 0", "exited 6"}));
}

TEST_F(ZelkaRoomTest, AFrameworkRefusingTheLeaveRestoresTheStateAndReturnsFalse) {
  Build();
  Enter();
  // The refused leave must put back the state it started from, here Entered. A room stuck in
  // Exiting would refuse each later leave while no exit report was on its way.
  membership_.leaveResult = false;
  EXPECT_FALSE(ZelkaRoomLeave(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
}

TEST_F(ZelkaRoomTest, WithTheEndpointGoneNoTransitionHappens) {
  Build();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // The weak reference is set aside by plain assignment and the field is then overwritten without
  // a destruct, so the count does not change. It must be put back before the room is released, or
  // that reference would be lost.
  JexWeakVoidPtr saved = impl->endpoint;
  JexWeakVoidPtrConstructDefault(&impl->endpoint);
  // The state change itself fails without the endpoint. Enter therefore stops before the framework
  // is asked, which the missing Join shows.
  EXPECT_FALSE(ZelkaRoomSetState_(&room_, ZELKA_ROOMSTATE_Entered));
  EXPECT_FALSE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Creating);
  EXPECT_EQ(membership_.Count("Join"), 0);
  impl->endpoint = saved;
}

// ---- Media route and media

TEST_F(ZelkaRoomTest, AcquireMediaRouteIsAcquiringBeforeTheFrameworkCanAnswer) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomAcquireMediaRoute(&room_, &OnRoute, &OnRouteFailed));
  // The state is set before the framework is asked, because an answer is taken only in this state.
  // Set afterwards, it would miss an answer that arrives during the call.
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquiring);
  EXPECT_FALSE(ZelkaRoomAcquireMediaRoute(&room_, &OnRoute, &OnRouteFailed));
  // Media needs the route first, so enabling is refused while the route is still being acquired.
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  // The answer finds the room acquiring and is taken: the route is there.
  membership_.ReflectorAcquired();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquired);
  EXPECT_EQ(Seen(), (Events{"entered 0", "route"}));
}

TEST_F(ZelkaRoomTest, AFrameworkRefusingTheRouteRestoresTheState) {
  Build();
  Enter();
  membership_.reflectorResult = false;
  // A refusal on the spot is told by the return value alone: OnRouteFailed is not called, and the
  // event list at the end holds only the entry.
  EXPECT_FALSE(ZelkaRoomAcquireMediaRoute(&room_, &OnRoute, &OnRouteFailed));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  // A late answer finds no acquisition and changes nothing.
  Events_()->MediaReflectorAcquired(Framework(), 1, nullptr);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  EXPECT_EQ(Seen(), (Events{"entered 0"}));
}

TEST_F(ZelkaRoomTest, MediaFailedReportsThroughTheRouteCallbackOnlyWhileAcquiring) {
  // The state forced before the event, the state expected after it, and the one line the callbacks
  // must record.
  struct Row {
    int32_t state;
    int32_t after;
    const char* event;
  };
  // Framework code 3 is fail reason 7 in each row. The first three rows end in the same state, 9,
  // and differ only in who is told: the route callback while acquiring, the media callback
  // otherwise.
  const Row rows[] = {{ZELKA_ROOMSTATE_MediaRouteAcquiring, 9, "route failed 7"},
                      {ZELKA_ROOMSTATE_MediaRouteAcquired, 9, "media failed 7"},
                      {ZELKA_ROOMSTATE_MediaEnabling, 9, "media failed 7"},
                      {ZELKA_ROOMSTATE_MediaEnabled, 7, "media failed 7"},
                      {ZELKA_ROOMSTATE_Entered, 3, "media failed 7"}};
  Build();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // The states below are forced, so no call to acquire the route or enable media has stored these
  // callbacks; they are set on the room directly.
  impl->onMediaRouteAcquireFailed = &OnRouteFailed;
  impl->onMediaFailed = &OnMediaFailed;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    Force(r.state);
    Events_()->MediaEnableFailed(Framework(), 3, nullptr);  // framework 3: room full
    EXPECT_EQ(State(), r.after);
    EXPECT_EQ(Seen(), (Events{r.event}));
  }
}

TEST_F(ZelkaRoomTest, WatchdogEndsMediaOnlyWhileEnablingOrEnabled) {
  // The forced state and the watchdog's status, then the expected report and the state after it.
  struct Row {
    int32_t state, status;
    const char* event;  // null: nothing
    int32_t after;
  };
  // The same status reads differently by state: 1 is fail reason 3 while enabling but disable
  // reason 2 once enabled, since the two callbacks have separate numberings. In the last two rows
  // nothing is being enabled or running, so the watchdog reports nothing.
  const Row rows[] = {{ZELKA_ROOMSTATE_MediaEnabling, 1, "media failed 3", 9},
                      {ZELKA_ROOMSTATE_MediaEnabling, 0, "media failed 2", 9},
                      {ZELKA_ROOMSTATE_MediaEnabled, 1, "media disabled 2", 9},
                      {ZELKA_ROOMSTATE_MediaEnabled, 5, "media disabled 7", 9},
                      {ZELKA_ROOMSTATE_MediaRouteAcquired, 1, nullptr, 5},
                      {ZELKA_ROOMSTATE_MediaDisabled, 0, nullptr, 9}};
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaFailed = &OnMediaFailed;
  impl->onMediaDisabled = &OnMediaDisabled;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.state) + "/" + std::to_string(r.status));
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    // The framework takes a stop only while its media is on.
    JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
    // The room's state and the framework room's media state are separate values, and a row needs
    // both: the first picks the callback, the second decides whether the stop is accepted.
    Force(r.state);
    Events_()->WatchdogExpired(Framework(), r.status, nullptr);
    EXPECT_EQ(State(), r.after);
    EXPECT_EQ(Seen(), r.event != nullptr ? Events{r.event} : Events{});
  }
  // The framework refusing the stop: the old state comes back, nothing is
  // reported.
  {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Disabled;
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  Events_()->WatchdogExpired(Framework(), 1, nullptr);
  // The old state and the silence belong together: media that the framework did not stop must not
  // be reported to the application as ended.
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_TRUE(Seen().empty());
}

TEST_F(ZelkaRoomTest, DisableMediaAndTheDisabledReport) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaDisabled = &OnMediaDisabled;
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  // Forcing the room's state does not touch the framework room. Without this line the framework
  // would refuse the stop and no StopMedia would reach the membership.
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_EQ(membership_.Count("StopMedia"), 1);
  // A second call while disabling is refused, as is one after media is off, so the stop is asked
  // for once.
  EXPECT_FALSE(ZelkaRoomDisableMedia(&room_));
  Events_()->MediaDisabled(Framework(), 0, nullptr);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
  EXPECT_FALSE(ZelkaRoomDisableMedia(&room_));
  // A disabled report outside MediaEnabled and MediaDisabling says nothing.
  Events_()->MediaDisabled(Framework(), 2, nullptr);
  EXPECT_EQ(Seen(), (Events{"entered 0", "media disabled 0"}));
  // The framework refusing the stop (its media is off): the state comes back.
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  // The return is true even though the framework refused and the state went back, unlike
  // ZelkaRoomLeave, which returns false in that case. A caller learns the outcome from the state
  // or the callback, not from this value.
  EXPECT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
}

// An application whose media-disabled callback drops its last handle of
// the room while the framework stops at once, inside DisableMedia: the
// room is destroyed only after DisableMedia is done with it.
JexSharedVoidPtr* g_releasedInCallback = nullptr;
TEST_F(ZelkaRoomTest, TheLastHandleDroppedInsideDisableMediaOutlivesTheCall) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaDisabled = [](const JexSharedVoidPtr*, int32_t) {
    JexSharedVoidPtrDestruct(g_releasedInCallback);
    JexSharedVoidPtrConstructDefault(g_releasedInCallback);
  };
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  JexSharedPtr framework;
  // A reference of the test's own, so the stop hook can still name the framework room after the
  // last handle of the room is gone. It is released at the end of the test.
  JexSharedVoidPtrConstructCopy(&framework, Framework());
  // The caller's handle is the only one, and the one the callback drops.
  JexSharedVoidPtr caller;
  JexTestLent lentCaller_{&caller};  // handed to exports as a callback would
  JexSharedVoidPtrConstructDefault(&caller);
  // The swap moves the reference without adding one. A copy would leave a second handle in room_,
  // and the callback would no longer drop the last.
  JexSharedPtrSwap(&caller, &room_);
  g_releasedInCallback = &caller;
  // This runs inside DisableMedia. The event calls the callback, which empties the caller's
  // handle, and the drain then gives the worker its chance to destroy the room while DisableMedia
  // is still on the stack. The call must hold a reference of its own to get past this point.
  membership_.onStopMedia = [&] {
    Events_()->MediaDisabled(&framework, 0, nullptr);
    Drain();  // a destruction posted by now has run
  };
  EXPECT_TRUE(ZelkaRoomDisableMedia(&caller));
  membership_.onStopMedia = nullptr;
  EXPECT_TRUE(JexSharedPtrIsNull(&caller));
  // Lets the worker finish the room's destruction before the test gives up its reference to the
  // framework room.
  Drain();
  JexSharedVoidPtrDestruct(&framework);
  g_releasedInCallback = nullptr;
}

TEST_F(ZelkaRoomTest, MediaEnabledAfterLeaveRevivesTheRoom) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaEnabled = &OnMediaEnabled;
  ASSERT_TRUE(ZelkaRoomLeave(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Exiting);
  // The start was not stopped by the leave, and the enabled event is taken in Exiting too: the
  // state leaves Exiting for MediaEnabled and the application is told.
  membership_.MediaStarted();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_EQ(Seen(), (Events{"entered 0", "media enabled"}));
}

TEST_F(ZelkaRoomTest, MediaEnabledGivesTheNewSessionTheRoomsLimits) {
  // A low-bandwidth state and how many times the audio limit must reach the membership under it.
  struct Row {
    int32_t lowBandwidth;
    int32_t audioSets;  // SetMaxAudioSources(2) reaching the membership
  };
  // With video off for low bandwidth the audio limit is not sent. The video and send limits
  // checked below are the same in both rows.
  const Row rows[] = {{ZELKA_ROOMLOWBANDWIDTH_None, 1}, {ZELKA_ROOMLOWBANDWIDTH_VideoOff, 0}};
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  JexClientMediaSession* session = framework->mediaSession;
  ASSERT_NE(session, nullptr);
  ZelkaEndpointSetMaxSendBitRate(ZelkaEndpointGet(&endpoint_, "test"), 512000);
  // Read before the event because no receive limit is set anywhere: the session's value must be
  // the same afterwards, whatever it is.
  const uint32_t receive = JexClientMediaSessionGetMaxReceiveBandwidth(session);
  impl->maxAudioSources.store(2);
  impl->maxVideoSources.store(4);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lowBandwidth);
    // The membership keeps its calls over both rows, so only the difference counts.
    const int before = membership_.Count("SetMaxAudioSources(2)");
    impl->lowBandwidthState.store(r.lowBandwidth);
    // The session's settings as a fresh one would have them.
    JexClientMediaSessionSetMaxSendBandwidth(session, 1000);
    JexClientMediaSessionSetDynamicSourceCount(session, 9);
    framework->maxRemoteSources = UINT32_MAX;
    impl->staticVideoStreams.store(3);
    Force(ZELKA_ROOMSTATE_MediaEnabling);
    Events_()->MediaEnabled(Framework(), nullptr);
    EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
    EXPECT_EQ(membership_.Count("SetMaxAudioSources(2)") - before, r.audioSets);
    EXPECT_EQ(framework->maxRemoteSources, 4u);
    EXPECT_EQ(JexClientMediaSessionGetDynamicSourceCount(session), 4u);
    EXPECT_EQ(impl->staticVideoStreams.load(), 0);
    // The endpoint's send limit; no receive limit anywhere: left alone.
    EXPECT_EQ(JexClientMediaSessionGetMaxSendBandwidth(session), 512000u);
    EXPECT_EQ(JexClientMediaSessionGetMaxReceiveBandwidth(session), receive);
    // Later counts are held to the limit too.
    JexRoomSetDynamicSourceCount(Framework(), 7);
    EXPECT_EQ(JexClientMediaSessionGetDynamicSourceCount(session), 4u);
    JexRoomSetDynamicSourceCount(Framework(), 3);
    EXPECT_EQ(JexClientMediaSessionGetDynamicSourceCount(session), 3u);
  }
}

TEST_F(ZelkaRoomTest, TheChatStateReachesTheMembershipWithUnknownStatesAsTheLast) {
  Build();
  Enter();
  // Pairs of the state given and the state sent. Values below 0 or above 5 become 5; they are
  // still sent, and the call still returns true.
  const int32_t states[][2] = {{0, 0}, {4, 4}, {5, 5}, {-1, 5}, {9, 5}};
  for (const auto& s : states) {
    SCOPED_TRACE(s[0]);
    const std::string sent = "ChatState(" + std::to_string(s[1]) + ")";
    // Three of the rows send ChatState(5), so the test compares the count before and after, not
    // the total.
    const int before = membership_.Count(sent);
    EXPECT_TRUE(ZelkaRoomSendMessageTypingIndication(&room_, s[0]));
    EXPECT_EQ(membership_.Count(sent) - before, 1);
  }
}

TEST_F(ZelkaRoomTest, EnableMediaIsRefusedOutsideMediaRouteAcquired) {
  Build();
  Enter();
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  // In MediaRouteAcquired with a framework that cannot start (no route of
  // its own): back to MediaRouteAcquired, the session id made.
  Force(ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexString id;
  JexStringConstructDefault(&id, Heap());
  ASSERT_TRUE(ZelkaRoomGetMediaSessionId_(&room_, &id));
  EXPECT_EQ(id.length, 20u);
  for (JexSizeT i = 0; i < id.length; ++i) {
    char c = id.text[i];
    // Letters, digits, '-' and '_' form the URL-safe Base64 alphabet, which has no '+' or '/'. The
    // cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    EXPECT_TRUE(isalnum((unsigned char)c) || c == '-' || c == '_') << c;
  }
  JexStringDestruct(&id);
}

// ---- Last release inside the room's own events

TEST_F(ZelkaRoomTest, TheLastHandleReleasedInsideOnExitedIsDestroyedOnTheWorker) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomLeave(&room_));
  // Makes the recording callback drop this handle, which is the room's last, in the middle of the
  // exit event.
  releaseInCallback = &room_;
  // The counter is not reset between tests, so it is compared with its value from before the
  // event.
  uint64_t deferred = ZelkaRoomGetDeferredDestructionCount_();
  // The closed gate holds the worker back. The test can then look at the moment between release
  // and destruction: the handle is empty, one destruction is deferred, and the membership is not
  // yet terminated.
  CloseGate();
  membership_.Left();  // the framework's exit, raised inside the membership's report
  EXPECT_EQ(room_.refCount, nullptr);
  EXPECT_EQ(ZelkaRoomGetDeferredDestructionCount_(), deferred + 1);  // not inside the event
  EXPECT_EQ(membership_.terminated, 0);
  OpenGate();
  Drain();
  EXPECT_GE(membership_.terminated, 1);
  EXPECT_EQ(membership_.References(), 1);
  EXPECT_EQ(Seen(), (Events{"entered 0", "exited 0"}));
}

TEST_F(ZelkaRoomTest, TheLastHandleReleasedInsideOnEnteredIsDestroyedOnTheWorker) {
  Build();
  ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
  // The same check on the way in. The event that calls OnEntered is still running when the handle
  // goes, so destroying the room on the spot would take it away from code that is using it.
  releaseInCallback = &room_;
  uint64_t deferred = ZelkaRoomGetDeferredDestructionCount_();
  CloseGate();
  membership_.Joined();
  EXPECT_EQ(ZelkaRoomGetDeferredDestructionCount_(), deferred + 1);  // not inside the event
  EXPECT_EQ(membership_.terminated, 0);
  OpenGate();
  Drain();
  EXPECT_GE(membership_.terminated, 1);
  EXPECT_EQ(membership_.References(), 1);
  // A late event finds no room.
  EXPECT_EQ(Seen(), (Events{"entered 0"}));
}

TEST_F(ZelkaUserRoomsTest, CreateWithIdIsReportedByTheService) {
  Announce();
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1", "token-1", &OnCreated));
  // An accepted request stays pending until the service reports on it. The callback has not run
  // yet, and the entry is gone once it has.
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 1u);
  EXPECT_TRUE(Seen().empty());
  Created(0);
  // The recorded line holds only part of the token; the whole of it is checked on the room below.
  EXPECT_EQ(Seen(), (Events{"created 0 room token-"}));
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
  ASSERT_NE(createdRoom.object, nullptr);
  EXPECT_EQ(ZelkaRoomGetState_(&createdRoom), ZELKA_ROOMSTATE_Created);
  EXPECT_STREQ(ZelkaRoomGetCreateToken_(&createdRoom)->text, "token-1");
  // The room enters on the main road.
  ASSERT_TRUE(ZelkaRoomEnter(&createdRoom, nullptr, &OnEntered, &OnExited));
  membership_.Joined();
  EXPECT_EQ(ZelkaRoomGetState_(&createdRoom), ZELKA_ROOMSTATE_Entered);
  // Released by the application: terminated.
  DropCreated();
  EXPECT_GE(membership_.terminated, 1);
}

TEST_F(ZelkaUserRoomsTest, RequestsWaitForTheRoomServiceAndGetItsAddress) {
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "tenant_room1", "t1", &OnCreated));
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "notenant", "t2", &OnCreated));
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "", "t3", &OnCreated));
  // Three requests were accepted but none counts as pending and nothing was sent: those waiting
  // for the service are held apart from those waiting for a report.
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
  EXPECT_TRUE(membership_.calls.empty());
  Announce();
  // The first became an address on the announced service and is reported at
  // once; the other two cannot be addressed.
  EXPECT_EQ(Seen(), (Events{"created 0 room t1", "created 4 null t2", "created 4 null t3"}));
  JexString admin;
  JexStringConstructDefault(&admin, Heap());
  ASSERT_TRUE(ZelkaUserGetAdminComponent_(&user_, &admin));
  EXPECT_STREQ(admin.text, "admin.test");
  JexStringDestruct(&admin);
  // A second announcement finds nothing waiting.
  Announce();
  // Still three: the first announcement emptied the queue, so the second repeats no request and no
  // report.
  EXPECT_EQ(Seen().size(), 3u);
}

TEST_F(ZelkaUserRoomsTest, ARoomAddressIsReportedBeforeTheCallReturns) {
  Announce();
  // The id already contains an at sign and is used as an address, so no report from the service is
  // awaited. The callback runs inside this call; a caller must have everything it needs in place
  // beforehand.
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1@conference.test", nullptr, &OnCreated));
  std::vector<std::string> s = Seen();
  ASSERT_EQ(s.size(), 1u);
  // Only the first 14 characters are fixed. The token after them was generated, because null was
  // given.
  EXPECT_EQ(s[0].substr(0, 14), "created 0 room");
  // A token was made: 20 Base64 characters.
  EXPECT_EQ(strlen(ZelkaRoomGetCreateToken_(&createdRoom)->text), 20u);
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
  JexSharedVoidPtr found;
  JexTestLent lentFound_{&found};  // handed to exports as a callback would
  ASSERT_TRUE(ZelkaUserFindRoom_(U(), "room1@conference.test", &found) ||
              ZelkaUserFindRoom_(U(), "", &found));
  EXPECT_EQ(found.object, createdRoom.object);
  JexSharedVoidPtrDestruct(&found);
}

TEST_F(ZelkaUserRoomsTest, ATokenGivenTwiceWhilePendingIsRefused) {
  Announce();
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1", "same", &OnCreated));
  // Pending creations are told apart by token, so another room id makes no difference. The refusal
  // leaves the first request in place, and its report still arrives.
  EXPECT_FALSE(ZelkaUserCreateRoomWithId(&user_, "room2", "same", &OnCreated));
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 1u);
  Created(0);
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
}

TEST_F(ZelkaUserRoomsTest, AFailedCreationReportsTheMappedResultWithNoRoom) {
  // Through both layers: the framework room turns 7 into 8 and unknown codes
  // into 4; the user keeps 0 and 1, adds one to 2..7, and makes 8 MiscLocalError.
  const int32_t rows[][2] = {{1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {9, 5}};
  Announce();
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    // The same token is accepted in each round because the report of a failure also removes the
    // pending entry.
    ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1", "tok", &OnCreated));
    Created(row[0]);
    EXPECT_EQ(Seen(), (Events{"created " + std::to_string(row[1]) + " null tok"}));
    EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
  }
  // The user's step alone: 7 plus one is 8, and values outside 0 to 7 become 4. Through both steps
  // 7 ends as 4, since the framework room has already made it 8.
  EXPECT_EQ(ZelkaUserRoomCreateResultFromFramework(7), 8);
  EXPECT_EQ(ZelkaUserRoomCreateResultFromFramework(9), 4);
  EXPECT_EQ(ZelkaUserRoomCreateResultFromFramework(-1), 4);
}

TEST_F(ZelkaUserRoomsTest, CreationIsRefusedBeforeLogin) {
  JexSharedVoidPtr other;
  JexTestLent lentOther_{&other};  // handed to exports as a callback would
  // A user that is constructed but not logged in. It has an endpoint, so the missing login is what
  // refuses the creation.
  ASSERT_NE(ZelkaUserConstruct(&other, &endpoint_, Heap()), nullptr);
  EXPECT_FALSE(ZelkaUserCreateRoomWithId(&other, "room1", nullptr, &OnCreated));
  // The logged-in user is refused as well when the room id is null.
  EXPECT_FALSE(ZelkaUserCreateRoomWithId(&user_, nullptr, nullptr, &OnCreated));
  JexSharedVoidPtrDestruct(&other);
  Drain();
}

TEST_F(ZelkaUserRoomsTest, FromIdAsksForThePropertiesAndRefusesASecondRequestForTheId) {
  ASSERT_TRUE(ZelkaUserCreateRoomFromId(&user_, "room7", "", &OnCreated));
  EXPECT_EQ(membership_.Count("GetProperties"), 1);
  // Here the room id is what may be pending only once. The refused request sends no second read of
  // the properties.
  EXPECT_FALSE(ZelkaUserCreateRoomFromId(&user_, "room7", "", &OnCreated));
  // The callback waits for the answer to the properties read; no creation report from the service
  // is needed on this path.
  ASSERT_TRUE(membership_.AnswerRead(0));
  std::vector<std::string> s = Seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].substr(0, 14), "created 0 room");
  // A failed properties answer reports MiscLocalError with no room.
  ASSERT_TRUE(ZelkaUserCreateRoomFromId(&user_, "room8", "t8", &OnCreated));
  ASSERT_TRUE(membership_.AnswerRead(3));
  // The read failed with 3, but the application sees 4: the read's code is not passed on.
  EXPECT_EQ(Seen().back(), "created 4 null t8");
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
}

TEST_F(ZelkaUserRoomsTest, AScheduledRoomTakesItsScheduleToTheServiceAndWaitsForTheReport) {
  ZelkaEventSchedule schedule;
  ASSERT_NE(ZelkaEventScheduleConstructDefault(&schedule, Heap()), nullptr);
  JexStringAssignCStr(&schedule.startTime, "20270104T090000Z");
  ASSERT_TRUE(ZelkaUserCreateScheduledRoom(&user_, &schedule, "sched", &OnCreated));
  // The caller's schedule can go as soon as the call returns, since the start time has reached the
  // membership by then.
  ZelkaEventScheduleDestruct(&schedule);
  EXPECT_EQ(membership_.initialType, JEX_ROOMTYPE_SCHEDULED);
  EXPECT_EQ(membership_.initialStartTime, "20270104T090000Z");
  EXPECT_TRUE(Seen().empty());
  Created(0);
  // Without a schedule: a scheduled room all the same.
  ASSERT_TRUE(ZelkaUserCreateScheduledRoom(&user_, nullptr, "bare", &OnCreated));
  EXPECT_EQ(membership_.initialType, JEX_ROOMTYPE_SCHEDULED);
  // A missing schedule leaves the start time empty while the room type is still scheduled.
  EXPECT_EQ(membership_.initialStartTime, "");
  Created(0);
  EXPECT_EQ(Seen(), (Events{"created 0 room sched", "created 0 room bare"}));
  EXPECT_EQ(ZelkaRoomGetImpl_(&createdRoom)->type, ZELKA_ROOMTYPE_Scheduled);
}

TEST_F(ZelkaUserRoomsTest, TestCallAndTopicRoomsWaitForTheReport) {
  // No announcement comes first: these rooms are created without an id that would have to become
  // an address on the room service.
  ASSERT_TRUE(ZelkaUserCreateTestCallRoom(&user_, "call", &OnCreated));
  Created(0);
  ASSERT_TRUE(ZelkaUserCreateTopicRoom(&user_, "name", "subject", "topic", &OnCreated));
  Created(0);
  EXPECT_EQ(Seen(), (Events{"created 0 room call", "created 0 room topic"}));
  EXPECT_EQ(ZelkaRoomGetImpl_(&createdRoom)->type, ZELKA_ROOMTYPE_Topic);
}

TEST_F(ZelkaRoomTest, TheMediaPortRangeIsTakenOnlyWhenSound) {
  Build();
  // Ports 1 and 65535 are both accepted, and a range of one port (6000 to 6000) is valid. A
  // reversed range is not. The -5 is a port that is present but negative, unlike -1, for which the
  // property is not set.
  struct Row {
    int32_t low, high;  // -1: absent
    bool ok;
  } rows[] = {{5000, 6000, true}, {1, 65535, true},  {0, 6000, false},   {5000, 65536, false},
              {-1, 6000, false},  {7000, 6000, false}, {6000, 6000, true}, {-5, 10, false}};
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.low) + "-" + std::to_string(r.high));
    // The property bag is rebuilt for each row. Otherwise a row without a low port would find the
    // one the previous row had set.
    JexPropertiesDestruct(&framework->reflector.properties);
    JexPropertiesConstruct(&framework->reflector.properties, Heap());
    if (r.low != -1) {
      JexPropertiesSetInt(&framework->reflector.properties, "MEDIA_LOW_PORT", r.low, true);
    }
    JexPropertiesSetInt(&framework->reflector.properties, "MEDIA_HIGH_PORT", r.high, true);
    // No row uses these two values, so a refused range that still wrote to an output would show.
    uint16_t low = 1234, high = 4321;
    EXPECT_EQ(ZelkaRoomGetMediaPortRange(&room_, &low, &high), r.ok);
    if (r.ok) {
      EXPECT_EQ(low, r.low);
      EXPECT_EQ(high, r.high);
    } else {
      EXPECT_EQ(low, 1234);  // the default range stays
      EXPECT_EQ(high, 4321);
    }
  }
}

// The reflector's media proxy and TURN servers reach the room; the user's
// own TURN server wins over the reflector's.
TEST_F(ZelkaRoomTest, TheReflectorsProxyAndTurnServersReachTheRoom) {
  Build();
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  JexProperties* p = &framework->reflector.properties;
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(&room_);
  // Reads the room's current TURN list afresh on each call and copies the texts into std::string
  // before the vector and its strings are destructed.
  auto turnTexts = [&]() {
    std::vector<std::string> texts;
    JexVector<JexString> out;
    EXPECT_TRUE(ZelkaRoomGetTurnServers_(&room_, &out));
    for (const JexString* t = out.begin; t != out.end; ++t) texts.push_back(JexStringGetCStr(t));
    JexVectorStringDestruct(&out);
    return texts;
  };
  // Nothing before a reflector named them.
  EXPECT_EQ(ZelkaRoomGetProxyUdpTransport_(&room_), nullptr);
  EXPECT_TRUE(turnTexts().empty());
  const char* kTurnA = "turn:127.0.0.1:3478?transport=udp&usr=u&pwd=secretA";
  const char* kTurnB = "turn:127.0.0.1:3479?transport=tcp&usr=u&pwd=secretB";
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "PROXY_ADDR", "127.0.0.1", true));
  ASSERT_TRUE(JexPropertiesSetInt(p, "PROXY_PORT", 4443, true));
  // The flag has to be present for the proxy to count, and its value then selects TLS or not. Set
  // to false, it gives a proxy without TLS.
  ASSERT_TRUE(JexPropertiesSetBool(p, "PROXY_ONTLS", false, true));
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "turn.a", kTurnA, true));
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "turn.b", kTurnB, true));
  ZelkaRoomApplyReflectorMedia_(room);
  JexCsZelkaProxyUdpTransport* proxy = ZelkaRoomGetProxyUdpTransport_(&room_);
  ASSERT_NE(proxy, nullptr);
  EXPECT_FALSE(proxy->useTls);
  EXPECT_EQ(turnTexts(), (std::vector<std::string>{kTurnA, kTurnB}));
  // A reflector naming no proxy keeps the one there is; one without either
  // TLS flag names none.
  JexPropertiesDestruct(p);
  JexPropertiesConstruct(p, Heap());
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "PROXY_ADDR", "127.0.0.2", true));
  ASSERT_TRUE(JexPropertiesSetInt(p, "PROXY_PORT", 4443, true));
  ZelkaRoomApplyReflectorMedia_(room);
  // The same pointer shows that the existing proxy was kept, not replaced by an equal one.
  EXPECT_EQ(ZelkaRoomGetProxyUdpTransport_(&room_), proxy);
  EXPECT_EQ(turnTexts().size(), 2u);  // no "turn": unchanged
  // A named proxy replaces it, over TLS 1.2 only.
  ASSERT_TRUE(JexPropertiesSetBool(p, "PROXY_ONTLS12", true, true));
  ZelkaRoomApplyReflectorMedia_(room);
  // Fetched again because the replacement may have released the object the old pointer refers to.
  proxy = ZelkaRoomGetProxyUdpTransport_(&room_);
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->tls12Only);
  // A named proxy with a port outside 1-65535 leaves none.
  ASSERT_TRUE(JexPropertiesSetInt(p, "PROXY_PORT", 70000, true));
  ZelkaRoomApplyReflectorMedia_(room);
  EXPECT_EQ(ZelkaRoomGetProxyUdpTransport_(&room_), nullptr);
  // With a TURN server of the user's own the reflector's leave the list alone.
  ZelkaUser* u = ZelkaUserGet(&user_, "test");
  ASSERT_TRUE(ZelkaUserSettingsSetTurnAddress(&u->settings, "turn:127.0.0.1:5000?transport=udp"));
  // The bag now names a TURN server again, so the unchanged list below is due to the user's own
  // address and not to an empty bag.
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "turn.c", "turn:127.0.0.1:5001?transport=udp", true));
  ZelkaRoomApplyReflectorMedia_(room);
  EXPECT_EQ(turnTexts(), (std::vector<std::string>{kTurnA, kTurnB}));
  // Without it the reflector's list replaces the old one.
  ASSERT_TRUE(ZelkaUserSettingsSetTurnAddress(&u->settings, ""));
  ZelkaRoomApplyReflectorMedia_(room);
  // The list is replaced and not extended: the two earlier servers are gone.
  EXPECT_EQ(turnTexts(), (std::vector<std::string>{"turn:127.0.0.1:5001?transport=udp"}));
}

// The connector's calls drive a real room over the scripted membership.
std::vector<std::string> connectorSeen;
JexSharedVoidPtr connectorRoom{};
TEST_F(ZelkaUserRoomsTest, TheConnectorsRowsReachARealRoom) {
  connectorSeen.clear();
  JexSharedVoidPtrConstructDefault(&connectorRoom);
  Announce();
  ASSERT_TRUE(ZelkaConnectorUserCreateRoomWithId_(
      &user_, "room1", [](const JexSharedVoidPtr*, const JexSharedVoidPtr* room, int32_t result) {
        connectorSeen.push_back("created " + std::to_string(result));
        // The callback's room handle is not the test's to keep, so it takes a counted copy, which
        // it releases at the end. A failed creation passes a null room.
        if (room != nullptr) JexSharedVoidPtrConstructCopy(&connectorRoom, room);
      }));
  Created(0);
  ASSERT_NE(connectorRoom.object, nullptr);
  int marker = 0;
  ZelkaRoomSetUserData(&connectorRoom, &marker);
  EXPECT_EQ(ZelkaRoomGetUserData(&connectorRoom), &marker);
  ZelkaRoomSetMediaFailedCallback_(&connectorRoom, [](const JexSharedVoidPtr*, int32_t reason) {
    connectorSeen.push_back("media failed " + std::to_string(reason));
  });
  ASSERT_TRUE(ZelkaRoomEnter(
      &connectorRoom, nullptr,
      [](const JexSharedVoidPtr*, int32_t r) {
        connectorSeen.push_back("entered " + std::to_string(r));
      },
      [](const JexSharedVoidPtr*, int32_t r) {
        connectorSeen.push_back("exited " + std::to_string(r));
      }));
  membership_.Joined();
  EXPECT_EQ(ZelkaRoomGetState_(&connectorRoom), ZELKA_ROOMSTATE_Entered);
  ASSERT_TRUE(ZelkaRoomAcquireMediaRoute(
      &connectorRoom, [](const JexSharedVoidPtr*) { connectorSeen.push_back("route"); },
      [](const JexSharedVoidPtr*, int32_t r) {
        connectorSeen.push_back("route failed " + std::to_string(r));
      }));
  EXPECT_EQ(ZelkaRoomGetState_(&connectorRoom), ZELKA_ROOMSTATE_MediaRouteAcquiring);
  // Refused because the route is still being acquired, as for a room created without the
  // connector.
  EXPECT_FALSE(ZelkaRoomEnableMedia(&connectorRoom, nullptr, nullptr, nullptr));
  // Leaving is allowed in the middle of an acquisition. The room goes on to Exited and neither
  // route callback runs, which the list at the end confirms.
  ASSERT_TRUE(ZelkaRoomLeave(&connectorRoom));
  membership_.Left();
  EXPECT_EQ(ZelkaRoomGetState_(&connectorRoom), ZELKA_ROOMSTATE_Exited);
  // The listeners go first, so ending the room cannot call back into the application. The handle
  // itself is still valid after the termination and is released separately.
  ZelkaConnectorRoomUnregisterListeners_(&connectorRoom);
  ZelkaConnectorRoomTerminate_(&connectorRoom);
  EXPECT_GE(membership_.terminated, 1);
  JexSharedVoidPtrDestruct(&connectorRoom);
  EXPECT_EQ(connectorSeen, (Events{"created 0", "entered 0", "exited 0"}));
}

// ---- Participants

void OnJoined(const JexSharedVoidPtr*, const JexSharedVoidPtr* p) {
  Add(std::string("joined ") + ZelkaParticipantGetId(p));
}
void OnLeft(const JexSharedVoidPtr*, const JexSharedVoidPtr* p) {
  Add(std::string("left ") + ZelkaParticipantGetId(p));
}

TEST_F(ZelkaRoomTest, ParticipantsJoinAndLeaveThroughTheFamily) {
  Build();
  Enter();
  // Registered before anyone joins, so the lines below come from live events and not from a
  // replay.
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, &OnJoined, &OnLeft, nullptr, nullptr));
  membership_.AddMembers({"alice", "bob"});
  membership_.AddMembers({"me"}, true);  // the local one: not reported
  membership_.RemoveMembers({"alice"});
  EXPECT_EQ(Seen(), (Events{"entered 0", "joined alice", "joined bob", "left alice"}));
  JexSharedVoidPtr local;
  JexTestLent lentLocal_{&local};  // handed to exports as a callback would
  ASSERT_TRUE(ZelkaRoomGetLocalParticipant_(&room_, &local));
  EXPECT_STREQ(ZelkaParticipantGetId(&local), "me");
  // A second added report of one participant changes nothing.
  ZelkaRoomOnParticipantAdded_(&room_, &ZelkaParticipantGetImpl_(&local)->participant);
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, Heap());
  ASSERT_TRUE(ZelkaRoomGetParticipants_(&room_, &all));
  // Bob and the local participant are left. The local one counts here although its arrival was not
  // reported, and the repeated report added no second entry.
  EXPECT_EQ(all.end - all.begin, 2);
  JexVectorSharedVoidPtrDestruct(&all);
  JexSharedVoidPtrDestruct(&local);
  EXPECT_EQ(Seen().size(), 4u);
}

TEST_F(ZelkaRoomTest, TheLocalParticipantIsReportedWhenAsked) {
  Build();
  // Applies to both directions: with it the local participant is reported when joining and when
  // leaving.
  ZelkaRoomReportLocalParticipantOnJoined(&room_, true);
  Enter();
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, &OnJoined, &OnLeft, nullptr, nullptr));
  membership_.AddMembers({"me"}, true);
  membership_.RemoveMembers({"me"});
  EXPECT_EQ(Seen(), (Events{"entered 0", "joined me", "left me"}));
  JexSharedVoidPtr local;
  JexTestLent lentLocal_{&local};  // handed to exports as a callback would
  // Once the local participant has left, the room has none to give, so there is no reference in
  // the handle to release.
  EXPECT_FALSE(ZelkaRoomGetLocalParticipant_(&room_, &local));
}

TEST_F(ZelkaRoomTest, RegistrationReplaysOnlyReportableParticipants) {
  Build();
  Enter();
  // They join before a listener is registered, so the joined lines further down can only come from
  // the replay.
  membership_.AddMembers({"alice", "recorder", "ghost", "bob"});
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, Heap());
  ASSERT_TRUE(ZelkaRoomGetParticipants_(&room_, &all));
  for (JexSharedPtr* p = all.begin; p != all.end; ++p) {
    // The flags are set on the framework's participants, which is where the room's participants
    // read them when asked whether they may be reported.
    const JexSharedPtr* framework = &ZelkaParticipantGetImpl_(p)->participant;
    std::string id = ZelkaParticipantGetId(p);
    if (id == "recorder") JexRemoteParticipantSetMediaFlags(framework, true, false, true);
    if (id == "ghost") JexRemoteParticipantSetMediaFlags(framework, false, true, true);
  }
  JexVectorSharedVoidPtrDestruct(&all);
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, &OnJoined, &OnLeft, nullptr, nullptr));
  std::vector<std::string> s = Seen();
  // The first entry is the room's own "entered 0" and stays in place; only the replayed lines are
  // sorted.
  std::sort(s.begin() + 1, s.end());  // the map's order
  EXPECT_EQ(s, (Events{"entered 0", "joined alice", "joined bob"}));
  // The hidden and recording ones do not leave through left either.
  membership_.RemoveMembers({"recorder", "ghost", "alice"});
  EXPECT_EQ(Seen().back(), "left alice");
  // Three lines from before plus Alice's leaving. The two unreported participants add none, so an
  // application does not hear of someone leaving who had not joined.
  EXPECT_EQ(Seen().size(), 4u);
}

}  // namespace
}  // namespace zelkaroom_test

// The room's remote sources: devices made from each source, their frames,
// show and hide requests and their throttles, the loudest participant, chat
// and the room information timer.
#include "zelkaclient/room/zelkaroomfixture.h"

namespace zelkaroom_test {

namespace {

// Each source kind goes through one add and one remove, with the device list and the events
// checked along the way. The two kinds without a device must leave both untouched.
TEST_F(ZelkaRoomRemoteTest, EachMediaSourceBecomesADeviceOfItsKindOnTheEndpoint) {
  struct Case {
    JexSourceType kind;
    // One digit per device kind in the order camera, microphone, share, so "010" is a single
    // microphone and "101" in a later test is a camera and a share.
    const char* listed;
    Events seen;
  };
  const Case cases[] = {
      {JEX_SOURCETYPE_InteractiveVideo, "100", {"camera added bob", "camera removed bob"}},
      {JEX_SOURCETYPE_InteractiveAudio, "010", {"microphone added bob", "microphone removed bob"}},
      {JEX_SOURCETYPE_NoninteractiveVideo, "001", {"share added bob", "share removed bob"}},
      {JEX_SOURCETYPE_InteractiveOther, "000", {}},
      {JEX_SOURCETYPE_NoninteractiveAudio, "000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The event log is shared by the rows, so without this a row would also see the events of the
    // row before and of its own participant's arrival.
    Clear();
    EngineParticipant bob("bob", {c.kind});
    // The participant has to be known to the room before its source is raised, because a source of
    // an unknown participant makes no device.
    ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
    // The last argument is what happened to the source: 0 added, 1 removed, 2 updated. The middle
    // one is the index into the kinds the participant was built with.
    Raise(&bob, 0, 0);
    EXPECT_EQ(Listed(), c.listed);
    Raise(&bob, 0, 1);
    EXPECT_EQ(Listed(), "000");
    EXPECT_EQ(Seen(), c.seen);
    // Each row builds another "bob", so this one leaves before its handle goes out of scope and
    // before the next row adds the same id.
    ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  }
}

// An occupant that left and came back (the room entered again after its
// host restarted) arrives under a new engine participant before the old
// one's departure: the old one leaves then, with its devices, the new one
// stays, and the old one's late departure finds nothing.
TEST_F(ZelkaRoomRemoteTest, AnOccupantBackUnderANewEngineParticipantReplacesTheOldOne) {
  // Joined and left go into the same log as the device events, which lets the final comparison fix
  // the order between participants and their devices.
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(
      &room_,
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* p) {
        Add(std::string("joined ") + ZelkaParticipantGetId(p));
      },
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* p) {
        Add(std::string("left ") + ZelkaParticipantGetId(p));
      },
      nullptr, nullptr));
  EngineParticipant first("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &first.handle);
  Raise(&first, 0, 0);
  EXPECT_EQ(Listed(), "100");
  // Same id but another engine object: the room has to tell the two apart by handle, while the id
  // shows that they are the same occupant.
  EngineParticipant again("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &again.handle);
  EXPECT_EQ(Listed(), "000") << "the first one's camera left with it";
  ZelkaRoomOnParticipantRemoved_(&room_, &first.handle);  // late
  JexSharedVoidPtr participant;
  // The failed lookup gives nothing to release. The successful one below hands out a reference,
  // which is why only that one is followed by a destruct.
  EXPECT_FALSE(ZelkaParticipantFromFramework_(&first.handle, &participant));
  ASSERT_TRUE(ZelkaParticipantFromFramework_(&again.handle, &participant)) << "the new one stays";
  JexSharedVoidPtrDestruct(&participant);
  // The new participant starts without devices. Its camera appears only when its own source is
  // raised, although the old one had a camera of the same kind.
  Raise(&again, 0, 0);
  EXPECT_EQ(Listed(), "100");
  // The replacement is told as "left bob", then "camera removed bob", then "joined bob". The late
  // removal adds no second "left bob", and the last removal comes after this comparison.
  EXPECT_EQ(Seen(), (Events{"joined bob", "camera added bob", "left bob", "camera removed bob",
                            "joined bob", "camera added bob"}));
  ZelkaRoomOnParticipantRemoved_(&room_, &again.handle);
  EXPECT_EQ(Listed(), "000");
}

TEST_F(ZelkaRoomRemoteTest, SourcesOfTheLocalParticipantOfBotsAndOfStrangersMakeNoDevice) {
  EngineParticipant me("me", {JEX_SOURCETYPE_InteractiveVideo}, true);
  EngineParticipant bot("bot", {JEX_SOURCETYPE_InteractiveVideo});
  // Application type 4 is the one difference between bot and bob, whose source has the same kind
  // and does get a device.
  JexRemoteParticipantSetApplicationType(&bot.handle, 4);
  EngineParticipant stranger("stranger", {JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  // The stranger is left out on purpose: its handle has no participant in the room, so its source
  // events have nobody to belong to.
  for (EngineParticipant* p : {&me, &bot, &bob}) ZelkaRoomOnParticipantAdded_(&room_, &p->handle);
  Clear();
  for (EngineParticipant* p : {&me, &bot, &stranger}) Raise(p, 0, 0);
  EXPECT_EQ(Listed(), "000");
  // A source reported twice has one device.
  Raise(&bob, 0, 0);
  Raise(&bob, 0, 0);
  EXPECT_EQ(Listed(), "100");
  EXPECT_EQ(Seen(), (Events{"camera added bob"}));
  // Removing a source of a stranger, or one never added, changes nothing.
  Raise(&stranger, 0, 1);
  // The local participant is in the room but got no device, so removing its source has nothing to
  // take away. Bob's camera must survive both calls, since all these sources are of the same kind.
  Raise(&me, 0, 1);
  EXPECT_EQ(Listed(), "100");
  for (EngineParticipant* p : {&me, &bot, &bob}) ZelkaRoomOnParticipantRemoved_(&room_, &p->handle);
  EXPECT_EQ(Listed(), "000");
}

// Three ways for a device to go without its source being removed first: the participant leaves
// (bob), media ends (carol), the room is destroyed (carol again, and dave).
TEST_F(ZelkaRoomRemoteTest, DevicesGoWithTheirParticipantTheRoomsMediaAndTheRoom) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  Raise(&bob, 1, 0);
  EXPECT_EQ(Listed(), "110");
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  EXPECT_EQ(Listed(), "000");
  EngineParticipant carol("carol", {JEX_SOURCETYPE_NoninteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &carol.handle);
  Raise(&carol, 0, 0);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // Media is announced as begun and then as ended. The end takes away the devices of participants
  // who stay, so carol remains in the room and her source can be raised again below.
  ZelkaRoomAnnounceRemoteSinks_(impl, true);
  ZelkaRoomAnnounceRemoteSinks_(impl, false);  // media ended
  EXPECT_EQ(Listed(), "000");
  // Sources added again after media came back, then the room destroyed.
  Raise(&carol, 0, 0);
  EngineParticipant dave("dave", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &dave.handle);
  Raise(&dave, 0, 0);
  EXPECT_EQ(Listed(), "101");
  // Carol and dave are still in the room here, so destroying it has to remove their devices. The
  // default construction afterwards leaves room_ a valid empty pointer for whatever destructs it
  // next.
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  EXPECT_EQ(Listed(), "000");
  Events s = Seen();
  // Events are counted one by one rather than compared as a list, which leaves their order free
  // while still catching a removal told twice.
  EXPECT_EQ(std::count(s.begin(), s.end(), "camera removed bob"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "microphone removed bob"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "share removed carol"), 1);
  // Carol's share goes twice: once at the end of media, with the room still there, and once while
  // the room is destroyed, when the event can no longer name a room. The suffix keeps the two
  // counts apart.
  EXPECT_EQ(std::count(s.begin(), s.end(), "share removed carol (no room)"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "camera removed dave (no room)"), 1);
}

std::atomic<int> framesHeard{0};
void OnCameraFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                   void*) {
  ++framesHeard;
}

TEST_F(ZelkaRoomRemoteTest, FramesReachTheDeviceOfTheirSourceUntilItGoes) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  ZelkaRemoteCamera* camera = Camera(&bob);
  ASSERT_NE(camera, nullptr);
  // The counter is global and outlives a test, so it is set back before the callback is
  // registered.
  framesHeard = 0;
  ASSERT_TRUE(ZelkaRemoteCameraRegisterFrameEventListener(camera, &OnCameraFrame, nullptr));
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr,
                                                  0, nullptr, Heap(), Heap()),
            nullptr);
  // This reference keeps the source usable for the frame sent after its removal, and is given back
  // at the end of the test.
  JexSharedPtr source = bob.Source(0);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  EXPECT_EQ(framesHeard.load(), 2);
  Raise(&bob, 0, 1);
  // The source object still exists but its device is gone, so the third frame must not be heard
  // and the count stays at 2.
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  EXPECT_EQ(framesHeard.load(), 2);
  JexSharedPtrDestruct(&source);
  JexVideoFrameDestruct(&frame);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

// States are reported as numbers: the paused microphone reports 8 right after it is added and 9
// once it runs again, and the camera reports 12 when it becomes controllable.
TEST_F(ZelkaRoomRemoteTest, PauseAndCameraControlChangesAreReportedAsStates) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveAudio, JEX_SOURCETYPE_InteractiveVideo},
                        false, {{"paused", "true"}});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Clear();
  Raise(&bob, 0, 0);
  Raise(&bob, 1, 0);
  bob.SetProperty(0, "paused", "false");
  // The update event makes the room read the source again and compare it with the state it last
  // reported.
  Raise(&bob, 0, 2);
  // Preset support makes the camera controllable; an update that changes
  // nothing reports nothing.
  {
    JexSharedPtr s = bob.Source(1);
    auto* r = static_cast<JexRemoteSource*>(JexSharedPtrGet(&s));
    // The flag belongs to the engine's own source record, so it is written under that record's
    // lock, which is left before the update is raised.
    JexCriticalSectionEnter(&r->lock);
    r->source.cameraControl.hasPresetSupport = true;
    JexCriticalSectionLeave(&r->lock);
    JexSharedPtrDestruct(&s);
  }
  Raise(&bob, 1, 2);
  Raise(&bob, 1, 2);
  EXPECT_EQ(Seen(), (Events{"microphone added bob", "microphone state 8", "camera added bob",
                            "microphone state 9", "camera state 12"}));
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

TEST_F(ZelkaRoomRemoteTest, AGrantedStaticSinkShowsItsSourceAndAStopHidesIt) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  JexShowParameters p{};
  p.flags = JEX_SHOWPARAMETERS_WindowSize;
  p.width = 640;
  p.height = 360;
  EXPECT_TRUE(ZelkaRoomShowStaticSource_(&room_, "s0", &p));
  // An id that belongs to no source in the room is refused rather than passed on to the engine.
  EXPECT_FALSE(ZelkaRoomShowStaticSource_(&room_, "nobody's", &p));
  // The room's resource manager takes the sink request before media too;
  // the camera is shown statically (the manager's pass over the sinks may
  // show it again at the same size) and a stop withdraws it from the
  // engine. A room that is gone takes no request.
  ZelkaRemoteCamera* camera = Camera(&bob);
  ASSERT_NE(camera, nullptr);
  // The interval is in nanoseconds: 1000000000 / 33333333 gives 30 frames a second.
  EXPECT_TRUE(ZelkaRoomAddVideoSinkRequest_(&room_, "s0", 640, 360, 33333333, true));
  JexSharedVoidPtr none{};
  EXPECT_FALSE(ZelkaRoomAddVideoSinkRequest_(&none, "s0", 640, 360, 33333333, true));
  auto completion = [](const JexSharedVoidPtr*, void*) {};
  // This request raises the count of static streams to 1. The completion does nothing because the
  // test reads the outcome from that count and from the recorded engine requests.
  ASSERT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 640, 360, 33333333, completion, nullptr));
  EXPECT_EQ(ZelkaRoomGetImpl_(&room_)->staticVideoStreams.load(), 1);
  // A size and interval of zero are how a renderer says stop: the static stream is given back and
  // the engine gets a hide.
  EXPECT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 0, 0, 0, completion, nullptr));
  EXPECT_EQ(ZelkaRoomGetImpl_(&room_)->staticVideoStreams.load(), 0);
  // At least one show and the final hide. The exact number is left open because the resource
  // manager may repeat the show.
  ASSERT_GE(sourceRequests.size(), 2u);
  EXPECT_EQ(sourceRequests.back(), "hide s0");
  // Every entry before the last must be the same show. Writing i + 1 < size() leaves out the
  // closing hide without subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < sourceRequests.size(); ++i)
    EXPECT_EQ(sourceRequests[i], "show s0 640x360") << i;
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

// A room with media whose engine divides no resources (its resource
// manager is off) shows a source a renderer asks for straight away, with
// the size the renderer draws it at, so that the conference's show carries
// it; a renderer's stop hides it.
TEST_F(ZelkaRoomRemoteTest, WithoutAResourceManagerASinkRequestShowsItsSourceAtItsSize) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // The state is stored directly, with no conference entered, and the old value is put back before
  // the participant is removed so that later steps see the room's real state.
  const int32_t before = impl->state.load();
  impl->state.store(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRemoteCamera* camera = Camera(&bob);
  ASSERT_NE(camera, nullptr);
  auto completion = [](const JexSharedVoidPtr*, void*) {};
  ASSERT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 160, 90, 66666666, completion, nullptr));
  EXPECT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 0, 0, 0, completion, nullptr));
  // The whole list is compared here, unlike in the test with a resource manager: with nobody to
  // repeat a show, one request gives exactly one show and one stop gives one hide.
  EXPECT_EQ(sourceRequests, (std::vector<std::string>{"show s0 160x90", "hide s0"}));
  impl->state.store(before);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

// Three frames are sent while the renderers come and go: the first reaches view-1, the second
// both, the third view-2. Each log therefore holds two frames, with its own add line in front.
TEST_F(ZelkaRoomRemoteTest, RemoteCamerasReachTheRoomsRenderersWithTheirFrames) {
  std::vector<std::string> first, second;
  JexSharedVoidPtr one, two;
  // The address of the vector is handed to the renderer as its context, and the recording
  // callbacks append to it. The vectors are declared first so that they outlive the renderers.
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&one, "view-1", "One", &kRecordingRenderer, &first,
                                               "", Heap()),
            nullptr);
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&two, "view-2", "Two", &kRecordingRenderer,
                                               &second, "", Heap()),
            nullptr);
  ZelkaRoomAddLocalRenderer(&room_, &one, false);
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  // The microphone must not show up in the renderers: each log has a single add line, the
  // camera's.
  Raise(&bob, 1, 0);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr,
                                                  0, nullptr, Heap(), Heap()),
            nullptr);
  JexSharedPtr source = bob.Source(0);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  // A renderer added later takes the cameras already there.
  ZelkaRoomAddLocalRenderer(&room_, &two, false);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  // Removing a renderer closes the streams it still has, hence the "remove stream source 0" at the
  // end of its log although bob's camera goes on.
  ZelkaRoomRemoveLocalRenderer(&room_, &one);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  EXPECT_EQ(first, (std::vector<std::string>{"add stream source 0 remote", "frame 7", "frame 7",
                                             "remove stream source 0"}));
  EXPECT_EQ(second, (std::vector<std::string>{"add stream source 0 remote", "frame 7",
                                              "frame 7"}));
  // The source going takes its stream away.
  Raise(&bob, 0, 1);
  // Checked on view-2 alone, since view-1 left the room earlier and already had its stream
  // removed.
  EXPECT_EQ(second.back(), "remove stream source 0");
  JexSharedPtrDestruct(&source);
  JexVideoFrameDestruct(&frame);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  // The renderer is taken out of the room before the test gives up its own reference to it.
  ZelkaRoomRemoveLocalRenderer(&room_, &two);
  JexSharedVoidPtrDestruct(&one);
  JexSharedVoidPtrDestruct(&two);
}

void OnUnprocessedChanged(const JexSharedVoidPtr*, bool active) {
  Add(std::string("unprocessed ") + (active ? "on" : "off"));
}

// The flag needs both an audio source and the signal "unprocessed". The second row fails the
// signal and the third the type, and both must stay silent.
TEST_F(ZelkaRoomRemoteTest, OnlyAnUnprocessedLocalMicrophoneSwitchesTheUnprocessedAudioFlag) {
  ASSERT_TRUE(ZelkaRoomRegisterUnprocessedAudioEventListener(&room_, nullptr,
                                                             &OnUnprocessedChanged));
  struct Case {
    int32_t type;
    const char* signal;
    Events seen;
  };
  const Case cases[] = {
      {JEX_SOURCETYPE_InteractiveAudio, "unprocessed", {"unprocessed on", "unprocessed off"}},
      {JEX_SOURCETYPE_InteractiveAudio, "speech", {}},
      {JEX_SOURCETYPE_InteractiveVideo, "unprocessed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    Clear();
    JexSharedPtr source;
    ASSERT_NE(JexLocalSourceConstruct(&source, c.type, nullptr, "Mic", nullptr, nullptr, nullptr,
                                      Heap()),
              nullptr);
    // The signal has to be on the source before it is shown, because showing is what makes the
    // room look at it.
    ASSERT_TRUE(JexLocalSourceSetSignal(&source, c.signal));
    // Shown twice, hidden twice: each change is told once.
    Events_()->ShowLocalSource(Framework(), &source, nullptr, nullptr);
    Events_()->ShowLocalSource(Framework(), &source, nullptr, nullptr);
    Events_()->HideLocalSource(Framework(), &source, nullptr);
    Events_()->HideLocalSource(Framework(), &source, nullptr);
    EXPECT_EQ(Seen(), c.seen);
    JexSharedPtrDestruct(&source);
  }
}

std::vector<std::string> hides;
// Returning true reports the hide as done to ZelkaRoomHideSelected_, whose result the test checks.
bool RecordHide(const JexSharedPtr*, uint32_t generation) {
  hides.push_back(std::to_string(generation));
  return true;
}
std::vector<std::string> timedShows;
// An entry reads generation:height, so "4:360" is generation 4 asked for at height 360. A request
// without parameters would read "4:none".
bool RecordTimedShow(const JexSharedPtr*, uint32_t generation, const JexShowParameters* p) {
  timedShows.push_back(std::to_string(generation) + ":" +
                       (p != nullptr ? std::to_string(p->height) : std::string("none")));
  return true;
}

// Two generations each have a request waiting when one of them is hidden. The other one's must
// still go out, which shows that the throttle keeps its requests by generation.
TEST_F(ZelkaRoomRemoteTest, HidingAGenerationDropsWhatTheTimedThrottleKeptForIt) {
  hides.clear();
  timedShows.clear();
  // These setters take no room: the functions apply to every room in the process, so each test
  // that sets them has to clear them again before it ends.
  ZelkaRoomSetShowSelectedFunction_(&RecordTimedShow);
  ZelkaRoomSetHideSelectedFunction_(&RecordHide);
  ASSERT_TRUE(ZelkaRoomSetShowThrottle(&room_, ZELKA_ROOMSHOWTHROTTLE_Timed));
  JexShowParameters p{};
  p.flags = JEX_SHOWPARAMETERS_WindowSize;
  p.width = 640;
  for (uint32_t generation : {4u, 5u}) {
    p.height = 360;
    EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, generation, &p));  // the first goes at once
    p.height = 480;
    EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, generation, &p));  // kept
  }
  // The hide comes before the timer callback on purpose. It must throw away the kept 5:480, or the
  // source would be shown again right after it was hidden.
  EXPECT_TRUE(ZelkaRoomHideSelected_(&room_, 5));
  // Calling the timer's callback directly stands in for the interval running out, so the test need
  // not wait. Only generation 4 has something left, which gives "4:480".
  ZelkaRoomShowThrottleTimerCallback(ZelkaRoomGetImpl_(&room_));
  EXPECT_EQ(timedShows, (std::vector<std::string>{"4:360", "5:360", "4:480"}));
  EXPECT_EQ(hides, (std::vector<std::string>{"5"}));
  ZelkaRoomSetShowSelectedFunction_(nullptr);
  ZelkaRoomSetHideSelectedFunction_(nullptr);
  EXPECT_FALSE(ZelkaRoomHideSelected_(&room_, 4));  // no way to hide
}

void OnLoudest(const JexSharedVoidPtr*, const JexSharedVoidPtr* p, bool audioOnly, bool isStatic) {
  Add(std::string("loudest ") + ZelkaParticipantGetId(p) + (audioOnly ? " audio only" : "") +
      (isStatic ? " static" : " dynamic"));
}

// Five participants are named loudest in turn. Bob has no camera and is told as audio only,
// carol's camera is in no renderer (static), dave's is in one (dynamic), and the bot and the
// stranger are not told at all.
TEST_F(ZelkaRoomRemoteTest, TheLoudestParticipantIsToldWithItsCameras) {
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, nullptr, nullptr, nullptr,
                                                        &OnLoudest));
  std::vector<std::string> log;
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "One", &kRecordingRenderer,
                                               &log, "", Heap()),
            nullptr);
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveAudio});
  EngineParticipant carol("carol", {JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant dave("dave", {JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant bot("bot", {JEX_SOURCETYPE_InteractiveAudio});
  JexRemoteParticipantSetApplicationType(&bot.handle, 4);
  for (EngineParticipant* p : {&bob, &carol, &dave, &bot}) {
    ZelkaRoomOnParticipantAdded_(&room_, &p->handle);
    Raise(p, 0, 0);
  }
  // Dave's camera is placed dynamically in a renderer, carol's is taken
  // out of it again.
  ZelkaRoomAddLocalRenderer(&room_, &renderer, false);
  {
    JexSharedVoidPtr participant;
    ASSERT_TRUE(ZelkaParticipantFromFramework_(&carol.handle, &participant));
    JexVector<JexSharedPtr> cameras;
    JexVectorSharedVoidPtrConstructDefault(&cameras, Heap());
    ASSERT_TRUE(ZelkaParticipantGetRemoteCameras_(&participant, &cameras));
    // Fatal on purpose: the first element is read next, and that would be invalid on an empty
    // vector.
    ASSERT_EQ(cameras.end - cameras.begin, 1);
    EXPECT_TRUE(ZelkaDeviceRemoveFromLocalRenderer(
        static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(cameras.begin)), &renderer));
    // The vector's references to the cameras and the reference to the participant are both given
    // back before the loudest events are raised.
    JexVectorSharedVoidPtrDestruct(&cameras);
    JexSharedVoidPtrDestruct(&participant);
  }
  // Drops what the arrivals, the devices and the renderer logged, so that the comparison below
  // holds loudest events alone.
  Clear();
  EngineParticipant stranger("stranger", {});
  for (EngineParticipant* p : {&bob, &carol, &dave, &bot, &stranger})
    Events_()->LoudestParticipantChanged(Framework(), &p->handle, nullptr);
  EXPECT_EQ(Seen(), (Events{"loudest bob audio only static", "loudest carol static",
                            "loudest dave dynamic"}));
  for (EngineParticipant* p : {&bob, &carol, &dave, &bot})
    ZelkaRoomOnParticipantRemoved_(&room_, &p->handle);
  ZelkaRoomRemoveLocalRenderer(&room_, &renderer);
  JexSharedVoidPtrDestruct(&renderer);
}

// One thread delivers frames without pause while this one removes and adds the source 50 times and
// then removes the participant. The test is about surviving that overlap; the only value compared
// is the empty device list at the end.
TEST_F(ZelkaRoomRemoteTest, FramesRaceTheirSourceComingAndGoing) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr,
                                                  0, nullptr, Heap(), Heap()),
            nullptr);
  JexSharedPtr source = bob.Source(0);
  std::atomic<bool> done{false};
  // The thread uses source, frame and done by reference, so all three must stay until it is
  // joined. Put no fatal assertion between here and the join: returning early would destroy a
  // running std::thread, which ends the process.
  std::thread media([&] {
    while (!done.load()) Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  });
  for (int i = 0; i < 50; ++i) {
    Raise(&bob, 0, 1);
    Raise(&bob, 0, 0);
  }
  // Each round ends with the source added, so this removal meets a live camera while frames are
  // still arriving.
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  done = true;
  media.join();
  EXPECT_EQ(Listed(), "000");
  // Released after the join, when nobody can pass the source or the frame to the room any more.
  JexSharedPtrDestruct(&source);
  JexVideoFrameDestruct(&frame);
}

TEST_F(ZelkaRoomTest, MaxAudioSourcesWaitForTheEndOfLowBandwidth) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // With no low bandwidth in force the limit goes to the membership at once, which makes the
  // missing call for 7 below meaningful.
  ZelkaRoomSetMaxAudioSources(&room_, 5);
  EXPECT_EQ(membership_.Count("SetMaxAudioSources(5)"), 1);
  impl->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_TRUE(ZelkaRoomSetMaxAudioSources(&room_, 7));  // kept, not sent
  EXPECT_EQ(membership_.Count("SetMaxAudioSources(7)"), 0);
  // The refused send still returns true and keeps its value: 7 replaces 5 in the room although the
  // membership has only heard of 5.
  EXPECT_EQ(impl->maxAudioSources.load(), 7u);
  impl->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_None);
  // The id and the create token can both be replaced while the room is entered, and the getters
  // give back the new text.
  ASSERT_TRUE(ZelkaRoomSetId_(&room_, "room2"));
  EXPECT_STREQ(ZelkaRoomGetId(&room_)->text, "room2");
  ASSERT_TRUE(ZelkaRoomSetCreateToken_(&room_, "token2"));
  EXPECT_STREQ(ZelkaRoomGetCreateToken_(&room_)->text, "token2");
}

// The minimum size is half the requested one but no more than 320 by 180: 320x180 gives 160x90,
// 640x360 gives 320x180, and 1920x1080 is held at 320x180 instead of 960x540. The maximum size is
// the request itself.
TEST_F(ZelkaRoomTest, SinkRequestsCarrySixConstraintsFromTheSizeAndInterval) {
  struct Case {
    bool slot;
    uint32_t width, height;
    // Nanoseconds between frames. It becomes the minimum interval unchanged, even when it is 0.
    int64_t interval;
    // Sets the longest interval allowed: 66666666, or 15 frames a second, when true, and
    // 1000000000, or one frame a second, when false. The slot builder takes no such argument, and
    // its rows list true because they expect the 15.
    bool atLeast15;
    // A named request keeps the id it was given, while a slot request makes one from its number,
    // as slot 3 becomes "SLOT:3".
    const char* id;
    uint64_t values[6];  // max/min width, max/min height, max/min interval
  };
  const Case cases[] = {
      {false, 320, 180, 33333333, false, "cam", {320, 160, 180, 90, 1000000000, 33333333}},
      {false, 1920, 1080, 33333333, true, "cam", {1920, 320, 1080, 180, 66666666, 33333333}},
      {false, 640, 360, 400000000, false, "cam", {640, 320, 360, 180, 1000000000, 400000000}},
      {true, 1280, 720, 33333333, true, "SLOT:3", {1280, 320, 720, 180, 66666666, 33333333}},
      {true, 640, 360, 0, true, "SLOT:3", {640, 320, 360, 180, 66666666, 0}},
  };
  // The order has to match the values of each row, since both are read with the same index.
  const char* const names[6] = {JexMaxWidthConstraint,         JexMinWidthConstraint,
                                JexMaxHeightConstraint,        JexMinHeightConstraint,
                                JexMaxFrameIntervalConstraint, JexMinFrameIntervalConstraint};
  ASSERT_TRUE(JexResourceManagerInitialize());  // the constraint registry
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    JexVideoSinkConstraints s;
    ASSERT_TRUE(c.slot ? ZelkaRoomBuildSlotSinkRequest(&s, c.width, c.height, c.interval, 3,
                                                       nullptr, Heap())
                       : ZelkaRoomBuildNamedSinkRequest(&s, c.width, c.height, c.interval,
                                                        nullptr, c.atLeast15, "cam", Heap()));
    EXPECT_STREQ(s.id.text, c.id);
    // Kind 1 is a named sink, whose slot stays -1, and kind 2 a slot sink.
    EXPECT_EQ(s.idKind, c.slot ? 2 : 1);
    EXPECT_EQ(s.slot, c.slot ? 3 : -1);
    for (int i = 0; i < 6; ++i) {
      JexConstraint* k = JexConstraintsFindObject(&s.constraints, names[i], nullptr);
      ASSERT_NE(k, nullptr) << names[i];
      EXPECT_EQ(k->value.u64, c.values[i]) << names[i];
    }
    JexVideoSinkConstraintsDestruct(&s);
  }
  JexResourceManagerUninitialize();
}

// ---- Show throttle

std::vector<std::string> shows;
bool RecordShow(const JexSharedPtr*, uint32_t generation, const JexShowParameters* p) {
  shows.push_back(std::to_string(generation) + ":" +
                  (p != nullptr ? std::to_string(p->height) : std::string("none")));
  return true;
}
// The width follows from the height at 16 to 9 in whole numbers: 360 gives 640, and 200 gives 355
// with the rest cut off.
JexShowParameters Height(uint64_t h) {
  JexShowParameters p{};
  p.flags = JEX_SHOWPARAMETERS_WindowSize;
  p.width = h * 16 / 9;
  p.height = h;
  return p;
}

// The change is measured from the height last sent, not from the one last asked for. That is why
// 540 passes: it is 50 % above the sent 360 but only 12.5 % above the dropped 480.
TEST_F(ZelkaRoomTest, TheSizedThrottleLetsThroughOnlyTheThresholdsChanges) {
  Build();
  shows.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordShow);
  EXPECT_EQ(ZelkaRoomGetShowThrottle(&room_), ZELKA_ROOMSHOWTHROTTLE_Sized);
  EXPECT_EQ(ZelkaRoomGetShowThrottleTimerInterval(&room_), 1u);
  EXPECT_EQ(ZelkaRoomGetShowThrottleWindowSizeChangeThreshold(&room_), 40u);
  const uint64_t heights[] = {360, 480, 540, 540, 200};
  for (uint64_t h : heights) {
    JexShowParameters p = Height(h);
    // A dropped request also returns true, so the result does not tell whether anything was sent;
    // the recorded list does.
    EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 3, &p));
  }
  // A request without parameters has no height to compare and goes through, recorded as "3:none".
  EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 3, nullptr));
  // 480 is 33 % of 360: dropped; 540 is 50 %: sent; 540 again: dropped; 200
  // is 62 % down from 540: sent.
  EXPECT_EQ(shows, (Events{"3:360", "3:540", "3:200", "3:none"}));
  ZelkaRoomSetShowSelectedFunction_(nullptr);
}

// Arguments are the old height, the new height and the threshold in percent. An old height of zero
// allows no percentage, so it lets everything through, even zero to zero. From 360 to 0 is a
// change of 100 %.
TEST_F(ZelkaRoomTest, AnOldHeightOfZeroLetsTheRequestThrough) {
  EXPECT_TRUE(ZelkaRoomShowThrottleCheckWindowSize_(0, 480, 40));
  EXPECT_TRUE(ZelkaRoomShowThrottleCheckWindowSize_(0, 0, 40));
  EXPECT_FALSE(ZelkaRoomShowThrottleCheckWindowSize_(360, 480, 40));
  EXPECT_TRUE(ZelkaRoomShowThrottleCheckWindowSize_(360, 540, 40));
  EXPECT_TRUE(ZelkaRoomShowThrottleCheckWindowSize_(360, 0, 40));
}

TEST_F(ZelkaRoomTest, SetShowThrottleRefusesUnknownAndUnchangedTypes) {
  Build();
  EXPECT_FALSE(ZelkaRoomSetShowThrottle(&room_, 3));
  EXPECT_FALSE(ZelkaRoomSetShowThrottle(&room_, -1));
  // Sized is what a new room already has, so setting it again counts as no change and is refused
  // like an unknown type. The getter below shows that none of the refusals altered it.
  EXPECT_FALSE(ZelkaRoomSetShowThrottle(&room_, ZELKA_ROOMSHOWTHROTTLE_Sized));
  EXPECT_EQ(ZelkaRoomGetShowThrottle(&room_), ZELKA_ROOMSHOWTHROTTLE_Sized);
  EXPECT_TRUE(ZelkaRoomSetShowThrottle(&room_, ZELKA_ROOMSHOWTHROTTLE_None));
  shows.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordShow);
  JexShowParameters p = Height(360);
  EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 1, &p));  // none: nothing is sent
  EXPECT_TRUE(shows.empty());
  ZelkaRoomSetShowSelectedFunction_(nullptr);
}

TEST_F(ZelkaRoomTest, TheTimedThrottleSendsTheFirstAtOnceAndThenTheNewestPerInterval) {
  Build();
  shows.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordShow);
  // An interval this long keeps the real timer from firing during the test, so the callback called
  // by hand is the only expiry.
  ASSERT_TRUE(ZelkaRoomSetShowThrottleTimerInterval(&room_, 3600));  // the test expires it
  ASSERT_TRUE(ZelkaRoomSetShowThrottle(&room_, ZELKA_ROOMSHOWTHROTTLE_Timed));
  // 360 goes at once, 480 is kept, and 540 takes its place. When the interval ends 540 is sent and
  // 480 never is.
  const uint64_t heights[] = {360, 480, 540};
  for (uint64_t h : heights) {
    JexShowParameters p = Height(h);
    EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 5, &p));
  }
  JexShowParameters p = Height(720);
  // Generation 6 has its own first request, which goes at once although generation 5 is already
  // waiting for the timer.
  EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 6, &p));
  EXPECT_EQ(shows, (Events{"5:360", "6:720"}));
  JexShowParameters q = Height(100);
  EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 6, &q));
  ZelkaRoomShowThrottleTimerCallback(ZelkaRoomGetImpl_(&room_));
  // The order in which the callback serves the generations is left open, so only the two entries
  // it added are sorted. The two sent at once keep their order.
  std::sort(shows.begin() + 2, shows.end());
  EXPECT_EQ(shows, (Events{"5:360", "6:720", "5:540", "6:100"}));
  ZelkaRoomSetShowSelectedFunction_(nullptr);
}

// ---- Video sinks

std::vector<uint32_t> shownRates;
bool RecordRate(const JexSharedPtr*, uint32_t, const JexShowParameters* p) {
  // 9999 marks a show without parameters, so that it can't be mistaken for the frame rate of 0
  // this test expects.
  shownRates.push_back(p != nullptr ? p->frameRate : 9999);
  return true;
}

TEST_F(ZelkaRoomTest, ASinkConfigurationWithNoIntervalGivesFrameRateZero) {
  // The rate is 1000000000 divided by the interval. Zero must be caught before the division, and a
  // negative interval is treated the same way.
  EXPECT_EQ(ZelkaRoomFrameRateFromInterval_(0), 0u);
  EXPECT_EQ(ZelkaRoomFrameRateFromInterval_(-5), 0u);
  EXPECT_EQ(ZelkaRoomFrameRateFromInterval_(33333333), 30u);
  Build();
  shownRates.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordRate);
  ZelkaRoomVideoSinkConfigChangedCallback(&room_, 2, 0, 640, 360, 0, 1000, -1);
  ZelkaRoomVideoSinkConfigChangedCallback(&room_, 2, 1, 640, 360, 66666666, 1000, -1);
  // No interval gives 0, and 66666666 gives 15. Both configurations still lead to a show, so a
  // missing interval does not hold the request back.
  EXPECT_EQ(shownRates, (std::vector<uint32_t>{0, 15}));
  ZelkaRoomSetShowSelectedFunction_(nullptr);
  JexShowParameters p;
  // 5000000000 is above 4294967295, the most that 32 bits hold. The parameters are still built,
  // but with the flags for pixel rate and bandwidth left clear.
  ASSERT_TRUE(ZelkaRoomBuildShowParameters_(1, 1, 0, 5000000000ull, 5000000000LL, false, &p));
  EXPECT_EQ(p.flags & (JEX_SHOWPARAMETERS_PixelRate | JEX_SHOWPARAMETERS_Bandwidth), 0u);
}

// The count is the number of video sinks less the static streams, held at zero. A new room starts
// from 16.
TEST_F(ZelkaRoomTest, TheDynamicSourceCountNeverGoesBelowZero) {
  Build();
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 16);
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 4);
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 4);
  for (int i = 0; i < 6; ++i) ZelkaRoomUpdateStaticSourceCount_(&room_, true);
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 0);  // 4 - 6: none, not -2
  // Eight decrements against six increments: the static count has to stop at 0 as well. At -2 the
  // dynamic count would come out as 6 instead of 4.
  for (int i = 0; i < 8; ++i) ZelkaRoomUpdateStaticSourceCount_(&room_, false);
  EXPECT_EQ(ZelkaRoomGetImpl_(&room_)->staticVideoStreams.load(), 0);
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 4);
}

// ---- Endpoint settings and low bandwidth

uint32_t HalfVideos(const JexSharedVoidPtr*, int32_t event) { return event == 1 ? 2 : 9; }

TEST_F(ZelkaRoomTest, ReenablingLowBandwidthHandlingClearsTheStopLatch) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // The callback decides how many remote videos are allowed: 2 for event 1, which turning video
  // off gives, and 9 for any other event. The number therefore shows which event the room passed
  // on.
  ZelkaRoomConfigureLowBandwidth_(&room_, true, 1, &HalfVideos);
  ZelkaRoomOnLowBandwidth_(&room_, ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), 2u);
  // Stopping while video is off gives video back and latches.
  ZelkaRoomConfigureLowBandwidth_(&room_, false, 1, &HalfVideos);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_Stopped);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), 9u);
  // While handling is stopped the monitor's event must change nothing, or video would go off again
  // with nobody handling its return.
  ZelkaRoomOnLowBandwidth_(&room_, ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_Stopped);
  // On again: the monitor's events count again.
  ZelkaRoomConfigureLowBandwidth_(&room_, true, 1, &HalfVideos);
  // Turning handling on starts from None and does not bring back the VideoOff from before the
  // stop; only the next event does that.
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_None);
  ZelkaRoomOnLowBandwidth_(&room_, ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  ZelkaRoomOnLowBandwidth_(&room_, ZELKA_ROOMLOWBANDWIDTH_Ended);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_Ended);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), 9u);
}

TEST_F(ZelkaUserRoomsTest, ACreatedRoomTakesTheEndpointsSettings) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  // The class is added before the room is asked for, since a room takes over the endpoint's
  // settings when it is created.
  ASSERT_TRUE(ZelkaEndpointAddMessageClass(e, "chat"));
  Announce();
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1", "t", &OnCreated));
  // Completes the pending creation, after which the callback has filled createdRoom. The check
  // that follows is fatal because the room is read right away.
  Created(0);
  ASSERT_NE(createdRoom.object, nullptr);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&createdRoom);
  bool found = false;
  // The list is searched rather than compared whole, so other classes in it do not matter.
  for (JexString* c = impl->messageClasses.begin; c != impl->messageClasses.end; ++c) {
    found = found || std::string(c->text) == "chat";
  }
  EXPECT_TRUE(found);
}

// ---- Chat

void OnMessage(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
               const ZelkaChatMessage* m) {
  // The body is logged as the application gets it, which shows whether the room has stripped the
  // envelope of a special message.
  Add(std::string("message ") + ZelkaParticipantGetId(participant) + " " + m->body.text);
}

TEST_F(ZelkaRoomTest, ChatReachesTheApplicationOnlyFromParticipantsAndThroughTheFilters) {
  Build();
  Enter();
  // Alice is a member and so becomes a participant. The stranger never does, so the same "hello"
  // is dropped when it comes from there.
  membership_.AddMembers({"alice"});
  ASSERT_TRUE(ZelkaRoomRegisterMessageEventListener(&room_, &OnMessage, nullptr, nullptr, nullptr));
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  JexString poll;
  JexStringConstructCStr(&poll, "poll", Heap());
  // The class goes straight into the room's own list. The vector holds its own copy, so the local
  // string can be destructed before the rows use the class.
  JexVectorStringPushBack(&impl->messageClasses, &poll);
  JexStringDestruct(&poll);
  struct Row {
    const char* from;
    const char* body;
    // The two whiteboard rows have the same text and differ only in this switch, so the switch
    // alone decides whether it is delivered.
    bool dropWhiteboard;
    const char* seen;  // null: not delivered
  } rows[] = {
      {"alice", "hello", false, "message alice hello"},
      {"stranger", "hello", false, nullptr},
      {"alice", "draw messageBody:whiteboard", true, nullptr},
      {"alice", "draw messageBody:whiteboard", false, "message alice draw messageBody:whiteboard"},
      {"alice", "SpecialMessage::msgClass:poll messageBody:vote", false, "message alice vote"},
      {"alice", "SpecialMessage::msgClass:quiz messageBody:answer", false, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.from) + ": " + r.body);
    {
      // The log is guarded by seenMutex, so it is cleared under that lock.
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    impl->dropWhiteboardMessages.store(r.dropWhiteboard);
    JexSharedPtr message;
    ASSERT_NE(JexChatMessageSharedPtrConstruct(&message, r.from, false, r.from, nullptr, 0, r.body,
                                               0, nullptr, Heap()),
              nullptr);
    JexString from;
    JexStringConstructCStr(&from, r.from, Heap());
    // The message enters through the room's listener, the way the membership hands it over. For
    // "msgClass:poll messageBody:vote" the class is in the list and just "vote" is delivered;
    // "quiz" is not in it, so its message is dropped.
    membership_.L()->MessageReceived(membership_.listener, &from, 0,
                                     static_cast<const JexChatMessage*>(message.object));
    JexStringDestruct(&from);
    JexSharedPtrDestruct(&message);
    EXPECT_EQ(Seen(), r.seen != nullptr ? Events{r.seen} : Events{});
  }
  // An empty text and a missing recipient are refused even though the room is entered.
  EXPECT_FALSE(ZelkaRoomSendMessage(&room_, ""));
  EXPECT_FALSE(ZelkaRoomSendPrivateMessage(&room_, nullptr, "hi"));
}

TEST_F(ZelkaRoomTest, ChatFromATenantTokenParticipantReachesTheApplicationUnderItsShownId) {
  // Set before the room is built, so the room works under a tenant login from the start.
  ZelkaUserGet(&user_, "test")->tenantLogin = true;
  Build();
  Enter();
  // The membership knows the member by its full id, and the message below carries that same id.
  // The room has to find the participant by it and yet report the shown one.
  membership_.AddMembers({"ann_t1@example.test"});
  ASSERT_TRUE(ZelkaRoomRegisterMessageEventListener(&room_, &OnMessage, nullptr, nullptr, nullptr));
  {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  JexSharedPtr message;
  const char* from = "ann_t1@example.test";
  ASSERT_NE(JexChatMessageSharedPtrConstruct(&message, from, false, from, nullptr, 0, "hello", 0,
                                             nullptr, Heap()),
            nullptr);
  JexString sender;
  JexStringConstructCStr(&sender, from, Heap());
  membership_.L()->MessageReceived(membership_.listener, &sender, 0,
                                   static_cast<const JexChatMessage*>(message.object));
  JexStringDestruct(&sender);
  JexSharedPtrDestruct(&message);
  // The shown id comes from the part before the @: "ann_t1" is split at the underscore into "ann"
  // and "t1" and joined as "ann@t1", and the original domain is dropped.
  EXPECT_EQ(Seen(), Events{"message ann@t1 hello"});
}

// ---- Room information

TEST_F(ZelkaRoomTest, TheRoomInformationTimerAsksForPropertiesOnlyInMediaEnabled) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_NE(impl->roomInformationTimer, nullptr);
  // The handler is called directly, as if the timer had run out. Outside MediaEnabled it asks for
  // nothing but arms the timer again, so the asking can begin once media is there.
  ZelkaRoomGetRoomInformationTimeOut_(impl);
  EXPECT_EQ(membership_.Count("GetProperties"), 0);
  EXPECT_TRUE(JexTimerIsPending(impl->roomInformationTimer));  // restarted
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRoomGetRoomInformationTimeOut_(impl);
  EXPECT_EQ(membership_.Count("GetProperties"), 1);
  // False stops a timer that may be pending, true starts it.
  ZelkaRoomRoomInformationTimer_(impl, false);
  EXPECT_FALSE(JexTimerIsPending(impl->roomInformationTimer));
  // A room being destroyed does not start it again.
  impl->living.store(false);
  ZelkaRoomRoomInformationTimer_(impl, true);
  EXPECT_FALSE(JexTimerIsPending(impl->roomInformationTimer));
  // Put back so that the room is taken down as a living one when the test ends.
  impl->living.store(true);
}

// ---- Local devices

// Devices are plain records here: the room knows them by their records and
// reaches their sinks through the operations the tests set.

}  // namespace
}  // namespace zelkaroom_test

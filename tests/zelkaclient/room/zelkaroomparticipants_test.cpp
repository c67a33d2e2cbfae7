// Participants inside a room: relays, lip sync, dynamic generations, incoming
// calls, the user's limits and the low-bandwidth member.
#include "zelkaclient/room/zelkaroomfixture.h"

#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"

namespace zelkaroom_test {


// ---- Participants: relays, lip sync and statistics inside a room

namespace {

// Every camera (or microphone) object of an engine participant's room
// participant, in arrival order.
template <typename T>
std::vector<T*> DevicesOf(EngineParticipant* p, bool cameras) {
  // Stays empty when the engine handle doesn't resolve to a room participant, so callers that
  // index the result or read through it rely on the sources having been raised first.
  std::vector<T*> out;
  JexSharedVoidPtr participant;
  if (!ZelkaParticipantFromFramework_(&p->handle, &participant)) return out;
  JexVector<JexSharedPtr> devices;
  // The vector owns references to its entries, so it is constructed before the query fills it and
  // destructed below on the path that reached it. The early return above leaves nothing to release
  // here.
  JexVectorSharedVoidPtrConstructDefault(&devices, Heap());
  if (cameras) {
    ZelkaParticipantGetRemoteCameras_(&participant, &devices);
  } else {
    ZelkaParticipantGetRemoteMicrophones_(&participant, &devices);
  }
  for (JexSharedPtr* d = devices.begin; d != devices.end; ++d) {
    const auto* device = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(d));
    // Two steps lead to the result: the vector entry yields the ZelkaDevice, whose object handle
    // yields the camera or microphone. The raw pointer takes no reference and mustn't be used once
    // the participant lets go of the device. T has to match the cameras flag, because static_cast
    // checks nothing.
    out.push_back(static_cast<T*>(JexSharedVoidPtrGet(&device->object)));  // held by the participant
  }
  JexVectorSharedVoidPtrDestruct(&devices);
  JexSharedVoidPtrDestruct(&participant);
  return out;
}

// Writes the state directly under the camera's own lock, bypassing the room's normal path to it.
// In the tests below, 2 makes a camera eligible for a dynamic generation and 1 makes it static.
void SetShowState(ZelkaRemoteCamera* c, int32_t state) {
  JexCriticalSectionEnter(&c->stateLock);
  c->showState = state;
  JexCriticalSectionLeave(&c->stateLock);
}

}  // namespace

// Global because the listener is a plain function pointer with no context argument. Tests that
// read it clear it first, since it outlives a single test.
std::vector<int32_t> conferenceModes;
void OnConferenceMode(const JexSharedVoidPtr*, int32_t mode) { conferenceModes.push_back(mode); }

// Properties announcing a waiting room (or none) and a presenter (or none).
void AnnounceMode(const JexSharedVoidPtr* room, bool waitingRoom, const char* presenter) {
  JexRoomProperties p;
  // A failed ASSERT in a void helper leaves the helper, not the calling test, which would then
  // carry on without the announcement.
  ASSERT_NE(JexRoomPropertiesConstructDefault(&p, Heap()), nullptr);
  JexStringAssignCStr(&p.name, "room");
  p.isWaitingRoomEnabled = waitingRoom;
  if (presenter != nullptr) {
    JexStringAssignCStr(&p.designatedPresenter, presenter);
    // The change mask marks the presenter as announced. With a null presenter both the text and
    // the bit stay untouched, so the call says nothing about a presenter rather than naming an
    // empty one.
    JexBitSetInsert(&p.changeMask, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER);
  }
  ZelkaRoomOnPropertiesChanged_(room, &p);
  JexRoomPropertiesDestruct(&p);
}

// Follows one remote stream through four announcements. The conference mode goes Group, Group,
// Lobby, Lecture, and the repeated Group is not reported. Entering the lobby removes bob's stream
// from both renderers, and leaving it adds the stream again, which gives three log entries per
// renderer and three recorded modes.
TEST_F(ZelkaRoomRemoteTest, TheLobbyTakesTheConferenceFromEveryRendererAndGivesItBack) {
  conferenceModes.clear();
  ZelkaRoomRegisterConferenceModeEventListener(&room_, &OnConferenceMode);
  std::vector<std::string> first, second;
  JexSharedVoidPtr one, two;
  // The address of the log is handed over as the hooks' context, so first and second must outlive
  // the renderers that write to them. That is why both renderers are removed and destructed before
  // the test ends.
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&one, "view-1", "One", &kRecordingRenderer, &first,
                                               "", Heap()),
            nullptr);
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&two, "view-2", "Two", &kRecordingRenderer,
                                               &second, "", Heap()),
            nullptr);
  ZelkaRoomAddLocalRenderer(&room_, &one, false);
  ZelkaRoomAddLocalRenderer(&room_, &two, false);
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  AnnounceMode(&room_, false, nullptr);  // the first announcement is always told
  AnnounceMode(&room_, false, nullptr);
  AnnounceMode(&room_, true, nullptr);   // the lobby
  // The lobby takes away the streams, not the renderers. Both stay registered with the room, which
  // is how they can get bob back without being added again.
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Renderer), 2u);
  AnnounceMode(&room_, true, "carol");   // a lecture: both renderers show bob again
  const std::vector<std::string> expected = {"add stream source 0 remote",
                                             "remove stream source 0",
                                             "add stream source 0 remote"};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
  EXPECT_EQ(conferenceModes, (std::vector<int32_t>{ZELKA_ROOMCONFERENCEMODE_Group,
                                                   ZELKA_ROOMCONFERENCEMODE_Lobby,
                                                   ZELKA_ROOMCONFERENCEMODE_Lecture}));
  // A failed refresh carries no properties: the mode stays.
  ZelkaRoomOnRoomInformation_(&room_, nullptr, 3);
  EXPECT_EQ(conferenceModes.size(), 3u);
  Raise(&bob, 0, 1);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  ZelkaRoomRemoveLocalRenderer(&room_, &one);
  ZelkaRoomRemoveLocalRenderer(&room_, &two);
  JexSharedVoidPtrDestruct(&one);
  JexSharedVoidPtrDestruct(&two);
}

// The code combines two flags: 0 for RTCP or 2 for other media traffic, plus 0 for sending or 1
// for receiving. For example, isRtcp false with isSend false gives 2 + 1 = 3.
TEST_F(ZelkaRoomRemoteTest, TheParticipantsInCallEventsCarryTheMediaTransportCodes) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  JexSharedVoidPtr participant;
  ASSERT_TRUE(ZelkaParticipantFromFramework_(&bob.handle, &participant));
  JexSharedVoidPtr owner;
  // The room handle comes back through owner, which is destructed once compared. Comparing object
  // pointers proves it is this very room and not just one with equal contents.
  ASSERT_NE(ZelkaParticipantGetRoom_(&participant, &owner), nullptr);
  EXPECT_EQ(owner.object, room_.object);
  JexSharedVoidPtrDestruct(&owner);
  EXPECT_NE(ZelkaParticipantGetTimerManager_(&participant), nullptr);
  // Without a listener nothing is raised.
  EXPECT_FALSE(ZelkaParticipantReportInCallEvent_(&participant, true, true, "x"));
  ASSERT_TRUE(ZelkaRoomRegisterInCallEventListener(&room_, &OnInCall));
  const struct {
    bool isRtcp, isSend;
    int code;
  } cases[] = {{true, true, 0}, {true, false, 1}, {false, true, 2}, {false, false, 3}};
  for (const auto& c : cases) {
    // Emptied before each case so the comparison below sees exactly the one event this case
    // raised, with the text "d" passed through unchanged.
    Clear();
    EXPECT_TRUE(ZelkaParticipantReportInCallEvent_(&participant, c.isRtcp, c.isSend, "d"));
    EXPECT_EQ(Seen(), (Events{"incall 0 " + std::to_string(c.code) + " 'd'"}));
  }
  ZelkaRoomUnregisterInCallEventListener(&room_);
  JexSharedVoidPtrDestruct(&participant);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

// Plants frame times straight into the devices, so the expected numbers depend on the
// synchronisation arithmetic and not on real media. The virtual clock makes the 3 s interval and
// the ages in the statistics exact.
TEST_F(ZelkaRoomRemoteTest, LipSyncGivesTheCamerasTheWindowAndTheAudioDelta) {
  // Times are in nanoseconds, so multiplying by kMs lets the values below read as milliseconds.
  constexpr int64_t kMs = 1000000;
  JexTimeTestClockStart(10000 * kMs);
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  Raise(&bob, 1, 0);
  std::vector<ZelkaRemoteCamera*> cameras = DevicesOf<ZelkaRemoteCamera>(&bob, true);
  std::vector<ZelkaRemoteMicrophone*> microphones = DevicesOf<ZelkaRemoteMicrophone>(&bob, false);
  ASSERT_EQ(cameras.size(), 1u);
  ASSERT_EQ(microphones.size(), 1u);
  // Audio heard 4 s after its media time; video arriving 4.12 s after its own.
  microphones[0]->lastFrameTimestamp = 1000 * kMs;
  // The microphone is the reference: 5000 - 1000 gives an audio delay of 4000 ms, against which
  // each camera's delay is measured.
  microphones[0]->lastFrameTime = 5000 * kMs;
  cameras[0]->lastFrameTimestamp = 1000 * kMs;
  cameras[0]->lastFrameTime = 5120 * kMs;
  JexSharedVoidPtr participant;
  ASSERT_TRUE(ZelkaParticipantFromFramework_(&bob.handle, &participant));
  ZelkaParticipantSyncSources_(&participant);
  int64_t low = -1, high = -1;
  ZelkaRemoteCameraGetStreamDelay_(cameras[0], &low, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 75 * kMs);
  // The camera's own delay is 5120 - 1000 = 4120 ms. Less the 4000 ms of the audio, that leaves
  // 120 ms. The delta is in milliseconds, while the delay window above is in nanoseconds.
  EXPECT_EQ(cameras[0]->deltaMs.load(), 120);
  // Within 3 s nothing changes.
  cameras[0]->lastFrameTime = 5200 * kMs;
  // The new camera time would make the delta 4200 - 4000 = 200 ms, but the second call comes 2999
  // ms after the first and keeps 120. One more millisecond reaches the 3000 ms interval, and the
  // third call recomputes it.
  JexTimeTestClockAdvance(2999 * kMs);
  ZelkaParticipantSyncSources_(&participant);
  EXPECT_EQ(cameras[0]->deltaMs.load(), 120);
  JexTimeTestClockAdvance(1 * kMs);
  ZelkaParticipantSyncSources_(&participant);
  EXPECT_EQ(cameras[0]->deltaMs.load(), 200);

  // The statistics: the identity and each device that had a frame lately.
  ZelkaParticipantStats stats;
  ZelkaParticipantStatsConstructDefault(&stats, Heap());
  JexTimeTestClockAdvance(200000 * kMs);
  // The clock started at 10 s and has moved on by 3 s and 200 s, so it reads 213 s. Stamping the
  // camera at 212.75 s makes its frame recent, while the microphone's stamp stays at 5 s.
  cameras[0]->lastFrameTime = JexTimeGetCurrentMonotonicTime() - 250 * kMs;
  // The microphone's last frame is 200 s old: left out.
  ASSERT_TRUE(ZelkaParticipantGetStats(&participant, &stats));
  EXPECT_STREQ(stats.id.text, "bob");
  EXPECT_STREQ(stats.userId.text, "bob");
  ASSERT_EQ(JexVectorGetSize(&stats.remoteCameraStats), 1u);
  EXPECT_STREQ(stats.remoteCameraStats.begin[0].id.text, "s0");
  EXPECT_STREQ(stats.remoteCameraStats.begin[0].showState.text, "off");
  EXPECT_EQ(stats.remoteCameraStats.begin[0].lastFrameMs, 250);
  // This is the value stored by the last synchronisation. Reading the statistics doesn't recompute
  // it, although the camera's lastFrameTime has since been moved.
  EXPECT_EQ(stats.remoteCameraStats.begin[0].videoDeltaFromAudioMs, 200);
  EXPECT_EQ(JexVectorGetSize(&stats.remoteMicrophoneStats), 0u);
  // The strings and device vectors belong to the stats record, so every check on them has to come
  // before this call.
  ZelkaParticipantStatsDestruct(&stats);
  JexSharedVoidPtrDestruct(&participant);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  JexTimeTestClockStop();
}

// ---- Dynamic sources

std::vector<std::string> dynamicSeen;
void OnDynamicChanged(const JexSharedVoidPtr*, const JexSharedVoidPtr* participants,
                      int32_t count) {
  // Builds one line per notification, such as "dynamic bob dave carol", so a test can check the
  // count, the order and the names together. A null handle is shown as "-" instead of being asked
  // for its id.
  std::string line = "dynamic";
  for (int32_t i = 0; i < count; ++i)
    line += std::string(" ") + (participants[i].object != nullptr
                                    ? ZelkaParticipantGetId(participants + i)
                                    : "-");
  dynamicSeen.push_back(line);
}

class ZelkaRoomDynamicTest : public ZelkaRoomRemoteTest {
 protected:
  // Raises the engine's selection: the participants at positions 0, 1, ...
  void Select(std::vector<EngineParticipant*> order) {
    // Every entry is described as newly selected: its old index is -1 and its new index is its
    // place in the list. The handles are copied without taking a reference, so the participants
    // must stay alive through the call, and the diff must not release them.
    std::vector<JexRoomGenerationDiff> diff(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      diff[i].participant = order[i]->handle;  // borrowed
      diff[i].token = JexSharedPtr{};
      diff[i].newIndex = (int32_t)i;
      diff[i].oldIndex = -1;
    }
    // The diff covers the whole selection, which is why its size and the number of selected
    // participants are the same.
    Events_()->SelectedParticipantsChanged(Framework(), diff.data(), diff.size(), order.size(),
                                           nullptr);
  }
  // Generation i as "participant/camera widthxheight".
  std::vector<std::string> Generations() {
    // The room's statistics record carries a vector of generation records.
    ZelkaRoomStats stats;
    ZelkaRoomStatsConstructDefault(&stats, Heap());
    JexVector<ZelkaParticipantGenerationStats>* g = &stats.selectedParticipantsStats;
    // EXPECT is used because a fatal ASSERT can't appear in a function that returns a value. The
    // record is therefore destructed even when this check fails.
    EXPECT_TRUE(ZelkaRoomGetGenerations_(&room_, g, nullptr));
    std::vector<std::string> out;
    for (auto* r = g->begin; r != g->end; ++r)
      out.push_back(std::string(r->id.text) + "/" + r->cameraId.text + " " +
                    std::to_string(r->width) + "x" + std::to_string(r->height));
    // The lines in out are copies, so they remain valid after the records that supplied their text
    // are gone.
    ZelkaRoomStatsDestruct(&stats);
    return out;
  }
};

// Traces a selection into generations. Participants without a dynamic camera are skipped without
// leaving a gap, so carol, third in the selection, becomes generation 1 behind bob. Later steps
// apply a granted size to that generation and then cut the number of sinks.
TEST_F(ZelkaRoomDynamicTest, SelectedParticipantsTakeGenerationsWithTheirFirstDynamicCamera) {
  dynamicSeen.clear();
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, nullptr, nullptr,
                                                        &OnDynamicChanged, nullptr));
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant dave("dave", {JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant carol("carol", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_NoninteractiveVideo});
  for (EngineParticipant* p : {&bob, &dave, &carol}) {
    ZelkaRoomOnParticipantAdded_(&room_, &p->handle);
    for (size_t i = 0; i < 2; ++i) Raise(p, i, 0);
  }
  // Both of bob's cameras become dynamic, yet the generation list names s0 alone: a participant
  // takes one generation, with the first eligible camera.
  for (ZelkaRemoteCamera* c : DevicesOf<ZelkaRemoteCamera>(&bob, true)) SetShowState(c, 2);
  SetShowState(DevicesOf<ZelkaRemoteCamera>(&dave, true)[0], 1);  // static: never picked
  SetShowState(DevicesOf<ZelkaRemoteCamera>(&carol, true)[0], 2);
  Select({&bob, &dave, &carol});
  // Sizes stay at 0x0 until a configuration has been granted for the generation.
  EXPECT_EQ(Generations(), (std::vector<std::string>{"bob/s0 0x0", "carol/s0 0x0"}));
  // The listener hears the complete selection, dave included, though he holds no generation.
  EXPECT_EQ(dynamicSeen, (std::vector<std::string>{"dynamic bob dave carol"}));
  // The same choice again tells nobody.
  Select({&bob, &dave, &carol});
  EXPECT_EQ(dynamicSeen.size(), 1u);
  // A granted configuration of generation 1 is kept and reaches carol's camera.
  ZelkaRoomVideoSinkConfigChangedCallback(&room_, 2, 1, 640, 360, 33333333, 0, -1);
  EXPECT_EQ(Generations(), (std::vector<std::string>{"bob/s0 0x0", "carol/s0 640x360"}));
  ZelkaRemoteCamera* carolCamera = DevicesOf<ZelkaRemoteCamera>(&carol, true)[0];
  EXPECT_EQ(carolCamera->showParams[0], 640u);
  EXPECT_EQ(carolCamera->showParams[2], 30u);
  // Only as many selected participants as there are dynamic sources count:
  // one sink leaves bob alone.
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 1);
  // The selection is raised again after the sink count drops, and the checks that follow look at
  // the outcome of both calls. With one place left, carol loses hers and her camera's requested
  // width goes back to 0.
  Select({&bob, &dave, &carol});
  EXPECT_EQ(Generations(), (std::vector<std::string>{"bob/s0 0x0"}));
  EXPECT_EQ(carolCamera->showParams[0], 0u);  // asked for nothing again
  EXPECT_EQ(ZelkaRoomUpdateGenerationStats_(&room_, 5, true), true);  // logged only
  ZelkaRoomUnregisterParticipantEventListener(&room_);
  for (EngineParticipant* p : {&bob, &dave, &carol}) ZelkaRoomOnParticipantRemoved_(&room_, &p->handle);
}

// A position is accepted if a renderer is set and the index lies below the number of dynamic
// sources. Each condition is shown failing by itself.
TEST_F(ZelkaRoomDynamicTest, GenerationsArePlacedOnlyBelowTheLimitAndWithARenderer) {
  std::vector<std::string> log;
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "One", &kRecordingRenderer,
                                               &log, "", Heap()),
            nullptr);
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 4);
  ZelkaRoomUpdateStaticSourceCount_(&room_, true);
  // Four sinks less the one static source just counted leaves three dynamic ones, so valid
  // generation indexes are 0 to 2.
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 3);
  // Index 2 is within the limit, so the missing renderer is what makes this fail. The same call
  // succeeds below once one is set.
  EXPECT_FALSE(ZelkaRoomSetDynamicGenerationPosition(&room_, 2, 0, 0, 320, 180, 33333333));
  // Null with no renderer set only logs.
  EXPECT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, nullptr));
  ASSERT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, &renderer));
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(&renderer));
  EXPECT_NE(r->roomOperations, nullptr);
  // The limit is exclusive: with three dynamic sources, index 3 is the first one refused.
  EXPECT_FALSE(ZelkaRoomSetDynamicGenerationPosition(&room_, 3, 0, 0, 320, 180, 33333333));
  EXPECT_TRUE(ZelkaRoomSetDynamicGenerationPosition(&room_, 2, 0, 0, 320, 180, 33333333));
  // The effective maximum follows the sinks and reaches the renderer.
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 2);
  // The renderer already set is updated by the sink callback itself, without being set again.
  EXPECT_EQ(r->maxRemoteVideos, 2u);
  ASSERT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, nullptr));
  // Reading r after the room has let go of the renderer is valid because the local handle still
  // holds it. Detaching clears both the video limit and the room operations, so the renderer keeps
  // no way back into the room.
  EXPECT_EQ(r->maxRemoteVideos, 0u);
  EXPECT_EQ(r->roomOperations, nullptr);
  EXPECT_FALSE(ZelkaRoomSetDynamicGenerationPosition(&room_, 0, 0, 0, 320, 180, 33333333));
  JexSharedVoidPtrDestruct(&renderer);
}

// A composite view's count of remote participants is the video source
// limit of the endpoint's only room, whatever its state.
TEST_F(ZelkaRoomDynamicTest, ACompositeViewsParticipantCountLimitsTheRoomsVideoSources) {
  std::vector<std::string> log;
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "One", &kRecordingRenderer,
                                               &log, "", Heap()),
            nullptr);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  // The endpoint has to know the room before a participant count can reach it. This test doesn't
  // go through the user's registry, so it makes the announcement itself.
  ZelkaEndpointOnRoomAdded(e, ZelkaRoomGetSelf_(&room_));  // as the user's registry does
  ASSERT_EQ(impl->maxVideoSources.load(), 16);
  ZelkaEndpointSetRemoteParticipants(e, &renderer, 3);
  EXPECT_EQ(impl->maxVideoSources.load(), 3);
  // Going from 3 to 9 shows that the count replaces the limit and can raise it, instead of keeping
  // the smallest value seen.
  ZelkaEndpointSetRemoteParticipants(e, &renderer, 9);
  EXPECT_EQ(impl->maxVideoSources.load(), 9);
  JexSharedVoidPtrDestruct(&renderer);
}

std::vector<uint32_t> maxRemoteHeard;
void OnMaxRemote(const JexSharedVoidPtr*, uint32_t count) { maxRemoteHeard.push_back(count); }

TEST_F(ZelkaRoomDynamicTest, ASinkCountWhileVideoIsOffForLowBandwidthIsKeptQuietly) {
  maxRemoteHeard.clear();
  ASSERT_TRUE(ZelkaRoomRegisterResourceManagerEventListener(&room_, nullptr, &OnMaxRemote));
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 5);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // The state is set directly, so the test needs no monitor or bandwidth samples to reach it.
  impl->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 3);
  // The new count of 3 is stored in both fields for later use, but the listener isn't called: it
  // has heard 5 and nothing since.
  EXPECT_EQ(impl->maxVideoSourcesConstrained.load(), 3);
  EXPECT_EQ(impl->maxRemoteSources.load(), 3);
  EXPECT_EQ(maxRemoteHeard, (std::vector<uint32_t>{5}));
  impl->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_None);
}

// ---- Incoming calls and what rooms read from their user

TEST_F(ZelkaRoomTest, AnAcceptedIncomingCallIsRegisteredAndEnteredARejectedOneEnds) {
  Build();
  ZelkaUser* u = ZelkaUserGet(&user_, "test");
  membership_.joinResult = false;
  EXPECT_FALSE(ZelkaRoomAcceptIncoming(&room_, &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Creating);
  membership_.joinResult = true;
  ASSERT_TRUE(ZelkaRoomAcceptIncoming(&room_, &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entering);
  // Accepting merely starts the join. The room stays in Entering until the membership reports
  // completion here, which also delivers the entered event.
  membership_.Joined();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  EXPECT_EQ(Seen().back(), "entered 0");
  JexSharedVoidPtr found;
  // Accepting also put the room into the user's registry under its id. The lookup hands out a
  // handle that the test must release.
  ASSERT_TRUE(ZelkaUserFindRoom_(u, ZelkaRoomGetId(&room_)->text, &found));
  EXPECT_EQ(found.object, room_.object);
  JexSharedVoidPtrDestruct(&found);
  // The rejection is applied to a room that has already been entered, and it still ends in Exited.
  ZelkaRoomRejectIncoming(&room_);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Exited);
}

TEST_F(ZelkaRoomTest, RoomsReadTheUsersIdFrameworkUserAndTenantLimits) {
  ZelkaUser* u = ZelkaUserGet(&user_, "test");
  // Addresses are compared, not values: the getters return pointers into the user itself, so they
  // are borrowed and must not outlive it.
  EXPECT_EQ(ZelkaUserGetId(&user_), &u->userId);
  EXPECT_EQ(ZelkaUserGetJexUser_(&user_), &u->clientUser);
  const ZelkaTenantCapabilities* caps = ZelkaUserGetTenantCapabilities_(&user_);
  EXPECT_EQ(caps, u->tenantCapabilities);
  // The capabilities may be null. The default bit rates then read as -1, the same value a handle
  // without a user gives below.
  const int32_t send = caps != nullptr ? (int32_t)caps->maxSendBandWidth : -1;
  const int32_t receive = caps != nullptr ? (int32_t)caps->maxReceiveBandWidth : -1;
  EXPECT_EQ(ZelkaUserGetDefaultMaxSendBitRate_(&user_), send);
  EXPECT_EQ(ZelkaUserGetDefaultMaxReceiveBitRate_(&user_), receive);
  // A handle that is no user reads as none.
  JexSharedVoidPtr none{};
  EXPECT_EQ(ZelkaUserGetId(&none), nullptr);
  EXPECT_EQ(ZelkaUserGetDefaultMaxSendBitRate_(&none), -1);
}

// A virtual renderer that records what the room tells it about participants.
const ZelkaLocalRendererVirtualHooks kParticipantRenderer = {
    .onLoudestParticipant =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant, bool dynamic, void* c) {
          // All four hooks write to the same log, so a test can check the order of events across
          // different kinds of callback.
          RendererLog(c)->push_back(std::string("loudest ") + ZelkaParticipantGetId(participant) +
                                    (dynamic ? " dynamic" : " static"));
        },
    .onSelectedParticipants =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participants, JexSizeT count, uint32_t,
           void* c) {
          std::string line = "selected";
          for (JexSizeT i = 0; i < count; ++i)
            line += std::string(" ") + ZelkaParticipantGetId(participants + i);
          RendererLog(c)->push_back(line);
        },
    .onAddParticipant = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                           void* c) -> void* {
      // No per-participant object is returned, and none is needed for removal, because the remove
      // hook identifies the participant by its id string.
      RendererLog(c)->push_back(std::string("add ") + ZelkaParticipantGetId(participant));
      return nullptr;
    },
    .onRemoveParticipant = [](const JexSharedVoidPtr*, const char* id,
                              void* c) { RendererLog(c)->push_back(std::string("remove ") + id); },
};

// Runs one participant through media on, loudest, selected and media off, with four log lines
// expected. The media event sent in Lobby mode leaves no line, so the single "add bob" comes from
// the second one, sent in Group mode.
TEST_F(ZelkaRoomDynamicTest, TheDynamicRendererHearsMediaTheLoudestAndTheSelection) {
  std::vector<std::string> log;
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "One", &kParticipantRenderer,
                                               &log, "", Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, &renderer));
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // In Lobby mode media brings no tile; in a group it does.
  impl->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Lobby);
  Events_()->ParticipantMediaEnabled(Framework(), &bob.handle, nullptr);
  impl->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Group);
  Events_()->ParticipantMediaEnabled(Framework(), &bob.handle, nullptr);
  // Set before the loudest event, since the camera's state decides whether the renderer is told
  // "dynamic" or "static".
  SetShowState(DevicesOf<ZelkaRemoteCamera>(&bob, true)[0], 2);
  Events_()->LoudestParticipantChanged(Framework(), &bob.handle, nullptr);
  Select({&bob});
  Events_()->ParticipantMediaDisabled(Framework(), &bob.handle, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"add bob", "loudest bob dynamic", "selected bob",
                                           "remove bob"}));
  ASSERT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, nullptr));
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  JexSharedVoidPtrDestruct(&renderer);
}

// The room's own low-bandwidth monitor on the virtual clock: the endpoint's
// settings start it, the room's remote video count un-pauses it, the
// sampled estimate of its call turns video off through the endpoint, and
// turning the setting off gives the room its limits back.
std::atomic<uint32_t> g_lowBwSample{0xFFFFFFFFu};
// Counts how often video was turned off for low bandwidth. It is global and atomic because the
// listener is a lambda without captures, passed as a plain function pointer.
std::atomic<int> g_lowBwStarted{0};

class ZelkaRoomLowBwMemberTest : public ZelkaRoomTest {
 protected:
  // The timer manager, the sampler and the clock are in place before Build creates the room, whose
  // monitor depends on them. Both counters are reset because globals keep their values between
  // tests.
  void SetUp() override {
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, Heap()), nullptr);
    ZelkaRoomSetLowBwTimerManager_(&timers_);
    ZelkaRoomSetLowBwSampler_([](const JexSharedVoidPtr*) { return g_lowBwSample.load(); });
    JexTimeTestClockStart(1000LL * kSecond);
    g_lowBwSample.store(0xFFFFFFFFu);
    g_lowBwStarted.store(0);
    ZelkaRoomTest::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    Build();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    // Adding the room to the user's registry also makes it known to the endpoint, so that the
    // endpoint's low-bandwidth settings reach this room's monitor.
    ASSERT_TRUE(ZelkaUserAddRoom_(ZelkaUserGet(&user_, "test"), &room_, &impl->id));
    ASSERT_TRUE(ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(
        e_, [](const JexSharedVoidPtr*) { ++g_lowBwStarted; }, nullptr));
  }
  // The order matters: the base fixture is torn down while the timer manager still exists, then
  // the global hooks are cleared, and only then is the manager destroyed. Destroying it earlier
  // would leave a global pointer to a dead object.
  void TearDown() override {
    ZelkaRoomTest::TearDown();
    ZelkaRoomSetLowBwSampler_(nullptr);
    ZelkaRoomSetLowBwTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }
  // Advances in steps of one second and runs the due timers after each, so a one-second sampling
  // timer gets its turn every second. A single jump of n seconds would give the timers one run
  // instead of n.
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) {
      JexTimeTestClockAdvance(kSecond);
      JexTimerManagerExecute(&timers_, 0);
    }
  }
  static constexpr int64_t kSecond = 1000000000;
  JexTimerManager timers_;
  ZelkaEndpoint* e_ = nullptr;
};

// Checks each condition that keeps the monitor quiet before letting it fire: the setting is off,
// then no remote video is shown, then too few low samples have been taken. Afterwards it checks
// that the event comes once and that turning the setting off lifts the restriction.
TEST_F(ZelkaRoomLowBwMemberTest, TheCallsLowEstimateTurnsVideoOffAndTheSettingOffBringsItBack) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_TRUE(impl->lowBwMonitorBuilt);
  // Without media the call has no estimate yet.
  EXPECT_EQ(ZelkaRoomGetBandwidthEstimate_(&room_), 0xFFFFFFFFu);
  g_lowBwSample.store(100000);  // 100 kbps, below the 200 kbps threshold
  // Off by default: nothing is sampled.
  Seconds(10);
  EXPECT_EQ(g_lowBwStarted.load(), 0);
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTime(e_, 1));
  // With a sample every second and a response time of three, three low samples in a row are
  // needed. Both times are set before the switch is turned on.
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTime(e_, 3));
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidth(e_, true));
  // No remote video: the monitor waits paused.
  Seconds(10);
  EXPECT_EQ(g_lowBwStarted.load(), 0);
  ZelkaRoomLowBwRemoteSources_(&room_, 2);
  // The first sample sets 1,000,000, each later one (b + 3 avg) / 4: the
  // average is below 200,000 from the eighth second (190,100, low 1), and
  // the third low period (150,681) on the tenth turns video off.
  Seconds(10);
  EXPECT_EQ(g_lowBwStarted.load(), 0);
  Seconds(1);
  EXPECT_EQ(g_lowBwStarted.load(), 1);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), 0u);
  EXPECT_TRUE(ZelkaEndpointIsLowBandwidthVideoOff_(e_));
  // Stopped after the event: no second one.
  Seconds(30);
  EXPECT_EQ(g_lowBwStarted.load(), 1);
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidth(e_, false));
  // The sampled estimate is still 100,000 at this point, so it is the setting and not a recovered
  // bandwidth that restores the allowed videos.
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_Stopped);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), e_->remoteParticipants);  // the endpoint's
  // Samples at or above 100,000,000 never count.
  g_lowBwSample.store(100000000);
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidth(e_, true));
  Seconds(20);
  EXPECT_EQ(g_lowBwStarted.load(), 1);
}

}  // namespace zelkaroom_test

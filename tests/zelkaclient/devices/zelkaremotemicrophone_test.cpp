// Remote microphones against a fake participant and remote source, playing
// on a virtual speaker.
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "zelkaapi_audioframe.h"
#include "zelkaapi_gen.h"

namespace zelkaremotemicrophone_test {

namespace {

// Runs a remote microphone against fake source and participant tables and lets it play on virtual
// speakers, with all callbacks writing to one locked event list. SetUp creates the executor before
// the speakers that depend on it, and Build then creates the microphone over the fakes. A test
// attaches speakers, uses Drain to let posted work finish, pushes audio with Frame and collects
// the result with Take, which also empties the list for the next step.
struct World {
  std::mutex mutex;
  std::vector<std::string> events;
  std::map<std::string, std::string> properties;  // of the remote source
  // Handed out as a raw c_str() pointer, so changing the string later can invalidate what a caller
  // holds. The test that needs it sets it before Build.
  std::string signalType;
  bool hasReceive = false;  // the engine has a receiver for the source
  ZelkaRemoteSourceReceiveStats receive = {};
  // Takes the lock because events may come from the executor's thread as well as from the test.
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  // Swapping under the lock returns the events and empties the list in one step, so none is lost
  // or seen twice. Each call yields just what happened since the previous one.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
};

// Serves both operation tables; the speaker callback uses it too, on its user data.
World* W(void* o) { return static_cast<World*>(o); }

const ZelkaRemoteSourceOps kSource = {
    .getName = [](void*) { return "Mic"; },
    .getId = [](void*) { return "src-1"; },
    .getSignalType = [](void* o) { return W(o)->signalType.c_str(); },
    .getProperty =
        [](void* o, const char* name, JexString* value) {
          // Looked up on each call, so a test can change the far end's mute state between frames.
          // An absent name returns false and leaves value alone.
          auto it = W(o)->properties.find(name);
          if (it == W(o)->properties.end()) return false;
          JexStringAssignCStr(value, it->second.c_str());
          return true;
        },
    .requestShow =
        [](void* o, bool show) {
          W(o)->Add(show ? "request" : "release");
          return true;
        },
    .getAudioFormat =
        [](void*, uint32_t* rate, uint32_t* channels) {
          *rate = 48000;
          *channels = 1;
          // This fixed format, 48000 Hz and one channel, is what the microphone takes over as its
          // own.
          return true;
        },
    .getReceiveStats =
        [](void* o, ZelkaRemoteSourceReceiveStats* out) {
          // False means that the engine has no receiver for the source; out is then left as it
          // was.
          if (!W(o)->hasReceive) return false;
          *out = W(o)->receive;
          return true;
        },
};

const ZelkaRemoteParticipantOps kParticipant = {
    .getName = [](void*) { return "Alice"; },
    .postMicrophoneEnergy = [](void* o, const JexSharedVoidPtr*,
                               int32_t energy) { W(o)->Add("energy " + std::to_string(energy)); },
    .setUnprocessedOpus = [](void* o, bool opus) { W(o)->Add(opus ? "opus" : "not opus"); },
};

class ZelkaRemoteMicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The executor has to exist first, because both speakers are constructed on the endpoint that
    // holds it.
    ASSERT_NE(ZelkaExecutorConstruct(&endpoint_.executor, 1, 64, JexMemoryGetAllocator()),
              nullptr);
    endpoint_.reportState = nullptr;
    endpoint_.context = nullptr;
    ZelkaLocalSpeakerVirtualCallbacks callbacks = {};
    callbacks.onFrame = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                           const JexSharedVoidPtr* device, void*, const JexSharedVoidPtr* frame,
                           void* u) {
      // Writes device name, sample count and whether a participant was passed, for example "play
      // Mic 960 from participant". Both speakers share this callback, so the text does not tell
      // which of them played.
      W(u)->Add(std::string("play ") + ZelkaDeviceGetNameNative(device) + " " +
                std::to_string(ZelkaAudioFrameGetNumberOfSamplesNative(frame)) +
                (JexSharedPtrIsNull(participant) ? "" : " from participant"));
    };
    callbacks.userData = &world_;
    ASSERT_NE(ZelkaLocalSpeakerConstructVirtual(&speaker_, &endpoint_, "vs", "Speaker",
                                                &callbacks, JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(ZelkaLocalSpeakerConstructVirtual(&speaker2_, &endpoint_, "vs2", "Speaker 2",
                                                &callbacks, JexMemoryGetAllocator()),
              nullptr);
  }
  void Build() {
    ZelkaRemoteParticipantLink participant;
    ZelkaRemoteSourceLink source;
    // The deleter is empty because world_ belongs to the fixture and must survive the last
    // release.
    JexSharedVoidPtrConstruct(&participant.participant, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kParticipant;
    JexSharedVoidPtrConstruct(&source.source, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kSource;
    ASSERT_NE(ZelkaRemoteMicrophoneConstruct(&mic_, &participant, &source, JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&participant.participant);
    JexSharedVoidPtrDestruct(&source.source);
  }
  void TearDown() override {
    // The result is ignored, since a test may have disabled the microphone already and a second
    // disable returns false.
    if (Mic() != nullptr) ZelkaRemoteMicrophoneDisable(Mic());
    JexSharedVoidPtrDestruct(&mic_);
    JexSharedVoidPtrDestruct(&speaker_);
    JexSharedVoidPtrDestruct(&speaker2_);
    // Lets work posted while the microphone and speakers were released finish before the executor
    // itself goes.
    Drain();
    JexSharedPtrDestruct(&endpoint_.executor);
  }
  // Waits for the executor by posting a task of its own and blocking until that has run. It relies
  // on tasks being run in the order they were posted.
  void Drain() {
    // The posted lambda has to be a plain function and cannot capture, but it can reach a static.
    // The pointer refers to the local promise of the current call, so two Drain calls must not
    // overlap.
    static std::promise<void>* done;
    std::promise<void> p;
    done = &p;
    auto* executor = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&endpoint_.executor));
    ASSERT_TRUE(ZelkaExecutorPost(executor, [](JexProperties*) { done->set_value(); }, nullptr));
    // The time limit turns a stuck executor into a test failure instead of an endless wait.
    ASSERT_EQ(p.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  ZelkaRemoteMicrophone* Mic() { return static_cast<ZelkaRemoteMicrophone*>(mic_.object); }
  // Pushes one mono frame of 960 samples at 48000 Hz, which is 20 ms. With 4 bytes per fl32 sample
  // that makes 3840 bytes.
  void Frame(int32_t energy) {
    JexAudioFrame f;
    JexMediaFormat fl32 = 0;
    JexMediaFormatConstructFromCStr(&fl32, "fl32");
    JexAudioFrameImplConstruct(&f, fl32, nullptr, 960 * 4, 960, 48000, 1, nullptr,
                               JexMemoryGetAllocator());
    // Set before the frame is handed over, because the microphone passes this value on to the
    // participant.
    JexAudioFrameSetEnergy(&f, energy);
    ZelkaRemoteMicrophoneAddFrame(Mic(), &f);
    JexAudioFrameDestruct(&f);
  }

  World world_;
  ZelkaLocalSpeakerEndpoint endpoint_;
  JexSharedVoidPtr speaker_, speaker2_;
  // Zeroed so that Mic() is null until Build, which TearDown checks.
  JexSharedVoidPtr mic_ = {};
};

TEST_F(ZelkaRemoteMicrophoneTest, ShowStatesFollowTheStreams) {
  Build();
  EXPECT_EQ(ZelkaRemoteMicrophoneGetShowState(Mic()), ZELKA_REMOTEMICROPHONE_SHOWAUTO);
  EXPECT_STREQ(JexStringGetCStr(&Mic()->displayName), "Alice (Mic)");
  EXPECT_EQ(Mic()->format.sampleRate, 48000u);
  // With false the stream leaves the show state on automatic. The second call, with true, raises
  // the same stream to a firm show.
  ASSERT_TRUE(ZelkaRemoteMicrophoneAddToLocalSpeaker(Mic(), &speaker_, false));
  EXPECT_EQ(ZelkaRemoteMicrophoneGetShowState(Mic()), ZELKA_REMOTEMICROPHONE_SHOWAUTO);
  ASSERT_TRUE(ZelkaRemoteMicrophoneAddToLocalSpeaker(Mic(), &speaker_, true));
  EXPECT_EQ(ZelkaRemoteMicrophoneGetShowState(Mic()), ZELKA_REMOTEMICROPHONE_SHOW);
  EXPECT_EQ(JexVectorGetSize(&Mic()->localSpeakerStreams), 1u);  // no second stream
  ASSERT_TRUE(ZelkaRemoteMicrophoneAddToLocalSpeaker(Mic(), &speaker2_, false));
  // This removes the only stream that asked for a firm show. The one left on speaker2_ is
  // automatic, so the state falls back to automatic and not to hidden.
  EXPECT_TRUE(ZelkaRemoteMicrophoneRemoveFromLocalSpeaker(Mic(), &speaker_));
  EXPECT_EQ(ZelkaRemoteMicrophoneGetShowState(Mic()), ZELKA_REMOTEMICROPHONE_SHOWAUTO);
  EXPECT_TRUE(ZelkaRemoteMicrophoneRemoveFromLocalSpeaker(Mic(), &speaker2_));
  EXPECT_EQ(ZelkaRemoteMicrophoneGetShowState(Mic()), ZELKA_REMOTEMICROPHONE_HIDE);
  EXPECT_TRUE(ZelkaRemoteMicrophoneRemoveFromLocalSpeaker(Mic(), &speaker2_));  // none left
  // One request and one release for the whole sequence: moving between automatic and firm show
  // does not ask the source again.
  EXPECT_EQ(world_.Take(), (std::vector<std::string>{"request", "release"}));
  EXPECT_TRUE(ZelkaRemoteMicrophoneDisable(Mic()));
  // A repeated disable returns false. Adding to a speaker is refused from then on, and neither
  // call causes an event.
  EXPECT_FALSE(ZelkaRemoteMicrophoneDisable(Mic()));
  EXPECT_FALSE(ZelkaRemoteMicrophoneAddToLocalSpeaker(Mic(), &speaker_, true));
  EXPECT_EQ(ZelkaRemoteMicrophoneGetShowState(Mic()), ZELKA_REMOTEMICROPHONE_HIDE);
  EXPECT_TRUE(world_.Take().empty());
}

TEST_F(ZelkaRemoteMicrophoneTest, FramesReachTheSpeakerAndEnergyTheEndpoint) {
  Build();
  ASSERT_TRUE(ZelkaRemoteMicrophoneAddToLocalSpeaker(Mic(), &speaker_, false));
  Drain();  // the speaker starts
  // Throws away what attaching the speaker produced, so the next comparison starts with the frame.
  world_.Take();
  // The frame is played first and its energy posted afterwards; the comparison depends on that
  // order.
  Frame(-40);
  EXPECT_EQ(world_.Take(),
            (std::vector<std::string>{"play Mic 960 from participant", "energy -40"}));
  // Muted at the far end: still played, no energy.
  world_.properties["mute"] = "true";
  Frame(-30);
  EXPECT_EQ(world_.Take(), (std::vector<std::string>{"play Mic 960 from participant"}));
  // The state follows the source's mute property: "true" reads as paused, "false" as resumed, and
  // a missing property as an error.
  EXPECT_EQ(ZelkaRemoteMicrophoneGetState(Mic()), ZELKA_DEVICESTATE_Paused);
  world_.properties["mute"] = "false";
  EXPECT_EQ(ZelkaRemoteMicrophoneGetState(Mic()), ZELKA_DEVICESTATE_Resumed);
  world_.properties.clear();
  EXPECT_EQ(ZelkaRemoteMicrophoneGetState(Mic()), ZELKA_DEVICESTATE_Error);
  // The clock is not under the test's control, so it can only require that some time was recorded.
  EXPECT_GT(ZelkaRemoteMicrophoneGetLastFrameTime(Mic()), 0);
}

TEST_F(ZelkaRemoteMicrophoneTest, UnprocessedSourceThroughTheDeviceHandle) {
  world_.signalType = "unprocessed";
  Build();
  EXPECT_EQ(ZelkaRemoteMicrophoneGetSignalType(Mic()), 1);
  JexSharedVoidPtr device;
  ASSERT_NE(ZelkaDeviceConstructFromRemoteMicrophone(&device, &mic_, JexMemoryGetAllocator()),
            nullptr);
  // The device is a handle around the microphone; unwrapping it gives the very same object.
  EXPECT_EQ(ZelkaRemoteMicrophoneFromDevice(&device), Mic());
  const auto* d = static_cast<const ZelkaDevice*>(device.object);
  EXPECT_STREQ(JexStringGetCStr(ZelkaDeviceGetId(d)), "src-1");
  // Unprocessed audio is always asked for.
  ASSERT_TRUE(ZelkaDeviceAddToLocalSpeaker(d, &speaker_));
  EXPECT_EQ(ZelkaRemoteMicrophoneGetShowState(Mic()), ZELKA_REMOTEMICROPHONE_SHOW);
  // The decoder's name decides what the participant is told: "OPUS RED" gives the event "opus",
  // and plain "opus" gives "not opus".
  ZelkaDeviceOnDecoderCreated_(d, "OPUS RED");
  ZelkaDeviceOnDecoderCreated_(d, "opus");
  ZelkaDeviceDisable_(d);
  EXPECT_EQ(world_.Take(), (std::vector<std::string>{"request", "opus", "not opus", "release"}));
  // Detaching still succeeds after the device was disabled.
  EXPECT_TRUE(ZelkaDeviceRemoveFromLocalSpeaker(d, &speaker_));
  JexSharedVoidPtrDestruct(&device);
}

}  // namespace

// The statistics list one record per local speaker stream playing the
// microphone, named after the stream.
TEST_F(ZelkaRemoteMicrophoneTest, StatisticsListTheSpeakerStreams) {
  Build();
  ASSERT_TRUE(ZelkaRemoteMicrophoneAddToLocalSpeaker(Mic(), &speaker_, false));
  ASSERT_TRUE(ZelkaRemoteMicrophoneAddToLocalSpeaker(Mic(), &speaker2_, false));
  // Both speakers start on the executor; waiting here has them running before the frame arrives.
  Drain();
  world_.Take();
  Frame(-40);
  world_.Take();
  ZelkaRemoteMicrophoneStats stats;
  ZelkaRemoteMicrophoneStatsConstructDefault(&stats, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaRemoteMicrophoneGetStats(Mic(), &stats));
  ASSERT_EQ(JexVectorGetSize(&stats.localSpeakerStreams), 2u);
  EXPECT_NE(strstr(JexStringGetCStr(&stats.localSpeakerStreams.begin[0].name), "Mic"), nullptr);
  // This call adds to the list it is given: the 2 records from above plus 2 new ones make 4. Pass
  // an empty list to get the current streams alone.
  ASSERT_TRUE(ZelkaRemoteMicrophoneGetStreamStats(Mic(), &stats.localSpeakerStreams));
  EXPECT_EQ(JexVectorGetSize(&stats.localSpeakerStreams), 4u);  // appended
  ZelkaRemoteMicrophoneStatsDestruct(&stats);
}

// The engine's reception of the source reaches the record and reads back
// through the exported accessors: loss before repair, the decoder's
// concealment, duplicates as dropped, jitter in ms, half the round trip as
// the network delay, the codec's name. Without a receiver the figures stay
// 0 and the rest of the record is still filled.
TEST_F(ZelkaRemoteMicrophoneTest, StatisticsCarryTheEnginesReception) {
  Build();
  Frame(-40);
  world_.Take();
  // Allocated by the export, so each object needs its own matching destruct call; the pointer is
  // reused for a new object several times below.
  ZelkaRemoteMicrophoneStats* stats = ZelkaRemoteMicrophoneStatsConstructDefaultNative();
  ASSERT_NE(stats, nullptr);
  ASSERT_TRUE(ZelkaRemoteMicrophoneGetStats(Mic(), stats));
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkPacketsLostNative(stats), 0u);
  EXPECT_STREQ(ZelkaRemoteMicrophoneStatsGetcodecNameNative(stats), "");
  EXPECT_STREQ(ZelkaRemoteMicrophoneStatsGetidNative(stats), "src-1");
  ZelkaRemoteMicrophoneStatsDestructNative(stats);

  world_.hasReceive = true;
  // The size argument bounds the copy to the array and keeps the text terminated.
  snprintf(world_.receive.codecName, sizeof world_.receive.codecName, "%s", "OPUS RED");
  world_.receive.bitRate = 61200;
  world_.receive.packetsExpected = 400;
  world_.receive.packetsLost = 12;
  world_.receive.packetsLostAfterRepair = 12;
  world_.receive.packetsConcealed = 9;
  world_.receive.packetsDuplicated = 2;
  // 7.4 ms of jitter, reported as 7 because the fraction is cut off.
  world_.receive.jitterNs = 7400000;
  // An 84 ms round trip, half of which is the 42 ms reported as network delay.
  world_.receive.roundTripNs = 84000000;
  stats = ZelkaRemoteMicrophoneStatsConstructDefaultNative();
  ASSERT_TRUE(ZelkaRemoteMicrophoneGetStats(Mic(), stats));
  EXPECT_STREQ(ZelkaRemoteMicrophoneStatsGetcodecNameNative(stats), "OPUS RED");
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkBitRateNative(stats), 61200u);
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkPacketsLostNative(stats), 12u);
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkPacketsConcealedNative(stats), 9u);
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkDroppedPacketsNative(stats), 2u);
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkJitterNative(stats), 7u);
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkDelayNative(stats), 42u);
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetsampleRateSetNative(stats), 48000u);
  // A copy through the export keeps the figures.
  ZelkaRemoteMicrophoneStats* copy = ZelkaRemoteMicrophoneStatsConstructCopyNative(stats);
  // The original is destroyed before the copy is read, so the copy must not depend on it.
  ZelkaRemoteMicrophoneStatsDestructNative(stats);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkPacketsLostNative(copy), 12u);
  ZelkaRemoteMicrophoneStatsDestructNative(copy);

  // A measured round trip below a millisecond (loopback) reads 1 ms, never
  // the 0 that says nothing was measured.
  for (int64_t ns : {int64_t(0), int64_t(300000), int64_t(1999999)}) {
    // Adds the current value to any failure message, as the three rounds share the same lines.
    SCOPED_TRACE(ns);
    world_.receive.roundTripNs = ns;
    stats = ZelkaRemoteMicrophoneStatsConstructDefaultNative();
    ASSERT_TRUE(ZelkaRemoteMicrophoneGetStats(Mic(), stats));
    EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkDelayNative(stats), 1u);
    ZelkaRemoteMicrophoneStatsDestructNative(stats);
  }

  // Without a round trip the delay is 0, not a wrapped value.
  world_.receive.roundTripNs = INT64_MAX;
  // The largest value marks an unknown round trip. It has to be recognised before halving and
  // converting, or it would show up as a huge delay.
  stats = ZelkaRemoteMicrophoneStatsConstructDefaultNative();
  ASSERT_TRUE(ZelkaRemoteMicrophoneGetStats(Mic(), stats));
  EXPECT_EQ(ZelkaRemoteMicrophoneStatsGetreceiveNetworkDelayNative(stats), 0u);
  ZelkaRemoteMicrophoneStatsDestructNative(stats);
}

}  // namespace zelkaremotemicrophone_test

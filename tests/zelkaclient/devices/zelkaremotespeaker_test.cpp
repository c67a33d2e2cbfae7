// Remote speakers against a fake room, endpoint and local source.
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

namespace zelkaremotespeaker_test {

namespace {

// One Room stands behind both fake tables: it is the room handle and, through createLocalSource,
// also the source handle. Room calls and source calls therefore land in a single events list in
// the order they happened, while properties are kept apart and compared on their own.
struct Room {
  // What hasEndpoint answers. A test clears it to make the speaker's pause fail.
  bool endpoint = true;
  std::vector<std::string> events;
  std::vector<std::string> properties;
  bool sending = false;  // the source has a sender
  // 23.9 ms, chosen so that cutting down to whole milliseconds (23) can be told from rounding
  // (24).
  int64_t roundTripNs = 23900000;  // the sender's measured round trip
};

Room* R(void* o) { return static_cast<Room*>(o); }

// The lambdas capture nothing, so they convert to plain function pointers; whatever they record
// has to reach them through the void pointer.
const ZelkaLocalSourceOps kSource = {
    .sendFrame =
        [](void* o, JexAudioFrame*) {
          R(o)->events.push_back("send");
          return true;
        },
    .setProperty =
        [](void* o, const char* name, const char* value) {
          R(o)->properties.push_back(std::string(name) + "=" + value);
          return true;
        },
    .setVoiceProcessing =
        [](void* o, bool on) { R(o)->events.push_back(on ? "processing on" : "processing off"); },
    .setSignalType =
        [](void* o, const char* text) { R(o)->events.push_back(std::string("signal ") + text); },
    .getSignalType = [](void*) { return "unprocessed"; },
    .start =
        [](void* o) {
          R(o)->events.push_back("start");
          return true;
        },
    .stop = [](void* o) { R(o)->events.push_back("stop"); },
    .getSendStats =
        [](void* o, ZelkaLocalSourceSendStats* out) {
          // Leaves out untouched on failure, so whatever the statistics then show was not written
          // here.
          if (!R(o)->sending) return false;
          snprintf(out->codecName, sizeof out->codecName, "%s", "OPUS");
          out->bitRate = 40800;
          // Read from the Room on each call, which lets a test change the round trip between two
          // readings of the same stream.
          out->roundTripNs = R(o)->roundTripNs;
          return true;
        },
};

const ZelkaRemoteSpeakerPartyOps kRoom = {
    .hasEndpoint = [](void* o) { return R(o)->endpoint; },
    .setMicrophoneStreamsPaused =
        [](void* o, const JexSharedVoidPtr*, bool paused) {
          R(o)->events.push_back(paused ? "mute mics" : "unmute mics");
        },
    .onPaused = [](void* o, const JexSharedVoidPtr*) { R(o)->events.push_back("paused"); },
    .onResumed = [](void* o, const JexSharedVoidPtr*) { R(o)->events.push_back("resumed"); },
    .createLocalSource =
        [](void* o, const char*, int32_t, JexSharedVoidPtr* source,
           const ZelkaLocalSourceOps** ops) {
          // The source handle wraps the same Room again. Its release callback is empty because the
          // Room is a member of the fixture, so the events stay readable after the stream and its
          // source are gone.
          JexSharedVoidPtrConstruct(source, o, JexMemoryGetAllocator(),
                                    [](void*, JexAllocator*) {});
          *ops = &kSource;
          // Success is reported only once both outputs, the handle and its table, are filled.
          return true;
        },
    .setUnprocessedOpus = [](void* o,
                             bool opus) { R(o)->events.push_back(opus ? "opus" : "not opus"); },
};

// Gives each test its own Room and a speaker in the room form; the participant form is built
// inside the test that needs it.
class ZelkaRemoteSpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JexSharedVoidPtrConstruct(&room_, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ASSERT_NE(ZelkaRemoteSpeakerConstructForRoom(&speaker_, &room_, &kRoom, "room-1",
                                                 JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDown() override {
    // The speaker goes before the room handle it was built on; world_ outlives both, as members
    // are destroyed after TearDown.
    JexSharedVoidPtrDestruct(&speaker_);
    JexSharedVoidPtrDestruct(&room_);
  }
  // A borrowed pointer, valid only while speaker_ holds its reference.
  ZelkaRemoteSpeaker* S() { return static_cast<ZelkaRemoteSpeaker*>(speaker_.object); }
  Room world_;
  JexSharedVoidPtr room_, speaker_;
};

// Each row: a sequence of pause and resume calls, what each returned, and
// the state after it.
TEST_F(ZelkaRemoteSpeakerTest, PauseTable) {
  // The two App calls are the public functions. kModeratorPause and kEndpointResume go to the
  // underscore variants, which can take away and give back the application's right to resume.
  enum Call { kAppPause, kAppResume, kModeratorPause, kEndpointResume, kReset };
  struct Step {
    Call call;
    bool result, paused, clientCanResume;
  };
  // The result tells whether the call changed anything. In the first row the moderator's pause
  // finds the speaker already paused but still returns true, since clientCanResume drops from true
  // to false. In the second row the application's pause changes neither value and returns false.
  const std::vector<std::vector<Step>> rows = {
      // Application pause, then moderator: the application may not resume.
      {{kAppPause, true, true, true}, {kModeratorPause, true, true, false},
       {kAppResume, false, true, false}, {kEndpointResume, true, false, true}},
      // Moderator pause, then application: already paused.
      {{kModeratorPause, true, true, false}, {kAppPause, false, true, false},
       {kReset, true, false, true}},
      // Resume when not paused.
      {{kAppResume, false, false, true}, {kEndpointResume, false, false, true}},
      {{kAppPause, true, true, true}, {kAppResume, true, false, true}},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    // Makes the rows independent: a row that failed halfway could otherwise leave the speaker
    // paused for the next one.
    ZelkaRemoteSpeakerResetPause(S());
    for (const Step& step : rows[r]) {
      bool result = false;
      switch (step.call) {
        case kAppPause: result = ZelkaRemoteSpeakerPause(S()); break;
        case kAppResume: result = ZelkaRemoteSpeakerResume(S()); break;
        case kModeratorPause: result = ZelkaRemoteSpeakerPause_(S(), false); break;
        case kEndpointResume: result = ZelkaRemoteSpeakerResume_(S()); break;
        case kReset: result = ZelkaRemoteSpeakerResetPause(S()); break;
      }
      // The call is printed as its enum number, so 2 means kModeratorPause. EXPECT lets the
      // remaining steps run after a mismatch.
      EXPECT_EQ(result, step.result) << "row " << r << " call " << step.call;
      EXPECT_EQ(ZelkaRemoteSpeakerIsPaused(S()), step.paused) << "row " << r;
      EXPECT_EQ(ZelkaRemoteSpeakerIsClientCanResume(S()), step.clientCanResume) << "row " << r;
    }
  }
}

// Five frames are offered and two get through: the first, and the one after both pauses are
// lifted. The speaker's pause, the stream's own pause and the disabled speaker each hold one back.
TEST_F(ZelkaRemoteSpeakerTest, StreamSendsOnlyWhileAllowed) {
  JexSharedVoidPtr stream;
  ASSERT_NE(ZelkaRemoteSpeakerStreamConstruct(&stream, &speaker_, "Mic", 0,
                                              JexMemoryGetAllocator()),
            nullptr);
  auto* st = static_cast<ZelkaRemoteSpeakerStream*>(stream.object);
  EXPECT_TRUE(ZelkaRemoteSpeakerStreamBelongsTo(st, S()));
  EXPECT_TRUE(ZelkaRemoteSpeakerStreamStart(st));
  JexAudioFrame frame;
  JexAudioFrameConstructDefault(&frame, JexMemoryGetAllocator());
  ZelkaRemoteSpeakerStreamSendFrame(st, &frame);
  ASSERT_TRUE(ZelkaRemoteSpeakerPause(S()));
  ZelkaRemoteSpeakerStreamSendFrame(st, &frame);  // speaker paused
  ASSERT_TRUE(ZelkaRemoteSpeakerResume(S()));
  // The stream's pause is a gate separate from the speaker's. It reaches the source as the
  // property "paused=true" and adds no event, whereas pausing the speaker mutes the microphones
  // and notifies the room.
  EXPECT_TRUE(ZelkaRemoteSpeakerStreamSetPaused(st, true));
  ZelkaRemoteSpeakerStreamSendFrame(st, &frame);  // stream paused
  EXPECT_TRUE(ZelkaRemoteSpeakerStreamSetPaused(st, false));
  // This call and the next two account for "processing off", "signal unprocessed" and "opus" among
  // the events and for the ContentType property. None of them closes a gate, so the following
  // frame is sent.
  ZelkaRemoteSpeakerStreamSetUnprocessed(st, true);
  ZelkaRemoteSpeakerStreamSetContentShare(st, true);
  ZelkaRemoteSpeakerStreamOnEncoderCreated(st, "OPUS");
  ZelkaRemoteSpeakerStreamSendFrame(st, &frame);
  // False is the expected result here, yet the next frame is dropped, so the return value does not
  // say whether sending goes on.
  EXPECT_FALSE(ZelkaRemoteSpeakerDisable(S()));
  ZelkaRemoteSpeakerStreamSendFrame(st, &frame);  // disabled
  JexAudioFrameDestruct(&frame);
  // Destroyed before the comparison so that a "stop" would show up as an extra event.
  JexSharedVoidPtrDestruct(&stream);  // no stop once disabled
  EXPECT_EQ(world_.events,
            (std::vector<std::string>{"start", "send", "mute mics", "paused", "unmute mics",
                                      "resumed", "processing off", "signal unprocessed", "opus",
                                      "send"}));
  EXPECT_EQ(world_.properties, (std::vector<std::string>{"paused=true", "paused=false",
                                                         "ContentType=AudioContentShare"}));
}

TEST_F(ZelkaRemoteSpeakerTest, GoneEndpointAndParticipantForm) {
  world_.endpoint = false;
  EXPECT_FALSE(ZelkaRemoteSpeakerPause(S()));
  JexSharedVoidPtr speaker;
  ASSERT_NE(ZelkaRemoteSpeakerConstructForParticipant(&speaker, &room_, &kRoom, "bob@example",
                                                      JexMemoryGetAllocator()),
            nullptr);
  // With the endpoint back, the second refusal can only come from the participant form of the
  // speaker.
  world_.endpoint = true;
  EXPECT_FALSE(ZelkaRemoteSpeakerPause(static_cast<ZelkaRemoteSpeaker*>(speaker.object)));
  EXPECT_STREQ(JexStringGetCStr(ZelkaRemoteSpeakerGetName(
                   static_cast<ZelkaRemoteSpeaker*>(speaker.object))),
               "bob@example");
  JexSharedVoidPtrDestruct(&speaker);
}

}  // namespace

TEST_F(ZelkaRemoteSpeakerTest, StreamStatisticsCarryNameAndFormat) {
  JexSharedVoidPtr stream;
  ASSERT_NE(ZelkaRemoteSpeakerStreamConstruct(&stream, &speaker_, "Mic", 0,
                                              JexMemoryGetAllocator()),
            nullptr);
  auto* st = static_cast<ZelkaRemoteSpeakerStream*>(stream.object);
  ZelkaRemoteSpeakerStreamStats stats;
  ZelkaRemoteSpeakerStreamStatsConstructDefault(&stats, JexMemoryGetAllocator());
  // The stream was never started and has no sender, and the call must still succeed. Name and
  // format are compared with the stream's own fields, so no particular default format is assumed.
  ASSERT_TRUE(ZelkaRemoteSpeakerStreamGetStats(st, &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.name), JexStringGetCStr(&st->name));
  EXPECT_EQ(stats.sampleRate, st->format.sampleRate);
  EXPECT_EQ(stats.numberOfChannels, st->format.numChannels);
  ZelkaRemoteSpeakerStreamStatsDestruct(&stats);
  JexSharedVoidPtrDestruct(&stream);
}

// With a sender behind the stream's source its figures join the record:
// codec, bit rate and the round trip in ms; without one they stay empty.
TEST_F(ZelkaRemoteSpeakerTest, StreamStatisticsCarryTheSendersFigures) {
  JexSharedVoidPtr stream;
  ASSERT_NE(ZelkaRemoteSpeakerStreamConstruct(&stream, &speaker_, "Mic", 0,
                                              JexMemoryGetAllocator()),
            nullptr);
  auto* st = static_cast<ZelkaRemoteSpeakerStream*>(stream.object);
  ZelkaRemoteSpeakerStreamStats stats;
  ZelkaRemoteSpeakerStreamStatsConstructDefault(&stats, JexMemoryGetAllocator());
  // The source's getSendStats returns false at this point; that empties the sender's figures but
  // does not fail the whole call.
  ASSERT_TRUE(ZelkaRemoteSpeakerStreamGetStats(st, &stats));
  EXPECT_EQ(stats.sendNetworkBitRate, 0u);
  EXPECT_STREQ(JexStringGetCStr(&stats.codecName), "");
  world_.sending = true;
  // The same record is filled again without being constructed anew.
  ASSERT_TRUE(ZelkaRemoteSpeakerStreamGetStats(st, &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.codecName), "OPUS");
  EXPECT_EQ(stats.sendNetworkBitRate, 40800u);
  EXPECT_EQ(stats.sendNetworkRtt, 23u);
  // Measured below a millisecond: 1 ms, never the 0 of nothing measured.
  world_.roundTripNs = 400000;
  ASSERT_TRUE(ZelkaRemoteSpeakerStreamGetStats(st, &stats));
  EXPECT_EQ(stats.sendNetworkRtt, 1u);
  // Around 9.2 million million milliseconds. The expected result is 0, the same as for nothing
  // measured, and not a clamped or wrapped figure.
  world_.roundTripNs = INT64_MAX;
  ASSERT_TRUE(ZelkaRemoteSpeakerStreamGetStats(st, &stats));
  EXPECT_EQ(stats.sendNetworkRtt, 0u);
  ZelkaRemoteSpeakerStreamStatsDestruct(&stats);
  JexSharedVoidPtrDestruct(&stream);
}

}  // namespace zelkaremotespeaker_test

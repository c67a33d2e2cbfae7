// Local sources over a media session with an audio and a video
// connection: configuration defaults, start and stop with the owner's
// stream identifiers, a refused start, the camera-control rule, the two
// show log forms, the codec choice from received descriptions, rollback.
#include "jex/client/jexlocalsource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clientconnections.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender.h"
#include "jex/client/jexcodecregistry.h"

// Runs local sources against a media session on test connections, first with a bare owner table
// and then with a codec registry whose encoders only record what they are told. A start takes
// stream identifiers from the owner, puts a sender into the session and reports back.
// LogMediaList_ then hands the source the peer's descriptions, which may lead to a question to the
// owner and a new send codec. Lifetimes nest: sources go before the session, and the session
// before the registry and the test world.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace localsource_test {

namespace {

// The owner's table with a record of what the source asked.
struct Owner {
  JexLocalSourceOwner table;  // first: the source hands its address back
  // Counts up by one for each request, which makes identifiers predictable: a first video start
  // takes 1 and 2, the next one 3 and 4.
  uint32_t nextId = 1;
  std::vector<std::string> events;
  std::vector<std::vector<std::string>> codecLists;
  int32_t answer = -1;  // -1: the list's length (no choice)

  Owner() {
    table.allocateId = [](JexLocalSourceOwner* o, const JexSharedPtr*) {
      return ((Owner*)o)->nextId++;
    };
    table.sourceStarted = [](JexLocalSourceOwner* o, const JexSharedPtr*) {
      ((Owner*)o)->events.push_back("started");
    };
    table.sourceStopped = [](JexLocalSourceOwner* o, const JexSharedPtr*) {
      ((Owner*)o)->events.push_back("stopped");
    };
    table.sourceUpdated = [](JexLocalSourceOwner* o, const JexSharedPtr*) {
      ((Owner*)o)->events.push_back("updated");
    };
    table.selectCodec = [](JexLocalSourceOwner* o, const JexSharedPtr*,
                           const JexVector<JexSharedPtr>* codecs) {
      // The names are copied out as strings, so the record does not depend on the codec list after
      // this callback returns.
      std::vector<std::string> names;
      for (JexSharedPtr* c = codecs->begin; c != codecs->end; ++c)
        names.push_back(JexStringGetCStr(&JexMediaCodecGet(c)->name));
      ((Owner*)o)->codecLists.push_back(names);
      // The list's length is one past the last index, so a negative answer hands the source an
      // index that matches no entry. The source then settles on the first codec.
      int32_t answer = ((Owner*)o)->answer;
      return answer < 0 ? (int32_t)JexVectorGetSize(codecs) : answer;
    };
  }
};

class LocalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_ = JexClientInitialize());
    // The world supplies the timers and connections the session runs on, so it is created first
    // and reset only after the session is destructed.
    world_ = std::make_unique<RtpSessionWorld>();
    ASSERT_TRUE(world_->ok);
    ASSERT_NE(JexClientMediaSessionConstruct(&session_, "me", "Me", &world_->timers, Heap(), this),
              nullptr);
    built_ = true;
    // The handle is a heap block holding a shared pointer. Its reference must be dropped before
    // the block is freed, and the block goes back through the session's allocator with the same
    // size.
    session_.onSenderRelease = [](JexClientMediaSession* s, void* handle, void*) {
      JexSharedPtrDestruct((JexSharedPtr*)handle);
      JexAllocatorDeallocate(s->allocator, handle, sizeof(JexSharedPtr));
    };
    JexVector<JexConnection> d = ClientTestConnections(world_.get());
    ASSERT_TRUE(JexClientMediaSessionCreateConnections(&session_, &d));
    // The session does not take the list over: it is destructed here after the connections are
    // made.
    JexVectorConnectionDestruct(&d);
  }
  void TearDown() override {
    if (built_) JexClientMediaSessionDestruct(&session_);
    world_.reset();
    if (module_) JexClientUninitialize();
  }
  // The caller owns the returned handle and must destruct it before TearDown, since the source
  // points at the session. The check is an EXPECT because a fatal googletest assertion cannot be
  // used in a function that returns a value.
  JexSharedPtr Make(int32_t type, const char* name) {
    JexSharedPtr h;
    EXPECT_NE(JexLocalSourceConstruct(&h, type, nullptr, name, &owner_, &session_, &owner_.table,
                                      Heap()),
              nullptr);
    return h;
  }
  // JexLocalSourceGetId fills a string that the caller has to destruct, so the text is copied out
  // first.
  static std::string Id(const JexSharedPtr* h) {
    JexString id;
    EXPECT_TRUE(JexLocalSourceGetId(h, &id));
    std::string out = JexStringGetCStr(&id);
    JexStringDestruct(&id);
    return out;
  }
  // Looks straight into the source without taking a reference; the pointer is good only while the
  // handle h keeps the source alive.
  static const JexSource* Description(const JexSharedPtr* h) {
    return &((JexLocalSource*)JexSharedPtrGet(h))->source;
  }

  bool module_ = false;
  std::unique_ptr<RtpSessionWorld> world_;
  JexClientMediaSession session_;
  bool built_ = false;
  Owner owner_;
};

TEST_F(LocalSourceTest, DefaultsFollowTheType) {
  JexSharedPtr cam = Make(JEX_SOURCETYPE_InteractiveVideo, "Camera");
  JexSharedPtr mic = Make(JEX_SOURCETYPE_InteractiveAudio, "Microphone");
  // Before the first start there is no stream, and the identifier reads 0. Once started it follows
  // the first stream's SSRC.
  EXPECT_EQ(Id(&cam), "0");
  EXPECT_EQ(JexLocalSourceGetState(&cam), JEX_LOCALSOURCE_Idle);
  EXPECT_EQ(JexLocalSourceGetMaxEncodeBitRate(&cam), -1);
  EXPECT_EQ(JexLocalSourceGetMediaObject(&cam), &owner_);
  const JexLocalSourceConfig* video = JexLocalSourceGetConfig(&cam);
  EXPECT_EQ(video->kind, JEX_LOCALSOURCECONFIG_Video);
  EXPECT_TRUE(JexVideoSourceConstraintsHas(&video->constraints,
                                           JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff));
  // Only the video source gets constraints by default; the microphone's configuration has the
  // unconstrained kind.
  EXPECT_EQ(JexLocalSourceGetConfig(&mic)->kind, JEX_LOCALSOURCECONFIG_Unconstrained);
  EXPECT_FALSE(JexLocalSourceSetHighFrameRate(&cam, true));  // no sender yet
  JexSharedPtrDestruct(&cam);
  JexSharedPtrDestruct(&mic);
}

TEST_F(LocalSourceTest, StartAndStopTakeFreshStreamIdentifiers) {
  JexSharedPtr cam = Make(JEX_SOURCETYPE_InteractiveVideo, "Camera");
  // The second round shows that a stopped source can start again and does not reuse its old
  // identifiers: round 0 expects SSRC 1 with secondary 2, round 1 expects 3 and 4.
  for (uint32_t round = 0; round < 2; ++round) {
    ASSERT_EQ(JexLocalSourceStart(&cam), JEX_LOCALSOURCESTART_Ok);
    EXPECT_EQ(JexLocalSourceStart(&cam), JEX_LOCALSOURCESTART_Failed);  // not idle
    EXPECT_EQ(JexLocalSourceGetState(&cam), JEX_LOCALSOURCE_Started);
    const JexSource* d = Description(&cam);
    ASSERT_EQ(JexVectorGetSize(&d->streams), 1u);
    EXPECT_EQ(d->streams.begin[0].ssrc, 1 + 2 * round);
    EXPECT_EQ(d->streams.begin[0].secondarySsrc, 2 + 2 * round);
    EXPECT_TRUE(d->streams.begin[0].hasSecondarySsrc);
    EXPECT_TRUE(JexStringIsEmpty(&d->streams.begin[0].rid));  // no stream names for the type
    EXPECT_EQ(Id(&cam), std::to_string(1 + 2 * round));
    // A found sender comes with a reference, which is why it is released right after the check.
    // Keeping it would hold the sender beyond the stop below.
    JexClientSender* sender = JexClientMediaSessionFindSender(&session_, &d->id);
    ASSERT_NE(sender, nullptr);
    JexClientSenderRelease(sender);
    EXPECT_TRUE(JexLocalSourceSetHighFrameRate(&cam, true));
    JexLocalSourceStop(&cam);
    JexLocalSourceStop(&cam);  // not started: nothing
    EXPECT_EQ(JexLocalSourceGetState(&cam), JEX_LOCALSOURCE_Idle);
    // Stopping has to take the sender out of the session, not merely silence it.
    EXPECT_EQ(JexClientMediaSessionFindSender(&session_, &d->id), nullptr);
  }
  // Two starts and two stops per round leave just one event of each kind, so the refused start and
  // the repeated stop stay silent towards the owner.
  EXPECT_EQ(owner_.events, (std::vector<std::string>{"started", "stopped", "started", "stopped"}));
  JexSharedPtrDestruct(&cam);
}

// Only what can be resent announces a retransmission SSRC: an audio
// stream's would have receivers and routers ask for packets no sender keeps.
TEST_F(LocalSourceTest, OnlyStreamsThatCanBeResentTakeARetransmissionSsrc) {
  struct Case {
    int32_t type;
    bool resent;
  } cases[] = {{JEX_SOURCETYPE_InteractiveVideo, true}, {JEX_SOURCETYPE_InteractiveAudio, false}};
  for (const Case& c : cases) {
    JexSharedPtr h = Make(c.type, "source");
    ASSERT_EQ(JexLocalSourceStart(&h), JEX_LOCALSOURCESTART_Ok) << c.type;
    const JexSource* d = Description(&h);
    ASSERT_EQ(JexVectorGetSize(&d->streams), 1u) << c.type;
    const JexSourceStream* st = d->streams.begin;
    EXPECT_NE(st->ssrc, 0u) << c.type;
    EXPECT_EQ(st->hasSecondarySsrc, c.resent) << c.type;
    // Flag and value must agree: without a retransmission SSRC the field stays 0 and does not hold
    // a leftover identifier.
    EXPECT_EQ(st->secondarySsrc != 0, c.resent) << c.type;
    JexLocalSourceStop(&h);
    JexSharedPtrDestruct(&h);
  }
}

TEST_F(LocalSourceTest, ARefusedStartGoesBackToIdleQuietly) {
  // This session never gets JexClientMediaSessionCreateConnections, so the source finds no line
  // for its audio.
  JexClientMediaSession bare;  // no connections
  ASSERT_NE(JexClientMediaSessionConstruct(&bare, "me", "Me", &world_->timers, Heap(), nullptr),
            nullptr);
  JexSharedPtr mic;
  ASSERT_NE(JexLocalSourceConstruct(&mic, JEX_SOURCETYPE_InteractiveAudio, nullptr, "Mic", nullptr,
                                    &bare, &owner_.table, Heap()),
            nullptr);
  EXPECT_EQ(JexLocalSourceStart(&mic), JEX_LOCALSOURCESTART_NoConnection);
  EXPECT_EQ(JexLocalSourceGetState(&mic), JEX_LOCALSOURCE_Idle);
  // The owner hears nothing at all, not even a stop, because the source never counted as started.
  EXPECT_TRUE(owner_.events.empty());
  // The source goes first because it still points at the session on this stack frame.
  JexSharedPtrDestruct(&mic);
  JexClientMediaSessionDestruct(&bare);
}

TEST_F(LocalSourceTest, OnlyInteractiveVideoTakesCameraControl) {
  JexCameraControlCapabilities capabilities;
  JexCameraControlCapabilitiesConstructDefault(&capabilities, Heap());
  // One flag set away from its default marks the capabilities, so the check below can tell whether
  // they reached the source's description.
  capabilities.zoomHasNudge = true;
  struct Case {
    int32_t type;
    bool taken;
  } cases[] = {{JEX_SOURCETYPE_InteractiveVideo, true},
               {JEX_SOURCETYPE_InteractiveAudio, false},
               {JEX_SOURCETYPE_NoninteractiveVideo, false}};
  for (const Case& c : cases) {
    JexSharedPtr h = Make(c.type, "source");
    JexLocalSourceSetCameraControl(&h, "rc-1", &capabilities);
    // For the other types the call must leave both the remote control identifier and the
    // capabilities untouched, not just one of them.
    EXPECT_EQ(JexStringCompareCStr(&Description(&h)->remoteControlId, "rc-1") == 0, c.taken);
    EXPECT_EQ(Description(&h)->cameraControl.zoomHasNudge, c.taken);
    JexSharedPtrDestruct(&h);
  }
  JexCameraControlCapabilitiesDestruct(&capabilities);
}

TEST_F(LocalSourceTest, ShowLogsTheShortOrTheLongForm) {
  JexSharedPtr cam = Make(JEX_SOURCETYPE_InteractiveVideo, "Camera");
  // The source starts before the capture does, so lines logged by the start cannot mix with the
  // ones counted below.
  ASSERT_EQ(JexLocalSourceStart(&cam), JEX_LOCALSOURCESTART_Ok);
  JexTestLogCapture log("info@JexClient");
  // Zeroed flags mean no parameter is given, which selects the short form.
  JexShowParameters none{};
  JexLocalSourceShow_(&cam, &none);
  JexShowParameters sized{};
  // The flag decides whether the frame rate is printed; the number alone would not say that it was
  // set.
  sized.flags = JEX_SHOWPARAMETERS_FrameRate;
  sized.frameRate = 15;
  JexLocalSourceShow_(&cam, &sized);
  JexLocalSourceHide_(&cam);
  // The full stop directly after the quoted name keeps the long line, which goes on with a comma,
  // from being counted here.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Showing local source \"Camera\"."), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Showing local source \"Camera\", frame rate: 15."), 1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Hiding local source \"Camera\"."), 1) << log.Dump();
  JexLocalSourceStop(&cam);
  JexSharedPtrDestruct(&cam);
}

TEST_F(LocalSourceTest, CodecChoiceSkipsFecAndRetransmissionFormats) {
  JexSharedPtr mic = Make(JEX_SOURCETYPE_InteractiveAudio, "Mic");
  JexVector<JexMediaDescription> received;
  JexVectorMediaDescriptionConstructDefault(&received, Heap());
  // Idle: nothing is asked.
  LogMediaList_(&mic, &received);
  ASSERT_EQ(JexLocalSourceStart(&mic), JEX_LOCALSOURCESTART_Ok);
  // Replaces the whole list with one audio description. Payload types follow the order of the
  // names from 96, so a third name gets 98.
  auto describe = [&](std::vector<const char*> names) {
    JexVectorMediaDescriptionClear(&received);
    JexMediaDescription d;
    JexMediaDescriptionConstruct(&d, CLIENT_TEST_AUDIO_ID, JEX_MEDIADESCRIPTION_KIND_Audio,
                                 JEX_MEDIADESCRIPTION_PROFILE_Avpf, Heap());
    uint32_t pt = 96;
    for (const char* name : names) {
      JexPayloadBinding b{pt++, {}};
      // VP8 is marked as video on purpose, so that an audio description carries a codec of the
      // wrong media type.
      JexMediaCodecConstruct(&b.codec, strcmp(name, "VP8") == 0 ? JEX_MEDIATYPE_Video
                                                                 : JEX_MEDIATYPE_Audio,
                             name, Heap());
      EXPECT_TRUE(JexVectorPayloadBindingPushBack(&d.codecs, &b));
      // The binding in the description keeps its own reference, so the local one has to be dropped
      // in each pass.
      JexSharedPtrDestruct(&b.codec);
    }
    EXPECT_TRUE(JexVectorMediaDescriptionPushBack(&received, &d));
    JexMediaDescriptionDestruct(&d);
  };
  JexTestLogCapture log("info@JexCodecNegotiation");
  // The mixed spelling shows that repair formats are recognised without regard to case.
  describe({"ulpfec", "RTX", "ULPFEC"});
  LogMediaList_(&mic, &received);
  EXPECT_TRUE(owner_.codecLists.empty());  // nothing usable: the default stays
  describe({"ulpfec", "opus", "rtx", "VP8", "PCMU"});
  LogMediaList_(&mic, &received);
  ASSERT_EQ(owner_.codecLists.size(), 1u);
  // Of five received formats two are left: ulpfec and rtx are repair formats and VP8 is not audio.
  // The order of the peer's list is kept.
  EXPECT_EQ(owner_.codecLists[0], (std::vector<std::string>{"opus", "PCMU"}));
  // The log line shows the list as received, before anything is filtered out, with each payload
  // type in front of its name.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "List of interactive audio codecs received: 96: ulpfec; 97: opus; 98: rtx; "
                      "99: VP8; 100: PCMU"),
            1)
      << log.Dump();
  JexVectorMediaDescriptionDestruct(&received);
  JexLocalSourceStop(&mic);
  JexSharedPtrDestruct(&mic);
}

// ---- The codec choice against encoders that exist: "opus" and "VP8" have
// a recording encoder, any other codec none.

struct Recorded {
  // Zero stands for an option that was never passed to an encoder, so the tests use nonzero
  // values.
  uint32_t packetInterval = 0, lossPercentage = 0, multiplier = 0;
  // At each stop of an encoder: the references its sender still had.
  bool watchStops = false;
  std::vector<int32_t> sendersHeldAtStop;
};

// The block that goes through the record's functions as an untyped pointer. It remembers its
// allocator because release gets nothing but that pointer.
struct RecordingEncoder {
  JexCodecPlugInObject header;
  Recorded* recorded;
  JexAllocator* allocator;
};

// RecordingConstruct needs the record's address and the record needs RecordingConstruct, so one
// must be declared ahead. Without extern this would be a definition of a const object lacking its
// initializer.
extern const JexEncoderRecord kRecordingEncoder;

// Makes an encoder for a sender, or returns null with nothing left behind. The context is the
// pointer registered along with the record, here the fixture's Recorded.
void* RecordingConstruct(const void*, const JexSharedPtr* codec, JexClientSender* sender,
                         void* context, JexAllocator* a) {
  auto* e = (RecordingEncoder*)JexAllocatorAllocate(a, sizeof(RecordingEncoder));
  if (e == nullptr) return nullptr;
  // If the header cannot be built, only the raw block exists, so it is freed without destructing
  // the header.
  if (!JexCodecPlugInObjectConstruct(&e->header, codec, &kRecordingEncoder, sender)) {
    JexAllocatorDeallocate(a, e, sizeof *e);
    return nullptr;
  }
  e->recorded = (Recorded*)context;
  e->allocator = a;
  return e;
}

void RecordingRelease(void* o) {
  auto* e = (RecordingEncoder*)o;
  // The header is destructed while its memory is still there; the block is freed last.
  JexCodecPlugInObjectDestruct(&e->header);
  JexAllocatorDeallocate(e->allocator, e, sizeof *e);
}

// Built by a lambda that runs once, so entries can be set by name. The empty initializer leaves
// every entry not set here null.
const JexEncoderRecord kRecordingEncoder = [] {
  JexEncoderRecord r = {};
  r.construct = RecordingConstruct;
  r.release = RecordingRelease;
  r.setPacketInterval = [](void* o, uint32_t v) {
    ((RecordingEncoder*)o)->recorded->packetInterval = v;
    return true;
  };
  r.setPacketLossPercentage = [](void* o, uint32_t v) {
    ((RecordingEncoder*)o)->recorded->lossPercentage = v;
    return true;
  };
  r.setBitrateMultiplier = [](void* o, uint32_t v) {
    ((RecordingEncoder*)o)->recorded->multiplier = v;
    return true;
  };
  r.stop = [](void* o) {
    auto* e = (RecordingEncoder*)o;
    // Off by default, so stops are recorded only in the test that asks for them.
    if (!e->recorded->watchStops) return;
    // The owner in the header is the sender that RecordingConstruct passed in, so this reads the
    // count of the very sender the encoder works for.
    auto* sender = (JexClientSender*)e->header.owner;
    // Loaded atomically because reference counts may change on other threads. A count of 0 would
    // mean that the sender's last holder had already let go.
    e->recorded->sendersHeldAtStop.push_back(
        __atomic_load_n(&sender->referenceCount, __ATOMIC_ACQUIRE));
  };
  return r;
}();

// Adds an application line and a codec registry to the base fixture, so that a codec choice ends
// in a real encoder object whose settings can be read back.
class LocalSourceCodecTest : public LocalSourceTest {
 protected:
  static constexpr uint32_t kApplicationId = 3;
  void SetUp() override {
    LocalSourceTest::SetUp();
    // The audio and video lines and an application line for the other
    // source types.
    JexVector<JexConnection> d = ClientTestConnections(world_.get());
    ClientTestAddConnection(world_.get(), &d, kApplicationId, JEX_MEDIATYPE_Application, "H224",
                            4800, 1);
    ASSERT_TRUE(JexClientMediaSessionCreateConnections(&session_, &d));
    JexVectorConnectionDestruct(&d);
    ASSERT_NE(JexCodecRegistryConstruct(&registry_, Heap()), nullptr);
    registryBuilt_ = true;
    JexCodecRegistrySetEncoder(&registry_, "opus", &kRecordingEncoder, &recorded_);
    JexCodecRegistrySetEncoder(&registry_, "VP8", &kRecordingEncoder, &recorded_);
    // H224 gets the recording encoder as well, for the source on the application line. All three
    // names share one record, so a test has to reset it between sources.
    JexCodecRegistrySetEncoder(&registry_, "H224", &kRecordingEncoder, &recorded_);
    // Set before a test starts any source, so the senders it makes can find the recording
    // encoders.
    session_.codecRegistry = &registry_;
  }
  void TearDown() override {
    LocalSourceTest::TearDown();  // the session goes first: its senders use the registry
    if (registryBuilt_) JexCodecRegistryDestruct(&registry_);
  }
  // The send codec's name and payload type of a started source ("" and 255
  // without encoder).
  std::pair<std::string, uint32_t> SendCodec(const JexSharedPtr* h) {
    JexString id;
    EXPECT_TRUE(JexLocalSourceGetId(h, &id));
    JexClientSender* sender = JexClientMediaSessionFindSender(&session_, &id);
    JexStringDestruct(&id);
    // A separate text for a missing sender, so a failed start cannot pass for a sender without an
    // encoder.
    if (sender == nullptr) return {"no sender", 255};
    std::pair<std::string, uint32_t> out{"", 255};
    JexSharedPtr codec;
    // Constructed empty first, because the handle is destructed below even when the sender has no
    // codec to give.
    JexSharedPtrConstructDefault(&codec);
    if (JexClientSenderGetCodec(sender, &codec)) {
      out = {JexStringGetCStr(&JexMediaCodecGet(&codec)->name), sender->payloadType};
    }
    JexSharedPtrDestruct(&codec);
    // Released only after the payload type has been read from the sender.
    JexClientSenderRelease(sender);
    return out;
  }
  // Our own payload type for the codec named name on the audio line.
  uint32_t OwnPayloadType(const char* name) {
    uint32_t pt = 255;
    JexCriticalSectionEnter(&session_.connectionLock);
    // All the session's connections are searched, which is how the type for H224 is found too. If
    // several entries match, the last one wins; 255 means none did.
    for (auto& e : session_.registry->connections) {
      JexMediaConnection* c = e.connection;
      // The connection's lock is taken inside the session's connection lock and both are held
      // while the payload list is read, so neither list can change under the loop.
      JexCriticalSectionEnter(&c->lock);
      for (const JexPayloadEntry* p = c->localDescription.payloads.begin;
           p != c->localDescription.payloads.end; ++p)
        if (strcasecmp(JexStringGetCStr(&JexMediaCodecGet(&p->codec)->name), name) == 0)
          pt = p->payloadType;
      JexCriticalSectionLeave(&c->lock);
    }
    JexCriticalSectionLeave(&session_.connectionLock);
    return pt;
  }
  // Gives the name of the FEC codec recorded for one connection, or an empty text when there is
  // none. The name is copied before the handle that keeps the codec alive is destructed.
  std::string FecCodec(uint32_t connectionId) {
    JexSharedPtr codec;
    JexSharedPtrConstructDefault(&codec);
    std::string out = JexClientMediaSessionGetFecCodec(&session_, connectionId, &codec)
                          ? JexStringGetCStr(&JexMediaCodecGet(&codec)->name)
                          : "";
    JexSharedPtrDestruct(&codec);
    return out;
  }

  JexCodecRegistry registry_;
  bool registryBuilt_ = false;
  Recorded recorded_;
};

// The peer's receive list for one connection: payload types from 96 on.
JexVector<JexMediaDescription> Received(uint32_t connectionId, int32_t kind,
                                        const std::vector<const char*>& names) {
  // Returned by value for the caller to destruct; the description put into it is a copy, so the
  // local one is destructed here.
  JexVector<JexMediaDescription> received;
  JexVectorMediaDescriptionConstructDefault(&received, Heap());
  JexMediaDescription d;
  JexMediaDescriptionConstruct(&d, connectionId, kind, JEX_MEDIADESCRIPTION_PROFILE_Avpf, Heap());
  uint32_t pt = 96;
  for (const char* name : names) {
    JexPayloadBinding b{pt++, {}};
    // Only VP8 and H264 are marked as video. Any other name, H224 included, is marked as audio,
    // whatever the kind of the description.
    bool video = strcmp(name, "VP8") == 0 || strcmp(name, "H264") == 0;
    JexMediaCodecConstruct(&b.codec, video ? JEX_MEDIATYPE_Video : JEX_MEDIATYPE_Audio, name,
                           Heap());
    EXPECT_TRUE(JexVectorPayloadBindingPushBack(&d.codecs, &b));
    JexSharedPtrDestruct(&b.codec);
  }
  EXPECT_TRUE(JexVectorMediaDescriptionPushBack(&received, &d));
  JexMediaDescriptionDestruct(&d);
  return received;
}

TEST_F(LocalSourceCodecTest, ReceivedListsChooseTheSendCodecOrFallBackToTheDefault) {
  // Three different nonzero values, so a mix-up between the options or a missing one shows in the
  // record.
  JexClientMediaSessionSetAudioPacketInterval(&session_, 40);
  JexClientMediaSessionSetAudioPacketLossPercentage(&session_, 7);
  JexClientMediaSessionSetAudioBitrateMultiplier(&session_, 3);
  // Our own types are looked up because a source that stays on its default sends with our number,
  // while one that follows the peer's list sends with the peer's.
  const uint32_t ownOpus = OwnPayloadType("opus");
  ASSERT_NE(ownOpus, 255u);
  const uint32_t ownH224 = OwnPayloadType("H224");
  ASSERT_NE(ownH224, 255u);
  struct Case {
    const char* what;
    int32_t type;
    // The connection the peer's description is for. One case gives an audio source a description
    // of the video connection; nothing is offered then and the default stays.
    uint32_t connectionId;
    std::vector<const char*> received;
    // An index into the filtered list, not into the received one. The answer 9 for a list of two
    // is out of range and ends at the first entry, opus with type 96.
    int32_t answer;  // the owner's pick; -1: the list's length
    // Repair formats and codecs of another media type are left out, but red stays in. An empty
    // list means that the owner must not be asked at all.
    std::vector<std::string> offered;  // what the owner is asked to choose from
    std::string codec;                 // the send codec afterwards
    // For G722, ulpfec, OPUS, red the peer's types are 96 to 99. The owner sees G722, OPUS, red
    // and answers 1, so OPUS is sent with 98, its place in the received list.
    uint32_t payloadType;
    // The FEC format is recorded even when the send codec falls back to the default, and also for
    // a source that is neither audio nor video.
    std::string fec;  // the connection's FEC codec afterwards
    bool opusOptions;
  } cases[] = {
      {"only repair formats", JEX_SOURCETYPE_InteractiveAudio, CLIENT_TEST_AUDIO_ID,
       {"ulpfec", "rtx", "ULPFEC"}, -1, {}, "opus", ownOpus, "ulpfec", true},
      {"no encoder for the pick", JEX_SOURCETYPE_InteractiveAudio, CLIENT_TEST_AUDIO_ID,
       {"G722", "rtx"}, -1, {"G722"}, "opus", ownOpus, "", true},
      {"owner's pick sent with the peer's type", JEX_SOURCETYPE_InteractiveAudio,
       CLIENT_TEST_AUDIO_ID, {"G722", "ulpfec", "OPUS", "red"}, 1, {"G722", "OPUS", "red"},
       "OPUS", 98, "ulpfec", true},
      {"an answer outside the list takes the first", JEX_SOURCETYPE_InteractiveAudio,
       CLIENT_TEST_AUDIO_ID, {"opus", "G722"}, 9, {"opus", "G722"}, "opus", 96, "", true},
      {"no line for the connection", JEX_SOURCETYPE_InteractiveAudio, CLIENT_TEST_VIDEO_ID,
       {"opus"}, -1, {}, "opus", ownOpus, "", true},
      {"video: no Opus options", JEX_SOURCETYPE_InteractiveVideo, CLIENT_TEST_VIDEO_ID,
       {"ulpfec", "opus", "VP8"}, -1, {"VP8"}, "VP8", 98, "ulpfec", false},
      {"a type of neither audio nor video keeps none", JEX_SOURCETYPE_InteractiveOther,
       kApplicationId, {"ulpfec", "H224", "VP8"}, -1, {}, "H224", ownH224, "ulpfec", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case's encoder recorded; otherwise the video case could see Opus
    // options left from an audio one.
    recorded_ = {};
    owner_.codecLists.clear();
    owner_.answer = c.answer;
    JexSharedPtr h = Make(c.type, "source");
    ASSERT_EQ(JexLocalSourceStart(&h), JEX_LOCALSOURCESTART_Ok);
    JexVector<JexMediaDescription> received =
        Received(c.connectionId,
                 c.connectionId == CLIENT_TEST_AUDIO_ID   ? JEX_MEDIADESCRIPTION_KIND_Audio
                 : c.connectionId == CLIENT_TEST_VIDEO_ID ? JEX_MEDIADESCRIPTION_KIND_Video
                                                          : JEX_MEDIADESCRIPTION_KIND_Application,
                 c.received);
    // Each case starts without a recorded FEC codec.
    JexClientMediaSessionSetFecCodec(&session_, CLIENT_TEST_AUDIO_ID, nullptr);
    // The FEC codec belongs to the session's connection, not to the source, so it would survive
    // the source of the previous case.
    JexClientMediaSessionSetFecCodec(&session_, CLIENT_TEST_VIDEO_ID, nullptr);
    JexClientMediaSessionSetFecCodec(&session_, kApplicationId, nullptr);
    LogMediaList_(&h, &received);
    if (c.offered.empty())
      EXPECT_TRUE(owner_.codecLists.empty());
    else
      EXPECT_EQ(owner_.codecLists, std::vector<std::vector<std::string>>{c.offered});
    EXPECT_EQ(SendCodec(&h), (std::pair<std::string, uint32_t>{c.codec, c.payloadType}));
    EXPECT_EQ(FecCodec(c.connectionId), c.fec);
    // The options are expected whenever Opus is sent, also as the fallback and when spelled OPUS,
    // and stay 0 for VP8 and H224.
    EXPECT_EQ(recorded_.packetInterval, c.opusOptions ? 40u : 0u);
    EXPECT_EQ(recorded_.lossPercentage, c.opusOptions ? 7u : 0u);
    EXPECT_EQ(recorded_.multiplier, c.opusOptions ? 3u : 0u);
    JexVectorMediaDescriptionDestruct(&received);
    JexLocalSourceStop(&h);
    JexSharedPtrDestruct(&h);
  }
}

// A stop ends the encoder while its sender is still held, so that nothing
// the encoder still sends can outlive the sender.
TEST_F(LocalSourceCodecTest, AStopEndsTheEncoderBeforeTheSenderLeaves) {
  // Switched on before the start, so the single entry expected below covers the start, the codec
  // choice and the stop together.
  recorded_.watchStops = true;
  JexSharedPtr cam = Make(JEX_SOURCETYPE_InteractiveVideo, "Camera");
  ASSERT_EQ(JexLocalSourceStart(&cam), JEX_LOCALSOURCESTART_Ok);
  JexVector<JexMediaDescription> received =
      Received(CLIENT_TEST_VIDEO_ID, JEX_MEDIADESCRIPTION_KIND_Video, {"VP8"});
  LogMediaList_(&cam, &received);
  JexVectorMediaDescriptionDestruct(&received);
  // Makes sure that an encoder is really running; without one there would be no stop to observe.
  ASSERT_EQ(SendCodec(&cam).first, "VP8");
  JexLocalSourceStop(&cam);
  // held by the session and by the source: not yet being destroyed
  ASSERT_EQ(recorded_.sendersHeldAtStop.size(), 1u);
  EXPECT_GE(recorded_.sendersHeldAtStop[0], 1);
  JexSharedPtrDestruct(&cam);
}

TEST_F(LocalSourceCodecTest, OnlyTheFirstFecFormatIsRecorded) {
  JexSharedPtr mic = Make(JEX_SOURCETYPE_InteractiveAudio, "Mic");
  ASSERT_EQ(JexLocalSourceStart(&mic), JEX_LOCALSOURCESTART_Ok);
  JexVector<JexMediaDescription> received =
      Received(CLIENT_TEST_AUDIO_ID, JEX_MEDIADESCRIPTION_KIND_Audio, {"ULPFEC", "ulpfec", "opus"});
  LogMediaList_(&mic, &received);
  // The two entries differ only in case, so the spelling tells which one was kept: the first.
  EXPECT_EQ(FecCodec(CLIENT_TEST_AUDIO_ID), "ULPFEC");
  // The record is kept per connection, so the video connection has none.
  EXPECT_EQ(FecCodec(CLIENT_TEST_VIDEO_ID), "");
  JexVectorMediaDescriptionDestruct(&received);
  JexLocalSourceStop(&mic);
  JexSharedPtrDestruct(&mic);
}

// Builds a source and replaces its configuration with every allocation going through the failing
// allocator a, for a type with constraints and one without. The body returns false when a step
// failed and true once all of them worked.
TEST_F(LocalSourceTest, EveryConstructionFailureIsUndone) {
  for (int32_t type : {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio}) {
    JexTestForEachAllocationFailure([&](JexAllocator* a) {
      JexSharedPtr h;
      // After a failed construction there is no source to destruct, so the handle is left alone.
      if (JexLocalSourceConstruct(&h, type, nullptr, "name", nullptr, &session_, &owner_.table,
                                  a) == nullptr)
        return false;
      JexLocalSourceConfig copy;
      bool ok = JexLocalSourceConfigConstructCopy(&copy, JexLocalSourceGetConfig(&h), a) != nullptr;
      if (ok) {
        ok = JexLocalSourceSetConfig(&h, &copy);
        // Only a copy that was built is destructed, whether or not the source accepted it.
        JexLocalSourceConfigDestruct(&copy);
      }
      // The source is destructed on the failing path too, so it has to remain destructible after a
      // refused configuration.
      JexSharedPtrDestruct(&h);
      return ok;
    });
  }
}

}  // namespace

}  // namespace localsource_test

// The client media session: construction limits and rollback, the
// enumerations, and the source registry over two real media connections
// (audio and video): duplicate ids and SSRCs undone, secondary SSRCs,
// show and hide with the connections' shown-sender counts, the show/hide
// items, and the owner's release callbacks.
#include "jex/client/jexclientmediasession.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/signaling/jexsignalingconversions.h"
#include "common/logcapture.h"
#include "rtp/rtpsessiontestutil.h"

// Drives the client media session through its public calls against real timers and connections,
// and checks return values, captured log lines and callback records. The fixture starts the
// module, then builds a session and one connection per media kind; both connections join the
// session but stay the fixture's to destruct, after the session. Sources are built by Src,
// registered, looked up by id or SSRC, and unregistered, which is when the release callbacks reach
// Owner. Sender and receiver lookups hand out a counted reference that the test gives back. The
// arithmetic for bandwidth, penalties and shares is checked through tables of worked values, some
// of whose rows depend on the rows before them.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace mediasession_test {

namespace {

// Matches a substring, so a message may carry a prefix or further details around the text. One
// match is enough, and the number of matches is not told apart.
bool Has(JexTestLogCapture& log, const std::string& text) {
  for (const std::string& m : log.Messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// The engine's modules for one test; other suites of this program check
// the module's start and stop themselves.
struct ClientModule {
  // The module starts in the member initialiser, so members declared after a ClientModule are
  // built with it running. The destructor stops it only when the start succeeded.
  bool ok = JexClientInitialize();
  ~ClientModule() {
    if (ok) JexClientUninitialize();
  }
};

struct Local {
  JexConnection d;
  // Builds a description with one component and one address list. The temporaries c and a are
  // destructed here once pushed and used; d lives until the destructor, so each Construct has its
  // Destruct.
  Local(RtpSessionWorld* w, int32_t mediaType, uint32_t id) {
    JexConnectionConstruct(&d, id, mediaType, 2, Heap());
    // RTP and RTCP share one transport, which is why a single component is enough below.
    d.rtcpMux = true;
    JexVector<JexTransportAddress> a = w->Addresses("127.0.0.1", 0);
    JexComponent c;
    JexComponentConstruct(&c, 0, &a, Heap());
    EXPECT_TRUE(JexVectorComponentPushBack(&d.components, &c));
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&a);
  }
  ~Local() { JexConnectionDestruct(&d); }
};

// Does nothing with a packet: it fills config_.rtpReceived, and the tests call the session's
// functions directly instead of waiting for deliveries.
void OnRtp(JexRtpSession*, const JexRtpPacket*, const JexDataBuffer*, bool,
           const JexTransportAddress*, const JexTransportReceiveTime*) {}

// One source: id, type, streams as {ssrc, secondary (0 = none), rid}.
struct Src {
  JexSource s;
  // The pairs and rids are matched by index: {{600, 601}, {610, 0}} with {"hi", "lo"} gives stream
  // 600 with secondary 601 and rid hi, and stream 610 without a secondary and rid lo. A shorter
  // rids list leaves the remaining streams with the rid their constructor gave them.
  Src(const char* id, JexSourceType type, std::vector<std::pair<uint32_t, uint32_t>> streams,
      std::vector<const char*> rids = {}) {
    JexString text;
    JexStringConstructCStr(&text, id, Heap());
    JexSourceConstruct(&s, type, &text, Heap());
    JexStringDestruct(&text);
    // The stream list left by the source's constructor is dropped and an empty one built in its
    // place, so the source ends with exactly the streams passed in.
    JexVectorSourceStreamDestruct(&s.streams);
    JexVectorSourceStreamConstructDefault(&s.streams, Heap());
    for (size_t i = 0; i < streams.size(); ++i) {
      JexSourceStream st;
      JexSourceStreamConstruct(&st, streams[i].first, Heap());
      // A second value of 0 leaves both the field and its flag as constructed, so such a stream is
      // not flagged as having a secondary SSRC.
      if (streams[i].second != 0) {
        st.secondarySsrc = streams[i].second;
        st.hasSecondarySsrc = true;
      }
      if (i < rids.size()) {
        // The rid was already constructed with the stream, so it is destructed before being
        // constructed anew; otherwise its old storage would be lost.
        JexStringDestruct(&st.rid);
        JexStringConstructCStr(&st.rid, rids[i], Heap());
      }
      EXPECT_TRUE(JexVectorSourceStreamPushBack(&s.streams, &st));
      JexSourceStreamDestruct(&st);
    }
  }
  ~Src() { JexSourceDestruct(&s); }
  // Points into s, so it may be used only while this Src lives.
  const JexString* id() const { return &s.id; }
};

// Receives what the callbacks report, in call order. The release lists keep the bare owner
// pointers, which the tests compare by address, so the size and position of an entry show when and
// for whom a release came.
struct Owner {
  std::vector<void*> senderReleases;
  std::vector<void*> remoteReleases;
  std::vector<std::string> shows, hides;
  JexShowParams lastShow{};
};

class MediaSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.ok);
    ASSERT_TRUE(world_.ok);
    // Zeroing first leaves the config fields not named below null or 0. The same config then
    // serves both connections.
    memset(&config_, 0, sizeof config_);
    config_.rtcpMode = 1;
    config_.rtpReceived = &OnRtp;
    config_.timerManager = &world_.timers;
    // Intervals are in nanoseconds, so this is 100 ms, against the one second the session sets in
    // its own connectionConfig.
    config_.feedbackInterval = 100000000;
    config_.allocator = Heap();
    ASSERT_NE(JexClientMediaSessionConstruct(&session_, "participant", "Display", &world_.timers,
                                             Heap(), &owner_),
              nullptr);
    // The lambda captures nothing, so it reaches the Owner through user, which is the &owner_
    // handed to Construct above.
    session_.onSenderRelease = [](JexClientMediaSession*, void* data, void* user) {
      ((Owner*)user)->senderReleases.push_back(data);
    };
    session_.onRemoteSourceRelease = [](JexClientMediaSession*, void* data, void* user) {
      ((Owner*)user)->remoteReleases.push_back(data);
    };
    // The order matters: audio() and video() below pick connections by index, so audio must be
    // pushed first.
    for (auto [type, id] : {std::pair{JEX_MEDIATYPE_Audio, 1u}, {JEX_MEDIATYPE_Video, 2u}}) {
      // The description is destructed at the end of each round, while the connection built from it
      // lives until TearDown.
      Local local(&world_, type, id);
      JexMediaConnection* c = nullptr;
      ASSERT_NE(JexMediaConnectionConstruct(&c, &config_, &local.d, nullptr, "cname", "Display",
                                            type == JEX_MEDIATYPE_Audio ? "audio" : "video", 1,
                                            nullptr, nullptr, nullptr, nullptr, Heap()),
                nullptr);
      // Adding does not hand over ownership: the pointer is also kept in connections_, and
      // TearDown destructs it from there.
      EXPECT_TRUE(JexClientMediaSessionAddConnection(&session_, c));
      connections_.push_back(c);
    }
  }
  // The session goes first because it still refers to the connections added to it. The loop takes
  // each pointer by reference since Destruct wants the address of the pointer itself.
  void TearDown() override {
    JexClientMediaSessionDestruct(&session_);
    for (JexMediaConnection*& c : connections_) JexMediaConnectionDestruct(&c);
  }
  JexMediaConnection* audio() { return connections_[0]; }
  JexMediaConnection* video() { return connections_[1]; }

  // Declared first, so that it is destroyed last: the module runs until the world and the other
  // members are gone.
  ClientModule module_;
  RtpSessionWorld world_;
  JexMediaConnectionConfig config_;
  JexClientMediaSession session_;
  Owner owner_;
  std::vector<JexMediaConnection*> connections_;
};

TEST(MediaSessionEnumerations, KindsClassesAndTexts) {
  ClientModule module;
  // The columns are source type, media kind and delay class. The values -1 and 5 lie outside the
  // types 0 to 4 and get the same answer as type 4, kind 2 and class 3. Types 0 and 1 share kind 0
  // but differ in class, so the class cannot be derived from the kind.
  struct {
    int32_t type, kind, delayClass;
  } cases[] = {{-1, 2, 3}, {0, 0, 0}, {1, 0, 3}, {2, 1, 1}, {3, 2, 2}, {4, 2, 3}, {5, 2, 3}};
  for (auto c : cases) {
    EXPECT_EQ(JexClientMediaSessionGetMediaKind(c.type), c.kind) << c.type;
    EXPECT_EQ(JexClientMediaSessionGetDelayClass(c.type), c.delayClass) << c.type;
  }
  EXPECT_STREQ(JexClientMediaSessionSendFrameResultText(0), "OK");
  EXPECT_STREQ(JexClientMediaSessionSendFrameResultText(7), "No connection found");
  EXPECT_STREQ(JexClientMediaSessionSendFrameResultText(8), "Not shared");
  // A value past the last known result still gives a printable text and not null, so it can go
  // straight into a log line.
  EXPECT_STREQ(JexClientMediaSessionSendFrameResultText(9), "?");
  EXPECT_EQ(JexClientMediaSessionShaperDelays[0][2], 200000000);
  EXPECT_EQ(JexClientMediaSessionShaperDelays[1][7], 800000000);
}

TEST(MediaSessionConstruction, NameLimitsAndRollback) {
  ClientModule module;
  ASSERT_TRUE(module.ok);
  RtpSessionWorld world;
  ASSERT_TRUE(world.ok);
  JexClientMediaSession s;
  // 255 characters is the longest name accepted and 256 the first refused. The limit holds for the
  // participant and the display name separately, hence one refused call for each and one accepted
  // call with both at 255.
  std::string long256(256, 'p'), long255(255, 'p');
  EXPECT_EQ(JexClientMediaSessionConstruct(&s, long256.c_str(), "d", &world.timers, Heap(), 0),
            nullptr);
  EXPECT_EQ(JexClientMediaSessionConstruct(&s, "p", long256.c_str(), &world.timers, Heap(), 0),
            nullptr);
  // The same s is constructed again after two refusals without a Destruct between them: a refused
  // Construct leaves nothing for the caller to release.
  ASSERT_NE(JexClientMediaSessionConstruct(&s, long255.c_str(), long255.c_str(), &world.timers,
                                           Heap(), 0),
            nullptr);
  EXPECT_EQ(JexClientMediaSessionGetMaxSendBandwidth(&s), 100000000u);
  EXPECT_EQ(JexClientMediaSessionGetRemoteBandwidth(&s), 100000000u);
  // Markings that nobody has set read -1, which keeps them apart from an explicit 0 such as those
  // in marks below.
  EXPECT_EQ(s.qosMarkings[1].values[3], -1);
  // The connections report reception once a second: the loss in their
  // report blocks moves the send rate and the FEC within a second or two.
  EXPECT_EQ(s.connectionConfig.feedbackInterval, 1000000000);
  int32_t marks[4] = {46, 0, 0, 0};
  // The four values are stored together under one index. Index 0 is accepted and index 3 refused
  // with false, so a caller must check the result to know that the markings took effect.
  EXPECT_TRUE(JexClientMediaSessionSetQosMarkings(&s, 0, marks));
  EXPECT_FALSE(JexClientMediaSessionSetQosMarkings(&s, 3, marks));
  EXPECT_EQ(s.qosMarkings[0].values[0], 46);
  JexClientMediaSessionDestruct(&s);
  // The lambda answers false for a refused construction and true for one that got through. After a
  // refusal it does not call Destruct, so whatever was allocated before the failing step must have
  // been given back by Construct itself.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    if (JexClientMediaSessionConstruct(&s, "p", "d", &world.timers, a, 0) == nullptr) return false;
    JexClientMediaSessionDestruct(&s);
    return true;
  });
}

TEST_F(MediaSessionTest, LocalSourcesRegisterAndUndo) {
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{100, 0}});
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{200, 201}});
  // Streams 300 and 301 are new, and the clash comes only with the secondary SSRC 100 of the last
  // stream. By then part of the source may be in the registry, which is what makes the undo
  // visible.
  Src clash("clash", JEX_SOURCETYPE_InteractiveVideo, {{300, 0}, {301, 100}});
  Src other("other", JEX_SOURCETYPE_NoninteractiveOther, {{400, 0}});
  // Starts at a value that no call here is expected to give, so the check for 0 proves that the
  // call wrote it.
  unsigned result = 9;
  // Never read: their addresses serve as owner pointers that can be told apart in the release
  // callback.
  int ownerA = 0, ownerB = 0;
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&session_, &mic.s, &ownerA, &result),
            nullptr);
  EXPECT_EQ(result, 0u);
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&session_, &cam.s, &ownerB, &result),
            nullptr);
  {
    JexTestLogCapture log("debug@JexClient");
    // Result 2 stands for both kinds of duplicate, the source id here and the SSRC below; only the
    // log line tells which of them it was.
    EXPECT_EQ(JexClientMediaSessionRegisterLocalSource(&session_, &mic.s, nullptr, &result),
              nullptr);
    EXPECT_EQ(result, 2u);
    EXPECT_TRUE(Has(log, "Source mic already registered"));
    // The second stream's secondary SSRC is the microphone's: nothing of
    // the new source stays.
    EXPECT_EQ(JexClientMediaSessionRegisterLocalSource(&session_, &clash.s, nullptr, &result),
              nullptr);
    EXPECT_EQ(result, 2u);
    EXPECT_TRUE(Has(log, "SSRC 100 already registered"));
    EXPECT_EQ(JexClientMediaSessionRegisterLocalSource(&session_, &other.s, nullptr, &result),
              nullptr);
    // Neither an audio nor a video connection carries this type, so the answer is 1 and not the
    // duplicate's 2.
    EXPECT_EQ(result, 1u);
  }
  EXPECT_EQ(JexClientMediaSessionFindSender(&session_, clash.id()), nullptr);
  // 300 itself clashed with nothing. Finding it here would mean that a refused source had left its
  // first stream behind, and a later source could then not use that SSRC.
  EXPECT_EQ(JexClientMediaSessionFindSenderBySsrc(&session_, 300), nullptr);
  // A sender is found by its secondary SSRC as well as by its primary one. The lookup adds a
  // reference, given back a few lines below.
  JexClientSender* bySecondary = JexClientMediaSessionFindSenderBySsrc(&session_, 201);
  ASSERT_NE(bySecondary, nullptr);
  EXPECT_EQ(bySecondary->ownerData, &ownerB);
  // 255 is outside the seven bits of an RTP payload type, so it cannot be taken for a real one.
  EXPECT_EQ(bySecondary->ops->getPayloadType(bySecondary, nullptr), 255);
  JexClientSenderRelease(bySecondary);
  EXPECT_EQ(JexClientMediaSessionGetSourceType(&session_, cam.id()), 2);
  EXPECT_EQ(JexClientMediaSessionGetSourceDelayClass(&session_, mic.id()), 0);
  // This source was refused above, so these are the answers for an unknown id: type 6 and delay
  // class 3. They are ordinary values, and a caller cannot tell an unknown source from them alone.
  EXPECT_EQ(JexClientMediaSessionGetSourceType(&session_, other.id()), 6);
  EXPECT_EQ(JexClientMediaSessionGetSourceDelayClass(&session_, other.id()), 3);
  // An unregistered source gives 1. The microphone is registered but was never enabled, and gives
  // 2. Neither is 0, the value whose text is OK.
  EXPECT_EQ(JexClientMediaSessionSendFrameEx(&session_, other.id(), nullptr), 1u);
  EXPECT_EQ(JexClientMediaSessionSendFrameEx(&session_, mic.id(), nullptr), 2u);
  // The refused sources were passed with a null owner, and a release for one of them would still
  // have added an entry. An empty list therefore shows that a refusal does not call back at all.
  EXPECT_TRUE(owner_.senderReleases.empty());
  // The release comes within this call and for this source alone: one entry, the microphone's
  // owner. The camera's follows when all sources are unregistered, which makes two.
  JexClientMediaSessionUnregisterLocalSource(&session_, mic.id());
  EXPECT_EQ(JexClientMediaSessionFindSenderBySsrc(&session_, 100), nullptr);
  ASSERT_EQ(owner_.senderReleases.size(), 1u);
  EXPECT_EQ(owner_.senderReleases[0], &ownerA);
  JexClientMediaSessionUnregisterAllLocalSources(&session_);
  EXPECT_EQ(JexClientMediaSessionFindSenderBySsrc(&session_, 201), nullptr);
  EXPECT_EQ(owner_.senderReleases.size(), 2u);
}

TEST_F(MediaSessionTest, ShowAndHideCountShownSenders) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{200, 0}});
  Src share("share", JEX_SOURCETYPE_InteractiveVideo, {{210, 0}});
  Src none("none", JEX_SOURCETYPE_InteractiveVideo, {{220, 0}});
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&session_, &cam.s, nullptr, nullptr), nullptr);
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&session_, &share.s, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&session_, video()), 0);
  // Enabled twice on purpose: a sender is either shown or not, so the second call leaves the count
  // at 1, and one Disable later is enough to hide it.
  JexClientMediaSessionEnableEncoder(&session_, cam.id(), nullptr);
  JexClientMediaSessionEnableEncoder(&session_, cam.id(), nullptr);
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&session_, video()), 1);
  EXPECT_TRUE(video()->enabled);
  JexClientMediaSessionEnableEncoder(&session_, share.id(), nullptr);
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&session_, video()), 2);
  // The connection stays enabled as long as one of its senders is shown: the count goes from 2 to
  // 1 here, and the flag drops only when it reaches 0 with the second Disable.
  JexClientMediaSessionDisableEncoder(&session_, cam.id());
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&session_, video()), 1);
  EXPECT_TRUE(video()->enabled);
  JexClientMediaSessionDisableEncoder(&session_, share.id());
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&session_, video()), 0);
  EXPECT_FALSE(video()->enabled);
  {
    JexTestLogCapture log("debug@JexClient");
    // This source was never registered, so hiding it only leaves a log line.
    JexClientMediaSessionDisableEncoder(&session_, none.id());
    EXPECT_TRUE(Has(log, "Cannot find a sender for source: none"));
  }
  // Showing again after the count had reached 0 must work, and the call that disables all has to
  // bring two shown senders down to none.
  JexClientMediaSessionEnableEncoder(&session_, cam.id(), nullptr);
  JexClientMediaSessionEnableEncoder(&session_, share.id(), nullptr);
  JexClientMediaSessionDisableAllEncoders(&session_);
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&session_, video()), 0);
  EXPECT_FALSE(video()->enabled);
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&session_, audio()), 0);
}

// The sender sums the resource manager and the owner read: shown senders
// and their maximum bit rates per delay class, encoder ranges, and the
// figures of active senders (none has sent here, none has an encoder).
TEST_F(MediaSessionTest, SenderSumsFollowShownSendersAndTheirClass) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{300, 0}});
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{310, 0}});
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&session_, &cam.s, nullptr, nullptr), nullptr);
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&session_, &mic.s, nullptr, nullptr), nullptr);
  // The limit is set while the camera is still hidden. It is kept, but enters the sum only once
  // the camera is shown: 0 before Enable, 500000 after.
  JexClientMediaSessionSetMaxEncodeBitRateSource(&session_, cam.id(), 500000);
  EXPECT_EQ(JexClientMediaSessionCountShownSenders(&session_, 1), 0u);
  EXPECT_EQ(JexClientMediaSessionSumMaxBitRate(&session_, 1), 0u);
  JexClientMediaSessionEnableEncoder(&session_, cam.id(), nullptr);
  JexClientMediaSessionEnableEncoder(&session_, mic.id(), nullptr);
  struct Row {
    int delayClass;
    uint32_t shown, maxBitRate;
  };
  // The camera's limit is its maximum; the microphone without encoder has
  // none.
  for (Row r : {Row{0, 1, 0}, Row{1, 1, 500000}, Row{2, 0, 0}, Row{3, 0, 0}, Row{-1, 0, 0}}) {
    EXPECT_EQ(JexClientMediaSessionCountShownSenders(&session_, r.delayClass), r.shown)
        << r.delayClass;
    EXPECT_EQ(JexClientMediaSessionSumMaxBitRate(&session_, r.delayClass), r.maxBitRate)
        << r.delayClass;
  }
  uint32_t min = 7, max = 9;  // added to, not replaced
  JexClientMediaSessionSumEncoderBitRateRange(&session_, 1, &min, &max);
  EXPECT_EQ(min, 7u);
  EXPECT_EQ(max, 9u);
  EXPECT_EQ(JexClientMediaSessionSumNominalBitRate(&session_, JEX_SOURCETYPE_InteractiveVideo), 0u);
  EXPECT_EQ(JexClientMediaSessionSumPreferredBitRate(&session_, JEX_SOURCETYPE_InteractiveVideo),
            0u);
  EXPECT_EQ(JexClientMediaSessionGetAverageEncoderLoad(&session_), 0u);
  // Hiding the camera takes it out of the count and the sum together, although its limit was never
  // withdrawn.
  JexClientMediaSessionDisableEncoder(&session_, cam.id());
  EXPECT_EQ(JexClientMediaSessionCountShownSenders(&session_, 1), 0u);
  EXPECT_EQ(JexClientMediaSessionSumMaxBitRate(&session_, 1), 0u);
  // The connections name no stream sets: no names, but an answer.
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, Heap());
  EXPECT_TRUE(JexClientMediaSessionGetStreamNames(&session_, JEX_SOURCETYPE_InteractiveVideo, &names));
  EXPECT_EQ(JexVectorGetSize(&names), 0u);
  JexVectorStringDestruct(&names);
}

TEST_F(MediaSessionTest, ShowHideItems) {
  // The listener copies both the id and the parameters, so the checks made after the call do not
  // depend on how long the session keeps them.
  JexClientMediaSessionAddSourceShowListener(
      &session_,
      [](JexClientMediaSession*, const JexString* id, const JexShowParams* p, void* user) {
        ((Owner*)user)->shows.push_back(JexStringGetCStr(id));
        ((Owner*)user)->lastShow = *p;
      },
      &owner_);
  JexClientMediaSessionAddSourceHideListener(
      &session_,
      [](JexClientMediaSession*, const JexString* id, void* user) {
        ((Owner*)user)->hides.push_back(JexStringGetCStr(id));
      },
      &owner_);
  // Never registered in this test: the listeners are called for the id named in the request even
  // when the session has no sender for it.
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{200, 0}});
  // Items are {key, value} pairs. Key 1 is the switch and must be present; 3 and 4 give 640x360, 5
  // and 10 give the frame rate range [15, 30], and the unknown key 99 is passed over. The shows
  // and hides columns are running totals, since owner_ is not reset between rows, so a row moved
  // or inserted changes the numbers after it. Rows with flags 0 leave the parameters unchecked.
  struct Case {
    std::vector<std::array<uint32_t, 2>> items;
    bool ok;
    size_t shows, hides;
    uint32_t flags;
    uint64_t width;
  } cases[] = {
      {{}, false, 0, 0, 0, 0},
      {{{3, 640}, {4, 360}}, false, 0, 0, 0, 0},
      {{{1, 0}}, true, 0, 1, 0, 0},
      {{{1, 1}, {3, 640}}, true, 1, 1, 0, 0},  // a width alone changes nothing
      {{{1, 0x101}, {3, 640}, {4, 360}, {5, 30}, {10, 15}, {99, 7}}, true, 2, 1,
       JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_FrameRate |
           JEX_SHOWPARAMETERS_FrameRateRange,
       640},
      {{{1, 1}, {1, 0}}, true, 2, 2, 0, 0},  // the later item wins
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    JexTestLogCapture log("debug@JexClient");
    // An array of two uint32_t lies in memory as two adjacent values, so the vector's data can be
    // passed as pairs. For the empty row the pointer may be null, and the count of 0 goes with it.
    EXPECT_EQ(JexClientMediaSessionProcessShowHideLocalSource(
                  &session_, cam.id(), 200, (const uint32_t(*)[2])c.items.data(),
                  (uint32_t)c.items.size()),
              c.ok)
        << i;
    // Without key 1 the request is refused as a whole: the size items are not applied, neither
    // listener is called, and both totals stay where they were.
    if (!c.ok) {
      EXPECT_TRUE(Has(log, "Enable not present in media-session show for source cam"));
    }
    EXPECT_EQ(owner_.shows.size(), c.shows) << i;
    EXPECT_EQ(owner_.hides.size(), c.hides) << i;
    if (c.flags != 0) {
      EXPECT_EQ(owner_.lastShow.flags, c.flags) << i;
      EXPECT_EQ(owner_.lastShow.width, c.width) << i;
      EXPECT_TRUE(Has(log, "window size: 640x360, frame rate: [15, 30]")) << i;
    }
  }
}

TEST_F(MediaSessionTest, RemoteSourcesAndReceivers) {
  Src voice("voice", JEX_SOURCETYPE_InteractiveAudio, {{500, 0}});
  Src layers("layers", JEX_SOURCETYPE_InteractiveVideo, {{600, 601}, {610, 0}}, {"hi", "lo"});
  // SSRC 700 is new and 500 belongs to voice, so the source fails at its second stream and the
  // first has to be taken back; the lookup of 700 below checks that.
  Src clash("clash", JEX_SOURCETYPE_InteractiveVideo, {{700, 0}, {500, 0}});
  Src app("app", JEX_SOURCETYPE_InteractiveOther, {{800, 0}});
  int handleVoice = 0, handleLayers = 0, handleClash = 0;
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &voice.s, nullptr, &handleVoice));
  ASSERT_TRUE(
      JexClientMediaSessionRegisterRemoteSource(&session_, &layers.s, "text", &handleLayers));
  {
    JexTestLogCapture log("debug@JexClient");
    EXPECT_FALSE(JexClientMediaSessionRegisterRemoteSource(&session_, &voice.s, nullptr, nullptr));
    EXPECT_FALSE(
        JexClientMediaSessionRegisterRemoteSource(&session_, &clash.s, nullptr, &handleClash));
    EXPECT_TRUE(Has(log, "SSRC 500 already registered"));
    // There is no connection for this media kind, so the source is refused for another reason than
    // a duplicate, with its own log line.
    EXPECT_FALSE(JexClientMediaSessionRegisterRemoteSource(&session_, &app.s, nullptr, nullptr));
    EXPECT_TRUE(Has(log, "Cannot find a matching media connection for"));
  }
  EXPECT_TRUE(owner_.remoteReleases.empty());  // a refused registration keeps its handle
  EXPECT_EQ(JexClientMediaSessionFindReceiverAnySsrc(&session_, 700), nullptr);
  // This lookup goes by primary SSRC only, so 600 is found and 601 is not. The reference in r is
  // held on purpose until after the source has been unregistered.
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&session_, 600);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ssrc, 600u);
  EXPECT_EQ(JexClientMediaSessionFindReceiver(&session_, 601), nullptr);
  // Finds the same receiver through its secondary SSRC, and with a reference of its own. Releasing
  // any therefore leaves r valid.
  JexClientReceiver* any = JexClientMediaSessionFindReceiverAnySsrc(&session_, 601);
  EXPECT_EQ(any, r);
  JexClientReceiverRelease(any);
  JexClientReceiver* lo =
      JexClientMediaSessionFindReceiverBySourceExtension(&session_, "layers", "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->ssrc, 610u);
  JexClientReceiverRelease(lo);
  // With two streams and no stream id the choice would be ambiguous, so nothing is returned. The
  // voice source below has a single stream and is found without one.
  EXPECT_EQ(JexClientMediaSessionFindReceiverBySourceExtension(&session_, "layers", nullptr),
            nullptr);
  EXPECT_EQ(JexClientMediaSessionFindReceiverBySourceExtension(&session_, nullptr, "lo"), nullptr);
  JexClientReceiver* v = JexClientMediaSessionFindReceiverBySourceExtension(&session_, "voice", 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->ssrc, 500u);
  JexClientReceiverRelease(v);

  // The owner learns of the release only when the last receiver goes.
  JexClientMediaSessionUnregisterRemoteSource(&session_, layers.id());
  EXPECT_TRUE(owner_.remoteReleases.empty());
  JexClientReceiverRelease(r);
  ASSERT_EQ(owner_.remoteReleases.size(), 1u);
  EXPECT_EQ(owner_.remoteReleases[0], &handleLayers);
  JexClientMediaSessionUnregisterRemoteSource(&session_, layers.id());  // ignored
  // Only voice is left by now. Its entry comes second in the list, and layers is not reported
  // again.
  JexClientMediaSessionUnregisterAllRemoteSources(&session_);
  ASSERT_EQ(owner_.remoteReleases.size(), 2u);
  EXPECT_EQ(owner_.remoteReleases[1], &handleVoice);
  EXPECT_EQ(JexClientMediaSessionFindReceiver(&session_, 500), nullptr);
}

// A standard peer's audio and video without retransmission, as the
// conference's source records carry them (a second SSRC of 0, read back
// flagged): both streams are received, and neither holds SSRC 0.
TEST_F(MediaSessionTest, SourcesWithoutRetransmissionFromTheConferenceBothRegister) {
  Src voice("webrtctransceiver1", JEX_SOURCETYPE_InteractiveAudio, {{3327674104u, 0}});
  Src camera("webrtctransceiver0", JEX_SOURCETYPE_InteractiveVideo, {{4193058942u, 0}});
  JexSource read[2];
  const Src* written[2] = {&voice, &camera};
  // Each source is converted to its protocol record and read back, and the record is dropped at
  // once. Reading sets hasSecondarySsrc even though the value is 0, a state that Src by itself
  // never produces.
  for (int i = 0; i < 2; ++i) {
    JexProtocolSource element;
    ASSERT_NE(JexSourceToProtocolSource(&element, &written[i]->s, Heap()), nullptr);
    ASSERT_NE(JexSourceConstructFromProtocolSource(&read[i], &element, Heap()), nullptr);
    JexSharedPtrDestruct(&element);
    ASSERT_TRUE(read[i].streams.begin[0].hasSecondarySsrc);  // as the records read it
  }
  int handles[2] = {0, 0};
  {
    JexTestLogCapture log("debug@JexClient");
    EXPECT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &read[0], nullptr, &handles[0]));
    // This is the call that would fail if the 0 were registered as an SSRC: the first source would
    // already hold it, and the second would be refused as a duplicate.
    EXPECT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &read[1], nullptr, &handles[1]));
    EXPECT_FALSE(Has(log, "already registered"));
  }
  // Both SSRCs are above 2147483647, so they also need the full unsigned 32 bits to survive the
  // conversion and the lookup.
  for (uint32_t ssrc : {3327674104u, 4193058942u}) {
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&session_, ssrc);
    ASSERT_NE(r, nullptr) << ssrc;
    JexClientReceiverRelease(r);
  }
  EXPECT_EQ(JexClientMediaSessionFindReceiverAnySsrc(&session_, 0), nullptr);
  JexClientMediaSessionUnregisterAllRemoteSources(&session_);
  EXPECT_EQ(owner_.remoteReleases.size(), 2u);
  for (JexSource& s : read) JexSourceDestruct(&s);
}

}  // namespace

namespace {

// A media session of its own, with the module and the timers it needs,
// destroyed at the end of its scope.
struct BareSession {
  // The order of the members counts: the module starts before the world is built and, as members
  // are destroyed in reverse, stops after it. The session is destructed earlier still, in the
  // destructor's body.
  ClientModule module;
  RtpSessionWorld world;
  JexClientMediaSession s;
  bool ok = false;
  BareSession() {
    // The && stops at the first failure, so the session is constructed only on a running module
    // and world. ok then also tells the destructor whether there is a session to destruct.
    ok = module.ok && world.ok &&
         JexClientMediaSessionConstruct(&s, "p", "d", &world.timers, Heap(), 0) != nullptr;
  }
  ~BareSession() {
    if (ok) JexClientMediaSessionDestruct(&s);
  }
};

TEST(MediaSessionBandwidth, WorkedValues) {
  // The penalty never falls as the delay grows, from a floor of 5 percent to a cap of 100 reached
  // at 1000. The largest 64-bit delay must still give 100 and not wrap to something small.
  struct {
    uint64_t delay;
    uint32_t percent;
  } penalties[] = {{0, 5}, {15, 5}, {20, 10}, {200, 26}, {500, 50}, {1000, 100}, {5000, 100},
                   {UINT64_MAX, 100}};
  for (auto c : penalties)
    EXPECT_EQ(JexClientMediaSessionDelayPenaltyPercent(c.delay), c.percent) << c.delay;

  // Below the minimum the rate is split 80 to 20. Otherwise up to 400000 of the 1000000 can move
  // to the non-interactive side: a delay of 200 gives 26 percent of it, 104000, and leaves 896000.
  // A delay of 0 after a previous 400 counts as 200 and gives the same split. Quality 1 moves the
  // whole 400000 whatever the penalty. With no delay now or before, the interactive side keeps the
  // full rate and the other still gets 1000.
  struct {
    uint32_t rate, sumMin;
    bool hasI, hasN;
    uint32_t quality;
    int64_t delay;
    uint64_t previous;
    uint32_t interactive, nonInteractive;
    uint64_t previousAfter;
  } splits[] = {
      {1000000, 1200000, true, true, 3, 100, 0, 800000, 200000, 0},  // below the minimum
      {1000000, 0, true, false, 3, 100, 0, 1000000, 0, 0},
      {1000000, 0, false, true, 3, 100, 0, 0, 1000000, 0},
      {1000000, 0, false, false, 3, 100, 0, 0, 0, 0},
      {1000000, 0, true, true, 3, 0, 0, 1000000, 1000, 0},           // no delay: no share
      {1000000, 0, true, true, 3, 200, 0, 896000, 104000, 200},      // 26% of 400k
      {1000000, 0, true, true, 1, 200, 0, 600000, 400000, 200},      // low quality: all of it
      {1000000, 0, true, true, 3, INT64_MAX, 0, 600000, 400000, (uint64_t)INT64_MAX},
      {1000000, 0, true, true, 3, 0, 400, 896000, 104000, 200},      // half the previous delay
  };
  for (size_t i = 0; i < sizeof splits / sizeof splits[0]; ++i) {
    auto& c = splits[i];
    // The delay is both read and written by the call, so each row works on a copy of its own.
    uint64_t previous = c.previous;
    // Both start at 7 so that the rows expecting 0 prove that the outputs are written even when a
    // kind is absent.
    uint32_t in = 7, non = 7;
    JexClientMediaSessionSplitVideoBandwidth(c.rate, c.sumMin, c.hasI, c.hasN, c.quality, c.delay,
                                             &previous, &in, &non);
    EXPECT_EQ(in, c.interactive) << i;
    EXPECT_EQ(non, c.nonInteractive) << i;
    // The delay carried over is checked only where it takes part: with both kinds present and the
    // rate at or above the summed minimum.
    if (c.hasI && c.hasN && c.rate >= c.sumMin) {
      EXPECT_EQ(previous, c.previousAfter) << i;
    }
  }

  // A sender's own limit wins when it has one. 0xFFFFFFFF means no limit, and then the percentage
  // of the total applies: 50 percent of 100000 is 50000. When the total is unlimited too there is
  // nothing to take a share of, and the answer is 0.
  EXPECT_EQ(JexClientMediaSessionSenderMaxBitRate(64000, 50, 100000), 64000u);
  EXPECT_EQ(JexClientMediaSessionSenderMaxBitRate(0xFFFFFFFFu, 50, 100000), 50000u);
  EXPECT_EQ(JexClientMediaSessionSenderMaxBitRate(0xFFFFFFFFu, 50, 0xFFFFFFFFu), 0u);

  BareSession bare;
  ASSERT_TRUE(bare.ok);
  JexClientMediaSession& s = bare.s;
  // A REMB is the path's total (audio and headers in it): adding them on
  // top overfilled the path the receiver measured.
  EXPECT_EQ(JexClientMediaSessionCalcTotalBandwidthFromRemb(&s, 1100000.0f), 1100000u);
  // The float is clamped into the 32-bit range before conversion: a negative rate becomes 0 and
  // 5e9 becomes 4294967295. Converting such values directly is undefined in C++.
  EXPECT_EQ(JexClientMediaSessionCalcTotalBandwidthFromRemb(&s, -1.0f), 0u);
  EXPECT_EQ(JexClientMediaSessionCalcTotalBandwidthFromRemb(&s, 5e9f), 0xFFFFFFFFu);
  JexClientMediaSessionSetMaxSendBandwidth(&s, 2000000);
  EXPECT_EQ(JexClientMediaSessionGetMaxSendBandwidth(&s), 2000000u);
}

// A global, because the clock hook takes a plain function, which cannot carry any state.
JexTime g_rembClock = 0;
JexTime RembClock() { return g_rembClock; }

// A REMB's line is said for the first, then at a change of more than a
// tenth since the last line said, at most once a second: a router's REMB
// comes several times a second, and each wrote a line.
TEST(MediaSessionBandwidth, ARembIsSaidAtAChangeOfATenthAtMostOnceASecond) {
  BareSession bare;
  ASSERT_TRUE(bare.ok);
  JexClientMediaSession& s = bare.s;
  g_rembClock = 1000 * JEX_TIME_NANOSECONDS_PER_SECOND;
  // The former clock is kept and put back at the end of the test, before the session is
  // destructed. Without that, tests run later in this program would see time stand still.
  JexTimeClockFunc previous = JexTimeSetMonotonicClock(&RembClock);
  const int64_t ms = 1000000;
  // The steps add up to 0, 200, 400, 1100, 1300, 1500, 2000, 2300, 3300 and 8300 ms, with lines
  // said at 0, 1300, 2300 and 8300. Both the tenth and the second are measured from the last line
  // said, not from the last REMB: 549000 is 9.8 percent above 500000 and stays silent, while
  // 134000 is 10.7 percent below 150000 and is said.
  struct Case {
    int64_t afterMs;  // since the one before
    float rate;
    bool said;
  } cases[] = {
      {0, 500000, true},      // the first
      {200, 500000, false},   // the same
      {200, 540000, false},   // under a tenth from the last said
      {700, 549000, false},   // a second on, still under a tenth
      {200, 300000, true},    // more than a tenth, a second since the last line
      {200, 150000, false},   // more than a tenth, but within the second
      {500, 150000, false},   // 0.7 s since the last line
      {300, 150000, true},    // the change held back, now a second on
      {1000, 160000, false},  // a tenth or less
      {5000, 134000, true},   // more than a tenth down
  };
  JexTestLogCapture log("all@JexClientBw");
  int expected = 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    g_rembClock += cases[i].afterMs * ms;
    const int before = log.Count(JEX_LOGLEVEL_INFO, "REMB received with total media bandwidth");
    // The returned rate follows each REMB at once. Holding back a line must not hold back the
    // bandwidth.
    EXPECT_EQ(JexClientMediaSessionCalcTotalBandwidthFromRemb(&s, cases[i].rate),
              (uint32_t)cases[i].rate)
        << i;
    const int after = log.Count(JEX_LOGLEVEL_INFO, "REMB received with total media bandwidth");
    EXPECT_EQ(after - before, cases[i].said ? 1 : 0) << i << "\n" << log.Dump();
    expected += cases[i].said ? 1 : 0;
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "REMB received with total media bandwidth"), expected);
  JexTimeSetMonotonicClock(previous);
}

}  // namespace

namespace {

const uint32_t kSdm = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'M');
const uint32_t kSdr = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'R');
// Differs from kSdr only in the case of its last letter, so the keys have to be compared as they
// are, without folding case.
const uint32_t kSdrRepaired = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'r');
const uint32_t kEng = JEX_MEDIA_PAYLOAD_KEY('#', 'E', 'N', 'G');

// An extension map of {key, bytes} elements. MID and stream-id texts are
// stored as the header-extension readers store them (an SDES record); a
// text no record can hold (empty, or over 16 bytes) is stored raw.
struct Map {
  JexMediaPayload m;
  explicit Map(std::vector<std::pair<uint32_t, std::string>> elements) {
    JexMediaPayloadConstruct(&m, Heap());
    for (auto [key, bytes] : elements) {
      JexSdesValue v;
      // The whole struct is copied as bytes further down, so it is zeroed first to give defined
      // contents to any part the text does not fill.
      memset(&v, 0, sizeof v);
      // The type number goes with the key: 15 for the MID, 12 for the stream id, 13 for the
      // repaired one. When the text does not fit, Construct returns null and bytes keeps the raw
      // text, which lets a test pass on a malformed element.
      if ((key == kSdm || key == kSdr || key == kSdrRepaired) &&
          JexSdesValueConstruct(&v, key == kSdm ? 15 : key == kSdr ? 12 : 13, bytes.data(),
                                bytes.size()) != nullptr)
        bytes.assign((const char*)&v, sizeof v);
      JexMediaPayloadDescription d;
      EXPECT_TRUE(JexMediaPayloadDescriptionConstructSized(&d, key, bytes.size(), Heap()));
      // An empty element has no bytes to copy, and its data pointer may be null, which memcpy does
      // not accept even for a length of 0.
      if (!bytes.empty()) memcpy(d.data.data, bytes.data(), bytes.size());
      EXPECT_TRUE(JexMediaPayloadInsert(&m, key, &d));
      JexMediaPayloadDescriptionDestruct(&d);
    }
  }
  ~Map() { JexMediaPayloadDestruct(&m); }
};

TEST_F(MediaSessionTest, ReceiveRoutingBySsrcMidAndRid) {
  Src layers("layers", JEX_SOURCETYPE_InteractiveVideo, {{600, 601}, {610, 0}}, {"hi", "lo"});
  Src voice("voice", JEX_SOURCETYPE_InteractiveAudio, {{500, 0}});
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &layers.s, nullptr, &owner_));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &voice.s, nullptr, &owner_));
  std::string tooLong(256, 'v');
  // Without byExtension only the SSRC counts, so a fitting MID does not help the unknown 999. With
  // it only the elements count: the last rows carry 500, the SSRC of voice, and still find
  // nothing. If both stream ids are present the plain one wins over the repaired one, giving 610.
  // The text "voice" followed by a zero byte and an x must not pass for "voice", so the length
  // counts and not just the part before the zero.
  struct Case {
    bool byExtension;
    uint32_t ssrc;
    std::vector<std::pair<uint32_t, std::string>> elements;
    uint32_t receiverSsrc;  // 0 = none
  } cases[] = {
      {false, 601, {}, 600},  // a secondary SSRC finds its stream
      {false, 999, {{kSdm, "voice"}}, 0},
      {true, 999, {{kSdm, "voice"}}, 500},
      {true, 999, {{kSdm, "layers"}, {kSdr, "lo"}}, 610},
      {true, 999, {{kSdm, "layers"}, {kSdrRepaired, "hi"}}, 600},
      {true, 999, {{kSdm, "layers"}, {kSdr, "lo"}, {kSdrRepaired, "hi"}}, 610},
      {true, 500, {{kSdm, "layers"}}, 0},  // several streams and no stream id
      {true, 500, {}, 0},
      {true, 500, {{kSdm, tooLong}}, 0},
      {true, 500, {{kSdm, std::string("voice\0x", 7)}}, 0},
      {true, 500, {{kSdm, ""}}, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    // Both sources stay registered for the whole table; only the way of routing changes from row
    // to row.
    session_.routeBySourceExtension = c.byExtension;
    Map map(c.elements);
    JexClientReceiver* r = JexClientMediaSessionRouteRtp(&session_, c.ssrc, &map.m);
    EXPECT_EQ(r != nullptr ? r->ssrc : 0u, c.receiverSsrc) << i;
    // r is null in the rows that find no receiver, so Release has to accept null.
    JexClientReceiverRelease(r);
  }
}

TEST(MediaSessionReceive, EnergyElementNeedsTwoBytes) {
  // The low seven bits of the first byte are the level, returned negated: 0x85 gives 5 and so -5,
  // 0x7F gives -127. The second byte tells whether there is speech. With one, three or no bytes
  // the call fails and leaves both outputs alone; the starting 1 shows this, as a level read is
  // never positive.
  struct {
    std::string bytes;
    bool ok;
    int32_t energy;
    bool speech;
  } cases[] = {{std::string("\x85\x01", 2), true, -5, true},
               {std::string("\x7F\x00", 2), true, -127, false},
               {std::string("\x05", 1), false, 1, false},
               {std::string("\x05\x01\x02", 3), false, 1, false},
               {std::string(), false, 1, false}};
  for (auto& c : cases) {
    Map map({{kEng, c.bytes}});
    int32_t energy = 1;
    bool speech = false;
    EXPECT_EQ(JexClientReceiverReadEnergy(&map.m, &energy, &speech), c.ok) << c.bytes.size();
    EXPECT_EQ(energy, c.energy);
    EXPECT_EQ(speech, c.speech);
  }
  // Here the element is missing altogether, unlike the last row above, where it is present but
  // empty. Both are refused.
  Map empty({});
  int32_t energy = 1;
  bool speech = false;
  EXPECT_FALSE(JexClientReceiverReadEnergy(&empty.m, &energy, &speech));
}

}  // namespace

namespace {

TEST_F(MediaSessionTest, DecoderCacheClearsSilentVideoStreams) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{600, 0}});
  Src share("share", JEX_SOURCETYPE_InteractiveVideo, {{700, 0}});
  Src voice("voice", JEX_SOURCETYPE_InteractiveAudio, {{500, 0}});
  for (Src* s : {&cam, &share, &voice})
    ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &s->s, nullptr, &owner_));
  // The three references are held to the end, so the receivers' fields can still be read after
  // their sources are unregistered.
  JexClientReceiver* c = JexClientMediaSessionFindReceiver(&session_, 600);
  JexClientReceiver* sh = JexClientMediaSessionFindReceiver(&session_, 700);
  JexClientReceiver* v = JexClientMediaSessionFindReceiver(&session_, 500);
  const int64_t s = 1000000000;
  JexClientMediaSessionUpdateDecoderLruCache(&session_, v, 0);
  EXPECT_EQ(JexClientMediaSessionGetDecoderCacheCount(&session_), 0u);  // audio stays out
  JexClientMediaSessionUpdateDecoderLruCache(&session_, c, 0);
  JexClientMediaSessionUpdateDecoderLruCache(&session_, sh, 1 * s);
  // The camera is already in the cache, so this renews its time and does not add a second entry:
  // the count stays at 2.
  JexClientMediaSessionUpdateDecoderLruCache(&session_, c, 2 * s);
  EXPECT_EQ(JexClientMediaSessionGetDecoderCacheCount(&session_), 2u);
  {
    JexTestLogCapture log("debug@JexClient");
    JexClientMediaSessionUpdateDecoderLruCache(&session_, c, 6 * s);  // share: exactly 5 s
    EXPECT_EQ(sh->decoderClears, 0u);
    // The share was last seen at 1 s, so at 6 s it has been silent for exactly the limit and
    // stays. One nanosecond more and it goes. The camera is renewed by the same call and is kept.
    JexClientMediaSessionUpdateDecoderLruCache(&session_, c, 6 * s + 1);
    EXPECT_EQ(sh->decoderClears, 1u);
    EXPECT_EQ(c->decoderClears, 0u);
    EXPECT_EQ(JexClientMediaSessionGetDecoderCacheCount(&session_), 1u);
    EXPECT_TRUE(Has(log, "Destroying decoder for source share"));
    JexClientMediaSessionUpdateDecoderLruCache(&session_, c, 7 * s);
    EXPECT_EQ(sh->decoderClears, 1u);  // logged and cleared once
  }
  // A cleared receiver comes back with its next packet; unregistering
  // takes it out of the cache.
  JexClientMediaSessionUpdateDecoderLruCache(&session_, sh, 8 * s);
  EXPECT_EQ(JexClientMediaSessionGetDecoderCacheCount(&session_), 2u);
  JexClientMediaSessionUnregisterRemoteSource(&session_, cam.id());
  EXPECT_EQ(JexClientMediaSessionGetDecoderCacheCount(&session_), 1u);
  // Reading c after its source is gone works only because the test holds a reference. The flag
  // must be reset along with the removal, or the receiver would claim a place in the cache that it
  // no longer has.
  EXPECT_FALSE(c->cached);
  JexClientMediaSessionUnregisterAllRemoteSources(&session_);
  EXPECT_EQ(JexClientMediaSessionGetDecoderCacheCount(&session_), 0u);
  for (JexClientReceiver* r : {c, sh, v}) JexClientReceiverRelease(r);
}

}  // namespace

namespace {

TEST(MediaSessionBandwidth, ClassSplit) {
  // One sender: limited to its maximum; the minimum borrowed when the total
  // covers it; a share under the minimum by less than 100 bit/s rounds up.
  struct {
    uint32_t minBr, maxBr, actBr, targBr, total, alloc;
  } singles[] = {
      {100000, 500000, 0, 0, 1000000, 500000},
      {100000, 500000, 0, 0, 300000, 300000},
      {100000, 500000, 0, 0, 50000, 0},  // below the minimum: nothing (the encoder pauses)
      {100000, 500000, 250000, 500000, 300000, 300000},  // half used: the whole ratio still
  };
  for (auto c : singles) {
    // alloc starts at 7 so that the row expecting 0 shows a written value, not one left over.
    JexClientBitRateShare r{c.minBr, c.maxBr, c.actBr, c.targBr, true, 50, 7};
    ASSERT_TRUE(JexClientMediaSessionSplitClassBitRate(&r, 1, c.total));
    EXPECT_EQ(r.alloc, c.alloc) << c.total;
  }
  JexClientBitRateShare none{0, 0, 0, 0, true, 50, 7};
  // With a minimum and maximum of 0 there is nothing to share out. The call returns false and
  // leaves alloc as it was, so the caller must look at the result before using it.
  EXPECT_FALSE(JexClientMediaSessionSplitClassBitRate(&none, 1, 1000));
  EXPECT_EQ(none.alloc, 7u);
  // Two senders: each gets its kept share, whatever the rounds computed.
  JexClientBitRateShare two[2] = {{100000, 2000000, 0, 0, true, 50, 0},
                                  {100000, 300000, 0, 0, true, 30, 0}};
  // The results match 50 and 30 percent of 1000000. The second also equals that sender's maximum
  // of 300000, and the remaining 200000 are given to nobody.
  ASSERT_TRUE(JexClientMediaSessionSplitClassBitRate(two, 2, 1000000));
  EXPECT_EQ(two[0].alloc, 500000u);
  EXPECT_EQ(two[1].alloc, 300000u);

  // The arguments are the target, the minimum and whether the sender is paused now. The result is
  // 1 to pause, -1 to resume and 0 for no change. A target equal to the minimum is enough to run,
  // so 6000 against 6000 resumes.
  EXPECT_EQ(JexClientMediaSessionPauseChange(5000, 6000, false), 1);
  EXPECT_EQ(JexClientMediaSessionPauseChange(5000, 6000, true), 0);
  EXPECT_EQ(JexClientMediaSessionPauseChange(6000, 6000, true), -1);
  EXPECT_EQ(JexClientMediaSessionPauseChange(6000, 6000, false), 0);
}

}  // namespace

namespace {

TEST_F(MediaSessionTest, TargetBitRatePausesAndResumesWithReports) {
  // Static because the callback captures nothing and could not reach a local vector. It outlives
  // the test, so it is cleared first in case the test runs more than once in a process.
  static std::vector<std::pair<std::string, bool>> reports;
  reports.clear();
  session_.onEncoderPausedChanged = [](JexClientMediaSession*, const char* id, bool paused,
                                       void*) { reports.push_back({id, paused}); };
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{200, 0}});
  // Register returns a pointer without a reference for the caller, so unlike the result of a
  // lookup it is not released here.
  JexClientSender* sender =
      JexClientMediaSessionRegisterLocalSource(&session_, &cam.s, nullptr, nullptr);
  ASSERT_NE(sender, nullptr);
  // No encoder is attached to supply these, so they are set by hand: below 100000 the sender
  // pauses, and above 1000000 its target is capped.
  sender->minBitRate = 100000;
  sender->preferredBitRate = 1000000;
  // Needed before the targets below, because a class budget is shared out among shown senders.
  JexClientMediaSessionEnableEncoder(&session_, cam.id(), nullptr);
  // 0 is below the minimum of 100000, so the sender pauses and one report follows. The repeated
  // call finds it already paused and adds none. 500000 covers the minimum and resumes it, with the
  // whole budget as its target.
  JexClientMediaSessionSetTargetEncodeBitRate(&session_, 1, 0);  // no budget: paused, reported
  JexClientMediaSessionSetTargetEncodeBitRate(&session_, 1, 0);  // once
  JexClientMediaSessionSetTargetEncodeBitRate(&session_, 1, 500000);
  EXPECT_EQ(sender->targetBitRate, 500000u);
  JexClientMediaSessionSetTargetEncodeBitRate(&session_, 1, 50000);  // below the minimum
  JexClientMediaSessionSetTargetEncodeBitRate(&session_, 1, 5000000);
  EXPECT_EQ(sender->targetBitRate, 1000000u);  // the preferred rate is the maximum
  std::vector<std::pair<std::string, bool>> expected = {
      {"cam", true}, {"cam", false}, {"cam", true}, {"cam", false}};
  // Six calls give four reports, as only a change of state is reported: paused at 0, resumed at
  // 500000, paused at 50000, resumed at 5000000.
  EXPECT_EQ(reports, expected);
  // The session keeps the class budget as it was given. The cap at 1000000 applies to the sender's
  // own target and does not reduce the stored value.
  EXPECT_EQ(session_.targetBitRate[1], 5000000u);
}

}  // namespace

}  // namespace mediasession_test

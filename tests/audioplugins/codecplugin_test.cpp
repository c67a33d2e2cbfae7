// The codec registry, the plug-in object lifetime, the slots every audio
// record shares, and the PCMU decoder.
#include "audioplugins/audiopluginharness.h"
#include "common/failingallocator.h"
#include "jex/audio/common/jexaudiocommon.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/rtp/jexmediapluginmanager.h"

using namespace audioplugintest;

namespace {

// The plug-in modules and what they stand on run for the whole program.
class AudioPlugInEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(JexMediaTransportInitialize());
    ASSERT_TRUE(JexMediaPayloadInitialize());
    ASSERT_TRUE(JexAudioCommonInitialize());
    ASSERT_TRUE(JexOpusPlugInInitialize());
    ASSERT_TRUE(JexSpeexPlugInInitialize());
    ASSERT_TRUE(JexRedPlugInInitialize());
    ASSERT_TRUE(JexL16PlugInInitialize());
  }
  void TearDown() override {
    JexL16PlugInUninitialize();
    JexRedPlugInUninitialize();
    JexSpeexPlugInUninitialize();
    JexOpusPlugInUninitialize();
    JexAudioCommonUninitialize();
    JexMediaPayloadUninitialize();
    JexMediaTransportUninitialize();
  }
};
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new AudioPlugInEnvironment);

int g_dummyEncoder, g_dummyDecoder, g_otherEncoder;

JexString Name(const char* text) {
  JexString s;
  JexStringConstructCStr(&s, text, JexAllocatorGetDefault());
  return s;
}

}  // namespace

TEST(CodecRegistry, NamesFoldToLowerCaseAndDirectionsStayApart) {
  JexCodecRegistry r;
  ASSERT_NE(JexCodecRegistryConstruct(&r, JexAllocatorGetDefault()), nullptr);
  int context = 0;
  JexCodecRegistrySetEncoder(&r, "VP8", &g_dummyEncoder, &context);
  JexCodecRegistrySetDecoder(&r, "Opus", &g_dummyDecoder, nullptr);
  EXPECT_EQ(r.count, 2u);
  EXPECT_STREQ(JexStringGetCStr(&r.entries[1].name), "vp8");
  for (const char* name : {"vp8", "Vp8", "VP8"}) {
    JexString n = Name(name);
    void* out = nullptr;
    EXPECT_EQ(JexCodecRegistryGetEncoder(&r, &n, &out), &g_dummyEncoder) << name;
    EXPECT_EQ(out, &context);
    // Only the encoder was set: the decoder lookup finds the entry, gives
    // null and writes its (null) context.
    out = &context;
    EXPECT_EQ(JexCodecRegistryGetDecoder(&r, &n, &out), nullptr);
    EXPECT_EQ(out, nullptr);
    JexStringDestruct(&n);
  }
  // A second set replaces the encoder pair and keeps the decoder pair.
  JexCodecRegistrySetEncoder(&r, "OPUS", &g_otherEncoder, nullptr);
  JexString opus = Name("opus");
  void* out = &context;
  EXPECT_EQ(JexCodecRegistryGetEncoder(&r, &opus, &out), &g_otherEncoder);
  EXPECT_EQ(JexCodecRegistryGetDecoder(&r, &opus, &out), &g_dummyDecoder);
  EXPECT_EQ(r.count, 2u);
  // An unknown name leaves the context untouched.
  JexString unknown = Name("H264");
  out = &context;
  EXPECT_EQ(JexCodecRegistryGetEncoder(&r, &unknown, &out), nullptr);
  EXPECT_EQ(out, &context);
  JexStringDestruct(&opus);
  JexStringDestruct(&unknown);
  JexCodecRegistryDestruct(&r);
}

TEST(CodecRegistry, AllocationFailuresLeaveNoEntryAndNoLeak) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexCodecRegistry r;
    if (JexCodecRegistryConstruct(&r, a) == nullptr) return false;
    JexCodecRegistrySetEncoder(&r, "SPEEX", &g_dummyEncoder, nullptr);
    bool stored = r.count == 1;
    JexCodecRegistryDestruct(&r);
    return stored;
  });
}

// A call in flight keeps the object alive after the engine dropped it; the
// release slot runs once, after the call.
TEST(CodecPlugIn, ReleaseRunsOnceAfterTheLastCallInFlight) {
  FakeSender sender;
  Codec codec("PCMU", 8000, 1);
  const JexEncoderRecord* record = JexPcmuEncoderRecord();
  void* encoder = record->construct(nullptr, &codec.handle, &sender.base, nullptr,
                                    JexAllocatorGetDefault());
  ASSERT_NE(encoder, nullptr);
  auto* header = (JexCodecPlugInObject*)encoder;
  JexCodecPlugInAcquire(encoder);  // a call starts
  JexCodecPlugInRelease(encoder);  // the engine drops its reference
  EXPECT_EQ(header->useCount, 1);
  JexAudioFrame tone = Tone(8000, 1, 20, 0);
  EXPECT_TRUE(record->sendFrame(encoder, &tone));  // the call still runs
  JexAudioFrameDestruct(&tone);
  JexCodecPlugInRelease(encoder);  // the call ends: released here, once
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].payload.size(), 160u);
}

// What every audio record answers in the shared slots.
TEST(AudioRecords, SharedSlotsAnswerAlike) {
  struct Row {
    const char* name;
    const JexEncoderRecord* record;
    bool hasInterval;
    bool hasLoss;
    bool hasMultiplier;
    bool hasDepth;
  };
  // RED hands the loss percentage and the packet time to its sub-encoders.
  const Row rows[] = {
      {"OPUS", JexOpusEncoderPlugInGetRecord(), true, true, true, false},
      {"SPEEX", JexSpeexEncoderPlugInGetRecord(), true, false, false, false},
      {"red", JexRedEncoderPlugInGetRecord(), true, true, false, true},
      {"PCMU", JexPcmuEncoderRecord(), false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const JexEncoderRecord* r = row.record;
    JexVector<JexMediaFormat> formats;
    JexVectorUint32ConstructDefault(&formats, JexAllocatorGetDefault());
    EXPECT_TRUE(r->getInputFormats(nullptr, &formats));
    EXPECT_TRUE(r->getAcceptedInputFormats(nullptr, &formats));
    ASSERT_EQ(JexVectorGetSize(&formats), 2u);
    EXPECT_EQ(formats.begin[0], JEX_AUDIO_FORMAT_IN16);
    JexVectorUint32Destruct(&formats);
    EXPECT_FALSE(r->supportsRetransmission(nullptr));
    EXPECT_EQ(r->getPacketCacheSize(nullptr), 0u);
    EXPECT_EQ(r->getEncodeCost(nullptr), 0u);
    EXPECT_EQ(r->reserved24(nullptr), 1u);
    EXPECT_FALSE(r->shouldRetransmit(nullptr, 7));
    EXPECT_EQ(r->stop, nullptr);
    EXPECT_EQ(r->setPacketInterval != nullptr, row.hasInterval);
    EXPECT_EQ(r->setPacketLossPercentage != nullptr, row.hasLoss);
    EXPECT_EQ(r->setBitrateMultiplier != nullptr, row.hasMultiplier);
    EXPECT_EQ(r->setRedundancyDepth != nullptr, row.hasDepth);
  }
  for (const JexDecoderRecord* d :
       {JexOpusDecoderPlugInGetRecord(), JexSpeexDecoderPlugInGetRecord(),
        JexRedDecoderPlugInGetRecord(), JexPcmuDecoderPlugInGetRecord()}) {
    EXPECT_EQ(d->getNackWindowCount, nullptr);
    EXPECT_EQ(d->setStatsCallback, nullptr);
    EXPECT_EQ(d->reserved3(nullptr), 1u);
  }
}

TEST(AudioRecords, DefaultDeclarationsInOrder) {
  const JexAudioCodecDeclaration* d = nullptr;
  ASSERT_EQ(JexAudioCodecGetDefaultDeclarations(&d), 7u);
  const char* names[] = {"OPUS", "OPUS", "SPEEX", "SPEEX", "SPEEX", "SPEEX", "PCMU"};
  const uint32_t rates[] = {48000, 48000, 32000, 32000, 16000, 16000, 8000};
  const bool red[] = {true, false, true, false, true, false, false};
  for (int i = 0; i < 7; ++i) {
    EXPECT_STREQ(d[i].name, names[i]);
    EXPECT_EQ(d[i].clockRate, rates[i]);
    EXPECT_EQ(d[i].withRed, red[i]);
    EXPECT_NE(d[i].encoder, nullptr);
    EXPECT_NE(d[i].decoder, nullptr);
  }
  FakeSender sender;  // registers them
  JexString red_ = Name("RED");
  EXPECT_EQ(JexCodecRegistryGetEncoder(&sender.registry, &red_, nullptr),
            JexRedEncoderPlugInGetRecord());
  JexStringDestruct(&red_);
}

// Elapsed time follows the signed timestamp difference: a step back is a
// step back, never a jump of 2^32 ticks.
TEST(ClientReceiver, ElapsedTimeFollowsSignedDifferences) {
  JexClientElapsedTime state = {};
  EXPECT_EQ(JexClientElapsedTimeNext(&state, 4294967000u, 48000), 0);
  EXPECT_EQ(JexClientElapsedTimeNext(&state, 4294967000u + 960, 48000), 20000000);  // wraps
  EXPECT_EQ(JexClientElapsedTimeNext(&state, 4294967000u + 960 - 144000, 48000),
            20000000 - 3000000000LL);
}

TEST(PcmuDecoder, ExpandsMuLawAndCountsSmallGaps) {
  FakeReceiver receiver;
  Codec pcmu("PCMU", 8000, 1);
  void* d = JexPcmuDecoderPlugInGetRecord()->construct(nullptr, &pcmu.handle, &receiver.base,
                                                      nullptr, JexAllocatorGetDefault());
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> codes(160, 0xFF);
  codes[0] = 0x00;
  codes[1] = 0x80;
  EXPECT_TRUE(Decode(d, Packet(100, 0, codes)));
  ASSERT_EQ(receiver.frames.size(), 1u);
  const Received& f = receiver.frames[0];
  EXPECT_EQ(f.format, JEX_AUDIO_FORMAT_IN16);
  EXPECT_EQ(f.samples.size(), 160u);
  EXPECT_EQ(f.samples[0], -32124 / 32768.0f);
  EXPECT_EQ(f.samples[1], 32124 / 32768.0f);
  EXPECT_EQ(f.samples[2], 0.0f);
  EXPECT_EQ(f.mime, "PCMU");
  EXPECT_FALSE(Decode(d, Packet(100, 0, codes)));  // repeated: dropped silently
  EXPECT_TRUE(Decode(d, Packet(120, 3200, std::vector<uint8_t>(320, 0xFF))));  // gap 19
  EXPECT_EQ(receiver.lost, 19u);
  EXPECT_EQ(receiver.frames.back().samples.size(), 320u);  // the pool follows the payload
  EXPECT_TRUE(Decode(d, Packet(146, 8000, codes)));  // gap 25: not counted
  EXPECT_EQ(receiver.lost, 19u);
  EXPECT_FALSE(receiver.frames.back().discontinuous);
  EXPECT_FALSE(Decode(d, Packet(147, 8160, {})));  // empty payload
  EXPECT_FALSE(Decode(d, Packet(148, 8320, codes, false, 0, false)));  // no payload element
  JexCodecPlugInRelease(d);
}

TEST(PcmuEncoder, ConstructionRollsBackOnEveryAllocationFailure) {
  FakeSender sender;
  Codec pcmu("PCMU", 8000, 1);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    void* e = JexPcmuEncoderRecord()->construct(nullptr, &pcmu.handle, &sender.base, nullptr, a);
    if (e == nullptr) return false;
    JexCodecPlugInRelease(e);
    return true;
  });
}

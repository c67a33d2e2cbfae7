// The resource manager: its worked numbers, the decision matrix and change
// operations, the operating-point lists, sinks and sources, and a scripted
// session on the virtual clock with a fake owner, encoder and CPU monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/os/jexprocessor_impl.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/client/jexresourcemanager_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/scel/jexscel.h"
#include "jex/signaling/jexsignalingconversions.h"

namespace resourcemanager_test {

namespace {

JexProcessorInfo Processor(uint32_t vendor, uint32_t model, uint32_t cores, uint32_t mhz,
                           uint32_t kind, bool ht) {
  JexProcessorInfo p{};
  p.vendor = vendor;
  p.model = model;
  p.logicalCores = cores;
  p.frequency = mhz;
  p.architecture = kind;
  p.hyperThreading = ht;
  return p;
}

// A processor whose cumulative times follow a scripted use in percent.
struct ScriptedProcessor {
  JexProcessorInfo info = Processor(1, 25, 4, 3000, 2, true);
  std::atomic<int32_t> usage{20};
  std::atomic<uint64_t> idle{0}, total{0};
  static bool Times(const JexProcessorInfo* info, JexCpuTimeSample* s) {
    ScriptedProcessor* p = (ScriptedProcessor*)info;
    int32_t u = p->usage.load();
    s->totalTime = p->total.fetch_add(1000) + 1000;
    s->idleTime = p->idle.fetch_add((uint64_t)(1000 - 10 * u)) + (uint64_t)(1000 - 10 * u);
    return true;
  }
  ScriptedProcessor() { info.getSystemTimes = &Times; }
};

// The control-group files of a process held to a CPU quota, with counts
// the test moves.
struct QuotaFiles {
  uint64_t periods = 100, throttled = 0;
  JexProcessorProvider provider{};
  QuotaFiles() {
    provider.context = this;
    provider.readText = &Read;
  }
  static long Read(void* context, const char* path, char* buffer, JexSizeT size) {
    auto* q = (QuotaFiles*)context;
    std::string text;
    if (strcmp(path, "/proc/self/cgroup") == 0)
      text = "5:memory:/other\n4:cpu:/demo\n0::/ignored\n";
    else if (strcmp(path, "/sys/fs/cgroup/cpu/demo/cpu.cfs_quota_us") == 0)
      text = "10000\n";
    else if (strcmp(path, "/sys/fs/cgroup/cpu/demo/cpu.stat") == 0)
      text = "nr_periods " + std::to_string(q->periods) + "\nnr_throttled " +
             std::to_string(q->throttled) + "\nthrottled_time 1\n";
    else
      return -1;
    snprintf(buffer, size, "%s", text.c_str());
    return (long)strlen(buffer);
  }
};

// The fake encoder of one local source.
struct FakeEncoder {
  JexResourceManagerEncoder base;
  std::atomic<uint32_t> target{0};
  std::atomic<uint32_t> layerRates[4] = {};
  static uint32_t Nominal(uint32_t w, uint32_t h, uint32_t fps) {
    return (uint32_t)((uint64_t)w * h * fps / 10);
  }
  static bool GetBitRates(JexResourceManagerEncoder*, uint32_t w, uint32_t h, uint32_t fps,
                          uint32_t, uint32_t f[3]) {
    f[1] = Nominal(w, h, fps);
    f[0] = 3 * f[1];
    f[2] = 2 * f[1];
    return true;
  }
  static void SetTarget(JexResourceManagerEncoder* e, uint32_t t) {
    ((FakeEncoder*)e)->target = t;
  }
  static void SetLayer(JexResourceManagerEncoder* e, uint32_t layer, uint32_t rate, bool) {
    if (layer < 4) ((FakeEncoder*)e)->layerRates[layer] = rate;
  }
  static bool Layers(JexResourceManagerEncoder*, JexEncoderLayerParameters* p) {
    *p = JexEncoderLayerParameters{3, 2, 3, 100, 200, 1, 0, true};
    return true;
  }
};
const JexResourceManagerEncoderOps kEncoderOps = {
    .getLayerParameters = &FakeEncoder::Layers,
    .setTargetBitRate = &FakeEncoder::SetTarget,
    .setLayerBitRate = &FakeEncoder::SetLayer,
    .getBitRates = &FakeEncoder::GetBitRates,
};

// The fake media session.
struct FakeSession {
  FakeEncoder encoder;
  std::atomic<int> sourceConfigurations{0}, sinkConfigurations{0};
  std::atomic<uint32_t> lastSinks{0};
  std::atomic<uint64_t> lastPixelRate{0};
  static FakeSession* Of(void* owner) { return (FakeSession*)owner; }
  static bool Nominal(void*, const char*, uint32_t w, uint32_t h, uint32_t fps, uint32_t,
                      uint32_t f[3]) {
    return FakeEncoder::GetBitRates(nullptr, w, h, fps, 1, f);
  }
  static uint32_t Senders(void*, int32_t) { return 300000; }
  static JexResourceManagerEncoder* Acquire(void* owner, const char*) {
    return &Of(owner)->encoder.base;
  }
  static void Release(void*, const char*, JexResourceManagerEncoder*) {}
  static int32_t Type(void*, const char*) { return JEX_SOURCETYPE_InteractiveVideo; }
};
const JexResourceManagerOwnerOps kOwnerOps = {
    .getNominalBitRate = &FakeSession::Nominal,
    .getSendersNominalBitRate = &FakeSession::Senders,
    .getSendersPreferredBitRate = &FakeSession::Senders,
    .getReceiversNominalBitRate = &FakeSession::Senders,
    .getReceiversPreferredBitRate = &FakeSession::Senders,
    .acquireSourceEncoder = &FakeSession::Acquire,
    .releaseSourceEncoder = &FakeSession::Release,
    .getSourceType = &FakeSession::Type,
};

void OnSource(JexResourceManager*, void* data, uint64_t, const JexVideoSourceConfigUpdate* u,
              JexResourceManagerEncoder*) {
  FakeSession::Of(data)->sourceConfigurations++;
  FakeSession::Of(data)->lastPixelRate =
      u->frameInterval > 0 ? (uint64_t)u->width * u->height * (1000000000LL / u->frameInterval)
                           : 0;
}
void OnSink(JexResourceManager*, void* data, const JexVideoSinkConfig*) {
  FakeSession::Of(data)->sinkConfigurations++;
}
void OnSinks(JexResourceManager*, void* data, uint32_t n) { FakeSession::Of(data)->lastSinks = n; }

class ResourceManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexResourceManagerInitialize());
    JexTimeTestClockStart(1000 * JEX_TIME_NANOSECONDS_PER_SECOND);
    JexResourceManagerSetDefaultProcessor(&cpu.info);
    allocator = JexMemoryGetAllocator();
    ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, allocator), nullptr);
    ASSERT_NE(JexResourceManagerConstruct(&m, true, nullptr, nullptr, &session, &timers, allocator),
              nullptr);
    JexResourceManagerSetOwner(&m, &session, &kOwnerOps);
    m.onSourceConfiguration = &OnSource;
    m.onSourceConfigurationData = &session;
    m.onSinkConfiguration = &OnSink;
    m.onSinkConfigurationData = &session;
    m.onNumVideoSinks = &OnSinks;
    m.onNumVideoSinksData = &session;
    session.encoder.base.ops = &kEncoderOps;
    JexCpuFactors f;
    JexCpuFactorsInitDefault(&f);
    ASSERT_NE(JexCpuUtilizationConstruct(&monitor, &f, &cpu.info), nullptr);
  }
  void TearDown() override {
    JexResourceManagerDestruct(&m);
    JexCpuUtilizationDestruct(&monitor);
    JexTimerManagerDestructExternal(&timers);
    JexResourceManagerSetDefaultProcessor(nullptr);
    JexTimeTestClockStop();
    JexResourceManagerUninitialize();
  }
  void AddSource(const char* id, JexVideoSourceConstraints* c = nullptr) {
    JexVideoSourceConstraints local;
    if (c == nullptr) {
      JexVideoSourceConstraintsConstruct(&local, id, allocator);
      c = &local;
    }
    JexVideoSourceShowRecord r{};
    JexStringConstructCStr(&r.sourceId, id, allocator);
    r.layerParameters.maxSpatialLayers = 3;
    ASSERT_TRUE(JexResourceManagerAddVideoSourceConstraints(&m, c, &r));
    JexStringDestruct(&r.sourceId);
    if (c == &local) JexVideoSourceConstraintsDestruct(&local);
  }
  JexVideoSourceConfig* Config(const char* id) {
    JexString s;
    JexStringWrapCStrLen(&s, id, strlen(id), nullptr);
    return jexrm::FindSourceConfig(&m.config.sourceConfigs, &s);
  }
  void Tick() {
    JexTimeTestClockAdvance(JEX_TIME_NANOSECONDS_PER_SECOND);
    JexTimerManagerExecute(&timers, 0);
  }
  ScriptedProcessor cpu;
  FakeSession session;
  JexAllocator* allocator = nullptr;
  JexTimerManager timers;
  JexResourceManager m;
  JexCpuUtilization monitor;
};

uint64_t PixelRate(const JexVideoSourceConfig* c) {
  return c->frameInterval > 0 && c->frameInterval != INT64_MAX
             ? (uint64_t)c->width * c->height * (1000000000LL / c->frameInterval)
             : 0;
}

// ---------------------------------------------------------------------------
// Worked numbers

TEST(ResourceManagerNumbers, CpuScores) {
  struct Row {
    JexProcessorInfo p;
    uint32_t score;
  };
  const Row rows[] = {
      {Processor(1, 25, 4, 3000, 2, true), 189000},  // 9 x 7 x 4 x 3000 / 4
      {Processor(0, 0, 8, 2000, 2, false), 768000},  // 6 x 8 x 8 x 2000: cores twice
      {Processor(1, 16, 2, 2000, 2, false), 4000},   // Core2: 1 x 2 x 2000
      {Processor(2, 34, 4, 3000, 2, false), 12000},  // K10: 1/1
      {Processor(5, 80, 1, 100, 5, false), 10800},   // Apple, other model: 108
      {Processor(1, 25, 0, 3000, 2, true), 6000},    // a score of 0 gives 6000
  };
  for (const Row& r : rows) EXPECT_EQ(JexResourceManagerGetCpuScore(&r.p), r.score);
}

TEST(ResourceManagerNumbers, LayerSplits) {
  FakeEncoder e;
  e.base.ops = &kEncoderOps;
  uint32_t rates[4] = {};
  // Without a minimum base: the weights 100, 200, 400.
  EXPECT_FALSE(JexResourceManagerCalculateLayerTargetBitrates(&e.base, 1280, 720, 30, 3, 2100000, 0,
                                                              2, 100, 200, rates));
  EXPECT_EQ(rates[0], 300000u);
  EXPECT_EQ(rates[1], 600000u);
  EXPECT_EQ(rates[2], 1200000u);
  // A base limited to 200 000 (the nominal base figure, 320x180@30 / 10, is
  // below it): the other two share the rest 1:2.
  EXPECT_TRUE(JexResourceManagerCalculateLayerTargetBitrates(&e.base, 1280, 720, 30, 3, 2100000,
                                                             200000, 2, 100, 200, rates));
  EXPECT_EQ(rates[0], 200000u);
  EXPECT_EQ(rates[1], 633333u);
  EXPECT_EQ(rates[2], 1266666u);
  // One layer above its limit is capped; the rest of the target is unused.
  EXPECT_TRUE(JexResourceManagerCalculateLayerTargetBitrates(&e.base, 320, 180, 30, 1, 900000,
                                                             400000, 2, 100, 200, rates));
  EXPECT_EQ(rates[0], 400000u);
}

TEST(ResourceManagerNumbers, BandwidthPercentagesAndSinkCounts) {
  const uint32_t figures[2] = {1500000, 500000};  // preferred, nominal
  EXPECT_EQ(JexResourceManagerCalculateAvailableBWPct(1000000, figures, "Send"), 35);
  EXPECT_EQ(JexResourceManagerCalculateAvailableBWPct(3000000, figures, "Send"), 85);
  EXPECT_EQ(JexResourceManagerCalculateAvailableBWPct(1500000, figures, "Send"), 70);
  EXPECT_EQ(JexResourceManagerCalculateAvailableBWPct(400000, figures, "Send"), 0);
  EXPECT_EQ(JexResourceManagerCalculateAvailableBWPct(400000, nullptr, "Send"), 100);
  JexResourceManagerConstraints k;
  JexResourceManagerConstraintsConstruct(&k, JexMemoryGetAllocator());
  EXPECT_EQ(JexResourceManagerGetNumSinksForBandwidth(&k), 1u);
  JexBitSetInsert(&k.presence, JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate);
  const std::pair<uint32_t, uint32_t> sinks[] = {{199999, 1}, {450000, 2},   {500000, 3},
                                                 {700000, 5}, {900000, 7},   {1200000, 8},
                                                 {1500000, 8}, {1900000, 10}};
  for (auto [rate, n] : sinks) {
    k.maxReceiveBitRate = rate;
    EXPECT_EQ(JexResourceManagerGetNumSinksForBandwidth(&k), n) << rate;
  }
  JexResourceManagerConstraintsDestruct(&k);
}

TEST(ResourceManagerNumbers, DecisionMatrixRows) {
  using A = JexResourceManagerAction;
  auto row = [](int s) { return std::vector<A>(JexResourceManagerDecisionMatrix[s],
                                               JexResourceManagerDecisionMatrix[s] + 4); };
  auto ops = [&](int s) {
    std::string out;
    for (const A& a : row(s))
      out += "-CTBOAR"[a.operation] + std::string(a.operation == 0 ? "" : (a.up ? "+" : "-"));
    return out;
  };
  EXPECT_EQ(ops(0), "C+T-B+O+");
  EXPECT_EQ(ops(3), "C+T-B+O-");
  EXPECT_EQ(ops(5), "----");
  EXPECT_EQ(ops(6), "O----");
  EXPECT_EQ(ops(8), "C-B-O-A-");
  EXPECT_EQ(ops(11), "----");
  EXPECT_EQ(ops(14), "R----");
  EXPECT_EQ(ops(16), "T+C-O-A-");
  EXPECT_EQ(ops(20), "B-O-A--");
  EXPECT_EQ(ops(26), "B-O-A--");
}

// ---------------------------------------------------------------------------
// Change operations

class ChangeOperations : public ResourceManager {
 protected:
  JexVideoSourceConfig Make(uint32_t w, uint32_t h, int32_t target, int32_t maxPercent) {
    JexVideoSourceConfig c{};
    JexStringConstructCStr(&c.sourceId, "7", allocator);
    JexVideoOperatingModeConstruct(&c.operatingMode, 1, 2, 1, allocator);
    c.width = w;
    c.height = h;
    c.frameInterval = 33333333;
    c.encoderThreads = 3;
    c.targetBitRatePercent = target;
    c.maxBitRatePercent = maxPercent;
    c.active = true;
    c.congestionWindow = 1;
    return c;
  }
};

TEST_F(ChangeOperations, TargetBitRateStepsStopAtTheirBounds) {
  struct Row {
    int32_t from, maxPercent;
    bool up;
    bool changed;
    int32_t to;
  };
  const Row rows[] = {
      {190, 0, true, true, 200},   // up to the limit 200, not 210
      {200, 0, true, false, 200},  // at the limit
      {70, 0, false, true, 60},    // down to the floor 60, not 50
      {60, 0, false, false, 60},
      {100, 150, true, true, 120},  // a learned maximum limits the climb
      {45, 40, false, true, 40},    // a learned maximum below 60 is the floor
  };
  for (const Row& r : rows) {
    JexVideoSourceConfig cur = Make(1280, 720, r.from, r.maxPercent), out = Make(0, 0, 0, 0);
    EXPECT_EQ(ChangeTargetBitRate(&cur, &m.constraints, nullptr, r.up, false, &out), r.changed)
        << r.from;
    EXPECT_EQ(r.changed ? out.targetBitRatePercent : r.from, r.to) << r.from;
    JexVideoSourceConfigDestruct(&cur);
    JexVideoSourceConfigDestruct(&out);
  }
}

TEST_F(ChangeOperations, ActivityDoublesTheWindowUpTo64AndThreadsKeepTheirBounds) {
  JexVideoSourceConfig cur = Make(1280, 720, 100, 0), out = Make(0, 0, 0, 0);
  std::vector<int32_t> windows;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(ChangeActivity(&cur, &m.constraints, nullptr, false, false, &out));
    windows.push_back(out.congestionWindow);
    EXPECT_FALSE(out.active);
    EXPECT_LT(out.backOffRemaining, out.congestionWindow);
    JexVideoSourceConfigAssign(&cur, &out);
  }
  EXPECT_EQ(windows, (std::vector<int32_t>{2, 4, 8, 16, 32, 64, 64, 64}));
  EXPECT_FALSE(ChangeActivity(&cur, &m.constraints, nullptr, false, true, &out));  // guarded
  JexVideoSourceConfigDestruct(&cur);
  cur = Make(1280, 720, 100, 0);
  for (int i = 0; i < 3; ++i) {
    ChangeNumberOfThreads(&cur, &m.constraints, nullptr, true, false, &out);
    JexVideoSourceConfigAssign(&cur, &out);
  }
  EXPECT_EQ(cur.encoderThreads, 4u);  // 4 cores; the cap at 720p is 6
  for (int i = 0; i < 4; ++i) {
    ChangeNumberOfThreads(&cur, &m.constraints, nullptr, false, false, &out);
    JexVideoSourceConfigAssign(&cur, &out);
  }
  EXPECT_EQ(cur.encoderThreads, 2u);
  JexVideoSourceConfigDestruct(&cur);
  JexVideoSourceConfigDestruct(&out);
}

// ---------------------------------------------------------------------------
// Operating points

TEST(OperatingPoints, StandardSixteenByNineListSkipsTheTallHeights) {
  JexResourceManagerParameters p;
  JexResourceManagerParametersInitDefault(&p);
  JexVector<JexOperatingPoint> list = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  ASSERT_TRUE(JexResourceManagerBuildStandardOperatingPoints(&list, &p, 16, 9));
  EXPECT_EQ(JexVectorGetSize(&list), 12u * 30u);  // 180 to 1080 and 2160
  EXPECT_EQ(list.begin[0].height, 180u);
  EXPECT_EQ(list.begin[0].width, 320u);
  EXPECT_EQ(list.begin[0].frameInterval, 33333333);
  EXPECT_EQ(list.begin[1].frameInterval, 66666666);
  EXPECT_EQ((list.end - 1)->height, 2160u);
  EXPECT_EQ((list.end - 30)->height, 2160u);
  EXPECT_EQ((list.end - 31)->height, 1080u);
  jexrm::PointVec::Destruct(&list);
}

TEST(OperatingPoints, OrderedListsFallStrictlyInPixelRate) {
  ASSERT_TRUE(JexResourceManagerInitialize());
  JexAllocator* a = JexMemoryGetAllocator();
  JexResourceManagerParameters p;
  JexResourceManagerParametersInitDefault(&p);
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    JexVideoSourceConstraints c;
    JexVideoSourceConstraintsConstruct(&c, "1", a);
    JexVideoSourceConstraintsSet(&c, JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff, random() % 32);
    if (random() % 2) JexVideoSourceConstraintsSet(&c, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight, 180 + random() % 1000);
    if (random() % 2) JexVideoSourceConstraintsSet(&c, JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval,
                                                   1000000000LL / (1 + random() % 30));
    JexVector<JexOperatingPoint> cand = {a, nullptr, nullptr, nullptr};
    if (random() % 2) {
      JexVideoSourceCapability cap;
      JexVideoSourceCapabilityConstruct(&cap, 640 * (1 + random() % 3), 360 * (1 + random() % 3), a);
      JexVideoSourceCapabilityAddRange(&cap, 1000000000LL / 5, 1000000000LL / 30);
      jexrm::CapabilityVec::PushBack(&c.capabilities, &cap);
      JexVideoSourceCapabilityDestruct(&cap);
      JexBitSetInsert(&c.presence, JEX_VIDEOSOURCECONSTRAINTS_Capabilities);
      JexVideoSourceCapabilitiesExpand(&cand, &c.capabilities, 1, 1);
    } else {
      JexResourceManagerBuildStandardOperatingPoints(&cand, &p, 16, 9);
    }
    ASSERT_TRUE(JexVideoSourceConstraintsGenerateCapabilityOperatingPointList(&c.operatingPoints, &c,
                                                                              &cand, a));
    double last = 1e300;
    for (const JexOperatingPoint* q = c.operatingPoints.begin; q != c.operatingPoints.end; ++q) {
      double pr = (double)q->width * q->height * (1e9 / (double)q->frameInterval);
      EXPECT_LT(pr, last);
      last = pr;
      if (JexVideoSourceConstraintsHasMaxHeight(&c)) {
        EXPECT_LE(q->height, c.maxHeight);
      }
      if (JexVideoSourceConstraintsHasMinFrameInterval(&c)) {
        EXPECT_GE(q->frameInterval, c.minFrameInterval);
      }
    }
    jexrm::PointVec::Destruct(&cand);
    JexVideoSourceConstraintsDestruct(&c);
  }
  JexResourceManagerUninitialize();
}

TEST_F(ResourceManager, IdealConfigurationsStayWithinTheirConstraintsAndShareByPreference) {
  std::mt19937 random(11);
  for (int round = 0; round < 30; ++round) {
    JexResourceManagerConstraints k;
    JexResourceManagerConstraintsConstruct(&k, allocator);
    k.processor = &cpu.info;
    JexVideoSourceConstraints c;
    JexVideoSourceConstraintsConstruct(&c, "1", allocator);
    uint32_t maxH = 180 + random() % 1500, maxW = 320 + random() % 2500;
    JexVideoSourceConstraintsSet(&c, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight, maxH);
    JexVideoSourceConstraintsSet(&c, JEX_VIDEOSOURCECONSTRAINTS_MaxWidth, maxW);
    JexVideoSourceConstraintsSet(&c, JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval, 1000000000LL / 15);
    jexrm::SourceConstraintsVec::PushBack(&k.sourceConstraints, &c);
    JexVector<JexVideoSourceConfig> out = {allocator, nullptr, nullptr, nullptr};
    uint64_t rate = 0;
    if (JexResourceManagerProcessConstraintsIdeal(&k, nullptr, &out, &rate)) {
      ASSERT_EQ(JexVectorGetSize(&out), 1u);
      if (maxH >= 180 && maxW >= 320 && maxW >= 16 * 180 / 9) {
        EXPECT_LE(out.begin->height, maxH);
        EXPECT_LE(out.begin->width, maxW);
      }
      EXPECT_GE(out.begin->frameInterval, 1000000000LL / 15);
      EXPECT_LT(PixelRate(out.begin), rate);
      EXPECT_LE(out.begin->encoderThreads, 8u);
    }
    jexrm::SourceConfigVec::Destruct(&out);
    JexVideoSourceConstraintsDestruct(&c);
    JexResourceManagerConstraintsDestruct(&k);
  }
  // Preferences 10 and 5 share the budget two to one; 0 counts as 5 in the
  // sum but gives its own source nothing.
  JexResourceManagerConstraints k;
  JexResourceManagerConstraintsConstruct(&k, allocator);
  k.processor = &cpu.info;
  for (auto [id, pref] : {std::pair<const char*, uint32_t>{"a", 10}, {"b", 5}, {"c", 0}}) {
    JexVideoSourceConstraints c;
    JexVideoSourceConstraintsConstruct(&c, id, allocator);
    JexVideoSourceConstraintsSet(&c, JEX_VIDEOSOURCECONSTRAINTS_Preference, pref);
    jexrm::SourceConstraintsVec::PushBack(&k.sourceConstraints, &c);
    JexVideoSourceConstraintsDestruct(&c);
  }
  JexVector<JexVideoSourceConfig> out = {allocator, nullptr, nullptr, nullptr};
  EXPECT_FALSE(JexResourceManagerProcessVideoSourceConstraintsIdealExt(&k, nullptr, 200000000, &out,
                                                                        false));
  ASSERT_EQ(JexVectorGetSize(&out), 2u);
  EXPECT_LT(PixelRate(out.begin), 200000000u * 10 / 20);
  EXPECT_LT(PixelRate(out.begin + 1), 200000000u * 5 / 20);
  EXPECT_GT(PixelRate(out.begin), PixelRate(out.begin + 1));
  jexrm::SourceConfigVec::Destruct(&out);
  JexResourceManagerConstraintsDestruct(&k);
}

// A process held to fewer cores than the machine has (an affinity mask, a
// CPU quota) gets no more encoder threads than it can run at once: the
// ideal configuration, a step of the operating point and a step up of the
// threads all stop at its usable cores, while the CPU score still counts
// the processor's cores.
TEST_F(ResourceManager, EncoderThreadsStopAtTheCoresTheProcessMayUse) {
  for (uint32_t usable : {1u, 3u}) {
    JexProcessorInfo held = Processor(1, 25, 16, 3000, 2, true);
    static uint32_t s_usable;
    s_usable = usable;
    held.getUsableCount = [](const JexProcessorInfo*) { return s_usable; };
    JexResourceManagerConstraints k;
    JexResourceManagerConstraintsConstruct(&k, allocator);
    k.processor = &held;
    JexVideoSourceConstraints c;
    JexVideoSourceConstraintsConstruct(&c, "1", allocator);
    jexrm::SourceConstraintsVec::PushBack(&k.sourceConstraints, &c);
    JexVideoSourceConstraintsDestruct(&c);
    JexVector<JexVideoSourceConfig> out = {allocator, nullptr, nullptr, nullptr};
    EXPECT_TRUE(JexResourceManagerProcessVideoSourceConstraintsIdealExt(&k, nullptr, 400000000, &out,
                                                                         false));
    ASSERT_EQ(JexVectorGetSize(&out), 1u);
    EXPECT_GE(out.begin->encoderThreads, 1u);
    EXPECT_LE(out.begin->encoderThreads, usable);
    // Stepping the threads up from 2 at 720p (cap 6) ends at the usable cores.
    JexVideoSourceConfig cur{}, next{};
    JexVideoSourceConfigAssign(&cur, out.begin);
    cur.width = 1280, cur.height = 720, cur.encoderThreads = 2;
    for (int i = 0; i < 5; ++i) {
      ChangeNumberOfThreads(&cur, &k, nullptr, true, false, &next);
      JexVideoSourceConfigAssign(&cur, &next);
    }
    EXPECT_EQ(cur.encoderThreads, usable < 6 ? usable : 6u);
    JexVideoSourceConfigDestruct(&cur);
    JexVideoSourceConfigDestruct(&next);
    jexrm::SourceConfigVec::Destruct(&out);
    JexResourceManagerConstraintsDestruct(&k);
  }
  JexProcessorInfo whole = Processor(1, 25, 16, 3000, 2, true);
  JexProcessorInfo held = whole;
  held.getUsableCount = [](const JexProcessorInfo*) { return 1u; };
  EXPECT_EQ(JexResourceManagerGetCpuScore(&held), JexResourceManagerGetCpuScore(&whole));
}

// ---------------------------------------------------------------------------
// Construction, sinks and sources

TEST_F(ResourceManager, DefaultsAndADisabledManager) {
  EXPECT_EQ(m.parameters.encodePixelRateFactor, 2970u);
  EXPECT_EQ(m.parameters.receiveMaxBitRate, 90000000u);
  EXPECT_EQ(m.parameters.sinkStatisticsPeriod, JEX_RESOURCEMANAGER_SINK_STATISTICS_PERIOD);
  EXPECT_EQ(m.constraints.sinkOrder, 2);
  EXPECT_TRUE(JexBitSetIsEmpty(&m.constraints.presence));
  EXPECT_EQ(m.config.numVideoSinks, -1);
  EXPECT_EQ(m.statistics.tickPeriod, INT64_MAX);
  JexVideoSourceConstraints c;
  JexVideoSourceConstraintsConstruct(&c, "1", allocator);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxFrameInterval(&c), INT64_MAX);
  EXPECT_EQ(JexVideoSourceConstraintsGetMinWidth(&c), 0u);
  EXPECT_EQ(JexVideoSourceConstraintsGetPreference(&c), 5u);
  JexResourceManager off;
  ASSERT_NE(JexResourceManagerConstruct(&off, false, nullptr, nullptr, nullptr, nullptr, allocator),
            nullptr);
  JexVideoSourceShowRecord r{};
  JexStringConstructCStr(&r.sourceId, "1", allocator);
  EXPECT_FALSE(JexResourceManagerAddVideoSourceConstraints(&off, &c, &r));
  EXPECT_FALSE(JexResourceManagerRemoveVideoSourceConstraints(&off, &r.sourceId));
  EXPECT_FALSE(JexResourceManagerLayoutChanged(&off));
  EXPECT_FALSE(JexResourceManagerStatisticsStartCpuMonitoring(&off));
  EXPECT_EQ(JexResourceManagerGetCpuHeadroom(&off), 85);
  JexStringDestruct(&r.sourceId);
  JexResourceManagerDestruct(&off);
  JexVideoSourceConstraintsDestruct(&c);
}

TEST_F(ResourceManager, SinkShowLevelsAverageAndStepRoundRobin) {
  std::vector<JexVideoSinkConstraints> sinks(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(JexVideoSinkConstraintsConstruct(&sinks[i], &m, JEX_VIDEOSINKIDKIND_Slot, nullptr, i,
                                               allocator),
              nullptr);
    JexVideoSinkConstraintsAddConstraint(&sinks[i], JexMaxWidthConstraint, 1280);
    JexVideoSinkConstraintsAddConstraint(&sinks[i], JexMaxHeightConstraint, 720);
    JexVideoSinkConstraintsAddConstraint(&sinks[i], JexMinFrameIntervalConstraint, 33333333);
  }
  ASSERT_TRUE(JexResourceManagerUpdateVideoSinkConstraints(&m, &sinks[0]));
  EXPECT_EQ(m.constraints.sinkConstraints.begin[0].showLevel, 9);
  m.constraints.sinkConstraints.begin[0].showLevel = 3;
  ASSERT_TRUE(JexResourceManagerUpdateVideoSinkConstraints(&m, &sinks[1]));
  EXPECT_EQ(m.constraints.sinkConstraints.begin[0].showLevel, 6);
  EXPECT_EQ(m.constraints.sinkConstraints.begin[1].showLevel, 6);
  ASSERT_TRUE(JexResourceManagerUpdateVideoSinkConstraints(&m, &sinks[2]));
  for (auto* s = m.constraints.sinkConstraints.begin; s != m.constraints.sinkConstraints.end; ++s)
    s->showLevel = 5;
  m.decodeCycleLevel = 0;
  std::vector<int32_t> raised;
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(JexResourceManagerLayoutChanged(&m));
    for (int i = 0; i < 3; ++i)
      if (m.constraints.sinkConstraints.begin[i].showLevel == 6 &&
          std::find(raised.begin(), raised.end(), i) == raised.end())
        raised.push_back(i);
  }
  EXPECT_EQ(raised, (std::vector<int32_t>{2, 1, 0}));  // last, middle, first
  EXPECT_EQ(JexVectorGetSize(&m.config.sinkConfigs), 3u);
  EXPECT_GT(session.sinkConfigurations.load(), 0);
  // The worked pixel rates of a 1280x720 sink at 30 frames per second.
  JexVideoSinkConfig c;
  sinks[0].showLevel = 9;
  ASSERT_TRUE(produceConfigFromConstraint_(&m, &sinks[0], &c));
  EXPECT_NEAR((double)c.pixelRate, 186624000.0, 200.0);
  JexString text;
  JexStringConstructDefault(&text, allocator);
  JexVideoSinkConfigLogConfiguration(&c, &text);
  EXPECT_EQ(std::string(text.text).find("bps"), std::string::npos);  // bit rate unset: short form
  JexVideoSinkConfigDestruct(&c);
  sinks[0].showLevel = 7;
  ASSERT_TRUE(produceConfigFromConstraint_(&m, &sinks[0], &c));
  EXPECT_NEAR((double)c.pixelRate, 55296000.0, 100.0);
  JexVideoSinkConfigDestruct(&c);
  JexStringDestruct(&text);
  // Removing an unknown sink warns and still answers true; a known one goes.
  EXPECT_TRUE(JexResourceManagerRemoveVideoSinkConstraints(&m, JEX_VIDEOSINKIDKIND_Slot, "x", 9));
  EXPECT_TRUE(JexResourceManagerRemoveVideoSinkConstraints(&m, JEX_VIDEOSINKIDKIND_Slot, "x", 1));
  EXPECT_EQ(JexVectorGetSize(&m.constraints.sinkConstraints), 2u);
  for (auto& s : sinks) JexVideoSinkConstraintsDestruct(&s);
}

TEST_F(ResourceManager, TileCountNeedsAMaximumAndFollowsTheReceiveBandwidth) {
  JexBitSet S;
  JexBitSetConstruct(&S, allocator);
  JexBitSetInsert(&S, JEX_RESOURCEMANAGERSUBPROBLEM_NumberOfSinks);
  JexResourceManagerProcessConstraints(&m, &S, JEX_RESOURCEMANAGERENTRYPOINT_TimerExecuted);
  EXPECT_EQ(m.config.numVideoSinks, -1);  // no maximum: unchanged
  ASSERT_TRUE(JexResourceManagerSetMaxVideoSinks(&m, 9));
  m.constraints.maxReceiveBitRate = 450000;
  for (int i = 0; i < 40; ++i)
    JexResourceManagerProcessConstraints(&m, &S, JEX_RESOURCEMANAGERENTRYPOINT_TimerExecuted);
  EXPECT_LE(m.config.numVideoSinks, 2);
  EXPECT_GE(m.config.numVideoSinks, 1);
  EXPECT_EQ(session.lastSinks.load(), (uint32_t)m.config.numVideoSinks);
  JexBitSetDestruct(&S);
}

TEST_F(ResourceManager, SourcesGetTheirCpuShareAndLeaveWithEveryRecord) {
  ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
  EXPECT_FALSE(JexResourceManagerSetCpuUtilizationObject(&m, nullptr));
  cpu.usage = 20;
  AddSource("1");
  EXPECT_FLOAT_EQ(m.constraints.cpuDistribution, 79.0f);
  EXPECT_EQ(m.constraints.maxSendBitRate, 90000000u);
  ASSERT_NE(Config("1"), nullptr);
  EXPECT_GT(session.sourceConfigurations.load(), 0);
  EXPECT_EQ(Config("1")->bitRateSharePercent, 100);
  AddSource("2");
  AddSource("3");
  EXPECT_EQ(Config("3")->bitRateSharePercent, 33);
  EXPECT_EQ(JexVectorGetSize(&m.usageStates), 3u);
  JexString id;
  JexStringConstructCStr(&id, "2", allocator);
  EXPECT_TRUE(JexResourceManagerRemoveVideoSourceConstraints(&m, &id));
  EXPECT_FALSE(JexResourceManagerRemoveVideoSourceConstraints(&m, &id));
  EXPECT_EQ(Config("2"), nullptr);
  EXPECT_EQ(JexVectorGetSize(&m.showRecords), 2u);
  EXPECT_EQ(JexVectorGetSize(&m.statistics.sourceStatistics), 2u);
  JexStringDestruct(&id);
  for (int i = 0; i < 10; ++i) {
    cpu.usage = 90;
    bool t;
    JexCpuUtilizationCompute(&monitor, &t);
  }
  EXPECT_EQ(JexResourceManagerGetCpuHeadroom(&m), 0);
  for (int i = 0; i < 10; ++i) {
    cpu.usage = 10;
    bool t;
    JexCpuUtilizationCompute(&monitor, &t);
  }
  EXPECT_EQ(JexResourceManagerGetCpuHeadroom(&m), 75);
  EXPECT_TRUE(JexResourceManagerReset(&m));
  EXPECT_EQ(m.config.numVideoSinks, -1);
  EXPECT_EQ(JexVectorGetSize(&m.config.sourceConfigs), 0u);
}

TEST_F(ResourceManager, ShowRequestsFeedTheTrackersAndGrowOnlyWithResources) {
  AddSource("1");
  JexString id;
  JexStringConstructCStr(&id, "1", allocator);
  JexShowParameters q{};
  q.flags = JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_BandwidthRange;
  q.width = 640;
  q.height = 360;
  q.minBandwidth = 400000;
  JexResourceManagerSetSourceShow(&m, &id, &q);
  JexVideoSourceStatistics* st = jexrm::FindSourceStatistics(&m.statistics, &id);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->minBitRateTracker.value, 400000u);
  JexVideoSourceConstraints* s = jexrm::FindSourceConstraints(&m.constraints, &id);
  ASSERT_NE(s, nullptr);
  // The usage state is {1,1,1}: resources are fine, so a first maximum (a
  // growth from none) is taken.
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxHeight(s), 360u);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(s), 640u);
  // With low quality a larger window is refused.
  jexrm::FindUsageState(&m, &id)->qualityLevel = 0;
  q.width = 1280;
  q.height = 720;
  JexResourceManagerSetSourceShow(&m, &id, &q);
  s = jexrm::FindSourceConstraints(&m.constraints, &id);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxHeight(s), 360u);
  JexStringDestruct(&id);
}

TEST_F(ResourceManager, TrackersMeasureTimeOverAndUnderTheirThreshold) {
  JexString id;
  JexStringConstructCStr(&id, "9", allocator);
  JexVideoSourceStatistics* st = JexVideoSourceStatisticsCreate(&id, allocator);
  ASSERT_NE(st, nullptr);
  JexStatisticTracker* t = &st->minPixelRateTracker;
  EXPECT_EQ(JexStatisticTrackerLessThan(t, 1000), 0);  // 20 s over
  EXPECT_EQ(JexStatisticTrackerLessThan(t, 4000000), 1);  // 20 s under
  t->value = 5000;
  JexStatisticTrackerUpdate(t);
  JexTimeTestClockAdvance(10 * JEX_TIME_NANOSECONDS_PER_SECOND);
  t->value = 10;
  JexStatisticTrackerUpdate(t);
  JexTimeTestClockAdvance(10 * JEX_TIME_NANOSECONDS_PER_SECOND);
  int r = JexStatisticTrackerLessThan(t, 100);  // over for exactly 10 s
  EXPECT_NE(r, 0);
  JexVideoSourceStatisticsFree(st);
  JexStringDestruct(&id);
}

// ---------------------------------------------------------------------------
// A scripted session on the virtual clock

class ScriptedSession : public ResourceManager {
 protected:
  void Frames(int32_t quality1, int64_t encodeUs) {
    JexEncodedFrameStats f{};
    f.spatialLayers = 2;
    f.encodeTimeUs = encodeUs;
    f.width = 1280;
    f.height = 720;
    f.frameRate = 30;
    f.quality[0] = 2;
    f.quality[1] = (uint32_t)quality1;
    f.sourceId = 1;
    for (int i = 0; i < 10; ++i) JexResourceManagerOnVideoFrameEncoded(&session.encoder.base, &f, &m);
    for (int i = 0; i < 5; ++i) JexResourceManagerAddSendBandwidthSample(&m, 2000000, 500000);
  }
  // One second of a 640x360 source's encodes (each wholeUs from start to
  // end, of which the encoding thread ran cpuUs; 0: not told), ageDropped
  // of them lost for age, then the manager's tick: the shed level after it.
  uint32_t EncodedSecond(int frames, int64_t wholeUs, int64_t cpuUs, uint32_t ageDropped) {
    JexEncodedFrameStats f{};
    f.encodeTimeUs = wholeUs;
    f.encodeCpuTimeUs = cpuUs;
    f.width = 640;
    f.height = 360;
    f.frameRate = 30;
    f.sourceId = 1;
    f.ageDropped = ageDropped;
    for (int i = 0; i < frames; ++i) JexResourceManagerOnVideoFrameEncoded(&session.encoder.base, &f, &m);
    Tick();
    return JexResourceManagerGetShedLevel(&m, "1", nullptr);
  }
};

TEST_F(ScriptedSession, HighCpuLowersTheOperatingPointAndRecoveryRaisesIt) {
  cpu.usage = 20;
  ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
  AddSource("1");
  JexResourceManagerSetEncoderCreated(&m, "1", &session.encoder.base);
  ASSERT_TRUE(JexResourceManagerStatisticsStartCpuMonitoring(&m));
  EXPECT_EQ(m.statistics.tickPeriod, JEX_TIME_NANOSECONDS_PER_SECOND);
  uint64_t start = PixelRate(Config("1"));
  ASSERT_GT(start, 0u);
  // Load rises above 85 %: the monitor's window fills in 10 ticks and the
  // source evaluation runs every sixth tick (silence 5 s), each run of
  // state 6 (send low, cycle high, quality low) lowering the point once.
  cpu.usage = 95;
  for (int tick = 0; tick < 24; ++tick) {
    Frames(1, 2000);
    Tick();
  }
  uint64_t lowered = PixelRate(Config("1"));
  EXPECT_LT(lowered, start);
  JexString id;
  JexStringConstructCStr(&id, "1", allocator);
  EXPECT_EQ(jexrm::FindUsageState(&m, &id)->cycleLevel, 2);
  // Recovery: low load, fast encodes, high quality (state 2) raises it.
  cpu.usage = 20;
  for (int tick = 0; tick < 30; ++tick) {
    Frames(3, 1000);
    Tick();
  }
  EXPECT_EQ(jexrm::FindUsageState(&m, &id)->cycleLevel, 0);
  EXPECT_GT(PixelRate(Config("1")), lowered);
  JexStringDestruct(&id);
  EXPECT_TRUE(JexResourceManagerReset(&m));
}

// A point stepped down while the send bandwidth was short comes back once
// the bandwidth is there again, though the CPU figures never change: the
// send level is refreshed by itself and an under-used link steps the point
// up, one step each time the usage window has seen the last.
TEST_F(ScriptedSession, APointSteppedDownForBandwidthStepsBackUpWhenItReturns) {
  cpu.usage = 20;
  ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
  AddSource("1");
  JexResourceManagerSetEncoderCreated(&m, "1", &session.encoder.base);
  ASSERT_TRUE(JexResourceManagerStatisticsStartCpuMonitoring(&m));
  const uint64_t start = PixelRate(Config("1"));
  ASSERT_GT(start, 0u);
  auto second = [&](uint32_t available, uint32_t usage) {
    JexEncodedFrameStats f{};
    f.spatialLayers = 1;
    f.encodeTimeUs = 2000;
    f.width = Config("1")->width;
    f.height = Config("1")->height;
    f.frameRate = 30;
    f.quality[0] = 2;
    f.sourceId = 1;
    for (int i = 0; i < 30; ++i)
      JexResourceManagerOnVideoFrameEncoded(&session.encoder.base, &f, &m);
    for (int i = 0; i < 5; ++i) JexResourceManagerAddSendBandwidthSample(&m, available, usage);
    Tick();
  };
  // Settle with plenty of bandwidth in use (normal use).
  for (int tick = 0; tick < 12; ++tick) second(2000000, 1900000);
  const uint64_t settled = PixelRate(Config("1"));
  // The link falls under the senders' need: the point steps down.
  for (int tick = 0; tick < 30 && PixelRate(Config("1")) >= settled; ++tick)
    second(200000, 200000);
  const uint64_t lowered = PixelRate(Config("1"));
  ASSERT_LT(lowered, settled);
  JexString id;
  JexStringConstructCStr(&id, "1", allocator);
  EXPECT_EQ(jexrm::FindUsageState(&m, &id)->sendBwLevel, 2);
  // The bandwidth returns and goes unused; the CPU figures are as before.
  // The usage window (5 s) must first forget the short link, then the step
  // waits for a window of the new level: a dozen ticks is ample.
  int ticks = 0;
  for (; ticks < 12 && PixelRate(Config("1")) < settled; ++ticks) second(2000000, 300000);
  EXPECT_EQ(jexrm::FindUsageState(&m, &id)->sendBwLevel, 0);
  EXPECT_GE(PixelRate(Config("1")), settled) << "after " << ticks << " ticks";
  EXPECT_NE(jexrm::FindUsageState(&m, &id)->cycleLevel, 2);
  JexStringDestruct(&id);
  EXPECT_TRUE(JexResourceManagerReset(&m));
}

// A starved encoder (busy 75 % of each second, as under a CPU quota or
// beside a compile) steps down within two ticks of the starvation, then
// every two seconds while it lasts, frame rate first; once the encoder has
// room for the step above (with that step's extra work) for five seconds
// it steps back up, one level at a time. An encoder losing most of its
// frames for age is starved as well, however quick its encodes.
TEST_F(ScriptedSession, AStarvedEncoderShedsWithinTwoTicksAndStepsBackWithHysteresis) {
  cpu.usage = 20;
  ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
  AddSource("1");
  JexResourceManagerSetEncoderCreated(&m, "1", &session.encoder.base);
  ASSERT_TRUE(JexResourceManagerStatisticsStartCpuMonitoring(&m));
  auto second = [&](int frames, int64_t encodeUs, uint32_t dropped) {
    return EncodedSecond(frames, encodeUs, 0, dropped);
  };
  EXPECT_EQ(second(30, 2000, 0), 0u);  // the first judgement only marks the frames
  EXPECT_EQ(second(30, 2000, 0), 0u);  // busy 6 %
  EXPECT_EQ(second(30, 25000, 0), 0u);  // starved once
  EXPECT_EQ(second(30, 25000, 0), 1u);  // twice: at most 15 fps
  EXPECT_EQ(second(15, 50000, 0), 1u);  // a second after the step: held
  EXPECT_EQ(second(15, 50000, 0), 2u);  // half the size
  EXPECT_EQ(JexResourceManagerGetShedStep(2)->sizeShift, 1u);
  // Room: 15 frames of 2 ms, 3 % busy, 12 % with the step above's work.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(second(15, 2000, 0), 2u) << i;
  EXPECT_EQ(second(15, 2000, 0), 1u);
  // Busy 18 % is too much for the step to 30 fps (twice the work, over
  // 30 %): it stays.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(second(15, 12000, 0), 1u) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(second(15, 2000, 0), 1u) << i;
  EXPECT_EQ(second(15, 2000, 0), 0u);
  // Quick encodes, but five of every six frames lost for age.
  EXPECT_EQ(second(10, 1000, 5), 0u);
  EXPECT_EQ(second(10, 1000, 5), 1u);
  uint32_t changes = 0;
  EXPECT_EQ(JexResourceManagerGetShedLevel(&m, "1", &changes), 1u);
  EXPECT_EQ(changes, 5u);
  // The process's control group has a CPU quota and uses it up in 8 of
  // every 10 periods: its encoder is starved, however quick its encodes
  // (the rest of the process takes the time), and steps down again.
  QuotaFiles quota;
  cpu.info.provider = &quota.provider;
  EXPECT_EQ(second(15, 1000, 0), 1u);  // the first reading only marks the counts
  quota.periods += 10, quota.throttled += 6;  // 60 %: a process that keeps up
  EXPECT_EQ(second(15, 1000, 0), 1u);
  quota.periods += 10, quota.throttled += 8;
  EXPECT_EQ(second(15, 1000, 0), 1u);
  quota.periods += 10, quota.throttled += 8;
  EXPECT_EQ(second(15, 1000, 0), 2u);
  EXPECT_FLOAT_EQ(m.statistics.throttledShare, 0.8f);
  // A throttled period of every five is still too many to step up; one of
  // every ten (a burst now and then) leaves room, after five seconds of it.
  for (int i = 0; i < 6; ++i) {
    quota.periods += 10, quota.throttled += 2;
    EXPECT_EQ(second(15, 1000, 0), 2u) << i;
  }
  for (int i = 0; i < 4; ++i) {
    quota.periods += 10, quota.throttled += 1;
    EXPECT_EQ(second(15, 1000, 0), 2u) << i;
  }
  quota.periods += 10, quota.throttled += 1;
  EXPECT_EQ(second(15, 1000, 0), 1u);
  cpu.info.provider = nullptr;
  EXPECT_EQ(JexResourceManagerGetShedLevel(&m, "unknown", &changes), 0u);
  EXPECT_EQ(changes, 0u);
}

// On a busy machine an encode also waits for a core: 25 ms from its start
// to its end, of which the encoding thread ran 2 ms, is an encoder with
// room, and it sheds nothing however long the load lasts. An encoder whose
// own CPU need is that long sheds as before and, once its need is small
// again (the machine still busy), steps back up one level at a time to
// the whole picture. Without a CPU figure the whole time is the need.
TEST_F(ScriptedSession, AnEncodeThatWaitedForACoreIsJudgedByTheCpuItRan) {
  cpu.usage = 20;
  ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
  AddSource("1");
  JexResourceManagerSetEncoderCreated(&m, "1", &session.encoder.base);
  ASSERT_TRUE(JexResourceManagerStatisticsStartCpuMonitoring(&m));
  auto second = [&](int frames, int64_t wholeUs, int64_t cpuUs) {
    return EncodedSecond(frames, wholeUs, cpuUs, 0);
  };
  EXPECT_EQ(second(30, 2000, 1500), 0u);  // the first judgement only marks the frames
  // 75 % of the wall clock, 6 % of the CPU.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(second(30, 25000, 2000), 0u) << i;
  struct Case {
    int frames;
    int64_t wholeUs, cpuUs;
    uint32_t level;
  };
  const Case steps[] = {
      {30, 25000, 22000, 0},  // the encoder's own need: starved once
      {30, 25000, 22000, 1},  // twice: at most 15 fps
      {15, 50000, 45000, 1},  // held a second after the step
      {15, 50000, 45000, 2},  // half the size
      // The machine stays busy, the encoder needs 1 ms a frame: 6 % with
      // the step above's work, five seconds of room before each step.
      {15, 40000, 1000, 2},
      {15, 40000, 1000, 2},
      {15, 40000, 1000, 2},
      {15, 40000, 1000, 2},
      {15, 40000, 1000, 1},
      {15, 40000, 1000, 1},
      {15, 40000, 1000, 1},
      {15, 40000, 1000, 1},
      {15, 40000, 1000, 1},
      {15, 40000, 1000, 0},
      // No CPU figure (0), or one over the whole time: the whole time.
      {30, 25000, 0, 0},
      {30, 25000, 30000, 1},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
    EXPECT_EQ(second(steps[i].frames, steps[i].wholeUs, steps[i].cpuUs), steps[i].level) << i;
  uint32_t changes = 0;
  EXPECT_EQ(JexResourceManagerGetShedLevel(&m, "1", &changes), 1u);
  EXPECT_EQ(changes, 5u);
}

// The cycle-time ratio (the frame period over the encode's need) takes the
// CPU the encode ran as well: a 33 ms period and encodes of 25 ms of which
// 2 ms ran give 16.7, not 1.3.
TEST_F(ResourceManager, TheCycleTimeRatioTakesTheCpuTheEncodeRan) {
  JexString id;
  JexStringConstructCStr(&id, "9", allocator);
  struct Case {
    int64_t wholeUs, cpuUs;
    float ratio;
  };
  const Case cases[] = {
      {25000, 2000, 16.67f},
      {25000, 0, 1.333f},
      {25000, 25000, 1.333f},
      {2000, 9000, 16.67f},
  };
  for (const Case& c : cases) {
    JexVideoSourceStatistics* st = JexVideoSourceStatisticsCreate(&id, allocator);
    ASSERT_NE(st, nullptr);
    JexEncodedFrameStats f{};
    f.encodeTimeUs = c.wholeUs;
    f.encodeCpuTimeUs = c.cpuUs;
    f.frameRate = 30;
    f.sourceId = 9;
    for (int i = 0; i < 10; ++i) JexVideoSourceStatisticsUpdateEncodedFrameStats(st, &f);
    EXPECT_NEAR(JexVideoSourceStatisticsGetAverageCycleTimeRatio(st), c.ratio, 0.01f)
        << c.wholeUs << " " << c.cpuUs;
    JexVideoSourceStatisticsFree(st);
  }
  JexStringDestruct(&id);
}

TEST_F(ScriptedSession, TickHooksAndSettersOnThreeThreads) {
  ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
  AddSource("1");
  JexResourceManagerSetEncoderCreated(&m, "1", &session.encoder.base);
  ASSERT_TRUE(JexResourceManagerStatisticsStartCpuMonitoring(&m));
  std::thread ticks([&] {
    for (int i = 0; i < 60; ++i) JexResourceManagerOnTimer(&m.updateTimer, &m);
  });
  std::thread hooks([&] {
    JexEncodedFrameStats f{};
    f.spatialLayers = 2;
    f.encodeTimeUs = 3000;
    f.width = 640;
    f.height = 360;
    f.frameRate = 30;
    f.sourceId = 1;
    JexDecodedFrameStats d{1000, 640, 360, 0, 77};
    JexResourceManagerSetDecoderCreated(&m, 77, nullptr);
    for (int i = 0; i < 500; ++i) {
      JexResourceManagerOnVideoFrameEncoded(&session.encoder.base, &f, &m);
      UpdateSinkStatistics_(nullptr, &d, &m);
      JexResourceManagerAddSendBandwidthSample(&m, 1000000, 400000);
      JexResourceManagerAddReceiveBandwidthSample(&m, 1000000, 400000);
    }
  });
  std::thread setters([&] {
    JexVideoSinkConstraints s;
    JexVideoSinkConstraintsConstruct(&s, &m, JEX_VIDEOSINKIDKIND_Source, "5", -1, allocator);
    JexVideoSinkConstraintsAddConstraint(&s, JexMaxWidthConstraint, 640);
    JexString id;
    JexStringConstructCStr(&id, "1", allocator);
    JexShowParameters q{};
    q.flags = JEX_SHOWPARAMETERS_Bandwidth;
    for (int i = 0; i < 50; ++i) {
      JexResourceManagerSetMaxVideoSinks(&m, 4 + i % 3);
      JexResourceManagerUpdateVideoSinkConstraints(&m, &s);
      q.bandwidth = 300000 + (uint32_t)i;
      JexResourceManagerSetSourceShow(&m, &id, &q);
      JexResourceManagerSetTargetBitRate(&m, "1", 1000000 + (uint32_t)i);
      (void)JexResourceManagerGetEncodeBwPct(&m);
      (void)JexResourceManagerGetDecodeBwPct(&m);
    }
    JexResourceManagerRemoveVideoSinkConstraints(&m, JEX_VIDEOSINKIDKIND_Source, "5", -1);
    JexStringDestruct(&id);
    JexVideoSinkConstraintsDestruct(&s);
  });
  ticks.join();
  hooks.join();
  setters.join();
  EXPECT_NE(session.encoder.target.load(), 0u);
  JexResourceManagerReset(&m);
}

// An owner that answers by JexSourceType, as the media session does, and
// keeps what the manager asked.
struct TypedOwner {
  struct Encoder {
    JexResourceManagerEncoder base;
    std::vector<std::pair<uint32_t, uint32_t>> degradation;  // {index, level}
  } encoder;
  std::mutex lock;
  std::set<int32_t> sendersAsked, receiversAsked;
  int32_t sourceType = -1;

  static TypedOwner* Of(void* owner) { return (TypedOwner*)owner; }
  static uint32_t Rate(int32_t type) {
    return type == JEX_SOURCETYPE_InteractiveVideo   ? 1000000
           : type == JEX_SOURCETYPE_InteractiveAudio ? 40000
                                                      : 7;
  }
  static uint32_t Senders(void* owner, int32_t type) {
    std::lock_guard<std::mutex> hold(Of(owner)->lock);
    Of(owner)->sendersAsked.insert(type);
    return Rate(type);
  }
  static uint32_t Receivers(void* owner, int32_t type) {
    std::lock_guard<std::mutex> hold(Of(owner)->lock);
    Of(owner)->receiversAsked.insert(type);
    return Rate(type);
  }
  static JexResourceManagerEncoder* Acquire(void* owner, const char*) {
    return &Of(owner)->encoder.base;
  }
  static void Release(void*, const char*, JexResourceManagerEncoder*) {}
  static int32_t Type(void* owner, const char*) { return Of(owner)->sourceType; }
  static void Degrade(JexResourceManagerEncoder* e, uint32_t index, uint32_t level) {
    ((Encoder*)e)->degradation.emplace_back(index, level);
  }
};
const JexResourceManagerOwnerOps kTypedOwnerOps = {
    .getNominalBitRate = &FakeSession::Nominal,
    .getSendersNominalBitRate = &TypedOwner::Senders,
    .getSendersPreferredBitRate = &TypedOwner::Senders,
    .getReceiversNominalBitRate = &TypedOwner::Receivers,
    .getReceiversPreferredBitRate = &TypedOwner::Receivers,
    .acquireSourceEncoder = &TypedOwner::Acquire,
    .releaseSourceEncoder = &TypedOwner::Release,
    .getSourceType = &TypedOwner::Type,
};
const JexResourceManagerEncoderOps kTypedEncoderOps = {
    .setGracefulDegradationLevel = &TypedOwner::Degrade,
    .getBitRates = &FakeEncoder::GetBitRates,
};

// A source's type travels as a number from the signalling element through
// the media session to the manager: every stage must read it the same way.
// A camera signalled as "Video" is interactive video: video kind, the
// interactive-video delay class, the manager's graceful degradation and the
// senders' sums of interactive video and audio.
TEST_F(ResourceManager, SignalledSourceTypesMeanTheSameToSessionAndManager) {
  TypedOwner owner;
  owner.encoder.base.ops = &kTypedEncoderOps;
  JexResourceManagerSetOwner(&m, &owner, &kTypedOwnerOps);
  struct Case {
    const char* signalled;
    int32_t type;
    int32_t kind, delayClass;
    bool degraded;
  } cases[] = {
      {"Video", JEX_SOURCETYPE_InteractiveVideo, JEX_CLIENT_MEDIAKIND_Video, 1, true},
      {"Application", JEX_SOURCETYPE_NoninteractiveVideo, JEX_CLIENT_MEDIAKIND_Application, 2,
       false},
      {"Audio", JEX_SOURCETYPE_InteractiveAudio, JEX_CLIENT_MEDIAKIND_Audio, 0, false},
      {"Streaming Audio", JEX_SOURCETYPE_NoninteractiveAudio, JEX_CLIENT_MEDIAKIND_Audio,
       JEX_CLIENT_DELAYCLASS_None, false},
  };
  uint32_t ssrc = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalled);
    JexProtocolSource element;
    ASSERT_NE(JexProtocolSourceSharedPtrConstructWithIdType(&element, ssrc, c.signalled, allocator),
              nullptr);
    JexSource source;
    ASSERT_NE(JexSourceConstructFromProtocolSource(&source, &element, allocator), nullptr);
    JexSharedPtrDestruct(&element);
    EXPECT_EQ(source.type, c.type);
    EXPECT_EQ(JexClientMediaSessionGetMediaKind(source.type), c.kind);
    EXPECT_EQ(JexClientMediaSessionGetDelayClass(source.type), c.delayClass);
    owner.sourceType = source.type;
    owner.encoder.degradation.clear();
    std::string id = std::to_string(ssrc++);
    AddSource(id.c_str());
    JexResourceManagerSetEncoderCreated(&m, id.c_str(), &owner.encoder.base);
    using Steps = std::vector<std::pair<uint32_t, uint32_t>>;
    // Default trade-offs: level 2 for frame rate (1) and resolution (0).
    EXPECT_EQ(owner.encoder.degradation, (c.degraded ? Steps{{1, 2}, {0, 2}} : Steps{}));
    JexSourceDestruct(&source);
  }
  JexResourceManagerOnTimer(&m.updateTimer, &m);
  (void)JexResourceManagerGetEncodeBwPct(&m);
  (void)JexResourceManagerGetDecodeBwPct(&m);
  {
    // The manager asks the owner under its own lock: the owner's lock is
    // never held while calling into the manager.
    std::lock_guard<std::mutex> hold(owner.lock);
    EXPECT_EQ(owner.sendersAsked, (std::set<int32_t>{JEX_SOURCETYPE_InteractiveAudio,
                                                     JEX_SOURCETYPE_InteractiveVideo}));
    EXPECT_EQ(owner.receiversAsked, std::set<int32_t>{JEX_SOURCETYPE_InteractiveAudio});
  }
  JexResourceManagerReset(&m);
}

}  // namespace

namespace {

TEST(ResourceManagerConstruct, EveryAllocationFailureUnwinds) {
  ASSERT_TRUE(JexResourceManagerInitialize());
  JexProcessorInfo p = Processor(1, 25, 4, 3000, 2, true);
  JexResourceManagerSetDefaultProcessor(&p);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexResourceManager m;
    if (JexResourceManagerConstruct(&m, true, nullptr, nullptr, nullptr, nullptr, a) == nullptr)
      return false;
    JexResourceManagerDestruct(&m);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoSinkConstraints s;
    if (JexVideoSinkConstraintsConstruct(&s, nullptr, JEX_VIDEOSINKIDKIND_Slot, nullptr, 3, a) ==
        nullptr)
      return false;
    JexVideoSinkConstraints copy;
    bool ok = JexVideoSinkConstraintsConstructCopy(&copy, &s) != nullptr;
    if (ok) JexVideoSinkConstraintsDestruct(&copy);
    JexVideoSinkConstraintsDestruct(&s);
    return ok;
  });
  JexResourceManagerSetDefaultProcessor(nullptr);
  JexResourceManagerUninitialize();
}

}  // namespace

namespace {

TEST_F(ResourceManager, EncoderReportsLayersQualityAndTargetSplits) {
  AddSource("1");
  int before = session.sourceConfigurations.load();
  JexResourceManagerSetEncoderCreated(&m, "1", &session.encoder.base);
  EXPECT_EQ(session.sourceConfigurations.load(), before + 1);  // encoding started
  JexString id;
  JexStringConstructCStr(&id, "1", allocator);
  JexVideoSourceShowRecord* r = jexrm::FindShowRecord(&m, &id);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->layerParameters.valid);
  EXPECT_EQ(r->encoderState, JEX_ENCODERSTATE_Encoding);
  // Pixel-rate layers of a 1280x720 source at 30 frames per second:
  // A = 13 824 000, F = 1 728 000.
  JexVideoSourceConfig* c = Config("1");
  c->width = 1280;
  c->height = 720;
  c->frameInterval = 33333333;
  JexVideoSourceStatistics* st = jexrm::FindSourceStatistics(&m.statistics, &id);
  ASSERT_NE(st, nullptr);
  m.shortTermFlag = false;
  EXPECT_EQ(GetNumLayersForMinPr(&m, 13824000, 1728000, &id), 2u);
  m.shortTermFlag = true;
  for (auto [tracked, layers] : {std::pair<uint32_t, uint32_t>{1000000, 3}, {10000000, 2},
                                 {20000000, 1}}) {
    st->minPixelRateTracker.value = tracked;
    EXPECT_EQ(GetNumLayersForMinPr(&m, 13824000, 1728000, &id), layers) << tracked;
  }
  // Two layers, codes 0 (base, not consulted) and 3: high quality.
  JexEncodedFrameStats f{};
  f.spatialLayers = 2;
  f.encodeTimeUs = 1000;
  f.width = 1280;
  f.height = 720;
  f.frameRate = 30;
  f.quality[0] = 0;
  f.quality[1] = 3;
  f.sourceId = 1;
  JexResourceManagerOnVideoFrameEncoded(&session.encoder.base, &f, &m);
  JexResourceManagerComputeQualityLevels(&m);
  EXPECT_EQ(jexrm::FindUsageState(&m, &id)->qualityLevel, 2);
  // A target goes to the encoder whole and split over the sample's layers.
  st->minBitRateTracker.value = 0;
  EXPECT_TRUE(JexResourceManagerSetTargetBitRate(&m, "1", 900000));
  EXPECT_EQ(session.encoder.target.load(), 900000u);
  EXPECT_EQ(session.encoder.layerRates[0].load(), 300000u);
  EXPECT_EQ(session.encoder.layerRates[1].load(), 600000u);
  EXPECT_EQ(st->targetBitRateTracker.value, 900000u);
  EXPECT_FALSE(JexResourceManagerSetTargetBitRate(&m, "9", 900000));  // no statistics
  JexResourceManagerSetEncoderRemoved(&m, "1", &session.encoder.base);
  EXPECT_EQ(r->encoderState, JEX_ENCODERSTATE_None);
  JexStringDestruct(&id);
}

// The complexity of each operating mode the manager sends for a source.
struct ComplexitySeen {
  std::vector<int32_t> levels;
};
void OnComplexity(JexResourceManager*, void* data, uint64_t, const JexVideoSourceConfigUpdate* u,
                  JexResourceManagerEncoder*) {
  if (!JexBitSetContains(&u->presence, JEX_VIDEOSOURCECONFIGUPDATE_OperatingMode)) return;
  const auto* mode = (const JexVideoOperatingModeRecord*)u->operatingMode.object;
  const auto* content =
      mode != nullptr ? (const JexVideoOperatingModeContentRecord*)mode->content.object : nullptr;
  if (content != nullptr) ((ComplexitySeen*)data)->levels.push_back((int32_t)content->complexity);
}

// An encoder whose frames take most of their period (30 ms of a 33 ms
// period) is sent a lower complexity while the machine itself is not busy,
// and one whose frames take a small part of it (2 ms) is sent a higher one
// again; the answer to each frame report is the complexity in force.
TEST_F(ScriptedSession, EncodeTimesLowerTheComplexityAndRaiseItAgain) {
  cpu.usage = 20;
  ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
  AddSource("cam");
  JexResourceManagerSetEncoderCreated(&m, "cam", nullptr);
  ASSERT_TRUE(JexResourceManagerStatisticsStartCpuMonitoring(&m));
  ComplexitySeen seen;
  m.onSourceConfiguration = &OnComplexity;
  m.onSourceConfigurationData = &seen;
  ASSERT_NE(Config("cam"), nullptr);
  const int32_t start = JexVideoSourceConfigGetComplexity(Config("cam"));
  ASSERT_GT(start, 0) << "a source starts above the lowest complexity";
  JexString id;
  JexStringConstructCStr(&id, "cam", allocator);
  auto run = [&](int64_t encodeUs, int ticks, auto done) {
    for (int tick = 0; tick < ticks && !done(); ++tick) {
      JexEncodedFrameStats f{};
      f.spatialLayers = 1;
      f.encodeTimeUs = encodeUs;
      f.width = 640;
      f.height = 360;
      f.frameRate = 30;
      f.quality[0] = 2;
      for (int i = 0; i < 30; ++i) JexResourceManagerReportEncodedFrame(&m, "cam", &f);
      for (int i = 0; i < 5; ++i) JexResourceManagerAddSendBandwidthSample(&m, 2000000, 500000);
      Tick();
    }
  };
  run(30000, 60, [&] { return JexVideoSourceConfigGetComplexity(Config("cam")) < start; });
  EXPECT_EQ(jexrm::FindUsageState(&m, &id)->cycleLevel, 2);
  const int32_t lowered = JexVideoSourceConfigGetComplexity(Config("cam"));
  ASSERT_LT(lowered, start);
  ASSERT_FALSE(seen.levels.empty());
  EXPECT_EQ(seen.levels.back(), lowered) << "the encoder is sent the lower complexity";
  JexEncodedFrameStats next{};
  next.frameRate = 30;
  int32_t answer = JexResourceManagerReportEncodedFrame(&m, "cam", &next);
  EXPECT_EQ(answer, lowered) << "the frames after the change are answered with it";
  seen.levels.clear();
  run(2000, 60, [&] { return JexVideoSourceConfigGetComplexity(Config("cam")) > lowered; });
  EXPECT_NE(jexrm::FindUsageState(&m, &id)->cycleLevel, 2);
  EXPECT_GT(JexVideoSourceConfigGetComplexity(Config("cam")), lowered);
  ASSERT_FALSE(seen.levels.empty());
  EXPECT_GT(seen.levels.back(), lowered);
  // Frames of a source the manager does not serve add nothing and get no
  // complexity; a disabled manager answers none either.
  JexEncodedFrameStats f{};
  EXPECT_EQ(JexResourceManagerReportEncodedFrame(&m, "other", &f), -1);
  EXPECT_EQ(JexResourceManagerReportEncodedFrame(&m, nullptr, &f), -1);
  m.enabled = false;
  EXPECT_EQ(JexResourceManagerReportEncodedFrame(&m, "cam", &f), -1);
  m.enabled = true;
  JexStringDestruct(&id);
  EXPECT_TRUE(JexResourceManagerReset(&m));
}

// A session that never gives the manager a send-bandwidth sample still has
// its slow encoder's complexity lowered: the send side counts as normal.
TEST_F(ScriptedSession, WithoutSendBandwidthSamplesEncodeTimesStillSteerTheComplexity) {
  cpu.usage = 20;
  ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
  AddSource("cam");
  JexResourceManagerSetEncoderCreated(&m, "cam", nullptr);
  ASSERT_TRUE(JexResourceManagerStatisticsStartCpuMonitoring(&m));
  const int32_t start = JexVideoSourceConfigGetComplexity(Config("cam"));
  JexEncodedFrameStats f{};
  f.spatialLayers = 1;
  f.encodeTimeUs = 30000;
  f.width = 640;
  f.height = 360;
  f.frameRate = 30;
  f.quality[0] = 2;
  for (int tick = 0; tick < 60 && JexVideoSourceConfigGetComplexity(Config("cam")) >= start;
       ++tick) {
    for (int i = 0; i < 30; ++i) JexResourceManagerReportEncodedFrame(&m, "cam", &f);
    Tick();
  }
  EXPECT_FALSE(JexResourceManagerHasSendBandwidthSamples_(&m.statistics));
  EXPECT_LT(JexVideoSourceConfigGetComplexity(Config("cam")), start);
  EXPECT_TRUE(JexResourceManagerReset(&m));
}

// A configuration at a point its list does not hold (the encoder's own size
// with the interval it was given) steps to its neighbours by pixel rate: a
// step down never lands on the best point of the list.
TEST_F(ResourceManager, AnUnlistedOperatingPointStepsToItsNeighboursByPixelRate) {
  AddSource("1");
  JexString id;
  JexStringConstructCStr(&id, "1", allocator);
  const JexVideoSourceConstraints* s = jexrm::FindSourceConstraints(&m.constraints, &id);
  ASSERT_NE(s, nullptr);
  const JexVector<JexOperatingPoint>* list = &s->operatingPoints;
  ASSERT_GT(JexVectorGetSize(list), 2u);
  JexVideoSourceConfig cur;
  ASSERT_NE(JexVideoSourceConfigConstructCopy(&cur, Config("1")), nullptr);
  cur.width = 640;
  cur.height = 360;
  cur.frameInterval = 1000000000LL / 7;
  cur.active = true;
  for (const JexOperatingPoint* p = list->begin; p != list->end; ++p)
    ASSERT_FALSE(p->width == 640 && p->height == 360 && p->frameInterval == cur.frameInterval);
  const uint64_t rate = PixelRate(&cur);
  uint64_t below = 0, above = UINT64_MAX;
  for (const JexOperatingPoint* p = list->begin; p != list->end; ++p) {
    uint64_t r = JexOperatingPointGetPixelRate(p);
    if (r < rate && r > below) below = r;
    if (r > rate && r < above) above = r;
  }
  for (bool up : {false, true}) {
    SCOPED_TRACE(up);
    JexVideoSourceConfig out;
    ASSERT_NE(JexVideoSourceConfigConstructCopy(&out, &cur), nullptr);
    ASSERT_TRUE(ChangeOperatingPoint(&cur, &m.constraints, nullptr, up, false, &out));
    EXPECT_EQ(PixelRate(&out), up ? above : below);
    JexVideoSourceConfigDestruct(&out);
  }
  // Below the whole list there is nothing lower.
  cur.width = 16;
  cur.height = 16;
  cur.frameInterval = 1000000000LL;
  JexVideoSourceConfig out;
  ASSERT_NE(JexVideoSourceConfigConstructCopy(&out, &cur), nullptr);
  EXPECT_FALSE(ChangeOperatingPoint(&cur, &m.constraints, nullptr, false, false, &out));
  JexVideoSourceConfigDestruct(&out);
  JexVideoSourceConfigDestruct(&cur);
  JexStringDestruct(&id);
}

// A frame reported at a new size changes the size of the source's
// configuration and is no encode-time sample.
TEST_F(ResourceManager, AReportedSizeChangeUpdatesTheConfiguration) {
  AddSource("cam");
  JexString id;
  JexStringConstructCStr(&id, "cam", allocator);
  JexVideoSourceStatistics* st = jexrm::FindSourceStatistics(&m.statistics, &id);
  ASSERT_NE(st, nullptr);
  JexEncodedFrameStats f{};
  f.width = 320;
  f.height = 180;
  f.frameRate = 30;
  f.encodeTimeUs = 1000;
  f.resolutionChanged = true;
  JexResourceManagerReportEncodedFrame(&m, "cam", &f);
  EXPECT_EQ(Config("cam")->width, 320u);
  EXPECT_EQ(Config("cam")->height, 180u);
  EXPECT_EQ(st->sampleCount, 0u);
  f.resolutionChanged = false;
  JexResourceManagerReportEncodedFrame(&m, "cam", &f);
  EXPECT_EQ(st->sampleCount, 1u);
  JexStringDestruct(&id);
}

// A decoder that reports its pictures through the manager's hook, with the
// frame rate its stream arrives at.
struct ScriptedDecoder {
  JexResourceManagerDecoder base;
  uint32_t ssrc = 0;
  static uint32_t Rate(JexResourceManagerDecoder*) { return 30; }
};
const JexResourceManagerDecoderOps kDecoderOps = {
    .setDecodedHook = nullptr,
    .getReceivedFrameRate = &ScriptedDecoder::Rate,
};

// Three remote 640x360 streams at 30 frames a second, each shown in a sink
// of that window, and a second of decoding at a time.
class ResourceManagerStarvedDecoders : public ScriptedSession {
 protected:
  static constexpr uint64_t kStream = 640ull * 360 * 30;
  void SetUp() override {
    ScriptedSession::SetUp();
    ASSERT_TRUE(JexResourceManagerSetCpuUtilizationObject(&m, &monitor));
    ASSERT_TRUE(JexResourceManagerStatisticsStartCpuMonitoring(&m));
    sinks.resize(3);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(JexVideoSinkConstraintsConstruct(&sinks[i], &m, JEX_VIDEOSINKIDKIND_Slot, nullptr,
                                                 i, allocator),
                nullptr);
      JexVideoSinkConstraintsAddConstraint(&sinks[i], JexMaxWidthConstraint, 640);
      JexVideoSinkConstraintsAddConstraint(&sinks[i], JexMaxHeightConstraint, 360);
      JexVideoSinkConstraintsAddConstraint(&sinks[i], JexMinFrameIntervalConstraint, 33333333);
      ASSERT_TRUE(JexResourceManagerUpdateVideoSinkConstraints(&m, &sinks[i]));
      decoders[i].base.ops = &kDecoderOps;
      decoders[i].ssrc = 100 + (uint32_t)i;
      JexResourceManagerSetDecoderCreated(&m, decoders[i].ssrc, &decoders[i].base);
    }
  }
  void TearDown() override {
    for (auto& s : sinks) JexVideoSinkConstraintsDestruct(&s);
    ScriptedSession::TearDown();
  }
  // 30 pictures of every stream, decoded in 1 ms each, `dropped` of each
  // stream's lost for age; then a tick.
  void Second(uint32_t dropped) {
    for (auto& d : decoders) {
      for (int i = 0; i < 30; ++i) {
        JexDecodedFrameStats f{};
        f.decodeTimeUs = 1000;
        f.width = 640;
        f.height = 360;
        f.ageDropped = i < (int)dropped ? 1 : 0;
        f.ssrc = d.ssrc;
        JexResourceManagerOnVideoFrameDecoded(&d.base, &f, &m);
      }
    }
    Tick();
  }
  // The pixel rates the sinks' configurations ask, in sink order.
  std::vector<uint64_t> Asks() {
    std::vector<uint64_t> v;
    for (const JexVideoSinkConfig* c = m.config.sinkConfigs.begin; c != m.config.sinkConfigs.end;
         ++c)
      v.push_back(c->pixelRate);
    return v;
  }
  std::vector<JexVideoSinkConstraints> sinks;
  ScriptedDecoder decoders[3];
};

// Decoders that lose pictures for age on a loaded machine are starved: within
// two ticks every sink asks less than the stream it receives (the levels
// above the window's own pixel rate change nothing and are skipped), not one
// sink a second; a next such step waits for the senders to follow. Once
// decoding is fine again the asks come back up, slowly: none before the
// decoders have been fine for a while, then one sink a tick.
TEST_F(ResourceManagerStarvedDecoders, EverySinkAsksBelowItsStreamWithinTwoTicksThenComesBack) {
  cpu.usage = 95;
  for (int tick = 0; tick < 12; ++tick) Second(0);
  for (uint64_t a : Asks()) EXPECT_GT(a, kStream);
  ASSERT_EQ(Asks().size(), 3u);
  Second(8);
  Second(8);
  for (uint64_t a : Asks()) {
    EXPECT_LT(a, kStream);
    EXPECT_GE(a, kStream / 4);  // one step below the stream, not to the bottom
  }
  // Starvation goes on: the asks fall further, but not all at once each tick.
  for (int tick = 0; tick < 6; ++tick) Second(8);
  for (uint64_t a : Asks()) {
    EXPECT_LT(a, kStream / 2);
    EXPECT_GT(a, 0u);
  }
  const std::vector<uint64_t> low = Asks();
  // Fine again: quick decodes, nothing dropped, a quiet machine.
  cpu.usage = 20;
  for (int tick = 0; tick < 10; ++tick) Second(0);
  EXPECT_EQ(Asks(), low) << "the levels rise only after a run of fine evaluations";
  int ticks = 0;
  auto allBack = [&] {
    for (uint64_t a : Asks())
      if (a < kStream) return false;
    return true;
  };
  for (; ticks < 60 && !allBack(); ++ticks) Second(0);
  EXPECT_TRUE(allBack()) << "after " << ticks << " more ticks";
}

// The decode figures that call decoding bad are those since the last
// evaluation: ten pictures lost for age once in a call do not keep every
// later evaluation bad.
TEST_F(ResourceManagerStarvedDecoders, PicturesLostForAgeCountOnlyInTheEvaluationThatSawThem) {
  cpu.usage = 95;
  for (int tick = 0; tick < 12; ++tick) Second(0);
  Second(8);
  EXPECT_EQ(m.decodeCycleLevel, 2);
  Second(0);
  EXPECT_NE(m.decodeCycleLevel, 2);
  EXPECT_EQ(m.statistics.decodeAgeDrops, 0u);
  EXPECT_EQ(m.statistics.decodeStreamPixelRate, kStream);
}

// A receivers' smaller show request is a limit on what to send: the sender
// takes it while its own resources are fine (a growth still waits for them)
// and its encoder moves to it at once. A pixel rate below the window's at
// the sender's frame rate lowers the frame rate first, to 15 a second, then
// the size, in the source's operating points and in its encoder's shed
// steps; a lifted pixel rate lifts the frame-rate limit. A growth that
// waited for the sender's resources is taken by the tick once they are fine.
TEST_F(ResourceManager, TheSenderTakesASmallerShowWhileItsResourcesAreFine) {
  AddSource("1");
  JexString id;
  JexStringConstructCStr(&id, "1", allocator);
  JexVideoSourceUsageState* u = jexrm::FindUsageState(&m, &id);
  ASSERT_NE(u, nullptr);
  ASSERT_TRUE(u->sendBwLevel != 2 && u->cycleLevel != 2 && u->qualityLevel != 0);  // fine
  auto show = [&](uint32_t w, uint32_t h, uint32_t pixelRate) {
    JexShowParameters q{};
    q.flags = JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_FrameRate;
    q.width = w;
    q.height = h;
    q.frameRate = 30;
    if (pixelRate != 0) {
      q.flags |= JEX_SHOWPARAMETERS_PixelRate;
      q.pixelRate = pixelRate;
    }
    JexResourceManagerSetSourceShow(&m, &id, &q);
    return jexrm::FindSourceConstraints(&m.constraints, &id);
  };
  JexVideoSourceConstraints* s = show(640, 360, 0);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(s), 640u);
  EXPECT_LE(Config("1")->width, 640u);
  EXPECT_LE(Config("1")->height, 360u);
  const int before = session.sourceConfigurations.load();
  s = show(320, 180, 0);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(s), 320u);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxHeight(s), 180u);
  EXPECT_LE(Config("1")->width, 320u);
  EXPECT_LE(Config("1")->height, 180u);
  EXPECT_GT(session.sourceConfigurations.load(), before);  // the encoder was told
  // Half the window's pixel rate at 30 fps: the same size at 15 fps.
  s = show(640, 360, 640 * 360 * 15);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(s), 640u);
  ASSERT_TRUE(JexVideoSourceConstraintsHasMinFrameInterval(s));
  EXPECT_EQ(JexVideoSourceConstraintsGetMinFrameInterval(s), 1000000000LL / 15);
  // An encoder that keeps its own size and frame rate follows through its
  // shed steps: 15 fps.
  EXPECT_EQ(JexResourceManagerGetShedLevel(&m, "1", nullptr), 1u);
  // A quarter: 15 fps and a smaller size.
  s = show(640, 360, 640 * 360 * 30 / 4);
  EXPECT_LT(JexVideoSourceConstraintsGetMaxWidth(s), 640u);
  EXPECT_GE(JexVideoSourceConstraintsGetMaxWidth(s), 320u);
  EXPECT_EQ(JexVideoSourceConstraintsGetMinFrameInterval(s), 1000000000LL / 15);
  EXPECT_LT(Config("1")->width, 640u);
  EXPECT_GE(Config("1")->frameInterval, 1000000000LL / 15);
  EXPECT_EQ(JexResourceManagerGetShedLevel(&m, "1", nullptr), 2u);  // 15 fps, half the sides
  // The whole window again, with resources fine: every limit goes.
  s = show(640, 360, 0);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(s), 640u);
  EXPECT_FALSE(JexVideoSourceConstraintsHasMinFrameInterval(s));
  EXPECT_EQ(JexResourceManagerGetShedLevel(&m, "1", nullptr), 0u);
  // With the sender short of cycles a smaller ask is still taken, a larger
  // one is not.
  u = jexrm::FindUsageState(&m, &id);
  u->cycleLevel = 2;
  s = show(320, 180, 0);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(s), 320u);
  s = show(640, 360, 0);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(s), 320u);
  // The growth is not lost: the tick takes it once the cycles are back.
  jexrm::FindUsageState(&m, &id)->cycleLevel = 1;
  JexResourceManagerOnTimer(&m.updateTimer, &m);
  s = jexrm::FindSourceConstraints(&m.constraints, &id);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(s), 640u);
  JexStringDestruct(&id);
}

}  // namespace

}  // namespace resourcemanager_test

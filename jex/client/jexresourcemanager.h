// The resource manager: shares one media session's processor time and
// bandwidth among its local video sources (encoders) and remote video sinks
// (decoders and tiles).
//
// One manager lives inside every client media session, which constructs and
// destructs it and sets its four callbacks and its owner right after
// construction. It is driven from three directions: local sources are
// added, updated and removed (by the call, the room and the local
// participant), remote sinks are added, updated and removed and layouts
// change (by the call, the room and the layout), and a one-second tick on
// the session's timer manager re-evaluates everything from the statistics
// that the encoders and decoders report on their own threads. Every
// evaluation ends in JexResourceManagerProcessConstraints, whose results
// reach the media session through the callbacks.
//
// Threads and locks: every field is guarded by the one recursive lock.
// Most entry operations run the constraint processing with the lock held,
// so callbacks may run with it held and must not wait for a thread that
// needs it. Figure queries to the owner (encode factors, bit-rate figures,
// encoders) are made outside the lock where the operation allows it.
#ifndef JEX_CLIENT_JEXRESOURCEMANAGER_H
#define JEX_CLIENT_JEXRESOURCEMANAGER_H

#include "jex/client/jexclient.h"
#include "jex/client/jexconstraint.h"
#include "jex/client/jexcpuutilization.h"
#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexprocessor.h"
#include "jex/os/jextimer.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexbitset.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/video/codeccommon/jexvideocodeccommonconfig.h"

struct JexResourceManager;

// ---------------------------------------------------------------------------
// Enumerations

typedef enum JexResourceManagerEntryPoint {
  JEX_RESOURCEMANAGERENTRYPOINT_LocalSourceAdded = 0,
  JEX_RESOURCEMANAGERENTRYPOINT_LocalSourceRemoved = 1,
  JEX_RESOURCEMANAGERENTRYPOINT_LocalSourceUpdated = 2,
  JEX_RESOURCEMANAGERENTRYPOINT_LayoutChange = 3,
  JEX_RESOURCEMANAGERENTRYPOINT_EncoderCreated = 4,
  JEX_RESOURCEMANAGERENTRYPOINT_MaxSinkCountSet = 5,
  JEX_RESOURCEMANAGERENTRYPOINT_MaxSinkCountCleared = 6,
  JEX_RESOURCEMANAGERENTRYPOINT_TimerExecuted = 7,
  JEX_RESOURCEMANAGERENTRYPOINT_ShowParameter = 8
} JexResourceManagerEntryPoint;
const char* JexResourceManagerEntryPointGetName(int32_t entryPoint);  // "Unknown" outside 0..8

// Bit numbers of the subproblem set of a constraint processing.
typedef enum JexResourceManagerSubproblem {
  JEX_RESOURCEMANAGERSUBPROBLEM_Encode = 0,
  JEX_RESOURCEMANAGERSUBPROBLEM_Decode = 1,
  JEX_RESOURCEMANAGERSUBPROBLEM_NumberOfSinks = 2,
  JEX_RESOURCEMANAGERSUBPROBLEM_LayerConfiguration = 3,
  JEX_RESOURCEMANAGERSUBPROBLEM_MinBr = 4
} JexResourceManagerSubproblem;

// ---------------------------------------------------------------------------
// Operating points, capabilities and source constraints

struct JexOperatingPoint {
  uint32_t width;
  uint32_t height;
  int64_t frameInterval;  // ns
  float score;            // rank in ordered lists (lower is better)
};
uint64_t JexOperatingPointGetPixelRate(const JexOperatingPoint* point);

struct JexFrameIntervalRange {
  int64_t first;  // ns
  int64_t last;   // ns; equal ends are one frame rate
};

struct JexVideoSourceCapability {
  uint32_t width;
  uint32_t height;
  JexVector<JexFrameIntervalRange> frameIntervalRanges;
};
JexVideoSourceCapability* JexVideoSourceCapabilityConstruct(JexVideoSourceCapability* c,
                                                            uint32_t width, uint32_t height,
                                                            JexAllocator* allocator);
bool JexVideoSourceCapabilityAddRange(JexVideoSourceCapability* c, int64_t first, int64_t last);
void JexVideoSourceCapabilityDestruct(JexVideoSourceCapability* c);

// Presence bits of JexVideoSourceConstraints.
#define JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff 0
#define JEX_VIDEOSOURCECONSTRAINTS_FrameAspect 2
#define JEX_VIDEOSOURCECONSTRAINTS_MinWidth 4
#define JEX_VIDEOSOURCECONSTRAINTS_MaxWidth 6
#define JEX_VIDEOSOURCECONSTRAINTS_MinHeight 8
#define JEX_VIDEOSOURCECONSTRAINTS_MaxHeight 10
#define JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval 12
#define JEX_VIDEOSOURCECONSTRAINTS_MaxFrameInterval 14
#define JEX_VIDEOSOURCECONSTRAINTS_MinPixelRate 16
#define JEX_VIDEOSOURCECONSTRAINTS_MaxPixelRate 18
#define JEX_VIDEOSOURCECONSTRAINTS_Preference 20
#define JEX_VIDEOSOURCECONSTRAINTS_MaxBitRatePercentage 21
#define JEX_VIDEOSOURCECONSTRAINTS_Capabilities 22
#define JEX_VIDEOSOURCECONSTRAINTS_OperatingMode 23
#define JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff 24
#define JEX_VIDEOSOURCECONSTRAINTS_ResolutionQualityTradeoff 25
#define JEX_VIDEOSOURCECONSTRAINTS_CycleTimeMode 26
#define JEX_VIDEOSOURCECONSTRAINTS_MaxSpatialLayers 27
#define JEX_VIDEOSOURCECONSTRAINTS_CpuTradeoff 28
#define JEX_VIDEOSOURCECONSTRAINTS_ForceEncoderUpdate 30

// What is asked of one local source; optional fields count only with their
// presence bit.
struct JexVideoSourceConstraints {
  JexString sourceId;
  JexVector<JexOperatingPoint> operatingPoints;        // the ordered list, best first
  JexVector<JexVideoSourceCapability> capabilities;    // bit 22
  uint32_t temporalSpatialTradeoff;                    // bit 0, 0..31
  uint32_t frameAspectWidth, frameAspectHeight;        // bit 2
  uint32_t minWidth, maxWidth, minHeight, maxHeight;   // bits 4, 6, 8, 10
  int64_t minFrameInterval, maxFrameInterval;          // bits 12, 14 (ns)
  uint32_t minPixelRate, maxPixelRate;                 // bits 16, 18
  uint32_t maxBitRatePercentage;                       // bit 21
  uint32_t preference;                                 // bit 20, 1..10
  JexVideoOperatingMode operatingMode;                 // bit 23 (logged, not applied)
  uint32_t resolutionQualityTradeoff;                  // bit 25
  uint32_t framerateQualityTradeoff;                   // bit 24
  uint32_t cycleTimeMode;                              // bit 26
  uint32_t maxSpatialLayers;                           // bit 27
  uint32_t cpuTradeoff;                                // bit 28
  uint64_t encoderValue;                               // copied into its configurations
  JexBitSet presence;
  JexAllocator* allocator;
};
JexVideoSourceConstraints* JexVideoSourceConstraintsConstruct(JexVideoSourceConstraints* c,
                                                              const char* sourceId,
                                                              JexAllocator* allocator);
JexVideoSourceConstraints* JexVideoSourceConstraintsConstructCopy(
    JexVideoSourceConstraints* c, const JexVideoSourceConstraints* other);
bool JexVideoSourceConstraintsAssign(JexVideoSourceConstraints* c,
                                     const JexVideoSourceConstraints* other);
void JexVideoSourceConstraintsDestruct(JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsSwap(JexVideoSourceConstraints* a, JexVideoSourceConstraints* b);
bool JexVideoSourceConstraintsHas(const JexVideoSourceConstraints* c, uint32_t bit);
// Sets a field's value with its presence bit (false when the bit set cannot grow).
bool JexVideoSourceConstraintsSet(JexVideoSourceConstraints* c, uint32_t bit, uint64_t value);

// Typed getters of the optional fields (absent: 0, INT64_MAX for intervals).
uint32_t JexVideoSourceConstraintsGetMinWidth(const JexVideoSourceConstraints* c);
uint32_t JexVideoSourceConstraintsGetMaxWidth(const JexVideoSourceConstraints* c);
uint32_t JexVideoSourceConstraintsGetMinHeight(const JexVideoSourceConstraints* c);
uint32_t JexVideoSourceConstraintsGetMaxHeight(const JexVideoSourceConstraints* c);
int64_t JexVideoSourceConstraintsGetMinFrameInterval(const JexVideoSourceConstraints* c);
int64_t JexVideoSourceConstraintsGetMaxFrameInterval(const JexVideoSourceConstraints* c);
uint32_t JexVideoSourceConstraintsGetMinPixelRate(const JexVideoSourceConstraints* c);
uint32_t JexVideoSourceConstraintsGetMaxPixelRate(const JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsHasMinWidth(const JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsHasMaxWidth(const JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsHasMinHeight(const JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsHasMaxHeight(const JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsHasMinFrameInterval(const JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsHasMaxFrameInterval(const JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsHasMinPixelRate(const JexVideoSourceConstraints* c);
bool JexVideoSourceConstraintsHasMaxPixelRate(const JexVideoSourceConstraints* c);
// The preference (5 when absent).
uint32_t JexVideoSourceConstraintsGetPreference(const JexVideoSourceConstraints* c);

// ---------------------------------------------------------------------------
// Sinks

#define JEX_VIDEOSINKIDKIND_Source 1  // id is the source id shown
#define JEX_VIDEOSINKIDKIND_Slot 2    // id is "SLOT:%u"

// The identity of one sink, shared by its constraints and configurations;
// its guard brackets every configuration callback for the sink and is
// closed when the sink is removed.
struct JexVideoSinkIdentity {
  JexCallbackGuard guard;
  JexString id;
  int32_t kind;
  int32_t slot;
  JexResourceManager* manager;
  JexAllocator* allocator;
};

struct JexVideoSinkConstraints {
  JexConstraintVector constraints;  // owned by the resource manager
  int32_t showLevel;                // 0..9, 9 for a new sink
  JexSharedPtr sink;                // JexVideoSinkIdentity
  int32_t idKind;
  JexString id;
  int32_t slot;  // -1 for a source sink
  void* owner;   // the resource manager
  JexAllocator* allocator;
};
// A sink of kind 1 (id = source id, slot -1) or kind 2 (id "SLOT:<slot>")
// with its identity and no constraints; null when out of memory.
JexVideoSinkConstraints* JexVideoSinkConstraintsConstruct(JexVideoSinkConstraints* s,
                                                          JexResourceManager* manager,
                                                          int32_t idKind, const char* sourceId,
                                                          int32_t slot, JexAllocator* allocator);
JexVideoSinkConstraints* JexVideoSinkConstraintsConstructCopy(JexVideoSinkConstraints* s,
                                                              const JexVideoSinkConstraints* other);
bool JexVideoSinkConstraintsAssign(JexVideoSinkConstraints* s, const JexVideoSinkConstraints* other);
void JexVideoSinkConstraintsDestruct(JexVideoSinkConstraints* s);
// Adds a constraint object of the type, owned by the sink's owner, with the
// given raw value (false when the type is unknown or out of memory).
bool JexVideoSinkConstraintsAddConstraint(JexVideoSinkConstraints* s, const char* typeName,
                                          uint64_t value);
bool JexVideoSinkConstraintsAddPreference(JexVideoSinkConstraints* s, float preference);
// The largest of 0.5 and its preference constraints.
float JexVideoSinkConstraintsGetPreference(const JexVideoSinkConstraints* s);
// Max height x max width x (1e9 / min frame interval).
double JexVideoSinkConstraintsGetRequestedPixelRate(const JexVideoSinkConstraints* s);
// Appends the log form ("<id>: maxWidth: 1280; ...").
bool JexVideoSinkConstraintsAppendText(const JexVideoSinkConstraints* s, JexString* out);

struct JexVideoSinkConfig {
  int32_t idKind;
  JexString id;
  int32_t slot;
  JexSharedPtr sink;
  uint32_t width, height;
  int64_t frameInterval;
  uint64_t pixelRate;
  int64_t bitRate;  // -1 unset
  void* owner;
};
JexVideoSinkConfig* JexVideoSinkConfigConstructCopy(JexVideoSinkConfig* c,
                                                    const JexVideoSinkConfig* other);
void JexVideoSinkConfigDestruct(JexVideoSinkConfig* c);
bool JexVideoSinkConfigLogConfiguration(const JexVideoSinkConfig* c, JexString* out);

// ---------------------------------------------------------------------------
// Manager-wide records

struct JexResourceManagerParameters {
  uint32_t encodePixelRateFactor;  // 2970
  uint32_t decodePixelRateFactor;  // 8910
  uint64_t pixelRatePerSink;       // 1944000
  uint32_t minHeight;              // 180
  uint32_t heightStep;             // 90
  uint32_t maxHeight;              // 2160
  uint32_t minFrameRate;           // 1
  uint32_t frameRateDivisorStart;  // 1
  uint32_t maxFrameRate;           // 30
  uint32_t aspectWidth;            // 16
  uint32_t aspectHeight;           // 9
  uint32_t capabilityRateNumerator;    // 1
  uint32_t capabilityRateDenominator;  // 1
  JexCpuFactors cpuFactors;            // JexCpuFactorsInitDefault
  int64_t sinkStatisticsPeriod;        // ns; JEX_RESOURCEMANAGER_SINK_STATISTICS_PERIOD
  uint32_t sendUsageShortWindowMs;     // 5000
  uint32_t sendUsageLongWindowMs;      // 5000
  uint32_t sendMaxBitRate;             // 90000000
  uint32_t receiveUsageShortWindowMs;  // 5000
  uint32_t receiveUsageLongWindowMs;   // 5000
  uint32_t receiveMaxBitRate;          // 90000000
};
// Ten seconds: how long a decoded stream's counters run before they restart.
#define JEX_RESOURCEMANAGER_SINK_STATISTICS_PERIOD ((int64_t)10000000000LL)
JexResourceManagerParameters* JexResourceManagerParametersInitDefault(
    JexResourceManagerParameters* p);

// Presence bits of JexResourceManagerConstraints.
#define JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistribution 0
#define JEX_RESOURCEMANAGERCONSTRAINTS_MaxSendBitRate 2
#define JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate 4
#define JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistributions 10
#define JEX_RESOURCEMANAGERCONSTRAINTS_HasSources 11
#define JEX_RESOURCEMANAGERCONSTRAINTS_HasSinks 13
#define JEX_RESOURCEMANAGERCONSTRAINTS_MaxVideoSinks 14
#define JEX_RESOURCEMANAGERCONSTRAINTS_EncodePixelRate 15
#define JEX_RESOURCEMANAGERCONSTRAINTS_DecodePixelRate 16

struct JexResourceManagerConstraints {
  JexVector<JexVideoSourceConstraints> sourceConstraints;  // by descending preference
  JexVector<JexVideoSinkConstraints> sinkConstraints;      // in sinkOrder
  uint32_t maxVideoSinks;                                  // bit 14
  JexConstraintVector registryConstraints;                 // the manager's own
  float cpuDistribution;                                   // bit 0, percent (100)
  uint32_t maxSendBitRate;                                 // bit 2
  uint32_t maxReceiveBitRate;                              // bit 4 (90000000)
  uint32_t encodeCpuDistribution, decodeCpuDistribution;   // bit 10 (45 each)
  uint64_t encodePixelRate;                                // bit 15
  uint64_t decodePixelRate;                                // bit 16
  int32_t sinkOrder;  // 0 preference, 1 pixel rate, other: identity (2)
  uint32_t sinkDecrementCursor;
  uint32_t sinkIncrementCursor;
  const JexProcessorInfo* processor;
  JexAllocator* allocator;
  JexBitSet presence;
};
JexResourceManagerConstraints* JexResourceManagerConstraintsConstruct(
    JexResourceManagerConstraints* k, JexAllocator* allocator);
JexResourceManagerConstraints* JexResourceManagerConstraintsConstructCopy(
    JexResourceManagerConstraints* k, const JexResourceManagerConstraints* other);
bool JexResourceManagerConstraintsAssign(JexResourceManagerConstraints* k,
                                         const JexResourceManagerConstraints* other);
void JexResourceManagerConstraintsDestruct(JexResourceManagerConstraints* k);
bool JexResourceManagerConstraintsHas(const JexResourceManagerConstraints* k, uint32_t bit);

struct JexVideoSourceConfig {
  JexString sourceId;
  uint32_t width, height;
  int64_t frameInterval;
  float score;
  JexVideoOperatingMode operatingMode;  // complexity, spatial layers, frame-rate level
  uint32_t encoderThreads;
  int32_t targetBitRatePercent;  // 100
  int32_t minBitRate;            // -1
  int32_t maxBitRatePercent;     // 0 = none
  bool active;                   // true
  int32_t congestionWindow;      // 1..64
  int32_t backOffRemaining;      // 0
  int32_t bitRateSharePercent;   // 50
  uint64_t encoderValue;
};
JexVideoSourceConfig* JexVideoSourceConfigConstructCopy(JexVideoSourceConfig* c,
                                                        const JexVideoSourceConfig* other);
bool JexVideoSourceConfigAssign(JexVideoSourceConfig* c, const JexVideoSourceConfig* other);
void JexVideoSourceConfigDestruct(JexVideoSourceConfig* c);
bool JexVideoSourceConfigLogConfiguration(const JexVideoSourceConfig* c, JexString* out);
// The complexity and spatial-layer count of its mode (0 for an empty mode).
int32_t JexVideoSourceConfigGetComplexity(const JexVideoSourceConfig* c);
uint32_t JexVideoSourceConfigGetSpatialLayers(const JexVideoSourceConfig* c);

// Update bits.
#define JEX_VIDEOSOURCECONFIGUPDATE_OperatingPoint 0
#define JEX_VIDEOSOURCECONFIGUPDATE_OperatingMode 1
#define JEX_VIDEOSOURCECONFIGUPDATE_Threads 2
#define JEX_VIDEOSOURCECONFIGUPDATE_TargetBitRatePercent 3
#define JEX_VIDEOSOURCECONFIGUPDATE_MinBitRate 4

struct JexVideoSourceConfigUpdate {
  JexString sourceId;
  uint32_t width, height;
  int64_t frameInterval;
  float score;
  JexVideoOperatingMode operatingMode;
  uint32_t encoderThreads;
  int32_t targetBitRatePercent;
  int32_t minBitRate;
  uint64_t encoderValue;
  JexBitSet presence;
};

struct JexResourceManagerConfig {
  JexVector<JexVideoSourceConfig> sourceConfigs;
  JexVector<JexVideoSinkConfig> sinkConfigs;
  JexVector<JexString> slotSourceIds;
  int32_t numVideoSinks;   // -1 = not estimated yet
  int32_t numSinkConfigs;
  int32_t reserved;
  uint64_t reserved64;
  bool callMode;  // set by the owner: true for a two-party call, false for a room
};

struct JexVideoSourceUsageState {
  int32_t cycleLevel;           // 0 low use, 1 stable, 2 high use
  int32_t sendBwLevel;          // 0 low use, 1 normal, 2 high use
  int32_t qualityLevel;         // 0 low, 1 acceptable, 2 high, 3 pristine
  int32_t cycleLevelConfirmed;  // 2 when confirmed high
  JexString sourceId;
  // Operating-point steps down taken while the send bandwidth was short,
  // which an under-used link later takes back one at a time.
  int32_t bandwidthSteps;
};

struct JexEncoderLayerParameters {
  uint32_t maxSpatialLayers;
  uint32_t encoderValue2, encoderValue3;  // the encoder's own, not read
  uint32_t baseLayerWeight;
  uint32_t layerWeightRatio;  // percent of the layer below
  uint32_t minSpatialLayers;
  uint32_t encoderValue7;  // not read
  bool valid;
};

#define JEX_ENCODERSTATE_None 0
#define JEX_ENCODERSTATE_Encoding 1
#define JEX_ENCODERSTATE_Changed 2

struct JexVideoSourceShowRecord {
  JexString sourceId;
  JexShowParameters showParameters;
  JexEncoderLayerParameters layerParameters;
  void* encoder;  // JexResourceManagerEncoder*
  int32_t encoderState;
  void* media;
};

// ---------------------------------------------------------------------------
// Statistics

struct JexEncodedFrameStats {
  uint32_t spatialLayers;
  int64_t encodeTimeUs;  // from the encode's start to its end
  // Of that, the CPU the encoding thread ran (0: not known). On a busy
  // machine the encode also waits for a core, which says nothing of what
  // the encoder needs: the manager judges the encoder by this when known.
  int64_t encodeCpuTimeUs;
  uint32_t width, height;
  uint32_t frameRate;
  uint32_t ageDropped;
  uint32_t quality[3];  // 1 low, 3 high, 4 pristine, other acceptable
  int32_t sourceId;
  bool resolutionChanged;
};

struct JexDecodedFrameStats {
  int64_t decodeTimeUs;
  uint32_t width, height;
  uint32_t ageDropped;
  uint32_t ssrc;
};

struct JexStatisticTrackerSample {
  int64_t time;
  uint32_t value;
};

// A value over time with enough history to say how long within a trailing
// window it was above or below a threshold; newest sample at the front.
struct JexStatisticTracker {
  JexStatisticTrackerSample* ring;
  uint32_t capacity, head, count;  // head = the newest
  JexAllocator* allocator;
  uint32_t value;  // 0xFFFFFFFF unknown
  int64_t window;  // ns
  uint32_t kind;
};
bool JexStatisticTrackerUpdate(JexStatisticTracker* tracker);
// 0 above the threshold for more than 10 s of the window, else 1 below it
// for more than 6 s, else 2.
int JexStatisticTrackerLessThan(const JexStatisticTracker* tracker, uint32_t threshold);

#define JEX_VIDEOSOURCESTATISTICS_MAX_SAMPLES 300

struct JexVideoSourceStatistics {
  JexString sourceId;
  int64_t numericId;  // the id as the frames' number ("%d" gives it back), else INT64_MIN
  JexStatisticTracker minPixelRateTracker;
  JexStatisticTracker minBitRateTracker;
  JexStatisticTracker maxBitRateTracker;
  JexStatisticTracker targetBitRateTracker;
  bool bwAboveForce3Threshold, bwAboveAtLeast2Threshold;
  bool prAboveForce3Threshold, prAboveAllow1Threshold;
  float cycleTimeRatio;  // 2.75 at creation
  uint32_t counters[3];
  JexEncodedFrameStats* encodedFrameSamples;  // ring of 300, newest at sampleHead
  uint32_t sampleHead, sampleCount;
  bool maxWindowSet, minWindowSet;  // requested windows of the show requests
  uint32_t maxWindowWidth, maxWindowHeight, minWindowWidth, minWindowHeight;
  // A frame-rate limit the show requests' pixel rate put on the source
  // (maximum frames a second, 0: none) and the source's own minimum frame
  // interval before it, which a lifted limit restores.
  uint32_t showFrameRateLimit;
  bool ownMinFrameIntervalSet;
  int64_t ownMinFrameInterval;
  // A show request's growth (a larger window, a lifted frame-rate limit)
  // that waited for the source's resources to be fine: the tick takes it
  // once they are.
  bool showGrowthPending;
  // The shed level the show requests' pixel rate asks of the encoder (the
  // first step that asks no more), whatever the encoder's own judgement;
  // the level the encoder runs at is the larger of the two.
  uint32_t showShedLevel;
  JexAllocator* allocator;
  // Shedding: how many steps below the source's own format its encoder
  // runs because the processor falls short (JexResourceManagerShedStep),
  // judged once a tick from the frames encoded since the last one and the
// process's CPU quota.
  uint64_t sampleTotal;      // encoded-frame samples ever added
  uint64_t shedSampleMark;   // sampleTotal at the last judgement
  int64_t shedJudgedAt;      // ns, monotonic; 0 before the first
  int64_t shedChangedAt;     // ns, monotonic; 0 never changed
  uint32_t shedLevel;        // 0 .. JEX_RESOURCEMANAGER_SHED_LEVELS - 1
  uint32_t shedStarvedTicks;  // judgements in a row that found the encoder starved
  uint32_t shedEasyTicks;     // ... that found room for the step back up
  uint32_t shedChanges;       // steps either way, ever
};
JexVideoSourceStatistics* JexVideoSourceStatisticsCreate(const JexString* sourceId,
                                                         JexAllocator* allocator);
void JexVideoSourceStatisticsFree(JexVideoSourceStatistics* s);
// The i-th newest encoded-frame sample (0 = newest), or null.
const JexEncodedFrameStats* JexVideoSourceStatisticsGetSample(const JexVideoSourceStatistics* s,
                                                              uint32_t i);
void JexVideoSourceStatisticsUpdateEncodedFrameStats(JexVideoSourceStatistics* s,
                                                     const JexEncodedFrameStats* stats);
float JexVideoSourceStatisticsGetAverageCycleTimeRatio(const JexVideoSourceStatistics* s);

// The steps a source's encoder sheds when the processor cannot keep up with
// it: frame rate first, then resolution (for a layered encoder, the top
// spatial layer), then the encoder's own level, then resolution again.
// Each step keeps what the steps above it shed.
#define JEX_RESOURCEMANAGER_SHED_LEVELS 5
struct JexResourceManagerShedStep {
  uint32_t maxFrameRate;  // frames a second at most; 0 as captured
  uint32_t sizeShift;     // width and height halved this many times
  bool lowComplexity;     // the encoder's cheapest level
  // How much more the step above costs than this one (the factor a step
  // back up multiplies the encoder's work by).
  float upCost;
};
// The step of a level (held to the last one).
const JexResourceManagerShedStep* JexResourceManagerGetShedStep(uint32_t level);
// Judges the encoder's last tick (the frames encoded and dropped since the
// previous judgement, and how long their encodes took against the time
// that passed) and moves the shed level: one step down after two starved
// judgements in a row and two seconds after the last change, one step up
// after five judgements with room for the step above and five seconds after
// the last change. True when the level changed (logged).
// throttledShare is the share of the scheduler periods since the last
// tick in which the process's control group used up its CPU quota (0
// without a quota): over 70 % of them starve every encoder of the process
// whatever its own encodes took, and a fifth of them leave no room to step
// up.
bool JexVideoSourceStatisticsJudgeShedLevel(JexVideoSourceStatistics* s, int64_t now,
                                            float throttledShare);

struct JexVideoSinkStatistics {
  uint32_t ssrc;
  uint32_t ssrc2;
  uint64_t framesDecoded;
  int64_t lastReset;
  int64_t resetPeriod;
  uint64_t ageDropped;
  uint64_t pixelRateSum;
  float ratioSum;
  // ageDropped as the last decode evaluation saw it: each evaluation
  // weighs only the pictures dropped since the one before.
  uint64_t ageDroppedJudged;
};

struct JexBandwidthSample {
  uint32_t usage;
  uint32_t available;
  int64_t time;  // 0 = never written
};

#define JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES 1000

struct JexResourceManagerStatistics {
  JexAllocator* allocator;
  JexVector<JexVideoSourceStatistics*> sourceStatistics;
  JexVector<JexVideoSinkStatistics> sinkStatistics;  // one per SSRC, ascending
  int64_t lastCycleEvaluation;
  JexBandwidthSample sendBandwidthSamples[JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES];
  JexBandwidthSample receiveBandwidthSamples[JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES];
  uint32_t sendSampleIndex, receiveSampleIndex;
  int64_t tickPeriod;
  int32_t decodeRatioHigh, decodeRatioLow;
  uint64_t decodeGoodCount;
  // The last decode evaluation: the pictures dropped for age since the one
  // before (0 when the CPU was not loaded enough for them to count), and
  // the pixel rate of the largest stream received.
  uint64_t decodeAgeDrops;
  uint64_t decodeStreamPixelRate;
  const JexProcessorInfo* processor;
  JexAllocator* monitorAllocator;
  JexCpuUtilization* cpuUtilization;
  bool cpuUtilizationOwned;
  uint32_t sendAvailableBandwidth;
  // The process's CPU quota, read each tick through the processor record's
  // provider: the counts of the last tick (quotaKnown false without a
  // quota) and the share of the periods between the last two ticks in
  // which the quota ran out.
  JexCpuQuotaCounts quotaCounts;
  bool quotaKnown;
  float throttledShare;
};
JexResourceManagerStatistics* JexResourceManagerStatisticsConstruct(
    JexResourceManagerStatistics* s, JexAllocator* allocator);
void JexResourceManagerStatisticsDestruct(JexResourceManagerStatistics* s);

// ---------------------------------------------------------------------------
// Seams: the owner (the client media session) and the codec objects

// An encoder as the manager sees it: an interface object whose first
// member is its operations table. Null entries are skipped.
struct JexResourceManagerEncoderOps;
struct JexResourceManagerEncoder {
  const JexResourceManagerEncoderOps* ops;
};
typedef void (*JexResourceManagerEncodedHook)(JexResourceManagerEncoder* encoder,
                                              const JexEncodedFrameStats* stats, void* manager);
struct JexResourceManagerEncoderOps {
  bool (*getLayerParameters)(JexResourceManagerEncoder* e, JexEncoderLayerParameters* out);
  void (*setEncodedHook)(JexResourceManagerEncoder* e, JexResourceManagerEncodedHook hook,
                         void* manager);
  void (*setGracefulDegradationLevel)(JexResourceManagerEncoder* e, uint32_t index,
                                      uint32_t level);
  void (*setTargetBitRate)(JexResourceManagerEncoder* e, uint32_t bitRate);
  void (*setLayerBitRate)(JexResourceManagerEncoder* e, uint32_t layer, uint32_t bitRate,
                          bool baseLimited);
  // {preferred, nominal, current} bit/s of one operating point.
  bool (*getBitRates)(JexResourceManagerEncoder* e, uint32_t width, uint32_t height,
                      uint32_t frameRate, uint32_t layers, uint32_t figures[3]);
  int32_t (*getSourceType)(JexResourceManagerEncoder* e);
};

struct JexResourceManagerDecoderOps;
struct JexResourceManagerDecoder {
  const JexResourceManagerDecoderOps* ops;
};
typedef void (*JexResourceManagerDecodedHook)(JexResourceManagerDecoder* decoder,
                                              const JexDecodedFrameStats* stats, void* manager);
struct JexResourceManagerDecoderOps {
  void (*setDecodedHook)(JexResourceManagerDecoder* d, JexResourceManagerDecodedHook hook,
                         void* manager);
  uint32_t (*getReceivedFrameRate)(JexResourceManagerDecoder* d);  // frames per second
};

// What the manager asks of its owner; every entry may be null (then 0,
// false or null). A source type is a JexSourceType.
struct JexResourceManagerOwnerOps {
  uint32_t (*getAverageEncodeFactor)(void* owner);
  uint32_t (*getAverageDecodeFactor)(void* owner);
  // {preferred, nominal, current} of the source's sender at that point.
  bool (*getNominalBitRate)(void* owner, const char* sourceId, uint32_t width, uint32_t height,
                            uint32_t frameRate, uint32_t layers, uint32_t figures[3]);
  uint32_t (*getSendersNominalBitRate)(void* owner, int32_t sourceType);
  uint32_t (*getSendersPreferredBitRate)(void* owner, int32_t sourceType);
  uint32_t (*getReceiversNominalBitRate)(void* owner, int32_t sourceType);
  uint32_t (*getReceiversPreferredBitRate)(void* owner, int32_t sourceType);
  bool (*getReceiverBitRates)(void* owner, const char* sourceId, uint32_t width,
                              uint32_t height, uint32_t frameRate, uint32_t figures[3]);
  // A counted reference to the source's current encoder, or null; released below.
  JexResourceManagerEncoder* (*acquireSourceEncoder)(void* owner, const char* sourceId);
  void (*releaseSourceEncoder)(void* owner, const char* sourceId,
                               JexResourceManagerEncoder* encoder);
  int32_t (*getSourceType)(void* owner, const char* sourceId);            // -1 without sender
  int32_t (*getSourceFrameRateClass)(void* owner, const char* sourceId);  // 3 without sender
  uint32_t (*getActiveSenderCount)(void* owner, int32_t frameRateClass);
  void (*showSource)(void* owner, const char* sourceId, const JexShowParameters* params);
};

// ---------------------------------------------------------------------------
// The manager

typedef void (*JexResourceManagerOnSourceConfiguration)(JexResourceManager* m, void* userData,
                                                        uint64_t encoderValue,
                                                        const JexVideoSourceConfigUpdate* update,
                                                        JexResourceManagerEncoder* encoder);
typedef void (*JexResourceManagerOnEncodeProcessed)(JexResourceManager* m, void* userData);
typedef void (*JexResourceManagerOnSinkConfiguration)(JexResourceManager* m, void* userData,
                                                      const JexVideoSinkConfig* config);
typedef void (*JexResourceManagerOnNumVideoSinks)(JexResourceManager* m, void* userData,
                                                  uint32_t count);

struct JexResourceManager {
  const JexProcessorInfo* processor;
  JexTimerManager* timerManager;
  JexTimer updateTimer;
  JexResourceManagerParameters parameters;
  JexResourceManagerConstraints constraints;
  JexResourceManagerConfig config;
  JexResourceManagerStatistics statistics;
  JexVector<JexVideoSourceUsageState> usageStates;
  int32_t receiveBwLevel;
  int32_t decodeCycleLevel;
  // Starved decoders (a bad decode evaluation with pictures dropped for
  // age): the next decode run lowers every sink at once, below the stream
  // received, instead of one sink a run; the next such step waits
  // decodeStarvedSettle evaluations, for the senders to follow the asks.
  bool decodeStarved;
  uint32_t decodeStarvedSettle;
  int32_t reservedLevel;
  bool shortTermFlag;
  bool longTermFlag;
  JexVector<JexVideoSourceShowRecord*> showRecords;
  JexVector<JexOperatingPoint> operatingPoints16x9;
  JexVector<JexOperatingPoint> operatingPoints4x3;
  JexVector<JexOperatingPoint> operatingPoints1x1;
  uint32_t tickCounter, cpuDivisor;
  uint32_t cycleCounter, cycleDivisor;
  uint32_t sendCounter, sendDivisor;
  uint32_t receiveCounter, receiveDivisor;
  uint32_t longTermCounter, longTermDivisor;
  uint32_t shortTermCounter, shortTermDivisor;
  // Ticks since the send bandwidth last moved an operating point up: a next
  // step waits until the usage window has seen the previous one.
  uint32_t sendStepTicks;
  bool enabled;
  uint32_t tileSamples[30];
  uint32_t tileSampleIndex;
  uint32_t tileCheckpoint;
  uint32_t lastTileAverage;
  JexCriticalSection lock;
  JexResourceManagerOnSourceConfiguration onSourceConfiguration;
  void* onSourceConfigurationData;
  JexResourceManagerOnEncodeProcessed onEncodeProcessed;
  void* onEncodeProcessedData;
  JexResourceManagerOnSinkConfiguration onSinkConfiguration;
  void* onSinkConfigurationData;
  JexResourceManagerOnNumVideoSinks onNumVideoSinks;
  void* onNumVideoSinksData;
  void* owner;
  const JexResourceManagerOwnerOps* ownerOps;
  JexAllocator* allocator;
};

// Module: JexUtils, JexOs, the five categories, JexConstraintFactory,
// JexConstraints (counted).
bool JexResourceManagerInitialize(void);
void JexResourceManagerUninitialize(void);
JexLogCategory JexResourceManagerGetLogCategory(void);
extern JexLogCategory JexResourceManagerCategory;         // "JexResourceManager"
extern JexLogCategory JexResourceManagerUpdatesCategory;  // "JexResourceManagerUpdates"
extern JexLogCategory JexResourceManagerInputsCategory;   // "JexResourceManagerInputs"
extern JexLogCategory JexResourceManagerPACECategory;     // "JexResourceManagerPACE"
extern JexLogCategory JexResourceManagerDecodeCategory;   // "JexResourceManagerDecode"

// Null when something cannot be built (everything undone). Null parameters
// or constraints take the defaults. The processor is the process-wide one
// unless set before with JexResourceManagerSetDefaultProcessor (tests).
JexResourceManager* JexResourceManagerConstruct(JexResourceManager* m, bool enabled,
                                                const JexResourceManagerParameters* parameters,
                                                const JexResourceManagerConstraints* constraints,
                                                void* mediaSession, JexTimerManager* timerManager,
                                                JexAllocator* allocator);
void JexResourceManagerDestruct(JexResourceManager* m);
void JexResourceManagerSetOwner(JexResourceManager* m, void* owner,
                                const JexResourceManagerOwnerOps* ops);
void JexResourceManagerSetDefaultProcessor(const JexProcessorInfo* processor);

// Operating points and ideal configurations.
bool JexResourceManagerBuildStandardOperatingPoints(JexVector<JexOperatingPoint>* list,
                                                    const JexResourceManagerParameters* p,
                                                    uint32_t aspectWidth, uint32_t aspectHeight);
bool JexVideoSourceCapabilitiesExpand(JexVector<JexOperatingPoint>* out,
                                      const JexVector<JexVideoSourceCapability>* capabilities,
                                      uint32_t numerator, uint32_t denominator);
bool FormulateVideoCapabilitiesFromConstraints(const JexVideoSourceConstraints* c,
                                               const JexResourceManagerParameters* p,
                                               JexVector<JexOperatingPoint>* out);
bool JexVideoSourceConstraintsGenerateCapabilityOperatingPointList(
    JexVector<JexOperatingPoint>* out, const JexVideoSourceConstraints* c,
    const JexVector<JexOperatingPoint>* candidates, JexAllocator* allocator);
bool JexResourceManagerProcessConstraintsIdeal(const JexResourceManagerConstraints* k,
                                               const JexResourceManagerParameters* p,
                                               JexVector<JexVideoSourceConfig>* out,
                                               uint64_t* encodePixelRate);
bool JexResourceManagerProcessConstraintsIdealThroughOrderedCapabilities(
    const JexResourceManagerConstraints* k, const JexResourceManagerParameters* p,
    JexVector<JexVideoSourceConfig>* out);
bool JexResourceManagerProcessVideoSourceConstraintsIdealExt(
    const JexResourceManagerConstraints* k, const JexResourceManagerParameters* p,
    uint64_t encodePixelRate, JexVector<JexVideoSourceConfig>* out, bool useOrderedList);
bool JexResourceManagerComputeIdealSourceConfig(JexVideoSourceConfig* out,
                                                const JexVideoSourceConstraints* source,
                                                const JexResourceManagerParameters* p,
                                                float cpuPercent, uint64_t* encodePixelRate,
                                                JexAllocator* allocator);

// Constraint processing.
bool JexResourceManagerProcessConstraints(JexResourceManager* m, const JexBitSet* subproblems,
                                          JexResourceManagerEntryPoint reason);
bool JexResourceManagerProcessVideoSourceConstraints(JexResourceManager* m,
                                                     const JexResourceManagerConstraints* k,
                                                     const JexResourceManagerParameters* p,
                                                     JexVector<JexVideoSourceConfig>* out);
bool JexResourceManagerUpdateSourceConfiguration(JexResourceManager* m,
                                                 const JexVector<JexVideoSourceConfig>* configs);
void JexResourceManagerUpdatePixelRateConstraints(JexResourceManager* m,
                                                  JexResourceManagerConstraints* k,
                                                  uint32_t encodeFactor, uint32_t decodeFactor);
void JexResourceManagerComputeReceiveBwUsage(const JexBandwidthSample* ring,
                                             uint32_t shortWindowMs, uint32_t longWindowMs,
                                             uint32_t writeIndex, bool* valid, uint32_t* used,
                                             uint32_t* available, int32_t* level);
// The change operations of the decision matrix.
typedef bool (*JexResourceManagerChangeFunc)(const JexVideoSourceConfig* cur,
                                             const JexResourceManagerConstraints* k,
                                             const JexVideoSourceStatistics* st, bool up,
                                             bool guard, JexVideoSourceConfig* out);
bool ChangeActivity(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                    const JexVideoSourceStatistics* st, bool up, bool guard,
                    JexVideoSourceConfig* out);
bool ChangeComplexityLevel(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                           const JexVideoSourceStatistics* st, bool up, bool guard,
                           JexVideoSourceConfig* out);
bool ChangeNumberOfThreads(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                           const JexVideoSourceStatistics* st, bool up, bool guard,
                           JexVideoSourceConfig* out);
bool ChangeOperatingPoint(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                          const JexVideoSourceStatistics* st, bool up, bool guard,
                          JexVideoSourceConfig* out);
bool ChangeTargetBitRate(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                         const JexVideoSourceStatistics* st, bool up, bool guard,
                         JexVideoSourceConfig* out);
bool ReduceTargetRateToMax(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                           const JexVideoSourceStatistics* st, bool up, bool guard,
                           JexVideoSourceConfig* out);

// The decision matrix: 27 states by 4 actions.
#define JEX_RESOURCEMANAGERACTION_Empty 0
#define JEX_RESOURCEMANAGERACTION_Complexity 1
#define JEX_RESOURCEMANAGERACTION_Threads 2
#define JEX_RESOURCEMANAGERACTION_TargetBitRate 3
#define JEX_RESOURCEMANAGERACTION_OperatingPoint 4
#define JEX_RESOURCEMANAGERACTION_Activity 5
#define JEX_RESOURCEMANAGERACTION_ReduceTargetRateToMax 6
struct JexResourceManagerAction {
  uint8_t operation;  // JEX_RESOURCEMANAGERACTION_*
  bool up;
};
extern const JexResourceManagerAction JexResourceManagerDecisionMatrix[27][4];

// Sinks, show levels and tiles.
bool JexResourceManagerUpdateVideoSinkConstraints(JexResourceManager* m,
                                                  const JexVideoSinkConstraints* s);
bool JexResourceManagerRemoveVideoSinkConstraints(JexResourceManager* m, int32_t idKind,
                                                  const char* id, int32_t slot);
bool JexResourceManagerLayoutChanged(JexResourceManager* m);
bool JexResourceManagerProcessVideoSinkConstraints(JexResourceManager* m,
                                                   JexResourceManagerConstraints* k,
                                                   const JexResourceManagerParameters* p,
                                                   JexVector<JexVideoSinkConfig>* out);
bool JexResourceManagerUpdateSinkConfiguration(JexResourceManager* m,
                                               const JexVector<JexVideoSinkConfig>* configs);
bool JexResourceManagerProcessNumVideoSinks(JexResourceManager* m,
                                            const JexResourceManagerConstraints* k,
                                            const JexResourceManagerParameters* p,
                                            uint64_t decodePixelRate, uint32_t* count);
bool produceConfigFromConstraint_(JexResourceManager* m, const JexVideoSinkConstraints* s,
                                  JexVideoSinkConfig* out);
// The steps on the constraint records themselves (callers hold the lock):
// "Added" or "Updated" (null when out of memory); false when no sink had
// that identity.
const char* JexResourceManagerConstraintsUpdateVideoSinkConstraints(
    JexResourceManagerConstraints* k, const JexVideoSinkConstraints* s);
bool JexResourceManagerConstraintsRemoveVideoSinkConstraints(JexResourceManagerConstraints* k,
                                                            int32_t idKind, const char* id,
                                                            int32_t slot);
// The partition sorts of the sinks (middle pivot, not stable).
void JexVideoSinkConstraintsSortByPreference(JexVector<JexVideoSinkConstraints>* v);
void JexVideoSinkConstraintsSortByPixelRate(JexVector<JexVideoSinkConstraints>* v);
void JexVideoSinkConstraintsSortById(JexVector<JexVideoSinkConstraints>* v);

// Local sources.
bool JexResourceManagerAddVideoSourceConstraints(JexResourceManager* m,
                                                 const JexVideoSourceConstraints* c,
                                                 const JexVideoSourceShowRecord* record);
bool JexResourceManagerRemoveVideoSourceConstraints(JexResourceManager* m,
                                                    const JexString* sourceId);
bool JexResourceManagerUpdateVideoSourceConstraints(JexResourceManager* m,
                                                    const JexVideoSourceConstraints* c,
                                                    const JexString* sourceId);
bool JexResourceManagerUpdateVideoSourceConstraintsExt(JexResourceManager* m,
                                                       const JexVideoSourceConstraints* c,
                                                       const JexString* sourceId,
                                                       bool useOrderedList);
void JexResourceManagerSetSourceShow(JexResourceManager* m, const JexString* sourceId,
                                     const JexShowParameters* params);
bool JexResourceManagerSetResourceConstraintsForShowParams(
    JexResourceManager* m, const JexVector<JexVideoSourceShowRecord*>* records);
int32_t JexResourceManagerGetCpuHeadroom(JexResourceManager* m);
// The steps on the records (callers hold the lock); false when the source
// is a duplicate or missing (logged).
bool JexResourceManagerConstraintsAddVideoSourceConstraints(JexResourceManagerConstraints* k,
                                                            const JexVideoSourceConstraints* s);
bool JexResourceManagerConstraintsRemoveVideoSourceConstraints(JexResourceManagerConstraints* k,
                                                               const JexString* sourceId);
bool JexResourceManagerConstraintsUpdateVideoSourceConstraints(JexResourceManagerConstraints* k,
                                                               const JexVideoSourceConstraints* s);
bool JexResourceManagerConfigRemoveVideoSourceConfig(JexResourceManagerConfig* config,
                                                     const JexString* sourceId);
// Fresh ideal configurations pushed to the encoders at once.
bool JexResourceManagerForceEncoderUpdate(JexResourceManager* m, bool useOrderedList);
void JexVideoSourceConstraintsSortByPreference(JexVector<JexVideoSourceConstraints>* v);

// Bandwidth.
void JexResourceManagerAddSendBandwidthSample(JexResourceManager* m, uint32_t available,
                                              uint32_t usage);
void JexResourceManagerAddReceiveBandwidthSample(JexResourceManager* m, uint32_t available,
                                                 uint32_t usage);
// Whether a send-bandwidth sample was ever stored (the newest slot is written).
bool JexResourceManagerHasSendBandwidthSamples_(const JexResourceManagerStatistics* s);
// Steps the operating point of each active source up by one when the send
// bandwidth is under-used and the encoder has cycles to spare; returns
// whether a configuration changed. Called by the tick with the lock held.
bool JexResourceManagerStepUpForSendBandwidth_(JexResourceManager* m);
// Moves an active source whose configuration lies outside its constraints
// (a show request made them smaller) to the best point of its ordered list
// that asks no more than the current one, and tells the encoder; returns
// whether a configuration changed. Called without the lock held.
bool JexResourceManagerFitSourceToConstraints_(JexResourceManager* m, const JexString* sourceId);
// Takes again the show requests whose growth waited, for the sources whose
// resources are fine now. Called by the tick with the lock held.
void JexResourceManagerRetryShowGrowth_(JexResourceManager* m);
void ComputeSendBwUsage(const JexBandwidthSample* ring, uint32_t minimum, uint32_t maximum,
                        uint32_t shortWindowMs, uint32_t longWindowMs, uint32_t writeIndex,
                        bool* changed, uint32_t* usage, uint32_t* available, int32_t* level);
int32_t JexResourceManagerCalculateAvailableBWPct(uint32_t available, const uint32_t* figures,
                                                  const char* text);
int32_t JexResourceManagerGetEncodeBwPct(JexResourceManager* m);
int32_t JexResourceManagerGetDecodeBwPct(JexResourceManager* m);
uint32_t JexResourceManagerGetNumSinksForBandwidth(const JexResourceManagerConstraints* k);
int32_t JexResourceManagerGetTargetBitRatePercent(JexResourceManager* m, const char* sourceId);
void JexResourceManagerDistributeTargetBitrateMultipleSources(
    JexResourceManager* m, JexVector<JexVideoSourceConfig>* configs, int32_t frameRateClass,
    uint32_t senders);
bool JexResourceManagerMergeSourceConfigs(JexResourceManager* m,
                                          const JexVector<JexVideoSourceConfig>* configs);
bool JexResourceManagerRefreshMinBitRates(JexResourceManager* m,
                                          JexVector<JexVideoSourceConfig>* out);

// CPU score, frame hooks and cycle times.
uint32_t JexResourceManagerGetCpuScore(const JexProcessorInfo* processor);
// Whether the system is the one whose scores are lowered (never here).
bool JexResourceManagerIsVersion60(void);
int32_t JexResourceManagerGetCurrentCpuUsage(JexResourceManager* m);
void JexResourceManagerSetDecoderCreated(JexResourceManager* m, uint32_t ssrc,
                                         JexResourceManagerDecoder* decoder);
void JexResourceManagerSetDecoderRemoved(JexResourceManager* m, uint32_t ssrc,
                                         JexResourceManagerDecoder* decoder);
void UpdateSinkStatistics_(JexResourceManagerDecoder* decoder, const JexDecodedFrameStats* stats,
                           void* manager);
void JexResourceManagerOnVideoFrameDecoded(JexResourceManagerDecoder* decoder,
                                           const JexDecodedFrameStats* stats, void* manager);
void JexResourceManagerSetEncoderCreated(JexResourceManager* m, const char* sourceId,
                                         JexResourceManagerEncoder* encoder);
void JexResourceManagerSetEncoderRemoved(JexResourceManager* m, const char* sourceId,
                                         JexResourceManagerEncoder* encoder);
void JexResourceManagerOnVideoFrameEncoded(JexResourceManagerEncoder* encoder,
                                           const JexEncodedFrameStats* stats, void* manager);
// The encoded-frame report of a local source named by its id, made by its
// sender for the encoder it has installed: the frame joins the source's
// statistics (a resolution-changed frame updates its configuration
// instead). Returns the complexity (0 low, 1 medium, 2 high) of the
// operating mode the source's configuration now holds, so that an encoder
// without another way to hear it can follow it; -1 when the manager is
// disabled or has no configuration with a mode for the source.
int32_t JexResourceManagerReportEncodedFrame(JexResourceManager* m, const char* sourceId,
                                             const JexEncodedFrameStats* stats);
// The shed level of a local source (0 when the manager is disabled or
// does not serve the source), and how often it changed.
uint32_t JexResourceManagerGetShedLevel(JexResourceManager* m, const char* sourceId,
                                        uint32_t* changes);
bool JexResourceManagerComputeCycleTimes(JexResourceManager* m);
bool JexResourceManagerStatistitcsComputeSourceCycleTimes(
    JexResourceManagerStatistics* s, const JexResourceManagerConstraints* k,
    const JexCpuFactors* f, bool doUpdate, JexVector<JexVideoSourceUsageState>* outUsages,
    bool* outComputed);
bool JexResourceManagerStatistitcsComputeAverageSinkCycleTime(JexResourceManagerStatistics* s,
                                                              const JexCpuFactors* f,
                                                              bool doUpdate,
                                                              uint64_t* outDecodePixelRate,
                                                              int32_t* outLevel);

// Layers.
uint32_t GetNumLayersForMinPr(JexResourceManager* m, uint32_t allow1, uint32_t force3,
                              const JexString* sourceId);
bool JexResourceManagerProcessLayerConfiguration(JexResourceManager* m,
                                                 JexVector<JexVideoSourceConfig>* out);
bool JexResourceManagerSetTargetBitRate(JexResourceManager* m, const char* sourceId,
                                        uint32_t target);
bool JexResourceManagerCalculateLayerTargetBitrates(JexResourceManagerEncoder* encoder,
                                                    uint32_t width, uint32_t height,
                                                    uint32_t frameRate, uint32_t layers,
                                                    uint32_t target, uint32_t minimumBase,
                                                    uint32_t mode, uint32_t baseWeight,
                                                    uint32_t ratio, uint32_t* rates);
void JexResourceManagerComputeQualityLevels(JexResourceManager* m);

// Tick, monitoring, sinks limit.
void JexResourceManagerOnTimer(JexTimer* timer, void* manager);
bool JexResourceManagerStatisticsStartCpuMonitoring(JexResourceManager* m);
bool JexResourceManagerReset(JexResourceManager* m);
bool JexResourceManagerSetCpuUtilizationObject(JexResourceManager* m, JexCpuUtilization* monitor);
bool JexResourceManagerSetMaxVideoSinks(JexResourceManager* m, uint32_t count);

// Logging.
void JexResourceManagerLogResourceConstraints(const JexResourceManagerConstraints* k,
                                              const JexResourceManagerParameters* p);
void JexResourceManagerLogVideoSourceConstraints(const JexResourceManagerConstraints* k,
                                                 const JexResourceManagerParameters* p);
void JexResourceManagerLogResourceUpdate(JexResourceManager* m, JexResourceManagerEntryPoint r);
void JexVideoSourceUsageStateLogState(JexResourceManager* m);

#endif  // JEX_CLIENT_JEXRESOURCEMANAGER_H

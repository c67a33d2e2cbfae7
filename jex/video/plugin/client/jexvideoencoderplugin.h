// Video encoder plug-in base: what the VP8 and VP9 encoder plug-ins share.
//
// Model. A codec encoder object begins with this record. Captured frames
// travel from the capture thread to the codec's encoding thread through a
// queue of two samples that never makes the capture thread wait: a frame
// that finds it full takes the place of the oldest, so that what waits is
// never older than two frame periods and an encode; the encoding thread
// drops a frame that has waited too long (smoothed age over 40 ms).
// Key-frame requests (FIR) are kept per runnel (simulcast stream); one
// within 200 ms of the runnel's last intra picture is ignored. The base
// also keeps the frame-rate trackers, the statistics record handed to
// the resource manager, the rate estimate for a candidate format, the
// per-layer byte budget, and the tables of layer priority and send class.
//
// Threads. The codec's encoder thread (started by the codec once its own
// state is built) pops the queue and hands each sample to the codec until
// the queue is stopped and empty. stateLock guards the intra state,
// statistics, counters and the shed level; the capture thread takes it
// only briefly (the shed step, the count of a frame it replaced) and
// otherwise meets the encoding thread only in the queue. Lock order:
// stateLock, then workLock; neither is held while the codec encodes.
#ifndef JEX_VIDEO_PLUGIN_CLIENT_JEXVIDEOENCODERPLUGIN_H
#define JEX_VIDEO_PLUGIN_CLIENT_JEXVIDEOENCODERPLUGIN_H

#include "jex/client/jexcodecplugin.h"
#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexthread.h"
#include "jex/rateshaper/jexratetracker.h"
#include "jex/video/common/jexvideocommonconfigauto_gen.h"
#include "jex/video/common/jexvideoframe.h"

#define JEX_VIDEOENCODER_RUNNELS 3
#define JEX_VIDEOENCODER_INTRA_REQUESTED 3
#define JEX_VIDEOENCODER_MAX_PAYLOAD 1200
#define JEX_VIDEOENCODER_AGE_THRESHOLD_MS 40
#define JEX_VIDEOENCODER_QUEUE_CAPACITY 2
#define JEX_VIDEOLAYERBUDGET_LAYERS 6

// One queued frame.
struct JexVideoEncoderPlugInSample {
  JexVideoFrame frame;  // I420
  int64_t timestamp;    // the frame's "timestamp"
  int64_t elapsedTime;  // the frame's "elapsedTime"
  int64_t pushTime;     // ns, monotonic, when queued
  int64_t pixelWidth;
  int64_t pixelHeight;
};

// What the statistics callback receives.
struct JexVideoEncoderPlugInStats {
  uint8_t baseQp[4];  // per spatial layer, from temporal-layer-0 frames
  uint8_t temporalId;
  uint8_t droppedByGd[4];
  uint32_t operatingPoint;
  uint32_t spatialLayerCount;
  uint64_t lastEncodeTime;     // µs
  uint64_t lastEncodeCpuTime;  // µs the encoding thread ran of it, 0 not known
  uint32_t width;
  uint32_t height;
  uint32_t codecValue;
  uint32_t agedDrops;
  bool screenContent;
  uint32_t layerSizes[4];
  uint32_t sourceId;
  bool sizeChanged;
};

struct JexVideoLayerBudget {
  uint32_t rates[JEX_VIDEOLAYERBUDGET_LAYERS];    // kbit/s
  uint32_t budgets[JEX_VIDEOLAYERBUDGET_LAYERS];  // bytes per period
  uint32_t period;                                // ms
  uint32_t highQp;
  uint32_t lowQp;
  uint32_t maxLevel;
  uint32_t level;
};

// Right-sizing: the step of a sender's picture that its target rate holds
// (0 the whole picture, each step a smaller one), kept steady by holds,
// since every step costs a key picture. The codec fills, per step from 0
// to its last, what the step needs (in the unit of its target rate) and
// whether the key picture a step up to it would begin with leaves in time
// at the target.
#define JEX_VIDEOSIZESTEPS_MAX 8
struct JexVideoSizeSteps {
  uint32_t step;      // the step encoded
  int64_t changedAt;  // monotonic ns of the last change; 0: no picture yet
  int64_t upSince;    // since when the target held a larger step's bound; 0: not
  int64_t downAt;     // monotonic ns of the last step down that undid a step up; 0: none
  bool cameUp;        // the step encoded came by a step up
  uint32_t cameFrom;  // with cameUp: the step the step up left
  int64_t backAt;     // monotonic ns of the last step back to where a failed step up left; 0: none
  int64_t lowSince;   // since when the target stayed below the step's down bound; 0: not
  uint64_t upTarget;  // with cameUp: the target the step up was made on
  // Step ups in a row undone within their trial (each lengthens the hold
  // before the next one), the last one's target and the step it went to.
  uint32_t failedUps;
  uint64_t failedTarget;
  uint32_t failedStep;
};
struct JexVideoSizeStepNeeds {
  uint32_t last;                          // the smallest step allowed
  uint32_t need[JEX_VIDEOSIZESTEPS_MAX];  // the target's unit
  bool keyLeaves[JEX_VIDEOSIZESTEPS_MAX];
};

struct JexVideoEncoderPlugIn;
// The codec's work on one dequeued sample (age check, encoding,
// packetising); it frees the sample.
typedef void (*JexVideoEncoderSampleFunc)(JexVideoEncoderPlugIn* object,
                                          JexVideoEncoderPlugInSample* sample);

struct JexVideoEncoderPlugIn {
  JexCodecPlugInObject header;  // owner: the JexClientSender
  bool fecLayers[3];
  bool newSizePending;
  uint32_t sourceType;  // 2 interactive video, 3 non-interactive video
  uint32_t sourceId;
  JexQueue frameQueue;  // of JexVideoEncoderPlugInSample*
  // Guards everything below.
  JexCriticalSection stateLock;
  uint8_t startTl0PicIdx;
  uint16_t startPictureId;
  uint32_t width;
  uint32_t height;
  int64_t frameInterval;  // ns
  uint32_t layerCount;
  uint32_t runnelCount;
  uint32_t maxPayloadSize;
  uint32_t clockRate;
  int64_t createdMonotonic;
  int64_t createdWallClock;
  int64_t previousSampleTime;  // INT64_MAX: none yet
  uint32_t timestampIncrement;
  uint32_t intraRequested[JEX_VIDEOENCODER_RUNNELS];
  uint32_t intraInProgress[JEX_VIDEOENCODER_RUNNELS];
  JexClientSender* sender;
  JexAllocator* allocator;
  JexRateTracker inputFrameRate;    // 1 s window
  JexRateTracker encodedFrameRate;  // 1 s window
  JexRateTracker intraFrameRate[JEX_VIDEOENCODER_RUNNELS];
  uint32_t intraCount[2];
  int64_t frameRateMeasuredAt;
  uint32_t smoothedAge;  // ms
  void* registryUserData;
  uint32_t ageThreshold;  // ms
  bool frameSizeChanged;
  bool droppedByGd;  // the codec's flag for the frame just handled
  uint32_t statsFrameCount;
  uint32_t statsEncodeTimeSum;
  uint64_t lastEncodeTime;     // µs
  uint64_t lastEncodeCpuTime;  // µs the encoding thread ran of it, 0 not known
  uint32_t agedDropCount;
  // The frame-drop lines, aged [0], graceful degradation [1] and replaced
  // at a full queue [2]: at most one a second each, the drops in between
  // counted (under stateLock).
  int64_t dropLoggedAt[3];
  uint32_t dropsUnlogged[3];
  uint64_t queueDropCount;  // frames replaced at a full queue, ever
  // The resource manager's shed level for the source, as answered to the
  // last frame report (JexResourceManagerShedStep), and the queue time of
  // the last frame its frame-rate cap let through (INT64_MIN none).
  uint32_t shedLevel;
  int64_t shedAcceptedAt;
  uint64_t shedRateDrops;  // frames the cap held back, ever
  JexVideoEncoderPlugInStats stats;
  // The complexity level (0 low, 1 medium, 2 high) the sender's resource
  // manager asked for in its answer to the last frame report; -1 none.
  int32_t managerComplexity;
  JexCodecStatsCallback statsCallback;
  void* statsContext;
  bool sendBacklog;
  // The encoder thread and its accounting of handled samples.
  JexThread encoderThread;
  bool threadMade;
  JexVideoEncoderSampleFunc encodeSample;
  JexCriticalSection workLock;  // guards the two counts
  JexCondition workDone;        // signalled after each handled sample
  uint64_t samplesQueued;
  uint64_t samplesHandled;
};

extern "C" {

// Module entry "JexVideoClientPlugIn": registers "JexVideoEncoderPlugIn",
// "JexVideoEncoderPlugInFrameDrop" and "JexVideoDecoderPlugIn". Counted.
bool JexVideoClientPlugInInitialize(void);
void JexVideoClientPlugInUninitialize(void);
JexLogCategory JexVideoEncoderPlugInGetLogCategory(void);
JexLogCategory JexVideoEncoderPlugInGetFrameDropLogCategory(void);

// Null, with everything undone, on any failure.
JexVideoEncoderPlugIn* JexVideoEncoderPlugInConstruct(JexVideoEncoderPlugIn* object,
                                                      uint32_t sourceType, uint32_t sourceId,
                                                      const JexSharedPtr* codec,
                                                      JexClientSender* sender,
                                                      const JexEncoderRecord* record,
                                                      void* registryUserData,
                                                      JexAllocator* allocator);
void JexVideoEncoderPlugInDestruct(JexVideoEncoderPlugIn* object);

// Starts the encoder thread `name` handing each dequeued sample to encode.
// False (logged) when the thread cannot be made.
bool JexVideoEncoderPlugInStartThread(JexVideoEncoderPlugIn* object, const char* name,
                                      JexVideoEncoderSampleFunc encode);
// Slot 22: stops the queue (waking the encoder thread) and joins it.
void JexVideoEncoderPlugInStop(void* object);
// Waits until every sample queued so far has been handled or dropped.
void JexVideoEncoderPlugInWaitIdle(JexVideoEncoderPlugIn* object);

// The shed level the frames now pass at; the frame-rate cap, the size and
// the cheapest level of its step apply to every frame sent from now on.
uint32_t JexVideoEncoderPlugInGetShedLevel(JexVideoEncoderPlugIn* object);
void JexVideoEncoderPlugInSetShedLevel(JexVideoEncoderPlugIn* object, uint32_t level);
// An I420 copy of frame with each side halved shift times (rounded down to
// even, at least 2), each sample the mean of the block it stands for, and
// the frame's properties and times; false (out holding nothing) when the
// frame is not plain I420 or the copy cannot be made.
bool JexVideoEncoderPlugInShrinkFrame(const JexVideoFrame* frame, uint32_t shift, JexVideoFrame* out,
                                      JexAllocator* allocator);

// Queues an I420 frame for the encoding thread, as the shed level's step
// asks: a frame that comes sooner than its frame-rate cap allows is held
// back (true, not queued), a step with a size shrinks it first. Never
// waits: a full queue gives up its oldest frame for this one. False when
// stopped or the frame is unusable.
bool JexVideoEncoderPlugInSendFrameWithQueue_(JexVideoEncoderPlugIn* object,
                                              const JexVideoFrame* frame);
// Updates the smoothed age with the sample's; true when it must be dropped.
bool JexVideoEncoderPlugHasFrameAged_(JexVideoEncoderPlugIn* object,
                                      const JexVideoEncoderPlugInSample* sample, int64_t now);
void JexVideoEncoderPlugInSampleFree(JexVideoEncoderPlugIn* object,
                                     JexVideoEncoderPlugInSample* sample);
// Frees every queued sample without waiting.
void JexVideoEncoderPlugInDrainQueue(JexVideoEncoderPlugIn* object);
// Encoded width and height from the frame's size and "rotation".
void JexVideoEncoderPlugInUpdateEncodedSize(JexVideoEncoderPlugIn* object,
                                            const JexVideoFrame* frame);
// After each encoded frame, before the statistics callback.
void JexVideoEncoderPlugInSetStats_(JexVideoEncoderPlugIn* object, int64_t now);
// The clocks around one encode on the encoding thread: started before the
// codec's call, stopped after it into lastEncodeTime (the wall clock's
// span) and lastEncodeCpuTime (the part this thread ran of it, workers'
// shares running beside it: what the encode costs without the waits of a
// busy machine; 0 where the thread's clock cannot be read).
typedef struct JexVideoEncodeClock {
  int64_t started;
  int64_t cpuStarted;  // -1 unknown
} JexVideoEncodeClock;
JexVideoEncodeClock JexVideoEncoderPlugInStartEncodeClock(void);
void JexVideoEncoderPlugInStopEncodeClock(JexVideoEncoderPlugIn* object,
                                          const JexVideoEncodeClock* clock);
// After the codec filled the statistics of a frame it handled (or of a
// change of the encoded size), on the encoding thread with no lock held:
// hands the frame's figures (encode time, size, frame rate, layers, ageing
// drops, quality) to the sender, which passes them to its resource
// manager, and keeps the complexity level the manager answers in
// managerComplexity. Does nothing without a sender.
void JexVideoEncoderPlugInReportFrame_(JexVideoEncoderPlugIn* object, int64_t now);
// The complexity level last asked for by the resource manager; -1 none.
int32_t JexVideoEncoderPlugInGetManagerComplexity(JexVideoEncoderPlugIn* object);
// codecIndex 2 VP8 (one estimate per simulcast layer), 3 VP9 (one for all).
void JexVideoEncoderPlugInGetBitRatesForFormat(JexVideoEncoderPlugIn* object, uint32_t codecIndex,
                                               const JexCodecFormat* format, uint32_t layers,
                                               JexCodecBitRates* rates);

// Slots shared by the video encoders.
void JexVideoEncoderPlugInProcessFir(void* object, const uint8_t flags[3]);
bool JexVideoEncoderPlugInShouldRetransmit(void* object, uint16_t sequenceNumber);
// Encoder slot 28: video is offered with a retransmission ("rtx") format,
// so that a repeated packet travels on its own SSRC and sequence numbers
// and is not refused as a replay by an SRTP hop on the way.
bool JexVideoEncoderPlugInSupportsRetransmission(const JexSharedPtr* codec);
void JexVideoEncoderPlugInReset(void* object);
void JexVideoEncoderPlugInPauseResume(void* object);
void JexVideoEncoderPlugInSetSendBacklog(void* object, bool backlog);
void JexVideoEncoderPlugInSetStatsCallback(void* object, JexCodecStatsCallback callback,
                                           void* context);
uint32_t JexVideoEncoderPlugInGetFrameRate(void* object);
bool JexVideoEncoderPlugInGetInputFormats(void* object, JexVector<JexMediaFormat>* formats);

// The temporal pre-filter: nothing when settings is off; with copyOnly
// the current picture is copied into output; otherwise each 16x16 block
// (with its 8x8 chroma blocks) is filtered against previous, and the
// columns and rows beyond the last whole block are copied. The three
// pictures are I420 of one size. False when the sizes or formats differ.
bool JexVideoEncoderPlugInTemporalFilterFrame(JexVideoFrame* output, const JexVideoFrame* previous,
                                              const JexVideoFrame* current,
                                              const JexTemporalFilter* settings, bool copyOnly);

// The step to encode at target from now on, with its holds:
// the first picture takes the step the target fits; a target below 9/10
// of what the step needs steps down at once, to the largest step it holds
// a quarter above what it needs (a target still falling takes one step,
// not one per size); a step up comes once a target a quarter above what
// the larger step needs has held for a second, no sooner than four seconds
// after a step down that undid a step up, and only to a step whose key
// picture leaves in time. A step up that fails within two seconds (a
// target below its down bound) goes back to the step it left, however low
// the target: the cut that follows a failed step up's key picture is
// brief, and the step before carried the link; from there a step down
// waits until the target has stayed below that step's bound for 750 ms,
// as long as the four seconds' hold lasts. Each further step up that fails
// so doubles that hold (at most 30 s), and for 30 s a step back up to where
// one failed wants nine tenths of the target it failed on: a target that
// keeps passing the up bound on an estimate above what the link carries
// costs a key picture and a short queue ever more seldom. A step up that
// held three seconds past its trial, or a target half again the failed
// one, ends the failures' run. True when the step changed (or was first
// set).
bool JexVideoSizeStepsUpdate(JexVideoSizeSteps* steps, const JexVideoSizeStepNeeds* needs,
                             uint64_t target, int64_t now);
// Whether the key picture a step up to a picture of pixels would begin
// with leaves within the pacer's 150 ms at targetBitsPerSecond (the sender
// leaves pictures out while its pacer holds more, and a step up that does
// so is soon undone), foreseen from the last key picture's bytes scaled by
// the ratio of the sides: at a call's rates a key picture's bytes grow
// about as its side, not its area. With no key picture yet (keyPixels 0),
// true.
bool JexVideoSizeStepKeyLeaves(uint64_t keyBytes, uint64_t keyPixels, double pixels,
                               uint64_t targetBitsPerSecond);

// The layer byte budget.
JexVideoLayerBudget* JexVideoLayerBudgetConstruct(JexVideoLayerBudget* budget, uint32_t period,
                                                  uint32_t highQp, uint32_t lowQp,
                                                  uint32_t maxLevel);
void JexVideoLayerBudgetSetPeriod(JexVideoLayerBudget* budget, uint32_t period);
void JexVideoLayerBudgetSetLayerRate(JexVideoLayerBudget* budget, uint32_t layer, uint32_t rate);
void JexVideoLayerBudgetUpdateLevel(JexVideoLayerBudget* budget, bool skip, uint32_t layer,
                                    uint32_t qp, uint32_t frameBytes);

// Packet priority and send class of a spatial layer s and temporal id t.
uint32_t JexVideoEncoderPlugInGetLayerPriority(uint32_t s, uint32_t t);
uint8_t JexVideoEncoderPlugInGetSendClass(uint32_t sourceType, uint32_t s, uint32_t t);

}  // extern "C"

#endif

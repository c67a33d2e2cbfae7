// Jitter buffer of one received audio stream. Decoded frames arrive at
// irregular times on the network side (JexAudioBufferInsertAudioFrame); the
// playback side takes one frame of the buffer's interval per call
// (JexAudioBufferFillAudioFrame). A de-jitter state calculator measures the
// arrival jitter, sets a target delay from it, and decides per call whether
// to play, to wait for audio to build up (charging) or to drop frames
// (discharging). JexAudioRingBuffer is the bounded frame store under it.
//
// The owning stream serialises insert and fill; the buffer's own locks only
// keep the statistics readers apart and are only tried on the playback path.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOBUFFER_H
#define JEX_AUDIO_COMMON_JEXAUDIOBUFFER_H

#include "jex/audio/common/jexaudioframeconverter.h"
#include "jex/audio/common/jexaudiospatialtransformation.h"
#include "jex/audio/common/jexaudioutils.h"

typedef enum JexAudioBufferState {
  JEX_AUDIOBUFFERSTATE_Playing = 0,
  JEX_AUDIOBUFFERSTATE_Charging = 1,
  JEX_AUDIOBUFFERSTATE_Discharging = 2,
  JEX_AUDIOBUFFERSTATE_Recharging = 3,
} JexAudioBufferState;

typedef struct JexAudioRingBuffer {
  JexAllocator* allocator;
  JexAudioFrameConverter converter;
  uint32_t sampleRate, numChannels;
  JexMediaFormat format;
  uint32_t interval;        // ms
  uint64_t intervalNs;
  uint64_t samplesPerFrame;
  uint32_t slots;
  JexAudioFrameRing ring;
  JexAudioSpinLock lock;
  JexString name;
} JexAudioRingBuffer;

typedef struct JexAudioBufferJitterTracker {
  int64_t window;       // ns
  int64_t windowStart;  // INT64_MAX: none
  int64_t currentMax, previousMax, currentMin, previousMin;
  int64_t mean;
  int32_t outliers;
  int64_t outlierMean;  // INT64_MAX: none
} JexAudioBufferJitterTracker;

typedef struct JexAudioBufferStateCalculator {
  JexAllocator* allocator;
  JexAudioSpinLock inputLock;
  int64_t inputThresholds[5];
  int64_t outputThresholds[5];
  JexAudioBufferJitterTracker jitter;
  JexString name;
  int64_t lastWall;  // 0: none
  int64_t lastElapsed;
  int64_t maxDelay;
  int32_t state;
  bool discontinuityPending;
  int32_t deJitter;  // 1 on
} JexAudioBufferStateCalculator;

typedef struct JexAudioBufferStatistics {
  JexString name;
  uint64_t bufferedMs, bufferedNs;
  int64_t thresholds[5];
  int64_t totalPlayed, totalUnderrun, totalOverrun;
  int64_t lastFill;
  int32_t energy;
} JexAudioBufferStatistics;

typedef struct JexAudioBuffer {
  JexAllocator* allocator;
  JexAudioSpatialTransformation spatialTransformation;  // when spatial
  JexAudioFramePool pool;
  JexAudioFrameRepacketizer repacketizer;
  JexAudioRingBuffer ring;
  JexString name;
  JexAudioBufferStateCalculator calculator;
  bool speechVaries;
  bool firstSpeechPending;
  bool firstSpeech;
  int64_t expectedElapsed;  // 0: not known yet
  int64_t intervalNs;
  JexAudioBufferStatistics statistics;
  JexAudioBufferStatistics snapshot;
  JexAudioBufferStatistics published;
  JexAudioSpinLock snapshotLock;
  int32_t reset;  // 1: forget the expected elapsed time at the next insert
  bool spatial;
  int32_t lastState;
} JexAudioBuffer;

extern "C" {

JexAudioRingBuffer* JexAudioRingBufferConstruct(JexAudioRingBuffer* ring, uint32_t sampleRate,
                                                uint32_t numChannels, JexMediaFormat format,
                                                uint32_t interval, uint32_t maximum,
                                                const char* name, JexAllocator* allocator);
void JexAudioRingBufferDestruct(JexAudioRingBuffer* ring);
bool JexAudioRingBufferInsertAudioFrame(JexAudioRingBuffer* ring, JexAudioFrame* frame,
                                        bool* dropped);
// True with empty set when nothing is held; else the oldest frame converted
// into out.
bool JexAudioRingBufferFillAudioFrame(JexAudioRingBuffer* ring, JexAudioFrame* out, bool* empty);
bool JexAudioRingBufferEmpty(JexAudioRingBuffer* ring);
bool JexAudioRingBufferIsEmpty(JexAudioRingBuffer* ring);
uint64_t JexAudioRingBufferGetBufferedDuration(JexAudioRingBuffer* ring);

bool JexAudioBufferStatisticsConstruct(JexAudioBufferStatistics* s, JexAllocator* allocator);
bool JexAudioBufferStatisticsAssign(JexAudioBufferStatistics* s, const JexAudioBufferStatistics* o);
void JexAudioBufferStatisticsDestruct(JexAudioBufferStatistics* s);

void JexAudioBufferJitterTrackerUpdate(JexAudioBufferJitterTracker* tracker, int64_t now, int64_t s);
void JexAudioBufferStateCalculatorSetDeJitter(JexAudioBufferStateCalculator* calculator, bool on);
bool JexAudioBufferStateCalculatorUpdateInputs(JexAudioBufferStateCalculator* calculator,
                                               int64_t elapsed, int64_t wall, bool discontinuity);
int32_t JexAudioBufferStateCalculatorGetState(JexAudioBufferStateCalculator* calculator,
                                              int64_t buffered, int64_t* thresholds);

// spatial: stereo "fl32" streams placed at the direction their frames carry
// ("direction-azimuth", "direction-elevation"), where the rate allows it.
JexAudioBuffer* JexAudioBufferConstruct(JexAudioBuffer* buffer, uint32_t sampleRate,
                                        uint32_t numChannels, JexMediaFormat format,
                                        uint32_t interval, uint32_t maximum, bool spatial,
                                        const char* name, JexAllocator* allocator);
void JexAudioBufferDestruct(JexAudioBuffer* buffer);
// Frames whose elapsed time lies before the expected one (late, out of
// order) are dropped; a gap is logged and the frame inserted.
bool JexAudioBufferInsertAudioFrame(JexAudioBuffer* buffer, JexAudioFrame* frame);
bool JexAudioBufferFillAudioFrame(JexAudioBuffer* buffer, JexAudioFrame* out);
int32_t JexAudioBufferGetState(JexAudioBuffer* buffer);
uint64_t JexAudioBufferGetBufferedMs(JexAudioBuffer* buffer);
uint64_t JexAudioBufferGetTargetDelayMs(JexAudioBuffer* buffer);
// Copies the latest statistics into out (which must be constructed).
bool JexAudioBufferGetStatistics(JexAudioBuffer* buffer, JexAudioBufferStatistics* out);

}  // extern "C"

#endif

// Voice processing unit ("Audio Unit"): the second capture-side voice
// processing a capturer can choose. It runs on 32 kHz mono float audio and
// keeps capture and playback paired in 4 ms steps: both sides are cut into
// analysed 8 ms segments (JexAudioSegmentCreator), an echo suppressor
// (JexAudioAes) aligns each capture segment with the playback segments by an
// estimated echo delay and takes the strongest per-bin suppression of six
// adaptive filters, a gain stage applies spectral suppression, and automatic
// gain control follows.
//
// Playback frames enter a frame ring on the playback thread; everything else
// runs on the capture thread. The flags the two threads share (playback
// active, capture output pending) are atomic.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOVOICEPROCESSING_H
#define JEX_AUDIO_COMMON_JEXAUDIOVOICEPROCESSING_H

#include "jex/audio/common/jexaudioagc.h"
#include "jex/audio/common/jexaudiofdaf.h"
#include "jex/audio/common/jexaudioframeconverter.h"
#include "jex/audio/common/jexaudionoisedetector.h"
#include "jex/audio/common/jexaudiorecording.h"

typedef struct JexAudioSegmentCreator {
  JexAllocator* allocator;
  JexString name;
  JexAudioSegmentFactory factory;
  JexAudioProcessingWindow window;
  JexAudioBackgroundNoiseTracker tracker;
  JexAudioVadInternal vad;
  JexAudioSignalDivider divider;
  JexAudioRFFT fft;
  JexAudioFrame current;
  int64_t interval, advanceTime, expectedTime;  // ns
  int64_t pendingJump;                          // ns
  bool frameSilent, frameClipped;
  uint32_t frameLength, advance, fftLength, bins, sampleRate;
} JexAudioSegmentCreator;

typedef struct JexAudioAesFilter {
  JexAudioFDAF fdaf;
  float* gains;  // bins
} JexAudioAesFilter;

typedef struct JexAudioAesSlot {
  JexAudioSegment segment;
  bool real;
} JexAudioAesSlot;

typedef struct JexAudioAes {
  JexAllocator* allocator;
  float *gains, *squaredGains, *residual;
  uint32_t filterCount;  // 6
  JexAudioAesFilter filters[6];
  float *captureBandPower, *captureBandNoise, *playbackBandPower, *playbackBandNoise;
  uint32_t bandCount, binsPerBand;
  JexAudioPowerAccumulator captureAccumulator, playbackAccumulator;
  JexAudioEchoDelayDetector detector;
  JexAudioKeySorter sorter;
  JexAudioVadInternal vad;
  JexAudioAesSlot slots[131];
  uint32_t writePosition;
  bool wrapped;
  uint32_t fftLength, bins, advance, sampleRate;
  uint32_t backlog;
  bool playbackStarted;
  bool enabled;
  JexAudioSegmentFactory fillers;
} JexAudioAes;

typedef struct JexAudioSuppressionGainStage {
  JexAudioProcessingWindow window;
  JexAudioRFFT fft;
  float *output, *spectrum;
  float *levelRatio, *bandFactor, *target, *residual;
  uint32_t frameLength, fftLength, bins;
  float floor;
  bool enabled;
} JexAudioSuppressionGainStage;

typedef struct JexAudioNoiseDetectionStage {
  JexAllocator* allocator;
  uint32_t frameLength, fftLength, bins, advance;
  JexAudioProcessingWindow window;
  JexAudioNonStationaryNoiseDetector detector;
  JexAudioRFFT fft;
  float* timeSignal;  // frameLength
  float* spectrum;    // fftLength
  float* time;        // fftLength
  bool enabled;
  uint32_t firstBin, lastBin;  // the speech band
} JexAudioNoiseDetectionStage;

typedef struct JexAudioVoiceProcessing {
  JexAllocator* allocator;
  JexString name;
  uint32_t sampleRate, numChannels;
  int64_t interval;  // ns
  uint64_t advance, frameLength, fftLength, bins, packetSamples;
  JexAudioFrameRing captureFrames;
  JexAudioFrame output;
  bool speech;
  float* outputBuffer;  // packetSamples + advance
  JexAudioFramePool pool;
  JexAudioFrameRing playbackFrames;
  JexAudioFrameRepacketizer repacketizer;
  int64_t lastPlaybackTime;
  JexAudioSegmentCreator captureCreator, playbackCreator;
  JexAudioAes aes;
  JexAudioSuppressionGainStage gainStage;
  JexAudioNoiseDetectionStage detection;
  JexAudioAgc agc;
  bool processingBuilt;
  bool playbackActive;         // atomic
  bool captureOutputPending;   // atomic
  JexAudioRecording* afterProcessing;
  JexAudioRecording* afterGain;
  uint64_t captureIn, captureOut, playbackIn, playbackPackets;
  bool bypass;
} JexAudioVoiceProcessing;

extern "C" {

bool JexAudioVectorAdd(const float* in, float* out, uint64_t count);
bool JexAudioVectorMaxAbs(const float* values, float* result, uint64_t count);
bool JexAudioVectorScaleTo(const float* in, float factor, float* out, uint64_t count);
bool JexAudioVectorSquare(const float* in, float* out, uint64_t count);

JexAudioSegmentCreator* JexAudioSegmentCreatorConstruct(JexAudioSegmentCreator* creator,
                                                        int64_t interval, int64_t frameTime,
                                                        uint32_t sampleRate, uint32_t frameLength,
                                                        const char* name, JexAllocator* allocator);
void JexAudioSegmentCreatorDestruct(JexAudioSegmentCreator* creator);
bool JexAudioSegmentCreatorSetFrame(JexAudioSegmentCreator* creator, JexAudioFrame* frame);
// The next analysed segment of the frame (the factory's reference), or null.
JexAudioSegment* JexAudioSegmentCreatorGetSegment(JexAudioSegmentCreator* creator);

bool JexAudioAesInputPlaybackSegment(JexAudioAes* aes, JexAudioSegment* segment);
bool JexAudioAesInputCaptureSegment(JexAudioAes* aes, JexAudioSegmentImpl* segment, bool* speech,
                                    float* level);
bool JexAudioAesEstimateDelay(JexAudioAes* aes, JexAudioSegmentImpl* capture,
                              JexAudioSegmentImpl* playback, uint64_t* delay);

// Voice processing needs 32000 Hz mono and an interval that is a multiple of
// 20 ms up to 100 ms; without it any shape passes through.
JexAudioVoiceProcessing* JexAudioVoiceProcessingConstruct(JexAudioVoiceProcessing* unit,
                                                          bool voiceProcessing, uint32_t sampleRate,
                                                          uint32_t numChannels, int64_t interval,
                                                          const char* name, JexAllocator* allocator);
void JexAudioVoiceProcessingDestruct(JexAudioVoiceProcessing* unit);
bool JexAudioVoiceProcessingInputCaptureFrame(JexAudioVoiceProcessing* unit, JexAudioFrame* frame);
// The processed frame (the unit's own handle, valid until the next call), or
// null.
JexAudioFrame* JexAudioVoiceProcessingOutputCaptureFrame(JexAudioVoiceProcessing* unit);
bool JexAudioVoiceProcessingInputPlaybackFrame(JexAudioVoiceProcessing* unit, JexAudioFrame* frame);
void JexAudioVoiceProcessingStopPlayback(JexAudioVoiceProcessing* unit);
bool JexAudioVoiceProcessingPushPlaybackFrameToRepacketizer(JexAudioVoiceProcessing* unit);
bool JexAudioVoiceProcessingProcessPlaybackAudioFrame(JexAudioVoiceProcessing* unit);
bool JexAudioVoiceProcessingProcessCaptureFrame(JexAudioVoiceProcessing* unit, JexAudioFrame* frame);
bool JexAudioVoiceProcessingSetBypass(JexAudioVoiceProcessing* unit, bool on);
bool JexAudioVoiceProcessingSetVoiceProcessing(JexAudioVoiceProcessing* unit, bool on);
bool JexAudioVoiceProcessingSetSpecialVoiceProcessing(JexAudioVoiceProcessing* unit, bool on);
bool JexAudioVoiceProcessingSetAutoGain(JexAudioVoiceProcessing* unit, bool on);
bool JexAudioVoiceProcessingSetDebugRecordings(JexAudioVoiceProcessing* unit,
                                               JexAudioRecording* afterProcessing,
                                               JexAudioRecording* afterGain, void* information);
void JexAudioVoiceProcessingClearDebugRecordings(JexAudioVoiceProcessing* unit);

}  // extern "C"

#endif

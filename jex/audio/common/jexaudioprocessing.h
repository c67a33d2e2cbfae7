// Capture-side voice-processing chain of an audio capturer: takes packets of
// mono float audio and returns them cleaned (noise and residual suppression
// by a spectral gain, automatic gain control) and marked with
// "speechDetected". It works on 8 ms analysis frames every 4 ms (sine windows
// at analysis and synthesis, overlap-add), so its output lags its input by
// 4 ms.
//
// The capturer inserts each captured frame (JexAudioProcessingInputCaptureData)
// and takes processed frames out (JexAudioProcessingOutputCaptureData), which
// runs the processing on its thread. Two capacity-1 queues are the capture
// and playback locks; configuration holds both, capture lock first.
//
// The chain runs at 16000 and 32000 Hz, the rates of its echo canceller;
// other rates are refused when it is built (the capturer converts device
// audio to the processing rate before the chain).
#ifndef JEX_AUDIO_COMMON_JEXAUDIOPROCESSING_H
#define JEX_AUDIO_COMMON_JEXAUDIOPROCESSING_H

#include "jex/audio/common/jexaudioaec.h"
#include "jex/audio/common/jexaudioagc.h"
#include "jex/audio/common/jexaudioframeconverter.h"
#include "jex/audio/common/jexaudionoisedetector.h"
#include "jex/audio/common/jexaudions.h"
#include "jex/audio/common/jexaudiorecording.h"
#include "jex/os/jexqueue.h"

typedef struct JexAudioProcessing {
  bool bypass;
  bool playbackAdded;
  uint32_t sampleRate, numChannels;
  JexMediaFormat format;
  uint32_t packetInterval;  // ms
  JexString name;
  JexQueue captureLock;
  JexQueue playbackLock;
  uint32_t packetSamples;
  uint32_t outputLength;
  JexAudioFrameRing captureFrames;
  JexAudioNS ns;
  JexAudioAgc agc;
  JexAudioSignalDivider divider;
  JexAudioVadInternal vadA, vadB, vadC;
  JexAudioBackgroundNoiseTracker tracker;
  JexAudioSegment segment;
  JexAudioRFFT fft;
  JexAudioProcessingWindow analysisWindow;
  JexAudioProcessingWindow window;
  JexAudioSlidingStatistics backgroundLevel;
  JexAudioNonStationaryNoiseDetector detector;  // on: special voice processing
  float* levelRatio;      // per bin, dB
  float* overSubtraction;
  float* bandFactor;
  float* target;
  float* outputSmoothed;  // per bin: the smoothed power of the echo canceller's output
  float* pauseOutput;     // per bin: the output's power while neither end talks
  uint32_t pauseHops;     // hops that pauseOutput has heard, up to the number it averages
  float* comfort;  // fftLength, packed: the echo canceller's comfort noise of the hop
  float* comfortPower;  // per bin: the power the comfort noise stands for
  float* keptPower;     // per bin: the part of that background the canceller's gains kept
  float* residualEcho;  // per bin: the echo the canceller estimates its filters left
  float* residualEchoAlone;  // per bin: the same where the far end talks alone
  float* residualEchoTalker;  // per bin: the same, made of the error less half the noise
  float* speechNoise;   // per bin: what the detector after the canceller takes for no speech
  float gainFloor;
  uint32_t hold;
  bool spoke;  // a speech hop has been seen: the gain floor stays at 0.0025 or above
  float tonalBackground;  // dB the noise estimate's bins stand from their neighbours, smoothed
  uint32_t tonalHops;     // hops since tonalBackground was updated
  uint32_t frameLength, fftLength, bins, advance;
  float* output;  // outputLength
  float previousPeak;
  JexAudioRecording* afterSuppression;  // borrowed, may be null
  JexAudioRecording* afterGain;
  void* information;
  bool previousSpeech;
  uint32_t captureCalls, nextLog;
  bool analyseSilence;
  bool specialVoiceProcessing;
  JexAllocator* allocator;
  // The playback reference (present while playbackAdded).
  uint32_t playbackFrames, nextPlaybackLog;
  JexAudioFrameRepacketizer playbackRepacketizer;
  JexAudioFramePool playbackPool;
  float previousPlaybackPeak;
  JexAudioAec aec;
  JexAudioSignalDivider playbackDivider;
  JexAudioVadInternal playbackVad;
  JexAudioBackgroundNoiseTracker playbackTracker;
  JexAudioSegment playbackSegment;
  JexAudioRFFT playbackFft;
  JexAudioSegment* ring;  // 2500 segments shared with the capture thread
  int32_t writeIndex;     // written by the playback thread only, atomically
  int32_t readIndex;      // written by the capture thread only, atomically
  uint32_t playbackSegmentsWritten;
  // Time alignment of the capture clock.
  JexAudioSlidingStatistics skewWindow;
  int64_t expectedTime;     // ns, 0: none yet
  int64_t compensatedSkew;  // ns
} JexAudioProcessing;

extern "C" {

// Null (logged, nothing left) unless mono "fl32" at 16000 or 32000 Hz with a
// packet interval that is a multiple of 20 ms; silently null when enable is
// false.
JexAudioProcessing* JexAudioProcessingConstruct(JexAudioProcessing* p, uint32_t sampleRate,
                                                uint32_t numChannels, JexMediaFormat format,
                                                uint32_t packetInterval, bool enable,
                                                const char* name, JexAllocator* allocator);
bool JexAudioProcessingConstructCaptureObjects(JexAudioProcessing* p);
void JexAudioProcessingDestruct(JexAudioProcessing* p);
bool JexAudioProcessingInputCaptureData(JexAudioProcessing* p, JexAudioFrame* frame);
bool JexAudioProcessingOutputCaptureData(JexAudioProcessing* p, JexAudioFrame* frame,
                                         bool* processed);
bool JexAudioProcessingProcessCaptureData(JexAudioProcessing* p, JexAudioFrame* frame);
bool JexAudioProcessingSetBypass(JexAudioProcessing* p, bool on);
bool JexAudioProcessingSetVoiceProcessing(JexAudioProcessing* p, bool on);
bool JexAudioProcessingApplyVoiceProcessing(JexAudioProcessing* p, bool on);
// Special voice processing: the non-stationary noise detector mutes
// transient noise; it needs voice processing on.
bool JexAudioProcessingSetSpecialVoiceProcessing(JexAudioProcessing* p, bool on);
bool JexAudioProcessingSetAutoGain(JexAudioProcessing* p, bool on);
bool JexAudioProcessingSetDebugRecordings(JexAudioProcessing* p, JexAudioRecording* afterSuppression,
                                          JexAudioRecording* afterGain, void* information);
bool JexAudioProcessingClearDebugRecordings(JexAudioProcessing* p);
bool JexAudioProcessingLock(JexAudioProcessing* p);
bool JexAudioProcessingUnlock(JexAudioProcessing* p);

// The playback reference: what the associated playback device plays,
// analysed into time-stamped segments on the playback thread and fed to the
// echo canceller on the capture thread.
bool JexAudioProcessingAddPlayback(JexAudioProcessing* p);
void JexAudioProcessingRemovePlayback(JexAudioProcessing* p);
bool JexAudioProcessingConstructPlaybackObjects(JexAudioProcessing* p);
bool JexAudioProcessingProcessPlaybackData(JexAudioProcessing* p, JexAudioFrame* frame,
                                           bool analyseSilence);
void JexAudioProcessingGetPlaybackSegmentsIntoAec(JexAudioProcessing* p, JexAudioSegmentImpl* capture);
void JexAudioProcessingAlignPlaybackSegmentsToTime(JexAudioProcessing* p, int64_t time);

}  // extern "C"

#endif

/* A plain C99 listener's view of an audio frame: reads every figure through
 * the exports, keeps a copy past the library's release and gives it back.
 * The frame comes from the library side (capi_audioframe_source.cpp), as a
 * microphone frame listener would receive it. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

/* A 16-bit stereo frame of 960 samples (sample i holds i), energy -30 dB,
 * speech detected, no discontinuity property, time stamp 1000; and its
 * release as the library releases a frame after the listener returns. */
JexSharedVoidPtr* CapiTestMakeAudioFrame(void);
void CapiTestReleaseAudioFrame(JexSharedVoidPtr* frame);

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static JexSharedVoidPtr* Listener(JexSharedVoidPtr* frame) {
  static int word;
  CHECK(ZelkaAudioFrameGetSizeNative(frame) == 1920);
  CHECK(ZelkaAudioFrameGetSampleRateNative(frame) == 48000);
  CHECK(ZelkaAudioFrameGetNumberOfChannelsNative(frame) == 2);
  CHECK(ZelkaAudioFrameGetNumberOfSamplesNative(frame) == 960);
  CHECK(ZelkaAudioFrameGetBitsPerSampleNative(frame) == 16);
  CHECK(strcmp(ZelkaAudioFrameGetFormatNative(frame), "in16") == 0);
  CHECK(ZelkaAudioFrameGetTimestampNative(frame) == 1000);
  CHECK(ZelkaAudioFrameGetElapsedTimeNative(frame) == 500);
  CHECK(ZelkaAudioFrameGetEnergyBitPresentNative(frame));
  CHECK(ZelkaAudioFrameGetEnergyNative(frame) == -30);
  CHECK(ZelkaAudioFrameGetSpeechBitPresentNative(frame));
  CHECK(ZelkaAudioFrameGetSpeechNative(frame));
  CHECK(!ZelkaAudioFrameGetDiscontinuityBitPresentNative(frame));
  CHECK(!ZelkaAudioFrameGetDiscontinuityNative(frame));
  CHECK(ZelkaAudioFrameGetUserDataNative(frame) == NULL);
  ZelkaAudioFrameSetUserDataNative(frame, &word);
  CHECK(ZelkaAudioFrameGetUserDataNative(frame) == &word);
  return ZelkaAudioFrameConstructCopyNative(frame);
}

int main(void) {
  JexSharedVoidPtr* frame = CapiTestMakeAudioFrame();
  JexSharedVoidPtr* kept;
  const int16_t* samples;
  CHECK(frame != NULL);
  if (frame == NULL) return 1;
  kept = Listener(frame);
  CapiTestReleaseAudioFrame(frame);
  CHECK(kept != NULL);
  if (kept != NULL) {
    samples = (const int16_t*)ZelkaAudioFrameGetDataNative(kept);
    CHECK(samples != NULL && samples[0] == 0 && samples[959] == 959);
    ZelkaAudioFrameDestructNative(kept);
  }
  /* A null handle reads as nothing and does not crash. */
  CHECK(ZelkaAudioFrameGetDataNative(NULL) == NULL);
  CHECK(strcmp(ZelkaAudioFrameGetFormatNative(NULL), "") == 0);
  CHECK(ZelkaAudioFrameGetEnergyNative(NULL) == -96);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}

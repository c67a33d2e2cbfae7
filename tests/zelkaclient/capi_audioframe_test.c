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
/* An endpoint, a remote microphone of a participant, one 10 ms frame of a
 * 440 Hz tone (half scale) received from it, and their release. */
JexSharedVoidPtr* CapiTestMakeEndpoint(void);
JexSharedVoidPtr* CapiTestMakeRemoteMicrophone(void);
void CapiTestReceiveTone(JexSharedVoidPtr* microphone, int index);
void CapiTestReleaseRemoteMicrophone(JexSharedVoidPtr* microphone);
int CapiTestReleaseEndpoint(JexSharedVoidPtr* endpoint);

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

/* What the remote microphone's listener heard. */
static struct {
  int frames;
  int peak;
  const JexSharedVoidPtr* endpoint;
  const void* microphone;
  int wrongFormat;
} heard;

static void OnRemoteFrame(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* microphone,
                          const JexSharedVoidPtr* participant, const JexSharedVoidPtr* frame) {
  const int16_t* samples = (const int16_t*)ZelkaAudioFrameGetDataNative(frame);
  uint64_t i, n = ZelkaAudioFrameGetNumberOfSamplesNative(frame);
  (void)participant;
  if (ZelkaAudioFrameGetSampleRateNative(frame) != 48000 ||
      ZelkaAudioFrameGetNumberOfChannelsNative(frame) != 1 || n != 480 ||
      strcmp(ZelkaAudioFrameGetFormatNative(frame), "in16") != 0 || samples == NULL)
    ++heard.wrongFormat;
  for (i = 0; samples != NULL && i < n; ++i) {
    int v = samples[i] < 0 ? -samples[i] : samples[i];
    if (v > heard.peak) heard.peak = v;
  }
  heard.endpoint = endpoint;
  heard.microphone = microphone;
  ++heard.frames;
}

/* Receives tone frames until the listener has heard `more` more of them
 * (the listener's sink starts a moment after the registration). */
static int HearFrames(JexSharedVoidPtr* microphone, int more) {
  int target = heard.frames + more, i;
  for (i = 0; i < 5000 && heard.frames < target; ++i) CapiTestReceiveTone(microphone, i);
  return heard.frames >= target;
}

/* A remote microphone's decoded audio through the endpoint's exports. */
static void RemoteMicrophoneListener(void) {
  JexSharedVoidPtr* endpoint = CapiTestMakeEndpoint();
  JexSharedVoidPtr* microphone = CapiTestMakeRemoteMicrophone();
  int before, i;
  CHECK(endpoint != NULL && microphone != NULL);
  if (endpoint == NULL || microphone == NULL) return;
  CHECK(!ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(NULL, microphone,
                                                                  OnRemoteFrame));
  CHECK(!ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(endpoint, NULL, OnRemoteFrame));
  CHECK(!ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(endpoint, microphone, NULL));
  CHECK(ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(endpoint, microphone,
                                                                 OnRemoteFrame));
  CHECK(HearFrames(microphone, 5));
  CHECK(heard.wrongFormat == 0);
  /* The tone at half scale: a peak near 16384. */
  CHECK(heard.peak > 16000 && heard.peak <= 16384);
  CHECK(heard.microphone != NULL);
  CHECK(ZelkaEndpointUnregisterRemoteMicrophoneFrameListenerNative(endpoint, microphone));
  before = heard.frames;
  for (i = 0; i < 5; ++i) CapiTestReceiveTone(microphone, i);
  CHECK(heard.frames == before);
  CHECK(ZelkaEndpointUnregisterRemoteMicrophoneFrameListenerNative(endpoint, microphone));
  /* The local form refuses what is not a local microphone's handle. */
  CHECK(!ZelkaEndpointRegisterLocalMicrophoneFrameListenerNative(endpoint, NULL, NULL));
  CHECK(ZelkaEndpointUnregisterLocalMicrophoneFrameListenerNative(endpoint, NULL));
  CapiTestReleaseRemoteMicrophone(microphone);
  CHECK(CapiTestReleaseEndpoint(endpoint));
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
  RemoteMicrophoneListener();
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}

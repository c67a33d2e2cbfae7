/* One of the two endpoints of the moderation test, in plain C99 through the
 * connector's exports: both connect with a tenant token, send a virtual
 * camera (a moving pattern, 320x180 at 15 fps) and a virtual microphone
 * (speech read from a file of 48 kHz mono 16-bit samples, looped) and take
 * the peer's camera frames and microphone frames.
 *
 *   moderationclient moderator|paused HOST[:PORT] TOKEN RESOURCE AUTHORITY NAME SPEECH STOP
 *
 * The moderator (the room's first occupant) waits for the peer's video and
 * speech, pauses the peer's camera and microphone (a moderator's hard
 * mute), waits until neither comes any more, resumes both and waits until
 * both come again, then disconnects. The paused endpoint reports every
 * moderation command it is given and runs until the file STOP exists.
 *
 * Results go to descriptor 3, one line each: "registered", "success" or
 * "failure N"; the moderator then "flowing", "result A R" per moderation
 * result (action, result), "stopped V S" (the peer's camera frames and
 * loud microphone frames that came once the pause was acknowledged),
 * "resumed", "disconnected N"; the paused endpoint "command D H M" per
 * command (device 0 camera or 1 microphone, hard, mute). "done" at the
 * end; a stage that runs out of time says "timeout STAGE" instead. Exit
 * status 0 when the library started and stopped, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "connectorclientkit.h"

#define WIDTH 320
#define HEIGHT 180
#define FPS 15
#define CHUNK 480 /* 10 ms at 48 kHz */
#define VIDEO_BUFFERS 6
#define AUDIO_BUFFERS 32
#define MAX_REMOTE 8

static uint8_t videoBuffers[VIDEO_BUFFERS][WIDTH * HEIGHT * 3 / 2];
static int videoBusy[VIDEO_BUFFERS];
static int16_t audioBuffers[AUDIO_BUFFERS][CHUNK];
static int audioBusy[AUDIO_BUFFERS];

/* Under reportLock. */
static JexSharedVoidPtr* videoSource;
static JexSharedVoidPtr* audioSource;
static JexSharedVoidPtr* peer;
static JexSharedVoidPtr* pendingCameras[MAX_REMOTE];
static JexSharedVoidPtr* pendingMicrophones[MAX_REMOTE];
static int pendingCameraCount, pendingMicrophoneCount;
static long cameraFrames, loudFrames;
static int answers;

static void Report(const char* line) {
  pthread_mutex_lock(&reportLock);
  fprintf(results, "%s\n", line);
  fflush(results);
  pthread_mutex_unlock(&reportLock);
}

static double NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static void SleepMs(double ms) {
  struct timespec t;
  if (ms <= 0) return;
  t.tv_sec = (time_t)(ms / 1000);
  t.tv_nsec = (long)((ms - t.tv_sec * 1000.0) * 1e6);
  nanosleep(&t, NULL);
}

static int TakeBuffer(int* busy, int count) {
  int i, found = -1;
  pthread_mutex_lock(&reportLock);
  for (i = 0; i < count && found < 0; ++i)
    if (!busy[i]) {
      busy[i] = 1;
      found = i;
    }
  pthread_mutex_unlock(&reportLock);
  return found;
}

static void GiveBuffer(int* busy, int count, const void* buffer, const void* first, size_t size) {
  const ptrdiff_t offset = (const uint8_t*)buffer - (const uint8_t*)first;
  if (offset < 0 || offset % (ptrdiff_t)size != 0 || offset / (ptrdiff_t)size >= count) return;
  pthread_mutex_lock(&reportLock);
  busy[offset / (ptrdiff_t)size] = 0;
  pthread_mutex_unlock(&reportLock);
}

static void OnVideoReleased(void* buffer, JexSizeT size, void* data) {
  (void)size;
  (void)data;
  GiveBuffer(videoBusy, VIDEO_BUFFERS, buffer, videoBuffers, sizeof videoBuffers[0]);
}
static void OnAudioReleased(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source,
                            void* buffer, JexSizeT size) {
  (void)connector;
  (void)source;
  (void)size;
  GiveBuffer(audioBusy, AUDIO_BUFFERS, buffer, audioBuffers, sizeof audioBuffers[0]);
}

static void OnVideoSourceAdded(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source) {
  (void)connector;
  pthread_mutex_lock(&reportLock);
  if (videoSource == NULL) videoSource = ZelkaVirtualVideoSourceConstructCopyNative(source);
  pthread_mutex_unlock(&reportLock);
}
static void OnAudioSourceAdded(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source) {
  (void)connector;
  pthread_mutex_lock(&reportLock);
  if (audioSource == NULL) audioSource = ZelkaVirtualAudioSourceConstructCopyNative(source);
  pthread_mutex_unlock(&reportLock);
}

static void OnParticipantAdded(const JexSharedVoidPtr* connector,
                               const JexSharedVoidPtr* participant) {
  JexSharedVoidPtr* copy = ZelkaDeviceConstructCopyNative(participant);
  (void)connector;
  pthread_mutex_lock(&reportLock);
  if (peer == NULL)
    peer = copy;
  else if (copy != NULL)
    ZelkaDeviceDestructNative(copy);
  pthread_mutex_unlock(&reportLock);
}
static void OnParticipantRemoved(const JexSharedVoidPtr* connector,
                                 const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)participant;
}

static void Keep(JexSharedVoidPtr** list, int* count, const JexSharedVoidPtr* device) {
  JexSharedVoidPtr* copy = ZelkaDeviceConstructCopyNative(device);
  pthread_mutex_lock(&reportLock);
  if (copy != NULL && *count < MAX_REMOTE) {
    list[(*count)++] = copy;
    copy = NULL;
  }
  pthread_mutex_unlock(&reportLock);
  if (copy != NULL) ZelkaDeviceDestructNative(copy);
}
static void OnRemoteCameraAdded(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* camera,
                                const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)participant;
  Keep(pendingCameras, &pendingCameraCount, camera);
}
static void OnRemoteMicrophoneAdded(const JexSharedVoidPtr* connector,
                                    const JexSharedVoidPtr* microphone,
                                    const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)participant;
  Keep(pendingMicrophones, &pendingMicrophoneCount, microphone);
}
static void OnRemoteRemoved(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* device,
                            const JexSharedVoidPtr* participant) {
  (void)connector;
  (void)device;
  (void)participant;
}
static void OnRemoteState(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* device,
                          const JexSharedVoidPtr* participant, int32_t state) {
  (void)connector;
  (void)device;
  (void)participant;
  (void)state;
}

static void OnCameraFrame(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* camera,
                          const JexSharedVoidPtr* participant, const JexSharedVoidPtr* frame) {
  (void)connector;
  (void)camera;
  (void)participant;
  (void)frame;
  pthread_mutex_lock(&reportLock);
  ++cameraFrames;
  pthread_mutex_unlock(&reportLock);
}

/* A frame of speech is one whose first channel has an RMS level over 300
 * (of 32768): decoded silence and comfort noise stay far under it. */
static void OnMicrophoneFrame(const JexSharedVoidPtr* connector,
                              const JexSharedVoidPtr* microphone,
                              const JexSharedVoidPtr* participant, const JexSharedVoidPtr* frame) {
  const int16_t* data = (const int16_t*)ZelkaAudioFrameGetDataNative(frame);
  const uint64_t size = ZelkaAudioFrameGetSizeNative(frame);
  const uint64_t channels = ZelkaAudioFrameGetNumberOfChannelsNative(frame);
  const uint64_t total = ZelkaAudioFrameGetNumberOfSamplesNative(frame);
  const uint32_t bits = ZelkaAudioFrameGetBitsPerSampleNative(frame);
  double sum = 0;
  uint64_t i, n;
  (void)connector;
  (void)microphone;
  (void)participant;
  const char* format = ZelkaAudioFrameGetFormatNative(frame);
  const int floats = bits == 32 && (format == NULL || strncmp(format, "in", 2) != 0);
  static int described;
  if (!described) {
    described = 1;
    fprintf(stderr, "first remote audio frame: %s, %u bits, %llu channels, %llu samples\n",
            format != NULL ? format : "(no format)", bits, (unsigned long long)channels,
            (unsigned long long)total);
  }
  if (data == NULL || (bits != 16 && !floats) || channels < 1 || channels > 8 ||
      total > size / (bits / 8))
    return;
  n = total / channels;
  for (i = 0; i < n; ++i) {
    const double v = floats ? ((const float*)(const void*)data)[i * channels] * 32768.0
                            : (double)data[i * channels];
    sum += v * v;
  }
  if (n == 0 || sqrt(sum / (double)n) < 300) return;
  pthread_mutex_lock(&reportLock);
  ++loudFrames;
  pthread_mutex_unlock(&reportLock);
}

static void OnCommand(const JexSharedVoidPtr* connector, int32_t device, bool hard, bool mute) {
  char line[64];
  (void)connector;
  snprintf(line, sizeof line, "command %d %d %d", (int)device, hard ? 1 : 0, mute ? 1 : 0);
  Report(line);
}

static void OnResult(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* participant,
                     int32_t result, int32_t action, const JexString* requestId) {
  char line[64];
  (void)connector;
  (void)participant;
  (void)requestId;
  snprintf(line, sizeof line, "result %d %d", (int)action, (int)result);
  Report(line);
  pthread_mutex_lock(&reportLock);
  ++answers;
  pthread_mutex_unlock(&reportLock);
}

/* The remote devices whose frame listeners are registered (main thread). */
static JexSharedVoidPtr* kept[2 * MAX_REMOTE];
static int keptCount;

/* Registers the frame listeners of the remote devices heard of. */
static void TakeRemotes(JexSharedVoidPtr* connector) {
  JexSharedVoidPtr* cameras[MAX_REMOTE];
  JexSharedVoidPtr* microphones[MAX_REMOTE];
  int c, m, i;
  pthread_mutex_lock(&reportLock);
  c = pendingCameraCount;
  m = pendingMicrophoneCount;
  memcpy(cameras, pendingCameras, sizeof cameras);
  memcpy(microphones, pendingMicrophones, sizeof microphones);
  pendingCameraCount = pendingMicrophoneCount = 0;
  pthread_mutex_unlock(&reportLock);
  for (i = 0; i < c; ++i)
    ZelkaConnectorRegisterRemoteCameraFrameListenerNative(connector, &OnCameraFrame, cameras[i],
                                                          WIDTH, HEIGHT, 1000000000LL / FPS);
  for (i = 0; i < m; ++i)
    ZelkaConnectorRegisterRemoteMicrophoneFrameListenerNative(connector, &OnMicrophoneFrame,
                                                              microphones[i]);
  /* The copies stay until the end: the listeners name them. */
  for (i = 0; i < c && keptCount < 2 * MAX_REMOTE; ++i) kept[keptCount++] = cameras[i];
  for (i = 0; i < m && keptCount < 2 * MAX_REMOTE; ++i) kept[keptCount++] = microphones[i];
}

/* The feeding state: the speech samples and where the loop is. */
static int16_t* speech;
static size_t speechSamples, speechAt;
static unsigned frameCounter;

static int16_t* ReadSpeech(const char* path, size_t* samples) {
  FILE* f = fopen(path, "rb");
  int16_t* data = NULL;
  long size;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) > (long)(CHUNK * 2) &&
      fseek(f, 0, SEEK_SET) == 0 && (data = (int16_t*)malloc((size_t)size)) != NULL) {
    *samples = fread(data, 2, (size_t)size / 2, f);
  }
  fclose(f);
  return data;
}

/* One 10 ms step: a chunk of speech, and a picture every 1/FPS s. */
static void Feed(JexSharedVoidPtr* connector, double now, double* nextFrame) {
  int b = TakeBuffer(audioBusy, AUDIO_BUFFERS);
  if (b >= 0) {
    size_t i;
    for (i = 0; i < CHUNK; ++i) {
      audioBuffers[b][i] = speech[speechAt];
      speechAt = (speechAt + 1) % speechSamples;
    }
    if (!ZelkaConnectorSendVirtualAudioSourceFrameWithExternalDataNative(
            connector, audioSource, audioBuffers[b], CHUNK, (int64_t)now))
      /* Not taken: no release comes. */
      GiveBuffer(audioBusy, AUDIO_BUFFERS, audioBuffers[b], audioBuffers, sizeof audioBuffers[0]);
  }
  if (now < *nextFrame) return;
  *nextFrame += 1000.0 / FPS;
  b = TakeBuffer(videoBusy, VIDEO_BUFFERS);
  if (b >= 0) {
    JexSharedVoidPtr* frame;
    int x, y;
    ++frameCounter;
    for (y = 0; y < HEIGHT; ++y)
      for (x = 0; x < WIDTH; ++x)
        videoBuffers[b][y * WIDTH + x] = (uint8_t)((x + y + frameCounter * 4) & 0xff);
    memset(videoBuffers[b] + WIDTH * HEIGHT, 128, WIDTH * HEIGHT / 2);
    frame = ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
        ZELKA_MEDIAFORMAT_I420, videoBuffers[b], sizeof videoBuffers[b], &OnVideoReleased, WIDTH,
        HEIGHT);
    if (frame == NULL) {
      GiveBuffer(videoBusy, VIDEO_BUFFERS, videoBuffers[b], videoBuffers, sizeof videoBuffers[0]);
      return;
    }
    ZelkaVirtualVideoSourceOnFrameNative(videoSource, frame);
    ZelkaVideoFrameDestructNative(frame);
  }
}

static void Counts(long* video, long* audio, int* answered) {
  pthread_mutex_lock(&reportLock);
  *video = cameraFrames;
  *audio = loudFrames;
  *answered = answers;
  pthread_mutex_unlock(&reportLock);
}

/* The moderator's stages, advanced from the feeding loop: 0 waiting for
 * the peer's media, 1 pause sent, 2 stopped (resume sent), 3 resumed. */
static int stage;
static double stageStart, quietSince;
static long lastVideo, lastAudio, baseVideo, baseAudio;

static int Moderate(JexSharedVoidPtr* connector, double now) {
  long video, audio;
  int answered;
  char line[64];
  JexSharedVoidPtr* target;
  Counts(&video, &audio, &answered);
  pthread_mutex_lock(&reportLock);
  target = peer;
  pthread_mutex_unlock(&reportLock);
  if (now - stageStart > 60000) {
    snprintf(line, sizeof line, "timeout %d (video %ld, speech %ld)", stage, video, audio);
    Report(line);
    return -1;
  }
  if (video != lastVideo || audio != lastAudio) quietSince = now;
  lastVideo = video;
  lastAudio = audio;
  switch (stage) {
    case 0:
      if (target == NULL || video < 15 || audio < 10) return 0;
      Report("flowing");
      if (!ZelkaConnectorDisableVideoForParticipantNative(connector, target, true, "pause-video") ||
          !ZelkaConnectorDisableAudioForParticipantNative(connector, target, true, "pause-audio")) {
        Report("pause refused");
        return -1;
      }
      stage = 1;
      stageStart = quietSince = now;
      return 0;
    case 1:
      /* Stopped: both results came and nothing came for 3 s since. */
      if (answered < 2 || now - quietSince < 3000) return 0;
      baseVideo = video;
      baseAudio = audio;
      stage = 2;
      stageStart = quietSince = now;
      return 0;
    case 2:
      /* What still comes over 3 s more is what the pause let through. */
      if (now - stageStart < 3000) return 0;
      snprintf(line, sizeof line, "stopped %ld %ld", video - baseVideo, audio - baseAudio);
      Report(line);
      baseVideo = video;
      baseAudio = audio;
      if (!ZelkaConnectorDisableVideoForParticipantNative(connector, target, false,
                                                          "resume-video") ||
          !ZelkaConnectorDisableAudioForParticipantNative(connector, target, false,
                                                          "resume-audio")) {
        Report("resume refused");
        return -1;
      }
      stage = 3;
      stageStart = now;
      return 0;
    default:
      if (answered < 4 || video - baseVideo < 15 || audio - baseAudio < 10) return 0;
      Report("resumed");
      return 1;
  }
}

int main(int argc, char** argv) {
  char tokenBuffer[4096];
  const char* token;
  const char* audioConfig =
      "{\"format\": \"in16\", \"sampleRate\": 48000, \"numberOfChannels\": 1, "
      "\"frameInterval\": 10}";
  JexSharedVoidPtr* connector;
  int moderator, ok, outcome = 0, i;
  double nextFrame, next;
  FILE* channel = fdopen(3, "w");
  results = channel != NULL ? channel : stderr;
  if (argc != 9) {
    fprintf(stderr, "usage: %s moderator|paused HOST TOKEN RESOURCE AUTHORITY NAME SPEECH STOP\n",
            argv[0]);
    return 2;
  }
  moderator = strcmp(argv[1], "moderator") == 0;
  token = Token(argv[3], tokenBuffer, sizeof tokenBuffer);
  speech = ReadSpeech(argv[7], &speechSamples);
  if (token == NULL || speech == NULL) {
    fprintf(stderr, "no token or no speech\n");
    return 2;
  }
  /* MODERATION_LOG_FILTER names a log filter for a closer look ("debug@all"). */
  connector = ZelkaConnectorConstructNative(
      NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4,
      getenv("MODERATION_LOG_FILTER") != NULL ? getenv("MODERATION_LOG_FILTER") : "", 0);
  ok = connector != NULL && ZelkaConnectorSetCertificateAuthorityFileNative(connector, argv[5]) &&
       ZelkaConnectorRegisterVirtualVideoSourceEventListenerNative(connector, &OnVideoSourceAdded,
                                                                   NULL, NULL, NULL) &&
       ZelkaConnectorRegisterVirtualAudioSourceEventListenerNative(
           connector, &OnAudioSourceAdded, NULL, NULL, NULL, &OnAudioReleased) &&
       ZelkaConnectorRegisterParticipantEventListenerNative(connector, &OnParticipantAdded,
                                                            &OnParticipantRemoved) &&
       ZelkaConnectorRegisterRemoteCameraEventListenerNative(connector, &OnRemoteCameraAdded,
                                                             &OnRemoteRemoved, &OnRemoteState) &&
       ZelkaConnectorRegisterRemoteMicrophoneEventListenerNative(
           connector, &OnRemoteMicrophoneAdded, &OnRemoteRemoved, &OnRemoteState) &&
       ZelkaConnectorRegisterModerationCommandEventListenerNative(connector, &OnCommand) &&
       ZelkaConnectorRegisterModerationResultEventListenerNative(connector, &OnResult) &&
       ZelkaConnectorCreateVirtualVideoSourceNative(connector, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                    "moderation-camera", argv[6]) &&
       ZelkaConnectorCreateVirtualAudioSourceNative(connector, argv[6], "moderation-microphone",
                                                    audioConfig);
  pthread_mutex_lock(&reportLock);
  ok = ok && videoSource != NULL && audioSource != NULL;
  pthread_mutex_unlock(&reportLock);
  ok = ok && ZelkaConnectorSelectVirtualCameraNative(connector, videoSource) &&
       ZelkaConnectorSelectVirtualMicrophoneNative(connector, audioSource);
  if (ok) Report("registered");
  if (ok && ZelkaConnectorConnectNative(connector, argv[2], token, argv[6], argv[4], &OnSuccess,
                                        &OnFailure, &OnDisconnected)) {
    for (i = 0; i < 6000 && Read(&successes) == 0 && Read(&failures) == 0; ++i) SleepMs(10);
    if (Read(&successes) != 0) {
      Report("success");
    } else {
      char line[32];
      snprintf(line, sizeof line, "failure %d", Read(&failReason));
      Report(Read(&failures) != 0 ? line : "timeout connect");
      ok = 0;
    }
  } else {
    ok = 0;
  }
  nextFrame = next = NowMs();
  stageStart = quietSince = next;
  while (ok && Read(&disconnects) == 0) {
    /* The paused endpoint runs until told to stop, at most 5 minutes. */
    if (!moderator && (access(argv[8], F_OK) == 0 || next - stageStart > 300000)) break;
    SleepMs(next - NowMs());
    TakeRemotes(connector);
    Feed(connector, next, &nextFrame);
    if (moderator && (outcome = Moderate(connector, next)) != 0) break;
    next += 10;
  }
  if (connector != NULL && Read(&successes) != 0) {
    ZelkaConnectorDisconnectNative(connector);
    if (WaitFor(&disconnects, 30)) {
      char line[32];
      snprintf(line, sizeof line, "disconnected %d", Read(&disconnectReason));
      Report(line);
    } else {
      Report("timeout disconnect");
    }
  }
  for (i = 0; i < keptCount; ++i) ZelkaDeviceDestructNative(kept[i]);
  if (connector != NULL) {
    ZelkaConnectorDisableNative(connector);
    ZelkaConnectorDestructNative(connector);
  }
  pthread_mutex_lock(&reportLock);
  if (peer != NULL) ZelkaDeviceDestructNative(peer);
  if (videoSource != NULL) ZelkaVirtualVideoSourceDestructNative(videoSource);
  if (audioSource != NULL) ZelkaVirtualAudioSourceDestructNative(audioSource);
  pthread_mutex_unlock(&reportLock);
  Report("done");
  free(speech);
  return connector != NULL && outcome >= 0 ? 0 : 1;
}

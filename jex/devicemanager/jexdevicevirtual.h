// Virtual device back end: a device registry that tests (and applications
// without devices) fill, behind the platform operations table.
//
// Endpoints and cameras are added, removed and made default here; while a
// manager's change detection runs, every change reaches the managers on the
// calling thread after the registry's lock is released: the playback
// manager's update first, then the capturer manager's; camera changes reach
// the video capturer manager. JexDeviceVirtualWaitQuiet returns once no
// change is being delivered.
//
// A virtual microphone produces its samples when asked
// (JexDeviceVirtualPushMicrophone): a sine tone and the sounds of WAVE
// files at the endpoint's rate, channel count and format, with a clock skew
// (more or fewer samples than nominal) and gaps (packets left out), time
// stamped on the runtime core's monotonic clock, which tests replace; noise
// and the echo of a virtual speaker through an acoustic path (an impulse
// response, a gain and a delay) come on top.
#ifndef JEX_DEVICEMANAGER_JEXDEVICEVIRTUAL_H
#define JEX_DEVICEMANAGER_JEXDEVICEVIRTUAL_H

#include "jex/devicemanager/jexdeviceplatform.h"
#include "jex/utils/jexmediaformat.h"

// How a virtual microphone behaves (a speaker uses the rate and channels);
// the defaults come from JexDeviceVirtualMicrophoneDefaults.
typedef struct JexDeviceVirtualMicrophone {
  uint32_t sampleRate;    // Hz
  uint32_t channels;
  JexMediaFormat format;  // "fl32" or "in16"
  float frequency;        // Hz of the sine tone (0: silence)
  float amplitude;        // of the tone, full scale 1.0
  int32_t skewPpm;        // samples delivered beyond nominal, per million
  uint32_t gapEvery;      // every n-th packet is left out (0: none)
  float noiseAmplitude;   // white noise added (full scale 1.0)
  // The acoustic path from a speaker: what the playback endpoint echoFrom
  // plays (its first channel, at the same rate) reaches this microphone
  // echoDelayMs later, scaled by echoGain.
  const char* echoFrom;
  float echoGain;
  uint32_t echoDelayMs;
  bool platformProcessing;  // offers voice processing of its own (none is done)
  // Sounds from WAVE files at the microphone's rate (their first channel,
  // looped; null: none): the near-end talker, added to the tone, and a
  // noise. The speaker's sound is filtered by the impulse response (first
  // channel of a WAVE file; null: none) before the gain and the delay.
  const char* nearEndPath;
  const char* noisePath;
  const char* echoImpulsePath;
} JexDeviceVirtualMicrophone;

extern "C" {

// The table of the virtual back end.
const JexDevicePlatform* JexDeviceVirtualGetPlatform(void);

// Forgets every endpoint and camera; running managers see them go, playback
// devices before capturers.
void JexDeviceVirtualReset(void);
JexDeviceVirtualMicrophone JexDeviceVirtualMicrophoneDefaults(void);

// kind: capture or playback; microphone may be null (the defaults). False
// when the id is listed already, or a file of the microphone cannot be
// read as WAVE at its rate.
bool JexDeviceVirtualAddAudioEndpoint(JexAudioManagerKind kind, const char* id, const char* name,
                                      const char* type,
                                      const JexDeviceVirtualMicrophone* microphone);
bool JexDeviceVirtualRemoveAudioEndpoint(JexAudioManagerKind kind, const char* id);
// The system default of the kind (null: none).
void JexDeviceVirtualSetDefaultAudioEndpoint(JexAudioManagerKind kind, const char* id);
// The playback endpoint whose output loopback capture records.
void JexDeviceVirtualSetLoopbackEndpoint(const char* id);
bool JexDeviceVirtualAddCamera(const char* id);
// A camera whose pictures come from a Y4M file (4:2:0, looped), with the
// file's size and rate as its one capability in "I420". False when the id
// is listed or the file is not such a stream (see JexDeviceVirtualCheckY4m).
bool JexDeviceVirtualAddCameraFromFile(const char* id, const char* y4mPath);
// The rules a Y4M stream must meet: "YUV4MPEG2" with W, H and F, C (when
// given) a 4:2:0 kind, even sizes up to 8192, a frame interval of 1 ms to
// 10 s, header lines of at most 1024 bytes, at least one whole picture.
// False otherwise; else its size, interval and whole pictures.
bool JexDeviceVirtualCheckY4m(const uint8_t* data, JexSizeT size, uint32_t* width,
                              uint32_t* height, int64_t* interval, uint32_t* frames);
// A camera that also moves at a speed (relative pan, tilt and zoom).
bool JexDeviceVirtualAddCameraWithMoves(const char* id, bool relative);
// How many relative moves (a speed set) a virtual camera has begun.
uint32_t JexDeviceVirtualGetCameraMoves(JexVideoCapturer* capturer);
bool JexDeviceVirtualRemoveCamera(const char* id);
// A microphone endpoint changes its format; a started capturer of it is
// told (its repacketiser is rebuilt) before the first packet in the new
// format. False for an unknown id or a format other than "fl32" or "in16".
bool JexDeviceVirtualSetMicrophoneFormat(const char* id, uint32_t sampleRate, uint32_t channels,
                                         JexMediaFormat format);
// Returns once no change is being delivered to a manager.
void JexDeviceVirtualWaitQuiet(void);

// Pushes durationMs of samples into a started capturer of a virtual
// microphone, in packets of 10 ms, each time stamped with the monotonic
// clock's now plus its offset. False when the capturer is not started on a
// virtual microphone.
bool JexDeviceVirtualPushMicrophone(JexAudioCapturer* capturer, uint32_t durationMs);

// Asks a started playback device of a virtual speaker for durationMs of
// samples in 10 ms buffers, as a render thread would, and keeps them.
bool JexDeviceVirtualPullSpeaker(JexAudioPlaybackDevice* device, uint32_t durationMs);
// What the speaker played since its start (interleaved "fl32").
const float* JexDeviceVirtualGetPlayed(JexAudioPlaybackDevice* device, uint64_t* count);
// Writes what it played as a 32-bit float WAVE file.
bool JexDeviceVirtualWritePlayed(JexAudioPlaybackDevice* device, const char* path);

// Delivers count frames of a started camera's configured size: a file's
// pictures in turn, or frames carrying their number in their first eight
// bytes.
bool JexDeviceVirtualPushCamera(JexVideoCapturer* capturer, uint32_t count);

// The endpoint's volume and boost, as set through the capturer.
uint32_t JexDeviceVirtualGetVolume(JexAudioManagerKind kind, const char* id);

}  // extern "C"

#endif

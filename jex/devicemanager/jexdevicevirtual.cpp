/*
 * Implements a device back end with no hardware: a process-wide registry holds microphones,
 * speakers and cameras that the caller adds, and a function table lets the device managers list,
 * construct, start and control them. Adding or removing a device changes the registry under its
 * lock, then tells the running detectors after the lock is released. Nothing runs on its own
 * clock: the caller pushes microphone packets and camera frames and pulls speaker packets, 10 ms
 * of audio at a time. Speaker samples are queued on the microphones that name that speaker, which
 * mix them in as echo on a later push. A capturer, playback device or camera has to be constructed
 * and started through the table before it can be pushed or pulled.
 */
#include "jex/devicemanager/jexdevicevirtual.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/audio/common/jexaudiowavefilereader.h"
#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexvideocapturermanager.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexvectorstring.h"

namespace {

// An entry of either audio list. A playback endpoint uses the same struct and takes its sample
// rate and channel count from the microphone field.
struct Endpoint {
  std::string id, name, type;
  JexDeviceVirtualMicrophone microphone;
  std::string echoFrom;     // the speaker heard, or empty
  // A queue: JexDeviceVirtualPullSpeaker appends at the end and JexDeviceVirtualPushMicrophone
  // reads from airRead onwards. airRead may equal air.size(), which means nothing is waiting, but
  // must not pass it.
  std::vector<float> air;   // its sound on the way to this microphone
  size_t airRead = 0;
  std::vector<float> nearEnd, noise;  // the files' first channels
  std::vector<float> impulse;         // of the acoustic path (empty: none)
  // Has to keep the length of impulse, because the convolution walks both with one count. heardAt
  // is the newest sample and higher indexes, wrapping at the end, are older.
  std::vector<float> heard;           // the speaker's last impulse.size() samples, a ring
  size_t heardAt = 0;
  // Volume and boost are kept and reported back, but the samples pushed by
  // JexDeviceVirtualPushMicrophone are not scaled by them.
  uint32_t volume = 100;
  float boost = 0;
};

// A started capturer's microphone state.
struct Microphone {
  // A copy taken at start, so changes to the endpoint don't reach a running capturer, except for
  // the rate, channels and format that JexDeviceVirtualPushMicrophone compares for each packet.
  JexDeviceVirtualMicrophone config;
  std::atomic<bool> started{false};  // set by start and stop, read by the pushing thread
  double phase = 0;        // of the tone, in turns
  double owed = 0;         // fractional samples per channel carried over
  uint64_t packets = 0;    // packets produced (delivered or left out)
  std::vector<uint8_t> buffer;
  std::vector<float> echo;  // the echo of this packet
  // Not reset by a restart, so the noise sequence carries on where it stopped.
  uint32_t seed = 12345;    // of the noise
  std::vector<float> nearEnd, noise;  // copies of the endpoint's sounds
  size_t nearEndAt = 0, noiseAt = 0;
};

// The first channel of a WAVE file at the given rate, as float samples.
bool LoadWave(const char* path, uint32_t rate, std::vector<float>* out) {
  // A null path means "no such sound" and succeeds with an empty vector, which NextOf plays as
  // silence. A file at another rate is refused, since nothing here resamples.
  out->clear();
  if (path == nullptr) return true;
  JexAllocator* a = JexAllocatorGetDefault();
  JexAudioWaveFileReader reader;
  if (JexAudioWaveFileReaderConstruct(&reader, path, 10, a) == nullptr) return false;
  uint32_t channels = JexAudioWaveFileReaderGetNumChannels(&reader);
  uint64_t samples = JexAudioWaveFileReaderGetSamplesPerPacket(&reader);
  bool ok = JexAudioWaveFileReaderGetSampleRate(&reader) == rate;
  JexAudioFrame frame;
  if (ok && JexAudioFrameImplConstruct(&frame, reader.format, nullptr,
                                       samples * reader.bytesPerSample, samples, rate, channels,
                                       nullptr, a) != nullptr) {
    bool more = true;
    while (more && JexAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more)) {
      const void* data = JexAudioFrameGetData(&frame);
      // Samples are interleaved, so stepping by the channel count picks the first channel: with
      // two channels, indexes 0, 2, 4. 16-bit values are divided by 32768, so 16384 becomes 0.5
      // and -32768 becomes -1.
      for (uint64_t i = 0; i < samples; i += channels)
        out->push_back(reader.format == JEX_AUDIO_FORMAT_FL32
                           ? ((const float*)data)[i]
                           : ((const int16_t*)data)[i] / 32768.0f);
    }
    JexAudioFrameDestruct(&frame);
  } else {
    // Reached on a wrong rate as well as on a frame that could not be constructed; in both cases
    // there is no frame to destruct, only the reader.
    ok = false;
  }
  JexAudioWaveFileReaderDestruct(&reader);
  return ok;
}

// The next sample of a looped sound (0 when there is none).
float NextOf(const std::vector<float>& sound, size_t* at) {
  // The position has to be below sound.size(). It wraps after the last sample, so a sound of three
  // samples is read at 0, 1, 2, 0. VirtualCapturerStart sets the positions to 0 whenever it
  // replaces the sounds.
  if (sound.empty()) return 0;
  float v = sound[*at];
  *at = *at + 1 == sound.size() ? 0 : *at + 1;
  return v;
}

// A clip of a camera from a Y4M file: "I420" pictures of one size.
struct Clip {
  // After a successful ParseY4m, frames holds at least one picture and its size is a whole
  // multiple of frameBytes. JexDeviceVirtualPushCamera relies on this when it divides and takes
  // the remainder.
  uint32_t width = 0, height = 0;
  int64_t interval = 0;  // ns
  size_t frameBytes = 0;
  std::vector<uint8_t> frames;  // the pictures, one after the other
};

constexpr size_t kMaxClipFileBytes = 256u << 20;
constexpr size_t kMaxY4mLine = 1024;  // a header line, "\n" included
constexpr uint32_t kMaxY4mDimension = 8192;

// A decimal number of up to nine digits at text[*at].
bool Y4mNumber(const uint8_t* text, size_t end, size_t* at, uint32_t* value) {
  // Stops after nine digits, so the value is at most 999999999 and fits in 32 bits. If a tenth
  // digit follows, the final check fails instead of accepting a cut number. An empty run of digits
  // fails too. On success *at is left on the first character that is not a digit.
  size_t start = *at;
  uint32_t v = 0;
  while (*at < end && text[*at] >= '0' && text[*at] <= '9' && *at - start < 9)
    v = v * 10 + (uint32_t)(text[(*at)++] - '0');
  *value = v;
  return *at > start && (*at == end || text[*at] < '0' || text[*at] > '9');
}

// The end of the line starting at at ("\n" excluded), or 0 when there is
// none within the bound.
size_t Y4mLineEnd(const uint8_t* data, size_t size, size_t at) {
  // 0 can stand for "not found" because a usable line cannot end at index 0: the stream header
  // needs nine characters before its end, and frame lines start further on.
  for (size_t i = at; i < size && i - at < kMaxY4mLine; ++i)
    if (data[i] == '\n') return i;
  return 0;
}

// A "YUV4MPEG2" stream: the stream header (W, H and F needed; C, when
// given, one of the 4:2:0 kinds; sizes even and at most 8192, a frame
// interval from 1 ms to 10 s), then "FRAME" records of one picture each. A
// last picture cut short is left out; no whole picture is a failure.
bool ParseY4m(const uint8_t* data, size_t size, Clip* clip) {
  static const char kMagic[] = "YUV4MPEG2";
  size_t end = Y4mLineEnd(data, size, 0);
  // The length is tested before memcmp so that a short first line is not compared beyond its end.
  if (end == 0 || end < 9 || memcmp(data, kMagic, 9) != 0) return false;
  uint32_t width = 0, height = 0, num = 0, den = 0;
  // Each token is a tag letter and its value, separated by spaces, as in "W640 H480 F30:1". Tags
  // other than W, H, F and C are skipped. If a tag is repeated, the last value counts.
  for (size_t at = 9; at < end;) {
    if (data[at] == ' ') {
      ++at;
      continue;
    }
    uint8_t tag = data[at++];
    size_t tokenEnd = at;
    while (tokenEnd < end && data[tokenEnd] != ' ') ++tokenEnd;
    size_t n = at;
    bool ok = true;
    // Requiring n == tokenEnd makes the whole token a number, so "W640x" is refused instead of
    // being read as 640.
    if (tag == 'W') ok = Y4mNumber(data, tokenEnd, &n, &width) && n == tokenEnd;
    if (tag == 'H') ok = Y4mNumber(data, tokenEnd, &n, &height) && n == tokenEnd;
    // The rate is numerator:denominator. n < tokenEnd is tested before the colon is read, and n++
    // steps past the colon so that the second number starts right after it.
    if (tag == 'F')
      ok = Y4mNumber(data, tokenEnd, &n, &num) && n < tokenEnd && data[n++] == ':' &&
           Y4mNumber(data, tokenEnd, &n, &den) && n == tokenEnd;
    if (tag == 'C') ok = tokenEnd - at >= 3 && memcmp(data + at, "420", 3) == 0;
    if (!ok) return false;
    at = tokenEnd;
  }
  // Values start at 0, so this also catches a header that lacks W, H or F. Even sizes are needed
  // because the colour planes have half the width and half the height.
  if (width == 0 || height == 0 || width > kMaxY4mDimension || height > kMaxY4mDimension ||
      width % 2 != 0 || height % 2 != 0 || num == 0 || den == 0)
    return false;
  // Nanoseconds per picture: 30:1 gives 1000000000 / 30 = 33333333. With at most nine digits in
  // den, the product stays below 10^18 and fits in 64 bits.
  int64_t interval = (int64_t)((uint64_t)den * 1000000000u / num);
  if (interval < 1000000 || interval > 10000000000ll) return false;
  clip->width = width;
  clip->height = height;
  clip->interval = interval;
  // One full-size brightness plane and two quarter-size colour planes: 640x480 gives 307200 * 3 /
  // 2 = 460800 bytes.
  clip->frameBytes = (size_t)width * height * 3 / 2;
  clip->frames.clear();
  for (size_t at = end + 1; at < size;) {
    size_t lineEnd = Y4mLineEnd(data, size, at);
    // Anything that isn't a "FRAME" line ends the reading, and the pictures found so far are kept.
    // Parameters after the word on that line are ignored.
    if (lineEnd == 0 || lineEnd - at < 5 || memcmp(data + at, "FRAME", 5) != 0) break;
    at = lineEnd + 1;
    // at is at most size here, so the subtraction cannot wrap around.
    if (size - at < clip->frameBytes) break;
    clip->frames.insert(clip->frames.end(), data + at, data + at + clip->frameBytes);
    at += clip->frameBytes;
  }
  return !clip->frames.empty();
}

// Reads the whole file into memory and hands it to ParseY4m. The size limit is tested before each
// chunk is appended, so the buffer does not grow past kMaxClipFileBytes; a larger file fails
// without being parsed.
bool LoadY4m(const char* path, Clip* clip) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got = 0;
  bool ok = true;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (bytes.size() + got > kMaxClipFileBytes) {
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  fclose(f);
  return ok && ParseY4m(bytes.data(), bytes.size(), clip);
}

// State shared by everything here, to be read and changed under lock. The arrays of two are
// indexed by JexAudioManagerKind. The detecting pointers are not owned: they are set by a
// detector's start and cleared by its stop.
struct Registry {
  JexCriticalSection lock;
  bool built = false;
  std::vector<Endpoint> endpoints[2];
  std::string defaultId[2];
  std::string loopbackId;
  std::vector<std::string> cameras;
  std::vector<std::string> relativeCameras;  // also move at a speed
  // Shared ownership lets a constructed camera keep its pictures after JexDeviceVirtualReset or a
  // new camera of the same id drops the entry here.
  std::vector<std::pair<std::string, std::shared_ptr<const Clip>>> clips;  // cameras of files
  JexAudioManagerShared* detecting[2] = {nullptr, nullptr};
  JexVideoCapturerManagerShared* videoDetecting = nullptr;
  // Notifications being delivered outside the lock. The stop functions wait for 0 so that a
  // manager isn't used after its detector has stopped.
  int inFlight = 0;
};

// The one registry. Its lock is constructed on the first call, before Locked can enter it.
Registry& R() {
  static Registry registry;
  if (!registry.built) {
    JexCriticalSectionConstruct(&registry.lock);
    registry.built = true;
  }
  return registry;
}

// Holds the registry's lock for a scope. Blocks are used throughout to end that scope before a
// call that leaves this code or takes the lock again.
struct Locked {
  Locked() { JexCriticalSectionEnter(&R().lock); }
  ~Locked() { JexCriticalSectionLeave(&R().lock); }
};

// Call with the lock held, and don't keep the result after releasing it: adding or removing an
// endpoint can move the vector's elements. Returns null for an unknown id.
Endpoint* Find(JexAudioManagerKind kind, const char* id) {
  for (Endpoint& e : R().endpoints[kind])
    if (e.id == id) return &e;
  return nullptr;
}

// Delivers a change to the running detectors, playback before capture,
// without holding the registry's lock.
void NotifyAudio() {
  // The pointers are copied and inFlight raised in one locked step. A stop that clears its pointer
  // afterwards therefore sees the count and waits, while one that came earlier leaves null here.
  // The update runs unlocked because functions of the table, such as VirtualGetDeviceList, take
  // the lock themselves.
  JexAudioManagerShared* playback;
  JexAudioManagerShared* capture;
  {
    Locked l;
    playback = R().detecting[JEX_AUDIOMANAGER_Playback];
    capture = R().detecting[JEX_AUDIOMANAGER_Capturer];
    if (playback == nullptr && capture == nullptr) return;
    ++R().inFlight;
  }
  if (playback != nullptr) JexAudioPlaybackManagerInternalUpdateDevices(playback);
  if (capture != nullptr) JexAudioCapturerManagerInternalUpdateDevices(capture);
  Locked l;
  --R().inFlight;
}

// The camera counterpart of NotifyAudio, with the same count and the same reason for calling the
// manager unlocked.
void NotifyVideo() {
  JexVideoCapturerManagerShared* video;
  {
    Locked l;
    video = R().videoDetecting;
    if (video == nullptr) return;
    ++R().inFlight;
  }
  JexVideoCapturerManagerInternalAddDevices(video);
  Locked l;
  --R().inFlight;
}

// Polls, giving up the lock between looks so that a notifying thread can lower the count. It must
// not be called from inside a notification, whose own count would keep it waiting for ever.
void WaitNoneInFlight() {
  for (;;) {
    {
      Locked l;
      if (R().inFlight == 0) return;
    }
    JexThreadSleep(1000000);
  }
}

// --- the table ------------------------------------------------------------

bool VirtualModuleStart(JexAudioManagerKind) { return true; }
void VirtualModuleStop(JexAudioManagerKind) {}
bool VirtualVideoModuleStart() { return true; }
void VirtualVideoModuleStop() {}
bool VirtualBind(JexAudioManagerShared* shared) {
  // Only marks the manager as bound. The functions here reach the registry through R() and don't
  // read this pointer, and unbinding just clears it, since the registry isn't the manager's to
  // free.
  shared->platform = &R();
  return true;
}
void VirtualUnbind(JexAudioManagerShared* shared) { shared->platform = nullptr; }
bool VirtualVideoBind(JexVideoCapturerManagerShared* shared) {
  shared->platform = &R();
  return true;
}
void VirtualVideoUnbind(JexVideoCapturerManagerShared* shared) { shared->platform = nullptr; }

bool VirtualGetDeviceList(JexAudioManagerShared* shared, JexVector<JexAudioDeviceInfo>* list) {
  Locked l;
  for (const Endpoint& e : R().endpoints[shared->kind]) {
    JexAudioDeviceInfo info;
    if (JexAudioDeviceInfoConstruct(&info, e.type.c_str(), e.name.c_str(), "Virtual",
                                    e.id.c_str(), nullptr, nullptr, shared->allocator) == nullptr)
      return false;
    // The result is kept so that info is destructed whether or not the push worked. On failure,
    // the entries pushed earlier stay in the list for the caller to deal with.
    bool ok = JexVectorAudioDeviceInfoPushBack(list, &info);
    JexAudioDeviceInfoDestruct(&info);
    if (!ok) return false;
  }
  return true;
}

bool VirtualGetCameraList(JexVideoCapturerManagerShared* shared, JexVector<JexString>* ids) {
  (void)shared;
  Locked l;
  for (const std::string& id : R().cameras)
    if (!JexVectorStringAddCStr(ids, id.c_str(), true)) return false;
  return true;
}

const char* VirtualDeviceId(JexAudioManagerShared* shared, void* device) {
  return shared->kind == JEX_AUDIOMANAGER_Capturer
             ? JexAudioCapturerGetId((JexAudioCapturer*)device)
             : JexAudioPlaybackDeviceGetId((JexAudioPlaybackDevice*)device);
}

// Maps an id to the manager's own device object. Null is the normal answer when the id names a
// device that the manager has not listed, for example a default set before its endpoint was added.
void* VirtualListedDevice(JexAudioManagerShared* shared, const std::string& id) {
  if (id.empty()) return nullptr;
  for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end; ++p)
    if (id == VirtualDeviceId(shared, *p)) return *p;
  return nullptr;
}

// The id is copied out under the lock, and the manager's list is then searched without it.
void* VirtualGetDefault(JexAudioManagerShared* shared) {
  std::string id;
  {
    Locked l;
    id = R().defaultId[shared->kind];
  }
  return VirtualListedDevice(shared, id);
}

void* VirtualGetDefaultLoopback(JexAudioManagerShared* shared) {
  std::string id;
  {
    Locked l;
    id = R().loopbackId;
  }
  return VirtualListedDevice(shared, id);
}

// Looks the endpoint up in the registry itself, so unlike VirtualGetDefaultLoopback it doesn't
// depend on the manager's device list. If an assignment fails, info may be partly filled.
bool VirtualGetLoopback(JexAudioManagerShared* shared, JexAudioDeviceInfo* info) {
  (void)shared;
  Locked l;
  Endpoint* e = Find(JEX_AUDIOMANAGER_Playback, R().loopbackId.c_str());
  if (e == nullptr) return false;
  return JexStringAssignCStr(&info->id, e->id.c_str()) != nullptr &&
         JexStringAssignCStr(&info->name, e->name.c_str()) != nullptr &&
         JexStringAssignCStr(&info->type, e->type.c_str()) != nullptr;
}

bool VirtualStartDetector(JexAudioManagerShared* shared, uint32_t) {
  Locked l;
  R().detecting[shared->kind] = shared;
  return true;
}

// The order matters: clearing the pointer first keeps new notifications from picking up this
// manager, and the wait then lets those already running finish. Afterwards no notification uses
// it.
void VirtualStopDetector(JexAudioManagerShared* shared) {
  {
    Locked l;
    R().detecting[shared->kind] = nullptr;
  }
  WaitNoneInFlight();
}

bool VirtualVideoStartDetector(JexVideoCapturerManagerShared* shared) {
  Locked l;
  R().videoDetecting = shared;
  return true;
}

void VirtualVideoStopDetector(JexVideoCapturerManagerShared* shared) {
  (void)shared;
  {
    Locked l;
    R().videoDetecting = nullptr;
  }
  WaitNoneInFlight();
}

Microphone* Mic(JexAudioCapturer* c) { return (Microphone*)c->platform; }

// An endpoint that is gone does not fail construction; it only leaves voice processing reported as
// unsupported. The missing endpoint is noticed at start.
bool VirtualCapturerConstruct(JexAudioCapturer* c) {
  c->platform = new (std::nothrow) Microphone();
  Locked l;
  Endpoint* e = Find(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c));
  c->platformVoiceProcessingSupported = e != nullptr && e->microphone.platformProcessing;
  return c->platform != nullptr;
}

void VirtualCapturerDestruct(JexAudioCapturer* c) {
  delete Mic(c);
  c->platform = nullptr;
}

// Can be called again after a stop: tone, carried fraction, packet count and sound positions
// restart from zero. Fails when the endpoint has been removed in the meantime.
bool VirtualCapturerStart(JexAudioCapturer* c) {
  Locked l;
  // A loopback capturer records what its playback endpoint plays: silence
  // here.
  Endpoint* e = Find(c->loopback ? JEX_AUDIOMANAGER_Playback : JEX_AUDIOMANAGER_Capturer,
                     JexAudioCapturerGetId(c));
  if (e == nullptr) return false;
  Microphone* m = Mic(c);
  m->config = e->microphone;
  // At frequency 0 the phase stays at 0, so the tone is sin(0) = 0 for each sample.
  if (c->loopback) m->config.frequency = 0;
  m->nearEnd = c->loopback ? std::vector<float>() : e->nearEnd;
  m->noise = c->loopback ? std::vector<float>() : e->noise;
  m->nearEndAt = m->noiseAt = 0;
  m->phase = m->owed = 0;
  m->packets = 0;
  c->deviceSampleRate = m->config.sampleRate;
  c->deviceChannels = m->config.channels;
  c->deviceFormat = m->config.format;
  // Set last, so that a pushing thread that sees the flag also finds the configuration and sounds
  // in place.
  m->started = true;
  return true;
}

void VirtualCapturerStop(JexAudioCapturer* c) { Mic(c)->started = false; }
bool VirtualCapturerSetMode(JexAudioCapturer*, uint32_t mode) { return mode <= 1; }
bool VirtualCapturerHasVolume(JexAudioCapturer*) { return true; }

bool VirtualCapturerGetVolume(JexAudioCapturer* c, uint32_t* percent) {
  Locked l;
  Endpoint* e = Find(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c));
  if (e == nullptr) return false;
  *percent = e->volume;
  return true;
}

// Percent is 0 to 100; a larger value is refused, not clamped, and the old one stays.
// JexDeviceVirtualGetVolume reads the same field.
bool VirtualCapturerSetVolume(JexAudioCapturer* c, uint32_t percent) {
  Locked l;
  Endpoint* e = Find(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c));
  if (e == nullptr || percent > 100) return false;
  e->volume = percent;
  return true;
}

bool VirtualCapturerGetBoost(JexAudioCapturer* c, float* decibels) {
  Locked l;
  Endpoint* e = Find(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c));
  if (e == nullptr) return false;
  *decibels = e->boost;
  return true;
}

bool VirtualCapturerSetBoost(JexAudioCapturer* c, float decibels) {
  Locked l;
  Endpoint* e = Find(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c));
  // The range of a usual microphone boost control.
  if (e == nullptr || decibels < 0 || decibels > 30) return false;
  e->boost = decibels;
  return true;
}

// A started playback device's speaker: what it played.
struct Speaker {
  std::atomic<bool> started{false};
  std::vector<float> played;
  std::vector<float> buffer;
};

Speaker* Spk(JexAudioPlaybackDevice* d) { return (Speaker*)d->platform; }

bool VirtualPlaybackConstruct(JexAudioPlaybackDevice* d) {
  d->platform = new (std::nothrow) Speaker();
  return d->platform != nullptr;
}

void VirtualPlaybackDestruct(JexAudioPlaybackDevice* d) {
  delete Spk(d);
  d->platform = nullptr;
}

// Takes rate and channels from the endpoint, but the format is float whatever the endpoint says,
// because JexDeviceVirtualPullSpeaker reads the samples as float.
bool VirtualPlaybackStart(JexAudioPlaybackDevice* d) {
  Locked l;
  Endpoint* e = Find(JEX_AUDIOMANAGER_Playback, JexAudioPlaybackDeviceGetId(d));
  if (e == nullptr) return false;
  d->sampleRate = e->microphone.sampleRate;
  d->numChannels = e->microphone.channels;
  d->format = JEX_AUDIO_FORMAT_FL32;
  Spk(d)->played.clear();
  Spk(d)->started = true;
  return true;
}

void VirtualPlaybackStop(JexAudioPlaybackDevice* d) { Spk(d)->started = false; }
bool VirtualPlaybackSetMode(JexAudioPlaybackDevice*, uint32_t mode) { return mode <= 1; }
bool VirtualPlaybackModeSwitch(JexAudioPlaybackDevice*) { return true; }

// A virtual camera: 1280x720 and 640x480 at 5 to 30 frames a second, the
// larger in MJPG or I420, the smaller in I420.
// It pans from -170 to 170 degrees, tilts from -30 to 90 and zooms from
// 1.0 to 4.0, absolutely; one added with relative moves also moves at a
// speed (pan and tilt up to 60 degrees a second, zoom up to 2.0 a second)
// until told to stop, its position following the monotonic clock.
// Positions are kept within the ranges.
struct VirtualCamera {
  std::atomic<bool> started{false};
  uint64_t frameNumber = 0;
  double pan = 0, tilt = 0, zoom = 1.0;
  bool relative = false;
  double panSpeed = 0, tiltSpeed = 0, zoomSpeed = 0;  // per second
  // 0 means the position was never brought up to date, so the first call of Settled moves nothing.
  int64_t since = 0;  // monotonic time the position was last brought up to date
  std::atomic<uint32_t> moves{0};  // relative moves started (read by tests)
  std::shared_ptr<const Clip> clip;  // pictures from a file, or none (numbered frames)
};
constexpr int32_t kRelativePanTilt = 60, kRelativeZoom = 2;

VirtualCamera* VirtualCam(JexVideoCapturer* c) { return (VirtualCamera*)c->platform; }
double VirtualClamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
// Moves the position by the speeds over the time since the last update.
VirtualCamera* Settled(JexVideoCapturer* c) {
  VirtualCamera* k = VirtualCam(c);
  int64_t now = JexTimeGetCurrentMonotonicTime();
  double seconds = k->since != 0 ? (double)(now - k->since) / 1e9 : 0;
  k->pan = VirtualClamp(k->pan + k->panSpeed * seconds, -170, 170);
  k->tilt = VirtualClamp(k->tilt + k->tiltSpeed * seconds, -30, 90);
  k->zoom = VirtualClamp(k->zoom + k->zoomSpeed * seconds, 1.0, 4.0);
  k->since = now;
  return k;
}
bool Yes(JexVideoCapturer*) { return true; }
bool No(JexVideoCapturer*) { return false; }
bool Relative(JexVideoCapturer* c) { return VirtualCam(c)->relative; }
// Minimum and maximum of pan, then of tilt. These have to match the limits used in Settled and
// SetPanTilt, as the zoom range has to match those of Settled and SetZoom.
bool PanTiltRange(JexVideoCapturer*, double r[4]) {
  r[0] = -170;
  r[1] = 170;
  r[2] = -30;
  r[3] = 90;
  return true;
}
bool ZoomRange(JexVideoCapturer*, double r[2]) {
  r[0] = 1.0;
  r[1] = 4.0;
  return true;
}
// Fills in the range in either case; the result tells whether the camera supports relative moves
// at all.
bool VirtualRelativePanTiltRange(JexVideoCapturer* c, int32_t r[4]) {
  r[0] = r[2] = -kRelativePanTilt;
  r[1] = r[3] = kRelativePanTilt;
  return VirtualCam(c)->relative;
}
bool VirtualRelativeZoomRange(JexVideoCapturer* c, int32_t r[2]) {
  r[0] = -kRelativeZoom;
  r[1] = kRelativeZoom;
  return VirtualCam(c)->relative;
}
// Only the first read settles the position, so pan and tilt belong to the same moment.
bool GetPanTilt(JexVideoCapturer* c, double* pan, double* tilt) {
  *pan = Settled(c)->pan;
  *tilt = VirtualCam(c)->tilt;
  return true;
}
// Speeds are left alone: a camera that is moving carries on from the new position.
bool SetPanTilt(JexVideoCapturer* c, double pan, double tilt) {
  Settled(c)->pan = VirtualClamp(pan, -170, 170);
  VirtualCam(c)->tilt = VirtualClamp(tilt, -30, 90);
  return true;
}
bool GetZoom(JexVideoCapturer* c, double* zoom) {
  *zoom = Settled(c)->zoom;
  return true;
}
bool SetZoom(JexVideoCapturer* c, double zoom) {
  Settled(c)->zoom = VirtualClamp(zoom, 1.0, 4.0);
  return true;
}
// The arguments are speeds, clamped to 60 degrees a second either way, and hold until the next
// call. Two zeros stop the movement and are not counted in moves.
bool RelativeMove(JexVideoCapturer* c, double pan, double tilt) {
  if (!VirtualCam(c)->relative) return false;
  Settled(c)->panSpeed = VirtualClamp(pan, -kRelativePanTilt, kRelativePanTilt);
  VirtualCam(c)->tiltSpeed = VirtualClamp(tilt, -kRelativePanTilt, kRelativePanTilt);
  if (pan != 0 || tilt != 0) VirtualCam(c)->moves.fetch_add(1);
  return true;
}
bool RelativeZoom(JexVideoCapturer* c, double zoom) {
  if (!VirtualCam(c)->relative) return false;
  Settled(c)->zoomSpeed = VirtualClamp(zoom, -kRelativeZoom, kRelativeZoom);
  if (zoom != 0) VirtualCam(c)->moves.fetch_add(1);
  return true;
}

// Relative support and the clip are looked up once, here, so later registry changes don't affect
// this camera. The capabilities then depend on whether a clip was found.
bool VirtualCameraConstruct(JexVideoCapturer* c) {
  JexAllocator* a = c->allocator;
  VirtualCamera* camera = new (std::nothrow) VirtualCamera();
  c->platform = camera;
  if (camera == nullptr) return false;
  {
    Locked l;
    for (const std::string& id : R().relativeCameras)
      camera->relative = camera->relative || id == JexVideoCapturerGetId(c);
    for (const auto& clip : R().clips)
      if (clip.first == JexVideoCapturerGetId(c)) camera->clip = clip.second;
  }
  JexStringAssignCStr(&c->name, JexVideoCapturerGetId(c));
  if (camera->clip != nullptr) {
    // One size, one rate, "I420": what the file holds.
    const Clip& k = *camera->clip;
    c->capabilities = (JexVideoCapability*)JexAllocatorAllocateArray(a, 1, sizeof(JexVideoCapability));
    if (c->capabilities == nullptr) return false;
    c->capabilityCount = 1;
    const JexMediaFormat formats[] = {JexVideoFourcc("I420")};
    JexVideoCapabilityConstruct(&c->capabilities[0], k.width, k.height, 1.0, a);
    JexVideoFrameIntervalRange range;
    // Shortest and longest interval are the same, so the only rate on offer is the file's own.
    JexVideoFrameIntervalRangeConstruct(&range, k.interval, k.interval, 1, formats, 1, a);
    bool ok = JexVideoCapabilityAddRange(&c->capabilities[0], &range);
    JexVideoFrameIntervalRangeDestruct(&range);
    return ok;
  }
  c->capabilities = (JexVideoCapability*)JexAllocatorAllocateArray(a, 2, sizeof(JexVideoCapability));
  if (c->capabilities == nullptr) return false;
  c->capabilityCount = 2;
  const JexMediaFormat big[] = {JexVideoFourcc("MJPG"), JexVideoFourcc("I420")};
  const JexMediaFormat small[] = {JexVideoFourcc("I420")};
  JexVideoCapabilityConstruct(&c->capabilities[0], 1280, 720, 4.0, a);
  JexVideoCapabilityConstruct(&c->capabilities[1], 640, 480, 1.0, a);
  JexVideoFrameIntervalRange range;
  // Intervals in nanoseconds, the longest first: 200000000 is 5 frames a second and 33333333 is
  // 30.
  JexVideoFrameIntervalRangeConstruct(&range, 200000000, 33333333, 1, big, 2, a);
  bool ok = JexVideoCapabilityAddRange(&c->capabilities[0], &range);
  JexVideoFrameIntervalRangeDestruct(&range);
  JexVideoFrameIntervalRangeConstruct(&range, 200000000, 33333333, 1, small, 1, a);
  // The call stands before "&& ok" so that the second range is added even when the first one
  // failed.
  ok = JexVideoCapabilityAddRange(&c->capabilities[1], &range) && ok;
  JexVideoFrameIntervalRangeDestruct(&range);
  return ok;
}

// The count is needed both to destruct the elements and to free the array, so it is cleared only
// after both. Deleting the platform object also gives up this camera's share of its clip.
void VirtualCameraDestruct(JexVideoCapturer* c) {
  for (JexSizeT i = 0; i < c->capabilityCount; ++i) JexVideoCapabilityDestruct(&c->capabilities[i]);
  if (c->capabilities != nullptr)
    JexAllocatorDeallocateArray(c->allocator, c->capabilities, c->capabilityCount,
                                sizeof(JexVideoCapability));
  c->capabilities = nullptr;
  c->capabilityCount = 0;
  delete (VirtualCamera*)c->platform;
  c->platform = nullptr;
}

// A capturer can outlive its camera's entry in the registry; starting it then fails. frameNumber
// isn't reset, so numbering continues across a stop and start.
bool VirtualCameraStart(JexVideoCapturer* c) {
  {
    Locked l;
    bool present = false;
    for (const std::string& id : R().cameras) present = present || id == JexVideoCapturerGetId(c);
    if (!present) return false;
  }
  ((VirtualCamera*)c->platform)->started = true;
  return true;
}

void VirtualCameraStop(JexVideoCapturer* c) { ((VirtualCamera*)c->platform)->started = false; }

// Members not named here are null. Both relative capability questions go to the same function,
// since a camera has both kinds of relative move or neither.
const JexDevicePlatform kVirtual = {
    .name = "virtual",
    .audioManagerInitialize = &VirtualModuleStart,
    .audioManagerUninitialize = &VirtualModuleStop,
    .videoManagerInitialize = &VirtualVideoModuleStart,
    .videoManagerUninitialize = &VirtualVideoModuleStop,
    .audioManagerConstruct = &VirtualBind,
    .audioManagerDestruct = &VirtualUnbind,
    .videoManagerConstruct = &VirtualVideoBind,
    .videoManagerDestruct = &VirtualVideoUnbind,
    .audioManagerGetDeviceList = &VirtualGetDeviceList,
    .videoManagerGetDeviceList = &VirtualGetCameraList,
    .audioManagerGetDefaultDevice = &VirtualGetDefault,
    .audioManagerGetDefaultLoopbackDevice = &VirtualGetDefaultLoopback,
    .audioManagerGetLoopbackDevice = &VirtualGetLoopback,
    .audioManagerStartDeviceDetector = &VirtualStartDetector,
    .audioManagerStopDeviceDetector = &VirtualStopDetector,
    .videoManagerStartDeviceDetector = &VirtualVideoStartDetector,
    .videoManagerStopDeviceDetector = &VirtualVideoStopDetector,
    .audioCapturerConstruct = &VirtualCapturerConstruct,
    .audioCapturerDestruct = &VirtualCapturerDestruct,
    .audioCapturerStart = &VirtualCapturerStart,
    .audioCapturerStop = &VirtualCapturerStop,
    .audioCapturerSetMode = &VirtualCapturerSetMode,
    .audioCapturerHasVolumeControl = &VirtualCapturerHasVolume,
    .audioCapturerGetVolume = &VirtualCapturerGetVolume,
    .audioCapturerSetVolume = &VirtualCapturerSetVolume,
    .audioCapturerGetBoost = &VirtualCapturerGetBoost,
    .audioCapturerSetBoost = &VirtualCapturerSetBoost,
    .audioPlaybackConstruct = &VirtualPlaybackConstruct,
    .audioPlaybackDestruct = &VirtualPlaybackDestruct,
    .audioPlaybackStart = &VirtualPlaybackStart,
    .audioPlaybackStop = &VirtualPlaybackStop,
    .audioPlaybackSetMode = &VirtualPlaybackSetMode,
    .audioPlaybackIsModeSwitchSupported = &VirtualPlaybackModeSwitch,
    .videoCapturerConstruct = &VirtualCameraConstruct,
    .videoCapturerDestruct = &VirtualCameraDestruct,
    .videoCapturerStart = &VirtualCameraStart,
    .videoCapturerStop = &VirtualCameraStop,
    .videoCapturerCanPanTiltAbsolute = &Yes,
    .videoCapturerCanZoomAbsolute = &Yes,
    .videoCapturerCanPanTiltRelative = &Relative,
    .videoCapturerCanZoomRelative = &Relative,
    .videoCapturerGetAbsolutePanTiltRange = &PanTiltRange,
    .videoCapturerGetAbsoluteZoomRange = &ZoomRange,
    .videoCapturerGetRelativePanTiltRange = &VirtualRelativePanTiltRange,
    .videoCapturerGetRelativeZoomRange = &VirtualRelativeZoomRange,
    .videoCapturerGetAbsolutePanTilt = &GetPanTilt,
    .videoCapturerSetAbsolutePanTilt = &SetPanTilt,
    .videoCapturerGetAbsoluteZoom = &GetZoom,
    .videoCapturerSetAbsoluteZoom = &SetZoom,
    .videoCapturerSetRelativePanTilt = &RelativeMove,
    .videoCapturerSetRelativeZoom = &RelativeZoom,
    .videoCapturerGetPrivacyMode = &No,
};

}  // namespace

// The table is static: the caller doesn't free it, and it is the same pointer each time.
const JexDevicePlatform* JexDeviceVirtualGetPlatform(void) { return &kVirtual; }

// Empties the registry but keeps the detectors registered, so the running ones are told that the
// devices are gone. Objects already constructed keep their own copies of sounds and clips.
void JexDeviceVirtualReset(void) {
  {
    Locked l;
    for (auto& list : R().endpoints) list.clear();
    R().defaultId[0].clear();
    R().defaultId[1].clear();
    R().loopbackId.clear();
    R().cameras.clear();
    R().relativeCameras.clear();
    R().clips.clear();
  }
  NotifyAudio();
  NotifyVideo();
}

// A complete starting point: 48 kHz mono float with a 440 Hz tone at a quarter of full scale, and
// no noise, echo, skew or gaps. Callers can change single fields before adding an endpoint.
JexDeviceVirtualMicrophone JexDeviceVirtualMicrophoneDefaults(void) {
  JexDeviceVirtualMicrophone m;
  m.sampleRate = 48000;
  m.channels = 1;
  m.format = JEX_AUDIO_FORMAT_FL32;
  m.frequency = 440;
  m.amplitude = 0.25f;
  m.skewPpm = 0;
  m.gapEvery = 0;
  m.noiseAmplitude = 0;
  m.echoFrom = nullptr;
  m.echoGain = 0;
  m.echoDelayMs = 0;
  m.platformProcessing = false;
  m.nearEndPath = m.noisePath = m.echoImpulsePath = nullptr;
  return m;
}

// The endpoint is built in a local and stored as the last step, so a duplicate id, a zero rate or
// channel count, or an unusable file leaves the registry unchanged and sends no notification.
bool JexDeviceVirtualAddAudioEndpoint(JexAudioManagerKind kind, const char* id, const char* name,
                                      const char* type,
                                      const JexDeviceVirtualMicrophone* microphone) {
  {
    Locked l;
    if (Find(kind, id) != nullptr) return false;
    Endpoint e;
    e.id = id;
    e.name = name;
    e.type = type;
    e.microphone = microphone != nullptr ? *microphone : JexDeviceVirtualMicrophoneDefaults();
    if (e.microphone.sampleRate == 0 || e.microphone.channels == 0) return false;
    if (e.microphone.echoFrom != nullptr) e.echoFrom = e.microphone.echoFrom;
    // The name now lives in a string of the endpoint. The caller's pointer is dropped because it
    // need not stay valid after this call; the file paths are cleared below for the same reason.
    e.microphone.echoFrom = nullptr;
    uint32_t rate = e.microphone.sampleRate;
    if (!LoadWave(e.microphone.nearEndPath, rate, &e.nearEnd) ||
        !LoadWave(e.microphone.noisePath, rate, &e.noise) ||
        !LoadWave(e.microphone.echoImpulsePath, rate, &e.impulse))
      return false;
    e.microphone.nearEndPath = e.microphone.noisePath = e.microphone.echoImpulsePath = nullptr;
    e.heard.assign(e.impulse.size(), 0.0f);
    // Silence queued ahead of the first echo makes the delay: 48000 samples a second and 50 ms
    // give 48000 * 50 / 1000 = 2400 zeros to be read first.
    e.air.assign((size_t)e.microphone.sampleRate * e.microphone.echoDelayMs / 1000, 0.0f);
    R().endpoints[kind].push_back(e);
  }
  NotifyAudio();
  return true;
}

// A capturer already running on this endpoint can still be pushed from its own copies, without
// echo. The default and loopback ids are left as they are and resolve to nothing while no listed
// device matches.
bool JexDeviceVirtualRemoveAudioEndpoint(JexAudioManagerKind kind, const char* id) {
  {
    Locked l;
    auto& list = R().endpoints[kind];
    size_t i = 0;
    while (i < list.size() && list[i].id != id) ++i;
    if (i == list.size()) return false;
    list.erase(list.begin() + (long)i);
  }
  NotifyAudio();
  return true;
}

// The id isn't checked, so a default may be chosen before its endpoint exists. Null clears it.
void JexDeviceVirtualSetDefaultAudioEndpoint(JexAudioManagerKind kind, const char* id) {
  {
    Locked l;
    R().defaultId[kind] = id != nullptr ? id : "";
  }
  NotifyAudio();
}

void JexDeviceVirtualSetLoopbackEndpoint(const char* id) {
  {
    Locked l;
    R().loopbackId = id != nullptr ? id : "";
  }
  NotifyAudio();
}

bool JexDeviceVirtualAddCamera(const char* id) { return JexDeviceVirtualAddCameraWithMoves(id, false); }

bool JexDeviceVirtualAddCameraWithMoves(const char* id, bool relative) {
  {
    Locked l;
    for (const std::string& c : R().cameras)
      if (c == id) return false;
    R().cameras.push_back(id);
    auto& list = R().relativeCameras;
    // Removing a camera leaves its id in this list. Dropping it here makes the new argument
    // decide, not what an earlier camera of that id could do.
    list.erase(std::remove(list.begin(), list.end(), std::string(id)), list.end());
    if (relative) list.push_back(id);
  }
  NotifyVideo();
  return true;
}

// The file is read and parsed before the lock is taken, so a large one doesn't hold up other users
// of the registry. A bad file or a duplicate id adds nothing.
bool JexDeviceVirtualAddCameraFromFile(const char* id, const char* y4mPath) {
  auto clip = std::make_shared<Clip>();
  if (!LoadY4m(y4mPath, clip.get())) return false;
  {
    Locked l;
    for (const std::string& c : R().cameras)
      if (c == id) return false;
    R().cameras.push_back(id);
    auto& clips = R().clips;
    for (size_t i = 0; i < clips.size(); ++i)
      if (clips[i].first == id) clips.erase(clips.begin() + (long)i--);
    clips.emplace_back(id, clip);
  }
  NotifyVideo();
  return true;
}

// Runs the parser on bytes in memory without adding a camera. The outputs are written only on
// success, and frameBytes is then above zero, so the division is defined.
bool JexDeviceVirtualCheckY4m(const uint8_t* data, JexSizeT size, uint32_t* width,
                              uint32_t* height, int64_t* interval, uint32_t* frames) {
  Clip clip;
  if (!ParseY4m(data, size, &clip)) return false;
  *width = clip.width;
  *height = clip.height;
  *interval = clip.interval;
  *frames = (uint32_t)(clip.frames.size() / clip.frameBytes);
  return true;
}

uint32_t JexDeviceVirtualGetCameraMoves(JexVideoCapturer* capturer) {
  VirtualCamera* k = VirtualCam(capturer);
  return k != nullptr ? k->moves.load() : 0;
}

bool JexDeviceVirtualRemoveCamera(const char* id) {
  {
    Locked l;
    auto& list = R().cameras;
    size_t i = 0;
    while (i < list.size() && list[i] != id) ++i;
    if (i == list.size()) return false;
    list.erase(list.begin() + (long)i);
  }
  NotifyVideo();
  return true;
}

// Waits for notifications already being delivered; one that starts afterwards is not covered.
void JexDeviceVirtualWaitQuiet(void) { WaitNoneInFlight(); }

// Sends no notification: a running capturer picks the change up at its next packet in
// JexDeviceVirtualPushMicrophone. Only the two formats which that function can write are accepted.
bool JexDeviceVirtualSetMicrophoneFormat(const char* id, uint32_t sampleRate, uint32_t channels,
                                         JexMediaFormat format) {
  if (sampleRate == 0 || channels == 0 ||
      (format != JEX_AUDIO_FORMAT_FL32 && format != JEX_AUDIO_FORMAT_IN16))
    return false;
  Locked l;
  Endpoint* e = Find(JEX_AUDIOMANAGER_Capturer, id);
  if (e == nullptr) return false;
  e->microphone.sampleRate = sampleRate;
  e->microphone.channels = channels;
  e->microphone.format = format;
  return true;
}

// 0 is returned both for an unknown id and for a volume of zero.
uint32_t JexDeviceVirtualGetVolume(JexAudioManagerKind kind, const char* id) {
  Locked l;
  Endpoint* e = Find(kind, id);
  return e != nullptr ? e->volume : 0;
}

// Works in whole packets of 10 ms, so 25 ms produces three. Each packet takes its echo from the
// air, then sums tone, noise, echo and file sounds sample by sample. Stops with false at the first
// packet the capturer doesn't take.
bool JexDeviceVirtualPushMicrophone(JexAudioCapturer* capturer, uint32_t durationMs) {
  Microphone* m = Mic(capturer);
  if (m == nullptr || !m->started) return false;
  // A reference, not a copy, so a format change made below applies to the packet being built.
  const JexDeviceVirtualMicrophone& cfg = m->config;
  for (uint32_t t = 0; t < durationMs; t += 10) {
    // What the air brings for this packet, taken under the registry lock.
    m->echo.clear();
    {
      Locked l;
      Endpoint* e = Find(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(capturer));
      if (e != nullptr && !capturer->loopback &&
          (e->microphone.sampleRate != m->config.sampleRate ||
           e->microphone.channels != m->config.channels ||
           e->microphone.format != m->config.format)) {
        // The device changed its format: the capturer hears of it before
        // the first packet in the new one, as from a real back end.
        m->config.sampleRate = e->microphone.sampleRate;
        m->config.channels = e->microphone.channels;
        m->config.format = e->microphone.format;
        // The carried fraction was counted at the old rate and means nothing at the new one.
        m->owed = 0;
        capturer->deviceSampleRate = m->config.sampleRate;
        capturer->deviceChannels = m->config.channels;
        capturer->deviceFormat = m->config.format;
        // Raised after the three device fields, so whoever acts on the flag finds the new values.
        capturer->rebuildRepacketizer.store(true);
      }
      if (e != nullptr && !e->echoFrom.empty()) {
        size_t want = cfg.sampleRate / 100 + 1;
        size_t n = e->air.size() - e->airRead < want ? e->air.size() - e->airRead : want;
        m->echo.assign(e->air.begin() + (long)e->airRead, e->air.begin() + (long)(e->airRead + n));
        e->airRead += n;
        // Erasing from the front moves the samples that remain, so read samples are left until
        // more than 48000 have gathered instead of being erased for each packet.
        if (e->airRead > 48000) {
          e->air.erase(e->air.begin(), e->air.begin() + (long)e->airRead);
          e->airRead = 0;
        }
      }
    }
    bool isFloat = cfg.format == JEX_AUDIO_FORMAT_FL32;
    // Carries the fraction so that long runs keep the exact rate. At 48000 and a skew of 100 ppm a
    // packet is 480.048 samples: 480 are made and 0.048 is owed, until the 21st packet reaches
    // 481.008 and gets 481. Likewise 11025 gives 110, 110, 110, 111.
    double exact = cfg.sampleRate / 100.0 * (1.0 + cfg.skewPpm / 1e6) + m->owed;
    uint32_t frames = (uint32_t)exact;
    m->owed = exact - frames;
    ++m->packets;
    m->buffer.resize((size_t)frames * cfg.channels * (isFloat ? 4 : 2));
    for (uint32_t i = 0; i < frames; ++i) {
      double v = cfg.amplitude * sin(2 * M_PI * m->phase);
      if (cfg.noiseAmplitude != 0) {
        // A linear congruential generator with a fixed starting seed, so a newly constructed
        // capturer repeats the same noise. The upper 24 bits are scaled to the range from -1 up
        // to, but not including, 1.
        m->seed = m->seed * 1664525u + 1013904223u;
        v += cfg.noiseAmplitude * ((double)(m->seed >> 8) / (double)(1u << 24) * 2 - 1);
      }
      if (i < m->echo.size()) v += m->echo[i];
      v += NextOf(m->nearEnd, &m->nearEndAt) + NextOf(m->noise, &m->noiseAt);
      m->phase += cfg.frequency / cfg.sampleRate;
      // Keeps the phase within one turn, so precision isn't lost over a long run.
      m->phase -= floor(m->phase);
      for (uint32_t ch = 0; ch < cfg.channels; ++ch) {
        // Interleaved, with the same value in each channel: with two channels, frame 3 fills
        // indexes 6 and 7.
        size_t k = (size_t)i * cfg.channels + ch;
        if (isFloat)
          ((float*)m->buffer.data())[k] = (float)v;
        else
          ((int16_t*)m->buffer.data())[k] = (int16_t)lrint(v * 32767);
      }
    }
    // The packet is dropped only after it has been made, so tone, noise and echo move on as if it
    // had been lost on the way. With gapEvery 3, packets 3, 6 and 9 are left out.
    if (cfg.gapEvery != 0 && m->packets % cfg.gapEvery == 0) continue;
    if (!JexAudioCapturerAddSamples(capturer, m->buffer.data(), (uint64_t)frames * cfg.channels,
                                    cfg.format, JexTimeGetCurrentMonotonicTime()))
      return false;
  }
  return true;
}

bool JexDeviceVirtualPullSpeaker(JexAudioPlaybackDevice* device, uint32_t durationMs) {
  Speaker* s = Spk(device);
  if (s == nullptr || !s->started) return false;
  // Samples of all channels in 10 ms: 48000 / 100 * 2 = 960 for stereo.
  uint32_t count = device->sampleRate / 100 * device->numChannels;
  s->buffer.resize(count);
  for (uint32_t t = 0; t < durationMs; t += 10) {
    // Called before the lock is taken; only handing the sound to the microphones needs the
    // registry.
    JexAudioPlaybackDeviceGetSamples(device, s->buffer.data(), count);
    s->played.insert(s->played.end(), s->buffer.begin(), s->buffer.end());
    Locked l;
    for (Endpoint& e : R().endpoints[JEX_AUDIOMANAGER_Capturer]) {
      if (e.echoFrom != JexAudioPlaybackDeviceGetId(device)) continue;
      // Takes the first channel of each frame. The step cannot be zero, since adding an endpoint
      // refuses zero channels.
      for (uint32_t i = 0; i < count; i += device->numChannels) {
        float x = s->buffer[i];
        if (!e.impulse.empty()) {
          // y[n] = sum over k of h[k] x[n - k], the newest sample at heardAt.
          e.heardAt = e.heardAt == 0 ? e.heard.size() - 1 : e.heardAt - 1;
          e.heard[e.heardAt] = x;
          double y = 0;
          size_t n = e.heard.size(), at = e.heardAt;
          for (size_t k = 0; k < n; ++k) {
            y += (double)e.impulse[k] * e.heard[at];
            at = at + 1 == n ? 0 : at + 1;
          }
          x = (float)y;
        }
        // The gain is applied on the way into the queue, after the impulse response.
        e.air.push_back(x * e.microphone.echoGain);
      }
    }
  }
  return true;
}

// The count covers the samples of all channels. The pointer belongs to the device and is valid
// only until the next pull, start or destruct, which may move or free the samples.
const float* JexDeviceVirtualGetPlayed(JexAudioPlaybackDevice* device, uint64_t* count) {
  Speaker* s = Spk(device);
  *count = s != nullptr ? s->played.size() : 0;
  return s != nullptr ? s->played.data() : nullptr;
}

bool JexDeviceVirtualWritePlayed(JexAudioPlaybackDevice* device, const char* path) {
  uint64_t count = 0;
  const float* samples = JexDeviceVirtualGetPlayed(device, &count);
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  uint32_t channels = device->numChannels, rate = device->sampleRate;
  uint32_t dataBytes = (uint32_t)(count * 4);
  // Byte by byte, because WAVE header fields are little-endian whatever the machine's own order.
  auto le32 = [&](uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    fwrite(b, 1, 4, f);
  };
  auto le16 = [&](uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    fwrite(b, 1, 2, f);
  };
  fwrite("RIFF", 1, 4, f);
  le32(4 + 8 + 18 + 8 + 12 + 8 + dataBytes);
  fwrite("WAVE", 1, 4, f);
  fwrite("fmt ", 1, 4, f);
  le32(18);
  // Format tag 3 is IEEE float. The 18-byte "fmt " chunk ends with an extension size of 0.
  le16(3);
  le16((uint16_t)channels);
  le32(rate);
  le32(rate * channels * 4);
  le16((uint16_t)(channels * 4));
  le16(32);
  le16(0);
  fwrite("fact", 1, 4, f);
  le32(4);
  // The "fact" chunk counts samples per channel, so 960 stereo samples are written as 480.
  le32(channels != 0 ? (uint32_t)(count / channels) : 0);
  fwrite("data", 1, 4, f);
  le32(dataBytes);
  bool ok = fwrite(samples, 4, count, f) == count;
  // Closing comes first so that the file is closed even after a failed write. Its result counts as
  // well, because buffered data may only reach the disk here.
  return fclose(f) == 0 && ok;
}

// Delivers count frames at once, without waiting for the frame interval. The configuration is read
// once, so the whole batch has one size.
bool JexDeviceVirtualPushCamera(JexVideoCapturer* capturer, uint32_t count) {
  VirtualCamera* camera = (VirtualCamera*)capturer->platform;
  if (camera == nullptr || !camera->started) return false;
  JexVideoCapturerConfiguration config = JexVideoCapturerGetConfiguration(capturer);
  for (uint32_t i = 0; i < count; ++i) {
    JexVideoFrame frame;
    // A file's pictures in turn; otherwise every frame carries its number
    // in the first bytes of its picture.
    const Clip* clip = camera->clip.get();
    // Taken before the frame is constructed, so a frame that fails still uses up its number. With
    // a clip of three pictures, number 4 shows picture 4 % 3 = 1.
    uint64_t number = camera->frameNumber++;
    const uint8_t* picture =
        clip != nullptr
            ? clip->frames.data() + (number % (clip->frames.size() / clip->frameBytes)) * clip->frameBytes
            : nullptr;
    if (JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), config.width,
                                              config.height, picture,
                                              clip != nullptr ? clip->frameBytes : 0, nullptr,
                                              capturer->allocator, capturer->allocator) == nullptr)
      return false;
    JexVideoFrameImpl* impl = (JexVideoFrameImpl*)JexSharedPtrGet(&frame);
    // Overwrites the first eight bytes of the picture, in the machine's byte order. Pictures from
    // a file are left as they are.
    if (clip == nullptr) memcpy(impl->base.data, &number, sizeof(number));
    JexVideoCapturerOnFrame(capturer, &frame);
    // Gives up this function's own reference once the capturer has been handed the frame.
    JexSharedPtrDestruct(&frame);
  }
  return true;
}

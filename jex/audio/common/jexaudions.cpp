/*
 * Holds the noise suppression settings of a capture chain and the transform and spectrum buffer
 * sized for its rate. Construction picks the band count from the rate and undoes its earlier steps
 * on failure. Afterwards the flag and level are reached only under the lock, which must be
 * constructed first and destroyed last.
 */
#include "jex/audio/common/jexaudions.h"

#include <string.h>

namespace {
#define NS_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_NoiseSuppression, __VA_ARGS__)

// Leaves the lock when the scope ends, on early returns too. The pointer is dereferenced at once,
// so it must not be null.
struct NsLock {
  explicit NsLock(JexAudioNS* n) : ns(n) { JexCriticalSectionEnter(&ns->lock); }
  ~NsLock() { JexCriticalSectionLeave(&ns->lock); }
  JexAudioNS* ns;
};
}  // namespace

JexAudioNS* JexAudioNSConstruct(JexAudioNS* ns, uint32_t packetInterval, uint32_t sampleRate,
                                JexAllocator* allocator) {
  uint32_t bands;
  switch (sampleRate) {
    case 8000:
    case 11025:
      bands = 32;
      break;
    case 16000:
    case 22050:
    case 24000:
      bands = 48;
      break;
    case 32000:
    case 44100:
    case 48000:
      bands = 64;
      break;
    default:
      NS_LOG(JEX_LOGLEVEL_ERROR, "unsupported sample rate %u for noise suppression.", sampleRate);
      return nullptr;
  }
  memset(ns, 0, sizeof *ns);
  if (JexCriticalSectionConstruct(&ns->lock) == nullptr) return nullptr;
  ns->enabled = false;
  ns->sampleRate = sampleRate;
  ns->level = 0.5f;
  ns->packetInterval = packetInterval;
  ns->bandCount = bands;
  ns->allocator = allocator;
  // At 16000 Hz, 20 ms is 320 samples, which gives 512.
  uint32_t length = 1;
  while (length < 2 * (sampleRate / 100)) length *= 2;
  if (JexAudioRFFTConstruct(&ns->fft, length, allocator) == nullptr) {
    JexCriticalSectionDestruct(&ns->lock);
    return nullptr;
  }
  ns->spectrum = (float*)JexAllocatorAllocateArray(allocator, length, sizeof(float));
  if (ns->spectrum == nullptr) {
    JexAudioRFFTDestruct(&ns->fft);
    JexCriticalSectionDestruct(&ns->lock);
    return nullptr;
  }
  return ns;
}

void JexAudioNSDestruct(JexAudioNS* ns) {
  if (ns == nullptr) return;
  {
    // The inner scope releases the lock before it is destroyed. The buffer goes first because its
    // size is read from the transform.
    NsLock lock(ns);
    JexAllocatorDeallocateArray(ns->allocator, ns->spectrum, ns->fft.length, sizeof(float));
    ns->spectrum = nullptr;
    JexAudioRFFTDestruct(&ns->fft);
  }
  JexCriticalSectionDestruct(&ns->lock);
}

bool JexAudioNSIsEnabled(JexAudioNS* ns) {
  if (ns == nullptr) return false;
  NsLock lock(ns);
  return ns->enabled;
}

void JexAudioNSEnable(JexAudioNS* ns) {
  NsLock lock(ns);
  ns->enabled = true;
}

void JexAudioNSDisable(JexAudioNS* ns) {
  NsLock lock(ns);
  ns->enabled = false;
}

void JexAudioNSSetNsLevel(JexAudioNS* ns, float level) {
  // NaN fails both comparisons, so it is not stored either.
  if (ns != nullptr && level >= 0.0f && level <= 1.0f) {
    NsLock lock(ns);
    ns->level = level;
  }
  NS_LOG(JEX_LOGLEVEL_INFO, "ns level set to: %.2f", level);
}

float JexAudioNSGetNsLevel(JexAudioNS* ns) {
  NsLock lock(ns);
  return ns->level;
}

#undef NS_LOG

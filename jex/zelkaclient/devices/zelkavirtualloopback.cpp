// Virtual loopback.
#include "jex/zelkaclient/devices/zelkavirtualloopback.h"

#include <atomic>
#include <new>
#include <stdio.h>

#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualsource.h"

namespace {

struct LoopbackHold {
  explicit LoopbackHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~LoopbackHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

std::atomic<const ZelkaVirtualLoopbackSpeakerOps*> gSpeakerOps{nullptr};

// The capture thread; the loopback stops the capturer before it goes.
void OnFrame(JexAudioCapturer*, JexAudioFrame* frame, void* data) {
  JexSharedVoidPtr self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, static_cast<JexWeakVoidPtr*>(data)) == nullptr)
    return;
  auto* l = static_cast<ZelkaVirtualLoopback*>(self.object);
  // The source handle is replaced only by Start and Stop, which stop the
  // capturer first.
  if (auto* s = static_cast<ZelkaVirtualAudioSource*>(l->audioSource.object))
    ZelkaVirtualAudioSourceSendFrame(s, frame);
  JexSharedVoidPtrDestruct(&self);
}

void LoopbackDeleter(void* object, JexAllocator*) {
  auto* l = static_cast<ZelkaVirtualLoopback*>(object);
  JexAllocator* a = l->allocator;
  if (l->head.constructed) {
    JexSharedVoidPtrDestruct(&l->audioSource);
    JexWeakVoidPtrDestruct(&l->pairedSpeaker);
    JexCriticalSectionDestruct(&l->lock);
    JexWeakVoidPtrDestruct(&l->endpoint);
    JexWeakVoidPtrDestruct(&l->head.weakSelf);
  }
  l->~ZelkaVirtualLoopback();
  JexAllocatorDeallocate(a, l, sizeof *l);
}

}  // namespace

void ZelkaVirtualLoopbackSetSpeakerOps(const ZelkaVirtualLoopbackSpeakerOps* ops) {
  gSpeakerOps.store(ops, std::memory_order_release);
}

ZelkaVirtualLoopback* ZelkaVirtualLoopbackGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaVirtualLoopback*>(
      ZelkaApiHandleObject_(handle, &LoopbackDeleter, api, "virtual loopback"));
}

JexSharedVoidPtr* ZelkaVirtualLoopbackConstruct(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* endpoint,
                                                JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaVirtualLoopback));
  if (storage == nullptr) return nullptr;
  auto* l = new (storage) ZelkaVirtualLoopback();
  l->allocator = allocator;
  if (JexCriticalSectionConstruct(&l->lock) == nullptr ||
      JexSharedVoidPtrConstruct(handle, l, allocator, &LoopbackDeleter) == nullptr) {
    l->~ZelkaVirtualLoopback();
    JexAllocatorDeallocate(allocator, l, sizeof *l);
    return nullptr;
  }
  ZelkaApiObjectStoreSelf_(&l->head, handle);
  if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
    JexWeakVoidPtrConstructFromShared(&l->endpoint, endpoint);
  else
    JexWeakVoidPtrConstructDefault(&l->endpoint);
  JexWeakVoidPtrConstructDefault(&l->pairedSpeaker);
  JexSharedVoidPtrConstructDefault(&l->audioSource);
  l->head.constructed = 1;
  return handle;
}

bool ZelkaVirtualLoopbackIsStarted(ZelkaVirtualLoopback* l) {
  LoopbackHold hold(&l->lock);
  return l->started;
}

const JexSharedVoidPtr* ZelkaVirtualLoopbackGetAudioSource(ZelkaVirtualLoopback* l) {
  LoopbackHold hold(&l->lock);
  return JexSharedPtrIsNull(&l->audioSource) ? nullptr : &l->audioSource;
}

bool ZelkaVirtualLoopbackStart(ZelkaVirtualLoopback* l, JexAudioCapturerManager* manager) {
  LoopbackHold hold(&l->lock);
  if (l->started) return true;
  JexAudioCapturer* capturer = JexAudioCapturerManagerConstructLoopbackCapturer(manager);
  if (capturer == nullptr) return false;
  uint32_t rate = JexAudioCapturerGetSampleRate(capturer);
  uint32_t channels = JexAudioCapturerGetNumChannels(capturer);
  uint32_t interval = JexAudioCapturerGetPacketInterval(capturer);
  JexMediaFormat format = JexAudioCapturerGetFormat(capturer);
  char configuration[160];
  snprintf(configuration, sizeof configuration,
           "{\"sampleRate\":%u,\"frameInterval\":%u,\"format\":\"%s\",\"numberOfChannels\":%u}",
           rate, interval, format == JEX_AUDIO_FORMAT_FL32 ? "fl32" : "in16", channels);
  JexSharedVoidPtr endpoint;
  bool ok = JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &l->endpoint) != nullptr;
  if (ok) {
    ok = ZelkaVirtualAudioSourceConstruct(&l->audioSource, &endpoint,
                                          JexAudioCapturerGetName(capturer),
                                          JexAudioCapturerGetId(capturer), configuration,
                                          l->allocator) != nullptr;
    JexSharedVoidPtrDestruct(&endpoint);
  }
  if (ok) {
    static_cast<ZelkaVirtualAudioSource*>(l->audioSource.object)->head.userData =
        &l->head.weakSelf;
    // Keyboard-noise suppression would eat the shared sound's transients.
    JexAudioCapturerSetVoiceProcessingComponents(
        capturer, JexAudioCapturerGetVoiceProcessingComponents(capturer) &
                      ~JEX_AUDIOCAPTURER_SPECIALVOICEPROCESSING);
    JexAudioCapturerUseOldVoiceProcessing(capturer, true);
    l->capturer = capturer;
    ok = JexAudioCapturerStart(capturer, rate, channels, format, interval, &OnFrame,
                               &l->head.weakSelf);
    if (!ok) {
      JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Fail to start virtual loopback: %s (%s)",
                    JexAudioCapturerGetName(capturer), JexAudioCapturerGetId(capturer));
      JexSharedVoidPtrDestruct(&l->audioSource);
      JexSharedVoidPtrConstructDefault(&l->audioSource);
    }
  }
  if (!ok) {
    JexAudioCapturerManagerDeleteCapturer(manager, capturer);
    l->capturer = nullptr;
    return false;
  }
  l->started = true;
  return true;
}

bool ZelkaVirtualLoopbackStop(ZelkaVirtualLoopback* l, JexAudioCapturerManager* manager) {
  LoopbackHold hold(&l->lock);
  if (l->capturer != nullptr) {
    JexAudioCapturerStop(l->capturer);
    JexAudioCapturerManagerDeleteCapturer(manager, l->capturer);
    l->capturer = nullptr;
  }
  JexSharedVoidPtrDestruct(&l->audioSource);
  JexSharedVoidPtrConstructDefault(&l->audioSource);
  l->started = false;
  return true;
}

bool ZelkaVirtualLoopbackPairLocalSpeaker(ZelkaVirtualLoopback* l,
                                          const JexSharedVoidPtr* speaker) {
  const ZelkaVirtualLoopbackSpeakerOps* ops = gSpeakerOps.load(std::memory_order_acquire);
  if (ops == nullptr || speaker == nullptr || JexSharedPtrIsNull(speaker)) return false;
  // The speaker's lock first, then the loopback's.
  LoopbackHold speakerHold(ops->lock(speaker));
  JexAudioPlaybackDevice* device = ops->device(speaker);
  if (device == nullptr) return false;
  LoopbackHold hold(&l->lock);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Virtual loopback %s the speaker %s",
               l->paired ? "unpairing" : "pairing", ops->name(speaker));
  if (l->paired) {
    // Without a capturer (stopped) there is no reference left to remove.
    if (l->capturer != nullptr && !JexAudioCapturerUnregisterPlaybackDevice(l->capturer, device))
      return false;
    JexWeakVoidPtrDestruct(&l->pairedSpeaker);
    JexWeakVoidPtrConstructDefault(&l->pairedSpeaker);
    l->paired = l->echoCancellation = false;
    return true;
  }
  if (l->capturer == nullptr || !JexAudioCapturerRegisterPlaybackDevice(l->capturer, device))
    return false;
  JexWeakVoidPtrDestruct(&l->pairedSpeaker);
  JexWeakVoidPtrConstructFromShared(&l->pairedSpeaker, speaker);
  l->paired = l->echoCancellation = true;
  return true;
}

bool ZelkaVirtualLoopbackSetEchoCancellation(ZelkaVirtualLoopback* l,
                                             const JexSharedVoidPtr* speaker, bool on) {
  const ZelkaVirtualLoopbackSpeakerOps* ops = gSpeakerOps.load(std::memory_order_acquire);
  JexSharedVoidPtr endpoint, self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &l->endpoint) == nullptr) return false;
  ZelkaApiObjectPromote_(&l->head, &self);
  bool pairedNow = false;
  {
    // The endpoint's lock, then (inside the pairing) a speaker's, then the
    // loopback's: the loopback's lock is never held while a speaker's is
    // taken, so a speaker destructed meanwhile cannot deadlock with us.
    LoopbackHold endpointHold(
        ZelkaDeviceEndpoints_()->getLock(static_cast<ZelkaEndpoint*>(endpoint.object)));
    JexSharedVoidPtr paired;
    bool wasPaired;
    bool started;
    bool platform = false;
    uint32_t signalType = 1;
    {
      LoopbackHold hold(&l->lock);
      wasPaired = l->paired;
      started = l->started;
      if (l->capturer != nullptr) {
        signalType = l->capturer->signalType;
        platform = JexAudioCapturerUsesPlatformVoiceProcessing(l->capturer);
      }
      if (JexSharedVoidPtrConstructFromWeakPtr(&paired, &l->pairedSpeaker) == nullptr)
        JexSharedVoidPtrConstructDefault(&paired);
    }
    if (wasPaired && ops != nullptr && !JexSharedPtrIsNull(&paired)) {
      ZelkaVirtualLoopbackPairLocalSpeaker(l, &paired);
      ops->pairVirtualLoopback(&paired, nullptr);
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                   "Disabled the echo cancellation for the virtual loopback");
    } else if (wasPaired) {
      // The speaker is gone: its device went with it.
      LoopbackHold hold(&l->lock);
      JexWeakVoidPtrDestruct(&l->pairedSpeaker);
      JexWeakVoidPtrConstructDefault(&l->pairedSpeaker);
      l->paired = l->echoCancellation = false;
    }
    JexSharedVoidPtrDestruct(&paired);
    if (started && speaker != nullptr && on && ops != nullptr && signalType == 0 && !platform) {
      pairedNow = ZelkaVirtualLoopbackPairLocalSpeaker(l, speaker);
      if (pairedNow) ops->pairVirtualLoopback(speaker, &self);
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                   "For virtual loopback the echo cancellation %s with the speaker %s",
                   pairedNow ? "enabled" : "cannot be enabled", ops->name(speaker));
    }
  }
  JexSharedVoidPtrDestruct(&self);
  JexSharedVoidPtrDestruct(&endpoint);
  return pairedNow;
}

#include "jex/zelkaclient/devices/zelkaaudioframe.h"

#include <stdint.h>
#include <string.h>

#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

void Deleter(void* object, JexAllocator* allocator) {
  auto* x = static_cast<ZelkaAudioFrame*>(object);
  JexAudioFrameDestruct(&x->frame);
  JexStringDestruct(&x->format);
  JexAllocatorDeallocate(allocator, x, sizeof(*x));
}

}  // namespace

JexSharedVoidPtr* ZelkaAudioFrameConstruct(JexSharedVoidPtr* handle, const JexAudioFrame* frame,
                                           JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  if (frame == nullptr || JexSharedPtrGet(frame) == nullptr || allocator == nullptr)
    return nullptr;
  auto* x = static_cast<ZelkaAudioFrame*>(JexAllocatorAllocate(allocator, sizeof(ZelkaAudioFrame)));
  if (x == nullptr) return nullptr;
  *x = ZelkaAudioFrame{};
  JexStringConstructDefault(&x->format, allocator);
  JexSharedPtrConstructDefault(&x->frame);
  if (JexSharedVoidPtrConstruct(handle, x, allocator, &Deleter) == nullptr) {
    Deleter(x, allocator);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  // The property getters take the handle as writable; they only read.
  auto* source = const_cast<JexAudioFrame*>(frame);
  const JexMediaFormat format = JexAudioFrameGetFormat(source);
  x->allocator = allocator;
  x->data = JexAudioFrameGetData(source);
  x->sampleRate = JexAudioFrameGetSampleRate(source);
  x->numberOfChannels = JexAudioFrameGetNumChannels(source);
  x->numberOfSamples = JexAudioFrameGetNumSamples(source);
  char code[8];
  JexMediaFormatGetCStr(&format, code);
  x->bitsPerSample = strcmp(code, "in16") == 0 ? 16 : strcmp(code, "fl32") == 0 ? 32 : 0;
  x->size = (uint64_t)x->bitsPerSample * x->numberOfSamples >> 3;
  x->elapsedTime = JexMediaFrameGetElapsedTime(source);
  x->timestamp = JexMediaFrameGetTimestamp(source);
  x->energyPresent = JexAudioFrameHasEnergy(source);
  x->energy = JexAudioFrameGetEnergy(source);
  x->speechPresent = JexAudioFrameGetSpeechDetected(source, &x->speech);
  bool discontinuity = false;
  x->discontinuityPresent = JexAudioFrameGetDiscontinuityBit(source, &discontinuity);
  x->discontinuity = x->discontinuityPresent && discontinuity;
  if (JexStringAssignCStr(&x->format, code) == nullptr ||
      JexAudioFrameAssign(&x->frame, frame) == nullptr) {
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  return handle;
}

const ZelkaAudioFrame* ZelkaAudioFrameOf_(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<const ZelkaAudioFrame*>(
      ZelkaApiHandleRecord_(handle, &Deleter, api, "audio frame"));
}

// ---------------------------------------------------------------------------
// Exports: each reads one field of the record.

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaAudioFrameConstructCopyNative(
    const JexSharedVoidPtr* frame) {
  return zelkaapi::CopyExport(frame, "ZelkaAudioFrameConstructCopyNative",
                              [](const JexSharedVoidPtr* block, const char* api) {
                                return ZelkaAudioFrameOf_(block, api) != nullptr;
                              });
}

extern "C" ZELKA_EXPORT void ZelkaAudioFrameDestructNative(JexSharedVoidPtr* frame) {
  zelkaapi::DestructExport(frame, "ZelkaAudioFrameDestructNative",
                           [](const JexSharedVoidPtr* block, const char* api) {
                             return ZelkaAudioFrameOf_(block, api) != nullptr;
                           });
}

#define ZELKA_AUDIOFRAME_GETTER(Type, Name, field, none)                                         \
  extern "C" ZELKA_EXPORT Type ZelkaAudioFrameGet##Name##Native(const JexSharedVoidPtr* frame) { \
    ZELKA_API_HANDLES(none, &frame);                                                             \
    const ZelkaAudioFrame* x = ZelkaAudioFrameOf_(frame, "ZelkaAudioFrameGet" #Name "Native");   \
    return x != nullptr ? (Type)(x->field) : (none);                                             \
  }
ZELKA_AUDIOFRAME_GETTER(const void*, Data, data, nullptr)
ZELKA_AUDIOFRAME_GETTER(uint64_t, Size, size, 0)
ZELKA_AUDIOFRAME_GETTER(uint64_t, SampleRate, sampleRate, 0)
ZELKA_AUDIOFRAME_GETTER(uint64_t, NumberOfChannels, numberOfChannels, 0)
ZELKA_AUDIOFRAME_GETTER(uint64_t, NumberOfSamples, numberOfSamples, 0)
ZELKA_AUDIOFRAME_GETTER(uint32_t, BitsPerSample, bitsPerSample, 0)
ZELKA_AUDIOFRAME_GETTER(int64_t, ElapsedTime, elapsedTime, INT64_MAX)
ZELKA_AUDIOFRAME_GETTER(int64_t, Timestamp, timestamp, INT64_MAX)
ZELKA_AUDIOFRAME_GETTER(bool, EnergyBitPresent, energyPresent, false)
ZELKA_AUDIOFRAME_GETTER(int32_t, Energy, energy, -96)
ZELKA_AUDIOFRAME_GETTER(bool, SpeechBitPresent, speechPresent, false)
ZELKA_AUDIOFRAME_GETTER(bool, Speech, speech, false)
ZELKA_AUDIOFRAME_GETTER(bool, DiscontinuityBitPresent, discontinuityPresent, false)
ZELKA_AUDIOFRAME_GETTER(bool, Discontinuity, discontinuity, false)
ZELKA_AUDIOFRAME_GETTER(void*, UserData, userData, nullptr)
#undef ZELKA_AUDIOFRAME_GETTER

extern "C" ZELKA_EXPORT const char* ZelkaAudioFrameGetFormatNative(const JexSharedVoidPtr* frame) {
  ZELKA_API_HANDLES("", &frame);
  const ZelkaAudioFrame* x = ZelkaAudioFrameOf_(frame, "ZelkaAudioFrameGetFormatNative");
  return x != nullptr ? ZelkaApiTextResult_(&x->format) : "";
}

extern "C" ZELKA_EXPORT void ZelkaAudioFrameSetUserDataNative(JexSharedVoidPtr* frame,
                                                              void* userData) {
  ZELKA_API_HANDLES(, &frame);
  auto* x = const_cast<ZelkaAudioFrame*>(
      ZelkaAudioFrameOf_(frame, "ZelkaAudioFrameSetUserDataNative"));
  if (x != nullptr) x->userData = userData;
}

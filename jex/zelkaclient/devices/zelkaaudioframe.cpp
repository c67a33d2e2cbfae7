/*
 * Copies the figures of a framework audio frame into one record and hands that record out behind a
 * shared handle. Construction allocates the record, gives it to the handle, fills in the figures
 * and shares the frame last. Deleter undoes all of it, whether the last reference goes or
 * construction fails. A handle is turned back into its record by the lookup at the end.
 */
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
    // No handle owns the record yet, so it is deleted by hand. Its string and frame were
    // constructed beforehand because Deleter destructs both.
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
  // 960 samples of 16 bits give 960 * 16 >> 3 = 1920 bytes. An unknown format has 0 bits and so
  // size 0.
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
    // The handle owns the record by now, so destructing the handle is enough.
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  return handle;
}

ZelkaAudioFrame* ZelkaAudioFrameOf_(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaAudioFrame*>(ZelkaApiHandleRecord_(handle, &Deleter, api, "audio frame"));
}

// The library side of the C99 audio frame test: builds the frame a
// microphone frame listener receives and releases it afterwards.
#include <stdint.h>

#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/zelkaapi.h"
#include "jex/zelkaclient/zelkaaudioframe.h"

extern "C" JexSharedVoidPtr* CapiTestMakeAudioFrame(void) {
  std::vector<int16_t> samples(960);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)i;
  JexMediaFormat in16 = 0;
  JexMediaFormatConstructFromCStr(&in16, "in16");
  JexAudioFrame frame;
  if (JexAudioFrameImplConstruct(&frame, in16, samples.data(), 1920, 960, 48000, 2, nullptr,
                                 JexMemoryGetAllocator()) == nullptr)
    return nullptr;
  JexAudioFrameSetEnergy(&frame, -30);
  JexAudioFrameSetSpeechDetected(&frame, true);
  JexMediaFrameSetTimes(&frame, 500, 1000);
  JexSharedVoidPtr* handle = ZelkaApiHandleAllocate_();
  if (handle != nullptr && ZelkaAudioFrameConstruct(handle, &frame, JexMemoryGetAllocator()) ==
                               nullptr) {
    ZelkaApiHandleFree_(handle);
    handle = nullptr;
  }
  JexAudioFrameDestruct(&frame);
  return handle;
}

extern "C" void CapiTestReleaseAudioFrame(JexSharedVoidPtr* frame) {
  ZelkaApiHandleDestruct_(frame, "CapiTestReleaseAudioFrame");
}

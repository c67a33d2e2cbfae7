// Reads arbitrary bytes as a virtual audio source's configuration text: a
// refused text changes nothing, an accepted one leaves a rate and channel
// count within bounds, and the configuration read back parses again with
// the same values.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"

namespace virtualaudioconfiguration_fuzz {

namespace {

ZelkaVirtualAudioSource* Source() {
  static JexSharedVoidPtr handle;
  static ZelkaVirtualAudioSource* source = [] {
    ZelkaVirtualAudioSourceConstruct(&handle, nullptr, "fuzz", "fuzz", nullptr,
                                     JexMemoryGetAllocator());
    return static_cast<ZelkaVirtualAudioSource*>(handle.object);
  }();
  return source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZelkaVirtualAudioSource* s = Source();
  if (s == nullptr) abort();
  // The texts arrive NUL-terminated; an embedded NUL ends them early.
  std::string text(reinterpret_cast<const char*>(data), size);
  ZelkaVirtualAudioFormat before = ZelkaVirtualAudioSourceGetFormat(s);
  bool accepted = ZelkaVirtualAudioSourceSetConfiguration(s, text.c_str());
  ZelkaVirtualAudioFormat after = ZelkaVirtualAudioSourceGetFormat(s);
  if (!accepted && memcmp(&before, &after, sizeof before) != 0) abort();
  if (after.sampleRate == 0 || after.sampleRate > ZELKA_VIRTUALAUDIOSOURCE_MAX_SAMPLE_RATE ||
      after.numChannels == 0 || after.numChannels > ZELKA_VIRTUALAUDIOSOURCE_MAX_CHANNELS)
    abort();
  const char* back = ZelkaVirtualAudioSourceGetConfiguration(s);
  if (back == nullptr) return 0;
  JexJson doc;
  if (JexJsonConstruct(&doc, back, JexMemoryGetAllocator()) == nullptr) abort();
  if (JexJsonGetUint(JexJsonObjectGet(&doc, "sampleRate")) != after.sampleRate ||
      JexJsonGetUint(JexJsonObjectGet(&doc, "numberOfChannels")) != after.numChannels)
    abort();
  JexJsonDestruct(&doc);
  return 0;
}

}  // namespace virtualaudioconfiguration_fuzz

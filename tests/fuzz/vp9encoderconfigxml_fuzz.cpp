// libFuzzer target: arbitrary bytes read as a VP9 encoder configuration
// document, the configuration written, and the written text read again: it
// must read and write back unchanged.
#include "fuzz/xmlroundtrip.h"
#include "jex/video/vp9/codec/encoder/jexvp9encconfigxml.h"

namespace vp9encoderconfigxml_fuzz {

namespace {

JexVp9EncoderConfig* ReadVp9Config(const char* text, size_t length, JexAllocator* allocator) {
  auto* config = new JexVp9EncoderConfig;
  if (JexVp9EncoderConfigFromXml(config, text, length, allocator) == nullptr) {
    delete config;
    return nullptr;
  }
  return config;
}

void FreeVp9Config(JexVp9EncoderConfig* config) {
  JexVp9EncoderConfigDestruct(config);
  delete config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jexfuzz::XmlRoundTrip(
      data, size, ReadVp9Config,
      [](const JexVp9EncoderConfig* c, JexString* out) {
        return JexVp9EncoderConfigAppendXml(c, "JexVp9EncoderConfig", nullptr,
                                            JEX_VP9ENCODERCONFIGAUTO_NAMESPACE, nullptr, 0, out);
      },
      FreeVp9Config);
}

}  // namespace vp9encoderconfigxml_fuzz

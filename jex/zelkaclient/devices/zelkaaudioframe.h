// The audio frame the application's microphone frame listeners receive: an
// API object over a framework audio frame whose figures are read once, when
// the wrapper is built. The wrapper shares the framework frame, so the
// samples stay valid while any handle of it exists. No lock: only the
// user-data word changes after construction.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAAUDIOFRAME_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAAUDIOFRAME_H

#include "jex/audio/common/jexaudioframe.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexstring.h"
#include "zelkaapi_audioframe.h"

// The record behind an audio frame handle.
struct ZelkaAudioFrame {
  JexAllocator* allocator;
  void* userData;            // the application's word, null at construction
  const void* data;          // first byte of the samples
  uint64_t size;             // bitsPerSample * numberOfSamples / 8
  uint64_t sampleRate;       // per channel
  uint64_t numberOfChannels;
  uint64_t numberOfSamples;  // over all channels
  uint32_t bitsPerSample;    // 16 "in16", 32 "fl32", else 0
  JexString format;          // the format code as text
  JexTime elapsedTime;       // INT64_MAX when absent
  JexTime timestamp;         // INT64_MAX when absent
  bool energyPresent;
  int32_t energy;            // dB; -96 when absent
  bool speechPresent;
  bool speech;
  bool discontinuityPresent;
  bool discontinuity;
  JexAudioFrame frame;       // shares the samples
};

// Wraps a framework frame: handle gets the only reference. Null (handle
// empty, nothing left allocated) for an empty frame or when memory runs
// out.
JexSharedVoidPtr* ZelkaAudioFrameConstruct(JexSharedVoidPtr* handle, const JexAudioFrame* frame,
                                           JexAllocator* allocator);

// The record behind a handle; null (logged under api) for a null or empty
// handle. Its figures never change; the application's word is the one
// member an export sets.
ZelkaAudioFrame* ZelkaAudioFrameOf_(const JexSharedVoidPtr* handle, const char* api);

#endif

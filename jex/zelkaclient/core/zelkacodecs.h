// The codec descriptions the endpoint offers, the lists built from them and
// the audio format record of local and remote audio devices.
//
// A description is a shared object behind a JexSharedPtr handle: a list
// holds one strong reference per entry, and an audio description "with
// RED" holds one on its RED description. Descriptions are immutable once
// built, so any thread may read them.
#ifndef JEX_ZELKACLIENT_CORE_ZELKACODECS_H
#define JEX_ZELKACLIENT_CORE_ZELKACODECS_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/utils/jexvectorstring.h"

struct JexEncoderRecord;
struct JexDecoderRecord;

struct ZelkaAudioCodec {
  bool constructed;
  JexAllocator* allocator;
  JexString name;  // "OPUS", "SPEEX", "RED", "PCMU"
  const JexEncoderRecord* encoder;
  const void* extra;  // null for every built-in codec
  const JexDecoderRecord* decoder;
  uint64_t parameter;
  bool hasRedundancy;
  JexSharedPtr redundancy;  // the RED description, when hasRedundancy
  int32_t sampleRate;
  int32_t channels;
  JexString key;          // "%s_%d_%d_%s": OPUS_48000_2_RED, SPEEX_16000_1_
  JexString displayName;  // "%s %dHz %dch %s"
};

struct ZelkaVideoCodec {
  bool constructed;
  JexAllocator* allocator;
  JexString name;  // "VP8", "preVP9"
  const JexEncoderRecord* encoder;
  const void* extra;
  const JexDecoderRecord* decoder;
  uint64_t parameter;
  JexVector<JexStringPair> parameters;
  int32_t clockRate;
  JexString key;
  JexString displayName;
};

// Null (handle empty) when memory runs out. red may be null.
JexSharedPtr* ZelkaAudioCodecConstruct(JexSharedPtr* handle, const char* name,
                                       const JexEncoderRecord* encoder, const void* extra,
                                       const JexDecoderRecord* decoder, uint64_t parameter,
                                       int32_t sampleRate, int32_t channels,
                                       const JexSharedPtr* red, JexAllocator* allocator);
JexSharedPtr* ZelkaVideoCodecConstruct(JexSharedPtr* handle, const char* name,
                                       const JexEncoderRecord* encoder, const void* extra,
                                       const JexDecoderRecord* decoder, uint64_t parameter,
                                       const JexVector<JexStringPair>* parameters,
                                       int32_t clockRate, JexAllocator* allocator);
// The RED description of an audio codec, or null.
const JexSharedPtr* ZelkaAudioCodecGetRedundancy(const JexSharedPtr* handle);
int32_t ZelkaVideoCodecGetClockRate(const JexSharedPtr* handle);
// A copy of a video codec's parameters into out (constructed); false when
// it cannot be made.
bool ZelkaVideoCodecGetParameters(const JexSharedPtr* handle, JexVector<JexStringPair>* out);

// Lists: vectors of handles. A description that cannot be built is left
// out and the builder still returns true.
void ZelkaCodecListConstruct(JexVector<JexSharedPtr>* list, JexAllocator* allocator);
void ZelkaCodecListDestruct(JexVector<JexSharedPtr>* list);
// Appends a strong reference; false (the list unchanged) when it cannot grow.
bool ZelkaCodecListPushBack(JexVector<JexSharedPtr>* list, const JexSharedPtr* handle);
// A copy with one more reference per entry; false (out empty) on failure.
bool ZelkaCodecListCopy(JexVector<JexSharedPtr>* out, const JexVector<JexSharedPtr>* list);
bool ZelkaCodecListAddOpus(JexVector<JexSharedPtr>* list, int32_t rate, int32_t channels,
                           bool red, JexAllocator* allocator);
bool ZelkaCodecListAddSpeex(JexVector<JexSharedPtr>* list, int32_t rate, int32_t channels,
                            bool red, JexAllocator* allocator);
bool ZelkaCodecListAddPcmu(JexVector<JexSharedPtr>* list, JexAllocator* allocator);
bool ZelkaCodecListAddPreVp9(JexVector<JexSharedPtr>* list, JexAllocator* allocator);
bool ZelkaCodecListAddVp8(JexVector<JexSharedPtr>* list, JexAllocator* allocator);
// "preVP9" with the layered VP9 encoder as well as its decoder: a sender
// picks it and sends spatial and temporal layers.
bool ZelkaCodecListAddLayeredVp9(JexVector<JexSharedPtr>* list, JexAllocator* allocator);
// "preVP9" (sending layered VP9 when layered is set, else receiving only)
// then "VP8".
bool ZelkaCodecListBuildVideoLayered(JexVector<JexSharedPtr>* list, bool layered,
                                     JexAllocator* allocator);
// Opus with RED and without (48 kHz stereo), Speex with RED and without at
// 32 and 16 kHz mono, PCMU; the form without Opus starts at Speex.
bool ZelkaCodecListBuildAudio(JexVector<JexSharedPtr>* list, bool withOpus,
                              JexAllocator* allocator);
// "preVP9" then "VP8", both at 90000 Hz.
bool ZelkaCodecListBuildVideo(JexVector<JexSharedPtr>* list, JexAllocator* allocator);

// Audio format record: a plain value.
struct ZelkaCodecAudioFormat {
  JexMediaFormat format;  // e.g. "fl32" or "in16"
  int32_t sampleRate;
  int32_t channels;
  int32_t bitsPerSample;  // 32 for "fl32", 16 for "in16", else 0; derived
  uint64_t frameInterval;  // milliseconds
};
// "fl32", 32000 Hz, 1 channel, 32 bits, 20 ms.
ZelkaCodecAudioFormat ZelkaCodecAudioFormatDefault(void);
ZelkaCodecAudioFormat ZelkaCodecAudioFormatMake(JexMediaFormat format, int32_t sampleRate, int32_t channels,
                                      uint64_t frameInterval);

#endif

// Codec descriptions, the offered lists and the audio format record.
#include "jex/zelkaclient/core/zelkacodecs.h"

#include <string.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"
#include "jex/video/vp9/plugin/client/jexvp9svcencoderplugin.h"
#include "samples/audiopluginsamples/jexaudioplugin.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace {

// Builds the shared, immutable descriptions of audio and video codecs, collects handles to them in
// ordered lists, and fills in audio format records. A list builder calls the per-codec adders,
// which construct a description behind a handle, append the handle and then drop their own
// reference, so the list ends up as the owner. Storage comes from the caller's allocator and goes
// back to it through a deleter once the last handle is released. A flag set as the last
// construction step tells the deleter whether members exist to be destructed.
template <typename T>
void Free_(void* object, JexAllocator* allocator) {
  JexAllocatorDeallocate(allocator, object, sizeof(T));
}

// Runs when the last strong reference to an audio description goes. Members are touched only when
// constructed is set; a half-built description has already had its strings undone by the
// constructor, so only its storage is freed here. Releasing redundancy may in turn delete the RED
// description if no other handle holds it.
void AudioDeleter_(void* object, JexAllocator* allocator) {
  auto* c = static_cast<ZelkaAudioCodec*>(object);
  if (c->constructed) {
    JexStringDestruct(&c->displayName);
    JexStringDestruct(&c->key);
    JexStringDestruct(&c->name);
    if (c->hasRedundancy) JexSharedPtrDestruct(&c->redundancy);
  }
  Free_<ZelkaAudioCodec>(object, allocator);
}

// As for audio, but parameters needs no flag of its own: a constructed video description always
// has a vector there, if only an empty one.
void VideoDeleter_(void* object, JexAllocator* allocator) {
  auto* c = static_cast<ZelkaVideoCodec*>(object);
  if (c->constructed) {
    JexStringDestruct(&c->displayName);
    JexStringDestruct(&c->key);
    JexStringDestruct(&c->name);
    JexVectorStringPairDestruct(&c->parameters);
  }
  Free_<ZelkaVideoCodec>(object, allocator);
}

// Builds and appends one description; the builder's own reference goes.
template <typename Build>
bool Add_(JexVector<JexSharedPtr>* list, Build build) {
  JexSharedPtr handle;
  if (build(&handle) == nullptr) return true;  // left out, nothing logged
  ZelkaCodecListPushBack(list, &handle);
  JexSharedPtrDestruct(&handle);
  return true;
}

// With red set, a RED description of the same rate and channels is built first and tied to the
// codec's description. The RED one never gets a list entry of its own; it is reached through
// ZelkaAudioCodecGetRedundancy.
bool AddAudio_(JexVector<JexSharedPtr>* list, const char* name, const JexEncoderRecord* encoder,
               const JexDecoderRecord* decoder, int32_t rate, int32_t channels, bool red,
               JexAllocator* allocator) {
  JexSharedPtr redHandle;
  // Made empty even when red is false, because the release at the end runs in both cases.
  JexSharedPtrConstructDefault(&redHandle);
  // When the RED description cannot be built the codec is left out altogether, rather than being
  // offered under a key that promises RED.
  if (red && ZelkaAudioCodecConstruct(&redHandle, "RED", JexRedEncoderPlugInGetRecord(), nullptr,
                                      JexRedDecoderPlugInGetRecord(), 0, rate, channels, nullptr,
                                      allocator) == nullptr)
    return true;
  Add_(list, [&](JexSharedPtr* h) {
    return ZelkaAudioCodecConstruct(h, name, encoder, nullptr, decoder, 0, rate, channels,
                                    red ? &redHandle : nullptr, allocator);
  });
  // Drops the local reference; the codec's description took its own while it was built.
  JexSharedPtrDestruct(&redHandle);
  return true;
}

}  // namespace

// Overwrites handle without releasing what it held, so pass one that owns nothing. Once handle has
// been checked for null, each failure leaves it empty. The encoder, decoder and extra pointers are
// stored as given and the deleter never frees them, so they must outlive the description.
JexSharedPtr* ZelkaAudioCodecConstruct(JexSharedPtr* handle, const char* name,
                                       const JexEncoderRecord* encoder, const void* extra,
                                       const JexDecoderRecord* decoder, uint64_t parameter,
                                       int32_t sampleRate, int32_t channels,
                                       const JexSharedPtr* red, JexAllocator* allocator) {
  if (handle == nullptr) return nullptr;
  JexSharedPtrConstructDefault(handle);
  if (name == nullptr || allocator == nullptr) return nullptr;
  auto* c = static_cast<ZelkaAudioCodec*>(JexAllocatorAllocate(allocator, sizeof(ZelkaAudioCodec)));
  if (c == nullptr) return nullptr;
  // Clears constructed and hasRedundancy, which the deleter reads: from the moment the handle owns
  // the storage, a release must find constructed false until all members exist.
  memset(c, 0, sizeof(*c));
  c->allocator = allocator;
  // Before this succeeds the storage belongs to this function and is freed directly; afterwards
  // only a release of the handle may free it.
  if (JexSharedPtrConstruct(handle, c, allocator, &AudioDeleter_) == nullptr) {
    Free_<ZelkaAudioCodec>(c, allocator);
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  c->encoder = encoder;
  c->extra = extra;
  c->decoder = decoder;
  c->parameter = parameter;
  c->sampleRate = sampleRate;
  c->channels = channels;
  // Each step runs only if the one before succeeded, so the flags show how far construction got.
  // For "OPUS", 48000, 2 with RED the key is "OPUS_48000_2_RED" and the display name "OPUS 48000Hz
  // 2ch with RED"; without RED the key is "OPUS_48000_2_", keeping its last underscore, so the two
  // variants have different keys.
  bool ok = JexStringConstructCStr(&c->name, name, allocator) != nullptr;
  bool key = ok && JexStringConstructFormatted(&c->key, allocator, "%s_%d_%d_%s", name, sampleRate,
                                               channels, red != nullptr ? "RED" : "") != nullptr;
  bool display = key && JexStringConstructFormatted(&c->displayName, allocator, "%s %dHz %dch %s",
                                                    name, sampleRate, channels,
                                                    red != nullptr ? "with RED" : "") != nullptr;
  // Undoes only the strings that were made, in reverse order. The display name needs no undoing,
  // since its failure is what leads here at the latest.
  if (!display) {
    if (key) JexStringDestruct(&c->key);
    if (ok) JexStringDestruct(&c->name);
    JexSharedPtrDestruct(handle);  // not constructed: the deleter frees the storage only
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  // Taken after the last step that can fail, so the failure path never has a RED reference to give
  // back.
  if (red != nullptr) {
    JexSharedPtrConstructCopy(&c->redundancy, red);
    c->hasRedundancy = true;
  }
  // Must stay last: from here on the deleter destructs every member.
  c->constructed = true;
  return handle;
}

// Follows the same ownership steps as the audio constructor. A null parameters gives an empty
// vector. The key and the display name are both just the name, so two video descriptions of the
// same name have equal keys.
JexSharedPtr* ZelkaVideoCodecConstruct(JexSharedPtr* handle, const char* name,
                                       const JexEncoderRecord* encoder, const void* extra,
                                       const JexDecoderRecord* decoder, uint64_t parameter,
                                       const JexVector<JexStringPair>* parameters,
                                       int32_t clockRate, JexAllocator* allocator) {
  if (handle == nullptr) return nullptr;
  JexSharedPtrConstructDefault(handle);
  if (name == nullptr || allocator == nullptr) return nullptr;
  auto* c = static_cast<ZelkaVideoCodec*>(JexAllocatorAllocate(allocator, sizeof(ZelkaVideoCodec)));
  if (c == nullptr) return nullptr;
  memset(c, 0, sizeof(*c));
  c->allocator = allocator;
  if (JexSharedPtrConstruct(handle, c, allocator, &VideoDeleter_) == nullptr) {
    Free_<ZelkaVideoCodec>(c, allocator);
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  c->encoder = encoder;
  c->extra = extra;
  c->decoder = decoder;
  c->parameter = parameter;
  c->clockRate = clockRate;
  // The parameters come first in the chain, so they are the last to be undone below.
  bool params = (parameters != nullptr
                     ? JexVectorStringPairConstructCopy(&c->parameters, parameters)
                     : JexVectorStringPairConstructDefault(&c->parameters, allocator)) != nullptr;
  bool named = params && JexStringConstructCStr(&c->name, name, allocator) != nullptr;
  bool key = named && JexStringConstructCStr(&c->key, name, allocator) != nullptr;
  bool display = key && JexStringConstructCStr(&c->displayName, name, allocator) != nullptr;
  if (!display) {
    if (key) JexStringDestruct(&c->key);
    if (named) JexStringDestruct(&c->name);
    if (params) JexVectorStringPairDestruct(&c->parameters);
    JexSharedPtrDestruct(handle);
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  c->constructed = true;
  return handle;
}

// Returns a pointer into the description, without a new reference: it is good only while the
// description lives, so copy the handle to keep it longer. The object is cast unchecked, so the
// handle must be one of an audio codec.
const JexSharedPtr* ZelkaAudioCodecGetRedundancy(const JexSharedPtr* handle) {
  const auto* c = handle != nullptr ? static_cast<const ZelkaAudioCodec*>(handle->object) : nullptr;
  return c != nullptr && c->hasRedundancy ? &c->redundancy : nullptr;
}

// Gives 0 for a null handle or one without an object. The handle must be one of a video codec, as
// nothing here checks the kind.
int32_t ZelkaVideoCodecGetClockRate(const JexSharedPtr* handle) {
  const auto* c = handle != nullptr ? static_cast<const ZelkaVideoCodec*>(handle->object) : nullptr;
  return c != nullptr ? c->clockRate : 0;
}

// When the handle has no object, out is not touched at all, so destruct out only after true.
bool ZelkaVideoCodecGetParameters(const JexSharedPtr* handle, JexVector<JexStringPair>* out) {
  const auto* c = handle != nullptr ? static_cast<const ZelkaVideoCodec*>(handle->object) : nullptr;
  return c != nullptr && JexVectorStringPairConstructCopy(out, &c->parameters) != nullptr;
}

// Allocates nothing; the first append does. Anything list held before is overwritten, not
// released.
void ZelkaCodecListConstruct(JexVector<JexSharedPtr>* list, JexAllocator* allocator) {
  list->allocator = allocator;
  list->begin = list->end = list->capacityEnd = nullptr;
}

// Releases each entry's reference, then the storage, whose size is counted up to capacityEnd
// because that is what was allocated. The allocator stays set, so the emptied list can be appended
// to again.
void ZelkaCodecListDestruct(JexVector<JexSharedPtr>* list) {
  for (JexSharedPtr* p = list->begin; p != list->end; ++p) JexSharedPtrDestruct(p);
  if (list->begin != nullptr)
    JexAllocatorDeallocateArray(list->allocator, list->begin,
                                (JexSizeT)(list->capacityEnd - list->begin), sizeof(JexSharedPtr));
  list->begin = list->end = list->capacityEnd = nullptr;
}

bool ZelkaCodecListPushBack(JexVector<JexSharedPtr>* list, const JexSharedPtr* handle) {
  // Full, or still without storage. Capacity goes 0, 2, 4, 8: the seven audio entries with Opus
  // take three allocations and leave one slot free.
  if (list->end == list->capacityEnd) {
    const JexSizeT count = (JexSizeT)(list->end - list->begin);
    const JexSizeT grown = count == 0 ? 2 : count * 2;
    auto* storage = static_cast<JexSharedPtr*>(
        JexAllocatorAllocateArray(list->allocator, grown, sizeof(JexSharedPtr)));
    // Nothing in the list has changed yet, which is what keeps it intact on failure.
    if (storage == nullptr) return false;
    // Handles are moved as raw bytes: the old slots are freed without being destructed, so the
    // reference counts stay right. Destructing them as well would release each entry twice.
    if (count > 0) memcpy(storage, list->begin, count * sizeof(JexSharedPtr));
    if (list->begin != nullptr)
      JexAllocatorDeallocateArray(list->allocator, list->begin,
                                  (JexSizeT)(list->capacityEnd - list->begin), sizeof(JexSharedPtr));
    list->begin = storage;
    list->end = storage + count;
    list->capacityEnd = storage + grown;
  }
  // Takes a further reference; the caller still owns and must release its own.
  JexSharedPtrConstructCopy(list->end, handle);
  ++list->end;
  return true;
}

// The copy shares the descriptions and uses the source list's allocator. out is overwritten
// without being released, so it must not own anything on entry.
bool ZelkaCodecListCopy(JexVector<JexSharedPtr>* out, const JexVector<JexSharedPtr>* list) {
  ZelkaCodecListConstruct(out, list->allocator);
  for (const JexSharedPtr* p = list->begin; p != list->end; ++p)
    if (!ZelkaCodecListPushBack(out, p)) {
      // Gives back the references taken so far, which leaves out empty.
      ZelkaCodecListDestruct(out);
      return false;
    }
  return true;
}

bool ZelkaCodecListAddOpus(JexVector<JexSharedPtr>* list, int32_t rate, int32_t channels, bool red,
                           JexAllocator* allocator) {
  return AddAudio_(list, "OPUS", JexOpusEncoderPlugInGetRecord(), JexOpusDecoderPlugInGetRecord(),
                   rate, channels, red, allocator);
}

bool ZelkaCodecListAddSpeex(JexVector<JexSharedPtr>* list, int32_t rate, int32_t channels,
                            bool red, JexAllocator* allocator) {
  return AddAudio_(list, "SPEEX", JexSpeexEncoderPlugInGetRecord(),
                   JexSpeexDecoderPlugInGetRecord(), rate, channels, red, allocator);
}

// Rate and channels are fixed at 8000 Hz mono, the form PCMU has in RTP, and there is no RED
// variant. The key is "PCMU_8000_1_".
bool ZelkaCodecListAddPcmu(JexVector<JexSharedPtr>* list, JexAllocator* allocator) {
  return AddAudio_(list, "PCMU", JexPcmuEncoderRecord(), JexPcmuDecoderPlugInGetRecord(), 8000, 1,
                   false, allocator);
}

// Layered VP9 is offered with its decoder only: its encoder codes key
// frames alone so far (no inter coding, no rate control), and a sender
// skips a description without an encoder when it picks its codec, so VP8
// is what goes out while a peer's layered VP9 can still be decoded.
bool ZelkaCodecListAddPreVp9(JexVector<JexSharedPtr>* list, JexAllocator* allocator) {
  return Add_(list, [&](JexSharedPtr* h) {
    return ZelkaVideoCodecConstruct(h, "preVP9", nullptr, nullptr,
                                    JexVp9SvcDecoderPlugInGetRecord(), 0, nullptr, 90000,
                                    allocator);
  });
}

// Uses the same name, and so the same key, as the decode-only form;
// ZelkaCodecListBuildVideoLayered puts just one of the two in a list.
bool ZelkaCodecListAddLayeredVp9(JexVector<JexSharedPtr>* list, JexAllocator* allocator) {
  return Add_(list, [&](JexSharedPtr* h) {
    return ZelkaVideoCodecConstruct(h, "preVP9", JexVp9SvcEncoderPlugInGetRecord(), nullptr,
                                    JexVp9SvcDecoderPlugInGetRecord(), 0, nullptr, 90000,
                                    allocator);
  });
}

// Differs from the plain video list only in its first entry, which here has an encoder too. The
// order of the calls is the order of the list.
bool ZelkaCodecListBuildVideoLayered(JexVector<JexSharedPtr>* list, bool layered,
                                     JexAllocator* allocator) {
  if (!layered) return ZelkaCodecListBuildVideo(list, allocator);
  ZelkaCodecListAddLayeredVp9(list, allocator);
  ZelkaCodecListAddVp8(list, allocator);
  return true;
}

bool ZelkaCodecListAddVp8(JexVector<JexSharedPtr>* list, JexAllocator* allocator) {
  return Add_(list, [&](JexSharedPtr* h) {
    return ZelkaVideoCodecConstruct(h, "VP8", JexVp8EncoderPlugInGetRecord(), nullptr,
                                    JexVp8DecoderPlugInGetRecord(), 0, nullptr, 90000, allocator);
  });
}

// Appends to whatever list already holds, so construct it first. Each RED variant goes directly
// before its plain one, and higher rates before lower ones; code that walks the list from the
// front meets them in that order.
bool ZelkaCodecListBuildAudio(JexVector<JexSharedPtr>* list, bool withOpus,
                              JexAllocator* allocator) {
  if (withOpus) {
    ZelkaCodecListAddOpus(list, 48000, 2, true, allocator);
    ZelkaCodecListAddOpus(list, 48000, 2, false, allocator);
  }
  ZelkaCodecListAddSpeex(list, 32000, 1, true, allocator);
  ZelkaCodecListAddSpeex(list, 32000, 1, false, allocator);
  ZelkaCodecListAddSpeex(list, 16000, 1, true, allocator);
  ZelkaCodecListAddSpeex(list, 16000, 1, false, allocator);
  ZelkaCodecListAddPcmu(list, allocator);
  return true;
}

bool ZelkaCodecListBuildVideo(JexVector<JexSharedPtr>* list, JexAllocator* allocator) {
  ZelkaCodecListAddPreVp9(list, allocator);
  ZelkaCodecListAddVp8(list, allocator);
  return true;
}

// At 32000 Hz a 20 ms frame is 640 samples, or 2560 bytes at 32 bits and one channel.
ZelkaCodecAudioFormat ZelkaCodecAudioFormatDefault(void) {
  JexMediaFormat fl32 = 0;
  JexMediaFormatConstructFromCStr(&fl32, "fl32");
  return ZelkaCodecAudioFormatMake(fl32, 32000, 1, 20);
}

// Derives bitsPerSample from the format alone: "in16" gives 16, and a format that is neither of
// the two gives 0, so check for 0 before dividing by it or sizing a buffer with it. The other
// values are stored unchecked.
ZelkaCodecAudioFormat ZelkaCodecAudioFormatMake(JexMediaFormat format, int32_t sampleRate, int32_t channels,
                                      uint64_t frameInterval) {
  JexMediaFormat fl32 = 0, in16 = 0;
  JexMediaFormatConstructFromCStr(&fl32, "fl32");
  JexMediaFormatConstructFromCStr(&in16, "in16");
  ZelkaCodecAudioFormat f;
  f.format = format;
  f.sampleRate = sampleRate;
  f.channels = channels;
  f.bitsPerSample = format == fl32 ? 32 : format == in16 ? 16 : 0;
  f.frameInterval = frameInterval;
  return f;
}

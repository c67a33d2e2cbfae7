/*
 * Converts between 16-bit samples and the 8-bit u-law and A-law codes of G.711, and offers the
 * u-law direction as an encoder object behind a function table. Decoding looks bytes up in tables
 * that must be constructed first, while encoding works out each code directly. The encoder passes
 * each encoded frame to a delivery callback before its encode call returns. The bit rate query
 * shares only the time of the last encode call with it, through an atomic.
 */
#include "jex/audio/common/jexaudiog711.h"

#include <string.h>

#include "jex/os/jextime.h"

namespace {

#define G711_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Audio, __VA_ARGS__)

const uint32_t kBitRate = 89600;
const int64_t kRecent = 500000000;  // ns

// The code is stored inverted, and a set top bit means positive. The 132 added before the shift is
// taken off after it: 0xCE inverts to 0x31, giving (8 + 132) << 3 = 1120, less 132 is 988.
int16_t UlawValue(uint8_t c) {
  uint8_t u = (uint8_t)~c;
  int t = (((u & 0x0F) << 3) + 132) << ((u >> 4) & 7);
  int v = t - 132;
  return (int16_t)((c & 0x80) ? v : -v);
}

int16_t AlawValue(uint8_t c) {
  uint8_t a = c ^ 0x55;
  int s = (a >> 4) & 7, m = a & 0x0F;
  int magnitude = s == 0 ? m * 16 + 8 : (s == 1 ? m * 16 + 264 : (m * 16 + 264) << (s - 1));
  return (int16_t)((c & 0x80) ? magnitude : -magnitude);
}

// The added 132 guarantees that bit 7 or a higher one is set, and the highest set bit picks the
// segment. For 1000 the sum is 1132, bit 10 gives segment 3, the next four bits are 1, and 0x31
// inverts to 0xCE.
uint8_t UlawCode(int16_t x) {
  int sign = (x >> 15) & 1;
  int magnitude = x < 0 ? -(int)x : x;
  magnitude = magnitude < 32636 ? magnitude + 132 : 32767;
  int segment = 0;
  for (int bit = 14; bit >= 8; --bit)
    if (magnitude & (1 << bit)) {
      segment = bit - 7;
      break;
    }
  return (uint8_t) ~((sign << 7) | (segment << 4) | ((magnitude >> (segment + 3)) & 0x0F));
}

uint8_t AlawCode(int16_t x) {
  static const int kEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  // Folds negative values by inverting bits, so -1 becomes 0 and -32768 becomes 4095 without
  // overflow. For 1000, v is 125, in segment 2 with low bits 15; 0x2F ^ 0xD5 is 0xFA, which
  // decodes to 1008.
  int v = (x >> 3) ^ (x >> 15);
  int segment = 0;
  while (segment < 8 && v > kEnds[segment]) ++segment;
  int code;
  if (segment >= 8)
    code = 0x7F;
  else if (segment >= 2)
    code = (segment << 4) | ((v >> segment) & 0x0F);
  else
    code = (segment << 4) | ((v >> 1) & 0x0F);
  return (uint8_t)(code ^ (x >= 0 ? 0xD5 : 0x55));
}

JexMediaFormat In16(void) { return JEX_AUDIO_FORMAT_IN16; }
uint32_t BitRate(void) { return kBitRate; }

const JexAudioG711EncoderPlugIn kPlugIn = {
    .construct = &JexAudioG711EncoderConstruct,
    .destruct = &JexAudioG711EncoderDestruct,
    .encode = &JexAudioG711EncoderEncode,
    .inputFormat = &In16,
    .inputFormatAlternative = &In16,
    .bitRate = &BitRate,
    .bitRateAlternative = &BitRate,
    .currentBitRates = &JexAudioG711EncoderGetCurrentBitRates};

}  // namespace

JexG711Tables* JexG711TablesConstruct(JexG711Tables* tables, JexAllocator* allocator) {
  tables->allocator = allocator;
  for (int c = 0; c < 256; ++c) {
    tables->ulaw[c] = UlawValue((uint8_t)c);
    tables->alaw[c] = AlawValue((uint8_t)c);
  }
  return tables;
}

// The tables lie inside the struct, so there is nothing to free.
void JexG711TablesDestruct(JexG711Tables* tables) { (void)tables; }

// The capacity and the result are in bytes: 160 codes need 320. Halving the capacity avoids
// overflow in 2 * n.
JexSizeT JexG711UlawDecode(const JexG711Tables* tables, const uint8_t* codes, JexSizeT n,
                           int16_t* output, JexSizeT capacity) {
  if (capacity / 2 < n) return 0;
  for (JexSizeT i = 0; i < n; ++i) output[i] = tables->ulaw[codes[i]];
  return 2 * n;
}

JexSizeT JexG711AlawDecode(const JexG711Tables* tables, const uint8_t* codes, JexSizeT n,
                           int16_t* output, JexSizeT capacity) {
  if (capacity / 2 < n) return 0;
  for (JexSizeT i = 0; i < n; ++i) output[i] = tables->alaw[codes[i]];
  return 2 * n;
}

// There is no capacity argument; codes must have room for n bytes.
JexSizeT JexG711UlawEncode(const int16_t* samples, JexSizeT n, uint8_t* codes) {
  for (JexSizeT i = 0; i < n; ++i) codes[i] = UlawCode(samples[i]);
  return n;
}

JexSizeT JexG711AlawEncode(const int16_t* samples, JexSizeT n, uint8_t* codes) {
  for (JexSizeT i = 0; i < n; ++i) codes[i] = AlawCode(samples[i]);
  return n;
}

const JexAudioG711EncoderPlugIn* JexAudioG711EncoderPlugInGet(void) { return &kPlugIn; }

JexAudioG711Encoder* JexAudioG711EncoderConstruct(const JexAudioG711EncoderPlugIn* table,
                                                  const JexSharedPtr* ownerReference, void* owner,
                                                  JexG711DeliverFunc deliver, void* context,
                                                  JexAllocator* allocator) {
  auto* e = (JexAudioG711Encoder*)JexAllocatorAllocate(allocator, sizeof(JexAudioG711Encoder));
  if (e == nullptr) return nullptr;
  // Leaves deliverOverride null, so the callback given here is used until an override is set.
  memset(e, 0, sizeof *e);
  if (ownerReference != nullptr) {
    if (JexSharedPtrConstructCopy(&e->ownerReference, ownerReference) == nullptr) {
      JexAllocatorDeallocate(allocator, e, sizeof *e);
      return nullptr;
    }
  } else {
    JexSharedPtrConstructDefault(&e->ownerReference);
  }
  if (JexCriticalSectionConstruct(&e->lock) == nullptr) {
    JexSharedPtrDestruct(&e->ownerReference);
    JexAllocatorDeallocate(allocator, e, sizeof *e);
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&e->deliveryLock) == nullptr) {
    JexCriticalSectionDestruct(&e->lock);
    JexSharedPtrDestruct(&e->ownerReference);
    JexAllocatorDeallocate(allocator, e, sizeof *e);
    return nullptr;
  }
  e->references = 1;
  e->table = table;
  e->owner = owner;
  e->deliver = deliver;
  e->allocator = allocator;
  // Means "never encoded" to the bit rate query.
  e->lastEncodeTime = INT64_MAX;
  e->context = context;
  return e;
}

void JexAudioG711EncoderDestruct(JexAudioG711Encoder* e) {
  if (e == nullptr) return;
  JexCriticalSectionDestruct(&e->deliveryLock);
  JexCriticalSectionDestruct(&e->lock);
  JexSharedPtrDestruct(&e->ownerReference);
  JexAllocatorDeallocate(e->allocator, e, sizeof *e);
}

bool JexAudioG711EncoderEncode(JexAudioG711Encoder* e, const JexSharedPtr* mediaFrame) {
  // Stored before the frame is checked, so a refused frame counts as activity too.
  __atomic_store_n(&e->lastEncodeTime, JexTimeGetCurrentMonotonicTime(), __ATOMIC_RELAXED);
  JexAudioFrame frame;
  if (JexAudioFrameConstructCopyChecked(&frame, mediaFrame) == nullptr) return false;
  bool ok = false;
  if (JexAudioFrameGetFormat(&frame) == JEX_AUDIO_FORMAT_IN16) {
    uint64_t n = JexAudioFrameGetNumSamples(&frame);
    // An empty frame still asks for one element; the deallocation must pass the same count and
    // size.
    auto* payload = (uint8_t*)JexAllocatorAllocateArray(e->allocator, n == 0 ? 1 : n, 2);
    if (payload != nullptr) {
      JexG711UlawEncode((const int16_t*)JexAudioFrameGetData(&frame), n, payload);
      JexG711EncodedFrameInfo info = {(uint32_t)n, JexMediaFrameGetTimestamp(&frame), 1};
      JexCriticalSectionEnter(&e->deliveryLock);
      // Picked under the lock but called outside it, so the callback does not run with the lock
      // held.
      JexG711DeliverFunc deliver = e->deliverOverride != nullptr ? e->deliverOverride : e->deliver;
      JexCriticalSectionLeave(&e->deliveryLock);
      // The payload is freed right after this, so a receiver that needs it longer must copy it.
      if (deliver != nullptr) deliver(e->owner, payload, &info, e->context);
      JexAllocatorDeallocateArray(e->allocator, payload, n == 0 ? 1 : n, 2);
      ok = true;
    }
  }
  JexAudioFrameDestruct(&frame);
  return ok;
}

void JexAudioG711EncoderGetCurrentBitRates(JexAudioG711Encoder* e, uint32_t* first,
                                           uint32_t* second) {
  int64_t last = __atomic_load_n(&e->lastEncodeTime, __ATOMIC_RELAXED);
  // The mark is tested first, so no time is subtracted from it. A call 400 ms ago still reports
  // the rate; one 600 ms ago reports 0.
  bool recent = last != INT64_MAX && JexTimeGetCurrentMonotonicTime() - last <= kRecent;
  *first = *second = recent ? kBitRate : 0;
}

#undef G711_LOG

/*
 * Queues keypad tones and renders each as the sum of two fixed-point sines. Callers push keys with
 * a length in samples; the rendering call takes the oldest, plays it across as many blocks as it
 * needs, then moves on. A lock covers the queue, the current tone and the level, while the active
 * flag is atomic and can be polled without it.
 */
#include "jex/audio/common/jexaudiotonegenerator.h"

#include <math.h>
#include <string.h>

namespace {

struct Frequencies {
  uint32_t row, column;
};

bool KeyFrequencies(char key, Frequencies* f) {
  static const Frequencies kDigits[10] = {{941, 1336}, {697, 1209}, {697, 1336}, {697, 1477},
                                          {770, 1209}, {770, 1336}, {770, 1477}, {852, 1209},
                                          {852, 1336}, {852, 1477}};
  if (key >= '0' && key <= '9') {
    *f = kDigits[key - '0'];
    return true;
  }
  switch (key) {
    case 'A': case 'a': *f = {697, 1633}; return true;
    case 'B': case 'b': *f = {770, 1633}; return true;
    case 'C': case 'c': *f = {852, 1633}; return true;
    case 'D': case 'd': *f = {941, 1633}; return true;
    case '*': *f = {941, 1209}; return true;
    case '#': *f = {941, 1477}; return true;
    default: return false;
  }
}

JexSizeT Capacity(const JexAudioToneQueue* q) { return (JexSizeT)(q->end - q->begin); }
bool Empty(const JexAudioToneQueue* q) { return q->read == q->write; }
// Steps round the ring. One slot stays free, because read equal to write means empty; 32 slots
// hold 31 entries.
JexAudioToneEntry* Next(const JexAudioToneQueue* q, JexAudioToneEntry* p) {
  return p + 1 == q->end ? q->begin : p + 1;
}

bool PushTone(JexAudioToneQueue* q, JexAudioToneEntry entry) {
  if (q->begin == nullptr || Next(q, q->write) == q->read) {
    JexSizeT old = Capacity(q), grown = old == 0 ? 32 : 2 * old;
    auto* storage = (JexAudioToneEntry*)JexAllocatorAllocateArray(q->allocator, grown, sizeof(JexAudioToneEntry));
    if (storage == nullptr) return false;
    JexSizeT count = 0;
    // Copies oldest first, so the order survives and the new ring starts at its first slot. If
    // allocation fails, the old ring is still intact.
    for (JexAudioToneEntry* p = q->read; q->begin != nullptr && p != q->write; p = Next(q, p))
      storage[count++] = *p;
    if (q->begin != nullptr) JexAllocatorDeallocateArray(q->allocator, q->begin, old, sizeof(JexAudioToneEntry));
    q->begin = q->read = storage;
    q->end = storage + grown;
    q->write = storage + count;
  }
  *q->write = entry;
  q->write = Next(q, q->write);
  return true;
}

struct ToneGuard {
  explicit ToneGuard(JexAudioToneGenerator* g) : generator(g) { JexCriticalSectionEnter(&g->lock); }
  ~ToneGuard() { JexCriticalSectionLeave(&generator->lock); }
  JexAudioToneGenerator* generator;
};

// Multiplies back to 15 fractional bits, rounding to nearest.
int16_t Q(int32_t p) { return (int16_t)((p + 0x4000) >> 15); }

}  // namespace

// The 16-bit argument spans one full cycle, with negative values as the second half. An odd
// polynomial bends the phase into y, and the parabola 4y(1 - y) shapes the half wave.
int16_t JexAudioToneGeneratorSine(int16_t x) {
  int32_t a = x & 0x7FFF;
  // -32768 squared would round to 32768, which does not fit 16 bits, hence -32767.
  int16_t b = a == 0 ? (int16_t)-32767 : (int16_t)(2 * a - 32768);
  int16_t c = Q((int32_t)b * b);
  int16_t d = Q((int32_t)c * b);
  int16_t e = Q((int32_t)d * c);
  int16_t y = (int16_t)(((e * 56 + b * 18198 - d * 1870 + 0x4000) >> 15) + 0x4000);
  int16_t r = (int16_t)(((32768 - y) * y + 0x1000) >> 13);
  // The peak overflows by one: x = 16384 gives b = 0, y = 16384 and r = 32768, which wraps
  // negative and is set to 32767.
  if (r < 0) r = 32767;
  return x >= 0 ? r : (int16_t)-r;
}

JexAudioToneGenerator* JexAudioToneGeneratorConstruct(JexAudioToneGenerator* g, JexAllocator* allocator) {
  memset((void*)g, 0, sizeof *g);
  g->queue.allocator = allocator;
  if (JexCriticalSectionConstruct(&g->lock) == nullptr) return nullptr;
  return g;
}

void JexAudioToneGeneratorDestruct(JexAudioToneGenerator* g) {
  if (g->queue.begin != nullptr)
    JexAllocatorDeallocateArray(g->queue.allocator, g->queue.begin, Capacity(&g->queue), sizeof(JexAudioToneEntry));
  g->queue.begin = g->queue.end = g->queue.read = g->queue.write = nullptr;
  JexCriticalSectionDestruct(&g->lock);
}

bool JexAudioToneGeneratorSetLevel(JexAudioToneGenerator* g, float gainDb) {
  ToneGuard guard(g);
  // Each shift halves the amplitude, about 6 dB, and part steps round towards quieter: -10 dB
  // gives 2 shifts. Positive gains leave the level as it is.
  g->levelShift = gainDb >= 0 ? 0 : (uint32_t)ceilf(-gainDb / 6.0f);
  if (g->levelShift > 15) g->levelShift = 15;
  return true;
}

bool JexAudioToneGeneratorPlayTone(JexAudioToneGenerator* g, char key, uint32_t durationMs,
                                   uint32_t sampleRate) {
  Frequencies f;
  if (!KeyFrequencies(key, &f)) return false;
  ToneGuard guard(g);
  if (!PushTone(&g->queue, {key, (uint64_t)durationMs * (sampleRate / 1000)})) return false;
  __atomic_store_n(&g->active, true, __ATOMIC_RELEASE);
  return true;
}

bool JexAudioToneGeneratorGetSamples(JexAudioToneGenerator* g, float* out, uint32_t frames,
                                     uint32_t sampleRate, uint32_t channels) {
  ToneGuard guard(g);
  if (!g->hasCurrent) {
    if (Empty(&g->queue)) return false;
    // The entry is copied but keeps its slot until the tone ends, so the queue does not look empty
    // while its last tone plays.
    g->current = *g->queue.read;
    g->hasCurrent = true;
    g->rowPhase = g->columnPhase = 0;
  }
  Frequencies f = {0, 0};  // a queued key always has its frequencies
  KeyFrequencies(g->current.key, &f);
  if (sampleRate == 0) return false;
  // A full cycle is 2^32 phase steps, so wrapping is harmless; 697 Hz at 48000 Hz advances
  // 62366504 per sample. The top 16 bits feed the sine.
  g->rowIncrement = (uint32_t)(((int64_t)f.row << 32) / (int64_t)sampleRate);
  g->columnIncrement = (uint32_t)(((int64_t)f.column << 32) / (int64_t)sampleRate);
  uint64_t n = g->current.remaining < frames ? g->current.remaining : frames;
  g->current.remaining -= n;
  for (uint64_t i = 0; i < frames; ++i) {
    float value = 0.0f;
    if (i < n) {
      int32_t column = JexAudioToneGeneratorSine((int16_t)((int32_t)g->columnPhase >> 16));
      int32_t row = JexAudioToneGeneratorSine((int16_t)((int32_t)g->rowPhase >> 16));
      // The weights add up to less than half of full scale, so the sum cannot overflow; the column
      // tone is about 2 dB louder.
      int16_t v = (int16_t)(((column * 8099) >> 15) + ((row * 6434) >> 15));
      v = (int16_t)(v >> g->levelShift);
      value = (float)v / 32768.0f;
      g->rowPhase += g->rowIncrement;
      g->columnPhase += g->columnIncrement;
    }
    for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = value;
  }
  // The rest of this block is already silence, so the next key starts with the next call.
  if (g->current.remaining == 0) {
    g->queue.read = Next(&g->queue, g->queue.read);
    g->hasCurrent = false;
    if (Empty(&g->queue)) __atomic_store_n(&g->active, false, __ATOMIC_RELEASE);
  }
  return true;
}

void JexAudioToneGeneratorStop(JexAudioToneGenerator* g) {
  ToneGuard guard(g);
  __atomic_store_n(&g->active, false, __ATOMIC_RELEASE);
  g->hasCurrent = false;
  // Drops every queued tone but keeps the storage for later ones.
  g->queue.read = g->queue.write = g->queue.begin;
}

bool JexAudioToneGeneratorIsActive(const JexAudioToneGenerator* g) {
  return __atomic_load_n(&g->active, __ATOMIC_ACQUIRE);
}

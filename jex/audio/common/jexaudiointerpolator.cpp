/*
 * Converts sample rates by sliding one shared windowed-sinc table over a ring of recent input
 * samples. An accumulator is the clock: an output instant adds the input count or step, a pushed
 * input sample subtracts the output count or step, and the remainder in (0, out] gives the
 * fractional phase. The phase selects a coefficient row, built on first use for blocks and at
 * construction for streams; row times ring gives the output. Both converters pass the once flag
 * that fills the table before they read it. The repacketizer drives a mono resampler, pulling
 * before and after each push.
 */
#include "jex/audio/common/jexaudiointerpolator.h"

#include <math.h>
#include <string.h>

#include <mutex>

namespace {

#define INTERP_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Interpolator, __VA_ARGS__)

// 16 input periods of 640 entries. Positions in the table are 16.16 fixed point, so one period at
// full bandwidth spans 640 * 65536.
const uint32_t kTable = 10240;                           // entries up to x = 16
const uint64_t kKernelEnd = (uint64_t)kTable << 16;      // taps from here on are zero
// Works as a modulo because the history length is a power of two. An unsigned index that wraps
// below zero still lands in the ring: (0 - 1 - 16) & 1023 is 1007.
const uint32_t kMask = JEX_AUDIO_INTERPOLATOR_HISTORY - 1;

// Each value is stored with its difference to the next entry, so a lookup between two entries
// costs one multiply and one add. The integer kernel is held in 32 bits to keep its product with a
// 16-bit fraction in plain int arithmetic.
struct Prototype {
  float h[kTable + 1];
  float dh[kTable + 1];
  int32_t h16[kTable + 1];
  int32_t dh16[kTable + 1];
};
Prototype g_prototype;
std::once_flag g_prototypeOnce;

void BuildPrototype_() {
  Prototype& p = g_prototype;
  // The limit of sin(0.83 pi x) / (pi x) at x = 0, where the formula in the loop would divide by
  // zero. The window is 1 there, as its four coefficients add up to 1.
  p.h[0] = 0.83f;
  float x = 0.0f;
  for (uint32_t k = 1; k < kTable; ++k) {
    // x is the distance from the centre in input periods. The running float sum carries its
    // rounding into the table, so computing x from k instead would change the low bits of the
    // coefficients.
    x += 0.0015625f;
    // The window spans 32 periods and t counts from its edge. Half of it is enough, because the
    // kernel is symmetric and BuildRow looks up distances.
    double t = 16.0 - (double)x;
    double w = 0.3635819 - 0.4891775 * cos(2.0 * M_PI * t / 32.0) +
               0.1365995 * cos(4.0 * M_PI * t / 32.0) - 0.0106411 * cos(6.0 * M_PI * t / 32.0);
    p.h[k] = (float)(w * sin(0.83 * M_PI * x) / (M_PI * x));
  }
  // The window ends near 0.00036 and not at 0, so the last entry is forced to zero and
  // interpolation in the final interval runs down to it.
  p.h[kTable] = 0.0f;
  for (uint32_t k = 0; k <= kTable; ++k) {
    double v = (double)p.h[k] * 32768.0;
    int32_t q = (int32_t)v;  // toward zero
    // The peak is 0.83 * 32768 = 27197.44, stored as 27197, so each entry survives the later cast
    // to int16_t.
    p.h16[k] = q > 32767 ? 32767 : q;
  }
  for (uint32_t k = 0; k < kTable; ++k) {
    p.dh[k] = p.h[k + 1] - p.h[k];
    p.dh16[k] = p.h16[k + 1] - p.h16[k];
  }
  p.dh[kTable] = 0.0f;
  p.dh16[kTable] = 0;
}

float KernelFloat(uint64_t p) {
  uint32_t i = (uint32_t)(p >> 16);
  return g_prototype.h[i] + (float)(p & 0xFFFF) * (1.0f / 65536.0f) * g_prototype.dh[i];
}

// The shift rounds a negative correction downwards: a difference of -3 at fraction 32768 gives
// -98304 >> 16 = -2, not -1.
int32_t KernelInt16(uint64_t p) {
  uint32_t i = (uint32_t)(p >> 16);
  return g_prototype.h16[i] + ((g_prototype.dh16[i] * (int32_t)(p & 0xFFFF)) >> 16);
}

// Euclid's algorithm. When a is below b the first pass only swaps them, so the argument order does
// not matter.
uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

struct Geometry {
  uint32_t ratio16;
  uint64_t step;
  uint32_t halfLength;
};

// ratio16 is out / in in 16.16, capped at 1: a rate reduction stretches the kernel and so lowers
// its cutoff, while an increase leaves it alone. step is the table distance between neighbouring
// input samples, and halfLength is 16 / ratio rounded up. Any increase gives 65536, 41943040 and
// 16; a 2:1 reduction gives 32768, 20971520 and 32.
Geometry GeometryFor(uint64_t in, uint64_t out) {
  Geometry g;
  uint64_t r = out * 65536 / in;
  g.ratio16 = (uint32_t)(r > 65536 ? 65536 : r);
  g.step = (uint64_t)g.ratio16 * 640;
  g.halfLength = (uint32_t)(((1ull << 36) / g.ratio16 + 65535) / 65536);
  return g;
}

// One coefficient row for a fractional phase: the output instant lies
// phase / step input periods before the centre sample, so the taps from the
// centre on lie at phase + k * step and those before it at
// (step - phase) + k * step.
template <typename T>
void BuildRow(T* row, uint16_t* counts, uint64_t phase, uint64_t step, uint32_t halfLength,
              T (*kernel)(uint64_t)) {
  // The first loop covers the centre and newer samples, at most halfLength + 1 taps, which ends at
  // the newest sample; the second covers older ones, at most halfLength. At the 8:1 limit
  // halfLength is 128, so a row needs at most 257 of its 321 places. The counts are stored because
  // the kernel's end can stop either loop sooner, depending on the phase.
  uint32_t n = 0, past = 0, future = 0;
  for (uint64_t p = phase; p < kKernelEnd && past <= halfLength; p += step, ++past)
    row[n++] = kernel(p);
  for (uint64_t p = step - phase; p < kKernelEnd && future < halfLength; p += step, ++future)
    row[n++] = kernel(p);
  counts[0] = (uint16_t)past;
  counts[1] = (uint16_t)future;
}

// The phase of the output instant for an accumulator in (0, out].
uint64_t PhaseFor(uint64_t accumulator, uint64_t out, uint64_t step) {
  // An accumulator equal to out gives phase 0, the centre sample itself. With out 3 and
  // accumulator 2 the fraction is 65536 / 3 = 21845, a third of a step. An accumulator above out
  // would wrap the unsigned subtraction.
  return (step * ((out - accumulator) * 65536 / out)) >> 16;
}

// History is planar, one ring after another, although the blocks passed in and out are
// interleaved. All channels share one write index.
template <typename T>
T* Ring(void* history, uint32_t channel) {
  return (T*)history + (uint64_t)channel * JEX_AUDIO_INTERPOLATOR_HISTORY;
}

int16_t Saturate16(int64_t v) {
  return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Allocation and release both take their size from here: 640 * 321 * 2 = 410880 bytes for 16-bit
// rows.
uint32_t RowsBytes(uint32_t bytesPerSample) {
  return JEX_AUDIO_INTERPOLATOR_MAX_ROWS * JEX_AUDIO_INTERPOLATOR_ROW * bytesPerSample;
}

// Tests each buffer, so it can also unwind a construction that failed halfway. Clearing the
// pointers makes a second call release nothing.
void FreeInterpolator_(JexAudioInterpolator* ip) {
  JexAllocator* a = ip->allocator;
  if (ip->history != nullptr)
    JexAllocatorDeallocateArray(a, ip->history,
                                (JexSizeT)ip->numChannels * JEX_AUDIO_INTERPOLATOR_HISTORY,
                                ip->bytesPerSample);
  if (ip->rows != nullptr) JexAllocatorDeallocate(a, ip->rows, RowsBytes(ip->bytesPerSample));
  if (ip->rowCounts != nullptr)
    JexAllocatorDeallocateArray(a, ip->rowCounts, 2 * JEX_AUDIO_INTERPOLATOR_MAX_ROWS,
                                sizeof(uint16_t));
  if (ip->rowBuilt != nullptr)
    JexAllocatorDeallocateArray(a, ip->rowBuilt, JEX_AUDIO_INTERPOLATOR_MAX_ROWS, sizeof(bool));
  ip->history = ip->rows = nullptr;
  ip->rowCounts = nullptr;
  ip->rowBuilt = nullptr;
}

// For each output instant it pushes input until the clock is in range, fetches the row for that
// phase and filters each channel. A block adds inputCount once per output instant, which equals
// outputCount times the input instants, so with unchanged counts the next block starts at the same
// alignment modulo outputCount.
template <typename T>
void ResampleBlock(JexAudioInterpolator* ip, const T* input, uint32_t inputCount, T* output,
                   uint32_t outputCount) {
  uint32_t channels = ip->numChannels;
  uint32_t inInstants = inputCount / channels, outInstants = outputCount / channels;
  uint32_t pushed = 0;
  // A stretched kernel puts more taps under its main lobe, so the row sum grows by about in / out.
  // At 2:1 it is near 2 and a gain of 0.5 restores the level.
  float gain = (float)ip->ratio16 / 65536.0f;
  uint32_t rowLength = JEX_AUDIO_INTERPOLATOR_ROW;
  for (uint32_t j = 0; j < outInstants; ++j) {
    // The clock is reduced even when the input has run out. The phase then stays in step with
    // rowCursor, and only the ring stops advancing.
    while (ip->accumulator > outputCount) {
      ip->accumulator -= outputCount;
      if (pushed < inInstants) {
        for (uint32_t c = 0; c < channels; ++c)
          Ring<T>(ip->history, c)[ip->writeIndex] = input[(uint64_t)pushed * channels + c];
        ip->writeIndex = (ip->writeIndex + 1) & kMask;
        ++pushed;
      } else {
        INTERP_LOG(JEX_LOGLEVEL_DEBUG, "no more input to push to buffer.");
      }
    }
    uint32_t r = ip->rowCursor;
    T* row = (T*)ip->rows + (uint64_t)r * rowLength;
    uint16_t* counts = ip->rowCounts + 2 * r;
    // Rows are cached by their place in the cycle, not by phase value. After phaseCount instants
    // the clock has gained lcm(in, out), a multiple of out, so the phases repeat: 2 in to 3 out
    // cycles through 0, 1/3 and 2/3. Clock and cursor must therefore move together.
    if (!ip->rowBuilt[r]) {
      uint64_t phase = PhaseFor(ip->accumulator, outputCount, ip->step);
      // The branch for the other sample type has to be discarded at compile time, since its row
      // pointer type would not match.
      if constexpr (sizeof(T) == 4)
        BuildRow<float>(row, counts, phase, ip->step, ip->halfLength, &KernelFloat);
      else
        BuildRow<int16_t>(row, counts, phase, ip->step, ip->halfLength,
                          [](uint64_t p) { return (int16_t)KernelInt16(p); });
      ip->rowBuilt[r] = true;
      ++ip->rowsBuilt;
    }
    ip->rowCursor = (r + 1) % ip->phaseCount;
    // The centre lies halfLength samples behind the newest one, so the newer side has real samples
    // to read. This is the filter's delay: 16 input samples when the rate goes up.
    uint32_t centre = (ip->writeIndex - 1 - ip->halfLength) & kMask;
    if constexpr (sizeof(T) == 4) {
      // Recovery advances once per output instant, outside the channel loop, so its duration does
      // not depend on the channel count.
      ip->scale = ip->scale + ip->scaleRecovery;
      if (ip->scale > 1.0f) ip->scale = 1.0f;
    }
    for (uint32_t c = 0; c < channels; ++c) {
      const T* ring = Ring<T>(ip->history, c);
      if constexpr (sizeof(T) == 4) {
        float sum = 0.0f;
        for (uint32_t k = 0; k < counts[0]; ++k) sum += row[k] * ring[(centre + k) & kMask];
        for (uint32_t k = 0; k < counts[1]; ++k)
          sum += row[counts[0] + k] * ring[(centre - 1 - k) & kMask];
        float y = sum * gain;
        float magnitude = fabsf(y);
        // The threshold is 32767 / 32768. A peak of 1.25 gives t = 0.8: it is written as 1.0, and
        // a recovery of 0.0001 per instant returns to full level after 2000 instants. A milder
        // peak during recovery leaves a lower scale in place. The scale is shared by all channels.
        if (magnitude > 0.999969482421875f) {
          float t = 1.0f / magnitude;
          if (ip->scale > t) {
            ip->scale = t;
            ip->scaleRecovery = (1.0f - t) / 2000.0f;
            INTERP_LOG(JEX_LOGLEVEL_DEBUG, "scale factor changed to: %.8f", t);
          }
        }
        output[(uint64_t)j * channels + c] = y * ip->scale;
      } else {
        // Needs 64 bits: one product can reach 27197 * 32768, and three of those already overflow
        // a signed 32-bit sum.
        int64_t sum = 0;
        for (uint32_t k = 0; k < counts[0]; ++k)
          sum += (int64_t)row[k] * ring[(centre + k) & kMask];
        for (uint32_t k = 0; k < counts[1]; ++k)
          sum += (int64_t)row[counts[0] + k] * ring[(centre - 1 - k) & kMask];
        // The shift by 15 removes the scaling of the coefficients, and ratio16 with the shift by
        // 16 applies the gain. Filter overshoot near full scale can pass the 16-bit range, hence
        // the saturation.
        output[(uint64_t)j * channels + c] = Saturate16(((int64_t)ip->ratio16 * (sum >> 15)) >> 16);
      }
    }
    ip->accumulator += inputCount;
  }
  // Input not pushed by now is dropped; nothing carries it over to the next call.
  if (pushed < inInstants)
    INTERP_LOG(JEX_LOGLEVEL_DEBUG, "%u input samples omitted", inInstants - pushed);
}

// The phase period of a rate pair; false (logged) beyond 640 phases.
bool JexAudioResamplerDetermineFilterLengths(uint64_t inRate, uint64_t outRate, uint64_t* phases) {
  // Dividing first keeps the product small. The phase count comes to outRate / gcd: 160 for 44100
  // to 48000, 147 for the reverse. Both rates must be nonzero.
  uint64_t lcm = inRate / Gcd(inRate, outRate) * outRate;
  *phases = lcm / inRate;
  if (*phases > JEX_AUDIO_INTERPOLATOR_MAX_ROWS) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR,
               "least common multiple of input and output number of samples divided by the "
               "input number of samples can't exceed %u.",
               (unsigned)*phases);
    return false;
  }
  return true;
}

}  // namespace

bool JexAudioInterpolatorBuildPrototype(void) {
  // Threads that construct their first object at the same time wait here until the table is
  // complete, so later reads need no lock.
  std::call_once(g_prototypeOnce, &BuildPrototype_);
  return true;
}

JexAudioInterpolator* JexAudioInterpolatorConstruct(JexAudioInterpolator* ip,
                                                    uint32_t numChannels, JexMediaFormat format,
                                                    JexAllocator* allocator) {
  if (!JexAudioInterpolatorBuildPrototype()) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "can't initialize audio interpolator.");
    return nullptr;
  }
  if (format != JEX_AUDIO_FORMAT_IN16 && format != JEX_AUDIO_FORMAT_FL32) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "format should be either in16 or fl32");
    return nullptr;
  }
  if (numChannels == 0 || numChannels > 64) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "can't set format.");
    return nullptr;
  }
  // Zeroing comes before the allocations so that the failure path finds null for a buffer it did
  // not get. The earlier returns leave the object untouched.
  memset(ip, 0, sizeof *ip);
  ip->allocator = allocator;
  ip->numChannels = numChannels;
  ip->format = format;
  ip->bytesPerSample = format == JEX_AUDIO_FORMAT_IN16 ? 2 : 4;
  ip->history = JexAllocatorAllocateArray(
      allocator, (JexSizeT)numChannels * JEX_AUDIO_INTERPOLATOR_HISTORY, ip->bytesPerSample);
  ip->rows = JexAllocatorAllocate(allocator, RowsBytes(ip->bytesPerSample));
  ip->rowCounts = (uint16_t*)JexAllocatorAllocateArray(
      allocator, 2 * JEX_AUDIO_INTERPOLATOR_MAX_ROWS, sizeof(uint16_t));
  ip->rowBuilt =
      (bool*)JexAllocatorAllocateArray(allocator, JEX_AUDIO_INTERPOLATOR_MAX_ROWS, sizeof(bool));
  if (ip->history == nullptr || ip->rows == nullptr || ip->rowCounts == nullptr ||
      ip->rowBuilt == nullptr) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "can't allocate memory.");
    FreeInterpolator_(ip);
    return nullptr;
  }
  JexAudioInterpolatorReset(ip);
  return ip;
}

void JexAudioInterpolatorDestruct(JexAudioInterpolator* ip) { FreeInterpolator_(ip); }

// Clearing the built flags is enough to retire the old rows. Zeroed last counts make the next
// converting call compute its geometry afresh, because zero counts do not get that far; until then
// step and halfLength keep their old values.
bool JexAudioInterpolatorReset(JexAudioInterpolator* ip) {
  if (ip->bytesPerSample != 2 && ip->bytesPerSample != 4) return false;
  memset(ip->history, 0,
         (JexSizeT)ip->numChannels * JEX_AUDIO_INTERPOLATOR_HISTORY * ip->bytesPerSample);
  memset(ip->rowBuilt, 0, JEX_AUDIO_INTERPOLATOR_MAX_ROWS * sizeof(bool));
  ip->scale = 1.0f;
  ip->scaleRecovery = 0.0f;
  ip->rowCursor = 0;
  ip->rowsBuilt = 0;
  ip->writeIndex = 0;
  ip->lastInputCount = ip->lastOutputCount = 0;
  ip->phaseCount = 1;
  ip->lcmOverOutput = 1;
  ip->accumulator = 0;
  ip->firstCall = true;
  return true;
}

// All rejections happen before any state changes, so a refused block does not disturb the stream.
// Counts cover all channels. A zero count returns true with the output unwritten.
bool JexAudioInterpolatorResample(JexAudioInterpolator* ip, const void* input,
                                  uint32_t inputCount, void* output, uint32_t outputCount,
                                  uint32_t numChannels, JexMediaFormat format) {
  if (numChannels != ip->numChannels) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR,
               "JexAudioInterpolator has %u channels, can't process data with %u channels.",
               ip->numChannels, numChannels);
    return false;
  }
  if (inputCount % numChannels != 0 || outputCount % numChannels != 0) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR,
               "input or output number of samples is not a multiple of num channels.");
    return false;
  }
  if (format != ip->format) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "formats don't match.");
    return false;
  }
  if (inputCount == 0 || outputCount == 0) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "input/output num samples are zero, no resampling necessary");
    return true;
  }
  if (inputCount > 65535 || outputCount > 65535) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "input or output number of samples above 65535.");
    return false;
  }
  // Multiplying avoids the truncation of a division: 8 to 1 passes, 9 to 1 fails. The limit also
  // bounds the taps a row must hold.
  if ((uint64_t)outputCount * JEX_AUDIO_INTERPOLATOR_MAX_RATIO < inputCount) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR,
               "JexAudioInterpolator doesn't support downsampling ratios more than %u.",
               JEX_AUDIO_INTERPOLATOR_MAX_RATIO);
    return false;
  }
  // The copy bypasses ring, clock and rows. A later block with unequal counts therefore filters
  // across the samples left from the last converted block.
  if (inputCount == outputCount) {
    memcpy(output, input, (JexSizeT)inputCount * ip->bytesPerSample);
    return true;
  }
  // Geometry and rows are kept while the counts repeat. Mono 441 to 480 has 160 phases, so its
  // first block builds every row and later blocks only reuse them.
  if (inputCount != ip->lastInputCount || outputCount != ip->lastOutputCount) {
    uint64_t lcm = (uint64_t)inputCount / Gcd(inputCount, outputCount) * outputCount;
    uint64_t phases = lcm / inputCount;
    if (phases > JEX_AUDIO_INTERPOLATOR_MAX_ROWS) {
      INTERP_LOG(JEX_LOGLEVEL_ERROR,
                 "least common multiple of input and output number of samples divided by the "
                 "input number of samples can't exceed %u.",
                 (unsigned)phases);
      return false;
    }
    Geometry g = GeometryFor(inputCount, outputCount);
    ip->ratio16 = g.ratio16;
    ip->step = g.step;
    ip->halfLength = g.halfLength;
    ip->lastInputCount = inputCount;
    ip->lastOutputCount = outputCount;
    ip->phaseCount = (uint32_t)phases;
    ip->lcmOverOutput = (uint32_t)(lcm / outputCount);
    // Rows belong to one geometry and one alignment of the output clock.
    memset(ip->rowBuilt, 0, JEX_AUDIO_INTERPOLATOR_MAX_ROWS * sizeof(bool));
    ip->rowsBuilt = 0;
    ip->rowCursor = 0;
    if (!ip->firstCall) {
      // Keep the output clock's fraction but bring it into (0, out].
      ip->accumulator = ip->accumulator == 0 ? outputCount : ip->accumulator;
      while (ip->accumulator > (uint64_t)outputCount * 2) ip->accumulator -= outputCount;
    }
  }
  // A clock equal to outputCount makes the first instant phase 0 with no push before it. The flag
  // is cleared only after the counts are accepted, so a refused first block leaves it set.
  if (ip->firstCall) {
    ip->accumulator = outputCount;
    ip->firstCall = false;
  }
  if (ip->format == JEX_AUDIO_FORMAT_FL32)
    ResampleBlock<float>(ip, (const float*)input, inputCount, (float*)output, outputCount);
  else
    ResampleBlock<int16_t>(ip, (const int16_t*)input, inputCount, (int16_t*)output, outputCount);
  return true;
}

// Resampler.

JexAudioResampler* JexAudioResamplerConstruct(JexAudioResampler* rs, uint32_t inRate,
                                              uint32_t outRate, uint32_t numChannels,
                                              JexAllocator* allocator) {
  if (!JexAudioInterpolatorBuildPrototype() || inRate == 0 || outRate == 0 || numChannels == 0 ||
      numChannels > 64) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "can't initialize audio resampler.");
    return nullptr;
  }
  uint64_t gcd = Gcd(inRate, outRate);
  uint64_t phases = 0;
  if (!JexAudioResamplerDetermineFilterLengths(inRate, outRate, &phases)) return nullptr;
  if ((uint64_t)outRate * JEX_AUDIO_INTERPOLATOR_MAX_RATIO < inRate) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "can't initialize audio resampler.");
    return nullptr;
  }
  memset(rs, 0, sizeof *rs);
  rs->allocator = allocator;
  rs->inRate = inRate;
  rs->outRate = outRate;
  rs->numChannels = numChannels;
  // Dividing out the gcd leaves the phases unchanged and keeps the clock small: 44100 to 48000
  // runs on steps of 147 and 160.
  rs->inputStep = (uint32_t)(inRate / gcd);
  rs->outputStep = (uint32_t)(outRate / gcd);
  Geometry g = GeometryFor(rs->inputStep, rs->outputStep);
  rs->ratio16 = g.ratio16;
  rs->step = g.step;
  rs->halfLength = g.halfLength;
  rs->gain = (float)g.ratio16 / 65536.0f;
  rs->phaseCount = (uint32_t)phases;
  rs->history = (float*)JexAllocatorAllocateArray(
      allocator, (JexSizeT)numChannels * JEX_AUDIO_INTERPOLATOR_HISTORY, sizeof(float));
  rs->rows = (float*)JexAllocatorAllocateArray(
      allocator, (JexSizeT)rs->phaseCount * JEX_AUDIO_INTERPOLATOR_ROW, sizeof(float));
  rs->rowCounts =
      (uint16_t*)JexAllocatorAllocateArray(allocator, 2 * rs->phaseCount, sizeof(uint16_t));
  if (rs->history == nullptr || rs->rows == nullptr || rs->rowCounts == nullptr) {
    // Works on a partly built object because the memset above left the missing buffers null.
    JexAudioResamplerDestruct(rs);
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "can't initialize audio resampler.");
    return nullptr;
  }
  // Replays the clock that pulls and pushes will produce, so row r matches rowCursor r at run
  // time. For 2 to 3 the clock reads 3, 2, 1. Building all rows here keeps that work out of the
  // pulls.
  uint64_t accumulator = rs->outputStep;
  for (uint32_t r = 0; r < rs->phaseCount; ++r) {
    while (accumulator > rs->outputStep) accumulator -= rs->outputStep;
    BuildRow<float>(rs->rows + (uint64_t)r * JEX_AUDIO_INTERPOLATOR_ROW, rs->rowCounts + 2 * r,
                    PhaseFor(accumulator, rs->outputStep, rs->step), rs->step, rs->halfLength,
                    &KernelFloat);
    accumulator += rs->inputStep;
  }
  rs->accumulator = rs->outputStep;
  memset(rs->history, 0, (JexSizeT)numChannels * JEX_AUDIO_INTERPOLATOR_HISTORY * sizeof(float));
  rs->writeIndex = 0;
  rs->rowCursor = 0;
  // The first call has to be a pull. It reads a zeroed ring, so the first output sample is 0.
  rs->pullPending = true;
  return rs;
}

void JexAudioResamplerDestruct(JexAudioResampler* rs) {
  JexAllocator* a = rs->allocator;
  if (rs->history != nullptr)
    JexAllocatorDeallocateArray(a, rs->history,
                                (JexSizeT)rs->numChannels * JEX_AUDIO_INTERPOLATOR_HISTORY,
                                sizeof(float));
  if (rs->rows != nullptr)
    JexAllocatorDeallocateArray(a, rs->rows, (JexSizeT)rs->phaseCount * JEX_AUDIO_INTERPOLATOR_ROW,
                                sizeof(float));
  if (rs->rowCounts != nullptr)
    JexAllocatorDeallocateArray(a, rs->rowCounts, 2 * rs->phaseCount, sizeof(uint16_t));
  rs->history = rs->rows = nullptr;
  rs->rowCounts = nullptr;
}

// A reduction needs several pushes per pull. At 3 to 1 a pull leaves the clock at 4, and three
// pushes bring it to 1 before the next pull is due.
bool JexAudioResamplerPushData(JexAudioResampler* rs, const float* samples) {
  if (rs->pullPending) {
    INTERP_LOG(JEX_LOGLEVEL_DEBUG, "You need to pull data from the resampler before pushing.");
    return false;
  }
  if (rs->accumulator <= rs->outputStep) {
    INTERP_LOG(JEX_LOGLEVEL_DEBUG,
               "tracker can't be less then or equal to output rate when you're pulling, "
               "something went wrong.");
    return false;
  }
  for (uint32_t c = 0; c < rs->numChannels; ++c)
    rs->history[(uint64_t)c * JEX_AUDIO_INTERPOLATOR_HISTORY + rs->writeIndex] = samples[c];
  // With equal rates the index stays put: each push overwrites one slot and the pull copies it out
  // unfiltered.
  if (rs->inputStep != rs->outputStep) rs->writeIndex = (rs->writeIndex + 1) & kMask;
  rs->accumulator -= rs->outputStep;
  if (rs->outputStep >= rs->accumulator) rs->pullPending = true;
  return true;
}

bool JexAudioResamplerPullData(JexAudioResampler* rs, float* out, bool* more) {
  if (!rs->pullPending) {
    INTERP_LOG(JEX_LOGLEVEL_DEBUG, "You need to push data to the resampler before pulling.");
    *more = false;
    return false;
  }
  if (rs->accumulator > rs->outputStep) {
    INTERP_LOG(JEX_LOGLEVEL_DEBUG,
               "tracker can't be greater then output rate when you're pulling, something went "
               "wrong.");
    *more = false;
    return false;
  }
  if (rs->inputStep == rs->outputStep) {
    for (uint32_t c = 0; c < rs->numChannels; ++c)
      out[c] = rs->history[(uint64_t)c * JEX_AUDIO_INTERPOLATOR_HISTORY + rs->writeIndex];
  } else {
    const float* row = rs->rows + (uint64_t)rs->rowCursor * JEX_AUDIO_INTERPOLATOR_ROW;
    const uint16_t* counts = rs->rowCounts + 2 * rs->rowCursor;
    uint32_t centre = (rs->writeIndex - 1 - rs->halfLength) & kMask;
    for (uint32_t c = 0; c < rs->numChannels; ++c) {
      const float* ring = rs->history + (uint64_t)c * JEX_AUDIO_INTERPOLATOR_HISTORY;
      float sum = 0.0f;
      for (uint32_t k = 0; k < counts[0]; ++k) sum += row[k] * ring[(centre + k) & kMask];
      for (uint32_t k = 0; k < counts[1]; ++k)
        sum += row[counts[0] + k] * ring[(centre - 1 - k) & kMask];
      out[c] = sum * rs->gain;
    }
    rs->rowCursor = (rs->rowCursor + 1) % rs->phaseCount;
  }
  // An increase can leave a second pull due. For 2 to 3 the clock goes 3, pull 5, push 2, pull 4,
  // push 1, pull 3, and that last pull reports more.
  rs->accumulator += rs->inputStep;
  if (rs->accumulator > rs->outputStep) rs->pullPending = false;
  *more = rs->pullPending;
  return true;
}

// Data format and repacketizer.

JexAudioDataFormat* JexAudioDataFormatConstruct(JexAudioDataFormat* format, uint32_t sampleRate,
                                                uint32_t numChannels, JexMediaFormat code) {
  // Stores the values unchecked; the repacketizer's constructor validates them.
  format->sampleRate = sampleRate;
  format->numChannels = numChannels;
  format->format = code;
  return format;
}

void JexAudioDataFormatDestruct(JexAudioDataFormat* format) { (void)format; }

namespace {
bool SampleFormatOk(JexMediaFormat f) {
  return f == JEX_AUDIO_FORMAT_IN16 || f == JEX_AUDIO_FORMAT_FL32;
}

// Drains the resampler, so on success no pull is pending and a push is allowed. The single float
// it pulls into relies on the resampler having one channel.
bool EmitPending_(JexAudioRepacketizer* rp) {
  while (rp->resampler.pullPending) {
    float value;
    bool more;
    if (!JexAudioResamplerPullData(&rp->resampler, &value, &more)) {
      INTERP_LOG(JEX_LOGLEVEL_ERROR, "Audio repacketizer %s: problem pulling data from the resampler.",
                 rp->name.text);
      return false;
    }
    uint32_t channels = rp->outputFormat.numChannels;
    // The mono sample is repeated in each output channel.
    for (uint32_t c = 0; c < channels; ++c) {
      if (rp->outputIsFloat) {
        ((float*)rp->packet)[rp->packetPosition + c] = value;
      } else {
        // Clamped before the cast, as converting an out-of-range float to int16_t is undefined. In
        // range the cast truncates: 0.5 becomes 16383.
        float scaled = value * 32767.0f;
        ((int16_t*)rp->packet)[rp->packetPosition + c] =
            scaled >= 32767.0f ? 32767 : (scaled <= -32768.0f ? -32768 : (int16_t)scaled);
      }
    }
    rp->packetPosition += channels;
    // packetSize is a multiple of the channel count, so the position meets it exactly and no frame
    // is split between packets. Without a callback the full packet is simply overwritten.
    if (rp->packetPosition >= rp->packetSize) {
      rp->packetPosition = 0;
      if (rp->callback != nullptr) rp->callback(rp, rp->packet, rp->packetSize, rp->context);
    }
  }
  return true;
}
}  // namespace

JexAudioRepacketizer* JexAudioRepacketizerConstruct(JexAudioRepacketizer* rp,
                                                    const JexAudioDataFormat* inputFormat,
                                                    const JexAudioDataFormat* outputFormat,
                                                    uint32_t packetSize,
                                                    JexAudioRepacketizerCallback callback,
                                                    void* context, const char* name,
                                                    JexAllocator* allocator) {
  if ((inputFormat->numChannels != 1 && outputFormat->numChannels != 1) ||
      inputFormat->numChannels == 0 || outputFormat->numChannels == 0 ||
      !SampleFormatOk(inputFormat->format) || !SampleFormatOk(outputFormat->format) ||
      packetSize == 0 || packetSize % outputFormat->numChannels != 0) {
    INTERP_LOG(JEX_LOGLEVEL_ERROR, "Audio repacketizer %s: unusable formats or packet size.",
               name != nullptr ? name : "");
    return nullptr;
  }
  rp->allocator = allocator;
  rp->inputFormat = *inputFormat;
  rp->outputFormat = *outputFormat;
  rp->resamplerChannels = 1;
  rp->inputIsFloat = inputFormat->format == JEX_AUDIO_FORMAT_FL32;
  rp->outputIsFloat = outputFormat->format == JEX_AUDIO_FORMAT_FL32;
  rp->packetSize = packetSize;
  rp->packetPosition = 0;
  rp->inputCursor = 0;
  rp->callback = callback;
  rp->context = context;
  rp->stopped = false;
  // Zero rates, too many phases and reductions beyond 8:1 are refused here. Each later failure
  // releases what was acquired before it, so a null result needs no destruct.
  if (JexAudioResamplerConstruct(&rp->resampler, inputFormat->sampleRate, outputFormat->sampleRate,
                                 1, allocator) == nullptr)
    return nullptr;
  rp->packet = JexAllocatorAllocateArray(allocator, packetSize, rp->outputIsFloat ? 4 : 2);
  if (rp->packet == nullptr) {
    JexAudioResamplerDestruct(&rp->resampler);
    return nullptr;
  }
  if (JexStringConstructCStr(&rp->name, name != nullptr ? name : "", allocator) == nullptr) {
    JexAllocatorDeallocateArray(allocator, rp->packet, packetSize, rp->outputIsFloat ? 4 : 2);
    JexAudioResamplerDestruct(&rp->resampler);
    return nullptr;
  }
  return rp;
}

void JexAudioRepacketizerDestruct(JexAudioRepacketizer* rp) {
  JexStringDestruct(&rp->name);
  JexAllocatorDeallocateArray(rp->allocator, rp->packet, rp->packetSize, rp->outputIsFloat ? 4 : 2);
  JexAudioResamplerDestruct(&rp->resampler);
}

bool JexAudioRepacketizerInputData(JexAudioRepacketizer* rp, const void* data, uint64_t count) {
  // stopped is tested once per call, so setting it midway takes effect on the next call.
  if (rp->stopped || data == nullptr) return false;
  uint32_t channels = rp->inputFormat.numChannels;
  // A trailing partial frame is ignored, not kept for the next call. The constructor guarantees at
  // least one channel, without which the loop would not advance.
  for (uint64_t i = 0; i + channels <= count; i += channels) {
    // A pull is pending from the start and after every push that completes
    // an output instant: take it before the next push.
    if (!EmitPending_(rp)) return false;
    // Takes only the first channel of each frame, so stereo to mono yields channel 0 and not a
    // mix. 16-bit input maps -32768 to -1.0.
    float x = rp->inputIsFloat ? ((const float*)data)[i]
                               : (float)((const int16_t*)data)[i] * (1.0f / 32768.0f);
    if (!JexAudioResamplerPushData(&rp->resampler, &x)) {
      INTERP_LOG(JEX_LOGLEVEL_ERROR, "Audio repacketizer %s: problem pushing data into resampler.",
                 rp->name.text);
      return false;
    }
    ++rp->inputCursor;
    // Draining again after the push delivers the output it completed during this call instead of
    // leaving it for the next one.
    if (!EmitPending_(rp)) return false;
  }
  return true;
}

#undef INTERP_LOG

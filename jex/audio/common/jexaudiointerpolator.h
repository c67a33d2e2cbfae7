// Sample-rate conversion. Three users of one windowed-sinc prototype (cutoff
// 0.83 of the Nyquist frequency, 16 zero crossings a side, Blackman-Nuttall
// window, 640 table entries per zero crossing), built once on the first
// construction:
// - JexAudioInterpolator converts whole blocks ("in16" or "fl32", any
//   channel count) for the frame converter;
// - JexAudioResampler converts a stream sample by sample with push and pull;
// - JexAudioRepacketizer runs captured audio through a resampler and hands
//   fixed-size packets to a callback.
// Each object belongs to one thread and allocates nothing after
// construction. 16-bit outputs saturate at the ends of their range.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOINTERPOLATOR_H
#define JEX_AUDIO_COMMON_JEXAUDIOINTERPOLATOR_H

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"

#define JEX_AUDIO_INTERPOLATOR_HISTORY 1024u  // samples per channel
#define JEX_AUDIO_INTERPOLATOR_MAX_ROWS 640u  // phases
#define JEX_AUDIO_INTERPOLATOR_ROW 321u       // taps per phase at most
#define JEX_AUDIO_INTERPOLATOR_MAX_RATIO 8u   // largest rate reduction

typedef struct JexAudioInterpolator {
  JexAllocator* allocator;
  uint32_t bytesPerSample;  // 2 or 4
  void* history;            // per channel a ring of 1024 samples of the format
  void* rows;               // 640 rows of 321 coefficients (int16 or float)
  uint16_t* rowCounts;      // per row: taps on the past side, taps on the future side
  bool* rowBuilt;
  uint32_t rowCursor;
  uint32_t rowsBuilt;
  uint32_t numChannels;
  JexMediaFormat format;
  uint64_t accumulator;  // output clock in input and output counts
  uint32_t writeIndex;   // next history slot
  uint32_t lastInputCount;
  uint32_t lastOutputCount;
  uint32_t phaseCount;  // P = lcm(in, out) / in
  uint32_t lcmOverOutput;
  uint32_t ratio16;
  uint64_t step;
  uint32_t halfLength;
  float scale;          // clip guard of the float path
  float scaleRecovery;  // per output instant
  bool firstCall;
} JexAudioInterpolator;

typedef struct JexAudioResampler {
  JexAllocator* allocator;
  uint32_t inRate;
  uint32_t outRate;
  uint32_t numChannels;
  uint32_t ratio16;
  float gain;
  uint64_t step;
  uint32_t halfLength;
  uint64_t accumulator;
  uint32_t inputStep;
  uint32_t outputStep;
  float* history;  // per channel 1024 floats
  uint32_t rowCursor;
  uint32_t phaseCount;
  uint16_t* rowCounts;
  float* rows;  // phaseCount rows of 321 floats
  uint32_t writeIndex;
  bool pullPending;
} JexAudioResampler;

typedef struct JexAudioDataFormat {
  uint32_t sampleRate;
  uint32_t numChannels;
  JexMediaFormat format;
} JexAudioDataFormat;

struct JexAudioRepacketizer;
// Receives each full packet on the caller's thread; the buffer is valid until
// it returns.
typedef void (*JexAudioRepacketizerCallback)(struct JexAudioRepacketizer* repacketizer,
                                             void* packet, uint32_t packetSize, void* context);

typedef struct JexAudioRepacketizer {
  JexAllocator* allocator;
  JexAudioDataFormat inputFormat;
  JexAudioDataFormat outputFormat;
  uint32_t resamplerChannels;  // always 1
  bool inputIsFloat;
  bool outputIsFloat;
  uint32_t packetSize;  // samples, all channels
  void* packet;
  uint32_t packetPosition;
  uint64_t inputCursor;
  JexAudioRepacketizerCallback callback;
  void* context;
  JexAudioResampler resampler;
  JexString name;
  bool stopped;
} JexAudioRepacketizer;

extern "C" {

// Builds the prototype tables (once per process); false when they cannot be
// made.
bool JexAudioInterpolatorBuildPrototype(void);

JexAudioInterpolator* JexAudioInterpolatorConstruct(JexAudioInterpolator* interpolator,
                                                    uint32_t numChannels, JexMediaFormat format,
                                                    JexAllocator* allocator);
void JexAudioInterpolatorDestruct(JexAudioInterpolator* interpolator);
bool JexAudioInterpolatorReset(JexAudioInterpolator* interpolator);
// Converts inputCount interleaved samples into outputCount (both below
// 65536, multiples of the channel count, at most 8:1 down). False (logged,
// history unchanged) on a mismatch.
bool JexAudioInterpolatorResample(JexAudioInterpolator* interpolator, const void* input,
                                  uint32_t inputCount, void* output, uint32_t outputCount,
                                  uint32_t numChannels, JexMediaFormat format);

JexAudioResampler* JexAudioResamplerConstruct(JexAudioResampler* resampler, uint32_t inRate,
                                              uint32_t outRate, uint32_t numChannels,
                                              JexAllocator* allocator);
void JexAudioResamplerDestruct(JexAudioResampler* resampler);
// One sample per channel in; false while a pull is pending.
bool JexAudioResamplerPushData(JexAudioResampler* resampler, const float* samples);
// One sample per channel out; more tells whether another pull is pending.
bool JexAudioResamplerPullData(JexAudioResampler* resampler, float* out, bool* more);

JexAudioDataFormat* JexAudioDataFormatConstruct(JexAudioDataFormat* format, uint32_t sampleRate,
                                                uint32_t numChannels, JexMediaFormat code);
void JexAudioDataFormatDestruct(JexAudioDataFormat* format);

// Null when neither side is mono, a format is not "in16" or "fl32", a rate
// or the packet size is 0, or the packet size is not a multiple of the
// output channels.
JexAudioRepacketizer* JexAudioRepacketizerConstruct(JexAudioRepacketizer* repacketizer,
                                                    const JexAudioDataFormat* inputFormat,
                                                    const JexAudioDataFormat* outputFormat,
                                                    uint32_t packetSize,
                                                    JexAudioRepacketizerCallback callback,
                                                    void* context, const char* name,
                                                    JexAllocator* allocator);
void JexAudioRepacketizerDestruct(JexAudioRepacketizer* repacketizer);
// count interleaved input samples.
bool JexAudioRepacketizerInputData(JexAudioRepacketizer* repacketizer, const void* data,
                                   uint64_t count);

}  // extern "C"

#endif

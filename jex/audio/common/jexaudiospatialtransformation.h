// Spatial audio: places a stereo stream at a direction (azimuth, elevation)
// by convolving each channel with a head-related impulse response for that
// direction, through FFT overlap-add convolution. The responses come from a
// spherical-head model (interaural delay after Woodworth, a head-shadow
// low-pass on the far ear) computed once per process for the direction grid
// at 32000, 44100 and 48000 Hz. One thread per object.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOSPATIALTRANSFORMATION_H
#define JEX_AUDIO_COMMON_JEXAUDIOSPATIALTRANSFORMATION_H

#include "jex/audio/common/jexaudiorfft.h"

typedef struct JexAudioConvolver {
  JexAllocator* allocator;
  JexAudioRFFT fft;
  uint32_t fftLength, filterLength, blockLength;
  float* filter;          // fftLength
  float* filterSpectrum;  // packed
  float* input;
  float* spectrum;
  float* output;
  float* overlap;
} JexAudioConvolver;

typedef struct JexAudioSpatialTransformation {
  JexAllocator* allocator;
  float azimuth, elevation;  // last request, -100 until one is set
  uint32_t sampleRate;
  uint32_t rateIndex;
  JexAudioConvolver left, right;
  float* leftSamples;
  float* rightSamples;
  uint32_t samplesPerChannel;
  float gridAzimuth, gridElevation;  // FLT_MAX azimuth: none loaded
} JexAudioSpatialTransformation;

extern "C" {

JexAudioConvolver* JexAudioConvolverConstruct(JexAudioConvolver* c, uint32_t blockLength,
                                              uint32_t filterLength, JexAllocator* allocator);
void JexAudioConvolverDestruct(JexAudioConvolver* c);
// Loads filterLength taps and computes their spectrum.
bool JexAudioConvolverSetFilter(JexAudioConvolver* c, const float* taps);
bool JexAudioConvolverProcess(JexAudioConvolver* c, float* samples, uint32_t count);

// frameSamples counts both channels. Null (logged) for a rate other than
// 32000, 44100 or 48000 Hz.
JexAudioSpatialTransformation* JexAudioSpatialTransformationConstruct(
    JexAudioSpatialTransformation* s, uint32_t frameSamples, uint32_t sampleRate, JexAllocator* allocator);
void JexAudioSpatialTransformationDestruct(JexAudioSpatialTransformation* s);
bool JexAudioSpatialTransformationSetDirection(JexAudioSpatialTransformation* s, float azimuth, float elevation);
bool JexAudioSpatialTransformationProcess(JexAudioSpatialTransformation* s, float* samples, uint32_t count);
// The response of one ear (0 left, 1 right) at a grid direction; null when
// the rate or direction is not on the grid.
const float* JexAudioSpatialTransformationGetResponse(uint32_t sampleRate, int ear, float gridAzimuth,
                                                      float gridElevation, uint32_t* length);

}  // extern "C"

#endif

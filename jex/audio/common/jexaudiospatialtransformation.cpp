/*
 * Splits interleaved stereo into two ears, runs each through its own overlap-add convolver and
 * writes the result back in place. The response table is shared by the whole process, built under
 * a once flag by whichever comes first, construction or a lookup, and only read after that.
 * Setting a direction snaps it to the table's grid and loads both convolvers; until that has
 * succeeded once, audio passes through unchanged. The convolvers carry tails from one frame to the
 * next, so frames must arrive in order.
 */
#include "jex/audio/common/jexaudiospatialtransformation.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <mutex>

namespace {

#define SPATIAL_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Utils, __VA_ARGS__)

const uint32_t kRates[3] = {32000, 44100, 48000};
const uint32_t kResponseLengths[3] = {146, 200, 218};
const float kAzimuths[16] = {-80, -65, -55, -45, -35, -25, -15, -5, 5, 15, 25, 35, 45, 55, 65, 80};
const float kElevations[7] = {-45, -22.5f, 0, 22.5f, 45, 67.5f, 90};

// [ear][rate][azimuth][elevation] -> taps
struct Responses {
  // Pointers into storage, where the responses lie end to end. The dimensions and the sum of
  // lengths repeat the tables above; if those change, both members must follow, or the build loop
  // runs past the end.
  float* taps[2][3][16][7];
  float storage[2 * 16 * 7 * (146 + 200 + 218)];
};
Responses g_responses;
std::once_flag g_once;

// A spherical head of radius 8.75 cm: the far ear hears later (Woodworth)
// and darker (a one-pole low-pass that closes with the lateral angle).
void BuildResponses() {
  float* at = g_responses.storage;
  for (int ear = 0; ear < 2; ++ear)
    for (int r = 0; r < 3; ++r)
      for (int a = 0; a < 16; ++a)
        for (int e = 0; e < 7; ++e) {
          uint32_t n = kResponseLengths[r];
          float* h = at;
          at += n;
          g_responses.taps[ear][r][a][e] = h;
          memset(h, 0, n * sizeof(float));
          double az = kAzimuths[a] * M_PI / 180.0, el = kElevations[e] * M_PI / 180.0;
          double lateral = asin(sin(az) * cos(el));  // positive: to the right
          // The left ear is far when the source lies to the right, the right ear when it does not.
          bool far = (ear == 0) == (lateral > 0);
          double alpha = fabs(lateral);
          double itd = far ? 0.0875 / 343.0 * (alpha + sin(alpha)) : 0.0;
          // The 8 samples of base delay leave room for the left half of the sinc. At 48000 Hz,
          // azimuth 80 and elevation 0, the far ear adds about 29 samples, so its sinc ends at
          // index 45 of 218.
          double delay = 8.0 + itd * kRates[r];
          double gain = far ? 1.0 - 0.5 * sin(alpha) : 1.0 + 0.2 * sin(alpha);
          // Fractional delay as a Hann-windowed sinc of 16 taps.
          for (int k = -8; k <= 8; ++k) {
            int i = (int)floor(delay) + k;
            if (i < 0 || (uint32_t)i >= n) continue;
            double x = i - delay;
            double sinc = fabs(x) < 1e-9 ? 1.0 : sin(M_PI * x) / (M_PI * x);
            double window = 0.5 + 0.5 * cos(M_PI * x / 9.0);
            h[i] += (float)(gain * sinc * window);
          }
          if (far) {
            // The cutoff falls from 12800 Hz for a source in the median plane to about 3900 Hz at
            // 80 degrees. The filter's gain at 0 Hz is one, so low frequencies keep the level set
            // by gain.
            double cutoff = 12000.0 * (1.0 - 0.75 * sin(alpha)) + 800.0;
            double c = exp(-2.0 * M_PI * cutoff / kRates[r]);
            double y = 0;
            for (uint32_t i = 0; i < n; ++i) {
              y = (1 - c) * h[i] + c * y;
              h[i] = (float)y;
            }
          }
        }
}

int RateIndex(uint32_t rate) {
  for (int i = 0; i < 3; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

template <size_t N>
int Nearest(const float (&grid)[N], float value) {
  int best = 0;
  // The strict comparison gives a tie to the earlier entry: azimuth 0 is equally far from -5 and 5
  // and yields -5.
  for (size_t i = 1; i < N; ++i)
    if (fabsf(grid[i] - value) < fabsf(grid[best] - value)) best = (int)i;
  return best;
}

}  // namespace

JexAudioConvolver* JexAudioConvolverConstruct(JexAudioConvolver* c, uint32_t blockLength, uint32_t filterLength,
                                              JexAllocator* a) {
  // Zeroing first lets Destruct tell, after a failed allocation, which arrays exist.
  memset((void*)c, 0, sizeof *c);
  if (filterLength == 0 || blockLength == 0) return nullptr;
  c->allocator = a;
  c->blockLength = blockLength;
  c->filterLength = filterLength;
  // The smallest power of two that holds a whole linear convolution, so no tail wraps round onto
  // the start: block 480 and filter 218 need 697 points and get 1024.
  c->fftLength = 1;
  while (c->fftLength < blockLength + filterLength - 1) c->fftLength *= 2;
  if (JexAudioRFFTConstruct(&c->fft, c->fftLength, a) == nullptr) return nullptr;
  float** arrays[6] = {&c->filter, &c->filterSpectrum, &c->input, &c->spectrum, &c->output, &c->overlap};
  bool ok = true;
  for (float** p : arrays) {
    *p = (float*)JexAllocatorAllocateArray(a, c->fftLength, sizeof(float));
    if (*p == nullptr) ok = false;
    else memset(*p, 0, c->fftLength * sizeof(float));
  }
  if (!ok) {
    JexAudioConvolverDestruct(c);
    return nullptr;
  }
  return c;
}

void JexAudioConvolverDestruct(JexAudioConvolver* c) {
  float** arrays[6] = {&c->filter, &c->filterSpectrum, &c->input, &c->spectrum, &c->output, &c->overlap};
  for (float** p : arrays) {
    if (*p != nullptr) JexAllocatorDeallocateArray(c->allocator, *p, c->fftLength, sizeof(float));
    *p = nullptr;
  }
  if (c->fft.work != nullptr) JexAudioRFFTDestruct(&c->fft);
  c->fft.work = nullptr;
}

// Reads exactly filterLength taps and zero-pads them. The overlap area is left alone, so the tail
// of sound made with the previous filter still plays out after a change.
bool JexAudioConvolverSetFilter(JexAudioConvolver* c, const float* taps) {
  memset(c->filter, 0, c->fftLength * sizeof(float));
  memcpy(c->filter, taps, c->filterLength * sizeof(float));
  return JexAudioRFFTForwardTransform(&c->fft, c->filter, c->fftLength, c->filterSpectrum);
}

bool JexAudioConvolverProcess(JexAudioConvolver* c, float* samples, uint32_t count) {
  // The shift of the overlap area assumes equal blocks, so any other count is refused with the
  // samples untouched.
  if (count != c->blockLength) return false;
  uint32_t L = c->fftLength;
  memset(c->input, 0, L * sizeof(float));
  memcpy(c->input, samples, count * sizeof(float));
  if (!JexAudioRFFTForwardTransform(&c->fft, c->input, L, c->spectrum)) return false;
  const float* h = c->filterSpectrum;
  float* x = c->spectrum;
  // In the packed layout the 0 Hz bin at index 0 and the Nyquist bin at L - 1 are real and take a
  // plain product. The bins between are real and imaginary pairs at 2k - 1 and 2k and take a
  // complex one.
  x[0] *= h[0];
  x[L - 1] *= h[L - 1];
  for (uint32_t k = 1; k < L / 2; ++k) {
    float xr = x[2 * k - 1], xi = x[2 * k], hr = h[2 * k - 1], hi = h[2 * k];
    x[2 * k - 1] = xr * hr - xi * hi;
    x[2 * k] = xr * hi + xi * hr;
  }
  if (!JexAudioRFFTInverseTransform(&c->fft, x, L, c->output)) return false;
  // The first count sums are final, since later blocks start after them. The rest move down to
  // meet the next block: with L 1024 and count 480, 544 values are kept and 480 zeros follow.
  for (uint32_t i = 0; i < L; ++i) c->overlap[i] += c->output[i];
  memcpy(samples, c->overlap, count * sizeof(float));
  memmove(c->overlap, c->overlap + count, (L - count) * sizeof(float));
  memset(c->overlap + L - count, 0, count * sizeof(float));
  return true;
}

const float* JexAudioSpatialTransformationGetResponse(uint32_t sampleRate, int ear, float gridAzimuth,
                                                      float gridElevation, uint32_t* length) {
  std::call_once(g_once, &BuildResponses);
  int r = RateIndex(sampleRate);
  if (r < 0 || ear < 0 || ear > 1) return nullptr;
  int a = Nearest(kAzimuths, gridAzimuth), e = Nearest(kElevations, gridElevation);
  // Only exact grid values pass, so callers snap the direction first. The returned taps belong to
  // the shared table and must not be freed.
  if (kAzimuths[a] != gridAzimuth || kElevations[e] != gridElevation) return nullptr;
  *length = kResponseLengths[r];
  return g_responses.taps[ear][r][a][e];
}

JexAudioSpatialTransformation* JexAudioSpatialTransformationConstruct(JexAudioSpatialTransformation* s,
                                                                      uint32_t frameSamples, uint32_t sampleRate,
                                                                      JexAllocator* a) {
  memset((void*)s, 0, sizeof *s);
  int r = RateIndex(sampleRate);
  if (r < 0) {
    SPATIAL_LOG(JEX_LOGLEVEL_WARNING, "Spatial audio: sampling rate %u is not supported.", sampleRate);
    return nullptr;
  }
  if (frameSamples < 2) return nullptr;
  std::call_once(g_once, &BuildResponses);
  s->allocator = a;
  s->sampleRate = sampleRate;
  s->rateIndex = (uint32_t)r;
  s->samplesPerChannel = frameSamples / 2;
  // -100 lies outside the range SetDirection accepts, so the first request cannot be mistaken for
  // a repeat.
  s->azimuth = s->elevation = -100.0f;
  s->gridAzimuth = FLT_MAX;
  if (JexAudioConvolverConstruct(&s->left, s->samplesPerChannel, kResponseLengths[r], a) == nullptr)
    return nullptr;
  if (JexAudioConvolverConstruct(&s->right, s->samplesPerChannel, kResponseLengths[r], a) ==
      nullptr) {
    JexAudioConvolverDestruct(&s->left);
    return nullptr;
  }
  s->leftSamples = (float*)JexAllocatorAllocateArray(a, s->samplesPerChannel, sizeof(float));
  s->rightSamples = (float*)JexAllocatorAllocateArray(a, s->samplesPerChannel, sizeof(float));
  if (s->leftSamples == nullptr || s->rightSamples == nullptr) {
    JexAudioSpatialTransformationDestruct(s);
    return nullptr;
  }
  return s;
}

void JexAudioSpatialTransformationDestruct(JexAudioSpatialTransformation* s) {
  if (s->leftSamples) JexAllocatorDeallocateArray(s->allocator, s->leftSamples, s->samplesPerChannel, sizeof(float));
  if (s->rightSamples) JexAllocatorDeallocateArray(s->allocator, s->rightSamples, s->samplesPerChannel, sizeof(float));
  s->leftSamples = s->rightSamples = nullptr;
  JexAudioConvolverDestruct(&s->right);
  JexAudioConvolverDestruct(&s->left);
}

bool JexAudioSpatialTransformationSetDirection(JexAudioSpatialTransformation* s, float azimuth, float elevation) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(fabsf(azimuth) <= 90.0f) || !(fabsf(elevation) <= 90.0f)) return false;
  if (azimuth == s->azimuth && elevation == s->elevation) return true;
  s->azimuth = azimuth;
  s->elevation = elevation;
  float gridAzimuth = kAzimuths[Nearest(kAzimuths, azimuth)];
  float gridElevation = kElevations[Nearest(kElevations, elevation)];
  // Different requests often share a grid point: azimuths 12 and 17 both snap to 15, and the
  // second costs no transform.
  if (gridAzimuth == s->gridAzimuth && gridElevation == s->gridElevation) return true;
  uint32_t length;
  // Neither lookup can return null, as construction checked the rate and the angles come straight
  // from the grid. The length is the one the convolvers were built with.
  const float* left = JexAudioSpatialTransformationGetResponse(s->sampleRate, 0, gridAzimuth, gridElevation, &length);
  const float* right = JexAudioSpatialTransformationGetResponse(s->sampleRate, 1, gridAzimuth, gridElevation, &length);
  if (!JexAudioConvolverSetFilter(&s->left, left) || !JexAudioConvolverSetFilter(&s->right, right)) return false;
  s->gridAzimuth = gridAzimuth;
  s->gridElevation = gridElevation;
  return true;
}

bool JexAudioSpatialTransformationProcess(JexAudioSpatialTransformation* s, float* samples, uint32_t count) {
  if (s->gridAzimuth == FLT_MAX) return true;
  uint32_t n = count / 2;
  if (n > s->samplesPerChannel) return false;
  for (uint32_t i = 0; i < n; ++i) {
    s->leftSamples[i] = samples[2 * i];
    s->rightSamples[i] = samples[2 * i + 1];
  }
  // Both ears run whatever the other returns, which keeps their overlap areas in step. An ear
  // whose convolution fails keeps its input samples.
  bool left = JexAudioConvolverProcess(&s->left, s->leftSamples, n);
  bool right = JexAudioConvolverProcess(&s->right, s->rightSamples, n);
  for (uint32_t i = 0; i < n; ++i) {
    if (left) samples[2 * i] = s->leftSamples[i];
    if (right) samples[2 * i + 1] = s->rightSamples[i];
  }
  return true;
}

#undef SPATIAL_LOG

// Short-time objective intelligibility (STOI) of a processed signal against
// its clean reference, as Taal, Hendriks, Heusdens and Jensen define it
// (IEEE Trans. ASLP 19(7), 2011): both at 10 kHz; frames of 256 samples
// (Hann window, half overlap) where the reference is within 40 dB of its
// loudest frame, the others dropped and the signals laid together again;
// a 512-point transform; 15 one-third-octave bands from 150 Hz; 30-frame
// (384 ms) segments of each band's envelope, the processed one scaled to
// the reference's energy and clipped at 15 dB above it; the score is the
// mean correlation of the envelopes over the bands and segments. 1 for
// the reference itself, 0 for silence; speech in noise scores between.
#ifndef TESTS_AUDIO_COMMON_AUDIOSTOI_H
#define TESTS_AUDIO_COMMON_AUDIOSTOI_H

#include <math.h>

#include <algorithm>
#include <complex>
#include <vector>

namespace jexaudiostoi {

const int kStoiRate = 10000;
const size_t kStoiFrame = 256, kStoiHop = 128, kStoiFft = 512, kStoiBands = 15, kStoiSegment = 30;
const double kStoiDynamicRange = 40.0, kStoiClipDb = 15.0, kStoiEps = 2.220446049250313e-16;

// rate Hz to 10 kHz: a Kaiser-windowed sinc low-pass below 4.8 kHz, 32
// input samples on each side of every output instant. The instants' offsets
// from the input samples repeat every `phases` outputs, so the weights are
// made once per phase.
inline std::vector<double> StoiResample(const std::vector<float>& x, int rate) {
  if (rate == kStoiRate) return std::vector<double>(x.begin(), x.end());
  const double ratio = (double)rate / kStoiRate, cutoff = 0.48 * kStoiRate / rate;
  const int half = 32;
  const double beta = 8.0;
  auto bessel0 = [](double v) {
    double sum = 1, term = 1;
    for (int k = 1; k < 30; ++k) {
      term *= (v / (2 * k)) * (v / (2 * k));
      sum += term;
    }
    return sum;
  };
  int a = rate, b = kStoiRate;
  while (b != 0) std::swap(a %= b, b);
  const size_t phases = (size_t)(kStoiRate / a);
  std::vector<double> weights(phases * 2 * half, 0.0);
  for (size_t p = 0; p < phases; ++p) {
    double frac = (double)(p * (size_t)rate % kStoiRate) / kStoiRate;
    for (int j = 0; j < 2 * half; ++j) {
      double u = frac + half - 1 - j, r = u / half;  // input sample floor(t) - half + 1 + j
      if (fabs(r) >= 1) continue;
      double sinc = u == 0 ? 1.0 : sin(M_PI * 2 * cutoff * u) / (M_PI * 2 * cutoff * u);
      weights[p * 2 * half + (size_t)j] = 2 * cutoff * sinc * bessel0(beta * sqrt(1 - r * r)) /
                                          bessel0(beta);
    }
  }
  size_t n = (size_t)((double)x.size() / ratio);
  std::vector<double> y(n, 0.0);
  for (size_t m = 0; m < n; ++m) {
    long first = (long)(m * (size_t)rate / kStoiRate) - half + 1;
    const double* w = &weights[(m % phases) * 2 * half];
    double sum = 0;
    for (int j = 0; j < 2 * half; ++j) {
      long i = first + j;
      if (i >= 0 && i < (long)x.size()) sum += x[(size_t)i] * w[j];
    }
    y[m] = sum;
  }
  return y;
}

// The Hann window of the frames, without its zero end points.
inline std::vector<double> StoiWindow() {
  std::vector<double> w(kStoiFrame);
  for (size_t i = 0; i < kStoiFrame; ++i)
    w[i] = 0.5 - 0.5 * cos(2 * M_PI * (double)(i + 1) / (kStoiFrame + 1));
  return w;
}

// The frames of x and y where x is within the dynamic range of its loudest
// frame, windowed and laid together again at the hop.
inline void StoiRemoveSilence(std::vector<double>* x, std::vector<double>* y) {
  std::vector<double> w = StoiWindow();
  std::vector<size_t> starts;
  std::vector<double> energies;
  for (size_t i = 0; i + kStoiFrame < x->size(); i += kStoiHop) {
    double e = 0;
    for (size_t j = 0; j < kStoiFrame; ++j) e += ((*x)[i + j] * w[j]) * ((*x)[i + j] * w[j]);
    starts.push_back(i);
    energies.push_back(20 * log10(sqrt(e) + kStoiEps));
  }
  double top = energies.empty() ? 0 : *std::max_element(energies.begin(), energies.end());
  std::vector<double> xs, ys;
  size_t kept = 0;
  for (size_t f = 0; f < starts.size(); ++f) {
    if (!(top - kStoiDynamicRange - energies[f] < 0)) continue;
    size_t at = kept * kStoiHop;
    xs.resize(at + kStoiFrame, 0.0);
    ys.resize(at + kStoiFrame, 0.0);
    for (size_t j = 0; j < kStoiFrame; ++j) {
      xs[at + j] += (*x)[starts[f] + j] * w[j];
      ys[at + j] += (starts[f] + j < y->size() ? (*y)[starts[f] + j] : 0.0) * w[j];
    }
    ++kept;
  }
  *x = xs;
  *y = ys;
}

// The power spectrum (bins 0..fft/2) of frame samples times the window w,
// zero-padded to fft (a power of two), by a radix-2 transform.
inline void PowerSpectrum(const double* frame, const double* w, size_t length, size_t fft,
                          std::vector<double>* power) {
  std::vector<std::complex<double>> a(fft, 0.0);
  for (size_t j = 0; j < length; ++j) a[j] = frame[j] * w[j];
  for (size_t i = 1, j = 0; i < fft; ++i) {
    size_t bit = fft >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= fft; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * M_PI / (double)len);
    for (size_t i = 0; i < fft; i += len) {
      std::complex<double> t = 1.0;
      for (size_t j = 0; j < len / 2; ++j) {
        std::complex<double> u = a[i + j], v = a[i + j + len / 2] * t;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        t *= step;
      }
    }
  }
  power->resize(fft / 2 + 1);
  for (size_t k = 0; k <= fft / 2; ++k) (*power)[k] = std::norm(a[k]);
}

// Each band's first and end bin: the bins nearest its edges at 150 Hz
// times 2^((2k -+ 1)/6).
inline void StoiBands(size_t* first, size_t* end) {
  for (size_t b = 0; b < kStoiBands; ++b) {
    double edges[2] = {150.0 * pow(2.0, (2.0 * (double)b - 1) / 6),
                       150.0 * pow(2.0, (2.0 * (double)b + 1) / 6)};
    size_t bins[2];
    for (int e = 0; e < 2; ++e) {
      size_t best = 0;
      for (size_t k = 0; k <= kStoiFft / 2; ++k)
        if (fabs((double)k * kStoiRate / kStoiFft - edges[e]) <
            fabs((double)best * kStoiRate / kStoiFft - edges[e]))
          best = k;
      bins[e] = best;
    }
    first[b] = bins[0];
    end[b] = bins[1];
  }
}

// The band envelopes of a signal: bands x frames.
inline std::vector<std::vector<double>> StoiEnvelopes(const std::vector<double>& x) {
  std::vector<double> w = StoiWindow(), power;
  size_t first[kStoiBands], end[kStoiBands];
  StoiBands(first, end);
  std::vector<std::vector<double>> bands(kStoiBands);
  for (size_t i = 0; i + kStoiFrame < x.size(); i += kStoiHop) {
    PowerSpectrum(&x[i], w.data(), kStoiFrame, kStoiFft, &power);
    for (size_t b = 0; b < kStoiBands; ++b) {
      double sum = 0;
      for (size_t k = first[b]; k < end[b]; ++k) sum += power[k];
      bands[b].push_back(sqrt(sum));
    }
  }
  return bands;
}

// STOI of processed against clean, both at rate Hz and aligned; 0 when the
// reference is too short for one segment.
inline double Stoi(const std::vector<float>& clean, const std::vector<float>& processed, int rate) {
  std::vector<double> x = StoiResample(clean, rate), y = StoiResample(processed, rate);
  y.resize(x.size(), 0.0);
  StoiRemoveSilence(&x, &y);
  std::vector<std::vector<double>> X = StoiEnvelopes(x), Y = StoiEnvelopes(y);
  size_t frames = X[0].size();
  if (frames < kStoiSegment) return 0;
  const double clip = 1 + pow(10.0, kStoiClipDb / 20);
  double sum = 0;
  size_t count = 0;
  for (size_t m = kStoiSegment; m <= frames; ++m) {
    for (size_t b = 0; b < kStoiBands; ++b) {
      const double* xs = &X[b][m - kStoiSegment];
      const double* ys = &Y[b][m - kStoiSegment];
      double nx = 0, ny = 0;
      for (size_t j = 0; j < kStoiSegment; ++j) nx += xs[j] * xs[j], ny += ys[j] * ys[j];
      double scale = sqrt(nx) / (sqrt(ny) + kStoiEps);
      double yp[kStoiSegment], mx = 0, my = 0;
      for (size_t j = 0; j < kStoiSegment; ++j) {
        yp[j] = std::min(ys[j] * scale, xs[j] * clip);
        mx += xs[j];
        my += yp[j];
      }
      mx /= kStoiSegment;
      my /= kStoiSegment;
      double sxy = 0, sxx = 0, syy = 0;
      for (size_t j = 0; j < kStoiSegment; ++j) {
        double a = xs[j] - mx, c = yp[j] - my;
        sxy += a * c;
        sxx += a * a;
        syy += c * c;
      }
      sum += sxy / ((sqrt(sxx) + kStoiEps) * (sqrt(syy) + kStoiEps));
      ++count;
    }
  }
  return sum / (double)count;
}

}  // namespace jexaudiostoi

#endif

// A camera-like clip made here, the same from the same seed on every
// machine (integer hashes, no outside program): a room (a textured wall of
// noise in four octaves, a window with its frame, a shelf, a floor) that
// the camera pans over slowly and zooms into by an eighth over five
// seconds, so that it moves by fractions of a pixel; a person-sized figure
// (a shaded head with hair, a striped and textured shirt, soft edges)
// that sways across it and bobs; light that breathes (brightness and
// gamma); and sensor grain new in every picture, a little correlated
// between neighbours as a camera's processing leaves it. Low light is the
// same room darker with about three times the grain. The encoder's tests
// and bench/vp9svcencoder.cpp code it.
#ifndef TESTS_VIDEO_VP9_CODEC_ENCODER_VP9CAMERACLIP_H
#define TESTS_VIDEO_VP9_CODEC_ENCODER_VP9CAMERACLIP_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vp9cameraclip {

// A 32-bit hash of three words (a seed, a picture, a position).
inline uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// A sample of unit variance, about normal (the sum of the hash's four
// bytes).
inline float Grain(uint32_t h) {
  const int sum = (int)(h & 255) + (int)((h >> 8) & 255) + (int)((h >> 16) & 255) + (int)(h >> 24);
  return (float)(sum - 510) * (1.0f / 147.8f);
}

// A plane of w x h floats.
struct Plane {
  uint32_t w = 0, h = 0;
  std::vector<float> v;
  float At(uint32_t x, uint32_t y) const { return v[(size_t)y * w + x]; }
  // Bilinear at (x, y), held inside the plane.
  float Sample(float x, float y) const {
    x = std::clamp(x, 0.0f, (float)w - 1.001f);
    y = std::clamp(y, 0.0f, (float)h - 1.001f);
    const uint32_t x0 = (uint32_t)x, y0 = (uint32_t)y;
    const float fx = x - (float)x0, fy = y - (float)y0;
    const float* p = &v[(size_t)y0 * w + x0];
    const float top = p[0] + (p[1] - p[0]) * fx, bottom = p[w] + (p[w + 1] - p[w]) * fx;
    return top + (bottom - top) * fy;
  }
};

// Value noise of one octave at (x, y): lattice values in -1..1 every cell
// samples, smoothly joined.
inline float ValueNoise(float x, float y, float cell, uint32_t seed) {
  const float u = x / cell, v = y / cell;
  const int32_t i = (int32_t)std::floor(u), j = (int32_t)std::floor(v);
  float fu = u - (float)i, fv = v - (float)j;
  fu = fu * fu * (3 - 2 * fu);
  fv = fv * fv * (3 - 2 * fv);
  auto at = [&](int32_t a, int32_t b) {
    return (float)(Hash(seed, (uint32_t)a, (uint32_t)b) & 0xFFFF) * (2.0f / 65535.0f) - 1.0f;
  };
  const float top = at(i, j) + (at(i + 1, j) - at(i, j)) * fu;
  const float bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * fu;
  return top + (bottom - top) * fv;
}

struct Options {
  uint32_t width = 640, height = 360;
  uint32_t seed = 1;
  bool lowLight = false;
};

// The room and the figure, made once; Picture makes each picture.
class Scene {
 public:
  explicit Scene(const Options& o) : o_(o) {
    const uint32_t w = o.width, h = o.height;
    // The room: wider and taller than the view by the pan's reach.
    for (Plane* p : {&room_[0], &room_[1], &room_[2]}) {
      p->w = w * 7 / 5 + 4;
      p->h = h * 13 / 10 + 4;
      p->v.assign((size_t)p->w * p->h, 0);
    }
    const float rw = (float)room_[0].w, rh = (float)room_[0].h;
    const float cells[4] = {(float)w / 5, (float)w / 20, (float)w / 80, 2.5f};
    const float luma[4] = {38, 20, 10, 7}, chroma[4] = {7, 4, 1.5f, 0.7f};
    for (uint32_t y = 0; y < room_[0].h; ++y)
      for (uint32_t x = 0; x < room_[0].w; ++x) {
        float yv = 112, uv = 126, vv = 132;
        for (uint32_t k = 0; k < 4; ++k) {
          yv += luma[k] * ValueNoise((float)x, (float)y, cells[k], o.seed * 16 + k);
          uv += chroma[k] * ValueNoise((float)x, (float)y, cells[k] * 1.7f, o.seed * 16 + 4 + k);
          vv += chroma[k] * ValueNoise((float)x, (float)y, cells[k] * 1.3f, o.seed * 16 + 8 + k);
        }
        const float fx = (float)x / rw, fy = (float)y / rh;
        auto blend = [&](float a, float ty, float tu, float tv) {
          yv += (ty - yv) * a, uv += (tu - uv) * a, vv += (tv - vv) * a;
        };
        // The floor, the shelf with its boards, the window with its frame
        // and its bar.
        if (fy > 0.8f) blend(0.5f, 96, 116, 140);
        if (fx > 0.13f && fx < 0.25f && fy > 0.2f && fy < 0.75f) {
          blend(0.6f, 72, 112, 146);
          // Books on the three upper boards: spines of hashed widths,
          // heights and colours.
          const float boards[4] = {0.2f, 0.32f, 0.47f, 0.62f};
          for (uint32_t b = 1; b < 4; ++b) {
            if (fy > boards[b] || fy < boards[b - 1]) continue;
            const uint32_t spine = (uint32_t)((fx - 0.13f) * 80);
            const uint32_t hs = Hash(o.seed + 7, b, spine);
            const float top = boards[b] - (boards[b] - boards[b - 1]) * (0.55f + (hs & 63) / 160.0f);
            if ((hs >> 6) % 5 != 0 && fy > top)
              blend(0.9f, 50 + (float)((hs >> 9) % 120), 100 + (float)((hs >> 16) % 56),
                    100 + (float)((hs >> 22) % 56));
          }
          for (float board : {0.32f, 0.47f, 0.62f})
            if (std::fabs(fy - board) * rh < std::max(1.0f, rh / 240)) blend(1, 34, 118, 138);
        }
        if (fx > 0.40f && fx < 0.60f && fy > 0.08f && fy < 0.53f) {
          blend(0.8f, 196, 140, 118);
          const float edge = std::min(std::min(fx - 0.40f, 0.60f - fx) * rw,
                                      std::min(fy - 0.08f, 0.53f - fy) * rh);
          if (edge < std::max(1.5f, rh / 100) || std::fabs(fx - 0.5f) * rw < std::max(1.0f, rw / 250))
            blend(1, 52, 118, 136);
        }
        const size_t at = (size_t)y * room_[0].w + x;
        room_[0].v[at] = yv, room_[1].v[at] = uv, room_[2].v[at] = vv;
      }
    // The figure, a third of the width and seven eighths of the height,
    // drawn at the view's scale with its edges supersampled.
    for (uint32_t k = 0; k < 4; ++k) {
      figure_[k].w = std::max<uint32_t>(w / 3, 4);
      figure_[k].h = std::max<uint32_t>(h * 7 / 8, 4);
      figure_[k].v.assign((size_t)figure_[k].w * figure_[k].h, 0);
    }
    const float fw = (float)figure_[0].w, fh = (float)figure_[0].h;
    for (uint32_t y = 0; y < figure_[0].h; ++y)
      for (uint32_t x = 0; x < figure_[0].w; ++x) {
        float alpha = 0, yv = 0, uv = 0, vv = 0;
        for (uint32_t sy = 0; sy < 4; ++sy)
          for (uint32_t sx = 0; sx < 4; ++sx) {
            const float px = (float)x + (sx + 0.5f) / 4, py = (float)y + (sy + 0.5f) / 4;
            const float dx = (px - fw / 2) / fw, dy = py / fh;
            const bool head = std::hypot(dx, (dy - 0.2f) * 0.85f * fh / fw) < 0.19f;
            const bool body = dy > 0.42f && std::fabs(dx) < 0.22f + (dy - 0.42f) * 0.7f * fh / fw;
            if (!head && !body) continue;
            alpha += 1.0f / 16;
            if (head) {
              float l = 170 - 60 * (dx / 0.2f) * (dx / 0.2f);
              if (dy < 0.08f + 0.3f * std::fabs(dx) * fw / fh) l -= 90;  // hair
              yv += l / 16, uv += 112.0f / 16, vv += 150.0f / 16;
            } else {
              const float stripes = 25 * std::sin(dx * 39.0f + dy * fh / fw * 25.0f);
              const float weave = 10 * Grain(Hash(o.seed + 99, x, y));
              yv += (78 + stripes + weave) / 16, uv += 140.0f / 16, vv += 118.0f / 16;
            }
          }
        const size_t at = (size_t)y * figure_[0].w + x;
        figure_[3].v[at] = alpha;
        if (alpha > 0) {
          figure_[0].v[at] = yv / alpha, figure_[1].v[at] = uv / alpha, figure_[2].v[at] = vv / alpha;
        }
      }
  }

  uint32_t Width() const { return o_.width; }
  uint32_t Height() const { return o_.height; }
  size_t Bytes() const { return (size_t)o_.width * o_.height + 2 * ChromaSize(); }

  // Picture n (at 30 a second) as I420 into out (Bytes() of them).
  void Picture(uint32_t n, uint8_t* out) const {
    const uint32_t w = o_.width, h = o_.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const float t = (float)n / 30;
    const float kPi = 3.14159265f;
    // The camera: zoom by an eighth over five seconds, a slow pan.
    const float zoom = 1 + 0.125f * std::min(t / 5, 4.0f);
    const float rw = (float)room_[0].w, rh = (float)room_[0].h;
    const float ox = rw * (0.06f + 0.02f * std::sin((float)n / 47));
    const float oy = rh * (0.04f + 0.01f * std::min(t / 5, 4.0f));
    // The figure sways and bobs.
    const float fx = (float)w * (0.28f + 0.1f * std::sin(2 * kPi * t / 6));
    const float fy = (float)h * (0.125f + 0.02f * std::sin(2 * kPi * t / 2.1f));
    // The light: gamma and brightness breathe; low light is darker.
    const float gamma = 1 + 0.08f * std::sin(2 * kPi * t / 7);
    const float brightness = 8 * std::sin(2 * kPi * t / 4) + (o_.lowLight ? -30.0f : 0.0f);
    const float gain = o_.lowLight ? 0.7f : 1.0f;
    float curve[257];
    for (uint32_t k = 0; k <= 256; ++k)
      curve[k] = gain * 255 * std::pow((float)k / 256, 1 / gamma) + brightness;
    const float lumaGrain = o_.lowLight ? 4.5f : 1.5f, chromaGrain = o_.lowLight ? 2.5f : 0.8f;
    for (uint32_t plane = 0; plane < 3; ++plane) {
      const bool luma = plane == 0;
      const uint32_t pw = luma ? w : cw, ph = luma ? h : ch;
      const float scale = luma ? 1.0f : 2.0f, offset = luma ? 0.0f : 0.5f;
      const float sigma = (luma ? lumaGrain : chromaGrain) / std::sqrt(6.0f);
      uint8_t* dst = out + (plane == 0 ? 0 : plane == 1 ? (size_t)w * h : (size_t)w * h + cw * ch);
      std::vector<float> below(pw + 1), row(pw + 1);
      auto grainRow = [&](uint32_t y, std::vector<float>* g) {
        for (uint32_t x = 0; x <= pw; ++x)
          (*g)[x] = Grain(Hash(o_.seed * 4 + plane, n, y * (pw + 1) + x));
      };
      grainRow(0, &row);
      for (uint32_t y = 0; y < ph; ++y) {
        grainRow(y + 1, &below);
        const float vy = (float)y * scale + offset;
        for (uint32_t x = 0; x < pw; ++x) {
          const float vx = (float)x * scale + offset;
          float v = room_[plane].Sample(ox + vx / zoom, oy + vy / zoom);
          const float ax = vx - fx, ay = vy - fy;
          if (ax >= 0 && ay >= 0 && ax < (float)figure_[0].w - 1 && ay < (float)figure_[0].h - 1) {
            const float a = figure_[3].Sample(ax, ay);
            if (a > 0) {
              // The figure's colour where it covers the sample, weighted by
              // its cover around it (no dark fringe).
              const float c = WeightedSample(figure_[plane], figure_[3], ax, ay);
              v += (c - v) * a;
            }
          }
          if (luma) {
            const float k = std::clamp(v, 0.0f, 255.0f);
            const uint32_t i = (uint32_t)k;
            v = curve[i] + (curve[std::min(i + 1, 256u)] - curve[i]) * (k - (float)i);
          } else if (o_.lowLight) {
            v = 128 + (v - 128) * 0.8f;
          }
          v += sigma * (2 * row[x] + row[x + 1] + below[x]);
          dst[(size_t)y * pw + x] = (uint8_t)std::clamp(std::lround(v), 0L, 255L);
        }
        row.swap(below);
      }
    }
  }

  // count pictures from picture 0, each Bytes() long.
  std::vector<std::vector<uint8_t>> Pictures(uint32_t count) const {
    std::vector<std::vector<uint8_t>> out(count, std::vector<uint8_t>(Bytes()));
    for (uint32_t n = 0; n < count; ++n) Picture(n, out[n].data());
    return out;
  }

 private:
  size_t ChromaSize() const { return (size_t)((o_.width + 1) / 2) * ((o_.height + 1) / 2); }

  static float WeightedSample(const Plane& colour, const Plane& alpha, float x, float y) {
    const uint32_t x0 = (uint32_t)x, y0 = (uint32_t)y;
    const float fx = x - (float)x0, fy = y - (float)y0;
    const float wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const size_t at[4] = {(size_t)y0 * colour.w + x0, (size_t)y0 * colour.w + x0 + 1,
                          (size_t)(y0 + 1) * colour.w + x0, (size_t)(y0 + 1) * colour.w + x0 + 1};
    float sum = 0, weight = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      const float a = wts[k] * alpha.v[at[k]];
      sum += a * colour.v[at[k]];
      weight += a;
    }
    return weight > 0 ? sum / weight : 0;
  }

  Options o_;
  Plane room_[3];
  Plane figure_[4];  // Y, U, V, cover
};

}  // namespace vp9cameraclip

#endif  // TESTS_VIDEO_VP9_CODEC_ENCODER_VP9CAMERACLIP_H

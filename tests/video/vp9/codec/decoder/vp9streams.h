// Test streams made by vpxenc (Debian's vpx-tools) from a synthetic moving
// picture, read back from IVF, with libvpx's own decoder as the reference.
#ifndef TESTS_VIDEO_VP9_CODEC_DECODER_VP9STREAMS_H
#define TESTS_VIDEO_VP9_CODEC_DECODER_VP9STREAMS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/madeoncecache.h"
#include "common/tempfolder.h"

using Vp9Bytes = std::vector<uint8_t>;

// Frame f of a moving gradient with a bright block, as I420 planes.
inline void Vp9SyntheticFrame(uint32_t width, uint32_t height, uint32_t f, std::vector<uint8_t>& y,
                              std::vector<uint8_t>& u, std::vector<uint8_t>& v) {
  uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  y.resize(width * height);
  u.resize(cw * ch);
  v.resize(cw * ch);
  // Through plain pointers: the test code is unoptimised, and each
  // element access would be a call.
  uint8_t* yp = y.data();
  uint8_t* up = u.data();
  uint8_t* vp = v.data();
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) {
      uint32_t value = (c * 3 + r * 2 + f * 5) & 0xFF;
      if (c >= 8 + f * 3 && c < 40 + f * 3 && r >= 10 + f && r < 34 + f) value = 230;
      yp[r * width + c] = (uint8_t)((value * 7 + ((c * r) % 13)) & 0xFF);
    }
  for (uint32_t r = 0; r < ch; ++r)
    for (uint32_t c = 0; c < cw; ++c) {
      up[r * cw + c] = (uint8_t)(128 + ((c + f) % 32) - 16);
      vp[r * cw + c] = (uint8_t)(100 + ((r * 2 + f) % 64));
    }
}

// width x height I420 frames of the synthetic picture.
inline void Vp9WriteSyntheticYuv(const std::string& path, uint32_t width, uint32_t height,
                                 uint32_t frames) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> y, u, v;
  for (uint32_t f = 0; f < frames; ++f) {
    Vp9SyntheticFrame(width, height, f, y, u, v);
    out.write((const char*)y.data(), y.size());
    out.write((const char*)u.data(), u.size());
    out.write((const char*)v.data(), v.size());
  }
}

// Encodes frames of the synthetic picture with vpxenc and the extra
// options into the IVF file named after name; the IVF frames (each a frame
// or a superframe), empty on failure. vpxenc makes the same stream of the
// same pictures and options every time, and cases ask for one again under
// another name: a stream made once in the process is written to the new
// file rather than encoded again, and settings vpxenc failed on fail again
// without running it.
inline std::vector<Vp9Bytes> Vp9EncodeWithVpxenc(const std::string& name, uint32_t width,
                                                 uint32_t height, uint32_t frames,
                                                 const std::string& options) {
  std::string yuv = JexTestTempPath(name + ".yuv");
  std::string ivf = JexTestTempPath(name + ".ivf");
  Vp9WriteSyntheticYuv(yuv, width, height, frames);
  static JexTestMadeOnce<std::string, Vp9Bytes> made;  // each setting's IVF file
  const std::string settings = std::to_string(width) + "x" + std::to_string(height) + "x" +
                               std::to_string(frames) + " " + options;
  std::vector<Vp9Bytes> out;
  bool encoded = false;  // here, into ivf, rather than by an earlier call
  const Vp9Bytes* known = made.Get(settings, [&]() -> std::optional<Vp9Bytes> {
    std::string command = "vpxenc --codec=vp9 --ivf --quiet --good --cpu-used=8 -w " +
                          std::to_string(width) + " -h " + std::to_string(height) + " --limit=" +
                          std::to_string(frames) + " " + options + " -o " + ivf + " " + yuv +
                          " > /dev/null 2>&1";
    if (system(command.c_str()) != 0) return std::nullopt;
    encoded = true;
    return JexTestReadBytes(ivf);
  });
  if (known == nullptr) return out;
  if (!encoded) {
    std::ofstream f(ivf, std::ios::binary);
    f.write((const char*)known->data(), (std::streamsize)known->size());
  }
  const Vp9Bytes& all = *known;
  size_t at = 32;
  while (at + 12 <= all.size()) {
    uint32_t size = all[at] | (all[at + 1] << 8) | (all[at + 2] << 16) | ((uint32_t)all[at + 3] << 24);
    at += 12;
    if (at + size > all.size()) break;
    out.emplace_back(all.begin() + at, all.begin() + at + size);
    at += size;
  }
  return out;
}

#endif

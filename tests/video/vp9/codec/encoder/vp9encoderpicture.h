// The test pictures of the encoder's tests: planes of an I420 picture with
// gradients, a disc, a few edges and noise; a reconstruction's samples; an
// IVF file of coded pictures, and what libvpx's vpxdec shows of it.
#ifndef TESTS_VIDEO_VP9_CODEC_ENCODER_VP9ENCODERPICTURE_H
#define TESTS_VIDEO_VP9_CODEC_ENCODER_VP9ENCODERPICTURE_H

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/madeoncecache.h"
#include "common/tempfolder.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"

namespace {

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> y, u, v;
};

// Gradients, a disc, a few edges and noise: every intra mode has work.
inline Picture MakePicture(uint32_t w, uint32_t h, uint32_t seed) {
  Picture p{w, h, {}, {}, {}};
  std::mt19937 rng(seed);
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  p.y.resize((size_t)w * h);
  p.u.resize((size_t)cw * ch);
  p.v.resize((size_t)cw * ch);
  // Through plain pointers: the test code is unoptimised, and each element
  // access of the vectors would be a call.
  uint8_t* y = p.y.data();
  uint8_t* u = p.u.data();
  uint8_t* v = p.v.data();
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      int value = (int)((i * 3 + j * 5) % 256);
      const int dx = (int)j - (int)w / 2, dy = (int)i - (int)h / 2;
      if (dx * dx + dy * dy < (int)(w * h) / 16) value = 255 - value / 2;
      if ((j / 24) % 3 == 0) value = (value + 90) % 256;
      value += (int)(rng() % 21) - 10;
      y[(size_t)i * w + j] = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
    }
  for (uint32_t i = 0; i < ch; ++i)
    for (uint32_t j = 0; j < cw; ++j) {
      u[(size_t)i * cw + j] = (uint8_t)(128 + (int)((i + j) % 64) - 32);
      v[(size_t)i * cw + j] = (uint8_t)(100 + (int)(rng() % 9) + (int)(j % 40));
    }
  return p;
}

// What a command that makes pictures of one of ffmpeg's lavfi sources
// writes into the file raw (which the command names), into bytes; false
// where the command fails. The sources give the same pictures on every run
// (the game of life is seeded), so each command runs once per process and
// later cases take the bytes it made: the cases of a table ask for the
// same pictures again and again, and each start of ffmpeg costs a tenth of
// a second. A command that failed fails again without running.
inline bool LavfiBytes(const std::string& command, const std::string& raw,
                       std::vector<uint8_t>* bytes) {
  static JexTestMadeOnce<std::string, std::vector<uint8_t>> made;
  const std::vector<uint8_t>* known =
      made.Get(command, [&command, &raw]() -> std::optional<std::vector<uint8_t>> {
        if (system(command.c_str()) != 0) return std::nullopt;
        return JexTestReadBytes(raw);
      });
  if (known == nullptr) return false;
  *bytes = *known;
  return true;
}

// Appends count pictures of one of ffmpeg's lavfi sources scaled to w x h,
// passed through the file name in the process's folder; false where ffmpeg
// fails.
inline bool AppendLavfiPictures(std::vector<Picture>* pictures, const std::string& source,
                                uint32_t w, uint32_t h, uint32_t count, const std::string& name) {
  const std::string raw = JexTestTempPath(name);
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i \"" + source + ",scale=" +
                              std::to_string(w) + ":" + std::to_string(h) + "\" -frames:v " +
                              std::to_string(count) + " -pix_fmt yuv420p -f rawvideo -y " + raw +
                              " > /dev/null 2>&1";
  std::vector<uint8_t> yuv;
  if (!LavfiBytes(command, raw, &yuv)) return false;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t frame = (size_t)w * h + 2 * (size_t)cw * ch;
  for (size_t at = 0; at + frame <= yuv.size(); at += frame) {
    Picture p{w, h, {}, {}, {}};
    p.y.assign(yuv.begin() + at, yuv.begin() + at + (size_t)w * h);
    p.u.assign(yuv.begin() + at + (size_t)w * h, yuv.begin() + at + (size_t)w * h + cw * ch);
    p.v.assign(yuv.begin() + at + (size_t)w * h + cw * ch, yuv.begin() + at + frame);
    pictures->push_back(std::move(p));
  }
  return true;
}

// A picture's visible samples, Y then U then V.
struct Snapshot {
  uint32_t width, height;
  std::vector<uint8_t> samples;
};

inline Snapshot Snap(const JexVp9FrameBuffer* pic) {
  Snapshot s{pic->width, pic->height, {}};
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t w = (pic->width + ss) >> ss, h = (pic->height + ss) >> ss;
    const uint8_t* p = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t pitch = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    for (uint32_t i = 0; i < h; ++i)
      s.samples.insert(s.samples.end(), p + (size_t)i * pitch, p + (size_t)i * pitch + w);
  }
  return s;
}

// The packets as an IVF file of VP9 frames of the given size.
inline void WriteIvf(const std::string& path, const std::vector<std::vector<uint8_t>>& packets,
                     uint32_t width, uint32_t height) {
  std::ofstream f(path, std::ios::binary);
  auto put = [&f](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put((char)(v >> (8 * i)));
  };
  f.write("DKIF", 4);
  put(0, 2), put(32, 2), f.write("VP90", 4), put(width, 2), put(height, 2);
  put(30, 4), put(1, 4), put(packets.size(), 4), put(0, 4);
  for (size_t i = 0; i < packets.size(); ++i) {
    put(packets[i].size(), 4), put(i, 8);
    f.write((const char*)packets[i].data(), (std::streamsize)packets[i].size());
  }
}

// The first word a command prints into the file out (an MD5 sum), empty
// when it fails.
inline std::string CommandFirstWord(const std::string& command, const std::string& out) {
  if (system((command + " > " + out + " 2>/dev/null").c_str()) != 0) return std::string();
  std::ifstream in(out);
  std::string word;
  in >> word;
  return word;
}

// libvpx's vpxdec given the packets (VP9 frames of the given size, in an
// IVF file) against the I420 pictures it should show, by MD5: "" when it
// shows them, else what differs. The files are named after name in the
// test's folder.
inline std::string VpxdecShows(const std::vector<std::vector<uint8_t>>& packets,
                               const std::vector<uint8_t>& expected, uint32_t width,
                               uint32_t height, const std::string& name) {
  const std::string ivf = JexTestTempPath(name + ".ivf"), raw = JexTestTempPath(name + ".yuv");
  WriteIvf(ivf, packets, width, height);
  {
    std::ofstream f(raw, std::ios::binary);
    f.write((const char*)expected.data(), (std::streamsize)expected.size());
  }
  const std::string want = CommandFirstWord("md5sum " + raw, raw + ".md5");
  if (want.empty()) return "no MD5 of the pictures expected";
  const std::string got = CommandFirstWord("vpxdec --md5 --i420 " + ivf, ivf + ".md5");
  if (got != want) return "vpxdec gave " + (got.empty() ? std::string("nothing") : got);
  return "";
}

}  // namespace

#endif  // TESTS_VIDEO_VP9_CODEC_ENCODER_VP9ENCODERPICTURE_H

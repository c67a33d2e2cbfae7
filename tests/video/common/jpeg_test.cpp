// The JPEG decoder against libjpeg: pictures encoded by libjpeg in every
// supported sampling, with restarts, odd sizes and the standard tables left
// out, decode within the inverse transform's tolerance of libjpeg's own
// decode; every unsupported or damaged stream ends with its status; the
// EXIF reader on hand-made segments in both byte orders.
#include <gtest/gtest.h>
#include <stdio.h>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexcpufeatures.h"
#include "jex/video/common/jexjpeg_impl.h"
#include "jex/video/common/jexjpeginfo.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

struct Picture {
  int w, h;
  std::vector<uint8_t> y, u, v;  // full-size YCbCr
};

Picture Smooth(int w, int h, int seed) {
  Picture p{w, h, {}, {}, {}};
  for (auto* plane : {&p.y, &p.u, &p.v}) plane->resize(w * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      p.y[r * w + c] = (uint8_t)(128 + 90 * sin((c + seed) / 9.0) * cos(r / 7.0));
      p.u[r * w + c] = (uint8_t)(128 + 60 * sin(r / 11.0 + seed));
      p.v[r * w + c] = (uint8_t)(128 + 60 * cos(c / 13.0));
    }
  return p;
}

// libjpeg's baseline encode with the given luma sampling and restart
// interval (in MCUs), standard tables (or, with optimize, Huffman tables
// fitted to the picture).
std::vector<uint8_t> Encode(const Picture& p, int h, int v, int restart = 0, int quality = 90,
                            bool optimize = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = p.w;
  c.image_height = p.h;
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  jpeg_set_quality(&c, quality, TRUE);
  c.comp_info[0].h_samp_factor = h;
  c.comp_info[0].v_samp_factor = v;
  c.restart_interval = restart;
  c.optimize_coding = optimize ? TRUE : FALSE;
  c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(p.w * 3);
  while (c.next_scanline < c.image_height) {
    int r = c.next_scanline;
    for (int x = 0; x < p.w; ++x) {
      row[3 * x] = p.y[r * p.w + x];
      row[3 * x + 1] = p.u[r * p.w + x];
      row[3 * x + 2] = p.v[r * p.w + x];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

// libjpeg's decode to full-size YCbCr (its own chroma upsampling is not
// used: the component planes are read raw).
std::vector<std::vector<uint8_t>> LibjpegPlanes(const std::vector<uint8_t>& jpeg, int* cw,
                                                int* ch) {
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.raw_data_out = TRUE;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  std::vector<std::vector<uint8_t>> planes(3);
  int maxH = d.max_h_samp_factor, maxV = d.max_v_samp_factor;
  for (int i = 0; i < 3; ++i) {
    cw[i] = (int)d.comp_info[i].width_in_blocks * 8;
    ch[i] = (int)(d.comp_info[i].height_in_blocks + maxV) * 8;
    planes[i].assign(cw[i] * ch[i], 0);
  }
  int rowsPerPass = maxV * 8;
  for (int done = 0; d.output_scanline < d.output_height; done += rowsPerPass) {
    JSAMPROW rows[3][32];
    JSAMPARRAY arrays[3];
    for (int i = 0; i < 3; ++i) {
      int n = d.comp_info[i].v_samp_factor * 8;
      int base = done * d.comp_info[i].v_samp_factor / maxV;
      for (int r = 0; r < n; ++r) rows[i][r] = planes[i].data() + (base + r) * cw[i];
      arrays[i] = rows[i];
    }
    jpeg_read_raw_data(&d, arrays, rowsPerPass);
  }
  (void)maxH;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return planes;
}

struct Decoded {
  bool ok;
  std::vector<uint8_t> y, u, v;
  size_t pitch, cw;
};

Decoded Ours(const std::vector<uint8_t>& jpeg, int w, int h) {
  Decoded out;
  out.pitch = (w + 15) / 16 * 16;
  out.cw = (w + 1) / 2;
  size_t chh = (h + 1) / 2;
  out.y.assign(out.pitch * ((h + 15) / 16 * 16), 0);
  out.u.assign(out.cw * chh, 0);
  out.v.assign(out.cw * chh, 0);
  out.ok = JexJpegToI420_(jpeg.data(), (int32_t)jpeg.size(), out.y.data(), out.pitch, out.u.data(),
                          out.cw, out.v.data(), out.cw, w, h);
  return out;
}

class Jpeg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexVideoCommonInitialize()); }
  static void TearDownTestSuite() { JexVideoCommonUninitialize(); }
};

TEST_F(Jpeg, DecodesLibjpegPicturesOfEverySampling) {
  struct Case {
    int w, h, hs, vs, restart;
  } cases[] = {{16, 16, 2, 2, 0}, {17, 17, 2, 2, 0},  {64, 48, 2, 1, 0}, {33, 21, 2, 1, 0},
               {24, 16, 1, 1, 0}, {13, 9, 1, 1, 0},   {96, 64, 2, 2, 2}, {40, 24, 1, 1, 3},
               {1, 1, 2, 2, 0},   {320, 240, 2, 2, 0}};
  for (const Case& k : cases) {
    Picture p = Smooth(k.w, k.h, k.w);
    std::vector<uint8_t> jpeg = Encode(p, k.hs, k.vs, k.restart);
    Decoded ours = Ours(jpeg, k.w, k.h);
    ASSERT_TRUE(ours.ok) << k.w << "x" << k.h << " " << k.hs << "x" << k.vs;
    int cw[3], ch[3];
    auto ref = LibjpegPlanes(jpeg, cw, ch);
    double total = 0;
    int worst = 0;
    for (int r = 0; r < k.h; ++r)
      for (int c = 0; c < k.w; ++c) {
        int d = std::abs((int)ours.y[r * ours.pitch + c] - (int)ref[0][r * cw[0] + c]);
        total += d;
        worst = std::max(worst, d);
      }
    EXPECT_LE(worst, 4) << k.w << "x" << k.h;
    EXPECT_LE(total / (k.w * k.h), 1.0) << k.w << "x" << k.h;
    // Chroma: I420 sample (r, c) is the component's sample at the rows and
    // columns the sampling gives.
    int stepX = k.hs == 2 ? 1 : 2, stepY = k.vs == 2 ? 1 : 2;
    for (int r = 0; r < (k.h + 1) / 2; ++r)
      for (int c = 0; c < (k.w + 1) / 2; ++c) {
        int ru = ref[1][r * stepY * cw[1] + c * stepX], rv = ref[2][r * stepY * cw[2] + c * stepX];
        ASSERT_LE(std::abs(ours.u[r * ours.cw + c] - ru), 4)
            << k.w << "x" << k.h << " " << r << "," << c;
        ASSERT_LE(std::abs(ours.v[r * ours.cw + c] - rv), 4);
      }
  }
}

// Finds a marker segment and returns its start, or npos.
size_t Find(const std::vector<uint8_t>& j, uint8_t marker) {
  for (size_t i = 0; i + 1 < j.size(); ++i)
    if (j[i] == 0xFF && j[i + 1] == marker) return i;
  return std::string::npos;
}

// The whole-picture decode reads its bits through a 64-bit register and
// finds short codes through per-picture tables; the block decoder reads
// through the record and walks the code lengths; both fall back to the
// bit-by-bit reader near 0xFF bytes and the end of the data. On noisy
// pictures (long codes, many stuffed 0xFF bytes), with and without
// restarts, intact and damaged (bytes changed, markers inserted, cut
// short), both give the same blocks up to the same failure.
TEST_F(Jpeg, PictureDecodeAndBlockDecodeAgree) {
  std::mt19937 random(99);
  struct Case {
    int quality, restart;
  } cases[] = {{100, 0}, {100, 3}, {75, 0}, {30, 1}};
  const int w = 64, h = 48;
  int damagedFailures = 0;
  for (const Case& k : cases) {
    Picture p{w, h, {}, {}, {}};
    for (auto* plane : {&p.y, &p.u, &p.v}) {
      plane->resize(w * h);
      for (uint8_t& b : *plane) b = (uint8_t)random();
    }
    const std::vector<uint8_t> intact = Encode(p, 2, 2, k.restart, k.quality);
    size_t sos = Find(intact, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    size_t entropy = sos + 2 + ((intact[sos + 2] << 8) | intact[sos + 3]);
    for (int variant = 0; variant < 40; ++variant) {
      std::vector<uint8_t> jpeg = intact;
      size_t at = entropy + random() % (jpeg.size() - entropy - 2);
      switch (variant % 4) {
        case 0:
          if (variant != 0) jpeg[at] ^= (uint8_t)(1u << (random() % 8));
          break;
        case 1:  // a marker inside the entropy data
          jpeg.insert(jpeg.begin() + at, {0xFF, (uint8_t)(0xD0 + random() % 48)});
          break;
        case 2:
          jpeg.resize(at);
          break;
        case 3:
          jpeg[at] = 0xFF;
          break;
      }
      // The block decoder: every MCU until the status is set.
      JexJpegDecoder d;
      ASSERT_NE(JexJpegDecoderConstruct(&d, jpeg.data(), (uint32_t)jpeg.size()), nullptr);
      std::vector<std::vector<uint8_t>> mcus;
      uint8_t mcu[6 * 64];
      for (int i = 0; i < d.mcusAcross * d.mcusDown && d.info.status == JEX_JPEG_OK; ++i) {
        JexJpegDecoderDecodeMcu(&d, mcu);
        if (d.info.status == JEX_JPEG_OK) mcus.emplace_back(mcu, mcu + sizeof(mcu));
      }
      JexTestLogCapture log("debug@JexVideoCommon");
      Decoded ours = Ours(jpeg, w, h);
      std::string what = "quality " + std::to_string(k.quality) + " restart " +
                         std::to_string(k.restart) + " variant " + std::to_string(variant);
      ASSERT_EQ(ours.ok, d.info.status == JEX_JPEG_OK) << what;
      if (!ours.ok) {
        ++damagedFailures;
        std::string expected = std::string("Error decoding JPEG image: ") +
                               JexJpegStatusToString(d.info.status);
        bool found = false;
        for (const std::string& m : log.Messages()) found = found || m == expected;
        EXPECT_TRUE(found) << what << ": expected \"" << expected << "\"\n" << log.Dump();
      }
      for (size_t i = 0; i < mcus.size(); ++i) {
        size_t mx = i % d.mcusAcross, my = i / d.mcusAcross;
        for (int b = 0; b < 4; ++b)
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
              size_t row = my * 16 + (b / 2) * 8 + r, column = mx * 16 + (b % 2) * 8 + c;
              ASSERT_EQ(ours.y[row * ours.pitch + column], mcus[i][b * 64 + r * 8 + c])
                  << what << " at " << row << "," << column;
            }
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) {
            size_t at = (my * 8 + r) * ours.cw + mx * 8 + c;
            ASSERT_EQ(ours.u[at], mcus[i][4 * 64 + r * 8 + c]) << what;
            ASSERT_EQ(ours.v[at], mcus[i][5 * 64 + r * 8 + c]) << what;
          }
      }
    }
  }
  EXPECT_GT(damagedFailures, 20);  // the damage reaches the failure paths
}

TEST_F(Jpeg, StreamsItCannotDecodeEndWithTheirStatus) {
  Picture p = Smooth(32, 32, 1);
  std::vector<uint8_t> good = Encode(p, 2, 2, 2);
  JexJpegDecoder d;
  auto status = [&](const std::vector<uint8_t>& bytes) {
    if (JexJpegDecoderConstruct(&d, bytes.data(), (uint32_t)bytes.size()) == nullptr)
      return d.info.status;
    uint8_t mcu[6 * 64];
    for (int i = 0; i < d.mcusAcross * d.mcusDown && d.info.status == 0; ++i)
      JexJpegDecoderDecodeMcu(&d, mcu);
    return d.info.status;
  };
  EXPECT_EQ(status(good), JEX_JPEG_OK);
  size_t sof = Find(good, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    JexJpegStatus expected;
  } cases[] = {
      {"progressive", sof + 1, 0xC2, JEX_JPEG_UNSUPPORTED_FRAME},
      {"12-bit", sof + 4, 12, JEX_JPEG_UNSUPPORTED_PRECISION},
      {"grey", sof + 9, 1, JEX_JPEG_UNSUPPORTED_COMPONENTS},
      {"luma 4x1", sof + 11, 0x41, JEX_JPEG_UNSUPPORTED_LUMA_SAMPLING},
      {"chroma 2x2", sof + 14, 0x22, JEX_JPEG_UNSUPPORTED_CHROMA_SAMPLING},
      {"no SOI", 1, 0x00, JEX_JPEG_NO_SOI},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> bad = good;
    bad[k.at] = k.value;
    EXPECT_EQ(status(bad), k.expected) << k.name;
  }
  // A restart marker replaced by another marker.
  size_t rst = Find(good, 0xD0);
  ASSERT_NE(rst, std::string::npos);
  std::vector<uint8_t> badRestart = good;
  badRestart[rst + 1] = 0xC8;
  EXPECT_EQ(status(badRestart), JEX_JPEG_INVALID_MARKER);
  // Cut in the middle of the entropy data.
  std::vector<uint8_t> cut(good.begin(), good.begin() + (Find(good, 0xDA) + good.size()) / 2);
  EXPECT_EQ(status(cut), JEX_JPEG_END_OF_STREAM);
  EXPECT_STREQ(JexJpegStatusToString(JEX_JPEG_END_OF_STREAM), "Unexpected end of stream");
  EXPECT_STREQ(JexJpegStatusToString(13), "Unknown error");
  // A size other than the picture's fails with the logged "Ok".
  JexTestLogCapture log("debug@JexVideoCommon");
  Decoded wrong = Ours(Encode(Smooth(16, 16, 2), 2, 2), 16, 15);
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Error decoding JPEG image: Ok"), 1) << log.Dump();
}

TEST_F(Jpeg, MjpegFramesWithoutTablesAndTheirJpegRebuild) {
  Picture p = Smooth(48, 32, 3);
  std::vector<uint8_t> jpeg = Encode(p, 2, 2);
  // An MJPEG frame: the same stream without its DHT segments.
  std::vector<uint8_t> mjpeg = jpeg;
  for (size_t at; (at = Find(mjpeg, 0xC4)) != std::string::npos;) {
    size_t length = (size_t)mjpeg[at + 2] << 8 | mjpeg[at + 3];
    mjpeg.erase(mjpeg.begin() + at, mjpeg.begin() + at + 2 + length);
  }
  Decoded a = Ours(jpeg, 48, 32), b = Ours(mjpeg, 48, 32);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.y, b.y);
  size_t size = JexJpegMjpegToJpegSize_(mjpeg.data(), mjpeg.size());
  EXPECT_EQ(size, mjpeg.size() - 2 + 440);
  std::vector<uint8_t> rebuilt(size);
  ASSERT_TRUE(JexJpegMjpegToJpeg_(rebuilt.data(), size, mjpeg.data(), mjpeg.size()));
  EXPECT_FALSE(JexJpegMjpegToJpeg_(rebuilt.data(), size - 1, mjpeg.data(), mjpeg.size()));
  int cw[3], ch[3];
  auto ref = LibjpegPlanes(rebuilt, cw, ch);  // libjpeg reads the rebuilt file
  EXPECT_LE(std::abs((int)ref[0][0] - (int)a.y[0]), 4);
  std::vector<uint8_t> frame(1000, 0);
  frame[0] = 0xFF, frame[1] = 0xD8, frame[2] = 0xFF, frame[3] = 0xE0, frame[4] = 0, frame[5] = 16;
  EXPECT_EQ(JexJpegMjpegToJpegSize_(frame.data(), frame.size()), 1420u);
  EXPECT_EQ(JexJpegMjpegToJpegSize_(frame.data(), 11), 0u);
}

// The raw-data path gives libjpeg's own samples bit for bit (of 4:2:2
// chroma the even rows), at any pitch (blocks written in place, or through
// the bounce rows when the pitch is narrower than the whole blocks), for
// MJPEG frames without their tables too; other samplings are left to the
// block decoder and damage fails with one logged reason.
TEST_F(Jpeg, RawPathGivesLibjpegSamplesAtAnyPitch) {
  struct Case {
    int w, h, vs, restart, extraPitch;
  } cases[] = {{16, 16, 2, 0, 0},  {17, 17, 2, 0, 0},   {33, 21, 2, 0, 7}, {320, 240, 2, 2, 0},
               {1, 1, 2, 0, 0},    {50, 38, 2, 1, 32},  {1280, 720, 2, 0, 0},
               {64, 48, 1, 0, 0},  {33, 21, 1, 0, 3},   {17, 17, 1, 2, 0},  {1, 1, 1, 0, 0},
               {640, 480, 1, 0, 0}};
  for (const Case& k : cases) {
    std::vector<uint8_t> jpeg = Encode(Smooth(k.w, k.h, k.w), 2, k.vs, k.restart);
    const int stepY = k.vs == 2 ? 1 : 2;
    int cw[3], ch[3];
    auto ref = LibjpegPlanes(jpeg, cw, ch);
    // The tight pitch is the picture's width: narrower than whole blocks
    // when the width is no multiple of 16.
    for (bool tight : {true, false}) {
      size_t pitch = tight ? (size_t)k.w : (size_t)(k.w + 15) / 16 * 16 + k.extraPitch;
      size_t cpitch = tight ? (size_t)(k.w + 1) / 2 : pitch / 2;
      size_t chh = (k.h + 1) / 2;
      // Room below for the rows of a whole last block row on the padded
      // layout; a sentinel shows what is written beyond the picture.
      std::vector<uint8_t> y(pitch * k.h, 0xA5), u(cpitch * chh, 0xA5), v(cpitch * chh, 0xA5);
      ASSERT_EQ(JexJpegRawToI420_(jpeg.data(), jpeg.size(), y.data(), pitch, u.data(), cpitch,
                                  v.data(), cpitch, k.w, k.h),
                JEX_JPEG_RAW_DECODED)
          << k.w << "x" << k.h;
      for (int r = 0; r < k.h; ++r)
        for (int c = 0; c < k.w; ++c)
          ASSERT_EQ(y[r * pitch + c], ref[0][r * cw[0] + c]) << k.w << "x" << k.h << " " << r;
      for (size_t r = 0; r < chh; ++r)
        for (size_t c = 0; c < (size_t)(k.w + 1) / 2; ++c) {
          ASSERT_EQ(u[r * cpitch + c], ref[1][r * stepY * cw[1] + c]) << k.w << "x" << k.h;
          ASSERT_EQ(v[r * cpitch + c], ref[2][r * stepY * cw[2] + c]) << k.w << "x" << k.h;
        }
    }
  }
  // An MJPEG frame: the same stream without its DHT segments.
  std::vector<uint8_t> jpeg = Encode(Smooth(48, 32, 3), 2, 2);
  std::vector<uint8_t> mjpeg = jpeg;
  for (size_t at; (at = Find(mjpeg, 0xC4)) != std::string::npos;) {
    size_t length = (size_t)mjpeg[at + 2] << 8 | mjpeg[at + 3];
    mjpeg.erase(mjpeg.begin() + at, mjpeg.begin() + at + 2 + length);
  }
  std::vector<uint8_t> a(48 * 32 * 3 / 2), b(a.size());
  auto raw = [](const std::vector<uint8_t>& j, std::vector<uint8_t>& out, int w, int h) {
    uint8_t* base = out.data();
    return JexJpegRawToI420_(j.data(), j.size(), base, w, base + w * h, w / 2,
                             base + w * h + w * h / 4, w / 2, w, h);
  };
  ASSERT_EQ(raw(jpeg, a, 48, 32), JEX_JPEG_RAW_DECODED);
  ASSERT_EQ(raw(mjpeg, b, 48, 32), JEX_JPEG_RAW_DECODED);
  EXPECT_EQ(a, b);
  // Other samplings and sizes are the block decoder's.
  EXPECT_EQ(raw(Encode(Smooth(48, 32, 3), 1, 1), a, 48, 32), JEX_JPEG_RAW_OTHER_LAYOUT);
  EXPECT_EQ(raw(Encode(Smooth(48, 32, 3), 1, 2), a, 48, 32), JEX_JPEG_RAW_OTHER_LAYOUT);
  EXPECT_EQ(raw(jpeg, a, 48, 30), JEX_JPEG_RAW_OTHER_LAYOUT);
  // Damage: not a JPEG stream, cut short, a restart marker turned into
  // another marker; each fails with one logged reason.
  std::vector<uint8_t> restarts = Encode(Smooth(48, 32, 3), 2, 2, 1);
  size_t rst = Find(restarts, 0xD0);
  ASSERT_NE(rst, std::string::npos);
  std::vector<uint8_t> badRestart = restarts;
  badRestart[rst + 1] = 0xC8;
  std::vector<uint8_t> noise(300, 0x5A);
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + (Find(jpeg, 0xDA) + jpeg.size()) / 2);
  for (const std::vector<uint8_t>* bad : {&noise, &cut, &badRestart}) {
    JexTestLogCapture log("debug@JexVideoCommon");
    EXPECT_EQ(raw(*bad, a, 48, 32), JEX_JPEG_RAW_FAILED);
    size_t failures = 0;
    for (const std::string& m : log.Messages())
      failures += m.rfind("Error decoding JPEG image: ", 0) == 0;
    EXPECT_EQ(failures, 1u) << log.Dump();
  }
}

// The stream without its segments of the marker (0xC4 DHT, 0xDB DQT).
std::vector<uint8_t> Without(std::vector<uint8_t> j, uint8_t marker) {
  for (size_t at; (at = Find(j, marker)) != std::string::npos;) {
    size_t length = (size_t)j[at + 2] << 8 | j[at + 3];
    j.erase(j.begin() + (long)at, j.begin() + (long)(at + 2 + length));
  }
  return j;
}

// The raw path keeps its decompressor from picture to picture on a thread:
// each picture still decodes as it does alone (on a thread of its own),
// whatever came before it: fitted Huffman tables before an MJPEG frame that
// has none, a quantisation table before a picture that lacks one, another
// size and sampling, a damaged picture.
TEST_F(Jpeg, RawPathPicturesDecodeAsTheyDoAlone) {
  struct Outcome {
    JexJpegRawOutcome outcome;
    std::vector<uint8_t> planes;
  };
  auto decode = [](const std::vector<uint8_t>& j, int w, int h) {
    Outcome o{JEX_JPEG_RAW_OTHER_LAYOUT, std::vector<uint8_t>((size_t)w * h * 3 / 2, 0x5A)};
    uint8_t* base = o.planes.data();
    o.outcome = JexJpegRawToI420_(j.data(), j.size(), base, w, base + w * h, w / 2,
                                  base + w * h + w * h / 4, w / 2, w, h);
    return o;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> jpeg;
    int w, h;
  };
  const std::vector<uint8_t> plain = Encode(Smooth(48, 32, 2), 2, 2);
  const Case cases[] = {
      {"fitted Huffman tables", Encode(Smooth(48, 32, 1), 2, 2, 0, 90, true), 48, 32},
      {"an MJPEG frame", Without(plain, 0xC4), 48, 32},
      {"4:2:2 of another size and quality", Encode(Smooth(64, 48, 3), 2, 1, 0, 40), 64, 48},
      {"no quantisation tables", Without(plain, 0xDB), 48, 32},
      {"cut short", std::vector<uint8_t>(plain.begin(), plain.begin() + (long)plain.size() / 2),
       48, 32},
  };
  std::vector<Outcome> alone;
  for (const Case& c : cases) {
    std::thread t([&] { alone.push_back(decode(c.jpeg, c.w, c.h)); });
    t.join();
  }
  EXPECT_EQ(alone[0].outcome, JEX_JPEG_RAW_DECODED);
  EXPECT_EQ(alone[1].outcome, JEX_JPEG_RAW_DECODED);
  EXPECT_EQ(alone[2].outcome, JEX_JPEG_RAW_DECODED);
  EXPECT_EQ(alone[3].outcome, JEX_JPEG_RAW_FAILED);
  EXPECT_EQ(alone[4].outcome, JEX_JPEG_RAW_FAILED);
  const size_t order[] = {0, 1, 2, 3, 0, 1, 4, 1, 2, 0, 3, 2, 1};
  for (size_t i : order) {
    SCOPED_TRACE(cases[i].name);
    Outcome o = decode(cases[i].jpeg, cases[i].w, cases[i].h);
    EXPECT_EQ(o.outcome, alone[i].outcome);
    if (o.outcome == JEX_JPEG_RAW_DECODED) {
      EXPECT_TRUE(o.planes == alone[i].planes);
    }
  }
}

TEST(JpegKernels, TransformVariantsAgreeOnDecodableBlocks) {
  if ((JexCpuReadFeatures() & JEX_CPU_SSE41) == 0) GTEST_SKIP() << "no SSE4.1";
  std::mt19937 random(5);
  for (int n = 0; n < 2000; ++n) {
    int16_t c[64], q[64];
    for (int i = 0; i < 64; ++i) {
      q[i] = (int16_t)(1 + random() % 64);
      int limit = 4096 / q[i];
      c[i] = (int16_t)((int)(random() % (2 * limit + 1)) - limit);
      if (random() % 3 != 0 && i > 5) c[i] = 0;
    }
    uint8_t a[64], b[64];
    JexJpegDequantizeAndInverseTransformPortable_(a, c, q);
    JexJpegDequantizeAndInverseTransformSse41_(b, c, q);
    ASSERT_EQ(memcmp(a, b, 64), 0) << n;
  }
}

// The processor-specific transform against a model of its arithmetic (row
// results kept in 32 bits, column results saturated to 16 bits, the level
// shift wrapping), on blocks inside -4096..4096, at its bounds, and beyond
// them up to -32768: both of its inner paths.
TEST(JpegKernels, Sse41TransformFollowsItsArithmeticOnEveryRange) {
  if ((JexCpuReadFeatures() & JEX_CPU_SSE41) == 0) GTEST_SKIP() << "no SSE4.1";
  auto pass = [](const int32_t t[8], int32_t out[8]) {
    int32_t a04 = JEX_JPEG_C4 * (t[0] + t[4]), s04 = JEX_JPEG_C4 * (t[0] - t[4]);
    int32_t even26 = JEX_JPEG_C2 * t[2] + JEX_JPEG_C6 * t[6];
    int32_t odd26 = JEX_JPEG_C6 * t[2] - JEX_JPEG_C2 * t[6];
    int32_t e[4] = {a04 + even26, s04 + odd26, s04 - odd26, a04 - even26};
    int32_t o[4] = {
        JEX_JPEG_C1 * t[1] + JEX_JPEG_C3 * t[3] + JEX_JPEG_C5 * t[5] + JEX_JPEG_C7 * t[7],
        JEX_JPEG_C3 * t[1] - JEX_JPEG_C7 * t[3] - JEX_JPEG_C1 * t[5] - JEX_JPEG_C5 * t[7],
        JEX_JPEG_C5 * t[1] - JEX_JPEG_C1 * t[3] + JEX_JPEG_C7 * t[5] + JEX_JPEG_C3 * t[7],
        JEX_JPEG_C7 * t[1] - JEX_JPEG_C5 * t[3] + JEX_JPEG_C3 * t[5] - JEX_JPEG_C1 * t[7]};
    for (int x = 0; x < 4; ++x) {
      out[x] = (e[x] + o[x]) >> 9;
      out[7 - x] = (e[x] - o[x]) >> 9;
    }
  };
  auto model = [&](const int16_t* c, const int16_t* q, uint8_t* out) {
    int32_t t[64], rows[64];
    for (int i = 0; i < 64; ++i) t[i] = (int16_t)(c[i] * q[i]);
    for (int r = 0; r < 8; ++r) pass(t + 8 * r, rows + 8 * r);
    for (int x = 0; x < 8; ++x) {
      int32_t in[8], o[8];
      for (int r = 0; r < 8; ++r) in[r] = rows[8 * r + x];
      pass(in, o);
      for (int y = 0; y < 8; ++y) {
        int32_t v = std::clamp(o[y], -32768, 32767);
        int16_t shifted = (int16_t)(v + 128);
        out[8 * y + x] = (uint8_t)std::clamp((int)shifted, 0, 255);
      }
    }
  };
  std::mt19937 random(17);
  // Largest dequantised magnitude per case: inside, at the bound, past it.
  const int limits[] = {64, 4096, 4097, 20000, 32768};
  for (int limit : limits)
    for (int n = 0; n < 400; ++n) {
      int16_t c[64], q[64];
      for (int i = 0; i < 64; ++i) {
        q[i] = 1;
        int v = (int)(random() % (2 * limit + 1)) - limit;
        if (n % 4 == 0) v = (random() & 1) ? limit : -limit;  // every one at the bound
        if (n % 4 == 1 && random() % 4 != 0) v = 0;           // sparse
        c[i] = (int16_t)std::clamp(v, -32768, 32767);
      }
      uint8_t expected[64], actual[64];
      model(c, q, expected);
      JexJpegDequantizeAndInverseTransformSse41_(actual, c, q);
      ASSERT_EQ(memcmp(expected, actual, 64), 0) << "limit " << limit << " block " << n;
    }
}

// An EXIF APP1 segment in either byte order: orientation, date and time
// with zone, and a GPS directory.
std::vector<uint8_t> Exif(bool big, uint16_t orientation, bool gps, uint32_t latDen = 1) {
  std::vector<uint8_t> t;  // the TIFF data
  auto u16 = [&](uint16_t v) {
    if (big)
      t.push_back(v >> 8), t.push_back(v & 255);
    else
      t.push_back(v & 255), t.push_back(v >> 8);
  };
  auto u32 = [&](uint32_t v) {
    if (big)
      u16(v >> 16), u16(v & 0xffff);
    else
      u16(v & 0xffff), u16(v >> 16);
  };
  t.push_back(big ? 'M' : 'I');
  t.push_back(big ? 'M' : 'I');
  u16(42);
  u32(8);
  uint16_t entries = gps ? 4 : 3;
  uint32_t dataAt = 8 + 2 + 12 * entries + 4;
  u16(entries);
  u16(274), u16(3), u32(1), u16(orientation), u16(0);
  u16(306), u16(2), u32(20), u32(dataAt);
  uint32_t offsetAt = dataAt + 20, gpsAt = offsetAt + 8;
  if (gps) u16(34853), u16(4), u32(1), u32(gpsAt);
  u16(36880), u16(2), u32(7), u32(offsetAt);
  u32(0);
  for (char ch : std::string("2021:03:04 05:06:07")) t.push_back(ch);
  t.push_back(0);
  for (char ch : std::string("+01:00")) t.push_back(ch);
  t.push_back(0);
  t.push_back(0);
  if (gps) {
    uint32_t ratAt = gpsAt + 2 + 12 * 6 + 4;
    u16(6);
    u16(1), u16(2), u32(2), t.push_back('S'), t.push_back(0), t.push_back(0), t.push_back(0);
    u16(2), u16(5), u32(3), u32(ratAt);
    u16(3), u16(2), u32(2), t.push_back('E'), t.push_back(0), t.push_back(0), t.push_back(0);
    u16(4), u16(5), u32(3), u32(ratAt + 24);
    u16(5), u16(1), u32(1), t.push_back(0), t.push_back(0), t.push_back(0), t.push_back(0);
    u16(6), u16(5), u32(1), u32(ratAt + 48);
    u32(0);
    for (uint32_t v : {48u, latDen, 30u, 1u, 36u, 1u, 2u, 1u, 0u, 1u, 0u, 1u, 120u, 1u}) u32(v);
  }
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), t.begin(), t.end());
  size_t length = app1.size() - 2;
  app1[2] = (uint8_t)(length >> 8);
  app1[3] = (uint8_t)length;
  return app1;
}

TEST_F(Jpeg, ExifInEitherByteOrder) {
  std::vector<uint8_t> plain = Encode(Smooth(16, 16, 4), 2, 2);
  JexJpegInfo info;
  ASSERT_NE(JexJpegInfoConstruct(&info, plain.data(), (int32_t)plain.size()), nullptr);
  EXPECT_EQ(JexJpegInfoGetWidth(&info), 16);
  EXPECT_FALSE(JexJpegInfoHasExif(&info));
  EXPECT_FALSE(JexJpegInfoHasDateTime(&info));
  for (bool big : {false, true}) {
    std::vector<uint8_t> withExif = plain;
    std::vector<uint8_t> app1 = Exif(big, 6, true);
    withExif.insert(withExif.begin() + 2, app1.begin(), app1.end());
    ASSERT_NE(JexJpegInfoConstruct(&info, withExif.data(), (int32_t)withExif.size()), nullptr);
    EXPECT_TRUE(JexJpegInfoHasExif(&info)) << big;
    EXPECT_EQ(JexJpegInfoGetRotation(&info), 90);
    EXPECT_FALSE(JexJpegInfoIsMirrored(&info));
    EXPECT_TRUE(JexJpegInfoHasOrientation(&info));
    JexJpegLocation where;
    ASSERT_TRUE(JexJpegInfoGetLocation(&info, &where)) << big;
    EXPECT_NEAR(where.latitude, -48.51, 1e-9);
    EXPECT_NEAR(where.longitude, 2.0, 1e-9);
    EXPECT_NEAR(where.altitude, 120.0, 1e-9);
    EXPECT_STREQ(info.dateTimeText, "2021-03-04T05:06:07+01:00");
    JexGregorianTime when;
    ASSERT_TRUE(JexJpegInfoGetTime(&info, &when));
    EXPECT_EQ(when.hour, 5);
    EXPECT_EQ(when.offset, 3600);
  }
  // A zero denominator is refused: the latitude is not read, so no location.
  std::vector<uint8_t> zero = plain;
  std::vector<uint8_t> app1 = Exif(false, 1, true, 0);
  zero.insert(zero.begin() + 2, app1.begin(), app1.end());
  ASSERT_NE(JexJpegInfoConstruct(&info, zero.data(), (int32_t)zero.size()), nullptr);
  EXPECT_FALSE(JexJpegInfoHasLocation(&info));
  EXPECT_FALSE(JexJpegInfoHasOrientation(&info));
  EXPECT_EQ(JexJpegInfoGetStatus(nullptr), JEX_JPEG_INVALID_DECODER);
  // A damaged table segment: null and the status text in the log.
  std::vector<uint8_t> bad = plain;
  size_t dqt = Find(bad, 0xDB);
  bad[dqt + 4] = 0x07;  // table number 7
  JexTestLogCapture log("debug@JexVideoCommon");
  EXPECT_EQ(JexJpegInfoConstruct(&info, bad.data(), (int32_t)bad.size()), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Error retrieving JPEG info: Invalid header data"), 1)
      << log.Dump();
}

}  // namespace

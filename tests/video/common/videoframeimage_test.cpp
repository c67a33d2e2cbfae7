// Frames from still pictures: data URIs, JPEG files with their orientation,
// BMP files of odd widths, and the refusals.
#include "jex/video/common/jexvideoframeimage.h"

#include <gtest/gtest.h>
#include <stdio.h>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <string>
#include <vector>

#include "jex/utils/jexbase64.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/common/jexvideoframeproperties.h"
#include "tests/common/failingallocator.h"
#include "tests/common/tempfolder.h"

namespace {

// Makes small JPEG and BMP pictures in memory, feeds them to the frame constructors as data URIs
// or through files in a temporary folder, and checks format, size, rotation and row order. The
// JPEG helper lets libjpeg allocate its output, copies it into a vector after the compressor has
// finished, and frees the original. Damaged or unsupported variants of the same pictures must give
// a null result, after which the frame variable holds nothing and is not destructed.
std::vector<uint8_t> Jpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(w * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w * 3; ++x) row[x] = (uint8_t)(x + c.next_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

// An EXIF segment holding only an orientation.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> jpeg, uint16_t orientation) {
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                               1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, (uint8_t)orientation, 0, 0, 0, 0, 0, 0, 0};
  // The length field counts itself but not the two marker bytes: 36 - 2 = 34, which fits in the
  // low byte.
  app1[3] = (uint8_t)(app1.size() - 2);
  // The segment goes directly behind the two-byte start marker, ahead of the segments libjpeg
  // wrote.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  // A failed assertion only leaves this helper; the calling test runs on and fails at its next
  // step.
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

TEST(VideoFrameImage, DataUri) {
  JexTestFailingAllocator fa;
  std::vector<uint8_t> jpeg = Jpeg(40, 24);
  // Base64 turns every started group of 3 bytes into 4 characters, and one more holds the
  // terminator: 5 bytes need 7 / 3 * 4 + 1 = 9.
  std::string text((jpeg.size() + 2) / 3 * 4 + 1, '\0');
  JexBase64Encode(jpeg.data(), jpeg.size(), text.data(), false);
  // Cuts the string at the terminator so that no zero byte ends up inside the URI.
  text.resize(strlen(text.c_str()));
  // The prefix must be accepted in either letter case.
  for (std::string prefix : {"data:image/jpeg;base64,", "DATA:IMAGE/JPEG;BASE64,"}) {
    JexString uri;
    JexStringConstructCStr(&uri, (prefix + text).c_str(), fa);
    JexVideoFrame f, i420;
    ASSERT_TRUE(JexVideoFrameConstructFromDataUri(&f, &uri, fa)) << prefix;
    EXPECT_EQ(JexVideoFrameGetFormat(&f), JexVideoFourcc("JPEG"));
    EXPECT_EQ(JexVideoFrameGetWidth(&f), 40u);
    // The plane carries the decoded Base64 bytes, still compressed, so its size is that of the
    // JPEG.
    EXPECT_EQ(JexVideoFrameGetPlane(&f, 0)->size, jpeg.size());
    ASSERT_TRUE(JexVideoFrameConstructI420(&i420, &f));  // and it decodes
    JexVideoFrameDestruct(&i420);
    JexVideoFrameDestruct(&f);
    JexStringDestruct(&uri);
  }
  // In turn: another picture type, a prefix that breaks off, and a proper prefix whose three
  // decoded bytes are no JPEG.
  for (const char* bad : {"data:image/png;base64,AAAA", "data:image/jpeg;base6", "data:image/jpeg;base64,AAAA"}) {
    JexString uri;
    JexStringConstructCStr(&uri, bad, fa);
    JexVideoFrame f;
    EXPECT_EQ(JexVideoFrameConstructFromDataUri(&f, &uri, fa), nullptr) << bad;
    JexStringDestruct(&uri);
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameImage, JpegFileWithOrientation) {
  JexTestFailingAllocator fa;
  JexTestTempFolder folder("image");
  std::string path = folder.Path() + "/picture.jpg";
  Write(path, WithOrientation(Jpeg(32, 16), 6));
  JexFile file;
  JexString p;
  JexStringConstructCStr(&p, path.c_str(), fa);
  ASSERT_TRUE(JexFileConstructPath(&file, &p));
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstructFromJpegFile(&f, JexVideoFourcc("JPEG"), &file, fa));
  // The constructor closes the file itself, but the file object still has to be destructed below.
  EXPECT_FALSE(JexFileIsOpen(&file));
  // Orientation 6 stands for a quarter turn without mirroring. The frame records it as a property.
  EXPECT_EQ(JexVideoFrameGetRotation(&f), 90u);
  EXPECT_FALSE(JexVideoFrameGetMirrored(&f));
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(JexVideoFrameConstructFromJpegFile(&f, JexVideoFourcc("MJPG"), &file, fa), nullptr);
  JexFileDestruct(&file);
  JexStringDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

std::vector<uint8_t> Bmp(int w, int h, int bits, uint32_t compression) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 3 needs 9 and takes 12.
  int row = (w * 3 + 3) / 4 * 4;
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels start right after them.
  std::vector<uint8_t> b(54 + row * h, 0);
  // Writes the low n bytes of v, lowest first, as BMP fields are stored.
  auto put = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, b.size(), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  put(22, h, 4);
  put(26, 1, 2);
  put(28, bits, 2);
  put(30, compression, 4);
  put(34, 0, 4);
  for (int r = 0; r < h; ++r) memset(&b[54 + r * row], r + 1, w * 3);  // file row r = picture row h-1-r
  return b;
}

TEST(VideoFrameImage, BmpFiles) {
  JexTestFailingAllocator fa;
  JexTestTempFolder folder("bmp");
  std::string path = folder.Path() + "/p.bmp";
  Write(path, Bmp(3, 4, 24, 0));
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstructFromBmpFile(&f, path.c_str(), fa));
  const JexVideoPlane* p = JexVideoFrameGetPlane(&f, 0);
  EXPECT_EQ(JexVideoFrameGetFormat(&f), JexVideoFourcc("24BG"));
  // The frame keeps the padded row length of 12, not the 9 bytes of visible pixels.
  EXPECT_EQ(p->pitch, 12u);
  EXPECT_EQ(p->buffer[0], 4);           // the file's last row is the top
  EXPECT_EQ(p->buffer[3 * 12], 1);
  JexVideoFrameDestruct(&f);
  // Only the bit depth in the header changes here, and only the compression field in the next
  // case.
  Write(path, Bmp(3, 4, 32, 0));
  EXPECT_EQ(JexVideoFrameConstructFromBmpFile(&f, path.c_str(), fa), nullptr);
  Write(path, Bmp(3, 4, 24, 1));
  EXPECT_EQ(JexVideoFrameConstructFromBmpFile(&f, path.c_str(), fa), nullptr);
  // Four bytes carry the right signature but end long before the headers do.
  Write(path, std::vector<uint8_t>{'B', 'M', 0, 0});
  EXPECT_EQ(JexVideoFrameConstructFromBmpFile(&f, path.c_str(), fa), nullptr);
  std::vector<uint8_t> cut = Bmp(8, 8, 24, 0);
  // An 8 x 8 picture takes 54 + 8 * 24 = 246 bytes. With 241 the headers are intact but the last
  // row is incomplete.
  cut.resize(cut.size() - 5);
  Write(path, cut);
  EXPECT_EQ(JexVideoFrameConstructFromBmpFile(&f, path.c_str(), fa), nullptr);
  EXPECT_EQ(JexVideoFrameConstructFromBmpFile(&f, (folder.Path() + "/none.bmp").c_str(), fa), nullptr);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

/*
 * Checks VP9 header reading in three ways: hand-written bit strings with known fields, tiny byte
 * arrays for the bool decoder and the superframe index, and vpxenc streams compared with libvpx.
 * Hand-made headers go from Bits through ReadHeader, which starts a new bit reader on each call.
 * The stream test splits a packet into frames, reads the uncompressed and then the compressed
 * header, and last updates the reference slots. That order matters because a later inter frame may
 * take its size from a slot.
 */
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"

#include <gtest/gtest.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string>
#include <vector>

#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "video/vp9/codec/decoder/vp9streams.h"

namespace {

// Writes bits most significant first.
struct Bits {
  Vp9Bytes bytes;
  uint32_t n = 0;
  // Appends the low count bits of v. A zero byte is added whenever n reaches a multiple of eight,
  // so bytes.back() is the byte being filled: Put(2, 2) on an empty Bits gives 0x80 and n = 2.
  void Put(uint32_t v, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
      if ((n & 7) == 0) bytes.push_back(0);
      bytes.back() |= (uint8_t)(((v >> i) & 1) << (7 - (n & 7)));
      ++n;
    }
  }
};

// A key frame header of 64x48 up to header_size_in_bytes.
Bits KeyFrameHeader(uint32_t profileLow, uint32_t colorSpace, uint32_t headerSize) {
  // The fields come to 112 bits, so the result is 14 bytes with headerSize in the last two.
  Bits b;
  b.Put(2, 2);
  b.Put(profileLow, 1);
  b.Put(0, 1);
  b.Put(0, 1);  // show_existing_frame
  b.Put(0, 1);  // key frame
  b.Put(1, 1);  // show_frame
  b.Put(0, 1);  // error_resilient_mode
  // The sync code starts on a byte boundary, since exactly eight bits precede it; with profileLow
  // 0 the first byte is 0x82.
  b.Put(0x498342, 24);
  b.Put(colorSpace, 3);
  b.Put(0, 1);
  // Sizes are coded minus one, so 63 and 47 mean 64x48.
  b.Put(63, 16);
  b.Put(47, 16);
  b.Put(0, 1);  // render size equal
  b.Put(1, 1);  // refresh_frame_context
  b.Put(0, 1);  // frame_parallel
  b.Put(0, 2);  // frame_context_idx
  b.Put(10, 6);  // filter level
  b.Put(0, 3);
  b.Put(0, 1);  // no deltas
  b.Put(0, 8);  // base_q_idx 0
  b.Put(0, 3);  // no quantiser deltas
  b.Put(0, 1);  // no segmentation
  // A picture one superblock wide has no choice of tile columns, so no column bits come before
  // this one.
  b.Put(0, 1);  // tile rows
  b.Put(headerSize, 16);
  return b;
}

// The slots may stay null for key frames, which carry their own size; an inter frame that copies a
// reference's size needs them.
JexVp9Sts ReadHeader(const Vp9Bytes& bytes, JexVp9DecFrameHeader* h, JexVp9DecLayerSize* size,
                     JexVp9FrameBuffer* const* slots = nullptr) {
  JexVp9BitReader r;
  JexVp9BitReaderConstruct(&r, bytes.data(), (uint32_t)bytes.size());
  return JexVp9HdrReadUncompressedHdr_(h, size, &r, slots);
}

TEST(Vp9DecHdr, RefusalsAndFields) {
  JexVp9DecFrameHeader h;
  JexVp9DecLayerSize size;
  memset(&h, 0, sizeof(h));
  Bits ok = KeyFrameHeader(0, 1, 5);
  ASSERT_EQ(ReadHeader(ok.bytes, &h, &size), JEX_VP9_STS_OK);
  EXPECT_EQ(size.width, 64u);
  EXPECT_EQ(size.height, 48u);
  // 64 pixels are 8 blocks of 8, and 48 rows still take up one whole superblock row.
  EXPECT_EQ(size.miCols, 8u);
  EXPECT_EQ(size.sb64Rows, 1u);
  EXPECT_EQ(h.lossless, 1);
  EXPECT_EQ(h.h.loopFilterLevel, 10);
  // A key frame has no refresh bits in its header; it replaces all eight slots.
  EXPECT_EQ(h.refreshFrameFlags, 0xFF);
  EXPECT_EQ(h.pastIndependence, 1);
  EXPECT_EQ(h.uncompressedHeaderSize, (ok.n + 7) / 8);
  // A set profile bit gives a different status from the broken headers below: unsupported, not
  // invalid.
  EXPECT_EQ(ReadHeader(KeyFrameHeader(1, 1, 5).bytes, &h, &size), JEX_VP9_STS_UNSUPPORTED_HEADER);
  // Colour space 7 is RGB, which profile 0 does not allow.
  EXPECT_EQ(ReadHeader(KeyFrameHeader(0, 7, 5).bytes, &h, &size), JEX_VP9_STS_INVALID_HEADER);
  EXPECT_EQ(ReadHeader(KeyFrameHeader(0, 1, 0).bytes, &h, &size), JEX_VP9_STS_INVALID_HEADER);
  Vp9Bytes badMarker = ok.bytes;
  // Clears the two marker bits: 0x82 becomes 0x02.
  badMarker[0] &= 0x3F;
  EXPECT_EQ(ReadHeader(badMarker, &h, &size), JEX_VP9_STS_INVALID_HEADER);
  Vp9Bytes badSync = ok.bytes;
  badSync[1] ^= 1;
  EXPECT_EQ(ReadHeader(badSync, &h, &size), JEX_VP9_STS_INVALID_HEADER);
  // Truncated: the bits that are missing read as zero, and the header is
  // refused without reading outside the bytes.
  for (size_t n = 0; n < ok.bytes.size(); ++n) {
    // Even when only the last byte is cut, the header size 5 reads as 0, the value refused above.
    Vp9Bytes cut(ok.bytes.begin(), ok.bytes.begin() + n);
    // Asks the vector to drop spare capacity, so that a read past the cut is more likely to leave
    // the allocation and be noticed.
    cut.shrink_to_fit();
    EXPECT_NE(ReadHeader(cut, &h, &size), JEX_VP9_STS_OK) << n;
  }
}

TEST(Vp9DecHdr, InterFrameSizeFromAnEmptySlotIsRefused) {
  Bits b;
  b.Put(2, 2);
  b.Put(0, 2);
  b.Put(0, 1);
  b.Put(1, 1);  // inter
  b.Put(1, 1);  // shown
  b.Put(0, 1);
  // These two bits directly follow because the frame is shown, so there is no intra_only bit, and
  // is not error resilient.
  b.Put(0, 2);     // reset_frame_context
  b.Put(1, 8);     // refresh
  // Each of the three references takes a 3-bit slot number and a sign bias bit.
  b.Put(0, 12);    // references 0, 0, 0
  // The first reference supplies the frame size, so no width or height is coded and the result
  // depends on slot 0.
  b.Put(1, 1);     // found_ref
  b.Put(0, 1);     // render size equal
  b.Put(0, 1);     // allow_high_precision_mv
  b.Put(1, 1);     // switchable filter
  b.Put(0, 4);     // refresh_frame_context, parallel, frame_context_idx
  b.Put(0, 10);    // loop filter
  b.Put(60, 8);    // base_q_idx
  b.Put(0, 4);     // no quantiser deltas, no segmentation
  b.Put(0, 1);     // tile rows (five superblock columns: no column bits)
  b.Put(1, 16);    // header_size_in_bytes
  JexVp9DecFrameHeader h;
  JexVp9DecLayerSize size;
  memset(&h, 0, sizeof(h));
  JexVp9FrameBuffer* slots[8] = {};
  EXPECT_EQ(ReadHeader(b.bytes, &h, &size, slots), JEX_VP9_STS_INVALID_HEADER);
  JexVp9FrameBuffer picture;
  memset(&picture, 0, sizeof(picture));
  picture.width = 320;
  picture.height = 180;
  picture.validReference = 1;
  slots[0] = &picture;
  EXPECT_EQ(ReadHeader(b.bytes, &h, &size, slots), JEX_VP9_STS_OK);
  EXPECT_EQ(size.width, 320u);
  EXPECT_EQ(size.sb64Cols, 5u);
  EXPECT_EQ(h.h.interpFilter, JEX_VP9_INTERP_SWITCHABLE);
  EXPECT_EQ(h.baseQIdx, 60);
  EXPECT_EQ(h.lossless, 0);
  // The slot pointer stays set, so this refusal comes from the flag and not from a null slot.
  picture.validReference = 0;  // not complete
  EXPECT_EQ(ReadHeader(b.bytes, &h, &size, slots), JEX_VP9_STS_INVALID_HEADER);
}

TEST(Vp9DecHdr, BoolDecoderStartAndMarker) {
  JexVp9BoolDecoder d;
  uint8_t zero[2] = {0x00, 0x00};
  EXPECT_FALSE(JexVp9BoolDecoderStart(&d, zero, 0));
  EXPECT_TRUE(JexVp9BoolDecoderStart(&d, zero, 1));
  // The first bool of a partition must decode as 0; a leading 0xFF makes it 1, and the start
  // fails.
  uint8_t marker[1] = {0xFF};
  EXPECT_FALSE(JexVp9BoolDecoderStart(&d, marker, 1));
  // Reading far past the end stays inside the bytes and gives zeros.
  ASSERT_TRUE(JexVp9BoolDecoderStart(&d, zero, 1));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(JexVp9BoolDecoderRead(&d, 128), 0u);
  EXPECT_TRUE(d.overrun);
}

TEST(Vp9DecHdr, SuperframeIndex) {
  // Two frames of 3 and 2 bytes, one byte per size: marker 0xC1.
  Vp9Bytes sf = {1, 2, 3, 4, 5, 0xC1, 3, 2, 0xC1};
  uint32_t sizes[8], count;
  ASSERT_TRUE(JexVp9ParseSuperframeIndex_(sf.data(), (uint32_t)sf.size(), sizes, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(sizes[0], 3u);
  EXPECT_EQ(sizes[1], 2u);
  sf[7] = 200;  // more than the data holds
  EXPECT_FALSE(JexVp9ParseSuperframeIndex_(sf.data(), (uint32_t)sf.size(), sizes, &count));
  // The last byte 0x83 starts with bits 100 instead of 110, so there is no index. That is a
  // success with count 0, and the caller treats the whole packet as one frame.
  Vp9Bytes plain = {0x82, 0x49, 0x83};
  ASSERT_TRUE(JexVp9ParseSuperframeIndex_(plain.data(), (uint32_t)plain.size(), sizes, &count));
  EXPECT_EQ(count, 0u);
}

// Every frame of vpxenc streams: the headers read, the compressed header
// starts and reads, and each shown frame's size equals libvpx's output.
struct StreamCase {
  const char* name;
  uint32_t width, height;
  const char* options;
  int tileColsLog2;  // -1: not checked
  // -1 turns this check off too, as it would for lossless.
  int errorResilient;
  int lossless;
};

class Vp9DecHdrStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Vp9DecHdrStreams, HeadersMatchLibvpx) {
  const StreamCase& c = GetParam();
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc(c.name, c.width, c.height, 12, c.options);
  ASSERT_GE(packets.size(), 10u) << "vpxenc failed for " << c.name;
  vpx_codec_ctx_t ref;
  ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  JexVp9DecFrameHeader h;
  memset(&h, 0, sizeof(h));
  JexVp9FrameBuffer pictures[8];
  // Slot s only ever points to pictures[s], and stays null until a frame refreshes it. Only sizes
  // and the valid flag are kept, as no pixels are decoded here.
  JexVp9FrameBuffer* slots[8] = {};
  memset(pictures, 0, sizeof(pictures));
  uint32_t shownFrames = 0, hiddenFrames = 0;
  for (const Vp9Bytes& packet : packets) {
    uint32_t sizes[8], count;
    ASSERT_TRUE(JexVp9ParseSuperframeIndex_(packet.data(), (uint32_t)packet.size(), sizes, &count));
    if (count == 0) {
      count = 1;
      sizes[0] = (uint32_t)packet.size();
    }
    uint32_t offset = 0;
    uint32_t shownWidth = 0, shownHeight = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* frame = packet.data() + offset;
      // Advanced before the continue below, so that a frame which only repeats a slot is still
      // stepped over.
      offset += sizes[i];
      JexVp9BitReader r;
      JexVp9BitReaderConstruct(&r, frame, sizes[i]);
      JexVp9DecLayerSize size;
      ASSERT_EQ(JexVp9HdrReadUncompressedHdr_(&h, &size, &r, slots), JEX_VP9_STS_OK);
      // Such a header names a slot and ends: no compressed header follows and no slot is
      // refreshed, so the shown size comes from the slot.
      if (h.showExistingFrame) {
        ASSERT_NE(slots[h.frameToShowMapIdx], nullptr);
        shownWidth = slots[h.frameToShowMapIdx]->width;
        shownHeight = slots[h.frameToShowMapIdx]->height;
        continue;
      }
      if (c.tileColsLog2 >= 0) {
        EXPECT_EQ(h.tileColsLog2, c.tileColsLog2);
      }
      if (c.errorResilient >= 0) {
        EXPECT_EQ(h.h.errorResilientMode, c.errorResilient);
      }
      if (c.lossless >= 0) {
        EXPECT_EQ(h.lossless, c.lossless);
      }
      // Both header parts must fit in the frame before the bool decoder is given a pointer and
      // length inside it.
      ASSERT_LE(h.uncompressedHeaderSize + h.headerSizeInBytes, sizes[i]);
      JexVp9BoolDecoder d;
      ASSERT_TRUE(JexVp9BoolDecoderStart(&d, frame + h.uncompressedHeaderSize, h.headerSizeInBytes));
      JexVp9FrameContext fc;
      // Defaults will do for every frame: the compressed header is coded with fixed probabilities,
      // so the saved contexts change the resulting values but not how the bits are parsed.
      JexVp9DecSetDefaultProbs(&fc);
      ASSERT_EQ(JexVp9HdrReadCompressedHdr_(&h, &fc, &d), JEX_VP9_STS_OK);
      if (h.h.showFrame) {
        shownWidth = size.width;
        shownHeight = size.height;
        ++shownFrames;
      } else {
        ++hiddenFrames;
      }
      // Done after the header is read, since the frame may take its size from a slot that it then
      // replaces. Flags of 0x05, for example, update slots 0 and 2.
      for (int s = 0; s < 8; ++s) {
        if (!(h.refreshFrameFlags & (1 << s))) continue;
        pictures[s].width = size.width;
        pictures[s].height = size.height;
        pictures[s].validReference = 1;
        slots[s] = &pictures[s];
      }
    }
    // libvpx gets the whole packet and splits any superframe itself, so its image is compared with
    // the last size shown in the packet.
    ASSERT_EQ(vpx_codec_decode(&ref, packet.data(), (unsigned)packet.size(), nullptr, 0),
              VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&ref, &it);
    if (img != nullptr) {
      EXPECT_EQ(shownWidth, img->d_w);
      EXPECT_EQ(shownHeight, img->d_h);
    }
  }
  EXPECT_GE(shownFrames, 10u);
  if (strstr(c.options, "auto-alt-ref=1") != nullptr) {
    EXPECT_GT(hiddenFrames, 0u);
  }
  vpx_codec_destroy(&ref);
}

// The last three columns are the expected values. For "tiles", 1280 pixels are 20 superblocks,
// enough for the 4 columns that log2 value 2 stands for.
const StreamCase kStreams[] = {
    {"plain", 176, 144, "--end-usage=q --cq-level=30", 0, 0, 0},
    {"odd", 97, 61, "", 0, 0, 0},
    {"tiny", 8, 8, "", 0, 0, 0},
    {"tiles", 1280, 96, "--tile-columns=2 --tile-rows=1", 2, 0, 0},
    {"errorresilient", 176, 144, "--error-resilient=1", -1, 1, 0},
    {"frameparallel", 176, 144, "--frame-parallel=1", -1, -1, 0},
    {"lossless", 64, 64, "--lossless=1", -1, -1, 1},
    {"aq1", 176, 144, "--aq-mode=1", -1, -1, 0},
    {"aq2", 176, 144, "--aq-mode=2", -1, -1, 0},
    {"aq3", 176, 144, "--aq-mode=3 --end-usage=cbr", -1, -1, 0},
    {"altref", 176, 144, "--passes=2 --cpu-used=4 --auto-alt-ref=1 --lag-in-frames=16", -1, -1, 0},
    {"sharpness", 176, 144, "--sharpness=5", -1, -1, 0},
    {"resize", 320, 240, "--resize-allowed=1 --resize-width=160 --resize-height=120", -1, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9DecHdrStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           // The name becomes part of the test name, so it must be unique and free
                           // of characters such as hyphens.
                           return std::string(info.param.name);
                         });

}  // namespace

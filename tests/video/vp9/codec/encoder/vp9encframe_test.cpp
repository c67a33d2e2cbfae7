// The encoder's frame-level steps and header: the uncompressed header reads
// back through the decoder's reader field by field (segmentation, deltas,
// quantiser deltas, sizes, tiles, the one-byte repeat); segment-tree
// probabilities; reference slots hand pictures over and reset those no
// slot holds; the end-of-frame probabilities adapt as the decoder's
// adaptation does from the same symbols; the syntax helpers of tokens and
// transform sizes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/encoder/jexvp9encframe.h"
#include "jex/video/vp9/codec/encoder/jexvp9encframeheader.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwriteblock.h"

namespace vp9encframe_test {

// Sets the encoder's frame-level output against the decoder's own code. Headers and block syntax
// are written, then read back from the same bytes. End-of-frame probabilities are adapted by both
// sides from equal counts and compared whole. The small helpers (tree probabilities, reference
// slots, token contexts, extra bits) are held to worked values instead. Block syntax takes two
// passes: symbols are recorded first, then replayed into the bool coder, which must be finished
// before the decoder starts on the bytes.
struct HeaderCase {
  const char* name;
  bool key;
  bool explicitSize;
  bool segmentation;
  bool deltas;
  uint32_t tileColsLog2;
};

// Starts from an all-zero header, so whatever a case leaves out is written as 0 or off. The values
// differ from field to field, so that two fields written in the wrong order do not read back equal
// by chance.
JexVp9EncFrameHeader MakeHeader(const HeaderCase& c) {
  JexVp9EncFrameHeader f = {};
  JexVp9FrameHeader& h = f.h;
  h.frameType = c.key ? 0 : 1;
  h.showFrame = 1;
  // With error resilience on, VP9 leaves out the context refresh and parallel-mode bits and takes
  // the latter as 1. The key frames, with it off, carry both.
  h.errorResilientMode = c.key ? 0 : 1;
  h.frameParallelDecodingMode = 1;
  h.interpFilter = c.key ? 0 : 3;
  h.loopFilterLevel = 36;
  h.loopFilterSharpness = 5;
  f.colorSpace = 1;
  // A key frame refreshes all eight slots without saying so. 0x12 is binary 00010010, slots 1 and
  // 4.
  f.refreshFrameFlags = c.key ? 0xFF : 0x12;
  f.refFrameIdx[0] = 1;
  f.refFrameIdx[1] = 4;
  f.refFrameIdx[2] = 7;
  f.baseQIdx = 117;
  f.deltaQYDc = -3;
  // A quantiser delta has a four-bit magnitude and a sign, so 15 is the largest and the -3 above
  // tries the sign. deltaQUvDc stays 0, the case coded as a single clear flag.
  f.deltaQUvAc = 15;
  f.headerSizeInBytes = 321;
  if (c.deltas) {
    h.loopFilterDeltaEnabled = 1;
    f.loopFilterDeltaUpdate = 1;
    f.updateRefDelta = 1;
    f.updateModeDelta = 1;
    // Deltas carry six bits of magnitude and a sign; -63 is the lowest that fits.
    const int8_t ref[4] = {1, 0, -1, -63};
    for (int i = 0; i < 4; ++i) h.loopFilterRefDeltas[i] = ref[i];
    h.loopFilterModeDeltas[0] = 0;
    h.loopFilterModeDeltas[1] = 7;
  }
  if (c.segmentation) {
    h.segmentationEnabled = 1;
    f.segmentationUpdateMap = 1;
    // A tree probability of 255 is sent as a clear flag without a value, the others as a set flag
    // and eight bits. The two 255s among the seven cover both forms.
    const uint8_t tree[7] = {255, 1, 128, 254, 255, 30, 200};
    memcpy(f.segmentationTreeProbs, tree, 7);
    // A key frame has no earlier segment map to predict from, so temporal prediction is left to
    // the inter frames.
    f.segmentationTemporalUpdate = c.key ? 0 : 1;
    f.segmentationPredProbs[0] = 255;
    f.segmentationPredProbs[1] = 99;
    f.segmentationPredProbs[2] = 3;
    f.segmentationUpdateData = 1;
    h.segmentationAbsOrDeltaUpdate = 1;
    // Each feature has its own data width in VP9: two bits for the reference frame, none for skip,
    // and a sign with eight bits for the quantiser or six for the loop filter. The -255 and 63
    // below are the limits of the last two.
    h.featureEnabled[0][JEX_VP9_SEG_LVL_REF_FRAME] = 1;
    h.featureData[0][JEX_VP9_SEG_LVL_REF_FRAME] = 2;
    h.featureEnabled[0][JEX_VP9_SEG_LVL_SKIP] = 1;
    h.featureEnabled[3][JEX_VP9_SEG_LVL_ALT_Q] = 1;
    h.featureData[3][JEX_VP9_SEG_LVL_ALT_Q] = -255;
    h.featureEnabled[7][JEX_VP9_SEG_LVL_ALT_LF] = 1;
    h.featureData[7][JEX_VP9_SEG_LVL_ALT_LF] = 63;
  }
  return f;
}

TEST(Vp9EncFrameHeader, TheDecodersReaderReadsBackEveryField) {
  // The tile counts try each end of the unary code. With a range of 0..0 no bit is written; in
  // 0..2, a value of 1 is written as 1 0 and 2 as 1 1, with no closing 0 because the maximum is
  // reached.
  const HeaderCase cases[] = {
      {"plain key frame", true, false, false, false, 0},
      {"key frame with segmentation and deltas, two tiles", true, false, true, true, 1},
      {"inter frame of LAST's size", false, false, false, false, 2},
      {"inter frame with its own size and segmentation", false, true, true, true, 1},
  };
  const uint32_t width = 352, height = 288;  // 6 superblock columns: log2 tiles 0..0
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A tile column must be at least four superblocks wide, so a 352 wide picture cannot be split.
    // The cases with tiles therefore switch to 1920 x 1080.
    const uint32_t w = c.tileColsLog2 == 0 ? width : 1920, h = c.tileColsLog2 == 0 ? height : 1080;
    const JexVp9EncFrameHeader f = MakeHeader(c);
    uint8_t bytes[128] = {};
    JexVp9Bitstream b;
    JexVp9BitstreamConstruct(&b, bytes, sizeof bytes, 0);
    // 1920 wide: 30 superblock columns allow log2 tile columns 0..2.
    ASSERT_EQ(JexVp9EncWriteUncompressedHeader_(&f, w, h, c.tileColsLog2, 0, w == 1920 ? 2 : 0, &b,
                                                c.explicitSize),
              JEX_VP9_STS_OK);
    JexVp9FrameBuffer last = {};
    last.width = w;
    last.height = h;
    last.validReference = 1;
    JexVp9FrameBuffer* slots[8] = {};
    // A frame without an explicit size takes it from a reference. With all eight slots on one
    // picture of the coded size, the lookup succeeds whichever slot the header names.
    for (JexVp9FrameBuffer*& s : slots) s = &last;
    JexVp9DecFrameHeader d = {};
    JexVp9DecLayerSize size = {};
    JexVp9BitReader r;
    // If the header ends within a byte, bytePosition is the index of that partly filled byte, so
    // one more byte is handed over. If it ends on a boundary, the extra byte is a zero that the
    // position check below expects to stay unread.
    JexVp9BitReaderConstruct(&r, bytes, (uint32_t)(b.bytePosition + 1));
    ASSERT_EQ(JexVp9HdrReadUncompressedHdr_(&d, &size, &r, slots), JEX_VP9_STS_OK);
    // The reader ends at the byte boundary after the header.
    EXPECT_EQ(r.bitPosition, (b.bytePosition + (b.bitOffset != 0)) * 8);
    EXPECT_EQ(d.h.frameType, f.h.frameType);
    EXPECT_EQ(d.h.showFrame, 1);
    EXPECT_EQ(d.h.errorResilientMode, f.h.errorResilientMode);
    EXPECT_EQ(size.width, w);
    EXPECT_EQ(size.height, h);
    // The colour space is coded in key frames, while the refresh mask, reference indexes and
    // interpolation filter are coded in inter frames. Each is checked where the bits exist.
    if (c.key) {
      EXPECT_EQ(d.colorSpace, 1);
    } else {
      EXPECT_EQ(d.refreshFrameFlags, 0x12);
      EXPECT_EQ(d.refFrameIdx[0], 1);
      EXPECT_EQ(d.refFrameIdx[1], 4);
      EXPECT_EQ(d.refFrameIdx[2], 7);
      EXPECT_EQ(d.h.interpFilter, 3);
    }
    EXPECT_EQ(d.h.loopFilterLevel, 36);
    EXPECT_EQ(d.h.loopFilterSharpness, 5);
    EXPECT_EQ(d.h.loopFilterDeltaEnabled, c.deltas ? 1 : 0);
    if (c.deltas) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(d.h.loopFilterRefDeltas[i], f.h.loopFilterRefDeltas[i]);
      EXPECT_EQ(d.h.loopFilterModeDeltas[1], 7);
    }
    EXPECT_EQ(d.baseQIdx, 117);
    EXPECT_EQ(d.deltaQYDc, -3);
    EXPECT_EQ(d.deltaQUvDc, 0);
    EXPECT_EQ(d.deltaQUvAc, 15);
    EXPECT_EQ(d.h.segmentationEnabled, c.segmentation ? 1 : 0);
    if (c.segmentation) {
      EXPECT_EQ(0, memcmp(d.segmentationTreeProbs, f.segmentationTreeProbs, 7));
      EXPECT_EQ(d.segmentationTemporalUpdate, f.segmentationTemporalUpdate);
      // Without temporal update the prediction probabilities are not in the header, so the 99 and
      // 3 set by MakeHeader could not come back from a key frame.
      if (!c.key) {
        EXPECT_EQ(0, memcmp(d.segmentationPredProbs, f.segmentationPredProbs, 3));
      }
      EXPECT_EQ(0, memcmp(d.h.featureEnabled, f.h.featureEnabled, sizeof d.h.featureEnabled));
      // Data is sent for enabled features alone, so the rest is not compared. Three indexes are
      // enough because the fourth VP9 feature, skip, is a bare flag.
      for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 3; ++k)
          if (f.h.featureEnabled[s][k]) {
            EXPECT_EQ(d.h.featureData[s][k], f.h.featureData[s][k]);
          }
    }
    EXPECT_EQ(d.tileColsLog2, c.tileColsLog2);
    EXPECT_EQ(d.tileRowsLog2, 0);
    EXPECT_EQ(d.headerSizeInBytes, 321);
  }
}

TEST(Vp9EncFrameHeader, ARepeatIsOneByteNamingItsSlot) {
  JexVp9EncFrameHeader f = {};
  f.showExistingFrame = 1;
  f.frameToShowMapIdx = 5;
  uint8_t bytes[8] = {};  // the writer's five-byte window
  JexVp9Bitstream b;
  JexVp9BitstreamConstruct(&b, bytes, sizeof bytes, 0);
  // The size and tile arguments are fillers: a repeat ends after the slot number, before either
  // would be written.
  JexVp9EncWriteUncompressedHeader_(&f, 64, 64, 0, 0, 0, &b, false);
  EXPECT_EQ(b.bytePosition * 8 + b.bitOffset, 8u);
  EXPECT_EQ(bytes[0], 0x8D);  // 1 0, profile 0 0, repeat 1, slot 101
  JexVp9DecFrameHeader d = {};
  JexVp9DecLayerSize size = {};
  JexVp9BitReader r;
  JexVp9BitReaderConstruct(&r, bytes, 1);
  // The null slots hold the reader to finishing a repeat without looking at a reference picture.
  ASSERT_EQ(JexVp9HdrReadUncompressedHdr_(&d, &size, &r, nullptr), JEX_VP9_STS_OK);
  EXPECT_EQ(d.showExistingFrame, 1);
  EXPECT_EQ(d.frameToShowMapIdx, 5);
}

// The seven probabilities are the inner nodes of a binary tree over eight segments: node 0 splits
// 0..3 from 4..7, nodes 1 and 2 split those halves into pairs, and nodes 3 to 6 split the pairs.
// Each is the left branch's share in 256ths, rounded and kept within 1..255.
TEST(Vp9EncFrameHeader, SegmentTreeProbabilitiesFollowTheCounts) {
  uint8_t probs[7];
  const uint32_t none[8] = {};
  // Without counts there is no share to compute, so each node falls back to even odds and the cost
  // is 0.
  EXPECT_EQ(JexVp9EncSegmentTreeProbs_(probs, none), 0u);
  for (uint8_t p : probs) EXPECT_EQ(p, 128);
  const uint32_t counts[8] = {30, 10, 0, 0, 5, 5, 0, 1000};
  const uint32_t cost = JexVp9EncSegmentTreeProbs_(probs, counts);
  // Segments 0..3 hold 40 of the 1050 blocks: (10240 + 525) / 1050 gives 10.
  EXPECT_EQ(probs[0], (uint8_t)((40 * 256 + 1050 / 2) / 1050));
  EXPECT_EQ(probs[1], 255);  // 40 against 0, limited
  EXPECT_EQ(probs[2], (uint8_t)((10 * 256 + 505) / 1010));
  // Segment 0 has 30 of the pair's 40 blocks: 30 * 256 / 40 = 192.
  EXPECT_EQ(probs[3], 192);
  EXPECT_EQ(probs[4], 128);  // no counts
  // Unlike node 4, this one has counts: 5 against 5 is a true half.
  EXPECT_EQ(probs[5], 128);
  // 0 against 1000 would round to 0, which is no valid probability, so it is raised to 1.
  EXPECT_EQ(probs[6], 1);
  EXPECT_GT(cost, 0u);
}

TEST(Vp9EncFrame, ReferenceSlotsResetThePicturesNoSlotHolds) {
  JexVp9FrameBuffer a = {}, b = {}, c = {};
  // The flag serves as the marker here: a picture that has been reset shows 0, one still held
  // keeps its 1.
  a.bordersExtended = b.bordersExtended = c.bordersExtended = 1;
  JexVp9FrameBuffer* slots[8] = {};
  // All slots are null before this first update, so there is no earlier picture to reset.
  JexVp9UpdateReferenceSlots(slots, &a, 0xFF);
  for (JexVp9FrameBuffer* s : slots) EXPECT_EQ(s, &a);
  EXPECT_EQ(a.bordersExtended, 1);
  JexVp9UpdateReferenceSlots(slots, &b, 0x0F);  // a keeps slots 4..7
  EXPECT_EQ(a.bordersExtended, 1);
  JexVp9UpdateReferenceSlots(slots, &c, 0xF0);  // a leaves its last slot
  EXPECT_EQ(a.bordersExtended, 0);
  EXPECT_EQ(slots[0], &b);
  EXPECT_EQ(slots[7], &c);
  JexVp9UpdateReferenceSlots(slots, &c, 0);  // c is held: stays
  EXPECT_EQ(c.bordersExtended, 1);
  // The flag was cleared when the picture lost its last slot, so it is set again to make a second
  // reset visible.
  a.bordersExtended = 1;
  JexVp9UpdateReferenceSlots(slots, &a, 0);  // a non-reference picture
  EXPECT_EQ(a.bordersExtended, 0);

  JexVp9FrameHeader h = {};
  h.frameType = 1;
  h.showFrame = 1;
  // The state starts at zero and the header's type and show flag are 1, so a field that is not
  // copied shows up as a difference.
  JexVp9ReferenceState state = {};
  JexVp9StoreReferenceState(&state, &h, 640, 360);
  EXPECT_EQ(state.frameType, 1);
  EXPECT_EQ(state.showFrame, 1);
  EXPECT_EQ(state.intraOnly, 0);
  EXPECT_EQ(state.width, 640u);
  EXPECT_EQ(state.height, 360u);
}

TEST(Vp9EncFrame, EndOfFrameProbabilitiesAdaptAsTheDecoderDoes) {
  std::mt19937 random(43);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    JexVp9FrameContext pre;
    JexVp9DecSetDefaultProbs(&pre);
    // VP9 merges the counts into the saved probabilities, not into the frame's own. The two
    // entries changed below make current differ from pre, so starting from the wrong one shows in
    // the comparison.
    JexVp9FrameContext current = pre;
    // Forward updates of the frame itself, before adaptation.
    current.skip[1] = 77;
    current.coef[1][0][1][2][3][0] = 200;
    // Static storage keeps these large tables off the stack, but it also carries counts from one
    // round to the next, hence the clearing below.
    static JexVp9Counts decoded;
    static JexVp9FrameCounts counts;
    memset(&decoded, 0, sizeof decoded);
    JexVp9FrameCountsClear(&counts);
    auto pick = [&](uint32_t high) { return (uint32_t)(random() % high); };
    // Band 0 has three contexts and the other bands six. The unused entries of band 0 stay zero on
    // both sides.
    for (int t = 0; t < 4; ++t)
      for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 2; ++r)
          for (int b = 0; b < 6; ++b)
            for (int k = 0; k < (b == 0 ? 3 : 6); ++k) {
              uint32_t* c = decoded.coef[t][p][r][b][k];
              const uint32_t zero = pick(40), one = pick(30), more = pick(20), eob = pick(25);
              c[0] = zero;
              c[1] = one;
              c[2] = more;
              c[3] = eob;
              // Every ONE or larger token and every end of block followed
              // a check; zeros run on without one.
              const uint32_t checks = eob + one + more + pick(5);
              decoded.eobChecks[t][p][r][b][k] = checks;
              // The record's model counts and checks, by their own names.
              memcpy(counts.coefModel[t][p][r][b][k], c, sizeof(uint32_t[4]));
              counts.moreCoefs[t][p][r][b][k] = checks;
            }
    // Kinds of symbol that get no counts here stay zero in both records. Adaptation then has
    // nothing to merge and must leave the saved probability as it is.
    for (int i = 0; i < 3; ++i)
      for (int bit = 0; bit < 2; ++bit) {
        decoded.skip[i][bit] = pick(50);
        counts.skip[i][bit] = decoded.skip[i][bit];
      }
    for (int i = 0; i < 4; ++i)
      for (int bit = 0; bit < 2; ++bit) {
        decoded.intraInter[i][bit] = pick(50);
        counts.intraInter[i][bit] = decoded.intraInter[i][bit];
      }
    for (int g = 0; g < 4; ++g) {
      // Ten modes of at most 2 give a total of at most 20, the count at which VP9's mode
      // adaptation reaches full strength. The later rounds go past it, up to 59 for a single mode.
      for (int m = 0; m < 10; ++m) counts.yMode[g][m] = decoded.yMode[g][m] = pick(round < 3 ? 3 : 60);
    }
    for (int ctx = 0; ctx < 7; ++ctx) {
      // Indexed by inter mode less NEARESTMV, as the tree's leaves.
      for (int m = 0; m < 4; ++m) counts.interMode[ctx][m] = decoded.interMode[ctx][m] = pick(25);
    }
    const bool intra = round % 3 == 0;
    JexVp9FrameHeader h = {};
    h.frameType = intra ? 0 : 1;
    h.refreshFrameContext = 1;
    h.frameParallelDecodingMode = round == 5 ? 1 : 0;  // a frame-parallel frame only stores
    // Coefficients adapt faster in an inter frame that directly follows a key frame. Rounds 2 and
    // 4 are such frames, while round 1 is an inter frame after another.
    const uint8_t lastFrameType = round % 2 == 0 ? 0 : 1;
    // Both adaptations write into the contexts they are given, so each works on its own copies and
    // pre and current stay intact for the check without a refresh.
    JexVp9FrameContext decoderSaved = pre, decoderCurrent = current;
    JexVp9AdaptProbabilities(&decoderSaved, &decoderCurrent, &decoded, &h, lastFrameType != 0);
    JexVp9FrameContext saved = pre, ours = current;
    JexVp9EndFrameProbabilities(&saved, &ours, &counts, &h, lastFrameType);
    EXPECT_EQ(0, memcmp(&ours, &decoderCurrent, sizeof ours));
    EXPECT_EQ(0, memcmp(&saved, &decoderSaved, sizeof saved));
    // Without the refresh nothing changes.
    h.refreshFrameContext = 0;
    JexVp9FrameContext untouched = current, kept = pre;
    JexVp9EndFrameProbabilities(&kept, &untouched, &counts, &h, lastFrameType);
    EXPECT_EQ(0, memcmp(&untouched, &current, sizeof untouched));
    EXPECT_EQ(0, memcmp(&kept, &pre, sizeof kept));
  }
}

// A sink that keeps the probabilities and bits it is handed.
struct ExtraBitsSink {
  std::vector<std::pair<uint32_t, uint8_t>> bits;
  // Takes the place of the bool encoder's write call. The probability is stored by value, so the
  // list does not depend on the pointer staying valid.
  void Bool(uint32_t bit, const uint8_t* p) { bits.push_back({bit, *p}); }
};

// The third argument is the log2 of the transform size, so 1 << (size - 2) flags are looked at on
// each side. A side adds 1 if any of them is set, however many, giving a context of 0 to 2. For
// 16x16, above[3] and left[0] each count once: 2.
TEST(Vp9EncWriteBlock, TokenHelpersFollowTheFormat) {
  const uint8_t above[8] = {0, 0, 0, 1, 0, 0, 0, 0}, left[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(JexVp9TokenContextInit(above, left, 2), 1u);      // 4x4: above[0] + left[0]
  EXPECT_EQ(JexVp9TokenContextInit(above + 3, left, 2), 2u);
  EXPECT_EQ(JexVp9TokenContextInit(above, left + 1, 3), 0u);  // 8x8: two flags each
  EXPECT_EQ(JexVp9TokenContextInit(above, left, 4), 2u);      // 16x16: four
  const uint8_t zeros[8] = {};
  EXPECT_EQ(JexVp9TokenContextInit(zeros, zeros, 5), 0u);  // 32x32: eight
  EXPECT_EQ(JexVp9TokenContextInit(above, zeros, 5), 1u);

  ExtraBitsSink cat6;
  // Token 10 is the largest category and starts at 67, so the bits written are the value less 67,
  // here 0x2A5B in 14 bits.
  JexVp9WriteTokenExtraBits(&cat6, 10, 67 + 0x2A5B);
  const uint8_t kCat6[14] = {254, 254, 254, 252, 249, 243, 230, 196, 177, 153, 140, 133, 130, 129};
  ASSERT_EQ(cat6.bits.size(), 14u);
  uint32_t value = 0;
  for (uint32_t i = 0; i < 14; ++i) {
    EXPECT_EQ(cat6.bits[i].second, kCat6[i]) << i;
    // The highest bit comes first, so each new bit shifts the earlier ones up.
    value = value << 1 | cat6.bits[i].first;
  }
  EXPECT_EQ(value, 0x2A5Bu);
  ExtraBitsSink cat1;
  // Token 5 covers the values 5 and 6 with one bit; 6 - 5 leaves a 1.
  JexVp9WriteTokenExtraBits(&cat1, 5, 6);
  ASSERT_EQ(cat1.bits.size(), 1u);
  EXPECT_EQ(cat1.bits[0], (std::pair<uint32_t, uint8_t>{1, 159}));
}

// Reads one block's mode information in the format's order, as a decoder
// does, with the probabilities it was written with.
JexVp9EncBlockSyntax ReadBlock(JexVp9BoolDecoder* d, const JexVp9FrameContext* fc,
                               const JexVp9EncBlockSyntax& contexts) {
  // The contexts and the vector predictor are not in the stream, so they come from the written
  // block instead of from neighbours. Fields that a branch does not read keep the values passed
  // in, such as isInter on a key frame.
  JexVp9EncBlockSyntax b = contexts;
  b.skip = (uint8_t)JexVp9BoolDecoderRead(d, fc->skip[contexts.skipContext]);
  if (!contexts.interFrame) {
    // Key frames use fixed tables chosen by the modes above and to the left. Intra blocks of inter
    // frames, further down, use the adaptive probabilities by block size group.
    b.mode = (uint8_t)JexVp9BoolDecoderReadTree(
        d, JexVp9IntraModeTree, JexVp9KfYModeProb[contexts.aboveMode][contexts.leftMode]);
    b.uvMode = (uint8_t)JexVp9BoolDecoderReadTree(d, JexVp9IntraModeTree, JexVp9KfUvModeProb[b.mode]);
    return b;
  }
  b.isInter = JexVp9BoolDecoderRead(d, fc->intraInter[contexts.intraInterContext]) != 0;
  if (!b.isInter) {
    b.mode = (uint8_t)JexVp9BoolDecoderReadTree(d, JexVp9IntraModeTree, fc->yMode[contexts.sizeGroup]);
    b.uvMode = (uint8_t)JexVp9BoolDecoderReadTree(d, JexVp9IntraModeTree, fc->uvMode[b.mode]);
    return b;
  }
  // A 0 here already means LAST, so the second reference bit does not follow.
  EXPECT_EQ(JexVp9BoolDecoderRead(d, fc->singleRef[contexts.singleRefContext][0]), 0u);  // LAST
  // The tree's leaves count from 0 and are shifted to the mode numbers, which start at NEARESTMV.
  b.mode = (uint8_t)(JEX_VP9_NEARESTMV + JexVp9BoolDecoderReadTree(d, JexVp9InterModeTree,
                                                                    fc->interMode[contexts.interModeContext]));
  b.mv = contexts.best;
  if (b.mode == JEX_VP9_NEWMV) {
    // The joint says which components differ from the predictor: bit 1 of its value stands for the
    // row and bit 0 for the column. A joint of 2 therefore reads a row difference and leaves the
    // column at the predictor.
    const int32_t joint = JexVp9BoolDecoderReadTree(d, JexVp9MvJointTree, fc->mvJoints);
    for (uint32_t comp = 0; comp < 2; ++comp) {
      if (!((comp == 0 && (joint & 2)) || (comp == 1 && (joint & 1)))) continue;
      const uint32_t sign = JexVp9BoolDecoderRead(d, fc->mvSign[comp]);
      const int32_t mvClass = JexVp9BoolDecoderReadTree(d, JexVp9MvClassTree, fc->mvClasses[comp]);
      uint32_t integer = 0;
      // Class 0 has a single integer bit with its own probability. Class n has n bits, lowest
      // first, each with a probability of its own.
      if (mvClass == 0) {
        integer = JexVp9BoolDecoderRead(d, fc->mvClass0[comp][0]);
      } else {
        for (int32_t i = 0; i < mvClass; ++i)
          integer |= JexVp9BoolDecoderRead(d, fc->mvBits[comp][i]) << i;
      }
      const int32_t fraction = JexVp9BoolDecoderReadTree(
          d, JexVp9MvFpTree, mvClass == 0 ? fc->mvClass0Fp[comp][integer] : fc->mvFp[comp]);
      // Without high precision the parity bit reads as 1.
      const int32_t offset = (int32_t)((integer << 3) | ((uint32_t)fraction << 1) | 1);
      // Classes above 0 start at 2 << (class + 2), and the 1 added makes the smallest coded
      // magnitude nonzero. Class 1 with integer 1 and fraction 2 gives an offset of 8 + 4 + 1 = 13
      // and a magnitude of 16 + 13 + 1 = 30. The result is even, which is why the test draws even
      // differences.
      const int32_t magnitude = (mvClass == 0 ? 0 : 2 << (mvClass + 2)) + offset + 1;
      (comp == 0 ? b.mv.row : b.mv.col) += (int16_t)(sign ? -magnitude : magnitude);
    }
  }
  return b;
}

TEST(Vp9EncWriteBlock, EveryBlockReadsBackInTheFormatsOrder) {
  JexVp9FrameContext fc;
  JexVp9DecSetDefaultProbs(&fc);
  std::mt19937 random(125);
  std::vector<JexVp9EncBlockSyntax> blocks;
  for (int i = 0; i < 400; ++i) {
    JexVp9EncBlockSyntax b = {};
    // The first 100 blocks follow key-frame syntax, the other 300 inter-frame syntax. One stream
    // can mix them because the reader is told which applies.
    b.interFrame = i >= 100;
    b.skip = (uint8_t)(random() % 2);
    b.skipContext = (uint8_t)(random() % 3);
    b.aboveMode = (uint8_t)(random() % 10);
    b.leftMode = (uint8_t)(random() % 10);
    b.isInter = b.interFrame && random() % 4 != 0;
    b.intraInterContext = (uint8_t)(random() % 4);
    // Group 0 belongs to blocks below 8x8, which code their modes per sub-block, so it is not
    // drawn.
    b.sizeGroup = (uint8_t)(1 + random() % 3);
    b.singleRefContext = (uint8_t)(random() % 5);
    b.interModeContext = (uint8_t)(random() % 7);
    b.mode = b.isInter ? (uint8_t)(JEX_VP9_NEARESTMV + random() % 4) : (uint8_t)(random() % 10);
    b.uvMode = b.isInter ? 0 : (uint8_t)(random() % 10);
    b.best = {(int16_t)(2 * ((int)(random() % 200) - 100)), (int16_t)(2 * ((int)(random() % 200) - 100))};
    b.mv = b.best;
    if (b.mode == JEX_VP9_NEWMV) {
      // Even differences (quarter samples), from zero to the largest class.
      const int32_t spans[4] = {0, 2, 30, 4000};
      const int32_t span = spans[i % 4];
      // The column differs by at most twice the span: 0, 4, 60 or 8000 either way. With the
      // predictor within 200 of zero, the sum fits in 16 bits.
      b.mv.col = (int16_t)(b.best.col + 2 * ((int)(random() % (2 * span + 1)) - span));
      b.mv.row = (int16_t)(b.best.row + 2 * ((int)(random() % 2001) - 1000));
    }
    blocks.push_back(b);
  }
  JexVp9EncSymbols s;
  JexVp9EncSymbolsConstruct(&s, JexMemoryGetAllocator());
  ASSERT_TRUE(JexVp9EncSymbolsReset(&s, &fc, 4096));
  for (const JexVp9EncBlockSyntax& b : blocks) JexVp9EncWriteBlock_(&s, &fc, &b);
  // A bool at the lowest probability, 1 in 256, costs eight bits, so a byte per counted symbol
  // allows for the worst case. The 64 extra bytes leave room for the coder's start and end.
  std::vector<uint8_t> out(s.count + 64);
  JexVp9Bitstream bs;
  JexVp9BitstreamConstruct(&bs, out.data(), out.size(), 0);
  JexVp9BoolEncoder e;
  JexVp9BoolEncoderStart(&e, &bs);
  // Replay must use the same context as the writing and the reading. A single differing
  // probability would put the decoder out of step.
  JexVp9EncSymbolsReplay(&s, &fc, &e);
  // Finishing flushes the bits the coder still holds, so bytePosition is the stream's length only
  // after this call.
  JexVp9BoolEncoderFinish(&e);
  JexVp9BoolDecoder d;
  ASSERT_TRUE(JexVp9BoolDecoderStart(&d, out.data(), (uint32_t)bs.bytePosition));
  // The blocks share one arithmetic-coded stream, so a block misread spoils those after it. The
  // lowest index reported is the one to look at.
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const JexVp9EncBlockSyntax& b = blocks[i];
    const JexVp9EncBlockSyntax r = ReadBlock(&d, &fc, b);
    EXPECT_EQ(r.skip, b.skip);
    EXPECT_EQ(r.isInter, b.isInter);
    EXPECT_EQ(r.mode, b.mode);
    if (!b.isInter) {
      EXPECT_EQ(r.uvMode, b.uvMode);
    }
    // Other inter modes send no vector, so there is nothing of theirs to compare.
    if (b.isInter && b.mode == JEX_VP9_NEWMV) {
      EXPECT_EQ(r.mv.col, b.mv.col);
      EXPECT_EQ(r.mv.row, b.mv.row);
    }
  }
  JexVp9EncSymbolsDestruct(&s);
}

}  // namespace vp9encframe_test

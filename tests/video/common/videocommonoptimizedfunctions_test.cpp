// The kernels' jump table: the fill's choice for each processor record, the
// forcing hook, the catalogue lines, and every carried variant against the
// portable one, bit for bit, on random pictures of odd sizes, strides and
// alignments.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexcpufeatures.h"
#include "jex/video/common/jexblockarithmetic_impl.h"
#include "jex/video/common/jexblockmemory_impl.h"
#include "jex/video/common/jexi420torgb_impl.h"
#include "jex/video/common/jexpackedyuvtoi420.h"
#include "jex/video/common/jexpackedyuvtoi420_impl.h"
#include "jex/video/common/jexrgbtoi420_impl.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"

namespace {

// Checks which kernel each jump table slot holds and that the fast kernels give the same bytes as
// the portable ones. The JumpTable tests fill the table from invented processor records or force
// single slots, then read back the variant's tag without running a kernel. The KernelVariants
// tests run the portable and the fast kernel on the same random input and compare whole buffers,
// padding included, so a stray write shows as well as a wrong pixel. The portable kernel is the
// reference there. Variants the processor cannot run are skipped, and fixed seeds make a failure
// repeatable.
const char* const kSlotNames[] = {"JexABGRToI420_",
                                  "JexARGBToI420_",
                                  "JexBGRAToI420_",
                                  "JexM420ToI420_",
                                  "JexPlanarRotation_",
                                  "JexPlanarUV422To420_",
                                  "JexPlanarUVDeinterlaceRotation_",
                                  "JexPlanarUVDeinterlace_",
                                  "JexRGBAToI420_",
                                  "JexUYVYToI420_",
                                  "JexYUY2ToI420_"};
// This list and the next pick the column of expected tags for a slot in FillFollowsTheRecord. A
// name in kSlotNames that is in neither list is expected to stay at "C" for all records.
const char* const kRgbSlots[] = {"JexABGRToI420_", "JexARGBToI420_", "JexBGRAToI420_",
                                 "JexRGBAToI420_"};
const char* const kPackedSlots[] = {"JexM420ToI420_", "JexUYVYToI420_", "JexYUY2ToI420_"};

// Gives the tags now in the table, in the order of kSlotNames. An unknown name becomes "(none)",
// because a std::string must not be built from a null pointer.
std::vector<std::string> Variants() {
  std::vector<std::string> out;
  for (const char* name : kSlotNames) {
    const char* tag = JexVideoCommonGetVariant_(name);
    out.push_back(tag != nullptr ? tag : "(none)");
  }
  return out;
}

// The table is shared by the whole process, so a record or a forced variant would carry over into
// later tests. Forcing with two nulls after each test returns the table to the choice for the real
// processor.
class JumpTable : public ::testing::Test {
 protected:
  void TearDown() override { JexVideoCommonForceVariant_(nullptr, nullptr); }
};

TEST_F(JumpTable, FillFollowsTheRecord) {
  struct Case {
    const char* what;
    // The first number is the processor kind, followed by the flags for SSE2, SSSE3, SSE4.1 and
    // AVX2. The cases show the flags being used for kinds 1 and 2, while kinds 0 and 3 get "C"
    // whatever the flags say.
    JexVideoCommonProcessorRecord record;
    const char* rgb;
    const char* sad;
    const char* had;
    const char* packed;
    const char* fromI420;
  };
  // Each flag is judged by itself and does not imply the lower ones. With AVX2 alone, the RGB
  // slots get "AVX2i", but the packed slots, which have no AVX2 variant, fall back to "C" and not
  // to "SSE2i".
  const Case cases[] = {
      {"nothing", {2, 0, 0, 0, 0}, "C", "C", "C", "C", "C"},
      {"SSE2 only", {2, 1, 0, 0, 0}, "C", "SSE2i", "C", "SSE2i", "SSE2i"},
      {"SSE2 and SSSE3", {2, 1, 1, 0, 0}, "SSSE3i", "SSE2i", "C", "SSSE3i", "SSE2i"},
      {"every flag", {2, 1, 1, 1, 1}, "AVX2i", "AVX2i", "SSE4_1i", "SSSE3i", "AVX2i"},
      {"SSSE3 without SSE2", {1, 0, 1, 0, 0}, "SSSE3i", "C", "C", "SSSE3i", "C"},
      {"AVX2 without SSE2", {1, 0, 0, 0, 1}, "AVX2i", "AVX2i", "C", "C", "AVX2i"},
      {"another kind", {3, 1, 1, 1, 1}, "C", "C", "C", "C", "C"},
      {"kind zero", {0, 1, 1, 1, 1}, "C", "C", "C", "C", "C"},
  };
  for (const Case& c : cases) {
    // The record may claim instruction sets this machine lacks. That does no harm here, as only
    // the tags are read and no kernel is called while it is in force.
    JexVideoCommonOptimizedFunctionsJumpTablesInit(&c.record);
    std::vector<std::string> first = Variants();
    JexVideoCommonOptimizedFunctionsJumpTablesInit(&c.record);
    EXPECT_EQ(Variants(), first) << c.what;  // a second fill gives the same table
    for (size_t n = 0; n < sizeof kSlotNames / sizeof kSlotNames[0]; ++n) {
      bool rgb = false, packed = false;
      // The names are compared as text, since the pointers of equal literals in two tables need
      // not be equal.
      for (const char* r : kRgbSlots) rgb |= strcmp(r, kSlotNames[n]) == 0;
      for (const char* p : kPackedSlots) packed |= strcmp(p, kSlotNames[n]) == 0;
      // With the SSE2-only record, JexYUY2ToI420_ must be "SSE2i" while JexARGBToI420_ stays "C",
      // because the RGB kernels have no SSE2 variant.
      EXPECT_EQ(first[n], rgb ? c.rgb : packed ? c.packed : "C") << c.what << " " << kSlotNames[n];
    }
    for (const char* sad : {"JexSad32x16_", "JexSad32x32_", "JexSad32x64_", "JexSad64x32_",
                            "JexSad64x64_"})
      EXPECT_STREQ(JexVideoCommonGetVariant_(sad), c.sad) << c.what << " " << sad;
    for (const char* had : {"JexHad4x4_", "JexHad8x8_"})
      EXPECT_STREQ(JexVideoCommonGetVariant_(had), c.had) << c.what << " " << had;
    for (const char* from : {"JexI420ToBGRA_", "JexI420ToUYVY_", "JexI420ToYUY2_"})
      EXPECT_STREQ(JexVideoCommonGetVariant_(from), c.fromI420) << c.what << " " << from;
  }
}

// Forcing succeeds only for a tag that the library carries for that slot and that the processor
// can run. The expected results are therefore worked out from the real feature bits and not
// written as constants.
TEST_F(JumpTable, ForceHook) {
  EXPECT_TRUE(JexVideoCommonForceVariant_("JexARGBToI420_", "C"));
  EXPECT_STREQ(JexVideoCommonGetVariant_("JexARGBToI420_"), "C");
  bool ssse3 = (JexCpuReadFeatures() & JEX_CPU_SSSE3) != 0;
  EXPECT_EQ(JexVideoCommonForceVariant_("JexARGBToI420_", "SSSE3i"), ssse3);
  // A refused request leaves the slot as it was: without SSSE3 it still holds the "C" forced
  // before.
  EXPECT_STREQ(JexVideoCommonGetVariant_("JexARGBToI420_"), ssse3 ? "SSSE3i" : "C");
  bool avx2 = (JexCpuReadFeatures() & JEX_CPU_AVX2) != 0;
  EXPECT_EQ(JexVideoCommonForceVariant_("JexARGBToI420_", "AVX2i"), avx2);
  EXPECT_FALSE(JexVideoCommonForceVariant_("JexARGBToI420_", "SSE2i"));  // not carried
  EXPECT_EQ(JexVideoCommonForceVariant_("JexYUY2ToI420_", "SSSE3i"), ssse3);
  // This one is expected to succeed without a look at the features, because SSE2 is part of every
  // x86-64 processor.
  EXPECT_TRUE(JexVideoCommonForceVariant_("JexYUY2ToI420_", "SSE2i"));
  EXPECT_STREQ(JexVideoCommonGetVariant_("JexYUY2ToI420_"), "SSE2i");
  // Named in the catalogue but not carried by this library.
  EXPECT_FALSE(JexVideoCommonForceVariant_("JexPlanarUVDeinterlace_", "SSSE3"));
  EXPECT_FALSE(JexVideoCommonForceVariant_("JexPlanarUVDeinterlace_", "SSE2"));
  // Tags are matched whole: "SSE2" is a different variant from the "SSE2i" that was accepted for
  // this same slot above.
  EXPECT_FALSE(JexVideoCommonForceVariant_("JexYUY2ToI420_", "SSE2"));
  EXPECT_FALSE(JexVideoCommonForceVariant_("JexNoSuchKernel_", "C"));
  EXPECT_EQ(JexVideoCommonGetVariant_("JexNoSuchKernel_"), nullptr);
  // Two nulls drop all forced choices. The slot then takes the best variant the processor has:
  // AVX2 before SSSE3 before the portable one.
  EXPECT_TRUE(JexVideoCommonForceVariant_(nullptr, nullptr));
  EXPECT_STREQ(JexVideoCommonGetVariant_("JexARGBToI420_"), avx2 ? "AVX2i" : ssse3 ? "SSSE3i" : "C");
}

TEST_F(JumpTable, CatalogueLines) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexVideoCommonCatalogueTest", .onlyCategory = true});
  JexVideoCommonProcessorRecord record = {2, 1, 1, 1, 1};
  JexVideoCommonOptimizedFunctionsJumpTablesInit(&record);
  JexVideoCommonOptimizedFunctionsJumpTablesGetInfo(log.Category());
  std::vector<JexTestLogCapture::Line> lines = log.Lines();
  // One heading and 230 kernel lines. Adding a kernel to the catalogue or removing one changes
  // this number, and also the slot count below if it is called through a pointer.
  ASSERT_EQ(lines.size(), 231u);
  EXPECT_EQ(lines[0].message, "*** JexVideoCommonOptimizedFunctions:");
  // A direct call has one space before the bracket, whereas the function pointer lines compared
  // below have two. The bracket lists the variants carried, and the tag after the colon is the one
  // in use.
  EXPECT_EQ(lines[1].message, "Jex24BGToI420_: C (direct call) [C SSE2i]");
  int slots = 0;
  std::string previous;
  for (size_t n = 0; n < lines.size(); ++n) {
    EXPECT_EQ(lines[n].level, JEX_LOGLEVEL_INFO);
    EXPECT_EQ(lines[n].function, "JexVideoCommonOptimizedFunctionsJumpTablesGetInfo");
    if (n == 0) continue;
    std::string name = lines[n].message.substr(0, lines[n].message.find(':'));
    // The name is the text before the first colon. Strictly less also rules out the same name
    // twice, and the empty start value lets the first name pass.
    EXPECT_LT(previous, name);  // byte-wise order
    previous = name;
    if (lines[n].message.find("(function pointer)") != std::string::npos) ++slots;
  }
  // The table has more slots than the eleven in kSlotNames; the block kernels, for example, are
  // checked by name in FillFollowsTheRecord.
  EXPECT_EQ(slots, 33);
  bool found = false;
  for (const auto& line : lines)
    found |= line.message == "JexARGBToI420_: AVX2i (function pointer)  [C SSSE3i AVX2i]" ||
             line.message == "JexARGBToI420_: SSSE3i (function pointer)  [C SSSE3i AVX2i]" ||
             line.message == "JexARGBToI420_: C (function pointer)  [C SSSE3i AVX2i]";
  EXPECT_TRUE(found) << log.Dump();
}

// With the filter at error level the info lines are not wanted, and the catalogue must then add no
// line at all, not even its heading.
TEST_F(JumpTable, CatalogueSilentWithoutInfo) {
  JexTestLogCapture log(
      {.filter = "error@all", .category = "JexVideoCommonCatalogueTest", .onlyCategory = true});
  JexVideoCommonOptimizedFunctionsJumpTablesGetInfo(log.Category());
  EXPECT_TRUE(log.Lines().empty());
}

// Every carried variant against the portable one.
struct VariantCase {
  const char* name;
  JexRgbToI420Func portable, variant;
  // Feature bits that must all be present before the variant may be called.
  uint32_t needs;
};

// Each size runs with four misalignments, upright and flipped. The widths lie on and beside the
// vector steps, so that both the wide loop and the handling of the last few pixels are reached.
TEST(KernelVariants, RgbToI420MatchesPortable) {
  const VariantCase cases[] = {
      {"ABGR", JexABGRToI420Portable_, JexABGRToI420Ssse3_, JEX_CPU_SSSE3},
      {"ARGB", JexARGBToI420Portable_, JexARGBToI420Ssse3_, JEX_CPU_SSSE3},
      {"BGRA", JexBGRAToI420Portable_, JexBGRAToI420Ssse3_, JEX_CPU_SSSE3},
      {"RGBA", JexRGBAToI420Portable_, JexRGBAToI420Ssse3_, JEX_CPU_SSSE3},
      {"ABGR AVX2", JexABGRToI420Portable_, JexABGRToI420Avx2_, JEX_CPU_AVX2},
      {"ARGB AVX2", JexARGBToI420Portable_, JexARGBToI420Avx2_, JEX_CPU_AVX2},
      {"BGRA AVX2", JexBGRAToI420Portable_, JexBGRAToI420Avx2_, JEX_CPU_AVX2},
      {"RGBA AVX2", JexRGBAToI420Portable_, JexRGBAToI420Avx2_, JEX_CPU_AVX2},
  };
  // Widths around the sixteen- and eight-pixel steps, heights 0 to 4.
  const JexSizeT sizes[][2] = {{1, 1},   {2, 2},   {7, 3},    {8, 2},  {9, 5},   {16, 16},
                               {17, 9},  {33, 1},  {1, 33},   {64, 7}, {71, 31}, {128, 2},
                               {250, 13}, {0, 4},  {4, 0},    {24, 0}, {24, 1},  {24, 2},
                               {24, 3},  {24, 4},  {40, 3},   {47, 4}, {48, 1},  {31, 2},
                               {57, 4},  {1280, 3}, {1283, 4}};
  std::mt19937 random(12345);
  uint32_t features = JexCpuReadFeatures();
  for (const VariantCase& c : cases) {
    // Calling a kernel whose instructions the processor lacks would end the program with an
    // illegal instruction, so the case is logged and left out.
    if ((features & c.needs) != c.needs) {
      GTEST_LOG_(INFO) << c.name << ": processor lacks the variant's instruction set";
      continue;
    }
    for (const auto& size : sizes)
      for (JexSizeT misalign = 0; misalign < 4; ++misalign)
        for (bool flip : {false, true}) {
          // Chroma has half the size, rounded up: a 7x3 picture has 4x2 chroma samples, and the
          // last column and row are made from fewer pixels.
          JexSizeT w = size[0], h = size[1], cw = (w + 1) / 2, ch = (h + 1) / 2;
          // The stride is longer than the row and usually no multiple of four, so the alignment
          // changes from row to row. For a width of 7 and a misalignment of 2 it is 28 + 6 + 1 =
          // 35 bytes.
          JexSizeT srcStride = w * 4 + misalign * 3 + 1;
          // The extra byte keeps the buffer from being empty when the height is 0, so the pointer
          // handed to the kernels stays valid.
          std::vector<uint8_t> src(srcStride * h + misalign + 1);
          for (uint8_t& b : src) b = (uint8_t)random();
          JexSizeT sy = w + misalign + 1, sc = cw + misalign + 2;
          std::vector<uint8_t> out[2][3];
          for (auto& planes : out) {
            // Both sets start with the same filler. The bytes before the first pixel and after
            // each row must still hold it after the call, or the two buffers differ.
            planes[0].assign(sy * h + 1 + misalign, 0xAB);
            planes[1].assign(sc * ch + 1 + misalign, 0xAB);
            planes[2].assign(sc * ch + 1 + misalign, 0xAB);
          }
          JexRgbToI420Func kernels[2] = {c.portable, c.variant};
          for (int k = 0; k < 2; ++k)
            kernels[k](out[k][0].data() + misalign, sy, out[k][1].data() + misalign, sc,
                       out[k][2].data() + misalign, sc, src.data() + misalign, srcStride, w, h,
                       flip);
          // Whole vectors are compared, not just the picture area, so a vector store that runs
          // past the end of a row is caught too.
          for (int p = 0; p < 3; ++p)
            EXPECT_EQ(out[0][p], out[1][p]) << c.name << " " << w << "x" << h << " misalign "
                                            << misalign << " flip " << flip << " plane " << p;
        }
  }
}

// The opposite direction: three planes are read and one packed picture is written. The kernels
// share one signature, so RGB and packed YUV outputs go through the same loop.
TEST(KernelVariants, I420ToRgbMatchesPortable) {
  struct Case {
    const char* name;
    JexI420ToRgbFunc portable, variant;
    // 0 means no check: the test (features & 0) != 0 is false, so the SSE2 variants run on any
    // x86-64 processor.
    uint32_t needs;
  };
  const Case cases[] = {
      {"BGRA", JexI420ToBGRAPortable_, JexI420ToBGRASse2_, 0},
      {"RGBA", JexI420ToRGBAPortable_, JexI420ToRGBASse2_, 0},
      {"ARGB", JexI420ToARGBPortable_, JexI420ToARGBSse2_, 0},
      {"ABGR", JexI420ToABGRPortable_, JexI420ToABGRSse2_, 0},
      {"BGRA709", JexI420ToBGRAUsingBT709Portable_, JexI420ToBGRAUsingBT709Sse2_, 0},
      {"YUY2", JexI420ToYUY2Portable_, JexI420ToYUY2Sse2_, 0},
      {"UYVY", JexI420ToUYVYPortable_, JexI420ToUYVYSse2_, 0},
      {"BGRA AVX2", JexI420ToBGRAPortable_, JexI420ToBGRAAvx2_, JEX_CPU_AVX2},
      {"YUY2 AVX2", JexI420ToYUY2Portable_, JexI420ToYUY2Avx2_, JEX_CPU_AVX2},
      {"UYVY AVX2", JexI420ToUYVYPortable_, JexI420ToUYVYAvx2_, JEX_CPU_AVX2},
  };
  const JexSizeT sizes[][2] = {{1, 1},  {7, 3},  {8, 1},   {9, 5},  {16, 16}, {17, 9},
                               {33, 2}, {71, 31}, {250, 3}, {0, 4}, {64, 2},  {95, 3}};
  std::mt19937 random(777);
  for (const Case& c : cases) {
    if ((JexCpuReadFeatures() & c.needs) != c.needs) continue;  // not on this processor
    for (const auto& size : sizes)
      for (JexSizeT misalign = 0; misalign < 4; ++misalign) {
        JexSizeT w = size[0], h = size[1], cw = (w + 1) / 2, ch = (h + 1) / 2;
        // The output stride allows four bytes a pixel for all formats. YUY2 and UYVY need only
        // about half of that, so the rest of each row must keep the filler.
        JexSizeT sy = w + misalign + 3, sc = cw + misalign + 1, sd = w * 4 + misalign + 5;
        std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(sy * h + misalign + 1),
                                          std::vector<uint8_t>(sc * ch + misalign + 1),
                                          std::vector<uint8_t>(sc * ch + misalign + 1)};
        for (auto& p : planes)
          for (uint8_t& b : p) b = (uint8_t)random();
        std::vector<uint8_t> out[2];
        JexI420ToRgbFunc kernels[2] = {c.portable, c.variant};
        for (int k = 0; k < 2; ++k) {
          out[k].assign(sd * h + misalign + 1, 0xAB);
          // The kernels report success as true, also for the size with width 0, where there is no
          // pixel to write.
          EXPECT_TRUE(kernels[k](planes[0].data() + misalign, sy, planes[1].data() + misalign, sc,
                                 planes[2].data() + misalign, sc, out[k].data() + misalign, sd, w,
                                 h, 0));
        }
        EXPECT_EQ(out[0], out[1]) << c.name << " " << w << "x" << h << " misalign " << misalign;
      }
  }
}

// The packed 4:2:2 and M420 variants, called directly and through their
// slots with the variant forced: every width from 0 to 70, even and odd
// heights, flipped or not, misaligned planes and source; the bytes around
// the planes must stay as they were.
TEST(KernelVariants, PackedYuvToI420MatchesPortable) {
  struct Case {
    // The slot and tag are the names used for forcing. The portable and variant pointers next to
    // them are called directly, without the table.
    const char* slot;
    const char* tag;
    JexRgbToI420Func portable, variant;
    uint32_t needs;
    // Selects the source layout: M420 stores luma and chroma of two rows together, so its stride
    // and row count are worked out differently below.
    bool m420;
  };
  const Case cases[] = {
      {"JexYUY2ToI420_", "SSE2i", JexYUY2ToI420Portable_, JexYUY2ToI420Sse2_, JEX_CPU_SSE2, false},
      {"JexUYVYToI420_", "SSE2i", JexUYVYToI420Portable_, JexUYVYToI420Sse2_, JEX_CPU_SSE2, false},
      {"JexM420ToI420_", "SSE2i", JexM420ToI420Portable_, JexM420ToI420Sse2_, JEX_CPU_SSE2, true},
      {"JexYUY2ToI420_", "SSSE3i", JexYUY2ToI420Portable_, JexYUY2ToI420Ssse3_, JEX_CPU_SSSE3,
       false},
      {"JexUYVYToI420_", "SSSE3i", JexUYVYToI420Portable_, JexUYVYToI420Ssse3_, JEX_CPU_SSSE3,
       false},
      {"JexM420ToI420_", "SSSE3i", JexM420ToI420Portable_, JexM420ToI420Ssse3_, JEX_CPU_SSSE3,
       true},
  };
  std::mt19937 random(4242);
  uint32_t features = JexCpuReadFeatures();
  for (const Case& c : cases) {
    if ((features & c.needs) != c.needs) {
      GTEST_LOG_(INFO) << c.slot << " " << c.tag << ": processor lacks the instruction set";
      continue;
    }
    // The slot must hold the same variant as c.variant, otherwise the third run below would
    // compare some other kernel. Hence the test stops here if forcing fails.
    ASSERT_TRUE(JexVideoCommonForceVariant_(c.slot, c.tag));
    // The macro supplies the parameter list, with the names the body passes on. The wrapper calls
    // the public entry for c.slot, so the path through the table is tested as callers use it.
    auto throughSlot = [&](JEX_RGBTOI420_ARGS) {
      if (strcmp(c.slot, "JexYUY2ToI420_") == 0)
        JexYUY2ToI420_(dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height,
                       flip);
      else if (strcmp(c.slot, "JexUYVYToI420_") == 0)
        JexUYVYToI420_(dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height,
                       flip);
      else
        JexM420ToI420_(dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height,
                       flip);
    };
    // 71 widths and 6 heights make 426 pictures per case. Misalignment and flip are drawn at
    // random for each one instead of being looped over, which would multiply the runs by eight.
    for (JexSizeT w = 0; w <= 70; ++w)
      for (JexSizeT h : {0, 1, 2, 3, 4, 7}) {
        JexSizeT misalign = random() % 4;
        bool flip = (random() & 1) != 0;
        JexSizeT cw = (w + 1) / 2, ch = (h + 1) / 2;
        // YUY2 rows hold 2 W bytes (an odd row ends with a half pair); M420
        // groups hold 3 W bytes, one group per row pair.
        JexSizeT srcRows = c.m420 ? ch : h;
        // For a width of 5 and no misalignment, a YUY2 row takes 10 + 1 + 1 = 12 bytes and an M420
        // group 15 + 1 = 16.
        JexSizeT srcStride = (c.m420 ? 3 * w : 2 * w + (w & 1)) + misalign + 1;
        // A height of 3 needs three YUY2 rows but only two M420 groups, the second one for the
        // single last row.
        std::vector<uint8_t> src(srcStride * srcRows + misalign + 1);
        for (uint8_t& b : src) b = (uint8_t)random();
        JexSizeT sy = w + misalign + 1, sc = cw + misalign + 2;
        // The first index is the way of calling: 0 the portable kernel, 1 the variant called
        // directly, 2 the variant through its slot. The second index is the plane.
        std::vector<uint8_t> out[3][3];
        for (auto& planes : out) {
          planes[0].assign(sy * h + 1 + misalign, 0xAB);
          planes[1].assign(sc * ch + 1 + misalign, 0xAB);
          planes[2].assign(sc * ch + 1 + misalign, 0xAB);
        }
        for (int k = 0; k < 3; ++k) {
          // The kernel is a generic parameter because the third one is a capturing lambda, which
          // cannot be stored as a function pointer beside the other two.
          auto run = [&](auto kernel) {
            kernel(out[k][0].data() + misalign, sy, out[k][1].data() + misalign, sc,
                   out[k][2].data() + misalign, sc, src.data() + misalign, srcStride, w, h, flip);
          };
          if (k == 0) run(c.portable);
          if (k == 1) run(c.variant);
          if (k == 2) run(throughSlot);
        }
        // Both other runs are held against the portable one. If only the lines marked "(slot)"
        // fail, the kernel is right and the table or its entry function is at fault.
        for (int k = 1; k < 3; ++k)
          for (int p = 0; p < 3; ++p)
            EXPECT_EQ(out[0][p], out[k][p]) << c.slot << " " << c.tag << " " << w << "x" << h
                                            << " misalign " << misalign << " flip " << flip
                                            << " plane " << p << (k == 2 ? " (slot)" : "");
      }
  }
}

// Random residuals over the whole 16-bit range, or within -300..300 so that
// both clamps are reached without saturating.
int16_t Residual(std::mt19937& random, bool wide) {
  // The remainder 0 gives -300 and 600 gives 300. Added to a pixel of 0 to 255, the sum lies in
  // -300 to 555, so it passes both ends of the pixel range without coming near the limits of 16
  // bits.
  return wide ? (int16_t)(uint16_t)random() : (int16_t)((int32_t)(random() % 601) - 300);
}

// Three groups of kernels with different signatures: pixels plus residuals, the difference of two
// pixel blocks, and the sum of two 16-bit blocks. Blocks are square, so one size gives both width
// and height.
TEST(KernelVariants, BlockArithmeticMatchesPortable) {
  using AddFunc = void (*)(const uint8_t*, JexSizeT, const int16_t*, JexSizeT, uint8_t*, JexSizeT);
  using DiffFunc = void (*)(const uint8_t*, uint32_t, const uint8_t*, uint32_t, int16_t*, uint32_t);
  using AddInt16Func =
      void (*)(const int16_t*, JexSizeT, const int16_t*, JexSizeT, int16_t*, JexSizeT);
  struct AddCase {
    const char* name;
    uint32_t size;
    AddFunc portable, variant;
  };
  // The difference kernels take their pitches as uint32_t, so they need their own case type.
  struct DiffCase {
    const char* name;
    uint32_t size;
    DiffFunc portable, variant;
  };
  struct AddInt16Case {
    const char* name;
    uint32_t size;
    AddInt16Func portable, variant;
  };
  const AddCase adds[] = {
      {"Add4x4", 4, JexAdd4x4Portable_, JexAdd4x4Sse2_},
      {"Add8x8", 8, JexAdd8x8Portable_, JexAdd8x8Sse2_},
      {"Add16x16", 16, JexAdd16x16Portable_, JexAdd16x16Sse2_},
      {"Add32x32", 32, JexAdd32x32Portable_, JexAdd32x32Sse2_},
      {"Add64x64", 64, JexAdd64x64Portable_, JexAdd64x64Sse2_},
  };
  const DiffCase diffs[] = {
      {"Diff4x4", 4, JexDiff4x4Portable_, JexDiff4x4Sse2_},
      {"Diff8x8", 8, JexDiff8x8Portable_, JexDiff8x8Sse2_},
      {"Diff16x16", 16, JexDiff16x16Portable_, JexDiff16x16Sse2_},
      {"Diff32x32", 32, JexDiff32x32Portable_, JexDiff32x32Sse2_},
  };
  // The plain and the Clip kernels have the same signature and share one loop; the sums of the
  // wide residuals are where the two kinds can be expected to part.
  const AddInt16Case int16s[] = {
      {"Add4x4Int16", 4, JexAdd4x4Int16Portable_, JexAdd4x4Int16Sse2_},
      {"Add8x8Int16", 8, JexAdd8x8Int16Portable_, JexAdd8x8Int16Sse2_},
      {"Add16x16Int16", 16, JexAdd16x16Int16Portable_, JexAdd16x16Int16Sse2_},
      {"Add32x32Int16", 32, JexAdd32x32Int16Portable_, JexAdd32x32Int16Sse2_},
      {"Add64x64Int16", 64, JexAdd64x64Int16Portable_, JexAdd64x64Int16Sse2_},
      {"Add4x4Int16Clip", 4, JexAdd4x4Int16ClipPortable_, JexAdd4x4Int16ClipSse2_},
      {"Add8x8Int16Clip", 8, JexAdd8x8Int16ClipPortable_, JexAdd8x8Int16ClipSse2_},
      {"Add16x16Int16Clip", 16, JexAdd16x16Int16ClipPortable_, JexAdd16x16Int16ClipSse2_},
  };
  std::mt19937 random(4242);
  // The misalignment counts elements, not bytes: for the 16-bit blocks, 1 moves the start by two
  // bytes. No input or output can then be assumed to begin on a vector boundary.
  for (JexSizeT misalign = 0; misalign < 3; ++misalign)
    for (bool wide : {false, true}) {
      for (const AddCase& c : adds) {
        JexSizeT pitch = c.size + 3 + misalign;
        std::vector<uint8_t> pred(pitch * c.size + misalign);
        std::vector<int16_t> res(pitch * c.size + misalign);
        for (uint8_t& b : pred) b = (uint8_t)random();
        for (int16_t& r : res) r = Residual(random, wide);
        // The output pitch is one more than the input pitch, so a kernel that used one pitch for
        // both would put its rows in the wrong place. For a size of 4 and no misalignment they are
        // 8 and 7.
        std::vector<uint8_t> out[2] = {std::vector<uint8_t>((pitch + 1) * c.size + misalign, 0xAB),
                                       std::vector<uint8_t>((pitch + 1) * c.size + misalign, 0xAB)};
        c.portable(pred.data() + misalign, pitch, res.data() + misalign, pitch,
                   out[0].data() + misalign, pitch + 1);
        c.variant(pred.data() + misalign, pitch, res.data() + misalign, pitch,
                  out[1].data() + misalign, pitch + 1);
        EXPECT_EQ(out[0], out[1]) << c.name << " misalign " << misalign << " wide " << wide;
      }
      // These kernels take no residuals, so "wide" has no effect on them; the second pass just
      // brings new random pixels.
      for (const DiffCase& c : diffs) {
        uint32_t pitch = c.size + 5 + (uint32_t)misalign;
        std::vector<uint8_t> src(pitch * c.size + misalign), pred(pitch * c.size + misalign);
        for (uint8_t& b : src) b = (uint8_t)random();
        for (uint8_t& b : pred) b = (uint8_t)random();
        std::vector<int16_t> out[2] = {std::vector<int16_t>(pitch * c.size + misalign, 0x5A5A),
                                       std::vector<int16_t>(pitch * c.size + misalign, 0x5A5A)};
        // The prediction is read with a pitch one smaller than the source, to keep the two apart.
        // The buffer was sized for the larger pitch and so is long enough.
        c.portable(src.data() + misalign, pitch, pred.data() + misalign, pitch - 1,
                   out[0].data() + misalign, pitch);
        c.variant(src.data() + misalign, pitch, pred.data() + misalign, pitch - 1,
                  out[1].data() + misalign, pitch);
        EXPECT_EQ(out[0], out[1]) << c.name << " misalign " << misalign;
      }
      for (const AddInt16Case& c : int16s) {
        JexSizeT pitch = c.size + 1 + misalign;
        std::vector<int16_t> a(pitch * c.size + misalign), b(pitch * c.size + misalign);
        for (int16_t& v : a) v = Residual(random, wide);
        // In the wide pass two values can add up to more than 16 bits hold, such as 30000 + 10000.
        // The variant must then give the same result as the portable kernel.
        for (int16_t& v : b) v = Residual(random, wide);
        std::vector<int16_t> out[2] = {std::vector<int16_t>(pitch * c.size + misalign, 0x5A5A),
                                       std::vector<int16_t>(pitch * c.size + misalign, 0x5A5A)};
        c.portable(a.data() + misalign, pitch, b.data() + misalign, pitch, out[0].data() + misalign,
                   pitch);
        c.variant(a.data() + misalign, pitch, b.data() + misalign, pitch, out[1].data() + misalign,
                  pitch);
        EXPECT_EQ(out[0], out[1]) << c.name << " misalign " << misalign << " wide " << wide;
      }
    }
}

// One block copy to compare, for bytes or 16-bit values by the choice of T. Width and height are
// separate, since the copies include blocks such as 8x16 and 64x32.
template <typename T>
struct CopyCase {
  const char* name;
  JexSizeT width, height;
  // Both kernels take the source and its pitch first, then the destination and its pitch.
  void (*portable)(const T*, JexSizeT, T*, JexSizeT);
  void (*variant)(const T*, JexSizeT, T*, JexSizeT);
};

// Runs each case of a table with three misalignments. N is deduced from the array, so a line can
// be added to a table without a length to update.
template <typename T, size_t N>
void CheckCopies(const CopyCase<T> (&cases)[N], std::mt19937& random) {
  for (const CopyCase<T>& c : cases)
    for (JexSizeT misalign = 0; misalign < 3; ++misalign) {
      // The two pitches differ unless the misalignment is 2. For a width of 4, the source has 5, 6
      // and 7 in turn and the destination always 7.
      JexSizeT srcPitch = c.width + 1 + misalign, dstPitch = c.width + 3;
      std::vector<T> src(srcPitch * c.height + misalign);
      for (T& v : src) v = (T)random();
      // Three elements at the end of each destination row are not part of the block. A copy that
      // writes a full vector where the block is narrower would change this filler.
      std::vector<T> out[2] = {std::vector<T>(dstPitch * c.height + misalign, (T)0x5A),
                               std::vector<T>(dstPitch * c.height + misalign, (T)0x5A)};
      c.portable(src.data() + misalign, srcPitch, out[0].data() + misalign, dstPitch);
      c.variant(src.data() + misalign, srcPitch, out[1].data() + misalign, dstPitch);
      EXPECT_EQ(out[0], out[1]) << c.name << " misalign " << misalign;
    }
}

TEST(KernelVariants, BlockCopiesMatchPortable) {
  const CopyCase<uint8_t> bytes[] = {
      {"JexCopy4x4", 4, 4, JexCopy4x4Portable_, JexCopy4x4Sse2_},
      {"JexCopy4x8", 4, 8, JexCopy4x8Portable_, JexCopy4x8Sse2_},
      {"JexCopy8x4", 8, 4, JexCopy8x4Portable_, JexCopy8x4Sse2_},
      {"JexCopy8x8", 8, 8, JexCopy8x8Portable_, JexCopy8x8Sse2_},
      {"JexCopy8x16", 8, 16, JexCopy8x16Portable_, JexCopy8x16Sse2_},
      {"JexCopy16x8", 16, 8, JexCopy16x8Portable_, JexCopy16x8Sse2_},
      {"JexCopy16x16", 16, 16, JexCopy16x16Portable_, JexCopy16x16Sse2_},
      {"JexCopy16x32", 16, 32, JexCopy16x32Portable_, JexCopy16x32Sse2_},
      {"JexCopy32x16", 32, 16, JexCopy32x16Portable_, JexCopy32x16Sse2_},
      {"JexCopy32x32", 32, 32, JexCopy32x32Portable_, JexCopy32x32Sse2_},
      {"JexCopy32x64", 32, 64, JexCopy32x64Portable_, JexCopy32x64Sse2_},
      {"JexCopy64x32", 64, 32, JexCopy64x32Portable_, JexCopy64x32Sse2_},
      {"JexCopy64x64", 64, 64, JexCopy64x64Portable_, JexCopy64x64Sse2_}};
  const CopyCase<int16_t> words[] = {
      {"JexCopy4x4Int16", 4, 4, JexCopy4x4Int16Portable_, JexCopy4x4Int16Sse2_},
      {"JexCopy4x8Int16", 4, 8, JexCopy4x8Int16Portable_, JexCopy4x8Int16Sse2_},
      {"JexCopy8x4Int16", 8, 4, JexCopy8x4Int16Portable_, JexCopy8x4Int16Sse2_},
      {"JexCopy8x8Int16", 8, 8, JexCopy8x8Int16Portable_, JexCopy8x8Int16Sse2_},
      {"JexCopy8x16Int16", 8, 16, JexCopy8x16Int16Portable_, JexCopy8x16Int16Sse2_},
      {"JexCopy16x8Int16", 16, 8, JexCopy16x8Int16Portable_, JexCopy16x8Int16Sse2_},
      {"JexCopy16x16Int16", 16, 16, JexCopy16x16Int16Portable_, JexCopy16x16Int16Sse2_},
      {"JexCopy16x32Int16", 16, 32, JexCopy16x32Int16Portable_, JexCopy16x32Int16Sse2_},
      {"JexCopy32x16Int16", 32, 16, JexCopy32x16Int16Portable_, JexCopy32x16Int16Sse2_},
      {"JexCopy32x32Int16", 32, 32, JexCopy32x32Int16Portable_, JexCopy32x32Int16Sse2_},
      {"JexCopy32x64Int16", 32, 64, JexCopy32x64Int16Portable_, JexCopy32x64Int16Sse2_},
      {"JexCopy64x32Int16", 64, 32, JexCopy64x32Int16Portable_, JexCopy64x32Int16Sse2_},
      {"JexCopy64x64Int16", 64, 64, JexCopy64x64Int16Portable_, JexCopy64x64Int16Sse2_}};
  // One generator serves both tables in turn, so the data of the 16-bit copies depends on how many
  // byte cases ran before them.
  std::mt19937 random(99);
  CheckCopies(bytes, random);
  CheckCopies(words, random);
}

}  // namespace

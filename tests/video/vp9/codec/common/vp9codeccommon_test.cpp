// The VP9 codec common module and its kernel jump table: the counted start
// and stop, the fill's choice for each processor record, the forcing hook
// and the information log.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexcpufeatures.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"
#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"

namespace {

// These are the first four entries of kSlots as well. The fill test depends on that order, since
// it tells deblocking slots from the rest by index alone.
const char* const kDeblockSlots[] = {
    "JexVp9DeblockHorizontalEdgeDual8_", "JexVp9DeblockHorizontalEdge_",
    "JexVp9DeblockVerticalEdgeDual8_", "JexVp9DeblockVerticalEdge_"};

// Every slot in slot order.
const char* const kSlots[] = {"JexVp9DeblockHorizontalEdgeDual8_",
                              "JexVp9DeblockHorizontalEdge_",
                              "JexVp9DeblockVerticalEdgeDual8_",
                              "JexVp9DeblockVerticalEdge_",
                              "JexVp9InterpolateHalfPelMultiSad4x4_",
                              "JexVp9InterpolateHalfPelMultiSad8x8_",
                              "JexVp9InterpolateHorizontalAddUint8_",
                              "JexVp9InterpolateHorizontalWithSad_",
                              "JexVp9InterpolateHorizontal_",
                              "JexVp9InterpolateVerticalAddUint8_",
                              "JexVp9InterpolateVerticalWithSad_",
                              "JexVp9InterpolateVertical_",
                              "JexVp9IntraGetMultiPredSad4x4_",
                              "JexVp9IntraGetMultiPredWithSad4x4_",
                              "JexVp9IntraGetPredD117_",
                              "JexVp9IntraGetPredD135_",
                              "JexVp9IntraGetPredD153_",
                              "JexVp9IntraGetPredD207_",
                              "JexVp9IntraGetPredD45_",
                              "JexVp9IntraGetPredD45_4x4_AR_",
                              "JexVp9IntraGetPredD63_",
                              "JexVp9IntraGetPredD63_4x4_AR_",
                              "JexVp9IntraGetPredDC_",
                              "JexVp9IntraGetPredTM_",
                              "JexVp9ResizeBlockHorizontal1to2_",
                              "JexVp9ResizeBlockVertical1to2_"};

// The slots whose kernels this build carries.
int CarriedSlots() {
  // A slot whose variant query gives null is not counted. The callers here ask only while the
  // table holds a complete fill, so InformationLog can compare this number with the lines it
  // reads.
  int n = 0;
  for (const char* name : kSlots) n += JexVp9CodecCommonGetVariant_(name) != nullptr;
  return n;
}

// The record is zeroed first, so a feature not passed in reads as absent; the AVX2 cases set avx
// and avx2 themselves afterwards. As the case labels below show, kind 1 is 32-bit x86, 5 an Arm
// kind and 0 unknown.
JexProcessorInfo Record(uint32_t kind, bool ssse3, bool sse41) {
  JexProcessorInfo info;
  memset(&info, 0, sizeof info);
  info.architecture = kind;
  info.ssse3 = ssse3;
  info.sse41 = sse41;
  return info;
}

class Vp9JumpTable : public ::testing::Test {
 protected:
  // The jump table is one global that these tests fill from made-up records. The null pair is the
  // hook's reset, and ForceHook expects the host's own choice after it, so a test does not hand
  // its made-up fill to the next one.
  void TearDown() override { JexVp9CodecCommonForceVariant_(nullptr, nullptr); }
};

// The deblocking slots hang on SSE4.1 alone and the others on SSSE3 alone, so the first two cases
// set one flag each to catch a fill that mixes them up. The last two set both flags under a kind
// that is not x86, where the kind must win and leave the portable C kernels.
TEST_F(Vp9JumpTable, FillFollowsTheRecord) {
  struct Case {
    const char* what;
    JexProcessorInfo info;
    const char* deblock;
    const char* others;
  };
  const Case cases[] = {
      {"SSSE3 without SSE4.1", Record(2, true, false), "C", "SSSE3i"},
      {"SSE4.1 without SSSE3", Record(2, false, true), "SSE4_1i", "C"},
      {"32-bit x86 with both", Record(1, true, true), "SSE4_1i", "SSSE3i"},
      {"Arm kind with both flags", Record(5, true, true), "C", "C"},
      {"unknown kind", Record(0, true, true), "C", "C"},
  };
  for (const Case& c : cases) {
    JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(&c.info);
    // 26 is the number of entries in kSlots, and indices 0 to 3 are the deblocking slots.
    for (int n = 0; n < 26; ++n) {
      const char* tag = JexVp9CodecCommonGetVariant_(kSlots[n]);
      // A slot without a variant is passed over here rather than failed. InformationLog pins the
      // number of carried slots at 26.
      if (tag != nullptr) {
        EXPECT_STREQ(tag, n < 4 ? c.deblock : c.others) << c.what << " " << kSlots[n];
      }
    }
    // The deblocking slots are asked again without the null check, so a missing one fails: a null
    // string does not equal "C" or "SSE4_1i".
    for (const char* slot : kDeblockSlots)
      EXPECT_STREQ(JexVp9CodecCommonGetVariant_(slot), c.deblock) << c.what << " " << slot;
  }
  // AVX2 takes the four storing and averaging interpolation slots, and only
  // with SSSE3 on x86.
  const char* const kAvx2Slots[] = {
      "JexVp9InterpolateHorizontalAddUint8_", "JexVp9InterpolateHorizontal_",
      "JexVp9InterpolateVerticalAddUint8_", "JexVp9InterpolateVertical_"};
  struct Avx2Case {
    const char* what;
    JexProcessorInfo info;
    const char* interpolate;
    const char* others;
  };
  // The array is not const because the loop adds the AVX flags to each record. The middle case has
  // AVX2 and SSE4.1 but no SSSE3, and must drop to C even in the slots that have an AVX2 kernel.
  Avx2Case avx2Cases[] = {{"AVX2 with SSSE3", Record(2, true, true), "AVX2i", "SSSE3i"},
                          {"AVX2 without SSSE3", Record(2, false, true), "C", "C"},
                          {"Arm kind with AVX2", Record(5, true, true), "C", "C"}};
  for (Avx2Case& c : avx2Cases) {
    c.info.avx = c.info.avx2 = true;
    JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(&c.info);
    // Starts after the four deblocking slots, which have no AVX2 expectation. Of the 22 left, the
    // first case expects AVX2i in four and SSSE3i in 18.
    for (int n = 4; n < 26; ++n) {
      bool avx2Slot = false;
      for (const char* slot : kAvx2Slots) avx2Slot |= strcmp(slot, kSlots[n]) == 0;
      const char* tag = JexVp9CodecCommonGetVariant_(kSlots[n]);
      if (tag != nullptr) {
        EXPECT_STREQ(tag, avx2Slot ? c.interpolate : c.others) << c.what << " " << kSlots[n];
      }
    }
  }
  // The tags above are only names, so this part compares the stored pointers themselves. The
  // kernels are not called, so the record may claim SSE4.1 on a host that lacks it.
  JexProcessorInfo info = Record(2, false, true);
  JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(&info);
  EXPECT_EQ(JexVp9CodecCommonOptimizedFunctionsJumpTable.JexVp9DeblockVerticalEdge_,
            &JexVp9DeblockVerticalEdgeSse41_);
  EXPECT_EQ(JexVp9CodecCommonOptimizedFunctionsJumpTable.JexVp9DeblockHorizontalEdgeDual8_,
            &JexVp9DeblockHorizontalEdgeDual8Sse41_);
}

TEST_F(Vp9JumpTable, ForceHook) {
  // Unlike the fill, which believes its record, the hook answers for the processor it runs on, so
  // the expected results are worked out from the host's real features.
  bool sse41 = (JexCpuReadFeatures() & JEX_CPU_SSE41) != 0;
  EXPECT_TRUE(JexVp9CodecCommonForceVariant_("JexVp9DeblockVerticalEdge_", "C"));
  EXPECT_STREQ(JexVp9CodecCommonGetVariant_("JexVp9DeblockVerticalEdge_"), "C");
  // The hook returns whether it took the variant. On a host without SSE4.1 it returns false and
  // the slot keeps the C kernel forced just before, which the next check reads.
  EXPECT_EQ(JexVp9CodecCommonForceVariant_("JexVp9DeblockVerticalEdge_", "SSE4_1i"), sse41);
  EXPECT_STREQ(JexVp9CodecCommonGetVariant_("JexVp9DeblockVerticalEdge_"), sse41 ? "SSE4_1i" : "C");
  // Refused on every host, because this slot has no SSSE3 kernel; its variants are C, Neoni and
  // SSE4_1i.
  EXPECT_FALSE(JexVp9CodecCommonForceVariant_("JexVp9DeblockVerticalEdge_", "SSSE3i"));
  // AVX2 kernels need SSSE3 as well, the same pairing the fill applies.
  bool avx2 = (JexCpuReadFeatures() & JEX_CPU_AVX2) != 0 &&
              (JexCpuReadFeatures() & JEX_CPU_SSSE3) != 0;
  EXPECT_EQ(JexVp9CodecCommonForceVariant_("JexVp9InterpolateVertical_", "AVX2i"), avx2);
  EXPECT_STREQ(JexVp9CodecCommonGetVariant_("JexVp9InterpolateVertical_"),
               avx2 ? "AVX2i" : JexVp9CodecCommonGetVariant_("JexVp9InterpolateVertical_"));
  // The interpolation forms with SAD have no AVX2 kernel, so this fails even on a processor with
  // AVX2.
  EXPECT_FALSE(JexVp9CodecCommonForceVariant_("JexVp9InterpolateVerticalWithSad_", "AVX2i"));
  EXPECT_FALSE(JexVp9CodecCommonForceVariant_("JexVp9NoSuchKernel_", "C"));
  EXPECT_EQ(JexVp9CodecCommonGetVariant_("JexVp9NoSuchKernel_"), nullptr);
  EXPECT_TRUE(JexVp9CodecCommonForceVariant_(nullptr, nullptr));
  // This slot was not forced above, so it shows what the null pair leaves in the table as a whole:
  // the choice for the host.
  EXPECT_STREQ(JexVp9CodecCommonGetVariant_("JexVp9DeblockHorizontalEdge_"),
               sse41 ? "SSE4_1i" : "C");
}

// Collects what the information call logs under a category of its own. The lines come back by
// value, so they outlive the capture, which ends with this function.
std::vector<JexTestLogCapture::Line> InfoLines() {
  JexTestLogCapture log({.filter = "all@all", .category = "JexVp9InfoTest", .onlyCategory = true});
  JexVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(log.Category());
  return log.Lines();
}

TEST_F(Vp9JumpTable, InformationLog) {
  JexProcessorInfo info = Record(2, true, false);
  JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(&info);
  std::vector<JexTestLogCapture::Line> lines = InfoLines();
  // An assertion rather than an expectation, because the checks below index into the lines.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].message, "*** JexVp9CodecCommonOptimizedFunctions:");
  std::string previous;
  int pointers = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    EXPECT_EQ(lines[n].level, JEX_LOGLEVEL_INFO);
    EXPECT_EQ(lines[n].function, "JexVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo");
    if (n == 0) continue;
    std::string name = lines[n].message.substr(0, lines[n].message.find(':'));
    // Strictly less means sorted and without duplicates. The header at index 0 is skipped, and
    // previous starts empty, so the first name passes.
    EXPECT_LT(previous, name);
    previous = name;
    pointers += lines[n].message.find("(function pointer) ") != std::string::npos;
  }
  EXPECT_EQ(pointers, CarriedSlots());
  EXPECT_EQ(lines[2].message,
            "JexVp9DeblockHorizontalEdge_: C (function pointer)  [C Neoni SSE4_1i]");

  info = Record(2, false, true);
  JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(&info);
  lines = InfoLines();
  EXPECT_EQ(lines[4].message,
            "JexVp9DeblockVerticalEdge_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]");

  // Slots never filled have no line.
  JexVp9CodecCommonOptimizedFunctions saved = JexVp9CodecCommonOptimizedFunctionsJumpTable;
  // Clears every pointer, so that only the header and the direct-call lines remain. The saved copy
  // goes back before anything else looks at the table.
  memset(&JexVp9CodecCommonOptimizedFunctionsJumpTable, 0, sizeof saved);
  size_t empty = InfoLines().size();
  JexVp9CodecCommonOptimizedFunctionsJumpTable = saved;
  EXPECT_EQ(empty, lines.size() - CarriedSlots());
  // Every slot and the 48 direct-call kernels; 49 lines before any fill.
  EXPECT_EQ(CarriedSlots(), 26);
  // One header, 26 slots and 48 direct calls make 75; without the slots, 49.
  EXPECT_EQ(lines.size(), 75u);
  EXPECT_EQ(empty, 49u);
  // Compares whole messages, so spacing counts: slot lines have two spaces before the bracket and
  // direct-call lines have one.
  auto has = [&](const std::string& text) {
    for (const auto& line : lines)
      if (line.message == text) return true;
    return false;
  };
  EXPECT_TRUE(has("JexVp9IntraGetPredH_: C (direct call) [C]"));
  // Direct calls do not follow the record: the last fill set no flag but SSE4.1, yet this line
  // reports SSE2i. The slot lines below do follow it and fall back to C without SSSE3.
  EXPECT_TRUE(has("JexVp9InvDct4x4_: SSE2i (direct call) [C Neoni SSE2i]"));
  EXPECT_TRUE(has("JexVp9InvAdst8x1_: C (direct call) [C]"));
  EXPECT_TRUE(has("JexVp9IntraGetPredTM_: C (function pointer)  [C Neoni SSSE3i]"));
  EXPECT_TRUE(has("JexVp9InterpolateVertical_: C (function pointer)  [C Neoni SSSE3i AVX2i]"));
}

// The category goes invalid only when the last start is undone, so the test needs the count at
// zero on entry and leaves it there.
TEST(Vp9CodecCommonModule, CountedStartAndStop) {
  ASSERT_TRUE(JexVp9CodecCommonInitialize());
  JexLogCategory category = JexVp9CodecCommonGetLogCategory();
  ASSERT_NE(category, JEX_LOGCATEGORY_INVALID);
  EXPECT_STREQ(JexLogGetCategoryName(category), "JexVp9CodecCommon");
  EXPECT_STREQ(JexLogGetCategoryDescription(category), "Vp9CodecCommon related log");
  EXPECT_TRUE(JexLogCategoryHasGroup(category, "VP9"));
  EXPECT_TRUE(JexLogCategoryHasGroup(category, "Codec"));
  EXPECT_NE(JexVp9CodecCommonOptimizedFunctionsJumpTable.JexVp9DeblockHorizontalEdge_, nullptr);
  // A second start only counts; so does the first of two stops.
  JexVp9CodecCommonOptimizedFunctionsJumpTable.JexVp9DeblockHorizontalEdge_ = nullptr;
  ASSERT_TRUE(JexVp9CodecCommonInitialize());
  // The null written above serves as a marker: had the second start filled the table again, the
  // pointer would be back.
  EXPECT_EQ(JexVp9CodecCommonOptimizedFunctionsJumpTable.JexVp9DeblockHorizontalEdge_, nullptr);
  JexVp9CodecCommonUninitialize();
  // One start is still outstanding, so the category must stay registered under the same value.
  EXPECT_EQ(JexVp9CodecCommonGetLogCategory(), category);
  JexVp9CodecCommonUninitialize();
  EXPECT_EQ(JexVp9CodecCommonGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  // A start after a complete stop fills the table again.
  ASSERT_TRUE(JexVp9CodecCommonInitialize());
  // The marker was still null when the module stopped, so a pointer here can only come from a new
  // fill.
  EXPECT_NE(JexVp9CodecCommonOptimizedFunctionsJumpTable.JexVp9DeblockHorizontalEdge_, nullptr);
  EXPECT_NE(JexVp9CodecCommonGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  JexVp9CodecCommonUninitialize();
}

}  // namespace

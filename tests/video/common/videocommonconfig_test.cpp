// The temporal-filter configuration: standard values, the encoders' pair
// setters and getters, and writing.
#include <gtest/gtest.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/common/jexvideocommonconfig.h"

namespace {

// Checks the temporal-filter settings by writing them as XML and comparing the whole text, so a
// changed value, name or order of members shows at once. Write turns a filter into text and
// Members builds the text expected from a list of numbers. The filters are shared handles, so the
// tests also cover a copy taken before a change and a handle that holds no object. The last test
// covers the conversion of the schema's enumerations between text and number.
#define NS JEX_VIDEOCOMMONCONFIGAUTO_NAMESPACE

// Returns the filter's element as text, with no prefix strings and at indentation 0, so the result
// is one line that can be compared directly.
std::string Write(const JexTemporalFilter* f) {
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  EXPECT_TRUE(JexTemporalFilterWrite(f, "temporalFilter", "", "", NS, 0, &s));
  std::string out(s.text, s.length);
  JexStringDestruct(&s);
  return out;
}

// The sixteen members in writing order.
std::string Members(const char* on, const std::initializer_list<unsigned>& values) {
  // The table holds the fifteen numeric members; the switch "on" is the sixteenth and is written
  // apart because it is text. The loop below uses the position of a value as an index here without
  // a check, so a list must not have more than fifteen values.
  static const char* const names[] = {"maxNonBackgroundPixelsAllowedForBackgroundY",
                                      "maxNonBackgroundPixelsAllowedForBackgroundCb",
                                      "maxNonBackgroundPixelsAllowedForBackgroundCr",
                                      "lumaBlockThreshold",
                                      "chromaBlockThreshold",
                                      "lumaThresholdBackground",
                                      "chromaThresholdBackground",
                                      "lumaThresholdNonBackground",
                                      "chromaThresholdNonBackground",
                                      "backgroundDetectionThresholdBackground",
                                      "backgroundDetectionThresholdNonBackground",
                                      "sadAllowedForBackgroundY",
                                      "strongBackgroundTemporalFilterThreshold",
                                      "sumIntraFrameDiffThreshold",
                                      "backgroundDetectionLumaBlockThreshold"};
  std::string out = std::string("<temporalFilter><on>") + on + "</on>";
  size_t i = 0;
  for (unsigned v : values) {
    out += "<" + std::string(names[i]) + ">" + std::to_string(v) + "</" + names[i] + ">";
    ++i;
  }
  // The closing tag is left to the caller, so that kept elements such as <extra> can be placed
  // between the last member and </temporalFilter>.
  return out;
}

TEST(TemporalFilterConfig, StandardAndDefaultValues) {
  JexTemporalFilter standard, zero;
  ASSERT_NE(JexTemporalFilterConstructStandard(&standard, JexMemoryGetAllocator()), nullptr);
  ASSERT_NE(JexTemporalFilterConstructDefault(&zero, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(Write(&standard),
            Members("true", {1, 1, 1, 256, 64, 10, 10, 2, 2, 10, 2, 1024, 20, 64, 128}) +
                "</temporalFilter>");
  EXPECT_EQ(Write(&zero),
            Members("false", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + "</temporalFilter>");
  JexDynamicRange range;
  // For the dynamic range the standard values are all zero, unlike those of the temporal filter
  // above.
  ASSERT_NE(JexDynamicRangeConstructStandard(&range, JexMemoryGetAllocator()), nullptr);
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  ASSERT_TRUE(JexDynamicRangeWrite(&range, "dynamicRange", "", "", NS, 0, &s));
  EXPECT_EQ(std::string(s.text, s.length),
            "<dynamicRange><offsetY>0</offsetY><base128SlopeY>0</base128SlopeY><minY>0</minY>"
            "<maxY>0</maxY></dynamicRange>");
  JexStringDestruct(&s);
  JexDynamicRangeDestruct(&range);
  JexTemporalFilterDestruct(&standard);
  JexTemporalFilterDestruct(&zero);
}

TEST(TemporalFilterConfig, ResetKeepsTheSwitchAndKeptElements) {
  JexTemporalFilter f, copy;
  ASSERT_NE(JexTemporalFilterConstructDefault(&f, JexMemoryGetAllocator()), nullptr);
  JexVector<JexString> kept;
  JexVectorStringConstructDefault(&kept, JexMemoryGetAllocator());
  JexString fragment;
  JexStringConstructCStr(&fragment, "<extra>1</extra>", JexMemoryGetAllocator());
  JexVectorStringPushBack(&kept, &fragment);
  // Elements the parser did not know are kept with the filter as raw text and written back after
  // the known members.
  ASSERT_NE(JexTemporalFilterSetUnparsed(&f, &kept), nullptr);
  // Taken before the reset, so that a change made through f can be shown not to reach the other
  // handle.
  JexTemporalFilterConstructCopy(&copy, &f);
  ASSERT_NE(JexTemporalFilterResetStandardThresholds(&f), nullptr);
  // The reset sets the fifteen numbers to their standard values but leaves the switch at false,
  // where a standard filter has true.
  EXPECT_EQ(Write(&f),
            Members("false", {1, 1, 1, 256, 64, 10, 10, 2, 2, 10, 2, 1024, 20, 64, 128}) +
                "<extra>1</extra></temporalFilter>");
  // The copy taken before still reads the old values.
  EXPECT_EQ(Write(&copy), Members("false", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
                              "<extra>1</extra></temporalFilter>");
  // Setters store 16 bits; the getters give the low 8.
  ASSERT_NE(JexTemporalFilterSetLumaThresholdBackground(&f, 300), nullptr);
  // 65535 does not fit in 8 bits, so the text written below proves that the full 16-bit value is
  // stored.
  ASSERT_NE(JexTemporalFilterSetChromaThresholdNonBackground(&f, 65535), nullptr);
  uint8_t luma = 0, chroma = 0;
  JexTemporalFilterGetBackgroundThresholds(&f, &luma, &chroma);
  // 300 is 256 + 44, so the low 8 bits give 44. The chroma value was not set and still has the 10
  // from the reset.
  EXPECT_EQ(luma, 44);
  EXPECT_EQ(chroma, 10);
  EXPECT_NE(Write(&f).find("<chromaThresholdNonBackground>65535<"), std::string::npos);
  // The pair setters return 0 here and also for the empty handle below, so the result does not
  // tell whether a value was stored; the getter has to show it.
  EXPECT_EQ(JexTemporalFilterSetBackgroundLimits(&f, 900, 3, 4, 5), 0);
  EXPECT_EQ(JexTemporalFilterSetNonBackgroundThresholds(&f, 7, 8), 0);
  JexTemporalFilterGetNonBackgroundThresholds(&f, &luma, &chroma);
  EXPECT_EQ(luma, 7);
  EXPECT_EQ(chroma, 8);
  // An empty handle: nothing changes, nothing is read.
  JexTemporalFilter empty;
  JexSharedPtrConstructDefault(&empty);
  EXPECT_EQ(JexTemporalFilterResetStandardThresholds(&empty), nullptr);
  EXPECT_EQ(JexTemporalFilterSetBlockThresholds(&empty, 1, 2), 0);
  JexTemporalFilterGetBackgroundThresholds(&empty, &luma, &chroma);
  // The two variables held 7 and 8 before the call, so the getter does write to its outputs and
  // gives 0 for an empty handle. The sum is formed as int and cannot wrap to 0.
  EXPECT_EQ(luma + chroma, 0);
  JexStringDestruct(&fragment);
  JexVectorStringDestruct(&kept);
  JexTemporalFilterDestruct(&copy);
  JexTemporalFilterDestruct(&f);
}

TEST(TemporalFilterConfig, EnumerationsOfTheSchema) {
  JexString text;
  JexStringConstructCStr(&text, "Level2", JexMemoryGetAllocator());
  uint32_t v = 0;
  // The number is the schema's position and not the digit in the name: "Level2" becomes 3.
  JexSpatialFilterConvXml2C(&v, &text);
  EXPECT_EQ(v, 3u);
  JexStringAssignCStr(&text, "FastSAD");
  JexDistortionTypeConvXml2C(&v, &text);
  EXPECT_EQ(v, 3u);
  JexStringAssignCStr(&text, "fastsad");
  JexDistortionTypeConvXml2C(&v, &text);
  EXPECT_EQ(v, 3u);
  // A number without a name gives a fixed text instead of a null pointer, so callers can print the
  // result directly.
  EXPECT_STREQ(JexDistortionTypeToString(4), "ERROR!");
  uint32_t seven = 7;
  // The string still holds the last word parsed. It is emptied so that the comparison sees only
  // what the writer produced.
  JexStringClear(&text);
  // Writing a number without a name still succeeds; the element is there but has no content.
  ASSERT_TRUE(JexSpatialFilterConvC2Xml(&seven, "spatialFilter", "", "", "", 0, &text));
  EXPECT_EQ(std::string(text.text, text.length), "<spatialFilter></spatialFilter>");
  JexStringDestruct(&text);
}

}  // namespace

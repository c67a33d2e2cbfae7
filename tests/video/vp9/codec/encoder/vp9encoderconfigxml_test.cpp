// The configuration's XML form: a default configuration written in schema
// order and valid against the generated schema (xmllint), read back to the
// same members and the same text, unknown elements kept, enumeration texts,
// short names, and documents that are refused.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfigxml.h"
#include "jex/xml/jexxmltokenizer.h"


namespace vp9encoderconfigxml_test {

const char* Ns() { return JEX_VP9ENCODERCONFIGAUTO_NAMESPACE; }

std::string Write(const JexVp9EncoderConfig* c, int shortNames = 0) {
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  EXPECT_TRUE(JexVp9EncoderConfigAppendXml(c, "JexVp9EncoderConfig", nullptr, Ns(), nullptr,
                                           shortNames, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

bool Read(JexVp9EncoderConfig* c, const std::string& text) {
  return JexVp9EncoderConfigFromXml(c, text.data(), text.size(), JexMemoryGetAllocator()) !=
         nullptr;
}

// The names of the root's children, in order.
std::vector<std::string> ChildNames(const std::string& xml) {
  std::vector<std::string> names;
  size_t at = xml.find('>');  // past the root's start tag
  int depth = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    if (xml.compare(at, 2, "</") == 0) {
      --depth;
    } else {
      const size_t end = xml.find_first_of(" />", at + 1);
      if (depth == 0) names.push_back(xml.substr(at + 1, end - at - 1));
      const size_t close = xml.find('>', at);
      if (xml[close - 1] != '/') ++depth;
    }
    ++at;
  }
  return names;
}

std::string Schema() {
  return std::string(JEX_TEST_SOURCE_DIR) + "/jex/video/vp9/codec/encoder/jexvp9encoderconfigauto.xsd";
}

class Vp9ConfigXml : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexXmlInitialize());
    ASSERT_NE(JexVp9EncoderConfigConstructDefault(&config_, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override {
    JexVp9EncoderConfigDestruct(&config_);
    JexXmlUninitialize();
  }
  JexVp9EncoderConfig config_;
  JexTestTempFolder temp_;
};

TEST_F(Vp9ConfigXml, ADefaultConfigurationIsWrittenInSchemaOrderAndValidates) {
  const std::string xml = Write(&config_);
  const std::vector<std::string> expected = {
      "quadtreeStructure", "currentOperatingMode", "bkgConvergeThresh", "maxThreads", "width",
      "height", "sarWidth", "sarHeight", "synthetic", "syntheticAutoConfigure", "simulcast",
      "sceneChangeHandling", "activeCodecVersion", "deblocking", "temporalFilter",
      "backgroundRefresh", "ageBasedEncodingMode", "frameAgeLevelCount", "frameAgeLevel",
      "reconstructAllTemporalLayers", "spatialFilter", "dynamicRange", "gracefulDegradation",
      "adaptiveFrameRate", "temporalMode", "numDependencyLayers", "dependencyLayerConfigs",
      "dependencyLayerConfigs"};
  EXPECT_EQ(ChildNames(xml), expected) << xml;
  // The root declares the namespace once; its members stand in it.
  EXPECT_EQ(xml.rfind(std::string("<JexVp9EncoderConfig xmlns=\"") + Ns() + "\">", 0), 0u) << xml;
  EXPECT_EQ(xml.find(std::string("xmlns=\"") + Ns() + "\"", xml.find('>')), std::string::npos) << xml;
  EXPECT_NE(xml.find("<quadtreeStructure>0</quadtreeStructure>"), std::string::npos);
  jextest::Xmllint(temp_, xml, Schema().c_str());
  // The members alone.
  JexString members;
  JexStringConstructDefault(&members, JexMemoryGetAllocator());
  ASSERT_TRUE(JexVp9EncoderConfigAppendMembersXml(&config_, Ns(), Ns(), 0, &members));
  EXPECT_EQ(std::string(members.text, members.length).rfind("<quadtreeStructure", 0), 0u);
  JexStringDestruct(&members);
}

TEST_F(Vp9ConfigXml, ARoundTripKeepsEveryMember) {
  JexVp9EncoderConfigSetWidth(&config_, 1280);
  JexVp9EncoderConfigSetHeight(&config_, 720);
  JexVp9EncoderConfigSetMaxThreads(&config_, -3);
  JexVp9EncoderConfigSetSimulcast(&config_, true);
  JexVp9EncoderConfigSetNumDependencyLayers(&config_, 3);  // taken as written: two layers follow
  const std::string first = Write(&config_);
  JexVp9EncoderConfig back;
  ASSERT_TRUE(Read(&back, first)) << first;
  const JexVp9EncoderConfigRecord* a = JexVp9EncoderConfigGet(&config_);
  const JexVp9EncoderConfigRecord* b = JexVp9EncoderConfigGet(&back);
  EXPECT_EQ(b->width, 1280);
  EXPECT_EQ(b->height, 720);
  EXPECT_EQ(b->maxThreads, -3);
  EXPECT_TRUE(b->simulcast);
  EXPECT_EQ(b->numDependencyLayers, 3);
  EXPECT_EQ(b->temporalMode, a->temporalMode);
  EXPECT_EQ(b->deblocking, a->deblocking);
  ASSERT_EQ(JexVectorGetSize(&b->dependencyLayerConfigs), 2u);
  EXPECT_FALSE(b->hasUnparsed);
  EXPECT_EQ(Write(&back), first);
  JexVp9EncoderConfigDestruct(&back);
}

TEST_F(Vp9ConfigXml, UnknownElementsSurviveAfterTheKnownOnes) {
  std::string xml = Write(&config_);
  // One inside the first layer after basicDLyrCfg, one at the end of the root.
  const std::string extra = "<x:tuning xmlns:x=\"urn:example:x\">7</x:tuning>";
  const size_t layerEnd = xml.find("</dependencyLayerConfigs>");
  ASSERT_NE(layerEnd, std::string::npos);
  xml.insert(layerEnd, extra);
  const size_t rootEnd = xml.rfind("</JexVp9EncoderConfig>");
  xml.insert(rootEnd, "<y:later xmlns:y=\"urn:example:y\"/>");
  jextest::Xmllint(temp_, xml, Schema().c_str());
  JexVp9EncoderConfig back;
  ASSERT_TRUE(Read(&back, xml)) << xml;
  const JexVp9EncoderConfigRecord* b = JexVp9EncoderConfigGet(&back);
  EXPECT_TRUE(b->hasUnparsed);
  const JexVp9EncoderDependencyLayerConfigRecord* layer =
      JexVp9EncoderDependencyLayerConfigGet(&b->dependencyLayerConfigs.begin[0]);
  ASSERT_TRUE(layer->hasUnparsed);
  ASSERT_EQ(JexVectorGetSize(&layer->unparsed), 1u);
  const std::string again = Write(&back);
  EXPECT_NE(again.find("tuning"), std::string::npos);
  EXPECT_LT(again.find("basicDLyrCfg"), again.find("tuning"));
  EXPECT_NE(again.find("later"), std::string::npos);
  jextest::Xmllint(temp_, again, Schema().c_str());
  JexVp9EncoderConfig third;
  ASSERT_TRUE(Read(&third, again));
  EXPECT_EQ(Write(&third), again);
  JexVp9EncoderConfigDestruct(&third);
  JexVp9EncoderConfigDestruct(&back);
}

TEST_F(Vp9ConfigXml, ChromaCostMethodTextsAndShortNames) {
  const std::string xml = Write(&config_);
  const std::string tag = "<chromaCostMethod>None</chromaCostMethod>";
  const size_t at = xml.find(tag);
  ASSERT_NE(at, std::string::npos) << xml;
  struct Case {
    const char* text;
    JexVp9ChromaCostMethod value;
  };
  for (const Case& k : {Case{"ModeDecision", 1}, Case{"Chroma", 0}, Case{"None", 0}}) {
    std::string doc = xml;
    doc.replace(at, tag.size(),
                std::string("<chromaCostMethod>") + k.text + "</chromaCostMethod>");
    JexVp9EncoderConfig back;
    ASSERT_TRUE(Read(&back, doc)) << k.text;
    const JexVp9EncoderConfigRecord* b = JexVp9EncoderConfigGet(&back);
    EXPECT_EQ(JexVp9EncoderDependencyLayerConfigGet(&b->dependencyLayerConfigs.begin[0])
                  ->chromaCostMethod,
              k.value)
        << k.text;
    JexVp9EncoderConfigDestruct(&back);
  }
  // Short names: this schema's elements have none and keep their long names.
  const std::string shortForm = Write(&config_, 1);
  EXPECT_NE(shortForm.find("<dependencyLayerConfigs>"), std::string::npos);
  EXPECT_NE(shortForm.find("<basicDLyrCfg"), std::string::npos);
}

TEST_F(Vp9ConfigXml, DocumentsThatAreNoConfigurationAreRefused) {
  const std::string xml = Write(&config_);
  std::string nine = xml;
  const size_t first = nine.find("<dependencyLayerConfigs>");
  const size_t end = nine.find("</dependencyLayerConfigs>") + strlen("</dependencyLayerConfigs>");
  const std::string layer = nine.substr(first, end - first);
  for (int i = 0; i < 7; ++i) nine.insert(end, layer);
  std::string badNumber = xml;
  badNumber.replace(badNumber.find('>', badNumber.find("<maxThreads")) + 1, 1, "x");
  std::string noLayers = xml;
  noLayers.erase(first, noLayers.rfind("</dependencyLayerConfigs>") + 25 - first);
  const std::vector<std::string> refused = {
      "",
      "not xml",
      xml.substr(0, xml.size() / 2),
      "<Other xmlns=\"urn:x\"/>",
      nine,
      badNumber,
      noLayers,
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    JexVp9EncoderConfig c;
    const bool read = Read(&c, refused[i]);
    EXPECT_FALSE(read) << "case " << i << ": " << refused[i];
    if (read) JexVp9EncoderConfigDestruct(&c);
  }
  EXPECT_EQ(JexVp9EncoderConfigFromXml(&config_, nullptr, 0, JexMemoryGetAllocator()), nullptr);
  // Eight layers are the most a document holds.
  std::string eight = xml;
  for (int i = 0; i < 6; ++i) eight.insert(end, layer);
  JexVp9EncoderConfig c;
  ASSERT_TRUE(Read(&c, eight));
  EXPECT_EQ(JexVectorGetSize(&JexVp9EncoderConfigGet(&c)->dependencyLayerConfigs), 8u);
  JexVp9EncoderConfigDestruct(&c);
}

TEST_F(Vp9ConfigXml, ReadingFailingAtAnyAllocationLeavesNothing) {
  const std::string xml = Write(&config_);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9EncoderConfig c;
    if (JexVp9EncoderConfigFromXml(&c, xml.data(), xml.size(), a) == nullptr) return false;
    JexVp9EncoderConfigDestruct(&c);
    return true;
  });
  // Writing with the configuration's allocator failing: false, nothing left.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9EncoderConfig c;
    if (JexVp9EncoderConfigConstructDefault(&c, a) == nullptr) return false;
    JexString out;
    JexStringConstructDefault(&out, JexMemoryGetAllocator());
    const bool ok = JexVp9EncoderConfigAppendXml(&c, "JexVp9EncoderConfig", nullptr, Ns(),
                                                 nullptr, 0, &out);
    if (ok) EXPECT_EQ(std::string(out.text, out.length), xml);
    JexStringDestruct(&out);
    JexVp9EncoderConfigDestruct(&c);
    return ok;
  });
}

}  // namespace vp9encoderconfigxml_test

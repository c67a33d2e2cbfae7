// The configuration's XML form: a default configuration written in schema
// order and valid against the generated schema (xmllint), read back to the
// same members and the same text, unknown elements kept, enumeration texts,
// short names, and documents that are refused.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encconfigxml.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsd.h"


namespace vp9encoderconfigxml_test {

// Writes configurations to XML text, reads the text back and compares both the members and the
// text of a second write. The fixture supplies an initialized XML library and a default
// configuration; Write and Read wrap the two directions, and most documents under test are made by
// editing the text of a real one. Written text is also run through xmllint against the generated
// schema, so that the writer is not judged by its own reader alone. Members are set one at a time
// through schema particles too, which is the path where wrong types and ranges are refused.
const char* Ns() { return JEX_VP9ENCODERCONFIGAUTO_NAMESPACE; }

// A failed write is reported without stopping the test, and the text gathered so far is returned.
// The copy into the std::string must come before the JexString is destroyed, as that owns the
// characters.
std::string Write(const JexVp9EncoderConfig* c, int shortNames = 0) {
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  EXPECT_TRUE(JexVp9EncoderConfigAppendXml(c, "JexVp9EncoderConfig", nullptr, Ns(), nullptr,
                                           shortNames, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

// When this returns false, c has not been constructed and must not be destroyed; when it returns
// true, the caller owns it.
bool Read(JexVp9EncoderConfig* c, const std::string& text) {
  return JexVp9EncoderConfigFromXml(c, text.data(), text.size(), JexMemoryGetAllocator()) !=
         nullptr;
}

// The names of the root's children, in order.
std::vector<std::string> ChildNames(const std::string& xml) {
  std::vector<std::string> names;
  // Takes the first '>' as the end of the root's start tag, so the text must begin with the root
  // itself and not with an XML declaration.
  size_t at = xml.find('>');  // past the root's start tag
  // Counts open elements below the root, so 0 marks a direct child. The root's own end tag takes
  // it to -1, after which no start tag follows.
  int depth = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    if (xml.compare(at, 2, "</") == 0) {
      --depth;
    } else {
      // The name ends at a space, a slash or the closing bracket, whichever comes first. For
      // "<width>352</width>" the name is "width", depth goes from 0 to 1, and the end tag brings
      // it back to 0.
      const size_t end = xml.find_first_of(" />", at + 1);
      if (depth == 0) names.push_back(xml.substr(at + 1, end - at - 1));
      const size_t close = xml.find('>', at);
      // A self-closing element has no end tag to lower the depth again, so it must not raise it.
      if (xml[close - 1] != '/') ++depth;
    }
    ++at;
  }
  return names;
}

// The schema comes from the build's generated directory, so it has to exist there before these
// tests run.
std::string Schema() {
  return std::string(JEX_TEST_GENERATED_DIR) + "/jex/video/vp9/codec/encoder/jexvp9encoderconfigauto.xsd";
}

// Gives each test a fresh default configuration from the ordinary allocator, so that changes in
// one test are not seen by the next.
class Vp9ConfigXml : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexXmlInitialize());
    ASSERT_NE(JexVp9EncoderConfigConstructDefault(&config_, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override {
    // Reverse order of the set-up: the configuration goes while the XML library is still
    // initialized.
    JexVp9EncoderConfigDestruct(&config_);
    JexXmlUninitialize();
  }
  JexVp9EncoderConfig config_;
  JexTestTempFolder temp_;
};

TEST_F(Vp9ConfigXml, ADefaultConfigurationIsWrittenInSchemaOrderAndValidates) {
  const std::string xml = Write(&config_);
  // The order is part of the check, since the schema fixes the sequence. The last name stands
  // twice because the default has two layers and each is written as its own element, with no
  // element around the list.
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
  // The search starts at the end of the root's start tag, so it finds only a repeated declaration
  // further in.
  EXPECT_EQ(xml.find(std::string("xmlns=\"") + Ns() + "\"", xml.find('>')), std::string::npos) << xml;
  EXPECT_NE(xml.find("<quadtreeStructure>0</quadtreeStructure>"), std::string::npos);
  jextest::Xmllint(temp_, xml, Schema().c_str());
  // The members alone.
  JexString members;
  // Writes the same members without a root around them, for a caller that supplies its own
  // element.
  JexStringConstructDefault(&members, JexMemoryGetAllocator());
  ASSERT_TRUE(JexVp9EncoderConfigAppendMembersXml(&config_, Ns(), Ns(), 0, &members));
  // A reverse search limited to position 0 is a starts-with test. The tag is left open at the end
  // so that attributes after the name would not matter.
  EXPECT_EQ(std::string(members.text, members.length).rfind("<quadtreeStructure", 0), 0u);
  JexStringDestruct(&members);
}

TEST_F(Vp9ConfigXml, ARoundTripKeepsEveryMember) {
  JexVp9EncoderConfigSetWidth(&config_, 1280);
  JexVp9EncoderConfigSetHeight(&config_, 720);
  // A negative number, to show that the sign survives the text; the value is not limited on the
  // way in or out.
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
  // The count is read from its own element and not derived from the layers that follow: it stays 3
  // although the list below has 2.
  EXPECT_EQ(b->numDependencyLayers, 3);
  EXPECT_EQ(b->temporalMode, a->temporalMode);
  EXPECT_EQ(b->deblocking, a->deblocking);
  ASSERT_EQ(JexVectorGetSize(&b->dependencyLayerConfigs), 2u);
  EXPECT_FALSE(b->hasUnparsed);
  // Comparing the whole text also covers the members that have no check of their own above.
  EXPECT_EQ(Write(&back), first);
  JexVp9EncoderConfigDestruct(&back);
}

TEST_F(Vp9ConfigXml, UnknownElementsSurviveAfterTheKnownOnes) {
  std::string xml = Write(&config_);
  // One inside the first layer after basicDLyrCfg, one at the end of the root.
  const std::string extra = "<x:tuning xmlns:x=\"urn:example:x\">7</x:tuning>";
  // The first end tag belongs to layer 0, so the foreign element lands inside that layer, after
  // its known members.
  const size_t layerEnd = xml.find("</dependencyLayerConfigs>");
  ASSERT_NE(layerEnd, std::string::npos);
  xml.insert(layerEnd, extra);
  // Looked up only now because the insertion above has moved everything behind it.
  const size_t rootEnd = xml.rfind("</JexVp9EncoderConfig>");
  xml.insert(rootEnd, "<y:later xmlns:y=\"urn:example:y\"/>");
  // Confirms that the schema itself permits foreign elements at both places, so the reader is
  // tested on a valid document.
  jextest::Xmllint(temp_, xml, Schema().c_str());
  JexVp9EncoderConfig back;
  ASSERT_TRUE(Read(&back, xml)) << xml;
  const JexVp9EncoderConfigRecord* b = JexVp9EncoderConfigGet(&back);
  // Each level keeps its own unknown children: this flag stands for the element at the end of the
  // root, and the one on the layer record below for the element inside layer 0.
  EXPECT_TRUE(b->hasUnparsed);
  const JexVp9EncoderDependencyLayerConfigRecord* layer =
      JexVp9EncoderDependencyLayerConfigGet(&b->dependencyLayerConfigs.begin[0]);
  ASSERT_TRUE(layer->hasUnparsed);
  ASSERT_EQ(JexVectorGetSize(&layer->unparsed), 1u);
  const std::string again = Write(&back);
  EXPECT_NE(again.find("tuning"), std::string::npos);
  // Kept elements are written after the known ones of the same level, which is where the schema
  // accepts them.
  EXPECT_LT(again.find("basicDLyrCfg"), again.find("tuning"));
  EXPECT_NE(again.find("later"), std::string::npos);
  jextest::Xmllint(temp_, again, Schema().c_str());
  JexVp9EncoderConfig third;
  ASSERT_TRUE(Read(&third, again));
  // The rewritten text is compared with its own next round, not with the hand-edited input, whose
  // spelling the writer need not repeat.
  EXPECT_EQ(Write(&third), again);
  JexVp9EncoderConfigDestruct(&third);
  JexVp9EncoderConfigDestruct(&back);
}

TEST_F(Vp9ConfigXml, ChromaCostMethodTextsAndShortNames) {
  const std::string xml = Write(&config_);
  const std::string tag = "<chromaCostMethod>None</chromaCostMethod>";
  // Finds the first layer's element, which is why the value is checked on layer 0 below.
  const size_t at = xml.find(tag);
  ASSERT_NE(at, std::string::npos) << xml;
  struct Case {
    const char* text;
    JexVp9ChromaCostMethod value;
  };
  // Two texts share one value: both "Chroma" and "None" are read as 0, and only "ModeDecision"
  // gives 1. A document that said "Chroma" can therefore not be told from one that said "None"
  // once it has been read.
  for (const Case& k : {Case{"ModeDecision", 1}, Case{"Chroma", 0}, Case{"None", 0}}) {
    // A fresh copy each time, so the offset found in the unedited text stays right for every
    // replacement.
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
  // With short names requested, the long names must still appear, as a reader knows these elements
  // by no other.
  EXPECT_NE(shortForm.find("<dependencyLayerConfigs>"), std::string::npos);
  EXPECT_NE(shortForm.find("<basicDLyrCfg"), std::string::npos);
}

// The particle of a member of the configuration (or of a layer), by name;
// the kept unknown children are the last particle, named "".
const JexXsdParticle* ParticleNamed(const char* name, bool layer = false) {
  JexSizeT n = 0;
  const JexXsdParticle* const* p = layer ? JexVp9XsdEncoderDependencyLayerConfigParticles(&n)
                                         : JexVp9XsdEncoderConfigParticles(&n);
  // A particle without an element is compared as the empty string, so the name "" finds the one
  // for unknown children.
  for (JexSizeT i = 0; i < n; ++i)
    if (strcmp(p[i]->element != nullptr ? p[i]->element->name : "", name) == 0) return p[i];
  // An unknown name gives null, which the member setter refuses; a misspelt name would therefore
  // look like a refusal unless the caller checks the result.
  return nullptr;
}

TEST_F(Vp9ConfigXml, EveryMemberIsSetByItsParticleAndSurvivesTheXmlForm) {
  JexAllocator* a = JexMemoryGetAllocator();
  // The nested values and layers come from a configuration of three layers.
  JexVp9EncoderConfig other;
  ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&other, 3, a), nullptr);
  const JexVp9EncoderConfigRecord* o = JexVp9EncoderConfigGet(&other);
  JexVp9XsdEncoderConfig otherXsd;
  // The layers' particle expects the schema-bound form of the list, not the configuration's own
  // layer vector, so the whole configuration is converted to get one.
  ASSERT_NE(JexVp9EncoderConfigToXsd(&otherXsd, &other), nullptr);
  const JexVector<JexSharedPtr>* xsdLayers =
      &((const JexVp9XsdEncoderConfigContentRecord*)((const JexVp9XsdEncoderConfigRecord*)
                                                         otherXsd.object)
            ->content.object)
           ->dependencyLayerConfigs;
  JexVector<JexString> unknown;
  JexVectorStringConstructDefault(&unknown, a);
  JexString kept;
  JexStringConstructCStr(&kept, "<x:tuning xmlns:x=\"urn:example:x\">7</x:tuning>", a);
  // The vector must hold a copy of its own, because the string is destroyed right after this while
  // the vector is used until the end of the test.
  JexVectorStringAppend(&unknown, &kept);
  JexStringDestruct(&kept);
  // The setter receives an untyped pointer, so each variable must have exactly the width of the
  // member it is used for. Each value also differs from the default; otherwise the check on the
  // untouched copy below could not fail.
  const uint16_t u16 = 7, layers = 3;
  const int32_t i32 = -5, width = 1280, height = 720;
  const uint32_t u32 = 9, deblocking = JEX_VIDEODEBLOCKING_Always3,
                 age = JEX_VIDEOAGEBASEDENCODINGMODE_ComplexityAdjustment,
                 spatial = JEX_SPATIALFILTER_Level1, temporal = JEX_VIDEOTEMPORALMODE_2;
  const bool yes = true, no = false;  // each the opposite of the default
  using Check = std::function<bool(const JexVp9EncoderConfigRecord*)>;
  // Joins a particle's name, the value to set through it and a test on the record, so that
  // setting, copying and reading back can all run from one table.
  struct Case {
    const char* name;
    const void* value;
    Check check;
  };
  // Compares identity and not content: the configuration is expected to take the very object it
  // was handed.
  const auto same = [](const JexSharedPtr& x, const JexSharedPtr& y) {
    return x.object == y.object;
  };
  const Case cases[] = {
      {"quadtreeStructure", &u16, [&](auto r) { return r->quadtreeStructure == 7; }},
      {"currentOperatingMode", &o->currentOperatingMode,
       [&](auto r) { return same(r->currentOperatingMode, o->currentOperatingMode); }},
      {"bkgConvergeThresh", &i32, [&](auto r) { return r->bkgConvergeThresh == -5; }},
      {"maxThreads", &i32, [&](auto r) { return r->maxThreads == -5; }},
      {"width", &width, [&](auto r) { return r->width == 1280; }},
      {"height", &height, [&](auto r) { return r->height == 720; }},
      {"sarWidth", &u16, [&](auto r) { return r->sarWidth == 7; }},
      {"sarHeight", &u16, [&](auto r) { return r->sarHeight == 7; }},
      {"synthetic", &yes, [&](auto r) { return r->synthetic; }},
      {"syntheticAutoConfigure", &no, [&](auto r) { return !r->syntheticAutoConfigure; }},
      {"simulcast", &yes, [&](auto r) { return r->simulcast; }},
      {"sceneChangeHandling", &no, [&](auto r) { return !r->sceneChangeHandling; }},
      {"activeCodecVersion", &u32, [&](auto r) { return r->activeCodecVersion == 9; }},
      {"deblocking", &deblocking, [&](auto r) { return r->deblocking == deblocking; }},
      {"temporalFilter", &o->temporalFilter,
       [&](auto r) { return same(r->temporalFilter, o->temporalFilter); }},
      {"backgroundRefresh", &o->backgroundRefresh,
       [&](auto r) { return same(r->backgroundRefresh, o->backgroundRefresh); }},
      {"ageBasedEncodingMode", &age, [&](auto r) { return r->ageBasedEncodingMode == age; }},
      {"frameAgeLevelCount", &i32, [&](auto r) { return r->frameAgeLevelCount == -5; }},
      {"frameAgeLevel", &i32, [&](auto r) { return r->frameAgeLevel == -5; }},
      {"reconstructAllTemporalLayers", &yes,
       [&](auto r) { return r->reconstructAllTemporalLayers; }},
      {"spatialFilter", &spatial, [&](auto r) { return r->spatialFilter == spatial; }},
      {"dynamicRange", &o->dynamicRange,
       [&](auto r) { return same(r->dynamicRange, o->dynamicRange); }},
      {"gracefulDegradation", &o->gracefulDegradation,
       [&](auto r) { return same(r->gracefulDegradation, o->gracefulDegradation); }},
      {"adaptiveFrameRate", &o->adaptiveFrameRate,
       [&](auto r) { return same(r->adaptiveFrameRate, o->adaptiveFrameRate); }},
      {"temporalMode", &temporal, [&](auto r) { return r->temporalMode == temporal; }},
      {"numDependencyLayers", &layers, [&](auto r) { return r->numDependencyLayers == 3; }},
      {"dependencyLayerConfigs", xsdLayers,
       [&](auto r) { return JexVectorGetSize(&r->dependencyLayerConfigs) == 3; }},
      {"", &unknown,
       [&](auto r) { return r->hasUnparsed && JexVectorGetSize(&r->unparsed) == 1; }},
  };
  // The changes pile up in config_ from row to row, so by the end of the loop every member in the
  // table has been set.
  for (const Case& k : cases) {
    const JexXsdParticle* particle = ParticleNamed(k.name);
    ASSERT_NE(particle, nullptr) << k.name;
    // The handle set is detached first: a copy taken before keeps its member.
    JexVp9EncoderConfig copy;
    // Makes config_ shared, so the setter has to detach before writing. Without this copy the loop
    // would not show whether a write reaches other holders.
    JexVp9EncoderConfigConstructCopy(&copy, &config_);
    EXPECT_TRUE(JexVp9EncoderConfigSetMember(&config_, k.value, particle)) << k.name;
    EXPECT_TRUE(k.check(JexVp9EncoderConfigGet(&config_))) << k.name;
    // The same check must fail on the copy. For numDependencyLayers, config_ now reads 3 while the
    // copy still reads 2.
    EXPECT_FALSE(k.check(JexVp9EncoderConfigGet(&copy))) << k.name;
    JexVp9EncoderConfigDestruct(&copy);
  }
  // Through the XML form and back: the same members, the same text, valid.
  const std::string xml = Write(&config_);
  jextest::Xmllint(temp_, xml, Schema().c_str());
  JexVp9EncoderConfig back;
  ASSERT_TRUE(Read(&back, xml)) << xml;
  for (const Case& k : cases) {
    // These checks compare object identity, which cannot survive reading, since the reader builds
    // new objects. Their contents are covered by the comparison of the texts below.
    const bool nested = k.value == &o->currentOperatingMode || k.value == &o->temporalFilter ||
                        k.value == &o->backgroundRefresh || k.value == &o->dynamicRange ||
                        k.value == &o->gracefulDegradation || k.value == &o->adaptiveFrameRate;
    if (!nested) {
      EXPECT_TRUE(k.check(JexVp9EncoderConfigGet(&back))) << k.name;
    }
  }
  EXPECT_EQ(Write(&back), xml);
  // The layers set through their own callback, then written and read.
  JexVp9EncoderDependencyLayerConfig* layer =
      &JexVp9EncoderConfigDetach(&back)->dependencyLayerConfigs.begin[2];
  // The schema's enumeration value is later compared directly with the record's field, so the two
  // numberings have to agree.
  const uint32_t mode = JEX_VP9XSDCHROMACOSTMETHOD_ModeDecision;
  const JexVp9EncoderDependencyLayerConfigRecord* l0 =
      JexVp9EncoderDependencyLayerConfigGet(&o->dependencyLayerConfigs.begin[0]);
  EXPECT_TRUE(JexVp9EncoderDependencyLayerConfigSetMember(layer, &mode,
                                                          ParticleNamed("chromaCostMethod", true)));
  EXPECT_TRUE(JexVp9EncoderDependencyLayerConfigSetMember(layer, &yes,
                                                          ParticleNamed("adaptiveTuFlag", true)));
  EXPECT_TRUE(JexVp9EncoderDependencyLayerConfigSetMember(layer, &no,
                                                          ParticleNamed("fastIntraMode", true)));
  // Borrows the basic configuration of another configuration's layer 0; afterwards both layers
  // share that object, as the comparison below shows.
  EXPECT_TRUE(JexVp9EncoderDependencyLayerConfigSetMember(layer, &l0->basicDLyrCfg,
                                                          ParticleNamed("basicDLyrCfg", true)));
  EXPECT_TRUE(
      JexVp9EncoderDependencyLayerConfigSetMember(layer, &unknown, ParticleNamed("", true)));
  // Fetched after the last setter, because a setter may detach the layer and leave an earlier
  // record pointer behind.
  const JexVp9EncoderDependencyLayerConfigRecord* lr = JexVp9EncoderDependencyLayerConfigGet(layer);
  EXPECT_EQ(lr->chromaCostMethod, mode);
  EXPECT_TRUE(lr->adaptiveTuFlag);
  EXPECT_FALSE(lr->fastIntraMode);
  EXPECT_EQ(lr->basicDLyrCfg.object, l0->basicDLyrCfg.object);
  EXPECT_TRUE(lr->hasUnparsed);
  const std::string withLayer = Write(&back);
  jextest::Xmllint(temp_, withLayer, Schema().c_str());
  JexVp9EncoderConfig third;
  ASSERT_TRUE(Read(&third, withLayer)) << withLayer;
  const JexVp9EncoderDependencyLayerConfigRecord* l3 = JexVp9EncoderDependencyLayerConfigGet(
      &JexVp9EncoderConfigGet(&third)->dependencyLayerConfigs.begin[2]);
  EXPECT_EQ(l3->chromaCostMethod, mode);
  EXPECT_TRUE(l3->adaptiveTuFlag);
  EXPECT_FALSE(l3->fastIntraMode);
  EXPECT_TRUE(l3->hasUnparsed);
  // Closes the loop for the layer members as well, including those without a check of their own.
  EXPECT_EQ(Write(&third), withLayer);
  JexVp9EncoderConfigDestruct(&third);
  JexVp9EncoderConfigDestruct(&back);
  // The objects borrowed from other are released last; the configurations that took shares of them
  // are not affected by the order.
  JexVectorStringDestruct(&unknown);
  JexSharedPtrDestruct(&otherXsd);
  JexVp9EncoderConfigDestruct(&other);
}

TEST_F(Vp9ConfigXml, AParticleOrValueThatIsNotTheMembersChangesNothing) {
  const JexVp9EncoderConfigRecord* before = JexVp9EncoderConfigGet(&config_);
  const std::string xml = Write(&config_);
  const uint32_t nine = 9, two = 2, five = 5, four = 4, three = 3;
  const JexXsdParticle* const* root = JexVp9XsdGetRootElement();
  struct Case {
    const char* what;
    const JexXsdParticle* particle;
    const void* value;
  };
  // Nine layers: one more than a configuration holds.
  JexVp9EncoderConfig nineLayers;
  // Holds three layers despite its name; the nine are made from them in the vector below.
  JexVp9EncoderConfigConstructWithSpatialLayers(&nineLayers, 3, JexMemoryGetAllocator());
  JexVp9XsdEncoderConfig x;
  ASSERT_NE(JexVp9EncoderConfigToXsd(&x, &nineLayers), nullptr);
  const JexVector<JexSharedPtr>* three3 =
      &((const JexVp9XsdEncoderConfigContentRecord*)((const JexVp9XsdEncoderConfigRecord*)x.object)
            ->content.object)
           ->dependencyLayerConfigs;
  JexVector<JexSharedPtr> many;
  JexVectorSharedVoidPtrConstructDefault(&many, JexMemoryGetAllocator());
  // Fills the nine places by repeating the three layers in the order 0, 1, 2, 0, 1, 2 and so on.
  // Each layer is valid in itself, so only the count can be the reason for a refusal.
  for (int i = 0; i < 9; ++i) JexVectorSharedVoidPtrPushBack(&many, &three3->begin[i % 3]);
  // The first four rows fail on the particle or a missing value, the next four on an enumeration
  // number without a text, and the last on the length of the list.
  const Case cases[] = {
      {"a layer's particle", ParticleNamed("chromaCostMethod", true), &nine},
      {"the document's root", root[0], &nine},
      {"no particle", nullptr, &nine},
      {"no value", ParticleNamed("width"), nullptr},
      {"deblocking past its texts", ParticleNamed("deblocking"), &four},
      {"age mode past its texts", ParticleNamed("ageBasedEncodingMode"), &three},
      {"spatial filter past its texts", ParticleNamed("spatialFilter"), &four},
      {"temporal mode past its texts", ParticleNamed("temporalMode"), &five},
      {"nine layers", ParticleNamed("dependencyLayerConfigs"), &many},
  };
  for (const Case& k : cases) {
    EXPECT_FALSE(JexVp9EncoderConfigSetMember(&config_, k.value, k.particle)) << k.what;
    EXPECT_EQ(JexVp9EncoderConfigGet(&config_), before) << k.what;  // not even detached
  }
  // A null configuration is refused as well, even with a particle and a value that are otherwise
  // acceptable.
  EXPECT_FALSE(JexVp9EncoderConfigSetMember(nullptr, &nine, ParticleNamed("width")));
  // A layer refuses the configuration's particles and a method past its texts.
  JexVp9EncoderDependencyLayerConfig* layer =
      &JexVp9EncoderConfigDetach(&config_)->dependencyLayerConfigs.begin[0];
  before = JexVp9EncoderConfigGet(&config_);
  // "width" is a real particle but belongs to the configuration, so a layer must recognize its own
  // particles and not just accept any that exists.
  EXPECT_FALSE(JexVp9EncoderDependencyLayerConfigSetMember(layer, &nine, ParticleNamed("width")));
  EXPECT_FALSE(JexVp9EncoderDependencyLayerConfigSetMember(layer, &two,
                                                           ParticleNamed("chromaCostMethod", true)));
  EXPECT_FALSE(JexVp9EncoderDependencyLayerConfigSetMember(layer, nullptr,
                                                           ParticleNamed("adaptiveTuFlag", true)));
  // The text taken at the start is the final proof: no refused call has left a trace in the
  // configuration or its layer.
  EXPECT_EQ(Write(&config_), xml);
  JexVectorSharedVoidPtrDestruct(&many);
  JexSharedPtrDestruct(&x);
  JexVp9EncoderConfigDestruct(&nineLayers);
}

TEST_F(Vp9ConfigXml, DocumentsThatAreNoConfigurationAreRefused) {
  const std::string xml = Write(&config_);
  // The broken documents are all cut from one valid text, so each differs from an accepted
  // document in a single respect.
  std::string nine = xml;
  const size_t first = nine.find("<dependencyLayerConfigs>");
  const size_t end = nine.find("</dependencyLayerConfigs>") + strlen("</dependencyLayerConfigs>");
  // One complete layer element, start and end tags included, ready to be inserted again.
  const std::string layer = nine.substr(first, end - first);
  // The default has 2 layers, so 7 more make 9. Inserting at the same offset each time is fine,
  // since the text before it does not move.
  for (int i = 0; i < 7; ++i) nine.insert(end, layer);
  std::string badNumber = xml;
  // Replaces the first character of the number, so "1" becomes "x" and the element stays well
  // formed with content that is no integer.
  badNumber.replace(badNumber.find('>', badNumber.find("<maxThreads")) + 1, 1, "x");
  std::string noLayers = xml;
  // Removes everything from the first layer's start tag to the end of the last one's end tag; 25
  // is the length of "</dependencyLayerConfigs>".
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
    // Only a configuration that was really built may be destroyed. This branch keeps a failing
    // expectation from leaking.
    if (read) JexVp9EncoderConfigDestruct(&c);
  }
  // Null text is refused before the target is touched: config_ is already constructed here and is
  // still destroyed in TearDown.
  EXPECT_EQ(JexVp9EncoderConfigFromXml(&config_, nullptr, 0, JexMemoryGetAllocator()), nullptr);
  // Eight layers are the most a document holds.
  std::string eight = xml;
  // 2 layers and 6 more make 8, the counterpart to the refused 9 above.
  for (int i = 0; i < 6; ++i) eight.insert(end, layer);
  JexVp9EncoderConfig c;
  ASSERT_TRUE(Read(&c, eight));
  EXPECT_EQ(JexVectorGetSize(&JexVp9EncoderConfigGet(&c)->dependencyLayerConfigs), 8u);
  JexVp9EncoderConfigDestruct(&c);
}

TEST_F(Vp9ConfigXml, ReadingFailingAtAnyAllocationLeavesNothing) {
  // Written before any failure is armed, so the failing allocator affects the reading alone.
  const std::string xml = Write(&config_);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9EncoderConfig c;
    // A failed read must clean up after itself, including the layers and nested values built so
    // far, since c is not destroyed on this path.
    if (JexVp9EncoderConfigFromXml(&c, xml.data(), xml.size(), a) == nullptr) return false;
    JexVp9EncoderConfigDestruct(&c);
    return true;
  });
  // Writing with the configuration's allocator failing: false, nothing left.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9EncoderConfig c;
    // The first rounds already fail here, before anything is written; returning false makes them
    // count as failures like a failed write.
    if (JexVp9EncoderConfigConstructDefault(&c, a) == nullptr) return false;
    JexString out;
    // The output uses the ordinary allocator, so a false result can only stem from the
    // configuration's own allocator.
    JexStringConstructDefault(&out, JexMemoryGetAllocator());
    const bool ok = JexVp9EncoderConfigAppendXml(&c, "JexVp9EncoderConfig", nullptr, Ns(),
                                                 nullptr, 0, &out);
    // The text is compared only after success; what a failed write left in the output is not
    // examined, just freed.
    if (ok) {
      EXPECT_EQ(std::string(out.text, out.length), xml);
    }
    JexStringDestruct(&out);
    // The configuration is intact whether or not the write succeeded, so both paths destroy it.
    JexVp9EncoderConfigDestruct(&c);
    return ok;
  });
}

}  // namespace vp9encoderconfigxml_test

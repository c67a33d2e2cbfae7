// The encoder tuning configuration values: two-level copy-on-write handles,
// their writers and namespace rule, deep copies, the enumerations, and
// documents read through the schema-driven parser.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/codeccommon/jexvideocodeccommonconfig.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdparser.h"

namespace {

// A macro, not a constant, because the expected texts and kLayer join it with neighbouring string
// literals at compile time.
#define NS JEX_VIDEOCODECCOMMONCONFIGAUTO_NAMESPACE

JexAllocator* A() { return JexMemoryGetAllocator(); }

// Follows both levels of a value: the handle points to an outer record, which begins with a second
// handle, and that one points to the content. Neither level is checked, so the handle must not be
// empty. The pointer is borrowed; a later setter may move the handle to another record and leave
// it pointing at the old one.
template <typename R>
R* ContentOf(const JexSharedPtr* type) {
  return (R*)((const JexSharedPtr*)type->object)->object;
}
const JexVideoOperatingModeContentRecord* Mode(const JexVideoOperatingMode* m) {
  return ContentOf<JexVideoOperatingModeContentRecord>(m);
}

// Owns the string a writer fills and frees it at the end of the scope, even when an ASSERT leaves
// the test early.
struct Out {
  JexString s;
  Out() { JexStringConstructDefault(&s, A()); }
  ~Out() { JexStringDestruct(&s); }
  std::string str() const { return std::string(s.text, s.length); }
};

// True when xmllint reads the text as a well-formed document.
bool XmllintAccepts(const std::string& document) {
  // xmllint runs as a separate process, so the text has to go through a file. A file that cannot
  // be opened counts as not accepted.
  std::string path = JexTestTempPath("config.xml");
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fwrite(document.data(), 1, document.size(), f);
  // Closing comes before the command, because buffered bytes would otherwise not yet be in the
  // file.
  fclose(f);
  // The option --noout checks the form and prints no document. A missing xmllint also gives a
  // status other than 0, so the tests that use this function need the program installed.
  int status = system(("xmllint --noout " + path + " 2>/dev/null").c_str());
  remove(path.c_str());
  return status == 0;
}

class VideoCodecConfig : public ::testing::Test {
 protected:
  // Runs once per test suite, not once per test. ParsedConfig inherits both functions, so its
  // suite opens and closes the XML library too.
  static void SetUpTestSuite() { ASSERT_TRUE(JexXmlInitialize()); }
  static void TearDownTestSuite() { JexXmlUninitialize(); }
};

TEST_F(VideoCodecConfig, OperatingModeWritesItsMembersInElementOrder) {
  JexVideoOperatingMode m;
  ASSERT_NE(JexVideoOperatingModeConstruct(&m, JEX_VIDEOOPERATINGMODELEVEL_High, 2,
                                           JEX_VIDEOOPERATINGMODELEVEL_Med, A()),
            nullptr);
  Out o;
  // The last namespace is the one already in scope. It is the schema's own here, so no member has
  // to declare it.
  ASSERT_TRUE(JexVideoOperatingModeWrite(&m, "currentOperatingMode", "", "", NS, 0, &o.s));
  EXPECT_EQ(o.str(),
            "<currentOperatingMode><complexity>High</complexity><numberSpatialLayers>2"
            "</numberSpatialLayers><framerate>Med</framerate></currentOperatingMode>");
  EXPECT_EQ(JexVideoOperatingModeGetNumberSpatialLayers(&m), 2u);
  // A namespace in scope other than the schema's: each member declares it.
  Out other;
  ASSERT_TRUE(JexVideoOperatingModeWrite(&m, "mode", "", "", "urn:other", 0, &other.s));
  EXPECT_EQ(other.str(), "<mode><complexity xmlns=\"" NS
                         "\">High</complexity><numberSpatialLayers "
                         "xmlns=\"" NS "\">2</numberSpatialLayers><framerate xmlns=\"" NS
                         "\">Med</framerate></mode>");
  EXPECT_TRUE(XmllintAccepts(other.str()));
  // A value outside the enumeration is kept and written as an empty element.
  ASSERT_NE(JexVideoOperatingModeSetFramerate(&m, 7), nullptr);
  Out odd;
  // Writes the inner content handle and not the value, so the three members appear without an
  // element around them.
  ASSERT_TRUE(JexVideoOperatingModeContentWrite(&((JexVideoOperatingModeRecord*)m.object)->content,
                                                "", "", "", NS, 0, &odd.s));
  EXPECT_EQ(odd.str(),
            "<complexity>High</complexity><numberSpatialLayers>2</numberSpatialLayers>"
            "<framerate></framerate>");
  JexVideoOperatingModeDestruct(&m);
}

TEST_F(VideoCodecConfig, DefaultValuesAreZerosAndEmptyVectors) {
  JexVideoAdaptiveFrameRateConfig afr;
  ASSERT_NE(JexVideoAdaptiveFrameRateConfigConstructDefault(&afr, A()), nullptr);
  Out o;
  ASSERT_TRUE(JexVideoAdaptiveFrameRateConfigWrite(&afr, "adaptiveFrameRate", "", "", NS, 0, &o.s));
  EXPECT_EQ(o.str(),
            "<adaptiveFrameRate><enable>false</enable><lowFps>0</lowFps></adaptiveFrameRate>");
  JexVideoAdaptiveFrameRateConfigDestruct(&afr);
  // Vectors are empty (nothing written); enumerations hold their first value;
  // child members are default values of their own type.
  JexVideoEncoderDependencyLayerConfig layer;
  ASSERT_NE(JexVideoEncoderDependencyLayerConfigConstructDefault(&layer, A()), nullptr);
  Out l;
  // With NS given twice the outer element declares the namespace and the members inherit it. The
  // two vectors of layer configurations leave no trace in the text.
  ASSERT_TRUE(JexVideoEncoderDependencyLayerConfigWrite(&layer, "layer", "", NS, NS, 0, &l.s));
  EXPECT_EQ(l.str(), "<layer xmlns=\"" NS
                     "\"><spatialMode>OneToOne</spatialMode><numQualityLayers>0</numQualityLayers>"
                     "<width>0</width><height>0</height></layer>");
  JexVideoEncoderTemporalLayerConfig tl;
  ASSERT_NE(JexVideoEncoderTemporalLayerConfigConstructDefault(&tl, A()), nullptr);
  const auto* c = ContentOf<JexVideoEncoderTemporalLayerConfigContentRecord>(&tl);
  // The children must exist even in a default value, since the writer puts their elements into the
  // text checked below.
  ASSERT_NE(c->MeConfig.object, nullptr);
  ASSERT_NE(c->hierarchicalMeConfig.object, nullptr);
  Out t;
  ASSERT_TRUE(JexVideoEncoderTemporalLayerConfigWrite(&tl, "tl", "", "", NS, 0, &t.s));
  // Looks for the opening part of the child alone, so the many members after it are not fixed by
  // this test.
  EXPECT_NE(t.str().find("<MeConfig><method>Full</method><accuracyMode>IntPel</accuracyMode>"),
            std::string::npos)
      << t.str();
  EXPECT_NE(t.str().find("<hierarchicalMeConfig><sparseX>0</sparseX>"), std::string::npos);
  EXPECT_TRUE(XmllintAccepts(t.str()));
  JexVideoEncoderTemporalLayerConfigDestruct(&tl);
  JexVideoEncoderDependencyLayerConfigDestruct(&layer);
}

TEST_F(VideoCodecConfig, SettersCopyOnlyTheRecordsOnTheirPath) {
  JexVideoOperatingMode a, b;
  ASSERT_NE(JexVideoOperatingModeConstruct(&a, 0, 1, 0, A()), nullptr);
  // The only handle: nothing is copied.
  const void* content = ((JexVideoOperatingModeRecord*)a.object)->content.object;
  ASSERT_NE(JexVideoOperatingModeSetNumberSpatialLayers(&a, 3), nullptr);
  // The same address shows that the setter changed the record in place, as no other handle shared
  // it.
  EXPECT_EQ(((JexVideoOperatingModeRecord*)a.object)->content.object, content);
  // A copy shares until it is changed; the source keeps its member.
  JexVideoOperatingModeConstructCopy(&b, &a);
  EXPECT_TRUE(JexVideoOperatingModeEqual(&a, &b));
  // The setter returns the address of the stored member. As b shares its records with a at this
  // point, the member lies in a copy made for b.
  uint32_t* stored = JexVideoOperatingModeSetComplexity(&b, JEX_VIDEOOPERATINGMODELEVEL_High);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, JEX_VIDEOOPERATINGMODELEVEL_High);
  EXPECT_FALSE(JexVideoOperatingModeEqual(&a, &b));
  EXPECT_EQ(Mode(&a)->complexity, JEX_VIDEOOPERATINGMODELEVEL_Low);
  EXPECT_EQ(Mode(&b)->numberSpatialLayers, 3u);
  // The copy went to the handle being changed; a still points to its first record.
  EXPECT_EQ(((JexVideoOperatingModeRecord*)a.object)->content.object, content);
  // Two values built alike are not equal: equality is identity.
  JexVideoOperatingMode c;
  // Holds 0, 3 and 0, the same members as a, but in records of its own.
  ASSERT_NE(JexVideoOperatingModeConstruct(&c, 0, 3, 0, A()), nullptr);
  EXPECT_FALSE(JexVideoOperatingModeEqual(&a, &c));
  // An empty handle: setters give null and allocate nothing.
  JexTestFailingAllocator fa;
  JexVideoOperatingMode empty;
  // This handle has no record at all. That differs from the type's own ConstructDefault, which
  // takes an allocator and builds a record of default members.
  JexSharedPtrConstructDefault(&empty);
  EXPECT_EQ(JexVideoOperatingModeSetComplexity(&empty, 1), nullptr);
  EXPECT_FALSE(JexVideoOperatingModeMakeUnique(&empty));
  // The getter answers 0 for an empty handle, so a caller cannot tell this from a stored 0.
  EXPECT_EQ(JexVideoOperatingModeGetNumberSpatialLayers(&empty), 0u);
  EXPECT_EQ(fa.Allocations(), 0u);
  for (JexVideoOperatingMode* m : {&a, &b, &c}) JexVideoOperatingModeDestruct(m);
}

TEST_F(VideoCodecConfig, CloneIsDeepWhileCopiesShareTheirChildren) {
  JexVideoEncoderQualityLayerConfig q, copy, clone;
  ASSERT_NE(JexVideoEncoderQualityLayerConfigConstructDefault(&q, A()), nullptr);
  JexVideoRateController rc;
  JexVector<uint32_t> ratios;
  JexVectorUint32ConstructDefault(&ratios, A());
  for (uint32_t v : {60u, 60u, 20u, 10u}) JexVectorUint32PushBack(&ratios, &v);
  // The arguments follow the element order of the schema: quantiser 40 to start with, limits 15
  // and 37, the two switches, the ratios, then 60, 0, 51 and 0 for the last four members. Several
  // neighbours have the same type, so a swapped pair would still compile.
  ASSERT_NE(JexVideoRateControllerConstruct(&rc, JEX_VIDEORATECONTROLLERMETHOD_FrameBased1, 40, 15,
                                            37, false, true, &ratios, 60, 0, 51, 0, A()),
            nullptr);
  ASSERT_NE(JexVideoEncoderQualityLayerConfigSetRateController(&q, &rc), nullptr);
  const auto* qc = ContentOf<JexVideoEncoderQualityLayerConfigContentRecord>(&q);
  EXPECT_EQ(qc->rateController.object, rc.object);  // shared, not copied

  JexVideoEncoderQualityLayerConfigConstructCopy(&copy, &q);
  // Gives copy its own records before the profile is set. The children are not duplicated: the new
  // content record holds a handle to the same rate controller, as the check on its address below
  // shows.
  ASSERT_TRUE(JexVideoEncoderQualityLayerConfigMakeUnique(&copy));
  ASSERT_NE(JexVideoEncoderQualityLayerConfigSetProfileIdc(&copy, 66), nullptr);
  const auto* cc = ContentOf<JexVideoEncoderQualityLayerConfigContentRecord>(&copy);
  EXPECT_NE(cc, qc);
  EXPECT_EQ(cc->rateController.object, qc->rateController.object);

  // Clone goes down into the children, so the rate controller has another address. The two values
  // are unequal by identity and yet write the same text.
  ASSERT_NE(JexVideoEncoderQualityLayerConfigClone(&clone, &q), nullptr);
  const auto* kc = ContentOf<JexVideoEncoderQualityLayerConfigContentRecord>(&clone);
  EXPECT_NE(kc->rateController.object, qc->rateController.object);
  EXPECT_FALSE(JexVideoEncoderQualityLayerConfigEqual(&clone, &q));
  Out a, b;
  ASSERT_TRUE(JexVideoEncoderQualityLayerConfigWrite(&q, "q", "", NS, NS, 0, &a.s));
  ASSERT_TRUE(JexVideoEncoderQualityLayerConfigWrite(&clone, "q", "", NS, NS, 0, &b.s));
  EXPECT_EQ(a.str(), b.str());
  EXPECT_NE(a.str().find("<bitAllocationRatioPercent>60</bitAllocationRatioPercent>"
                         "<bitAllocationRatioPercent>60</bitAllocationRatioPercent>"
                         "<bitAllocationRatioPercent>20</bitAllocationRatioPercent>"),
            std::string::npos)
      << a.str();
  // Changing the clone's child leaves the source's child alone.
  JexVideoRateController child;
  // A child is changed in three steps: take a handle to it, change it through that handle, and set
  // it back into the parent. The setter in the middle copies the shared record, so without the
  // last step the clone would keep its old child.
  JexVideoRateControllerConstructCopy(&child, &kc->rateController);
  JexVideoRateControllerSetQpMax(&child, 45);
  JexVideoEncoderQualityLayerConfigSetRateController(&clone, &child);
  // The source's controller still has the limit 37 given at construction, not 45.
  EXPECT_EQ(ContentOf<JexVideoRateControllerContentRecord>(&rc)->qpMax, 37u);
  JexVideoRateControllerDestruct(&child);
  JexVectorUint32Destruct(&ratios);
  // The local handle can go before q, which holds its own share of the record.
  JexVideoRateControllerDestruct(&rc);
  for (auto* h : {&q, &copy, &clone}) JexVideoEncoderQualityLayerConfigDestruct(h);
}

TEST_F(VideoCodecConfig, EnumerationTextsAreReadAgainstTheirOwnEnumeration) {
  struct Case {
    // The lambdas give the readers of different enumerations one common signature; they capture
    // nothing, so they convert to plain function pointers.
    void (*read)(uint32_t*, const JexString*);
    const char* text;
    uint32_t expected;  // 99: left unchanged
  } cases[] = {
      {[](uint32_t* v, const JexString* t) { JexVideoOperatingModeLevelConvXml2C(v, t); }, "High",
       2},
      {[](uint32_t* v, const JexString* t) { JexVideoFrameRatePreferenceConvXml2C(v, t); }, "High",
       1},
      {[](uint32_t* v, const JexString* t) { JexVideoOperatingModeLevelConvXml2C(v, t); }, "high",
       99},
      {[](uint32_t* v, const JexString* t) { JexVideoOperatingModeLevelConvXml2C(v, t); }, " High",
       99},
      {[](uint32_t* v, const JexString* t) { JexVideoTemporalModeConvXml2C(v, t); }, "2", 2},
      {[](uint32_t* v, const JexString* t) { JexVideoTemporalModeConvXml2C(v, t); }, "1", 99},
      {[](uint32_t* v, const JexString* t) { JexVideoIntraSkipModeConvXml2C(v, t); }, "Fast", 3},
      {[](uint32_t* v, const JexString* t) { JexVideoMeMethodConvXml2C(v, t); }, "Fast", 1},
      {[](uint32_t* v, const JexString* t) { JexVideoAgeBasedEncodingModeConvXml2C(v, t); }, "Off",
       2},
      {[](uint32_t* v, const JexString* t) { JexVideoDeblockingConvXml2C(v, t); }, "", 99},
  };
  for (const Case& k : cases) {
    JexString text;
    JexStringConstructCStr(&text, k.text, A());
    // The value 99 is the mark for "not written". Case and spaces count, so "high" and " High"
    // leave it in place. The same text can have different values: "Fast" is 3 for the intra skip
    // mode and 1 for the motion search method.
    uint32_t value = 99;
    k.read(&value, &text);
    EXPECT_EQ(value, k.expected) << k.text;
    JexStringDestruct(&text);
  }
  // Value 1 has the text "IPPP", which is why the text "1" is not recognised in the table above.
  EXPECT_STREQ(JexVideoTemporalModeToString(1), "IPPP");
  EXPECT_STREQ(JexVideoOperatingModeLevelToString(3), "ERROR!");
  // The parameter is unsigned, so -1 arrives as the largest 32-bit value and is out of range just
  // as 3 is.
  EXPECT_STREQ(JexVideoOperatingModeLevelToString((uint32_t)-1), "ERROR!");
  // Validate accepts null for both arguments and still answers true.
  EXPECT_TRUE(JexVideoIntraSkipModeValidate(nullptr, nullptr));
  uint32_t three = 3, cabac = 1;
  Out o;
  // The value 3 has no text in this enumeration. The element writer still succeeds and leaves the
  // element empty.
  ASSERT_TRUE(
      JexVideoMeNonSquareBlockModeConvC2Xml(&three, "nonSquareBlockMode", "", "", "", 0, &o.s));
  EXPECT_EQ(o.str(), "<nonSquareBlockMode></nonSquareBlockMode>");
  // Appending the text alone reports the same unknown value with null, unlike the element writer.
  EXPECT_EQ(JexVideoMeNonSquareBlockModeAppendText(&three, &o.s), nullptr);
  Out bare;
  // An empty element name leaves out the tags, so just the text is written.
  ASSERT_TRUE(JexVideoEntropyCodingModeConvC2Xml(&cabac, "", "", "", "", 0, &bare.s));
  EXPECT_EQ(bare.str(), "Cabac");
  // The start value 77 shows that the constructor really sets the first enumeration value.
  uint32_t constructed = 77;
  JexVideoDeblockingConstruct(&constructed, A());
  EXPECT_EQ(constructed, 0u);
}

// A parser whose document element "cfg" holds a dependency layer.
class ParsedConfig : public VideoCodecConfig {
 protected:
  // Describes the single element allowed at the top. The tables are static, so the pointers
  // between them and the returned array stay valid for as long as any parser uses them.
  static const JexXsdParticle* const* Root() {
    // Binds the element name to the dependency layer type. The name appears as a string and as a
    // hash, so both must be changed together.
    static const JexXsdElement element = {"cfg",
                                          JexXsdHashNameConst("cfg"),
                                          NS,
                                          0,
                                          "",
                                          0,
                                          &JexVideoEncoderDependencyLayerConfigTypeRef};
    // The element must occur exactly once. The three functions create, free and assign handles, so
    // the value the parser gives back is a JexSharedPtr, which Parse relies on in its cast.
    static const JexXsdParticle particle = {JEX_XSDPARTICLE_ELEMENT,
                                            NS,
                                            1,
                                            1,
                                            0,
                                            &JexBindingNewHandle,
                                            &JexBindingFreeHandle,
                                            &JexBindingAssignHandle,
                                            &element,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr};
    static const JexXsdParticle* const cell[] = {&particle};
    return cell;
  }
  // The parsed layer, or an empty handle when the parse failed.
  static JexVideoEncoderDependencyLayerConfig Parse(const std::string& text,
                                                    JexAllocator* a = JexMemoryGetAllocator()) {
    JexVideoEncoderDependencyLayerConfig layer;
    // The handle is made empty first, so each failure path returns something the caller can test
    // and destruct. The caller owns the result and has to destruct it.
    JexSharedPtrConstructDefault(&layer);
    JexXsdParser parser;
    // When construction fails there is no parser to destruct, so this is the one early return.
    if (JexXsdParserConstruct(&parser, Root(), 0, a) == nullptr) return layer;
    JexSharedPtr* value = (JexSharedPtr*)JexXsdParserParse(&parser, text.data(), text.size());
    if (value != nullptr) {
      // The assignment takes a share of the record before the parser's own handle is freed. In the
      // other order the record could be gone before it was taken over. The handle goes back to the
      // allocator the parser was given.
      JexSharedPtrAssign(&layer, value);
      JexBindingFreeHandle(value, a);
    }
    JexXsdParserDestruct(&parser);
    return layer;
  }
  static std::string Write(const JexVideoEncoderDependencyLayerConfig* layer) {
    Out o;
    // EXPECT is used because ASSERT can only stand in a function returning void. The namespace is
    // declared on cfg, so the text can be parsed again.
    EXPECT_TRUE(JexVideoEncoderDependencyLayerConfigWrite(layer, "cfg", "", NS, NS, 0, &o.s));
    return o.str();
  }
};

// Covers both layer vectors and two special spots: "future" is an element the schema does not
// know, and the second temporal layer leaves out MeConfig and hierarchicalMeConfig.
const char kLayer[] =
    "<cfg xmlns=\"" NS
    "\"><spatialMode>TwoToThree</spatialMode><numQualityLayers>1"
    "</numQualityLayers><qualityLayerConfigs><entropyCodingMode>Cabac</entropyCodingMode>"
    "<transformSelection>Adaptive</transformSelection><rateController><method>FrameBased1</method>"
    "<qpInit>40</qpInit><qpMin>15</qpMin><qpMax>37</qpMax><automaticMinMaxQpControl>false"
    "</automaticMinMaxQpControl><atba>true</atba><bitAllocationRatioPercent>60"
    "</bitAllocationRatioPercent><bitAllocationRatioPercent>60</bitAllocationRatioPercent>"
    "<bitAllocationRatioPercent>20</bitAllocationRatioPercent><bitAllocationRatioPercent>10"
    "</bitAllocationRatioPercent><atbaMaxTl0Percentage>60</atbaMaxTl0Percentage><bitRateRatio>0"
    "</bitRateRatio><codecMaxQp>51</codecMaxQp><maxTargetLayerRate>0</maxTargetLayerRate>"
    "</rateController><newBlockQualityEnhancer><qpDelta>-3</qpDelta><thresh>16</thresh><enable>"
    "true</enable><useHmeBL>false</useHmeBL></newBlockQualityEnhancer><uncoveredRegionHandler>"
    "<maxHitCount>2</maxHitCount><numberRefFrames>1</numberRefFrames><enable>true</enable>"
    "<augmentEmap>false</augmentEmap><future a=\"1\">x</future></uncoveredRegionHandler>"
    "<deblockingOffset>true</deblockingOffset><profileIdc>66</profileIdc><constrainedProfile>false"
    "</constrainedProfile><levelOverwriteOn>false</levelOverwriteOn><levelOverwrite>0"
    "</levelOverwrite></qualityLayerConfigs><temporalLayerConfigs><qpDelta>0</qpDelta>"
    "<intraSkipMode>Fast</intraSkipMode><intraCodingMode>Full</intraCodingMode>"
    "<earlySkipThresholdMode>Average</earlySkipThresholdMode><MeConfig><method>Hierarchical"
    "</method><accuracyMode>QtrPel</accuracyMode><searchRangeX>8</searchRangeX><searchRangeY>8"
    "</searchRangeY><earlyExit>false</earlyExit><earlySkip>true</earlySkip><backgroundMe>false"
    "</backgroundMe><coefficientZeroing>false</coefficientZeroing><nonSquareBlockMode>"
    "BiggerThan8x8</nonSquareBlockMode><try64x64Me>false</try64x64Me><try32x32Me>false"
    "</try32x32Me><try16x16Me>true</try16x16Me><try8x8Me>true</try8x8Me><try4x4Me>false"
    "</try4x4Me><refineHme>false</refineHme><maxNumberOfReferenceFrames>1"
    "</maxNumberOfReferenceFrames><singleSubpelSearch>true</singleSubpelSearch></MeConfig>"
    "<hierarchicalMeConfig><sparseX>2</sparseX><sparseY>2</sparseY><srX>8</srX><srY>8</srY>"
    "<blkSize>4</blkSize></hierarchicalMeConfig></temporalLayerConfigs><temporalLayerConfigs>"
    "<qpDelta>2</qpDelta><intraSkipMode>Fastest</intraSkipMode><intraCodingMode>Fast"
    "</intraCodingMode><earlySkipThresholdMode>Slow</earlySkipThresholdMode>"
    "</temporalLayerConfigs><width>1280</width><height>720</height></cfg>";

TEST_F(ParsedConfig, ADocumentReadsBackToTheSameText) {
  JexVideoEncoderDependencyLayerConfig layer = Parse(kLayer);
  ASSERT_NE(layer.object, nullptr);
  const auto* c = ContentOf<JexVideoEncoderDependencyLayerConfigContentRecord>(&layer);
  EXPECT_EQ(c->spatialMode, JEX_VIDEOSPATIALMODE_TwoToThree);
  EXPECT_EQ(c->numQualityLayers, 1u);
  // The sizes are asserted, not just expected, because begin[0] and begin[1] are read further
  // down.
  ASSERT_EQ(JexVectorGetSize(&c->qualityLayerConfigs), 1u);
  ASSERT_EQ(JexVectorGetSize(&c->temporalLayerConfigs), 2u);
  EXPECT_EQ(c->width, 1280u);
  const auto* q =
      ContentOf<JexVideoEncoderQualityLayerConfigContentRecord>(&c->qualityLayerConfigs.begin[0]);
  EXPECT_EQ(
      ContentOf<JexVideoNewBlockQualityEnhancerContentRecord>(&q->newBlockQualityEnhancer)->qpDelta,
      -3);
  const auto* u =
      ContentOf<JexVideoUncoveredRegionHandlerContentRecord>(&q->uncoveredRegionHandler);
  // The presence bit tells that unknown elements were kept; the vector holding them is looked at
  // after this check.
  ASSERT_NE(u->presence & JEX_VIDEOUNCOVEREDREGIONHANDLERCONTENT_UNPARSED, 0u);
  ASSERT_EQ(JexVectorGetSize(&u->unparsed), 1u);
  // A temporal layer without its children keeps default children.
  const auto* t1 =
      ContentOf<JexVideoEncoderTemporalLayerConfigContentRecord>(&c->temporalLayerConfigs.begin[1]);
  ASSERT_NE(t1->MeConfig.object, nullptr);
  // Method 0 is Full, the first value, though the first temporal layer in the document asks for
  // Hierarchical. Nothing is carried over from one layer to the next.
  EXPECT_EQ(ContentOf<JexVideoMeConfigContentRecord>(&t1->MeConfig)->method, 0u);
  // The text is not compared with kLayer, because the default children of the second temporal
  // layer are now written out and make it longer. The second round must then give exactly the text
  // of the first.
  std::string back = Write(&layer);
  EXPECT_TRUE(XmllintAccepts(back)) << back;
  JexVideoEncoderDependencyLayerConfig again = Parse(back);
  ASSERT_NE(again.object, nullptr);
  EXPECT_EQ(Write(&again), back);
  // The unknown element comes back in its old place, right after augmentEmap, with its attribute
  // and its content.
  EXPECT_NE(back.find("<augmentEmap>false</augmentEmap><future a=\"1\">x</future>"),
            std::string::npos)
      << back;
  JexSharedPtrDestruct(&again);
  JexSharedPtrDestruct(&layer);
}

TEST_F(ParsedConfig, EdgesOfTheContentModel) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"members left out keep their defaults",
       "<cfg><spatialMode>OneToOne</spatialMode><width>5</width></cfg>", true},
      {"a misspelt enumeration text reads as the first value",
       "<cfg><spatialMode>twoToThree</spatialMode></cfg>", true},
      {"a third quality layer is kept as an unknown element",
       "<cfg><spatialMode>OneToOne</spatialMode><qualityLayerConfigs/><qualityLayerConfigs/>"
       "<qualityLayerConfigs/></cfg>",
       true},
      {"a capitalised name is kept as an unknown element",
       "<cfg><spatialMode>OneToOne</spatialMode><Width>5</Width></cfg>", true},
      // A sequence is entered through its first required member.
      {"the first member left out", "<cfg><width>5</width></cfg>", false},
      {"bad markup", "<cfg><width>5</cfg>", false},
  };
  for (const Case& k : cases) {
    // Captures all messages of all modules for the row, so that a wrong parse result prints the
    // parser's own account.
    JexTestLogCapture log("all@all");
    JexVideoEncoderDependencyLayerConfig layer = Parse(k.text);
    EXPECT_EQ(layer.object != nullptr, k.parses) << k.name << "\n" << log.Dump();
    if (layer.object != nullptr) {
      const auto* c = ContentOf<JexVideoEncoderDependencyLayerConfigContentRecord>(&layer);
      // Zero fits all rows that parse: they either name OneToOne, the first value, or hold a text
      // that is not recognised and so leaves the default in place.
      EXPECT_EQ(c->spatialMode, 0u) << k.name;
      // The row with three quality layers must stay within the limit of two; its last one goes to
      // the unknown elements.
      EXPECT_LE(JexVectorGetSize(&c->qualityLayerConfigs), 2u) << k.name;
      // Also covers unknown elements, which have to be written back as well-formed markup.
      EXPECT_TRUE(XmllintAccepts(Write(&layer))) << k.name;
    }
    // Runs for the failed rows too, since destructing an empty handle is allowed.
    JexSharedPtrDestruct(&layer);
  }
  // Exactly four ratios: two before the next member is an error.
  JexVideoEncoderDependencyLayerConfig short_ = Parse(
      "<cfg><qualityLayerConfigs><rateController><bitAllocationRatioPercent>1"
      "</bitAllocationRatioPercent><bitAllocationRatioPercent>2</bitAllocationRatioPercent>"
      "<atbaMaxTl0Percentage>3</atbaMaxTl0Percentage></rateController></qualityLayerConfigs></cfg>");
  EXPECT_EQ(short_.object, nullptr);
  JexSharedPtrDestruct(&short_);
}

TEST_F(ParsedConfig, FailedAllocationsFailWholeAndLeakNothing) {
  // The function tells by its result whether the value was built with the given allocator.
  // Whatever happens, it has to give back all memory before it returns, or the run would count as
  // a leak.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoEncoderDependencyLayerConfig layer = Parse(kLayer, a);
    // The result is read before the destruct, after which the handle no longer tells whether the
    // parse succeeded.
    bool ok = layer.object != nullptr;
    JexSharedPtrDestruct(&layer);
    return ok;
  });
  JexVideoEncoderDependencyLayerConfig source = Parse(kLayer);
  ASSERT_NE(source.object, nullptr);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    // The clone takes its allocator from the source's records: rebuild the
    // source in the failing allocator first.
    JexVideoEncoderTemporalLayerConfig t;
    // Nothing was built when this fails, so there is no handle to destruct.
    if (JexVideoEncoderTemporalLayerConfigConstructDefault(&t, a) == nullptr) return false;
    JexVideoEncoderTemporalLayerConfig c;
    bool ok = JexVideoEncoderTemporalLayerConfigClone(&c, &t) != nullptr;
    // The clone is destructed only if it was built, but the source in either case, so a failure in
    // the middle of cloning leaves just the source to free.
    if (ok) JexVideoEncoderTemporalLayerConfigDestruct(&c);
    JexVideoEncoderTemporalLayerConfigDestruct(&t);
    return ok;
  });
  JexSharedPtrDestruct(&source);
}

}  // namespace

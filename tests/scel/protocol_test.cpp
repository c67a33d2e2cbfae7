/*
 * Parses and writes the four root elements of the protocol schema and checks that a document
 * survives the trip in both its long and its short form. Root picks the entry in three tables kept
 * in the same order: the names, the writers and the parser's own root table; Parse, Write and Free
 * work through it, and Reparse chains them. Other tests build values by hand, clone and share
 * them, convert enumeration texts and turn a camera's remote control description into
 * capabilities. Several repeat their work with failing allocations to see that nothing is left
 * behind.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <stdint.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/os/jexallocator.h"
#include "jex/scel/jexprotocol.h"
#include "jex/scel/jexscel.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsd.h"
#include "jex/xml/jexxsdparser.h"

namespace {

// A macro, so that it can be pasted into the literals of the documents below.
#define NS "http://xml.zelkaclient.invalid/ns/JexProtocol.xsd"

// The roots of the table, in its order.
enum Root { kHeaderInfo = 0, kSource, kShowParameters, kVersionMismatch };
// Indexed by Root, as is kWriters below. A new root needs its entry at the same place in both, and
// that place has to match the library's table.
const char* const kRootNames[] = {"headerInfo", "source", "showParameters", "versionMismatch"};

// A camera as a media router describes it: properties, two ssrc maps and
// the remote control with parameters, an action and presets.
const char kSource_[] =
    "<source xmlns=\"" NS "\" id=\"7\" idStr=\"cam-7\" secondaryId=\"2\" name=\"Front &amp; back\" "
    "type=\"video\" signal=\"main\" dyn=\"false\">"
    "<properties><name>codec</name><value>VP9</value></properties>"
    "<properties><name>layers</name><value>3</value></properties>"
    "<ssrcMap connId=\"1\" rid=\"h\"><ssrc>1111</ssrc><ssrc>2222</ssrc></ssrcMap>"
    "<ssrcMap connId=\"2\"><ssrc>3333</ssrc></ssrcMap>"
    "<rc id=\"rc-7\"><parameter id=\"pan\" mode=\"absolute\" min=\"-180.000000\" max=\"180.000000\">"
    "</parameter><parameter id=\"zoom\" mode=\"relative\" min=\"1.900000\" max=\"5.700000\"></parameter>"
    "<action id=\"capture\"></action><CameraPresets><Index>1</Index><Name>Door</Name></CameraPresets>"
    "<CameraPresets><Name>No index</Name></CameraPresets></rc></source>";
const char kHeader[] =
    "<headerInfo xmlns=\"" NS "\"><dialogId><local>5</local><remote>9</remote></dialogId>"
    "<authinfo algorithm=\"hmac\">c2VjcmV0</authinfo></headerInfo>";
// No two members have the same number, so a mix-up between them would show. The rates fit the
// sizes: 1280 * 720 * 30 = 27648000 and 320 * 180 * 7 = 403200.
const char kShow[] =
    "<showParameters xmlns=\"" NS "\"><windowSize><width>1280</width><height>720</height></windowSize>"
    "<framesPerSec>30</framesPerSec><pixelRate>27648000</pixelRate><preference>2</preference>"
    "<bandwidth>1500000</bandwidth><minWindowSize><width>320</width><height>180</height></minWindowSize>"
    "<minFramesPerSec>7</minFramesPerSec><minPixelRate>403200</minPixelRate><minBandwidth>100000"
    "</minBandwidth><temporalSpatialTradeoff>128</temporalSpatialTradeoff><connectionId>1</connectionId>"
    "</showParameters>";
// An element with attributes only, which covers a root without children.
const char kMismatch[] = "<versionMismatch xmlns=\"" NS "\" id=\"scip\" currentVersion=\"3\"></versionMismatch>";

class Protocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexScelInitialize()); }
  static void TearDownTestSuite() { JexScelUninitialize(); }
};

// The result points into the table and is not a copy of the entry, as the parser takes the entry's
// address.
const JexXsdParticle* const* RootOf(Root r) { return JexProtocolGetRootElement() + r; }

// Gives either a handle with an object behind it or null, so callers have one failure to test for.
JexSharedPtr* Parse(Root r, const std::string& text, JexAllocator* a = JexAllocatorGetDefault()) {
  auto* h = (JexSharedPtr*)JexXsdParse(text.data(), text.size(), RootOf(r), a);
  // The parser may return a handle that holds no object. That counts as a failure too, and the
  // handle has to be destroyed here, as the caller sees only null.
  if (h != nullptr && h->object == nullptr) {
    (*RootOf(r))->destroy(h, a);
    return nullptr;
  }
  return h;
}

// Null is accepted. The allocator has to be the one given to Parse, as it is what the handle is
// returned to.
void Free(Root r, JexSharedPtr* h, JexAllocator* a = JexAllocatorGetDefault()) {
  if (h != nullptr) (*RootOf(r))->destroy(h, a);
}

// Takes the value, element name, prefix, namespace to declare, namespace in force, short name flag
// and output. One signature for all roots lets Write choose the function by index.
typedef bool (*Writer)(const JexSharedPtr*, const char*, const char*, const char*, const char*, int,
                       JexString*);
const Writer kWriters[] = {&JexProtocolHeaderInfoWriteElement, &JexProtocolSourceWriteElement,
                           &JexProtocolShowParametersWriteElement, &JexProtocolVersionMismatchWriteElement};

// The element declares the namespace unless declare is false (a caller
// already in it).
std::string Write(Root r, const JexSharedPtr* h, int shortNames, bool declare = true) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(kWriters[r](h, kRootNames[r], "", declare ? NS : "", NS, shortNames, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

// A failed parse is reported here with its text; the empty string returned then fails the caller's
// comparison as well.
std::string Reparse(Root r, const std::string& text, int shortNames) {
  JexSharedPtr* h = Parse(r, text);
  EXPECT_NE(h, nullptr) << text;
  if (h == nullptr) return "";
  std::string s = Write(r, h, shortNames);
  Free(r, h);
  return s;
}

TEST_F(Protocol, DocumentsRoundTripInLongAndShortForm) {
  struct Case {
    Root root;
    const char* text;
    std::vector<const char*> shortNames;
  } cases[] = {
      {kSource, kSource_, {"<prop>", "<nm>", "<val>", "<ssrcMap ", "<rc ", "<parameter ", "<CameraPresets>"}},
      {kHeaderInfo, kHeader, {"<dialogId>", "<local>", "<auth "}},
      {kShowParameters, kShow, {"<ws>", "<w>", "<h>", "<fps>", "<pr>", "<pref>", "<bw>", "<mws>", "<mfps>",
                                "<mpr>", "<mbw>", "<tsto>", "<cid>"}},
      {kVersionMismatch, kMismatch, {}},
  };
  // Long to long, long to short, and short back to long. The last step catches a short name that
  // the writer uses and the parser does not know.
  for (const Case& c : cases) {
    EXPECT_EQ(Reparse(c.root, c.text, 0), c.text);
    std::string compact = Reparse(c.root, c.text, 1);
    for (const char* name : c.shortNames) EXPECT_NE(compact.find(name), std::string::npos) << name << " in " << compact;
    EXPECT_EQ(Reparse(c.root, compact, 0), c.text);
  }
}

TEST_F(Protocol, UnknownElementsSurviveAfterTheDeclaredChildren) {
  // The unknown element has a child of its own, so the whole subtree has to be kept and not just
  // its outer tag.
  const std::string unknown = "<x:hint xmlns:x=\"urn:other\">1<x:b>2</x:b></x:hint>";
  std::string text = kSource_;
  text.insert(text.find("</source>"), unknown);
  std::string out = Reparse(kSource, text, 0);
  EXPECT_NE(out.find("</rc>" + unknown + "</source>"), std::string::npos) << out;
  text = kShow;
  text.insert(text.find("</showParameters>"), unknown);
  out = Reparse(kShowParameters, text, 0);
  // The connection id is the last declared child in this document, so the unknown element is
  // expected right behind it.
  EXPECT_NE(out.find("</connectionId>" + unknown + "</showParameters>"), std::string::npos) << out;
}

TEST_F(Protocol, ParsedSourceWithoutDynReadsAsDynamic) {
  std::string text = kSource_;
  // The 12 characters are the leading space and dyn="false". The constant says false, so the true
  // in the output can only come from the default for a missing attribute.
  text.erase(text.find(" dyn=\"false\""), 12);
  std::string out = Reparse(kSource, text, 0);
  EXPECT_NE(out.find("signal=\"main\" dyn=\"true\""), std::string::npos) << out;
}

TEST_F(Protocol, ConstructedValuesWriteWhatWasSet) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexProtocolDialogId id;
  // Only the local half is set, and the writer leaves the remote one out until SetRemote is
  // called.
  ASSERT_NE(JexProtocolDialogIdSharedPtrConstructWithLocal(&id, 5, a), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexProtocolDialogIdWriteElement(&id, "dialogId", "", "", NS, 1, &out));
  EXPECT_STREQ(out.text, "<dialogId><local>5</local></dialogId>");
  ASSERT_NE(JexProtocolDialogIdSetRemote(&id, 9), nullptr);
  JexProtocolHeaderInfo header;
  // The header is built from the dialog id, but id remains the caller's to destruct at the end.
  ASSERT_NE(JexProtocolHeaderInfoSharedPtrConstructWithDialogId(&header, &id, a), nullptr);
  EXPECT_EQ(Write(kHeaderInfo, &header, 1, false),
            "<headerInfo><dialogId><local>5</local><remote>9</remote></dialogId></headerInfo>");
  // Written by a caller in another namespace, the children declare the schema's.
  JexStringClear(&out);
  // The output string was cleared, not destructed, so it can be written to again at once.
  EXPECT_TRUE(JexProtocolHeaderInfoWriteElement(&header, "h", "", "urn:outer", "urn:outer", 0, &out));
  EXPECT_STREQ(out.text, "<h xmlns=\"urn:outer\"><dialogId xmlns=\"" NS "\"><local>5</local>"
                         "<remote>9</remote></dialogId></h>");
  JexStringDestruct(&out);
  JexProtocolHeaderInfoDestruct(&header);
  JexProtocolDialogIdDestruct(&id);

  JexProtocolSource source;
  ASSERT_NE(JexProtocolSourceSharedPtrConstructWithIdType(&source, 3, "", a), nullptr);
  // An empty type is still written as an attribute, while dyn, which nobody has set, is missing. A
  // parsed source would say dyn="true" here.
  EXPECT_EQ(Write(kSource, &source, 0, false), "<source id=\"3\" type=\"\"></source>");
  // Setting false makes the attribute appear, so being set is tracked apart from the value.
  ASSERT_NE(JexProtocolSourceSetDyn(&source, false), nullptr);
  JexProtocolSsrcMap map;
  ASSERT_NE(JexProtocolSsrcMapSharedPtrConstruct(&map, a), nullptr);
  ASSERT_NE(JexProtocolSsrcMapSetConnId(&map, 4), nullptr);
  ASSERT_NE(JexProtocolSsrcMapSetRidCStr(&map, "l"), nullptr);
  EXPECT_TRUE(JexProtocolSsrcMapAddSsrc(&map, 10));
  EXPECT_TRUE(JexProtocolSsrcMapAddSsrc(&map, 11));
  // A null map is refused with false and does not crash.
  EXPECT_FALSE(JexProtocolSsrcMapAddSsrc(nullptr, 1));
  JexVector<JexSharedPtr> maps;
  // The values are built from the inside out: the map into its list and the list into the source,
  // then the same for the parameter and the remote control.
  JexProtocolSsrcMapVectorConstructN(&maps, 1, &map, a);
  ASSERT_NE(JexProtocolSourceSetSsrcMaps(&source, &maps), nullptr);
  JexProtocolRemoteControlParameter pan;
  ASSERT_NE(JexProtocolRemoteControlParameterSharedPtrConstructWithIdMode(&pan, "pan", "absolute", a), nullptr);
  // Only the minimum is set. It is written with six decimals, as -1.500000, and no maximum
  // appears.
  ASSERT_NE(JexProtocolRemoteControlParameterSetMin(&pan, -1.5), nullptr);
  JexProtocolRemoteControl rc;
  ASSERT_NE(JexProtocolRemoteControlSharedPtrConstructWithId(&rc, "r", a), nullptr);
  JexVector<JexSharedPtr> params;
  JexProtocolRemoteControlParameterVectorConstructN(&params, 1, &pan, a);
  ASSERT_NE(JexProtocolRemoteControlSetParameters(&rc, &params), nullptr);
  ASSERT_NE(JexProtocolSourceSetRemoteControl(&source, &rc), nullptr);
  // The maps come before the remote control, and the ssrc values in the order they were added.
  EXPECT_EQ(Write(kSource, &source, 1, false),
            "<source id=\"3\" type=\"\" dyn=\"false\"><ssrcMap connId=\"4\" rid=\"l\"><ssrc>10</ssrc>"
            "<ssrc>11</ssrc></ssrcMap><rc id=\"r\"><parameter id=\"pan\" mode=\"absolute\" min=\"-1.500000\">"
            "</parameter></rc></source>");

  // A clone changed afterwards leaves the value it was cloned from alone.
  JexProtocolSource copy;
  ASSERT_NE(JexProtocolSourceSharedPtrClone(&copy, &source), nullptr);
  ASSERT_NE(JexProtocolSourceSetNameCStr(&copy, "other"), nullptr);
  // The original is searched for the new name and the clone for the same name, so a setter that
  // did nothing would fail the second check.
  EXPECT_EQ(Write(kSource, &source, 1).find("other"), std::string::npos);
  EXPECT_NE(Write(kSource, &copy, 1).find("name=\"other\""), std::string::npos);
  // So does a setter on a handle that two owners share.
  JexProtocolSource shared;
  // A copied handle and not a clone: both may refer to one object until the setter runs, which
  // then has to leave the source as it was.
  JexProtocolSourceConstructCopy(&shared, &source);
  ASSERT_NE(JexProtocolSourceSetSecondaryId(&shared, 8), nullptr);
  EXPECT_EQ(Write(kSource, &source, 1).find("secondaryId"), std::string::npos);
  // Each handle, clone and list is destructed on its own, whether or not it was put into another
  // value.
  JexProtocolSourceDestruct(&shared);
  JexProtocolSourceDestruct(&copy);
  JexProtocolRemoteControlParameterVectorDestruct(&params);
  JexProtocolRemoteControlDestruct(&rc);
  JexProtocolRemoteControlParameterDestruct(&pan);
  JexProtocolSsrcMapVectorDestruct(&maps);
  JexProtocolSsrcMapDestruct(&map);
  JexProtocolSourceDestruct(&source);
}

TEST_F(Protocol, ParticipantTypeTextsMatchExactly) {
  // The value 99 names no participant type. It is put in before each conversion, so a failed one
  // that still wrote a value would be noticed.
  struct Case {
    const char* text;
    bool ok;
    JexProtocolParticipantType value;
  } cases[] = {{"None", true, JEX_PROTOCOLPARTICIPANTTYPE_None},
               {"Recorder", true, JEX_PROTOCOLPARTICIPANTTYPE_Recorder},
               {"Legacy", true, JEX_PROTOCOLPARTICIPANTTYPE_Legacy},
               {"Gateway", true, JEX_PROTOCOLPARTICIPANTTYPE_Gateway},
               {"Bot", true, JEX_PROTOCOLPARTICIPANTTYPE_Bot},
               {"gateway", false, 99},
               {"Bot ", false, 99},
               {"", false, 99}};
  for (const Case& c : cases) {
    JexString text;
    JexStringConstructCStr(&text, c.text, JexAllocatorGetDefault());
    JexProtocolParticipantType value = 99;
    // The match is exact: a lower-case first letter, a trailing blank and an empty text all fail.
    EXPECT_EQ(JexProtocolParticipantTypeFromString(&value, &text), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    JexStringDestruct(&text);
  }
  // A text from a peer that names no value is read as None, never left unset.
  const JexXsdSimpleValueOps* ops = JexProtocolParticipantTypeSimpleType.ops;
  void* holder = JexProtocolParticipantTypeSimpleType.create(JexAllocatorGetDefault());
  ASSERT_NE(holder, nullptr);
  JexString odd;
  JexStringConstructCStr(&odd, "gateway", JexAllocatorGetDefault());
  // The result is not looked at, since this text cannot be converted; the holder is meant to be
  // left without a value.
  ops->convert(holder, &odd);
  void* stored = JexProtocolParticipantTypeSimpleType.create(JexAllocatorGetDefault());
  ASSERT_NE(stored, nullptr);
  *(uint32_t*)stored = 77;
  // The target held 77 beforehand, so finding None proves that it was written and not merely left
  // alone. The copy still reports success.
  EXPECT_TRUE(JexBindingCopyEnumOrZero(stored, holder));
  EXPECT_EQ(*(const uint32_t*)stored, JEX_PROTOCOLPARTICIPANTTYPE_None);
  JexStringDestruct(&odd);
  JexProtocolParticipantTypeSimpleType.destroy(stored, JexAllocatorGetDefault());
  JexProtocolParticipantTypeSimpleType.destroy(holder, JexAllocatorGetDefault());

  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  // No type has the number 7, and it gives an empty element and success instead of an error. 4 is
  // written as Bot.
  EXPECT_TRUE(JexProtocolParticipantTypeWriteElement(7, "pt", "", "", "", 0, &out));
  EXPECT_TRUE(JexProtocolParticipantTypeWriteElement(4, "pt", "", "", "", 0, &out));
  EXPECT_STREQ(out.text, "<pt></pt><pt>Bot</pt>");
  JexStringDestruct(&out);
}

// Puts a property and an identity into one list to show that cloning and release go by the element
// and not by the list's name.
TEST_F(Protocol, PropertyAndIdentityListsCloneDeep) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexProtocolProperty property;
  JexProtocolIdentity identity;
  ASSERT_NE(JexProtocolPropertySharedPtrConstructWithNameValue(&property, "codec", "VP9", a), nullptr);
  ASSERT_NE(JexProtocolIdentitySharedPtrConstructWithNameVersion(&identity, "ep", "4.2", a), nullptr);
  JexVector<JexSharedPtr> list, copy;
  JexProtocolPropertyVectorConstructN(&list, 1, &property, a);
  JexProtocolIdentityVectorPushBack(&list, &identity);
  ASSERT_NE(JexXsdVectorSharedPtrClone(&copy, &list), nullptr);
  ASSERT_EQ(copy.end - copy.begin, 2);
  // A different object behind the first element means that the clone is deep and not a second
  // reference.
  EXPECT_NE(copy.begin[0].object, property.object);
  // The deleter goes along with the element, so the clone of an identity is still released as one,
  // even by the property list's destructor below.
  EXPECT_EQ(copy.begin[1].deleter, identity.deleter);
  // Changes the clone alone; the output below still has VP9 in the original list.
  ASSERT_NE(JexProtocolPropertySetValueCStr(&copy.begin[0], "VP8"), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  // The child names come from the writer called, not from the element: the property writer gives
  // the identity nm and val, and the identity writer gives the property n and v.
  EXPECT_TRUE(JexProtocolPropertyVectorWriteElements(&list, "prop", "", "", NS, 1, &out));
  EXPECT_TRUE(JexProtocolIdentityVectorWriteElements(&copy, "id", "", "", NS, 1, &out));
  EXPECT_STREQ(out.text, "<prop><nm>codec</nm><val>VP9</val></prop><prop><nm>ep</nm><val>4.2</val></prop>"
                         "<id><n>codec</n><v>VP8</v></id><id><n>ep</n><v>4.2</v></id>");
  JexStringDestruct(&out);
  JexProtocolPropertyVectorDestruct(&copy);
  JexProtocolPropertyVectorDestruct(&list);
  JexProtocolIdentityDestruct(&identity);
  JexProtocolPropertyDestruct(&property);
}

TEST_F(Protocol, RemoteControlBecomesCameraControlCapabilities) {
  JexAllocator* a = JexAllocatorGetDefault();
  // Serves as the reference for ranges that a description leaves open, so no default has to be
  // repeated here as a number.
  JexCameraControlCapabilities defaults;
  ASSERT_NE(JexCameraControlCapabilitiesConstructDefault(&defaults, a), nullptr);
  struct Case {
    const char* rc;
    // A lambda without captures converts to this pointer, which is why the defaults are passed in
    // as the second argument.
    void (*check)(const JexCameraControlCapabilities& c, const JexCameraControlCapabilities& d);
  } cases[] = {
      // Pan without tilt: no pan-tilt, default ranges; relative zoom cut to whole steps.
      {"<parameter id=\"pan\" mode=\"absolute\" min=\"-90\" max=\"90\"/>"
       "<parameter id=\"zoom\" mode=\"relative\" min=\"1.9\" max=\"5.7\"/>",
       [](const JexCameraControlCapabilities& c, const JexCameraControlCapabilities& d) {
         EXPECT_FALSE(c.panTiltHasNudge);
         EXPECT_EQ(c.panMin, d.panMin);
         EXPECT_EQ(c.tiltMax, d.tiltMax);
         EXPECT_TRUE(c.zoomHasContinuousMove);
         // 1.9 becomes 1 and 5.7 becomes 5; rounding to the nearest step would give 2 and 6.
         EXPECT_EQ(c.zoomRelativeMin, 1);
         EXPECT_EQ(c.zoomRelativeMax, 5);
         EXPECT_FALSE(c.hasPhotoCapture);
       }},
      // The later of two pan parameters counts; tilt without a range keeps the default one.
      {"<parameter id=\"pan\" mode=\"absolute\" min=\"-10\" max=\"10\"/>"
       "<parameter id=\"tilt\" mode=\"absolute\"/>"
       "<parameter id=\"pan\" mode=\"absolute\" min=\"-20.5\" max=\"20.5\"/>"
       "<parameter id=\"Zoom\" mode=\"absolute\" min=\"1\" max=\"4\"/>"
       "<action id=\"capture\"/><action id=\"other\"/>",
       [](const JexCameraControlCapabilities& c, const JexCameraControlCapabilities& d) {
         EXPECT_TRUE(c.panTiltHasNudge);
         // The first pan parameter said -10, so this value shows that the later one replaced it.
         // Absolute ranges keep their fraction, unlike the relative steps above.
         EXPECT_EQ(c.panMin, -20.5);
         EXPECT_EQ(c.panMax, 20.5);
         EXPECT_EQ(c.tiltMin, d.tiltMin);
         // The parameter is spelled Zoom with a capital letter, which does not match, so its
         // absolute mode has no effect.
         EXPECT_FALSE(c.zoomHasNudge);
         EXPECT_TRUE(c.hasPhotoCapture);
       }},
      // Relative pan and tilt, one beyond the 32-bit range; presets need index and name.
      {"<parameter id=\"pan\" mode=\"relative\" min=\"-1e300\" max=\"1e300\"/>"
       "<parameter id=\"tilt\" mode=\"relative\" min=\"-3\" max=\"3\"/>"
       "<CameraPresets><Index>2</Index><Name>Door</Name></CameraPresets>"
       "<CameraPresets><Name>No index</Name></CameraPresets><CameraPresets><Index>3</Index></CameraPresets>",
       [](const JexCameraControlCapabilities& c, const JexCameraControlCapabilities&) {
         EXPECT_TRUE(c.panTiltHasContinuousMove);
         // 1e300 is far outside an int32_t, and converting such a double directly is undefined
         // behaviour in C++. The result has to be clamped to the limits of the type.
         EXPECT_EQ(c.panRelativeMin, INT32_MIN);
         EXPECT_EQ(c.panRelativeMax, INT32_MAX);
         EXPECT_EQ(c.tiltRelativeMin, -3);
         // Of the three presets one lacks the index and one the name, which leaves one. The ASSERT
         // keeps the lines below from reading an empty list.
         ASSERT_EQ(c.presets.end - c.presets.begin, 1);
         EXPECT_EQ(c.presets.begin[0].index, 2);
         EXPECT_STREQ(c.presets.begin[0].name.text, "Door");
       }},
  };
  for (const Case& k : cases) {
    std::string text = std::string("<source xmlns=\"" NS "\" id=\"1\" type=\"video\"><rc id=\"cam\">") + k.rc +
                       "</rc></source>";
    JexSharedPtr* source = Parse(kSource, text);
    ASSERT_NE(source, nullptr) << text;
    // The element holds the attributes' and children's content in an object of its own, and the
    // remote control is a member of that content.
    const auto* content = (const JexProtocolSourceContent*)((const JexProtocolSourceElement*)source->object)
                              ->content.object;
    JexCameraControlCapabilities c;
    // Receives a pointer to the control's id. It is read before the source is freed and is not
    // destructed here.
    const JexString* id = nullptr;
    ASSERT_NE(JexProtocolRemoteControlToCameraControlCapabilities(&c, &id, &content->rc, a), nullptr);
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id->text, "cam");
    k.check(c, defaults);
    JexCameraControlCapabilitiesDestruct(&c);
    Free(kSource, source);
  }
  // A failed allocation anywhere in the conversion leaves nothing behind.
  JexSharedPtr* source = Parse(kSource, kSource_);
  ASSERT_NE(source, nullptr);
  // A static variable can be used in the lambda below without being captured.
  static const JexSharedPtr* rc;
  rc = &((const JexProtocolSourceContent*)((const JexProtocolSourceElement*)source->object)->content.object)->rc;
  JexTestForEachAllocationFailure([](JexAllocator* fa) {
    JexCameraControlCapabilities made;
    // The id output is optional, and null is passed for it here.
    if (JexProtocolRemoteControlToCameraControlCapabilities(&made, nullptr, rc, fa) == nullptr) return false;
    // The source has two presets, one of them without an index, so one is left.
    EXPECT_EQ(made.presets.end - made.presets.begin, 1);
    JexCameraControlCapabilitiesDestruct(&made);
    return true;
  });
  Free(kSource, source);
  JexCameraControlCapabilities c;
  // Without a remote control there is no result, and c is not constructed, so it is not destructed
  // either.
  EXPECT_EQ(JexProtocolRemoteControlToCameraControlCapabilities(&c, nullptr, nullptr, a), nullptr);
  JexCameraControlCapabilitiesDestruct(&defaults);
}

// Fixes the schema, so the test below passes only the folder and the text.
bool Xmllint(JexTestTempFolder& temp, const std::string& xml) {
  return jextest::Xmllint(temp, xml, JEX_TEST_GENERATED_DIR "/jex/scel/jexprotocol.xsd");
}

TEST_F(Protocol, WrittenDocumentsAreValid) {
  JexTestTempFolder temp("jexprotocol");
  const std::pair<Root, const char*> docs[] = {
      {kSource, kSource_}, {kHeaderInfo, kHeader}, {kShowParameters, kShow}, {kVersionMismatch, kMismatch}};
  for (const auto& d : docs) {
    EXPECT_TRUE(Xmllint(temp, Reparse(d.first, d.second, 0)));
    // The short form has to satisfy the same schema as the long one.
    EXPECT_TRUE(Xmllint(temp, Reparse(d.first, d.second, 1)));
  }
}

// Moves the failing allocation one further each round until a parse completes without reaching it.
// The source is used because its maps, properties and remote control nest deepest.
TEST_F(Protocol, ParsingSurvivesEveryAllocationFailure) {
  const std::string text = kSource_;
  bool finished = false;
  for (JexSizeT n = 1; n <= 5000 && !finished; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    // A handle without an object comes back as null from Parse, so it is counted as a failure and
    // its memory is already returned.
    JexSharedPtr* h = Parse(kSource, text, allocator.Get());
    if (h != nullptr) {
      EXPECT_FALSE(allocator.FailureHit()) << "a source although allocation " << n << " failed";
      if (!allocator.FailureHit()) finished = true;
      // Freed with the round's own allocator, and before its problems are read.
      Free(kSource, h, allocator.Get());
    } else {
      EXPECT_TRUE(allocator.FailureHit()) << "no source although nothing failed";
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  EXPECT_TRUE(finished);
}

TEST_F(Protocol, ConstructorsUndoEverythingOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexProtocolSource s;
    if (JexProtocolSourceSharedPtrConstructWithIdType(&s, 1, "audio", a) == nullptr) return false;
    bool ok = JexProtocolSourceSetIdStrCStr(&s, "a-1") != nullptr;
    JexProtocolSource clone;
    // The clone is tried only if the setter succeeded, so ok is true afterwards only if a clone
    // exists to destruct. The source itself is destructed either way.
    ok = ok && JexProtocolSourceSharedPtrClone(&clone, &s) != nullptr;
    if (ok) JexProtocolSourceDestruct(&clone);
    JexProtocolSourceDestruct(&s);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexProtocolVersionMismatch v;
    if (JexProtocolVersionMismatchSharedPtrConstructWithIdVersion(&v, "scip", 2, a) == nullptr) return false;
    JexProtocolVersionMismatchDestruct(&v);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexProtocolSsrcMap m;
    if (JexProtocolSsrcMapSharedPtrConstruct(&m, a) == nullptr) return false;
    // Adding a number needs memory and can fail; the map remains valid then and still has to be
    // destructed.
    bool ok = JexProtocolSsrcMapAddSsrc(&m, 1);
    JexProtocolSsrcMapDestruct(&m);
    return ok;
  });
}

}  // namespace

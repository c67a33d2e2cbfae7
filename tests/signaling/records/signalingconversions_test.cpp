/*
 * Checks the conversions between signaling records (sources, camera control capabilities, show
 * parameters, name and value lists) and the protocol elements that carry them behind shared
 * pointers. The round trip tests turn a record into an element, in places look inside it through
 * two accessor templates, then read it back and compare. The stream test starts from the element
 * instead: BuildSourceElement makes one from a table row and DescribeSource flattens the record
 * read from it to a line of text. Source readings are repeated under failing allocations, where a
 * result counts as success only if nothing is missing from it.
 */
#include "jex/signaling/jexsignalingconversions.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/scel/jexscel.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstringpair.h"
#include "tests/common/failingallocator.h"

namespace signalingconversions_test {

namespace {

class SignalingConversionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
    // Comes up last and goes down first, since the teardown mirrors this order.
    ASSERT_TRUE(JexScelInitialize());
  }
  static void TearDownTestSuite() {
    JexScelUninitialize();
    JexSignalingUninitialize();
    JexOsUninitialize();
  }
  // Elements are reference held, so an element, list or record that a test forgets to destruct
  // keeps its memory past this point.
  void TearDown() override { EXPECT_EQ(fa_.Problems(), ""); }
  JexTestFailingAllocator fa_;
};

// Wraps the characters with no allocator. The tests pass string literals only and never destruct
// the result.
JexString Text(const char* s) {
  JexString x;
  JexStringWrapCStrLen(&x, s, strlen(s), nullptr);
  return x;
}

// The casts are unchecked: Element must be the type that h really holds, and Part the type of its
// attributes. The pointer is good only while h keeps the element alive.
template <typename Element, typename Part>
const Part* AttributesOf(const JexSharedPtr* h) {
  return (const Part*)((const Element*)h->object)->attributes.object;
}
// The same for the child content, under the same conditions.
template <typename Element, typename Part>
const Part* ContentOf(const JexSharedPtr* h) {
  return (const Part*)((const Element*)h->object)->content.object;
}

TEST_F(SignalingConversionsTest, SourceRoundTripKeepsEveryField) {
  JexString id = Text("camera-1");
  JexSource s;
  ASSERT_NE(JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &id, fa_.Get()), nullptr);
  JexStringAssignCStr(&s.name, "Front");
  JexStringAssignCStr(&s.signal, "main");
  JexStringAssignCStr(&s.remoteControlId, "rc1");
  s.cameraControl.zoomHasNudge = true;
  s.cameraControl.zoomMin = 1;
  s.cameraControl.zoomMax = 8;
  // False is the telling value here, because an element without this attribute reads back as true.
  s.dyn = false;
  // A newly constructed source already has one stream, so it is filled in place and nothing is
  // pushed.
  s.streams.begin[0].ssrc = 1000;
  s.streams.begin[0].connId = 2;
  s.streams.begin[0].hasConnId = true;
  JexStringAssignCStr(&s.streams.begin[0].rid, "hi");
  JexStringPair p;
  ASSERT_NE(JexStringPairConstructCStr(&p, "k", "v", fa_.Get()), nullptr);
  ASSERT_TRUE(JexSourceSetProperty(&s, &p));
  JexStringPairDestruct(&p);

  JexProtocolSource element;
  ASSERT_NE(JexSourceToProtocolSource(&element, &s, fa_.Get()), nullptr);
  auto* a = AttributesOf<JexProtocolSourceElement, JexProtocolSourceAttributes>(&element);
  // The element's numeric id is the SSRC of the first stream. The text id "camera-1" travels
  // separately and is checked after reading back.
  EXPECT_EQ(a->id, 1000u);
  EXPECT_STREQ(JexStringGetCStr(&a->type), "video");
  // The stream has no secondary SSRC, so the attribute is left out, yet the map below still lists
  // two SSRCs with 0 in the second place.
  EXPECT_EQ(a->presence & JEX_PROTOCOLSOURCEATTRIBUTES_SECONDARYID, 0u);
  auto* c = ContentOf<JexProtocolSourceElement, JexProtocolSourceContent>(&element);
  ASSERT_EQ(JexVectorGetSize(&c->ssrcMap), 1u);
  auto* map = ContentOf<JexProtocolSsrcMapElement, JexProtocolSsrcMapContent>(&c->ssrcMap.begin[0]);
  ASSERT_EQ(JexVectorGetSize(&map->ssrc), 2u);
  EXPECT_EQ(map->ssrc.begin[1], 0u);

  JexSource back;
  ASSERT_NE(JexSourceConstructFromProtocolSource(&back, &element, fa_.Get()), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&back.id), "camera-1");
  EXPECT_STREQ(JexStringGetCStr(&back.name), "Front");
  EXPECT_STREQ(JexStringGetCStr(&back.remoteControlId), "rc1");
  EXPECT_TRUE(back.cameraControl.zoomHasNudge);
  EXPECT_EQ(back.cameraControl.zoomMax, 8);
  EXPECT_FALSE(back.dyn);
  ASSERT_EQ(JexVectorGetSize(&back.streams), 1u);
  EXPECT_EQ(back.streams.begin[0].ssrc, 1000u);
  // The one member that does not come back as it went out: the 0 written to fill the map is read
  // as a secondary SSRC that is present.
  EXPECT_TRUE(back.streams.begin[0].hasSecondarySsrc);
  EXPECT_EQ(back.streams.begin[0].secondarySsrc, 0u);
  EXPECT_EQ(back.streams.begin[0].connId, 2);
  EXPECT_STREQ(JexStringGetCStr(&back.streams.begin[0].rid), "hi");
  ASSERT_EQ(JexVectorGetSize(&back.properties), 1u);
  EXPECT_STREQ(JexStringGetCStr(&back.properties.begin[0].second), "v");
  JexSourceDestruct(&back);
  JexSharedPtrDestruct(&element);
  JexSourceDestruct(&s);
}

TEST_F(SignalingConversionsTest, ElementWithoutMapsAndARemoteControlOnAudio) {
  JexProtocolSource element;
  // The capital letter matters: the type is expected to be recognised as audio regardless of case.
  ASSERT_NE(JexProtocolSourceSharedPtrConstructWithIdType(&element, 5, "Audio", fa_.Get()), nullptr);
  ASSERT_NE(JexProtocolSourceSetSecondaryId(&element, 7), nullptr);
  JexProtocolRemoteControl rc;
  JexCameraControlCapabilities caps;
  ASSERT_NE(JexCameraControlCapabilitiesConstructDefault(&caps, fa_.Get()), nullptr);
  caps.zoomHasNudge = true;
  JexString rcId = Text("rc");
  ASSERT_NE(JexCameraControlCapabilitiesToRemoteControl(&rc, &rcId, &caps, fa_.Get()), nullptr);
  ASSERT_NE(JexProtocolSourceSetRemoteControl(&element, &rc), nullptr);
  JexSource s;
  ASSERT_NE(JexSourceConstructFromProtocolSource(&s, &element, fa_.Get()), nullptr);
  // With no text id on the element, the numeric id 5 becomes the id in decimal.
  EXPECT_STREQ(JexStringGetCStr(&s.id), "5");
  EXPECT_EQ(s.type, JEX_SOURCETYPE_InteractiveAudio);
  // The element does carry a remote control, but the reading drops it for an audio source, both
  // the id and the capabilities.
  EXPECT_TRUE(JexStringIsEmpty(&s.remoteControlId));
  EXPECT_FALSE(JexCameraControlCapabilitiesHasAny(&s.cameraControl));
  // Without SSRC maps the single stream is made from the element's own ids, 5 as the SSRC and 7 as
  // the secondary.
  ASSERT_EQ(JexVectorGetSize(&s.streams), 1u);
  EXPECT_EQ(s.streams.begin[0].ssrc, 5u);
  EXPECT_EQ(s.streams.begin[0].secondarySsrc, 7u);
  EXPECT_TRUE(s.streams.begin[0].hasSecondarySsrc);
  EXPECT_TRUE(s.dyn);
  JexSourceDestruct(&s);
  // An unknown type is refused.
  JexProtocolSource other;
  ASSERT_NE(JexProtocolSourceSharedPtrConstructWithIdType(&other, 5, "smell", fa_.Get()), nullptr);
  // A refused reading leaves nothing to destruct, so s, already destructed above, is only used as
  // storage.
  EXPECT_EQ(JexSourceConstructFromProtocolSource(&s, &other, fa_.Get()), nullptr);
  JexSharedPtrDestruct(&other);
  JexCameraControlCapabilitiesDestruct(&caps);
  JexSharedPtrDestruct(&rc);
  JexSharedPtrDestruct(&element);
}

TEST_F(SignalingConversionsTest, RemoteControlParametersFollowTheFlags) {
  struct Case {
    bool panTilt, zoom, panTiltSteps, zoomSteps, photo;
    const char* parameters;
    size_t actions;
  };
  // Absolute parameters come before relative ones, and within each group the order is pan, tilt,
  // zoom. Photo capture adds an action and no parameter, so the second row has two parameters and
  // one action.
  const Case cases[] = {
      {false, true, false, false, false, "zoom/absolute,", 0},
      {true, false, false, false, true, "pan/absolute,tilt/absolute,", 1},
      {true, true, true, true, false,
       "pan/absolute,tilt/absolute,zoom/absolute,pan/relative,tilt/relative,zoom/relative,", 0},
  };
  for (const Case& k : cases) {
    JexCameraControlCapabilities caps;
    ASSERT_NE(JexCameraControlCapabilitiesConstructDefault(&caps, fa_.Get()), nullptr);
    // The nudge flags produce the absolute parameters and the continuous move flags the relative
    // ones.
    caps.panTiltHasNudge = k.panTilt;
    caps.zoomHasNudge = k.zoom;
    caps.panTiltHasContinuousMove = k.panTiltSteps;
    caps.zoomHasContinuousMove = k.zoomSteps;
    caps.hasPhotoCapture = k.photo;
    // Set in every row, though only the last one turns on pan and tilt steps. The comparison at
    // the end has to hold for the other rows too, whose elements have no relative parameter.
    caps.panRelativeMin = -3;
    caps.panRelativeMax = 3;
    JexString id = Text("x");
    JexProtocolRemoteControl rc;
    ASSERT_NE(JexCameraControlCapabilitiesToRemoteControl(&rc, &id, &caps, fa_.Get()), nullptr);
    auto* c = ContentOf<JexProtocolRemoteControlElement, JexProtocolRemoteControlContent>(&rc);
    std::string names;
    for (const JexSharedPtr* p = c->parameter.begin; p != c->parameter.end; ++p) {
      auto* a = AttributesOf<JexProtocolRemoteControlParameterElement,
                             JexProtocolRemoteControlParameterAttributes>(p);
      names += std::string(JexStringGetCStr(&a->id)) + "/" + JexStringGetCStr(&a->mode) + ",";
    }
    EXPECT_EQ(names, k.parameters);
    EXPECT_EQ(JexVectorGetSize(&c->action), k.actions);
    JexCameraControlCapabilities back;
    // Receives a pointer that is not destructed here, and it is read while rc is still alive.
    const JexString* backId = nullptr;
    ASSERT_NE(JexProtocolRemoteControlToCameraControlCapabilities(&back, &backId, &rc, fa_.Get()),
              nullptr);
    ASSERT_NE(backId, nullptr);
    EXPECT_STREQ(JexStringGetCStr(backId), "x");
    EXPECT_TRUE(JexCameraControlCapabilitiesEqual(&back, &caps));
    JexCameraControlCapabilitiesDestruct(&back);
    JexSharedPtrDestruct(&rc);
    JexCameraControlCapabilitiesDestruct(&caps);
  }
}

TEST_F(SignalingConversionsTest, ShowParametersWriteOnlyTheFlaggedMembers) {
  JexShowParameters p{};
  // One flag covers two members each time: WindowSize stands for width and height, WindowSizeRange
  // for minWidth and minHeight.
  p.flags = JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_WindowSizeRange;
  p.width = 1280;
  p.height = 720;
  p.minWidth = 320;
  p.minHeight = 180;
  p.frameRate = 30;  // bit clear: not written
  JexProtocolShowParameters h;
  ASSERT_NE(JexShowParametersToProtocol(&h, &p, fa_.Get()), nullptr);
  auto* c = ContentOf<JexProtocolShowParametersElement, JexProtocolShowParametersContent>(&h);
  // Compared for equality, not masked, so any further member written would fail the test.
  EXPECT_EQ(c->presence, JEX_PROTOCOLSHOWPARAMETERSCONTENT_WINDOWSIZE |
                             JEX_PROTOCOLSHOWPARAMETERSCONTENT_MINWINDOWSIZE);
  JexShowParameters back;
  JexShowParametersFromProtocol(&back, &h, fa_.Get());
  // Holds although p has a frame rate of 30 that was never written: members whose flag is clear do
  // not count in the comparison.
  EXPECT_TRUE(JexShowParametersEqual(&back, &p));
  JexSharedPtrDestruct(&h);

  JexShowParameters all{};
  // Eleven bits for thirteen members, since the two size pairs share a flag each. The values 1 to
  // 13 are all different, so two members swapped on the way would be noticed.
  all.flags = 0x7FF;
  all.preference = 1, all.width = 2, all.height = 3, all.frameRate = 4, all.pixelRate = 5;
  all.bandwidth = 6, all.minWidth = 7, all.minHeight = 8, all.minFrameRate = 9;
  all.minPixelRate = 10, all.minBandwidth = 11, all.tradeoff = 12, all.connId = 13;
  ASSERT_NE(JexShowParametersToProtocol(&h, &all, fa_.Get()), nullptr);
  JexShowParametersFromProtocol(&back, &h, fa_.Get());
  EXPECT_TRUE(JexShowParametersEqual(&back, &all));
  JexSharedPtrDestruct(&h);
}

TEST_F(SignalingConversionsTest, NameValueListsRoundTrip) {
  JexVector<JexNameValue> pairs, back;
  JexVectorNameValueConstructDefault(&pairs, fa_.Get());
  JexVectorNameValueConstructDefault(&back, fa_.Get());
  // The second pair has an empty value, which must survive as a pair of its own and not vanish.
  for (auto kv : {std::pair{"ZelkaTechnology", "2.0"}, std::pair{"feature", ""}}) {
    JexNameValue nv;
    ASSERT_NE(JexNameValueConstruct(&nv, kv.first, kv.second, fa_.Get()), nullptr);
    ASSERT_TRUE(JexVectorNameValuePushBack(&pairs, &nv));
    JexNameValueDestruct(&nv);
  }
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, fa_.Get());
  // A null source vector is answered with null, and the list stays usable for the real call that
  // follows.
  EXPECT_EQ(JexVectorNameValueToProtocolList(&list, nullptr), nullptr);
  ASSERT_EQ(JexVectorNameValueToProtocolList(&list, &pairs), &list);
  ASSERT_EQ(JexVectorNameValueFromProtocolList(&back, &list), &back);
  ASSERT_EQ(JexVectorGetSize(&back), 2u);
  EXPECT_TRUE(JexVectorNameValueHasValue(&back, "ZelkaTechnology", "2.0"));
  EXPECT_TRUE(JexVectorNameValueHasValue(&back, "feature", ""));
  JexVectorSharedVoidPtrDestruct(&list);
  JexVectorNameValueDestruct(&pairs);
  JexVectorNameValueDestruct(&back);
}

// The record and its element are built from the plain heap, so failures strike only the reading
// under test.
TEST_F(SignalingConversionsTest, SourceReadingUndoesOnAllocationFailure) {
  JexAllocator* heap = JexMemoryGetAllocator();
  JexString id = Text("a-long-enough-source-identifier");
  JexSource s;
  // Video, because an audio source would lose its remote control in the reading and never compare
  // equal.
  ASSERT_NE(JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &id, heap), nullptr);
  JexStringAssignCStr(&s.name, "a long enough display name");
  s.cameraControl.zoomHasNudge = true;
  JexStringAssignCStr(&s.remoteControlId, "remote-control-identifier");
  // A stream as the element form carries it: both SSRCs and a connection.
  s.streams.begin[0].hasSecondarySsrc = true;
  s.streams.begin[0].secondarySsrc = 9;
  s.streams.begin[0].hasConnId = true;
  s.streams.begin[0].connId = 3;
  JexStringPair p;
  ASSERT_NE(JexStringPairConstructCStr(&p, "property-name", "property-value", heap), nullptr);
  ASSERT_TRUE(JexSourceSetProperty(&s, &p));
  JexStringPairDestruct(&p);
  JexProtocolSource element;
  ASSERT_NE(JexSourceToProtocolSource(&element, &s, heap), nullptr);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSource back;
    // Null means the reading was refused and back holds nothing, so there is nothing to destruct.
    if (JexSourceConstructFromProtocolSource(&back, &element, a) == nullptr) return false;
    bool equal = JexSourceEqual(&back, &s);
    JexSourceDestruct(&back);
    // A conversion that lost a member under a failed allocation reports
    // success only when nothing was lost.
    return equal;
  });
  JexSharedPtrDestruct(&element);
  JexSourceDestruct(&s);
}

// One ssrc map of an element: its list of SSRCs, and a connection and rid
// when given (connId < 0, rid null: absent).
struct MapRow {
  std::vector<uint32_t> ssrcs;
  // Wider than the 32-bit id it carries, so that -1 can mean absent without taking a value from
  // the valid range.
  int64_t connId;
  const char* rid;
};

// The element a table row describes: numeric id 40, secondary id 41 when
// asked, idStr, name and signal when given, dyn when not -1.
bool BuildSourceElement(JexProtocolSource* element, const char* type, bool secondary,
                        const char* idStr, const char* name, const char* signal, int dyn,
                        const std::vector<MapRow>& maps, JexAllocator* a) {
  if (JexProtocolSourceSharedPtrConstructWithIdType(element, 40, type, a) == nullptr) return false;
  // The results of the setters are dropped on purpose of the caller's check: a value that was not
  // stored shows up as a difference in the described text.
  if (secondary) (void)JexProtocolSourceSetSecondaryId(element, 41);
  if (idStr != nullptr) (void)JexProtocolSourceSetIdStrCStr(element, idStr);
  if (name != nullptr) (void)JexProtocolSourceSetNameCStr(element, name);
  if (signal != nullptr) (void)JexProtocolSourceSetSignalCStr(element, signal);
  if (dyn >= 0) (void)JexProtocolSourceSetDyn(element, dyn != 0);
  // Leaves the element with no map list at all, which is the form that makes the reading fall back
  // on ids 40 and 41.
  if (maps.empty()) return true;
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, a);
  for (const MapRow& m : maps) {
    JexProtocolSsrcMap map;
    if (JexProtocolSsrcMapSharedPtrConstruct(&map, a) == nullptr) continue;
    for (uint32_t ssrc : m.ssrcs) (void)JexProtocolSsrcMapAddSsrc(&map, ssrc);
    if (m.connId >= 0) (void)JexProtocolSsrcMapSetConnId(&map, (uint32_t)m.connId);
    if (m.rid != nullptr) (void)JexProtocolSsrcMapSetRidCStr(&map, m.rid);
    (void)JexVectorSharedVoidPtrPushBack(&list, &map);
    // Gives up only this handle; the list still needs the map when it is set on the element below.
    JexSharedPtrDestruct(&map);
  }
  bool ok = JexProtocolSourceSetSsrcMaps(element, &list) != nullptr;
  JexVectorSharedVoidPtrDestruct(&list);
  return ok;
}

// id|name|signal|dyn|streams, each stream "ssrc/secondary/connection/rid"
// with '-' for a member whose flag is not set.
std::string DescribeSource(const JexSource* s) {
  // A source with id 40, no name or signal, dyn set and one plain stream gives "40|||dyn|40/-/-/".
  // The last field is empty because a rid has no flag and is printed as it is.
  std::string d = std::string(JexStringGetCStr(&s->id)) + "|" + JexStringGetCStr(&s->name) + "|" +
                  JexStringGetCStr(&s->signal) + "|" + (s->dyn ? "dyn" : "fixed") + "|";
  for (const JexSourceStream* t = s->streams.begin; t != s->streams.end; ++t) {
    if (t != s->streams.begin) d += ";";
    d += std::to_string(t->ssrc) + "/" +
         (t->hasSecondarySsrc ? std::to_string(t->secondarySsrc) : std::string("-")) + "/" +
         (t->hasConnId ? std::to_string(t->connId) : std::string("-")) + "/" +
         JexStringGetCStr(&t->rid);
  }
  return d;
}

TEST_F(SignalingConversionsTest, SourceStreamsFromEveryFormOfMaps) {
  struct Case {
    const char* what;
    bool secondary;
    const char* idStr;
    const char* name;
    const char* signal;
    int dyn;
    std::vector<MapRow> maps;
    const char* expected;
  };
  // A map gives a stream from its first two SSRCs, so {3, 4, 9} becomes 3/4, and a map with fewer
  // than two gives none. Once maps exist, the secondary id 41 is not used. A map without a
  // connection reads as connection 0 with its flag set. Connection ids keep their low 16 bits:
  // 70000 - 65536 = 4464. If every map is short, the stream a new source starts with remains,
  // printed as 0/-/-/.
  const Case cases[] = {
      {"no maps, no secondary id", false, nullptr, nullptr, nullptr, -1, {}, "40|||dyn|40/-/-/"},
      {"no maps, a secondary id", true, "cam", "Front", "sig", 0, {}, "cam|Front|sig|fixed|40/41/-/"},
      {"one map", false, "cam", nullptr, nullptr, 1, {{{7, 8}, 3, "hi"}}, "cam|||dyn|7/8/3/hi"},
      {"a map without connection or rid", true, nullptr, nullptr, nullptr, -1, {{{7, 8}, -1, nullptr}},
       "40|||dyn|7/8/0/"},
      {"three maps in order", false, "s", nullptr, nullptr, -1,
       {{{1, 2}, 5, "a"}, {{3, 4, 9}, 6, nullptr}, {{5, 6}, 70000, "c"}},
       "s|||dyn|1/2/5/a;3/4/6/;5/6/4464/c"},
      {"short maps give no stream", true, "s", nullptr, nullptr, -1,
       {{{1}, 5, "a"}, {{3, 4}, 6, "b"}, {{}, 7, nullptr}, {{8, 9}, 1, nullptr}},
       "s|||dyn|3/4/6/b;8/9/1/"},
      {"only short maps keep the new stream", true, "s", nullptr, nullptr, -1,
       {{{1}, 5, "a"}, {{}, 7, nullptr}}, "s|||dyn|0/-/-/"},
  };
  for (const Case& c : cases) {
    // Adds the row's description to any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.what);
    JexProtocolSource element;
    ASSERT_TRUE(BuildSourceElement(&element, "video", c.secondary, c.idStr, c.name, c.signal, c.dyn,
                                   c.maps, fa_.Get()));
    JexSource s;
    ASSERT_NE(JexSourceConstructFromProtocolSource(&s, &element, fa_.Get()), nullptr);
    EXPECT_EQ(DescribeSource(&s), c.expected);
    JexSourceDestruct(&s);
    // Under every allocation failure the reading is refused whole, with
    // nothing held.
    JexTestForEachAllocationFailure([&](JexAllocator* a) {
      JexSource back;
      if (JexSourceConstructFromProtocolSource(&back, &element, a) == nullptr) return false;
      // A record that came back without one of its values counts as a failed run, just like null.
      bool same = DescribeSource(&back) == c.expected;
      JexSourceDestruct(&back);
      return same;
    });
    JexSharedPtrDestruct(&element);
  }
}

}  // namespace

}  // namespace signalingconversions_test

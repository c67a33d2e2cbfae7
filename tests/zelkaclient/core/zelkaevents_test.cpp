#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaevents.h"
#include "tests/common/failingallocator.h"

namespace {

std::string Serialize(const JexJson* value) {
  JexString text;
  JexStringConstructDefault(&text, JexMemoryGetAllocator());
  EXPECT_TRUE(JexJsonSerialize(value, &text));
  std::string out = JexStringGetCStr(&text);
  JexStringDestruct(&text);
  return out;
}

class ZelkaEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_NE(ZelkaEndpointEventsConstructDefault(&events_, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override { ZelkaEndpointEventsDestruct(&events_); }
  // Both lists as JSON texts.
  std::pair<std::string, std::string> Json(ZelkaEndpointEventsMark* mark = nullptr) {
    JexJson library, application;
    JexJsonConstructArray(&library, JexMemoryGetAllocator());
    JexJsonConstructArray(&application, JexMemoryGetAllocator());
    EXPECT_TRUE(ZelkaEndpointEventsToJsonMarked(&events_, &library, &application, mark));
    auto out = std::make_pair(Serialize(&library), Serialize(&application));
    JexJsonDestruct(&library);
    JexJsonDestruct(&application);
    return out;
  }
  ZelkaEndpointEvents events_;
};

TEST_F(ZelkaEventsTest, LibraryAndApplicationEventsLandInTheirOwnArrays) {
  const char* route[] = {"room-1"};
  const char* app[] = {"a", "b"};
  JexTime before = JexTimeGetCurrentSystemTime();
  ASSERT_TRUE(ZelkaEndpointEventsNotifyEventCStr(&events_, "MediaRouteAcquired", route, 1, true));
  ASSERT_TRUE(ZelkaEndpointEventsNotifyEventCStr(&events_, "AppThing", app, 2, false));
  ZelkaEvent* e = events_.libraryEvents.begin;
  EXPECT_GE(e->time, before);
  EXPECT_LE(e->time, JexTimeGetCurrentSystemTime());
  auto json = Json();
  // Members in the object's own order: compared as parsed documents.
  std::string expected = "[{\"event\":\"MediaRouteAcquired\",\"params\":[\"room-1\"],\"time\":" +
                         std::to_string(e->time) + "}]";
  JexJson want, got;
  ASSERT_NE(JexJsonConstruct(&want, expected.c_str(), JexMemoryGetAllocator()), nullptr);
  ASSERT_NE(JexJsonConstruct(&got, json.first.c_str(), JexMemoryGetAllocator()), nullptr);
  EXPECT_TRUE(JexJsonEqual(&want, &got)) << json.first;
  JexJsonDestruct(&want);
  JexJsonDestruct(&got);
  EXPECT_NE(json.second.find("\"params\":[\"a\",\"b\"]"), std::string::npos) << json.second;
  EXPECT_NE(json.second.find("\"event\":\"AppThing\""), std::string::npos);
  // Writing keeps the events; a clear empties both lists.
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&events_, true), 1u);
  ZelkaEndpointEventsClear(&events_);
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&events_, true), 0u);
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&events_, false), 0u);
}

TEST_F(ZelkaEventsTest, AReportClearsOnlyWhatItCarried) {
  ASSERT_TRUE(ZelkaEndpointEventsNotifyEventCStr(&events_, "Mute", nullptr, 0, true));
  ZelkaEndpointEventsMark mark;
  Json(&mark);
  // Recorded while the report was being sent: kept for the next one.
  ASSERT_TRUE(ZelkaEndpointEventsNotifyEventCStr(&events_, "MediaEnabled", nullptr, 0, true));
  ASSERT_TRUE(ZelkaEndpointEventsNotifyEventCStr(&events_, "Late", nullptr, 0, false));
  ZelkaEndpointEventsClearTo(&events_, &mark);
  ASSERT_EQ(ZelkaEndpointEventsGetCount(&events_, true), 1u);
  EXPECT_STREQ(JexStringGetCStr(&events_.libraryEvents.begin->name), "MediaEnabled");
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&events_, false), 1u);
}

TEST_F(ZelkaEventsTest, ListsAreBoundedDroppingTheOldest) {
  ZelkaEndpointEventsMark mark;
  ASSERT_TRUE(ZelkaEndpointEventsNotifyEventCStr(&events_, "first", nullptr, 0, true));
  Json(&mark);
  for (int i = 0; i < ZELKA_EVENTS_MAX + 5; ++i) {
    std::string n = std::to_string(i);
    const char* p[] = {n.c_str()};
    ASSERT_TRUE(ZelkaEndpointEventsNotifyEventCStr(&events_, "MaxRemoteSourcesChanged", p, 1, true));
  }
  ASSERT_EQ(ZelkaEndpointEventsGetCount(&events_, true), (JexSizeT)ZELKA_EVENTS_MAX);
  EXPECT_STREQ(JexStringGetCStr(events_.libraryEvents.begin->params.begin), "5");
  EXPECT_EQ(events_.dropped, 6u);
  // The report's event is gone already: its clear removes nothing newer.
  ZelkaEndpointEventsClearTo(&events_, &mark);
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&events_, true), (JexSizeT)ZELKA_EVENTS_MAX);
}

TEST(ZelkaEventsDeviceStatus, ParametersByDeviceAndMuteType) {
  struct Case {
    int32_t type;
    bool on;
    int32_t mute;
    const char* selected;
    bool ok;
    std::vector<std::string> params;
  } cases[] = {
      {0, true, 2, "Cam A", true, {"On", "Camera", "Cam A"}},
      {1, true, 1, nullptr, true, {"On", "Hardmute", "Mic", "None"}},
      {4, false, 0, "Spk", true, {"Off", "Softmute", "Speaker", "Spk"}},
      {2, true, 0, "x", false, {}},
  };
  for (const Case& c : cases) {
    JexVector<JexString> params;
    JexVectorStringConstructDefault(&params, JexMemoryGetAllocator());
    EXPECT_EQ(ZelkaEndpointEventsComposeDeviceStatus(&params, c.type, c.on, c.mute, c.selected),
              c.ok);
    std::vector<std::string> got;
    for (JexString* p = params.begin; p != params.end; ++p) got.push_back(JexStringGetCStr(p));
    EXPECT_EQ(got, c.params) << c.type;
    JexVectorStringDestruct(&params);
  }
}

TEST(ZelkaEventsAllocation, RecordingFailingAtEachAllocationLeavesNothing) {
  ASSERT_TRUE(JexMutexInitialize());
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaEndpointEvents events;
    if (ZelkaEndpointEventsConstructDefault(&events, a) == nullptr) return false;
    const char* p[] = {"one", "two"};
    bool ok = ZelkaEndpointEventsNotifyEventCStr(&events, "DeviceChanged", p, 2, true) &&
              ZelkaEndpointEventsGetCount(&events, true) == 1;
    ZelkaEndpointEventsDestruct(&events);
    return ok;
  });
}

}  // namespace

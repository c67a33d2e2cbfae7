// The user's part of the endpoint's statistics (its service, its rooms,
// its latency test) and the endpoint's message classes reaching the
// user's rooms.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"

namespace {

// Builds an endpoint, a user signed in through a scripted service and one room, then reads the
// user's statistics in two ways: parsed from the endpoint's JSON text, and directly as a
// ZelkaUserStats record. The fixture holds the three objects as shared handles and releases them
// in the order room, user, endpoint, draining the endpoint's worker before the endpoint goes. Each
// test calls ListRoom first, since SetUp leaves the room handle empty.
JexAllocator* StatsHeap() { return JexMemoryGetAllocator(); }

void OnStatsLogin(JexSharedVoidPtr*, ZelkaUserLoginResult, bool, const ZelkaTenantCapabilities*) {}
const ZelkaUserLoginCallbacks kStatsLogin = {
    .onLoginComplete = &OnStatsLogin,
};
// At namespace scope because the job that DrainWorker queues captures nothing and so cannot reach
// the fixture.
std::atomic<bool> statsDrained{false};

class ZelkaUserStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    // A fixed id in the test's own folder keeps the endpoint's identity independent of the host.
    // The path is set before the endpoint is constructed and reset in TearDown.
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, StatsHeap()), nullptr);
    // Installed before the user is constructed and signs in, so that the login gets the scripted
    // service and opens no connection to chat.test.
    ZelkaUserSetServiceFactory_(&Factory, this);
    ASSERT_NE(ZelkaUserConstruct(&user_, &endpoint_, StatsHeap()), nullptr);
    ZelkaUser* u = ZelkaUserGet(&user_, "test");
    ASSERT_NE(u, nullptr);
    service_.membership = membership_.Handle();
    ASSERT_TRUE(ZelkaUserLogin(u, "alice", "pw", "chat.test", 5222, "WSS", &kStatsLogin));
    // Plays the server's answer to the login above: 0 for success, and the name that the
    // statistics later show as the user's id.
    service_.LoginResult(0, "alice");
    // An empty handle lets TearDown destroy room_ without asking whether it was filled.
    JexSharedVoidPtrConstructDefault(&room_);
  }
  void TearDown() override {
    membership_.ForgetConnections();
    JexSharedVoidPtrDestruct(&room_);
    JexSharedVoidPtrDestruct(&user_);
    DrainWorker();
    // The factory's context is this fixture, so it must be cleared before the fixture is
    // destroyed.
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointDisable(ZelkaEndpointGet(&endpoint_, "test"));
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaTestAwaitLibraryStop();
  }
  // Adds a reference for the caller; the fixture keeps its own. Without it, the user's release
  // would use up the reference that service_ still relies on.
  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaUserStatsTest*>(context);
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  // Waits until the endpoint's worker ran every job queued before, so that
  // no job of the test's objects holds the library when the endpoint goes.
  void DrainWorker() {
    statsDrained = false;
    // A marker job: once it has run, the jobs queued ahead of it are done. The flag is shared by
    // all tests, hence the reset first, and the wait ends after 1000 polls of 10 ms, about 10
    // seconds.
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(Endpoint(), [](JexProperties*) { statsDrained = true; },
                                          nullptr));
    for (int i = 0; i < 1000 && !statsDrained; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(statsDrained.load());
  }
  // A room of the user, listed as the service reports it created.
  void ListRoom() {
    ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&room_, &user_, "room1", "token1",
                                                         StatsHeap()),
              nullptr);
    JexString id;
    JexStringConstructCStr(&id, kRoomAddress, StatsHeap());
    // Files the room under its full address, not under the short "room1" it was built with; the
    // statistics are expected to show this address.
    ASSERT_TRUE(ZelkaUserAddRoom_(ZelkaUserGet(&user_, "test"), &room_, &id));
    JexStringDestruct(&id);
  }
  static constexpr const char* kRoomAddress = "room1@muc.chat.test";
  ZelkaEndpoint* Endpoint() { return ZelkaEndpointGet(&endpoint_, "test"); }

  // Declared first, so it is destroyed last, after the other members.
  JexTestTempFolder temp_{"zelkauserstats"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_;
  JexSharedVoidPtr user_;
  JexSharedVoidPtr room_;
  JexTestScriptedService service_;
  ScriptedMembership membership_;
};

// The statistics document of the endpoint, parsed.
struct StatsDocument {
  explicit StatsDocument(ZelkaEndpoint* e) {
    const char* text = ZelkaEndpointGetStatsJson(e);
    // Null text is never handed to the parser; parsed is then false and source stays empty.
    parsed = text != nullptr && JexJsonConstruct(&json, text, StatsHeap()) != nullptr;
    // Kept even when parsing fails, so that the failure message can show the raw text.
    if (text != nullptr) source = text;
  }
  ~StatsDocument() {
    if (parsed) JexJsonDestruct(&json);
  }
  JexJson* Users() { return parsed ? JexJsonObjectGet(&json, "userStats") : nullptr; }
  JexJson json;
  bool parsed = false;
  std::string source;
};

std::string MemberText(JexJson* object, const char* name) {
  const JexString* s = JexJsonGetString(JexJsonObjectGet(object, name));
  return s != nullptr && s->text != nullptr ? s->text : "<none>";
}

TEST_F(ZelkaUserStatsTest, TheUserAndItsRoomAreInTheEndpointStatistics) {
  ListRoom();
  StatsDocument doc(Endpoint());
  ASSERT_TRUE(doc.parsed) << doc.source;
  JexJson* users = doc.Users();
  ASSERT_EQ(JexJsonArrayGetSize(users), 1u) << doc.source;
  JexJson* user = JexJsonArrayGetElement(users, 0);
  struct {
    const char* key;
    std::string expected;
  } texts[] = {{"id", "alice"}, {"host", "chat.test"}, {"serviceType", "xmpp"}};
  for (const auto& c : texts) EXPECT_EQ(MemberText(user, c.key), c.expected) << c.key;
  // The port is a number in the document, so it cannot go through the table of texts above.
  EXPECT_EQ(JexJsonGetUint(JexJsonObjectGet(user, "port")), 5222u);
  JexJson* latency = JexJsonObjectGet(user, "latencyTestStats");
  // This test starts no latency test of its own, yet the list must be present.
  EXPECT_TRUE(JexJsonIsArray(JexJsonObjectGet(latency, "latencyTestDataStats"))) << doc.source;
  JexJson* rooms = JexJsonObjectGet(user, "roomStats");
  ASSERT_EQ(JexJsonArrayGetSize(rooms), 1u) << doc.source;
  JexJson* room = JexJsonArrayGetElement(rooms, 0);
  // Not in a call yet: the room is listed under the address the user knows.
  EXPECT_EQ(MemberText(room, "id"), kRoomAddress);
  // The room object carries every member, with its lists.
  for (const char* list : {"participantStats", "participantGenerationStats",
                           "selectedParticipantsStats", "transportInformation"})
    EXPECT_TRUE(JexJsonIsArray(JexJsonObjectGet(room, list))) << list;
  for (const char* key : {"callId", "cpuUsage", "maxVideoSources", "bandwidthVideo"})
    EXPECT_NE(JexJsonObjectGet(room, key), nullptr) << key;
}

TEST_F(ZelkaUserStatsTest, TheUsersOwnRecordNeedsAUser) {
  ListRoom();
  ZelkaUserStats stats;
  ASSERT_NE(ZelkaUserStatsConstructDefault(&stats, StatsHeap()), nullptr);
  // A null user is refused and the record stays empty and usable, so the same one serves the next
  // call.
  EXPECT_FALSE(ZelkaUserGetStats_(nullptr, &stats));
  EXPECT_EQ(stats.roomStats.begin, stats.roomStats.end);
  ASSERT_TRUE(ZelkaUserGetStats_(&user_, &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.id), "alice");
  EXPECT_EQ(stats.port, 5222u);
  // The distance between the two pointers is the number of rooms.
  EXPECT_EQ(stats.roomStats.end - stats.roomStats.begin, 1);
  ZelkaUserStatsDestruct(&stats);
}

TEST_F(ZelkaUserStatsTest, ARoomThatIsGoneIsLeftOut) {
  ListRoom();
  // Drops the test's handle to the room. For the room to disappear from the statistics, the user's
  // list must not keep it alive.
  JexSharedVoidPtrDestruct(&room_);
  // TearDown destroys room_ again, so it has to be a valid empty handle by then.
  JexSharedVoidPtrConstructDefault(&room_);
  StatsDocument doc(Endpoint());
  ASSERT_TRUE(doc.parsed) << doc.source;
  JexJson* users = doc.Users();
  ASSERT_EQ(JexJsonArrayGetSize(users), 1u) << doc.source;
  JexJson* rooms = JexJsonObjectGet(JexJsonArrayGetElement(users, 0), "roomStats");
  // With its only room gone, the user still carries roomStats as an empty array; the member is not
  // left out.
  EXPECT_TRUE(JexJsonIsArray(rooms)) << doc.source;
  EXPECT_EQ(JexJsonArrayGetSize(rooms), 0u) << doc.source;
}

TEST_F(ZelkaUserStatsTest, TheEndpointsMessageClassesReachTheUsersRooms) {
  ListRoom();
  // Added after the room was listed, so the class has to be passed on to a room that already
  // exists.
  ASSERT_TRUE(ZelkaEndpointAddMessageClass(Endpoint(), "MSGCLASS_HUNTER"));
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // Held while the room's list is read. It is taken after the class was added and released at the
  // end of the test body, before TearDown drops the room.
  ZelkaRoomStateLock lock(impl);
  bool found = false;
  // Searches by text, so neither the position nor other classes in the list matter.
  for (const JexString* s = impl->messageClasses.begin; s != impl->messageClasses.end; ++s)
    found = found || std::string(JexStringGetCStr(s)) == "MSGCLASS_HUNTER";
  EXPECT_TRUE(found);
}

}  // namespace

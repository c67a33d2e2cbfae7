// Room queries of a user signed in to a real Prosody, answered by a
// python3-slixmpp room directory attached as a component: the query on the
// wire (valid against the advanced search's schema), the records turned
// into room information, and an error answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "tests/common/zelkaendpointfixture.h"

namespace usersearchprosody_test {

// Signs alice in to a Prosody started for the test and checks two room searches through one
// ordered log of callback strings. OnComplete and OnRooms flatten their arguments into text and
// append it to gEvents, and the test waits for the log to reach a length before it reads an entry
// by index. A forked Python process attached as a component writes what it received to a report
// file, which the test reads back to check the queries. Provider names gRoomService as the place
// to search, so the test sets that string before each search.
JexAllocator* Heap() { return JexMemoryGetAllocator(); }
const char kSecret[] = "rooms-secret";

std::mutex gMutex;
std::vector<std::string> gEvents;
void Add(const std::string& e) {
  std::lock_guard<std::mutex> l(gMutex);
  gEvents.push_back(e);
}
// Returns a copy, so a caller can index it without the lock while a callback appends. An index is
// valid only once WaitForEvents has confirmed the length.
std::vector<std::string> Events() {
  std::lock_guard<std::mutex> l(gMutex);
  return gEvents;
}
// Polls 2000 times at 10 ms, about 20 seconds. The count runs from the start of the test, not from
// the last call: 1 is the login, 2 the first search, 3 the second.
bool WaitForEvents(size_t n) {
  for (int i = 0; i < 2000; ++i) {
    if (Events().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void OnComplete(JexSharedVoidPtr*, ZelkaUserLoginResult r, bool, const ZelkaTenantCapabilities*) {
  Add("complete " + std::to_string(r));
}
const ZelkaUserLoginCallbacks kCallbacks = {
    .onLoginComplete = &OnComplete,
};

std::string Join(const JexVector<JexString>* v) {
  std::string s;
  for (const JexString* t = v->begin; t != v->end; ++t)
    s += std::string(s.empty() ? "" : ",") + JexStringGetCStr(t);
  return s;
}

// Writes the whole result as one line, so a single string comparison covers every field. A public
// room of type 2 with two users reads "t2 public n2", and a message with id 5, body hi and type 1
// reads "5:hi:1;". An empty name leaves two spaces before the type.
void OnRooms(JexSharedVoidPtr*, const JexString* text, ZelkaUserSearchResult r,
             const JexVector<ZelkaRoomInfo>* rooms, JexSizeT total) {
  std::string s = std::string("search ") + JexStringGetCStr(text) + " " + std::to_string(r) +
                  " " + std::to_string(total);
  for (const ZelkaRoomInfo* i = rooms->begin; i != rooms->end; ++i) {
    s += std::string(" [") + JexStringGetCStr(&i->id) + " " + JexStringGetCStr(&i->name) + " t" +
         std::to_string(i->type) + (i->isPublic ? " public" : "") + " n" +
         std::to_string(i->numUsers) + " o=" + Join(&i->ownerList) + " u=" + Join(&i->userList) +
         " m=";
    for (const ZelkaChatMessage* m = i->messageList.begin; m != i->messageList.end; ++m)
      s += std::to_string(m->id) + ":" + JexStringGetCStr(&m->body) + ":" +
           std::to_string(m->type) + ";";
    // Only the INT64_MAX case is told apart from the rest, so the expected text does not depend on
    // an exact time.
    s += std::string(" ") + (i->creationTime == INT64_MAX ? "never" : "dated") + "]";
  }
  Add(s);
}

// The stand-in provider names the component's address (the XMPP agent
// lists only the directories the server announces).
std::string gRoomService;
// Leaves the list untouched and still reports success for the other service types; false means
// that building or inserting the record failed.
bool Provider(ZelkaUser*, int32_t type, JexVector<JexSearchService>* out, void*) {
  if (type != ZELKA_USERSEARCHSERVICE_Rooms) return true;
  JexSearchService s;
  if (JexSearchServiceConstruct(&s, type, gRoomService.c_str(), Heap()) == nullptr) return false;
  JexSearchService* at = JexVectorSearchServiceInsert(out, out->end, &s);
  // The local record is destroyed whether or not the insert worked; the saved pointer carries the
  // outcome past this line.
  JexSearchServiceDestruct(&s);
  return at != nullptr;
}

class ZelkaUserSearchProsodyTest : public ZelkaEndpointFixture {
 protected:
  ZelkaUserSearchProsodyTest() : ZelkaEndpointFixture("zelkausersearchprosody") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    {
      // The log is global and outlives a test, so entries of an earlier one would shift the
      // indexes.
      std::lock_guard<std::mutex> l(gMutex);
      gEvents.clear();
    }
    JexTestProsodyOptions o;
    o.modules.push_back("websocket");
    o.users = {{"alice", "s3cret"}};
    // The order here fixes the indexes given to MorePort below: component is 0, http is 1.
    o.ListenOn({"component", "http"});
    // The login runs over plain "ws"; consider_websocket_secure makes Prosody treat such a stream
    // as encrypted.
    o.extra =
        "http_paths = { websocket = \"/ws-xmpp\" }\n"
        "consider_websocket_secure = true\ncross_domain_websocket = true\n";
    // The component's secret must equal the one passed to the Python script, or the directory
    // cannot sign in.
    o.hosts = std::string("VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n"
                          "  component_secret = \"") + kSecret + "\"\n";
    prosody_ = std::make_unique<JexTestProsody>(o);
    // A skip leaves SetUp at once and the test body does not run, but TearDown still does.
    if (!prosody_->Up()) GTEST_SKIP() << prosody_->Why();
    componentPort_ = prosody_->MorePort(0);
    httpPort_ = prosody_->MorePort(1);
    reports_ = temp_ / "rooms.txt";
    peer_ = JexTestForkPeer();
    if (peer_ == 0) {
      int fd = open(reports_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // The report goes to descriptor 3, apart from the script's own output in the log. It stays
      // open across execl, even if open already returned 3 and dup2 had nothing to do.
      dup2(fd, 3);
      int log = open((reports_ + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      const std::string port = std::to_string(componentPort_);
      execl("/usr/bin/python3", "python3", JEX_TEST_SOURCE_DIR "/tests/zelkaclient/slixmpprooms.py",
            port.c_str(), "rooms.localhost", kSecret,
            JEX_TEST_GENERATED_DIR "/jex/xmpp/plugin/jexxmppadvancedsearch.xsd", (char*)nullptr);
      // Reached only when execl failed. _exit ends the child without running the exit handlers it
      // shares with the test process; the report stays empty, so the parent waits out its loop and
      // skips.
      _exit(127);
    }
    bool ready = false;
    for (int i = 0; i < 2000 && !ready; ++i) {
      ready = Reports().rfind("ready", 0) == 0;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ready) GTEST_SKIP() << "the slixmpp room directory did not sign in: " << Reports(".log");
    ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpointGet(&endpoint_, "test"));
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaUserSetSearchServiceProvider_(&Provider, nullptr);
    ASSERT_NE(ZelkaUserConstruct(&handle_, &endpoint_, Heap()), nullptr);
    user_ = ZelkaUserGet(&handle_, "test");
  }
  // Must cope with a SetUp that stopped early, so the user, the endpoint and the peer are each
  // checked first. The user is released before its endpoint, and the server goes last.
  void TearDown() override {
    if (handle_.refCount != nullptr) JexSharedVoidPtrDestruct(&handle_);
    ZelkaUserSetSearchServiceProvider_(nullptr, nullptr);
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    if (e != nullptr) ZelkaEndpointDisable(e);
    ZelkaEndpointFixture::TearDown();
    // peer_ starts at -1, and kill with -1 would signal every process the test may reach. waitpid
    // then reaps the child.
    if (peer_ > 0) {
      kill(peer_, SIGKILL);
      waitpid(peer_, nullptr, 0);
    }
    prosody_.reset();
  }
  std::string Reports(const char* suffix = "") {
    std::ifstream in(reports_ + suffix);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Rebuilds the list from the whole file on each poll. After the timeout it returns what it has,
  // so the caller's comparison shows which query is missing.
  std::vector<std::string> Queries(size_t n) {
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i) {
      out.clear();
      std::istringstream in(Reports());
      for (std::string line; std::getline(in, line);)
        if (line.rfind("query ", 0) == 0) out.push_back(line);
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  uint16_t componentPort_ = 0;
  uint16_t httpPort_ = 0;
  std::unique_ptr<JexTestProsody> prosody_;
  std::string reports_;
  pid_t peer_ = -1;
  JexSharedVoidPtr handle_{};
  ZelkaUser* user_ = nullptr;
};

TEST_F(ZelkaUserSearchProsodyTest, RoomQueriesReachTheDirectoryAndItsRecordsComeBack) {
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "127.0.0.1", httpPort_, "ws",
                             &kCallbacks));
  ASSERT_TRUE(WaitForEvents(1)) << prosody_->Log();
  ASSERT_EQ(Events()[0], "complete 0") << prosody_->Log();
  gRoomService = "rooms.localhost";
  ASSERT_TRUE(ZelkaUserSearchTopicRooms(user_, "Blue", 0, 10, &OnRooms));
  ASSERT_TRUE(WaitForEvents(2)) << Reports() << Reports(".log");
  // The total of 3 differs from the two rooms listed: it is reported separately and is not the
  // length of the list.
  EXPECT_EQ(Events()[1],
            "search Blue 0 3 [blue@muc.localhost Blue t2 public n2 o=ann@localhost,bob@localhost "
            "u=ann@localhost,cid@localhost m=5:hi:1;6:yo:1; dated] [me@muc.localhost  t4 n0 o= u= "
            "m= never]");
  // A service that answers with an error.
  gRoomService = "broken@rooms.localhost";
  ASSERT_TRUE(ZelkaUserSearchRooms(user_, "Red", 5, 20, &OnRooms));
  ASSERT_TRUE(WaitForEvents(3)) << Reports() << Reports(".log");
  // An error still reaches the callback, with result 4, no rooms and a total of 0.
  EXPECT_EQ(Events()[2], "search Red 4 0");
  // Both searches put the text into name, subject and owner; only the topic search adds the type
  // field.
  EXPECT_EQ(Queries(2), (std::vector<std::string>{
                            "query valid room name = Blue,subject = Blue,owner = Blue,type E TOPIC",
                            "query valid room name = Red,subject = Red,owner = Red"}))
      << Reports(".log");
}

}  // namespace usersearchprosody_test
